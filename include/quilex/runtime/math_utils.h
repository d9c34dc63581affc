#ifndef QUILEX_RUNTIME_MATH_UTILS_H
#define QUILEX_RUNTIME_MATH_UTILS_H
/* Stateless numeric helpers: sign-symmetric shifts, clamped piecewise-linear
 * interpolators, a 3x3 inverse and zoom, a half-float bilinear resize. */
#include <cstdint>

#include "quilex/half.h"

/* Right shift of the magnitude with the sign restored (rounds towards zero);
 * the count is taken modulo 32 (64). Defined for the most negative value. */
int RightSft(int value, int shift);
int64_t RightSft(int64_t value, int shift);
/* Rounding right shift symmetric about zero (halves away from zero), for
 * shifts 1 to 31; a shift of 0 returns the value, other counts are taken
 * modulo 32. */
int RightRndSft(int value, int shift);
/* Non-negative: (value << (power mod 32)) as an unsigned 32-bit quantity;
 * negative: value * 2^power, saturated to the 64-bit range. */
int64_t LeftSft(int value, int power);

/* 2 - |x| for |x| <= 2, else 0. */
float Linear(float x);
float LinearInterF(float x, float x0, float x1, float y0, float y1);
int LinearInter(int x, int x0, int x1, int y0, int y1);
int TriangleInter(int x, int x0, int x1, int x2, int y0, int y1, int y2);
float TrapeziumInterF(float x, float x0, float x1, float x2, float x3, float y0, float y1, float y2);
/* Piecewise-linear lookup over n knots with ascending positions, clamped. */
float Interp(const int* xs, const float* ys, int n, float x);

/* 1 and the inverse of the row-major 3x3 matrix, or 0 when singular (the
 * output is then untouched). */
int InverseMatrix(const float* in, float* out);
/* Scales the translation terms (2, 5) by zoom and divides the perspective
 * terms (6, 7) by it; the other elements of `out` are not written. */
void ZoomMatrix(const float* in, float* out, int zoom);
/* Bilinear resize of an interleaved half image; the flag is not used. */
void BilinearInterp(const half* src, int srcW, int srcH, int channels, half* dst, int dstW, int dstH, bool unused);

#endif
