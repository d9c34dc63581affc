// GuideGenerateHalideGPU: the one-channel guide plane of the network-2 stage
// from an interleaved half RGB image and four weight vectors. One kernel:
// each block covers 64 x 2 pixels (the last block of a row or column moved
// back to end at the image's edge), each thread 8 adjacent pixels of a row.
#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

namespace {

// Ties one weight buffer to the names and the length its checks need, so that the four vectors
// share one query path and one constraint path. The buffer is borrowed from the caller.
struct WeightVector {
  HalideBufferDesc* buf;
  const char* label;
  // The order is fixed as stride, min, extent, roi_min, roi_extent, since CheckWeights picks the
  // names by index.
  const char* field[5];
  // Has to spell the same number as `extent`: the two go into one constraint as its text and its
  // value.
  const char* extentText;
  int32_t extent;
};

/* A dense one-dimensional weight vector of exactly `extent` values. */
int CheckWeights(HalideUserContext* ctx, const WeightVector& w)
{
  const HalideDimDesc& d = Dim(w.buf, 0);
  int r = 0;
  // The region is compared with min and extent only after these have been held to 0 and the
  // literal length, so passing all five means that the region is the whole vector, from 0 to
  // extent - 1.
  if ((r = CheckConstraint(ctx, w.field[0], d.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, w.field[1], d.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, w.field[2], d.extent, w.extentText, w.extent)) != 0 ||
      (r = CheckConstraint(ctx, w.field[3], d.roi_min, w.field[1], d.min)) != 0 ||
      (r = CheckConstraint(ctx, w.field[4], d.roi_extent, w.field[2], d.extent)) != 0) {
    return r;
  }
  return 0;
}

}  // namespace

