/*
 * Adds local luma detail to interleaved 16-bit RGB, four pixels per pass. The difference between
 * luma and smooth is scaled and weighted by the eye mask, then multiplied by a gain chosen by its
 * sign and the dark level, and by a ramp over its own value. Up to three leftover pixels go to
 * EyeRelightDetailScalar, so both forms must keep the same order of operations.
 */
#include "eye_relight_internal.h"

#include <cmath>

#include "quilex/neon.h"

namespace QXPIPE {

namespace {

/* a / b per lane (IEEE division). */
float32x4_t Div4(float32x4_t a, float32x4_t b)
{
#if defined(__aarch64__)
    return vdivq_f32(a, b);
#else
    float x[4];
    float y[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int i = 0; i < 4; ++i) {
        x[i] /= y[i];
    }
    return vld1q_f32(x);
#endif
}

/* acc + b * c fused, per lane (the emulation of other hosts rounds twice). */
float32x4_t Fma4(float32x4_t acc, float32x4_t b, float32x4_t c)
{
#if defined(__aarch64__)
    return vfmaq_f32(acc, b, c);
#else
    float r[4];
    float x[4];
    float y[4];
    vst1q_f32(r, acc);
    vst1q_f32(x, b);
    vst1q_f32(y, c);
    for (int i = 0; i < 4; ++i) {
        r[i] = std::fma(x[i], y[i], r[i]);
    }
    return vld1q_f32(r);
#endif
}

/* The ramp of eye relighting on four lanes: y0 up to x0, y1 from x1, the
 * line from the smaller end between (every step as in the scalar rule). */
float32x4_t Ramp4(float32x4_t x, float x0, float x1, float y0, float y1)
{
    float32x4_t line;
    // With x0 = 0, x1 = 10, y0 = 2, y1 = 1 and x = 4, the falling branch gives 1 + 1 * (10 - 4) /
    // 10 = 1.6.
    if (y1 < y0) {
        const float32x4_t t = vmulq_f32(vdupq_n_f32(y0 - y1), vsubq_f32(vdupq_n_f32(x1), x));
        line = vaddq_f32(vdupq_n_f32(y1), Div4(t, vdupq_n_f32(x1 - x0)));
    } else {
        const float32x4_t t = vmulq_f32(vdupq_n_f32(y1 - y0), vsubq_f32(x, vdupq_n_f32(x0)));
        line = vaddq_f32(vdupq_n_f32(y0), Div4(t, vdupq_n_f32(x1 - x0)));
    }
    line = vbslq_f32(vcgeq_f32(x, vdupq_n_f32(x1)), vdupq_n_f32(y1), line);
    // This select comes last so that y0 wins when x0 equals x1. The line then divides by zero, but
    // for a non-NaN x one of the two selects replaces it.
    return vbslq_f32(vcleq_f32(x, vdupq_n_f32(x0)), vdupq_n_f32(y0), line);
}

float32x4_t U16ToF32(uint16x4_t v)
{
    return vcvtq_f32_u32(vmovl_u16(v));
}

float32x4_t U8ToF32(const uint8_t* p)
{
    const uint32_t lanes[4] = {p[0], p[1], p[2], p[3]};
    return vcvtq_f32_u32(vld1q_u32(lanes));
}

/* trunc(v) clamped to 0 .. 16383; NaN gives 0. */
uint16x4_t ToCode(float32x4_t v)
{
    const float32x4_t zero = vdupq_n_f32(0.0f);
    // A NaN fails the comparison and becomes zero here, before the minimum and the conversion see
    // it.
    v = vbslq_f32(vcgtq_f32(v, zero), v, zero);
    v = vminq_f32(v, vdupq_n_f32(16383.0f));
    return vmovn_u32(vcvtq_u32_f32(v));
}

}  // namespace

void EyeRelightDetailNeon(const float* p, const uint16_t* luma, const uint16_t* smooth, const uint8_t* dark,
                          const uint8_t* mask, uint16_t* rgb, size_t n)
{
    size_t i = 0;
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t half = vdupq_n_f32(0.5f);
    for (; i + 4 <= n; i += 4) {
        const float32x4_t e = U8ToF32(dark + i);
        const float32x4_t m = U8ToF32(mask + i);
        float32x4_t f = vsubq_f32(U16ToF32(vld1_u16(luma + i)), U16ToF32(vld1_u16(smooth + i)));
        const float32x4_t f1 = vmulq_f32(vdupq_n_f32(p[1]), f);
        // The p[1] product is rounded on its own and the p[0] product is fused onto it; one
        // multiply by p[0] + p[1] could change the last bit.
        f = Fma4(f1, f, vdupq_n_f32(p[0]));
        f = Div4(vmulq_f32(f, m), vdupq_n_f32(255.0f));
        const float32x4_t brightLow = Ramp4(e, p[2], p[3], p[6], p[7]);
        const float32x4_t brightHigh = Ramp4(e, p[4], p[5], p[7], p[8]);
        // Both ramps meet at p[7], so the gain holds that value between p[3] and p[4] when p[3] is
        // the smaller.
        const float32x4_t bright = vbslq_f32(vcleq_f32(e, vdupq_n_f32(p[3])), brightLow, brightHigh);
        const float32x4_t darken = Ramp4(e, p[9], p[10], p[11], p[12]);
        const float32x4_t detail = Ramp4(f, p[13], p[14], p[15], p[16]);
        const float32x4_t gain = vbslq_f32(vcgtq_f32(f, zero), bright, darken);
        const float32x4_t delta = vmulq_f32(vmulq_f32(f, gain), detail);
        uint16x4x3_t px = vld3_u16(rgb + i * 3);
        for (int c = 0; c < 3; ++c) {
            // The added half turns truncation into rounding: 100 + 3.7 + 0.5 = 104.2 is stored as
            // 104.
            const float32x4_t v = vaddq_f32(vaddq_f32(U16ToF32(px.val[c]), delta), half);
            px.val[c] = ToCode(v);
        }
        vst3_u16(rgb + i * 3, px);
    }
    if (i < n) {
        EyeRelightDetailScalar(p, luma + i, smooth + i, dark + i, mask + i, rgb + i * 3, n - i);
    }
}

}  // namespace QXPIPE
