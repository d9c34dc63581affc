// Per-pixel pipelines on interleaved half RGB images and masks: the 3 x 3
// colour matrix, the five-segment output curve, and the two pre-processing
// stages of a mask and of an image with its mask.
#include "halide/pipelines/checks_more.h"
#include "quilex/halide/pipelines_more.h"

using namespace QRX::HalidePipeline;

namespace {

// The plain region of dimension d, for dimensions that the kernel walks one position at a time.
Range Roi(const HalideBufferDesc* b, int d) { return UntiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent); }
// The range of dimension d when the kernel covers it in steps of `tile` positions; `tile` has to
// agree with the divisor used for the group count at the launch.
Range Tiled(const HalideBufferDesc* b, int d, int32_t tile)
{
  return TiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent, tile);
}
/* Every output channel reads all three input channels. */
Range AllChannels(Range oc) { return Range{Min(oc.min, 0), Max(oc.max, 2)}; }

/* An interleaved RGB input {3, x, y} with mins 0 (x stride 3 when
 * `strideText` is set). */
void CheckRgbInput(Checks& c, const HalideBufferDesc* in, bool stride1)
{
  // Channels have to be dense and complete: stride 1, min 0, extent 3, with the region covering
  // all three. The extents of x and y and the row stride are not checked here.
  c.Eq("input.stride.0", FieldValue(in, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(in, 0, kMin), "0", 0)
      .Eq("input.extent.0", FieldValue(in, 0, kExtent), "3", 3)
      .Eq("input.roi_min.0", FieldValue(in, 0, kRoiMin), "input.min.0", FieldValue(in, 0, kMin))
      .Eq("input.roi_extent.0", FieldValue(in, 0, kRoiExtent), "input.extent.0", FieldValue(in, 0, kExtent));
  // The colour matrix asks for this check because it sends no x stride to its kernels. The output
  // curve passes false and sends an x stride as an argument instead.
  if (stride1) {
    c.Eq("input.stride.1", FieldValue(in, 1, kStride), "3", 3);
  }
  c.Eq("input.min.1", FieldValue(in, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(in, 1, kRoiMin), "0", 0)
      .Eq("input.min.2", FieldValue(in, 2, kMin), "0", 0)
      .Eq("input.roi_min.2", FieldValue(in, 2, kRoiMin), "0", 0);
}

/* The interleaved RGB image `name` {3, W, H} with W x H the mask's size and
 * the whole image as region of interest. */
void CheckMaskSizedRgb(Checks& c, const HalideBufferDesc* b, const char* const f[14],
                       const HalideBufferDesc* mask)
{
  // Entries 0 to 4 of f name the channel fields, 5 to 9 those of x and 10 to 13 those of y. There
  // is no name for a y stride because it is not checked, so rows may be padded. Earlier entries
  // double as the text of expected values, as f[1] does for f[3]. A 640 x 480 mask demands extents
  // 3, 640 and 480.
  c.Eq(f[0], FieldValue(b, 0, kStride), "1", 1)
      .Eq(f[1], FieldValue(b, 0, kMin), "0", 0)
      .Eq(f[2], FieldValue(b, 0, kExtent), "3", 3)
      .Eq(f[3], FieldValue(b, 0, kRoiMin), f[1], FieldValue(b, 0, kMin))
      .Eq(f[4], FieldValue(b, 0, kRoiExtent), f[2], FieldValue(b, 0, kExtent))
      .Eq(f[5], FieldValue(b, 1, kStride), "3", 3)
      .Eq(f[6], FieldValue(b, 1, kMin), "0", 0)
      .Eq(f[7], FieldValue(b, 1, kExtent), "guideMaskY.extent.0", FieldValue(mask, 0, kExtent))
      .Eq(f[8], FieldValue(b, 1, kRoiMin), f[6], FieldValue(b, 1, kMin))
      .Eq(f[9], FieldValue(b, 1, kRoiExtent), f[7], FieldValue(b, 1, kExtent))
      .Eq(f[10], FieldValue(b, 2, kMin), "0", 0)
      .Eq(f[11], FieldValue(b, 2, kExtent), "guideMaskY.extent.1", FieldValue(mask, 1, kExtent))
      .Eq(f[12], FieldValue(b, 2, kRoiMin), f[10], FieldValue(b, 2, kMin))
      .Eq(f[13], FieldValue(b, 2, kRoiExtent), f[11], FieldValue(b, 2, kExtent));
}

}  // namespace

// Applies nine ccm values to a three-channel half image and writes rgbFuse. One of three kernels
// is chosen by the width of rgbFuse, and that choice also sets the x range that is checked, the
// arguments and the group count, so these have to change together.
extern "C" int RybToRgbAndLuminanceHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                                             HalideBufferDesc* rgbFuse)
{
  Checks c(ctx);
  if (c.Null(rgbFuse, "rgbFuse").Null(input, "input").Null(ccm, "ccm").Failed()) {
    return c.Result();
  }
  static const char* const kCcm = "Input buffer ccm";
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer rgbFuse";

  const int32_t width = Dim(rgbFuse, 1).extent;
  // Picks the widest step that divides the width: 1920 gives 4, 1918 gives 2 and 1917 gives 1. The
  // whole extent decides this, not the region of interest.
  const int32_t lanes = Mod(width, 4) == 0 ? 4 : Mod(width, 2) != 0 ? 1 : 2;
  const Range rc{0, 8};
  const Range ic{0, 2};
  const Range oc = Tiled(rgbFuse, 0, 3);
  // The one-lane kernel has no tile in x, so its range is the plain region.
  const Range ox = lanes > 1 ? Tiled(rgbFuse, 1, lanes) : Roi(rgbFuse, 1);
  const Range oy = Roi(rgbFuse, 2);

  c.Query(ccm, kCcm, 0, 0, true, 9, rc);
  c.Query(input, kIn, 0, 0, true, 3, ic).Query(input, kIn, 1, 0, false, 0, ox).Query(input, kIn, 2, 0, false, 0, oy);
  c.Type(ccm, kCcm, kHalideTypeHalf, 1).Type(input, kIn, kHalideTypeHalf, 3).Type(rgbFuse, kOut, kHalideTypeHalf, 3);
  c.Access(ccm, kCcm, 0, rc);
  c.Access(input, kIn, 0, ic).Access(input, kIn, 1, ox).Access(input, kIn, 2, oy);
  c.Access(rgbFuse, kOut, 0, oc).Access(rgbFuse, kOut, 1, ox).Access(rgbFuse, kOut, 2, oy);
  c.Eq("ccm.stride.0", FieldValue(ccm, 0, kStride), "1", 1)
      .Eq("ccm.min.0", FieldValue(ccm, 0, kMin), "0", 0)
      .Eq("ccm.extent.0", FieldValue(ccm, 0, kExtent), "9", 9)
      .Eq("ccm.roi_min.0", FieldValue(ccm, 0, kRoiMin), "ccm.min.0", FieldValue(ccm, 0, kMin))
      .Eq("ccm.roi_extent.0", FieldValue(ccm, 0, kRoiExtent), "ccm.extent.0", FieldValue(ccm, 0, kExtent));
  CheckRgbInput(c, input, true);
  c.Same(rgbFuse, "rgbFuse", input, "input", 3);
  c.Sizes(input, "input");
  c.Device(ccm).Device(input).Device(rgbFuse);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t rw = Dim(input, 1).roi_extent;
  const int32_t rh = Dim(input, 2).roi_extent;
  Launch launch;
  launch.Buffer(ccm);
  launch.Buffer(input);
  launch.Buffer(rgbFuse);
  int r = 0;
  // One group per pixel needs no rounding, so this kernel gets neither the region width nor a
  // count of whole tiles, only the row stride.
  if (lanes == 1) {
    launch.Int(Dim(rgbFuse, 2).stride);
    r = launch.Run(ctx, "RybToRgbAndLuminanceHalideGPU2", rw, rh, 1, 1, 1, 1);
  } else {
    // The shift is the base-2 logarithm of lanes, so shifting by it divides by 4 or 2.
    const int shift = lanes == 4 ? 2 : 1;
    launch.Int(Dim(rgbFuse, 1).roi_extent);
    launch.Int(Dim(rgbFuse, 2).stride);
    // Whole tiles, kept at zero or above, whereas the group count below rounds up. With 4 lanes
    // and a region 10 wide there are 10 >> 2 = 2 whole tiles but (10 + 3) >> 2 = 3 groups.
    launch.Int(Max(Shr(rw, shift), 0));
    r = launch.Run(ctx, lanes == 4 ? "RybToRgbAndLuminanceHalideGPU" : "RybToRgbAndLuminanceHalideGPU1",
                   Shr(Add(rw, lanes - 1), shift), rh, 1, lanes, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(rgbFuse);
  }
  return r;
}

// Runs the output curve over a three-channel half image in 4 x 4 pixel tiles. The curve comes as
// three tables, each accessed at entries 0 to 4, and clipParam goes to the kernel unchanged. The
// `ignored` argument has no effect on the result.
extern "C" int SmoothClipOutputHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* curveX,
                                         int ignored, HalideBufferDesc* curveK, HalideBufferDesc* curveB,
                                         HalideBufferDesc* output, float clipParam)
{
  (void)ignored;
  Checks c(ctx);
  if (c.Null(output, "output").Null(input, "input").Null(curveX, "curveX").Null(curveK, "curveK")
          .Null(curveB, "curveB")
          .Failed()) {
    return c.Result();
  }
  static const char* const kB = "Input buffer curveB";
  static const char* const kK = "Input buffer curveK";
  static const char* const kX = "Input buffer curveX";
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const Range knots{0, 4};
  const Range oc = Tiled(output, 0, 3);
  const Range ox = Tiled(output, 1, 4);
  const Range oy = Tiled(output, 2, 4);
  // The input range takes in channels 0..2 even if the output's region holds fewer of them.
  const Range ic = AllChannels(oc);

  c.Query(input, kIn, 0, 0, true, 3, ic).Query(input, kIn, 1, 0, false, 0, ox).Query(input, kIn, 2, 0, false, 0, oy);
  c.Type(curveB, kB, kHalideTypeHalf, 1).Type(curveK, kK, kHalideTypeHalf, 1).Type(curveX, kX, kHalideTypeHalf, 1);
  c.Type(input, kIn, kHalideTypeHalf, 3).Type(output, kOut, kHalideTypeHalf, 3);
  c.Access(curveB, kB, 0, knots).Access(curveK, kK, 0, knots).Access(curveX, kX, 0, knots);
  c.Access(input, kIn, 0, ic).Access(input, kIn, 1, ox).Access(input, kIn, 2, oy);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  // Only the strides of the tables are pinned. Their mins are not compared with zero here but sent
  // to the kernel, which is why they head the integer arguments.
  c.Eq("curveB.stride.0", FieldValue(curveB, 0, kStride), "1", 1)
      .Eq("curveK.stride.0", FieldValue(curveK, 0, kStride), "1", 1)
      .Eq("curveX.stride.0", FieldValue(curveX, 0, kStride), "1", 1);
  CheckRgbInput(c, input, false);
  c.Same(output, "output", input, "input", 3);
  c.Sizes(curveB, "curveB").Sizes(curveK, "curveK").Sizes(curveX, "curveX").Sizes(input, "input");
  c.Device(curveB).Device(curveK).Device(curveX).Device(input).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  Launch launch;
  launch.Buffer(curveB);
  launch.Buffer(curveK);
  launch.Buffer(curveX);
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Int(Dim(curveB, 0).min);
  launch.Int(Dim(curveK, 0).min);
  launch.Int(Dim(curveX, 0).min);
  // The group counts are rounded up to whole tiles, so the exact region size has to reach the
  // kernel separately.
  launch.Int(Dim(output, 1).roi_extent);
  launch.Int(Dim(output, 2).roi_extent);
  launch.Int(Dim(output, 1).stride);
  launch.Int(Dim(output, 2).stride);
  launch.Float(clipParam);
  // A region of 1918 x 1080 gives (1918 + 3) >> 2 = 480 by (1080 + 3) >> 2 = 270 groups.
  const int r = launch.Run(ctx, "SmoothClipOutputHalideGPU", Shr(Add(Dim(input, 1).roi_extent, 3), 2),
                           Shr(Add(Dim(input, 2).roi_extent, 3), 2), 1, 4, 4, 1);
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

// Turns an 8-bit mask into a float plane moved by (offsetX, offsetY): output position (x, y)
// corresponds to input position (x - offsetX, y - offsetY). Narrow outputs use a per-pixel kernel,
// others one that works on 8 columns at a time.
extern "C" int StageOneRgbImagePreProcessMaskHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int offsetX,
                                                       int offsetY, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(output, "output").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  // Fewer than 8 columns cannot hold one tile. The cast makes a negative extent a large number, so
  // it counts as wide, while 0 to 7 count as narrow.
  const bool narrow = static_cast<uint32_t>(Dim(output, 0).extent) < 8u;
  const Range ox = narrow ? Roi(output, 0) : Tiled(output, 0, 8);
  const Range oy = Roi(output, 1);
  // The offset is subtracted because the range is wanted in input coordinates. With offsetX 5,
  // output columns 20..27 need input columns 15..22.
  const Range ix = Shifted(ox, Sub(0, offsetX));
  const Range iy = Shifted(oy, Sub(0, offsetY));

  c.Query(input, kIn, 0, 0, false, 0, ix).Query(input, kIn, 1, 0, false, 0, iy);
  c.Type(input, kIn, kHalideTypeUInt8, 2).Type(output, kOut, kHalideTypeFloat, 2);
  c.Access(input, kIn, 0, ix).Access(input, kIn, 1, iy).Access(output, kOut, 0, ox).Access(output, kOut, 1, oy);
  // The output's roi_min is left free, unlike the input's, because it is sent to the kernel.
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0)
      .Eq("output.stride.0", FieldValue(output, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0);
  c.Sizes(input, "input").Sizes(output, "output");
  c.Device(input).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  Launch launch;
  // Here the integers come before the buffers. These four are common to both kernels; each branch
  // adds its own integers and then output and input, so an argument added here shifts the position
  // of all that follow.
  launch.Int(Dim(input, 1).stride);
  launch.Int(o0.roi_min);
  launch.Int(o1.roi_min);
  launch.Int(o1.stride);
  int r = 0;
  if (narrow) {
    // The input position that belongs to the first output position of the region.
    launch.Int(Sub(o0.roi_min, offsetX));
    launch.Int(Sub(o1.roi_min, offsetY));
    launch.Buffer(output);
    launch.Buffer(input);
    r = launch.Run(ctx, "StageOneRgbImagePreProcessMaskHalideGPU1", o0.roi_extent, o1.roi_extent, 1, 1, 1, 1);
  } else {
    // One past the last output column of the region.
    const int32_t end = Add(o0.roi_min, o0.roi_extent);
    launch.Int(Max(Shr(o0.roi_extent, 3), 0));
    launch.Int(Sub(o0.roi_min, offsetX));
    launch.Int(Sub(o1.roi_min, offsetY));
    // The last column from which 8 still fit, first in input and then in output coordinates. With
    // roi_min 0, extent 20 and offsetX 5, the output start is 20 - 8 = 12, covering 12..19, and
    // the input start is 7. There are 2 whole tiles and 3 groups in that case, and a third tile
    // starting at 16 would run past column 19.
    launch.Int(Sub(Sub(end, offsetX), 8));
    launch.Int(Sub(end, 8));
    launch.Buffer(output);
    launch.Buffer(input);
    r = launch.Run(ctx, "StageOneRgbImagePreProcessMaskHalideGPU", Shr(Add(o0.roi_extent, 7), 3), o1.roi_extent, 1,
                   8, 1, 1);
  }
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

// Combines a one-channel half mask with the three-channel image rgbIO into output, all of the same
// width and height. Despite its name, rgbIO is handled as an input: only output is marked dirty
// after the run.
extern "C" int StageTwoRgbImagePreProcessHalideGPU(HalideUserContext* ctx, HalideBufferDesc* guideMaskY,
                                                   HalideBufferDesc* rgbIO, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(rgbIO, "rgbIO").Null(output, "output").Null(guideMaskY, "guideMaskY").Failed()) {
    return c.Result();
  }
  static const char* const kMask = "Input buffer guideMaskY";
  static const char* const kOut = "Output buffer output";
  static const char* const kRgb = "Input buffer rgbIO";
  // A const view for the checks; Device and the launch take the original pointer.
  const HalideBufferDesc* gm = guideMaskY;

  const Range oc = Tiled(output, 0, 3);
  const Range ox = Tiled(output, 1, 4);
  const Range oy = Roi(output, 2);
  const Range ic = AllChannels(oc);

  c.Query(gm, kMask, 0, 0, false, 0, ox).Query(gm, kMask, 1, 0, false, 0, oy);
  c.Query(rgbIO, kRgb, 0, 0, true, 3, ic).Query(rgbIO, kRgb, 1, 0, false, 0, ox).Query(rgbIO, kRgb, 2, 0, false, 0, oy);
  c.Type(gm, kMask, kHalideTypeHalf, 2).Type(output, kOut, kHalideTypeHalf, 3).Type(rgbIO, kRgb, kHalideTypeHalf, 3);
  c.Access(gm, kMask, 0, ox).Access(gm, kMask, 1, oy);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  c.Access(rgbIO, kRgb, 0, ic).Access(rgbIO, kRgb, 1, ox).Access(rgbIO, kRgb, 2, oy);
  c.Eq("guideMaskY.stride.0", FieldValue(gm, 0, kStride), "1", 1)
      .Eq("guideMaskY.min.0", FieldValue(gm, 0, kMin), "0", 0)
      .Eq("guideMaskY.roi_min.0", FieldValue(gm, 0, kRoiMin), "guideMaskY.min.0", FieldValue(gm, 0, kMin))
      .Eq("guideMaskY.roi_extent.0", FieldValue(gm, 0, kRoiExtent), "guideMaskY.extent.0", FieldValue(gm, 0, kExtent))
      .Eq("guideMaskY.min.1", FieldValue(gm, 1, kMin), "0", 0)
      .Eq("guideMaskY.roi_min.1", FieldValue(gm, 1, kRoiMin), "guideMaskY.min.1", FieldValue(gm, 1, kMin))
      .Eq("guideMaskY.roi_extent.1", FieldValue(gm, 1, kRoiExtent), "guideMaskY.extent.1",
          FieldValue(gm, 1, kExtent));
  // Both name tables follow the index order that CheckMaskSizedRgb expects, so entries must not be
  // reordered. The last group has four names because it lacks a stride.
  static const char* const kOutFields[14] = {
      "output.stride.0", "output.min.0",     "output.extent.0", "output.roi_min.0", "output.roi_extent.0",
      "output.stride.1", "output.min.1",     "output.extent.1", "output.roi_min.1", "output.roi_extent.1",
      "output.min.2",    "output.extent.2",  "output.roi_min.2", "output.roi_extent.2"};
  static const char* const kRgbFields[14] = {
      "rgbIO.stride.0", "rgbIO.min.0",    "rgbIO.extent.0",  "rgbIO.roi_min.0", "rgbIO.roi_extent.0",
      "rgbIO.stride.1", "rgbIO.min.1",    "rgbIO.extent.1",  "rgbIO.roi_min.1", "rgbIO.roi_extent.1",
      "rgbIO.min.2",    "rgbIO.extent.2", "rgbIO.roi_min.2", "rgbIO.roi_extent.2"};
  CheckMaskSizedRgb(c, output, kOutFields, gm);
  CheckMaskSizedRgb(c, rgbIO, kRgbFields, gm);
  c.Sizes(gm, "guideMaskY").Sizes(output, "output").Sizes(rgbIO, "rgbIO");
  c.Device(guideMaskY).Device(output).Device(rgbIO);
  if (c.Failed()) {
    return c.Result();
  }

  Launch launch;
  launch.Buffer(guideMaskY);
  launch.Buffer(output);
  launch.Buffer(rgbIO);
  launch.Int(Dim(gm, 1).stride);
  // The row strides of output and rgbIO are sent separately since nothing above requires them to
  // be equal. The x strides are not sent, being pinned to 3.
  launch.Int(Dim(output, 2).stride);
  launch.Int(Dim(rgbIO, 1).roi_extent);
  launch.Int(Dim(rgbIO, 2).stride);
  // Channels take the first dimension here, so x and y move to the second and third. One group
  // spans the 3 channels and 4 columns of a row: a 1918 x 1080 mask gives 1 x 480 x 1080 groups.
  // The mask's extents can be used because both images were held to them.
  const int r = launch.Run(ctx, "StageTwoRgbImagePreProcessHalideGPU", 1, Shr(Add(Dim(gm, 0).extent, 3), 2),
                           Dim(gm, 1).extent, 3, 4, 1);
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
