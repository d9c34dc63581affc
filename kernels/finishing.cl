/* Finishing of a shot: 14-bit RGB from the network-1 result, the noise-map
 * gain, the luma of a gamma-corrected RGB and YUV to 14-bit RGB. Half data
 * is read with vload_half (a NaN bit pattern counts as 0) and written with
 * vstore_half_rte; arithmetic in float; integer outputs round to nearest
 * even and saturate. Buffers at the byte offsets of their matrices; items
 * past the width write nothing. Luma weights w = (0.298828125, 0.5869140625,
 * 0.1142578125) unless passed.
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
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= W) {
            return;
        }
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
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= width) {
            return;
        }
        const int p = y * width + x;
        const float r = QxFnLoad(src, 3 * p);
        const float g = QxFnLoad(src, 3 * p + 1);
        const float b = QxFnLoad(src, 3 * p + 2);
        const float v = ((rp * r + gp * g) + bp * b) + vp * fmax(fmax(r, g), b);
        vstore_half_rte(clamp(v, 0.0f, 1.0f), p, luma);
    }
}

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
    for (int i = 0; i < 8; ++i) {
        const int x = 8 * gx + i;
        if (x >= W) {
            return;
        }
        const int p = y * W + x;
        const float yv = QxFnLoad(luma, p);
        const float u = QxFnLoad(chroma, 2 * p);
        const float v = QxFnLoad(chroma, 2 * p + 1);
        const float c[3] = {yv + 1.402f * v, (yv - 0.344136f * u) - 0.714136f * v, yv + 1.772f * u};
        const int o = 3 * (y * outStride + x);
        for (int k = 0; k < 3; ++k) {
            out[o + k] = convert_ushort_sat_rte(clamp(c[k], 0.0f, 1.0f) * scale);
        }
    }
}
