/* Box means of the guided filters. The iterative and direct forms replicate
 * the edge pixels and divide by the full area (2r+1)^2; the integral forms clip
 * the window to the image and divide by the clipped area. */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/box_filter.h"
#include "gf_box_filter_internal.h"
#include "quilex/neon.h"
#include "quilex/runtime/parallel.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Ring slots are 8 bytes apart whatever their type. */
constexpr size_t kRingSlotBytes = 8;

/* The largest radius whose window area (2r + 1)^2 fits a signed 32-bit value. */
constexpr int kMaxRadius = 23169;

/* A negative radius would wrap the scratch size (and the window would run
 * backwards); one above kMaxRadius would overflow the area. */
bool RadiusUsable(const char* func, int radius)
{
    if (radius < 0 || radius > kMaxRadius) {
        QX_LOGE_IN(func, "invalid radius %d", radius);
        return false;
    }
    return true;
}

inline int32_t RoundedMean(int32_t total, int32_t area)
{
    return (total + area / 2) / area;
}

inline uint32_t RoundedMean(uint32_t total, uint32_t area)
{
    return (total + area / 2u) / area;
}

/* Sum of column `col` of the copy over the clamped rows y-r..y+r. */
template <typename T, typename Acc>
inline Acc ColumnSum(const T* copy, int col, int y, int r, int height, int stride)
{
    Acc sum = 0;
    for (int yy = y - r; yy <= y + r; ++yy) {
        sum += static_cast<Acc>(copy[static_cast<size_t>(Clamp(yy, 0, height - 1)) * stride + col]);
    }
    return sum;
}

/* The ring-of-column-sums mean of the copy into dst. */
template <typename T, typename Acc>
void IterMeanRows(const T* copy, T* dst, Acc* ring, int width, int height, int stride, int r)
{
    const int g = 2 * r + 1;
    const Acc area = static_cast<Acc>(g * g);
    for (int y = 0; y < height; ++y) {
        Acc total = 0;
        for (int c = -r; c <= r; ++c) {
            ring[c + r] = ColumnSum<T, Acc>(copy, Clamp(c, 0, width - 1), y, r, height, stride);
            total += ring[c + r];
        }
        T* out = dst + static_cast<size_t>(y) * stride;
        out[0] = static_cast<T>(RoundedMean(total, area));
        for (int x = 1; x < width; ++x) {
            Acc& slot = ring[(x - 1) % g];
            total -= slot;
            slot = ColumnSum<T, Acc>(copy, Clamp(x + r, 0, width - 1), y, r, height, stride);
            total += slot;
            out[x] = static_cast<T>(RoundedMean(total, area));
        }
    }
}

/* Scratch of the iterative filters: the ring, then a copy of the plane. */
template <typename T, typename Acc>
struct IterScratch {
    void* base;
    Acc* ring;
    T* copy;
};

template <typename T, typename Acc>
IterScratch<T, Acc> AllocIterScratch(int height, int stride, int r)
{
    const size_t ringBytes = static_cast<size_t>(2 * r + 1) * kRingSlotBytes;
    void* base = MallocAlign(ringBytes + static_cast<size_t>(height) * stride * sizeof(T));
    IterScratch<T, Acc> s{base, nullptr, nullptr};
    if (base != nullptr) {
        /* Slots are kRingSlotBytes apart; Acc (4 bytes) is stored packed at the front. */
        s.ring = static_cast<Acc*>(base);
        s.copy = reinterpret_cast<T*>(static_cast<unsigned char*>(base) + ringBytes);
    }
    return s;
}

