/* Network-input packing, dynamic-range clip and gamma clip. Half data is read
 * with vload_half (a NaN bit pattern counts as 0) and written with
 * vstore_half_rte; arithmetic is in float. Buffers are addressed from the
 * byte offset (or half "shift") of the matrix inside its memory object.
 * Images are interleaved RGB, rows `stride` pixels apart.
 *
 * clMeanDownSampleRGBFp16: four destination pixels per work item; each value
 * is ((s00 + s01) + (s10 + s11)) * 0.25 of the 2 x 2 source block
 * (rows 2y, 2y + 1, columns 2x, 2x + 1).
 *
 * TONELinearReizeSimpleRgb: one destination pixel per work item, bilinear at
 * the pixel-centre position sx = (x + 0.5) * ratioX - 0.5 clamped to
 * [0, W - 1] (rows likewise); x0 = floor(sx), x1 = min(x0 + 1, W - 1),
 * fx = sx - x0;
 *   v = (1 - fy) * ((1 - fx) * s(y0, x0) + fx * s(y0, x1))
 *     + fy * ((1 - fx) * s(y1, x0) + fx * s(y1, x1)).
 *
 * ClCalcInputLowRes: sixteen values of a row of `rowValues` halves per work
 * item: out = clamp(in * scale, 0, 1).
 *
 * GammaClip: four values of a row of `width` values (rows `stride` apart,
 * `rows` rows) per work item: c = clamp(in, 0, 1); out = pow(c, gamma) (gamma
 * is the exponent, as everywhere in the library: the shot's 0.45 or 0.5
 * lifts the shadows) for c > 0 and gamma > 0, out = c otherwise.
 *
 * clAlignLumaTarget: four pixels per work item; with the luma weights
 * (0.298828125, 0.5869140625, 0.1142578125):
 *   Y = (wr * R + wg * G) + wb * B,  guide = clamp((Y * a) * b, 0, 1).
 *
 * ClipDRGPU: four values of a row of `width` values per work item (buffers at
 * the start of their memory objects): out = min(max(in, 0), clipLevel * scale).
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxPkLoad(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

/* Four and eight values from index i as floats, a NaN as 0 (a half NaN
 * converts to a float NaN, tested on the float's bits). */
