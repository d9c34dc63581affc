/* NEON rows of the mask-weighted blur.
 *
 * With a kernel of at most 256 in total every weight, weight sum and
 * weighted sum fits 16 bits (a weight is at most its tap, a weighted sum at
 * most 255 times the weight sum), so both passes run in 16-bit lanes, 16
 * outputs at a time: the mask weights floor(k m / 255) by a halving add and
 * shifts, the quotients (N + S/2) / S by a single-precision division, which
 * is exact here (quotients below 256 of integers below 2^16). Heavier
 * kernels take the 32-bit vertical rows below, one division per lane. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_mask_internal.h"
#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"

namespace QXImg {

namespace {

using QxNeon::JoinLow;
using QxNeon::JoinLow32;
using QxNeon::Split;
using QxNeon::Split32;
using QxNeon::U16Pair;
using QxNeon::U32Pair;

inline uint8_t MaskDivide(uint32_t n, uint16_t s)
{
    return s == 0 ? 0 : static_cast<uint8_t>((n + (s >> 1)) / s);
}

/* floor(p / 255) for p <= 65280: ((p + (p >> 8) + 1) >> 1) >> 7. */
inline uint16x8_t Div255(uint16x8_t p)
{
    return vshrq_n_u16(vhaddq_u16(p, vaddq_u16(vshrq_n_u16(p, 8), vdupq_n_u16(1))), 7);
}

/* floor(a / s) per lane for quotients below 256 of a < 2^16; 0 where s is 0. */
inline uint16x8_t DivideLanes(uint16x8_t a, uint16x8_t s)
{
    const U32Pair an = Split32(a);
    /* Zero weight sums divide by 1 (the lanes are cleared below). */
    const U32Pair sn = Split32(vmaxq_u16(s, vdupq_n_u16(1)));
    const float32x4_t qa = QxNeon::Divide(vcvtq_f32_s32(vreinterpretq_s32_u32(an.a)),
                                     vcvtq_f32_s32(vreinterpretq_s32_u32(sn.a)));
    const float32x4_t qb = QxNeon::Divide(vcvtq_f32_s32(vreinterpretq_s32_u32(an.b)),
                                     vcvtq_f32_s32(vreinterpretq_s32_u32(sn.b)));
    const uint16x8_t q = JoinLow32(vreinterpretq_u32_s32(QxNeon::TruncInRange(qa)),
                                   vreinterpretq_u32_s32(QxNeon::TruncInRange(qb)));
    return vandq_u16(q, vtstq_u16(s, s));
}

/* The rounded mean (N + S/2) / S of split sums, back to bytes. */
inline uint8x16_t Mean16(const U16Pair& n, const U16Pair& s)
{
    return JoinLow(DivideLanes(vaddq_u16(n.a, vshrq_n_u16(s.a, 1)), s.a),
                   DivideLanes(vaddq_u16(n.b, vshrq_n_u16(s.b, 1)), s.b));
}

} // namespace

bool MaskKernelFits16(const uint16_t* kf)
{
    uint32_t total = 0;
    for (int i = 0; i < 9; ++i) {
        total += kf[i];
    }
    return total <= 256;
}

void MaskRowHNeon(const uint8_t* src, const uint8_t* mask, uint8_t* out, int width, const uint16_t* kf)
{
    uint16x8_t k[9];
    for (int i = 0; i < 9; ++i) {
        k[i] = vdupq_n_u16(kf[i]);
    }
    /* Inner columns 4 .. width - 5: taps x - 4 .. x + 4 inside the row. */
    for (int x = 4; x + 16 <= width - 4; x += 16) {
        U16Pair s = {vdupq_n_u16(0), vdupq_n_u16(0)};
        U16Pair n = s;
#pragma GCC unroll 9
        for (int i = 0; i < 9; ++i) {
            const U16Pair m = Split(vld1q_u8(mask + x - 4 + i));
            const U16Pair v = Split(vld1q_u8(src + x - 4 + i));
            const uint16x8_t wa = Div255(vmulq_u16(m.a, k[i]));
            const uint16x8_t wb = Div255(vmulq_u16(m.b, k[i]));
            s.a = vaddq_u16(s.a, wa);
            s.b = vaddq_u16(s.b, wb);
            n.a = vmlaq_u16(n.a, wa, v.a);
            n.b = vmlaq_u16(n.b, wb, v.b);
        }
        vst1q_u8(out + x, Mean16(n, s));
    }
}

