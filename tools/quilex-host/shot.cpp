/*
 * Runs one or more still captures through the tone library and reports what each shot did. RunShot
 * loads the picture, opens the engine and, for each shot, refills the shared buffers, lets
 * FillHostFields build the record and calls QX_Tone2GetCommonCfg, QX_Tone2ParamInit and
 * QX_Tone2Process in that order. The captured log lines go into a LogView, from which StagesOf,
 * with the record and the host modules, derives the list that PrintStages shows. The last shot's
 * output is then written with its previews. ShotInputs and the record only point at objects
 * RunShot owns, so these must stay alive and in place throughout the loop.
 */
#include "shot.h"

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "demo_modules.h"
#include "device_tree.h"
#include "hilog/log.h"
#include "hilog/log_capture.h"
#include "png_io.h"
#include "quilex/quilex_api.h"

namespace {

using Clock = std::chrono::steady_clock;

/* The pipeline halves the image twice on the way to the network input (two
 * 2 x 2 means, each refusing an odd size) and works on the width in groups of
 * four: width and height must be multiples of 4. */
constexpr int kSizeStep = 4;
// The largest 14-bit value, 2 to the power of 14 less 1; it is both the clamp and the divisor when
// the output is reduced to 8 bits.
constexpr int kMaxOut = 16383;
constexpr int kPreviewGap = 8;
// Fills the noise map before a shot and is compared exactly afterwards in StatsOf. It must be a
// value that a half holds exactly, as 1 is, or an untouched map would count as changed.
constexpr float kNoiseStart = 1.0f;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/* One host image in half floats, cut to the pipeline's size rule. */
struct Input {
    int width = 0;
    int height = 0;
    std::vector<half> pixels;
};

// Reads the whole file without looking at its content. A read that stops early just gives a
// shorter vector, which the size check in LoadInput then rejects.
bool ReadRaw(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quilex-host: cannot open %s\n", path.c_str());
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Brings either kind of input to interleaved half-float RGB in `full` and then copies the part
// that fits the size rule into `in`. The samples of a raw file are taken as they are, so they may
// lie outside 0 to 1.
bool LoadInput(const ShotOptions& o, Input& in)
{
    int width = 0;
    int height = 0;
    std::vector<half> full;
    std::string what;
    // The extension alone decides, and its case counts: "a.png" is decoded as a PNG, while "a.PNG"
    // is taken as raw data and needs --size.
    const bool png = o.input.size() > 4 && o.input.compare(o.input.size() - 4, 4, ".png") == 0;
    if (png) {
        PngImage image;
        if (!ReadPng(o.input, image)) {
            return false;
        }
        width = image.width;
        height = image.height;
        full.resize(image.rgb.size());
        for (size_t i = 0; i < full.size(); ++i) {
            // A half keeps 11 significant bits, so neighbouring 16-bit samples near 1 can end up
            // as the same value.
            full[i] = static_cast<half>(image.rgb[i]);
        }
        what = std::string(image.grey ? "grey" : "RGB") + (image.alpha ? " with alpha (ignored)" : "") + ", " +
               std::to_string(image.bitDepth) + "-bit";
    } else {
        std::vector<uint8_t> raw;
        if (o.rawWidth <= 0 || o.rawHeight <= 0) {
            std::fprintf(stderr, "quilex-host: a raw half-float image needs --size WxH\n");
            return false;
        }
        if (!ReadRaw(o.input, raw)) {
            return false;
        }
        width = o.rawWidth;
        height = o.rawHeight;
        // Three samples of two bytes a pixel: a 4 x 4 image must hold exactly 96 bytes. Both a
        // shorter and a longer file are refused.
        const size_t expected = static_cast<size_t>(width) * height * 3 * sizeof(half);
        if (raw.size() != expected) {
            std::fprintf(stderr, "quilex-host: %s holds %zu bytes, a half-float RGB image of %d x %d has %zu\n",
                         o.input.c_str(), raw.size(), width, height, expected);
            return false;
        }
        full.resize(static_cast<size_t>(width) * height * 3);
        // The bytes are copied unchanged, so the file must hold the halves in the byte order of
        // this machine.
        std::memcpy(full.data(), raw.data(), expected);
        what = "half-float RGB";
    }
    // The remainder is dropped at the right and at the bottom: a width of 1023 becomes 1020. A
    // side below 4 becomes 0 and is refused next.
    in.width = width - width % kSizeStep;
    in.height = height - height % kSizeStep;
    if (in.width <= 0 || in.height <= 0) {
        std::fprintf(stderr, "quilex-host: %s (%d x %d) is smaller than %d x %d\n", o.input.c_str(), width, height,
                     kSizeStep, kSizeStep);
        return false;
    }
    in.pixels.resize(static_cast<size_t>(in.width) * in.height * 3);
    for (int y = 0; y < in.height; ++y) {
        // Copied row by row because the source rows are `width` pixels apart and the target rows
        // `in.width`; one copy of the whole block would shear a picture whose width was cut.
        std::memcpy(&in.pixels[static_cast<size_t>(y) * in.width * 3], &full[static_cast<size_t>(y) * width * 3],
                    static_cast<size_t>(in.width) * 3 * sizeof(half));
    }
    std::printf("read %s: %s, %d x %d", o.input.c_str(), what.c_str(), width, height);
    if (in.width != width || in.height != height) {
        std::printf(", cut to %d x %d (the pipeline needs width and height in multiples of %d)", in.width,
                    in.height, kSizeStep);
    }
    std::printf("\n");
    return true;
}

/* A buffer of the camera host's shared memory, with its descriptor. */
class HostBuffer {
public:
    // Allocates and zeroes the memory and fetches its descriptor. Nothing is thrown on failure:
    // the members stay null, and the caller has to ask Ok() before using the buffer.
    HostBuffer(const zva_algo_mem_allocator_t* allocator, size_t bytes) : allocator_(allocator)
    {
        zva_mem_attr_t attr{0, 1};
        // The allocator takes a 32-bit size, so a larger request is refused here and not cut to
        // its low 32 bits, which would give a buffer smaller than asked for.
        if (bytes > 0 && bytes <= 0xFFFFFFFFu) {
            data_ = allocator_->mem_alloc(static_cast<uint32_t>(bytes), "quilex-host", &attr);
        }
        if (data_ != nullptr) {
            std::memset(data_, 0, bytes);
            ibuf_ = allocator_->get_ibuf(data_);
        }
    }
    ~HostBuffer()
    {
        if (data_ != nullptr) {
            allocator_->mem_free(data_, "quilex-host", nullptr);
        }
    }
    // Two copies would free the same memory twice, so the buffer cannot be copied and is passed
    // around by pointer.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    template <typename T>
    T* As() const
    {
        return static_cast<T*>(data_);
    }
    zva_ibuf* Ibuf() const { return ibuf_; }
    // Both parts are needed, since the record hands the library the descriptor as well as the
    // address of the image.
    bool Ok() const { return data_ != nullptr && ibuf_ != nullptr; }

private:
    const zva_algo_mem_allocator_t* allocator_;
    void* data_ = nullptr;
    zva_ibuf* ibuf_ = nullptr;
};

/* The library's log lines of one call. */
class LogView {
public:
    explicit LogView(std::vector<std::string> texts) : texts_(std::move(texts)) {}

    bool Has(const std::string& part) const
    {
        return std::any_of(texts_.begin(), texts_.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    /* The integer right after the last `part` of the lines; false if none. */
    bool IntAfter(const std::string& part, int& value) const
    {
        // Searches from the end so that the latest report wins when a line appears more than once.
        // Without a match `value` stays as it was, so callers set their default first; text that
        // is not a number reads as 0.
        for (auto it = texts_.rbegin(); it != texts_.rend(); ++it) {
            const size_t at = it->find(part);
            if (at != std::string::npos) {
                value = std::atoi(it->c_str() + at + part.size());
                return true;
            }
        }
        return false;
    }
    /* Timing lines "[MORVA_TIME]===<label>=== cost: <ms> ms" of `label`. */
    int Timing(const std::string& label, double& ms) const
    {
        // Adds up the lines whose label is exactly equal and returns how many there were. A count
        // of 0 tells that the step left no timing line, while `ms` alone could be 0 for a step
        // that ran.
        int count = 0;
        ms = 0.0;
        for (const Timed& t : Timings()) {
            if (t.label == label) {
                ++count;
                ms += t.ms;
            }
        }
        return count;
    }
    struct Timed {
        std::string label;
        double ms;
    };
    std::vector<Timed> Timings() const
    {
        // For example "[MORVA_TIME]===__EyeRelight=== cost: 3.5 ms" gives the label "__EyeRelight"
        // and 3.5. Lines lacking one of the marks are skipped.
        static const std::string kMark = "[MORVA_TIME]===";
        std::vector<Timed> out;
        for (const std::string& t : texts_) {
            const size_t at = t.find(kMark);
            // A position that is not found is passed on as npos to the next search, so the single
            // test of `cost` covers all three marks.
            const size_t end = at == std::string::npos ? at : t.find("===", at + kMark.size());
            const size_t cost = end == std::string::npos ? end : t.find("cost:", end);
            if (cost == std::string::npos) {
                continue;
            }
            std::string label = t.substr(at + kMark.size(), end - at - kMark.size());
            // Removes trailing blanks. For a label of blanks only, the search returns npos, and
            // npos + 1 is 0, so the whole label is erased.
            label.erase(label.find_last_not_of(' ') + 1);
            // The 5 is the length of "cost:"; atof skips the blank that follows it.
            out.push_back({label, std::atof(t.c_str() + cost + 5)});
        }
        return out;
    }
    /* Kernel names of the OpenCL profiler's lines, in launch order. */
    std::vector<std::string> Kernels() const
    {
        std::vector<std::string> out;
        static const std::string kMark = "kernel ";
        for (const std::string& t : texts_) {
            // A profiler line has to start with the mark and also contain " GWS[", which keeps out
            // other messages that happen to begin with "kernel ". The name is the text up to the
            // next blank.
            if (t.compare(0, kMark.size(), kMark) != 0 || t.find(" GWS[") == std::string::npos) {
                continue;
            }
            out.push_back(t.substr(kMark.size(), t.find(' ', kMark.size()) - kMark.size()));
        }
        return out;
    }

private:
    std::vector<std::string> texts_;
};

/* The camera host's share of one shot: everything it hands the library. */
struct ShotInputs {
    // The size after the cut, in pixels. The rows of the shared buffers have no padding, so the
    // width also serves as their stride.
    int width = 0;
    int height = 0;
    const ShotOptions* options = nullptr;
    ShotMasks* masks = nullptr;
    HostBuffer* image = nullptr;
    HostBuffer* output = nullptr;
    HostBuffer* noiseMap = nullptr;
    HostBuffer* hdrLayer = nullptr;
    StNoiseBackParam* noise = nullptr;
    StTone2StatInfo* stat = nullptr;
    std::vector<int16_t>* gammaTable = nullptr;
    std::vector<uint8_t>* skinMaskOut = nullptr;
    DemoSoftColour* softColour = nullptr;
    // The record handed in when the modules are off, so that softColorInfo points at a record in
    // both cases.
    SoftColorInfo* softColourOff = nullptr;
    DemoHdrDisplay* hdr = nullptr;
    char* timeString = nullptr;
};

/* The host's fields of the record: neutral camera data (identity colour
 * matrices, an identity ISP gamma curve), the exposure values the AE lock
 * compares, faces and masks, the noise map and the host modules. */
void FillHostFields(StTone2Param& shot, const ShotInputs& in)
{
    const ShotOptions& o = *in.options;
    // The record is reused for each shot of a burst, so it is cleared before anything is set.
    // Fields not assigned below therefore reach the library as 0 or null. The statistics record
    // behind `in.stat` is not cleared and does carry over from shot to shot.
    std::memset(&shot, 0, sizeof(shot));
    for (int i = 0; i < 3; i++) {
        // The indices 4 * i are 0, 4 and 8, the diagonal of a 3 x 3 matrix; the clearing above has
        // left the other entries at 0.
        shot.cam2std[4 * i] = 1.0f;
        shot.ccm[4 * i] = 1.0f;
    }
    shot.awbGain[0] = 2.0f;
    shot.awbGain[1] = 1.0f;
    shot.awbGain[2] = 12.0f;
    // The gain and ISO come from the options and the other exposure values are fixed, so the shots
    // of one burst all carry the same settings.
    shot.gain = o.gain;
    shot.aeLv = 100;
    shot.iso = o.iso;
    shot.lightLevDivisor = 100;
    shot.liteLevel = 100;
    shot.exposure = 10000;
    shot.apertureValue = 1.8f;
    shot.cameraId = 0;
    shot.toneFlag = static_cast<uint8_t>(o.scene);

    StTone2MaskInfo* mask = in.masks->Info();
    const bool faces = mask->faceNum > 0;
    shot.maskInfo = mask;
    shot.ensureFace = faces ? 1 : 0;
    shot.faceDetected = static_cast<int32_t>(mask->faceNum);
    shot.roiParams = in.masks->Rois();
    shot.roiBaseWidth = in.width;
    shot.roiBaseHeight = in.height;
    // Null without faces; StagesOf tests this pointer before it compares the masks.
    shot.skinMaskOut = faces ? in.skinMaskOut->data() : nullptr;

    // The record keeps the address of the table's storage, so the vector must not be resized while
    // the record is in use.
    shot.gammaDef = GammaDef{10, 10, static_cast<int32_t>(in.gammaTable->size()), in.gammaTable->data()};
    shot.statInfo = in.stat;
    shot.timeString = in.timeString;
    std::snprintf(shot.modelSuffix, sizeof(shot.modelSuffix), "%s", "nnx");
    shot.fullWidth = in.width;
    shot.fullHeight = in.height;
    shot.fullStride = in.width;
    // The address and the descriptor must belong to the same buffer. The noise map is split: its
    // descriptor goes into this record further down, its address into the noise record.
    shot.netResultF16 = in.image->As<half>();
    shot.netResultF16IBuf = in.image->Ibuf();
    shot.outputRgb = in.output->As<uint16_t>();

    shot.noiseBackOff = 0;
    shot.noiseBackParam = in.noise;
    shot.noiseMapIbuf = in.noiseMap->Ibuf();

    shot.softColorInfo = o.modules ? in.softColour->Info() : in.softColourOff;
    // Without modules the five HDR-display fields keep the null left by the clearing, and the
    // layer buffer is not handed over at all.
    if (o.modules) {
        shot.hdrDisInfo = in.hdr->Info();
        shot.hdrDisplayHandler = in.hdr->Handler();
        shot.hdrDisplayMeta = in.hdr->Meta();
        shot.hdrDisplayBuf = in.hdrLayer->As<half>();
        shot.hdrDisplayBufIbuf = in.hdrLayer->Ibuf();
    }
}

/* The noise record: a map of 1 (the relative noise of the input) that the
 * shot rewrites with the gain each pixel received; the body curve asks for
 * half that gain on the body, the other curve for the gain itself. */
void FillNoiseRecord(StNoiseBackParam& noise, half* map)
{
    // Starts from an empty record for each shot, so nothing that was written into it during an
    // earlier shot remains.
    noise = StNoiseBackParam{};
    noise.enable = 1;
    static const int32_t kKnots[4] = {0, 1, 4, 16};
    noise.bodyPointNum = 4;
    noise.otherPointNum = 4;
    // Both curves are flat over their knots from 0 to 16: 0.5 at each knot for the body and 1 at
    // each knot for the rest.
    for (int i = 0; i < 4; ++i) {
        noise.bodyGainX[i] = kKnots[i];
        noise.bodyGainY[i] = 0.5f;
        noise.otherGainX[i] = kKnots[i];
        noise.otherGainY[i] = 1.0f;
    }
    noise.noiseMap = map;
}

struct Stage {
    // Points at a string literal, so a Stage can be copied and returned without owning the name.
    const char* name;
    int state; /* 1 ran, 0 did not, -1 not observable */
    std::string detail;
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    // Longer texts are cut at 511 characters; vsnprintf always ends the string within the buffer.
    char buffer[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, ap);
    va_end(ap);
    return buffer;
}

struct NoiseStats {
    double min = 0.0;
    double mean = 0.0;
    double max = 0.0;
    bool changed = false;
};

NoiseStats StatsOf(const half* map, size_t count)
{
    NoiseStats s;
    // Starting from the first value and not from 0 keeps the minimum right for a map that is
    // positive throughout. An empty map gives zeros and counts as unchanged.
    s.min = count > 0 ? static_cast<double>(map[0]) : 0.0;
    s.max = s.min;
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double v = static_cast<double>(map[i]);
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        sum += v;
        s.changed = s.changed || v != static_cast<double>(kNoiseStart);
    }
    s.mean = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return s;
}

/* Which stages of the shot ran, from the library's log lines, the record's
 * outputs and what the host's own modules and buffers received. */
std::vector<Stage> StagesOf(const StTone2Param& shot, const LogView& log, const ShotInputs& in)
{
    const ShotOptions& o = *in.options;
    std::vector<Stage> stages;
    double ms = 0.0;
    int value = 0;

    const std::vector<std::string> kernels = log.Kernels();
    // The profiler lists kernels only when it is switched on, so a missing name means something
    // only with --kernels.
    const bool clipKernel =
        std::find(kernels.begin(), kernels.end(), "clClipInputByColorFloat16") != kernels.end();
    int isClip = 0;
    (void)log.IntAfter("ClipToneInputByColor isClipOrNot:", isClip);
    // The evidence is taken in order of strength: pixels counted by the host module, then the
    // kernel list, and with neither of them the state is -1. With modules, a clip that altered no
    // pixel is reported as not run.
    if (o.modules) {
        const int64_t n = in.softColour->ChangedBeforeCcm();
        stages.push_back({"colour clip", n > 0 ? 1 : 0,
                          Format("isClipOrNot %d, clip level %.2f, gain %.2f; %lld pixels of the host image pulled "
                                 "toward their luma before the colour correction",
                                 isClip, static_cast<double>(shot.clipParam[0]), static_cast<double>(o.gain),
                                 static_cast<long long>(n))});
    } else if (o.kernels) {
        stages.push_back({"colour clip", clipKernel ? 1 : 0,
                          Format("isClipOrNot %d; kernel clClipInputByColorFloat16 %s", isClip,
                                 clipKernel ? "launched" : "not launched")});
    } else {
        stages.push_back({"colour clip", -1, "seen by the --modules colour correction or with --kernels"});
    }

    if (o.modules) {
        stages.push_back({"soft-colour CCM hand-off", in.softColour->CcmCalls() > 0 ? 1 : 0,
                          Format("callback called %d time(s); record: softColorCcmFlag %d, values %d %d; %lld "
                                 "over-exposure marks",
                                 in.softColour->CcmCalls(), shot.softColorCcmFlag, shot.softColorCcmValue0,
                                 shot.softColorCcmValue1, static_cast<long long>(in.softColour->Marked()))});
    } else {
        // The state is 0 and not -1 because the answer is known: without a host module there is
        // nothing to hand over to.
        stages.push_back({"soft-colour CCM hand-off", 0, "no host module (--modules)"});
    }

    int fillMouth = 0;
    int fillEye = 0;
    (void)log.IntAfter("fillMouthLipMask = ", fillMouth);
    (void)log.IntAfter("fillEyeMask = ", fillEye);
    // A timing line alone is not enough, because the step can leave one with both flags at 0. A
    // flag whose line is missing also counts as 0.
    const bool fill = log.Timing("__QuilexFillSkinMask", ms) > 0 && (fillMouth != 0 || fillEye != 0);
    std::string fillDetail = Format("fillMouthLipMask %d, fillEyeMask %d; %d eye boxes", fillMouth, fillEye,
                                    shot.eyeBoxNum);
    // Counts the bytes in which the returned mask differs from the one handed in. Both have the
    // same size, as RunShot sizes the returned mask from MaskWidth and MaskHeight.
    if (shot.skinMaskOut != nullptr && fill) {
        const std::vector<uint8_t>& host = in.masks->Skin();
        size_t painted = 0;
        for (size_t i = 0; i < in.skinMaskOut->size(); ++i) {
            painted += (*in.skinMaskOut)[i] != host[i] ? 1 : 0;
        }
        fillDetail += Format("; %zu mask pixels painted", painted);
    }
    stages.push_back({"skin-mask fill", fill ? 1 : 0, fillDetail});

    std::string lock = "no exposure search";
    if (log.Has("aeLock = ")) {
        LockReAEStatInfo ls{}; /* a member of the packed record: copied out */
        std::memcpy(&ls, &in.stat->lockStat, sizeof(ls));
        // The text is completed below: a gap above 1,000,000 seconds, about 11.6 days, is reported
        // as no earlier shot on record.
        lock = Format("aeLock %d, re-AE ratio %.4f (its own %.4f); ", shot.aeLock, static_cast<double>(shot.reAeRatio),
                      static_cast<double>(ls.reAeRatio));
        /* A shot without an earlier record is compared with a record of zeros. */
        lock += ls.diffTime > 1e6f ? std::string("no earlier shot on record")
                                   : Format("%.2f s after the last shot on record", static_cast<double>(ls.diffTime));
    }
    // The state comes from the record and not from the log, so it is valid even when the log line
    // that supplies the details is absent.
    stages.push_back({"AE lock", shot.aeLock == 1 ? 1 : 0, lock});

    value = 0;
    // The line must exist and carry exactly 1; the search runs first and fills `value` for the
    // comparison.
    const bool protect = log.IntAfter("isOverExposureProtect:", value) && value == 1;
    stages.push_back({"over-exposure protection", protect ? 1 : 0,
                      Format("isOpen %d after the shot", shot.overExposureProtectParam.isOpen)});

    if (o.modules) {
        const HdrDisplayHandler& h = in.hdr->Seen();
        stages.push_back({"HDR-display hand-off", in.hdr->Calls() > 0 ? 1 : 0,
                          Format("process called %d time(s) with %d x %d, gain %.3f, reAeRatio %.3f", in.hdr->Calls(),
                                 h.width, h.height, static_cast<double>(h.gain), static_cast<double>(h.reAeRatio))});
        stages.push_back({"soft-colour DRC hand-off", in.softColour->DrcCalls() > 0 ? 1 : 0,
                          Format("callback called %d time(s); record: softColorDrcFlag %d, value %d",
                                 in.softColour->DrcCalls(), shot.softColorDrcFlag, shot.softColorDrcValue0)});
    } else {
        stages.push_back({"HDR-display hand-off", 0, "no host module (--modules)"});
        stages.push_back({"soft-colour DRC hand-off", 0, "no host module (--modules)"});
    }

    // Judged by the map alone: if a shot wrote exactly 1 to every pixel, this would read as not
    // run.
    const NoiseStats noise = StatsOf(in.noiseMap->As<half>(), static_cast<size_t>(in.width) * in.height);
    stages.push_back({"noise gain", noise.changed ? 1 : 0,
                      Format("noise map (%.0f before): min %.3f, mean %.3f, max %.3f", static_cast<double>(kNoiseStart),
                             noise.min, noise.mean, noise.max)});

    // Two separate signs: this line shows that a ratio was worked out, while the state depends on
    // the network run being logged. The saturation figures can therefore appear beside a stage
    // that did not run.
    const bool ratio = log.Has("skinFusion: nAvgSkinSat=");
    stages.push_back({"skin fusion", log.Has("Run MixNet1RgbSkin") ? 1 : 0,
                      ratio ? Format("skin saturation %d, network-1 %d, target %d, ratio %.3f", shot.nAvgSkinSat,
                                     shot.nNet1AvgSat, shot.skinSatTgt, static_cast<double>(shot.fSkinFusionRatio))
                            : std::string("no fusion ratio (skinFusionEnable or a valid skin mask missing)")});

    // Each relit box leaves one "EyeRelightBox" line, so the count is the number of boxes, while
    // the state comes from the "__EyeRelight" step. Timing compares whole labels, so the two are
    // not mixed up. The summed time is not used here.
    const int boxes = log.Timing("EyeRelightBox", ms);
    stages.push_back({"eye relighting", log.Timing("__EyeRelight", ms) > 0 ? 1 : 0,
                      Format("%d of %d eye boxes relit", boxes, shot.eyeBoxNum)});
    return stages;
}

void PrintStages(int number, const std::vector<Stage>& stages, const LogView& log, bool kernels)
{
    std::printf("stages of shot %d:\n", number);
    for (const Stage& s : stages) {
        // A state of 1 prints as "ran", 0 as "-" and -1, not observable, as "?".
        std::printf("  %-4s %-25s %s\n", s.state == 1 ? "ran" : (s.state == 0 ? "-" : "?"), s.name,
                    s.detail.c_str());
    }
    // The timings are printed in the order of this list, whatever the order in the log; steps
    // without a timing line are left out.
    static const char* const kSteps[] = {"__PrepareQuilex2Mask", "__PrepareQuilex2Net1Input", "RunQuilex2Net1",
                                         "__ProcessHighDisplay", "RunQuilex2Net2", "__ConvertYuv2Rgb",
                                         "__CalcNet1OnlyResult", "__EyeRelight"};
    std::printf("  library timings:");
    for (const char* step : kSteps) {
        double ms = 0.0;
        if (log.Timing(step, ms) > 0) {
            std::printf(" %s %.1f ms;", step, ms);
        }
    }
    std::printf("\n");
    if (kernels) {
        // A vector of pairs keeps the order of first launch, which a sorted map would lose:
        // launches a, b, a print as "a x2; b x1;".
        std::vector<std::pair<std::string, int>> counts;
        for (const std::string& k : log.Kernels()) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == k; });
            if (it == counts.end()) {
                counts.push_back({k, 1});
            } else {
                ++it->second;
            }
        }
        std::printf("  kernels:");
        for (const auto& c : counts) {
            std::printf(" %s x%d;", c.first.c_str(), c.second);
        }
        std::printf("\n");
    }
}

