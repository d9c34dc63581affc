/* Two-pass separable 8-bit Gaussians. A pass reads one plane and writes
 * another; both are addressed from the start of their memory objects by the
 * byte offsets given, with their own pitches. The kernel arrives as its half
 * k[0..r], outermost tap first and centre last; the full tap at distance j
 * from the centre is k[r - |j|]. Each output is bits 8 to 15 of
 * rounding + sum(k * sample) in unsigned 32-bit arithmetic, samples outside the
 * line mirrored about the end samples (the edge sample is not repeated) and
 * then clamped into the line, as the CPU members do.
 *
 * Horizontal passes: one work item writes `ppi` consecutive pixels of one
 * row. Vertical passes: one work item writes a tile of 8 columns x 3 rows. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline int QxGaussMirror(int p, int len)
{
    if (p < 0) {
        p = -p;
    } else if (p > len - 1) {
        p = 2 * (len - 1) - p;
    }
    return clamp(p, 0, len - 1);
}

inline void QxGaussRow(__global const uchar* src, __global uchar* dst, int width, int height, int srcStride,
                       int dstStride, int r, int ppi, const ushort* k, int rounding, int itemsX)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= itemsX || y >= height || ppi <= 0) {
        return;
    }
    int x0 = gx * ppi;
    int x1 = min(x0 + ppi, width);
    __global const uchar* row = src + (size_t)y * (size_t)srcStride;
    __global uchar* out = dst + (size_t)y * (size_t)dstStride;
    for (int x = x0; x < x1; ++x) {
        uint s = (uint)rounding + (uint)k[r] * (uint)row[x];
        if (x >= r && x + r < width) {
            for (int j = 1; j <= r; ++j) {
                s += (uint)k[r - j] * ((uint)row[x - j] + (uint)row[x + j]);
            }
        } else {
            for (int j = 1; j <= r; ++j) {
                uint pair = (uint)row[QxGaussMirror(x - j, width)] + (uint)row[QxGaussMirror(x + j, width)];
                s += (uint)k[r - j] * pair;
            }
        }
        out[x] = (uchar)((s >> 8) & 0xFFu);
    }
}

inline void QxGaussColumn(__global const uchar* src, __global uchar* dst, int width, int height, int srcStride,
                          int dstStride, int r, const ushort* k, int rounding, int tilesX, int tilesY)
{
    int gx = get_global_id(0);
    int gy = get_global_id(1);
    if (gx >= tilesX || gy >= tilesY) {
        return;
    }
    int x0 = gx * 8;
    int x1 = min(x0 + 8, width);
    int y0 = gy * 3;
    int y1 = min(y0 + 3, height);
    for (int y = y0; y < y1; ++y) {
        __global uchar* out = dst + (size_t)y * (size_t)dstStride;
        /* The rows of the window, mirrored once per output row. */
        __global const uchar* up[7];
        __global const uchar* down[7];
        for (int j = 1; j <= r; ++j) {
            up[j] = src + (size_t)QxGaussMirror(y - j, height) * (size_t)srcStride;
            down[j] = src + (size_t)QxGaussMirror(y + j, height) * (size_t)srcStride;
        }
        __global const uchar* centre = src + (size_t)y * (size_t)srcStride;
        for (int x = x0; x < x1; ++x) {
            uint s = (uint)rounding + (uint)k[r] * (uint)centre[x];
            for (int j = 1; j <= r; ++j) {
                s += (uint)k[r - j] * ((uint)up[j][x] + (uint)down[j][x]);
            }
            out[x] = (uchar)((s >> 8) & 0xFFu);
        }
    }
}

__kernel void clGaussianR2H(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, int ppi, ushort k0, ushort k1, ushort k2,
                            int rounding, int itemsX, int rows)
{
    const ushort k[3] = {k0, k1, k2};
    QxGaussRow(src + srcOffset, dst + dstOffset, width, min(height, rows), srcStride, dstStride, clamp(r, 0, 2), ppi, k,
               rounding, itemsX);
}

__kernel void clGaussianR2V(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, ushort k0, ushort k1, ushort k2,
                            int rounding, int tilesX, int tilesY)
{
    const ushort k[3] = {k0, k1, k2};
    QxGaussColumn(src + srcOffset, dst + dstOffset, width, height, srcStride, dstStride, clamp(r, 0, 2), k, rounding, tilesX,
                  tilesY);
}

__kernel void clGaussianR3H(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, int ppi, ushort k0, ushort k1, ushort k2,
                            ushort k3, int rounding, int itemsX, int rows)
{
    const ushort k[4] = {k0, k1, k2, k3};
    QxGaussRow(src + srcOffset, dst + dstOffset, width, min(height, rows), srcStride, dstStride, clamp(r, 0, 3), ppi, k,
               rounding, itemsX);
}

__kernel void clGaussianR3V(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, ushort k0, ushort k1, ushort k2,
                            ushort k3, int rounding, int tilesX, int tilesY)
{
    const ushort k[4] = {k0, k1, k2, k3};
    QxGaussColumn(src + srcOffset, dst + dstOffset, width, height, srcStride, dstStride, clamp(r, 0, 3), k, rounding, tilesX,
                  tilesY);
}

__kernel void clGaussianR4H(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, int ppi, ushort k0, ushort k1, ushort k2,
                            ushort k3, ushort k4, int rounding, int itemsX, int rows)
{
    const ushort k[5] = {k0, k1, k2, k3, k4};
    QxGaussRow(src + srcOffset, dst + dstOffset, width, min(height, rows), srcStride, dstStride, clamp(r, 0, 4), ppi, k,
               rounding, itemsX);
}

__kernel void clGaussianR4V(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, ushort k0, ushort k1, ushort k2,
                            ushort k3, ushort k4, int rounding, int tilesX, int tilesY)
{
    const ushort k[5] = {k0, k1, k2, k3, k4};
    QxGaussColumn(src + srcOffset, dst + dstOffset, width, height, srcStride, dstStride, clamp(r, 0, 4), k, rounding, tilesX,
                  tilesY);
}

__kernel void clGaussianR6H(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, int ppi, ushort k0, ushort k1, ushort k2,
                            ushort k3, ushort k4, ushort k5, ushort k6, int rounding, int itemsX, int rows)
{
    const ushort k[7] = {k0, k1, k2, k3, k4, k5, k6};
    QxGaussRow(src + srcOffset, dst + dstOffset, width, min(height, rows), srcStride, dstStride, clamp(r, 0, 6), ppi, k,
               rounding, itemsX);
}

__kernel void clGaussianR6V(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int width,
                            int height, int srcStride, int dstStride, int r, ushort k0, ushort k1, ushort k2,
                            ushort k3, ushort k4, ushort k5, ushort k6, int rounding, int tilesX, int tilesY)
{
    const ushort k[7] = {k0, k1, k2, k3, k4, k5, k6};
    QxGaussColumn(src + srcOffset, dst + dstOffset, width, height, srcStride, dstStride, clamp(r, 0, 6), k, rounding, tilesX,
                  tilesY);
}
