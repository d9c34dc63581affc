#ifndef QUILEX_SRC_IMGPROC_NEON_LANES_H
#define QUILEX_SRC_IMGPROC_NEON_LANES_H
/* Widening of 16 bytes into two vectors of 8 unsigned 16-bit lanes and the
 * narrowing back, for arithmetic that needs more than 8 bits per lane.
 *
 * The split is a fixed permutation of the 16 lanes, chosen for what each
 * build executes: on ARM64 the low and high halves (UXTL/UXTL2, UADDL/UADDL2,
 * UZP2), in the emulated NEON of other hosts the even and odd bytes (masks
 * and shifts, which the emulation maps to single instructions, where its
 * half-vector widenings take several shuffles). Lane-wise arithmetic on split
 * vectors of the same split, narrowed back by Join*, puts every byte where it
 * was on either build; nothing may depend on which lanes share a vector. */
#include <cstdint>

#include "quilex/neon.h"

namespace QxNeon {

struct U16Pair {
    uint16x8_t a;
    uint16x8_t b;
};

/* The same one level up: 8 unsigned 16-bit lanes as two vectors of 4
 * unsigned 32-bit lanes (halves on ARM64, even and odd lanes elsewhere). */
struct U32Pair {
    uint32x4_t a;
    uint32x4_t b;
};

#if defined(__aarch64__)

inline U16Pair Split(uint8x16_t v)
{
    return {vmovl_u8(vget_low_u8(v)), vmovl_high_u8(v)};
}

/* x + y per lane, widened. */
inline U16Pair SplitAdd(uint8x16_t x, uint8x16_t y)
{
    return {vaddl_u8(vget_low_u8(x), vget_low_u8(y)), vaddl_high_u8(x, y)};
}

/* Bits 8 to 15 of every lane, back in place. */
inline uint8x16_t JoinHigh(uint16x8_t a, uint16x8_t b)
{
    return vuzp2q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
}

/* Bits 0 to 7 of every lane, back in place. */
inline uint8x16_t JoinLow(uint16x8_t a, uint16x8_t b)
{
    return vuzp1q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
}

inline U32Pair Split32(uint16x8_t v)
{
    return {vmovl_u16(vget_low_u16(v)), vmovl_high_u16(v)};
}

inline U32Pair SplitAdd32(uint16x8_t x, uint16x8_t y)
{
    return {vaddl_u16(vget_low_u16(x), vget_low_u16(y)), vaddl_high_u16(x, y)};
}

/* Bits 0 to 15 of every lane, back in place. */
inline uint16x8_t JoinLow32(uint32x4_t a, uint32x4_t b)
{
    return vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
}

/* Bits kShift to kShift + 15 of every lane, back in place. */
template <int kShift>
inline uint16x8_t JoinShift32(uint32x4_t a, uint32x4_t b)
{
    if constexpr (kShift <= 16) {
        return vshrn_high_n_u32(vshrn_n_u32(a, kShift), b, kShift);
    } else {
        return vuzp1q_u16(vreinterpretq_u16_u32(vshrq_n_u32(a, kShift)),
                          vreinterpretq_u16_u32(vshrq_n_u32(b, kShift)));
    }
}

/* a / b per lane, IEEE single precision. */
inline float32x4_t Divide(float32x4_t a, float32x4_t b)
{
    return vdivq_f32(a, b);
}

#else

/* The emulation lacks the ARM64 vector division: the lanes one by one,
 * which the compiler turns into its own vector division. */
inline float32x4_t Divide(float32x4_t a, float32x4_t b)
{
    float x[4];
    float y[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int i = 0; i < 4; ++i) {
        x[i] /= y[i];
    }
    return vld1q_f32(x);
}

inline U16Pair Split(uint8x16_t v)
{
    const uint16x8_t w = vreinterpretq_u16_u8(v);
    return {vandq_u16(w, vdupq_n_u16(0x00FF)), vshrq_n_u16(w, 8)};
}

inline U16Pair SplitAdd(uint8x16_t x, uint8x16_t y)
{
    const U16Pair p = Split(x);
    const U16Pair q = Split(y);
    return {vaddq_u16(p.a, q.a), vaddq_u16(p.b, q.b)};
}

inline uint8x16_t JoinHigh(uint16x8_t a, uint16x8_t b)
{
    return vreinterpretq_u8_u16(vbslq_u16(vdupq_n_u16(0xFF00), b, vshrq_n_u16(a, 8)));
}

inline uint8x16_t JoinLow(uint16x8_t a, uint16x8_t b)
{
    return vreinterpretq_u8_u16(vbslq_u16(vdupq_n_u16(0xFF00), vshlq_n_u16(b, 8), a));
}

inline U32Pair Split32(uint16x8_t v)
{
    const uint32x4_t w = vreinterpretq_u32_u16(v);
    return {vandq_u32(w, vdupq_n_u32(0xFFFF)), vshrq_n_u32(w, 16)};
}

inline U32Pair SplitAdd32(uint16x8_t x, uint16x8_t y)
{
    const U32Pair p = Split32(x);
    const U32Pair q = Split32(y);
    return {vaddq_u32(p.a, q.a), vaddq_u32(p.b, q.b)};
}

inline uint16x8_t JoinLow32(uint32x4_t a, uint32x4_t b)
{
    return vreinterpretq_u16_u32(vbslq_u32(vdupq_n_u32(0xFFFF0000u), vshlq_n_u32(b, 16), a));
}

template <int kShift>
inline uint16x8_t JoinShift32(uint32x4_t a, uint32x4_t b)
{
    uint32x4_t hi;
    if constexpr (kShift <= 16) {
        hi = vshlq_n_u32(b, 16 - kShift);
    } else {
        hi = vshlq_n_u32(vshrq_n_u32(b, kShift), 16);
    }
    return vreinterpretq_u16_u32(vbslq_u32(vdupq_n_u32(0xFFFF0000u), hi, vshrq_n_u32(a, kShift)));
}

#endif

}  // namespace QxNeon

#endif