uint8_t Out8(uint16_t v)
{
    // A 16-bit sample can hold up to 65535; without the clamp the result could exceed 255 and wrap
    // in the cast.
    const unsigned c = v > kMaxOut ? kMaxOut : v;
    // Adding half the divisor rounds to nearest: 8192 gives (2088960 + 8191) / 16383 = 128, and
    // 16383 gives 255. The largest product, 16383 x 255, fits easily in 32 bits.
    return static_cast<uint8_t>((c * 255u + kMaxOut / 2) / kMaxOut);
}

/* The input beside the output, 8 white columns between them. */
std::vector<uint8_t> SideBySide(const std::vector<half>& input, const std::vector<uint8_t>& output, int width,
                                int height)
{
    const int total = 2 * width + kPreviewGap;
    // Filling everything with 255 first makes the gap white, since the loop below writes only the
    // two pictures.
    std::vector<uint8_t> side(static_cast<size_t>(total) * height * 3, 255);
    for (int y = 0; y < height; ++y) {
        // Here x counts samples and not pixels, three to a pixel. At a width of 100 the output
        // starts at pixel column 108, so 324 samples into the row.
        for (int x = 0; x < width * 3; ++x) {
            const size_t at = static_cast<size_t>(y) * width * 3 + x;
            side[static_cast<size_t>(y) * total * 3 + x] = ToByte(static_cast<double>(input[at]));
            side[static_cast<size_t>(y) * total * 3 + (width + kPreviewGap) * 3 + x] = output[at];
        }
    }
    return side;
}

