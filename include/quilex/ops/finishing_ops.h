#ifndef QUILEX_OPS_FINISHING_OPS_H
#define QUILEX_OPS_FINISHING_OPS_H
/* The last GPU steps of a shot: the 14-bit RGB of the network-1 route (with
 * the noise-map gain when the host enables it), the noise-map gain alone,
 * the luma of a gamma-corrected RGB, and YUV to 14-bit RGB. */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/runtime/zvmat.h"

/* rgb (interleaved) and gray (one plane), W x H of the shot, into the host's
 * 14-bit output (rows fullStride pixels apart). */
int CalcNet1OnlyResultOpt(StTone2Param& shot, half* rgb, half* gray, uint16_t* output);
/* The luma plane of rgb, or of rgbGamma with UseNewPipe, with the shot's
 * RGB-to-Y weights. */
int CalcInRgbGammaYOpt(StTone2Param& shot, half* rgb, half* rgbGamma, half* luma, int height, int width);
/* Rewrites the host's noise map in place from rgb and gray (0 without work
 * when the noise-back path is off). The output is not touched. */
int ApplyNoiseGainGPU(StTone2Param& shot, half* rgb, half* gray, uint16_t* output, float wR, float wG, float wB);
/* luma (one plane) and chroma (U, V interleaved) into three 16-bit values
 * per pixel scaled by scale, rows output.Stride() pixels apart. */
int ConvertYuv2RgbOpt(ZVMat& luma, ZVMat& chroma, ZVMat& output, float scale);
#endif
