/* Mask-weighted 9x9 Gaussian blur: the horizontal pass weights every tap by
 * the mask, the vertical pass skips zeros of the intermediate plane. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_mask_internal.h"
#include "quilex/bounded/securec.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_mask.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

// Truncating k * m / 255, so a mask of 255 keeps the tap, 0 removes it, and k = 40 with m = 128
// gives 5120 / 255 = 20. The result never exceeds k, which makes the narrowing cast lossless.
inline uint16_t MaskWeight(unsigned short k, unsigned char m)
{
    return static_cast<uint16_t>((static_cast<uint32_t>(k) * m) / 255u);
}

// Half-open byte ranges: two that merely touch do not overlap. The comparison is made on integers
// because ordering pointers into unrelated objects is unspecified.
inline bool RangesOverlap(const void* a, size_t aLen, const void* b, size_t bLen)
{
    uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + bLen && b0 < a0 + aLen;
}

} // namespace

// One output pixel from nine taps. The same offsets index src and mask, so both pointers must be
// moved together. The result is divided by the weight that survived the mask rather than by the
// kernel total, which keeps brightness level beside masked areas. weights is only scratch space.
void HorizontalFilterOfGaussKernelBig(unsigned short* weights, const unsigned char* src, unsigned char* dst,
                                      unsigned char* mask, unsigned short* kernel, int* offsets)
{
    uint16_t s = 0;
    for (int i = 0; i < 9; ++i) {
        weights[i] = MaskWeight(kernel[i], mask[offsets[i]]);
        s = static_cast<uint16_t>(s + weights[i]);
    }
    // A fully masked window has nothing to average, and dividing would fault. The 0 stored here
    // also tells the vertical pass to give this sample no weight.
    if (s == 0) {
        *dst = 0;
        return;
    }
    // The division below adds half the divisor to round to nearest: a sum of 25100 over weight 200
    // is 125.5 and gives 126.
    uint32_t n = 0;
    for (int i = 0; i < 9; ++i) {
        n += static_cast<uint32_t>(weights[i]) * src[offsets[i]];
    }
    *dst = static_cast<unsigned char>((n + (s >> 1)) / s);
}

// The border column's window folded onto itself: reflection makes the taps at distance i on both
// sides read the same pixel, so five reads stand for nine taps. The sign of the offsets selects
// the left or the right border.
void HorizontalFilterOfGaussKernelSmall(unsigned short* weights, const unsigned char* src, unsigned char* dst,
                                        unsigned char* mask, unsigned short* kernel, int* offsets)
{
    /* offsets[0] is the edge (centre tap), offsets[1..4] the inner taps. */
    for (int i = 0; i < 5; ++i) {
        weights[4 - i] = MaskWeight(kernel[4 - i], mask[offsets[i]]);
    }
    // The centre counts once and the four inner taps twice, the same doubling as in the weighted
    // sum below; the two must stay in step or the mean shifts.
    uint16_t s = static_cast<uint16_t>(
        weights[4] + 2 * static_cast<uint16_t>(weights[3] + weights[2] + weights[1] + weights[0]));
    if (s == 0) {
        *dst = 0;
        return;
    }
    uint32_t n = static_cast<uint32_t>(weights[4]) * src[offsets[0]] +
                 2u * (static_cast<uint32_t>(weights[3]) * src[offsets[1]] +
                       static_cast<uint32_t>(weights[2]) * src[offsets[2]] +
                       static_cast<uint32_t>(weights[1]) * src[offsets[3]] +
                       static_cast<uint32_t>(weights[0]) * src[offsets[4]]);
    *dst = static_cast<unsigned char>((n + (s >> 1)) / s);
}

namespace QXImg {

// tmp is packed with a pitch of width, while dst has its own stride. Output is made one byte at a
// time, the form used when tmp and dst share memory.
void MaskVerticalScalar(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf)
{
    const uint8_t* rows[9];
    for (int y = 0; y < height; ++y) {
        MaskRows(tmp, width, y, height, rows);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            out[x] = MaskTapV(rows, x, kf);
        }
    }
}

} // namespace QXImg

