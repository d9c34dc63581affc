/* One still capture through QX_Tone2Process with the sample configuration
 * and models on the OpenCL device: the failure paths with their codes and
 * messages, and after every return the shot's invariants (input-buffer list
 * clear, every working buffer freed, the model manager gone). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "engine/log_match.h"
#include "nnx/nnx_test.h"
#include "quilex/bounded/securec.h"
#include "quilex/engine/host_modules.h"
#include "quilex/ops/gamma.h"
#include "quilex/pipeline/quilex2.h"
#include "quilex/quilex_api.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "support/opencl_fixture.h"

namespace {

using logmatch::Logged;

constexpr const char* kConfigDir = "/chip_prod/etc/camera/quilex/";
constexpr int kW = 128;
constexpr int kH = 96;

/* A heap buffer that the shot registers as a host buffer: a descriptor of
 * our own, so that its presence in the input-buffer list can be seen. */
struct FakeBuffer {
    zva_ibuf ibuf{};
    std::vector<half> data;
    static void* Addr(zva_ibuf* self) { return reinterpret_cast<FakeBuffer*>(self)->data.data(); }
    static uint32_t Size(zva_ibuf* self)
    {
        return static_cast<uint32_t>(reinterpret_cast<FakeBuffer*>(self)->data.size() * sizeof(half));
    }
    explicit FakeBuffer(size_t count) : data(count)
    {
        ibuf.getAddr = &Addr;
        ibuf.getSize = &Size;
    }
};

class ShotTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        quilex::test::KeepOpenCLDriverLoaded();
        nnx_test::Reset();
        QxInitPara para{};
        ASSERT_EQ(strncpy_s(para.xmlPath, sizeof(para.xmlPath), kConfigDir, std::strlen(kConfigDir)), 0);
        const char* dir = quilex::test::OpenCLProgramDeviceDir();
        ASSERT_EQ(strncpy_s(para.clProgramDir, sizeof(para.clProgramDir), dir, std::strlen(dir)), 0);
        para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(CameraHostAllocator());
        ASSERT_EQ(QX_Init(&handle_, &para), QX_SUCCESS) << "no OpenCL device, configuration or task runtime";
        ASSERT_NE(GetOpenCL(), nullptr);
    }
    void TearDown() override
    {
        for (void* p : hostBuffers_) {
            CameraHostAllocator()->mem_free(p, "shot_test", nullptr);
        }
        hostBuffers_.clear();
        GammaDefUninit(&gamma_);
        EXPECT_EQ(QX_Uninit(&handle_), 0);
        AllocatorTest::TearDown();
    }

    void* HostAlloc(size_t bytes)
    {
        zva_mem_attr_t attr{0, 1};
        void* p = CameraHostAllocator()->mem_alloc(static_cast<uint32_t>(bytes), "shot_test", &attr);
        EXPECT_NE(p, nullptr);
        hostBuffers_.push_back(p);
        return p;
    }

    /* A shot of scene `scene` prepared by the engine, with a smooth image,
     * an identity gamma curve, the statistics record and the mask record. */
    void PrepareShot(int scene)
    {
        nnx_test::Reset();
        std::memset(&p_, 0, sizeof(p_));
        for (int i = 0; i < 3; i++) {
            p_.cam2std[4 * i] = 1.0f;
            p_.ccm[4 * i] = 1.0f;
        }
        p_.awbGain[0] = 2.0f;
        p_.awbGain[1] = 1.0f;
        p_.awbGain[2] = 12.0f;
        p_.gain = 1.0f;
        p_.aeLv = 100;
        p_.iso = 400;
        p_.lightLevDivisor = 100;
        p_.liteLevel = 100;
        p_.toneFlag = static_cast<uint8_t>(scene);
        mask_ = StTone2MaskInfo{};
        p_.maskInfo = &mask_;
        ASSERT_EQ(QX_Tone2GetCommonCfg(&handle_, &p_), QX_SUCCESS);
        ASSERT_EQ(QX_Tone2ParamInit(&handle_, &p_), QX_SUCCESS);
        p_.fullWidth = kW;
        p_.fullHeight = kH;
        p_.fullStride = kW;
        image_ = static_cast<half*>(HostAlloc(sizeof(half) * kW * kH * 3));
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) {
                for (int c = 0; c < 3; c++) {
                    image_[(y * kW + x) * 3 + c] =
                        static_cast<half>(0.1f + 0.5f * x / kW + 0.2f * y / kH + 0.05f * static_cast<float>(c));
                }
            }
        }
        input_.assign(image_, image_ + kW * kH * 3);
        p_.netResultF16 = image_;
        p_.netResultF16IBuf = CameraHostAllocator()->get_ibuf(image_);
        p_.outputRgb = static_cast<uint16_t*>(HostAlloc(sizeof(uint16_t) * kW * kH * 3));
        std::vector<int32_t> table(1024);
        for (int i = 0; i < 1024; i++) {
            table[i] = i;
        }
        GammaDefUninit(&gamma_);
        ASSERT_EQ(GammaDefInitFromRunInfo(table.data(), 1024, 10, 10, &gamma_), QX_SUCCESS);
        p_.gammaDef = gamma_;
        stat_ = StTone2StatInfo{};
        p_.statInfo = &stat_;
        p_.timeString = timeString_;
        /* Registered by the shot, seen by the input-buffer list only. */
        p_.hdrDisplayBuf = hdrBuffer_.data.data();
        p_.hdrDisplayBufIbuf = &hdrBuffer_.ibuf;
        ASSERT_EQ(strcpy_s(p_.modelSuffix, sizeof(p_.modelSuffix), "nnx"), 0);
        SnapshotLiveBuffers();
    }

    /* The buffers alive before the shot (the test's own). */
    void SnapshotLiveBuffers()
    {
        CameraHostStats stats{};
        CameraHostGetStats(&stats);
        liveBefore_ = stats.liveBuffers;
    }

    /* What must hold after every return of the shot. */
    void ExpectShotCleanedUp()
    {
        EXPECT_EQ(getIBufByAddr(hdrBuffer_.data.data()), nullptr) << "input-buffer list not cleared";
        CameraHostStats stats{};
        CameraHostGetStats(&stats);
        EXPECT_EQ(stats.liveBuffers, liveBefore_) << "working buffers leaked";
        EXPECT_EQ(nnx_test::LiveManagers(), 0) << "model manager not destroyed";
        EXPECT_EQ(p_.eyeMask, nullptr);
    }

    bool LoggedBy(const char* file, const char* function, const std::string& message) const
    {
        return Logged(capture_, file, function, message);
    }

    ToneEngineContext* handle_ = nullptr;
    StTone2Param p_{};
    StTone2MaskInfo mask_{};
    StTone2StatInfo stat_{};
    GammaDef gamma_{};
    half* image_ = nullptr;
    std::vector<half> input_;
    FakeBuffer hdrBuffer_{64};
    char timeString_[32] = "20260101_000000";
    std::vector<void*> hostBuffers_;
    uint64_t liveBefore_ = 0;
};

