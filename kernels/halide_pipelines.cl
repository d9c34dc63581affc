// Kernels of the GPU pipelines that the tone operators call. Each takes the
// pipeline's kernel arguments in order, then the launcher's local-memory
// argument. Half values are read and written with vload_half and
// vstore_half_rte and computed in float; a NaN input reads as 0 (tested on
// the bit pattern). Tiles whose last block is moved back start at
// min(block * T, extent - T).
//
// What the kernels compute:
// - ToneMapping: y = ((k3 * x + k2) * x + k1) * x.
// - GuideGenerate, per pixel (r, g, b) with the weights read as half:
//     v_c     = ccm[4c] * r + ccm[4c + 1] * g + ccm[4c + 2] * b + ccm[4c + 3]
//     curve_c = sum over k = 0..15 of slopes[16c + k] * max(v_c - shift[16c + k], 0)
//     guide   = clamp(mix[0] * curve_0 + mix[1] * curve_1 + mix[2] * curve_2 + mix[3], 0, 1)
//   (c = 0, 1, 2; sums left to right).
// - GammaCorrection: y = x > 0 ? pow(x, gamma) : 0.
// - Degamma: p = clamp(x, 0, 1) * lutMax; the table evaluated at p, linear
//   between the entries floor(p) and floor(p) + 1, each index clamped into
//   [lo, hi] (lo = max(min(e, 1) - 1, tmin), hi = lo + max(min(e, 65536) - lo, 1) - 1,
//   e = tmin + textent); table coordinate i lies at i - tmin.
// - InterlaceDataMultiCh: copies (bit for bit) planar input to the planar
//   intermediate, then the intermediate to the interleaved output.
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float hp_load(__global const half* p, int i)
{
  const ushort bits = ((__global const ushort*)p)[i];
  return (bits & 0x7fff) > 0x7c00 ? 0.0f : vload_half(i, p);
}

