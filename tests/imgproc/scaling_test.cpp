/*
 * Checks the plane scaling routines against three kinds of reference: vector forms against their
 * scalar forms, small planes with results worked out by hand, and general factors against a plain
 * summing loop or OpenCV. Random planes come from fixed seeds, so a failing case can be run again
 * on the same input. Destinations are mostly prefilled with a marker value, and whole buffers are
 * compared, so a write into row padding, past the plane or after a refused call shows up as well
 * as a wrong pixel. The table kNeonCases drives both vector tests and supplies the ratio from
 * which their destinations are sized.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "hilog/log_capture.h"
#include "imgproc/divider.h"
#include "imgproc/scaling_neon.h"
#include "imgproc/scale_test_util.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/status.h"

using scaletest::PlaneCase;
using scaletest::PlaneCases;
using scaletest::RandomPlane;

namespace {

using RowFn = void (*)(const uint8_t*, uint8_t*, int, int, int, int);

// One scalar and vector pair with the limits needed to call it. The ratio applies to each axis
// separately, so 1/4 turns a 16 x 8 plane into 4 x 2.
struct NeonCase {
    const char* name;
    RowFn scalar;
    RowFn neon;
    int multiple;  /* width and height must be multiples of this */
    int outNum;    /* destination size = source size * outNum / outDen */
    int outDen;
};

// The reductions need whole blocks, hence multiples of 2 or 4, while the upscales take any size. A
// new row is picked up by both ScalingNeon tests, so its multiple must also divide the fixed 64 x
// 8 plane used there.
const NeonCase kNeonCases[] = {
    {"DownscaleX4Avg", QxImgproc::DownscaleX4AvgC, QxImgproc::DownscaleX4AvgNeon, 2, 1, 2},
    {"DownscaleX4AvgIvp", QxImgproc::DownscaleX4AvgIvpC, QxImgproc::DownscaleX4AvgIvpNeon, 2, 1, 2},
    {"DownscaleX16Avg", QxImgproc::DownscaleX16AvgC, QxImgproc::DownscaleX16AvgNeon, 4, 1, 4},
    {"UpscaleX4Blinear", QxImgproc::UpscaleX4BlinearC, QxImgproc::UpscaleX4BlinearNeon, 1, 2, 1},
    {"UpscaleX4Copy", QxImgproc::UpscaleX4CopyC, QxImgproc::UpscaleX4CopyNeon, 1, 2, 1},
    {"UpscaleX16BlinearInterior", QxImgproc::UpscaleX16BlinearInteriorC, QxImgproc::UpscaleX16BlinearInteriorNeon, 1,
     4, 1},
};

}  // namespace

/* Every vector form writes exactly the bytes of its scalar form, and
 * nothing in the destination padding. */
TEST(ScalingNeon, MatchesScalarOverSizesAndStrides)
{
    for (const NeonCase& fn : kNeonCases) {
        for (const PlaneCase& c : PlaneCases()) {
            // Sizes that would leave a partial block are skipped, not rounded: width 6 is used for
            // the forms with multiple 2 but not for the one with multiple 4.
            if (c.width % fn.multiple != 0 || c.height % fn.multiple != 0) {
                continue;
            }
            const int srcStride = c.width + c.pad;
            // Multiplying before dividing keeps the fraction: width 12 at 1/4 gives 12 * 1 / 4 =
            // 3, whereas 1 / 4 on its own is 0 in integers.
            const int dw = c.width * fn.outNum / fn.outDen;
            const int dh = c.height * fn.outNum / fn.outDen;
            // The extra 3 gives each destination row some padding even when c.pad is 0, and makes
            // source and destination strides differ in their excess over the width, so swapped
            // strides do not go unnoticed.
            const int dstStride = dw + c.pad + 3;
            // The heights stay below 131, so each size gets its own seed; the padded and unpadded
            // case of one size share it.
            auto src = RandomPlane<uint8_t>(static_cast<size_t>(srcStride) * c.height, c.width * 131 + c.height, 255);
            // Both buffers start out identical, including 16 bytes behind the last row, so a wide
            // vector store that runs over the end of the plane differs from the scalar result.
            std::vector<uint8_t> a(static_cast<size_t>(dstStride) * dh + 16, 0xA5);
            std::vector<uint8_t> b = a;
            fn.scalar(src.data(), a.data(), c.width, c.height, srcStride, dstStride);
            fn.neon(src.data(), b.data(), c.width, c.height, srcStride, dstStride);
            ASSERT_EQ(a, b) << fn.name << " " << c.width << "x" << c.height << " pad " << c.pad;
        }
    }
}