int BoxfilterIterImpl(short* src, short* dst, int width, int height, int stride, int radius)
{
    if (!RadiusUsable(__FUNCTION__, radius)) {
        return QX_ERR_PARAM;
    }
    IterScratch<short, int32_t> s = AllocIterScratch<short, int32_t>(height, stride, radius);
    if (s.base == nullptr) {
        QX_LOGE(" %s malloc boxMem failed\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    const size_t bytes = static_cast<size_t>(height) * stride * sizeof(short);
    if (memcpy_s(s.copy, bytes, src, bytes) != 0) {
        QX_LOGE("memcpy_s return error, %s \n", __FUNCTION__);
        FreeAlign(s.base);
        return QX_ERR_SECUREC;
    }
    IterMeanRows<short, int32_t>(s.copy, dst, s.ring, width, height, stride, radius);
    FreeAlign(s.base);
    return QX_SUCCESS;
}

/* Window sum of an integral image over the window rows top..bottom and
 * columns left..right: ((S(b,r) - S(b,l-1)) - S(t-1,r)) + S(t-1,l-1), leaving
 * out the terms outside the image. */
template <typename Acc>
inline Acc IntegralWindow(const Acc* s, int stride, int top, int bottom, int left, int right)
{
    Acc sum = s[static_cast<size_t>(bottom) * stride + right];
    if (left > 0) {
        sum = sum - s[static_cast<size_t>(bottom) * stride + left - 1];
    }
    if (top > 0) {
        sum = sum - s[static_cast<size_t>(top - 1) * stride + right];
    }
    if (left > 0 && top > 0) {
        sum = sum + s[static_cast<size_t>(top - 1) * stride + left - 1];
    }
    return sum;
}

/* Integral image of the first width columns: row pass, then column pass. */
template <typename In, typename Acc>
void BuildIntegral(const In* src, Acc* s, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const In* in = src + static_cast<size_t>(y) * stride;
        Acc* row = s + static_cast<size_t>(y) * stride;
        row[0] = static_cast<Acc>(in[0]);
        for (int x = 1; x < width; ++x) {
            row[x] = row[x - 1] + static_cast<Acc>(in[x]);
        }
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 1; y < height; ++y) {
            s[static_cast<size_t>(y) * stride + x] += s[static_cast<size_t>(y - 1) * stride + x];
        }
    }
}

/* Columns per block of the float integral image's column pass. */
constexpr int kColumnBlock = 64;

/* The float integral image, padding columns zero: the running sum along
 * each row (rows on the task runtime's workers), then down each column
 * (blocks of columns on the workers, four columns a step). Every element
 * gets the same additions in the same order as in BuildIntegral. */
void BuildFloatIntegral(const float* src, float* s, int width, int height, int stride)
{
    ParallelRows(0, height, [=](int first, int last) {
        for (int y = first; y < last; ++y) {
            const float* in = src + static_cast<size_t>(y) * stride;
            float* row = s + static_cast<size_t>(y) * stride;
            row[0] = in[0];
            for (int x = 1; x < width; ++x) {
                row[x] = row[x - 1] + in[x];
            }
            for (int x = width; x < stride; ++x) {
                row[x] = 0.0f;
            }
        }
    });
    const int blocks = (width + kColumnBlock - 1) / kColumnBlock;
    ParallelRows(0, blocks, [=](int first, int last) {
        for (int b = first; b < last; ++b) {
            const int x0 = b * kColumnBlock;
            const int x1 = std::min(width, x0 + kColumnBlock);
            for (int y = 1; y < height; ++y) {
                float* row = s + static_cast<size_t>(y) * stride;
                const float* prev = row - stride;
                int x = x0;
                for (; x + 4 <= x1; x += 4) {
                    vst1q_f32(row + x, vaddq_f32(vld1q_f32(row + x), vld1q_f32(prev + x)));
                }
                for (; x < x1; ++x) {
                    row[x] += prev[x];
                }
            }
        }
    });
}

/* Output row y of the integral-image mean: clipped windows at the borders
 * one pixel at a time, the interior (window inside the row) four at a
 * time; both evaluate IntegralWindow's sum and divide by the clipped area. */
void IntegralMeanRow(const float* s, float* dst, int width, int height, int stride, int r, int y)
{
    const int top = y - r < 0 ? 0 : y - r;
    const int bottom = y + r > height - 1 ? height - 1 : y + r;
    float* out = dst + static_cast<size_t>(y) * stride;
    auto one = [&](int x) {
        const int left = x - r < 0 ? 0 : x - r;
        const int right = x + r > width - 1 ? width - 1 : x + r;
        const float sum = IntegralWindow<float>(s, stride, top, bottom, left, right);
        const int area = (bottom - top + 1) * (right - left + 1);
        out[x] = sum / static_cast<float>(area < 1 ? 1 : area);
    };
    const int interiorBegin = std::min(r + 1, width);
    const int interiorEnd = std::max(width - r, interiorBegin);
    int x = 0;
    for (; x < interiorBegin; ++x) {
        one(x);
    }
    const float* sb = s + static_cast<size_t>(bottom) * stride;
    const float32x4_t area = vdupq_n_f32(static_cast<float>((bottom - top + 1) * (2 * r + 1)));
    if (top > 0) {
        const float* st = s + static_cast<size_t>(top - 1) * stride;
        for (; x + 4 <= interiorEnd; x += 4) {
            float32x4_t sum = vsubq_f32(vld1q_f32(sb + x + r), vld1q_f32(sb + x - r - 1));
            sum = vaddq_f32(vsubq_f32(sum, vld1q_f32(st + x + r)), vld1q_f32(st + x - r - 1));
            vst1q_f32(out + x, QxDivq(sum, area));
        }
    } else {
        for (; x + 4 <= interiorEnd; x += 4) {
            const float32x4_t sum = vsubq_f32(vld1q_f32(sb + x + r), vld1q_f32(sb + x - r - 1));
            vst1q_f32(out + x, QxDivq(sum, area));
        }
    }
    for (; x < width; ++x) {
        one(x);
    }
}

