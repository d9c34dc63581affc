#ifndef QUILEX_OPS_DRC_OPS_H
#define QUILEX_OPS_DRC_OPS_H
/* GPU operators of the dynamic-range compression: detail-map resize with a
 * box filter, dark-weight map, Y/V fusion, luma correction, DRC map, guided
 * filter, RGB half resize and a 16-bit mean downsample. Planes are image
 * buffers from the image allocator (raw pointers with sizes in elements, or
 * matrices). What each kernel computes is written at the top of
 * kernels/drc.cl. Erosion and dilation live in quilex/ops/dil_ero_gpu.h. */
#include <cstdint>

#include "quilex/half.h"
#include "quilex/runtime/zvmat.h"

/* Entries of the dark-weight table: 255 up to 80, floor(17 (140 - i) / 4)
 * below 140, then 0. */
constexpr int QX_DRC_DARK_TABLE_SIZE = 256;
void BuildDrcDarkTable(uint8_t table[QX_DRC_DARK_TABLE_SIZE]);

/* Resizes src (srcWidth x srcHeight, pitch srcStride) to the destination's
 * size with the saturating-weight resize (parameter `scale`) into a
 * temporary plane and box-filters it into dst. Waits for the GPU. */
int DetailEnhanceSecondGpuProcess(unsigned short* src, unsigned short* dst, int srcWidth, int srcStride,
                                  int srcHeight, int dstWidth, int dstStride, int dstHeight, float scale);

/* Dark-weight map: plane 0 and the 32-bit plane are written; plane 3 may be
 * null (the HDR form, which never reads the 8-bit plane). Waits for the GPU. */
int GetVemtoDarkGPU(unsigned short* plane0, unsigned short* plane1, unsigned short* plane2, unsigned short* plane3,
                    unsigned char* mask, unsigned int* plane32, int width, int height, int stride, int mode);

/* These three neither flush nor finish: the caller keeps the caches coherent
 * and waits for the queue. The matrices are 16-bit planes; c0 is their row
 * pitch in elements. */
int YVFusionGpuProcess(ZVMat& m0, ZVMat& m1, ZVMat& m2, ZVMat& m3, int* table, int width, int c0, int height,
                       int c1, int c2, int c3, unsigned int c4);
int CorrectDrcLumaGpu(ZVMat& m0, ZVMat& m1, ZVMat& m2, ZVMat& m3, int width, int height, int c0);
int CalcDrcMapGpu(ZVMat& m0, ZVMat& m1, ZVMat& m2, int width, int height, int c0, int c1);

/* Guided filter of image (in place) with the guide, 3 x 3 window,
 * regularisation eps on data scaled to 0 ... 1 (eps 65535^2 on the codes).
 * Waits for the GPU. */
int GuidedFilterV3Gpu(unsigned short* image, unsigned short* guide, int width, int height, int stride, int unused0,
                      double eps, int unused1);

/* Bilinear resize of an interleaved three-channel half image (strides in
 * pixels). Waits for the GPU. */
int ResizeImageRgbGpu(half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                      int dstStride);

/* factor x factor rounded block means of a 16-bit plane into a destination
 * of srcWidth / factor x srcHeight / factor. Waits for the GPU. -995 for a
 * factor below 1, an empty destination, or a factor that the source size
 * does not determine (srcWidth / (srcWidth / factor) or the same with the
 * heights differs from factor). */
int MeanDownSampleGpu(unsigned short* src, unsigned short* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int factor);

#endif
