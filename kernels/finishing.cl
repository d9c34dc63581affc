/* Finishing of a shot: 14-bit RGB from the network-1 result, the noise-map
 * gain, the luma of a gamma-corrected RGB and YUV to 14-bit RGB. Half data
 * is read with vload_half (a NaN bit pattern counts as 0) and written with
 * vstore_half_rte; arithmetic in float; integer outputs round to nearest
 * even and saturate. Buffers at the byte offsets of their matrices; items
 * past the width write nothing. Luma weights w = (0.298828125, 0.5869140625,
 * 0.1142578125) unless passed.
 *
 * Every kernel works on the pixels of a row of its work item in vector
 * lanes, each lane with the arithmetic of one pixel; a row's last pixels,
 * fewer than a work item's, one by one.
 *
 * ClCalcNet1OnlyResult (four pixels per work item): with Y the luma of the
 * rgb pixel, (wr R + wg G) + wb B, or the gammaLuma element when UseNewPipe
 * is 1 (gammaLuma is not read otherwise), the gain in 14-bit output units
 * per 18-bit input unit (maxOut = 16383, max18 = 262143)
 *   k = (gray * maxOut) / (max(Y, eps) * max18),
 *   k = min(max(k, lo), hi)   (lo = minGain / 16, hi = gain maxGain / 16:
 *                              the total gain gray / Y stays between minGain
 *                              and gain maxGain)
 *   out_c = rte(min(max(rgb_c, 0) * (max18 * k), maxOut))
 * at row pitch S pixels.
 *
 * ClCalcNet1OnlyResultTables (eight pixels per work item): the output of
 * ClCalcNet1OnlyResult with UseNewPipe 1, the luma element formed in place
 * as CalcInRgbGammaYTables forms it (its two tables both as floats here,
 * a NaN already 0), so that no luma plane is stored.
 *
 * ClCalcNet1OnlyResultNoiseBack: the same output, and the noise map updated
 * as in ApplyNoiseGain below with the gain relative to the shot's gain,
 * r = half(k * gainRatio) (gainRatio = 16.000916 / gain, so r = gray /
 * (gain Y) within the bounds): noise = half((Interp(r) * r) * noise), Interp
 * over the body curve or the other curve.
 *
 * ApplyNoiseGain (four pixels per work item): for pixel (x, y)
 *   Y = half((wR R + wG G) + wB B),
 *   r = gray / (gain Y) clamped between lo = minGain and
 *       hi = min(maxGain gain, 10) (the smaller is the lower bound; a ratio
 *       that is not a number gives the lower bound) and rounded to half,
 *       as the CPU rule ApplyNoiseGain divides: when gain Y is a zero of
 *       either sign the ratio is the infinity of the signs of gray and
 *       gain Y (upper bound for +inf, lower bound for -inf) and not a
 *       number for gray 0 (lower bound); a negative gain Y gives the
 *       quotient itself. The signs are taken from the bits of gain and of
 *       the half luma, so that relaxed maths cannot lose a -0;
 *   body curve when faceNum != 0, skinMaskValid == 1 and the mask byte at
 *   row (uint)((y * invH) * bodyHeight), column (uint)((x * invW) *
 *   bodyWidth) (pitch bodyWidth) exceeds 50; the other curve otherwise;
 *   f = Interp(r) over the knots (int) and values of the chosen curve: below
 *   or at the first knot the first value, at or above the last the last;
 *   between knots a and b the segment from the smaller value:
 *   ya <= yb: ya + ((x - xa) * (yb - ya)) / (xb - xa), else
 *   yb + ((xb - x) * (ya - yb)) / (xb - xa);
 *   noise = half((f * r) * noise).
 *
 * CalcInRgbGammaY (four pixels per work item): from rgbGamma when UseNewPipe
 * is 1, from rgb otherwise:
 *   luma = clamp(((rp R + gp G) + bp B) + vp max(R, G, B), 0, 1).
 *
 * CalcInRgbGammaYTables (eight pixels per work item): the luma of
 * CalcInRgbGammaY from the gamma-corrected RGB, with the forward gamma and
 * the inverse gamma that follows it given as tables indexed by the bit
 * pattern of a half (the forward one as floats, a NaN result already 0; the
 * inverse one as halves): luma = degamma[bits(half(clamp(v, 0, 1)))] with v
 * as above of (gamma[R], gamma[G], gamma[B]). The gamma-corrected image is
 * never stored.
 *
 * Quilex2Yuv2Rgb (eight pixels per work item): Y from the luma plane, U, V
 * from the interleaved chroma plane (signed, centred on 0):
 *   R = Y + 1.402 V, G = (Y - 0.344136 U) - 0.714136 V, B = Y + 1.772 U,
 *   out_c = rte(clamp(c, 0, 1) * scale) at row pitch `outStride` pixels.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxFnLoad(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

inline __global half* QxFnAt(__global half* base, int byteOffset)
{
    return (__global half*)((__global uchar*)base + byteOffset);
}

/* Four and eight values from index i as floats, a NaN as 0 (a half NaN
 * converts to a float NaN, tested on the float's bits). */
