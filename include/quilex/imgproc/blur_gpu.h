#ifndef QUILEX_IMGPROC_BLUR_GPU_H
#define QUILEX_IMGPROC_BLUR_GPU_H
#include "quilex/runtime/zvmat.h"

/* Parameters and work planes of GaussianBlurStrideGPU. The caller fills the
 * six scalars; the blur gives the three matrices their shapes and memory on
 * every call, and they own it until the record is destroyed (use a fresh
 * record per call). */
struct U8GaussianBlurParams {
    ZVMat orgImgDs;   /* reduced source (reduced path) */
    ZVMat blurImgDs;  /* blurred reduced plane (reduced path) */
    ZVMat tmpImg;     /* work plane of the separable member */
    int width = 0;
    int height = 0;
    int srcStride = 0;
    int dstStride = 0; /* destination pitch of the reduced path */
    int kLength = 0;
    float sigma = 0.0f; /* <= 0: the kernel generator's default */

    /* Clears kLength and sigma; the matrices keep their memory. Always 0. */
    int ReleaseBlurParams();
};

/* Gaussian blur of one 8-bit plane with every pixel operation on the GPU:
 * kernel sizes up to 9 directly (5, 7 or 9 taps; source and destination
 * both with pitch srcStride), 14 to 27 on a plane reduced by 2, 28 to 55 on
 * one reduced by 4 (7 or 13 taps, enlarged into dst with pitch dstStride).
 * Does not wait for the GPU and does not maintain the caches of src and
 * dst: finish the queue before reading dst.
 * 0; -994 no OpenCL instance; -999 kLength 10 to 13, sizes that are not
 * multiples of the factor or an unsupported reduced kernel; -995 a plane or
 * pitch the passes would leave; -995/-1000 from allocating the work planes;
 * -990 for a failed GPU step. */
int GaussianBlurStrideGPU(ZVMat& src, ZVMat& dst, U8GaussianBlurParams& blurParams);

/* Block mean by 2 (nested rounding) or 4 ((sum + 8) >> 4) of the full-size
 * source into dst: width/f x height/f values at a pitch of width/f rounded
 * up to 128. Does not wait. 0 or -30. */
int DownscaleAvgGPU(ZVMat& src, ZVMat& dst, int width, int height, int srcStride, int scaleFact);

/* Bilinear enlargement by 2 or 4 of a width x height plane into dst
 * (scaleFact * width x scaleFact * height at dstStride), byte for byte the
 * CPU enlargements. Does not wait. 0 or -30. */
int UpscaleBlinearGPU(ZVMat& src, ZVMat& dst, int width, int height, int srcStride, int dstStride, int scaleFact);

#endif