inline float4 QxPkLoad4(__global const half* p, int i)
{
    const float4 v = vload_half4(0, p + i);
    return select(v, (float4)(0.0f), (as_int4(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline float8 QxPkLoad8(__global const half* p, int i)
{
    const float8 v = vload_half8(0, p + i);
    return select(v, (float8)(0.0f), (as_int8(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline __global half* QxPkAt(__global half* base, int byteOffset)
{
    return (__global half*)((__global uchar*)base + byteOffset);
}

__kernel void clMeanDownSampleRGBFp16(__global half* src, __global half* dst, int srcOffset, int dstOffset, int W,
                                      int H, int S, int W2, int H2, int S2, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H2 || 2 * y + 1 >= H) {
        return;
    }
    __global const half* s = QxPkAt(src, srcOffset);
    __global half* d = QxPkAt(dst, dstOffset);
    const int x0 = 4 * gx;
    if (x0 + 3 < W2 && 2 * (x0 + 3) + 1 < W) {
        /* The four destination pixels' twelve values in three four-lane
         * vectors, each lane with the arithmetic of one value: value k
         * (pixel k / 3, channel k % 3) from source values 2k - k % 3 and
         * 2k - k % 3 + 3 of both rows. */
        const int r0 = (2 * y) * S + 2 * x0;
        const int r1 = (2 * y + 1) * S + 2 * x0;
        float a[24];
        float b[24];
        for (int j = 0; j < 3; ++j) {
            vstore8(QxPkLoad8(s, 3 * r0 + 8 * j), j, a);
            vstore8(QxPkLoad8(s, 3 * r1 + 8 * j), j, b);
        }
        for (int q = 0; q < 3; ++q) {
            float4 top0, top1, bot0, bot1;
            for (int l = 0; l < 4; ++l) {
                const int k = 4 * q + l;
                const int at = 2 * k - k % 3;
                ((float*)&top0)[l] = a[at];
                ((float*)&top1)[l] = a[at + 3];
                ((float*)&bot0)[l] = b[at];
                ((float*)&bot1)[l] = b[at + 3];
            }
            vstore_half4_rte(((top0 + top1) + (bot0 + bot1)) * 0.25f, 0, d + 3 * (y * S2 + x0) + 4 * q);
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const int x = x0 + i;
        if (x >= W2 || 2 * x + 1 >= W) {
            return;
        }
        const int r0 = (2 * y) * S + 2 * x;
        const int r1 = (2 * y + 1) * S + 2 * x;
        for (int c = 0; c < 3; ++c) {
            const float v = ((QxPkLoad(s, 3 * r0 + c) + QxPkLoad(s, 3 * r0 + 3 + c)) +
                             (QxPkLoad(s, 3 * r1 + c) + QxPkLoad(s, 3 * r1 + 3 + c))) *
                            0.25f;
            vstore_half_rte(v, 3 * (y * S2 + x) + c, d);
        }
    }
}

__kernel void TONELinearReizeSimpleRgb(__global half* src, __global half* dst, int srcOffset, int dstOffset, int W,
                                       int H, int S, int W2, int H2, int S2, float ratioX, float ratioY, int globalW,
                                       int globalH)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= globalW || y >= globalH || x >= W2 || y >= H2 || W < 1 || H < 1) {
        return;
    }
    __global const half* s = QxPkAt(src, srcOffset);
    __global half* d = QxPkAt(dst, dstOffset);
    const float sx = clamp(((float)x + 0.5f) * ratioX - 0.5f, 0.0f, (float)(W - 1));
    const float sy = clamp(((float)y + 0.5f) * ratioY - 0.5f, 0.0f, (float)(H - 1));
    const int x0 = (int)floor(sx);
    const int y0 = (int)floor(sy);
    const int x1 = min(x0 + 1, W - 1);
    const int y1 = min(y0 + 1, H - 1);
    const float fx = sx - (float)x0;
    const float fy = sy - (float)y0;
    for (int c = 0; c < 3; ++c) {
        const float a = QxPkLoad(s, 3 * (y0 * S + x0) + c);
        const float b = QxPkLoad(s, 3 * (y0 * S + x1) + c);
        const float e = QxPkLoad(s, 3 * (y1 * S + x0) + c);
        const float f = QxPkLoad(s, 3 * (y1 * S + x1) + c);
        const float v = (1.0f - fy) * ((1.0f - fx) * a + fx * b) + fy * ((1.0f - fx) * e + fx * f);
        vstore_half_rte(v, 3 * (y * S2 + x) + c, d);
    }
}

__kernel void ClCalcInputLowRes(__global half* input, __global half* output, int inOffset, int outOffset,
                                int rowValues, float scale, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH) {
        return;
    }
    __global const half* in = QxPkAt(input, inOffset);
    __global half* out = QxPkAt(output, outOffset);
    for (int i = 0; i < 16; ++i) {
        const int x = 16 * gx + i;
        if (x >= rowValues) {
            return;
        }
        const int k = y * rowValues + x;
        vstore_half_rte(clamp(QxPkLoad(in, k) * scale, 0.0f, 1.0f), k, out);
    }
}

__kernel void GammaClip(__global half* input, __global half* output, int inShift, int outShift, int width, int height,
                        int stride, float gamma, int globalW, int rows)
{
    (void)height;
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= rows) {
        return;
    }
    __global const half* in = input + inShift;
    __global half* out = output + outShift;
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= width) {
            return;
        }
        const int k = y * stride + x;
        const float c = clamp(QxPkLoad(in, k), 0.0f, 1.0f);
        const float v = (c > 0.0f && gamma > 0.0f) ? pow(c, gamma) : c;
        vstore_half_rte(v, k, out);
    }
}

__kernel void clAlignLumaTarget(__global half* input, __global half* output, int inOffset, int outOffset, int W,
                                int H, float a, float b, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = QxPkAt(input, inOffset);
    __global half* out = QxPkAt(output, outOffset);
    const int x0 = 4 * gx;
    if (x0 + 4 <= W) {
        /* Four pixels in four lanes, each with the arithmetic of one. */
        const int p = y * W + x0;
        const float4 c0 = QxPkLoad4(in, 3 * p);
        const float4 c1 = QxPkLoad4(in, 3 * p + 4);
        const float4 c2 = QxPkLoad4(in, 3 * p + 8);
        const float4 r = (float4)(c0.s0, c0.s3, c1.s2, c2.s1);
        const float4 g = (float4)(c0.s1, c1.s0, c1.s3, c2.s2);
        const float4 bl = (float4)(c0.s2, c1.s1, c2.s0, c2.s3);
        const float4 luma = (0.298828125f * r + 0.5869140625f * g) + 0.1142578125f * bl;
        vstore_half4_rte(clamp((luma * a) * b, 0.0f, 1.0f), 0, out + p);
        return;
    }
    for (int x = x0; x < W; ++x) {
        const int p = y * W + x;
        const float luma = (0.298828125f * QxPkLoad(in, 3 * p) + 0.5869140625f * QxPkLoad(in, 3 * p + 1)) +
                           0.1142578125f * QxPkLoad(in, 3 * p + 2);
        vstore_half_rte(clamp((luma * a) * b, 0.0f, 1.0f), p, out);
    }
}

__kernel void ClipDRGPU(__global half* input, __global half* output, int width, int rows, float clipLevel, float scale,
                        int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= rows) {
        return;
    }
    const float level = clipLevel * scale;
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= width) {
            return;
        }
        const int k = y * width + x;
        vstore_half_rte(fmin(fmax(QxPkLoad(input, k), 0.0f), level), k, output);
    }
}
