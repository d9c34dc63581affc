/* Network-2 input RGB from an RGB image and a one-channel luma plane (rows
 * of W pixels at the byte offsets of the matrices; items past W write
 * nothing). Half data read with vload_half (a NaN bit pattern counts as 0),
 * written with vstore_half_rte; arithmetic in float.
 *
 * Each work item's pixels of a row run in vector lanes, each lane with the
 * arithmetic of one pixel; a row's last pixels, fewer than a work item's,
 * one by one.
 *
 * ToneNet2InputRgbGamma2 (four pixels per work item): the colour of the RGB
 * pixel in gamma 2 carried by the plane's luma P:
 *   Yin = (0.298828125 R + 0.5869140625 G) + 0.1142578125 B,
 *   out_c = clamp(sqrt(max(c, 0) * (1 / Yin)) * P, 0, 1) when Yin > 0.0001,
 *   out_c = clamp(P, 0, 1) otherwise.
 *
 * ToneNet2InputResRgbAndDeGamma2 (eight pixels per work item): the residual
 * of the RGB against the plane with gamma 2 removed:
 *   v = clamp(c, 0, 1), p = clamp(P, 0, 1), out_c = v * v - p * p.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxN2Load(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

/* Four values from index i as floats, a NaN as 0 (a half NaN converts to a
 * float NaN, tested on the float's bits). */
inline float4 QxN2Load4(__global const half* p, int i)
{
    const float4 v = vload_half4(0, p + i);
    return select(v, (float4)(0.0f), (as_int4(v) & 0x7FFFFFFF) > 0x7F800000);
}

/* sqrt(a * (1 / b)), each step rounded once: the relaxed maths may
 * otherwise form quotients and roots from estimates. */
inline float4 QxN2SqrtRatio4(float4 a, float4 b)
{
#pragma float_control(precise, on)
    return sqrt(a * (1.0f / b));
}

inline float QxN2SqrtRatio(float a, float b)
{
#pragma float_control(precise, on)
    return sqrt(a * (1.0f / b));
}

/* One pixel's three outputs from its channels c and luma P. */
inline void QxN2Gamma2(const float* c, float luma, float* out)
{
    const float yin = (0.298828125f * c[0] + 0.5869140625f * c[1]) + 0.1142578125f * c[2];
    for (int k = 0; k < 3; ++k) {
        const float v = yin > 0.0001f ? QxN2SqrtRatio(fmax(c[k], 0.0f), yin) * luma : luma;
        out[k] = clamp(v, 0.0f, 1.0f);
    }
}

inline __global half* QxN2At(__global half* base, int byteOffset)
{
    return (__global half*)((__global uchar*)base + byteOffset);
}

__kernel void ToneNet2InputRgbGamma2(__global half* rgbIn, __global half* plane, __global half* rgbOut, int inOffset,
                                     int planeOffset, int outOffset, int W, int H, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = QxN2At(rgbIn, inOffset);
    __global const half* pl = QxN2At(plane, planeOffset);
    __global half* out = QxN2At(rgbOut, outOffset);
    const int x0 = 4 * gx;
    if (x0 + 4 <= W) {
        const int p = y * W + x0;
        const float4 a = QxN2Load4(in, 3 * p);
        const float4 b = QxN2Load4(in, 3 * p + 4);
        const float4 d = QxN2Load4(in, 3 * p + 8);
        const float4 c[3] = {(float4)(a.s0, a.s3, b.s2, d.s1), (float4)(a.s1, b.s0, b.s3, d.s2),
                             (float4)(a.s2, b.s1, d.s0, d.s3)};
        const float4 luma = QxN2Load4(pl, p);
        const float4 yin = (0.298828125f * c[0] + 0.5869140625f * c[1]) + 0.1142578125f * c[2];
        const int4 lit = yin > 0.0001f;
        float4 o[3];
        for (int k = 0; k < 3; ++k) {
            /* Lanes of a dark pixel divide by 1 and keep P. */
            const float4 v = select(luma, QxN2SqrtRatio4(fmax(c[k], 0.0f), select((float4)(1.0f), yin, lit)) * luma, lit);
            o[k] = clamp(v, 0.0f, 1.0f);
        }
        vstore_half4_rte((float4)(o[0].s0, o[1].s0, o[2].s0, o[0].s1), 0, out + 3 * p);
        vstore_half4_rte((float4)(o[1].s1, o[2].s1, o[0].s2, o[1].s2), 0, out + 3 * p + 4);
        vstore_half4_rte((float4)(o[2].s2, o[0].s3, o[1].s3, o[2].s3), 0, out + 3 * p + 8);
        return;
    }
    for (int x = x0; x < W; ++x) {
        const int p = y * W + x;
        const float c[3] = {QxN2Load(in, 3 * p), QxN2Load(in, 3 * p + 1), QxN2Load(in, 3 * p + 2)};
        float o[3];
        QxN2Gamma2(c, QxN2Load(pl, p), o);
        for (int k = 0; k < 3; ++k) {
            vstore_half_rte(o[k], 3 * p + k, out);
        }
    }
}

__kernel void ToneNet2InputResRgbAndDeGamma2(__global half* rgbIn, __global half* plane, __global half* rgbOut,
                                             int inOffset, int planeOffset, int outOffset, int W, int H, int globalW,
                                             int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = QxN2At(rgbIn, inOffset);
    __global const half* pl = QxN2At(plane, planeOffset);
    __global half* out = QxN2At(rgbOut, outOffset);
    for (int i = 0; i < 8; ++i) {
        const int x = 8 * gx + i;
        if (x >= W) {
            return;
        }
        const int p = y * W + x;
        const float l = clamp(QxN2Load(pl, p), 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) {
            const float v = clamp(QxN2Load(in, 3 * p + k), 0.0f, 1.0f);
            vstore_half_rte(v * v - l * l, 3 * p + k, out);
        }
    }
}