/* The integral-image mean with the integral image in `s` (height x stride
 * floats). */
void BoxfilterIterFMat(const float* src, float* dst, float* s, int width, int height, int stride, int radius)
{
    BuildFloatIntegral(src, s, width, height, stride);
    QX_LOGI("%s  use new boxfilterIterF \n", __FUNCTION__);
    ParallelRows(0, height, [=](int first, int last) {
        for (int y = first; y < last; ++y) {
            IntegralMeanRow(s, dst, width, height, stride, radius, y);
        }
    });
}

/* Output row y of the direct mean from the copy: each column's sum over the
 * clamped rows y-r..y+r (top to bottom, four columns at a time), then each
 * pixel's total of the clamped columns x-r..x+r (left to right, four pixels
 * at a time inside the row), divided by the full area. */
void DirectMeanRow(const float* copy, float* dst, float* column, int width, int height, int stride, int r, int y,
                   float area)
{
    int c = 0;
    for (; c + 4 <= width; c += 4) {
        float32x4_t col = vdupq_n_f32(0.0f);
        for (int yy = y - r; yy <= y + r; ++yy) {
            col = vaddq_f32(col, vld1q_f32(copy + static_cast<size_t>(Clamp(yy, 0, height - 1)) * stride + c));
        }
        vst1q_f32(column + c, col);
    }
    for (; c < width; ++c) {
        float col = 0.0f;
        for (int yy = y - r; yy <= y + r; ++yy) {
            col = col + copy[static_cast<size_t>(Clamp(yy, 0, height - 1)) * stride + c];
        }
        column[c] = col;
    }
    float* out = dst + static_cast<size_t>(y) * stride;
    auto one = [&](int x) {
        float total = 0.0f;
        for (int cc = x - r; cc <= x + r; ++cc) {
            total = total + column[Clamp(cc, 0, width - 1)];
        }
        out[x] = total / area;
    };
    const int interiorBegin = std::min(r, width);
    const int interiorEnd = std::max(width - r, interiorBegin);
    int x = 0;
    for (; x < interiorBegin; ++x) {
        one(x);
    }
    const float32x4_t areaV = vdupq_n_f32(area);
    for (; x + 4 <= interiorEnd; x += 4) {
        float32x4_t total = vdupq_n_f32(0.0f);
        for (int d = -r; d <= r; ++d) {
            total = vaddq_f32(total, vld1q_f32(column + x + d));
        }
        vst1q_f32(out + x, QxDivq(total, areaV));
    }
    for (; x < width; ++x) {
        one(x);
    }
}

/* The direct mean through a copy of the plane in `copy` (so that dst may
 * be src): rows on the task runtime's workers. 0, -989 or -1000. */
