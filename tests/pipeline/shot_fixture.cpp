/*
 * Carries a photo through the engine and judges what comes out. SetUp opens the engine with an
 * identity gamma, and PrepareShot then fills p_, crops the photo into a host buffer and marks the
 * output buffer with kUnwritten. Once a test has processed the shot, Output or OutputPreview reads
 * p_.outputRgb back, and ExpectClose compares an 8-bit result with a reference. Host buffers
 * belong to the fixture and last until the next PrepareShot or TearDown, so pointers from an
 * earlier shot must not be kept.
 */
#include "pipeline/shot_fixture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camerahost/camera_host_mem.h"
#include "nnx/nnx_test.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/opencl_interface.h"
#include "support/opencl_fixture.h"

namespace shottest {

// On failure it records a test failure and returns a photo without pixels; the caller keeps
// running and has to cope with that.
Photo ReadPhoto(const std::string& name)
{
    Photo p;
    const std::string path = std::string(QUILEX_SAMPLE_IMAGES) + "/" + name;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << "cannot read " << path;
        return p;
    }
    // The format is set between the two read calls: the first one fills in the file's own format,
    // and PNG_IMAGE_SIZE and the decoder then both follow the value set here, three 8-bit samples
    // per pixel.
    image.format = PNG_FORMAT_RGB;
    p.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "cannot decode " << path;
        png_image_free(&image);
        return Photo{};
    }
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    return p;
}

// Row stride 0 means tightly packed rows, so rgb must hold width * height * 3 bytes; this is not
// checked. Failure is only returned, not recorded as a test failure.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// Draws hue by the angle around the centre and brightness rising from left to right, so many
// colours occur at many levels.
Photo SyntheticPhoto(int w, int h)
{
    Photo p;
    p.width = w;
    p.height = h;
    p.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double a = std::atan2(y - h / 2.0, x - w / 2.0);
            const double v = 0.2 + 0.7 * x / w;
            uint8_t* o = &p.rgb[(static_cast<size_t>(y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // 2.0944 is a third of a full turn, which sets the peaks of the three channels
                // evenly apart. At the centre of an image with even sides a is 0 and v is 0.55,
                // giving 133, 39, 39. The largest product stays below 219, so the cast cannot
                // overflow.
                const double s = 0.5 + 0.45 * std::cos(a - c * 2.0944);
                o[c] = static_cast<uint8_t>(std::lround(255.0 * v * s));
            }
            // A flat saturated patch replaces the gradient in the top left corner; with a side
            // under 8 pixels the division gives 0 and there is no patch.
            if (x < w / 8 && y < h / 8) {
                o[0] = 230;
                o[1] = 20;
                o[2] = 40;
            }
        }
    }
    return p;
}

// Means are scaled to 0..1. Saturation averages |r-g| + |g-b|, which is 0 for grey; a pixel of
// 230, 20, 40 adds 210 + 20, about 0.90 after scaling. At least one pixel is needed, as the sums
// are divided by the count.
Stats StatsOf(const std::vector<uint8_t>& rgb)
{
    Stats s;
    const size_t n = rgb.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        s.mean[0] += r;
        s.mean[1] += g;
        s.mean[2] += b;
        s.saturation += std::abs(r - g) + std::abs(g - b);
    }
    for (double& m : s.mean) {
        m /= 255.0 * static_cast<double>(n);
    }
    s.saturation /= 255.0 * static_cast<double>(n);
    return s;
}

// Goes through 14 bits and drops the low six, the same shift as OutputPreview, so a computed
// reference is quantised like the engine's output. 0.5 becomes 8192 and then 128; 1.0 becomes
// 16383 and then 255.
uint8_t Preview(double v)
{
    const double c = std::min(std::max(v, 0.0), 1.0);
    return static_cast<uint8_t>(static_cast<unsigned>(std::nearbyint(c * 16383.0)) >> 6);
}

std::vector<int32_t> IdentityGamma()
{
    std::vector<int32_t> table(1024);
    for (int i = 0; i < 1024; i++) {
        table[i] = i;
    }
    return table;
}

void ShotTest::SetUp()
{
    AllocatorTest::SetUp();
    quilex::test::KeepOpenCLDriverLoaded();
    nnx_test::Reset();
    QxInitPara para{};
    const std::string config = ConfigDir();
    ASSERT_EQ(strncpy_s(para.xmlPath, sizeof(para.xmlPath), config.c_str(), config.size()), 0);
    const char* dir = quilex::test::OpenCLProgramDeviceDir();
    ASSERT_EQ(strncpy_s(para.clProgramDir, sizeof(para.clProgramDir), dir, std::strlen(dir)), 0);
    para.memAllocator = const_cast<zva_algo_mem_allocator_t*>(CameraHostAllocator());
    ASSERT_EQ(QX_Init(&handle_, &para), QX_SUCCESS) << "no OpenCL device, configuration or task runtime";
    SetIspGamma(IdentityGamma());
}

void ShotTest::TearDown()
{
    FreeHostBuffers();
    GammaDefUninit(&gamma_);
    EXPECT_EQ(QX_Uninit(&handle_), 0);
    AllocatorTest::TearDown();
}

