/* The luma and over-exposure operators on the OpenCL device against plain
 * CPU references of their kernels, and their failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/half.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

using quilex::test::AllocatorTest;
using quilex::test::OpenCLTest;
using quilex::test::RandomPlane;

// Copies the raw 16 bits with memcpy, because a cast to an integer would convert the value
// instead; 1.0 gives 0x3C00.
uint16_t Bits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

// Neighbouring half values of one sign have neighbouring bit patterns, so the difference counts
// representable steps: 0x3C00 (1.0) against 0x3BFF is 1. Across the sign the patterns lie far
// apart, so -0 against +0 gives 32768 and fails a limit of 1.
int UlpDistance(half a, half b)
{
    return std::abs(static_cast<int>(Bits(a)) - static_cast<int>(Bits(b)));
}

half* Data(ZVMat& m)
{
    return static_cast<half*>(m.rawData);
}

// With the sign masked off, 0x7C00 is infinity and anything above it is not a number. Only the
// latter is replaced by 0; infinity passes through.
float Load(half h)
{
    return (Bits(h) & 0x7FFF) > 0x7C00 ? 0.0f : static_cast<float>(h);
}

// Reference luma of pixel p, an index in pixels into interleaved RGB. Besides the three weighted
// channels it adds vp times the largest one, so with the weights of Shot a pixel (2, 2, 2) gives 2
// * 1.0 + 0.05 * 2 = 2.1.
float LumaOf(const half* rgb, size_t p, const Rgb2yToneParam& k)
{
    const float r = Load(rgb[p * 3]);
    const float g = Load(rgb[p * 3 + 1]);
    const float b = Load(rgb[p * 3 + 2]);
    const float m = std::fmax(std::fmax(r, g), b);
    return k.rp * r + k.gp * g + k.bp * b + k.vp * m;
}

// The lower limit of 0 holds in both modes, the upper limit of 1 only for the new pipe, so with
// newPipe false a luma of 1.6 stays 1.6.
float Clamp(float y, bool newPipe)
{
    const float lo = std::fmax(y, 0.0f);
    return newPipe ? std::fmin(lo, 1.0f) : lo;
}

/* RGB values in [-0.05, hi] with the special values spread in. */
void FillRgb(ZVMat& m, float hi, unsigned seed)
{
    // Counts half elements, two bytes each, not pixels.
    const size_t n = static_cast<size_t>(m.GetDataSize()) / 2;
    const std::vector<float> f = RandomPlane<float>(n, -0.05f, hi, seed);
    for (size_t i = 0; i < n; ++i) {
        Data(m)[i] = static_cast<half>(f[i]);
    }
    const half specials[] = {std::numeric_limits<half>::quiet_NaN(), std::numeric_limits<half>::infinity(),
                             static_cast<half>(-0.0f)};
    // The positions wrap with the modulo, so tiny images get the specials too: a 1x1 image has 3
    // elements and takes them at 2, 0 and 1, which makes its only pixel (infinity, -0, not a
    // number).
    for (size_t i = 0; i < 3 && i < n; ++i) {
        Data(m)[(i * 97 + 5) % n] = specials[i];
    }
}

struct Size {
    int w;
    int h;
};
// Chosen around the 32 x 16 tile: 32x16 is exactly one tile, 64x32 exactly four, 33x17 spills one
// column and one row into further tiles, 100x40 ends in partial tiles, and 5x3 and 1x1 stay inside
// one.
const Size kSizes[] = {{64, 32}, {33, 17}, {5, 3}, {1, 1}, {100, 40}, {32, 16}};

class LumaOpsTest : public OpenCLTest {
protected:
    // The channel weights add up to 1, and vp adds 5 % of the largest channel, so a grey pixel of
    // value v has luma 1.05 * v. Tests that need exact hand values replace rgb2yCof.
    StTone2Param Shot(bool newPipe)
    {
        StTone2Param shot{};
        shot.UseNewPipe = newPipe ? 1 : 0;
        shot.rgb2yCof = Rgb2yToneParam{0.3f, 0.6f, 0.1f, 0.05f};
        return shot;
    }
};

