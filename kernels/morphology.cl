/* Grey-level erosion and dilation of an 8-bit plane: every output pixel is
 * the minimum (erosion) or the maximum (dilation) of the source over the
 * (2 radius + 1) x (2 radius + 1) window around it, clipped to the plane.
 * One work item per pixel; items outside the plane write nothing. Source and
 * destination are addressed from the start of their memory objects by the
 * byte offsets given, both with the one pitch `stride`. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline void QxWindowExtreme(__global const uchar* src, __global uchar* dst, int width, int height, int stride,
                            int radius, bool dilate)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height) {
        return;
    }
    int r = max(radius, 0);
    int xa = max(x - r, 0);
    int xb = min(x + r, width - 1);
    int ya = max(y - r, 0);
    int yb = min(y + r, height - 1);
    uint best = dilate ? 0u : 255u;
    for (int yy = ya; yy <= yb; ++yy) {
        __global const uchar* row = src + (size_t)yy * (size_t)stride;
        for (int xx = xa; xx <= xb; ++xx) {
            uint v = row[xx];
            best = dilate ? max(best, v) : min(best, v);
        }
    }
    dst[(size_t)y * (size_t)stride + x] = (uchar)best;
}

__kernel void clEroMin(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int imgWidth,
                       int imgHeight, int stride, int width, int height, int radius)
{
    QxWindowExtreme(src + srcOffset, dst + dstOffset, min(width, imgWidth), min(height, imgHeight), stride, radius,
                    false);
}

__kernel void clDilMax(__global const uchar* src, __global uchar* dst, int srcOffset, int dstOffset, int imgWidth,
                       int imgHeight, int stride, int width, int height, int radius)
{
    QxWindowExtreme(src + srcOffset, dst + dstOffset, min(width, imgWidth), min(height, imgHeight), stride, radius,
                    true);
}
