#ifndef QUILEX_HALF_CONVERT_H
#define QUILEX_HALF_CONVERT_H
/* Conversions between half and float for hot loops: the same results as the
 * casts (round to nearest even; infinities stay; a NaN stays a quiet NaN
 * that keeps the top of its payload), but inline code on both targets. On
 * ARM64, and on x86_64 with F16C, they are the conversion instructions; on
 * x86_64 without F16C the compiler turns each cast into a call into libgcc,
 * so there the forms work on the bit patterns. Four-lane forms take and give
 * the half bit patterns as uint16x4_t (quilex/neon.h). */
#include <cstdint>
#include <cstring>
#if !defined(__aarch64__) && defined(__F16C__)
#include <immintrin.h>
#endif

#include "quilex/half.h"
#include "quilex/neon.h"

namespace qxhalf {

inline uint16_t Bits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, sizeof(b));
    return b;
}

inline half FromBits(uint16_t b)
{
    half h;
    std::memcpy(&h, &b, sizeof(h));
    return h;
}

inline float AsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

inline uint32_t AsUint(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

#if !defined(__aarch64__)
/* Half bits to float bits: the exponent is rebased; a subnormal is formed
 * as 2^-14 * (1 + m / 1024) - 2^-14, which is exact. */
inline float BitsToFloatSoft(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t o = static_cast<uint32_t>(h & 0x7FFFu) << 13;
    const uint32_t exponent = o & 0x0F800000u;
    o += 0x38000000u;
    if (exponent == 0x0F800000u) {
        o += 0x38000000u;
        if ((h & 0x03FFu) != 0) {
            o |= 0x00400000u;
        }
    } else if (exponent == 0) {
        return AsFloat((AsUint(AsFloat(o + 0x00800000u) - AsFloat(0x38800000u))) | sign);
    }
    return AsFloat(o | sign);
}

/* Float to half bits, round to nearest even: values below 2^-14 are rounded
 * by a float addition of 0.5 (whose last bits then are the half's), normal
 * values by adding just under half a unit plus the unit's parity. */
inline uint16_t FloatToBitsSoft(float f)
{
    uint32_t u = AsUint(f);
    const uint32_t sign = (u >> 16) & 0x8000u;
    u &= 0x7FFFFFFFu;
    uint32_t o;
    if (u >= 0x47800000u) {
        o = u > 0x7F800000u ? (0x7E00u | ((u >> 13) & 0x03FFu)) : 0x7C00u;
    } else if (u < 0x38800000u) {
        o = AsUint(AsFloat(u) + 0.5f) - 0x3F000000u;
    } else {
        const uint32_t odd = (u >> 13) & 1u;
        o = (u + 0xC8000FFFu + odd) >> 13;
    }
    return static_cast<uint16_t>(o | sign);
}
#endif

inline float ToFloat(half h)
{
#if defined(__aarch64__) || defined(__F16C__)
    return static_cast<float>(h);
#else
    return BitsToFloatSoft(Bits(h));
#endif
}

inline half ToHalf(float f)
{
#if defined(__aarch64__) || defined(__F16C__)
    return static_cast<half>(f);
#else
    return FromBits(FloatToBitsSoft(f));
#endif
}

#if !defined(__aarch64__)
/* The four-lane forms on the bit patterns. */
inline float32x4_t BitsToFloat4Soft(uint16x4_t h)
{
    const uint32x4_t wide = vmovl_u16(h);
    const uint32x4_t sign = vshlq_n_u32(vandq_u32(wide, vdupq_n_u32(0x8000u)), 16);
    const uint32x4_t shifted = vshlq_n_u32(vandq_u32(wide, vdupq_n_u32(0x7FFFu)), 13);
    const uint32x4_t exponent = vandq_u32(shifted, vdupq_n_u32(0x0F800000u));
    const uint32x4_t normal = vaddq_u32(shifted, vdupq_n_u32(0x38000000u));
    const uint32x4_t isSpecial = vceqq_u32(exponent, vdupq_n_u32(0x0F800000u));
    const uint32x4_t isTiny = vceqq_u32(exponent, vdupq_n_u32(0));
    const uint32x4_t hasPayload = vtstq_u32(wide, vdupq_n_u32(0x03FFu));
    const uint32x4_t special = vorrq_u32(vaddq_u32(normal, vdupq_n_u32(0x38000000u)),
                                         vandq_u32(hasPayload, vdupq_n_u32(0x00400000u)));
    const float32x4_t tiny = vsubq_f32(vreinterpretq_f32_u32(vaddq_u32(normal, vdupq_n_u32(0x00800000u))),
                                       vdupq_n_f32(AsFloat(0x38800000u)));
    uint32x4_t o = vbslq_u32(isSpecial, special, normal);
    o = vbslq_u32(isTiny, vreinterpretq_u32_f32(tiny), o);
    return vreinterpretq_f32_u32(vorrq_u32(o, sign));
}

inline uint16x4_t FloatToBits4Soft(float32x4_t f)
{
    const uint32x4_t bits = vreinterpretq_u32_f32(f);
    const uint32x4_t sign = vandq_u32(vshrq_n_u32(bits, 16), vdupq_n_u32(0x8000u));
    const uint32x4_t u = vandq_u32(bits, vdupq_n_u32(0x7FFFFFFFu));
    const uint32x4_t isBig = vcgeq_u32(u, vdupq_n_u32(0x47800000u));
    const uint32x4_t isNan = vcgtq_u32(u, vdupq_n_u32(0x7F800000u));
    const uint32x4_t isTiny = vcltq_u32(u, vdupq_n_u32(0x38800000u));
    const uint32x4_t nan = vorrq_u32(vdupq_n_u32(0x7E00u), vandq_u32(vshrq_n_u32(u, 13), vdupq_n_u32(0x03FFu)));
    const uint32x4_t big = vbslq_u32(isNan, nan, vdupq_n_u32(0x7C00u));
    const uint32x4_t tiny = vsubq_u32(vreinterpretq_u32_f32(vaddq_f32(vreinterpretq_f32_u32(u), vdupq_n_f32(0.5f))),
                                      vdupq_n_u32(0x3F000000u));
    const uint32x4_t odd = vandq_u32(vshrq_n_u32(u, 13), vdupq_n_u32(1u));
    const uint32x4_t normal = vshrq_n_u32(vaddq_u32(vaddq_u32(u, vdupq_n_u32(0xC8000FFFu)), odd), 13);
    uint32x4_t o = vbslq_u32(isTiny, tiny, normal);
    o = vbslq_u32(isBig, big, o);
    return vmovn_u32(vorrq_u32(o, sign));
}
#endif

/* Four half bit patterns to floats. */
inline float32x4_t ToFloat4(uint16x4_t h)
{
#if defined(__aarch64__)
    return vcvt_f32_f16(vreinterpret_f16_u16(h));
#elif defined(__F16C__)
    uint16_t bits[4];
    vst1_u16(bits, h);
    float out[4];
    _mm_storeu_ps(out, _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bits))));
    return vld1q_f32(out);
#else
    return BitsToFloat4Soft(h);
#endif
}

/* Four floats to half bit patterns. */
inline uint16x4_t ToHalf4(float32x4_t f)
{
#if defined(__aarch64__)
    return vreinterpret_u16_f16(vcvt_f16_f32(f));
#elif defined(__F16C__)
    float in[4];
    vst1q_f32(in, f);
    uint16_t bits[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bits), _mm_cvtps_ph(_mm_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT));
    return vld1_u16(bits);
#else
    return FloatToBits4Soft(f);
#endif
}

}  // namespace qxhalf

#endif
