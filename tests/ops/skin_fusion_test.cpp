/* The skin-fusion operators on the OpenCL device against plain CPU
 * references of their kernels, the ramp's values and the failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/ops/skin_fusion_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

using quilex::test::AllocatorTest;
using quilex::test::OpenCLTest;
using quilex::test::RandomPlane;

/* floor(num / den) with num below 0 taken as 0, and the Q8 fraction. */
int Split(long num, long den, int* w)
{
    // The numerator is negative where a destination pixel's centre lies before the first source
    // centre. For 2 pixels to 4, x = 0 gives 1 * 2 - 4 = -2, which becomes position 0 with
    // fraction 0.
    num = std::max(num, 0L);
    long q = num / den;
    *w = static_cast<int>(((num - q * den) * 256 + den / 2) / den);
    // Rounding can lift the fraction to a full 256, which is carried into the integer part so that
    // the fraction stays in 0 to 255. With num 1023 and den 1024 it comes to 256, and the result
    // is 1 with fraction 0.
    if (*w == 256) {
        *w = 0;
        ++q;
    }
    return static_cast<int>(q);
}

// Bilinear resize in integers, the reference for the GPU operator. Pixel centres are mapped onto
// each other: ((x + 0.5) * sw / dw - 0.5) is written as ((2x + 1) * sw - dw) / (2 * dw) to stay
// exact. The result starts as a copy of `before`, so bytes between dw and the pitch ds keep their
// old value and a stray write there shows up in the comparison.
std::vector<uint8_t> RefResize(const uint8_t* src, int sw, int sh, int ss, int dw, int dh, int ds,
                               const std::vector<uint8_t>& before)
{
    std::vector<uint8_t> dst = before;
    for (int y = 0; y < dh; ++y) {
        int wy;
        const int y0 = std::min(Split(static_cast<long>(2 * y + 1) * sh - dh, 2L * dh, &wy), sh - 1);
        // On the last row the lower neighbour is the row itself, so nothing is read past the
        // plane.
        const int y1 = std::min(y0 + 1, sh - 1);
        for (int x = 0; x < dw; ++x) {
            int wx;
            const int x0 = std::min(Split(static_cast<long>(2 * x + 1) * sw - dw, 2L * dw, &wx), sw - 1);
            const int x1 = std::min(x0 + 1, sw - 1);
            const uint32_t top = (256u - wx) * src[y0 * ss + x0] + static_cast<uint32_t>(wx) * src[y0 * ss + x1];
            const uint32_t bottom = (256u - wx) * src[y1 * ss + x0] + static_cast<uint32_t>(wx) * src[y1 * ss + x1];
            // Both passes use Q8 weights, which makes v a Q16 value. Its largest value is 255 *
            // 65536 = 16711680, well inside 32 bits.
            const uint32_t v = (256u - wy) * top + static_cast<uint32_t>(wy) * bottom;
            uint32_t q = v >> 16;
            const uint32_t rem = v & 0xFFFFu;
            // Rounds to nearest with ties to even: 2.5 stays 2, while 3.5 becomes 4.
            if (rem > 0x8000u || (rem == 0x8000u && (q & 1u) != 0u)) {
                ++q;
            }
            dst[static_cast<size_t>(y) * ds + x] = static_cast<uint8_t>(std::min(q, 255u));
        }
    }
    return dst;
}

// Gives the raw 16 bits through memcpy, so that the blend can recognise a not-a-number by its bit
// pattern.
uint16_t HalfBits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

