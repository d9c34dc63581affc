// Kernels of the further GPU pipelines (host halves in
// src/halide/pipelines/{clip,layout,gain,mono,preprocess}.cpp). Each entry
// takes its pipeline's arguments in launch order and then one local-memory
// parameter. Half data is read with vload_half and written with
// vstore_half_rte, arithmetic is in float; a half NaN reads as 0 wherever a
// value is computed on (pure layout copies move the bits unchanged). Tiles
// that would run past the end of a region are moved back to end at its end,
// as the host halves demand of the buffers.
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

static float qxm_load(const __global half* p, int i)
{
  const ushort bits = ((const __global ushort*)p)[i];
  if ((bits & 0x7c00) == 0x7c00 && (bits & 0x03ff) != 0) {
    return 0.0f;
  }
  return vload_half(i, p);
}

static void qxm_copy(const __global half* src, int si, __global half* dst, int di)
{
  ((__global ushort*)dst)[di] = ((const __global ushort*)src)[si];
}

// A 16-bit float scalar argument (passed as its two bytes).
static float qxm_half_arg(ushort bits)
{
  __private ushort b = bits;
  return vload_half(0, (__private const half*)&b);
}

// The start of tile t of a run of `extent` elements in tiles of n when
// `whole` tiles fit: tiles past the last whole one are moved back.
static int qxm_tile(int t, int whole, int extent, int n)
{
  return t < whole ? t * n : extent - n;
}

// clamp(v, 0, 1) ^ gamma (0 ^ gamma is 0 for gamma > 0, 1 for gamma 0).
static float qxm_clip_gamma(float v, float gamma)
{
  const float c = fmin(fmax(v, 0.0f), 1.0f);
  return pow(c, gamma);
}

// ---------------------------------------------------------------------------
// ClipGammaAndUpdateLuminanceByRgbHalideGPU: rgbFuse = g(input) = clamp(input,
// 0, 1) ^ gamma for every value of an interleaved image {numCh, x, y}; with
// four channels or more, channel 3 is instead the luminance of the corrected
// first three, 0.298828125 * g(c0) + 0.5869140625 * g(c1) + 0.1142578125 *
// g(c2) (from the float values, summed left to right). One work-item per
// channel (x) and column (y); rows in z. Variants of 8, 4 and 2 columns per
// group, one column per group for odd widths (one work-item per pixel and
// channel, or per pixel of three channels).

// The corrected value of channel c of the pixel at p.
static float qxm_clip_gamma_channel(const __global half* input, int p, int c, float gamma)
{
  if (c != 3) {
    return qxm_clip_gamma(qxm_load(input, p + c), gamma);
  }
  const float r = qxm_clip_gamma(qxm_load(input, p), gamma);
  const float g = qxm_clip_gamma(qxm_load(input, p + 1), gamma);
  const float b = qxm_clip_gamma(qxm_load(input, p + 2), gamma);
  return 0.298828125f * r + 0.5869140625f * g + 0.1142578125f * b;
}

static void qxm_clip_gamma_cols(const __global half* input, __global half* rgbFuse, float gamma, int rw, int stride2,
                                int numCh, int lanes)
{
  const int c = (int)get_global_id(0);
  const int x = min((int)get_group_id(1) * lanes, rw - lanes) + (int)get_local_id(1);
  const int y = (int)get_global_id(2);
  const int p = x * numCh + y * stride2;
  vstore_half_rte(qxm_clip_gamma_channel(input, p, c, gamma), p + c, rgbFuse);
}

__kernel void ClipGammaAndUpdateLuminanceByRgbHalideGPU(__global const half* input, __global half* rgbFuse,
                                                        float gamma, int rw, int stride2, int numCh,
                                                        __local uchar* scratch)
{
  (void)scratch;
  qxm_clip_gamma_cols(input, rgbFuse, gamma, rw, stride2, numCh, 8);
}