// Eight values from index i, a NaN as 0 (a half NaN converts to a float NaN,
// tested on the float's bits).
inline float8 hp_load8(__global const half* p, int i)
{
  const float8 v = vload_half8(0, p + i);
  return select(v, (float8)(0.0f), (as_int8(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline int hp_add(int a, int b) { return as_int(as_uint(a) + as_uint(b)); }
inline int hp_sub(int a, int b) { return as_int(as_uint(a) - as_uint(b)); }

// Division and remainder rounding toward negative infinity (d > 0).
inline int hp_div(int a, int d)
{
  int q = a / d;
  return (a % d < 0) ? q - 1 : q;
}
inline int hp_mod(int a, int d)
{
  int r = a % d;
  return r < 0 ? r + d : r;
}

// ---------------------------------------------------------------- tone curve

inline float hp_tone(float x, float k3, float k2, float k1) { return ((k3 * x + k2) * x + k1) * x; }

// 16 x 16 tiles; each thread 4 adjacent pixels of one row.
__kernel void ToneMappingHalideGPU(__global const half* input, __global half* output, float k3, float k2, float k1,
                                   int height, int tilesX, int width, __local uchar* scratch)
{
  (void)height;
  (void)tilesX;
  (void)scratch;
  const int x = (int)get_group_id(0) * 16 + (int)get_local_id(0) * 4;
  const int y = (int)get_group_id(1) * 16 + (int)get_local_id(1);
  const int row = y * width;
  for (int k = 0; k < 4; ++k) {
    const int i = row + x + k;
    vstore_half_rte(hp_tone(hp_load(input, i), k3, k2, k1), i, output);
  }
}

// One pixel per thread.
__kernel void ToneMappingHalideGPU1(__global const half* input, __global half* output, float k3, float k2, float k1,
                                    int width, __local uchar* scratch)
{
  (void)scratch;
  const int i = (int)get_group_id(1) * width + (int)get_group_id(0);
  vstore_half_rte(hp_tone(hp_load(input, i), k3, k2, k1), i, output);
}

// ---------------------------------------------------------------- guide

// Blocks of 64 x 2 pixels (the last ones moved back), 8 adjacent pixels of
// one row per thread.
__kernel void GuideGenerateHalideGPU(__global const half* ccm, __global const half* input, __global const half* mix,
                                     __global half* output, __global const half* shift,
                                     __global const half* slopes, int width, int height, int inputRowStride,
                                     int outputRowStride, __local uchar* scratch)
{
  (void)scratch;
  float m[12];
  float s[48];
  float k[48];
  float w[4];
  for (int i = 0; i < 12; ++i) {
    m[i] = hp_load(ccm, i);
  }
  for (int i = 0; i < 48; ++i) {
    s[i] = hp_load(shift, i);
    k[i] = hp_load(slopes, i);
  }
  for (int i = 0; i < 4; ++i) {
    w[i] = hp_load(mix, i);
  }
  const int x0 = min((int)get_group_id(0) * 64, width - 64) + (int)get_local_id(0) * 8;
  const int y = min((int)get_group_id(1) * 2, height - 2) + (int)get_local_id(1);
  /* The eight pixels in eight lanes, each with the arithmetic of one. */
  const int in = y * inputRowStride + x0 * 3;
  const float8 p0 = hp_load8(input, in);
  const float8 p1 = hp_load8(input, in + 8);
  const float8 p2 = hp_load8(input, in + 16);
  const float8 rgb[3] = {(float8)(p0.s0, p0.s3, p0.s6, p1.s1, p1.s4, p1.s7, p2.s2, p2.s5),
                         (float8)(p0.s1, p0.s4, p0.s7, p1.s2, p1.s5, p2.s0, p2.s3, p2.s6),
                         (float8)(p0.s2, p0.s5, p1.s0, p1.s3, p1.s6, p2.s1, p2.s4, p2.s7)};
  float8 curve[3];
  for (int c = 0; c < 3; ++c) {
    const float8 v = m[4 * c] * rgb[0] + m[4 * c + 1] * rgb[1] + m[4 * c + 2] * rgb[2] + m[4 * c + 3];
    float8 acc = (float8)(0.0f);
    for (int j = 0; j < 16; ++j) {
      acc = acc + k[16 * c + j] * fmax(v - s[16 * c + j], 0.0f);
    }
    curve[c] = acc;
  }
  const float8 g = w[0] * curve[0] + w[1] * curve[1] + w[2] * curve[2] + w[3];
  vstore_half8_rte(fmin(fmax(g, 0.0f), 1.0f), 0, output + y * outputRowStride + x0);
}

// ---------------------------------------------------------------- gamma

inline float hp_gamma(float x, float gamma) { return x > 0.0f ? pow(x, gamma) : 0.0f; }

// A run of V values of one row of the region (channels and columns fused);
// the last run of a row moved back to end at the row's end.
inline void hp_gamma_run(__global const half* input, __global half* output, float gamma, int rowStride, int run,
                         int v)
{
  const int i = min((int)get_group_id(0) * v, run - v) + (int)get_local_id(0);
  const int off = (int)get_group_id(1) * rowStride + i;
  vstore_half_rte(hp_gamma(hp_load(input, off), gamma), off, output);
}

__kernel void GammaCorrectionHalideGPU(__global const half* input, __global half* output, float gamma, int rowStride,
                                       int fullRuns, int run, __local uchar* scratch)
{
  (void)fullRuns;
  (void)scratch;
  hp_gamma_run(input, output, gamma, rowStride, run, 8);
}

__kernel void GammaCorrectionHalideGPU1(__global const half* input, __global half* output, float gamma,
                                        int rowStride, int fullRuns, int run, __local uchar* scratch)
{
  (void)fullRuns;
  (void)scratch;
  hp_gamma_run(input, output, gamma, rowStride, run, 4);
}

__kernel void GammaCorrectionHalideGPU2(__global const half* input, __global half* output, float gamma,
                                        int rowStride, int fullRuns, int run, __local uchar* scratch)
{
  (void)fullRuns;
  (void)scratch;
  hp_gamma_run(input, output, gamma, rowStride, run, 2);
}

__kernel void GammaCorrectionHalideGPU3(__global const half* input, __global half* output, float gamma,
                                        int rowStride, __local uchar* scratch)
{
  (void)scratch;
  const int off = (int)get_group_id(1) * rowStride + (int)get_group_id(0);
  vstore_half_rte(hp_gamma(hp_load(input, off), gamma), off, output);
}

// ---------------------------------------------------------------- degamma

inline float hp_degamma(float x, float lutMax, __global const half* table, int tableExtent, int tableMin)
{
  const int end = hp_add(tableMin, tableExtent);
  const int lo = max(hp_sub(min(end, 1), 1), tableMin);
  const int hi = hp_sub(hp_add(lo, max(hp_sub(min(end, 65536), lo), 1)), 1);
  const float p = fmin(fmax(x, 0.0f), 1.0f) * lutMax;
  const float f0 = floor(p);
  const int i0 = convert_int_sat(f0);
  const int a = max(min(i0, hi), lo);
  const int b = max(min(add_sat(i0, 1), hi), lo);
  const float t0 = hp_load(table, hp_sub(a, tableMin));
  const float t1 = hp_load(table, hp_sub(b, tableMin));
  return t0 + (t1 - t0) * (p - f0);
}

// 48 x 16 tiles, each thread 4 adjacent pixels of one row.
__kernel void DegammaHalideGPU(__global const half* input, __global half* output, __global const half* table,
                               int height, int stride, int tilesX, float lutMax, int tableExtent, int tableMin,
                               __local uchar* scratch)
{
  (void)height;
  (void)tilesX;
  (void)scratch;
  const int x = (int)get_group_id(0) * 48 + (int)get_local_id(0) * 4;
  const int y = (int)get_group_id(1) * 16 + (int)get_local_id(1);
  for (int k = 0; k < 4; ++k) {
    const int i = y * stride + x + k;
    vstore_half_rte(hp_degamma(hp_load(input, i), lutMax, table, tableExtent, tableMin), i, output);
  }
}

// One pixel per thread.
__kernel void DegammaHalideGPU1(__global const half* input, __global half* output, __global const half* table,
                                int stride, float lutMax, int tableExtent, int tableMin, __local uchar* scratch)
{
  (void)scratch;
  const int i = (int)get_group_id(1) * stride + (int)get_group_id(0);
  vstore_half_rte(hp_degamma(hp_load(input, i), lutMax, table, tableExtent, tableMin), i, output);
}

// ---------------------------------------------------------------- interlace

// Stage 1: flat index f over the output's extent (x fastest, then y, then
// channel), 256 per block, the last block moved back to end at the count. An
// image of fewer than 256 elements has its only block start before the first
// one: the threads before it copy nothing (their channel, f div plane rounded
// down, lies below both the intermediate and the checked input region).
__kernel void InterlaceDataMultiChHalideGPU(__global ushort* rgb, __global const ushort* input, int rgbRowStride,
                                            int inputRowStride, int inputPlaneStride, int channels, int width,
                                            int outMinChannel, int outMinY, int fullBlocks, int inputBase,
                                            int rgbOffsetX, int rgbPlaneStride, int rgbOffsetChannel, int rgbOffsetY,
                                            int plane, __local uchar* scratch)
{
  (void)scratch;
  const int count = channels * plane;
  const int block = (int)get_group_id(0);
  const int start = block < fullBlocks ? block * 256 : count - 256;
  const int f = start + (int)get_local_id(0);
  if (f < 0) {
    return;
  }
  const int x = hp_mod(f, width);
  const int y = hp_div(hp_mod(f, plane), width);
  const int c = hp_div(f, plane);
  const int in = inputBase + x + (outMinY + y) * inputRowStride + (outMinChannel + c) * inputPlaneStride;
  const int out = (x + rgbOffsetX) + (y + rgbOffsetY) * rgbRowStride + (c + rgbOffsetChannel) * rgbPlaneStride;
  rgb[out] = input[in];
}

// Stage 2, wide images: 16 columns x 4 rows per block, channels in groups of
// 4 (the last group moved back to end at the region's last channel).
__kernel void InterlaceDataMultiChHalideGPU1(__global ushort* output, __global const ushort* rgb, int rgbPlaneStride,
                                             int fullGroups, int outColMinOffset, int outRowMinOffset,
                                             int channelEnd, int partialGroup, int outputBase,
                                             int rgbOffsetChannel, int rgbOffsetY, int rgbMinChannel,
                                             int outRowStride, int outColStride, int roiMinY, int roiMinX,
                                             int roiRows, int roiCols, int outMinChannel, int rgbMinX,
                                             int rgbRowStride, __local uchar* scratch)
{
  (void)outColMinOffset;
  (void)outRowMinOffset;
  (void)outMinChannel;
  (void)scratch;
  const int roiMinChannel = rgbOffsetChannel + rgbMinChannel;
  const int xr = min((int)get_group_id(0) * 16, roiCols - 16) + (int)get_local_id(0);
  const int yr = min((int)get_group_id(1) * 4, roiRows - 4) + (int)get_local_id(1);
  const int x = roiMinX + xr;
  const int y = roiMinY + yr;
  const int rgbPixel = (x - rgbMinX) + (yr + rgbOffsetY) * rgbRowStride;
  const int outPixel = outputBase + x * outColStride + y * outRowStride;
  const int groups = fullGroups + partialGroup;
  for (int g = 0; g < groups; ++g) {
    const int first = g < fullGroups ? roiMinChannel + 4 * g : channelEnd - 4;
    for (int k = 0; k < 4; ++k) {
      const int c = first + k;
      output[outPixel + (c - roiMinChannel)] = rgb[rgbPixel + (c - rgbMinChannel) * rgbPlaneStride];
    }
  }
}

// Stage 2, other images: 4 columns x 4 rows per block, channels one by one.
__kernel void InterlaceDataMultiChHalideGPU2(__global const ushort* rgb, __global ushort* output, int rgbRowStride,
                                             int roiChannels, int roiCols, int roiRows, int roiMinX, int roiMinY,
                                             int outColStride, int outRowStride, int rgbOffsetX, int rgbOffsetY,
                                             int rgbPlaneStride, int rgbOffsetChannel, int outputBase,
                                             __local uchar* scratch)
{
  (void)scratch;
  const int xr = min((int)get_group_id(0) * 4, roiCols - 4) + (int)get_local_id(0);
  const int yr = min((int)get_group_id(1) * 4, roiRows - 4) + (int)get_local_id(1);
  const int rgbPixel = (xr + rgbOffsetX) + (yr + rgbOffsetY) * rgbRowStride;
  const int outPixel = outputBase + (roiMinX + xr) * outColStride + (roiMinY + yr) * outRowStride;
  for (int c = 0; c < roiChannels; ++c) {
    output[outPixel + c] = rgb[rgbPixel + (c + rgbOffsetChannel) * rgbPlaneStride];
  }
}
