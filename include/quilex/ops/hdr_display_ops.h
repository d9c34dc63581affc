#ifndef QUILEX_OPS_HDR_DISPLAY_OPS_H
#define QUILEX_OPS_HDR_DISPLAY_OPS_H
/* GPU operators of the 8-bit HDR-display layer, for the host's HDR-display
 * module: a weight map at the layer size, the layer itself from the
 * full-size half RGB and a gray plane, a half plane resize, and an in-place
 * crop-and-resize of an existing layer. What the kernels compute is written
 * at the top of kernels/hdr_display.cl. */
#include <cstdint>

#include "quilex/half.h"
#include "quilex/imgproc/rect.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/zva_buffer.h"
#include "quilex/runtime/zvmat.h"

struct HdrDisplayWeightMapParams {
    float p0; /* also the threshold that selects the full weight-map kernel */
    float p1;
    float p2;
    float p3;
    float p4;
};

/* An 8-bit HDR-display layer. */
struct QxHdrDisplayMeta {
    unsigned char* data;
    zva_ibuf* ibuf; /* may be null */
    int width;
    int height;
    int stride; /* bytes */
};

/* Weight map, then layer, into `layer` (hdrplayHeight x hdrlayerStride
 * bytes); the counter starts from the caller's value and receives the
 * kernel's. drcType 1 reads the half gray plane, any other the 16-bit one.
 * 0, -990 (GPU), -1000 (weight map or allocation), -989 (final copy),
 * -995 (bad sizes or null planes), or the layer operator's code. */
int RunHighDisplayOpt(half* rgb, half* gray, unsigned short* gray16, half* weightMap, unsigned char* layer,
                      int fullWidth, int fullHeight, int fullStride, int hdrplayWidth, int hdrplayHeight,
                      int hdrlayerStride, float f1, int m1, int m2, float f2, float f3, float f4, float f5,
                      int& counter, int drcType, float f6, float f7, float f8, float f9, float f10,
                      int bitWidthDark, int liteBitWidth, float f11, const HdrDisplayWeightMapParams& params);

/* These four run between their caller's flush and finish. The weight map
 * must start its host buffer (its kernels take no position). */
int CalcHdrWeightMapOpt(ZVMat& weightMap, int width, int height, float w0, float w1, float w2, float w3, float w4,
                        float w5, const HdrDisplayWeightMapParams& params, QRX::OpenCL* cl);
int CalcHdrWeightMapLiteOpt(ZVMat& weightMap, int width, int height, float w0, float w1, float w2, float w3,
                            float w4, QRX::OpenCL* cl);
int CalcHdrLayer(ZVMat* rgb, ZVMat* gray, ZVMat* layer, ZVMat* weightMap, int width, int height, int stride,
                 int hdrWidth, float a0, float a1, float a2, float a3, float a4, int hdrHeight, int layerStride,
                 int m1, int m2, ZVMat* counter, int isHdrBranch, QRX::OpenCL* cl);
/* Its kernel takes no positions: every matrix must start its buffer. */
int CalcHdrDrcLayer(ZVMat* rgb, ZVMat* gray16, ZVMat* layer, ZVMat* weightMap, int fullWidth, int fullHeight,
                    unsigned int fullStride, int hdrWidth, float b0, float b1, float b2, float b3, int hdrHeight,
                    unsigned int layerStride, int m1, int m2, ZVMat* counter, int isHdrBranch, QRX::OpenCL* cl);

/* Resizes one half plane into another; waits for the GPU. */
int ResizeImageSingleNewGray(ZVMat& src, ZVMat& dst);

/* Resizes the layer to tmpWidth x tmpHeight, then resizes `rect` of that
 * image back over the whole layer; waits for the GPU. -995 also for a
 * rectangle that leaves the temporary image. */
int CropAndResizeHdrLayer(QxHdrDisplayMeta* layer, int tmpWidth, int tmpHeight, TagRect& rect, QRX::OpenCL& cl);

#endif
