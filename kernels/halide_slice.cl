// Kernels of the grid-slicing pipelines. Each takes the pipeline's kernel
// arguments in order, then the launcher's local-memory argument; blocks of
// 4 x 4 output pixels, the last block of a row or column moved back to end at
// the edge.
//
// Grid layout: the cell at grid column ix, row iy starts at
// (iy * gridWidth + ix) * gridDepth * gridChannels; coefficient slot k at
// depth z lies at k * gridDepth + z inside it, with k = j * (gridChannels / 4) + c
// for coefficient j of output channel c (mono: k = j).
//
// Slicing, per output pixel (x, y) with guide value g (a NaN pixel, guide
// value or grid coefficient reads as 0):
//   px = ((x + 0.5) * gridWidth) * scaleX - 0.5, in this order in float
//   py = ((y + 0.5) * gridHeight) * scaleY - 0.5
//   pz = clamp(g, 0, 1) * gridDepth - 0.5
// For each axis the neighbours are floor(p) and floor(p) + 1, each clamped as
// max(min(i, n - 1), 0); the weights 1 - f and f with f = p - floor(p) are
// not clamped. Each coefficient is interpolated as
//   v(ix, iy) = G[z0] * (1 - fz) + G[z1] * fz
//   A = (v(x0, y0) * (1 - fx) + v(x1, y0) * fx) * (1 - fy)
//     + (v(x0, y1) * (1 - fx) + v(x1, y1) * fx) * fy
// and the affine transform applied once:
//   out_c = ((A(0, c) * in_0 + A(1, c) * in_1) + A(2, c) * in_2) + A(3, c)
//   mono: out = A(0) * in + A(1)
// Input columns are clamped into the input; grid indices are computed in
// 64 bits.
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float hs_load(__global const half* p, int i)
{
  const ushort bits = ((__global const ushort*)p)[i];
  return (bits & 0x7fff) > 0x7c00 ? 0.0f : vload_half(i, p);
}

// A grid coefficient at a 64-bit index; NaN reads as 0.
inline float hs_load_at(__global const half* p, long i)
{
  const ushort bits = ((__global const ushort*)p)[i];
  return (bits & 0x7fff) > 0x7c00 ? 0.0f : vload_half((size_t)i, p);
}

// The grid position of a pixel. The volatile steps keep the compiler from
// fusing or reordering them: the host bounds the grid cells a region reads
// with the same arithmetic.
inline float hs_pos(int p, float size, float scale)
{
  volatile float a = (float)p + 0.5f;
  volatile float b = a * size;
  volatile float c = b * scale;
  return c + -0.5f;
}

inline int hs_clamp(int i, int n) { return max(min(i, as_int(as_uint(n) - 1u)), 0); }

typedef struct {
  long c00;  // cell bases (x0, y0), (x1, y0), (x0, y1), (x1, y1)
  long c10;
  long c01;
  long c11;
  int z0;
  int z1;
  float fx;
  float fy;
  float fz;
} hs_cell;

inline hs_cell hs_locate(int x, int y, float g, float gridWidthF, float gridHeightF, float scaleX, float scaleY,
                         int gridWidth, int gridHeight, int gridDepth, int depthChannels, float depthF)
{
  hs_cell s;
  const float px = hs_pos(x, gridWidthF, scaleX);
  const float py = hs_pos(y, gridHeightF, scaleY);
  const float pz = fmin(fmax(g, 0.0f), 1.0f) * depthF - 0.5f;
  const float lx = floor(px);
  const float ly = floor(py);
  const float lz = floor(pz);
  const int ix = convert_int_sat(lx);
  const int iy = convert_int_sat(ly);
  const int iz = convert_int_sat(lz);
  s.fx = px - lx;
  s.fy = py - ly;
  s.fz = pz - lz;
  const long x0 = hs_clamp(ix, gridWidth);
  const long x1 = hs_clamp(add_sat(ix, 1), gridWidth);
  const long y0 = hs_clamp(iy, gridHeight);
  const long y1 = hs_clamp(add_sat(iy, 1), gridHeight);
  const long dc = depthChannels;
  const long rowCells = (long)gridWidth * dc;
  s.c00 = x0 * dc + y0 * rowCells;
  s.c10 = x1 * dc + y0 * rowCells;
  s.c01 = x0 * dc + y1 * rowCells;
  s.c11 = x1 * dc + y1 * rowCells;
  s.z0 = hs_clamp(iz, gridDepth);
  s.z1 = hs_clamp(add_sat(iz, 1), gridDepth);
  return s;
}

inline float hs_coef(__global const half* grid, const hs_cell* s, long slot)
{
  const long a = slot + s->z0;
  const long b = slot + s->z1;
  const float wz0 = 1.0f - s->fz;
  const float v00 = hs_load_at(grid, s->c00 + a) * wz0 + hs_load_at(grid, s->c00 + b) * s->fz;
  const float v10 = hs_load_at(grid, s->c10 + a) * wz0 + hs_load_at(grid, s->c10 + b) * s->fz;
  const float v01 = hs_load_at(grid, s->c01 + a) * wz0 + hs_load_at(grid, s->c01 + b) * s->fz;
  const float v11 = hs_load_at(grid, s->c11 + a) * wz0 + hs_load_at(grid, s->c11 + b) * s->fz;
  const float wx0 = 1.0f - s->fx;
  const float r0 = v00 * wx0 + v10 * s->fx;
  const float r1 = v01 * wx0 + v11 * s->fx;
  return r0 * (1.0f - s->fy) + r1 * s->fy;
}