// Runs each size with both clamp modes. The two inputs get different ranges, and the expected luma
// is computed from b alone, so an operator that took its pixels from a would not match.
TEST_F(LumaOpsTest, LumaOfTheSlicedImage)
{
    for (const Size& s : kSizes) {
        for (bool newPipe : {false, true}) {
            ZVMat a(3, s.h, s.w, s.w, MAT_F16);
            ZVMat b(3, s.h, s.w, s.w, MAT_F16);
            ZVMat luma(1, s.h, s.w, s.w, MAT_F16);
            ASSERT_EQ(a.Create(), 0);
            ASSERT_EQ(b.Create(), 0);
            ASSERT_EQ(luma.Create(), 0);
            FillRgb(a, 1.0f, 1);
            // The range reaches 1.6 so that some lumas pass 1 and the two clamp modes can give
            // different results.
            FillRgb(b, 1.6f, static_cast<unsigned>(s.w));
            StTone2Param shot = Shot(newPipe);
            ASSERT_EQ(CalcRgb2YOpt(shot, a, b, luma), QX_SUCCESS) << s.w << "x" << s.h;
            for (size_t p = 0; p < static_cast<size_t>(s.w) * s.h; ++p) {
                const half want = static_cast<half>(Clamp(LumaOf(Data(b), p, shot.rgb2yCof), newPipe));
                ASSERT_LE(UlpDistance(Data(luma)[p], want), 1) << p << " of " << s.w << "x" << s.h;
            }
        }
    }
}

// Headroom is 1 / max(luma, 1): a luma of 1.6 gives 0.625, and lumas up to 1 give 1. The operator
// has to return the smallest headroom of the whole image as well as write the luma plane.
TEST_F(LumaOpsTest, TileMinimumIsTheSmallestHeadroom)
{
    for (const Size& s : kSizes) {
        ZVMat a(3, s.h, s.w, s.w, MAT_F16);
        ZVMat b(3, s.h, s.w, s.w, MAT_F16);
        ZVMat luma(1, s.h, s.w, s.w, MAT_F16);
        ASSERT_EQ(a.Create(), 0);
        ASSERT_EQ(b.Create(), 0);
        ASSERT_EQ(luma.Create(), 0);
        FillRgb(a, 1.0f, 2);
        FillRgb(b, 1.6f, static_cast<unsigned>(s.h));
        /* No infinity: the brightest luma is finite. */
        for (size_t i = 0; i < static_cast<size_t>(s.w) * s.h * 3; ++i) {
            // An infinite luma would have headroom 1 / infinity = 0. That would hide the other
            // pixels' contribution and also shrink the relative tolerance used below to 0.
            if (std::isinf(static_cast<float>(Data(b)[i]))) {
                Data(b)[i] = static_cast<half>(1.25f);
            }
        }
        StTone2Param shot = Shot(true);
        float minimum = 1.0f;
        ASSERT_EQ(CalcRgb2YNewOpt(shot, a, b, luma, &minimum), QX_SUCCESS) << s.w << "x" << s.h;
        float want = 1.0f;
        for (size_t p = 0; p < static_cast<size_t>(s.w) * s.h; ++p) {
            const float y = LumaOf(Data(b), p, shot.rgb2yCof);
            // Uses the luma before clamping. Clamped to 1 first, as the plane is for the new pipe,
            // each pixel would give a headroom of 1 and the minimum would carry no information.
            want = std::fmin(want, 1.0f / std::fmax(y, 1.0f));
            ASSERT_LE(UlpDistance(Data(luma)[p], static_cast<half>(Clamp(y, true))), 1) << p;
        }
        EXPECT_NEAR(minimum, want, want * 1e-6f) << s.w << "x" << s.h;
    }
}

/* 33 x 17: four tiles; the global size {64, 32} covers work items outside
 * the image, which write nothing. A dark image keeps the incoming value. */
