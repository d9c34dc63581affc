/* Structure-aware fuzz target of the API's records: QX_Tone2Process and
 * QX_VignettingProcess on mutated copies of a valid shot and a valid frame.
 *
 * The engine is brought up once on the build's configuration and program,
 * in a sysroot whose "libOpenCL.so" is the tests' forwarding OpenCL library
 * (linked into this program too, so that the Halide layer's calls go
 * through it as well); QUILEX_GUARD chooses its guarded buffers. Each input
 * picks the entry point and the scene, then a list of mutations: a field of
 * the record (or of the shot's mask record), an element of it, and what to
 * put there (a number from the input, a boundary value, NaN or an infinity,
 * a size beyond the buffer, null for a pointer). Mutations of fields that
 * the shot set-up reads are made before QX_Tone2ParamInit, the others after.
 *
 * Every call must return a status of the library's set, and leave behind no
 * camera-host buffer, no OpenCL memory object or event, no NN manager or
 * tensor, and (for a shot) no entry in the input-buffer list. */
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "fuzz_util.h"
#include "nnx/nnx_test.h"
#include "quilex/runtime/memory.h"
#include "runtime/clforward/clforward.h"
#include "support/api_shot.h"

namespace {

using quilex::test::ApiFrame;
using quilex::test::ApiShot;

constexpr int kWidth = 64;
constexpr int kHeight = 48;

enum Kind { kI32, kU8, kF32, kPtr };

struct Field {
    const char* name;
    size_t offset;
    Kind kind;
    size_t count;
    bool beforeSetup;  // read by QX_Tone2ParamInit: mutated before it
};

constexpr size_t ElementSize(Kind k)
{
    return k == kU8 ? 1 : k == kPtr ? sizeof(void*) : 4;
}

#define QX_FIELD(Record, field, kind, before) \
    Field { #field, offsetof(Record, field), kind, sizeof(Record::field) / ElementSize(kind), before }
#define QX_SHOT(field, kind, before) QX_FIELD(StTone2Param, field, kind, before)

const Field kShotFields[] = {
    QX_SHOT(toneFlag, kU8, true),
    QX_SHOT(processMode, kI32, true),
    QX_SHOT(hostSceneId, kI32, true),
    QX_SHOT(ensureFace, kI32, true),
    QX_SHOT(keepRouteType, kU8, true),
    QX_SHOT(keepRouteFlag, kI32, true),
    QX_SHOT(keepRouteMode, kI32, true),
    QX_SHOT(aeLv, kI32, true),
    QX_SHOT(iso, kI32, true),
    QX_SHOT(exposure, kI32, true),
    QX_SHOT(lightLevDivisor, kI32, true),
    QX_SHOT(liteLevel, kI32, true),
    QX_SHOT(gain, kF32, true),
    QX_SHOT(apertureValue, kF32, true),
    QX_SHOT(cam2std, kF32, true),
    QX_SHOT(ccm, kF32, true),
    QX_SHOT(awbGain, kF32, true),
    QX_SHOT(maxGainCapOn, kU8, true),
    QX_SHOT(noLongFrame, kU8, true),
    QX_SHOT(motionReduceExpo, kU8, true),
    QX_SHOT(maskInfo, kPtr, true),
    QX_SHOT(toneMode, kI32, false),
    QX_SHOT(useYuvNet2, kI32, false),
    QX_SHOT(fullWidth, kI32, false),
    QX_SHOT(fullHeight, kI32, false),
    QX_SHOT(fullStride, kI32, false),
    QX_SHOT(netResultF16, kPtr, false),
    QX_SHOT(netResultF16IBuf, kPtr, false),
    QX_SHOT(outputRgb, kPtr, false),
    QX_SHOT(statInfo, kPtr, false),
    QX_SHOT(timeString, kPtr, false),
    QX_SHOT(maskInfo, kPtr, false),
    QX_SHOT(gammaDef.tableBits, kI32, false),
    QX_SHOT(gammaDef.valueBits, kI32, false),
    QX_SHOT(gammaDef.count, kI32, false),
    QX_SHOT(gammaDef.table, kPtr, false),
    QX_SHOT(useSoftGamma, kI32, false),
    QX_SHOT(luminCfg.gamma, kF32, false),
    QX_SHOT(luminCfg.inputRgbHeight, kI32, false),
    QX_SHOT(luminCfg.inputRgbWidth, kI32, false),
    QX_SHOT(luminCfg.inputRgbChannel, kI32, false),
    QX_SHOT(luminCfg.inputMaskChannel, kI32, false),
    QX_SHOT(luminCfg.outputGridHeight, kI32, false),
    QX_SHOT(luminCfg.outputGridWidth, kI32, false),
    QX_SHOT(luminCfg.outputGridChannel, kI32, false),
    QX_SHOT(luminCfg.outputGridDepth, kI32, false),
    QX_SHOT(luminCfg.normGuide, kI32, false),
    QX_SHOT(luminCfg.thDR, kI32, false),
    QX_SHOT(luminCfg.dialationParam, kI32, false),
    QX_SHOT(colorCfg.inputRgbHeight, kI32, false),
    QX_SHOT(colorCfg.inputRgbWidth, kI32, false),
    QX_SHOT(colorCfg.inputRgbChannel, kI32, false),
    QX_SHOT(colorCfg.outputGridHeight, kI32, false),
    QX_SHOT(colorCfg.outputGridWidth, kI32, false),
    QX_SHOT(colorCfg.outputGridChannel, kI32, false),
    QX_SHOT(colorCfg.outputGridDepth, kI32, false),
    QX_SHOT(colorCfg.whitenA, kF32, false),
    QX_SHOT(colorCfg.ccm, kF32, false),
    QX_SHOT(radiu, kI32, false),
    QX_SHOT(epsValue, kF32, false),
    QX_SHOT(enhanceRatio, kF32, false),
    QX_SHOT(minGain, kF32, false),
    QX_SHOT(maxGain, kF32, false),
    QX_SHOT(clipParam, kF32, false),
    QX_SHOT(blendParam, kF32, false),
    QX_SHOT(reAeParams.paramUse, kI32, false),
    QX_SHOT(reAeParams.niter, kI32, false),
    QX_SHOT(reAeParams.gainMin, kF32, false),
    QX_SHOT(overExposureProtectParam.isOpen, kI32, false),
    QX_SHOT(overExposureProtectParam.smoothThres, kF32, false),
    QX_SHOT(overExposureProtectParam.threshold, kF32, false),
    QX_SHOT(eyeRelightEnable, kI32, false),
    QX_SHOT(eyeRelightParam, kF32, false),
    QX_SHOT(eyeBoxNum, kI32, false),
    QX_SHOT(skinFusionEnable, kI32, false),
    QX_SHOT(skinFusionNum, kI32, false),
    QX_SHOT(skinSatThres, kI32, false),
    QX_SHOT(skinSatTarget, kF32, false),
    QX_SHOT(fusionDecay, kI32, false),
    QX_SHOT(rgb2yCof.rp, kF32, false),
    QX_SHOT(modelKind, kI32, false),
    QX_SHOT(noiseBackOff, kU8, false),
    QX_SHOT(hdrDisplayOff, kU8, false),
};

#define QX_MASK(field, kind) QX_FIELD(StTone2MaskInfo, field, kind, false)
const Field kMaskFields[] = {
    QX_MASK(skinMask, kPtr),
    QX_MASK(skinWidth, kI32),
    QX_MASK(skinHeight, kI32),
    QX_MASK(faceNum, kI32),
    QX_MASK(skinMaskValid, kI32),
};

#define QX_FRAME(field, kind) QX_FIELD(StVignettingParam, field, kind, false)
const Field kFrameFields[] = {
    QX_FRAME(scene, kU8),        QX_FRAME(frame, kPtr),  QX_FRAME(frameIbuf, kPtr),
    QX_FRAME(width, kI32),       QX_FRAME(height, kI32), QX_FRAME(stride, kI32),
};

/* Writes one mutation into the element of the field at base. */
void Mutate(FuzzedDataProvider& in, unsigned char* base, const Field& f)
{
    const size_t element = in.ConsumeIntegralInRange<size_t>(0, f.count - 1);
    unsigned char* at = base + f.offset + ElementSize(f.kind) * element;
    struct Trace {
        const Field& f;
        size_t element;
        const unsigned char* at;
        ~Trace()
        {
            if (std::getenv("QX_FUZZ_LOG") == nullptr) {
                return;
            }
            int32_t i = 0;
            float x = 0.0f;
            std::memcpy(&i, at, f.kind == kU8 ? 1 : 4);
            std::memcpy(&x, at, 4);
            std::fprintf(stderr, "api_record_fuzz: %s[%zu] = %d (%g)\n", f.name, element, f.kind == kU8 ? *at : i,
                         static_cast<double>(x));
        }
    } trace{f, element, at};
    const int op = in.ConsumeIntegralInRange<int>(0, 7);
    switch (f.kind) {
        case kPtr: {
            void* null = nullptr;
            std::memcpy(at, &null, sizeof(null));
            break;
        }
        case kU8: {
            const uint8_t v = op == 0 ? 0xFF : in.ConsumeIntegral<uint8_t>();
            std::memcpy(at, &v, 1);
            break;
        }
        case kI32: {
            int32_t old;
            std::memcpy(&old, at, 4);
            static const int32_t kEdges[] = {0, -1, 1, INT32_MIN, INT32_MAX, 14, 65536};
            int32_t v;
            if (op < 7) {
                v = kEdges[op];
            } else {
                /* Nearby values and sizes a few times too large. */
                v = static_cast<int32_t>(static_cast<int64_t>(old) * in.ConsumeIntegralInRange<int>(0, 4) +
                                         in.ConsumeIntegralInRange<int>(-3, 3));
            }
            std::memcpy(at, &v, 4);
            break;
        }
        case kF32: {
            static const float kEdges[] = {std::numeric_limits<float>::quiet_NaN(),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity(),
                                           0.0f,
                                           -1.0f,
                                           1e30f,
                                           1e-30f};
            float v = op < 7 ? kEdges[op] : in.ConsumeFloatingPoint<float>();
            std::memcpy(at, &v, 4);
            break;
        }
    }
}

template <size_t N>
void MutateSome(FuzzedDataProvider& in, unsigned char* base, const Field (&fields)[N], bool beforeSetup, int count)
{
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const Field& f = fields[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
        if (f.beforeSetup == beforeSetup) {
            Mutate(in, base, f);
        }
    }
}

bool KnownStatus(int s)
{
    switch (s) {
        case QX_SUCCESS:
        case QX_ERR_SECUREC:
        case QX_ERR_GPU:
        case QX_ERR_NPU_MANAGER:
        case QX_ERR_TENSOR:
        case QX_ERR_PARAM:
        case QX_ERR_XML:
        case QX_ERR_UNSUPPORTED:
        case QX_ERR_ALLOC:
        case 1000:  // the gray relight's positive code, passed up unchanged
            return true;
        default:
            return false;
    }
}

[[noreturn]] void Fail(const char* what, int value)
{
    std::fprintf(stderr, "api_record_fuzz: %s (%d)\n", what, value);
    std::abort();
}

struct HeapBuffer {
    zva_ibuf ibuf{};
    half data[64] = {};
    static void* Addr(zva_ibuf* self) { return reinterpret_cast<HeapBuffer*>(self)->data; }
    static uint32_t Size(zva_ibuf*) { return sizeof(data); }
    HeapBuffer()
    {
        ibuf.getAddr = &Addr;
        ibuf.getSize = &Size;
    }
};

ToneEngineContext* g_engine = nullptr;

struct Live {
    uint64_t hostBuffers;
    int mem;
    int event;
};

Live Now()
{
    CameraHostStats stats{};
    CameraHostGetStats(&stats);
    return Live{stats.liveBuffers, qxfwd_live("mem"), qxfwd_live("event")};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    /* The build's sysroot, with the forwarding library as libOpenCL.so. */
    quilex::test::UseSysrootWithOpenCL(QX_FUZZ_BUILD_SYSROOT, QX_FUZZ_CLFORWARD);
    SetMemAllocator(CameraHostAllocator());
    const int status = quilex::test::ApiInit(&g_engine);
    if (status != QX_SUCCESS) {
        Fail("QX_Init", status);
    }
    /* The unmutated records must pass (both routes and a frame); they also
     * make what the library keeps for later calls (kernels, cached objects)
     * before the first input is measured. */
    for (int scene : {2, 0}) {
        ApiShot shot(kWidth, kHeight, scene);
        int s = shot.Prepare(&g_engine);
        if (s == QX_SUCCESS) {
            s = QX_Tone2Process(&g_engine, &shot.p);
        }
        if (s != QX_SUCCESS) {
            Fail("the unmutated shot", s);
        }
    }
    ApiFrame frame(kWidth, kHeight, 0);
    const int s = QX_VignettingProcess(&g_engine, &frame.v);
    if (s != QX_SUCCESS) {
        Fail("the unmutated frame", s);
    }
    qx_fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool vignetting = in.ConsumeBool();
    const int scene = in.ConsumeIntegralInRange<int>(0, 13);
    const int mutations = in.ConsumeIntegralInRange<int>(0, 6);
    nnx_test::Reset();
    const Live before = Now();
    int status;
    {
        if (vignetting) {
            ApiFrame frame(kWidth, kHeight, scene);
            if (!frame.Ok()) {
                return 0;
            }
            MutateSome(in, reinterpret_cast<unsigned char*>(&frame.v), kFrameFields, false, mutations);
            status = QX_VignettingProcess(&g_engine, &frame.v);
        } else {
            ApiShot shot(kWidth, kHeight, scene);
            if (!shot.Ok()) {
                return 0;
            }
            /* A buffer with a descriptor of its own, known to the library
             * only through the input-buffer list while the shot runs. */
            HeapBuffer hdr;
            shot.p.hdrDisplayBuf = hdr.data;
            shot.p.hdrDisplayBufIbuf = &hdr.ibuf;
            auto* record = reinterpret_cast<unsigned char*>(&shot.p);
            MutateSome(in, record, kShotFields, true, mutations);
            const int setup = shot.Prepare(&g_engine);
            if (!KnownStatus(setup)) {
                Fail("QX_Tone2ParamInit returned a status outside the set", setup);
            }
            MutateSome(in, record, kShotFields, false, mutations);
            MutateSome(in, reinterpret_cast<unsigned char*>(&shot.mask), kMaskFields, false,
                       in.ConsumeIntegralInRange<int>(0, 2));
            status = QX_Tone2Process(&g_engine, &shot.p);
            if (getIBufByAddr(hdr.data) != nullptr) {
                Fail("the input-buffer list still holds a buffer of the shot", status);
            }
        }
    }
    if (std::getenv("QX_FUZZ_LOG") != nullptr) {
        std::fprintf(stderr, "api_record_fuzz: %s of scene %d: %d\n", vignetting ? "frame" : "shot", scene, status);
    }
    if (!KnownStatus(status)) {
        Fail("a status outside the library's set", status);
    }
    const Live after = Now();
    if (after.hostBuffers != before.hostBuffers) {
        Fail("camera-host buffers left behind", static_cast<int>(after.hostBuffers - before.hostBuffers));
    }
    if (after.mem != before.mem) {
        Fail("OpenCL memory objects left behind", after.mem - before.mem);
    }
    if (after.event != before.event) {
        Fail("OpenCL events left behind", after.event - before.event);
    }
    if (nnx_test::LiveManagers() != 0 || nnx_test::LiveTensors() != 0) {
        Fail("NN managers or tensors left behind", nnx_test::LiveManagers() + nnx_test::LiveTensors());
    }
    return 0;
}
