/* GPU crop of an interleaved three-channel 16-bit image, high-bit
 * interpolation of a three-channel half image into 16-bit codes, and the
 * saturating-weight resize of one 16-bit plane. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

/* dst pixel (x, y), all three channels, from src pixel (left + x, top + y);
 * both images are packed rows of three 16-bit values per pixel. A source
 * pixel outside the image is never read (the pixel is written as 0). */
__kernel void CropColorRGBGPU(__global const ushort* src, __global ushort* dst, int srcWidth, int srcHeight,
                              int width, int height, int top, int left)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height) {
        return;
    }
    int sx = left + x;
    int sy = top + y;
    size_t o = ((size_t)y * (size_t)width + (size_t)x) * 3;
    if (sx < 0 || sy < 0 || sx >= srcWidth || sy >= srcHeight) {
        dst[o] = 0;
        dst[o + 1] = 0;
        dst[o + 2] = 0;
        return;
    }
    size_t i = ((size_t)sy * (size_t)srcWidth + (size_t)sx) * 3;
    dst[o] = src[i];
    dst[o + 1] = src[i + 1];
    dst[o + 2] = src[i + 2];
}

/* A NaN (tested on its bits) counts as 0. */
inline float QxNoNan(float v)
{
    return ((as_uint(v) & 0x7FFFFFFFu) > 0x7F800000u) ? 0.0f : v;
}

/* High-bit interpolation. Both images hold three interleaved channels per
 * pixel: the source srcStride pixels of three halves per row, the
 * destination packed rows of three 16-bit codes. For destination pixel
 * (x, y):
 *   1. the source position is u = x * ratioX + shiftX, v = y * ratioY +
 *      shiftY (pixel-centre alignment), clamped to [0, srcWidth - 1] and
 *      [0, srcHeight - 1]; each channel is sampled bilinearly there
 *      (a + (b - a) * f per axis, in float), a NaN sample counting as 0;
 *   2. each sample is clamped to [0, 1] and quantised to an integer code
 *      p = rint(s * whiteCode) (round half to even), whiteCode = extraU16;
 *   3. the codes go through the 3 x 3 matrix coefTable (row c makes output
 *      channel c, fixed point with `shift` = extraInt1 fractional bits,
 *      0..30): m = (sum_k coef[3c + k] * p_k + (shift ? 1 << (shift - 1)
 *      : 0)) >> shift, in 64 bits, arithmetic shift;
 *   4. the black level extraInt2 is added and the result saturated to
 *      [0, outMax], outMax = extraU32 limited to 65535 (0 means 65535). */
__kernel void InterpMonoGPU(__global const half* src, __global ushort* dst, __global const int* coefTable,
                            int blackLevel, int shift, int srcHeight, int srcWidth, int srcStride, int dstWidth,
                            int dstHeight, float ratioX, float ratioY, float shiftX, float shiftY, ushort whiteCode,
                            uint outMax)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= dstWidth || y >= dstHeight || srcWidth < 1 || srcHeight < 1) {
        return;
    }
    float u = (float)x * ratioX + shiftX;
    float v = (float)y * ratioY + shiftY;
    u = fmin(fmax(u, 0.0f), (float)(srcWidth - 1));
    v = fmin(fmax(v, 0.0f), (float)(srcHeight - 1));
    int x0 = (int)u;
    int y0 = (int)v;
    int x1 = min(x0 + 1, srcWidth - 1);
    int y1 = min(y0 + 1, srcHeight - 1);
    float fx = u - (float)x0;
    float fy = v - (float)y0;
    size_t r0 = (size_t)y0 * (size_t)srcStride;
    size_t r1 = (size_t)y1 * (size_t)srcStride;
    long codes[3];
    for (int c = 0; c < 3; ++c) {
        float a = QxNoNan(vload_half((r0 + (size_t)x0) * 3 + c, src));
        float b = QxNoNan(vload_half((r0 + (size_t)x1) * 3 + c, src));
        float p = QxNoNan(vload_half((r1 + (size_t)x0) * 3 + c, src));
        float q = QxNoNan(vload_half((r1 + (size_t)x1) * 3 + c, src));
        float top = a + (b - a) * fx;
        float bottom = p + (q - p) * fx;
        float s = top + (bottom - top) * fy;
        s = fmin(fmax(s, 0.0f), 1.0f);
        codes[c] = (long)rint(s * (float)whiteCode);
    }
    int sh = clamp(shift, 0, 30);
    long bias = sh > 0 ? (1L << (sh - 1)) : 0L;
    long limit = (outMax == 0u || outMax > 65535u) ? 65535L : (long)outMax;
    size_t o = ((size_t)y * (size_t)dstWidth + (size_t)x) * 3;
    for (int c = 0; c < 3; ++c) {
        long m = (long)coefTable[3 * c] * codes[0] + (long)coefTable[3 * c + 1] * codes[1] +
                 (long)coefTable[3 * c + 2] * codes[2];
        m = ((m + bias) >> sh) + (long)blackLevel;
        m = clamp(m, 0L, limit);
        dst[o + c] = (ushort)m;
    }
}

