/* Median, maximum and minimum filters and 256-bin histograms of 8-bit planes. */
#include "quilex/imgproc/rank_filter.h"

#include <cstdint>
#include <cstdio>

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

inline unsigned char Min8(unsigned char a, unsigned char b)
{
    return a < b ? a : b;
}

inline unsigned char Max8(unsigned char a, unsigned char b)
{
    return a > b ? a : b;
}

inline unsigned char Med3(unsigned char a, unsigned char b, unsigned char c)
{
    return Min8(Max8(Min8(a, b), c), Max8(a, b));
}

/* Window extremes of the interior (the window never leaves the plane), then
 * the border band r pixels wide copied from src. */
template <bool kMax>
void ExtremeFilter(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int r)
{
    for (int y = r; y < height - r; ++y) {
        for (int x = r; x < width - r; ++x) {
            unsigned char v = src[static_cast<size_t>(y) * stride + x];
            for (int dy = -r; dy <= r; ++dy) {
                const unsigned char* row = src + static_cast<size_t>(y + dy) * stride;
                for (int dx = -r; dx <= r; ++dx) {
                    v = kMax ? Max8(v, row[x + dx]) : Min8(v, row[x + dx]);
                }
            }
            dst[static_cast<size_t>(y) * stride + x] = v;
        }
    }
    for (int y = 0; y < height; ++y) {
        const bool borderRow = y < r || y >= height - r;
        for (int x = 0; x < width; ++x) {
            if (borderRow || x < r || x >= width - r) {
                dst[static_cast<size_t>(y) * stride + x] = src[static_cast<size_t>(y) * stride + x];
            }
        }
    }
}

bool ValidWindowPlane(const void* a, const void* b, int width, int height, int stride, int r)
{
    return a != nullptr && b != nullptr && r >= 0 && width >= 2 * r + 1 && height >= 2 * r + 1 && stride >= width;
}

}  // namespace

unsigned char Median(unsigned char* values, int n)
{
    if (values == nullptr || n < 1) {
        QX_LOGE("invalid parameter, n:%d", n);
        return 0;
    }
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
    if (src == nullptr || dst == nullptr || scratch == nullptr || width < 1 || height < 2 || stride < width) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d", width, height, stride);
        return QX_ERR_PARAM;
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = src + static_cast<size_t>(y) * stride;
        unsigned char* out = scratch + static_cast<size_t>(y) * stride;
        out[0] = in[0];
        out[width - 1] = in[width - 1];
        for (int x = 1; x < width - 1; ++x) {
            out[x] = Med3(in[x - 1], in[x], in[x + 1]);
        }
    }
    if (memcpy_s(dst, static_cast<size_t>(width), src, static_cast<size_t>(width)) != 0) {
        QX_LOGE("memcpy_s error.");
        return QX_ERR_SECUREC;
    }
    for (int y = 1; y < height - 1; ++y) {
        const unsigned char* up = scratch + static_cast<size_t>(y - 1) * stride;
        const unsigned char* mid = scratch + static_cast<size_t>(y) * stride;
        const unsigned char* down = scratch + static_cast<size_t>(y + 1) * stride;
        const unsigned char* in = src + static_cast<size_t>(y) * stride;
        unsigned char* out = dst + static_cast<size_t>(y) * stride;
        out[0] = in[0];
        out[width - 1] = in[width - 1];
        for (int x = 1; x < width - 1; ++x) {
            out[x] = Med3(up[x], mid[x], down[x]);
        }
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
    ExtremeFilter<true>(src, dst, width, height, stride, radius);
}

void MinFilter(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    if (!ValidWindowPlane(src, dst, width, height, stride, radius)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return;
    }
    ExtremeFilter<false>(src, dst, width, height, stride, radius);
}

int MaxFilter(unsigned char* plane, int width, int height, int stride, int radius)
{
    if (!ValidWindowPlane(plane, plane, width, height, stride, radius)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return QX_ERR_PARAM;
    }
    const size_t n = static_cast<size_t>(height) * stride;
    unsigned char* work = static_cast<unsigned char*>(MallocAlign(n));
    if (work == nullptr) {
        printf("MALLOC_ERROR: MALLOC failed in %s!\n", "MaxFilter");
        return QX_ERR_ALLOC;
    }
    ExtremeFilter<true>(plane, work, width, height, stride, radius);
    int ret = QX_SUCCESS;
    if (memcpy_s(plane, n, work, n) != 0) {
        QX_LOGE("memcpy_s error.");
        ret = QX_ERR_SECUREC;
    }
    FreeAlign(work);
    return ret;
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
        sum += src[v];
        dst[v] = sum;
    }
}
