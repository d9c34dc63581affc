// GammaCorrectionHalideGPU: x ^ gamma over the region of interest of an
// interleaved half RGB image. Each row of the region is one run of
// 3 x (region width) values; a block handles V adjacent values of one row
// (the last run of a row moved back to end at the row's end), with V = 8, 4,
// 2 or 1 by the largest of those that the image width allows.
#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

namespace {

/* Values per block for an image width. */
int32_t RunLength(int32_t width)
{
  // The tests go from the largest divisor down, so the first match wins: width 24 gives 8, 12
  // gives 4, 6 gives 2 and 7 gives 1. A width of 0 divides by 8 and gives 8.
  if (Mod(width, 8) == 0) {
    return 8;
  }
  if (Mod(width, 4) == 0) {
    return 4;
  }
  if (Mod(width, 2) != 0) {
    return 1;
  }
  return 2;
}

}  // namespace

extern "C" int GammaCorrectionHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output,
                                        float gamma)
{
  int r = 0;
  if ((r = CheckNull(ctx, output, "output")) != 0 || (r = CheckNull(ctx, input, "input")) != 0) {
    return r;
  }

  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  const HalideDimDesc& o2 = Dim(output, 2);
  const int32_t v = RunLength(o1.extent);
  const int32_t fused = Mul(o0.roi_extent, o1.roi_extent);
  // Zero once the row holds at least one full block, negative otherwise. With 3 channels, a region
  // 1 pixel wide and v = 8, fused is 3 and the start is 3 - 8 = -5, so rx begins at a column
  // before roi_min, because the single block ends at the row's end. With 16 pixels fused is 48,
  // the start is 0 and rx spans 47 / 3 = 15 columns past roi_min.
  const int32_t fusedStart = Sub(Min(fused, v), v);
  const Range rx{Add(o1.roi_min, Div(fusedStart, o0.roi_extent)), Add(o1.roi_min, Div(Sub(fused, 1), o0.roi_extent))};
  // The size is made positive and at least 1, so rc holds at least one channel even for an empty
  // region.
  const int32_t channels = Max(o0.roi_extent < 0 ? Sub(0, o0.roi_extent) : o0.roi_extent, 1);
  const Range rc{o0.roi_min, Sub(Add(o0.roi_min, channels), 1)};
  const Range ry = UntiledRange(o2.roi_min, o2.roi_extent);

  // The ranges come from three output dimensions, so the query is answered only when the output
  // has them.
  if (IsBoundsQuery(input) && output->dimensions >= 3) {
    if ((r = CheckQueryMin(ctx, kIn, 0, 0, true, 3, rc)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, 1, 0, false, 0, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, 2, 0, false, 0, ry)) != 0) {
      return r;
    }
  }

  if ((r = CheckType(ctx, input, kIn, kHalideTypeHalf, 3)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, 3)) != 0) {
    return r;
  }
  if ((r = CheckAccess(ctx, input, kIn, 0, rc)) != 0 || (r = CheckAccess(ctx, input, kIn, 1, rx)) != 0 ||
      (r = CheckAccess(ctx, input, kIn, 2, ry)) != 0 || (r = CheckAccess(ctx, output, kOut, 0, rc)) != 0 ||
      (r = CheckAccess(ctx, output, kOut, 1, rx)) != 0 || (r = CheckAccess(ctx, output, kOut, 2, ry)) != 0) {
    return r;
  }

  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  const HalideDimDesc& i2 = Dim(input, 2);
  // Stride 3 over extent 3 leaves no gap between pixels, which is what lets a block take 8
  // adjacent values without regard to pixel borders. The row stride stays free and goes to the
  // kernel. The launch reads its sizes and stride from the input alone, so it depends on the
  // output having the same fields.
  if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.0", i0.extent, "3", 3)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "input.min.0", i0.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.0", i0.roi_extent, "input.extent.0", i0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "input.stride.1", i1.stride, "3", 3)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.2", i2.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.2", i2.roi_min, "0", 0)) != 0 ||
      (r = CheckSameFields(ctx, output, "output", input, "input", 3)) != 0) {
    return r;
  }
  if ((r = CheckSizes(ctx, input, "input")) != 0) {
    return r;
  }

  if ((r = ToDevice(ctx, input)) != 0 || (r = ToDevice(ctx, output)) != 0) {
    return r;
  }

  const int32_t run = Mul(3, i1.roi_extent);
  const int32_t rows = i2.roi_extent;
  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Float(gamma);
  launch.Int(i2.stride);
  switch (RunLength(i1.extent)) {
    case 8:
      // Full blocks first, then the row length, from which a short last block can be placed. For
      // an image 16 wide and a region 5 wide, run is 15: one full block, (15 + 7) >> 3 = 2 groups,
      // and the second block covers values 7 to 14.
      launch.Int(Max(Shr(run, 3), 0));
      launch.Int(run);
      r = launch.Run(ctx, "GammaCorrectionHalideGPU", Shr(Add(run, 7), 3), rows, 1, 8, 1, 1);
      break;
    case 4:
      launch.Int(Max(Shr(run, 2), 0));
      launch.Int(run);
      r = launch.Run(ctx, "GammaCorrectionHalideGPU1", Shr(Add(run, 3), 2), rows, 1, 4, 1, 1);
      break;
    case 2:
      launch.Int(Max(Shr(run, 1), 0));
      launch.Int(run);
      r = launch.Run(ctx, "GammaCorrectionHalideGPU2", Shr(Add(run, 1), 1), rows, 1, 2, 1, 1);
      break;
    default:
      // One value per thread leaves no partial block, so this kernel takes neither the block count
      // nor the row length.
      r = launch.Run(ctx, "GammaCorrectionHalideGPU3", run, rows, 1, 1, 1, 1);
      break;
  }
  // Only a successful launch marks the device copy as the newer one.
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