TEST_F(ShotTest, NullArgumentsAreRefused)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    EXPECT_EQ(QX_Tone2Process(nullptr, &p_), QX_ERR_PARAM);
    EXPECT_EQ(QX_Tone2Process(&handle_, nullptr), QX_ERR_PARAM);
    EXPECT_TRUE(capture_.HasPart("[QUILEX] QX_Tone2Process: param invalid: handle[(nil)], param["));
    EXPECT_EQ(nnx_test::CallsOf("NNModelManagerCreate").size(), 0u);
}

/* The shot needs nothing of the engine beyond the prepared record: a slot
 * that holds no handle still processes it. */
TEST_F(ShotTest, EmptyHandleSlotStillProcessesTheShot)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    ToneEngineContext* empty = nullptr;
    EXPECT_EQ(QX_Tone2Process(&empty, &p_), QX_SUCCESS);
    EXPECT_EQ(empty, nullptr);
    ExpectShotCleanedUp();
}

TEST_F(ShotTest, NoOpenCLInstanceGivesGpuStatus)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    DestroyOpencl();
    EXPECT_EQ(QX_Tone2Process(&handle_, &p_), QX_ERR_GPU);
    EXPECT_TRUE(LoggedBy("quilex2.cpp", "RunQuilex2", "GetOpenCLHandle fail."));
    EXPECT_TRUE(LoggedBy("quilex_api.cpp", "QX_Tone2Process", "[QUILEX] call RunQuilex2 error, ret = -990 \n"));
    ExpectShotCleanedUp();
}