extern "C" int GuideGenerateHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                                      HalideBufferDesc* shift, HalideBufferDesc* slopes, HalideBufferDesc* mix,
                                      HalideBufferDesc* output)
{
  int r = 0;
  if ((r = CheckNull(ctx, slopes, "slopes")) != 0 || (r = CheckNull(ctx, shift, "shift")) != 0 ||
      (r = CheckNull(ctx, output, "output")) != 0 || (r = CheckNull(ctx, mix, "mix")) != 0 ||
      (r = CheckNull(ctx, input, "input")) != 0 || (r = CheckNull(ctx, ccm, "ccm")) != 0) {
    return r;
  }

  // The lengths 12, 4 and 48 return as the ranges 0..11, 0..3 and 0..47 in the access checks
  // below. A change of length has to be made in both places, and in the text form.
  const WeightVector vCcm{ccm,
                          "Input buffer ccm",
                          {"ccm.stride.0", "ccm.min.0", "ccm.extent.0", "ccm.roi_min.0", "ccm.roi_extent.0"},
                          "12",
                          12};
  const WeightVector vMix{mix,
                          "Input buffer mix",
                          {"mix.stride.0", "mix.min.0", "mix.extent.0", "mix.roi_min.0", "mix.roi_extent.0"},
                          "4",
                          4};
  const WeightVector vShift{
      shift,
      "Input buffer shift",
      {"shift.stride.0", "shift.min.0", "shift.extent.0", "shift.roi_min.0", "shift.roi_extent.0"},
      "48",
      48};
  const WeightVector vSlopes{
      slopes,
      "Input buffer slopes",
      {"slopes.stride.0", "slopes.min.0", "slopes.extent.0", "slopes.roi_min.0", "slopes.roi_extent.0"},
      "48",
      48};
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  // The tile sizes 64 and 2 belong together with the rounding in the launch at the end (63 and
  // shift 6, 1 and shift 1). If one changes alone, the checked range no longer fits the pixels
  // that the blocks touch.
  const Range rx = TiledRange(o0.roi_min, o0.roi_extent, 64);
  const Range ry = TiledRange(o1.roi_min, o1.roi_extent, 2);
  const Range rChannels{0, 2};

  // Bounds queries: each minimum is constrained to 0, the weight and channel
  // extents to their literals.
  auto queryWeights = [ctx](const WeightVector& w) {
    // A buffer that is no query yields 0, the same as a passed check, so callers need no case of
    // their own. For ccm the range is 0..11.
    return IsBoundsQuery(w.buf) ? CheckQueryMin(ctx, w.label, 0, 0, true, w.extent, Range{0, w.extent - 1}) : 0;
  };
  // Queries, types, accesses, constraints and device copies all go through the buffers in the
  // order ccm, input, mix, output, shift, slopes. With several bad arguments, this order decides
  // which one is reported within a stage.
  if ((r = queryWeights(vCcm)) != 0) {
    return r;
  }
  // The guide has no channel dimension, so its columns (dimension 0) map to input dimension 1 and
  // its rows (dimension 1) to input dimension 2. Both ranges need an output with two dimensions.
  if (IsBoundsQuery(input) && output->dimensions >= 2) {
    if ((r = CheckQueryMin(ctx, kIn, 0, 0, true, 3, rChannels)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, 1, 0, false, 0, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, 2, 0, false, 0, ry)) != 0) {
      return r;
    }
  }
  if ((r = queryWeights(vMix)) != 0) {
    return r;
  }
  // The output can be a query too; it is then given the tiled ranges worked out from its own
  // region.
  if (IsBoundsQuery(output) && output->dimensions >= 2) {
    if ((r = CheckQueryMin(ctx, kOut, 0, 0, false, 0, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kOut, 1, 0, false, 0, ry)) != 0) {
      return r;
    }
  }
  if ((r = queryWeights(vShift)) != 0 || (r = queryWeights(vSlopes)) != 0) {
    return r;
  }

  if ((r = CheckType(ctx, ccm, vCcm.label, kHalideTypeHalf, 1)) != 0 ||
      (r = CheckType(ctx, input, kIn, kHalideTypeHalf, 3)) != 0 ||
      (r = CheckType(ctx, mix, vMix.label, kHalideTypeHalf, 1)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, 2)) != 0 ||
      (r = CheckType(ctx, shift, vShift.label, kHalideTypeHalf, 1)) != 0 ||
      (r = CheckType(ctx, slopes, vSlopes.label, kHalideTypeHalf, 1)) != 0) {
    return r;
  }

  if ((r = CheckAccess(ctx, ccm, vCcm.label, 0, Range{0, 11})) != 0 ||
      (r = CheckAccess(ctx, input, kIn, 0, rChannels)) != 0 || (r = CheckAccess(ctx, input, kIn, 1, rx)) != 0 ||
      (r = CheckAccess(ctx, input, kIn, 2, ry)) != 0 || (r = CheckAccess(ctx, mix, vMix.label, 0, Range{0, 3})) != 0 ||
      (r = CheckAccess(ctx, output, kOut, 0, rx)) != 0 || (r = CheckAccess(ctx, output, kOut, 1, ry)) != 0 ||
      (r = CheckAccess(ctx, shift, vShift.label, 0, Range{0, 47})) != 0 ||
      (r = CheckAccess(ctx, slopes, vSlopes.label, 0, Range{0, 47})) != 0) {
    return r;
  }

  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  const HalideDimDesc& i2 = Dim(input, 2);
  // The output extents are tied to the input's width and height, and the output region to the
  // whole output. The kernel therefore always fills the full plane, and the width and height can
  // be read from the input below. Only the row strides of the two images stay free.
  if ((r = CheckWeights(ctx, vCcm)) != 0 ||
      (r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.extent.0", i0.extent, "3", 3)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "input.min.0", i0.min)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_extent.0", i0.roi_extent, "input.extent.0", i0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "input.stride.1", i1.stride, "3", 3)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.min.2", i2.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "input.roi_min.2", i2.roi_min, "0", 0)) != 0 || (r = CheckWeights(ctx, vMix)) != 0 ||
      (r = CheckConstraint(ctx, "output.stride.0", o0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "output.min.0", o0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "output.extent.0", o0.extent, "input.extent.1", i1.extent)) != 0 ||
      (r = CheckConstraint(ctx, "output.roi_min.0", o0.roi_min, "output.min.0", o0.min)) != 0 ||
      (r = CheckConstraint(ctx, "output.roi_extent.0", o0.roi_extent, "output.extent.0", o0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "output.min.1", o1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "output.extent.1", o1.extent, "input.extent.2", i2.extent)) != 0 ||
      (r = CheckConstraint(ctx, "output.roi_min.1", o1.roi_min, "output.min.1", o1.min)) != 0 ||
      (r = CheckConstraint(ctx, "output.roi_extent.1", o1.roi_extent, "output.extent.1", o1.extent)) != 0 ||
      (r = CheckWeights(ctx, vShift)) != 0 || (r = CheckWeights(ctx, vSlopes)) != 0) {
    return r;
  }

  // Only the two images are checked here; the weight vectors have already been held to 12, 4 or 48
  // values.
  if ((r = CheckSizes(ctx, input, "input")) != 0 || (r = CheckSizes(ctx, output, "output")) != 0) {
    return r;
  }

  if ((r = ToDevice(ctx, ccm)) != 0 || (r = ToDevice(ctx, input)) != 0 || (r = ToDevice(ctx, mix)) != 0 ||
      (r = ToDevice(ctx, output)) != 0 || (r = ToDevice(ctx, shift)) != 0 || (r = ToDevice(ctx, slopes)) != 0) {
    return r;
  }

  const int32_t w = i1.extent;
  const int32_t h = i2.extent;
  Launch launch;
  // Arguments carry no index, so the order of these calls is the kernel's parameter order. The
  // pixel strides 1 and 3 are fixed by the constraints and not passed; the two free row strides
  // are.
  launch.Buffer(ccm);
  launch.Buffer(input);
  launch.Buffer(mix);
  launch.Buffer(output);
  launch.Buffer(shift);
  launch.Buffer(slopes);
  launch.Int(w);
  launch.Int(h);
  launch.Int(i2.stride);
  launch.Int(o1.stride);
  // Block counts round up. A 100 x 5 image gives (100 + 63) >> 6 = 2 blocks across, the second
  // covering columns 36 to 99, and (5 + 1) >> 1 = 3 down, the third covering rows 3 and 4. The 8 x
  // 2 threads of a block at 8 pixels each make up its 64 x 2 pixels.
  r = launch.Run(ctx, "GuideGenerateHalideGPU", ShrLogical(Add(w, 63), 6), ShrLogical(Add(h, 1), 1), 1, 8, 2, 1);
  // After a failed launch the output keeps its earlier state and the error code is returned.
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