TEST_F(LumaOpsTest, DarkImageKeepsTheIncomingMinimumAndNothingOutsideIsWritten)
{
    const int w = 33;
    const int h = 17;
    ZVMat a(3, h, w, w, MAT_F16);
    ZVMat b(3, h, w, w, MAT_F16);
    /* The luma plane sits 8 elements into a larger buffer; the guard
     * elements around it stay. */
    half* base = static_cast<half*>(MallocAlign((w * h + 16) * sizeof(half)));
    ASSERT_NE(base, nullptr);
    for (int i = 0; i < w * h + 16; ++i) {
        // -7 is exact in half precision and cannot be a luma, since those are clamped at 0, so any
        // write to a guard element shows.
        base[i] = static_cast<half>(-7.0f);
    }
    ZVMat luma(base + 8, 1, h, w, w, MAT_F16);
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(b.Create(), 0);
    FillRgb(a, 1.0f, 3);
    // Values up to 0.9 keep the luma at or below 0.9 * 1.05 = 0.945, so each tile has headroom 1.
    // With no negative or special values the plane can later be compared without Clamp.
    const std::vector<float> f = RandomPlane<float>(static_cast<size_t>(w) * h * 3, 0.0f, 0.9f, 4);
    for (size_t i = 0; i < f.size(); ++i) {
        Data(b)[i] = static_cast<half>(f[i]);
    }
    StTone2Param shot = Shot(false);
    float minimum = 1.0f;
    // The level is changed for this one call, whose log lines are checked below, and then put
    // back.
    const int level = QRX::Logger::GetLevel();
    QRX::Logger::SetLevel(31);
    ASSERT_EQ(CalcRgb2YNewOpt(shot, a, b, luma, &minimum), QX_SUCCESS);
    QRX::Logger::SetLevel(level);
    EXPECT_EQ(minimum, 1.0f);
    EXPECT_TRUE(LogContains(", entering"));
    // 33 / 32 and 17 / 16 both round up to 2, which gives four work groups.
    EXPECT_TRUE(LogContains(", workGroupsNumX:2, Y:2, Num:4"));
    EXPECT_TRUE(LogContains(", ending"));
    // The last argument is both input and output: the tiles' minimum of 1 is larger than 0.25, so
    // the incoming value has to survive.
    float low = 0.25f; /* already below every tile's value */
    ASSERT_EQ(CalcRgb2YNewOpt(shot, a, b, luma, &low), QX_SUCCESS);
    EXPECT_EQ(low, 0.25f);
    // Checks the eight elements before the plane and the eight after it, following both calls.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<float>(base[i]), -7.0f);
        EXPECT_EQ(static_cast<float>(base[8 + w * h + i]), -7.0f);
    }
    for (int p = 0; p < w * h; ++p) {
        ASSERT_LE(UlpDistance(base[8 + p], static_cast<half>(LumaOf(Data(b), p, shot.rgb2yCof))), 1) << p;
    }
    /* One pixel of luma 2 in the last tile: the headroom is 1 / 2. */
    Data(b)[(static_cast<size_t>(w) * h - 1) * 3 + 0] = static_cast<half>(2.0f);
    // The pixel at index 560 sits in column 32 and row 16, so it is the only image pixel in its
    // tile. The test thus fails if the partial corner tile is left out of the minimum.
    Data(b)[(static_cast<size_t>(w) * h - 1) * 3 + 1] = static_cast<half>(2.0f);
    Data(b)[(static_cast<size_t>(w) * h - 1) * 3 + 2] = static_cast<half>(2.0f);
    // With vp at 0 the weights add up to 1 and the pixel's luma is 2. The earlier 0.05 would make
    // it 2.1 and the headroom about 0.476.
    shot.rgb2yCof = Rgb2yToneParam{0.3f, 0.6f, 0.1f, 0.0f};
    minimum = 1.0f;
    ASSERT_EQ(CalcRgb2YNewOpt(shot, a, b, luma, &minimum), QX_SUCCESS);
    EXPECT_NEAR(minimum, 0.5f, 1e-6f);
    FreeAlign(base);
}