TEST_F(ShotTest, FailuresPassTheirStatusUpAndCleanUp)
{
    struct Case {
        const char* name;
        int status;
        const char* file;
        const char* function;
        const char* message;
    };
    const Case cases[] = {
        {"missing model", QX_ERR_NPU_MANAGER, "quilex2.cpp", "RunShot", "TONE2  net1 process Error.\n"},
        {"null image", QX_ERR_ALLOC, "quilex2.cpp", "RunShot", "TONE2 Error: MALLOC failed.\n"},
        {"allocation", QX_ERR_ALLOC, "quilex2.cpp", "RunShot", "TONE2 Error: MALLOC failed.\n"},
        {"skin mask copy", QX_ERR_SECUREC, "quilex2.cpp", "PrepareQuilex2Mask", "TONE2 skin Mask Error.\n"},
        {"input task", QX_ERR_PARAM, "quilex2.cpp", "RunShot", "RunNet1Input is failed. retRunNet1InputTask: -995"},
        {"bad size", QX_ERR_PARAM, "quilex2.cpp", "CheckShotSizes",
         "bad shot size: full 0x96 stride 128, network input 512x512"},
    };
    SoftColorInfo softColor{};
    softColor.enable = 1; /* no callbacks: the CCM hand-off fails */
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareShot(QX_SCENE_PRO_OTHERS);
        capture_.Clear();
        const std::string name = c.name;
        if (name == "missing model") {
            ASSERT_EQ(strcpy_s(p_.luminCfg.modelName, sizeof(p_.luminCfg.modelName), "no_such_model"), 0);
        } else if (name == "null image") {
            p_.netResultF16 = nullptr;
        } else if (name == "allocation") {
            FailNextAllocations(1);
        } else if (name == "skin mask copy") {
            p_.ensureFace = 1;
            mask_.skinMaskValid = 1;
            mask_.skinWidth = 16;
            mask_.skinHeight = 16;
            mask_.skinMask = nullptr;
        } else if (name == "input task") {
            p_.softColorInfo = &softColor;
        } else if (name == "bad size") {
            p_.fullWidth = 0;
        }
        EXPECT_EQ(QX_Tone2Process(&handle_, &p_), c.status);
        EXPECT_TRUE(LoggedBy(c.file, c.function, c.message));
        ExpectShotCleanedUp();
    }
}


/* Mean of the luma (the exposure model's weights) of an interleaved image. */
double MeanLuma(const std::vector<half>& rgb)
{
    double sum = 0.0;
    const size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; i++) {
        sum += 0.298828125 * static_cast<float>(rgb[3 * i]) + 0.5869140625 * static_cast<float>(rgb[3 * i + 1]) +
               0.1142578125 * static_cast<float>(rgb[3 * i + 2]);
    }
    return sum / static_cast<double>(n);
}

/* A float member of the packed statistics record (read unaligned). */
float StatAt(const StTone2StatInfo& stat, size_t offset)
{
    float v = 0.0f;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&stat) + offset, sizeof(v));
    return v;
}

std::vector<std::string> RunModels()
{
    std::vector<std::string> names;
    for (const nnx_test::Call& c : nnx_test::CallsOf("NNModelRun")) {
        names.push_back(c.text.empty() ? std::string() : c.text[0]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/* Network 1 only: with the identity grid, a neutral tone curve and an
 * identity gamma the network-1 result is the input, and the 14-bit result
 * carries it. */
TEST_F(ShotTest, NetworkOneRouteWithTheIdentityGridKeepsTheImage)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    ASSERT_EQ(p_.toneMode, 1);
    p_.isCcmBlending = 0; /* the colour correction is the identity */
    p_.globalCurve = QxStGlobalCurve{1.0f, 1.0f};
    p_.enhanceRatio = 0.0f;
    capture_.Clear();
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    /* Without a global curve the route-1 curve stage does not run (and so
     * does not warn that it was asked for nothing). The tests share the
     * build's sysroot, so this may be its first shot, which finds no AE
     * record of an earlier shot and says so; that notice is not the stage's. */
    std::vector<std::string> warnings = WarningsAndErrors();
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](const std::string& w) {
                                      return w.find("ReadAEConsistencyParams") != std::string::npos &&
                                             w.find(", not open file") != std::string::npos;
                                  }),
                   warnings.end());
    EXPECT_EQ(warnings, std::vector<std::string>{});
    double maxDiff = 0.0;
    double maxOutDiff = 0.0;
    for (int i = 0; i < kW * kH * 3; i++) {
        const double in = static_cast<float>(input_[i]);
        maxDiff = std::max(maxDiff, std::fabs(static_cast<float>(image_[i]) - in));
        maxOutDiff = std::max(maxOutDiff, std::fabs(p_.outputRgb[i] / 16383.0 - in));
    }
    EXPECT_LT(maxDiff, 0.002);
    EXPECT_LT(maxOutDiff, 0.002);
    EXPECT_EQ(RunModels(), (std::vector<std::string>{"morva_net1", "morva_zero_net"}));
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, gainIn)), 1.0f);
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean0)), 0.0f);
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean1)), 0.0f);
    EXPECT_EQ(p_.net1MaskPlane, nullptr) << "left pointing into a freed buffer";
    ExpectShotCleanedUp();
}

