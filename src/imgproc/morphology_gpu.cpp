/* GPU entries of the morphology: grey erosion and dilation through the tone
 * operators' GPU operator, and dilation of a reduced copy. */
#include "quilex/imgproc/morphology_gpu.h"

#include <cstddef>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/ops/dil_ero_gpu.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

// Grey erosion and dilation run through DilOrEroGpu, which gets a temporary copy of the source
// when input and output are the same pointer. EroMin and the DilMax without a factor differ only
// in the erode flag and the logging. The DilMax with a factor shrinks the image, dilates the small
// one in place through the other overload and enlarges the result into dst. A nonzero code from
// the operator is logged and returned to the caller.
int RunGpu(const char* name, unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius,
           int erode)
{
    unsigned char* copy = nullptr;
    unsigned char* source = src;
    // A null src or a non-positive height or stride skips the copy and reaches the operator
    // unchanged, so n is never computed from a negative size.
    if (src == dst && src != nullptr && height > 0 && stride > 0) {
        const size_t n = static_cast<size_t>(height) * static_cast<size_t>(stride);
        copy = static_cast<unsigned char*>(MallocAlign(n));
        if (copy == nullptr) {
            QX_LOGE("MALLOC failed: %s \n", name);
            return QX_ERR_ALLOC;
        }
        if (memcpy_s(copy, n, src, n) != 0) {
            QX_LOGE("memcpy_s error!");
            FreeAlign(copy);
            return QX_ERR_SECUREC;
        }
        source = copy;
    }
    int ret = DilOrEroGpu(source, dst, width, height, stride, radius, erode);
    if (ret != 0) {
        QX_LOGE("DilMaxGpu return ret = %d", ret);
    }
    FreeAlign(copy);
    return ret;
}

} // namespace

int EroMin(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    QX_LOGV("Enter %s.", __FUNCTION__);
    int ret = RunGpu(__FUNCTION__, src, dst, width, height, stride, radius, 1);
    QX_LOGV("Exit %s.", __FUNCTION__);
    return ret;
}

int DilMax(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    return RunGpu(__FUNCTION__, src, dst, width, height, stride, radius, 0);
}

// The radius counts reduced pixels: radius 3 at factor 4 reaches about 12 source pixels.
int DilMax(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius, int factor)
{
    // factor is tested before the divisions, which a zero would break.
    if (src == nullptr || dst == nullptr || factor < 1 || width / factor < 1 || height / factor < 1 ||
        stride < width) {
        QX_LOGE("invalid parameter! width:%d height:%d stride:%d factor:%d", width, height, stride, factor);
        return QX_ERR_PARAM;
    }
    const int w = width / factor;
    const int h = height / factor;
    // Rounds the row up to a multiple of 128 bytes: w = 300 gives 427 & ~127 = 384.
    const int s = (w + 127) & ~127;
    unsigned char* reduced =
        static_cast<unsigned char*>(MallocAlign(static_cast<size_t>(s) * static_cast<size_t>(h)));
    if (reduced == nullptr) {
        QX_LOGE("Error: Malloc failed in %s\n", __FUNCTION__);
        return QX_ERR_ALLOC;
    }
    MeanDownSampleU8(src, reduced, width, height, stride, s, factor);
    // Source and destination are equal here, so RunGpu allocates a second buffer of s * h bytes.
    int ret = DilMax(reduced, reduced, w, h, s, radius);
    if (ret == 0) {
        UpSampleU8(reduced, dst, w, h, s, stride, factor);
    } else {
        QX_LOGE("return error,ret:%d\n", ret);
    }
    FreeAlign(reduced);
    return ret;
}
