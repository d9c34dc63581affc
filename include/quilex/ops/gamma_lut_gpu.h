#ifndef QUILEX_OPS_GAMMA_LUT_GPU_H
#define QUILEX_OPS_GAMMA_LUT_GPU_H
/* The look-up-table gamma of a half-float plane on the GPU. */
#include "quilex/half.h"

/* output = lut at input * maxIndex (linear between entries; input clamped to
 * [0, 1], not-a-number read as 0) over height rows of width pixels, rows
 * stride elements apart; lut holds maxIndex + 1 halves. The three buffers
 * must lie in host allocations the OpenCL layer can import. 0; -990 when
 * there is no OpenCL instance or a GPU step fails; -995 for a null buffer,
 * a size <= 0, a stride below the width or a negative maxIndex. */
int CalcGammaIspF16Opt(half* input, half* lut, half* output, int height, int width, int stride, int maxIndex);

#endif