inline float4 QxFnLoad4(__global const half* p, int i)
{
    const float4 v = vload_half4(0, p + i);
    return select(v, (float4)(0.0f), (as_int4(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline float8 QxFnLoad8(__global const half* p, int i)
{
    const float8 v = vload_half8(0, p + i);
    return select(v, (float8)(0.0f), (as_int8(v) & 0x7FFFFFFF) > 0x7F800000);
}

/* a / b exactly (rounded once, as the scalar division), lane by lane: the
 * relaxed maths may otherwise form a vector quotient from an estimate of
 * the reciprocal. */
inline float4 QxFnDivide4(float4 a, float4 b)
{
#pragma float_control(precise, on)
    return a / b;
}

/* The channels of four interleaved RGB pixels from pixel p on. */
inline void QxFnLoadRgb4(__global const half* rgb, int p, float4* r, float4* g, float4* b)
{
    const float4 a = QxFnLoad4(rgb, 3 * p);
    const float4 c = QxFnLoad4(rgb, 3 * p + 4);
    const float4 d = QxFnLoad4(rgb, 3 * p + 8);
    *r = (float4)(a.s0, a.s3, c.s2, d.s1);
    *g = (float4)(a.s1, c.s0, c.s3, d.s2);
    *b = (float4)(a.s2, c.s1, d.s0, d.s3);
}

inline float8 QxFnDivide8(float8 a, float8 b)
{
#pragma float_control(precise, on)
    return a / b;
}

/* The R, G and B of pixels p .. p + 7 of interleaved RGB, a NaN as 0. */
inline void QxFnLoadRgb8(__global const half* rgb, int p, float8* r, float8* g, float8* b)
{
    const float8 a = QxFnLoad8(rgb, 3 * p);
    const float8 c = QxFnLoad8(rgb, 3 * p + 8);
    const float8 d = QxFnLoad8(rgb, 3 * p + 16);
    *r = (float8)(a.s0, a.s3, a.s6, c.s1, c.s4, c.s7, d.s2, d.s5);
    *g = (float8)(a.s1, a.s4, a.s7, c.s2, c.s5, d.s0, d.s3, d.s6);
    *b = (float8)(a.s2, a.s5, c.s0, c.s3, c.s6, d.s1, d.s4, d.s7);
}

inline float QxFnRoundHalf(float v)
{
    ushort bits;
    vstore_half_rte(v, 0, (__private half*)&bits);
    return vload_half(0, (__private const half*)&bits);
}

inline float QxFnInterp(__global const int* xs, __global const float* ys, int n, float x)
{
    if (n <= 0) {
        return 0.0f;
    }
    n = min(n, 10);
    int lo = 0;
    int hi = 0;
    if (n >= 2) {
        int i = n - 1;
        for (int k = 0; k <= n - 2; ++k) {
            if ((float)xs[k] >= x) {
                i = k;
                break;
            }
        }
        if (i != 0) {
            hi = i;
            lo = (float)xs[i] < x ? i : i - 1;
        }
    }
    const float xl = (float)xs[lo];
    const float xh = (float)xs[hi];
    if (x <= xl) {
        return ys[lo];
    }
    if (x >= xh) {
        return ys[hi];
    }
    const float ya = ys[lo];
    const float yb = ys[hi];
    if (ya <= yb) {
        return ya + ((x - xl) * (yb - ya)) / (xh - xl);
    }
    return yb + ((xh - x) * (ya - yb)) / (xh - xl);
}

inline bool QxFnUseBody(__global const uchar* mask, int x, int y, float invH, float invW, int bodyHeight,
                        int bodyWidth, uint faceNum, uint skinMaskValid)
{
    if (faceNum == 0u || skinMaskValid != 1u) {
        return false;
    }
    const uint row = (uint)(((float)y * invH) * (float)bodyHeight);
    const uint col = (uint)(((float)x * invW) * (float)bodyWidth);
    return mask[row * (uint)bodyWidth + col] > 50;
}

inline float QxFnNet1Ratio(__global const half* rgb, __global const half* gray, __global const half* gammaLuma,
                           int p, float maxOut, float max18, float eps, float lo, float hi, int useNewPipe)
{
    float luma;
    if (useNewPipe == 1) {
        luma = QxFnLoad(gammaLuma, p);
    } else {
        luma = (0.298828125f * QxFnLoad(rgb, 3 * p) + 0.5869140625f * QxFnLoad(rgb, 3 * p + 1)) +
               0.1142578125f * QxFnLoad(rgb, 3 * p + 2);
    }
    const float k = (QxFnLoad(gray, p) * maxOut) / (fmax(luma, eps) * max18);
    return fmin(fmax(k, lo), hi);
}

inline void QxFnWriteOut(__global const half* rgb, __global ushort* out, int p, int o, float k, float maxOut,
                         float max18)
{
    const float scale = max18 * k;
    for (int c = 0; c < 3; ++c) {
        const float v = fmin(fmax(QxFnLoad(rgb, 3 * p + c), 0.0f) * scale, maxOut);
        out[3 * o + c] = convert_ushort_sat_rte(v);
    }
}

__kernel void ClCalcNet1OnlyResult(__global half* rgbBuf, __global half* grayBuf, __global ushort* outBuf,
                                   __global half* gammaLumaBuf, int rgbOffset, int grayOffset, int outOffset,
                                   int gammaLumaOffset, int W, int H, int S, float maxOut, float max18, float eps,
                                   float lo, float hi, int useNewPipe, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* rgb = QxFnAt(rgbBuf, rgbOffset);
    __global const half* gray = QxFnAt(grayBuf, grayOffset);
    __global const half* gammaLuma = QxFnAt(gammaLumaBuf, gammaLumaOffset);
    __global ushort* out = (__global ushort*)((__global uchar*)outBuf + outOffset);
    const int x0 = 4 * gx;
    if (x0 + 4 <= W) {
        /* Four pixels in four lanes, each with the arithmetic of one. */
        const int p = y * W + x0;
        float4 r, g, b;
        QxFnLoadRgb4(rgb, p, &r, &g, &b);
        const float4 luma = useNewPipe == 1 ? QxFnLoad4(gammaLuma, p)
                                            : (0.298828125f * r + 0.5869140625f * g) + 0.1142578125f * b;
        const float4 k = fmin(fmax(QxFnDivide4(QxFnLoad4(gray, p) * maxOut, fmax(luma, eps) * max18), lo), hi);
        const float4 scale = max18 * k;
        const ushort4 o0 = convert_ushort4_sat_rte(fmin(fmax(r, 0.0f) * scale, maxOut));
        const ushort4 o1 = convert_ushort4_sat_rte(fmin(fmax(g, 0.0f) * scale, maxOut));
        const ushort4 o2 = convert_ushort4_sat_rte(fmin(fmax(b, 0.0f) * scale, maxOut));
        __global ushort* o = out + 3 * (y * S + x0);
        o[0] = o0.s0, o[1] = o1.s0, o[2] = o2.s0, o[3] = o0.s1, o[4] = o1.s1, o[5] = o2.s1;
        o[6] = o0.s2, o[7] = o1.s2, o[8] = o2.s2, o[9] = o0.s3, o[10] = o1.s3, o[11] = o2.s3;
        return;
    }
    for (int x = x0; x < W; ++x) {
        const int p = y * W + x;
        const float k = QxFnNet1Ratio(rgb, gray, gammaLuma, p, maxOut, max18, eps, lo, hi, useNewPipe);
        QxFnWriteOut(rgb, out, p, y * S + x, k, maxOut, max18);
    }
}

__kernel void ClCalcNet1OnlyResultNoiseBack(
    __global half* rgbBuf, __global half* grayBuf, __global ushort* outBuf, __global half* gammaLumaBuf,
    __global half* noiseBuf, __global const int* bodyGainX, __global const float* bodyGainY,
    __global const int* otherGainX, __global const float* otherGainY, __global const uchar* bodyMask, int rgbOffset,
    int grayOffset, int outOffset, int gammaLumaOffset, int noiseOffset, float invH, float invW, int bodyPointNum,
    int otherPointNum, int bodyHeight, int bodyWidth, uint faceNum, uint skinMaskValid, int W, int H, int S,
    float maxOut, float max18, float eps, float lo, float hi, float gainRatio, int useNewPipe, int globalW,
    int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* rgb = QxFnAt(rgbBuf, rgbOffset);
    __global const half* gray = QxFnAt(grayBuf, grayOffset);
    __global const half* gammaLuma = QxFnAt(gammaLumaBuf, gammaLumaOffset);
    __global half* noise = QxFnAt(noiseBuf, noiseOffset);
    __global ushort* out = (__global ushort*)((__global uchar*)outBuf + outOffset);
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= W) {
            return;
        }
        const int p = y * W + x;
        const float k = QxFnNet1Ratio(rgb, gray, gammaLuma, p, maxOut, max18, eps, lo, hi, useNewPipe);
        QxFnWriteOut(rgb, out, p, y * S + x, k, maxOut, max18);
        const bool body = QxFnUseBody(bodyMask, x, y, invH, invW, bodyHeight, bodyWidth, faceNum, skinMaskValid);
        const float r = QxFnRoundHalf(k * gainRatio);
        const float f = body ? QxFnInterp(bodyGainX, bodyGainY, bodyPointNum, r)
                             : QxFnInterp(otherGainX, otherGainY, otherPointNum, r);
        vstore_half_rte((f * r) * QxFnLoad(noise, p), p, noise);
    }
}

__kernel void ApplyNoiseGain(__global half* rgbBuf, __global half* grayBuf, __global half* noiseBuf,
                             __global const int* bodyGainX, __global const float* bodyGainY,
                             __global const int* otherGainX, __global const float* otherGainY,
                             __global const uchar* bodyMask, int rgbOffset, int grayOffset, int noiseOffset,
                             float invH, float invW, int bodyPointNum, int otherPointNum, int bodyHeight,
                             int bodyWidth, uint faceNum, uint skinMaskValid, int W, float wR, float wG, float wB,
                             float minGain, float maxGain, float gain, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH) {
        return;
    }
    __global const half* rgb = QxFnAt(rgbBuf, rgbOffset);
    __global const half* gray = QxFnAt(grayBuf, grayOffset);
    __global half* noise = QxFnAt(noiseBuf, noiseOffset);
    const float lo = fmin(minGain, maxGain);
    const float hi = fmax(minGain, maxGain);
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= W) {
            return;
        }
        const int p = y * W + x;
        ushort lumaBits;
        vstore_half_rte((wR * QxFnLoad(rgb, 3 * p) + wG * QxFnLoad(rgb, 3 * p + 1)) + wB * QxFnLoad(rgb, 3 * p + 2),
                        0, (__private half*)&lumaBits);
        const float luma = vload_half(0, (__private const half*)&lumaBits);
        const float g = QxFnLoad(gray, p);
        float e;
        if ((lumaBits & 0x7FFFu) != 0u && gain != 0.0f) {
            e = g / (gain * luma);
        } else {
            /* g / (signed zero): +inf when g and the zero have one sign. */
            const bool zeroNegative = ((lumaBits & 0x8000u) != 0u) != ((as_uint(gain) & 0x80000000u) != 0u);
            e = (g != 0.0f && (g > 0.0f) != zeroNegative) ? hi : lo;
        }
        const float r = QxFnRoundHalf(!(e > lo) ? lo : (e < hi ? e : hi));
        const bool body = QxFnUseBody(bodyMask, x, y, invH, invW, bodyHeight, bodyWidth, faceNum, skinMaskValid);
        const float f = body ? QxFnInterp(bodyGainX, bodyGainY, bodyPointNum, r)
                             : QxFnInterp(otherGainX, otherGainY, otherPointNum, r);
        vstore_half_rte((f * r) * QxFnLoad(noise, p), p, noise);
    }
}

