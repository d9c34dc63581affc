#ifndef QUILEX_OPS_SLICE_OPS_H
#define QUILEX_OPS_SLICE_OPS_H
/* Slicing of a network's tone grid into the full-resolution image on the GPU.
 *
 * The grid comes NHWC from the network: value (cell c = y * gw + x, channel k,
 * bin j) at ((c * gridChans) + k) * gd + j. It is re-laid depth-major on the
 * CPU (see the two re-lay functions) and the kernel interpolates it
 * trilinearly at the pixel's position and guide value. */
#include "quilex/half.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/zvmat.h"

/* The re-laid grid goes to the kernel in rows of this many halves: as a
 * read-only half image (CL_RGBA, 256 texels a row, for the network-1
 * slicing; CL_RG, 512 texels, for the network-2 slicing) over its memory
 * object where the device has images over buffers, else as the buffer. The
 * last row is padded with zeros. */
constexpr int kToneGridRowHalves = 1024;

/* True when the instance's device can read a grid of `rows` rows of `width`
 * texels as a two-dimensional image over a buffer: it has images of that
 * size and images over buffers (OpenCL 2.0, or cl_khr_image2d_from_buffer),
 * with a pitch alignment that divides the width. */
bool ToneGridImageSupported(QRX::OpenCL* cl, int width, int rows);

/* Halves of the re-laid grid of the network-1 slicing: ((gridChans / 3) * 4)
 * * gw * gh * gd (0 for a negative size). */
int ToneGridReLengthMethod1(int gw, int gh, int gridChans, int gd);
/* Re-lays an NHWC grid for the network-1 slicing: the channels of a cell go in
 * triples into four-half texels (the fourth half is not written), the
 * texels of a cell consecutive, the bins outermost. Source element
 * i = c * gridChans + k (k < 3 * (gridChans / 3)) of bin j goes to
 * (i' mod 3) + 4 * (i' / 3) + j * (g * gw * gh) with i' = c * 3 * (gridChans /
 * 3) + k and g = (gridChans / 3) * 4; for gridChans 12 and 15 that is i' = i.
 * Channels of a cell beyond its last full triple are dropped: they would not
 * fit into the cell's texels. */
void ReLayToneGridMethod1(const half* grid, half* out, int gw, int gh, int gridChans, int gd);
/* Re-lays an NHWC grid for the network-2 slicing: element i = c * gridChans +
 * k of bin j goes to i + j * (gw * gh * gridChans). */
void ReLayToneGridMethod2(const half* grid, half* out, int gw, int gh, int gridChans, int gd);

/* Slices the network-1 grid (gridChans 12 to 15, else -999) into output from
 * input (three-channel half, width x height; may be the same memory) with the
 * one-channel guide. flag true clamps negative results to 0. */
int Tone3DSliceByTFMethod1Opt(int gw, int gh, int gridChans, int gd, int width, int height, bool flag, ZVMat& grid,
                              ZVMat& output, ZVMat& guide, ZVMat& input);
/* Slices the network-2 grid into the chroma planes (gridChans / 4 halves per
 * pixel, interleaved) from rgb and the guide. */
int Tone3DSliceByTFMethod2Opt(int gw, int gh, int gridChans, int gd, int width, int height, ZVMat& grid, ZVMat& rgb,
                              ZVMat& guide, ZVMat& chroma);
#endif
