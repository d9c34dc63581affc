/* Block-mean reductions and bilinear enlargements of 8-bit planes by 2 and 4
 * per axis, byte for byte what the CPU scalers write. Planes are addressed
 * from the start of their memory objects by the byte offsets given.
 *
 * Reductions: one work item writes `16 / f` consecutive outputs of one
 * reduced row; only whole f x f blocks are read. Enlargements: one work item
 * covers two source columns of one source row (the last item of a row also
 * takes an odd last column) and writes every output pixel they map to. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

/* 2 x 2 mean with nested rounding: ((p+q+1)>>1 + (r+s+1)>>1 + 1) >> 1. */
__kernel void clDownscaleX4Avg(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset,
                               int width, int height, int srcStride, int dstWidth, int dstHeight, int dstStride,
                               int itemsX, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    int outRows = min(min(dstHeight, rows), height / 2);
    if (gx >= itemsX || y >= outRows) {
        return;
    }
    int x0 = gx * 8;
    int x1 = min(min(x0 + 8, dstWidth), width / 2);
    __global const uchar* r0 = src + srcOffset + (size_t)(2 * y) * (size_t)srcStride;
    __global const uchar* r1 = r0 + srcStride;
    __global uchar* d = dst + dstOffset + (size_t)y * (size_t)dstStride;
    for (int x = x0; x < x1; ++x) {
        int top = ((int)r0[2 * x] + (int)r0[2 * x + 1] + 1) >> 1;
        int bottom = ((int)r1[2 * x] + (int)r1[2 * x + 1] + 1) >> 1;
        d[x] = (uchar)((top + bottom + 1) >> 1);
    }
}

/* 4 x 4 mean: (sum of 16 + 8) >> 4. */
__kernel void clMeanDownSample(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset,
                               int width, int height, int srcStride, int dstWidth, int dstHeight, int dstStride,
                               int itemsX, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    int outRows = min(min(dstHeight, rows), height / 4);
    if (gx >= itemsX || y >= outRows) {
        return;
    }
    int x0 = gx * 4;
    int x1 = min(min(x0 + 4, dstWidth), width / 4);
    __global const uchar* r = src + srcOffset + (size_t)(4 * y) * (size_t)srcStride;
    __global uchar* d = dst + dstOffset + (size_t)y * (size_t)dstStride;
    for (int x = x0; x < x1; ++x) {
        int sum = 0;
        for (int m = 0; m < 4; ++m) {
            __global const uchar* p = r + (size_t)m * (size_t)srcStride + 4 * x;
            sum += (int)p[0] + (int)p[1] + (int)p[2] + (int)p[3];
        }
        d[x] = (uchar)((sum + 8) >> 4);
    }
}

/* One output pixel of the 2x enlargement (pixel-centre sampling, clamped
 * edges): the outer rows interpolate along the row only, the outer columns
 * down the column only, the rest with weights 9, 3, 3, 1. */
inline uchar QxUp2Pixel(__global const uchar* src, int srcStride, int width, int height, int ox, int oy)
{
    const int dw = 2 * width;
    const int dh = 2 * height;
    if (oy == 0 || oy == dh - 1) {
        __global const uchar* s = src + (size_t)(oy == 0 ? 0 : height - 1) * (size_t)srcStride;
        if (ox == 0) {
            return s[0];
        }
        if (ox == dw - 1) {
            return s[width - 1];
        }
        int k = (ox - 1) >> 1;
        int p = s[k];
        int q = s[k + 1];
        return (ox & 1) ? (uchar)((3 * p + q + 2) >> 2) : (uchar)((p + 3 * q + 2) >> 2);
    }
    int i = (oy + 1) >> 1;
    __global const uchar* up = src + (size_t)(i - 1) * (size_t)srcStride;
    __global const uchar* lo = up + srcStride;
    bool upper = (oy & 1) != 0;
    if (ox == 0 || ox == dw - 1) {
        int c = (ox == 0) ? 0 : width - 1;
        return upper ? (uchar)((3 * up[c] + lo[c] + 2) >> 2) : (uchar)((up[c] + 3 * lo[c] + 2) >> 2);
    }
    int k = (ox - 1) >> 1;
    int a = up[k];
    int b = up[k + 1];
    int c = lo[k];
    int e = lo[k + 1];
    bool left = (ox & 1) != 0;
    int v;
    if (upper) {
        v = left ? (9 * a + 3 * b + 3 * c + e) : (9 * b + 3 * a + 3 * e + c);
    } else {
        v = left ? (9 * c + 3 * e + 3 * a + b) : (9 * e + 3 * c + 3 * b + a);
    }
    return (uchar)((v + 8) >> 4);
}

inline int QxEdgeSample(int a, int b, int phase)
{
    switch (phase) {
        case 0:
            return a;
        case 1:
            return (3 * a + b) >> 2;
        case 2:
            return (a + b) >> 1;
        default:
            return (a + 3 * b) >> 2;
    }
}

