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

#else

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

#endif

}  // namespace QxNeon

#endif
