/* NEON passes of the built-in-kernel blurs. Float sums keep the scalar
 * order of operations (separate adds and multiplies, never fused); the
 * 16-bit [1 2 1] blur uses rounding halving adds; the per-mille 7x7 blur
 * divides by 1000 exactly through ((s >> 3) * 33555) >> 22, which equals
 * s / 1000 for every s below 256000. */
#include <cstddef>
#include <cstdint>

#include "imgproc/blur_fixed_internal.h"
#include "quilex/neon.h"

namespace QXImg {

void Blur3F32HorizontalNeon(const float* src, int srcStride, float* tmp, int tmpStride, int width, int height)
{
    const float32x4_t half = vdupq_n_f32(0.5f);
    for (int y = 0; y < height; ++y) {
        const float* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        float* out = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        out[0] = Blur3F32H(row, 0, width);
        int x = 1;
        for (; x + 8 <= width - 1; x += 8) {
            for (int h = 0; h < 8; h += 4) {
                float32x4_t a = vld1q_f32(row + x + h - 1);
                float32x4_t c = vld1q_f32(row + x + h);
                float32x4_t b = vld1q_f32(row + x + h + 1);
                float32x4_t v = vmulq_f32(vaddq_f32(vmulq_f32(vaddq_f32(a, b), half), c), half);
                vst1q_f32(out + x + h, v);
            }
        }
        for (; x < width; ++x) {
            out[x] = Blur3F32H(row, x, width);
        }
    }
}

void Blur3F32VerticalNeon(const float* tmp, int tmpStride, float* dst, int dstStride, int width, int height)
{
    const float32x4_t half = vdupq_n_f32(0.5f);
    for (int y = 0; y < height; ++y) {
        const float* up = tmp + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * tmpStride;
        const float* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        const float* down = tmp + static_cast<ptrdiff_t>(y < height - 1 ? y + 1 : y) * tmpStride;
        float* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            for (int h = 0; h < 8; h += 4) {
                float32x4_t a = vld1q_f32(up + x + h);
                float32x4_t c = vld1q_f32(mid + x + h);
                float32x4_t b = vld1q_f32(down + x + h);
                vst1q_f32(out + x + h, vmulq_f32(vaddq_f32(vmulq_f32(vaddq_f32(a, b), half), c), half));
            }
        }
        for (; x < width; ++x) {
            out[x] = Blur3F32V(up[x], mid[x], down[x]);
        }
    }
}

void Blur3U16HorizontalNeon(const uint16_t* src, int srcStride, uint16_t* tmp, int tmpStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint16_t* out = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        out[0] = Blur3U16(row[0], row[0], row[1]);
        int x = 1;
        for (; x + 8 <= width - 1; x += 8) {
            uint16x8_t p = vld1q_u16(row + x - 1);
            uint16x8_t v = vld1q_u16(row + x);
            uint16x8_t q = vld1q_u16(row + x + 1);
            vst1q_u16(out + x, vrhaddq_u16(v, vrhaddq_u16(p, q)));
        }
        for (; x < width; ++x) {
            uint32_t v = row[x];
            uint32_t q = x < width - 1 ? row[x + 1] : v;
            out[x] = Blur3U16(row[x - 1], v, q);
        }
    }
}

void Blur3U16VerticalNeon(const uint16_t* tmp, int tmpStride, uint16_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        const uint16_t* up = y > 0 ? mid - tmpStride : mid;
        const uint16_t* down = y < height - 1 ? mid + tmpStride : mid;
        uint16_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            uint16x8_t p = vld1q_u16(up + x);
            uint16x8_t v = vld1q_u16(mid + x);
            uint16x8_t q = vld1q_u16(down + x);
            vst1q_u16(out + x, vrhaddq_u16(v, vrhaddq_u16(p, q)));
        }
        for (; x < width; ++x) {
            out[x] = Blur3U16(up[x], mid[x], down[x]);
        }
    }
}

namespace {

/* Eight inner outputs of the 7x7 blur: c the centre samples, a[d] and b[d]
 * the samples d before and after. */
inline uint8x8_t Blur7Block(uint8x8_t c, const uint8x8_t* a, const uint8x8_t* b)
{
    uint16x8_t c16 = vmovl_u8(c);
    uint16x8_t p1 = vaddl_u8(a[0], b[0]);
    uint16x8_t p2 = vaddl_u8(a[1], b[1]);
    uint16x8_t p3 = vaddl_u8(a[2], b[2]);
    uint32x4_t lo = vmull_n_u16(vget_low_u16(c16), 216);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(c16), 216);
    lo = vmlal_n_u16(lo, vget_low_u16(p1), 191);
    hi = vmlal_n_u16(hi, vget_high_u16(p1), 191);
    lo = vmlal_n_u16(lo, vget_low_u16(p2), 131);
    hi = vmlal_n_u16(hi, vget_high_u16(p2), 131);
    lo = vmlal_n_u16(lo, vget_low_u16(p3), 70);
    hi = vmlal_n_u16(hi, vget_high_u16(p3), 70);
    const uint32x4_t bias = vdupq_n_u32(500);
    lo = vshrq_n_u32(vmulq_n_u32(vshrq_n_u32(vaddq_u32(lo, bias), 3), 33555), 22);
    hi = vshrq_n_u32(vmulq_n_u32(vshrq_n_u32(vaddq_u32(hi, bias), 3), 33555), 22);
    return vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi)));
}

} // namespace

