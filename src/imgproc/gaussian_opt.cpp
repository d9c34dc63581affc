/* Optimised Gaussian blur with separate source and destination pitches:
 * direct blurs up to 13 taps, reduced-size blurs for larger kernels with
 * vector reductions and enlargements. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_opt_internal.h"
#include "imgproc/gaussian_sep_internal.h"
#include "imgproc/scaling_neon.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

/* The 7- and 13-tap members run on the GPU through the host-pointer
 * wrappers, which address source, work plane and target with the one pitch
 * of the plane: a target with a narrower pitch is refused, since the rows
 * would run past it. Returns a status like the wrappers do. */
int RunGpuMember(int n, unsigned char* plane, unsigned char* target, unsigned char* buff, int width, int height,
                 int planeStride, int targetStride, const unsigned short* kernel)
{
    if (targetStride < planeStride) {
        QX_LOGE("target pitch %d is narrower than the plane pitch %d", targetStride, planeStride);
        return QX_ERR_PARAM;
    }
    return n == 13 ? GaussianBlur13x13U8Opt(plane, target, buff, width, height, planeStride, targetStride, kernel)
                   : GaussianBlur7x7U8Opt(plane, target, buff, width, height, planeStride, targetStride, kernel);
}

/* The member taps for a kernel size e of the plane being blurred; 0 when
 * none fits. */
int MemberTaps(int e)
{
    if (e <= 5) {
        return 5;
    }
    if (e <= 13) {
        return e % 2 == 0 ? e + 1 : e;
    }
    return 0;
}

} // namespace

int GaussianBlurStrideOpt(unsigned char* src, unsigned char* dst, int width, int height, int srcStride, int dstStride,
                          int kLength, float sigma)
{
    if (src == nullptr || dst == nullptr) {
        QX_LOGE("invalidate parameter!");
        return QX_ERR_PARAM;
    }
    if (kLength >= 56) {
        QX_LOGE("kLength no support!\n");
        return QX_ERR_UNSUPPORTED;
    }
    const bool reduced = kLength >= 14;
    const int f = kLength <= 27 ? 2 : 4;
    const float m = kLength <= 27 ? 1.0f : 2.0f;
    /* Sizes the passes need to stay inside the planes: at least one pixel,
     * pitches of at least the width, and whole f x f blocks when reduced. */
    if (width < 1 || height < 1 || srcStride < width || dstStride < width ||
        (reduced && (width < f || height < f || width % f != 0 || height % f != 0))) {
        QX_LOGE("invalid parameter! width:%d height:%d srcStride:%d dstStride:%d kLength:%d", width, height,
                srcStride, dstStride, kLength);
        return QX_ERR_PARAM;
    }
    const int dw = width / f;
    const int dh = height / f;
    const int pitch = (dw + 127) & ~127;
    const int e = reduced ? kLength / f : kLength;
    const int n = MemberTaps(e);
    if (n == 0) {
        QX_LOGE("not support parameter in %s\n", __FUNCTION__);
        return QX_ERR_UNSUPPORTED;
    }
    /* The 7- and 13-tap members run on the GPU when there is an OpenCL
     * instance; they need a whole work plane and a target of their own.
     * Without one the same passes run on the CPU with the given kernel (they
     * compute the same bytes) and the target keeps its own pitch. The CPU
     * members blur through a ring of work rows, the reduced plane in place. */
    const bool gpu = (n == 7 || n == 13) && GetOpenCL() != nullptr;

    unsigned char* pucOrgImgDs = nullptr;
    unsigned char* pucBlurImg = nullptr;
    unsigned char* plane = src;
    unsigned char* target = dst;
    int planeW = width;
    int planeH = height;
    int planeStride = srcStride;
    int targetStride = dstStride;
    float s = sigma;
    if (reduced) {
        const size_t dsSize = static_cast<size_t>(pitch) * static_cast<size_t>(dh);
        pucOrgImgDs = static_cast<unsigned char*>(MallocAlign(dsSize));
        if (pucOrgImgDs == nullptr) {
            QX_LOGE("pucOrgImgDs MALLOC failed!\n");
            return QX_ERR_ALLOC;
        }
        if (f == 2) {
            DownscaleX4Avg(src, pucOrgImgDs, width, height, srcStride, pitch);
        } else {
            QXImg::Mean4x4Neon(src, pucOrgImgDs, width, height, srcStride, pitch);
        }
        pucBlurImg = pucOrgImgDs;
        if (gpu) {
            pucBlurImg = static_cast<unsigned char*>(MallocAlign(dsSize));
            if (pucBlurImg == nullptr) {
                FreeAlign(pucOrgImgDs);
                QX_LOGE("pucBlurImg MALLOC failed!\n");
                return QX_ERR_ALLOC;
            }
        }
        plane = pucOrgImgDs;
        target = pucBlurImg;
        planeW = dw;
        planeH = dh;
        planeStride = pitch;
        targetStride = pitch;
        s = m * (sigma / static_cast<float>(f));
    }
    auto freeReduced = [&] {
        if (pucBlurImg != pucOrgImgDs) {
            FreeAlign(pucBlurImg);
        }
        FreeAlign(pucOrgImgDs);
    };
    const bool sameRows = plane == target && planeStride == targetStride;
    const bool wholePlane =
        gpu || (!sameRows && QXImg::SepPlanesOverlap(plane, planeStride, target, targetStride, planeW, planeH));
    const size_t buffBytes = wholePlane ? static_cast<size_t>(planeStride) * static_cast<size_t>(planeH)
                                        : QXImg::SepGaussRingBytes(planeW, n / 2);
    unsigned char* pucBuff = static_cast<unsigned char*>(MallocAlign(buffBytes));
    if (pucBuff == nullptr) {
        freeReduced();
        QX_LOGE("pucBuff MALLOC failed!\n");
        return QX_ERR_ALLOC;
    }
    unsigned short kernel[13];
    for (int i = 0; i < n; ++i) {
        kernel[i] = 0;
    }
    int ks = GetGaussianKernel(n, s, kernel);
    if (ks != 0) {
        freeReduced();
        FreeAlign(pucBuff);
        QX_LOGE("%s error!\n", __FUNCTION__);
        return ks;
    }
    if (gpu) {
        int g = RunGpuMember(n, plane, target, pucBuff, planeW, planeH, planeStride, targetStride, kernel);
        if (g != 0) {
            if (n == 13) {
                QX_LOGE("GaussianBlur13x13U8Opt fail.");
            }
            freeReduced();
            FreeAlign(pucBuff);
            return g;
        }
    } else if (wholePlane) {
        QXImg::SepGaussBlur(plane, target, pucBuff, planeW, planeH, planeStride, targetStride, kernel, n / 2);
    } else {
        QXImg::SepGaussBlurRing(plane, target, pucBuff, planeW, planeH, planeStride, targetStride, kernel, n / 2);
    }
    FreeAlign(pucBuff);
    if (!reduced) {
        return QX_SUCCESS;
    }
    int r = f == 2 ? UpscaleX4U8BlinearACC(pucBlurImg, dst, dw, dh, pitch, dstStride)
                   : UpscaleX16U8BlinearACC(pucBlurImg, dst, dw, dh, pitch, dstStride);
    if (r != 0) {
        QX_LOGE("Upscale fail.");
    }
    freeReduced();
    return r;
}

