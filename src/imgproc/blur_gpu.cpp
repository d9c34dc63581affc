/* Large-kernel Gaussian blur on the GPU through reduced planes, with its
 * block-mean reduction and bilinear enlargement operators. */
#include <cstdint>

#include "imgproc/gaussian_gpu_internal.h"
#include "quilex/imgproc/blur_gpu.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

using QRX::OpenCL;
using QXImgGpu::kGpuWorkerFail;
using QXImgGpu::MatArg;
using QXImgGpu::RoundUp;

// Clears just the kernel length and sigma and always returns 0. The planes and the size fields are
// left as they are. GaussianBlurStrideGPU calls it when the GPU work fails, so a caller must set
// both values again before it retries with the same object.
int U8GaussianBlurParams::ReleaseBlurParams()
{
    kLength = 0;
    sigma = 0.0f;
    return 0;
}

namespace {

/* True when `mat` holds `height` rows of `pitch` bytes with `width` pixels
 * each (the last row needs only its pixels). */
bool PlaneFits(const ZVMat& mat, int width, int height, int pitch)
{
    // A pitch below the width would make rows overlap, and sizes below 1 would make the byte count
    // below meaningless, so both are refused first.
    if (mat.IsEmpty() || width < 1 || height < 1 || pitch < width) {
        return false;
    }
    // Widened to 64 bits before the multiplication so that large planes do not overflow int. With
    // width 100, height 3 and pitch 128 the need is 2 * 128 + 100 = 356 bytes.
    int64_t need = static_cast<int64_t>(height - 1) * pitch + width;
    return need <= static_cast<int64_t>(mat.GetDataSize());
}

/* Launches one of the four scaling kernels with its 12 arguments. */
bool LaunchScale(OpenCL* cl, const char* name, OpenCL::WorkGroup& group, ZVMat& src, ZVMat& dst, int width,
                 int height, int srcStride, int dstWidth, int dstHeight, int dstStride, int itemsX, int rows)
{
    // The order is the argument order of the kernels, shared by reduction and enlargement, so a
    // change here affects all of them. The buffer offsets travel as separate arguments next to the
    // two planes.
    OpenCL::Arg args[12] = {
        OpenCL::MakeArg(MatArg(&src)),
        OpenCL::MakeArg(MatArg(&dst)),
        OpenCL::MakeArg(static_cast<int>(src.GetBufferOffset())),
        OpenCL::MakeArg(static_cast<int>(dst.GetBufferOffset())),
        OpenCL::MakeArg(width),
        OpenCL::MakeArg(height),
        OpenCL::MakeArg(srcStride),
        OpenCL::MakeArg(dstWidth),
        OpenCL::MakeArg(dstHeight),
        OpenCL::MakeArg(dstStride),
        OpenCL::MakeArg(itemsX),
        OpenCL::MakeArg(rows),
    };
    return cl->Call(name, group, args, 12);
}

} // namespace

