/* Network-2 input RGB from an RGB image and a one-channel luma plane (rows
 * of W pixels at the byte offsets of the matrices; items past W write
 * nothing). Half data read with vload_half (a NaN bit pattern counts as 0),
 * written with vstore_half_rte; arithmetic in float.
 *
 * ToneNet2InputRgbGamma2 (four pixels per work item): the colour of the RGB
 * pixel in gamma 2 carried by the plane's luma P:
 *   Yin = (0.298828125 R + 0.5869140625 G) + 0.1142578125 B,
 *   out_c = clamp(sqrt(max(c, 0) / Yin) * P, 0, 1) when Yin > 0.0001,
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
    for (int i = 0; i < 4; ++i) {
        const int x = 4 * gx + i;
        if (x >= W) {
            return;
        }
        const int p = y * W + x;
        const float c[3] = {QxN2Load(in, 3 * p), QxN2Load(in, 3 * p + 1), QxN2Load(in, 3 * p + 2)};
        const float luma = QxN2Load(pl, p);
        const float yin = (0.298828125f * c[0] + 0.5869140625f * c[1]) + 0.1142578125f * c[2];
        for (int k = 0; k < 3; ++k) {
            const float v = yin > 0.0001f ? sqrt(fmax(c[k], 0.0f) / yin) * luma : luma;
            vstore_half_rte(clamp(v, 0.0f, 1.0f), 3 * p + k, out);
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
