// Clipping pipelines: clip and gamma of an interleaved image of numCh
// channels and of a mono plane, and the clipped output of an RGB image in
// half and in 14-bit integer form.
#include "halide/pipelines/checks_more.h"
#include "quilex/halide/pipelines_more.h"

using namespace QRX::HalidePipeline;

namespace {

/* Columns per block of the fused-gamma variants: 8, 4 or 2 for widths of
 * those multiples, 1 for odd widths. */
int32_t ColumnsPerBlock(int32_t width)
{
  // The largest block is tried first, since a multiple of 8 also passes the later tests: 1920
  // gives 8, 1924 gives 4, 1922 gives 2 and 1921 gives 1.
  if (Mod(width, 8) == 0) {
    return 8;
  }
  if (Mod(width, 4) == 0) {
    return 4;
  }
  return Mod(width, 2) != 0 ? 1 : 2;
}

// The lanes value passed here must be the one that later picks the kernel, so that the range
// checked belongs to the variant that runs.
Range ColumnRange(const HalideDimDesc& d, int32_t lanes)
{
  return lanes > 1 ? TiledRange(d.roi_min, d.roi_extent, lanes) : UntiledRange(d.roi_min, d.roi_extent);
}

/* The interleaved layout of an input {channel, x, y} with `channels`
 * channels: channel dimension dense and whole, x dense, mins 0. */
void CheckInterleavedInput(Checks& c, const HalideBufferDesc* in, const char* channelsText, int32_t channels)
{
  // The row stride, input.stride.2, is left unconstrained, so rows may be padded; callers pass
  // that stride to the kernel. With 3 channels, channel c of column x lies at c + 3 * x within a
  // row. The text arguments only name the required value, while the number beside each is what
  // gets compared.
  c.Eq("input.stride.0", FieldValue(in, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(in, 0, kMin), "0", 0)
      .Eq("input.extent.0", FieldValue(in, 0, kExtent), channelsText, channels)
      .Eq("input.roi_min.0", FieldValue(in, 0, kRoiMin), "input.min.0", FieldValue(in, 0, kMin))
      .Eq("input.roi_extent.0", FieldValue(in, 0, kRoiExtent), "input.extent.0", FieldValue(in, 0, kExtent))
      .Eq("input.stride.1", FieldValue(in, 1, kStride), channelsText, channels)
      .Eq("input.min.1", FieldValue(in, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(in, 1, kRoiMin), "0", 0)
      .Eq("input.min.2", FieldValue(in, 2, kMin), "0", 0)
      .Eq("input.roi_min.2", FieldValue(in, 2, kRoiMin), "0", 0);
}

}  // namespace

// Derives the ranges needed from the region of interest of rgbFuse, runs the checks, then starts
// one of five kernels chosen by column width and channel count. The result is 0, the first failing
// check's code or the launch's own code.
extern "C" int ClipGammaAndUpdateLuminanceByRgbHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int numCh,
                                                         HalideBufferDesc* rgbFuse, float gamma)
{
  Checks c(ctx);
  // This return has to come before the code below. A failed chain skips its later checks, but
  // their arguments are still evaluated, and Dim reads through both pointers.
  if (c.Null(rgbFuse, "rgbFuse").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer rgbFuse";

  const int32_t lanes = ColumnsPerBlock(Dim(input, 1).extent);
  const Range r0 = UntiledRange(Dim(rgbFuse, 0).roi_min, Dim(rgbFuse, 0).roi_extent);
  const Range r1 = ColumnRange(Dim(rgbFuse, 1), lanes);
  const Range r2 = UntiledRange(Dim(rgbFuse, 2).roi_min, Dim(rgbFuse, 2).roi_extent);

  c.Query(input, kIn, 0, 0, true, numCh, r0).Query(input, kIn, 1, 0, false, 0, r1).Query(input, kIn, 2, 0, false, 0, r2);
  c.Type(input, kIn, kHalideTypeHalf, 3).Type(rgbFuse, kOut, kHalideTypeHalf, 3);
  c.Access(input, kIn, 0, r0).Access(input, kIn, 1, r1).Access(input, kIn, 2, r2);
  c.Access(rgbFuse, kOut, 0, r0).Access(rgbFuse, kOut, 1, r1).Access(rgbFuse, kOut, 2, r2);
  // The input is constrained first and rgbFuse is then compared with it. The kernels receive only
  // one row stride, taken from the input, so the two layouts have to agree.
  CheckInterleavedInput(c, input, "numCh", numCh);
  c.Same(rgbFuse, "rgbFuse", input, "input", 3);
  c.Sizes(input, "input");
  // Device preparation comes last in the chain, so it is not reached once any check has failed.
  c.Device(input).Device(rgbFuse);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t rw = Dim(input, 1).roi_extent;
  const int32_t rh = Dim(input, 2).roi_extent;
  const int32_t stride2 = Dim(input, 2).stride;
  // This is numCh divided by the group size numCh, rounded up, which gives 1 for any positive
  // count: with 3 channels, 5 / 3 is 1. One group thus spans all the channels.
  const int32_t bx = Div(Sub(Mul(2, numCh), 1), numCh);
  Launch launch;
  // Arguments are bound by position, so the order of these calls is part of each kernel's
  // interface, and the variants below take different integers.
  launch.Buffer(input);
  launch.Buffer(rgbFuse);
  launch.Float(gamma);
  int r = 0;
  if (lanes > 1) {
    launch.Int(rw);
    launch.Int(stride2);
    launch.Int(numCh);
    // Indexed directly by lanes. ColumnsPerBlock returns only 1, 2, 4 or 8, and 1 is handled in
    // the other branches, so the null entries are not reached.
    static const char* const kNames[9] = {nullptr, nullptr, "ClipGammaAndUpdateLuminanceByRgbHalideGPU2", nullptr,
                                          "ClipGammaAndUpdateLuminanceByRgbHalideGPU1", nullptr, nullptr, nullptr,
                                          "ClipGammaAndUpdateLuminanceByRgbHalideGPU"};
    // The column count is rounded up to whole blocks: 1920 columns with 8 lanes give 1927 >> 3 =
    // 240 groups. Rounding matters because lanes comes from the extent while rw is the region of
    // interest, which need not be a multiple of it.
    r = launch.Run(ctx, kNames[lanes], bx, Shr(Add(rw, lanes - 1), lanes == 8 ? 3 : lanes == 4 ? 2 : 1), rh, numCh,
                   lanes, 1);
  } else if (numCh != 3) {
    launch.Int(stride2);
    launch.Int(numCh);
    r = launch.Run(ctx, "ClipGammaAndUpdateLuminanceByRgbHalideGPU4", bx, rw, rh, numCh, 1, 1);
  } else {
    // With one column per block and exactly three channels, the range has no channel axis and the
    // kernel is not given numCh.
    launch.Int(stride2);
    r = launch.Run(ctx, "ClipGammaAndUpdateLuminanceByRgbHalideGPU3", 1, rw, rh, 1, 1, 1);
  }
  // The output is marked only after a successful launch, so a failure leaves its dirty state
  // untouched here.
  if (r == 0) {
    SetDeviceDirty(rgbFuse);
  }
  return r;
}

// Launches one kernel with a half-float input and two outputs, output.0 in half and output.1 in
// 16-bit unsigned form. The needed input ranges come from output.0 alone, and the checks below tie
// the region of interest of output.1 to the input's.
extern "C" int ClipOutputHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output0,
                                   HalideBufferDesc* output1)
{
  Checks c(ctx);
  if (c.Null(output1, "output.1").Null(output0, "output.0").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut0 = "Output buffer output.0";
  static const char* const kOut1 = "Output buffer output.1";

  // The width of output.0 decides the variant for both outputs, as a single kernel handles them
  // together.
  const bool even = Mod(Dim(output0, 1).extent, 2) == 0;
  const int32_t lanes = even ? 2 : 1;
  const Range r0 = UntiledRange(Dim(output0, 0).roi_min, Dim(output0, 0).roi_extent);
  const Range r1 = ColumnRange(Dim(output0, 1), lanes);
  const Range r2 = UntiledRange(Dim(output0, 2).roi_min, Dim(output0, 2).roi_extent);
  const Range s0 = UntiledRange(Dim(output1, 0).roi_min, Dim(output1, 0).roi_extent);
  const Range s1 = ColumnRange(Dim(output1, 1), lanes);
  const Range s2 = UntiledRange(Dim(output1, 2).roi_min, Dim(output1, 2).roi_extent);

  c.Query(input, kIn, 0, 0, true, 3, r0).Query(input, kIn, 1, 0, false, 0, r1).Query(input, kIn, 2, 0, false, 0, r2);
  c.Type(input, kIn, kHalideTypeHalf, 3).Type(output0, kOut0, kHalideTypeHalf, 3).Type(output1, kOut1, kHalideTypeUInt16, 3);
  c.Access(input, kIn, 0, r0).Access(input, kIn, 1, r1).Access(input, kIn, 2, r2);
  c.Access(output0, kOut0, 0, r0).Access(output0, kOut0, 1, r1).Access(output0, kOut0, 2, r2);
  c.Access(output1, kOut1, 0, s0).Access(output1, kOut1, 1, s1).Access(output1, kOut1, 2, s2);
  CheckInterleavedInput(c, input, "3", 3);
  c.Same(output0, "output.0", input, "input", 3);
  // output.1 follows the values output.0 is constrained to: the input's
  // fields, whose mins are constrained to 0 and channel extent to 3.
  c.Eq("output.1.stride.0", FieldValue(output1, 0, kStride), "1", 1)
      .Eq("output.1.min.0", FieldValue(output1, 0, kMin), "output.0.min.0.constrained", 0)
      .Eq("output.1.roi_min.0", FieldValue(output1, 0, kRoiMin), "output.0.roi_min.0.constrained", 0)
      .Eq("output.1.roi_extent.0", FieldValue(output1, 0, kRoiExtent), "output.0.roi_extent.0.constrained", 3)
      .Eq("output.1.stride.1", FieldValue(output1, 1, kStride), "3", 3)
      .Eq("output.1.min.1", FieldValue(output1, 1, kMin), "output.0.min.1.constrained", 0)
      .Eq("output.1.roi_min.1", FieldValue(output1, 1, kRoiMin), "output.0.roi_min.1.constrained", 0)
      .Eq("output.1.roi_extent.1", FieldValue(output1, 1, kRoiExtent), "output.0.roi_extent.1.constrained",
          FieldValue(input, 1, kRoiExtent))
      .Eq("output.1.min.2", FieldValue(output1, 2, kMin), "output.0.min.2.constrained", 0)
      .Eq("output.1.roi_min.2", FieldValue(output1, 2, kRoiMin), "output.0.roi_min.2.constrained", 0)
      .Eq("output.1.roi_extent.2", FieldValue(output1, 2, kRoiExtent), "output.0.roi_extent.2.constrained",
          FieldValue(input, 2, kRoiExtent));
  // output.1: each dimension's |stride * extent| (its strides 1 and 3 are
  // constrained); no product of extents.
  c.Sizes(input, "input")
      .Alloc("output.1", FieldValue(output1, 0, kStride), FieldValue(output1, 0, kExtent))
      .Alloc("output.1", FieldValue(output1, 1, kStride), FieldValue(output1, 1, kExtent))
      .Alloc("output.1", FieldValue(output1, 2, kStride), FieldValue(output1, 2, kExtent));
  c.Device(input).Device(output0).Device(output1);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t rw = Dim(input, 1).roi_extent;
  const int32_t rh = Dim(input, 2).roi_extent;
  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output0);
  launch.Buffer(output1);
  // Each output's row stride is passed separately, because stride.2 of output.1 is not constrained
  // to match the others.
  launch.Int(Dim(output0, 2).stride);
  int r = 0;
  if (even) {
    launch.Int(Dim(output1, 1).roi_extent);
    launch.Int(Dim(output1, 2).stride);
    // Columns are the first axis here and there is no channel axis. Groups hold two columns,
    // rounded up, so 1920 columns give 960 groups and 1921 give 961.
    r = launch.Run(ctx, "ClipOutputHalideGPU", Shr(Add(rw, 1), 1), rh, 1, 2, 1, 1);
  } else {
    launch.Int(Dim(output1, 2).stride);
    r = launch.Run(ctx, "ClipOutputHalideGPU1", rw, rh, 1, 1, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(output0);
    SetDeviceDirty(output1);
  }
  return r;
}

// The mono form works on {x, y}, so columns are dimension 0 and rows dimension 1. It follows the
// same steps as the interleaved function, but takes the block width from the extent of rgbFuse
// instead of the input's.
extern "C" int ClipmonoGammaHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* rgbFuse,
                                      float gamma)
{
  Checks c(ctx);
  if (c.Null(rgbFuse, "rgbFuse").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer rgbFuse";

  const int32_t lanes = ColumnsPerBlock(Dim(rgbFuse, 0).extent);
  const Range r0 = ColumnRange(Dim(rgbFuse, 0), lanes);
  const Range r1 = UntiledRange(Dim(rgbFuse, 1).roi_min, Dim(rgbFuse, 1).roi_extent);

  c.Query(input, kIn, 0, 0, false, 0, r0).Query(input, kIn, 1, 0, false, 0, r1);
  c.Type(input, kIn, kHalideTypeHalf, 2).Type(rgbFuse, kOut, kHalideTypeHalf, 2);
  c.Access(input, kIn, 0, r0).Access(input, kIn, 1, r1).Access(rgbFuse, kOut, 0, r0).Access(rgbFuse, kOut, 1, r1);
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0);
  c.Same(rgbFuse, "rgbFuse", input, "input", 2);
  c.Sizes(input, "input");
  c.Device(input).Device(rgbFuse);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t rw = Dim(input, 0).roi_extent;
  const int32_t rh = Dim(input, 1).roi_extent;
  Launch launch;
  launch.Buffer(input);
  launch.Buffer(rgbFuse);
  int r = 0;
  if (lanes > 1) {
    // The shift is the base-2 logarithm of lanes, so shifting right by it divides by the block
    // width.
    const int shift = lanes == 8 ? 3 : lanes == 4 ? 2 : 1;
    launch.Int(Dim(rgbFuse, 0).roi_extent);
    launch.Int(Dim(rgbFuse, 1).stride);
    // This count is rounded down, unlike the launch count below. With 8 lanes and a region 1924
    // wide, the kernel is told 240 whole blocks while 241 groups run. Max keeps a negative width
    // from giving a negative count.
    launch.Int(Max(Shr(rw, shift), 0));
    // Gamma goes in as a half and after the integers, whereas the interleaved kernels take it as a
    // float before them. Both the type and the position must match the kernel.
    launch.Half(gamma);
    static const char* const kNames[9] = {nullptr, nullptr, "ClipmonoGammaHalideGPU2", nullptr,
                                          "ClipmonoGammaHalideGPU1", nullptr, nullptr, nullptr,
                                          "ClipmonoGammaHalideGPU"};
    r = launch.Run(ctx, kNames[lanes], Shr(Add(rw, lanes - 1), shift), rh, 1, lanes, 1, 1);
  } else {
    // The single-column variant takes neither the width nor the block count, only the row stride
    // and gamma.
    launch.Int(Dim(rgbFuse, 1).stride);
    launch.Half(gamma);
    r = launch.Run(ctx, "ClipmonoGammaHalideGPU3", rw, rh, 1, 1, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(rgbFuse);
  }
  return r;
}
