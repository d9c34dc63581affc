/* Checks of the lane helpers of neon_lanes.h, included by one test file per
 * split (QX_NEON_LANES_HALVES set to 0 or 1 before the include): every
 * helper against the per-lane meaning the vector code relies on. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <random>
#include <vector>

#include "imgproc/neon_lanes.h"

namespace {

using namespace QxNeon;

// Wrapping the array in a struct lets sixteen bytes be returned and copied by value, which a bare
// array cannot do.
struct Bytes {
    uint8_t v[16];
};

uint8x16_t Load(const Bytes& b)
{
    return vld1q_u8(b.v);
}

Bytes RandomBytes(std::mt19937& rng)
{
    Bytes b;
    for (auto& x : b.v) {
        // The cast keeps the low 8 bits of each draw. The generators are seeded with constants, so
        // a failing round repeats with the same bytes on the next run.
        x = static_cast<uint8_t>(rng());
    }
    return b;
}

/* The split lanes, in the order of the split's two vectors. */
void Store(const U16Pair& p, uint16_t* out)
{
    // Lanes 0 to 7 of the result come from a and 8 to 15 from b. Which byte a lane holds depends
    // on the split, so results stored this way may only be compared up to a permutation.
    vst1q_u16(out, p.a);
    vst1q_u16(out + 8, p.b);
}