// A fill of 255 drives the intermediate sums to their maximum: a 4 x 4 block adds up to 16 * 255 =
// 4080, and interior weights totalling 64 reach 64 * 255 + 32 = 16352. Neither fits in 8 bits, so
// a lane that is too narrow would wrap and change the result.
TEST(ScalingNeon, ExtremeValuesDoNotOverflowLanes)
{
    for (const NeonCase& fn : kNeonCases) {
        const int w = 64;
        const int h = 8;
        for (uint8_t fill : {uint8_t{0}, uint8_t{255}}) {
            std::vector<uint8_t> src(static_cast<size_t>(w) * h, fill);
            const int dw = w * fn.outNum / fn.outDen;
            const int dh = h * fn.outNum / fn.outDen;
            // The start value 1 is neither of the two fills, so a pixel that was not written
            // cannot pass for a correct one.
            std::vector<uint8_t> a(static_cast<size_t>(dw) * dh, 1);
            std::vector<uint8_t> b = a;
            // The strides equal the widths here, which leaves no padding and lets the whole buffer
            // be compared with the fill below.
            fn.scalar(src.data(), a.data(), w, h, w, dw);
            fn.neon(src.data(), b.data(), w, h, w, dw);
            EXPECT_EQ(a, b) << fn.name;
            // The interior form is held to its scalar form but not to the constant, because it is
            // not required here to cover the whole destination; the frame belongs to the full
            // UpscaleX16Blinear, tested further down.
            if (fn.scalar != QxImgproc::UpscaleX16BlinearInteriorC) {
                EXPECT_EQ(a, std::vector<uint8_t>(a.size(), fill)) << fn.name;
            }
        }
    }
}

// The block 1, 0 / 0, 0 tells the two roundings apart. Nested, the rows give (1 + 0 + 1) >> 1 = 1
// and 0, then (1 + 0 + 1) >> 1 = 1; with a single rounding the result is (1 + 2) >> 2 = 0.
// Exchanging the two functions would therefore fail.
TEST(Scaling, TwoByTwoMeansRoundAsStated)
{
    const uint8_t block[4] = {1, 0, 0, 0};
    uint8_t out = 9;
    DownscaleX4Avg(block, &out, 2, 2, 2, 1);
    EXPECT_EQ(out, 1);
    DownscaleX4AvgIvp(block, &out, 2, 2, 2, 1);
    EXPECT_EQ(out, 0);
    /* 3, 0 / 0, 0: nested (2 + 0 + 1) >> 1 = 1, single (3 + 2) >> 2 = 1;
     * 1, 1 / 1, 0: nested (1 + 1 + 1) >> 1 = 1, single (3 + 2) >> 2 = 1;
     * 2, 1 / 0, 0: nested (2 + 0 + 1) >> 1 = 1, single (3 + 2) >> 2 = 1;
     * 255 everywhere stays 255. */
    const uint8_t wide[2 * 8] = {3, 0, 1, 1, 2, 1, 255, 255, 0, 0, 1, 0, 0, 0, 255, 255};
    uint8_t o4[4] = {};
    // Row 0 is the first 8 bytes and row 1 the next 8, so block k takes bytes 2k, 2k + 1, 8 + 2k
    // and 9 + 2k. Block 1 is bytes 2, 3, 10, 11, which hold 1, 1, 1, 0.
    DownscaleX4Avg(wide, o4, 8, 2, 8, 4);
    EXPECT_EQ(std::vector<uint8_t>(o4, o4 + 4), (std::vector<uint8_t>{1, 1, 1, 255}));
}

/* The block means divide by the area through a reciprocal: every quotient
 * equals the division, at small numerators, around multiples of the
 * divisor, and up to and past the limit of the reciprocal. */
