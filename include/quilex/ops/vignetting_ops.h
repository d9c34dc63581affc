#ifndef QUILEX_OPS_VIGNETTING_OPS_H
#define QUILEX_OPS_VIGNETTING_OPS_H
/* GPU operators of the vignetting correction: a guide plane from the NV12
 * frame ("ClGetGuide"), then the frame corrected in place by slicing the
 * 64 x 64 x 8 correction grid with that guide ("ClTone3DSlice1ChnUINT8"). */
#include <cstdint>

#include "quilex/half.h"
#include "quilex/runtime/zvmat.h"

/* Wraps frame ((3 * height) / 2 rows), guide plane (height rows) and grid
 * (gridSize halves), flushes them, runs both kernels, then finishes the queue
 * and invalidates the frame. 0, or -990 for every GPU failure. */
int RunVignettingOpt(uint8_t* frame, uint8_t* guide, half* grid, int gridSize, int width, int height, int stride,
                     int gridW, int gridH, int gridD, int inputW, int inputH, int inputS, float blendRatio);

/* Launches "ClGetGuide" over {(width + 3) / 4, (height + 1) / 2}; neither
 * flushes nor finishes. 0 or -990. */
int GetGuideOpt(ZVMat& frame, ZVMat& guide, int width, int height, int stride, float blendRatio);

/* Launches "ClTone3DSlice1ChnUINT8" over {(inputW + 3) / 4, inputH}; neither
 * flushes nor finishes. The first int and the float are not used. 0 or -990. */
int Tone3DSlice1ChnUINT8Opt(ZVMat& frame, ZVMat& guide, ZVMat& grid, int unused, int gridW, int gridH, int gridD,
                            int inputW, int inputH, int inputS, float unusedRatio);

#endif