inline float hs_half_arg(ushort bits)
{
  const ushort v = bits;
  return vload_half(0, (const __private half*)&v);
}

// Three input channels, output channel 0 of the grid into a plane.
__kernel void Slice3dByTfMethodHalideGPU(__global half* output, __global const half* input,
                                         __global const half* guide, __global const half* grid, int tilesY,
                                         int quarter, int depthChannels, float gridHeightF, float gridWidthF,
                                         int tilesX, int outRowStride, int gridDepth, int rows, int cols,
                                         float scaleX, float scaleY, int inRowStride, int inColStride, int inCols,
                                         int guideRowStride, int gridWidth, int gridHeight, ushort gridDepthH,
                                         __local uchar* scratch)
{
  (void)tilesY;
  (void)tilesX;
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, cols - 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, rows - 4) + (int)get_local_id(1);
  const float g = hs_load(guide, y * guideRowStride + x);
  const hs_cell s = hs_locate(x, y, g, gridWidthF, gridHeightF, scaleX, scaleY, gridWidth, gridHeight, gridDepth,
                              depthChannels, hs_half_arg(gridDepthH));
  const int xi = max(min(x, inCols - 1), 0);
  const int in = y * inRowStride + xi * inColStride;
  const long d = gridDepth;
  const long q = quarter;
  const float a0 = hs_coef(grid, &s, 0);
  const float a1 = hs_coef(grid, &s, q * d);
  const float a2 = hs_coef(grid, &s, 2 * q * d);
  const float a3 = hs_coef(grid, &s, 3 * q * d);
  const float v = ((a0 * hs_load(input, in) + a1 * hs_load(input, in + 1)) + a2 * hs_load(input, in + 2)) + a3;
  vstore_half_rte(v, y * outRowStride + x, output);
}

// Three input channels (interleaved), every output channel of the region.
__kernel void Slice3dByTfMethodStageTwoHalideGPU(__global half* output, __global const half* input,
                                                 __global const half* guide, __global const half* grid,
                                                 int outColStride, int depthChannels, int quarter, float gridHeightF,
                                                 float gridWidthF, int tilesX, int outRowStride, int gridDepth,
                                                 int tilesY, int rows, int cols, int channels, float scaleX,
                                                 float scaleY, int inRowStride, int guideRowStride, int gridWidth,
                                                 int gridHeight, ushort gridDepthH, __local uchar* scratch)
{
  (void)tilesX;
  (void)tilesY;
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, cols - 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, rows - 4) + (int)get_local_id(1);
  const float g = hs_load(guide, y * guideRowStride + x);
  const hs_cell s = hs_locate(x, y, g, gridWidthF, gridHeightF, scaleX, scaleY, gridWidth, gridHeight, gridDepth,
                              depthChannels, hs_half_arg(gridDepthH));
  const int in = y * inRowStride + x * 3;
  const float r = hs_load(input, in);
  const float gr = hs_load(input, in + 1);
  const float b = hs_load(input, in + 2);
  const long d = gridDepth;
  const long q = quarter;
  const int out = y * outRowStride + x * outColStride;
  for (int c = 0; c < channels; ++c) {
    const float a0 = hs_coef(grid, &s, c * d);
    const float a1 = hs_coef(grid, &s, (q + c) * d);
    const float a2 = hs_coef(grid, &s, (2 * q + c) * d);
    const float a3 = hs_coef(grid, &s, (3 * q + c) * d);
    vstore_half_rte(((a0 * r + a1 * gr) + a2 * b) + a3, out + c, output);
  }
}

// One input plane, one output plane: scale and offset.
__kernel void Slice3dmonoTfHalideGPU(__global half* output, __global const half* input, __global const half* guide,
                                     __global const half* grid, int tilesY, int depthChannels, float gridHeightF,
                                     float gridWidthF, int tilesX, int outRowStride, int gridDepth, int rows,
                                     int cols, float scaleX, float scaleY, int inRowStride, int inCols,
                                     int guideRowStride, int gridWidth, int gridHeight, ushort gridDepthH,
                                     __local uchar* scratch)
{
  (void)tilesY;
  (void)tilesX;
  (void)scratch;
  const int x = min((int)get_group_id(0) * 4, cols - 4) + (int)get_local_id(0);
  const int y = min((int)get_group_id(1) * 4, rows - 4) + (int)get_local_id(1);
  const float g = hs_load(guide, y * guideRowStride + x);
  const hs_cell s = hs_locate(x, y, g, gridWidthF, gridHeightF, scaleX, scaleY, gridWidth, gridHeight, gridDepth,
                              depthChannels, hs_half_arg(gridDepthH));
  const int xi = max(min(x, inCols - 1), 0);
  const float a0 = hs_coef(grid, &s, 0);
  const float a1 = hs_coef(grid, &s, (long)gridDepth);
  vstore_half_rte(a0 * hs_load(input, y * inRowStride + xi) + a1, y * outRowStride + x, output);
}
