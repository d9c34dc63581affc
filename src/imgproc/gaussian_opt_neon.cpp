/* NEON bodies of the optimised large-kernel blur: the 4x4 mean and the 2x
 * and 4x bilinear enlargements, each vector loop followed by its scalar tail. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_opt_internal.h"
#include "quilex/neon.h"

namespace QXImg {

namespace {

inline uint8_t Mean4x4At(const uint8_t* src, int srcStride, int x, int y)
{
    uint32_t s = 0;
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y + r) * srcStride + 4 * x;
        s += static_cast<uint32_t>(row[0]) + row[1] + row[2] + row[3];
    }
    return static_cast<uint8_t>((s + 8) >> 4);
}

} // namespace

void Mean4x4Scalar(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int dw = width / 4;
    const int dh = height / 4;
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            dst[static_cast<ptrdiff_t>(y) * dstStride + x] = Mean4x4At(src, srcStride, x, y);
        }
    }
}

void Mean4x4Neon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int dw = width / 4;
    const int dh = height / 4;
    for (int y = 0; y < dh; ++y) {
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + 8 <= dw; x += 8) {
            uint16x8_t sum = vdupq_n_u16(0);
            for (int r = 0; r < 4; ++r) {
                const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y + r) * srcStride + 4 * x;
                uint16x8_t a = vpaddlq_u8(vld1q_u8(row));
                uint16x8_t b = vpaddlq_u8(vld1q_u8(row + 16));
                sum = vaddq_u16(sum, vcombine_u16(vpadd_u16(vget_low_u16(a), vget_high_u16(a)),
                                                  vpadd_u16(vget_low_u16(b), vget_high_u16(b))));
            }
            vst1_u8(out + x, vrshrn_n_u16(sum, 4));
        }
        for (; x < dw; ++x) {
            out[x] = Mean4x4At(src, srcStride, x, y);
        }
    }
}

namespace {

/* Destination row of a 2x enlargement that interpolates along source row s
 * only (the first and the last destination rows). */
void UpscaleX4EdgeRow(const uint8_t* s, uint8_t* d, int width)
{
    d[0] = s[0];
    int i = 0;
    const uint8x16_t three = vdupq_n_u8(3);
    const uint16x8_t two = vdupq_n_u16(2);
    for (; i + 16 <= width - 1; i += 16) {
        uint8x16_t p = vld1q_u8(s + i);
        uint8x16_t q = vld1q_u8(s + i + 1);
        uint16x8_t aLo = vaddq_u16(vmlal_u8(vmovl_u8(vget_low_u8(q)), vget_low_u8(p), vget_low_u8(three)), two);
        uint16x8_t aHi = vaddq_u16(vmlal_u8(vmovl_u8(vget_high_u8(q)), vget_high_u8(p), vget_high_u8(three)), two);
        uint16x8_t bLo = vaddq_u16(vmlal_u8(vmovl_u8(vget_low_u8(p)), vget_low_u8(q), vget_low_u8(three)), two);
        uint16x8_t bHi = vaddq_u16(vmlal_u8(vmovl_u8(vget_high_u8(p)), vget_high_u8(q), vget_high_u8(three)), two);
        uint8x16x2_t o;
        o.val[0] = vcombine_u8(vshrn_n_u16(aLo, 2), vshrn_n_u16(aHi, 2));
        o.val[1] = vcombine_u8(vshrn_n_u16(bLo, 2), vshrn_n_u16(bHi, 2));
        vst2q_u8(d + 2 * i + 1, o);
    }
    for (; i < width - 1; ++i) {
        uint32_t p = s[i];
        uint32_t q = s[i + 1];
        d[2 * i + 1] = static_cast<uint8_t>((3 * p + q + 2) >> 2);
        d[2 * i + 2] = static_cast<uint8_t>((p + 3 * q + 2) >> 2);
    }
    d[2 * width - 1] = s[width - 1];
}

/* One destination row between source rows: a[k] is the vertical mix
 * (3 x near + far) of source column k; d[2k+1] and d[2k+2] take
 * (3 a[k] + a[k+1] + 8) >> 4 and (a[k] + 3 a[k+1] + 8) >> 4; the outer
 * columns take (a + 2) >> 2. */
