#ifndef QUILEX_NEON_H
#define QUILEX_NEON_H
/* NEON intrinsics: the real ones on ARM64, SIMDe's implementation elsewhere.
 * Every NEON routine has a scalar reference that it matches bit for bit. */
#if defined(__aarch64__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#include <cmath>
#endif

/* Two ARM64 lane operations that the emulation lacks, or does not round like
 * the instruction where the host has no FMA: the IEEE quotient a / b and the
 * fused c + a * b (one rounding, as std::fma). */
inline float32x4_t QxDivq(float32x4_t a, float32x4_t b)
{
#if defined(__aarch64__)
    return vdivq_f32(a, b);
#else
    float av[4], bv[4];
    vst1q_f32(av, a);
    vst1q_f32(bv, b);
    for (int k = 0; k < 4; ++k) {
        av[k] = av[k] / bv[k];
    }
    return vld1q_f32(av);
#endif
}

inline float32x4_t QxFmaq(float32x4_t c, float32x4_t a, float32x4_t b)
{
#if defined(__aarch64__) || defined(__FMA__)
    return vfmaq_f32(c, a, b);
#else
    float av[4], bv[4], cv[4];
    vst1q_f32(av, a);
    vst1q_f32(bv, b);
    vst1q_f32(cv, c);
    for (int k = 0; k < 4; ++k) {
        cv[k] = std::fma(av[k], bv[k], cv[k]);
    }
    return vld1q_f32(cv);
#endif
}
#endif
