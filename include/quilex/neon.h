#ifndef QUILEX_NEON_H
#define QUILEX_NEON_H
/* NEON intrinsics: the real ones on ARM64, SIMDe's implementation elsewhere.
 * Every NEON routine has a scalar reference that it matches bit for bit. */
#if defined(__aarch64__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#endif
#endif