__kernel void CalcInRgbGammaY(__global half* rgbBuf, __global half* rgbGammaBuf, __global half* lumaBuf, int rgbOffset,
                              int rgbGammaOffset, int lumaOffset, int width, int useNewPipe, float rp, float gp,
                              float bp, float vp, int globalW, int height)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= height) {
        return;
    }
    __global const half* src = useNewPipe == 1 ? QxFnAt(rgbGammaBuf, rgbGammaOffset) : QxFnAt(rgbBuf, rgbOffset);
    __global half* luma = QxFnAt(lumaBuf, lumaOffset);
    const int x0 = 4 * gx;
    if (x0 + 4 <= width) {
        const int p = y * width + x0;
        float4 r, g, b;
        QxFnLoadRgb4(src, p, &r, &g, &b);
        const float4 v = ((rp * r + gp * g) + bp * b) + vp * fmax(fmax(r, g), b);
        vstore_half4_rte(clamp(v, 0.0f, 1.0f), 0, luma + p);
        return;
    }
    for (int x = x0; x < width; ++x) {
        const int p = y * width + x;
        const float r = QxFnLoad(src, 3 * p);
        const float g = QxFnLoad(src, 3 * p + 1);
        const float b = QxFnLoad(src, 3 * p + 2);
        const float v = ((rp * r + gp * g) + bp * b) + vp * fmax(fmax(r, g), b);
        vstore_half_rte(clamp(v, 0.0f, 1.0f), p, luma);
    }
}

