/* Guided filters: the output is a per-pixel linear function a*I + b of the
 * guide I, with a and b fitted over a square window and then averaged over it.
 * GuidedfilterSelfU16 works in fixed point on the guide reduced to 12 bits
 * (a in Q10, b in the input's units); the float filters use fused multiply-adds. */
#include "quilex/imgproc/guided_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "gf_box_filter_internal.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/neon.h"
#include "quilex/runtime/parallel.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

constexpr int kMaxU16Radius = 7;
constexpr int kMaxU16Size = 65536;
/* b is in the input's units and is averaged as a signed 16-bit plane: it
 * must stay below 2^15. */
constexpr int kMaxU16Bits = 15;

inline int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Frees every pointer of the list (FreeAlign ignores null). */
template <typename... P>
void FreeAll(P... p)
{
    (FreeAlign(p), ...);
}

/* Allocates n elements and zeroes them, so padding columns are defined. */
template <typename T>
T* AllocZeroed(size_t n)
{
    T* p = static_cast<T*>(MallocAlign(n * sizeof(T)));
    if (p != nullptr && memset_s(p, n * sizeof(T), 0, n * sizeof(T)) != 0) {
        FreeAlign(p);
        return nullptr;
    }
    return p;
}

/* Scaled regulariser (((eps * d) * d) * h) * h in float, converted to an
 * unsigned 32-bit count: truncated, negative gives 0, too large 2^32 - 1. */