bool WriteExtras(const std::string& stem, const ShotInputs& in, bool faces, bool modules)
{
    const size_t count = static_cast<size_t>(in.width) * in.height;
    std::vector<uint8_t> grey(count);
    const half* noise = in.noiseMap->As<half>();
    for (size_t i = 0; i < count; ++i) {
        // Halving puts the starting value of 1 in the middle of the range, at grey 128; a noise of
        // 2 or more becomes white.
        grey[i] = ToByte(static_cast<double>(noise[i]) / 2.0);
    }
    bool ok = WritePng(stem + ".noise.png", grey, in.width, in.height, 1);
    std::string written = stem + ".noise.png";
    if (modules) {
        const half* layer = in.hdrLayer->As<half>();
        for (size_t i = 0; i < count; ++i) {
            // Maps the layer so that 1 is black and kHdrPeak is white; ToByte clamps what lies
            // outside. The `grey` buffer is reused, as the noise picture has already been written.
            grey[i] = ToByte((static_cast<double>(layer[i]) - 1.0) / (DemoHdrDisplay::kHdrPeak - 1.0));
        }
        // The write stands before `&& ok`, so this picture is still attempted when an earlier one
        // failed, and the failure is kept in the result.
        ok = WritePng(stem + ".hdr.png", grey, in.width, in.height, 1) && ok;
        written += ", " + stem + ".hdr.png";
    }
    if (faces) {
        const int w = in.masks->MaskWidth();
        const int h = in.masks->MaskHeight();
        const int total = 2 * w + kPreviewGap;
        // The gap is mid-grey because the masks themselves can be black or white at the edge.
        std::vector<uint8_t> masks(static_cast<size_t>(total) * h, 128);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(y) * w + x;
                masks[static_cast<size_t>(y) * total + x] = in.masks->Skin()[at];
                masks[static_cast<size_t>(y) * total + w + kPreviewGap + x] = (*in.skinMaskOut)[at];
            }
        }
        ok = WritePng(stem + ".skin.png", masks, total, h, 1) && ok;
        written += ", " + stem + ".skin.png";
    }
    if (ok) {
        std::printf("wrote %s\n", written.c_str());
    }
    return ok;
}