/* The half bit pattern of v (rounded to nearest even). */
inline ushort QxFnHalfBits(float v)
{
    ushort bits;
    vstore_half_rte(v, 0, (__private half*)&bits);
    return bits;
}

/* The clamped gamma-space mix of the eight pixels from s (interleaved
 * half bit patterns) through the float gamma table, each with the
 * arithmetic of QxFnTablesMix. */
inline float8 QxFnTablesMix8(__global const ushort* s, __global const float* gamma, float rp, float gp, float bp,
                             float vp)
{
    const float8 r = (float8)(gamma[s[0]], gamma[s[3]], gamma[s[6]], gamma[s[9]], gamma[s[12]], gamma[s[15]],
                              gamma[s[18]], gamma[s[21]]);
    const float8 g = (float8)(gamma[s[1]], gamma[s[4]], gamma[s[7]], gamma[s[10]], gamma[s[13]], gamma[s[16]],
                              gamma[s[19]], gamma[s[22]]);
    const float8 b = (float8)(gamma[s[2]], gamma[s[5]], gamma[s[8]], gamma[s[11]], gamma[s[14]], gamma[s[17]],
                              gamma[s[20]], gamma[s[23]]);
    return clamp(((rp * r + gp * g) + bp * b) + vp * fmax(fmax(r, g), b), 0.0f, 1.0f);
}

