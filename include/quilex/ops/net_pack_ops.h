#ifndef QUILEX_OPS_NET_PACK_OPS_H
#define QUILEX_OPS_NET_PACK_OPS_H
/* The network-1 input packing (mean reductions, the resize to the network
 * size, the low-resolution input, the gamma clip and the guide plane), the
 * dynamic-range clip and the gamma clip of the guide, on the GPU. Images are
 * half, interleaved RGB unless stated. */
#include "quilex/half.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/zvmat.h"

/* Builds the network image of netW x netH from `clipped` (two 2 x 2 means,
 * then the linear resize), the low-resolution input lowRes (scaled by
 * lowResScale), the gamma-clipped network image copied into netInput
 * (netW * netH * 3 halves) and the guide plane (W x H) from `image`. One flush
 * before, one finish after. userContext is not used. */
int PrepareNetInputOne(ZVMat& image, ZVMat& clipped, ZVMat& lowRes, half* netInput, ZVMat& guide, int W, int H,
                       int netW, int netH, float gamma, float alignA, float lowResScale, void* userContext,
                       float alignB);
int ToneNetResizeRgbFinalOpt(ZVMat* source, ZVMat* destination, ZVMat* halfSize, ZVMat* quarter);
/* Each destination pixel the mean of its 2 x 2 source block (even sizes). */
int MeanDownSampleRGBOpt(ZVMat* source, ZVMat* destination);
/* Bilinear resize (pixel centres) of source to the destination's size. */
int TONELinearReizeSimpleOpt(ZVMat* source, ZVMat* destination);
/* output = clamp(input * scale, 0, 1) over the input's 3 W x H values. */
int CalcInputLowResOpt(ZVMat& input, ZVMat& output, float scale);
/* output = clamp(input, 0, 1) ^ (1 / gamma) over chNum * H rows of W values
 * (W a multiple of 4, else +1000). Runs between its caller's flush and
 * finish. */
int GammaClipOpt(QRX::OpenCL* instance, ZVMat* input, ZVMat* output, int chNum, float gamma);
/* GammaClipOpt on one matrix in place, with its own flush and finish. */
int ClipGammaGPU(ZVMat& image, int unusedWidth, int unusedHeight, int chNum, float gamma);
/* guide = clamp(luma(input) * a * b, 0, 1) (width a multiple of 4). */
int AlignLumaTargetOpt(ZVMat* input, ZVMat* output, float a, float b);
/* output = min(max(input, 0), clipLevel * scale) over width x channels x
 * height values (both at the start of their host buffers). */
int ClipDROPT(half* input, half* output, int width, int height, int channels, float clipLevel, float scale);
#endif
