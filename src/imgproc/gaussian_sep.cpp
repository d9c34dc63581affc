/* Separable 8-bit Gaussian members: kernel generation per member, argument
 * checks and the scalar passes. The vector passes live in
 * gaussian_sep_neon.cpp. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_sep_internal.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"

namespace QXImg {

// Blurs an 8-bit plane with a symmetric kernel in two passes: a horizontal one into work rows,
// then a vertical one from those rows into dst. The public members check their arguments, obtain a
// half kernel from sigma or from the caller, and hand it to SepGaussBlur with its radius. That
// function picks a route by how src, dst and tmp share memory: whole scalar passes, whole vector
// passes, or both interleaved row by row. The ring form takes the interleaved route with only 2r +
// 1 work rows. The engine does not check its arguments, so validation has to come first.
void SepGaussHorizontalScalar(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height,
                              const uint16_t* k, int r)
{
    // The rounding term depends only on the kernel, so one value serves the whole pass. For k =
    // {16, 64, 96} the taps total 256 and the term is 16 + 64 + 48 = 128; a flat row of 200 gives
    // (200 * 256 + 128) >> 8 = 200.
    const uint32_t R = SepRounding(k, r);
    for (int y = 0; y < height; ++y) {
        // The offset is formed in ptrdiff_t, because y * srcStride in int could overflow on a
        // large plane.
        const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* out = tmp + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            out[x] = SepTapH(row, x, width, k, r, R);
        }
    }
}

void SepGaussVerticalScalar(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k,
                            int r)
{
    const uint32_t R = SepRounding(k, r);
    // Room for 2r + 1 row pointers, so r may be at most 6.
    const uint8_t* rows[13];
    for (int y = 0; y < height; ++y) {
        for (int j = -r; j <= r; ++j) {
            // Rows beyond the plane are reflected: with height 5 and r = 2, output row 0 uses rows
            // 2, 1, 0, 1, 2.
            rows[j + r] = tmp + static_cast<ptrdiff_t>(SepMirror(y + j, height)) * width;
        }
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            out[x] = SepTapV(rows, x, k, r, R);
        }
    }
}

namespace {
// Treats both ranges as half open, so ranges that merely touch do not overlap: [100, 110) and
// [110, 120) give false.
bool RangesOverlap(const void* a, size_t aLen, const void* b, size_t bLen)
{
    uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + bLen && b0 < a0 + aLen;
}

// Counts full strides for all rows but the last, which ends at width: 10 x 3 with stride 16 spans
// 2 * 16 + 10 = 42 bytes. Padding between rows is included, so two side-by-side regions of one
// buffer can count as overlapping. Height must be at least 1, or height - 1 would wrap.
size_t PlaneBytes(int width, int height, int stride)
{
    return static_cast<size_t>(height - 1) * static_cast<size_t>(stride) + static_cast<size_t>(width);
}

/* The passes interleaved: work row i (workRow(i)) is made from source row i
 * just before output row i - r is computed from work rows i - 2r .. i
 * (mirrored at the plane's ends). Output row y is written after source row
 * y + r has been read, and no source row at or above y is read after it. */
template <typename WorkRow>
void Interleaved(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height,
                 const uint16_t* k, int r, WorkRow workRow)
{
    const uint8_t* rows[13];
    int next = 0;
    for (int y = 0; y < height; ++y) {
        // Stops at the last source row. With height 5 and r = 2, need runs 2, 3, 4, 4, 4, so
        // output row 0 triggers three horizontal rows and the final two trigger none.
        const int need = y + r < height - 1 ? y + r : height - 1;
        // next carries over between output rows, so a source row is filtered once and is not read
        // again after dst may have replaced it.
        for (; next <= need; ++next) {
            SepGaussRowHNeon(src + static_cast<ptrdiff_t>(next) * srcStride, workRow(next), width, k, r);
        }
        for (int j = -r; j <= r; ++j) {
            rows[j + r] = workRow(SepMirror(y + j, height));
        }
        SepGaussRowVNeon(rows, dst + static_cast<ptrdiff_t>(y) * dstStride, width, k, r);
    }
}
} // namespace