__kernel void ClipGammaAndUpdateLuminanceByRgbHalideGPU1(__global const half* input, __global half* rgbFuse,
                                                         float gamma, int rw, int stride2, int numCh,
                                                         __local uchar* scratch)
{
  (void)scratch;
  qxm_clip_gamma_cols(input, rgbFuse, gamma, rw, stride2, numCh, 4);
}

__kernel void ClipGammaAndUpdateLuminanceByRgbHalideGPU2(__global const half* input, __global half* rgbFuse,
                                                         float gamma, int rw, int stride2, int numCh,
                                                         __local uchar* scratch)
{
  (void)scratch;
  qxm_clip_gamma_cols(input, rgbFuse, gamma, rw, stride2, numCh, 2);
}

__kernel void ClipGammaAndUpdateLuminanceByRgbHalideGPU3(__global const half* input, __global half* rgbFuse,
                                                         float gamma, int stride2, __local uchar* scratch)
{
  (void)scratch;
  const int x = (int)get_global_id(1);
  const int y = (int)get_global_id(2);
  for (int c = 0; c < 3; ++c) {
    const int i = c + x * 3 + y * stride2;
    vstore_half_rte(qxm_clip_gamma(qxm_load(input, i), gamma), i, rgbFuse);
  }
}

__kernel void ClipGammaAndUpdateLuminanceByRgbHalideGPU4(__global const half* input, __global half* rgbFuse,
                                                         float gamma, int stride2, int numCh,
                                                         __local uchar* scratch)
{
  (void)scratch;
  const int c = (int)get_global_id(0);
  const int x = (int)get_global_id(1);
  const int y = (int)get_global_id(2);
  const int p = x * numCh + y * stride2;
  vstore_half_rte(qxm_clip_gamma_channel(input, p, c, gamma), p + c, rgbFuse);
}

// ---------------------------------------------------------------------------
// ClipOutputHalideGPU: an interleaved RGB image {3, x, y} clipped to [0, 1]:
// output0 = the clipped value as half, output1 = round-to-nearest-even of
// clipped * 16383 as uint16 (14-bit). One work-item per pixel, two columns
// per group for even widths.

static void qxm_clip_output_pixel(const __global half* input, __global half* out0, __global ushort* out1, int x,
                                  int y, int stride0, int stride1)
{
  for (int c = 0; c < 3; ++c) {
    const float v = fmin(fmax(qxm_load(input, c + x * 3 + y * stride0), 0.0f), 1.0f);
    vstore_half_rte(v, c + x * 3 + y * stride0, out0);
    out1[c + x * 3 + y * stride1] = (ushort)rint(v * 16383.0f);
  }
}

__kernel void ClipOutputHalideGPU(__global const half* input, __global half* output0, __global ushort* output1,
                                  int stride0, int rw, int stride1, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 2, rw - 2) + (int)get_local_id(0);
  qxm_clip_output_pixel(input, output0, output1, x, (int)get_global_id(1), stride0, stride1);
}

__kernel void ClipOutputHalideGPU1(__global const half* input, __global half* output0, __global ushort* output1,
                                   int stride0, int stride1, __local uchar* scratch)
{
  (void)scratch;
  qxm_clip_output_pixel(input, output0, output1, (int)get_global_id(0), (int)get_global_id(1), stride0, stride1);
}

// ---------------------------------------------------------------------------
// ClipmonoGammaHalideGPU: rgbFuse = clamp(input, 0, 1) ^ gamma over a plane,
// gamma a 16-bit float. One work-item per pixel; 8, 4 or 2 columns per
// group, or one for odd widths.

static void qxm_clipmono_cols(const __global half* input, __global half* rgbFuse, int rw, int stride1, int whole,
                              ushort gammaBits, int lanes)
{
  const int x = qxm_tile((int)get_group_id(0), whole, rw, lanes) + (int)get_local_id(0);
  const int i = x + (int)get_global_id(1) * stride1;
  vstore_half_rte(qxm_clip_gamma(qxm_load(input, i), qxm_half_arg(gammaBits)), i, rgbFuse);
}