// Reference of the blend, run in place on `out`. Network values and mask are packed at w pixels
// per row, while output rows are `stride` pixels apart. The weight of a pixel is the product of
// mask, ratio and its place on the ramp that starts at nX1 and is fX2X1 wide, and it moves the
// output that far towards the network value.
void RefBlend(const half* net1, uint16_t* out, const uint8_t* mask, int w, int h, int stride, float ratio, int nX1,
              float fX2X1)
{
    if (std::isnan(ratio)) {
        ratio = 0.0f;
    }
    // The ratio is clamped to 0 to 1 and turned into Q16, so 0.7 becomes 45875 and a ratio of 2
    // acts as 1.
    const long q = static_cast<long>(std::fmin(std::fmax(ratio, 0.0f), 1.0f) * 65536.0f + 0.5f);
    int d = static_cast<int>(fX2X1);
    // The width is a divisor below, so a width that truncates to 0 is taken as 1.
    if (d == 0) {
        d = 1;
    }
    for (long p = 0; p < static_cast<long>(w) * h; ++p) {
        // Converts the packed index into the strided one. With w = 24 and stride 31, p = 25 is row
        // 1, column 1, hence pixel 32 and element 96.
        uint16_t* o3 = out + ((p / w) * stride + p % w) * 3;
        // The brightest channel sets one weight for the whole pixel. It has to be read before the
        // channel loop, which overwrites these values.
        const int o = std::max<int>(std::max<int>(o3[0], o3[1]), o3[2]);
        // Place on the ramp in Q16. A negative d turns the ramp round: the numerator is then
        // positive only below nX1, so darker pixels get the larger weight.
        const long r = std::clamp((static_cast<long>(o - nX1) * 65536L) / d, 0L, 65536L);
        const long weight = static_cast<long>(mask[p]) * q * r;
        // With no weight the pixel is skipped rather than rewritten, which keeps its bits even if
        // a value lies above 16383.
        if (weight == 0) {
            continue;
        }
        // The divisor is the largest weight, 255 * 65536 * 65536, so wf runs from 0 to 1. That
        // product needs a 64-bit long.
        const float wf = static_cast<float>(weight) * (1.0f / 1095216660480.0f);
        for (int c = 0; c < 3; ++c) {
            float n = static_cast<float>(net1[p * 3 + c]);
            // In a half, magnitude bits above 0x7C00 mean not-a-number, and such a value counts as
            // 0. Infinity is exactly 0x7C00 and is left to the clamp below.
            if ((HalfBits(net1[p * 3 + c]) & 0x7FFF) > 0x7C00) {
                n = 0.0f;
            }
            const float t = std::fmin(std::fmax(n, 0.0f), 1.0f) * 16383.0f;
            const float oc = static_cast<float>(o3[c]);
            // Rounds in the current mode, which by default sends ties to the even number.
            const float v = std::nearbyint(oc + wf * (t - oc));
            o3[c] = static_cast<uint16_t>(std::clamp(v, 0.0f, 16383.0f));
        }
    }
}

// Fixture for tests that need the device. Buffers made with New belong to the fixture and stay
// valid until TearDown, which frees them before the base class is torn down.
class SkinFusionTest : public OpenCLTest {
protected:
    template <typename T>
    T* New(size_t count)
    {
        T* p = static_cast<T*>(MallocAlign(count * sizeof(T)));
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns a pointer.
        EXPECT_NE(p, nullptr);
        buffers_.push_back(p);
        return p;
    }
    void TearDown() override
    {
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        OpenCLTest::TearDown();
    }
    std::vector<void*> buffers_;
};

// Pins the ramp on its own, as the blend test takes nX1 and the width from the same function and
// would not notice a wrong ramp. A level becomes (level / 255)^2.2 * 16383, cut to an integer,
// negative levels count as 0, and the width is nX2 - nX1, or 1 when both ends meet.
TEST(SkinFusionRampTest, RampFromTheDecayLevels)
{
    struct Case {
        int32_t d1;
        int32_t d2;
        int nX1;
        int nX2;
        float f;
    };
    // The exponent is 2.2f widened to double, which is not quite 2.2. The result is truncated, so
    // the expectation has to use the same exponent to land on the same integer.
    const int n40 = static_cast<int>(std::pow(40.0 / 255.0, static_cast<double>(2.2f)) * 16383.0);
    const int n200 = static_cast<int>(std::pow(200.0 / 255.0, static_cast<double>(2.2f)) * 16383.0);
    const Case cases[] = {
        {40, 40, n40, n40, 1.0f},          {-1, 0, 0, 0, 1.0f},  {0, 255, 0, 16383, 16383.0f},
        {40, 200, n40, n200, static_cast<float>(n200 - n40)}, {255, 0, 16383, 0, -16383.0f},
        {-5, -7, 0, 0, 1.0f},
    };
    for (const Case& c : cases) {
        const int32_t decay[2] = {c.d1, c.d2};
        // The start values occur in no expected result, so an output that is not written makes the
        // case fail.
        int nX1 = -1;
        int nX2 = -1;
        float f = 0.0f;
        SkinFusionRamp(decay, &nX1, &nX2, &f);
        EXPECT_EQ(nX1, c.nX1) << c.d1;
        EXPECT_EQ(nX2, c.nX2) << c.d2;
        EXPECT_EQ(f, c.f) << c.d1 << "," << c.d2;
    }
    EXPECT_EQ(n40, 278); /* (40 / 255)^2.2 * 16383 = 278.5 */
    /* Levels far above 8 bits saturate instead of overflowing. */
    const int32_t huge[2] = {INT32_MAX, 0};
    int a = 0;
    int b = 0;
    float f = 0.0f;
    SkinFusionRamp(huge, &a, &b, &f);
    EXPECT_EQ(a, INT32_MAX);
}

