/* Vignetting correction of an NV12 frame in place (8-bit luma rows, then
 * interleaved UV rows; every row `stride` bytes; buffers addressed from byte
 * offsets into their memory objects). All arithmetic is integer after two
 * exact float-to-fixed conversions, so the result does not depend on how the
 * compiler treats float expressions.
 *
 * ClGetGuide: one work item per 4 columns x 2 luma rows. For each pixel of
 * luma Y the guide is a blend of the pixel and the mean of the 2 x 2 luma
 * block (columns 2i, 2i + 1, rows 2j, 2j + 1, clamped to the frame) that
 * holds it:
 *     b = (int)(clamp(blendRatio, 0, 1) * 256 + 0.5)   (NaN counts as 0)
 *     guide = (4 * b * Y + (256 - b) * blockSum + 512) >> 10
 * so blendRatio 1 gives the luma itself and 0 the block mean. Columns at or
 * beyond `width` are not written.
 *
 * ClTone3DSlice1ChnUINT8: one work item per 4 columns of one luma row. The
 * gain of pixel (x, y) with guide g is the trilinear slice of the half-float
 * grid ([y][x][d], gridW x gridH x gridD) at
 *     gx = (x + 0.5) * gridW / W - 0.5,  gy = (y + 0.5) * gridH / H - 0.5,
 *     gz = (g / 255) * gridD - 0.5,
 * neighbour indices clamped to the grid, weights not, so they sum to one.
 * Grid values are clamped to [0, 8] and taken in Q12 (round(v * 4096), exact
 * for these values); each weight is the fraction in Q8 (rounded); the eight
 * neighbours are blended along depth, then columns, then rows, each step
 * lerp(a, b, w) = (a * (256 - w) + b * w + 128) >> 8. Then
 *     Y' = min((Y * G + 2048) >> 12, 255)
 * and on even rows the chroma pair of columns 2c, 2c + 1 takes the gain G of
 * luma pixel (2c, y):
 *     C' = clamp(128 + (((C - 128) * G + 2048) >> 12), 0, 255).
 * A grid value of exactly 1.0 (a table entry of 1023) is G = 4096 and leaves
 * every byte unchanged; values within 2^-10 of 1.0 do too.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

#define QX_VIG_Q 12
#define QX_VIG_ONE (1 << QX_VIG_Q)

/* floor(num / den) for den > 0 and its remainder in [0, den). */
inline long QxVigFloorDiv(long num, long den, long* rem)
{
    long q = num / den;
    long r = num - q * den;
    if (r < 0) {
        q -= 1;
        r += den;
    }
    *rem = r;
    return q;
}

/* Splits the sample position num / den - 0.5 ... as num / den (den > 0) on a
 * grid axis of n cells: returns (lower index << 9) | Q8 weight of the upper
 * index, with both indices clamped to the axis and the upper one in *upper. */
inline int QxVigSplit(long num, long den, int n, int* upper)
{
    long rem;
    long lo = QxVigFloorDiv(num, den, &rem);
    int w = (int)((rem * 256 + den / 2) / den);
    long hi = lo + 1;
    lo = clamp(lo, 0L, (long)(n - 1));
    hi = clamp(hi, 0L, (long)(n - 1));
    *upper = (int)hi;
    return ((int)lo << 9) | w;
}

inline int QxVigLerp(int a, int b, int w)
{
    return (a * (256 - w) + b * w + 128) >> 8;
}

inline int QxVigFixed(__global const half* grid, int index)
{
    float v = vload_half(index, grid);
    uint bits = as_uint(v);
    if ((bits & 0x7fffffffu) > 0x7f800000u || v < 0.0f) {
        return 0;
    }
    if (v > 8.0f) {
        return 8 * QX_VIG_ONE;
    }
    return (int)(v * 4096.0f + 0.5f);
}

