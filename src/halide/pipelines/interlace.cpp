// InterlaceDataMultiChHalideGPU: a planar half image {x, y, channel} to an
// interleaved one {channel, x, y}, in two stages through a device-only planar
// intermediate "RGB". Stage 1 copies the output's whole extent from the input
// into RGB, 256 elements per block (x fastest, then y, then channel; the last
// block moved back to end at the last element). Stage 2 writes the output's
// region of interest from RGB: 16 columns x 4 rows per block with channels in
// groups of 4 when the output has at least 4 channels and 16 columns, else
// 4 columns x 4 rows with channels one by one. Minimums, extents, strides
// (but the innermost) and the region of interest of both images are free.
#include <algorithm>

#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

namespace {

constexpr int64_t kMaxRgbElements = int64_t{1} << 30;

}  // namespace

extern "C" int InterlaceDataMultiChHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input,
                                             HalideBufferDesc* output)
{
  int r = 0;
  if ((r = CheckNull(ctx, output, "output")) != 0 || (r = CheckNull(ctx, input, "input")) != 0) {
    return r;
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  if ((r = CheckType(ctx, input, kIn, kHalideTypeHalf, 3)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, 3)) != 0) {
    return r;
  }

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  const HalideDimDesc& o2 = Dim(output, 2);
  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  const HalideDimDesc& i2 = Dim(input, 2);
  const int32_t e0 = o0.extent;
  const int32_t e1 = o1.extent;
  const int32_t e2 = o2.extent;
  const int32_t plane = Mul(e1, e2);
  const int32_t count = Mul(e0, plane);

  // Stage-2 tile starts.
  const bool wide = e0 > 3 && e1 > 15;
  const int32_t cx0 = Add(o0.roi_min, wide ? Sub(Min(o0.roi_extent, 4), 4) : 0);
  const int32_t x0 = Add(o1.roi_min, wide ? Sub(Min(o1.roi_extent, 16), 16) : Sub(Min(o1.roi_extent, 4), 4));
  const int32_t y0 = Add(o2.roi_min, Sub(Min(o2.roi_extent, 4), 4));

  // Stage 1 reads the input over the output's whole extent; a short image
  // (fewer than 256 elements) has its only block start before the first one.
  const int32_t c0 = count < 256 ? DivTrunc(Sub(count, 256), plane) : 0;
  const Range inX{o1.min, Sub(Add(o1.min, Max(e1, 1)), 1)};
  const Range inY{o2.min, Add(o2.min, Div(Sub(plane, 1), e1))};
  const Range inC{Add(o0.min, c0), Add(o0.min, Div(Sub(count, 1), plane))};
  const Range outC{cx0, Sub(Add(o0.roi_min, o0.roi_extent), 1)};
  const Range outX{x0, Sub(Add(o1.roi_min, o1.roi_extent), 1)};
  const Range outY{y0, Sub(Add(o2.roi_min, o2.roi_extent), 1)};
  if ((r = CheckAccess(ctx, input, kIn, 0, inX)) != 0 || (r = CheckAccess(ctx, input, kIn, 1, inY)) != 0 ||
      (r = CheckAccess(ctx, input, kIn, 2, inC)) != 0 || (r = CheckAccess(ctx, output, kOut, 0, outC)) != 0 ||
      (r = CheckAccess(ctx, output, kOut, 1, outX)) != 0 || (r = CheckAccess(ctx, output, kOut, 2, outY)) != 0) {
    return r;
  }
  if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "output.stride.0", o0.stride, "1", 1)) != 0) {
    return r;
  }
  if ((r = CheckSizes(ctx, input, "input")) != 0 || (r = CheckSizes(ctx, output, "output")) != 0) {
    return r;
  }

  // The intermediate covers what stage 1 writes and stage 2 reads.
  const int32_t rgbMinX = Min(o1.min, x0);
  const int32_t rgbMaxX = Max(inX.max, outX.max);
  const int32_t rgbMinY = Min(y0, o2.min);
  const int32_t rgbMaxY = Max(Sub(Add(o2.min, e2), 1), outY.max);
  const int32_t rgbMinC = Min(cx0, inC.min);
  const int32_t rgbMaxC = Max(Sub(Add(o0.min, e0), 1), outC.max);
  // An empty image (no channels) leaves its extent at one element: nothing
  // is then read or written, but the record stays a valid allocation.
  const int64_t rgbX = std::max<int64_t>(int64_t{rgbMaxX} - rgbMinX + 1, 1);
  const int64_t rgbY = std::max<int64_t>(int64_t{rgbMaxY} - rgbMinY + 1, 1);
  const int64_t rgbC = std::max<int64_t>(int64_t{rgbMaxC} - rgbMinC + 1, 1);
  const int64_t rgbPlane = rgbX * rgbY;
  if (rgbPlane > kMaxInt32) {
    return halide_error_buffer_allocation_too_large(ctx, "RGB", static_cast<uint64_t>(rgbPlane),
                                                    static_cast<uint64_t>(kMaxInt32));
  }
  const int64_t rgbCount = rgbPlane * rgbC;
  if (rgbCount >= kMaxRgbElements) {
    return halide_error_buffer_allocation_too_large(ctx, "RGB", static_cast<uint64_t>(rgbCount),
                                                    static_cast<uint64_t>(kMaxInt32));
  }
  const int32_t x = static_cast<int32_t>(rgbX);
  const int32_t xy = static_cast<int32_t>(rgbPlane);

  void* token = halide_malloc(ctx, 0);
  if (token == nullptr) {
    return halide_error_out_of_memory(ctx);
  }
  HalideDimDesc rgbDims[3] = {
      {rgbMinX, x, 1, rgbMinX, x, 0},
      {rgbMinY, static_cast<int32_t>(rgbY), x, rgbMinY, static_cast<int32_t>(rgbY), 0},
      {rgbMinC, static_cast<int32_t>(rgbC), xy, rgbMinC, static_cast<int32_t>(rgbC), 0},
  };
  HalideBufferDesc rgb{};
  rgb.type = HalideTypeDesc{2, 16, 1};
  rgb.dimensions = 3;
  rgb.dim = rgbDims;

  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  r = halide_device_malloc(ctx, &rgb, iface);
  if (r == 0) {
    r = ToDevice(ctx, input);
  }
  if (r == 0) {
    Launch stage1;
    stage1.Buffer(&rgb);
    stage1.Buffer(input);
    stage1.Int(x);
    stage1.Int(i1.stride);
    stage1.Int(i2.stride);
    stage1.Int(e0);
    stage1.Int(e1);
    stage1.Int(o0.min);
    stage1.Int(o2.min);
    stage1.Int(Max(Shr(count, 8), 0));
    stage1.Int(Sub(Sub(Sub(o1.min, i0.min), Mul(i1.min, i1.stride)), Mul(i2.min, i2.stride)));
    stage1.Int(Sub(o1.min, rgbMinX));
    stage1.Int(xy);
    stage1.Int(Sub(o0.min, rgbMinC));
    stage1.Int(Sub(o2.min, rgbMinY));
    stage1.Int(plane);
    r = stage1.Run(ctx, "InterlaceDataMultiChHalideGPU", Shr(Add(count, 255), 8), 1, 1, 256, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(&rgb);
    r = ToDevice(ctx, output);
  }
  if (r == 0) {
    const int32_t base = Sub(Sub(Sub(o0.roi_min, Mul(o2.stride, o2.min)), o0.min), Mul(o1.stride, o1.min));
    Launch stage2;
    if (wide) {
      const int32_t groups = Max(Shr(o0.roi_extent, 2), 0);
      stage2.Buffer(output);
      stage2.Buffer(&rgb);
      stage2.Int(xy);
      stage2.Int(groups);
      stage2.Int(Mul(o1.stride, o1.min));
      stage2.Int(Mul(o2.stride, o2.min));
      stage2.Int(Add(o0.roi_min, o0.roi_extent));
      stage2.Int(Sub(Shr(Add(o0.roi_extent, 3), 2), groups));
      stage2.Int(base);
      stage2.Int(Sub(o0.roi_min, rgbMinC));
      stage2.Int(Sub(o2.roi_min, rgbMinY));
      stage2.Int(rgbMinC);
      stage2.Int(o2.stride);
      stage2.Int(o1.stride);
      stage2.Int(o2.roi_min);
      stage2.Int(o1.roi_min);
      stage2.Int(o2.roi_extent);
      stage2.Int(o1.roi_extent);
      stage2.Int(o0.min);
      stage2.Int(rgbMinX);
      stage2.Int(x);
      r = stage2.Run(ctx, "InterlaceDataMultiChHalideGPU1", Shr(Add(o1.roi_extent, 15), 4),
                     Shr(Add(o2.roi_extent, 3), 2), 1, 16, 4, 1);
    } else {
      stage2.Buffer(&rgb);
      stage2.Buffer(output);
      stage2.Int(x);
      stage2.Int(o0.roi_extent);
      stage2.Int(o1.roi_extent);
      stage2.Int(o2.roi_extent);
      stage2.Int(o1.roi_min);
      stage2.Int(o2.roi_min);
      stage2.Int(o1.stride);
      stage2.Int(o2.stride);
      stage2.Int(Sub(o1.roi_min, rgbMinX));
      stage2.Int(Sub(o2.roi_min, rgbMinY));
      stage2.Int(xy);
      stage2.Int(Sub(o0.roi_min, rgbMinC));
      stage2.Int(base);
      r = stage2.Run(ctx, "InterlaceDataMultiChHalideGPU2", Shr(Add(o1.roi_extent, 3), 2),
                     Shr(Add(o2.roi_extent, 3), 2), 1, 4, 4, 1);
    }
  }
  if (r == 0) {
    SetDeviceDirty(output);
    r = halide_device_free(ctx, &rgb);
  }
  if (r != 0) {
    halide_device_free_as_destructor(ctx, &rgb);
    halide_free(ctx, token);
    return r;
  }
  halide_free(ctx, token);
  halide_device_free_as_destructor(ctx, &rgb);
  return 0;
}
