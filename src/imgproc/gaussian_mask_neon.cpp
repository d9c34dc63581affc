/* NEON vertical pass of the mask-weighted blur: 16 and then 8 columns at a
 * time (16-bit weights and weight sums, 32-bit weighted sums), one integer
 * division per lane, then single columns. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_mask_internal.h"
#include "quilex/neon.h"

namespace QXImg {

namespace {

inline uint8_t MaskDivide(uint32_t n, uint16_t s)
{
    return s == 0 ? 0 : static_cast<uint8_t>((n + (s >> 1)) / s);
}

} // namespace

void MaskVerticalNeon(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf)
{
    const uint8_t* rows[9];
    uint16_t sums[16];
    uint32_t nums[16];
    for (int y = 0; y < height; ++y) {
        for (int i = 0; i < 9; ++i) {
            int p = y - 4 + i;
            p = p < 0 ? -p : (p > height - 1 ? 2 * (height - 1) - p : p);
            rows[i] = tmp + static_cast<ptrdiff_t>(p) * width;
        }
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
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
        for (; x + 8 <= width; x += 8) {
            uint16x8_t s0 = vdupq_n_u16(0);
            uint32x4_t n0 = vdupq_n_u32(0);
            uint32x4_t n1 = vdupq_n_u32(0);
            for (int i = 0; i < 9; ++i) {
                uint8x8_t t = vld1_u8(rows[i] + x);
                uint8x8_t nz = vtst_u8(t, t);
                uint16x8_t w0 =
                    vandq_u16(vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(nz))), vdupq_n_u16(kf[i]));
                s0 = vaddq_u16(s0, w0);
                uint16x8_t t0 = vmovl_u8(t);
                n0 = vmlal_u16(n0, vget_low_u16(w0), vget_low_u16(t0));
                n1 = vmlal_u16(n1, vget_high_u16(w0), vget_high_u16(t0));
            }
            vst1q_u16(sums, s0);
            vst1q_u32(nums, n0);
            vst1q_u32(nums + 4, n1);
            for (int l = 0; l < 8; ++l) {
                out[x + l] = MaskDivide(nums[l], sums[l]);
            }
        }
        for (; x < width; ++x) {
            out[x] = MaskTapV(rows, x, kf);
        }
    }
}

} // namespace QXImg