// Compares the shoulder curve with the reference for three values of c, the luma that maps to 1,
// and then checks four hand-made pixels. Below p0 the luma passes unchanged; above it the curve
// compresses the rest into the range up to 1.
TEST_F(LumaOpsTest, OverExposureCurve)
{
    // Rounding the knee to half precision first (0.7998046875) lets a pixel hold exactly this
    // value, so the hand check at the knee can compare bits.
    const float s = static_cast<float>(static_cast<half>(0.8f));
    for (const Size& sz : kSizes) {
        for (float c : {1.0f, 1.5f, 3.0f}) {
            ZVMat rgb(3, sz.h, sz.w, sz.w, MAT_F16);
            ZVMat gray(1, sz.h, sz.w, sz.w, MAT_F16);
            ASSERT_EQ(rgb.Create(), 0);
            ASSERT_EQ(gray.Create(), 0);
            FillRgb(rgb, 3.0f, static_cast<unsigned>(sz.w + sz.h));
            StTone2Param shot = Shot(false);
            const float p0 = s;
            // p1 and p2 are chosen so that white below becomes (c - s) / (1 - s), the value t
            // takes at luma c. For s = 0.8 and c = 3, white = 1 + 0.4 * 25 = 11 and t = 2.2 / 0.2
            // = 11.
            const float p1 = (1.0f - s) * (c - 1.0f);
            const float p2 = 1.0f - s;
            ASSERT_EQ(OverExposureProtectOpt(shot, rgb, gray, p0, p1, p2), QX_SUCCESS);
            const float inv = 1.0f / p2;
            const float white = 1.0f + p1 * inv * inv;
            for (size_t p = 0; p < static_cast<size_t>(sz.w) * sz.h; ++p) {
                float v = Clamp(LumaOf(Data(rgb), p, shot.rgb2yCof), false);
                if (v > p0) {
                    const float t = (v - p0) * inv;
                    // At t = white the fraction t * (1 + 1 / t) / (1 + t) is 1, so the result is
                    // p0 + p2 = 1. With c = 1, white is 1 and the fraction reduces to t, which
                    // returns v itself. An infinite luma ends as infinity / infinity, not a
                    // number.
                    v = p0 + (1.0f / inv) * t * (1.0f + t / (white * white)) / (1.0f + t);
                }
                // fmax returns its other argument for not a number, so that case is expected to be
                // 0; finite values above 1 are cut to 1.
                const half want = static_cast<half>(std::fmin(std::fmax(v, 0.0f), 1.0f));
                ASSERT_LE(UlpDistance(Data(gray)[p], want), 1) << p << " c " << c;
            }
        }
    }
    /* Hand values: below the knee unchanged; the luma c = 3 maps to 1, and
     * with c = 1 the curve is the identity up to 1. */
    ZVMat rgb(3, 1, 4, 4, MAT_F16);
    ZVMat gray(1, 1, 4, 4, MAT_F16);
    ASSERT_EQ(rgb.Create(), 0);
    ASSERT_EQ(gray.Create(), 0);
    const float lumas[4] = {0.5f, s, 3.0f, 0.9f};
    for (int p = 0; p < 4; ++p) {
        for (int k = 0; k < 3; ++k) {
            Data(rgb)[p * 3 + k] = static_cast<half>(lumas[p]);
        }
    }
    StTone2Param shot = Shot(false);
    // These weights are exact in binary and add up to 1, so a grey pixel's luma is its channel
    // value without rounding.
    shot.rgb2yCof = Rgb2yToneParam{0.25f, 0.5f, 0.25f, 0.0f};
    ASSERT_EQ(OverExposureProtectOpt(shot, rgb, gray, s, (1.0f - s) * 2.0f, 1.0f - s), QX_SUCCESS);
    EXPECT_EQ(static_cast<float>(Data(gray)[0]), 0.5f);
    EXPECT_EQ(Bits(Data(gray)[1]), Bits(static_cast<half>(s)));
    EXPECT_NEAR(static_cast<float>(Data(gray)[2]), 1.0f, 1e-3f);
    // With c = 3 the curve bends down above the knee: luma 0.9 has t of about 0.5 and comes out
    // near 0.867.
    EXPECT_LT(static_cast<float>(Data(gray)[3]), 0.9f);
    // p1 = 0 corresponds to c = 1. Then 0.9 comes back nearly unchanged, while 3.0 exceeds 1 and
    // is cut to exactly 1.
    ASSERT_EQ(OverExposureProtectOpt(shot, rgb, gray, s, 0.0f, 1.0f - s), QX_SUCCESS);
    EXPECT_EQ(static_cast<float>(Data(gray)[0]), 0.5f);
    EXPECT_NEAR(static_cast<float>(Data(gray)[3]), 0.9f, 1e-3f);
    EXPECT_EQ(static_cast<float>(Data(gray)[2]), 1.0f);
}