/* Quarter-step sample along a source row, as the frame of the 4x
 * enlargement takes it. */
inline int QxRowQuarter(__global const uchar* s, int width, int pos)
{
    if (pos == 4 * width - 3) {
        return s[width - 1];
    }
    int i = pos / 4;
    int phase = pos % 4;
    return phase == 0 ? (int)s[i] : QxEdgeSample(s[i], s[i + 1], phase);
}

/* Quarter-step sample down source column c. */
inline int QxColumnQuarter(__global const uchar* src, int srcStride, int height, int c, int y)
{
    if (y >= 4 * height - 4) {
        return src[(size_t)(height - 1) * (size_t)srcStride + c];
    }
    int i = y / 4;
    int phase = y % 4;
    __global const uchar* p = src + (size_t)i * (size_t)srcStride + c;
    return phase == 0 ? (int)p[0] : QxEdgeSample(p[0], p[srcStride], phase);
}

/* One output pixel of the 4x enlargement: a frame of two rows and columns
 * on each side from quarter-step samples (truncated), the interior with
 * weights 7, 5, 3, 1 against 1, 3, 5, 7 per axis, (sum + 32) >> 6. */
inline uchar QxUp4Pixel(__global const uchar* src, int srcStride, int width, int height, int ox, int oy)
{
    const int dw = 4 * width;
    const int dh = 4 * height;
    if (ox >= dw - 2) {
        return (uchar)QxColumnQuarter(src, srcStride, height, width - 1, oy);
    }
    if (oy <= 1) {
        return (uchar)QxRowQuarter(src, width, ox);
    }
    if (oy >= dh - 2) {
        return (uchar)QxRowQuarter(src + (size_t)(height - 1) * (size_t)srcStride, width, ox);
    }
    if (ox <= 1) {
        return (uchar)QxColumnQuarter(src, srcStride, height, 0, oy);
    }
    int j = (oy - 2) >> 2;
    int m = (oy - 2) & 3;
    int i = (ox - 2) >> 2;
    int n = (ox - 2) & 3;
    __global const uchar* up = src + (size_t)j * (size_t)srcStride;
    __global const uchar* lo = up + srcStride;
    int wu = 7 - 2 * m;
    int wl = 1 + 2 * m;
    int wa = 7 - 2 * n;
    int wb = 1 + 2 * n;
    int v = wu * (wa * up[i] + wb * up[i + 1]) + wl * (wa * lo[i] + wb * lo[i + 1]);
    return (uchar)((v + 32) >> 6);
}

/* Source columns [2 gx, 2 gx + 2) of source row gy; the last item of a row
 * also takes an odd last column. */
inline void QxUpColumns(int itemsX, int width, int* c0, int* c1)
{
    int gx = get_global_id(0);
    *c0 = 2 * gx;
    *c1 = (gx == itemsX - 1) ? width : min(*c0 + 2, width);
}

__kernel void clUpscaleX4BilinearU8(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset,
                                    int width, int height, int srcStride, int dstWidth, int dstHeight, int dstStride,
                                    int itemsX, int rows)
{
    int gy = get_global_id(1);
    if ((int)get_global_id(0) >= itemsX || gy >= min(height, rows) || width < 1) {
        return;
    }
    int c0;
    int c1;
    QxUpColumns(itemsX, width, &c0, &c1);
    __global const uchar* s = src + srcOffset;
    __global uchar* d = dst + dstOffset;
    int oxEnd = min(2 * c1, dstWidth);
    int oyEnd = min(2 * gy + 2, dstHeight);
    for (int oy = 2 * gy; oy < oyEnd; ++oy) {
        for (int ox = 2 * c0; ox < oxEnd; ++ox) {
            d[(size_t)oy * (size_t)dstStride + ox] = QxUp2Pixel(s, srcStride, width, height, ox, oy);
        }
    }
}

__kernel void clUpscaleX16BilinearU8(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset,
                                     int width, int height, int srcStride, int dstWidth, int dstHeight,
                                     int dstStride, int itemsX, int rows)
{
    int gy = get_global_id(1);
    if ((int)get_global_id(0) >= itemsX || gy >= min(height, rows) || width < 1) {
        return;
    }
    int c0;
    int c1;
    QxUpColumns(itemsX, width, &c0, &c1);
    __global const uchar* s = src + srcOffset;
    __global uchar* d = dst + dstOffset;
    int oxEnd = min(4 * c1, dstWidth);
    int oyEnd = min(4 * gy + 4, dstHeight);
    for (int oy = 4 * gy; oy < oyEnd; ++oy) {
        for (int ox = 4 * c0; ox < oxEnd; ++ox) {
            d[(size_t)oy * (size_t)dstStride + ox] = QxUp4Pixel(s, srcStride, width, height, ox, oy);
        }
    }
}