int DownscaleAvgGPU(ZVMat& src, ZVMat& dst, int width, int height, int srcStride, int scaleFact)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return kGpuWorkerFail;
    }
    if (scaleFact != 2 && scaleFact != 4) {
        QX_LOGE("invalid scaleFact:%d", scaleFact);
        return kGpuWorkerFail;
    }
    // Integer division drops leftover columns and rows. GaussianBlurStrideGPU refuses sizes that
    // do not divide evenly before it gets here, but a direct caller has no such check.
    const int dw = width / scaleFact;
    const int dh = height / scaleFact;
    // Rounds the output row up to a multiple of 128, for example 500 to 512. The caller does not
    // pass this pitch, so dst must be laid out with the same formula, as GaussianBlurStrideGPU
    // does for its planes.
    const int pitch = (dw + 127) & ~127;
    if (!PlaneFits(src, width, height, srcStride) || !PlaneFits(dst, dw, dh, pitch)) {
        QX_LOGE("invalid size width:%d height:%d srcStride:%d scaleFact:%d", width, height, srcStride, scaleFact);
        return kGpuWorkerFail;
    }
    // Output pixels per work item: 8 for factor 2 and 4 for factor 4, which is 16 source columns
    // either way. The item count is rounded up, so dw = 500 at factor 2 gives 507 / 8 = 63 items
    // and the partial last group is covered.
    const int q = 16 / scaleFact;
    const int itemsX = (dw + q - 1) / q;
    OpenCL::WorkGroup group;
    // The global height is padded to a multiple of 4 to match the local size of 1 x 4. The real
    // row count dh goes to the kernel as its last argument.
    if (!group.SetGlobal(cl, itemsX, RoundUp(dh, 4)) || !group.SetLocal(cl, 1, 4)) {
        QX_LOGE("failed to set global work size");
        return kGpuWorkerFail;
    }
    const char* name = scaleFact == 4 ? "clMeanDownSample" : "clDownscaleX4Avg";
    QX_LOGD("kernel name:%s", name);
    if (!LaunchScale(cl, name, group, src, dst, width, height, srcStride, dw, dh, pitch, itemsX, dh)) {
        QX_LOGE("run %s failed!", name);
        return kGpuWorkerFail;
    }
    return QX_SUCCESS;
}

// width and height describe the small source plane, and the output size is derived by multiplying
// them by scaleFact. Unlike the reduction, the output pitch is chosen by the caller.
int UpscaleBlinearGPU(ZVMat& src, ZVMat& dst, int width, int height, int srcStride, int dstStride, int scaleFact)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return kGpuWorkerFail;
    }
    if (scaleFact != 2 && scaleFact != 4) {
        QX_LOGE("invalid scaleFact:%d", scaleFact);
        return kGpuWorkerFail;
    }
    if (!PlaneFits(src, width, height, srcStride) ||
        !PlaneFits(dst, width * scaleFact, height * scaleFact, dstStride)) {
        QX_LOGE("invalid size width:%d height:%d srcStride:%d dstStride:%d scaleFact:%d", width, height, srcStride,
                dstStride, scaleFact);
        return kGpuWorkerFail;
    }
    OpenCL::WorkGroup group;
    // There is one work item per two source columns, so a source one pixel wide would give zero
    // items and is refused here.
    if (width / 2 < 1 || !group.SetGlobal(cl, width / 2, RoundUp(height, 4)) || !group.SetLocal(cl, 1, 4)) {
        QX_LOGE("failed to set global work size");
        return kGpuWorkerFail;
    }
    // The number in the kernel name matches the growth in area, not scaleFact: 2 x 2 = 4 and 4 x 4
    // = 16.
    const char* name = scaleFact == 2 ? "clUpscaleX4BilinearU8" : "clUpscaleX16BilinearU8";
    if (!LaunchScale(cl, name, group, src, dst, width, height, srcStride, width * scaleFact, height * scaleFact,
                     dstStride, width / 2, height)) {
        QX_LOGE("run %s failed!", name);
        return kGpuWorkerFail;
    }
    return QX_SUCCESS;
}