TEST(QX_LANES_SUITE, SplitsAndJoinsKeepEveryByteInItsPlace)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        const Bytes x = RandomBytes(rng);
        const Bytes y = RandomBytes(rng);
        const U16Pair sx = Split(Load(x));
        const U16Pair sy = Split(Load(y));
        uint16_t lx[16], ly[16], sum[16];
        Store(sx, lx);
        Store(sy, ly);
        Store(SplitAdd(Load(x), Load(y)), sum);
        /* The same permutation for both vectors, and the sums lane by lane. */
        for (int i = 0; i < 16; ++i) {
            // Sums reach 255 + 255 = 510, which fits a 16-bit lane but not a byte, so SplitAdd
            // must widen before it adds.
            ASSERT_EQ(sum[i], lx[i] + ly[i]);
            bool found = false;
            for (int j = 0; j < 16; ++j) {
                // The search accepts either lane order but asks for one position j that explains
                // both vectors. That is what lane-wise arithmetic on two split vectors relies on:
                // lane i of each must come from the same byte position.
                if (x.v[j] == lx[i] && y.v[j] == ly[i]) {
                    found = true;
                }
            }
            ASSERT_TRUE(found) << i;
        }
        Bytes back;
        // A join must undo the order of its split, so the bytes are compared position by position
        // here and not by search.
        vst1q_u8(back.v, JoinLow(sx.a, sx.b));
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(back.v[j], x.v[j]);
        }
        /* Low bytes: whatever the high bytes hold. */
        vst1q_u8(back.v, JoinLow(vorrq_u16(sx.a, vshlq_n_u16(sy.a, 8)), vorrq_u16(sx.b, vshlq_n_u16(sy.b, 8))));
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(back.v[j], x.v[j]);
        }
        /* Saturated signed lanes: the split lanes moved to [-300, 555]. */
        {
            const int16x8_t la = vsubq_s16(vreinterpretq_s16_u16(vshlq_n_u16(sx.a, 2)), vdupq_n_s16(300));
            const int16x8_t lb = vsubq_s16(vreinterpretq_s16_u16(vshlq_n_u16(sx.b, 2)), vdupq_n_s16(300));
            vst1q_u8(back.v, JoinSaturate(la, lb));
            for (int j = 0; j < 16; ++j) {
                // Byte b becomes 4b - 300 and is clamped to a byte: 74 gives -4 and so 0, 75 gives
                // exactly 0, 138 gives 252, and 139 gives 256 and so 255.
                const int want = 4 * x.v[j] - 300;
                ASSERT_EQ(back.v[j], want < 0 ? 0 : (want > 255 ? 255 : want));
            }
        }
        /* Lookups of indices below 16 or with the top bit set. */
        {
            uint8_t idx[16];
            for (int j = 0; j < 16; ++j) {
                // About a third of the indices get the top bit and must look up 0. Indices 16 to
                // 127 are left out because targets differ there: a NEON table lookup gives 0,
                // while the x86 byte shuffle uses the low four bits.
                idx[j] = static_cast<uint8_t>(rng() % 3 == 0 ? 0x80 | rng() : rng() % 16);
            }
            vst1q_u8(back.v, Lookup16(Load(x), vld1q_u8(idx)));
            for (int j = 0; j < 16; ++j) {
                ASSERT_EQ(back.v[j], idx[j] >= 0x80 ? 0 : x.v[idx[j]]);
            }
        }
        {
            uint8_t idx[16];
            for (int j = 0; j < 16; ++j) {
                // The index range doubles to 0 to 31 for the two tables: index 20 reads y.v[4].
                // With the top bit set the result is 0 as before.
                idx[j] = static_cast<uint8_t>(rng() % 3 == 0 ? 0x80 | rng() : rng() % 32);
            }
            uint8x16x2_t t;
            t.val[0] = Load(x);
            t.val[1] = Load(y);
            vst1q_u8(back.v, Lookup32(t, vld1q_u8(idx)));
            for (int j = 0; j < 16; ++j) {
                ASSERT_EQ(back.v[j], idx[j] >= 0x80 ? 0 : (idx[j] < 16 ? x.v[idx[j]] : y.v[idx[j] - 16]));
            }
        }
        /* Masks with every lane set, or one lane clear. */
        {
            EXPECT_TRUE(AllLanes(vdupq_n_u32(0xFFFFFFFFu)));
            for (int lane = 0; lane < 4; ++lane) {
                uint32_t m[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
                // Clearing one lane at a time shows that each of the four lanes takes part in the
                // answer.
                m[lane] = 0;
                ASSERT_FALSE(AllLanes(vld1q_u32(m))) << lane;
            }
            EXPECT_FALSE(AllLanes(vdupq_n_u32(0)));
        }
        /* Even and odd bytes, on every target. */
        {
            uint16_t e[8], o[8];
            for (int m = 0; m < 8; ++m) {
                e[m] = x.v[2 * m];
                o[m] = x.v[2 * m + 1];
            }
            // Unlike the other joins, this one takes lanes in a fixed order, even bytes first and
            // odd bytes second, whatever the split in use.
            vst1q_u8(back.v, JoinEvenOdd(vld1q_u16(e), vld1q_u16(o)));
            for (int j = 0; j < 16; ++j) {
                ASSERT_EQ(back.v[j], x.v[j]);
            }
        }
        /* High bytes: lane values times 256 plus a low part. */
        const uint16x8_t lowA = vandq_u16(sy.a, vdupq_n_u16(0xFF));
        const uint16x8_t lowB = vandq_u16(sy.b, vdupq_n_u16(0xFF));
        // JoinHigh drops the low byte without rounding: a lane of 0xABFF must give 0xAB, not 0xAC.
        vst1q_u8(back.v, JoinHigh(vorrq_u16(vshlq_n_u16(sx.a, 8), lowA), vorrq_u16(vshlq_n_u16(sx.b, 8), lowB)));
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(back.v[j], x.v[j]);
        }
        /* Pairs and quadruples in store order. */
        const uint8x16x2_t two = Interleave(sx, sy);
        uint8_t pairs[32];
        vst1q_u8(pairs, two.val[0]);
        vst1q_u8(pairs + 16, two.val[1]);
        for (int j = 0; j < 16; ++j) {
            // The pairs follow the original byte positions, x0 y0 x1 y1 and so on, whichever lane
            // order the split used. Interleave4 below is held to the same rule with four bytes per
            // position.
            ASSERT_EQ(pairs[2 * j], x.v[j]);
            ASSERT_EQ(pairs[2 * j + 1], y.v[j]);
        }
        const Bytes z = RandomBytes(rng);
        const Bytes w = RandomBytes(rng);
        const uint8x16x4_t four = Interleave4(sx, sy, Split(Load(z)), Split(Load(w)));
        uint8_t quads[64];
        for (int v = 0; v < 4; ++v) {
            vst1q_u8(quads + 16 * v, four.val[v]);
        }
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(quads[4 * j], x.v[j]);
            ASSERT_EQ(quads[4 * j + 1], y.v[j]);
            ASSERT_EQ(quads[4 * j + 2], z.v[j]);
            ASSERT_EQ(quads[4 * j + 3], w.v[j]);
        }
    }
}