TEST(Scaling, DividerGivesTheQuotientOfEveryNumerator)
{
    std::mt19937_64 rng(7);
    // Each divisor from 1 to 300 is tried, then steps of 997 up to 69093. The dense part contains
    // the areas of the block tests below, the largest being 16 * 16 = 256.
    for (uint64_t d = 1; d <= 70000; d += (d < 300 ? 1 : 997)) {
        const QxImgproc::Divider divide(d);
        std::vector<uint64_t> ns;
        for (uint64_t n = 0; n < 2000; ++n) {
            ns.push_back(n);
        }
        for (uint64_t q : {uint64_t{1}, uint64_t{1} << 20, uint64_t{1} << 40, UINT64_MAX / d - 1, UINT64_MAX / d}) {
            // The remainders 0, 1 and d - 1 sit at both ends of the range that shares one
            // quotient, where an inexact reciprocal is off by one first.
            for (uint64_t r : {uint64_t{0}, uint64_t{1}, d - 1}) {
                const uint64_t n = q * d + r;
                // Near the top of the range q * d + r can wrap around. With d = 3, UINT64_MAX / 3
                // * 3 is UINT64_MAX itself, so r = 1 wraps to 0; 0 / 3 is not q and the numerator
                // is dropped.
                if (n / d == q) {
                    ns.push_back(n);
                    // For r = 0 this is the last numerator of the previous quotient: with d = 7
                    // and q = 1 the pair 7 and 6 must give 1 and 0.
                    ns.push_back(n - 1);
                }
            }
        }
        for (int k = 0; k < 200; ++k) {
            // Unshifted 64-bit draws would nearly all be huge; shifting by 0 to 63 bits spreads
            // the numerators over all magnitudes.
            ns.push_back(rng() >> (k % 64));
        }
        ns.push_back(UINT64_MAX);
        for (uint64_t n : ns) {
            ASSERT_EQ(divide(n), n / d) << n << " / " << d;
        }
    }
}

// Several sums here are exact halves, so they show that ties round up: 120 / 16 = 7.5 becomes 8,
// 378 / 36 = 10.5 becomes 11 and 224 / 64 = 3.5 becomes 4. Plain truncation would fail each of
// them.
TEST(Scaling, BlockMeansOfLargerFactors)
{
    /* 4x4 of 0..15: sum 120, (120 + 8) >> 4 = 8. */
    std::vector<uint8_t> src(16);
    for (int i = 0; i < 16; ++i) {
        src[i] = static_cast<uint8_t>(i);
    }
    uint8_t out = 0;
    DownscaleX16Avg(src.data(), &out, 4, 4, 4, 1);
    EXPECT_EQ(out, 8);

    /* 13 x 13 by 6: 2 x 2 blocks; the last row and column are ignored. */
    std::vector<uint8_t> big(13 * 13, 10);
    for (int i = 0; i < 13; ++i) {
        // Row 12 and column 12 lie outside the two 6-wide blocks per axis. Their value of 250
        // would raise a mean above 10 if a block reached into them.
        big[12 * 13 + i] = 250;
        big[i * 13 + 12] = 250;
    }
    big[0] = 28; /* block (0,0): sum 35 * 10 + 28 = 378, (378 + 18) / 36 = 11 */
    // The destination has one column and one row more than the 2 x 2 result, and these must keep
    // 0xEE.
    std::vector<uint8_t> out6(3 * 3, 0xEE);
    DownscaleX36Avg(big.data(), out6.data(), 13, 13, 13, 3);
    EXPECT_EQ(out6, (std::vector<uint8_t>{11, 10, 0xEE, 10, 10, 0xEE, 0xEE, 0xEE, 0xEE}));

    std::vector<uint8_t> src8(8 * 8, 3);
    src8[0] = 35; /* sum 63 * 3 + 35 = 224, (224 + 32) >> 6 = 4 */
    DownscaleX64Avg(src8.data(), &out, 8, 8, 8, 1);
    EXPECT_EQ(out, 4);
}