/* The exposure model scales by 0.18 / the mean luma of the tensor it is
 * given: the packed low-resolution input reached the network. */
TEST_F(ShotTest, ExposureModelSeesThePackedInput)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    ASSERT_EQ(strcpy_s(p_.luminCfg.modelName, sizeof(p_.luminCfg.modelName), "morva_net1_exposure"), 0);
    p_.isCcmBlending = 0;
    p_.globalCurve = QxStGlobalCurve{1.0f, 1.0f};
    p_.enhanceRatio = 0.0f;
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    /* The low-resolution input is the image scaled by the exposure ratio
     * times the gain (0.5 from the sample's exposure search). */
    ASSERT_EQ(p_.reAeRatio, 0.5f);
    const double k = std::min(std::max(0.18 / (p_.reAeRatio * p_.gain * MeanLuma(input_)), 0.25), 4.0);
    ASSERT_GT(k, 0.6);
    ASSERT_LT(k, 0.9);
    double maxRel = 0.0;
    for (int i = 0; i < kW * kH * 3; i++) {
        const double in = static_cast<float>(input_[i]);
        maxRel = std::max(maxRel, std::fabs(static_cast<float>(image_[i]) - k * in) / (k * in));
    }
    EXPECT_LT(maxRel, 0.01);
    EXPECT_EQ(RunModels(), (std::vector<std::string>{"morva_net1_exposure", "morva_zero_net"}));
    ExpectShotCleanedUp();
}

/* Networks 1 and 2: network 2 runs, and the YUV result carries the
 * network-2 input RGB (its luma is the Y plane, its chroma the sliced grid
 * of the sample network). */
TEST_F(ShotTest, NetworkTwoRouteConvertsTheChromaOfNetworkTwo)
{
    PrepareShot(QX_SCENE_LANDSCAPE);
    ASSERT_EQ(p_.toneMode, 2);
    ASSERT_EQ(p_.useYuvNet2, 0);
    p_.maxGain = 128.0f; /* no relight: the Y plane stays the network-1 luma */
    p_.enhanceRatio = 0.0f;
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    EXPECT_EQ(RunModels(), (std::vector<std::string>{"morva_net1", "morva_net2", "morva_zero_net"}));
    double sumDiff = 0.0;
    for (int i = 0; i < kW * kH * 3; i++) {
        sumDiff += std::fabs(p_.outputRgb[i] / 16383.0 - std::min(1.0f, static_cast<float>(image_[i])));
    }
    EXPECT_LT(sumDiff / (kW * kH * 3), 0.03);
    ExpectShotCleanedUp();
}

/* The gray relight (maxGain below 128) on both routes that run it: the
 * identity network brightens nothing, so the relight keeps the luma plane,
 * and the result keeps the luma of the input instead of turning white. */
TEST_F(ShotTest, RelightKeepsTheLumaOfAnUnbrightenedShot)
{
    for (int scene : {QX_SCENE_LANDSCAPE, QX_SCENE_PORTRAIT}) {
        SCOPED_TRACE(scene);
        PrepareShot(scene);
        ASSERT_EQ(p_.toneMode, 2);
        p_.maxGain = 8.0f;
        p_.isCcmBlending = 0;
        p_.globalCurve = QxStGlobalCurve{1.0f, 1.0f};
        p_.enhanceRatio = 0.0f;
        p_.skinFusionEnable = 0;
        ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        double sumDiff = 0.0;
        for (int i = 0; i < kW * kH; i++) {
            const uint16_t* o = p_.outputRgb + 3 * i;
            const double yOut = (0.299 * o[0] + 0.587 * o[1] + 0.114 * o[2]) / 16383.0;
            const double yIn = 0.299 * static_cast<float>(input_[3 * i]) +
                               0.587 * static_cast<float>(input_[3 * i + 1]) +
                               0.114 * static_cast<float>(input_[3 * i + 2]);
            sumDiff += std::fabs(yOut - yIn);
        }
        EXPECT_LT(sumDiff / (kW * kH), 0.005);
        ExpectShotCleanedUp();
    }
}