__kernel void ClipmonoGammaHalideGPU(__global const half* input, __global half* rgbFuse, int rw, int stride1,
                                     int whole, ushort gamma, __local uchar* scratch)
{
  (void)scratch;
  qxm_clipmono_cols(input, rgbFuse, rw, stride1, whole, gamma, 8);
}

__kernel void ClipmonoGammaHalideGPU1(__global const half* input, __global half* rgbFuse, int rw, int stride1,
                                      int whole, ushort gamma, __local uchar* scratch)
{
  (void)scratch;
  qxm_clipmono_cols(input, rgbFuse, rw, stride1, whole, gamma, 4);
}

__kernel void ClipmonoGammaHalideGPU2(__global const half* input, __global half* rgbFuse, int rw, int stride1,
                                      int whole, ushort gamma, __local uchar* scratch)
{
  (void)scratch;
  qxm_clipmono_cols(input, rgbFuse, rw, stride1, whole, gamma, 2);
}

__kernel void ClipmonoGammaHalideGPU3(__global const half* input, __global half* rgbFuse, int stride1, ushort gamma,
                                      __local uchar* scratch)
{
  (void)scratch;
  const int i = (int)get_global_id(0) + (int)get_global_id(1) * stride1;
  vstore_half_rte(qxm_clip_gamma(qxm_load(input, i), qxm_half_arg(gamma)), i, rgbFuse);
}

// ---------------------------------------------------------------------------
// CvtNchwToNhwcHalideGPU: output(c, x, y) = input(x, y, c), a bit copy.
// Work-items are pixels in tiles of 4 x 4 (variant 1, all channels one by
// one) or 16 x 4 (channels in groups of four, the last group moved back to
// end at the last channel when the count is not a multiple of four).

__kernel void CvtNchwToNhwcHalideGPU1(__global const half* input, __global half* output, int is1, int is2, int channels,
                                      int width, int height, int os1, int os2, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, width - 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, height - 4) + (int)get_local_id(1);
  for (int c = 0; c < channels; ++c) {
    qxm_copy(input, x + y * is1 + c * is2, output, c + x * os1 + y * os2);
  }
}

__kernel void CvtNchwToNhwcHalideGPU(__global const half* input, __global half* output, int is1, int is2, int channels,
                                     int width, int height, int os1, int os2, int groups, int lastGroupOffset,
                                     uchar tail, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 16, width - 16) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, height - 4) + (int)get_local_id(1);
  const int src = x + y * is1;
  const int dst = x * os1 + y * os2;
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < 4; ++k) {
      qxm_copy(input, src + (g * 4 + k) * is2, output, dst + g * 4 + k);
    }
  }
  if (tail != 0) {
    for (int k = 0; k < 4; ++k) {
      qxm_copy(input, src + lastGroupOffset + k * is2, output, dst + channels - 4 + k);
    }
  }
}

// ---------------------------------------------------------------------------
// FuseDreBrightDarkHalideGPU: output(c, x, y) = clamp(netResultF16(x, y, c) *
// fuseRatio, 0, 1) for the three channels; fuseRatio a 16-bit float. Columns
// in groups of 16 (the last moved back), one row per group in z.

__kernel void FuseDreBrightDarkHalideGPU(__global const half* net, __global half* output, int ns1, int ns2, int width,
                                         int os1, int os2, ushort fuseRatio, __local uchar* scratch)
{
  (void)scratch;
  const float ratio = qxm_half_arg(fuseRatio);
  const int x = min((int)get_group_id(1) * 16, width - 16) + (int)get_local_id(1);
  const int y = (int)get_group_id(2);
  for (int c = 0; c < 3; ++c) {
    const float v = qxm_load(net, x + y * ns1 + c * ns2) * ratio;
    vstore_half_rte(fmin(fmax(v, 0.0f), 1.0f), c + x * os1 + y * os2, output);
  }
}

