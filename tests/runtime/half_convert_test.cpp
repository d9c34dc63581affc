/* The inline half conversions give exactly the casts' results: every half
 * value, and the floats around every rounding boundary of the half grid. */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quilex/half_convert.h"

namespace {

uint16_t CastToHalf(float f)
{
    return qxhalf::Bits(static_cast<half>(f));
}

/* Both forms (scalar and four-lane) of the float-to-half conversion of
 * every float in `floats`, against the cast (and, on x86_64, the bit-pattern
 * form that builds without F16C use). */
void ExpectHalvesLikeTheCast(const std::vector<float>& floats)
{
    for (size_t i = 0; i < floats.size(); i += 4) {
        float in[4];
        for (int k = 0; k < 4; ++k) {
            in[k] = floats[(i + k) % floats.size()];
        }
        uint16_t lanes[4];
        vst1_u16(lanes, qxhalf::ToHalf4(vld1q_f32(in)));
#if !defined(__aarch64__)
        uint16_t soft[4];
        vst1_u16(soft, qxhalf::FloatToBits4Soft(vld1q_f32(in)));
#endif
        for (int k = 0; k < 4; ++k) {
            const uint16_t want = CastToHalf(in[k]);
            ASSERT_EQ(qxhalf::Bits(qxhalf::ToHalf(in[k])), want) << std::hex << qxhalf::AsUint(in[k]);
            ASSERT_EQ(lanes[k], want) << std::hex << qxhalf::AsUint(in[k]);
#if !defined(__aarch64__)
            ASSERT_EQ(qxhalf::FloatToBitsSoft(in[k]), want) << std::hex << qxhalf::AsUint(in[k]);
            ASSERT_EQ(soft[k], want) << std::hex << qxhalf::AsUint(in[k]);
#endif
        }
    }
}

TEST(HalfConvert, EveryHalfValueConvertsToTheSameFloat)
{
    for (uint32_t b = 0; b < 65536; b += 4) {
        const uint16_t in[4] = {static_cast<uint16_t>(b), static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                static_cast<uint16_t>(b + 3)};
        float lanes[4];
        vst1q_f32(lanes, qxhalf::ToFloat4(vld1_u16(in)));
#if !defined(__aarch64__)
        float soft[4];
        vst1q_f32(soft, qxhalf::BitsToFloat4Soft(vld1_u16(in)));
#endif
        for (int k = 0; k < 4; ++k) {
            const uint32_t want = qxhalf::AsUint(static_cast<float>(qxhalf::FromBits(in[k])));
            ASSERT_EQ(qxhalf::AsUint(qxhalf::ToFloat(qxhalf::FromBits(in[k]))), want) << std::hex << in[k];
            ASSERT_EQ(qxhalf::AsUint(lanes[k]), want) << std::hex << in[k];
#if !defined(__aarch64__)
            ASSERT_EQ(qxhalf::AsUint(qxhalf::BitsToFloatSoft(in[k])), want) << std::hex << in[k];
            ASSERT_EQ(qxhalf::AsUint(soft[k]), want) << std::hex << in[k];
#endif
        }
    }
}

TEST(HalfConvert, FloatsAtEveryRoundingBoundaryRoundLikeTheCast)
{
    /* For each non-negative half h: h itself, the midpoint to the next half
     * (a tie) and the floats next to both, with both signs. */
    std::vector<float> floats;
    for (uint32_t b = 0; b < 0x7C00; ++b) {
        const uint32_t lo = qxhalf::AsUint(static_cast<float>(qxhalf::FromBits(static_cast<uint16_t>(b))));
        const uint32_t hi = qxhalf::AsUint(static_cast<float>(qxhalf::FromBits(static_cast<uint16_t>(b + 1))));
        const uint32_t mid = qxhalf::AsUint(0.5f * (qxhalf::AsFloat(lo) + qxhalf::AsFloat(hi)));
        for (uint32_t u : {lo, lo + 1, mid - 1, mid, mid + 1}) {
            floats.push_back(qxhalf::AsFloat(u));
            floats.push_back(-qxhalf::AsFloat(u));
        }
    }
    ExpectHalvesLikeTheCast(floats);
}

TEST(HalfConvert, ExtremesNotANumberAndRandomFloatsRoundLikeTheCast)
{
    std::vector<float> floats;
    /* Around the largest half, infinity and the float subnormals. */
    for (uint32_t base : {0x477FE000u, 0x477FF000u, 0x47800000u, 0x7F800000u, 0x00000000u, 0x00800000u,
                          0x33000000u, 0x33800000u, 0x387FC000u, 0x38800000u}) {
        for (uint32_t d = 0; d < 64; ++d) {
            floats.push_back(qxhalf::AsFloat(base + d));
            floats.push_back(qxhalf::AsFloat(base - d));
            floats.push_back(qxhalf::AsFloat((base + d) | 0x80000000u));
        }
    }
    std::mt19937 rng(16);
    for (int i = 0; i < (1 << 20); ++i) {
        const uint32_t u = rng();
        floats.push_back(qxhalf::AsFloat(u));
        /* Quiet and signalling NaNs with random payloads, both signs. */
        floats.push_back(qxhalf::AsFloat((u & 0x807FFFFFu) | 0x7F800001u));
    }
    ExpectHalvesLikeTheCast(floats);
}

}  // namespace
