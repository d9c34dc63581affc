/* Luma planes from interleaved half RGB and the over-exposure protection.
 * Half values are read with vload_half (a not-a-number channel reads as 0,
 * tested on the bit pattern) and written with vstore_half_rte; arithmetic in
 * single precision, sums left to right.
 *
 * The luma of a pixel with the shot's weights (rp, gp, bp, vp):
 *     Y = rp * R + gp * G + bp * B + vp * max(R, G, B)
 * "CalcRgb2Y" and "CalcRgb2YNew" write Y of rgbB (the sliced image; rgbA,
 * the image before the networks, is not read), clamped to [0, 1] when
 * UseNewPipe is 1 (display-referred data) and to [0, +inf) when it is 0.
 *
 * "CalcRgb2YNew" also reduces, over each work group (one work item per
 * pixel, 32 x 16 unless the tuning file says otherwise; 512 floats of local
 * memory whatever the size), the headroom
 *     q = 1 / max(Y, 1)          (Y before the clamp; 1 where nothing
 *                                 exceeds 1, 1 / Ymax otherwise)
 * to its minimum, and lowers the element of the 32 x 16 tile that holds the
 * group's first item, tileMin[tileY * tilesX + tileX], to it (the buffer
 * starts at 1.0); pixels outside W x H count as 1.
 *
 * "OverExposureProtect": with Y of rgb (clamped as above) and
 * t = (Y - p0) * invP2 above the knee p0, the curve
 *     L = 1 + p1 * invP2 * invP2    (the white point in units of t)
 *     gray = p0 + (1 / invP2) * t * (1 + t / (L * L)) / (1 + t)
 * rolls Y = c (L) off to exactly 1 with slope 1 at the knee, and leaves
 * Y <= p0 unchanged; the result is clamped to [0, 1]. With p1 = 0 it is the
 * identity.
 *
 * "RelightNet1GrayRgb2Y": limits the (linear) gray plane to gain times the
 * luma of rgb, gray = clamp(min(gray, gain * Y0), 0, 1), with the fixed luma
 * weights Y0 = 0.298828125 R + 0.5869140625 G + 0.1142578125 B: a plane at
 * most gain times brighter than the input keeps its values, so a very large
 * gain changes nothing.
 *
 * The first three write 4 (CalcRgb2Y, RelightNet1GrayRgb2Y, in four vector
 * lanes, each lane with the arithmetic of one pixel; a row's last pixels
 * one by one) or 8 (OverExposureProtect) adjacent pixels per work item;
 * none writes outside W x H.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxLumaLoad(__global const half* p, long i)
{
    const float v = vload_half(i, p);
    return (as_uint(v) & 0x7FFFFFFFu) > 0x7F800000u ? 0.0f : v;
}

inline float QxLumaOf(__global const half* rgb, long pixel, float rp, float gp, float bp, float vp)
{
    const float r = QxLumaLoad(rgb, pixel * 3);
    const float g = QxLumaLoad(rgb, pixel * 3 + 1);
    const float b = QxLumaLoad(rgb, pixel * 3 + 2);
    const float m = fmax(fmax(r, g), b);
    return rp * r + gp * g + bp * b + vp * m;
}

/* Four values from index i, a NaN as 0, and the luma of four interleaved
 * RGB pixels from pixel p on (lane by lane as QxLumaOf). */
