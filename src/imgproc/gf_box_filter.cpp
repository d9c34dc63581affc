/* Box means of the guided filters. The iterative and direct forms replicate
 * the edge pixels and divide by the full area (2r+1)^2; the integral forms clip
 * the window to the image and divide by the clipped area. */
#include <cstdint>
#include <cstring>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/box_filter.h"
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

int BoxfilterIterFMat(float* src, float* dst, int width, int height, int stride, int radius)
{
    const size_t n = static_cast<size_t>(height) * stride;
    float* s = static_cast<float*>(MallocAlign(n * sizeof(float)));
    if (s == nullptr) {
        return QX_ERR_ALLOC;
    }
    if (memset_s(s, n * sizeof(float), 0, n * sizeof(float)) != 0) {
        FreeAlign(s);
        return QX_ERR_ALLOC;
    }
    BuildIntegral<float, float>(src, s, width, height, stride);
    QX_LOGI("%s  use new boxfilterIterF \n", __FUNCTION__);
    const int r = radius;
    for (int y = 0; y < height; ++y) {
        const int top = y - r < 0 ? 0 : y - r;
        const int bottom = y + r > height - 1 ? height - 1 : y + r;
        for (int x = 0; x < width; ++x) {
            const int left = x - r < 0 ? 0 : x - r;
            const int right = x + r > width - 1 ? width - 1 : x + r;
            const float sum = IntegralWindow<float>(s, stride, top, bottom, left, right);
            int area = (bottom - top + 1) * (right - left + 1);
            dst[static_cast<size_t>(y) * stride + x] = sum / static_cast<float>(area < 1 ? 1 : area);
        }
    }
    FreeAlign(s);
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
    QX_LOGD("%s  use new boxfilterIterF \n", __FUNCTION__);
    const size_t bytes = static_cast<size_t>(height) * stride * sizeof(float);
    float* copy = static_cast<float*>(MallocAlign(bytes));
    if (copy == nullptr) {
        QX_LOGE(" %s malloc BOXmem failed\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    if (memcpy_s(copy, bytes, src, bytes) != 0) {
        QX_LOGE("memcpy_s return error, %s \n", __FUNCTION__);
        FreeAlign(copy);
        return QX_ERR_SECUREC;
    }
    const int r = radius;
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float total = 0.0f;
            for (int c = x - r; c <= x + r; ++c) {
                const int cc = Clamp(c, 0, width - 1);
                float col = 0.0f;
                for (int yy = y - r; yy <= y + r; ++yy) {
                    col = col + copy[static_cast<size_t>(Clamp(yy, 0, height - 1)) * stride + cc];
                }
                total = total + col;
            }
            dst[static_cast<size_t>(y) * stride + x] = total / area;
        }
    }
    FreeAlign(copy);
    return QX_SUCCESS;
}

int BoxfilterIterF(float* src, float* dst, int width, int height, int stride, int radius)
{
    if (radius <= 4) {
        return BoxfilterIterFIter(src, dst, width, height, stride, radius);
    }
    return BoxfilterIterFMat(src, dst, width, height, stride, radius);
}
