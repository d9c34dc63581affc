/* Median, maximum and minimum filters and 256-bin histograms of 8-bit planes. */
#include "quilex/imgproc/rank_filter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imgproc/neon_lanes.h"
#include "imgproc/window_extreme.h"
#include "quilex/bounded/securec.h"
#include "quilex/neon.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

inline unsigned char Min8(unsigned char a, unsigned char b)
{
    return a < b ? a : b;
}

inline unsigned char Max8(unsigned char a, unsigned char b)
{
    return a > b ? a : b;
}

// Limits c to the range spanned by a and b, which is the median of three: for 9, 2, 5 the inner
// minimum is 2, the maximum with c is 5, and the minimum with 9 leaves 5.
inline unsigned char Med3(unsigned char a, unsigned char b, unsigned char c)
{
    return Min8(Max8(Min8(a, b), c), Max8(a, b));
}

inline uint8x16_t Med3(uint8x16_t a, uint8x16_t b, uint8x16_t c)
{
    return vminq_u8(vmaxq_u8(vminq_u8(a, b), c), vmaxq_u8(a, b));
}

/* out[x] = med3(a[x], b[x], c[x]) for x in [from, to). */
void Med3Rows(const unsigned char* a, const unsigned char* b, const unsigned char* c, unsigned char* out, int from,
              int to)
{
    // One x runs through all the loops, each taking over where the one before stopped: 40 pixels
    // are done as 32 in vectors and 8 one by one.
    int x = from;
#if !defined(__aarch64__) && defined(__AVX2__)
    /* x86 with AVX2: the same three-way median, 32 bytes per step. */
    for (; x + 32 <= to; x += 32) {
        const __m256i va = QxNeon::Load32(a + x);
        const __m256i vb = QxNeon::Load32(b + x);
        const __m256i med = _mm256_min_epu8(_mm256_max_epu8(_mm256_min_epu8(va, vb), QxNeon::Load32(c + x)),
                                            _mm256_max_epu8(va, vb));
        QxNeon::Store32(out + x, med);
    }
#endif
    for (; x + 16 <= to; x += 16) {
        vst1q_u8(out + x, Med3(vld1q_u8(a + x), vld1q_u8(b + x), vld1q_u8(c + x)));
    }
    for (; x < to; ++x) {
        out[x] = Med3(a[x], b[x], c[x]);
    }
}

/* Horizontal 3-tap medians of a row, its end pixels copied. */
void RowMedians(const unsigned char* in, unsigned char* out, int width)
{
    // Needs a width of at least 1; at width 1 both copies hit the same pixel.
    out[0] = in[0];
    out[width - 1] = in[width - 1];
    if (width > 2) {
        // The output is shifted by one so that out[x + 1] gets the median of in[x] to in[x + 2]:
        // at width 5, x runs from 0 to 2 and fills pixels 1 to 3.
        Med3Rows(in, in + 1, in + 2, out + 1, 0, width - 2);
    }
}

// The plane must hold one whole window: a radius of 2 needs at least 5 x 5. Radius 0 is accepted.
bool ValidWindowPlane(const void* a, const void* b, int width, int height, int stride, int r)
{
    return a != nullptr && b != nullptr && r >= 0 && width >= 2 * r + 1 && height >= 2 * r + 1 && stride >= width;
}

/* Window extremes of the interior (the window never leaves the plane), the
 * border band r pixels wide copied from src. Streams the extremes a few rows
 * behind the rows it reads, so dst may be src. false when the row buffers
 * are not obtained (nothing is written then). */
