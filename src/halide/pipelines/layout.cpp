// Layout pipelines: planar to interleaved (with and without a scale),
// nearest-neighbour resampling of an interleaved image, and the interleaved
// to planar transfer of an image with its mask plane.
#include "halide/pipelines/checks_more.h"
#include "quilex/halide/pipelines_more.h"

using namespace QRX::HalidePipeline;

namespace {

// For dimensions that a kernel walks one element at a time, where no block can reach outside the
// region.
Range Roi(const HalideBufferDesc* b, int d) { return UntiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent); }
Range Tiled(const HalideBufferDesc* b, int d, int32_t tile)
{
  // For dimensions handled in blocks; `tile` has to equal the number of elements one block covers
  // in the kernel launched later.
  return TiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent, tile);
}

/* min(c * extent / divisor, extent - 1) over the two ends of a column (or
 * row) range; truncating division, 0 for a zero divisor. */
int32_t NearestSource(int32_t c, int32_t extent, int32_t divisor)
{
  // With extent 100 and divisor 40, column 5 maps to 500 / 40 = 12, and column 40 would map to 100
  // but is held to 99. Only the upper end is clamped: a negative c gives a negative source.
  return Min(DivTrunc(Mul(c, extent), divisor), Sub(extent, 1));
}
Range NearestRange(Range out, int32_t extent, int32_t divisor)
{
  // The mapping runs in one direction, so its two ends bound everything between them. Columns 0 to
  // 7 with extent 100 and divisor 40 give 0 and 700 / 40 = 17. A negative divisor would turn the
  // direction round, hence the ordering of the ends.
  return Ordered(NearestSource(out.min, extent, divisor), NearestSource(out.max, extent, divisor));
}

}  // namespace