/* The library's error lines, which a quiet capture kept off the screen. */
void PrintLibraryErrors(const hilog_test::Capture& capture)
{
    // A capture that is not quiet has already let the lines through to the screen, so repeating
    // them would print each error twice.
    if (capture.Quiet()) {
        for (const hilog_test::Record& r : capture.Records()) {
            if (r.level >= LOG_ERROR) {
                std::fprintf(stderr, "library: %s\n", r.text.c_str());
            }
        }
    }
}

int Fail(const char* step, int status)
{
    std::fprintf(stderr, "quilex-host: %s failed with status %d\n", step, status);
    return 1;
}

}  // namespace

std::string Stem(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // The dot counts only after the last slash: "out/x.png" gives "out/x", while "a.b/c" has no
    // extension and comes back whole. Only the last extension goes, so "x.input.png" gives
    // "x.input".
    return (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
}

// Returns 0 only when all shots succeeded and all pictures were written, otherwise 1.
int RunShot(const ShotOptions& o)
{
    Input input;
    if (!LoadInput(o, input)) {
        return 1;
    }
    const int W = input.width;
    const int H = input.height;
    std::vector<Face> faces = o.faces;
    // The cut takes pixels away only at the right and the bottom, so face coordinates need no
    // shift, just limiting to the new size.
    ClipFaces(faces, W, H);
    if (!o.faces.empty()) {
        std::printf("faces (%s): %zu", o.facesFrom.c_str(), faces.size());
        for (const Face& f : faces) {
            std::printf(" [%d %d %d %d, %zu eyes%s]", f.box.left, f.box.top, f.box.right, f.box.bottom, f.eyes.size(),
                        f.hasMouth ? ", mouth" : "");
        }
        std::printf("\n");
    }

    /* The device tree: a data folder and switches of the program's own. */
    DeviceTree tree;
    std::string dataDir = o.dataDir;
    if (dataDir.empty() && !o.dumpDir.empty()) {
        dataDir = o.dumpDir + "/device";
    }
    // The tree is laid out only if a folder was named or a switch has to be set; a plain run
    // leaves the device folder alone.
    if (!dataDir.empty() || o.kernels) {
        std::vector<std::string> properties;
        if (!o.dumpDir.empty()) {
            properties = {"vendor.Morva.quilex.dumpimg=1", "vendor.Morva.quilex.fusionSkin.dumpimg=1",
                          "vendor.Morva.quilex.dumpimgDebug=1", "persist.vendor.debug.morva.print.vemtoTif=1"};
            if (!MakeDirs(o.dumpDir)) {
                return 1;
            }
        }
        if (o.kernels) {
            properties.push_back("persist.vendor.debug.morva.opencl_profiler_switch=1");
        }
        // Reached with --kernels alone: the profiler switch still needs a tree, so the device's
        // usual data folder under QUILEX_SYSROOT is taken.
        if (dataDir.empty()) {
            const char* root = std::getenv("QUILEX_SYSROOT");
            dataDir = std::string(root != nullptr ? root : "") + "/data/vendor/camera";
        }
        if (!tree.Lay(dataDir, properties)) {
            return 1;
        }
        std::printf("device data folder: %s\n", dataDir.c_str());
    }

    /* Every library message is recorded; without --log none is printed. */
    hilog_test::Capture capture(!o.log);
    const zva_algo_mem_allocator_t* allocator = CameraHostAllocator();
    QxInitPara para{};
    // The extra byte copies the closing zero. ParseArgs has already refused paths of 256
    // characters or more.
    std::memcpy(para.xmlPath, o.config.c_str(), o.config.size() + 1);
    std::memcpy(para.clProgramDir, o.program.c_str(), o.program.size() + 1);
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(allocator);
    ToneEngineContext* engine = nullptr;
    Clock::time_point start = Clock::now();
    int status = QX_Init(&engine, &para);
    std::printf("QX_Init (config %s, program %squilex.bin): %d (%.1f ms)\n", o.config.c_str(), o.program.c_str(),
                status, MsSince(start));
    if (status != QX_SUCCESS) {
        PrintLibraryErrors(capture);
        return Fail("QX_Init", status);
    }

    const size_t pixels = static_cast<size_t>(W) * H;
    ShotMasks masks(faces, W, H);
    HostBuffer image(allocator, pixels * 3 * sizeof(half));
    HostBuffer output(allocator, pixels * 3 * sizeof(uint16_t));
    HostBuffer noiseMap(allocator, pixels * sizeof(half));
    HostBuffer hdrLayer(allocator, pixels * sizeof(half));
    // The buffers free themselves on return, but the engine has no owner that would close it, so
    // it is closed by hand before leaving.
    if (!image.Ok() || !output.Ok() || !noiseMap.Ok() || !hdrLayer.Ok()) {
        std::fprintf(stderr, "quilex-host: the shot buffers cannot be allocated\n");
        (void)QX_Uninit(&engine);
        return 1;
    }
    StNoiseBackParam noise{};
    StTone2StatInfo stat{};
    std::vector<int16_t> gammaTable(1024);
    for (int i = 0; i < 1024; i++) {
        // An identity curve: entry i holds i, and the largest, 1023, fits in 16 signed bits.
        gammaTable[i] = static_cast<int16_t>(i);
    }
    std::vector<uint8_t> skinMaskOut(static_cast<size_t>(masks.MaskWidth()) * masks.MaskHeight());
    auto softColour = std::make_unique<DemoSoftColour>();
    auto softColourOff = std::make_unique<SoftColorInfo>();
    auto hdr = std::make_unique<DemoHdrDisplay>();
    char timeString[32] = {};
    ShotInputs in;
    in.width = W;
    in.height = H;
    in.options = &o;
    in.masks = &masks;
    in.image = &image;
    in.output = &output;
    in.noiseMap = &noiseMap;
    in.hdrLayer = &hdrLayer;
    in.noise = &noise;
    in.stat = &stat;
    in.gammaTable = &gammaTable;
    in.skinMaskOut = &skinMaskOut;
    in.softColour = softColour.get();
    in.softColourOff = softColourOff.get();
    in.hdr = hdr.get();
    in.timeString = timeString;

    static StTone2Param shot;
    // Names the step for the final error message; it is replaced only when one of the two set-up
    // calls fails.
    const char* failed = "QX_Tone2Process";
    // The status is still that of QX_Init, a success, on entry. The first failing shot ends the
    // burst.
    for (int n = 1; n <= o.burst && status == QX_SUCCESS; ++n) {
        std::snprintf(timeString, sizeof(timeString), "quilexhost%d", n);
        FillNoiseRecord(noise, noiseMap.As<half>());
        // The buffers are put back before each shot because the reports depend on it: StatsOf
        // looks for values other than 1, and the mask comparison in StagesOf expects no marks left
        // by an earlier shot.
        std::fill(noiseMap.As<half>(), noiseMap.As<half>() + pixels, static_cast<half>(kNoiseStart));
        // The shared image can be altered during a shot, so it is restored from `input.pixels`,
        // which the preview also needs unchanged.
        std::memcpy(image.As<half>(), input.pixels.data(), input.pixels.size() * sizeof(half));
        std::memset(output.As<uint16_t>(), 0, pixels * 3 * sizeof(uint16_t));
        std::memset(hdrLayer.As<half>(), 0, pixels * sizeof(half));
        std::fill(skinMaskOut.begin(), skinMaskOut.end(), 0);
        if (o.modules) {
            // Receives the untouched input and not the shared buffer, whose pixels may change
            // during the shot.
            softColour->Arm(input.pixels.data(), W);
            hdr->Arm();
        }
        FillHostFields(shot, in);
        if (o.burst > 1) {
            std::printf("shot %d of %d\n", n, o.burst);
        }
        start = Clock::now();
        status = QX_Tone2GetCommonCfg(&engine, &shot);
        std::printf("QX_Tone2GetCommonCfg: %d (%.1f ms)\n", status, MsSince(start));
        // The parameters are set up only on top of a successful common configuration, and both
        // calls must succeed before the shot is processed.
        if (status == QX_SUCCESS) {
            start = Clock::now();
            status = QX_Tone2ParamInit(&engine, &shot);
            std::printf("QX_Tone2ParamInit (scene %d): %d, toneMode %d, useYuvNet2 %d, network 1 \"%s\" (%.1f ms)\n",
                        o.scene, status, shot.toneMode, shot.useYuvNet2, shot.luminCfg.modelName, MsSince(start));
        }
        if (status != QX_SUCCESS) {
            failed = "the shot set-up";
            PrintLibraryErrors(capture);
            break;
        }
        // Drops the set-up lines and those of the shot before, so that StagesOf judges this shot
        // by the lines of QX_Tone2Process alone. Without it a stage of an earlier shot could be
        // reported as having run again.
        capture.Clear();
        start = Clock::now();
        status = QX_Tone2Process(&engine, &shot);
        const double processMs = MsSince(start);
        std::printf("QX_Tone2Process (%d x %d, toneMode %d, useYuvNet2 %d, gain %.3f, re-AE ratio %.3f): %d "
                    "(%.1f ms)\n",
                    W, H, shot.toneMode, shot.useYuvNet2, static_cast<double>(shot.gain),
                    static_cast<double>(shot.reAeRatio), status, processMs);
        if (status == QX_SUCCESS) {
            const LogView log(capture.Texts());
            PrintStages(n, StagesOf(shot, log, in), log, o.kernels);
        } else {
            PrintLibraryErrors(capture);
        }
    }

    std::vector<uint8_t> rgb8(pixels * 3);
    const uint16_t* out16 = output.As<uint16_t>();
    double sum = 0.0;
    // A burst uses the same output buffer for each shot and clears it in between, so this converts
    // the last shot. The mean uses the clamped values, like the picture.
    for (size_t i = 0; i < rgb8.size(); i++) {
        rgb8[i] = Out8(out16[i]);
        sum += std::min<unsigned>(out16[i], kMaxOut);
    }
    bool written = false;
    if (status == QX_SUCCESS) {
        const std::string side = Stem(o.output) + ".side.png";
        // The side-by-side picture is tried only once the main one is written, and the extras only
        // after both.
        written = WritePng(o.output, rgb8, W, H, 3) &&
                  WritePng(side, SideBySide(input.pixels, rgb8, W, H), 2 * W + kPreviewGap, H, 3);
        if (written) {
            std::printf("wrote %s (mean 14-bit value %.1f) and %s (input beside output)\n", o.output.c_str(),
                        sum / static_cast<double>(rgb8.size()), side.c_str());
            written = WriteExtras(Stem(o.output), in, !faces.empty(), o.modules);
        }
    }
    start = Clock::now();
    // Runs after a failed shot too, and while the shared buffers still exist, since these are
    // freed only on return. Its status is printed but does not affect the exit status.
    const int uninit = QX_Uninit(&engine);
    std::printf("QX_Uninit: %d (%.1f ms)\n", uninit, MsSince(start));
    if (status != QX_SUCCESS) {
        return Fail(failed, status);
    }
    // Reached only after a successful run. The number of converted dumps is printed for
    // information and does not change the result.
    if (!o.dumpDir.empty()) {
        const std::vector<std::string> dumps = ConvertDumps(dataDir, o.dumpDir, W, H);
        std::printf("stage dumps in %s: %zu PNG files\n", o.dumpDir.c_str(), dumps.size());
        for (const std::string& d : dumps) {
            std::printf("  %s\n", d.c_str());
        }
    }
    return written ? 0 : 1;
}