bool ExtremeFilter(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int r, bool isMax)
{
    QxImgproc::WindowExtreme extreme(width, height, r, r, isMax);
    if (!extreme.Ok()) {
        return false;
    }
    auto load = [&](int k, uint8_t*) { return static_cast<const uint8_t*>(src + static_cast<size_t>(k) * stride); };
    auto emit = [&](int y, const uint8_t* ext) {
        const unsigned char* in = src + static_cast<size_t>(y) * stride;
        unsigned char* out = dst + static_cast<size_t>(y) * stride;
        // Rows whose window would leave the plane are copied whole. memmove is used since in and
        // out are the same row when dst is src.
        if (y < r || y >= height - r) {
            std::memmove(out, in, static_cast<size_t>(width));
            return;
        }
        std::memmove(out, in, static_cast<size_t>(r));
        // A null ext leaves the middle of the row as it is, for rows whose extremes went straight
        // into dst.
        if (ext != nullptr) {
            std::memcpy(out + r, ext + r, static_cast<size_t>(width - 2 * r));
        }
        std::memmove(out + width - r, in + width - r, static_cast<size_t>(r));
    };
    // With width 20 and radius 3 the interior is 14 pixels and emit copies the extremes in; from
    // 16 up RunInto is used.
    if (width - 2 * r < 16) {
        extreme.Run(load, emit);
        return true;
    }
    /* Interior rows take their extremes straight into dst. */
    auto dest = [&](int y) -> uint8_t* {
        // Null for the same rows that emit copies whole, so the two conditions must stay alike.
        return y < r || y >= height - r ? nullptr : dst + static_cast<size_t>(y) * stride;
    };
    extreme.RunInto(r, width - r, load, dest, emit);
    return true;
}

/* The same one window at a time, for when the row buffers are not obtained
 * by the two-plane forms (they report nothing). */
void ExtremeFilterDirect(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int r,
                         bool isMax)
{
    // Reads the src window anew for each interior pixel, (2r + 1) squared reads, so dst must be a
    // different plane: rows already written are still needed by the rows below.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + x;
            unsigned char v = src[i];
            if (y >= r && y < height - r && x >= r && x < width - r) {
                for (int dy = -r; dy <= r; ++dy) {
                    const unsigned char* row = src + static_cast<size_t>(y + dy) * stride;
                    for (int dx = -r; dx <= r; ++dx) {
                        v = isMax ? Max8(v, row[x + dx]) : Min8(v, row[x + dx]);
                    }
                }
            }
            dst[i] = v;
        }
    }
}

}  // namespace

unsigned char Median(unsigned char* values, int n)
{
    if (values == nullptr || n < 1) {
        QX_LOGE("invalid parameter, n:%d", n);
        return 0;
    }
    // Exchange sort stopped after position n / 2, since later positions do not affect the result.
    // The caller's array is reordered: 5, 1, 4 becomes 1, 4, 5 and 4 is returned. For an even n
    // the result is the upper of the two middle values.
    for (int i = 0; i <= n / 2; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (values[j] < values[i]) {
                unsigned char t = values[i];
                values[i] = values[j];
                values[j] = t;
            }
        }
    }
    return values[n / 2];
}