// ---------------------------------------------------------------------------
// FusionDgainHalideGPU: output = clamp(((input * dgain + 512) >> 10) +
// wideModeYHighFreq, 0, 65535) per channel of an interleaved uint16 image
// (dgain a Q10 gain, 64-bit product, arithmetic shift). Pixels in tiles of
// 4 x 2.

__kernel void FusionDgainHalideGPU(int dgain, int width, int is2, int lastRow, int wholeCols, int hs1,
                                   __global const ushort* input, __global ushort* output,
                                   __global const short* wideModeYHighFreq, __local uchar* scratch)
{
  (void)scratch;
  const int x = qxm_tile((int)get_group_id(0), wholeCols, width, 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 2, lastRow) + (int)get_local_id(1);
  const long hf = (long)wideModeYHighFreq[x + y * hs1];
  for (int c = 0; c < 3; ++c) {
    const int i = c + x * 3 + y * is2;
    const long v = (((long)input[i] * (long)dgain + 512) >> 10) + hf;
    output[i] = (ushort)clamp(v, (long)0, (long)65535);
  }
}

// ---------------------------------------------------------------------------
// GuidemonoHalideGPU: the guide plane of a mono image. With a = ccm[0] * v +
// ccm[1], t = sum over j < 16 of slopes[j] * max(a - shift[j], 0) (j in
// order), output = clamp(mix[0] * t + mix[1], 0, 1). Groups of 64 x 2
// pixels, each work-item 8 adjacent pixels of a row.

__kernel void GuidemonoHalideGPU(__global const half* ccm, __global const half* input, __global const half* mix,
                                 __global half* output, __global const half* shift, __global const half* slopes,
                                 int is1, int width, int height, int os1, __local uchar* scratch)
{
  (void)scratch;
  const int x0 = min((int)get_group_id(0) * 64, width - 64) + (int)get_local_id(0) * 8;
  const int y = min((int)get_group_id(1) * 2, height - 2) + (int)get_local_id(1);
  const float c0 = qxm_load(ccm, 0);
  const float c1 = qxm_load(ccm, 1);
  const float m0 = qxm_load(mix, 0);
  const float m1 = qxm_load(mix, 1);
  for (int k = 0; k < 8; ++k) {
    const int x = x0 + k;
    const float a = c0 * qxm_load(input, x + y * is1) + c1;
    float t = 0.0f;
    for (int j = 0; j < 16; ++j) {
      t = t + qxm_load(slopes, j) * fmax(a - qxm_load(shift, j), 0.0f);
    }
    vstore_half_rte(fmin(fmax(m0 * t + m1, 0.0f), 1.0f), x + y * os1, output);
  }
}

// ---------------------------------------------------------------------------
// KltComputeGradientsHalideGPU: output0(x, y) = img(x + 1, y) - img(x - 1, y),
// output1(x, y) = img(x, y + 1) - img(x, y - 1) over the interior (from 1);
// groups of 16 x 2 pixels, each work-item 2 adjacent pixels of a row.

__kernel void KltComputeGradientsHalideGPU(__global short* output0, __global short* output1,
                                           __global const uchar* img, int stride1, int width, int height, int whole,
                                           __local uchar* scratch)
{
  (void)scratch;
  const int x0 = 1 + qxm_tile((int)get_group_id(0), whole, width, 16) + (int)get_local_id(0) * 2;
  const int y = 1 + min((int)get_group_id(1) * 2, height - 2) + (int)get_local_id(1);
  for (int k = 0; k < 2; ++k) {
    const int i = x0 + k + y * stride1;
    output0[i] = (short)((int)img[i + 1] - (int)img[i - 1]);
    output1[i] = (short)((int)img[i + stride1] - (int)img[i - stride1]);
  }
}

// ---------------------------------------------------------------------------
// LacFusionGainHalideGPU: output channel k of pixel (x, y) from the planar
// input's channel c = 2 - k: with v = input(x, y, c), d = dGainData(x, y, c)
// and r = ratio[min(v >> 8, 255)], output = clamp(((v * d * r) >> s) +
// lacParam1, 0, 65535), s = clamp(lacParam0, 0, 48), in 64 bits. Pixels in
// tiles of 4 x 4.