// Compares the operator with RefResize byte by byte over enlarging, shrinking, equal sizes, a
// single source pixel and rows with padding, then checks one row by hand so that the reference is
// not the sole judge.
TEST_F(SkinFusionTest, ResizeMatchesTheCpu)
{
    struct Case {
        int sw, sh, ss, dw, dh, ds;
    };
    const Case cases[] = {
        {2, 1, 2, 4, 1, 4},       {64, 48, 64, 256, 192, 256}, {100, 80, 112, 37, 23, 40},
        {1, 1, 1, 5, 3, 8},       {17, 9, 17, 17, 9, 17},      {256, 256, 256, 1000, 750, 1000},
        {333, 211, 336, 98, 66, 98},
    };
    for (const Case& c : cases) {
        uint8_t* src = New<uint8_t>(static_cast<size_t>(c.ss) * c.sh);
        uint8_t* dst = New<uint8_t>(static_cast<size_t>(c.ds) * c.dh);
        const std::vector<uint8_t> s = RandomPlane<uint8_t>(static_cast<size_t>(c.ss) * c.sh, 0, 255, c.sw);
        std::memcpy(src, s.data(), s.size());
        // The destination is filled with a known byte on both sides, so the padding after each row
        // is compared as well.
        std::vector<uint8_t> before(static_cast<size_t>(c.ds) * c.dh, 0xA5);
        std::memcpy(dst, before.data(), before.size());
        const ImageData in{src, c.sw, c.sh, c.ss, 0};
        const ImageData out{dst, c.dw, c.dh, c.ds, 0};
        ASSERT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(in, out), QX_SUCCESS) << c.dw << "x" << c.dh;
        const std::vector<uint8_t> want = RefResize(src, c.sw, c.sh, c.ss, c.dw, c.dh, c.ds, before);
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(dst[i], want[i]) << "at " << i % c.ds << "," << i / c.ds << " of " << c.dw << "x" << c.dh;
        }
    }
    /* Hand values: [0, 255] to 4 pixels. */
    uint8_t* src = New<uint8_t>(2);
    uint8_t* dst = New<uint8_t>(4);
    src[0] = 0;
    src[1] = 255;
    // The level is held in the logger rather than in the test, so it is saved and put back after
    // this one call.
    const int level = QRX::Logger::GetLevel();
    QRX::Logger::SetLevel(31);
    ASSERT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(ImageData{src, 2, 1, 2, 0}, ImageData{dst, 4, 1, 4, 0}),
              QX_SUCCESS);
    QRX::Logger::SetLevel(level);
    // The scale is source over destination: 2 / 4 across and 1 / 1 down.
    EXPECT_TRUE(LogContains(", wScale:0.500000 hScale:1.000000"));
    EXPECT_EQ(dst[0], 0);
    // Pixel 1 sits at (3 * 2 - 4) / 8 = 0.25, a weight of 64, and 255 * 64 / 256 = 63.75 rounds to
    // 64. Pixel 2 has weight 192 and 191.25 rounds to 191. Pixel 3 lies beyond the last centre and
    // repeats 255.
    EXPECT_EQ(dst[1], 64);
    EXPECT_EQ(dst[2], 191);
    EXPECT_EQ(dst[3], 255);
    EXPECT_TRUE(LogContains("[MORVA_TIME]===__OneChnLinearResizeSimpleInterlaceOPT"));
}