int MedianFilter3x3(unsigned char* src, unsigned char* dst, unsigned char* scratch, int width, int height,
                    int stride)
{
    // Two rows are the minimum because row 1 is read ahead of the loop; with exactly two, both are
    // plain copies.
    if (src == nullptr || dst == nullptr || scratch == nullptr || width < 1 || height < 2 || stride < width) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d", width, height, stride);
        return QX_ERR_PARAM;
    }
    auto srcRow = [&](int y) { return src + static_cast<size_t>(y) * stride; };
    auto scratchRow = [&](int y) { return scratch + static_cast<size_t>(y) * stride; };
    /* Row medians one row ahead of the output row that needs them, so that
     * both stay in the cache; dst row y is written after source row y + 1 is
     * read, which lets dst be src. */
    RowMedians(srcRow(0), scratchRow(0), width);
    RowMedians(srcRow(1), scratchRow(1), width);
    if (memcpy_s(dst, static_cast<size_t>(width), src, static_cast<size_t>(width)) != 0) {
        QX_LOGE("memcpy_s error.");
        return QX_ERR_SECUREC;
    }
    // Gives the median of three row medians, which can differ from the median of all nine: rows 1
    // 2 9, 3 4 8 and 5 6 7 have medians 2, 4, 6 and yield 4, not 5.
    for (int y = 1; y < height - 1; ++y) {
        // Only the row below is new here; the medians of rows y - 1 and y are still in scratch
        // from earlier steps, so scratch needs the plane's stride and height and must not overlap
        // src or dst.
        RowMedians(srcRow(y + 1), scratchRow(y + 1), width);
        unsigned char* out = dst + static_cast<size_t>(y) * stride;
        const unsigned char* in = srcRow(y);
        out[0] = in[0];
        out[width - 1] = in[width - 1];
        Med3Rows(scratchRow(y - 1), scratchRow(y), scratchRow(y + 1), out, 1, width - 1);
    }
    const size_t last = static_cast<size_t>(height - 1) * stride;
    if (memcpy_s(dst + last, static_cast<size_t>(width), src + last, static_cast<size_t>(width)) != 0) {
        QX_LOGE("memcpy_s error.");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

void MaxFilter(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    if (!ValidWindowPlane(src, dst, width, height, stride, radius)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return;
    }
    if (!ExtremeFilter(src, dst, width, height, stride, radius, true)) {
        ExtremeFilterDirect(src, dst, width, height, stride, radius, true);
    }
}

void MinFilter(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    if (!ValidWindowPlane(src, dst, width, height, stride, radius)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return;
    }
    if (!ExtremeFilter(src, dst, width, height, stride, radius, false)) {
        ExtremeFilterDirect(src, dst, width, height, stride, radius, false);
    }
}

// In-place form. It reports an allocation failure instead of falling back on ExtremeFilterDirect,
// which would read pixels it had already replaced.
int MaxFilter(unsigned char* plane, int width, int height, int stride, int radius)
{
    if (!ValidWindowPlane(plane, plane, width, height, stride, radius)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return QX_ERR_PARAM;
    }
    if (!ExtremeFilter(plane, plane, width, height, stride, radius, true)) {
        printf("MALLOC_ERROR: MALLOC failed in %s!\n", "MaxFilter");
        return QX_ERR_ALLOC;
    }
    return QX_SUCCESS;
}

int HistStat(unsigned char* src, unsigned int* hist, int width, int height, int stride, int step)
{
    if (src == nullptr || hist == nullptr || step < 1 || width < 0 || height < 0 || stride < width) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, step:%d", width, height, stride, step);
        return QX_ERR_PARAM;
    }
    if (memset_s(hist, 256 * sizeof(unsigned int), 0, 256 * sizeof(unsigned int)) != 0) {
        return QX_ERR_SECUREC;
    }
    // One sample per whole step: at width 10 and step 3 the columns are 0, 3 and 6, and column 9
    // is skipped since 9 exceeds 10 - 3.
    for (int y = 0; y <= height - step; y += step) {
        const unsigned char* row = src + static_cast<size_t>(y) * stride;
        for (int x = 0; x <= width - step; x += step) {
            ++hist[row[x]];
        }
    }
    return QX_SUCCESS;
}

int HistStatSum(unsigned char* src, unsigned int* hist, int width, int height, int stride, int step)
{
    int ret = HistStat(src, hist, width, height, stride, step);
    if (ret == QX_SUCCESS) {
        // Accumulates in place, after which hist[255] is the number of pixels sampled.
        StatHistogramCDF(hist, hist);
    }
    return ret;
}

void StatHistogramCDF(unsigned int* src, unsigned int* dst)
{
    if (src == nullptr || dst == nullptr) {
        return;
    }
    unsigned int sum = 0;
    for (int v = 0; v < 256; ++v) {
        // src[v] is read before dst[v] is written, so both may be the same array; counts 2, 0, 3
        // become 2, 2, 5.
        sum += src[v];
        dst[v] = sum;
    }
}
