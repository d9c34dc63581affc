#ifndef QUILEX_HALIDE_PIPELINES_H
#define QUILEX_HALIDE_PIPELINES_H
/* The GPU pipelines: each validates its buffer records and scalars, gives
 * every buffer OpenCL device memory, picks a kernel variant of the context's
 * program from the image size, launches it through HalideOpenCLRun and marks
 * its outputs dirty on the device. 0 on success, otherwise the code of the
 * first failing check, device call or launch. The caller finishes the queue.
 * All buffers hold 16-bit floats. */
#include "quilex/halide/buffer.h"

extern "C" {

/* output = k3 * x^3 + k2 * x^2 + k1 * x over a dense width x height plane
 * (input and output may share memory). */
int ToneMappingHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int width, int height,
                         HalideBufferDesc* output, float k3, float k2, float k1);

/* The one-channel guide plane of an interleaved RGB image {3, W, H}: a
 * colour matrix (ccm, 12 values), per-channel piecewise-linear curves
 * (shift and slopes, 48 values each) and a channel mix (4 values). */
int GuideGenerateHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                           HalideBufferDesc* shift, HalideBufferDesc* slopes, HalideBufferDesc* mix,
                           HalideBufferDesc* output);

/* output = input ^ gamma over the region of interest of an interleaved RGB
 * image {3, W, H}. */
int GammaCorrectionHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output, float gamma);

/* output = the table evaluated at input * lutMax (linear between entries)
 * over a stride x height plane. */
int DegammaHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* table, int stride,
                     int height, int lutMax, HalideBufferDesc* output);

/* A planar image {W, H, C} to an interleaved one {C, W, H}. */
int InterlaceDataMultiChHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output);

/* Trilinear slicing of a coefficient grid over (column, row, guide): one
 * output channel from three input channels; a free number of output channels
 * from three input channels; one output channel from one input channel. */
int Slice3dByTfMethodHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input,
                               HalideBufferDesc* guide, int gridWidth, int gridHeight, int gridDepth,
                               int gridChannels, float scaleX, float scaleY, HalideBufferDesc* output);
int Slice3dByTfMethodStageTwoHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input,
                                       HalideBufferDesc* guide, int gridWidth, int gridHeight, int gridDepth,
                                       int gridChannels, float scaleX, float scaleY, HalideBufferDesc* output);
int Slice3dmonoTfHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input,
                           HalideBufferDesc* guide, int gridWidth, int gridHeight, int gridDepth, int gridChannels,
                           float scaleX, float scaleY, HalideBufferDesc* output);

}  // extern "C"

#endif