// Runs the blend and RefBlend on the same random data. The cases include equal levels, a falling
// ramp from 200 to 20, a ratio above 1 and output rows wider than the image.
TEST_F(SkinFusionTest, BlendMatchesTheCpu)
{
    struct Case {
        int w, h;
        int stride; /* of the output, in pixels */
        float ratio;
        int32_t d1, d2;
    };
    const Case cases[] = {
        {64, 32, 64, 0.7f, 20, 200}, {37, 5, 37, 1.0f, -1, 0}, {9, 9, 9, 0.5f, 0, 255}, {16, 4, 16, 0.9f, 40, 40},
        {33, 7, 33, 0.8f, 200, 20},  {5, 3, 5, 2.0f, 0, 255},  {24, 6, 31, 0.8f, 20, 200}, {9, 9, 16, 1.0f, -1, 0},
    };
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.w) * c.h;
        const size_t outCount = static_cast<size_t>(c.stride) * c.h * 3;
        half* net1 = New<half>(n * 3);
        uint16_t* out = New<uint16_t>(outCount);
        uint8_t* mask = New<uint8_t>(n);
        // The range goes a little past 0 and 1 so that both ends of the clamp are used.
        const std::vector<float> nf = RandomPlane<float>(n * 3, -0.05f, 1.05f, c.w);
        for (size_t i = 0; i < n * 3; ++i) {
            net1[i] = static_cast<half>(nf[i]);
        }
        net1[1] = std::numeric_limits<half>::quiet_NaN();
        const std::vector<uint16_t> o = RandomPlane<uint16_t>(outCount, 0, 16383, c.h);
        std::memcpy(out, o.data(), outCount * 2);
        const std::vector<uint8_t> m = RandomPlane<uint8_t>(n, 0, 255, c.w + c.h);
        std::memcpy(mask, m.data(), n);
        mask[n - 1] = 0;
        std::vector<uint16_t> want(o);
        StTone2Param shot{};
        shot.fullStride = c.stride;
        shot.fusionDecay[0] = c.d1;
        shot.fusionDecay[1] = c.d2;
        int nX1 = 0;
        int nX2 = 0;
        float f = 0.0f;
        // Operator and reference are given the same decay levels, and the reference gets its ramp
        // from here.
        SkinFusionRamp(shot.fusionDecay, &nX1, &nX2, &f);
        RefBlend(net1, want.data(), mask, c.w, c.h, c.stride, c.ratio, nX1, f);
        ASSERT_EQ(SkinFusionOPT(net1, out, ImageData{mask, c.w, c.h, c.w, 0}, c.ratio, shot), QX_SUCCESS);
        /* Every value, the padding of the wide rows included (left alone). */
        for (size_t i = 0; i < outCount; ++i) {
            ASSERT_EQ(out[i], want[i]) << "at " << i << " of " << c.w << "x" << c.h << " stride " << c.stride;
        }
        /* A zero mask leaves the pixel bit-identical. */
        const size_t last = (static_cast<size_t>(c.h - 1) * c.stride + c.w - 1) * 3;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out[last + k], o[last + k]);
        }
    }
}

// Checks the ends of the weight with values that can be followed by hand: full weight, no weight,
// and a weight that depends on the output value.
TEST_F(SkinFusionTest, BlendEndsAndRatioEdges)
{
    const int w = 4;
    const int h = 1;
    half* net1 = New<half>(12);
    uint16_t* out = New<uint16_t>(12);
    uint8_t* mask = New<uint8_t>(4);
    for (int i = 0; i < 12; ++i) {
        net1[i] = static_cast<half>(1.0f);
        out[i] = 1000;
    }
    for (int i = 0; i < 4; ++i) {
        mask[i] = 255;
    }
    StTone2Param shot{};
    shot.fullStride = w;
    shot.fusionDecay[0] = -1; /* the default: a ramp of width 1 at 0 */
    shot.fusionDecay[1] = 0;
    /* Full mask and ratio 1 above the ramp: the network-1 value itself. */
    ASSERT_EQ(SkinFusionOPT(net1, out, ImageData{mask, w, h, w, 0}, 1.0f, shot), QX_SUCCESS);
    // With wf = 1 the result is 1000 + (16383 - 1000) = 16383.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], 16383) << i;
    }
    EXPECT_TRUE(LogContains("nX1=0, nX2=0, fX2X1=1.0"));
    /* Ratio 0 and a not-a-number ratio change nothing. */
    for (int i = 0; i < 12; ++i) {
        out[i] = 777;
    }
    ASSERT_EQ(SkinFusionOPT(net1, out, ImageData{mask, w, h, w, 0}, 0.0f, shot), QX_SUCCESS);
    ASSERT_EQ(SkinFusionOPT(net1, out, ImageData{mask, w, h, w, 0}, std::nanf(""), shot), QX_SUCCESS);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], 777) << i;
    }
    /* {0, 255}: the weight grows with the output value. A pixel at 0 is
     * below the ramp and stays. */
    capture_.Clear();
    shot.fusionDecay[0] = 0;
    shot.fusionDecay[1] = 255;
    out[0] = out[1] = out[2] = 0;
    ASSERT_EQ(SkinFusionOPT(net1, out, ImageData{mask, w, h, w, 0}, 1.0f, shot), QX_SUCCESS);
    EXPECT_TRUE(LogContains("nX1=0, nX2=16383, fX2X1=16383.0"));
    EXPECT_EQ(out[0], 0);
    // 777 is 3108 / 65536 of the way up the ramp, about 0.047, so the value moves to roughly 777 +
    // 0.047 * 15606, near 1517.
    EXPECT_GT(out[3], 777);
}