/* The clamped gamma-space mix of pixel p through the float gamma table. */
inline float QxFnTablesMix(__global const ushort* src, __global const float* gamma, int p, float rp, float gp,
                           float bp, float vp)
{
    const float r = gamma[src[3 * p]];
    const float g = gamma[src[3 * p + 1]];
    const float b = gamma[src[3 * p + 2]];
    return clamp(((rp * r + gp * g) + bp * b) + vp * fmax(fmax(r, g), b), 0.0f, 1.0f);
}


__kernel void CalcInRgbGammaYTables(__global half* rgbBuf, __global float* gammaTable, __global half* degammaTable,
                                    __global half* lumaBuf, int rgbOffset, int lumaOffset, int width, float rp,
                                    float gp, float bp, float vp, int globalW, int height)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= height) {
        return;
    }
    __global const ushort* src = (__global const ushort*)QxFnAt(rgbBuf, rgbOffset);
    __global const float* gamma = gammaTable;
    __global const ushort* degamma = (__global const ushort*)degammaTable;
    __global ushort* luma = (__global ushort*)QxFnAt(lumaBuf, lumaOffset);
    const int x0 = 8 * gx;
    if (x0 + 8 <= width) {
        /* Eight pixels in eight lanes, each with the arithmetic of one. */
        const int p = y * width + x0;
        const float8 v = QxFnTablesMix8(src + 3 * p, gamma, rp, gp, bp, vp);
        ushort bits[8];
        vstore_half8_rte(v, 0, (__private half*)bits);
        for (int k = 0; k < 8; ++k) {
            luma[p + k] = degamma[bits[k]];
        }
        return;
    }
    for (int x = x0; x < width; ++x) {
        const int p = y * width + x;
        luma[p] = degamma[QxFnHalfBits(QxFnTablesMix(src, gamma, p, rp, gp, bp, vp))];
    }
}

