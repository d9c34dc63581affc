/* Trilinear slicing of a tone grid into a full-resolution image.
 *
 * The grid arrives re-laid depth-major by the operator as a read-only
 * two-dimensional half image where the device has images over buffers
 * (rows of 1024 halves: CL_RGBA 256 texels wide for clTone3DSliceV25, CL_RG
 * 512 wide for clImgTone3DSliceRebuild). Elsewhere the kernels of the same
 * name ending in "Buffer" read a plain buffer of floats (NaN values already
 * 0) in blocks of sixteen, one per bin z and cell c at (z * gw * gh + c) * 16,
 * the block holding the coefficients a kernel reads of the cell at that bin
 * in its own order (clTone3DSliceV25Buffer: A(j, o) at 4 j + o;
 * clImgTone3DSliceRebuildBuffer: channel k at k), the other floats 0.
 * Both forms compute the same results. Index i of the re-laid grid:
 *   clTone3DSliceV25:        bin z, cell c, coefficient j, output o at
 *                            z * (g * gw * gh) + 4 * (c * (g / 4) + j) + o,
 *                            g = (gridChans / 3) * 4 (texels of four halves,
 *                            the fourth read but never used);
 *   clImgTone3DSliceRebuild: bin z, cell c, channel k at
 *                            z * (gw * gh * gridChans) + c * gridChans + k,
 *                            k = j * (gridChans / 4) + o.
 * In the image, half i is component i % n of texel t = i / n at column
 * t % width, row t / width, with n the halves of a texel of the image's own
 * channel order (4 for CL_RGBA, 2 for CL_RG, 1 for CL_R).
 * Cell c = cy * gw + cx. Coefficient j = 0, 1, 2 multiplies the pixel's first,
 * second and third channel and j = 3 is the bias:
 *   out_o = A(0,o) * R + A(1,o) * G + A(2,o) * B + A(3,o).
 *
 * Sampling position of pixel (x, y) with guide value v (one work item per
 * pixel in the image forms, eight pixels of a row x = 8 i .. 8 i + 7 per
 * work item in the buffer forms, in eight-lane vectors, each lane with the
 * arithmetic of one pixel; globalW counts the work items of a row):
 *   gx = (x + 0.5) * (gw / W) - 0.5,  gy = (y + 0.5) * (gh / H) - 0.5,
 *   gz = clamp(v, 0, 1) * gd - 0.5.
 * The eight neighbours are floor(g) and floor(g) + 1 on each axis, indices
 * clamped to the grid, weights (1 - f, f) with f = g - floor(g) not clamped,
 * so they always sum to one. Each coefficient is the weighted sum of its eight
 * neighbours taken in the order z, y, x (lower before upper); the affine
 * transform is applied once to the interpolated coefficients. A NaN (bit
 * pattern) in the image, the guide or the grid counts as 0.
 *
 * clTone3DSliceV25 writes three halves per pixel into output (which may be
 * the input: each work item reads its own pixel before writing it); with
 * flag 1 the results are clamped below at 0, with flag 0 they are written as
 * computed. gridChans of 13 to 15 only carry the twelve coefficients; the
 * extra channels are never read.
 *
 * clImgTone3DSliceRebuild writes gridChans / 4 halves per pixel (U, V for a
 * grid of 8 channels) into chroma, interleaved. Its scalar arguments rgbPitch
 * (halves per rgb pixel), inChans (multiplied input channels, the rest of the
 * coefficients being the bias), outChans and centre (the half-pixel offset,
 * 0.5) are read; eps, cellStride and rowStride (the strides of the network's
 * own grid layout) are not: the re-laid grid has the strides above.
 *
 * The buffers carry no offsets: every matrix starts its memory object (the
 * operators refuse others).
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxSlLoad(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

/* Four halves of a texel (the fourth is read but never used). */
inline float4 QxSlLoad4(__global const half* p, int i)
{
    const ushort4 bits = vload4(0, (__global const ushort*)p + i);
    const short4 nan = ((bits & (ushort4)(0x7C00)) == (ushort4)(0x7C00)) & ((bits & (ushort4)(0x03FF)) != (ushort4)(0));
    return select(vload_half4(0, p + i), (float4)(0.0f), convert_int4(nan));
}

