/* Kernels of the dynamic-range-compression operators.
 *
 * Buffers cover whole host allocations: every kernel receives, next to its
 * buffers, the byte position of the plane inside its buffer. 16-bit planes
 * hold unsigned codes; divisions are integer divisions on non-negative
 * values unless stated otherwise.
 *
 * clBoxfilterU16R1H14V2: 3 x 3 box mean of a 16-bit plane (edges
 *   replicated), (sum + 4) / 9. A work item covers 14 columns and 2 rows.
 * clGetVemtoDarkHDR / clGetVemtoDarkNDR: a dark weight from the guide plane
 *   (plane 2): w = table[min(plane2 >> 6, 255)], in Q9 wq = (w * one + 127) /
 *   255 (one = 512). NDR lowers it by the 8-bit mask m: wq = (wq * (255 - m)
 *   + 127) / 255, and its target is the rounded mean of plane 1 and plane 3
 *   ((p1 + p3 + 1) >> 1); HDR's target is plane 1. Plane 0 moves towards
 *   the target: p0 = min((p0 * (one - wq) + target * wq + one / 2) / one,
 *   maxValue). The 32-bit plane receives wq (mode 0) or accumulates it
 *   (mode non-zero). A work item covers 8 pixels of a row.
 * kernel_YVFusion: m0 = clamp(((y * (c4 - w) + v * w) / c4 * table[k] >>
 *   c1) + c2, 0, c3) with y = m1, v = m2, weight w = min(m3, c4), bin
 *   k = w * 8 / c4 (c4 = 0: w = 0, k = 0, fused = y); c1 is clamped to
 *   0 ... 30. c0 is the row pitch of the four planes (elements).
 * kernel_CorrectDrcLuma: m0 = min(m1 * m2 / max(m3, 1), 65535), rounded
 *   ((2 m1 m2 + d) / (2 d)); c0 is the pitch.
 * kernel_CalcDrcMap: m0 = min(((m1 << c1) + d / 2) / d, 65535) with
 *   d = max(m2, 1), c1 clamped to 0 ... 16; c0 is the pitch.
 * kernel_boxfilter_iter_f_part4 / part5: guided filter with a 3 x 3 window
 *   (edges replicated) on the 16-bit codes: part 4 stores per pixel
 *   a = cov(I, p) / (var(I) + eps) and b = mean(p) - a mean(I) (floats)
 *   into A and B; part 5 writes q = mean(a) I + mean(b), rounded to nearest
 *   and clamped to 0 ... 65535. Means are the 9 products (or values) summed
 *   row by row, left to right, then divided by 9.
 * ResizeImageSingleNewF16: corner-aligned bilinear resize of an interleaved
 *   three-channel half image: sy = i * scaleY, y0 = min((int)sy, h - 2) (not
 *   below 0), fy = min(sy - y0, 1), columns likewise; computed in float and
 *   rounded to half once (a source of one row or column repeats it); a
 *   not-a-number input counts as 0.
 * clMeanDownSampleX4U16: the rounded mean of an fx x fy block, fx = source
 *   width / destination width, fy = source height / destination height,
 *   (sum + fx fy / 2) / (fx fy). A work item covers 8 output pixels. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline __global ushort* QxDrcU16(__global ushort* p, int byteOffset)
{
    return (__global ushort*)((__global uchar*)p + byteOffset);
}

inline __global const ushort* QxDrcU16c(__global const ushort* p, int byteOffset)
{
    return (__global const ushort*)((__global const uchar*)p + byteOffset);
}

__kernel void clBoxfilterU16R1H14V2(__global const ushort* src, __global ushort* dst, int srcOffset, int dstOffset,
                                    int width, int height, int stride, int groups, int rows)
{
    int gx = get_global_id(0);
    int gy = get_global_id(1);
    if (gx >= groups || gy >= rows) {
        return;
    }
    __global const ushort* s = QxDrcU16c(src, srcOffset);
    __global ushort* d = QxDrcU16(dst, dstOffset);
    for (int dy = 0; dy < 2; ++dy) {
        int y = gy * 2 + dy;
        if (y >= height) {
            break;
        }
        int ya = max(y - 1, 0);
        int yb = min(y + 1, height - 1);
        for (int dx = 0; dx < 14; ++dx) {
            int x = gx * 14 + dx;
            if (x >= width) {
                break;
            }
            int xa = max(x - 1, 0);
            int xb = min(x + 1, width - 1);
            uint sum = 0;
            int ys[3] = {ya, y, yb};
            int xs[3] = {xa, x, xb};
            for (int k = 0; k < 3; ++k) {
                __global const ushort* row = s + (size_t)ys[k] * (size_t)stride;
                sum += (uint)row[xs[0]] + (uint)row[xs[1]] + (uint)row[xs[2]];
            }
            d[(size_t)y * (size_t)stride + x] = (ushort)((sum + 4u) / 9u);
        }
    }
}

inline uint QxDrcDarkWeight(__global const uchar* table, uint guide, uint one)
{
    uint idx = min(guide >> 6, 255u);
    return ((uint)table[idx] * one + 127u) / 255u;
}

inline void QxDrcDarkStore(__global ushort* p0, __global uint* acc, size_t i, uint target, uint wq, uint one,
                           uint maxValue, int mode)
{
    uint v = ((uint)p0[i] * (one - wq) + target * wq + one / 2u) / one;
    p0[i] = (ushort)min(v, maxValue);
    acc[i] = (mode != 0) ? acc[i] + wq : wq;
}

__kernel void clGetVemtoDarkNDR(__global const ushort* plane2, __global const ushort* plane3,
                                __global const uchar* mask, __global const uchar* table,
                                __global const ushort* plane1, __global uint* acc, __global ushort* plane0,
                                int off2, int off3, int offMask, int offTable, int off1, int offAcc, int off0,
                                int width, int height, int stride, int mode, int one, int maxValue, int groups,
                                int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height || one <= 0) {
        return;
    }
    __global const ushort* p2 = QxDrcU16c(plane2, off2);
    __global const ushort* p3 = QxDrcU16c(plane3, off3);
    __global const uchar* m = mask + offMask;
    __global const uchar* t = table + offTable;
    __global const ushort* p1 = QxDrcU16c(plane1, off1);
    __global uint* a = (__global uint*)((__global uchar*)acc + offAcc);
    __global ushort* p0 = QxDrcU16(plane0, off0);
    for (int k = 0; k < 8; ++k) {
        int x = gx * 8 + k;
        if (x >= width) {
            break;
        }
        size_t i = (size_t)y * (size_t)stride + (size_t)x;
        uint wq = QxDrcDarkWeight(t, p2[i], (uint)one);
        wq = (wq * (255u - (uint)m[i]) + 127u) / 255u;
        uint target = ((uint)p1[i] + (uint)p3[i] + 1u) >> 1;
        QxDrcDarkStore(p0, a, i, target, wq, (uint)one, (uint)maxValue, mode);
    }
}

__kernel void clGetVemtoDarkHDR(__global const ushort* plane2, __global const ushort* plane1, __global uint* acc,
                                __global ushort* plane0, int off2, int off1, int offAcc, int off0, int width,
                                int height, int stride, int mode, int one, int maxValue, int groups, int rows)
{
    /* The HDR form has no table buffer: its weights come from the same ramp
     * as the host table (255 up to 80, 17 (140 - i) / 4 below 140, then 0). */
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height || one <= 0) {
        return;
    }
    __global const ushort* p2 = QxDrcU16c(plane2, off2);
    __global const ushort* p1 = QxDrcU16c(plane1, off1);
    __global uint* a = (__global uint*)((__global uchar*)acc + offAcc);
    __global ushort* p0 = QxDrcU16(plane0, off0);
    for (int k = 0; k < 8; ++k) {
        int x = gx * 8 + k;
        if (x >= width) {
            break;
        }
        size_t i = (size_t)y * (size_t)stride + (size_t)x;
        uint idx = min((uint)p2[i] >> 6, 255u);
        uint w = idx <= 80u ? 255u : (idx < 140u ? (17u * (140u - idx)) / 4u : 0u);
        uint wq = (w * (uint)one + 127u) / 255u;
        QxDrcDarkStore(p0, a, i, (uint)p1[i], wq, (uint)one, (uint)maxValue, mode);
    }
}