extern "C" int CvtNchwToNhwcHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output)
{
  Checks c(ctx);
  // Settled on its own, because the lines below read dimensions from both buffers. The later
  // checks are collected in `c` and looked at once before the launch.
  if (c.Null(output, "output").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const int32_t w = Dim(input, 0).extent;
  const int32_t h = Dim(input, 1).extent;
  const int32_t ch = Dim(input, 2).extent;
  // Picks the kernel: groups of 4 channels by 16 columns need at least that many of each, so 3
  // channels or 12 columns take the small one. The comparison is unsigned, so a negative extent
  // counts as large.
  const bool small = static_cast<uint32_t>(ch) < 4u || static_cast<uint32_t>(w) < 16u;
  // The small kernel goes through channels singly and gets the plain region; the other one takes
  // them in fours.
  const Range oc = small ? Roi(output, 0) : Tiled(output, 0, 4);
  // 4 or 16 columns, matching the thread counts across a block in the two launches below.
  const Range ox = Tiled(output, 1, small ? 4 : 16);
  const Range oy = Tiled(output, 2, 4);

  // Input dimensions are x, y, channel and output dimensions channel, x, y, so each output range
  // is asked of the input one place away: ox for 0, oy for 1, oc for 2.
  c.Query(input, kIn, 0, 0, false, 0, ox).Query(input, kIn, 1, 0, false, 0, oy).Query(input, kIn, 2, 0, false, 0, oc);
  c.Type(input, kIn, kHalideTypeHalf, 3).Type(output, kOut, kHalideTypeHalf, 3);
  c.Access(input, kIn, 0, ox).Access(input, kIn, 1, oy).Access(input, kIn, 2, oc);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0)
      .Eq("input.min.2", FieldValue(input, 2, kMin), "0", 0)
      .Eq("input.roi_min.2", FieldValue(input, 2, kRoiMin), "0", 0);
  // The output has to be the input's exact size with its axes reordered, and its region the whole
  // image. That is why w, h and ch, read from the input, can size the launch.
  c.Eq("output.stride.0", FieldValue(output, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(output, 0, kExtent), "input.extent.2", ch)
      .Eq("output.roi_min.0", FieldValue(output, 0, kRoiMin), "output.min.0", FieldValue(output, 0, kMin))
      .Eq("output.roi_extent.0", FieldValue(output, 0, kRoiExtent), "output.extent.0", FieldValue(output, 0, kExtent))
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0)
      .Eq("output.extent.1", FieldValue(output, 1, kExtent), "input.extent.0", w)
      .Eq("output.roi_min.1", FieldValue(output, 1, kRoiMin), "output.min.1", FieldValue(output, 1, kMin))
      .Eq("output.roi_extent.1", FieldValue(output, 1, kRoiExtent), "output.extent.1", FieldValue(output, 1, kExtent))
      .Eq("output.min.2", FieldValue(output, 2, kMin), "0", 0)
      .Eq("output.extent.2", FieldValue(output, 2, kExtent), "input.extent.1", h)
      .Eq("output.roi_min.2", FieldValue(output, 2, kRoiMin), "output.min.2", FieldValue(output, 2, kMin))
      .Eq("output.roi_extent.2", FieldValue(output, 2, kRoiExtent), "output.extent.2",
          FieldValue(output, 2, kExtent));
  c.Sizes(input, "input").Sizes(output, "output");
  c.Device(input).Device(output);
  // The one place where the checks since the null test are looked at; any failure among them ends
  // the call before a kernel starts.
  if (c.Failed()) {
    return c.Result();
  }

  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output);
  // These seven integers and the two buffers are common to both kernels; the larger one takes
  // three more after them, so a new shared argument has to go in before the branch.
  launch.Int(Dim(input, 1).stride);
  launch.Int(Dim(input, 2).stride);
  launch.Int(Dim(output, 0).roi_extent);
  launch.Int(Dim(output, 1).roi_extent);
  launch.Int(Dim(output, 2).roi_extent);
  launch.Int(Dim(output, 1).stride);
  launch.Int(Dim(output, 2).stride);
  int r = 0;
  // Rows go in fours for both kernels, rounded up: 10 rows give 13 >> 2 = 3 blocks.
  const int32_t by = ShrLogical(Add(h, 3), 2);
  if (small) {
    r = launch.Run(ctx, "CvtNchwToNhwcHalideGPU1", ShrLogical(Add(w, 3), 2), by, 1, 4, 4, 1);
  } else {
    // Full groups of four, the offset of the plane four from the end, and whether a partial group
    // remains. Six channels give 1, two plane strides and true, so the last group can start at
    // plane 2 and overlap the first; eight give 2, four plane strides and false.
    launch.Int(ShrLogical(ch, 2));
    launch.Int(Mul(Dim(input, 2).stride, Sub(ch, 4)));
    launch.Bool((Dim(output, 0).roi_extent & 3) != 0);
    // A width of 20 gives 35 >> 4 = 2 blocks of 16 columns.
    r = launch.Run(ctx, "CvtNchwToNhwcHalideGPU", ShrLogical(Add(w, 15), 4), by, 1, 16, 4, 1);
  }
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