// Bad planes must give QX_ERR_PARAM, and faults of the host memory layer, switched on by the
// CameraHostSet calls, must give QX_ERR_GPU with a message naming the step.
TEST_F(SkinFusionTest, Failures)
{
    uint8_t* plane = New<uint8_t>(64);
    half* net1 = New<half>(48);
    uint16_t* out = New<uint16_t>(48);
    StTone2Param shot{};
    shot.fullStride = 4;
    const ImageData good{plane, 4, 4, 4, 0};
    // In turn: no data, zero width, zero height and a pitch below the width.
    const ImageData bad[] = {{nullptr, 4, 4, 4, 0}, {plane, 0, 4, 4, 0}, {plane, 4, 0, 4, 0}, {plane, 4, 4, 3, 0}};
    for (const ImageData& b : bad) {
        EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(b, good), QX_ERR_PARAM);
        EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(good, b), QX_ERR_PARAM);
        EXPECT_EQ(SkinFusionOPT(net1, out, b, 1.0f, shot), QX_ERR_PARAM);
    }
    EXPECT_TRUE(LogContains("invalid planes: source 4x4 pitch 4, destination 4x4 pitch 3"));
    EXPECT_EQ(SkinFusionOPT(nullptr, out, good, 1.0f, shot), QX_ERR_PARAM);
    EXPECT_EQ(SkinFusionOPT(net1, nullptr, good, 1.0f, shot), QX_ERR_PARAM);
    // The 64-byte plane could hold 4 rows of 8 bytes, so the pitch itself is the reason: the blend
    // takes a mask whose pitch equals its width.
    EXPECT_EQ(SkinFusionOPT(net1, out, ImageData{plane, 4, 4, 8, 0}, 1.0f, shot), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid planes: mask 4x4 pitch 8"));
    /* Output rows narrower than the mask. */
    shot.fullStride = 3;
    EXPECT_EQ(SkinFusionOPT(net1, out, good, 1.0f, shot), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid planes: mask 4x4 pitch 4, output pitch 3"));
    shot.fullStride = 4;

    capture_.Clear();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(good, good), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("skin_fusion_ops.cpp, QX_CheckAndFlushOneChnLinearResize, "));
    EXPECT_TRUE(LogContains(", Flush cache of "));
    EXPECT_TRUE(LogContains(", Call QX_CheckAndFlushOneChnLinearResize failed."));
    // Faults are cleared before the next one is armed, so that each failure comes from its own
    // setting.
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(SkinFusionOPT(net1, out, good, 1.0f, shot), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("skin_fusion_ops.cpp, SkinFusionOPT, "));
    EXPECT_TRUE(LogContains(", flush fail!"));
    CameraHostClearFaults();
    /* The completion fails after the launch. */
    capture_.Clear();
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(good, good), QX_ERR_GPU);
    EXPECT_EQ(SkinFusionOPT(net1, out, good, 1.0f, shot), QX_ERR_GPU);
    // Both operators log the same text, so the lines are counted. A plain search would be
    // satisfied by one of them.
    int finishLines = 0;
    for (const std::string& t : capture_.Texts()) {
        finishLines += t.find(", ClFinishAndInvalidate is failed.") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(finishLines, 2);
    EXPECT_TRUE(LogContains("skin_fusion_ops.cpp, QX_OneChnLinearResizeSimpleInterlaceOPT, "));
    CameraHostClearFaults();
}