TEST(QX_LANES_SUITE, SixteenBitSplitsAndShiftedJoins)
{
    std::mt19937 rng(6);
    for (int round = 0; round < 50; ++round) {
        uint16_t x[8], y[8];
        for (int i = 0; i < 8; ++i) {
            x[i] = static_cast<uint16_t>(rng());
            y[i] = static_cast<uint16_t>(rng());
        }
        const U32Pair sx = Split32(vld1q_u16(x));
        // Sums of two 16-bit values reach 131070 and need 17 bits, so this sum has to be formed in
        // 32-bit lanes.
        const U32Pair sum = SplitAdd32(vld1q_u16(x), vld1q_u16(y));
        /* Shift the lanes up so that shifted joins have bits to find. */
        const uint32x4_t low10 = vdupq_n_u32(0x3FF);
        uint16_t back[8], sh10[8], sh22[8];
        vst1q_u16(back, JoinLow32(sx.a, sx.b));
        vst1q_u16(sh10, JoinShift32<10>(vshlq_n_u32(sx.a, 10), vshlq_n_u32(sx.b, 10)));
        // A shift of 22 leaves 10 bits of a 32-bit lane, so only the low 10 bits of each value can
        // come back. The checks below therefore expect x & 0x3FF.
        vst1q_u16(sh22, JoinShift32<22>(vshlq_n_u32(vandq_u32(sx.a, low10), 22),
                                        vshlq_n_u32(vandq_u32(sx.b, low10), 22)));
        uint32_t ls[8], lsum[8];
        vst1q_u32(ls, sx.a);
        vst1q_u32(ls + 4, sx.b);
        vst1q_u32(lsum, sum.a);
        vst1q_u32(lsum + 4, sum.b);
        /* Other bits of the lanes do not matter. */
        uint16_t g1[8], g2[8];
        for (int i = 0; i < 8; ++i) {
            g1[i] = static_cast<uint16_t>(rng());
            g2[i] = static_cast<uint16_t>(rng());
        }
        const U32Pair r1 = Split32(vld1q_u16(g1));
        const U32Pair r2 = Split32(vld1q_u16(g2));
        // Two random 16-bit halves make a full 32-bit lane of noise, which is placed around the
        // payload.
        const uint32x4_t ga = vorrq_u32(r1.a, vshlq_n_u32(r2.a, 16));
        const uint32x4_t gb = vorrq_u32(r1.b, vshlq_n_u32(r2.b, 16));
        /* Lanes of v moved up by k bits, the other bits from g. */
        auto place = [](uint32x4_t v, uint32x4_t g, int k) {
            // The mask covers the 16 payload bits moved up by k. For k = 10 these are bits 10 to
            // 25, and the select takes them from v and the others from g. For k = 22 the mask runs
            // off the top and covers bits 22 to 31.
            const uint32x4_t mask = vshlq_u32(vdupq_n_u32(0xFFFF), vdupq_n_s32(k));
            return vbslq_u32(mask, vshlq_u32(v, vdupq_n_s32(k)), g);
        };
        uint16_t gl[8], gs10[8], gs16[8], gs22[8];
        vst1q_u16(gl, JoinLow32(place(sx.a, ga, 0), place(sx.b, gb, 0)));
        vst1q_u16(gs10, JoinShift32<10>(place(sx.a, ga, 10), place(sx.b, gb, 10)));
        vst1q_u16(gs16, JoinShift32<16>(place(sx.a, ga, 16), place(sx.b, gb, 16)));
        const U32Pair sx10 = {vandq_u32(sx.a, low10), vandq_u32(sx.b, low10)};
        vst1q_u16(gs22, JoinShift32<22>(place(sx10.a, ga, 22), place(sx10.b, gb, 22)));
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(gl[i], x[i]);
            ASSERT_EQ(gs10[i], x[i]);
            ASSERT_EQ(gs16[i], x[i]);
            ASSERT_EQ(gs22[i], static_cast<uint16_t>(x[i] & 0x3FF));
            ASSERT_EQ(back[i], x[i]);
            ASSERT_EQ(sh10[i], x[i]);
            ASSERT_EQ(sh22[i], static_cast<uint16_t>(x[i] & 0x3FF));
            bool found = false;
            for (int j = 0; j < 8; ++j) {
                // As with the bytes, one source position must explain both the split lane and the
                // sum lane, while the lane order is left open.
                if (ls[i] == x[j] && lsum[i] == static_cast<uint32_t>(x[j]) + y[j]) {
                    found = true;
                }
            }
            ASSERT_TRUE(found) << i;
        }
    }
}

TEST(QX_LANES_SUITE, ThreeChannelLoadsAndStores)
{
    uint16_t in[24];
    for (int i = 0; i < 24; ++i) {
        // The values run from 1000 to 1851 in steps of 37 and are all different, so an element in
        // a wrong lane or channel cannot pass unnoticed.
        in[i] = static_cast<uint16_t>(1000 + 37 * i);
    }
    const Channels3 channels3;
    const uint16x8x3_t v = channels3.Load(in);
    uint16_t planes[3][8];
    for (int c = 0; c < 3; ++c) {
        vst1q_u16(planes[c], v.val[c]);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(planes[c][i], in[3 * i + c]);
        }
    }
    uint16_t out[24] = {};
    channels3.Store(out, v);
    for (int i = 0; i < 24; ++i) {
        ASSERT_EQ(out[i], in[i]);
    }
}

/* The row moves of three channels, 16 pixels at a time (x86 with AVX2) and
 * 8, over lengths around both widths: every element in its place, nothing
 * written past the row. */