inline float4 QxLumaLoad4(__global const half* p, long i)
{
    const float4 v = vload_half4(0, p + i);
    return select(v, (float4)(0.0f), (as_int4(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline float4 QxLumaOf4(__global const half* rgb, long pixel, float rp, float gp, float bp, float vp)
{
    const float4 a = QxLumaLoad4(rgb, pixel * 3);
    const float4 c = QxLumaLoad4(rgb, pixel * 3 + 4);
    const float4 d = QxLumaLoad4(rgb, pixel * 3 + 8);
    const float4 r = (float4)(a.s0, a.s3, c.s2, d.s1);
    const float4 g = (float4)(a.s1, c.s0, c.s3, d.s2);
    const float4 b = (float4)(a.s2, c.s1, d.s0, d.s3);
    const float4 m = fmax(fmax(r, g), b);
    return rp * r + gp * g + bp * b + vp * m;
}

inline float QxLumaClamp(float y, int useNewPipe)
{
    const float lo = fmax(y, 0.0f);
    return useNewPipe != 0 ? fmin(lo, 1.0f) : lo;
}

__kernel void CalcRgb2Y(__global const uchar* rgbABase, __global const uchar* rgbBBase, __global uchar* lumaBase,
                        int rgbAOffset, int rgbBOffset, int lumaOffset, int width, int height, int useNewPipe,
                        float rp, float gp, float bp, float vp, int groupsX, int groupsY)
{
    const int gx = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (gx >= groupsX || y >= groupsY || y >= height) {
        return;
    }
    (void)rgbABase;
    (void)rgbAOffset;
    __global const half* rgb = (__global const half*)(rgbBBase + rgbBOffset);
    __global half* luma = (__global half*)(lumaBase + lumaOffset);
    const int x0 = gx * 4;
    if (x0 + 4 <= width) {
        /* Four pixels in four lanes, each with the arithmetic of one. */
        const long p = (long)y * width + x0;
        const float4 lo = fmax(QxLumaOf4(rgb, p, rp, gp, bp, vp), 0.0f);
        vstore_half4_rte(useNewPipe != 0 ? fmin(lo, 1.0f) : lo, 0, luma + p);
        return;
    }
    for (int x = x0; x < width; ++x) {
        const long p = (long)y * width + x;
        vstore_half_rte(QxLumaClamp(QxLumaOf(rgb, p, rp, gp, bp, vp), useNewPipe), p, luma);
    }
}

#define QX_LUMA_TILE_W 32
#define QX_LUMA_TILE_H 16
#define QX_LUMA_TILE (QX_LUMA_TILE_W * QX_LUMA_TILE_H)

__kernel void CalcRgb2YNew(__global const half* rgbABase, __global const half* rgbBBase, __global half* lumaBase,
                           __global float* tileMin, int rgbAShift, int rgbBShift, int lumaShift, int width, int height,
                           int useNewPipe, float rp, float gp, float bp, float vp, int width2, int height2)
{
    __local float scratch[QX_LUMA_TILE];
    (void)rgbABase;
    (void)rgbAShift;
    (void)width2;
    (void)height2;
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int lid = (int)(get_local_id(1) * get_local_size(0) + get_local_id(0));
    const int items = (int)(get_local_size(0) * get_local_size(1));
    __global const half* rgb = rgbBBase + rgbBShift;
    __global half* luma = lumaBase + lumaShift;
    float q = 1.0f;
    if (x < width && y < height) {
        const long p = (long)y * width + x;
        const float v = QxLumaOf(rgb, p, rp, gp, bp, vp);
        vstore_half_rte(QxLumaClamp(v, useNewPipe), p, luma);
        q = 1.0f / fmax(v, 1.0f);
    }
    /* The local size is {32, 16} unless the tuning file gives another: a
     * larger group folds into the array in rounds, and the halving keeps
     * the odd element of any count. */
    for (int base = 0; base < items; base += QX_LUMA_TILE) {
        if (lid >= base && lid < base + QX_LUMA_TILE) {
            scratch[lid - base] = base == 0 ? q : fmin(scratch[lid - base], q);
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    for (int n = min(items, QX_LUMA_TILE); n > 1;) {
        const int upper = n / 2;
        const int lower = n - upper;
        if (lid < upper) {
            scratch[lid] = fmin(scratch[lid], scratch[lid + lower]);
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        n = lower;
    }
    if (lid == 0) {
        /* The element of the tile that holds the group's first item, inside
         * the buffer whatever the local size; groups that meet in one element
         * combine with an atomic minimum (the values are positive floats,
         * ordered like their bits). */
        const int tilesX = (width + QX_LUMA_TILE_W - 1) / QX_LUMA_TILE_W;
        const int tilesY = (height + QX_LUMA_TILE_H - 1) / QX_LUMA_TILE_H;
        const int tx = min((int)(get_group_id(0) * get_local_size(0)) / QX_LUMA_TILE_W, tilesX - 1);
        const int ty = min((int)(get_group_id(1) * get_local_size(1)) / QX_LUMA_TILE_H, tilesY - 1);
        atomic_min((__global int*)tileMin + ty * tilesX + tx, as_int(scratch[0]));
    }
}

__kernel void OverExposureProtect(__global const uchar* rgbBase, __global uchar* grayBase, int rgbOffset,
                                  int grayOffset, int width, int height, float p0, float p1, float invP2,
                                  int useNewPipe, float rp, float gp, float bp, float vp, int groupsX, int groupsY)
{
    const int gx = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (gx >= groupsX || y >= groupsY || y >= height) {
        return;
    }
    __global const half* rgb = (__global const half*)(rgbBase + rgbOffset);
    __global half* gray = (__global half*)(grayBase + grayOffset);
    const float white = 1.0f + p1 * invP2 * invP2;
    const float white2 = white * white;
    const float p2 = 1.0f / invP2;
    for (int k = 0; k < 8; ++k) {
        const int x = gx * 8 + k;
        if (x >= width) {
            break;
        }
        const long p = (long)y * width + x;
        float v = QxLumaClamp(QxLumaOf(rgb, p, rp, gp, bp, vp), useNewPipe);
        if (v > p0) {
            const float t = (v - p0) * invP2;
            v = p0 + p2 * t * (1.0f + t / white2) / (1.0f + t);
        }
        vstore_half_rte(fmin(fmax(v, 0.0f), 1.0f), p, gray);
    }
}

__kernel void RelightNet1GrayRgb2Y(__global const uchar* rgbBase, __global uchar* grayBase, int rgbOffset,
                                   int grayOffset, int width, int height, float gain, int groupsX, int groupsY)
{
    const int gx = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    if (gx >= groupsX || y >= groupsY || y >= height) {
        return;
    }
    __global const half* rgb = (__global const half*)(rgbBase + rgbOffset);
    __global half* gray = (__global half*)(grayBase + grayOffset);
    const int x0 = gx * 4;
    if (x0 + 4 <= width) {
        /* Four pixels in four lanes, each with the arithmetic of one. */
        const long p = (long)y * width + x0;
        const float4 v = QxLumaOf4(rgb, p, 0.298828125f, 0.5869140625f, 0.1142578125f, 0.0f);
        const float4 g = QxLumaLoad4((__global const half*)gray, p);
        vstore_half4_rte(fmin(fmax(fmin(g, gain * v), 0.0f), 1.0f), 0, gray + p);
        return;
    }
    for (int x = x0; x < width; ++x) {
        const long p = (long)y * width + x;
        const float v = QxLumaOf(rgb, p, 0.298828125f, 0.5869140625f, 0.1142578125f, 0.0f);
        const float g = QxLumaLoad((__global const half*)gray, p);
        vstore_half_rte(fmin(fmax(fmin(g, gain * v), 0.0f), 1.0f), p, gray);
    }
}
