// ToneMappingHalideGPU: the global tone curve k3 * x^3 + k2 * x^2 + k1 * x on
// a dense half plane. Whole 16 x 16 tiles of a plane whose width is a
// multiple of 64 and height a multiple of 16 take the tiled kernel (4 pixels
// per thread); every other size takes the one-pixel kernel.
#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

extern "C" int ToneMappingHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int width, int height,
                                    HalideBufferDesc* output, float k3, float k2, float k1)
{
  int r = CheckNull(ctx, output, "output");
  if (r == 0) {
    r = CheckNull(ctx, input, "input");
  }
  if (r != 0) {
    return r;
  }

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  const bool tiled = Mod(o0.extent, 64) == 0 && Mod(o1.extent, 16) == 0;
  const Range rx = tiled ? TiledRange(o0.roi_min, o0.roi_extent, 16) : UntiledRange(o0.roi_min, o0.roi_extent);
  const Range ry = tiled ? TiledRange(o1.roi_min, o1.roi_extent, 16) : UntiledRange(o1.roi_min, o1.roi_extent);

  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  if (IsBoundsQuery(input) && output->dimensions >= 2) {
    if ((r = CheckQuery(ctx, kIn, 0, 0, Sub(width, 1), rx)) != 0 ||
        (r = CheckQuery(ctx, kIn, 1, 0, Sub(height, 1), ry)) != 0) {
      return r;
    }
  }

  if ((r = CheckType(ctx, input, kIn, kHalideTypeHalf, 2)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, 2)) != 0) {
    return r;
  }
  if ((r = CheckAccess(ctx, input, kIn, 0, rx)) != 0 || (r = CheckAccess(ctx, input, kIn, 1, ry)) != 0 ||
      (r = CheckAccess(ctx, output, kOut, 0, rx)) != 0 || (r = CheckAccess(ctx, output, kOut, 1, ry)) != 0) {
    return r;
  }

  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.0", i0.extent, "width", width)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "input.min.0", i0.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.0", i0.roi_extent, "input.extent.0", i0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "input.stride.1", i1.stride, "width", width)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.1", i1.extent, "height", height)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "input.min.1", i1.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.1", i1.roi_extent, "input.extent.1", i1.extent)) != 0 ||
      (r = CheckSameFields(ctx, output, "output", input, "input", 2)) != 0) {
    return r;
  }

  // The constraints make the planes dense width x height planes: the input's
  // sizes are the only ones that can fail.
  if ((r = CheckSizes(ctx, input, "input")) != 0) {
    return r;
  }

  if ((r = ToDevice(ctx, input)) != 0 || (r = ToDevice(ctx, output)) != 0) {
    return r;
  }

  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Float(k3);
  launch.Float(k2);
  launch.Float(k1);
  if (Mod(width, 64) == 0 && Mod(height, 16) == 0) {
    launch.Int(height);
    launch.Int(Max(Shr(width, 4), 0));
    launch.Int(width);
    r = launch.Run(ctx, "ToneMappingHalideGPU", Shr(width, 4), Shr(height, 4), 1, 4, 16, 1);
  } else {
    launch.Int(width);
    r = launch.Run(ctx, "ToneMappingHalideGPU1", width, height, 1, 1, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
