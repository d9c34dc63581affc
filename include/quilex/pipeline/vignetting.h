#ifndef QUILEX_PIPELINE_VIGNETTING_H
#define QUILEX_PIPELINE_VIGNETTING_H
/* The vignetting road: corrects one NV12 frame in place from the configured
 * 32 x 8 radial table of a StVignettingParam. The table becomes a 64 x 64 x 8
 * half-float correction grid on the CPU; two GPU kernels then derive a guide
 * plane from the frame and slice the grid with it. */
#include <cstdint>

#include "quilex/engine/vignetting_param.h"
#include "quilex/half.h"

constexpr int QX_VIGNETTING_GRID_W = 64;
constexpr int QX_VIGNETTING_GRID_H = 64;
constexpr int QX_VIGNETTING_GRID_D = 8;
constexpr int QX_VIGNETTING_GRID_SIZE = QX_VIGNETTING_GRID_W * QX_VIGNETTING_GRID_H * QX_VIGNETTING_GRID_D;
constexpr int QX_VIGNETTING_BINS = 32;

/* Bin edges of the radial lookup: k * sqrt(2) rounded to half, k = 0 ... 31. */
extern const half kVignettingRadius[QX_VIGNETTING_BINS];

/* Fills grid ([y][x][d], QX_VIGNETTING_GRID_SIZE halves) from the 256-entry
 * table (entry 8 * k + d is radius bin k, depth d; 1023 is a gain of 1.0).
 * The top-left quadrant is computed, mirrored horizontally, and rows 0 ... 31
 * are copied onto rows 63 ... 32. 0, or -989 when a row copy fails. */
int CalcVignettingGrid(const int32_t* param, half* grid);

/* Checks the frame of a record: a frame pointer, width and height above 0, a
 * stride of at least the width, and a frame of (3 * height) / 2 rows of
 * stride bytes whose size fits a 32-bit int. 0 or -995 (logged). */
int CheckVignettingFrame(const StVignettingParam* param);

/* Corrects param->frame in place when param->enable is set: registers the
 * frame in the input-buffer list, builds the grid, runs the GPU operators and
 * gives everything back on every path. 0 (also when disabled), -995 for a bad
 * frame, -1000 when a buffer cannot be had, -989, or the operators' -990. */
int RunVignetting(StVignettingParam* param);

#endif