TEST(Scaling, MeanDownSampleRoundsAndSkipsPartialBlocks)
{
    /* Factor 3, block summing to 13: (13 + 4) / 9 = 1. */
    std::vector<uint8_t> src(4 * 4, 0);
    // With a stride of 4, index 0 is (0, 0) and index 5 is (1, 1), both inside the single 3 x 3
    // block, while index 3 is column 3 of row 0, just outside it.
    src[0] = 5;
    src[5] = 8;
    src[3] = 200;  /* partial column: ignored */
    std::vector<uint8_t> dst(4, 0xEE);
    MeanDownSampleU8(src.data(), dst.data(), 4, 4, 4, 2, 3);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 0xEE, 0xEE, 0xEE}));
    // A factor of zero or below must return without touching dst, which still holds the result of
    // the factor 3 call. Going on would divide by zero for 0.
    MeanDownSampleU8(src.data(), dst.data(), 4, 4, 4, 2, 0);
    MeanDownSampleU8(src.data(), dst.data(), 4, 4, 4, 2, -2);
    EXPECT_EQ(dst, (std::vector<uint8_t>{1, 0xEE, 0xEE, 0xEE}));

    /* 16-bit, factor 2: (65535 * 3 + 65534 + 2) / 4 = 65535 */
    std::vector<uint16_t> s16 = {65535, 65535, 65535, 65534};
    uint16_t d16 = 0;
    // The sum 262139 needs more than 16 bits, so the accumulator must be wider than the pixel
    // type.
    MeanDownSample(s16.data(), &d16, 2, 2, 2, 1, 2);
    EXPECT_EQ(d16, 65535);
}

// DownscaleAvg must give the same bytes as the function for its factor called directly. The 24 x
// 12 plane divides evenly by 2, 4 and 6; by 8 its height leaves 4 rows over, which covers a
// partial block row.
TEST(Scaling, DownscaleAvgDispatchesOnFactor)
{
    const int w = 24;
    const int h = 12;
    auto src = RandomPlane<uint8_t>(w * h, 7, 255);
    // DownscaleAvg takes no destination stride, so each row states the one it has to derive
    // itself: for w = 24 these are 12, (24 + 3) / 4 = 6, 4 and 3.
    const struct {
        int factor;
        RowFn direct;
        int dstStride;
    } cases[] = {
        {2, DownscaleX4Avg, w / 2},
        {4, DownscaleX16Avg, (w + 3) / 4},
        {6, DownscaleX36Avg, w / 6},
        {8, DownscaleX64Avg, w / 8},
    };
    for (const auto& c : cases) {
        // Both buffers are as large as the source, so a write beyond the reduced plane is compared
        // too.
        std::vector<uint8_t> a(w * h, 0x11);
        std::vector<uint8_t> b(w * h, 0x11);
        EXPECT_EQ(DownscaleAvg(src.data(), a.data(), w, h, w, c.factor), QX_SUCCESS);
        c.direct(src.data(), b.data(), w, h, w, c.dstStride);
        EXPECT_EQ(a, b) << "factor " << c.factor;
    }
    // Factor 1 is a plain copy and has no direct counterpart in the table.
    std::vector<uint8_t> copy(w * h, 0);
    EXPECT_EQ(DownscaleAvg(src.data(), copy.data(), w, h, w, 1), QX_SUCCESS);
    EXPECT_EQ(copy, src);
}

TEST(Scaling, DownscaleAvgRefusesUnknownFactorsAndBadSizes)
{
    std::vector<uint8_t> src(8 * 8, 100);
    // The 8 x 8 plane suits the supported reductions, so the factor alone causes the refusal.
    // Factor 3 is refused here although MeanDownSampleU8 accepts it.
    for (int factor : {3, 0, -2, 5, 16}) {
        std::vector<uint8_t> dst(64, 7);
        EXPECT_EQ(DownscaleAvg(src.data(), dst.data(), 8, 8, 8, factor), QX_ERR_PARAM) << factor;
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 7));
    }
    std::vector<uint8_t> dst(64, 7);
    // Each of these calls breaks one rule: width 7 is odd for factor 2, height 6 is no multiple of
    // 4, and the source is null. The buffer is checked once after the last of them.
    EXPECT_EQ(DownscaleAvg(src.data(), dst.data(), 7, 8, 8, 2), QX_ERR_PARAM);
    EXPECT_EQ(DownscaleAvg(src.data(), dst.data(), 8, 6, 8, 4), QX_ERR_PARAM);
    EXPECT_EQ(DownscaleAvg(nullptr, dst.data(), 8, 8, 8, 2), QX_ERR_PARAM);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 7));
}

