#ifndef QUILEX_OPS_GUIDE_TONE_OPS_H
#define QUILEX_OPS_GUIDE_TONE_OPS_H
/* Guide shaping and the global tone curve on the GPU. */
#include "quilex/engine/host_records.h"
#include "quilex/half.h"
#include "quilex/runtime/zvmat.h"

/* Applies the S-curve of the n curve values to a one-channel half plane in
 * place (width a multiple of 4, else -995). */
int SCurveGpu(ZVMat& image, half* curve, int n);
/* Rewrites every element x of the half matrix as a x^3 + b x^2 + k0 x with
 * a = k0 + k1 - 2, b = 3 - 2 k0 - k1; {1, 1} does nothing. */
int GlobalToneMappingGpuInPlace(ZVMat& image, QxStGlobalCurve& curve);
/* A one-channel guide from an interleaved RGB input: its luma times value,
 * clamped to [0, 1]. */
int CalcGuiedOpt(ZVMat& input, ZVMat& output, float value);
#endif