namespace {

/* One horizontal row: the outer columns through the offset tables of the
 * reflected windows, the inner ones 16 at a time where the kernel fits 16
 * bits, the rest one by one. */
void MaskRowH(const unsigned char* s, unsigned char* m, unsigned char* t, int width, unsigned short* kf, bool fits)
{
    /* Offsets of the reflected windows of columns 1..3 (from the row start)
     * and width-4..width-2 (from column width-8). */
    static int left[3][9] = {{3, 2, 1, 0, 1, 2, 3, 4, 5}, {2, 1, 0, 1, 2, 3, 4, 5, 6}, {1, 0, 1, 2, 3, 4, 5, 6, 7}};
    // Column width - 4 sits at offset 4, so its last tap would be offset 8, one past the row's end
    // at 7, and mirrors to 6.
    static int right[3][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 6}, {1, 2, 3, 4, 5, 6, 7, 6, 5}, {2, 3, 4, 5, 6, 7, 6, 5, 4}};
    static int inner[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    static int edgeLeft[5] = {0, 1, 2, 3, 4};
    static int edgeRight[5] = {0, -1, -2, -3, -4};
    unsigned short weights[9];
    HorizontalFilterOfGaussKernelSmall(weights, s, t, m, kf, edgeLeft);
    for (int x = 1; x <= 3; ++x) {
        HorizontalFilterOfGaussKernelBig(weights, s, t + x, m, kf, left[x - 1]);
    }
    int x = 4;
    // The vector loop covers whole groups of 16 and the scalar loop resumes where it stopped: at
    // width 30 it writes columns 4 to 19, leaving 20 to 25.
    if (fits) {
        QXImg::MaskRowHNeon(s, m, t, width, kf);
        x = QXImg::MaskRowHNeonEnd(width);
    }
    for (; x <= width - 5; ++x) {
        HorizontalFilterOfGaussKernelBig(weights, s + x - 4, t + x, m + x - 4, kf, inner);
    }
    for (x = width - 4; x <= width - 2; ++x) {
        HorizontalFilterOfGaussKernelBig(weights, s + width - 8, t + x, m + width - 8, kf, right[x - (width - 4)]);
    }
    HorizontalFilterOfGaussKernelSmall(weights, s + width - 1, t + width - 1, m + width - 1, kf, edgeRight);
}

/* Both passes interleaved: horizontal row y + 4 (into workRow(y + 4)) is
 * made just before output row y needs it; output row y is written after
 * source and mask row y + 4 have been read, and neither is read again at or
 * above y, so dst may be src. */
template <typename WorkRow>
void MaskInterleaved(const unsigned char* src, unsigned char* dst, unsigned char* mask, int width, int height,
                     int srcStride, int dstStride, unsigned short* kf, WorkRow workRow)
{
    const bool fits = QXImg::MaskKernelFits16(kf);
    const uint8_t* rows[9];
    int next = 0;
    for (int y = 0; y < height; ++y) {
        // Row 0 first needs rows 0 to 4; later outputs add one row each until the clamp at the
        // last row stops it.
        const int need = y + 4 < height - 1 ? y + 4 : height - 1;
        for (; next <= need; ++next) {
            const ptrdiff_t o = static_cast<ptrdiff_t>(next) * srcStride;
            MaskRowH(src + o, mask + o, workRow(next), width, kf, fits);
        }
        for (int i = 0; i < 9; ++i) {
            int p = y - 4 + i;
            // Mirrors without repeating the border row: at y = 0, p = -4 becomes 4; at height 8
            // and y = 7, p = 11 becomes 3. Mirrored rows stay within y - 4 .. y + 4, so a nine-row
            // ring still holds them.
            p = p < 0 ? -p : (p > height - 1 ? 2 * (height - 1) - p : p);
            rows[i] = workRow(p);
        }
        unsigned char* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        // The 16-bit sums hold only for light kernels: a total of 300 could reach 300 * 255 =
        // 76500, beyond 65535.
        if (fits) {
            QXImg::MaskRowVNeon(rows, out, width, kf);
        } else {
            QXImg::MaskRowVNeonWide(rows, out, width, kf);
        }
    }
}

// Compares whole spans, from the first byte to the last pixel of the last row, so planes lying
// side by side in one buffer count as overlapping. height must be at least 1.
bool PlanesOverlap(const void* a, int aStride, const void* b, int bStride, int width, int height)
{
    const size_t aLen = static_cast<size_t>(height - 1) * static_cast<size_t>(aStride) + static_cast<size_t>(width);
    const size_t bLen = static_cast<size_t>(height - 1) * static_cast<size_t>(bStride) + static_cast<size_t>(width);
    return RangesOverlap(a, aLen, b, bLen);
}

/* True when the passes may be interleaved: dst is src (or the mask) row for
 * row, or apart from both. */
bool MayInterleave(const unsigned char* src, const unsigned char* dst, const unsigned char* mask, int width,
                   int height, int srcStride, int dstStride)
{
    // Equal strides matter as much as equal starts: with srcStride 100 and dstStride 200, output
    // row 5 would land on input row 10 while only rows up to 9 have been read.
    const bool same = (dst == src || dst == mask) && dstStride == srcStride;
    return same || (!PlanesOverlap(dst, dstStride, src, srcStride, width, height) &&
                    !PlanesOverlap(dst, dstStride, mask, srcStride, width, height));
}

} // namespace