void UpscaleX4InnerRow(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* d, int width)
{
    uint32_t a0 = 3u * nearRow[0] + farRow[0];
    d[0] = static_cast<uint8_t>((a0 + 2) >> 2);
    int k = 0;
    const uint16x8_t eight = vdupq_n_u16(8);
    for (; k + 8 <= width - 1; k += 8) {
        uint16x8_t a = vmlal_u8(vmovl_u8(vld1_u8(farRow + k)), vld1_u8(nearRow + k), vdup_n_u8(3));
        uint16x8_t b = vmlal_u8(vmovl_u8(vld1_u8(farRow + k + 1)), vld1_u8(nearRow + k + 1), vdup_n_u8(3));
        uint16x8_t lo = vaddq_u16(vaddq_u16(vmulq_n_u16(a, 3), b), eight);
        uint16x8_t hi = vaddq_u16(vaddq_u16(vmulq_n_u16(b, 3), a), eight);
        uint8x8x2_t o;
        o.val[0] = vshrn_n_u16(lo, 4);
        o.val[1] = vshrn_n_u16(hi, 4);
        vst2_u8(d + 2 * k + 1, o);
    }
    for (; k < width - 1; ++k) {
        uint32_t a = 3u * nearRow[k] + farRow[k];
        uint32_t b = 3u * nearRow[k + 1] + farRow[k + 1];
        d[2 * k + 1] = static_cast<uint8_t>((3 * a + b + 8) >> 4);
        d[2 * k + 2] = static_cast<uint8_t>((a + 3 * b + 8) >> 4);
    }
    uint32_t aw = 3u * nearRow[width - 1] + farRow[width - 1];
    d[2 * width - 1] = static_cast<uint8_t>((aw + 2) >> 2);
}

} // namespace

void UpscaleX4BodyNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    UpscaleX4EdgeRow(src, dst, width);
    UpscaleX4EdgeRow(src + static_cast<ptrdiff_t>(height - 1) * srcStride,
                     dst + static_cast<ptrdiff_t>(2 * height - 1) * dstStride, width);
    for (int i = 1; i < height; ++i) {
        const uint8_t* up = src + static_cast<ptrdiff_t>(i - 1) * srcStride;
        const uint8_t* lo = src + static_cast<ptrdiff_t>(i) * srcStride;
        UpscaleX4InnerRow(up, lo, dst + static_cast<ptrdiff_t>(2 * i - 1) * dstStride, width);
        UpscaleX4InnerRow(lo, up, dst + static_cast<ptrdiff_t>(2 * i) * dstStride, width);
    }
}

void UpscaleX16InteriorNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int j = 0; j + 1 < height; ++j) {
        const uint8_t* up = src + static_cast<ptrdiff_t>(j) * srcStride;
        const uint8_t* lo = up + srcStride;
        for (int m = 0; m < 4; ++m) {
            const uint8_t wu = static_cast<uint8_t>(7 - 2 * m);
            const uint8_t wl = static_cast<uint8_t>(1 + 2 * m);
            uint8_t* out = dst + static_cast<ptrdiff_t>(4 * j + 2 + m) * dstStride + 2;
            int i = 0;
            for (; i + 8 <= width - 1; i += 8) {
                uint16x8_t v0 = vmlal_u8(vmull_u8(vld1_u8(up + i), vdup_n_u8(wu)), vld1_u8(lo + i), vdup_n_u8(wl));
                uint16x8_t v1 =
                    vmlal_u8(vmull_u8(vld1_u8(up + i + 1), vdup_n_u8(wu)), vld1_u8(lo + i + 1), vdup_n_u8(wl));
                uint8x8x4_t o;
                for (int n = 0; n < 4; ++n) {
                    uint16x8_t s = vaddq_u16(vmulq_n_u16(v0, static_cast<uint16_t>(7 - 2 * n)),
                                             vmulq_n_u16(v1, static_cast<uint16_t>(1 + 2 * n)));
                    o.val[n] = vshrn_n_u16(vaddq_u16(s, vdupq_n_u16(32)), 6);
                }
                vst4_u8(out + 4 * i, o);
            }
            for (; i < width - 1; ++i) {
                uint32_t v0 = static_cast<uint32_t>(wu) * up[i] + static_cast<uint32_t>(wl) * lo[i];
                uint32_t v1 = static_cast<uint32_t>(wu) * up[i + 1] + static_cast<uint32_t>(wl) * lo[i + 1];
                for (int n = 0; n < 4; ++n) {
                    uint32_t s = (7u - 2u * n) * v0 + (1u + 2u * n) * v1;
                    out[4 * i + n] = static_cast<uint8_t>((s + 32) >> 6);
                }
            }
        }
    }
}

} // namespace QXImg