__constant sampler_t kQxSlSampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

/* A texel of the grid image with its NaN components as 0. */
inline float4 QxSlTexel(__read_only image2d_t grid, int t)
{
    const int width = get_image_width(grid);
    const float4 v = read_imagef(grid, kQxSlSampler, (int2)(t % width, t / width));
    const uint4 bits = as_uint4(v);
    const int4 nan =
        ((bits & (uint4)(0x7F800000u)) == (uint4)(0x7F800000u)) & ((bits & (uint4)(0x007FFFFFu)) != (uint4)(0u));
    return select(v, (float4)(0.0f), nan);
}

/* Halves in one texel of the grid image. */
inline int QxSlTexelHalves(__read_only image2d_t grid)
{
    const int order = get_image_channel_order(grid);
    return order == CLK_RGBA ? 4 : (order == CLK_RG ? 2 : 1);
}

/* Half i of the grid image, whose texels hold n halves. */
inline float QxSlImageLoad(__read_only image2d_t grid, int n, int i)
{
    const float4 v = QxSlTexel(grid, i / n);
    const int c = i % n;
    return c == 0 ? v.x : (c == 1 ? v.y : (c == 2 ? v.z : v.w));
}

/* Lower and upper index of a sampling position on an axis of n cells, with
 * the weight of the upper one. */
inline void QxSlSplit(float g, int n, int* lo, int* hi, float* f)
{
    const float fl = floor(g);
    *f = g - fl;
    const int i = (int)fl;
    *lo = clamp(i, 0, n - 1);
    *hi = clamp(i + 1, 0, n - 1);
}

/* The eight grid neighbours of a pixel: for corner n (z, y, x bits, lower
 * before upper) the half index of its first coefficient and its weight. */
inline void QxSlCorners(int x, int y, float v, float centre, float ratioX, float ratioY, int gw, int gh, int gd,
                        int binStride, int cellHalves, int* base, float* weight)
{
    const float gx = ((float)x + centre) * ratioX - centre;
    const float gy = ((float)y + centre) * ratioY - centre;
    const float gz = clamp(v, 0.0f, 1.0f) * (float)gd - centre;
    int xs[2], ys[2], zs[2];
    float fx, fy, fz;
    QxSlSplit(gx, gw, &xs[0], &xs[1], &fx);
    QxSlSplit(gy, gh, &ys[0], &ys[1], &fy);
    QxSlSplit(gz, gd, &zs[0], &zs[1], &fz);
    const float wx[2] = {1.0f - fx, fx};
    const float wy[2] = {1.0f - fy, fy};
    const float wz[2] = {1.0f - fz, fz};
    for (int iz = 0; iz < 2; ++iz) {
        for (int iy = 0; iy < 2; ++iy) {
            for (int ix = 0; ix < 2; ++ix) {
                const int n = 4 * iz + 2 * iy + ix;
                weight[n] = (wz[iz] * wy[iy]) * wx[ix];
                base[n] = zs[iz] * binStride + (ys[iy] * gw + xs[ix]) * cellHalves;
            }
        }
    }
}

/* Method 1: the three outputs of a pixel from its four interpolated
 * coefficient texels. */
inline void QxSlV25Store(const float4* a, __global const half* input, __global half* output, size_t pix, int flag)
{
    const float r = QxSlLoad(input, (int)(3 * pix));
    const float gg = QxSlLoad(input, (int)(3 * pix + 1));
    const float b = QxSlLoad(input, (int)(3 * pix + 2));
    for (int o = 0; o < 3; ++o) {
        const float c0 = o == 0 ? a[0].x : (o == 1 ? a[0].y : a[0].z);
        const float c1 = o == 0 ? a[1].x : (o == 1 ? a[1].y : a[1].z);
        const float c2 = o == 0 ? a[2].x : (o == 1 ? a[2].y : a[2].z);
        const float c3 = o == 0 ? a[3].x : (o == 1 ? a[3].y : a[3].z);
        float out = ((c0 * r + c1 * gg) + c2 * b) + c3;
        if (flag != 0) {
            out = fmax(out, 0.0f);
        }
        vstore_half_rte(out, (int)(3 * pix + o), output);
    }
}

