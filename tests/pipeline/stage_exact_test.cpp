/* CPU stages of the shot give exactly, bit for bit, the values of their
 * plain single-threaded definitions below (the task runtime started, as in
 * a shot, so that their rows are spread over the workers). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "quilex/imgproc/guided_filter.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/runtime/session.h"
#include "pipeline/stage_util.h"
#include "support/allocator_fixture.h"

namespace {

// Compares ImageEnhance and the positive-half scans with slow, direct computations. RefEnhance
// rebuilds the enhancement from Bilinear and the library's guided filter, and results are compared
// through Bits, never as floats. FromBits makes the special values that feed both tests. The suite
// starts the session once before its first test and ends it after the last, so the stages run with
// workers available.
class StageExactTest : public quilex::test::AllocatorTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InitSession("Morva2.0")); }
    static void TearDownTestSuite() { (void)UnInitSession(); }
};

// Comparing bits tells 0.0 from -0.0 and lets equal NaNs match, which a float comparison would not
// do.
uint16_t Bits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, sizeof(b));
    return b;
}

half FromBits(uint16_t b)
{
    half h;
    std::memcpy(&h, &b, sizeof(h));
    return h;
}

/* Corner-aligned bilinear sample, neighbours limited to the second-to-last
 * row and column. */
template <typename T>
float Bilinear(const T* src, int width, int height, float sy, float sx)
{
    // Keeps y0 + 1 inside the image, so both sides must be at least 2.
    const int y0 = std::min(static_cast<int>(sy), height - 2);
    const int x0 = std::min(static_cast<int>(sx), width - 2);
    // With y0 held back the fraction can pass 1: height 2 and sy 1.5 give y0 = 0 and 1.5, cut to
    // 1, which yields the last row instead of extrapolating.
    const float fy = std::min(sy - static_cast<float>(y0), 1.0f);
    const float fx = std::min(sx - static_cast<float>(x0), 1.0f);
    const T* r0 = src + static_cast<size_t>(y0) * width;
    const T* r1 = r0 + width;
    // The form of the sum matters: a + fx * (b - a) is equal on paper but can round differently
    // and break the exact match.
    const float top = (1.0f - fx) * static_cast<float>(r0[x0]) + fx * static_cast<float>(r0[x0 + 1]);
    const float bottom = (1.0f - fx) * static_cast<float>(r1[x0]) + fx * static_cast<float>(r1[x0 + 1]);
    return (1.0f - fy) * top + fy * bottom;
}

/* Detail enhancement by its definition: half-size bilinear copy, the
 * self-guided filter, bilinear back up (rounded to half), then
 * y + ratio * (y - up) * y clamped to [0, 1] (NaN to 0). */
std::vector<half> RefEnhance(const std::vector<half>& gray, int W, int H, int r, float eps, float ratio)
{
    // Odd sizes round down: 63 x 35 becomes 31 x 17, so the steps below are 63/31 and 35/17 and
    // not exactly 2.
    const int hw = W / 2;
    const int hh = H / 2;
    std::vector<float> down(static_cast<size_t>(hw) * hh);
    std::vector<float> filtered(down.size());
    const float downY = static_cast<float>(H) / static_cast<float>(hh);
    const float downX = static_cast<float>(W) / static_cast<float>(hw);
    for (int i = 0; i < hh; i++) {
        for (int j = 0; j < hw; j++) {
            down[static_cast<size_t>(i) * hw + j] =
                Bilinear(gray.data(), W, H, downY * static_cast<float>(i), downX * static_cast<float>(j));
        }
    }
    // The filter is the library's own, so this reference pins down the steps around it rather than
    // the filter's values. EXPECT is used because ASSERT cannot return from a function with a
    // result.
    EXPECT_EQ(GuidedfilterSelfF(filtered.data(), down.data(), hw, hh, hw, r, eps), 0);
    const float upY = static_cast<float>(hh) / static_cast<float>(H);
    const float upX = static_cast<float>(hw) / static_cast<float>(W);
    std::vector<half> out(gray.size());
    for (int i = 0; i < H; i++) {
        for (int j = 0; j < W; j++) {
            const size_t p = static_cast<size_t>(i) * W + j;
            // The trip through half drops bits before the subtraction; keeping the float would
            // change the result.
            const float u = static_cast<float>(static_cast<half>(
                Bilinear(filtered.data(), hw, hh, upY * static_cast<float>(i), upX * static_cast<float>(j))));
            const float y = static_cast<float>(gray[p]);
            // With y = 0.5, u = 0.4 and ratio 0.5 this gives 0.5 + 0.5 * 0.1 * 0.5 = 0.525.
            const float v = y + ratio * (y - u) * y;
            // The negated test catches NaN, for which every comparison is false; written as v <= 0
            // it would let NaN fall through to 1. It also turns -0.0 into 0.0.
            out[p] = static_cast<half>(!(v > 0.0f) ? 0.0f : (v < 1.0f ? v : 1.0f));
        }
    }
    return out;
}