/* useYuvNet2 takes the network-1 finish: no network 2, the filled skin mask
 * goes to the host, and the mask planes reach the statistics. */
TEST_F(ShotTest, YuvFlagFinishesFromNetworkOneAndHandsTheMaskOn)
{
    PrepareShot(QX_SCENE_PORTRAIT);
    ASSERT_EQ(p_.toneMode, 2);
    ASSERT_EQ(p_.useYuvNet2, 1);
    constexpr int kSkin = 32;
    std::vector<uint8_t> skin(2 * kSkin * kSkin, 0);
    std::fill(skin.begin(), skin.begin() + kSkin * kSkin, 255);
    std::vector<uint8_t> out(kSkin * kSkin, 7);
    p_.ensureFace = 1;
    mask_.skinMask = skin.data();
    mask_.skinWidth = kSkin;
    mask_.skinHeight = kSkin;
    mask_.skinMaskValid = 1;
    p_.skinMaskOut = out.data();
    p_.skinFusionEnable = 0;
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    EXPECT_EQ(RunModels(), (std::vector<std::string>{"morva_net1", "morva_zero_net"}));
    EXPECT_EQ(std::count(out.begin(), out.end(), 255), kSkin * kSkin);
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean0)), 1.0f);
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean1)), 0.0f);
    ExpectShotCleanedUp();
}

/* A failing model run passes the engine's code up on both routes. */
TEST_F(ShotTest, FailingModelRunsPassTheirCodeUp)
{
    struct Case {
        int scene;
        int nth; /* which NNModelRun fails */
        const char* message;
    };
    const Case cases[] = {
        {QX_SCENE_LANDSCAPE, 3, "TONE2  net2 process Error.\n"},
        {QX_SCENE_PRO_OTHERS, 1, "TONE2  net1 process Error.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        PrepareShot(c.scene);
        nnx_test::Reset();
        capture_.Clear();
        nnx_test::FailCall("NNModelRun", c.nth);
        EXPECT_EQ(QX_Tone2Process(&handle_, &p_), QX_ERR_TENSOR);
        EXPECT_TRUE(capture_.HasPart(c.message));
        ExpectShotCleanedUp();
    }
}


/* The host soft-colour module: its CCM callback fills the network-1 input,
 * its DRC callback writes the result; the GPU noise gain then rewrites only
 * the host's noise map. */
struct FakeSoftColor {
    int ccmCalls = 0;
    int drcCalls = 0;
    int64_t pixels = 0;
};
FakeSoftColor* g_softColor = nullptr;

int FakeCcm(SoftColorCcmInput* input, void* imagePair, SoftColorContext*)
{
    g_softColor->ccmCalls++;
    auto* pair = static_cast<SoftColorImagePair*>(imagePair);
    for (int64_t i = 0; i < g_softColor->pixels; i++) {
        for (int c = 0; c < 3; c++) {
            pair->rgb[3 * i + c] = input->image[3 * i + c];
        }
        pair->plane[i] = static_cast<half>(0.0f);
    }
    return 0;
}

int FakeDrc(SoftColorDrcInput*, void** output, SoftColorContext*)
{
    g_softColor->drcCalls++;
    auto* out = static_cast<uint16_t*>(*output);
    for (int64_t i = 0; i < 3 * g_softColor->pixels; i++) {
        out[i] = 1234;
    }
    return 0;
}

TEST_F(ShotTest, SoftColourRouteHandsTheFinishToTheHostModule)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    FakeSoftColor fake;
    fake.pixels = kW * kH;
    g_softColor = &fake;
    SoftColorInfo softColor{};
    softColor.enable = 1;
    softColor.context.ccmProcess = FakeCcm;
    softColor.context.drcProcess = FakeDrc;
    p_.softColorInfo = &softColor;
    p_.useSoftGamma = 0;
    StNoiseBackParam noise{};
    noise.enable = 1;
    noise.otherPointNum = 2;
    noise.otherGainX[0] = 0;
    noise.otherGainX[1] = 10;
    noise.otherGainY[0] = 2.0f;
    noise.otherGainY[1] = 2.0f;
    noise.noiseMap = static_cast<half*>(HostAlloc(sizeof(half) * kW * kH));
    for (int i = 0; i < kW * kH; i++) {
        noise.noiseMap[i] = static_cast<half>(1.0f);
    }
    p_.noiseBackParam = &noise;
    p_.noiseMapIbuf = CameraHostAllocator()->get_ibuf(noise.noiseMap);
    SnapshotLiveBuffers();
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    g_softColor = nullptr;
    EXPECT_EQ(fake.ccmCalls, 1);
    EXPECT_EQ(fake.drcCalls, 1);
    EXPECT_EQ(std::count(p_.outputRgb, p_.outputRgb + kW * kH * 3, 1234), kW * kH * 3);
    int changed = 0;
    for (int i = 0; i < kW * kH; i++) {
        changed += static_cast<float>(noise.noiseMap[i]) != 1.0f ? 1 : 0;
    }
    EXPECT_GT(changed, 0) << "the noise map was not updated";
    ExpectShotCleanedUp();
}