__kernel void LacFusionGainHalideGPU(int lacParam0, int lacParam1, int is1, int is2, int os2, int lastRow, int lastCol,
                                     __global const ushort* dGainData, __global const ushort* input,
                                     __global ushort* output, __global const ushort* ratio, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, lastCol) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, lastRow) + (int)get_local_id(1);
  const int s = clamp(lacParam0, 0, 48);
  for (int k = 0; k < 3; ++k) {
    const int i = x + y * is1 + (2 - k) * is2;
    const ulong v = (ulong)input[i];
    const ulong r = (ulong)ratio[min((int)(v >> 8), 255)];
    const long g = (long)((v * (ulong)dGainData[i] * r) >> s) + (long)lacParam1;
    output[k + x * 3 + y * os2] = (ushort)clamp(g, (long)0, (long)65535);
  }
}

// LacGainHalideGPU: output channel k from input channel 2 - k: clamp(((v *
// lacParam0 + 512) >> 10), 0, 65535) in 64 bits (lacParam0 a Q10 gain).
__kernel void LacGainHalideGPU(int lacParam0, int is1, int is2, int os2, int lastRow, int lastCol,
                               __global const ushort* input, __global ushort* output, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, lastCol) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, lastRow) + (int)get_local_id(1);
  for (int k = 0; k < 3; ++k) {
    const long v = (long)input[x + y * is1 + (2 - k) * is2];
    const long g = (v * (long)lacParam0 + 512) >> 10;
    output[k + x * 3 + y * os2] = (ushort)clamp(g, (long)0, (long)65535);
  }
}

// ---------------------------------------------------------------------------
// NearestByOpcvMethodHalideGPU: output(c, x, y) = input(c, sx, sy), a bit
// copy, sx = min(x * input width / dstWidth, input width - 1) and sy likewise
// with the rows and dstHeight (32-bit products, truncating division, 0 for a
// zero divisor; an index that a wrapped product makes negative reads 0).
// Columns in groups of 8, one row per group.

static int qxm_nearest(int c, int extent, int divisor)
{
  const int p = (int)((uint)c * (uint)extent);
  return max(min(divisor == 0 ? 0 : p / divisor, extent - 1), 0);
}

__kernel void NearestByOpcvMethodHalideGPU(__global const half* input, __global half* output, int iw, int ih, int is1,
                                           int is2, int channels, int width, int os1, int os2, int dstHeight,
                                           int dstWidth, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 8, width - 8) + (int)get_local_id(0);
  const int y = (int)get_group_id(1);
  const int sx = qxm_nearest(x, iw, dstWidth);
  const int sy = qxm_nearest(y, ih, dstHeight);
  for (int c = 0; c < channels; ++c) {
    qxm_copy(input, c + sx * is1 + sy * is2, output, c + x * os1 + y * os2);
  }
}

// ---------------------------------------------------------------------------
// RunBrightnessNormalizeHalideGPU: output = gammaTable[clamp(blackLevel +
// ((max(v - blackLevel, 0) * k + 512) >> 10), 0, maxLevel)] (k the Q10
// gain; wrapping 32-bit arithmetic, arithmetic shift). Groups of 64 x 16
// pixels, each work-item 4 adjacent pixels of a row.

__kernel void RunBrightnessNormalizeHalideGPU(__global const ushort* input, __global const uchar* gammaTable,
                                              __global uchar* output, int blackLevel, int stride1, int maxLevel,
                                              int width, int height, int whole, int k, __local uchar* scratch)
{
  (void)scratch;
  const int x0 = qxm_tile((int)get_group_id(0), whole, width, 64) + (int)get_local_id(0) * 4;
  const int y = min((int)get_group_id(1) * 16, height - 16) + (int)get_local_id(1);
  for (int j = 0; j < 4; ++j) {
    const int i = x0 + j + y * stride1;
    const int above = max((int)input[i] - blackLevel, 0);
    const int scaled = (int)((uint)above * (uint)k + 512u) >> 10;
    const int idx = max(min((int)((uint)blackLevel + (uint)scaled), maxLevel), 0);
    output[i] = gammaTable[idx];
  }
}