void Blur7HorizontalNeon(const uint8_t* img, uint8_t* tmp, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = img + static_cast<ptrdiff_t>(y) * width;
        uint8_t* out = tmp + static_cast<ptrdiff_t>(y) * width;
        int x = 0;
        for (; x < 3; ++x) {
            out[x] = Blur7Tap(row, 1, x, width);
        }
        /* Inner positions are 3 .. width - 4; a block reads up to x + 10. */
        for (; x + 8 <= width - 3; x += 8) {
            uint8x8_t a[3] = {vld1_u8(row + x - 1), vld1_u8(row + x - 2), vld1_u8(row + x - 3)};
            uint8x8_t b[3] = {vld1_u8(row + x + 1), vld1_u8(row + x + 2), vld1_u8(row + x + 3)};
            vst1_u8(out + x, Blur7Block(vld1_u8(row + x), a, b));
        }
        for (; x < width; ++x) {
            out[x] = Blur7Tap(row, 1, x, width);
        }
    }
}

void Blur7VerticalNeon(const uint8_t* tmp, uint8_t* img, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* out = img + static_cast<ptrdiff_t>(y) * width;
        int x = 0;
        if (y >= 3 && y <= height - 4) {
            const uint8_t* c = tmp + static_cast<ptrdiff_t>(y) * width;
            for (; x + 8 <= width; x += 8) {
                uint8x8_t a[3] = {vld1_u8(c + x - width), vld1_u8(c + x - 2 * width), vld1_u8(c + x - 3 * width)};
                uint8x8_t b[3] = {vld1_u8(c + x + width), vld1_u8(c + x + 2 * width), vld1_u8(c + x + 3 * width)};
                vst1_u8(out + x, Blur7Block(vld1_u8(c + x), a, b));
            }
        }
        for (; x < width; ++x) {
            out[x] = Blur7Tap(tmp + x, width, y, height);
        }
    }
}

namespace {

inline uint16x8_t Blur13Block(const uint16_t* centre, ptrdiff_t step)
{
    uint16x8_t c = vld1q_u16(centre);
    uint32x4_t lo = vmull_n_u16(vget_low_u16(c), 192);
    uint32x4_t hi = vmull_n_u16(vget_high_u16(c), 192);
    for (int d = 1; d <= 6; ++d) {
        uint16x8_t a = vld1q_u16(centre - d * step);
        uint16x8_t b = vld1q_u16(centre + d * step);
        uint16_t w = static_cast<uint16_t>(kR6U16[d]);
        lo = vmlal_n_u16(vmlal_n_u16(lo, vget_low_u16(a), w), vget_low_u16(b), w);
        hi = vmlal_n_u16(vmlal_n_u16(hi, vget_high_u16(a), w), vget_high_u16(b), w);
    }
    const uint32x4_t bias = vdupq_n_u32(512);
    return vcombine_u16(vshrn_n_u32(vaddq_u32(lo, bias), 10), vshrn_n_u32(vaddq_u32(hi, bias), 10));
}

} // namespace

void Blur13HorizontalNeon(const uint16_t* img, uint16_t* tmp, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = img + static_cast<ptrdiff_t>(y) * stride;
        uint16_t* out = tmp + static_cast<ptrdiff_t>(y) * stride;
        int x = 0;
        for (; x < 6 && x < width; ++x) {
            out[x] = row[x];
        }
        for (; x + 8 <= width - 6; x += 8) {
            vst1q_u16(out + x, Blur13Block(row + x, 1));
        }
        for (; x < width; ++x) {
            bool edge = x > width - 7;
            out[x] = edge ? row[x] : Blur13Tap(row + x, 1);
        }
    }
}

void Blur13VerticalNeon(const uint16_t* tmp, uint16_t* img, int width, int height, int stride)
{
    for (int y = 6; y <= height - 7; ++y) {
        const uint16_t* centre = tmp + static_cast<ptrdiff_t>(y) * stride;
        uint16_t* out = img + static_cast<ptrdiff_t>(y) * stride;
        int x = 0;
        for (; x + 8 <= width; x += 8) {
            vst1q_u16(out + x, Blur13Block(centre + x, stride));
        }
        for (; x < width; ++x) {
            out[x] = Blur13Tap(centre + x, stride);
        }
    }
}

} // namespace QXImg