extern "C" int FuseDreBrightDarkHalideGPU(HalideUserContext* ctx, HalideBufferDesc* netResultF16,
                                          HalideBufferDesc* output, float fuseRatio)
{
  Checks c(ctx);
  if (c.Null(output, "output").Null(netResultF16, "netResultF16").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer netResultF16";
  static const char* const kOut = "Output buffer output";
  HalideBufferDesc* net = netResultF16;

  // Channels are taken three at a time, columns in blocks of 16 and rows singly, the same split as
  // in the launch below.
  const Range oc = Tiled(output, 0, 3);
  const Range ox = Tiled(output, 1, 16);
  const Range oy = Roi(output, 2);

  // The channel is the input's last dimension, so only that one is asked for with a fixed extent
  // of 3.
  c.Query(net, kIn, 0, 0, false, 0, ox).Query(net, kIn, 1, 0, false, 0, oy).Query(net, kIn, 2, 0, true, 3, oc);
  c.Type(net, kIn, kHalideTypeHalf, 3).Type(output, kOut, kHalideTypeHalf, 3);
  c.Access(net, kIn, 0, ox).Access(net, kIn, 1, oy).Access(net, kIn, 2, oc);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  c.Eq("netResultF16.stride.0", FieldValue(net, 0, kStride), "1", 1)
      .Eq("netResultF16.min.0", FieldValue(net, 0, kMin), "0", 0)
      .Eq("netResultF16.roi_min.0", FieldValue(net, 0, kRoiMin), "0", 0)
      .Eq("netResultF16.min.1", FieldValue(net, 1, kMin), "0", 0)
      .Eq("netResultF16.roi_min.1", FieldValue(net, 1, kRoiMin), "0", 0)
      .Eq("netResultF16.min.2", FieldValue(net, 2, kMin), "0", 0)
      .Eq("netResultF16.extent.2", FieldValue(net, 2, kExtent), "3", 3)
      .Eq("netResultF16.roi_min.2", FieldValue(net, 2, kRoiMin), "netResultF16.min.2", FieldValue(net, 2, kMin))
      .Eq("netResultF16.roi_extent.2", FieldValue(net, 2, kRoiExtent), "netResultF16.extent.2",
          FieldValue(net, 2, kExtent));
  // The row count is tied to the input's, but the width is not: no constraint compares
  // output.extent.1 with the input. Whether the input is wide enough rests on the access check
  // with ox, and the kernel's width comes from the output region.
  c.Eq("output.stride.0", FieldValue(output, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(output, 0, kExtent), "3", 3)
      .Eq("output.roi_min.0", FieldValue(output, 0, kRoiMin), "output.min.0", FieldValue(output, 0, kMin))
      .Eq("output.roi_extent.0", FieldValue(output, 0, kRoiExtent), "output.extent.0", FieldValue(output, 0, kExtent))
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0)
      .Eq("output.roi_min.1", FieldValue(output, 1, kRoiMin), "0", 0)
      .Eq("output.min.2", FieldValue(output, 2, kMin), "0", 0)
      .Eq("output.extent.2", FieldValue(output, 2, kExtent), "netResultF16.extent.1", FieldValue(net, 1, kExtent))
      .Eq("output.roi_min.2", FieldValue(output, 2, kRoiMin), "output.min.2", FieldValue(output, 2, kMin))
      .Eq("output.roi_extent.2", FieldValue(output, 2, kRoiExtent), "output.extent.2",
          FieldValue(output, 2, kExtent));
  c.Sizes(net, "netResultF16").Sizes(output, "output");
  c.Device(net).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t re1 = Dim(output, 1).roi_extent;
  Launch launch;
  launch.Buffer(net);
  launch.Buffer(output);
  launch.Int(Dim(net, 1).stride);
  launch.Int(Dim(net, 2).stride);
  launch.Int(re1);
  launch.Int(Dim(output, 1).stride);
  launch.Int(Dim(output, 2).stride);
  // The ratio is handed over as a half, so the kernel works with it at that precision, whereas the
  // gamma pipeline passes its parameter as a float.
  launch.Half(fuseRatio);
  // The first axis stays at 1; columns run along the second and rows along the third. A region 40
  // wide gives 55 >> 4 = 3 blocks of 16 threads. Channels have no axis, which leaves each thread a
  // whole pixel of three. The input's row count serves here because the constraints make it equal
  // to the output's.
  const int r = launch.Run(ctx, "FuseDreBrightDarkHalideGPU", 1, Shr(Add(re1, 15), 4), Dim(net, 1).extent, 1, 16, 1);
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

extern "C" int NearestByOpcvMethodHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int dstWidth,
                                            int dstHeight, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(output, "output").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const Range oc = Roi(output, 0);
  // Eight columns, the number of threads in a block of the launch below.
  const Range ox = Tiled(output, 1, 8);
  const Range oy = Roi(output, 2);
  const int32_t iw = Dim(input, 1).extent;
  const int32_t ih = Dim(input, 2).extent;
  // The input is checked for the source pixels that are sampled, not for the output's own
  // coordinates. The target size is a separate parameter that is not compared with the output's
  // extent, so the output may hold just part of the scaled image: 16 columns of a target 40 wide,
  // from an input 100 wide, read columns 0 to 1500 / 40 = 37.
  const Range ix = NearestRange(ox, iw, dstWidth);
  const Range iy = NearestRange(oy, ih, dstHeight);

  c.Query(input, kIn, 0, 0, false, 0, oc).Query(input, kIn, 1, 0, false, 0, ix).Query(input, kIn, 2, 0, false, 0, iy);
  c.Type(input, kIn, kHalideTypeHalf, 3).Type(output, kOut, kHalideTypeHalf, 3);
  c.Access(input, kIn, 0, oc).Access(input, kIn, 1, ix).Access(input, kIn, 2, iy);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0)
      .Eq("input.min.2", FieldValue(input, 2, kMin), "0", 0)
      .Eq("input.roi_min.2", FieldValue(input, 2, kRoiMin), "0", 0);
  // Only the channel count has to agree with the input. Width and height are free, but the region
  // has to start at 0 in both.
  c.Eq("output.stride.0", FieldValue(output, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(output, 0, kExtent), "input.extent.0", FieldValue(input, 0, kExtent))
      .Eq("output.roi_min.0", FieldValue(output, 0, kRoiMin), "output.min.0", FieldValue(output, 0, kMin))
      .Eq("output.roi_extent.0", FieldValue(output, 0, kRoiExtent), "output.extent.0", FieldValue(output, 0, kExtent))
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0)
      .Eq("output.roi_min.1", FieldValue(output, 1, kRoiMin), "0", 0)
      .Eq("output.min.2", FieldValue(output, 2, kMin), "0", 0)
      .Eq("output.roi_min.2", FieldValue(output, 2, kRoiMin), "0", 0);
  c.Sizes(input, "input").Sizes(output, "output");
  c.Device(input).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  Launch launch;
  launch.Buffer(input);
  launch.Buffer(output);
  // The kernel needs the full source size as well as the target size, since the mapping and its
  // clamp use both.
  launch.Int(iw);
  launch.Int(ih);
  launch.Int(Dim(input, 1).stride);
  launch.Int(Dim(input, 2).stride);
  launch.Int(Dim(output, 0).roi_extent);
  launch.Int(Dim(output, 1).roi_extent);
  launch.Int(Dim(output, 1).stride);
  launch.Int(Dim(output, 2).stride);
  // Height goes before width here, the reverse of the function's own parameters. Both are plain
  // integers, so a swap would compile and scale the image wrongly.
  launch.Int(dstHeight);
  launch.Int(dstWidth);
  // 20 columns give 27 >> 3 = 3 blocks; rows are launched one by one.
  const int r = launch.Run(ctx, "NearestByOpcvMethodHalideGPU", Shr(Add(Dim(output, 1).roi_extent, 7), 3),
                           Dim(output, 2).roi_extent, 1, 8, 1, 1);
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

extern "C" int TransferModelHalideGPU(HalideUserContext* ctx, HalideBufferDesc* rgbInput, HalideBufferDesc* maskInput,
                                      HalideBufferDesc* rgbOutput, HalideBufferDesc* maskOutput)
{
  Checks c(ctx);
  if (c.Null(rgbOutput, "rgbOutput").Null(rgbInput, "rgbInput").Null(maskOutput, "maskOutput")
          .Null(maskInput, "maskInput")
          .Failed()) {
    return c.Result();
  }
  static const char* const kMi = "Input buffer maskInput";
  static const char* const kMo = "Output buffer maskOutput";
  static const char* const kRi = "Input buffer rgbInput";
  static const char* const kRo = "Output buffer rgbOutput";

  // The image ranges come from rgbOutput and the mask ranges from maskOutput, so the two transfers
  // are checked each against its own output region.
  const Range rx = Tiled(rgbOutput, 0, 8);
  const Range ry = Roi(rgbOutput, 1);
  const Range rc = Tiled(rgbOutput, 2, 3);
  const Range mx = Tiled(maskOutput, 0, 8);
  const Range my = Roi(maskOutput, 1);

  c.Query(maskInput, kMi, 0, 0, false, 0, mx).Query(maskInput, kMi, 1, 0, false, 0, my);
  c.Query(maskOutput, kMo, 0, 0, false, 0, mx).Query(maskOutput, kMo, 1, 0, false, 0, my);
  // The image goes from channel, x, y to x, y, channel, so rc applies to dimension 0 of the input
  // but to dimension 2 of the output.
  c.Query(rgbInput, kRi, 0, 0, true, 3, rc).Query(rgbInput, kRi, 1, 0, false, 0, rx)
      .Query(rgbInput, kRi, 2, 0, false, 0, ry);
  c.Query(rgbOutput, kRo, 0, 0, false, 0, rx).Query(rgbOutput, kRo, 1, 0, false, 0, ry)
      .Query(rgbOutput, kRo, 2, 0, true, 3, rc);
  c.Type(maskInput, kMi, kHalideTypeHalf, 2).Type(maskOutput, kMo, kHalideTypeHalf, 2);
  c.Type(rgbInput, kRi, kHalideTypeHalf, 3).Type(rgbOutput, kRo, kHalideTypeHalf, 3);
  c.Access(maskInput, kMi, 0, mx).Access(maskInput, kMi, 1, my);
  c.Access(maskOutput, kMo, 0, mx).Access(maskOutput, kMo, 1, my);
  c.Access(rgbInput, kRi, 0, rc).Access(rgbInput, kRi, 1, rx).Access(rgbInput, kRi, 2, ry);
  c.Access(rgbOutput, kRo, 0, rx).Access(rgbOutput, kRo, 1, ry).Access(rgbOutput, kRo, 2, rc);

  const HalideBufferDesc* mi = maskInput;
  const HalideBufferDesc* mo = maskOutput;
  const HalideBufferDesc* ri = rgbInput;
  const HalideBufferDesc* ro = rgbOutput;
  // The input mask has to match the input image in width and height, one mask value per pixel. The
  // first launch leans on this when it takes its size from the mask.
  c.Eq("maskInput.stride.0", FieldValue(mi, 0, kStride), "1", 1)
      .Eq("maskInput.min.0", FieldValue(mi, 0, kMin), "0", 0)
      .Eq("maskInput.extent.0", FieldValue(mi, 0, kExtent), "rgbInput.extent.1", FieldValue(ri, 1, kExtent))
      .Eq("maskInput.roi_min.0", FieldValue(mi, 0, kRoiMin), "maskInput.min.0", FieldValue(mi, 0, kMin))
      .Eq("maskInput.roi_extent.0", FieldValue(mi, 0, kRoiExtent), "maskInput.extent.0", FieldValue(mi, 0, kExtent))
      .Eq("maskInput.min.1", FieldValue(mi, 1, kMin), "0", 0)
      .Eq("maskInput.extent.1", FieldValue(mi, 1, kExtent), "rgbInput.extent.2", FieldValue(ri, 2, kExtent))
      .Eq("maskInput.roi_min.1", FieldValue(mi, 1, kRoiMin), "maskInput.min.1", FieldValue(mi, 1, kMin))
      .Eq("maskInput.roi_extent.1", FieldValue(mi, 1, kRoiExtent), "maskInput.extent.1", FieldValue(mi, 1, kExtent));
  // The extents of the output mask are tied to nothing, so the second launch uses this buffer's
  // own region, and the access checks see to it that the input mask covers it.
  c.Eq("maskOutput.stride.0", FieldValue(mo, 0, kStride), "1", 1)
      .Eq("maskOutput.min.0", FieldValue(mo, 0, kMin), "0", 0)
      .Eq("maskOutput.roi_min.0", FieldValue(mo, 0, kRoiMin), "0", 0)
      .Eq("maskOutput.min.1", FieldValue(mo, 1, kMin), "0", 0)
      .Eq("maskOutput.roi_min.1", FieldValue(mo, 1, kRoiMin), "0", 0);
  c.Eq("rgbInput.stride.0", FieldValue(ri, 0, kStride), "1", 1)
      .Eq("rgbInput.min.0", FieldValue(ri, 0, kMin), "0", 0)
      .Eq("rgbInput.extent.0", FieldValue(ri, 0, kExtent), "3", 3)
      .Eq("rgbInput.roi_min.0", FieldValue(ri, 0, kRoiMin), "rgbInput.min.0", FieldValue(ri, 0, kMin))
      .Eq("rgbInput.roi_extent.0", FieldValue(ri, 0, kRoiExtent), "rgbInput.extent.0", FieldValue(ri, 0, kExtent))
      .Eq("rgbInput.stride.1", FieldValue(ri, 1, kStride), "3", 3)
      .Eq("rgbInput.min.1", FieldValue(ri, 1, kMin), "0", 0)
      .Eq("rgbInput.roi_min.1", FieldValue(ri, 1, kRoiMin), "0", 0)
      .Eq("rgbInput.min.2", FieldValue(ri, 2, kMin), "0", 0)
      .Eq("rgbInput.roi_min.2", FieldValue(ri, 2, kRoiMin), "0", 0);
  // The planar image has to be the full size of the input with three planes, and its region the
  // whole of it.
  c.Eq("rgbOutput.stride.0", FieldValue(ro, 0, kStride), "1", 1)
      .Eq("rgbOutput.min.0", FieldValue(ro, 0, kMin), "0", 0)
      .Eq("rgbOutput.extent.0", FieldValue(ro, 0, kExtent), "rgbInput.extent.1", FieldValue(ri, 1, kExtent))
      .Eq("rgbOutput.roi_min.0", FieldValue(ro, 0, kRoiMin), "rgbOutput.min.0", FieldValue(ro, 0, kMin))
      .Eq("rgbOutput.roi_extent.0", FieldValue(ro, 0, kRoiExtent), "rgbOutput.extent.0", FieldValue(ro, 0, kExtent))
      .Eq("rgbOutput.min.1", FieldValue(ro, 1, kMin), "0", 0)
      .Eq("rgbOutput.extent.1", FieldValue(ro, 1, kExtent), "rgbInput.extent.2", FieldValue(ri, 2, kExtent))
      .Eq("rgbOutput.roi_min.1", FieldValue(ro, 1, kRoiMin), "rgbOutput.min.1", FieldValue(ro, 1, kMin))
      .Eq("rgbOutput.roi_extent.1", FieldValue(ro, 1, kRoiExtent), "rgbOutput.extent.1", FieldValue(ro, 1, kExtent))
      .Eq("rgbOutput.min.2", FieldValue(ro, 2, kMin), "0", 0)
      .Eq("rgbOutput.extent.2", FieldValue(ro, 2, kExtent), "3", 3)
      .Eq("rgbOutput.roi_min.2", FieldValue(ro, 2, kRoiMin), "rgbOutput.min.2", FieldValue(ro, 2, kMin))
      .Eq("rgbOutput.roi_extent.2", FieldValue(ro, 2, kRoiExtent), "rgbOutput.extent.2", FieldValue(ro, 2, kExtent));
  c.Sizes(mi, "maskInput").Sizes(mo, "maskOutput").Sizes(ri, "rgbInput").Sizes(ro, "rgbOutput");
  // Only the image pair is brought to the device here; the mask pair follows once the image kernel
  // has been launched.
  c.Device(rgbInput).Device(rgbOutput);
  if (c.Failed()) {
    return c.Result();
  }

  // Equal to the image width through the constraints above, so it can size the image launch as
  // well.
  const int32_t maskWidth = Dim(mi, 0).extent;
  Launch planar;
  planar.Buffer(rgbInput);
  planar.Buffer(rgbOutput);
  planar.Int(Dim(ri, 2).stride);
  planar.Int(Dim(ro, 0).roi_extent);
  planar.Int(Dim(ro, 1).stride);
  planar.Int(Dim(ro, 2).stride);
  // Full blocks of 8 columns, rounded down, against the rounded-up count in the launch: a width of
  // 20 gives 2 full blocks out of 27 >> 3 = 3. The three threads on the last axis stand for the
  // three channels.
  planar.Int(ShrLogical(maskWidth, 3));
  int r = planar.Run(ctx, "TransferModelHalideGPU", ShrLogical(Add(maskWidth, 7), 3), Dim(mi, 1).extent, 1, 8, 1, 3);
  if (r != 0) {
    return r;
  }
  // Marked before the mask work starts. If a later step fails, the call returns an error, yet the
  // image output is already recorded as newer on the device.
  SetDeviceDirty(rgbOutput);

  // `c` held no failure when it was last read, so a failure found now comes from one of these two
  // copies.
  if (c.Device(maskInput).Device(maskOutput).Failed()) {
    return c.Result();
  }
  const int32_t re0 = Dim(mo, 0).roi_extent;
  Launch mask;
  mask.Buffer(maskInput);
  mask.Buffer(maskOutput);
  mask.Int(Dim(mi, 1).stride);
  mask.Int(re0);
  mask.Int(Dim(mo, 1).stride);
  // Full groups of 8 columns. The shift keeps the sign, so a negative extent would give a negative
  // count, which Max turns into 0.
  mask.Int(Max(Shr(re0, 3), 0));
  // Blocks have a single thread here, yet columns are still counted in eights, so one thread
  // covers 8 mask values of a row: a region 20 wide gives 3 threads per row, two of them full.
  r = mask.Run(ctx, "TransferModelHalideGPU1", Shr(Add(re0, 7), 3), Dim(mo, 1).roi_extent, 1, 1, 1, 1);
  if (r == 0) {
    SetDeviceDirty(maskOutput);
  }
  return r;
}