__kernel void ClGetGuide(__global const uchar* frame, __global uchar* guide, int frameOffset, int guideOffset,
                         int width, int height, int stride, float blendRatio, int groupsX, int groupsY)
{
    int gx = get_global_id(0);
    int gy = get_global_id(1);
    if (gx >= groupsX || gy >= groupsY) {
        return;
    }
    uint rbits = as_uint(blendRatio);
    float r = ((rbits & 0x7fffffffu) > 0x7f800000u) ? 0.0f : clamp(blendRatio, 0.0f, 1.0f);
    int b = (int)(r * 256.0f + 0.5f);
    __global const uchar* src = frame + frameOffset;
    __global uchar* dst = guide + guideOffset;
    int y0 = gy * 2;
    int y1 = min(y0 + 1, height - 1);
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        int xa = x & ~1;
        int xb = min(xa + 1, width - 1);
        int sum = (int)src[(long)y0 * stride + xa] + (int)src[(long)y0 * stride + xb] +
                  (int)src[(long)y1 * stride + xa] + (int)src[(long)y1 * stride + xb];
        for (int row = y0; row <= y1; ++row) {
            int luma = src[(long)row * stride + x];
            int g = (4 * b * luma + (256 - b) * sum + 512) >> 10;
            dst[(long)row * stride + x] = (uchar)min(g, 255);
        }
    }
}

__kernel void ClTone3DSlice1ChnUINT8(__global uchar* frame, __global const uchar* guide, __global const half* grid,
                                     int frameOffset, int guideOffset, int gridW, int gridH, int gridD,
                                     int inputW, int inputH, int inputS, int groupsX, int groupsY)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groupsX || y >= groupsY || y >= inputH) {
        return;
    }
    __global uchar* luma = frame + frameOffset + (long)y * inputS;
    __global const uchar* g = guide + guideOffset + (long)y * inputS;
    int doChroma = ((y & 1) == 0) && (y / 2 < inputH / 2);
    __global uchar* chroma = frame + frameOffset + ((long)inputH + y / 2) * inputS;
    int chromaBytes = min(inputS, ((inputW + 1) / 2) * 2);

    int yHi;
    /* (y + 0.5) * gridH / H - 0.5 = ((2y + 1) * gridH - H) / 2H */
    int yPack = QxVigSplit((2L * y + 1) * gridH - inputH, 2L * inputH, gridH, &yHi);
    int yLo = yPack >> 9;
    int wy = yPack & 511;

    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= inputW) {
            break;
        }
        int xHi;
        int xPack = QxVigSplit((2L * x + 1) * gridW - inputW, 2L * inputW, gridW, &xHi);
        int xLo = xPack >> 9;
        int wx = xPack & 511;
        int zHi;
        /* (g / 255) * gridD - 0.5 = (2g * gridD - 255) / 510 */
        int zPack = QxVigSplit(2L * g[x] * gridD - 255, 510, gridD, &zHi);
        int zLo = zPack >> 9;
        int wz = zPack & 511;

        int c00 = ((yLo * gridW) + xLo) * gridD;
        int c01 = ((yLo * gridW) + xHi) * gridD;
        int c10 = ((yHi * gridW) + xLo) * gridD;
        int c11 = ((yHi * gridW) + xHi) * gridD;
        int v00 = QxVigLerp(QxVigFixed(grid, c00 + zLo), QxVigFixed(grid, c00 + zHi), wz);
        int v01 = QxVigLerp(QxVigFixed(grid, c01 + zLo), QxVigFixed(grid, c01 + zHi), wz);
        int v10 = QxVigLerp(QxVigFixed(grid, c10 + zLo), QxVigFixed(grid, c10 + zHi), wz);
        int v11 = QxVigLerp(QxVigFixed(grid, c11 + zLo), QxVigFixed(grid, c11 + zHi), wz);
        int top = QxVigLerp(v00, v01, wx);
        int bottom = QxVigLerp(v10, v11, wx);
        int gain = QxVigLerp(top, bottom, wy);

        int out = (luma[x] * gain + (QX_VIG_ONE / 2)) >> QX_VIG_Q;
        luma[x] = (uchar)min(out, 255);
        if (doChroma && (x & 1) == 0) {
            for (int c = x; c < x + 2 && c < chromaBytes; ++c) {
                int d = (int)chroma[c] - 128;
                int v = 128 + ((d * gain + (QX_VIG_ONE / 2)) >> QX_VIG_Q);
                chroma[c] = (uchar)clamp(v, 0, 255);
            }
        }
    }
}