// DownscaleX4Avg and DownscaleX16Avg return nothing, so an untouched destination is the evidence
// of a refusal. The source is a constant 50, hence a mean that did get written would replace the 7
// and be seen by the one check at the end.
TEST(Scaling, ReductionsRefuseSizesTheyCannotHandle)
{
    std::vector<uint8_t> src(16 * 16, 50);
    std::vector<uint8_t> dst(16 * 16, 7);
    DownscaleX4Avg(src.data(), dst.data(), 5, 4, 16, 8);
    DownscaleX4Avg(src.data(), dst.data(), 4, 3, 16, 8);
    DownscaleX4AvgIvp(src.data(), dst.data(), 5, 4, 16, 8);
    DownscaleX4AvgIvp(src.data(), dst.data(), 4, 3, 16, 8);
    DownscaleX16Avg(src.data(), dst.data(), 6, 8, 16, 8);
    DownscaleX16Avg(src.data(), dst.data(), 8, 6, 16, 8);
    DownscaleX4Avg(src.data(), dst.data(), 8, 8, 4, 8);  /* stride below width */
    UpscaleX4Blinear(src.data(), dst.data(), 0, 4, 16, 16);
    UpscaleX16Blinear(src.data(), dst.data(), 4, 4, 4, 15);  /* destination stride below 4W */
    EdgeProcess(src.data(), dst.data(), 4, 0, 16, 16);
    EXPECT_EQ(dst, std::vector<uint8_t>(16 * 16, 7));
}

TEST(Scaling, UpscaleX4BlinearEdgesAndConstant)
{
    const uint8_t pair[2] = {0, 4};
    std::vector<uint8_t> dst(4 * 2, 0xEE);
    // The end pixels are copied and the inner ones weigh 3 to 1: (0 * 3 + 4 + 2) >> 2 = 1 and (4 *
    // 3 + 0 + 2) >> 2 = 3. With a single source row there is nothing to blend vertically, so both
    // output rows are equal.
    UpscaleX4Blinear(pair, dst.data(), 2, 1, 2, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 1, 3, 4, 0, 1, 3, 4}));

    std::vector<uint8_t> flat(5 * 3, 77);
    std::vector<uint8_t> up(10 * 6, 0);
    UpscaleX4Blinear(flat.data(), up.data(), 5, 3, 5, 10);
    EXPECT_EQ(up, std::vector<uint8_t>(up.size(), 77));

    /* 2 x 2 block: 9/3/3/1 weights with +8 >> 4. */
    const uint8_t blk[4] = {0, 16, 32, 48};
    std::vector<uint8_t> o(4 * 4, 0);
    UpscaleX4Blinear(blk, o.data(), 2, 2, 2, 4);
    /* row 0: 0, (0*3+16+2)>>2 = 4, (0+48+2)>>2 = 12, 16 */
    EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 4), (std::vector<uint8_t>{0, 4, 12, 16}));
    /* row 1: col 0 (0*3 + 32 + 2) >> 2 = 8; (9*0 + 3*16 + 3*32 + 48 + 8) >> 4 = 12;
     * (9*16 + 0 + 3*48 + 32 + 8) >> 4 = 20; col 3 (48 + 48 + 2) >> 2 = 24 */
    EXPECT_EQ(std::vector<uint8_t>(o.begin() + 4, o.begin() + 8), (std::vector<uint8_t>{8, 12, 20, 24}));
}