/* The relight limits the plane to gain times the luma of rgb: where the
 * plane is darker than that it is left alone (bit for bit), so a large gain
 * changes nothing; a not-a-number plane value reads as 0. */
TEST_F(LumaOpsTest, RelightLimitsThePlaneToTheGainTimesTheLuma)
{
    // The widths are multiples of 4, since the operator returns 1000 for others, as Failures
    // checks with width 6.
    for (const Size& s : {Size{64, 8}, Size{4, 1}, Size{100, 13}}) {
        ZVMat rgb(3, s.h, s.w, s.w, MAT_F16);
        ZVMat gray(1, s.h, s.w, s.w, MAT_F16);
        ASSERT_EQ(rgb.Create(), 0);
        ASSERT_EQ(gray.Create(), 0);
        FillRgb(rgb, 0.6f, static_cast<unsigned>(s.w));
        const size_t n = static_cast<size_t>(s.w) * s.h;
        const std::vector<float> plane = RandomPlane<float>(n, 0.0f, 1.0f, static_cast<unsigned>(s.h));
        // The operator reads and writes gray in place, so the reference needs its own copy of the
        // input plane.
        std::vector<half> before(n);
        for (size_t p = 0; p < n; ++p) {
            before[p] = static_cast<half>(plane[p]);
            Data(gray)[p] = before[p];
        }
        ASSERT_EQ(RelightNet1Rgb2YOpt(rgb, gray, 2.5f), QX_SUCCESS);
        // The weights are exact in half precision and add up to exactly 1, so grey input has a
        // luma equal to its channel value. There is no term for the largest channel.
        const Rgb2yToneParam fixed{0.298828125f, 0.5869140625f, 0.1142578125f, 0.0f};
        for (size_t p = 0; p < n; ++p) {
            const float limit = 2.5f * LumaOf(Data(rgb), p, fixed);
            // An infinite channel makes limit not a number here, because vp is 0 and 0 * infinity
            // is undefined. fmin then returns the plane value, as it would for an infinite limit.
            // The random plane holds no such values itself; the case table below covers that.
            const float v = std::fmin(static_cast<float>(before[p]), limit);
            const half want = static_cast<half>(std::fmin(std::fmax(v, 0.0f), 1.0f));
            ASSERT_LE(UlpDistance(Data(gray)[p], want), 1) << p;
        }
    }

    // Each case fills a row of 8 equal pixels and expects exact bits. In the mixed colour the luma
    // is 0.1494140625 + 0.146728515625 + 0.1142578125 = 0.410400390625, and twice that is still
    // exact in half precision.
    struct Case {
        float r, g, b, gray, gain, want;
    } cases[] = {
        {0.25f, 0.25f, 0.25f, 0.8f, 2.0f, 0.5f},                 /* limited: 2 * 0.25 */
        {0.25f, 0.25f, 0.25f, 0.3f, 2.0f, 0.3f},                 /* below the limit: kept */
        {0.25f, 0.25f, 0.25f, 0.5f, 2.0f, 0.5f},                 /* at the limit */
        {0.5f, 0.25f, 1.0f, 1.0f, 2.0f, 0.82080078125f},         /* 2 * 0.410400390625 */
        {0.75f, 0.75f, 0.75f, 0.9f, 106.5f, 0.9f},               /* a large gain keeps the plane */
        {0.01f, 0.01f, 0.01f, 0.6f, 127.0f, 0.6f},               /* dark input, gain just below 128 */
        {0.0f, 0.0f, 0.0f, 0.4f, 2.0f, 0.0f},                    /* black input: black */
        {0.25f, 0.25f, 0.25f, std::nanf(""), 2.0f, 0.0f},        /* not a number reads as 0 */
    };
    ZVMat rgb(3, 1, 8, 8, MAT_F16);
    ZVMat gray(1, 1, 8, 8, MAT_F16);
    ASSERT_EQ(rgb.Create(), 0);
    ASSERT_EQ(gray.Create(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gray);
        // gray is refilled for each case because the previous call overwrote it.
        for (int x = 0; x < 8; ++x) {
            Data(rgb)[3 * x] = static_cast<half>(c.r);
            Data(rgb)[3 * x + 1] = static_cast<half>(c.g);
            Data(rgb)[3 * x + 2] = static_cast<half>(c.b);
            Data(gray)[x] = static_cast<half>(c.gray);
        }
        ASSERT_EQ(RelightNet1Rgb2YOpt(rgb, gray, c.gain), QX_SUCCESS);
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(Bits(Data(gray)[x]), Bits(static_cast<half>(c.want))) << x;
        }
    }
}