/* Method 2: the outChans outputs of a pixel from its interpolated
 * coefficients. */
inline void QxSlRebuildStore(const float* a, __global const half* rgb, __global half* chroma, size_t pix,
                             int rgbPitch, int inChans, int outChans)
{
    float in[3];
    for (int c = 0; c < 3; ++c) {
        in[c] = c < inChans ? QxSlLoad(rgb, (int)((size_t)rgbPitch * pix + (size_t)c)) : 0.0f;
    }
    for (int o = 0; o < outChans; ++o) {
        const float out = ((a[o] * in[0] + a[outChans + o] * in[1]) + a[2 * outChans + o] * in[2]) +
                          a[3 * outChans + o];
        vstore_half_rte(out, (int)((size_t)outChans * pix + (size_t)o), chroma);
    }
}

/* The pixel of a work item and its eight grid neighbours (false when the
 * work item has no pixel). */
inline bool QxSlBegin(__global const half* guide, float centre, int gw, int gh, int gd, int binStride, int cellHalves,
                      int W, int H, float ratioX, float ratioY, int globalW, int globalH, size_t* pix, int* base,
                      float* weight)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= W || y >= H || x >= globalW || y >= globalH) {
        return false;
    }
    *pix = (size_t)y * (size_t)W + (size_t)x;
    QxSlCorners(x, y, QxSlLoad(guide, (int)*pix), centre, ratioX, ratioY, gw, gh, gd, binStride, cellHalves, base,
                weight);
    return true;
}

/* Method 2: false when the work item has no pixel or the channel counts are
 * out of range. */
inline bool QxSlRebuildBegin(__global const half* guide, int gw, int gh, int gridChans, int gd, int W, int H,
                             int inChans, int outChans, float centre, float ratioX, float ratioY, int globalW,
                             int globalH, size_t* pix, int* base, float* weight, float* a)
{
    if (outChans < 1 || outChans > 4 || inChans < 0 || inChans > 3 ||
        !QxSlBegin(guide, centre, gw, gh, gd, gw * gh * gridChans, gridChans, W, H, ratioX, ratioY, globalW, globalH,
                   pix, base, weight)) {
        return false;
    }
    for (int k = 0; k < 16; ++k) {
        a[k] = 0.0f;
    }
    return true;
}

__kernel void clTone3DSliceV25(__read_only image2d_t grid, __global half* output, __global const half* guide,
                               __global const half* input, int gw, int gh, int gridChans, int gd, int W, int H,
                               float ratioX, float ratioY, int flag, int globalW, int globalH)
{
    const int g = (gridChans / 3) * 4;
    size_t pix;
    int base[8];
    float w[8];
    if (!QxSlBegin(guide, 0.5f, gw, gh, gd, g * gw * gh, g, W, H, ratioX, ratioY, globalW, globalH, &pix, base, w)) {
        return;
    }
    float4 a[4] = {(float4)(0.0f), (float4)(0.0f), (float4)(0.0f), (float4)(0.0f)};
    for (int n = 0; n < 8; ++n) {
        for (int j = 0; j < 4; ++j) {
            a[j] = a[j] + w[n] * QxSlTexel(grid, base[n] / 4 + j);
        }
    }
    QxSlV25Store(a, input, output, pix, flag);
}

/* Eight halves from index i as floats, a NaN as 0; all of them when `full`,
 * else the lanes k with valid[k] (the others 0). */
__attribute__((always_inline)) inline float8 QxSlLoad8(__global const half* p, size_t i, bool full, int count)
{
    if (full) {
        /* A half NaN converts to a float NaN, tested on the float's bits. */
        const float8 v = vload_half8(0, p + i);
        return select(v, (float8)(0.0f), (as_int8(v) & 0x7FFFFFFF) > 0x7F800000);
    }
    float v[8];
    for (int k = 0; k < 8; ++k) {
        v[k] = k < count ? QxSlLoad(p, (int)(i + (size_t)k)) : 0.0f;
    }
    return vload8(0, v);
}

/* Lane k of v. */
inline float QxSlLane(float8 v, int k)
{
    float a[8];
    vstore8(v, 0, a);
    return a[k];
}