TEST(QX_LANES_SUITE, ThreeChannelRows)
{
    std::mt19937 rng(5);
    const Channels3Tables tables;
    for (int n = 0; n <= 70; ++n) {
        std::vector<uint16_t> in(3 * n + 3);
        for (auto& e : in) {
            e = static_cast<uint16_t>(rng());
        }
        for (bool wide : {true, false}) {
            SCOPED_TRACE(testing::Message() << n << " pixels, wide " << wide);
            // Each plane has one element more than the row. The fill value at index n is the guard
            // that shows a vector store running past the row, which matters most when n is not a
            // multiple of 8.
            std::vector<uint16_t> planes(3 * (n + 1), 0x5A5A);
            uint16_t* c[3] = {planes.data(), planes.data() + n + 1, planes.data() + 2 * (n + 1)};
            SplitRow3(tables, in.data(), c[0], c[1], c[2], n, wide);
            for (int ch = 0; ch < 3; ++ch) {
                for (int x = 0; x < n; ++x) {
                    ASSERT_EQ(c[ch][x], in[3 * x + ch]) << "channel " << ch << " pixel " << x;
                }
                ASSERT_EQ(c[ch][n], 0x5A5A) << "channel " << ch;
            }
            std::vector<uint16_t> out(3 * n + 3, 0x5A5A);
            // The planes just checked are the input, so the output must reproduce the interleaved
            // row; the three elements behind it are the guard. At n = 0 nothing but guards is left
            // to check.
            InterleaveRow3(tables, c[0], c[1], c[2], out.data(), n, wide);
            for (int i = 0; i < 3 * n; ++i) {
                ASSERT_EQ(out[i], in[i]) << i;
            }
            for (int i = 3 * n; i < 3 * n + 3; ++i) {
                ASSERT_EQ(out[i], 0x5A5A) << i;
            }
        }
    }
}

TEST(QX_LANES_SUITE, RoundingHalfAwayAndTruncation)
{
    /* Every float near the halves of small integers, and a sweep up to 2^22. */
    std::vector<float> values;
    for (int i = -40; i <= 40; ++i) {
        float h = static_cast<float>(i) + 0.5f;
        // h switches between the half and the next float above it, so the values run from one
        // float below the half to two above.
        for (int step = 0; step < 8; ++step) {
            values.push_back(h);
            values.push_back(std::nextafter(h, 1e9f));
            values.push_back(std::nextafter(h, -1e9f));
            h = std::nextafter(h, step % 2 == 0 ? 1e9f : -1e9f);
        }
        values.push_back(static_cast<float>(i));
    }
    for (float f = 1.0f; f < 4194304.0f; f *= 1.37f) {
        values.push_back(f);
        values.push_back(-f);
        // Below 2^23 a float can still hold a fraction of one half, so these are exact ties even
        // at the top of the sweep.
        values.push_back(std::floor(f) + 0.5f);
        values.push_back(-(std::floor(f) + 0.5f));
    }
    // This is the largest float below one half. Adding 0.5 to it rounds to 1.0 in float
    // arithmetic, so a rounding built as floor(v + 0.5) would give 1 instead of 0.
    values.push_back(0.49999997f);
    values.push_back(-0.49999997f);
    // The loop below loads four floats at a time, so the list is filled up to a multiple of four
    // to keep the last load inside it.
    while (values.size() % 4 != 0) {
        values.push_back(0.0f);
    }
    for (size_t i = 0; i < values.size(); i += 4) {
        int32_t away[4];
        int32_t trunc[4];
        vst1q_s32(away, RoundHalfAwayToInt(vld1q_f32(&values[i])));
        vst1q_s32(trunc, TruncInRange(vld1q_f32(&values[i])));
        for (int l = 0; l < 4; ++l) {
            const float v = values[i + l];
            // std::round sends ties away from zero, 2.5 to 3 and -2.5 to -3, where rounding to
            // even would give 2 and -2. The cast below drops the fraction, so -2.5 gives -2 there.
            ASSERT_EQ(away[l], static_cast<int32_t>(std::round(v))) << v;
            ASSERT_EQ(trunc[l], static_cast<int32_t>(v)) << v;
        }
    }
}

TEST(QX_LANES_SUITE, DivisionIsIeee)
{
    const float a[4] = {1.0f, 10.0f, -7.5f, 65280.0f};
    const float b[4] = {3.0f, 255.0f, 0.1f, 256.0f};
    float q[4];
    vst1q_f32(q, Divide(vld1q_f32(a), vld1q_f32(b)));
    for (int i = 0; i < 4; ++i) {
        // The comparison is exact, so Divide has to return the correctly rounded quotient; an
        // estimate of the reciprocal times a could miss the last bit for inexact cases such as 1 /
        // 3 or 10 / 255.
        EXPECT_EQ(q[i], a[i] / b[i]);
    }
}

}  // namespace