__kernel void kernel_YVFusion(__global ushort* m0, __global ushort* m1, __global ushort* m2, __global ushort* m3,
                              __global const int* table, int width, int height, int pitch, int off0, int off1,
                              int off2, int off3, int shift, int bias, int maxValue, uint one, int groups, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height) {
        return;
    }
    __global ushort* d = QxDrcU16(m0, off0);
    __global const ushort* ys = QxDrcU16c(m1, off1);
    __global const ushort* vs = QxDrcU16c(m2, off2);
    __global const ushort* ws = QxDrcU16c(m3, off3);
    int sh = clamp(shift, 0, 30);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        size_t i = (size_t)y * (size_t)pitch + (size_t)x;
        long yv = ys[i];
        long fused = yv;
        int bin = 0;
        if (one > 0u) {
            long w = min((long)ws[i], (long)one);
            fused = (yv * ((long)one - w) + (long)vs[i] * w) / (long)one;
            bin = (int)((w * 8) / (long)one);
        }
        long v = ((fused * (long)table[bin]) >> sh) + (long)bias;
        v = clamp(v, 0L, (long)maxValue);
        d[i] = (ushort)v;
    }
}

__kernel void kernel_CorrectDrcLuma(__global ushort* m0, __global ushort* m1, __global ushort* m2,
                                    __global ushort* m3, int width, int height, int pitch, int off0, int off1,
                                    int off2, int off3, int groups, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height) {
        return;
    }
    __global ushort* d = QxDrcU16(m0, off0);
    __global const ushort* l = QxDrcU16c(m1, off1);
    __global const ushort* g1 = QxDrcU16c(m2, off2);
    __global const ushort* g0 = QxDrcU16c(m3, off3);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        size_t i = (size_t)y * (size_t)pitch + (size_t)x;
        ulong den = max((ulong)g0[i], 1UL);
        ulong v = (2UL * (ulong)l[i] * (ulong)g1[i] + den) / (2UL * den);
        d[i] = (ushort)min(v, 65535UL);
    }
}