int MaskRowHNeonEnd(int width)
{
    /* One past the last inner column the vector loop of MaskRowHNeon writes. */
    const int inner = width - 8 > 0 ? width - 8 : 0;
    return 4 + inner / 16 * 16;
}

void MaskRowVNeon(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* kf)
{
    const uint8_t* r[9];
    uint16x8_t k[9];
    for (int i = 0; i < 9; ++i) {
        r[i] = rows[i];
        k[i] = vdupq_n_u16(kf[i]);
    }
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        U16Pair s = {vdupq_n_u16(0), vdupq_n_u16(0)};
        U16Pair n = s;
#pragma GCC unroll 9
        for (int i = 0; i < 9; ++i) {
            const U16Pair t = Split(vld1q_u8(r[i] + x));
            const uint16x8_t wa = vandq_u16(vtstq_u16(t.a, t.a), k[i]);
            const uint16x8_t wb = vandq_u16(vtstq_u16(t.b, t.b), k[i]);
            s.a = vaddq_u16(s.a, wa);
            s.b = vaddq_u16(s.b, wb);
            n.a = vmlaq_u16(n.a, wa, t.a);
            n.b = vmlaq_u16(n.b, wb, t.b);
        }
        vst1q_u8(out + x, Mean16(n, s));
    }
    for (; x < width; ++x) {
        out[x] = MaskTapV(r, x, kf);
    }
}

/* Kernels heavier than 256: 16-bit weight sums (wrapping), 32-bit weighted
 * sums, one integer division per lane. */
void MaskRowVNeonWide(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* kf)
{
    uint16_t sums[16];
    uint32_t nums[16];
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        uint16x8_t s0 = vdupq_n_u16(0);
        uint16x8_t s1 = vdupq_n_u16(0);
        uint32x4_t n0 = vdupq_n_u32(0);
        uint32x4_t n1 = vdupq_n_u32(0);
        uint32x4_t n2 = vdupq_n_u32(0);
        uint32x4_t n3 = vdupq_n_u32(0);
        for (int i = 0; i < 9; ++i) {
            uint8x16_t t = vld1q_u8(rows[i] + x);
            uint8x16_t nz = vtstq_u8(t, t);
            uint16x8_t kv = vdupq_n_u16(kf[i]);
            /* Sign-extend the 8-bit lane mask to 16 bits. */
            uint16x8_t w0 = vandq_u16(vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_low_u8(nz)))), kv);
            uint16x8_t w1 = vandq_u16(vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_high_u8(nz)))), kv);
            s0 = vaddq_u16(s0, w0);
            s1 = vaddq_u16(s1, w1);
            uint16x8_t t0 = vmovl_u8(vget_low_u8(t));
            uint16x8_t t1 = vmovl_u8(vget_high_u8(t));
            n0 = vmlal_u16(n0, vget_low_u16(w0), vget_low_u16(t0));
            n1 = vmlal_u16(n1, vget_high_u16(w0), vget_high_u16(t0));
            n2 = vmlal_u16(n2, vget_low_u16(w1), vget_low_u16(t1));
            n3 = vmlal_u16(n3, vget_high_u16(w1), vget_high_u16(t1));
        }
        vst1q_u16(sums, s0);
        vst1q_u16(sums + 8, s1);
        vst1q_u32(nums, n0);
        vst1q_u32(nums + 4, n1);
        vst1q_u32(nums + 8, n2);
        vst1q_u32(nums + 12, n3);
        for (int l = 0; l < 16; ++l) {
            out[x + l] = MaskDivide(nums[l], sums[l]);
        }
    }
    for (; x < width; ++x) {
        out[x] = MaskTapV(rows, x, kf);
    }
}

void MaskVerticalNeon(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf)
{
    const bool fits = MaskKernelFits16(kf);
    const uint8_t* rows[9];
    for (int y = 0; y < height; ++y) {
        MaskRows(tmp, width, y, height, rows);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if (fits) {
            MaskRowVNeon(rows, out, width, kf);
        } else {
            MaskRowVNeonWide(rows, out, width, kf);
        }
    }
}

} // namespace QXImg