TEST(Scaling, UpscaleX16BlinearFrameAndInterior)
{
    const uint8_t pair[2] = {0, 8};
    std::vector<uint8_t> dst(8 * 4, 0xEE);
    UpscaleX16Blinear(pair, dst.data(), 2, 1, 2, 8);
    // Column k from 0 to 4 holds 8 * k / 4 = 2k, and the columns after that repeat the last pixel.
    // One source row makes the four output rows identical.
    const std::vector<uint8_t> row = {0, 2, 4, 6, 8, 8, 8, 8};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(std::vector<uint8_t>(dst.begin() + r * 8, dst.begin() + r * 8 + 8), row) << r;
    }

    /* 2 x 2 source 0, 64 / 64, 128: frame and one interior block. */
    const uint8_t blk[4] = {0, 64, 64, 128};
    std::vector<uint8_t> o(8 * 8, 0xEE);
    UpscaleX16Blinear(blk, o.data(), 2, 2, 2, 8);
    // Widening to int makes a failed comparison print a number instead of a character.
    auto at = [&](int y, int x) { return static_cast<int>(o[y * 8 + x]); };
    /* E_0: 0, 16, 32, 48, 64, 64; row 1 repeats row 0 except its last two
     * columns, which hold F_1(1) = (3 * 64 + 128) / 4 = 80. */
    EXPECT_EQ(at(0, 1), 16);
    EXPECT_EQ(at(0, 5), 64);
    EXPECT_EQ(at(0, 6), 64);
    EXPECT_EQ(at(1, 3), 48);
    EXPECT_EQ(at(1, 6), 80);
    EXPECT_EQ(at(1, 7), 80);
    /* Column 0 rows 2..5: F_0 = 32, 48, 64, 64. */
    EXPECT_EQ(at(2, 0), 32);
    // Column 1 repeats column 0 in these rows, so rows 3 and 5 read 48 and 64 from the same
    // sequence.
    EXPECT_EQ(at(3, 1), 48);
    EXPECT_EQ(at(4, 0), 64);
    EXPECT_EQ(at(5, 1), 64);
    /* Interior (2, 2): weights 7*7, 7*1, 1*7, 1*1:
     * (49*0 + 7*64 + 7*64 + 1*128 + 32) >> 6 = 1056 >> 6 = 16. */
    EXPECT_EQ(at(2, 2), 16);
    /* Interior (5, 5): (1*0 + 7*64 + 7*64 + 49*128 + 32) >> 6 = 7200 >> 6 = 112. */
    EXPECT_EQ(at(5, 5), 112);
    /* Bottom rows are E_1: 64, 80, 96, 112, 128, 128 then F_1 = 128. */
    EXPECT_EQ(at(7, 1), 80);
    EXPECT_EQ(at(6, 4), 128);
    EXPECT_EQ(at(7, 7), 128);
}

TEST(Scaling, ReplicationFillsBlocks)
{
    const uint8_t s[4] = {1, 2, 3, 4};
    std::vector<uint8_t> d(16 * 16, 0);
    UpSampleU8(s, d.data(), 2, 2, 2, 16, 8);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Integer division maps an output pixel back to its source: y = 9, x = 3 gives s[1 * 2
            // + 0] = 3.
            ASSERT_EQ(d[y * 16 + x], s[(y / 8) * 2 + x / 8]) << y << "," << x;
        }
    }
    const uint16_t s16[2] = {1000, 60000};
    std::vector<uint16_t> d16(8 * 4, 0);
    // The value 60000 fits neither 8 bits nor a signed 16-bit type, so a narrowing step in the
    // copy would show.
    UpscaleX16CopyUint16(s16, d16.data(), 2, 1, 2, 8);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            ASSERT_EQ(d16[y * 8 + x], s16[x / 4]);
        }
    }
    std::vector<uint16_t> u16(6 * 6, 0);
    const uint16_t s3[4] = {5, 6, 7, 8};
    UpSample(s3, u16.data(), 2, 2, 2, 6, 3);
    EXPECT_EQ(u16[0], 5);
    // The probes sit on block borders: row 2, column 5 is the last pixel of the upper right 3 x 3
    // block, and row 5, column 0 lies in the bottom row of the lower left one.
    EXPECT_EQ(u16[2 * 6 + 5], 6);
    EXPECT_EQ(u16[5 * 6 + 0], 7);
    EXPECT_EQ(u16[35], 8);
}

/* Block means and replications of every factor from 1 to 9 (and 16)
 * against their definitions, over sizes around the vector widths, with
 * extreme 16-bit values. */