/* a * (1 - f) + f * b: the product f * b rounded, then a * (1 - f) added to
 * it in one fused multiply-add, as the CPU resize does. */
inline float QxLerp(float a, float b, float f)
{
    return fma(a, 1.0f - f, f * b);
}

/* Saturating-weight resize: u = max(j * sx - offset, 0), x0 = min((int)u,
 * srcWidth - 2), fx = min(u - x0, 1) (rows likewise), bilinear, limited to
 * 65535 and 0 and truncated. Byte offsets locate the planes inside their
 * memory objects. */
__kernel void ResizeImageSingleNewU16(__global const ushort* src, __global ushort* dst, int srcWidth, int srcHeight,
                                      int srcStride, int dstWidth, int dstHeight, int dstStride, float sx, float sy,
                                      float offset, int srcOffset, int dstOffset)
{
    int j = get_global_id(0);
    int i = get_global_id(1);
    if (j >= dstWidth || i >= dstHeight || srcWidth < 2 || srcHeight < 2) {
        return;
    }
    __global const ushort* s = (__global const ushort*)((__global const uchar*)src + srcOffset);
    __global ushort* d = (__global ushort*)((__global uchar*)dst + dstOffset);
    /* Coordinates beyond the last column or row are held there before the
     * conversion: the index is limited and the fraction saturates anyway,
     * so the result is the same and the conversion stays in range. */
    float v = (float)i * sy - offset;
    v = (v < 0.0f) ? 0.0f : v;
    v = ((float)(srcHeight - 1) < v) ? (float)(srcHeight - 1) : v;
    int y0 = min((int)v, srcHeight - 2);
    float fy = v - (float)y0;
    fy = (1.0f < fy) ? 1.0f : fy;
    float u = (float)j * sx - offset;
    u = (u < 0.0f) ? 0.0f : u;
    u = ((float)(srcWidth - 1) < u) ? (float)(srcWidth - 1) : u;
    int x0 = min((int)u, srcWidth - 2);
    float fx = u - (float)x0;
    fx = (1.0f < fx) ? 1.0f : fx;
    __global const ushort* r0 = s + (size_t)y0 * (size_t)srcStride;
    __global const ushort* r1 = r0 + srcStride;
    float top = QxLerp((float)r0[x0], (float)r0[x0 + 1], fx);
    float bottom = QxLerp((float)r1[x0], (float)r1[x0 + 1], fx);
    float value = QxLerp(top, bottom, fy);
    value = (65535.0f < value) ? 65535.0f : value;
    value = (value < 0.0f) ? 0.0f : value;
    d[(size_t)i * (size_t)dstStride + j] = (ushort)(int)value;
}
