/* Guide shaping and the global tone curve. Half data is read with
 * vload_half (a NaN bit pattern counts as 0) and written with
 * vstore_half_rte; arithmetic in float. Four values of a row per work item,
 * rows of W values at the matrix's byte offset (SCurvIter, CalcGuided) or
 * half shift (GlobalToneMappingGpu); items past W write nothing.
 *
 * SCurvIter: the S-curve of n values c_0 ... c_(n-1), applied in turn:
 *   x = clamp(v, 0, 1);  x = x + (c_i * x) * (1 - x) for i = 0 ... n - 1.
 * Curve values of 0 leave the (clamped) plane unchanged; |c_i| <= 1 keeps it
 * in [0, 1].
 *
 * GlobalToneMappingGpu: y = ((a * x + b) * x + k0) * x, written unclamped.
 *
 * CalcGuided: the guide of an interleaved RGB input (W pixels per row) into
 * a one-channel output:
 *   guide = clamp(((0.298828125 R + 0.5869140625 G) + 0.1142578125 B) * value, 0, 1).
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxGtLoad(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

inline __global half* QxGtAt(__global half* base, int byteOffset)
{
    return (__global half*)((__global uchar*)base + byteOffset);
}

__kernel void SCurvIter(__global half* input, __global half* output, __global half* curve, int inOffset,
                        int outOffset, int W, int H, int n, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = QxGtAt(input, inOffset);
    __global half* out = QxGtAt(output, outOffset);
    for (int i = 0; i < 4; ++i) {
        const int xpos = 4 * gx + i;
        if (xpos >= W) {
            return;
        }
        const int k = y * W + xpos;
        float x = clamp(QxGtLoad(in, k), 0.0f, 1.0f);
        for (int j = 0; j < n; ++j) {
            x = x + (QxGtLoad(curve, j) * x) * (1.0f - x);
        }
        vstore_half_rte(x, k, out);
    }
}

__kernel void GlobalToneMappingGpu(__global half* input, __global half* output, int inShift, int outShift, int W,
                                   int H, int stride, float a, float b, float k0, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = input + inShift;
    __global half* out = output + outShift;
    for (int i = 0; i < 4; ++i) {
        const int xpos = 4 * gx + i;
        if (xpos >= W) {
            return;
        }
        const int k = y * stride + xpos;
        const float x = QxGtLoad(in, k);
        vstore_half_rte(((a * x + b) * x + k0) * x, k, out);
    }
}

__kernel void CalcGuided(__global half* input, __global half* output, int inOffset, int outOffset, int W, int H,
                         float value, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= H) {
        return;
    }
    __global const half* in = QxGtAt(input, inOffset);
    __global half* out = QxGtAt(output, outOffset);
    for (int i = 0; i < 4; ++i) {
        const int xpos = 4 * gx + i;
        if (xpos >= W) {
            return;
        }
        const int p = y * W + xpos;
        const float luma = (0.298828125f * QxGtLoad(in, 3 * p) + 0.5869140625f * QxGtLoad(in, 3 * p + 1)) +
                           0.1142578125f * QxGtLoad(in, 3 * p + 2);
        vstore_half_rte(clamp(luma * value, 0.0f, 1.0f), p, out);
    }
}