// Goes through the failures in turn: refused arguments, unsupported width, failed flush, failed
// completion and failed allocation. After the GPU failures minimum must still be 1, so callers
// keep their incoming value.
TEST_F(LumaOpsTest, Failures)
{
    ZVMat rgb(3, 4, 8, 8, MAT_F16);
    ZVMat rgb2(3, 4, 8, 8, MAT_F16);
    ZVMat small(3, 4, 4, 4, MAT_F16);
    ZVMat gray(1, 4, 8, 8, MAT_F16);
    ZVMat rgb6(3, 2, 6, 6, MAT_F16);
    ZVMat gray6(1, 2, 6, 6, MAT_F16);
    for (ZVMat* m : {&rgb, &rgb2, &small, &gray, &rgb6, &gray6}) {
        ASSERT_EQ(m->Create(), 0);
    }
    StTone2Param shot = Shot(false);
    float minimum = 1.0f;
    EXPECT_EQ(CalcRgb2YOpt(shot, rgb, small, gray), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid images: rgb 4x4, luma 8x4"));
    // Here the sizes agree, but the output has three channels where a single luma plane is
    // required.
    EXPECT_EQ(CalcRgb2YOpt(shot, rgb, rgb2, rgb), QX_ERR_PARAM);
    EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb2, gray, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(CalcRgb2YNewOpt(shot, small, rgb2, gray, &minimum), QX_ERR_PARAM);
    // p2 is a divisor in the curve (inv = 1 / p2), so 0 is refused even though the images fit.
    EXPECT_EQ(OverExposureProtectOpt(shot, rgb, gray, 0.8f, 0.1f, 0.0f), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid images: rgb 8x4, gray 8x4, p2 0.000000"));
    EXPECT_EQ(OverExposureProtectOpt(shot, small, gray, 0.8f, 0.1f, 0.2f), QX_ERR_PARAM);
    EXPECT_EQ(RelightNet1Rgb2YOpt(rgb, small, 2.0f), QX_ERR_PARAM);

    /* Width 6: +1000 without launching; gray untouched. */
    capture_.Clear();
    std::memset(gray6.rawData, 0x11, static_cast<size_t>(gray6.GetDataSize()));
    EXPECT_EQ(RelightNet1Rgb2YOpt(rgb6, gray6, 2.0f), 1000);
    EXPECT_TRUE(LogContains("luma_ops.cpp, RelightNet1Rgb2YOpt, "));
    EXPECT_TRUE(LogContains(", width(6) is not divided by pixsPerWorkItem(4), not supportted now."));
    EXPECT_EQ(static_cast<uint8_t*>(gray6.rawData)[0], 0x11);

    capture_.Clear();
    // The fault is set again for each operator after a clear. The captured text is not cleared in
    // between, but each check looks for the operator's own name, so an earlier message cannot
    // satisfy it.
    CameraHostSetFlushFails(1);
    EXPECT_EQ(CalcRgb2YOpt(shot, rgb, rgb2, gray), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("luma_ops.cpp, CalcRgb2YOpt, "));
    EXPECT_TRUE(LogContains(", Flush cache is failed."));
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb2, gray, &minimum), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("luma_ops.cpp, CalcRgb2YNewOpt, "));
    EXPECT_EQ(minimum, 1.0f);
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(OverExposureProtectOpt(shot, rgb, gray, 0.8f, 0.1f, 0.2f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("luma_ops.cpp, OverExposureProtectOpt, "));
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(RelightNet1Rgb2YOpt(rgb, gray, 2.0f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("luma_ops.cpp, RelightNet1Rgb2YOpt, "));
    CameraHostClearFaults();
    /* The completion fails after the launch. */
    capture_.Clear();
    // Set once for all four calls: this fault stays active until CameraHostClearFaults, and each
    // operator has to report it exactly once, which the count below verifies.
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(CalcRgb2YOpt(shot, rgb, rgb2, gray), QX_ERR_GPU);
    EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb2, gray, &minimum), QX_ERR_GPU);
    EXPECT_EQ(OverExposureProtectOpt(shot, rgb, gray, 0.8f, 0.1f, 0.2f), QX_ERR_GPU);
    EXPECT_EQ(RelightNet1Rgb2YOpt(rgb, gray, 2.0f), QX_ERR_GPU);
    int finishLines = 0;
    for (const std::string& t : capture_.Texts()) {
        finishLines += t.find(", FinishAndInvalidate error. flagCache =0") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(finishLines, 4);
    EXPECT_EQ(minimum, 1.0f);
    CameraHostClearFaults();

    /* The tile buffer cannot be allocated: its own code. */
    capture_.Clear();
    FailNextAllocations(1);
    EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb2, gray, &minimum), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", Allocate buffer is failed."));
}

