/* Skin fusion: the mask resize and the blend of the network-1 RGB into the
 * 14-bit output. Buffers are addressed from the start of each plane.
 *
 * clResizeImageU8: bilinear resize of an 8-bit plane with pixel-centre
 * alignment; rows in the first dimension, 4 adjacent destination pixels per
 * work item (the last one of a row covers what is left). For destination
 * column j the source position is
 *     sx = ((2 j + 1) sw - dw) / (2 dw)      (exact, in integers)
 * taken as 0 below 0; x0 = floor(sx) clamped to [0, sw - 1],
 * x1 = min(x0 + 1, sw - 1), and the weight of x1 is the fraction of sx in
 * Q8, rounded (rows likewise with the heights). Then
 *     v = (256 - wy) ((256 - wx) p00 + wx p01) + wy ((256 - wx) p10 + wx p11)
 *     dst = v / 65536 rounded to nearest, ties to even (at most 255).
 * The float scales and the two zero arguments are not needed by this form.
 *
 * skinFusionGPU: one work item per pixel of the w x h output (interleaved
 * uint16 RGB, 14-bit, rows outStride pixels apart: the shot's fullStride),
 * the network-1 RGB (interleaved half in [0, 1], rows of w pixels) and the
 * mask (8-bit, pitch w). With o the largest of the pixel's three output
 * values, the ramp over the output is, in Q16 (D = (int)fX2X1, never 0),
 *     r = clamp(((o - nX1) * 65536) / D, 0, 65536)    (truncating division)
 * the ratio in Q16 is q = (int)(clamp(ratio, 0, 1) * 65536 + 0.5) (not a
 * number counts as 0), and the weight is W = mask * q * r, in units of
 * 255 * 2^32. Per channel, with n = the network-1 value (not a number as 0)
 * clamped to [0, 1]:
 *     t   = n * 16383 (single precision)
 *     out = rint(o_c + (W * (1 / (255 * 2^32))) * (t - o_c)), clamped to
 *           [0, 16383]  (rint rounds to nearest even)
 * A zero mask, a zero ratio or an output below the ramp leaves the pixel
 * bit-identical.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

/* floor(num / den) for den > 0, with the Q8 rounded fraction in *w. */
inline int QxSkinSplit(long num, long den, int* w)
{
    if (num < 0) {
        num = 0;
    }
    const long q = num / den;
    const long r = num - q * den;
    *w = (int)((r * 256 + den / 2) / den);
    if (*w == 256) {
        *w = 0;
        return (int)q + 1;
    }
    return (int)q;
}

__kernel void clResizeImageU8(__global const uchar* src, __global uchar* dst, int sw, int sh, int ss, int dw, int dh,
                              int ds, int unused0, int unused1, float scaleY, float scaleX, int rows, int groupsX)
{
    const int y = (int)get_global_id(0);
    const int gx = (int)get_global_id(1);
    if (y >= rows || gx >= groupsX || y >= dh || sw <= 0 || sh <= 0 || dw <= 0) {
        return;
    }
    int wy;
    int y0 = QxSkinSplit((long)(2 * y + 1) * sh - dh, 2L * dh, &wy);
    y0 = min(y0, sh - 1);
    const int y1 = min(y0 + 1, sh - 1);
    __global const uchar* r0 = src + (long)y0 * ss;
    __global const uchar* r1 = src + (long)y1 * ss;
    for (int k = 0; k < 4; ++k) {
        const int x = gx * 4 + k;
        if (x >= dw) {
            break;
        }
        int wx;
        int x0 = QxSkinSplit((long)(2 * x + 1) * sw - dw, 2L * dw, &wx);
        x0 = min(x0, sw - 1);
        const int x1 = min(x0 + 1, sw - 1);
        const uint top = (uint)(256 - wx) * r0[x0] + (uint)wx * r0[x1];
        const uint bottom = (uint)(256 - wx) * r1[x0] + (uint)wx * r1[x1];
        const uint v = (uint)(256 - wy) * top + (uint)wy * bottom;
        uint q = v >> 16;
        const uint rem = v & 0xFFFFu;
        if (rem > 0x8000u || (rem == 0x8000u && (q & 1u) != 0u)) {
            q += 1u;
        }
        dst[(long)y * ds + x] = (uchar)min(q, 255u);
    }
}

__kernel void skinFusionGPU(__global const half* net1Rgb, __global ushort* output, __global const uchar* mask,
                            float ratio, int width, int height, int outStride, int rows, int nX1, float fX2X1)
{
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (x >= width || y >= height || y >= rows || outStride < width) {
        return;
    }
    const long p = (long)y * width + x;
    const uint m = mask[p];
    if ((as_uint(ratio) & 0x7FFFFFFFu) > 0x7F800000u) {
        ratio = 0.0f;
    }
    const long q = (long)(fmin(fmax(ratio, 0.0f), 1.0f) * 65536.0f + 0.5f);
    int d = (int)fX2X1;
    if (d == 0) {
        d = 1;
    }
    __global ushort* out = output + ((long)y * outStride + x) * 3;
    const int o = max(max((int)out[0], (int)out[1]), (int)out[2]);
    long r = ((long)(o - nX1) * 65536L) / (long)d;
    r = clamp(r, 0L, 65536L);
    const long weight = (long)m * q * r;
    if (weight == 0) {
        return;
    }
    const float wf = (float)weight * (1.0f / 1095216660480.0f);
    for (int c = 0; c < 3; ++c) {
        float n = vload_half(p * 3 + c, net1Rgb);
        if ((as_uint(n) & 0x7FFFFFFFu) > 0x7F800000u) {
            n = 0.0f;
        }
        const float t = fmin(fmax(n, 0.0f), 1.0f) * 16383.0f;
        const float oc = (float)out[c];
        const float v = rint(oc + wf * (t - oc));
        out[c] = (ushort)clamp(v, 0.0f, 16383.0f);
    }
}