TEST(Scaling, BlockMeansAndReplicationsMatchTheirDefinitionsAtEveryFactor)
{
    for (const auto& c : scaletest::PlaneCases()) {
        // Both sizes are odd, so even factors leave a partial row and column. The smallest plane
        // is 5 x 3, smaller than many of the factors; bw or bh is then 0 and nothing may be
        // written.
        const int w = c.width * 2 + 3;
        const int h = c.height * 2 + 1;
        const int ss = w + c.pad;
        auto s8 = scaletest::RandomPlane<uint8_t>(static_cast<size_t>(ss) * h, w * 7 + h, 255);
        auto s16 = scaletest::RandomPlane<uint16_t>(static_cast<size_t>(ss) * h, w * 5 + h, 65535);
        // Runs of random values average out near the middle; fixing each third sample at the
        // maximum pushes the 16-bit sums higher.
        for (size_t i = 0; i < s16.size(); i += 3) {
            s16[i] = 65535;
        }
        for (int f : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
            const int bw = w / f;
            const int bh = h / f;
            const int ds = bw + 3;
            // The additional row guards the end of the plane and keeps the buffer from being empty
            // when bh is 0.
            std::vector<uint8_t> d8(static_cast<size_t>(ds) * (bh + 1), 0xEE);
            std::vector<uint16_t> d16(d8.size(), 0xEEEE);
            MeanDownSampleU8(s8.data(), d8.data(), w, h, ss, ds, f);
            MeanDownSample(s16.data(), d16.data(), w, h, ss, ds, f);
            for (int y = 0; y < bh + 1; ++y) {
                for (int x = 0; x < ds; ++x) {
                    const size_t o = static_cast<size_t>(y) * ds + x;
                    if (y >= bh || x >= bw) {
                        ASSERT_EQ(d8[o], 0xEE) << "written outside, f " << f;
                        ASSERT_EQ(d16[o], 0xEEEE) << "written outside, f " << f;
                        continue;
                    }
                    uint64_t a = 0;
                    uint64_t b = 0;
                    for (int m = 0; m < f; ++m) {
                        for (int n = 0; n < f; ++n) {
                            // For f = 3, block y = 1, x = 2 and offset m = 0, n = 1 this is row 3,
                            // column 7 of the source.
                            const size_t i = static_cast<size_t>(y * f + m) * ss + x * f + n;
                            a += s8[i];
                            b += s16[i];
                        }
                    }
                    const uint64_t area = static_cast<uint64_t>(f) * f;
                    // Adding half the area before dividing rounds ties up. With f = 2 a sum of 6
                    // gives (6 + 2) / 4 = 2.
                    ASSERT_EQ(d8[o], (a + area / 2) / area) << w << "x" << h << " f " << f << " at " << x << "," << y;
                    ASSERT_EQ(d16[o], (b + area / 2) / area) << w << "x" << h << " f " << f << " at " << x << "," << y;
                }
            }
            if (f == 8) {
                // The dedicated factor 8 function must agree with the general one, including the
                // bytes left at 0xEE.
                std::vector<uint8_t> x64(d8.size(), 0xEE);
                DownscaleX64Avg(s8.data(), x64.data(), w, h, ss, ds);
                ASSERT_EQ(x64, d8);
            }
            /* Replication of the source's first rows and columns. */
            const int rw = c.width + 1;
            const int rh = c.height;
            const int rs = rw * f + 5;
            std::vector<uint8_t> u8(static_cast<size_t>(rs) * rh * f, 0x77);
            std::vector<uint16_t> u16(u8.size(), 0x7777);
            UpSampleU8(s8.data(), u8.data(), rw, rh, ss, rs, f);
            UpSample(s16.data(), u16.data(), rw, rh, ss, rs, f);
            for (int y = 0; y < rh * f; ++y) {
                for (int x = 0; x < rs; ++x) {
                    const size_t o = static_cast<size_t>(y) * rs + x;
                    const size_t i = static_cast<size_t>(y / f) * ss + x / f;
                    // Past rw * f the index names no replicated column, so the marker is expected
                    // there and the source is not read.
                    ASSERT_EQ(u8[o], x < rw * f ? s8[i] : 0x77) << "f " << f << " at " << x << "," << y;
                    ASSERT_EQ(u16[o], x < rw * f ? s16[i] : 0x7777) << "f " << f << " at " << x << "," << y;
                }
            }
        }
    }
}

/* OpenCV as an independent reference: its 2 x 2 area reduction rounds
 * (sum + 2) >> 2 like the single-rounding form (exact); larger factors round
 * ties through a float scale and the nested form rounds twice (within 1);
 * its 2x bilinear upscale uses the same 1/4, 3/4 weights with clamped edges
 * in fixed point (within 1); its nearest-neighbour 2x upscale copies (exact). */
