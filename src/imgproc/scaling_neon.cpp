#include <cstdint>

#include "imgproc/scaling_neon.h"
#include "quilex/neon.h"

namespace QxImgproc {

void DownscaleX4AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        int x = 0;
        for (; x + 16 <= outW; x += 16) {
            uint8x16x2_t a = vld2q_u8(r0 + 2 * x);
            uint8x16x2_t b = vld2q_u8(r1 + 2 * x);
            uint8x16_t top = vrhaddq_u8(a.val[0], a.val[1]);
            uint8x16_t bottom = vrhaddq_u8(b.val[0], b.val[1]);
            vst1q_u8(d + x, vrhaddq_u8(top, bottom));
        }
        for (; x < outW; ++x) {
            int top = (r0[2 * x] + r0[2 * x + 1] + 1) >> 1;
            int bottom = (r1[2 * x] + r1[2 * x + 1] + 1) >> 1;
            d[x] = static_cast<uint8_t>((top + bottom + 1) >> 1);
        }
    }
}

void DownscaleX4AvgIvpNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        int x = 0;
        for (; x + 16 <= outW; x += 16) {
            uint16x8_t lo = vaddq_u16(vpaddlq_u8(vld1q_u8(r0 + 2 * x)), vpaddlq_u8(vld1q_u8(r1 + 2 * x)));
            uint16x8_t hi = vaddq_u16(vpaddlq_u8(vld1q_u8(r0 + 2 * x + 16)), vpaddlq_u8(vld1q_u8(r1 + 2 * x + 16)));
            vst1q_u8(d + x, vcombine_u8(vrshrn_n_u16(lo, 2), vrshrn_n_u16(hi, 2)));
        }
        for (; x < outW; ++x) {
            d[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
        }
    }
}

void DownscaleX16AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 4;
    for (int y = 0; y < height; y += 4) {
        const uint8_t* r = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 4) * dstStride;
        int x = 0;
        for (; x + 8 <= outW; x += 8) {
            uint16x8_t a = vdupq_n_u16(0);
            uint16x8_t b = vdupq_n_u16(0);
            for (int m = 0; m < 4; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 4 * x;
                a = vpadalq_u8(a, vld1q_u8(p));
                b = vpadalq_u8(b, vld1q_u8(p + 16));
            }
            vst1_u8(d + x, vrshrn_n_u16(vpaddq_u16(a, b), 4));
        }
        for (; x < outW; ++x) {
            int sum = 0;
            for (int m = 0; m < 4; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 4 * x;
                sum += p[0] + p[1] + p[2] + p[3];
            }
            d[x] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
}

namespace {
/* One destination row of pairs: (3p + q + 2) >> 2 and (p + 3q + 2) >> 2 for
 * every source pair, written from column 1 on. */
void UpscaleX4EdgeRowNeon(const uint8_t* s, uint8_t* d, int width)
{
    d[0] = s[0];
    int i = 0;
    for (; i + 9 <= width; i += 8) {
        uint16x8_t p = vmovl_u8(vld1_u8(s + i));
        uint16x8_t q = vmovl_u8(vld1_u8(s + i + 1));
        uint16x8_t p3 = vmulq_n_u16(p, 3);
        uint16x8_t q3 = vmulq_n_u16(q, 3);
        uint8x8x2_t out;
        out.val[0] = vrshrn_n_u16(vaddq_u16(p3, q), 2);
        out.val[1] = vrshrn_n_u16(vaddq_u16(p, q3), 2);
        vst2_u8(d + 2 * i + 1, out);
    }
    for (; i + 1 < width; ++i) {
        int p = s[i];
        int q = s[i + 1];
        d[2 * i + 1] = static_cast<uint8_t>((3 * p + q + 2) >> 2);
        d[2 * i + 2] = static_cast<uint8_t>((p + 3 * q + 2) >> 2);
    }
    d[2 * width - 1] = s[width - 1];
}
}  // namespace