/* The eight pixels' channel c (0..2) of interleaved RGB from three vectors
 * of 8 consecutive halves. */
inline float8 QxSlChannel(float8 p0, float8 p1, float8 p2, int c)
{
    return c == 0 ? (float8)(p0.s0, p0.s3, p0.s6, p1.s1, p1.s4, p1.s7, p2.s2, p2.s5)
                  : (c == 1 ? (float8)(p0.s1, p0.s4, p0.s7, p1.s2, p1.s5, p2.s0, p2.s3, p2.s6)
                            : (float8)(p0.s2, p0.s5, p1.s0, p1.s3, p1.s6, p2.s1, p2.s4, p2.s7));
}

/* The eight corners of eight pixels x .. x + 7 of row y (lanes past the row
 * sample its last pixel), as QxSlCorners forms them for one pixel: for
 * corner n (z, y, x bits, lower before upper) the weight w[n] and the first
 * float base[n] of its block of sixteen coefficients (block z * gw * gh + cell). */
__attribute__((always_inline)) inline void QxSlCorners8(int x, int y, float8 v, float centre, float ratioX,
                                                        float ratioY, int gw, int gh, int gd, int W, int8* base,
                                                        float8* weight)
{
    const int8 xs = min((int8)(x) + (int8)(0, 1, 2, 3, 4, 5, 6, 7), (int8)(W - 1));
    const float8 gx = (convert_float8(xs) + centre) * ratioX - centre;
    const float gy = ((float)y + centre) * ratioY - centre;
    const float8 gz = clamp(v, 0.0f, 1.0f) * (float)gd - centre;
    const float8 flx = floor(gx);
    const float8 flz = floor(gz);
    const float fly = floor(gy);
    const float8 fx = gx - flx;
    const float8 fz = gz - flz;
    const float fy = gy - fly;
    const int8 ix = convert_int8(flx);
    const int8 iz = convert_int8(flz);
    const int iy = (int)fly;
    const int8 x0 = clamp(ix, 0, gw - 1);
    const int8 x1 = clamp(ix + 1, 0, gw - 1);
    const int y0 = clamp(iy, 0, gh - 1);
    const int y1 = clamp(iy + 1, 0, gh - 1);
    const int8 z0 = clamp(iz, 0, gd - 1) * (gw * gh);
    const int8 z1 = clamp(iz + 1, 0, gd - 1) * (gw * gh);
    const float8 wx0 = 1.0f - fx;
    const float wy0 = 1.0f - fy;
    const float8 wz0 = 1.0f - fz;
    weight[0] = (wz0 * wy0) * wx0;
    weight[1] = (wz0 * wy0) * fx;
    weight[2] = (wz0 * fy) * wx0;
    weight[3] = (wz0 * fy) * fx;
    weight[4] = (fz * wy0) * wx0;
    weight[5] = (fz * wy0) * fx;
    weight[6] = (fz * fy) * wx0;
    weight[7] = (fz * fy) * fx;
    base[0] = (z0 + (y0 * gw + x0)) * 16;
    base[1] = (z0 + (y0 * gw + x1)) * 16;
    base[2] = (z0 + (y1 * gw + x0)) * 16;
    base[3] = (z0 + (y1 * gw + x1)) * 16;
    base[4] = (z1 + (y0 * gw + x0)) * 16;
    base[5] = (z1 + (y0 * gw + x1)) * 16;
    base[6] = (z1 + (y1 * gw + x0)) * 16;
    base[7] = (z1 + (y1 * gw + x1)) * 16;
}

/* Lane k of v. */
inline int QxSlLaneI(int8 v, int k)
{
    int a[8];
    vstore8(v, 0, a);
    return a[k];
}

/* Pixel p's sixteen coefficients, each the sum over the eight corners in
 * order of the corner's weight times its value. */
__attribute__((always_inline)) inline float16 QxSlBlocks(__global const float* grid, const int8* base,
                                                         const float8* w, int p)
{
    float16 a = (float16)(0.0f);
    for (int n = 0; n < 8; ++n) {
        a = a + QxSlLane(w[n], p) * vload16(0, grid + QxSlLaneI(base[n], p));
    }
    return a;
}