TEST_F(StageExactTest, ImageEnhanceMatchesItsDefinitionBitForBit)
{
    struct Case {
        int W, H, r;
        float eps, ratio;
    } cases[] = {{64, 32, 2, 0.01f, 0.5f},  {63, 35, 16, 0.02f, 0.433333f}, {4, 4, 1, 0.02f, 1.0f},
                 {402, 301, 16, 0.02f, 0.433333f}, {18, 200, 5, 0.001f, 2.0f}, {1000, 6, 3, 0.05f, 0.1f}};
    // A fixed seed, so a failing pixel can be reproduced.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " r " + std::to_string(c.r));
        std::vector<half> gray(static_cast<size_t>(c.W) * c.H);
        for (half& v : gray) {
            const unsigned k = rng() % 64;
            /* Mostly 0 to 1, some slightly outside, zeros of both signs,
             * subnormals, an infinity and a NaN now and then. */
            v = k == 0 ? FromBits(0x8000) : (k == 1 ? FromBits(0x0003) : (k == 2 ? FromBits(0x7E00) : (k == 3 ? FromBits(0x7C00) : static_cast<half>(static_cast<float>(rng() % 1201) / 1000.0f - 0.1f))));
        }
        StTone2Param p{};
        p.radiu = c.r;
        p.epsValue = c.eps;
        p.enhanceRatio = c.ratio;
        const std::vector<half> want = RefEnhance(gray, c.W, c.H, c.r, c.eps, c.ratio);
        // ImageEnhance overwrites its input, so it gets a copy.
        std::vector<half> got = gray;
        ImageEnhance(p, got.data(), c.W, c.H);
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "pixel " << i % c.W << "," << i / c.W;
        }
    }
}

TEST_F(StageExactTest, PositiveHalvesAreFoundByTheirBitPatterns)
{
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 and never reach 65536.
    for (uint32_t b = 0; b < 65536; ++b) {
        const half h = FromBits(static_cast<uint16_t>(b));
        ASSERT_EQ(QXPIPE::HalfBitsPositive(static_cast<uint16_t>(b)), static_cast<float>(h) > 0.0f) << std::hex << b;
    }
    const int64_t n = 1000;
    // Filled with -0.0, whose bits are not zero, so a scan that merely looks for nonzero bits
    // would fail.
    std::vector<half> plane(n, FromBits(0x8000));
    plane[3] = FromBits(0x7E00);
    plane[4] = static_cast<half>(-1.0f);
    EXPECT_FALSE(QXPIPE::AnyHalfPositive(plane.data(), n));
    // 63 and 64 lie on either side of a multiple of 64, and 999 lies in the incomplete last group
    // of 40.
    for (int64_t at : {int64_t{0}, int64_t{63}, int64_t{64}, int64_t{999}}) {
        std::vector<half> one = plane;
        one[at] = FromBits(0x0001);
        EXPECT_TRUE(QXPIPE::AnyHalfPositive(one.data(), n)) << at;
        // Scanning only the first at values stops just short of the positive one; for at = 0 the
        // range is empty and the answer is false.
        EXPECT_FALSE(QXPIPE::AnyHalfPositive(one.data(), at)) << at;
    }
    /* A plane of many blocks on the workers: one positive value anywhere. */
    const int64_t big = 64 * 4096 * 5 + 17;
    std::vector<half> large(static_cast<size_t>(big), FromBits(0x8000));
    EXPECT_FALSE(QXPIPE::AnyHalfPositive(large.data(), big));
    for (int64_t at : {int64_t{0}, int64_t{64 * 4096 * 3 + 5}, big - 1}) {
        std::vector<half> one = large;
        one[static_cast<size_t>(at)] = FromBits(0x7C00);
        EXPECT_TRUE(QXPIPE::AnyHalfPositive(one.data(), big)) << at;
    }
}

}  // namespace
