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
        x = static_cast<uint8_t>(rng());
    }
    return b;
}

/* The split lanes, in the order of the split's two vectors. */
void Store(const U16Pair& p, uint16_t* out)
{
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
            ASSERT_EQ(sum[i], lx[i] + ly[i]);
            bool found = false;
            for (int j = 0; j < 16; ++j) {
                if (x.v[j] == lx[i] && y.v[j] == ly[i]) {
                    found = true;
                }
            }
            ASSERT_TRUE(found) << i;
        }
        Bytes back;
        vst1q_u8(back.v, JoinLow(sx.a, sx.b));
        for (int j = 0; j < 16; ++j) {
            ASSERT_EQ(back.v[j], x.v[j]);
        }
        /* High bytes: lane values times 256 plus a low part. */
        const uint16x8_t lowA = vandq_u16(sy.a, vdupq_n_u16(0xFF));
        const uint16x8_t lowB = vandq_u16(sy.b, vdupq_n_u16(0xFF));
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
        const U32Pair sum = SplitAdd32(vld1q_u16(x), vld1q_u16(y));
        /* Shift the lanes up so that shifted joins have bits to find. */
        const uint32x4_t low10 = vdupq_n_u32(0x3FF);
        uint16_t back[8], sh10[8], sh22[8];
        vst1q_u16(back, JoinLow32(sx.a, sx.b));
        vst1q_u16(sh10, JoinShift32<10>(vshlq_n_u32(sx.a, 10), vshlq_n_u32(sx.b, 10)));
        vst1q_u16(sh22, JoinShift32<22>(vshlq_n_u32(vandq_u32(sx.a, low10), 22),
                                        vshlq_n_u32(vandq_u32(sx.b, low10), 22)));
        uint32_t ls[8], lsum[8];
        vst1q_u32(ls, sx.a);
        vst1q_u32(ls + 4, sx.b);
        vst1q_u32(lsum, sum.a);
        vst1q_u32(lsum + 4, sum.b);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(back[i], x[i]);
            ASSERT_EQ(sh10[i], x[i]);
            ASSERT_EQ(sh22[i], static_cast<uint16_t>(x[i] & 0x3FF));
            bool found = false;
            for (int j = 0; j < 8; ++j) {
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

TEST(QX_LANES_SUITE, RoundingHalfAwayAndTruncation)
{
    /* Every float near the halves of small integers, and a sweep up to 2^22. */
    std::vector<float> values;
    for (int i = -40; i <= 40; ++i) {
        float h = static_cast<float>(i) + 0.5f;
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
        values.push_back(std::floor(f) + 0.5f);
        values.push_back(-(std::floor(f) + 0.5f));
    }
    values.push_back(0.49999997f);
    values.push_back(-0.49999997f);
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
        EXPECT_EQ(q[i], a[i] / b[i]);
    }
}

}  // namespace