namespace {

int CreatePlane(ZVMat& mat, int height, int width, int pitch)
{
    // Create takes the height before the width, the reverse of the order used by the scaling
    // functions above.
    int s = mat.Create(1, height, width, pitch, MAT_U8);
    if (s != QX_SUCCESS) {
        QX_LOGE("pucOrgImgDs MALLOC failed!\n");
    }
    return s;
}

/* Steps 7 and 8 of the blur: the GPU work once the planes exist. */
int RunBlur(OpenCL* cl, ZVMat& src, ZVMat& dst, U8GaussianBlurParams& p, int scaleFact, int dw, int dh, int pitch,
            int length)
{
    (void)cl;
    // Sized for the widest case, 13 taps.
    unsigned short kernel[13] = {0};
    if (scaleFact > 1) {
        if (DownscaleAvgGPU(src, p.orgImgDs, p.width, p.height, p.srcStride, scaleFact) != 0) {
            QX_LOGE("run DownscaleX4AvgGPU failed!\n");
            return QX_ERR_GPU;
        }
        int taps;
        // length is kLength / scaleFact, so kLength 14-15 and 28-31 give 7 taps, while 24-27 and
        // 48-55 give 13. Other reduced lengths, such as 20 / 2 = 10, end in the unsupported error
        // before dst is written.
        if (length == 6 || length == 7) {
            taps = 7;
        } else if (length == 12 || length == 13) {
            taps = 13;
        } else {
            QX_LOGE("Not support kLength:%d", length);
            return QX_ERR_UNSUPPORTED;
        }
        // m is 1 at factor 2 and 2 at factor 4, so the sigma used on the reduced plane is half of
        // p.sigma in both cases: 8 gives 1 * (8 / 2) = 4 or 2 * (8 / 4) = 4.
        const float m = (p.kLength >= 14 && p.kLength <= 27) ? 1.0f : 2.0f;
        const float sigma = m * (p.sigma / static_cast<float>(scaleFact));
        if (GetGaussianKernel(taps, sigma, kernel) != 0) {
            QX_LOGE("run GetGaussianKernel failed!\n");
            return QX_ERR_GPU;
        }
        QX_LOGD("kLength = %d, scaleFact = %d, sigma:%f", taps, scaleFact, static_cast<double>(sigma));
        if (taps == 7) {
            if (QXImgGpu::GaussianBlur7x7U8GPU(&p.orgImgDs, &p.blurImgDs, &p.tmpImg, dw, dh, pitch, kernel) != 0) {
                QX_LOGE("run GaussianBlur7x7U8GPU failed!\n");
                return QX_ERR_GPU;
            }
        } else if (QXImgGpu::GaussianBlur13x13U8GPU(&p.orgImgDs, &p.blurImgDs, &p.tmpImg, dw, dh, pitch, kernel) !=
                   0) {
            QX_LOGE("run GaussianBlur13x13U8GPU failed!\n");
            return QX_ERR_GPU;
        }
        // dw and dh times scaleFact give back the full size exactly, because the caller has
        // checked that both sides divide evenly.
        if (UpscaleBlinearGPU(p.blurImgDs, dst, dw, dh, pitch, p.dstStride, scaleFact) != 0) {
            QX_LOGE("run UpscaleBlinearGPU failed!\n");
            return QX_ERR_GPU;
        }
        return QX_SUCCESS;
    }
    // The direct path rounds kLength up to an available filter: up to 5 uses 5 taps, 6 uses 7 and
    // 8 uses 9. Lengths 10 to 13 never arrive here because the caller refuses them.
    int taps = p.kLength <= 5 ? 5 : (p.kLength <= 7 ? 7 : 9);
    if (GetGaussianKernel(taps, p.sigma, kernel) != 0) {
        QX_LOGE("run GetGaussianKernel failed!\n");
        return QX_ERR_GPU;
    }
    int s;
    if (taps == 5) {
        s = QXImgGpu::GaussianBlur5x5U8GPU(&src, &dst, &p.tmpImg, p.width, p.height, p.srcStride, kernel);
    } else if (taps == 7) {
        s = QXImgGpu::GaussianBlur7x7U8GPU(&src, &dst, &p.tmpImg, p.width, p.height, p.srcStride, kernel);
    } else {
        s = QXImgGpu::GaussianBlur9x9U8GPU(&src, &dst, &p.tmpImg, p.width, p.height, p.srcStride, kernel);
    }
    if (s != 0) {
        QX_LOGE("run GaussianBlur%dx%dU8GPU failed!\n", taps, taps);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

} // namespace

int GaussianBlurStrideGPU(ZVMat& src, ZVMat& dst, U8GaussianBlurParams& blurParams)
{
    U8GaussianBlurParams& p = blurParams;
    QX_LOGD("Enter GaussianBlurStrideGPU.");
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return QX_ERR_TENSOR;
    }
    // These lengths are too long for the 9-tap direct path and too short for the reduced path,
    // which starts at 14.
    if (p.kLength >= 10 && p.kLength <= 13) {
        QX_LOGE("invalidate size width:%d height:%d kLength:%d", p.width, p.height, p.kLength);
        return QX_ERR_UNSUPPORTED;
    }
    int scaleFact = 1;
    if (p.kLength >= 28) {
        scaleFact = 4;
    } else if (p.kLength >= 14) {
        scaleFact = 2;
    }
    // scaleFact is a power of two, so scaleFact - 1 masks the remainder bits, and the OR tests
    // both sides at once. At factor 4 a height of 1082 leaves 1082 & 3 = 2 and is refused; at
    // factor 1 the mask is 0 and any size passes.
    if (((scaleFact - 1) & (p.width | p.height)) != 0) {
        QX_LOGE("invalidate size width:%d height:%d scaleFact:%d", p.width, p.height, scaleFact);
        return QX_ERR_UNSUPPORTED;
    }
    const int dw = scaleFact > 1 ? p.width / scaleFact : p.width;
    const int dh = scaleFact > 1 ? p.height / scaleFact : p.height;
    const int pitch = (dw + 127) & ~127;
    const int length = p.kLength / scaleFact;
    QX_LOGD("blurParams.kLength:%d, kLength:%d", p.kLength, length);

    /* Every plane must hold what the passes read and write: the source at
     * srcStride; on the direct path the work plane and the destination are
     * written at srcStride too, so srcStride may not exceed the work plane's
     * pitch and the destination must hold rows of that pitch; on the reduced
     * path the destination takes the enlarged plane at dstStride. */
    bool fits = PlaneFits(src, p.width, p.height, p.srcStride);
    if (scaleFact == 1) {
        fits = fits && p.srcStride <= pitch && PlaneFits(dst, p.width, p.height, p.srcStride);
    } else {
        fits = fits && dw >= 1 && dh >= 1 && PlaneFits(dst, dw * scaleFact, dh * scaleFact, p.dstStride);
    }
    if (!fits) {
        QX_LOGE("invalid plane width:%d height:%d srcStride:%d dstStride:%d workStride:%d", p.width, p.height,
                p.srcStride, p.dstStride, pitch);
        return QX_ERR_PARAM;
    }

    int s = QX_SUCCESS;
    // The direct path needs only the work plane, while the reduced path also needs the small
    // source and the small result. A failure here returns without clearing kLength and sigma,
    // unlike a failure in RunBlur.
    if (scaleFact > 1) {
        if ((s = CreatePlane(p.orgImgDs, dh, dw, pitch)) != QX_SUCCESS ||
            (s = CreatePlane(p.blurImgDs, dh, dw, pitch)) != QX_SUCCESS) {
            return s;
        }
    }
    if ((s = CreatePlane(p.tmpImg, dh, dw, pitch)) != QX_SUCCESS) {
        return s;
    }
    (void)cl->Flush(p.tmpImg);
    if (scaleFact > 1) {
        (void)cl->Flush(p.orgImgDs);
        (void)cl->Flush(p.blurImgDs);
    }
    s = RunBlur(cl, src, dst, p, scaleFact, dw, dh, pitch, length);
    // On failure the length and sigma are cleared but the planes are not released here; on success
    // the parameters stay as they were.
    if (s != QX_SUCCESS) {
        p.ReleaseBlurParams();
        QX_LOGD("Exit GaussianBlurStrideGPU.");
        return s;
    }
    QX_LOGD("Exit GaussianBlurStrideGPU.");
    return QX_SUCCESS;
}