int BoxfilterIterFIter(const float* src, float* dst, float* copy, int width, int height, int stride, int r)
{
    QX_LOGD("%s  use new boxfilterIterF \n", __FUNCTION__);
    const size_t bytes = static_cast<size_t>(height) * stride * sizeof(float);
    if (memcpy_s(copy, bytes, src, bytes) != 0) {
        QX_LOGE("memcpy_s return error, %s \n", __FUNCTION__);
        return QX_ERR_SECUREC;
    }
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    std::atomic<bool> failed{false};
    ParallelRows(0, height, [&](int first, int last) {
        float* column = new (std::nothrow) float[static_cast<size_t>(width)];
        if (column == nullptr) {
            failed = true;
            return;
        }
        for (int y = first; y < last; ++y) {
            DirectMeanRow(copy, dst, column, width, height, stride, r, y, area);
        }
        delete[] column;
    });
    if (failed) {
        QX_LOGE(" %s malloc BOXmem failed\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    return QX_SUCCESS;
}

}  // namespace

int BoxfilterIterS16(short* src, short* dst, int width, int height, int stride, int radius)
{
    return BoxfilterIterImpl(src, dst, width, height, stride, radius);
}

int BoxfilterIterU16(unsigned short* src, unsigned short* dst, int width, int height, int stride, int radius)
{
    if (!RadiusUsable(__FUNCTION__, radius)) {
        return QX_ERR_PARAM;
    }
    IterScratch<unsigned short, uint32_t> s = AllocIterScratch<unsigned short, uint32_t>(height, stride, radius);
    if (s.base == nullptr) {
        QX_LOGE(" %s malloc BOXmem failed\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    const size_t bytes = static_cast<size_t>(height) * stride * sizeof(unsigned short);
    if (memcpy_s(s.copy, bytes, src, bytes) != 0) {
        QX_LOGE("memcpy_s return error, %s \n", __FUNCTION__);
        FreeAlign(s.base);
        return QX_ERR_SECUREC;
    }
    IterMeanRows<unsigned short, uint32_t>(s.copy, dst, s.ring, width, height, stride, radius);
    FreeAlign(s.base);
    return QX_SUCCESS;
}

void BoxfilterMatS16(short* src, short* dst, unsigned char* work, int width, int height, int stride, int radius)
{
    if (!RadiusUsable(__FUNCTION__, radius)) {
        return;
    }
    /* Sums are kept modulo 2^32: a window sum that fits 32 bits comes out exact. */
    uint32_t* s = reinterpret_cast<uint32_t*>(work);
    BuildIntegral<short, uint32_t>(src, s, width, height, stride);
    const int r = radius;
    for (int y = 0; y < height; ++y) {
        const int top = y - r < 0 ? 0 : y - r;
        const int bottom = y + r > height - 1 ? height - 1 : y + r;
        for (int x = 0; x < width; ++x) {
            const int left = x - r < 0 ? 0 : x - r;
            const int right = x + r > width - 1 ? width - 1 : x + r;
            const int32_t sum = static_cast<int32_t>(IntegralWindow<uint32_t>(s, stride, top, bottom, left, right));
            int32_t area = (bottom - top + 1) * (right - left + 1);
            if (area < 1) {
                area = 1;
            }
            int32_t mean = sum / area;
            mean = mean < -32768 ? -32768 : (mean > 32767 ? 32767 : mean);
            dst[static_cast<size_t>(y) * stride + x] = static_cast<short>(mean);
        }
    }
}

int BoxfilterS16(short* src, short* dst, unsigned char* work, int width, int height, int stride, int radius,
                 int maxValue)
{
    /* The product is formed modulo 2^32, as the overflow test has always done. */
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height) *
                                                 static_cast<uint32_t>(maxValue));
    if (radius >= 5 && radius <= kMaxRadius && work != nullptr && product >= 0) {
        BoxfilterMatS16(src, dst, work, width, height, stride, radius);
        return QX_SUCCESS;
    }
    int ret = BoxfilterIterS16(src, dst, width, height, stride, radius);
    if (ret != QX_SUCCESS) {
        QX_LOGE("boxfilterIterS16 return error, %s \n", __FUNCTION__);
    }
    return ret;
}

int BoxfilterU16(unsigned short* src, unsigned short* dst, unsigned char* work, int width, int height, int stride,
                 int radius, int maxValue)
{
    (void)work;
    (void)maxValue;
    int ret = BoxfilterIterU16(src, dst, width, height, stride, radius);
    if (ret != QX_SUCCESS) {
        QX_LOGE("boxfilterIterU16 return error, %s \n", __FUNCTION__);
    }
    return ret;
}

int BoxfilterIterFIter(float* src, float* dst, int width, int height, int stride, int radius)
{
    const size_t bytes = static_cast<size_t>(height) * stride * sizeof(float);
    float* copy = static_cast<float*>(MallocAlign(bytes));
    if (copy == nullptr) {
        QX_LOGD("%s  use new boxfilterIterF \n", __FUNCTION__);
        QX_LOGE(" %s malloc BOXmem failed\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    const int ret = BoxfilterIterFIter(static_cast<const float*>(src), dst, copy, width, height, stride, radius);
    FreeAlign(copy);
    return ret;
}

int BoxfilterIterF(float* src, float* dst, int width, int height, int stride, int radius)
{
    if (radius <= 4) {
        return BoxfilterIterFIter(src, dst, width, height, stride, radius);
    }
    const size_t n = static_cast<size_t>(height) * stride;
    float* s = static_cast<float*>(MallocAlign(n * sizeof(float)));
    if (s == nullptr) {
        return QX_ERR_ALLOC;
    }
    BoxfilterIterFMat(src, dst, s, width, height, stride, radius);
    FreeAlign(s);
    return QX_SUCCESS;
}

int BoxfilterIterFScratch(const float* src, float* dst, float* scratch, int width, int height, int stride,
                          int radius)
{
    if (radius <= 4) {
        return BoxfilterIterFIter(src, dst, scratch, width, height, stride, radius);
    }
    BoxfilterIterFMat(src, dst, scratch, width, height, stride, radius);
    return QX_SUCCESS;
}
