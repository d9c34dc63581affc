#ifndef QUILEX_IMGPROC_GAUSSIAN_GPU_INTERNAL_H
#define QUILEX_IMGPROC_GAUSSIAN_GPU_INTERNAL_H
/* The two-pass GPU Gaussians on matrices, shared by the host-pointer
 * wrappers and the large-kernel blur. A horizontal pass from src into tmp,
 * a vertical pass from tmp into dst, all three addressed with `stride`.
 * They launch and return without waiting. 0, or -30 on any failure. */
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/zvmat.h"

namespace QXImgGpu {

constexpr int kGpuWorkerFail = -30;

int GaussianBlur5x5U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel);
int GaussianBlur7x7U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel);
int GaussianBlur9x9U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel);
int GaussianBlur13x13U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                           const unsigned short* kernel);

/* A buffer argument for a matrix: its data, byte size, flags 2, shared. */
QRX::OpenCL::MemArg MatArg(ZVMat* mat);

/* v rounded up to a multiple of m (m > 0). */
inline int RoundUp(int v, int m)
{
    return (v + m - 1) / m * m;
}

} // namespace QXImgGpu

#endif