/* Skin fusion and eye relighting on the network-1 route: both run, and the
 * eye mask (the library's) is freed and cleared. */
TEST_F(ShotTest, SkinFusionAndEyeRelightRunAndReleaseTheirBuffers)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    constexpr int kSkin = 32;
    std::vector<uint8_t> skin(2 * kSkin * kSkin, 0);
    std::fill(skin.begin(), skin.begin() + kSkin * kSkin / 2, 200);
    mask_.skinMask = skin.data();
    mask_.skinWidth = kSkin;
    mask_.skinHeight = kSkin;
    mask_.skinMaskValid = 1;
    p_.skinFusionEnable = 1;
    p_.eyeRelightEnable = 1;
    p_.eyeBoxNum = 0;
    p_.eyeMask = static_cast<uint8_t*>(MallocAlign(static_cast<uint64_t>(kW) * kH));
    ASSERT_NE(p_.eyeMask, nullptr);
    SnapshotLiveBuffers();
    liveBefore_ -= 1; /* the shot frees the eye mask */
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    EXPECT_FALSE(capture_.HasPart("GetFusionSkinRatio failed"));
    ExpectShotCleanedUp();
}

/* Over-exposure protection: the input task keeps it on only when the
 * marks show over-exposed pixels; the luma plane then comes from the
 * protection. Both shots succeed and end clean. */
TEST_F(ShotTest, OverExposureProtectionIsSwitchedByTheMarks)
{
    for (float level : {0.5f, 4.0f}) {
        SCOPED_TRACE(level);
        PrepareShot(QX_SCENE_PRO_OTHERS);
        for (int i = 0; i < kW * kH * 3; i++) {
            image_[i] = static_cast<half>(static_cast<float>(image_[i]) * level);
        }
        p_.overExposureProtectParam.isOpen = 1;
        p_.overExposureProtectParam.threshold = 0.9f;
        p_.overExposureProtectParam.smoothThres = 0.5f;
        ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        if (level < 1.0f) {
            EXPECT_EQ(p_.overExposureProtectParam.isOpen, 0);
        }
        ExpectShotCleanedUp();
    }
}

/* The network-2 model that the network-1 stage queued cannot be loaded:
 * the route-2 wait reports it. */
TEST_F(ShotTest, MissingNetworkTwoModelFailsTheWait)
{
    PrepareShot(QX_SCENE_LANDSCAPE);
    ASSERT_EQ(strcpy_s(p_.colorCfg.modelName, sizeof(p_.colorCfg.modelName), "no_such_net2"), 0);
    EXPECT_EQ(QX_Tone2Process(&handle_, &p_), QX_ERR_NPU_MANAGER);
    EXPECT_TRUE(LoggedBy("quilex2.cpp", "FinishRoute2", "WaitForAsyncTask is failed. ret:-991"));
    ExpectShotCleanedUp();
}