// ---------------------------------------------------------------------------
// RybToRgbAndLuminanceHalideGPU: rgbFuse(o) = ccm[3o] * R + ccm[3o + 1] * G +
// ccm[3o + 2] * B (row-major 3 x 3 matrix, summed left to right) for every
// pixel of an interleaved RGB image. One work-item per pixel; 4, 2 or 1
// columns per group.

static void qxm_ryb_pixel(const __global half* ccm, const __global half* input, __global half* rgbFuse, int x, int y,
                          int stride2)
{
  const int i = x * 3 + y * stride2;
  const float r = qxm_load(input, i);
  const float g = qxm_load(input, i + 1);
  const float b = qxm_load(input, i + 2);
  for (int o = 0; o < 3; ++o) {
    const float v = qxm_load(ccm, 3 * o) * r + qxm_load(ccm, 3 * o + 1) * g + qxm_load(ccm, 3 * o + 2) * b;
    vstore_half_rte(v, i + o, rgbFuse);
  }
}

__kernel void RybToRgbAndLuminanceHalideGPU(__global const half* ccm, __global const half* input,
                                            __global half* rgbFuse, int rw, int stride2, int whole,
                                            __local uchar* scratch)
{
  (void)scratch;
  const int x = qxm_tile((int)get_group_id(0), whole, rw, 4) + (int)get_local_id(0);
  qxm_ryb_pixel(ccm, input, rgbFuse, x, (int)get_global_id(1), stride2);
}

__kernel void RybToRgbAndLuminanceHalideGPU1(__global const half* ccm, __global const half* input,
                                             __global half* rgbFuse, int rw, int stride2, int whole,
                                             __local uchar* scratch)
{
  (void)scratch;
  const int x = qxm_tile((int)get_group_id(0), whole, rw, 2) + (int)get_local_id(0);
  qxm_ryb_pixel(ccm, input, rgbFuse, x, (int)get_global_id(1), stride2);
}

__kernel void RybToRgbAndLuminanceHalideGPU2(__global const half* ccm, __global const half* input,
                                             __global half* rgbFuse, int stride2, __local uchar* scratch)
{
  (void)scratch;
  qxm_ryb_pixel(ccm, input, rgbFuse, (int)get_global_id(0), (int)get_global_id(1), stride2);
}

// ---------------------------------------------------------------------------
// SmoothClipOutputHalideGPU: with m the pixel's largest channel, i the last
// knot j in 1..4 with m >= curveX[j] (0 when none), every channel becomes
// clamp(curveK[i] * v + curveB[i], 0, clipParam) (fmin/fmax: a NaN clipParam
// leaves the lower clamp only). Curve element j lies at j - the curve's min.
// Pixels in tiles of 4 x 4.

__kernel void SmoothClipOutputHalideGPU(__global const half* curveB, __global const half* curveK,
                                        __global const half* curveX, __global const half* input,
                                        __global half* output, int bMin, int kMin, int xMin, int width, int height,
                                        int os1, int os2, float clipParam, __local uchar* scratch)
{
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, width - 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, height - 4) + (int)get_local_id(1);
  const int p = x * os1 + y * os2;
  float v[3];
  for (int c = 0; c < 3; ++c) {
    v[c] = qxm_load(input, p + c);
  }
  const float m = fmax(fmax(v[0], v[1]), v[2]);
  int seg = 0;
  for (int j = 1; j < 5; ++j) {
    if (m >= qxm_load(curveX, j - xMin)) {
      seg = j;
    }
  }
  const float k = qxm_load(curveK, seg - kMin);
  const float b = qxm_load(curveB, seg - bMin);
  for (int c = 0; c < 3; ++c) {
    vstore_half_rte(fmin(fmax(k * v[c] + b, 0.0f), clipParam), p + c, output);
  }
}