int UpscaleX4U8BlinearACC(const unsigned char* pIn, unsigned char* pOut, int width, int height, int strideIn,
                          int strideOut)
{
    /* Beyond the listed checks: null planes, and destination rows narrower
     * than the enlarged width, which would run the last row past the plane. */
    if (strideIn < width || width < 1 || height < 1 || strideIn < 1 || strideOut < 1 || pIn == nullptr ||
        pOut == nullptr || strideOut < 2 * width) {
        QX_LOGE("input params is invalid. pIn:%p pOut:%p width:%d height:%d strideIn:%d strideOut:%d",
                static_cast<const void*>(pIn), static_cast<void*>(pOut), width, height, strideIn, strideOut);
        return QX_ERR_PARAM;
    }
    QxImgproc::UpscaleX4BlinearNeon(pIn, pOut, width, height, strideIn, strideOut);
    return QX_SUCCESS;
}

int UpscaleX16U8BlinearACC(const unsigned char* imgSrc, unsigned char* imgDst, int width, int height, int strideIn,
                           int strideOut)
{
    if (strideIn < width || width <= 0 || height < 1 || strideIn < 1 || strideOut < 1 || imgSrc == nullptr ||
        imgDst == nullptr) {
        QX_LOGE("input params is invalid. imgSrc:%p imgDst:%p width:%d height:%d strideIn:%d strideOut:%d",
                static_cast<const void*>(imgSrc), static_cast<void*>(imgDst), width, height, strideIn, strideOut);
        return QX_ERR_PARAM;
    }
    if (strideOut < 4 * width) {
        QX_LOGE("input params is invalid, strideOut:%d", strideOut);
        return QX_ERR_PARAM;
    }
    EdgeProcess(imgSrc, imgDst, width, height, strideIn, strideOut);
    QxImgproc::UpscaleX16BlinearInteriorNeon(imgSrc, imgDst, width, height, strideIn, strideOut);
    return QX_SUCCESS;
}