TEST(ScalingReference, AgreesWithOpenCv)
{
    // 96 and 48 are divisible by each factor used below, so OpenCV averages whole blocks and no
    // fractional pixel coverage enters the comparison.
    const int w = 96;
    const int h = 48;
    auto data = RandomPlane<uint8_t>(w * h, 99, 255);
    // The Mat refers to the vector's memory without copying it, so data must stay alive and must
    // not be resized while src is in use.
    cv::Mat src(h, w, CV_8UC1, data.data());

    cv::Mat area2;
    cv::resize(src, area2, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_AREA);
    std::vector<uint8_t> ivp(w * h / 4);
    std::vector<uint8_t> nested(w * h / 4);
    DownscaleX4AvgIvp(data.data(), ivp.data(), w, h, w, w / 2);
    DownscaleX4Avg(data.data(), nested.data(), w, h, w, w / 2);
    // One flat index serves both sides because resize allocates a continuous Mat and the strides
    // passed below equal the output widths.
    for (size_t i = 0; i < ivp.size(); ++i) {
        const int ref = area2.data[i];
        ASSERT_EQ(ivp[i], ref) << i;  /* same rounding */
        ASSERT_LE(std::abs(nested[i] - ref), 1) << i;  /* nested rounding differs by at most 1 */
    }

    cv::Mat area4;
    cv::resize(src, area4, cv::Size(w / 4, h / 4), 0, 0, cv::INTER_AREA);
    std::vector<uint8_t> x16(w * h / 16);
    DownscaleX16Avg(data.data(), x16.data(), w, h, w, w / 4);
    for (size_t i = 0; i < x16.size(); ++i) {
        /* OpenCV rounds a tie of the 4 x 4 mean through its float scale. */
        ASSERT_LE(std::abs(x16[i] - area4.data[i]), 1) << i;
    }

    for (int f : {3, 6, 8}) {
        cv::Mat areaF;
        const int bw = w / f;
        const int bh = h / f;
        cv::resize(src, areaF, cv::Size(bw, bh), 0, 0, cv::INTER_AREA);
        std::vector<uint8_t> mean(bw * bh);
        if (f == 6) {
            DownscaleX36Avg(data.data(), mean.data(), w, h, w, bw);
        } else if (f == 8) {
            DownscaleX64Avg(data.data(), mean.data(), w, h, w, bw);
        } else {
            MeanDownSampleU8(data.data(), mean.data(), w, h, w, bw, f);
        }
        for (size_t i = 0; i < mean.size(); ++i) {
            /* OpenCV rounds these through a float scale: within 1. */
            ASSERT_LE(std::abs(mean[i] - areaF.data[i]), 1) << "factor " << f << " at " << i;
        }
    }

    cv::Mat lin;
    cv::resize(src, lin, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_LINEAR);
    std::vector<uint8_t> up(4 * w * h);
    UpscaleX4Blinear(data.data(), up.data(), w, h, w, 2 * w);
    int maxDiff = 0;
    for (size_t i = 0; i < up.size(); ++i) {
        maxDiff = std::max(maxDiff, std::abs(up[i] - lin.data[i]));
    }
    EXPECT_LE(maxDiff, 1);

    cv::Mat nearest;
    cv::resize(src, nearest, cv::Size(2 * w, 2 * h), 0, 0, cv::INTER_NEAREST);
    std::vector<uint8_t> copy(4 * w * h);
    UpscaleX4Copy(data.data(), copy.data(), w, h, w, 2 * w);
    EXPECT_EQ(0, std::memcmp(copy.data(), nearest.data, copy.size()));
}

TEST(Scaling, DownscaleAvgCopyFailureIsLogged)
{
    hilog_test::Capture capture;
    std::vector<uint8_t> buf(64, 3);
    /* Overlapping source and destination: the bounded copy refuses. */
    EXPECT_EQ(DownscaleAvg(buf.data(), buf.data() + 4, 4, 4, 4, 1), QX_ERR_SECUREC);
    EXPECT_TRUE(capture.HasPart("scaling.cpp, DownscaleAvg, "));
    EXPECT_TRUE(capture.HasPart(", ostrum function failed, err = 182\n"));
    // Without this the messages of the failed copy would still be in the capture when the next
    // call is checked.
    capture.Clear();
    std::vector<uint8_t> dst(64, 7);
    // Width 6 is no multiple of 4. The logged strides appear in argument order, source 8 and then
    // destination 2.
    DownscaleX16Avg(buf.data(), dst.data(), 6, 8, 8, 2);
    EXPECT_TRUE(capture.HasPart("DownscaleX16Avg"));
    EXPECT_TRUE(capture.HasPart("invalid plane: width 6, height 8, strides 8, 2."));
}