// tmp must hold width * height bytes. Bad parameters are only logged and leave dst untouched, as
// there is no status to return.
void GaussianBlur9x9U8WithMask(const unsigned char* src, unsigned char* dst, unsigned char* tmp, unsigned char* mask,
                               int width, int height, int srcStride, int dstStride, const unsigned short* kernel)
{
    if (src == nullptr || dst == nullptr || tmp == nullptr || mask == nullptr || kernel == nullptr || width < 8 ||
        height < 8 || srcStride < width || dstStride < width) {
        QX_LOGE("invalid parameter! width:%d height:%d srcStride:%d dstStride:%d, planes must be at least 8 x 8",
                width, height, srcStride, dstStride);
        return;
    }
    // Only the first five taps are read, with kernel[4] as the centre; the other half is mirrored
    // from them.
    unsigned short kf[9] = {kernel[0], kernel[1], kernel[2], kernel[3], kernel[4],
                            kernel[3], kernel[2], kernel[1], kernel[0]};
    const size_t tmpLen = static_cast<size_t>(width) * static_cast<size_t>(height);
    const bool tmpApart = !PlanesOverlap(tmp, width, src, srcStride, width, height) &&
                          !PlanesOverlap(tmp, width, mask, srcStride, width, height) &&
                          !PlanesOverlap(tmp, width, dst, dstStride, width, height);
    if (tmpApart && MayInterleave(src, dst, mask, width, height, srcStride, dstStride)) {
        MaskInterleaved(src, dst, mask, width, height, srcStride, dstStride, kf,
                        [tmp, width](int i) { return tmp + static_cast<ptrdiff_t>(i) * width; });
        return;
    }
    /* The whole horizontal pass first, then the vertical one. */
    const bool fits = QXImg::MaskKernelFits16(kf) && tmpApart;
    // fits is also off when tmp touches another plane, so these rows are then made pixel by pixel
    // instead of in groups of 16.
    for (int y = 0; y < height; ++y) {
        const ptrdiff_t o = static_cast<ptrdiff_t>(y) * srcStride;
        MaskRowH(src + o, mask + o, tmp + static_cast<ptrdiff_t>(y) * width, width, kf, fits);
    }
    size_t dstLen = static_cast<size_t>(height - 1) * static_cast<size_t>(dstStride) + static_cast<size_t>(width);
    if (RangesOverlap(tmp, tmpLen, dst, dstLen)) {
        QXImg::MaskVerticalScalar(tmp, dst, width, height, dstStride, kf);
    } else {
        QXImg::MaskVerticalNeon(tmp, dst, width, height, dstStride, kf);
    }
}

// All planes are packed with a pitch of width. Sizes 8 and 9 both run the nine-tap kernel.
extern "C" int GaussianBlurWithMask(const unsigned char* src, unsigned char* dst, unsigned char* mask, int width,
                                    int height, int ksize, float sigma)
{
    if (src == nullptr || dst == nullptr || mask == nullptr || width < 8 || height < 8 ||
        static_cast<int64_t>(width) * height > INT32_MAX) {
        QX_LOGE("invalid parameter! src:%p dst:%p mask:%p width:%d height:%d, planes must be at least 8 x 8",
                static_cast<const void*>(src), static_cast<void*>(dst), static_cast<void*>(mask), width, height);
        return QX_ERR_PARAM;
    }
    /* The intermediate plane is internal: a ring of the nine horizontal
     * rows an output row needs does, unless dst overlaps the planes it
     * reads otherwise than row for row. */
    const bool ring = MayInterleave(src, dst, mask, width, height, width, width);
    // At 1920 x 1080 the ring takes 17280 bytes instead of 2073600.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(ring ? 9 : height);
    unsigned char* tmp = static_cast<unsigned char*>(MallocAlign(size));
    if (tmp == nullptr) {
        QX_LOGE("ERROR: %s(), line = %d, mem malloc error!", __FUNCTION__, __LINE__);
        return QX_ERR_ALLOC;
    }
    // tmp is already allocated here, so this exit and the next must free it.
    if (ksize != 8 && ksize != 9) {
        QX_LOGE("not support parameter in %s\n", __FUNCTION__);
        FreeAlign(tmp);
        return QX_ERR_UNSUPPORTED;
    }
    unsigned short kernel[9] = {0};
    int s = GetGaussianKernel(9, sigma, kernel);
    if (s != 0) {
        QX_LOGE("%s error!\n", __FUNCTION__);
        FreeAlign(tmp);
        return s;
    }
    if (ring) {
        unsigned short kf[9] = {kernel[0], kernel[1], kernel[2], kernel[3], kernel[4],
                                kernel[3], kernel[2], kernel[1], kernel[0]};
        MaskInterleaved(src, dst, mask, width, height, width, width, kf,
                        [tmp, width](int i) { return tmp + static_cast<ptrdiff_t>(i % 9) * width; });
    } else {
        // The same overlap test fails again inside, so the horizontal pass reads all of src and
        // mask before dst is first written.
        GaussianBlur9x9U8WithMask(src, dst, tmp, mask, width, height, width, width, kernel);
    }
    FreeAlign(tmp);
    return QX_SUCCESS;
}
