/* NEON passes of the separable 8-bit Gaussian. The sums are formed in 16-bit
 * lanes: only bits 8 to 15 of each sum are kept, and those are the same in
 * 16-bit wrapping arithmetic as in the 32-bit scalar sum. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_sep_internal.h"
#include "quilex/neon.h"

namespace QXImg {

namespace {

template <int R>
void HorizontalRows(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height, const uint16_t* k)
{
    const uint32_t rnd = SepRounding(k, R);
    const uint16x8_t vr = vdupq_n_u16(static_cast<uint16_t>(rnd));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* out = tmp + static_cast<ptrdiff_t>(y) * width;
        int x = 0;
        for (; x < R && x < width; ++x) {
            out[x] = SepTapH(row, x, width, k, R, rnd);
        }
        for (; x + 16 <= width - R; x += 16) {
            uint8x16_t c = vld1q_u8(row + x);
            uint16x8_t lo = vmlaq_n_u16(vr, vmovl_u8(vget_low_u8(c)), k[R]);
            uint16x8_t hi = vmlaq_n_u16(vr, vmovl_u8(vget_high_u8(c)), k[R]);
            for (int j = 1; j <= R; ++j) {
                uint8x16_t a = vld1q_u8(row + x - j);
                uint8x16_t b = vld1q_u8(row + x + j);
                lo = vmlaq_n_u16(lo, vaddl_u8(vget_low_u8(a), vget_low_u8(b)), k[R - j]);
                hi = vmlaq_n_u16(hi, vaddl_u8(vget_high_u8(a), vget_high_u8(b)), k[R - j]);
            }
            vst1q_u8(out + x, vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8)));
        }
        for (; x < width; ++x) {
            out[x] = SepTapH(row, x, width, k, R, rnd);
        }
    }
}

template <int R>
void VerticalRows(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k)
{
    const uint32_t rnd = SepRounding(k, R);
    const uint16x8_t vr = vdupq_n_u16(static_cast<uint16_t>(rnd));
    const uint8_t* rows[2 * R + 1];
    for (int y = 0; y < height; ++y) {
        for (int j = -R; j <= R; ++j) {
            rows[j + R] = tmp + static_cast<ptrdiff_t>(SepMirror(y + j, height)) * width;
        }
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            uint8x16_t c = vld1q_u8(rows[R] + x);
            uint16x8_t lo = vmlaq_n_u16(vr, vmovl_u8(vget_low_u8(c)), k[R]);
            uint16x8_t hi = vmlaq_n_u16(vr, vmovl_u8(vget_high_u8(c)), k[R]);
            for (int j = 1; j <= R; ++j) {
                uint8x16_t a = vld1q_u8(rows[R - j] + x);
                uint8x16_t b = vld1q_u8(rows[R + j] + x);
                lo = vmlaq_n_u16(lo, vaddl_u8(vget_low_u8(a), vget_low_u8(b)), k[R - j]);
                hi = vmlaq_n_u16(hi, vaddl_u8(vget_high_u8(a), vget_high_u8(b)), k[R - j]);
            }
            vst1q_u8(out + x, vcombine_u8(vshrn_n_u16(lo, 8), vshrn_n_u16(hi, 8)));
        }
        for (; x + 8 <= width; x += 8) {
            uint16x8_t acc = vmlaq_n_u16(vr, vmovl_u8(vld1_u8(rows[R] + x)), k[R]);
            for (int j = 1; j <= R; ++j) {
                acc = vmlaq_n_u16(acc, vaddl_u8(vld1_u8(rows[R - j] + x), vld1_u8(rows[R + j] + x)), k[R - j]);
            }
            vst1_u8(out + x, vshrn_n_u16(acc, 8));
        }
        for (; x < width; ++x) {
            out[x] = SepTapV(rows, x, k, R, rnd);
        }
    }
}

} // namespace

void SepGaussHorizontalNeon(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height, const uint16_t* k,
                            int r)
{
    switch (r) {
        case 2: HorizontalRows<2>(src, srcStride, tmp, width, height, k); break;
        case 3: HorizontalRows<3>(src, srcStride, tmp, width, height, k); break;
        case 4: HorizontalRows<4>(src, srcStride, tmp, width, height, k); break;
        case 5: HorizontalRows<5>(src, srcStride, tmp, width, height, k); break;
        case 6: HorizontalRows<6>(src, srcStride, tmp, width, height, k); break;
        default: SepGaussHorizontalScalar(src, srcStride, tmp, width, height, k, r); break;
    }
}

void SepGaussVerticalNeon(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k,
                          int r)
{
    switch (r) {
        case 2: VerticalRows<2>(tmp, dst, dstStride, width, height, k); break;
        case 3: VerticalRows<3>(tmp, dst, dstStride, width, height, k); break;
        case 4: VerticalRows<4>(tmp, dst, dstStride, width, height, k); break;
        case 5: VerticalRows<5>(tmp, dst, dstStride, width, height, k); break;
        case 6: VerticalRows<6>(tmp, dst, dstStride, width, height, k); break;
        default: SepGaussVerticalScalar(tmp, dst, dstStride, width, height, k, r); break;
    }
}

} // namespace QXImg