__kernel void kernel_CalcDrcMap(__global ushort* m0, __global ushort* m1, __global ushort* m2, int width,
                                int height, int pitch, int off0, int off1, int off2, int shift, int groups, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height) {
        return;
    }
    __global ushort* d = QxDrcU16(m0, off0);
    __global const ushort* num = QxDrcU16c(m1, off1);
    __global const ushort* den = QxDrcU16c(m2, off2);
    uint sh = (uint)clamp(shift, 0, 16);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        size_t i = (size_t)y * (size_t)pitch + (size_t)x;
        ulong dv = max((ulong)den[i], 1UL);
        ulong v = (((ulong)num[i] << sh) + dv / 2UL) / dv;
        d[i] = (ushort)min(v, 65535UL);
    }
}

/* Sum over the 3 x 3 window of a float plane, rows then columns in order. */
inline float QxDrcWindowSumF(__global const float* p, int x, int y, int width, int height, int stride)
{
    float s = 0.0f;
    for (int dy = -1; dy <= 1; ++dy) {
        int yy = clamp(y + dy, 0, height - 1);
        for (int dx = -1; dx <= 1; ++dx) {
            int xx = clamp(x + dx, 0, width - 1);
            s += p[(size_t)yy * (size_t)stride + (size_t)xx];
        }
    }
    return s;
}

__kernel void kernel_boxfilter_iter_f_part4(__global const ushort* image, __global const ushort* guide,
                                            __global float* A, __global float* B, float eps, int width, int height,
                                            int stride, int offImage, int offGuide, int offA, int offB)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (y >= height) {
        return;
    }
    __global const ushort* p = QxDrcU16c(image, offImage);
    __global const ushort* g = QxDrcU16c(guide, offGuide);
    __global float* a = (__global float*)((__global uchar*)A + offA);
    __global float* b = (__global float*)((__global uchar*)B + offB);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        float sI = 0.0f;
        float sP = 0.0f;
        float sII = 0.0f;
        float sIP = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
            int yy = clamp(y + dy, 0, height - 1);
            for (int dx = -1; dx <= 1; ++dx) {
                int xx = clamp(x + dx, 0, width - 1);
                size_t j = (size_t)yy * (size_t)stride + (size_t)xx;
                float vi = (float)g[j];
                float vp = (float)p[j];
                sI += vi;
                sP += vp;
                sII += vi * vi;
                sIP += vi * vp;
            }
        }
        float mI = sI / 9.0f;
        float mP = sP / 9.0f;
        float var = sII / 9.0f - mI * mI;
        float cov = sIP / 9.0f - mI * mP;
        float av = cov / (var + eps);
        size_t i = (size_t)y * (size_t)stride + (size_t)x;
        a[i] = av;
        b[i] = mP - av * mI;
    }
}