// Replaces the current gamma, releasing the old one first. PrepareShot copies gamma_ into the
// parameters, so call this before it; a shot already prepared still holds the earlier definition.
// The table is copied because the initialiser takes a non-const pointer.
void ShotTest::SetIspGamma(const std::vector<int32_t>& table)
{
    GammaDefUninit(&gamma_);
    std::vector<int32_t> copy = table;
    ASSERT_EQ(GammaDefInitFromRunInfo(copy.data(), static_cast<int>(copy.size()), 10, 10, &gamma_), QX_SUCCESS);
}

void ShotTest::FreeHostBuffers()
{
    for (void* p : hostBuffers_) {
        CameraHostAllocator()->mem_free(p, "shot_test", nullptr);
    }
    // Emptying the list keeps a later call from freeing the same buffers twice.
    hostBuffers_.clear();
}

void* ShotTest::HostAlloc(size_t bytes)
{
    zva_mem_attr_t attr{0, 1};
    void* p = CameraHostAllocator()->mem_alloc(static_cast<uint32_t>(bytes), "shot_test", &attr);
    EXPECT_NE(p, nullptr);
    hostBuffers_.push_back(p);
    return p;
}

// Takes the w by h crop at (x0, y0). The crop must lie inside the photo and stride, in pixels,
// must be at least w; neither is checked.
void ShotTest::PrepareShot(int scene, const Photo& photo, int x0, int y0, int w, int h, int stride)
{
    FreeHostBuffers();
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
    p_.fullWidth = w;
    p_.fullHeight = h;
    p_.fullStride = stride;
    // Runs after the defaults and before the two engine calls, so they see whatever it changes.
    AddHostFields(p_);
    ASSERT_EQ(QX_Tone2GetCommonCfg(&handle_, &p_), QX_SUCCESS);
    ASSERT_EQ(QX_Tone2ParamInit(&handle_, &p_), QX_SUCCESS);
    p_.gammaDef = gamma_;
    stat_ = StTone2StatInfo{};
    p_.statInfo = &stat_;
    p_.timeString = timeString_;
    ASSERT_EQ(strcpy_s(p_.modelSuffix, sizeof(p_.modelSuffix), "nnx"), 0);
    input8_.resize(static_cast<size_t>(w) * h * 3);
    input_.resize(input8_.size());
    image_ = static_cast<half*>(HostAlloc(sizeof(half) * input8_.size()));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 3; ++x) {
            const size_t i = static_cast<size_t>(y) * w * 3 + x;
            // With a photo 640 wide and a crop at (10, 5), the first sample is read from (5 * 640
            // + 10) * 3 = 9630.
            input8_[i] = photo.rgb[(static_cast<size_t>(y0 + y) * photo.width + x0) * 3 + x];
            image_[i] = static_cast<half>(input8_[i] / 255.0f);
            // Read back from the half value, so a reference computed from input_ starts with the
            // same rounding as the engine's input.
            input_[i] = static_cast<float>(image_[i]);
        }
    }
    p_.netResultF16 = image_;
    p_.netResultF16IBuf = CameraHostAllocator()->get_ibuf(image_);
    const size_t outCount = static_cast<size_t>(stride) * h * 3;
    p_.outputRgb = static_cast<uint16_t*>(HostAlloc(sizeof(uint16_t) * outCount));
    // The fill covers the row padding too, which lets Output find both samples never written and
    // writes beyond the image width.
    std::fill(p_.outputRgb, p_.outputRgb + outCount, kUnwritten);
}

// Returns the image without padding. With width 100 and stride 128, 300 samples of each row are
// copied and the other 84 must still be kUnwritten.
std::vector<uint16_t> ShotTest::Output()
{
    const int w = p_.fullWidth, h = p_.fullHeight, s = p_.fullStride;
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 3);
    size_t unwritten = 0;
    size_t padding = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < s * 3; ++x) {
            const uint16_t v = p_.outputRgb[static_cast<size_t>(y) * s * 3 + x];
            if (x >= w * 3) {
                padding += v != kUnwritten ? 1 : 0;
                continue;
            }
            // Valid samples have 14 bits, so anything larger counts as unwritten; this works only
            // while kUnwritten is above 16383. Clamping keeps the returned values in range after
            // such a failure.
            unwritten += v > 16383 ? 1 : 0;
            out[static_cast<size_t>(y) * w * 3 + x] = std::min<uint16_t>(v, 16383);
        }
    }
    EXPECT_EQ(unwritten, 0u) << "values of the image left unwritten";
    EXPECT_EQ(padding, 0u) << "values written into the padding of the rows";
    return out;
}

std::vector<uint8_t> ShotTest::OutputPreview()
{
    const std::vector<uint16_t> out = Output();
    std::vector<uint8_t> preview(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        preview[i] = static_cast<uint8_t>(out[i] >> 6);
    }
    return preview;
}

// Each channel may differ by one 8-bit level on average. Saturation must also agree within 1
// percent of the reference, which catches a slight overall loss of colour that the first limit
// lets through; for a purely grey reference that tolerance is 0.
void ExpectClose(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size());
    double mad[3] = {0, 0, 0};
    for (size_t i = 0; i < got.size(); ++i) {
        mad[i % 3] += std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
    }
    const double n = static_cast<double>(got.size() / 3);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(mad[c] / n, 1.0) << what << ": channel " << c << " mean absolute difference (of 255)";
    }
    const Stats g = StatsOf(got);
    const Stats w = StatsOf(want);
    EXPECT_LE(std::fabs(g.saturation - w.saturation), 0.01 * w.saturation)
        << what << ": saturation " << g.saturation << " against " << w.saturation;
}

}  // namespace shottest