void SepGaussHorizontalNeon(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height, const uint16_t* k,
                            int r)
{
    for (int y = 0; y < height; ++y) {
        SepGaussRowHNeon(src + static_cast<ptrdiff_t>(y) * srcStride, tmp + static_cast<ptrdiff_t>(y) * width, width,
                         k, r);
    }
}

void SepGaussVerticalNeon(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k,
                          int r)
{
    const uint8_t* rows[13];
    for (int y = 0; y < height; ++y) {
        for (int j = -r; j <= r; ++j) {
            rows[j + r] = tmp + static_cast<ptrdiff_t>(SepMirror(y + j, height)) * width;
        }
        SepGaussRowVNeon(rows, dst + static_cast<ptrdiff_t>(y) * dstStride, width, k, r);
    }
}

bool SepPlanesOverlap(const void* a, int aStride, const void* b, int bStride, int width, int height)
{
    return RangesOverlap(a, PlaneBytes(width, height, aStride), b, PlaneBytes(width, height, bStride));
}

void SepGaussBlur(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height, int srcStride, int dstStride,
                  const uint16_t* k, int r)
{
    // tmp is packed, so its span is width * height without padding.
    size_t tmpLen = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool overlap = RangesOverlap(tmp, tmpLen, src, PlaneBytes(width, height, srcStride)) ||
                   RangesOverlap(tmp, tmpLen, dst, PlaneBytes(width, height, dstStride));
    // When the work plane shares bytes with src or dst, the result depends on the order of loads
    // and stores. The scalar passes keep that order to one output byte at a time, where a vector
    // step would load many bytes before storing.
    if (overlap) {
        SepGaussHorizontalScalar(src, srcStride, tmp, width, height, k, r);
        SepGaussVerticalScalar(tmp, dst, dstStride, width, height, k, r);
        return;
    }
    // Equal pointers alone are not enough for interleaving. With src == dst, strides 100 and 200
    // and r = 2, output row 3 would land on source row 6 when only rows 0 to 5 had been read.
    const bool sameRows = src == dst && srcStride == dstStride;
    if (!sameRows && SepPlanesOverlap(src, srcStride, dst, dstStride, width, height)) {
        // Finishes reading src before the first write to dst; tmp is known here to be disjoint
        // from both.
        SepGaussHorizontalNeon(src, srcStride, tmp, width, height, k, r);
        SepGaussVerticalNeon(tmp, dst, dstStride, width, height, k, r);
        return;
    }
    Interleaved(src, srcStride, dst, dstStride, width, height, k, r,
                [tmp, width](int i) { return tmp + static_cast<ptrdiff_t>(i) * width; });
}

// For example, r = 2 and width 640 need 5 * 640 = 3200 bytes, whatever the height.
size_t SepGaussRingBytes(int width, int r)
{
    return static_cast<size_t>(2 * r + 1) * static_cast<size_t>(width);
}

void SepGaussBlurRing(const uint8_t* src, uint8_t* dst, uint8_t* ring, int width, int height, int srcStride,
                      int dstStride, const uint16_t* k, int r)
{
    const int slots = 2 * r + 1;
    // Row i reuses the slot of row i - slots, which is no longer needed. With r = 2, row 5
    // replaces row 0 just before output row 3, which reads rows 1 to 5. Unlike SepGaussBlur, there
    // is no overlap test or fallback route here.
    Interleaved(src, srcStride, dst, dstStride, width, height, k, r,
                [ring, width, slots](int i) { return ring + static_cast<ptrdiff_t>(i % slots) * width; });
}

} // namespace QXImg

using QXImg::SepGaussArgsValid;
using QXImg::SepGaussBlur;

/* The argument failure of a separable member, on behalf of `func`. */
#define QX_SEP_LOG_INVALID(func)                                                                                    \
    QX_LOGE_IN(func, "invalid parameter! src:%p dst:%p tmp:%p width:%d height:%d srcStride:%d dstStride:%d",        \
               static_cast<const void*>(src), static_cast<const void*>(dst), static_cast<const void*>(tmp), width, \
               height, srcStride, dstStride)