__kernel void kernel_boxfilter_iter_f_part5(__global const ushort* guide, __global ushort* image,
                                            __global const float* A, __global const float* B, int width,
                                            int height, int stride, int offGuide, int offImage, int offA, int offB)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (y >= height) {
        return;
    }
    __global const ushort* g = QxDrcU16c(guide, offGuide);
    __global ushort* q = QxDrcU16(image, offImage);
    __global const float* a = (__global const float*)((__global const uchar*)A + offA);
    __global const float* b = (__global const float*)((__global const uchar*)B + offB);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        float ma = QxDrcWindowSumF(a, x, y, width, height, stride) / 9.0f;
        float mb = QxDrcWindowSumF(b, x, y, width, height, stride) / 9.0f;
        size_t i = (size_t)y * (size_t)stride + (size_t)x;
        float v = ma * (float)g[i] + mb;
        v = clamp(rint(v), 0.0f, 65535.0f);
        q[i] = (ushort)(int)v;
    }
}

/* A half value; not a number (tested on the bits) reads as 0. */
inline float QxDrcLoadHalf(__global const half* p, size_t i)
{
    ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

__kernel void ResizeImageSingleNewF16(__global const half* src, __global half* dst, int srcWidth, int srcHeight,
                                      int srcStride, int dstWidth, int dstHeight, int dstStride, float scaleX,
                                      float scaleY, int srcOffset, int dstOffset)
{
    int j = get_global_id(0);
    int i = get_global_id(1);
    if (j >= dstWidth || i >= dstHeight) {
        return;
    }
    __global const half* s = (__global const half*)((__global const uchar*)src + srcOffset);
    __global half* d = (__global half*)((__global uchar*)dst + dstOffset);
    float sy = (float)i * scaleY;
    int y0 = max(min((int)sy, srcHeight - 2), 0);
    float fy = min(sy - (float)y0, 1.0f);
    int y1 = min(y0 + 1, srcHeight - 1);
    float sx = (float)j * scaleX;
    int x0 = max(min((int)sx, srcWidth - 2), 0);
    float fx = min(sx - (float)x0, 1.0f);
    int x1 = min(x0 + 1, srcWidth - 1);
    size_t r0 = (size_t)y0 * (size_t)srcStride * 3;
    size_t r1 = (size_t)y1 * (size_t)srcStride * 3;
    for (int c = 0; c < 3; ++c) {
        float s00 = QxDrcLoadHalf(s, r0 + (size_t)x0 * 3 + c);
        float s01 = QxDrcLoadHalf(s, r0 + (size_t)x1 * 3 + c);
        float s10 = QxDrcLoadHalf(s, r1 + (size_t)x0 * 3 + c);
        float s11 = QxDrcLoadHalf(s, r1 + (size_t)x1 * 3 + c);
        float top = (1.0f - fx) * s00 + fx * s01;
        float bottom = (1.0f - fx) * s10 + fx * s11;
        float v = (1.0f - fy) * top + fy * bottom;
        vstore_half_rte(v, (size_t)i * (size_t)dstStride * 3 + (size_t)j * 3 + c, d);
    }
}

__kernel void clMeanDownSampleX4U16(__global const ushort* src, __global ushort* dst, int srcPos, int dstPos,
                                    int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                                    int dstStride, int groups, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= dstHeight || dstWidth < 1 || dstHeight < 1) {
        return;
    }
    int fx = srcWidth / dstWidth;
    int fy = srcHeight / dstHeight;
    __global const ushort* s = QxDrcU16c(src, srcPos);
    __global ushort* d = QxDrcU16(dst, dstPos);
    uint area = (uint)(fx * fy);
    for (int k = 0; k < 8; ++k) {
        int x = gx * 8 + k;
        if (x >= dstWidth) {
            break;
        }
        ulong sum = 0;
        for (int yy = 0; yy < fy; ++yy) {
            __global const ushort* row = s + (size_t)(y * fy + yy) * (size_t)srcStride + (size_t)(x * fx);
            for (int xx = 0; xx < fx; ++xx) {
                sum += row[xx];
            }
        }
        d[(size_t)y * (size_t)dstStride + x] = (ushort)((sum + area / 2u) / area);
    }
}