/* Every regular file under a host directory (recursively). */
std::vector<std::string> FilesUnder(const std::string& dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

/* Without the exposure search the ratio is 1; the dynamic-range clip lowers
 * the gain to thDR / ratio and the statistics keep the gain of entry; with
 * every debug switch off the shot writes no file. */
TEST_F(ShotTest, ExposureSearchOffAndDynamicRangeClip)
{
    PrepareShot(QX_SCENE_PRO_OTHERS);
    ASSERT_EQ(strcpy_s(p_.luminCfg.modelName, sizeof(p_.luminCfg.modelName), "morva_net1_exposure"), 0);
    p_.isCcmBlending = 0;
    p_.reAeParams.paramUse = 0;
    p_.globalCurve = QxStGlobalCurve{1.0f, 1.0f};
    p_.luminCfg.enAbleClipDR = 1;
    p_.luminCfg.thDR = 1;
    p_.gain = 2.0f;
    p_.maxGain = 128.0f;
    const char* root = std::getenv("QUILEX_SYSROOT");
    ASSERT_NE(root, nullptr);
    const std::string dumpDir = std::string(root) + "/data/vendor/camera/img";
    const std::vector<std::string> before = FilesUnder(dumpDir);
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    EXPECT_EQ(FilesUnder(dumpDir), before);
    EXPECT_EQ(p_.gain, 1.0f);
    EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, gainIn)), 2.0f);
    /* The clip keeps the image below thDR / gain = 1 (so the network-1
     * input is the image); the low-resolution input is it times the ratio 1
     * times the new gain 1. */
    double sum = 0.0;
    for (int i = 0; i < kW * kH; i++) {
        auto lo = [&](int c) { return std::min(1.0f, static_cast<float>(input_[3 * i + c])); };
        sum += 0.298828125 * lo(0) + 0.5869140625 * lo(1) + 0.1142578125 * lo(2);
    }
    const double m = sum / (kW * kH);
    const double k = 0.18 / m;
    ASSERT_GT(k, 0.3);
    ASSERT_LT(k, 0.45);
    double maxRel = 0.0;
    for (int i = 0; i < kW * kH * 3; i++) {
        const double in = static_cast<float>(input_[i]);
        maxRel = std::max(maxRel, std::fabs(static_cast<float>(image_[i]) - k * in) / (k * in));
    }
    EXPECT_LT(maxRel, 0.01) << "gain " << k;
    ExpectShotCleanedUp();
}

/* bypassBlackMask clears the second mask plane before it is packed. */
TEST_F(ShotTest, BlackMaskBypassClearsTheSecondMaskPlane)
{
    for (int bypass : {0, 1}) {
        SCOPED_TRACE(bypass);
        PrepareShot(QX_SCENE_PRO_OTHERS);
        ASSERT_EQ(p_.luminCfg.inputMaskChannel, 2);
        constexpr int kSkin = 16;
        std::vector<uint8_t> skin(2 * kSkin * kSkin, 255);
        p_.ensureFace = 1;
        mask_.skinMask = skin.data();
        mask_.skinWidth = kSkin;
        mask_.skinHeight = kSkin;
        mask_.skinMaskValid = 1;
        p_.skinFusionEnable = 0;
        p_.luminCfg.bypassBlackMask = bypass;
        ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean0)), 1.0f);
        EXPECT_EQ(StatAt(stat_, offsetof(StTone2StatInfo, skinMaskMean1)), bypass == 1 ? 0.0f : 1.0f);
        ExpectShotCleanedUp();
    }
}


/* Network 1 only with the YUV flag: still the network-1 finish, and the
 * filled mask still goes to the host; without the flag it does not. */
TEST_F(ShotTest, MaskHandOffFollowsTheYuvFlagOnTheNetworkOneRoute)
{
    for (int yuv : {1, 0}) {
        SCOPED_TRACE(yuv);
        PrepareShot(QX_SCENE_PRO_OTHERS);
        ASSERT_EQ(p_.toneMode, 1);
        p_.useYuvNet2 = yuv;
        constexpr int kSkin = 16;
        std::vector<uint8_t> skin(2 * kSkin * kSkin, 0);
        std::fill(skin.begin(), skin.begin() + kSkin * kSkin, 255);
        std::vector<uint8_t> out(kSkin * kSkin, 7);
        p_.ensureFace = 1;
        mask_.skinMask = skin.data();
        mask_.skinWidth = kSkin;
        mask_.skinHeight = kSkin;
        mask_.skinMaskValid = 1;
        p_.skinMaskOut = out.data();
        p_.skinFusionEnable = 0;
        ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        EXPECT_EQ(RunModels(), (std::vector<std::string>{"morva_net1", "morva_zero_net"}));
        EXPECT_EQ(std::count(out.begin(), out.end(), yuv == 1 ? 255 : 7), kSkin * kSkin);
        ExpectShotCleanedUp();
    }
}

}  // namespace