namespace {

/* The sigma form of a separable member of `taps` taps: checks, the kernel
 * for sigma, both passes. Its messages name the member `func`. */
template <int taps>
int SigmaMember(const char* func, const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width,
                int height, int srcStride, int dstStride, float sigma)
{
    if (!SepGaussArgsValid(src, dst, tmp, width, height, srcStride, dstStride)) {
        QX_SEP_LOG_INVALID(func);
        return QX_ERR_PARAM;
    }
    // The engine reads only the first taps / 2 + 1 entries, k[0..2] for five taps, with the centre
    // tap last.
    unsigned short k[taps] = {0};
    int s = GetGaussianKernel(taps, sigma, k);
    // A kernel failure is passed on with its own status, before dst or tmp is touched.
    if (s != 0) {
        QX_LOGE_IN(func, "%s error!\n", func);
        return s;
    }
    SepGaussBlur(src, dst, tmp, width, height, srcStride, dstStride, k, taps / 2);
    return QX_SUCCESS;
}

}  // namespace

int GaussianBlur5x5U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize)
{
    // Only larger sizes are refused, and before the other arguments are checked. A smaller ksize
    // is accepted but does not shorten the kernel: five taps are used regardless.
    if (ksize > 5) {
        QX_LOGE("kernel length should be <= 5!\n");
        return QX_ERR_UNSUPPORTED;
    }
    return SigmaMember<5>(__FUNCTION__, src, dst, tmp, width, height, srcStride, dstStride, sigma);
}

int GaussianBlur7x7U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize)
{
    (void)ksize;
    return SigmaMember<7>(__FUNCTION__, src, dst, tmp, width, height, srcStride, dstStride, sigma);
}

int GaussianBlur9x9U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize)
{
    (void)ksize;
    return SigmaMember<9>(__FUNCTION__, src, dst, tmp, width, height, srcStride, dstStride, sigma);
}

int GaussianBlur11x11U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                        int srcStride, int dstStride, float sigma, int ksize)
{
    (void)ksize;
    return SigmaMember<11>(__FUNCTION__, src, dst, tmp, width, height, srcStride, dstStride, sigma);
}

// Thirteen taps give r = 6, the largest radius the 13-entry row tables can hold.
int GaussianBlur13x13U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                        int srcStride, int dstStride, float sigma, int ksize)
{
    (void)ksize;
    return SigmaMember<13>(__FUNCTION__, src, dst, tmp, width, height, srcStride, dstStride, sigma);
}

// Takes the half kernel directly, three entries for r = 2, outermost first. Nothing is returned,
// so a rejected call shows only in the log and leaves dst unwritten.
void GaussianBlur5x5U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                       int srcStride, int dstStride, const unsigned short* kernel)
{
    if (kernel == nullptr || !SepGaussArgsValid(src, dst, tmp, width, height, srcStride, dstStride)) {
        // The message does not print kernel, so a line whose listed values are all valid points to
        // a null kernel.
        QX_SEP_LOG_INVALID(__FUNCTION__);
        return;
    }
    SepGaussBlur(src, dst, tmp, width, height, srcStride, dstStride, kernel, 2);
}

void GaussianBlur9x9U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                       int srcStride, int dstStride, const unsigned short* kernel)
{
    if (kernel == nullptr || !SepGaussArgsValid(src, dst, tmp, width, height, srcStride, dstStride)) {
        QX_SEP_LOG_INVALID(__FUNCTION__);
        return;
    }
    // Radius 4 means kernel must supply five entries, k[0..4].
    SepGaussBlur(src, dst, tmp, width, height, srcStride, dstStride, kernel, 4);
}

void GaussianBlur11x11U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                         int srcStride, int dstStride, const unsigned short* kernel)
{
    if (kernel == nullptr || !SepGaussArgsValid(src, dst, tmp, width, height, srcStride, dstStride)) {
        QX_SEP_LOG_INVALID(__FUNCTION__);
        return;
    }
    // Radius 5 means kernel must supply six entries, k[0..5].
    SepGaussBlur(src, dst, tmp, width, height, srcStride, dstStride, kernel, 5);
}
