#ifndef QUILEX_OPS_LUMA_OPS_H
#define QUILEX_OPS_LUMA_OPS_H
/* Luma planes from interleaved half RGB images and the over-exposure
 * protection, on the GPU. RGB matrices are channel 3, width W, stride W,
 * height H; luma and gray planes channel 1, W x H. The luma of a pixel is
 * rp R + gp G + bp B + vp max(R, G, B) with the shot's rgb2yCof, clamped to
 * [0, 1] when UseNewPipe is set, else only at 0 (see kernels/luma.cl). All
 * return 0, -990 when there is no OpenCL instance or a GPU step fails, and
 * -995 for matrices of the wrong shape. */
#include "quilex/engine/tone_param.h"
#include "quilex/runtime/zvmat.h"

/* luma = the luma of rgbB (rgbA, the image before the networks, is passed
 * along but not needed by this form). */
int CalcRgb2YOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma);
/* As CalcRgb2YOpt, and *minimum becomes the smaller of itself and the
 * smallest headroom 1 / max(luma, 1) of the image (so 1 / (the brightest
 * luma) when some luma exceeds 1). */
int CalcRgb2YNewOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma, float* minimum);
/* gray = the luma of rgb, rolled off above the knee p0 so that the luma
 * 1 + p1 / p2^2 (in units above the knee) reaches 1. */
int OverExposureProtectOpt(StTone2Param& shot, ZVMat& rgb, ZVMat& gray, float p0, float p1, float p2);
/* gray = clamp(min(gray, gain * luma of rgb with the fixed weights
 * (0.298828125, 0.5869140625, 0.1142578125)), 0, 1): the plane limited to
 * gain times the luma of rgb; +1000 when W is not a multiple of 4. */
int RelightNet1Rgb2YOpt(ZVMat& rgb, ZVMat& gray, float gain);

#endif
