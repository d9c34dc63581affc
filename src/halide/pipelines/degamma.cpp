// DegammaHalideGPU: a half plane mapped through a look-up table (the inverse
// gamma). A plane whose stride is a multiple of 96 and height a multiple of 16
// takes the kernel of 48 x 16 tiles (4 pixels per thread); every other size
// the one-pixel kernel. The table is read through a clamp of its index into
// the table and into 0..65535.
#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

// Maps an input plane through a one-dimensional table on the GPU and returns 0 or the code of the
// first step that fails. The index ranges come from the output's region of interest and the
// table's own extent; they are held against the buffers before the layout is pinned to stride and
// height. The buffers go to the device and into the launch arrays after every check has passed.
// The tile choice is made twice, from the output's extents for the ranges and from stride and
// height for the launch, and the constraints in between make the two agree.
extern "C" int DegammaHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* table, int stride,
                                int height, int lutMax, HalideBufferDesc* output)
{
  int r = 0;
  if ((r = CheckNull(ctx, table, "table")) != 0 || (r = CheckNull(ctx, output, "output")) != 0 ||
      (r = CheckNull(ctx, input, "input")) != 0) {
    return r;
  }

  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  static const char* const kTable = "Input buffer table";

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  const bool tiled = Mod(o0.extent, 96) == 0 && Mod(o1.extent, 16) == 0;
  const Range rx = tiled ? TiledRange(o0.roi_min, o0.roi_extent, 48) : UntiledRange(o0.roi_min, o0.roi_extent);
  const Range ry = tiled ? TiledRange(o1.roi_min, o1.roi_extent, 16) : UntiledRange(o1.roi_min, o1.roi_extent);

  const HalideDimDesc& t0 = Dim(table, 0);
  // A table with min 0 and extent 1024 gives lo 0 and the range 0..1023; an extent of 100000 is
  // cut to 0..65535. The inner Max keeps at least one entry in the range, so an empty table still
  // asks for entry 0 and fails CheckAccess.
  const int32_t tableEnd = Add(t0.min, t0.extent);
  const int32_t lo = Max(Sub(Min(tableEnd, 1), 1), t0.min);
  const Range rt{lo, Sub(Add(lo, Max(Sub(Min(tableEnd, 65536), lo), 1)), 1)};

  // An output with fewer than two dimensions skips this step, which leaves its dimension count for
  // CheckType to report.
  if (IsBoundsQuery(input) && output->dimensions >= 2) {
    if ((r = CheckQueryMin(ctx, kIn, 0, 0, true, stride, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, 1, 0, true, height, ry)) != 0) {
      return r;
    }
  }

  if ((r = CheckType(ctx, input, kIn, kHalideTypeHalf, 2)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, 2)) != 0 ||
      (r = CheckType(ctx, table, kTable, kHalideTypeHalf, 1)) != 0) {
    return r;
  }
  if ((r = CheckAccess(ctx, input, kIn, 0, rx)) != 0 || (r = CheckAccess(ctx, input, kIn, 1, ry)) != 0 ||
      (r = CheckAccess(ctx, output, kOut, 0, rx)) != 0 || (r = CheckAccess(ctx, output, kOut, 1, ry)) != 0 ||
      (r = CheckAccess(ctx, table, kTable, 0, rt)) != 0) {
    return r;
  }

  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.0", i0.extent, "stride", stride)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "input.min.0", i0.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.0", i0.roi_extent, "input.extent.0", i0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "input.stride.1", i1.stride, "stride", stride)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.1", i1.extent, "height", height)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "input.min.1", i1.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.1", i1.roi_extent, "input.extent.1", i1.extent)) != 0 ||
      (r = CheckSameFields(ctx, output, "output", input, "input", 2)) != 0 ||
      (r = CheckConstraint(ctx, "table.stride.0", t0.stride, "1", 1)) != 0) {
    return r;
  }
  // The output has the input's strides and extents by now, so one size check covers both planes.
  if ((r = CheckSizes(ctx, input, "input")) != 0) {
    return r;
  }

  if ((r = ToDevice(ctx, input)) != 0 || (r = ToDevice(ctx, output)) != 0 || (r = ToDevice(ctx, table)) != 0) {
    return r;
  }

  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Buffer(table);
  if (Mod(stride, 96) == 0 && Mod(height, 16) == 0) {
    launch.Int(height);
    launch.Int(stride);
    launch.Int(Max(DivTrunc(stride, 48), 0));
    launch.Float(static_cast<float>(lutMax));
    launch.Int(t0.extent);
    launch.Int(t0.min);
    // Twelve threads of 4 pixels span the 48 columns of a tile: a plane of 960 x 640 runs 20 x 40
    // groups.
    r = launch.Run(ctx, "DegammaHalideGPU", DivTrunc(stride, 48), Shr(height, 4), 1, 12, 16, 1);
  } else {
    launch.Int(stride);
    launch.Float(static_cast<float>(lutMax));
    launch.Int(t0.extent);
    launch.Int(t0.min);
    r = launch.Run(ctx, "DegammaHalideGPU1", stride, height, 1, 1, 1, 1);
  }
  // A failed run leaves the flag alone, so the device copy is not marked as newer than the host's.
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
