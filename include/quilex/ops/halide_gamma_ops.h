#ifndef QUILEX_OPS_HALIDE_GAMMA_OPS_H
#define QUILEX_OPS_HALIDE_GAMMA_OPS_H
/* Gamma, inverse gamma and interleaving of half images through the
 * generated GPU pipelines. Each takes the shot's Halide user context first
 * and returns 0, or -990 when there is no OpenCL instance or a GPU step
 * fails (-995 for matrices of the wrong shape). */
#include "quilex/runtime/zvmat.h"

/* output = input ^ gamma over an interleaved half RGB image (channel 3,
 * width W, stride W, height H); output has the input's shape. */
int GammaCorrectionOpt(void* userContext, ZVMat& input, ZVMat& output, float gamma);
/* output = lut at input * maxIndex over a half plane (stride x height
 * elements are processed); lut holds maxIndex + 1 halves. */
int DeGammaHalide(void* userContext, ZVMat& input, ZVMat& lut, ZVMat& output, int maxIndex);
/* Three half planes of W x H, one after the other (channel 3, width W,
 * stride W, height H), into one interleaved RGB image of W x H. */
int RgbImgInterlaceHalide(void* userContext, ZVMat& planar, ZVMat& interleaved);

#endif