/* The luma of pixel p through the two float tables (CalcInRgbGammaYTables). */
inline float QxFnTablesLuma(__global const ushort* src, __global const float* gamma, __global const float* degamma,
                            int p, float rp, float gp, float bp, float vp)
{
    return degamma[QxFnHalfBits(QxFnTablesMix(src, gamma, p, rp, gp, bp, vp))];
}

__kernel void ClCalcNet1OnlyResultTables(__global half* rgbBuf, __global half* grayBuf, __global ushort* outBuf,
                                         __global float* gammaTable, __global float* degammaTable, int rgbOffset,
                                         int grayOffset, int outOffset, int W, int H, int S, float maxOut,
                                         float max18, float eps, float lo, float hi, float rp, float gp, float bp,
                                         float vp, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* rgb = QxFnAt(rgbBuf, rgbOffset);
    __global const ushort* src = (__global const ushort*)rgb;
    __global const half* gray = QxFnAt(grayBuf, grayOffset);
    __global const float* gamma = gammaTable;
    __global const float* degamma = degammaTable;
    __global ushort* out = (__global ushort*)((__global uchar*)outBuf + outOffset);
    const int x0 = 8 * gx;
    if (x0 + 8 <= W) {
        /* Eight pixels in eight lanes, each with the arithmetic of one. */
        const int p = y * W + x0;
        const float8 v = QxFnTablesMix8(src + 3 * p, gamma, rp, gp, bp, vp);
        ushort bits[8];
        vstore_half8_rte(v, 0, (__private half*)bits);
        const float8 luma = (float8)(degamma[bits[0]], degamma[bits[1]], degamma[bits[2]], degamma[bits[3]],
                                     degamma[bits[4]], degamma[bits[5]], degamma[bits[6]], degamma[bits[7]]);
        float8 r, g, b;
        QxFnLoadRgb8(rgb, p, &r, &g, &b);
        const float8 k = fmin(fmax(QxFnDivide8(QxFnLoad8(gray, p) * maxOut, fmax(luma, eps) * max18), lo), hi);
        const float8 scale = max18 * k;
        const ushort8 o0 = convert_ushort8_sat_rte(fmin(fmax(r, 0.0f) * scale, maxOut));
        const ushort8 o1 = convert_ushort8_sat_rte(fmin(fmax(g, 0.0f) * scale, maxOut));
        const ushort8 o2 = convert_ushort8_sat_rte(fmin(fmax(b, 0.0f) * scale, maxOut));
        __global ushort* o = out + 3 * (y * S + x0);
        o[0] = o0.s0, o[1] = o1.s0, o[2] = o2.s0, o[3] = o0.s1, o[4] = o1.s1, o[5] = o2.s1;
        o[6] = o0.s2, o[7] = o1.s2, o[8] = o2.s2, o[9] = o0.s3, o[10] = o1.s3, o[11] = o2.s3;
        o[12] = o0.s4, o[13] = o1.s4, o[14] = o2.s4, o[15] = o0.s5, o[16] = o1.s5, o[17] = o2.s5;
        o[18] = o0.s6, o[19] = o1.s6, o[20] = o2.s6, o[21] = o0.s7, o[22] = o1.s7, o[23] = o2.s7;
        return;
    }
    for (int x = x0; x < W; ++x) {
        const int p = y * W + x;
        const float luma = QxFnTablesLuma(src, gamma, degamma, p, rp, gp, bp, vp);
        const float k = fmin(fmax((QxFnLoad(gray, p) * maxOut) / (fmax(luma, eps) * max18), lo), hi);
        QxFnWriteOut(rgb, out, p, y * S + x, k, maxOut, max18);
    }
}