void UpscaleX4BlinearNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int dw = 2 * width;
    UpscaleX4EdgeRowNeon(src, dst, width);
    UpscaleX4EdgeRowNeon(src + static_cast<intptr_t>(height - 1) * srcStride,
                         dst + static_cast<intptr_t>(2 * height - 1) * dstStride, width);
    for (int i = 1; i < height; ++i) {
        const uint8_t* up = src + static_cast<intptr_t>(i - 1) * srcStride;
        const uint8_t* lo = up + srcStride;
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * i - 1) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        d0[0] = static_cast<uint8_t>((3 * up[0] + lo[0] + 2) >> 2);
        d1[0] = static_cast<uint8_t>((up[0] + 3 * lo[0] + 2) >> 2);
        d0[dw - 1] = static_cast<uint8_t>((3 * up[width - 1] + lo[width - 1] + 2) >> 2);
        d1[dw - 1] = static_cast<uint8_t>((up[width - 1] + 3 * lo[width - 1] + 2) >> 2);
        int k = 0;
        for (; k + 9 <= width; k += 8) {
            uint16x8_t a = vmovl_u8(vld1_u8(up + k));
            uint16x8_t b = vmovl_u8(vld1_u8(up + k + 1));
            uint16x8_t c = vmovl_u8(vld1_u8(lo + k));
            uint16x8_t e = vmovl_u8(vld1_u8(lo + k + 1));
            /* Vertical blends first: 3 * upper + lower and upper + 3 * lower. */
            uint16x8_t vu0 = vaddq_u16(vmulq_n_u16(a, 3), c);
            uint16x8_t vu1 = vaddq_u16(vmulq_n_u16(b, 3), e);
            uint16x8_t vl0 = vaddq_u16(a, vmulq_n_u16(c, 3));
            uint16x8_t vl1 = vaddq_u16(b, vmulq_n_u16(e, 3));
            uint8x8x2_t r0;
            r0.val[0] = vrshrn_n_u16(vaddq_u16(vmulq_n_u16(vu0, 3), vu1), 4);
            r0.val[1] = vrshrn_n_u16(vaddq_u16(vu0, vmulq_n_u16(vu1, 3)), 4);
            uint8x8x2_t r1;
            r1.val[0] = vrshrn_n_u16(vaddq_u16(vmulq_n_u16(vl0, 3), vl1), 4);
            r1.val[1] = vrshrn_n_u16(vaddq_u16(vl0, vmulq_n_u16(vl1, 3)), 4);
            vst2_u8(d0 + 2 * k + 1, r0);
            vst2_u8(d1 + 2 * k + 1, r1);
        }
        for (; k + 1 < width; ++k) {
            int a = up[k];
            int b = up[k + 1];
            int c = lo[k];
            int e = lo[k + 1];
            d0[2 * k + 1] = static_cast<uint8_t>((9 * a + 3 * b + 3 * c + e + 8) >> 4);
            d0[2 * k + 2] = static_cast<uint8_t>((9 * b + 3 * a + 3 * e + c + 8) >> 4);
            d1[2 * k + 1] = static_cast<uint8_t>((9 * c + 3 * e + 3 * a + b + 8) >> 4);
            d1[2 * k + 2] = static_cast<uint8_t>((9 * e + 3 * c + 3 * b + a + 8) >> 4);
        }
    }
}

void UpscaleX4CopyNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * y) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            uint8x16_t v = vld1q_u8(s + x);
            uint8x16x2_t twice;
            twice.val[0] = v;
            twice.val[1] = v;
            vst2q_u8(d0 + 2 * x, twice);
            vst2q_u8(d1 + 2 * x, twice);
        }
        for (; x < width; ++x) {
            d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
        }
    }
}

void UpscaleX16BlinearInteriorNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                   int dstStride)
{
    for (int j = 0; j + 1 < height; ++j) {
        const uint8_t* up = src + static_cast<intptr_t>(j) * srcStride;
        const uint8_t* lo = up + srcStride;
        for (int m = 0; m < 4; ++m) {
            const uint16_t wu = static_cast<uint16_t>(7 - 2 * m);
            const uint16_t wl = static_cast<uint16_t>(1 + 2 * m);
            uint8_t* d = dst + static_cast<intptr_t>(4 * j + 2 + m) * dstStride;
            int i = 0;
            for (; i + 9 <= width; i += 8) {
                /* Vertical blend of the two source rows (at most 8 * 255). */
                uint16x8_t v0 = vaddq_u16(vmulq_n_u16(vmovl_u8(vld1_u8(up + i)), wu),
                                          vmulq_n_u16(vmovl_u8(vld1_u8(lo + i)), wl));
                uint16x8_t v1 = vaddq_u16(vmulq_n_u16(vmovl_u8(vld1_u8(up + i + 1)), wu),
                                          vmulq_n_u16(vmovl_u8(vld1_u8(lo + i + 1)), wl));
                uint8x8x4_t out;
                out.val[0] = vrshrn_n_u16(vaddq_u16(vmulq_n_u16(v0, 7), v1), 6);
                out.val[1] = vrshrn_n_u16(vaddq_u16(vmulq_n_u16(v0, 5), vmulq_n_u16(v1, 3)), 6);
                out.val[2] = vrshrn_n_u16(vaddq_u16(vmulq_n_u16(v0, 3), vmulq_n_u16(v1, 5)), 6);
                out.val[3] = vrshrn_n_u16(vaddq_u16(v0, vmulq_n_u16(v1, 7)), 6);
                vst4_u8(d + 4 * i + 2, out);
            }
            for (; i + 1 < width; ++i) {
                for (int n = 0; n < 4; ++n) {
                    const int wa = 7 - 2 * n;
                    const int wb = 1 + 2 * n;
                    int v = wu * (wa * up[i] + wb * up[i + 1]) + wl * (wa * lo[i] + wb * lo[i + 1]);
                    d[4 * i + 2 + n] = static_cast<uint8_t>((v + 32) >> 6);
                }
            }
        }
    }
}

}  // namespace QxImgproc