uint32_t ScaledEps(double eps, uint32_t d, uint8_t h)
{
    float o = static_cast<float>(eps);
    o = o * static_cast<float>(d);
    o = o * static_cast<float>(d);
    o = o * static_cast<float>(h);
    o = o * static_cast<float>(h);
    if (!(o > 0.0f)) {
        return 0;
    }
    if (o >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(o);
}

/* Coefficients a (Q10) and b (input units) of the reduced guide, then their
 * box means. The window sums are exact: h*V - W^2 and the terms built on it are
 * formed in 64 bits, where 32 bits would wrap for high-variance windows. */
int GfCoreSelfU16(const uint16_t* guide, uint16_t* meanA, uint16_t* meanB, int width, int height, int stride,
                  int radius, uint32_t o, uint32_t m, int maxValue)
{
    const int r = radius;
    const uint8_t g = static_cast<uint8_t>(2 * r + 1);
    const uint8_t h = static_cast<uint8_t>(g * g);
    const size_t n = static_cast<size_t>(height) * stride;
    void* ring = MallocAlign(static_cast<size_t>(g) * 6);
    /* Coefficient area: a plane, b plane, then the box filters' integral work area. */
    unsigned char* area = static_cast<unsigned char*>(MallocAlign(n * 2 * sizeof(uint16_t) + n * sizeof(int32_t)));
    if (ring == nullptr || area == nullptr) {
        QX_LOGE("[HDR+] malloc failed: %s", __FUNCTION__);
        FreeAll(ring, area);
        return QX_ERR_ALLOC;
    }
    uint32_t* sqSum = static_cast<uint32_t*>(ring);
    uint16_t* colSum = reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(ring) + static_cast<size_t>(g) * 4);
    uint16_t* aPlane = reinterpret_cast<uint16_t*>(area);
    uint16_t* bPlane = aPlane + n;
    unsigned char* work = area + n * 2 * sizeof(uint16_t);

    auto fillSlot = [&](int slot, int col, int y) {
        uint32_t s = 0;
        uint32_t sq = 0;
        for (int yy = y - r; yy <= y + r; ++yy) {
            uint32_t v = guide[static_cast<size_t>(Clamp(yy, 0, height - 1)) * stride + col];
            s += v;
            sq += v * v;
        }
        colSum[slot] = static_cast<uint16_t>(s);
        sqSum[slot] = sq;
    };
    for (int y = 0; y < height; ++y) {
        uint32_t w = 0;
        uint64_t v = 0;
        for (int c = -r; c <= r; ++c) {
            fillSlot(c + r, Clamp(c, 0, width - 1), y);
            w += colSum[c + r];
            v += sqSum[c + r];
        }
        for (int x = 0; x < width; ++x) {
            if (x > 0) {
                const int slot = (x - 1) % g;
                w -= colSum[slot];
                v -= sqSum[slot];
                fillSlot(slot, Clamp(x + r, 0, width - 1), y);
                w += colSum[slot];
                v += sqSum[slot];
            }
            const uint64_t aVar = static_cast<uint64_t>(h) * v - static_cast<uint64_t>(w) * w;
            const uint64_t reg = aVar + o;
            const uint64_t b = (reg >= 256u) ? (reg >> 8) : 1u;
            const uint16_t a16 = static_cast<uint16_t>((4u * aVar) / b);
            const uint32_t b32 = ((1024u - a16) * w) / m;
            aPlane[static_cast<size_t>(y) * stride + x] = a16;
            bPlane[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>(b32);
        }
    }
    int ret = BoxfilterS16(reinterpret_cast<short*>(aPlane), reinterpret_cast<short*>(meanA), work, width, height,
                           stride, r, maxValue);
    if (ret == QX_SUCCESS) {
        ret = BoxfilterS16(reinterpret_cast<short*>(bPlane), reinterpret_cast<short*>(meanB), work, width, height,
                           stride, r, maxValue);
    }
    if (ret != QX_SUCCESS) {
        QX_LOGE("boxfilterS16 return error, %s \n", __FUNCTION__);
    }
    FreeAll(ring, area);
    return ret;
}

/* A plane of height rows of stride floats whose padding columns (from width
 * on) are zero; the box means write the other columns before any read. */
float* AllocPlane(int width, int height, int stride)
{
    float* p = static_cast<float*>(MallocAlign(static_cast<size_t>(height) * stride * sizeof(float)));
    if (p != nullptr && stride > width) {
        for (int y = 0; y < height; ++y) {
            std::fill(p + static_cast<size_t>(y) * stride + width, p + static_cast<size_t>(y + 1) * stride, 0.0f);
        }
    }
    return p;
}

/* Runs step(i) for the n = height * stride elements, in rows on the task
 * runtime's workers; step4(i) does elements i..i+3 and must give what step
 * gives for each of them. */
template <typename Step, typename Step4>
void ForEachElement(int height, int stride, Step step, Step4 step4)
{
    ParallelRows(0, height, [&](int first, int last) {
        const size_t end = static_cast<size_t>(last) * stride;
        size_t i = static_cast<size_t>(first) * stride;
        for (; i + 4 <= end; i += 4) {
            step4(i);
        }
        for (; i < end; ++i) {
            step(i);
        }
    });
}

/* product = x * y over the first width columns of every row (the box means
 * read no other). */
void Product(const float* x, const float* y, float* product, int width, int height, int stride)
{
    ParallelRows(0, height, [=](int first, int last) {
        for (int row = first; row < last; ++row) {
            const size_t begin = static_cast<size_t>(row) * stride;
            const size_t end = begin + static_cast<size_t>(width);
            size_t i = begin;
            for (; i + 4 <= end; i += 4) {
                vst1q_f32(product + i, vmulq_f32(vld1q_f32(x + i), vld1q_f32(y + i)));
            }
            for (; i < end; ++i) {
                product[i] = x[i] * y[i];
            }
        }
    });
}

/* With var = meanII - meanI * meanI (fused): a = cov / (max(var, 0) + eps)
 * and b = meanP - a * meanI (fused), where cov = meanIP - meanI * meanP
 * (fused), or, self-guided, cov = var and meanP = meanI. Every element
 * reads its inputs before it writes a and b, so the outputs may be input
 * planes. */
void Coefficients(const float* meanI, const float* meanP, const float* meanIP, const float* meanII, float* a,
                  float* b, int height, int stride, float eps, bool self)
{
    ForEachElement(
        height, stride,
        [=](size_t i) {
            const float mi = meanI[i];
            const float mp = meanP[i];
            const float var = std::fma(-mi, mi, meanII[i]);
            const float cov = self ? var : std::fma(-mi, mp, meanIP[i]);
            const float ai = cov / (std::fmax(var, 0.0f) + eps);
            a[i] = ai;
            b[i] = std::fma(-ai, mi, mp);
        },
        [=](size_t i) {
            const float32x4_t mi = vld1q_f32(meanI + i);
            const float32x4_t mp = vld1q_f32(meanP + i);
            const float32x4_t var = QxFmaq(vld1q_f32(meanII + i), vnegq_f32(mi), mi);
            const float32x4_t cov = self ? var : QxFmaq(vld1q_f32(meanIP + i), vnegq_f32(mi), mp);
            /* fmax(var, 0) differs from the lane maximum only for a NaN or
             * a negative zero, whose quotient comes out the same. */
            const float32x4_t ai = QxDivq(cov, vaddq_f32(vmaxnmq_f32(var, vdupq_n_f32(0.0f)), vdupq_n_f32(eps)));
            vst1q_f32(a + i, ai);
            vst1q_f32(b + i, QxFmaq(mp, vnegq_f32(ai), mi));
        });
}

/* Box means of p, I, I*p and I*I, then a and b and their box means: the
 * means of I*p and I*I are formed in a and b, which then receive the
 * coefficients; one scratch plane serves every mean. */
int GuidedFilterCoreF(const float* guide, const float* src, float* a, float* b, int width, int height, int stride,
                      int radius, float eps)
{
    float* meanP = AllocPlane(width, height, stride);
    float* meanI = AllocPlane(width, height, stride);
    float* scratch = AllocPlane(width, height, stride);
    if (meanP == nullptr || meanI == nullptr || scratch == nullptr) {
        QX_LOGE("Malloc failed.");
        FreeAll(meanP, meanI, scratch);
        return QX_ERR_ALLOC;
    }
    int ret = BoxfilterIterFScratch(src, meanP, scratch, width, height, stride, radius);
    if (ret == QX_SUCCESS) {
        ret = BoxfilterIterFScratch(guide, meanI, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        Product(guide, src, a, width, height, stride);
        ret = BoxfilterIterFScratch(a, a, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        Product(guide, guide, b, width, height, stride);
        ret = BoxfilterIterFScratch(b, b, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        Coefficients(meanI, meanP, a, b, a, b, height, stride, eps, false);
        ret = BoxfilterIterFScratch(a, a, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        ret = BoxfilterIterFScratch(b, b, scratch, width, height, stride, radius);
    }
    if (ret != QX_SUCCESS) {
        QX_LOGE("boxfilterIterF return error,ret:%d\n", ret);
    }
    FreeAll(meanP, meanI, scratch);
    return ret;
}

/* The self-guided core: the mean of I*I serves as the mean of I*p too; the
 * means of I and I*I are formed in b and a. */
int GuidedFilterCoreSelfF(const float* src, float* a, float* b, int width, int height, int stride, int radius,
                          float eps)
{
    float* scratch = AllocPlane(width, height, stride);
    if (scratch == nullptr) {
        QX_LOGE("Malloc failed.");
        return QX_ERR_ALLOC;
    }
    int ret = BoxfilterIterFScratch(src, b, scratch, width, height, stride, radius);
    if (ret == QX_SUCCESS) {
        Product(src, src, a, width, height, stride);
        ret = BoxfilterIterFScratch(a, a, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        Coefficients(b, b, a, a, a, b, height, stride, eps, true);
        ret = BoxfilterIterFScratch(a, a, scratch, width, height, stride, radius);
    }
    if (ret == QX_SUCCESS) {
        ret = BoxfilterIterFScratch(b, b, scratch, width, height, stride, radius);
    }
    if (ret != QX_SUCCESS) {
        QX_LOGE("boxfilterIterF return error,ret:%d\n", ret);
    }
    FreeAll(scratch);
    return ret;
}

bool ValidFloatArgs(const void* dst, const void* guide, const void* src, int width, int height, int stride,
                    int radius, float eps)
{
    return dst != nullptr && guide != nullptr && src != nullptr && width > 0 && height > 0 && stride >= width &&
           radius >= 0 && eps > 0.0f;
}

/* The frame of both float filters: checks, the a and b planes, the core
 * (which leaves the box means of a and b in them), then dst = I*meanA + meanB. */
template <typename Core>
int RunFloatGuided(const char* func, float* dst, const float* guide, const float* src, int width, int height,
                   int stride, int radius, float eps, Core core)
{
    if (!ValidFloatArgs(dst, guide, src, width, height, stride, radius, eps)) {
        QX_LOGE_IN(func, "invalid parameter, w:%d, h:%d, s:%d, r:%d, eps:%f", width, height, stride, radius,
                   static_cast<double>(eps));
        return QX_ERR_PARAM;
    }
    float* a = AllocPlane(width, height, stride);
    float* b = AllocPlane(width, height, stride);
    if (a == nullptr || b == nullptr) {
        QX_LOGE_IN(func, "malloc failed: %s", func);
        FreeAll(a, b);
        return QX_ERR_ALLOC;
    }
    int ret = core(a, b);
    if (ret != QX_SUCCESS) {
        QX_LOGE_IN(func, "guidedFilterCoreF return error,ret:%d\n", ret);
        FreeAll(a, b);
        return ret;
    }
    ForEachElement(
        height, stride, [=](size_t i) { dst[i] = std::fma(guide[i], a[i], b[i]); },
        [=](size_t i) { vst1q_f32(dst + i, QxFmaq(vld1q_f32(b + i), vld1q_f32(guide + i), vld1q_f32(a + i))); });
    FreeAll(a, b);
    return QX_SUCCESS;
}

}  // namespace

int GuidedfilterSelfU16(unsigned short* dst, unsigned short* src, int width, int height, int stride, int bits,
                        int radius, double eps, int reserved)
{
    (void)reserved;
    if (dst == nullptr || src == nullptr || width <= 0 || height <= 0 || width > kMaxU16Size ||
        height > kMaxU16Size || stride < width || radius < 0 || radius > kMaxU16Radius || bits < 0 ||
        bits > kMaxU16Bits) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, bits:%d, r:%d", width, height, stride, bits, radius);
        return QX_ERR_PARAM;
    }
    const size_t n = static_cast<size_t>(height) * stride;
    uint16_t* guide = AllocZeroed<uint16_t>(n);
    uint16_t* meanA = AllocZeroed<uint16_t>(n);
    uint16_t* meanB = AllocZeroed<uint16_t>(n);
    if (guide == nullptr || meanA == nullptr || meanB == nullptr) {
        QX_LOGE("[HDR+] malloc failed: %s", __FUNCTION__);
        FreeAll(guide, meanA, meanB);
        return QX_ERR_ALLOC;
    }
    const int e = bits < 12 ? bits : 12;
    const int s = bits - e;
    const uint32_t d = (1u << e) - 1u;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = static_cast<uint32_t>(src[i]) >> s;
        guide[i] = static_cast<uint16_t>(v < d ? v : d);
    }
    const uint8_t g = static_cast<uint8_t>(2 * radius + 1);
    const uint8_t h = static_cast<uint8_t>(g * g);
    const uint32_t o = ScaledEps(eps, d, h);
    const uint32_t m = static_cast<uint32_t>(h) << (10 - s);
    int ret = GfCoreSelfU16(guide, meanA, meanB, width, height, stride, radius, o, m, static_cast<int>(d));
    if (ret != QX_SUCCESS) {
        QX_LOGE("gfCoreSelfU16 return error,ret:%d\n", ret);
        FreeAll(guide, meanA, meanB);
        return ret;
    }
    const uint32_t maxOut = (bits >= 1) ? ((1u << bits) - 1u) : 0u;
    for (size_t i = 0; i < n; ++i) {
        if (bits == 0) {
            dst[i] = 0;
            continue;
        }
        uint32_t v = meanB[i] + ((static_cast<uint32_t>(src[i]) * meanA[i]) >> 10);
        dst[i] = static_cast<unsigned short>(v > maxOut ? maxOut : v);
    }
    FreeAll(guide, meanA, meanB);
    return QX_SUCCESS;
}

int GuidedfilterF(float* dst, float* guide, float* src, int width, int height, int stride, int radius, float eps)
{
    return RunFloatGuided(__FUNCTION__, dst, guide, src, width, height, stride, radius, eps,
                          [&](float* a, float* b) {
                              return GuidedFilterCoreF(guide, src, a, b, width, height, stride, radius, eps);
                          });
}

int GuidedfilterSelfF(float* dst, float* src, int width, int height, int stride, int radius, float eps)
{
    return RunFloatGuided(__FUNCTION__, dst, src, src, width, height, stride, radius, eps,
                          [&](float* a, float* b) {
                              return GuidedFilterCoreSelfF(src, a, b, width, height, stride, radius, eps);
                          });
}

void PickUpGfParam(GfInputParam* param, int param0, int param1, int param2, int param3)
{
    if (param == nullptr) {
        return;
    }
    param->param0 = param0;
    param->param1 = param1;
    param->param2 = param2;
    param->param3 = param3;
}