/* The kernels address every plane from its host buffer's first byte. A
 * plane 64 bytes into its buffer was once processed as if it started it (the
 * kernel wrote the buffer's first bytes); a buffer shorter than its plane let
 * the kernel run past it. Both are refused, and nothing is written. */
TEST_F(SkinFusionTest, PlanesTheirHostBuffersDoNotHoldAreRefused)
{
    const int w = 8;
    const int h = 4;
    // The extra 64 bytes, or 32 elements of two bytes, leave room for a shifted plane, so in those
    // cases the offset alone is the reason for the refusal.
    uint8_t* maskBuffer = New<uint8_t>(w * h + 64);
    half* net1Buffer = New<half>(w * h * 3 + 32);
    uint16_t* outBuffer = New<uint16_t>(w * h * 3 + 32);
    uint8_t* shortMask = New<uint8_t>(w * h - 1);
    std::memset(maskBuffer, 200, w * h + 64);
    for (int i = 0; i < w * h * 3 + 32; ++i) {
        net1Buffer[i] = static_cast<half>(0.5f);
        outBuffer[i] = 1000;
    }
    StTone2Param shot{};
    shot.fullStride = w;
    struct Case {
        const char* what;
        half* net1;
        uint16_t* out;
        ImageData mask;
    };
    const Case cases[] = {
        {"mask inside its buffer", net1Buffer, outBuffer, {maskBuffer + 64, w, h, w, 0}},
        {"network-1 RGB inside its buffer", net1Buffer + 32, outBuffer, {maskBuffer, w, h, w, 0}},
        {"output inside its buffer", net1Buffer, outBuffer + 32, {maskBuffer, w, h, w, 0}},
        {"mask buffer one byte short", net1Buffer, outBuffer, {shortMask, w, h, w, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_.Clear();
        EXPECT_EQ(SkinFusionOPT(c.net1, c.out, c.mask, 1.0f, shot), QX_ERR_PARAM);
        EXPECT_TRUE(LogContains("SkinFusionOPT, "));
        // The resize sees just the mask of the case. Where that mask starts at maskBuffer the call
        // is valid, with source and destination the same plane, and must succeed.
        EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(c.mask, ImageData{maskBuffer, w, h, w, 0}),
                  c.mask.data == maskBuffer ? QX_SUCCESS : QX_ERR_PARAM);
        EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(ImageData{maskBuffer, w, h, w, 0}, c.mask),
                  c.mask.data == maskBuffer ? QX_SUCCESS : QX_ERR_PARAM);
    }
    for (int i = 0; i < w * h * 3 + 32; ++i) {
        ASSERT_EQ(outBuffer[i], 1000) << i;
    }
    // The accepted resizes wrote into this buffer, but a plane filled with 200 resizes to 200, so
    // any other value here is a stray write.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(maskBuffer[i], 200) << i;
    }
}

class SkinFusionNoGpuTest : public AllocatorTest {};

// The planes are plain vectors and the sizes are valid. The missing instance has to be reported as
// QX_ERR_GPU, with the data left as it was.
TEST_F(SkinFusionNoGpuTest, BothFailWithoutAnInstance)
{
    std::vector<uint8_t> plane(16, 9);
    std::vector<half> net1(48);
    std::vector<uint16_t> out(48, 5);
    StTone2Param shot{};
    const ImageData p{plane.data(), 4, 4, 4, 0};
    EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(p, p), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", cl is nullptr."));
    EXPECT_TRUE(LogContains(", Call QX_CheckAndFlushOneChnLinearResize failed."));
    EXPECT_EQ(SkinFusionOPT(net1.data(), out.data(), p, 1.0f, shot), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("skin_fusion_ops.cpp, SkinFusionOPT, "));
    EXPECT_TRUE(LogContains(", GetOpenCL fail!"));
    for (uint16_t v : out) {
        EXPECT_EQ(v, 5);
    }
    for (uint8_t v : plane) {
        EXPECT_EQ(v, 9);
    }
}

}  // namespace