// ---------------------------------------------------------------------------
// StageOneRgbImagePreProcessMaskHalideGPU: output(c, r) = input(c - offsetX,
// r - offsetY) * (1 / 255) as float over the output's region of interest.
// Variant 1: one work-item per pixel; the other: columns in groups of 8,
// the last moved back to end at the region's end.

__kernel void StageOneRgbImagePreProcessMaskHalideGPU1(int is1, int ox0, int oy0, int os1, int ix0, int iy0,
                                                       __global float* output, __global const uchar* input,
                                                       __local uchar* scratch)
{
  (void)scratch;
  const int gx = (int)get_global_id(0);
  const int gy = (int)get_global_id(1);
  output[(ox0 + gx) + (oy0 + gy) * os1] = (float)input[(ix0 + gx) + (iy0 + gy) * is1] * (1.0f / 255.0f);
}

__kernel void StageOneRgbImagePreProcessMaskHalideGPU(int is1, int ox0, int oy0, int os1, int whole, int ix0,
                                                      int iy0, int ixLast, int oxLast, __global float* output,
                                                      __global const uchar* input, __local uchar* scratch)
{
  (void)scratch;
  const int t = (int)get_group_id(0);
  const int lx = (int)get_local_id(0);
  const int gy = (int)get_global_id(1);
  const int ox = (t < whole ? ox0 + t * 8 : oxLast) + lx;
  const int ix = (t < whole ? ix0 + t * 8 : ixLast) + lx;
  output[ox + (oy0 + gy) * os1] = (float)input[ix + (iy0 + gy) * is1] * (1.0f / 255.0f);
}

// ---------------------------------------------------------------------------
// StageTwoRgbImagePreProcessHalideGPU: output(c, x, y) = rgbIO(c, x, y) *
// guideMaskY(x, y). One work-item per channel and column, four columns per
// group (the last moved back), one row per group in z.

__kernel void StageTwoRgbImagePreProcessHalideGPU(__global const half* guideMaskY, __global half* output,
                                                  __global const half* rgbIO, int gs1, int os2, int width, int rs2,
                                                  __local uchar* scratch)
{
  (void)scratch;
  const int c = (int)get_local_id(0);
  const int x = min((int)get_group_id(1) * 4, width - 4) + (int)get_local_id(1);
  const int y = (int)get_group_id(2);
  const float v = qxm_load(rgbIO, c + x * 3 + y * rs2) * qxm_load(guideMaskY, x + y * gs1);
  vstore_half_rte(v, c + x * 3 + y * os2, output);
}

// ---------------------------------------------------------------------------
// TransferModelHalideGPU: rgbOutput(x, y, c) = rgbInput(c, x, y), a bit copy;
// one work-item per column and channel (z), columns in groups of 8.
// TransferModelHalideGPU1: maskOutput = clamp(maskInput, 0, 1); one
// work-item per 8 columns of a row.

__kernel void TransferModelHalideGPU(__global const half* rgbInput, __global half* rgbOutput, int ris2, int width,
                                     int ros1, int ros2, int whole, __local uchar* scratch)
{
  (void)scratch;
  const int x = qxm_tile((int)get_group_id(0), whole, width, 8) + (int)get_local_id(0);
  const int y = (int)get_group_id(1);
  const int c = (int)get_local_id(2);
  qxm_copy(rgbInput, c + x * 3 + y * ris2, rgbOutput, x + y * ros1 + c * ros2);
}

__kernel void TransferModelHalideGPU1(__global const half* maskInput, __global half* maskOutput, int mis1, int width,
                                      int mos1, int whole, __local uchar* scratch)
{
  (void)scratch;
  const int x0 = qxm_tile((int)get_group_id(0), whole, width, 8);
  const int y = (int)get_global_id(1);
  for (int k = 0; k < 8; ++k) {
    const float v = qxm_load(maskInput, x0 + k + y * mis1);
    vstore_half_rte(fmin(fmax(v, 0.0f), 1.0f), x0 + k + y * mos1, maskOutput);
  }
}
