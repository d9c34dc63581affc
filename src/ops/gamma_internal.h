#ifndef QUILEX_SRC_OPS_GAMMA_INTERNAL_H
#define QUILEX_SRC_OPS_GAMMA_INTERNAL_H
/* Shared by the integer and the half-float inverse gamma. */
#include <cstdint>

#include "quilex/half.h"

constexpr int kGammaMaxBits = 16;
/* The inverse is built on a 10-bit grid whatever the plane's width. */
constexpr int kGammaGridBits = 10;
constexpr int kGammaGridSize = 1 << kGammaGridBits;

/* The inverse of a 1024-entry forward table on the 10-bit grid: inv[0] = 0;
 * inv[i] is the position, between j and j + 1, where the forward table
 * first rises above i (1023 when it never does). */
void GammaInverseGrid(const uint16_t* forward, uint16_t* inv);
/* The same in single precision, rounded to half, at most 1023. */
void GammaInverseGridF16(const uint16_t* forward, half* inv);

/* The 2^bits half entries of the inverse gamma in [0, 1], from a 1024-entry
 * forward table: the grid inverse resampled to m = 2^bits - 1 steps and
 * divided by m in half precision; the last entry is 1. */
void GammaInverseEntriesF16(const uint16_t* forward, int bits, half* entry);
/* The 2^bits half entries of the forward gamma: lut[i] / (2^bits - 1 in
 * half precision), clamped to [0, 1]; the last entry is 1. */
void GammaForwardEntriesF16(const uint16_t* lut, int bits, half* entry);

#endif