/* Stores lanes 0..count-1 of the interleaved values of `channels` vectors
 * (pixel k's channel c at (first + k) * channels + c). */
__attribute__((always_inline)) inline void QxSlStore(__global half* out, size_t first, const float8* v, int channels,
                                                    int count)
{
    if (count == 8 && channels == 3) {
        __global half* o = out + 3 * first;
        vstore_half8_rte((float8)(v[0].s0, v[1].s0, v[2].s0, v[0].s1, v[1].s1, v[2].s1, v[0].s2, v[1].s2), 0, o);
        vstore_half8_rte((float8)(v[2].s2, v[0].s3, v[1].s3, v[2].s3, v[0].s4, v[1].s4, v[2].s4, v[0].s5), 0, o + 8);
        vstore_half8_rte((float8)(v[1].s5, v[2].s5, v[0].s6, v[1].s6, v[2].s6, v[0].s7, v[1].s7, v[2].s7), 0, o + 16);
        return;
    }
    if (count == 8 && channels == 2) {
        __global half* o = out + 2 * first;
        vstore_half8_rte((float8)(v[0].s0, v[1].s0, v[0].s1, v[1].s1, v[0].s2, v[1].s2, v[0].s3, v[1].s3), 0, o);
        vstore_half8_rte((float8)(v[0].s4, v[1].s4, v[0].s5, v[1].s5, v[0].s6, v[1].s6, v[0].s7, v[1].s7), 0, o + 8);
        return;
    }
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < channels; ++c) {
            vstore_half_rte(QxSlLane(v[c], k), (int)((first + (size_t)k) * (size_t)channels + (size_t)c), out);
        }
    }
}

__kernel void clTone3DSliceV25Buffer(__global const float* grid, __global half* output, __global const half* guide,
                                     __global const half* input, int gw, int gh, int gridChans, int gd, int W, int H,
                                     float ratioX, float ratioY, int flag, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    const int x = 8 * gx;
    if (gx >= globalW || y >= globalH || y >= H || x >= W) {
        return;
    }
    const int count = min(W - x, 8);
    const bool full = count == 8;
    const size_t first = (size_t)y * (size_t)W + (size_t)x;
    int8 base[8];
    float8 w[8];
    QxSlCorners8(x, y, QxSlLoad8(guide, first, full, count), 0.5f, ratioX, ratioY, gw, gh, gd, W, base, w);
    float8 p0, p1, p2;
    if (full) {
        p0 = QxSlLoad8(input, 3 * first, true, 8);
        p1 = QxSlLoad8(input, 3 * first + 8, true, 8);
        p2 = QxSlLoad8(input, 3 * first + 16, true, 8);
    }
    float8 rgb[3];
    for (int c = 0; c < 3; ++c) {
        if (full) {
            rgb[c] = QxSlChannel(p0, p1, p2, c);
        } else {
            float v[8];
            for (int k = 0; k < 8; ++k) {
                v[k] = k < count ? QxSlLoad(input, (int)(3 * (first + (size_t)k) + (size_t)c)) : 0.0f;
            }
            rgb[c] = vload8(0, v);
        }
    }
    /* Pixel by pixel, the coefficients A(j, o) at 4 j + o of its block sum. */
    float res[3][8];
#pragma unroll
    for (int p = 0; p < 8; ++p) {
        const float16 a = QxSlBlocks(grid, base, w, p);
        float4 o4 = ((a.s0123 * QxSlLane(rgb[0], p) + a.s4567 * QxSlLane(rgb[1], p)) + a.s89ab * QxSlLane(rgb[2], p)) +
                    a.scdef;
        if (flag != 0) {
            o4 = fmax(o4, 0.0f);
        }
        res[0][p] = o4.x;
        res[1][p] = o4.y;
        res[2][p] = o4.z;
    }
    float8 out[3];
    for (int o = 0; o < 3; ++o) {
        out[o] = vload8(0, res[o]);
    }
    QxSlStore(output, first, out, 3, count);
}

