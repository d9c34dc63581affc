/* Gaussian blur entry points and integer kernel generation. */
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "imgproc/gaussian_sep_internal.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

/* Binomial rows for odd lengths 1, 3, 5 and 7. */
const float kBinomial[4][7] = {
    {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.25f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f, 0.0f, 0.0f},
    {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f},
};

} // namespace

int GetGaussianKernel(int n, float sigma, unsigned short* k)
{
    if (n < 1 || k == nullptr) {
        QX_LOGE("invalid kernel length %d or null kernel %p", n, static_cast<void*>(k));
        return QX_ERR_PARAM;
    }
    float* cf = static_cast<float*>(MallocAlign(static_cast<size_t>(n) * sizeof(float)));
    if (cf == nullptr) {
        QX_LOGE("cf MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    if (sigma <= 0.0f && (n & 1) == 1 && n <= 7) {
        for (int i = 0; i < n; ++i) {
            cf[i] = kBinomial[n / 2][i];
        }
    } else {
        double sigmaX;
        if (sigma > 0.0f) {
            sigmaX = sigma;
        } else {
            float bracket = static_cast<float>(n - 1) * 0.5f - 1.0f;
            sigmaX = std::fma(0.3, static_cast<double>(bracket), 0.8);
        }
        double scale2X = -0.5 / (sigmaX * sigmaX);
        for (int i = 0; i < n; ++i) {
            float x = static_cast<float>(i) - static_cast<float>(n - 1) * 0.5f;
            cf[i] = static_cast<float>(std::exp(scale2X * x * x));
        }
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += cf[i];
    }
    double inv = 1.0 / sum;
    for (int i = 0; i < n; ++i) {
        cf[i] = static_cast<float>(cf[i] * inv);
    }
    int total = 0;
    for (int i = 0; i < n; ++i) {
        float scaled = cf[i] * 256.0f;
        k[i] = static_cast<unsigned short>(static_cast<int>(static_cast<double>(scaled) + 0.5));
        total += k[i];
    }
    if (total != 256) {
        int8_t diff = static_cast<int8_t>(256 - total);
        k[n / 2] = static_cast<unsigned short>(k[n / 2] + diff);
    }
    FreeAlign(cf);
    return QX_SUCCESS;
}

int GaussianBlurKernelChoose(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                             int srcStride, int dstStride, float sigma, int ksize)
{
    if (ksize <= 5) {
        return GaussianBlur5x5U8(src, dst, tmp, width, height, srcStride, dstStride, sigma, ksize);
    }
    if (ksize <= 7) {
        return GaussianBlur7x7U8(src, dst, tmp, width, height, srcStride, dstStride, sigma, ksize);
    }
    if (ksize <= 9) {
        return GaussianBlur9x9U8(src, dst, tmp, width, height, srcStride, dstStride, sigma, ksize);
    }
    if (ksize <= 11) {
        return GaussianBlur11x11U8(src, dst, tmp, width, height, srcStride, dstStride, sigma, ksize);
    }
    if (ksize <= 13) {
        return GaussianBlur13x13U8(src, dst, tmp, width, height, srcStride, dstStride, sigma, ksize);
    }
    return QX_ERR_UNSUPPORTED;
}

namespace {

/* The separable member that GaussianBlurKernelChoose picks for ksize. */
struct Member {
    int taps;
    const char* name;
};

Member MemberFor(int ksize)
{
    if (ksize <= 5) {
        return {5, "GaussianBlur5x5U8"};
    }
    if (ksize <= 7) {
        return {7, "GaussianBlur7x7U8"};
    }
    if (ksize <= 9) {
        return {9, "GaussianBlur9x9U8"};
    }
    if (ksize <= 11) {
        return {11, "GaussianBlur11x11U8"};
    }
    return {13, "GaussianBlur13x13U8"};
}

/* The work the direct path needs: a ring of work rows, or a whole work plane
 * when dst overlaps src without being it (then the horizontal pass must read
 * the whole source before anything is written). */
struct DirectWork {
    size_t bytes;
    bool wholePlane;
};

DirectWork DirectWorkFor(const unsigned char* src, unsigned char* dst, int width, int height, int srcStride,
                         int dstStride, int ksize)
{
    const bool sameRows = src == dst && srcStride == dstStride;
    if (!sameRows && QXImg::SepPlanesOverlap(src, srcStride, dst, dstStride, width, height)) {
        return {static_cast<size_t>(width) * static_cast<size_t>(height), true};
    }
    return {QXImg::SepGaussRingBytes(width, MemberFor(ksize).taps / 2), false};
}

/* The direct path (ksize up to 13) on planes of any pitch: the member's
 * kernel, then both passes through `work` (of DirectWorkFor). The result is
 * the member's; a kernel failure is logged as the member logs it. */
int DirectBlur(const unsigned char* src, unsigned char* dst, unsigned char* work, const DirectWork& shape, int width,
               int height, int srcStride, int dstStride, int ksize, float sigma)
{
    const Member m = MemberFor(ksize);
    unsigned short k[13] = {0};
    int s = GetGaussianKernel(m.taps, sigma, k);
    if (s != 0) {
        QX_LOGE_IN(m.name, "%s error!\n", m.name);
        return s;
    }
    const int r = m.taps / 2;
    if (shape.wholePlane) {
        QXImg::SepGaussBlur(src, dst, work, width, height, srcStride, dstStride, k, r);
    } else {
        QXImg::SepGaussBlurRing(src, dst, work, width, height, srcStride, dstStride, k, r);
    }
    return QX_SUCCESS;
}

/* The reduced-plane path (ksize 14 to 55) on planes of any pitch; logs as
 * GaussianBlurBigKernel. */
int ReducedBlur(const unsigned char* src, unsigned char* dst, int width, int height, int srcStride, int dstStride,
                int ksize, float sigma)
{
    const char* func = "GaussianBlurBigKernel";
    if (ksize < 14 || ksize > 55) {
        QX_LOGE_IN(func, "kernel size is too small or too large!\n");
        return QX_ERR_UNSUPPORTED;
    }
    const int f = ksize <= 27 ? 2 : 4;
    /* The reductions cover whole f x f blocks only and the enlargement writes
     * f times the reduced size, so the plane must be a whole number of blocks. */
    if (src == nullptr || dst == nullptr || width < f || height < f || width % f != 0 || height % f != 0) {
        QX_LOGE_IN(func, "invalid parameter! src:%p dst:%p width:%d height:%d, sizes must be multiples of %d",
                   static_cast<const void*>(src), static_cast<void*>(dst), width, height, f);
        return QX_ERR_PARAM;
    }
    const int dw = width / f;
    const int dh = height / f;
    const size_t dsSize = static_cast<size_t>(dw) * static_cast<size_t>(dh);
    /* The reduction writes every pixel of the reduced plane, and the
     * enlargement every pixel of the destination: nothing needs clearing. */
    unsigned char* ds = static_cast<unsigned char*>(MallocAlign(dsSize));
    if (ds == nullptr) {
        QX_LOGE_IN(func, "puc_org_img_ds MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    if (f == 2) {
        DownscaleX4Avg(src, ds, width, height, srcStride, dw);
    } else {
        DownscaleX16Avg(src, ds, width, height, srcStride, dw);
    }
    /* The reduced plane is blurred in place through a ring of work rows. */
    const int e = ksize / f;
    const DirectWork shape = DirectWorkFor(ds, ds, dw, dh, dw, dw, e);
    unsigned char* work = static_cast<unsigned char*>(MallocAlign(shape.bytes));
    if (work == nullptr) {
        FreeAlign(ds);
        QX_LOGE_IN(func, "blurImgDs or pucBuff MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    /* sigma / 2 for both factors: f = 4 halves the radius again but keeps
     * twice the quarter sigma. */
    const float dsSigma = f == 2 ? sigma / 2.0f : 2.0f * (sigma / 4.0f);
    int r = DirectBlur(ds, ds, work, shape, dw, dh, dw, dw, e, dsSigma);
    FreeAlign(work);
    if (r != 0) {
        FreeAlign(ds);
        QX_LOGE_IN(func, "%s error!\n", func);
        return r;
    }
    if (f == 2) {
        UpscaleX4Blinear(ds, dst, dw, dh, dw, dstStride);
    } else {
        UpscaleX16Blinear(ds, dst, dw, dh, dw, dstStride);
    }
    FreeAlign(ds);
    return QX_SUCCESS;
}

} // namespace

extern "C" {

int GaussianBlur(const unsigned char* src, unsigned char* dst, int width, int height, int ksize, float sigma)
{
    if (ksize > 13) {
        return GaussianBlurBigKernel(src, dst, width, height, ksize, sigma);
    }
    return GaussianBlurSmallKernel(src, dst, width, height, ksize, sigma);
}

int GaussianBlurSmallKernel(const unsigned char* src, unsigned char* dst, int width, int height, int ksize,
                            float sigma)
{
    if (ksize >= 14) {
        QX_LOGE("kernel size is out of range!\n");
        return QX_ERR_UNSUPPORTED;
    }
    if (src == nullptr || dst == nullptr || width < 1 || height < 1) {
        QX_LOGE("invalid parameter! src:%p dst:%p width:%d height:%d", static_cast<const void*>(src),
                static_cast<void*>(dst), width, height);
        return QX_ERR_PARAM;
    }
    /* The member's work plane is internal here: a ring of its rows does. */
    const DirectWork shape = DirectWorkFor(src, dst, width, height, width, width, ksize);
    unsigned char* work = static_cast<unsigned char*>(MallocAlign(shape.bytes));
    if (work == nullptr) {
        QX_LOGE("puc_buff MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    int r = DirectBlur(src, dst, work, shape, width, height, width, width, ksize, sigma);
    FreeAlign(work);
    if (r != 0) {
        QX_LOGE("%s error!\n", __FUNCTION__);
        return r;
    }
    return QX_SUCCESS;
}

int GaussianBlurBigKernel(const unsigned char* src, unsigned char* dst, int width, int height, int ksize,
                          float sigma)
{
    return ReducedBlur(src, dst, width, height, width, width, ksize, sigma);
}

/* The blurs of GaussianBlur on the strided planes themselves: the direct
 * path through a ring of work rows, the reduced path with strided
 * reduction and enlargement. Bytes between width and stride are not
 * touched. */
int GaussianBlurStride(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int ksize,
                       float sigma)
{
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || stride < width) {
        QX_LOGE("invalid parameter! src:%p dst:%p width:%d height:%d stride:%d", static_cast<const void*>(src),
                static_cast<void*>(dst), width, height, stride);
        return QX_ERR_PARAM;
    }
    int r;
    if (ksize > 13) {
        r = ReducedBlur(src, dst, width, height, stride, stride, ksize, sigma);
    } else {
        const DirectWork shape = DirectWorkFor(src, dst, width, height, stride, stride, ksize);
        unsigned char* work = static_cast<unsigned char*>(MallocAlign(shape.bytes));
        if (work == nullptr) {
            QX_LOGE("MALLOC failed: %s \n", __FUNCTION__);
            return QX_ERR_ALLOC;
        }
        r = DirectBlur(src, dst, work, shape, width, height, stride, stride, ksize, sigma);
        FreeAlign(work);
        if (r != 0) {
            QX_LOGE_IN("GaussianBlurSmallKernel", "%s error!\n", "GaussianBlurSmallKernel");
        }
    }
    if (r != 0) {
        QX_LOGE("return error,ret:%d\n", r);
        return r;
    }
    return QX_SUCCESS;
}

} // extern "C"