// Built on AllocatorTest instead of OpenCLTest: memory can be allocated, but there is no OpenCL
// instance.
class LumaNoGpuTest : public AllocatorTest {};

TEST_F(LumaNoGpuTest, AllFailWithoutAnInstance)
{
    ZVMat rgb(3, 2, 4, 4, MAT_F16);
    ZVMat gray(1, 2, 4, 4, MAT_F16);
    ASSERT_EQ(rgb.Create(), 0);
    ASSERT_EQ(gray.Create(), 0);
    std::memset(gray.rawData, 0x22, static_cast<size_t>(gray.GetDataSize()));
    StTone2Param shot{};
    float minimum = 1.0f;
    EXPECT_EQ(CalcRgb2YOpt(shot, rgb, rgb, gray), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("luma_ops.cpp, CalcRgb2YOpt, "));
    EXPECT_TRUE(LogContains(", GetOpenCLHandle fail."));
    // Drops the message of CalcRgb2YOpt, which would otherwise make the next negative check fail.
    capture_.Clear();
    EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb, gray, &minimum), QX_ERR_GPU);
    EXPECT_FALSE(LogContains("GetOpenCLHandle fail.")); /* no message of its own */
    EXPECT_EQ(OverExposureProtectOpt(shot, rgb, gray, 0.8f, 0.1f, 0.2f), QX_ERR_GPU);
    EXPECT_EQ(RelightNet1Rgb2YOpt(rgb, gray, 2.0f), QX_ERR_GPU);
    EXPECT_EQ(minimum, 1.0f);
    // The plane was filled with 0x22 bytes, so a sampled byte that still holds this value shows
    // the failing calls left it alone.
    EXPECT_EQ(static_cast<uint8_t*>(gray.rawData)[3], 0x22);
}

}  // namespace