/* Y, U, V to the three clamped and scaled outputs. */
#define QX_FN_YUV(yv, u, v, c0, c1, c2)                                                                         \
    c0 = (yv) + 1.402f * (v);                                                                                     \
    c1 = ((yv) - 0.344136f * (u)) - 0.714136f * (v);                                                              \
    c2 = (yv) + 1.772f * (u)

__kernel void Quilex2Yuv2Rgb(__global half* chromaBuf, __global half* lumaBuf, __global ushort* outBuf,
                             int chromaOffset, int lumaOffset, int outOffset, int W, int H, int outStride, float scale,
                             int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* chroma = QxFnAt(chromaBuf, chromaOffset);
    __global const half* luma = QxFnAt(lumaBuf, lumaOffset);
    __global ushort* out = (__global ushort*)((__global uchar*)outBuf + outOffset);
    const int x0 = 8 * gx;
    if (x0 + 8 <= W) {
        /* Eight pixels in eight lanes, each with the arithmetic of one. */
        const int p = y * W + x0;
        const float8 yv = QxFnLoad8(luma, p);
        const float8 c01 = QxFnLoad8(chroma, 2 * p);
        const float8 c23 = QxFnLoad8(chroma, 2 * p + 8);
        const float8 u = (float8)(c01.s0, c01.s2, c01.s4, c01.s6, c23.s0, c23.s2, c23.s4, c23.s6);
        const float8 v = (float8)(c01.s1, c01.s3, c01.s5, c01.s7, c23.s1, c23.s3, c23.s5, c23.s7);
        float8 c0, c1, c2;
        QX_FN_YUV(yv, u, v, c0, c1, c2);
        const ushort8 o0 = convert_ushort8_sat_rte(clamp(c0, 0.0f, 1.0f) * scale);
        const ushort8 o1 = convert_ushort8_sat_rte(clamp(c1, 0.0f, 1.0f) * scale);
        const ushort8 o2 = convert_ushort8_sat_rte(clamp(c2, 0.0f, 1.0f) * scale);
        __global ushort* o = out + 3 * (y * outStride + x0);
        o[0] = o0.s0, o[1] = o1.s0, o[2] = o2.s0, o[3] = o0.s1, o[4] = o1.s1, o[5] = o2.s1;
        o[6] = o0.s2, o[7] = o1.s2, o[8] = o2.s2, o[9] = o0.s3, o[10] = o1.s3, o[11] = o2.s3;
        o[12] = o0.s4, o[13] = o1.s4, o[14] = o2.s4, o[15] = o0.s5, o[16] = o1.s5, o[17] = o2.s5;
        o[18] = o0.s6, o[19] = o1.s6, o[20] = o2.s6, o[21] = o0.s7, o[22] = o1.s7, o[23] = o2.s7;
        return;
    }
    for (int x = x0; x < W; ++x) {
        const int p = y * W + x;
        const float yv = QxFnLoad(luma, p);
        const float u = QxFnLoad(chroma, 2 * p);
        const float v = QxFnLoad(chroma, 2 * p + 1);
        float c[3];
        QX_FN_YUV(yv, u, v, c[0], c[1], c[2]);
        const int o = 3 * (y * outStride + x);
        for (int k = 0; k < 3; ++k) {
            out[o + k] = convert_ushort_sat_rte(clamp(c[k], 0.0f, 1.0f) * scale);
        }
    }
}
