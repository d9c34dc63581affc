/* Gaussian blur entry points and integer kernel generation. */
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quilex/bounded/securec.h"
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
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    unsigned char* tmp = static_cast<unsigned char*>(MallocAlign(size));
    if (tmp == nullptr) {
        QX_LOGE("puc_buff MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    if (memset_s(tmp, size, 0, size) != 0) {
        QX_LOGE("memset_s error");
        FreeAlign(tmp);
        return QX_ERR_SECUREC;
    }
    int r = GaussianBlurKernelChoose(src, dst, tmp, width, height, width, width, sigma, ksize);
    FreeAlign(tmp);
    if (r != 0) {
        QX_LOGE("%s error!\n", __FUNCTION__);
        return r;
    }
    return QX_SUCCESS;
}

int GaussianBlurBigKernel(const unsigned char* src, unsigned char* dst, int width, int height, int ksize,
                          float sigma)
{
    if (ksize < 14 || ksize > 55) {
        QX_LOGE("kernel size is too small or too large!\n");
        return QX_ERR_UNSUPPORTED;
    }
    const int f = ksize <= 27 ? 2 : 4;
    /* The reductions cover whole f x f blocks only and the enlargement writes
     * f times the reduced size, so the plane must be a whole number of blocks. */
    if (src == nullptr || dst == nullptr || width < f || height < f || width % f != 0 || height % f != 0) {
        QX_LOGE("invalid parameter! src:%p dst:%p width:%d height:%d, sizes must be multiples of %d",
                static_cast<const void*>(src), static_cast<void*>(dst), width, height, f);
        return QX_ERR_PARAM;
    }
    const int dw = width / f;
    const int dh = height / f;
    const size_t dsSize = static_cast<size_t>(dw) * static_cast<size_t>(dh);
    unsigned char* ds = static_cast<unsigned char*>(MallocAlign(dsSize));
    if (ds == nullptr) {
        QX_LOGE("puc_org_img_ds MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    if (memset_s(ds, dsSize, 0, dsSize) != 0) {
        FreeAlign(ds);
        QX_LOGE("memset_s error");
        return QX_ERR_SECUREC;
    }
    if (f == 2) {
        DownscaleX4Avg(src, ds, width, height, width, dw);
    } else {
        DownscaleX16Avg(src, ds, width, height, width, dw);
    }
    unsigned char* blurred = static_cast<unsigned char*>(MallocAlign(dsSize));
    unsigned char* work = static_cast<unsigned char*>(MallocAlign(dsSize));
    if (blurred == nullptr || work == nullptr) {
        FreeAlign(ds);
        FreeAlign(blurred);
        FreeAlign(work);
        QX_LOGE("blurImgDs or pucBuff MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    if (memset_s(work, dsSize, 0, dsSize) != 0) {
        FreeAlign(ds);
        FreeAlign(blurred);
        FreeAlign(work);
        QX_LOGE("memset_s error");
        return QX_ERR_SECUREC;
    }
    /* sigma / 2 for both factors: f = 4 halves the radius again but keeps
     * twice the quarter sigma. */
    const float dsSigma = f == 2 ? sigma / 2.0f : 2.0f * (sigma / 4.0f);
    int r = GaussianBlurKernelChoose(ds, blurred, work, dw, dh, dw, dw, dsSigma, ksize / f);
    if (r != 0) {
        FreeAlign(ds);
        FreeAlign(blurred);
        FreeAlign(work);
        QX_LOGE("%s error!\n", __FUNCTION__);
        return r;
    }
    FreeAlign(work);
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (memset_s(dst, size, 0, size) != 0) {
        QX_LOGE("memset_s error");
        FreeAlign(blurred);
        FreeAlign(ds);
        return QX_ERR_SECUREC;
    }
    if (f == 2) {
        UpscaleX4Blinear(blurred, dst, dw, dh, dw, width);
    } else {
        UpscaleX16Blinear(blurred, dst, dw, dh, dw, width);
    }
    FreeAlign(blurred);
    FreeAlign(ds);
    return QX_SUCCESS;
}

int GaussianBlurStride(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int ksize,
                       float sigma)
{
    if (src == nullptr || dst == nullptr || width < 1 || height < 1 || stride < width) {
        QX_LOGE("invalid parameter! src:%p dst:%p width:%d height:%d stride:%d", static_cast<const void*>(src),
                static_cast<void*>(dst), width, height, stride);
        return QX_ERR_PARAM;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t size = w * static_cast<size_t>(height);
    unsigned char* in = static_cast<unsigned char*>(MallocAlign(size));
    unsigned char* out = static_cast<unsigned char*>(MallocAlign(size));
    if (in == nullptr || out == nullptr) {
        FreeAlign(in);
        FreeAlign(out);
        QX_LOGE("MALLOC failed: %s \n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    for (int y = 0; y < height; ++y) {
        if (memcpy_s(in + y * w, w, src + static_cast<size_t>(y) * static_cast<size_t>(stride), w) != 0) {
            QX_LOGE("memcpy_s error");
            FreeAlign(in);
            FreeAlign(out);
            return QX_ERR_SECUREC;
        }
    }
    int r = ksize > 13 ? GaussianBlurBigKernel(in, out, width, height, ksize, sigma)
                       : GaussianBlurSmallKernel(in, out, width, height, ksize, sigma);
    if (r != 0) {
        QX_LOGE("return error,ret:%d\n", r);
        FreeAlign(in);
        FreeAlign(out);
        return r;
    }
    for (int y = 0; y < height; ++y) {
        if (memcpy_s(dst + static_cast<size_t>(y) * static_cast<size_t>(stride), w, out + y * w, w) != 0) {
            QX_LOGE("memcpy_s error");
            FreeAlign(in);
            FreeAlign(out);
            return QX_ERR_SECUREC;
        }
    }
    FreeAlign(in);
    FreeAlign(out);
    return QX_SUCCESS;
}

} // extern "C"