__kernel void clImgTone3DSliceRebuild(__read_only image2d_t grid, __global const half* rgb, __global const half* guide,
                                      __global half* chroma, int gw, int gh, int gridChans, int gd, int W, int H,
                                      int rgbPitch, int inChans, int outChans, float centre, float eps, float ratioX,
                                      float ratioY, int cellStride, int rowStride, int globalW, int globalH)
{
    (void)eps;
    (void)cellStride;
    (void)rowStride;
    size_t pix;
    int base[8];
    float w[8];
    float a[16];
    if (!QxSlRebuildBegin(guide, gw, gh, gridChans, gd, W, H, inChans, outChans, centre, ratioX, ratioY, globalW,
                          globalH, &pix, base, w, a)) {
        return;
    }
    const int halves = QxSlTexelHalves(grid);
    for (int n = 0; n < 8; ++n) {
        for (int k = 0; k < 4 * outChans; ++k) {
            a[k] = a[k] + w[n] * QxSlImageLoad(grid, halves, base[n] + k);
        }
    }
    QxSlRebuildStore(a, rgb, chroma, pix, rgbPitch, inChans, outChans);
}

__kernel void clImgTone3DSliceRebuildBuffer(__global const float* grid, __global const half* rgb,
                                            __global const half* guide, __global half* chroma, int gw, int gh,
                                            int gridChans, int gd, int W, int H, int rgbPitch, int inChans,
                                            int outChans, float centre, float eps, float ratioX, float ratioY,
                                            int cellStride, int rowStride, int globalW, int globalH)
{
    (void)eps;
    (void)cellStride;
    (void)rowStride;
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    const int x = 8 * gx;
    if (gx >= globalW || y >= globalH || y >= H || x >= W || outChans < 1 || outChans > 4 || inChans < 0 ||
        inChans > 3) {
        return;
    }
    const int count = min(W - x, 8);
    const bool full = count == 8;
    const size_t first = (size_t)y * (size_t)W + (size_t)x;
    int8 base[8];
    float8 w[8];
    QxSlCorners8(x, y, QxSlLoad8(guide, first, full, count), centre, ratioX, ratioY, gw, gh, gd, W, base, w);
    float8 in[3];
    if (full && rgbPitch == 3 && inChans == 3) {
        const float8 p0 = QxSlLoad8(rgb, 3 * first, true, 8);
        const float8 p1 = QxSlLoad8(rgb, 3 * first + 8, true, 8);
        const float8 p2 = QxSlLoad8(rgb, 3 * first + 16, true, 8);
        for (int c = 0; c < 3; ++c) {
            in[c] = QxSlChannel(p0, p1, p2, c);
        }
    } else {
        for (int c = 0; c < 3; ++c) {
            float v[8];
            for (int k = 0; k < 8; ++k) {
                v[k] = (c < inChans && k < count)
                           ? QxSlLoad(rgb, (int)((size_t)rgbPitch * (first + (size_t)k) + (size_t)c))
                           : 0.0f;
            }
            in[c] = vload8(0, v);
        }
    }
    /* Pixel by pixel, coefficient k = j * outChans + o of its block sum. */
    float res[4][8];
#pragma unroll
    for (int p = 0; p < 8; ++p) {
        const float16 a = QxSlBlocks(grid, base, w, p);
        const float r = QxSlLane(in[0], p);
        const float g = QxSlLane(in[1], p);
        const float b = QxSlLane(in[2], p);
        float4 o4 = (float4)(0.0f);
        if (outChans == 3) {
            o4.xyz = ((a.s012 * r + a.s345 * g) + a.s678 * b) + a.s9ab;
        } else if (outChans == 4) {
            o4 = ((a.s0123 * r + a.s4567 * g) + a.s89ab * b) + a.scdef;
        } else if (outChans == 2) {
            o4.xy = ((a.s01 * r + a.s23 * g) + a.s45 * b) + a.s67;
        } else {
            o4.x = ((a.s0 * r + a.s1 * g) + a.s2 * b) + a.s3;
        }
        res[0][p] = o4.x;
        res[1][p] = o4.y;
        res[2][p] = o4.z;
        res[3][p] = o4.w;
    }
    float8 out[4];
    for (int o = 0; o < outChans; ++o) {
        out[o] = vload8(0, res[o]);
    }
    QxSlStore(chroma, first, out, outChans, count);
}
