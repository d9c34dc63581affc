// Gain pipelines on 16-bit data: digital gain with a high-frequency plane,
// the local-contrast gains (planar in, interleaved out, channels reversed)
// and the brightness normalisation of a 16-bit plane through a table.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "halide/pipelines/checks_more.h"
#include "quilex/halide/pipelines_more.h"

using namespace QRX::HalidePipeline;

namespace {

// Runs four GPU kernels that apply gains to 16-bit images. Each entry point derives the index
// ranges its kernel touches from the output's region of interest, passes them and the required
// layout through one Checks object, and reads the verdict before launching. The null checks are
// read on their own first, because later steps use the records. Scalars and buffers then enter a
// Launch in the kernel's argument order, and the output is marked dirty on the device after a run
// that returned 0.
Range Roi(const HalideBufferDesc* b, int d) { return UntiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent); }
Range Tiled(const HalideBufferDesc* b, int d, int32_t tile)
{
  // With tile 4, a region of 10 from 0 gives 0..9, but a region of 3 gives -1..2: a region smaller
  // than one tile reaches back before its start and fails the access check of a dimension that
  // begins there.
  return TiledRange(Dim(b, d).roi_min, Dim(b, d).roi_extent, tile);
}

/* The planar uint16 input {x, y, channel} of the local-contrast gains:
 * whole image, three channels. */
void CheckLacInput(Checks& c, const HalideBufferDesc* in)
{
  // The strides of dimensions 1 and 2 are left free, so rows and planes may be padded; the entry
  // points pass both strides to the kernel for that reason.
  c.Eq("input.stride.0", FieldValue(in, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(in, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(in, 0, kRoiMin), "input.min.0", FieldValue(in, 0, kMin))
      .Eq("input.roi_extent.0", FieldValue(in, 0, kRoiExtent), "input.extent.0", FieldValue(in, 0, kExtent))
      .Eq("input.min.1", FieldValue(in, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(in, 1, kRoiMin), "input.min.1", FieldValue(in, 1, kMin))
      .Eq("input.roi_extent.1", FieldValue(in, 1, kRoiExtent), "input.extent.1", FieldValue(in, 1, kExtent))
      .Eq("input.min.2", FieldValue(in, 2, kMin), "0", 0)
      .Eq("input.extent.2", FieldValue(in, 2, kExtent), "3", 3)
      .Eq("input.roi_min.2", FieldValue(in, 2, kRoiMin), "input.min.2", FieldValue(in, 2, kMin))
      .Eq("input.roi_extent.2", FieldValue(in, 2, kRoiExtent), "input.extent.2", FieldValue(in, 2, kExtent));
}

/* The interleaved uint16 output {channel, x, y} of the same width and
 * height as the input. */
void CheckLacOutput(Checks& c, const HalideBufferDesc* out, const HalideBufferDesc* in)
{
  // The channel comes first here, so output dimensions 1 and 2 are matched with input dimensions 0
  // and 1. The region must start at 0, but its extent in x and y is not pinned, nor is the row
  // stride. The launches therefore take their sizes from roi_extent and pass stride 2.
  c.Eq("output.stride.0", FieldValue(out, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(out, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(out, 0, kExtent), "3", 3)
      .Eq("output.roi_min.0", FieldValue(out, 0, kRoiMin), "output.min.0", FieldValue(out, 0, kMin))
      .Eq("output.roi_extent.0", FieldValue(out, 0, kRoiExtent), "output.extent.0", FieldValue(out, 0, kExtent))
      .Eq("output.stride.1", FieldValue(out, 1, kStride), "3", 3)
      .Eq("output.min.1", FieldValue(out, 1, kMin), "0", 0)
      .Eq("output.extent.1", FieldValue(out, 1, kExtent), "input.extent.0", FieldValue(in, 0, kExtent))
      .Eq("output.roi_min.1", FieldValue(out, 1, kRoiMin), "0", 0)
      .Eq("output.min.2", FieldValue(out, 2, kMin), "0", 0)
      .Eq("output.extent.2", FieldValue(out, 2, kExtent), "input.extent.1", FieldValue(in, 1, kExtent))
      .Eq("output.roi_min.2", FieldValue(out, 2, kRoiMin), "0", 0);
}

/* The regions of the local-contrast gains: output {channel, x, y} with x and
 * y in tiles of 4; the input reads channel 2 - k for output channel k. */
struct LacRegions {
  // oc, ox and oy are the output's channels, columns and rows; ic holds the input channels that
  // are read for oc.
  Range oc, ox, oy, ic;
};
LacRegions LacRegionsOf(const HalideBufferDesc* out)
{
  LacRegions g;
  g.oc = Roi(out, 0);
  g.ox = Tiled(out, 1, 4);
  g.oy = Tiled(out, 2, 4);
  // Reversing the channels also swaps the ends of the range: output channels 0..1 read input
  // channels 1..2, so the minimum comes from oc.max.
  g.ic = Range{Sub(2, g.oc.max), Sub(2, g.oc.min)};
  return g;
}

/* trunc(gain * 1024), saturated to int32; NaN gives 0. */
int32_t Q10(float gain)
{
  // A gain of 1.5 becomes 1536. The bounds below are tested before the cast because converting a
  // float outside the int32 range is undefined; infinities are caught there too.
  const float v = gain * 1024.0f;
  if (std::isnan(v)) {
    return 0;
  }
  if (v >= 2147483648.0f) {
    return kMaxInt32;
  }
  if (v <= -2147483648.0f) {
    return -kMaxInt32 - 1;
  }
  return static_cast<int32_t>(v);
}

/* The table index of a 16-bit value v: the Q10 gain k above the black level,
 * clamped to [0, maxLevel] (wrapping 32-bit arithmetic, as the kernel). */
int32_t TableIndex(int32_t v, int32_t black, int32_t maxLevel, int32_t k)
{
  // Values below the black level count as black. With v 1064, black 64 and k 1536, above is 1000,
  // the product 1536000, and adding 512 (half of 1024, for rounding) and shifting gives 1500, so
  // the index is 1564 before the clamp.
  const int32_t above = Max(Sub(v, black), 0);
  const int32_t idx = Add(black, Shr(Add(Mul(above, k), 512), 10));
  // The lower bound is applied last, so a negative maxLevel gives index 0 rather than a negative
  // one.
  return Max(Min(idx, maxLevel), 0);
}

/* The table indices of every 16-bit value: the indices of 0 and 65535
 * (lower end first) where the 32-bit index arithmetic cannot wrap, so that
 * the index is monotonic in v; otherwise the whole clamp range
 * [0, max(maxLevel, 0)], since a wrapped index may land anywhere in it. */
Range TableRange(int32_t black, int32_t maxLevel, int32_t k)
{
  // The bounds are worked out in 64 bits so that the test for wrapping cannot wrap itself. With
  // black 0, k up to 32768 (a gain of 32) stays within the limit: 65535 * 32768 + 512 is
  // 2147451392. At 32769 the limit is passed and the whole clamp range is returned.
  const int64_t maxAbove = std::max<int64_t>(65535 - static_cast<int64_t>(black), 0);
  const int64_t maxProduct = maxAbove * std::abs(static_cast<int64_t>(k)) + 512;
  const int64_t maxIndex = static_cast<int64_t>(black) + (maxProduct >> 10);
  // The extra 1 allows for the right shift, which rounds a negative product down.
  const int64_t minIndex = static_cast<int64_t>(black) - (maxProduct >> 10) - 1;
  if (maxProduct > kMaxInt32 || maxIndex > kMaxInt32 || minIndex < -static_cast<int64_t>(kMaxInt32) - 1) {
    return Range{0, Max(maxLevel, 0)};
  }
  // A negative k makes the index fall as v rises, so the ends are swapped to keep min no greater
  // than max. For black 64, maxLevel 1023 and k 1024 the result is 64..1023.
  return Range{TableIndex(k < 0 ? 65535 : 0, black, maxLevel, k), TableIndex(k < 0 ? 0 : 65535, black, maxLevel, k)};
}

}  // namespace

// Input and output are interleaved {channel, x, y} images of identical layout, and
// wideModeYHighFreq is a signed plane with one value per pixel. Work is split into tiles of 4 x 2
// pixels.
extern "C" int FusionDgainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input,
                                    HalideBufferDesc* wideModeYHighFreq, int dgain, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(wideModeYHighFreq, "wideModeYHighFreq").Null(output, "output").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  static const char* const kHf = "Input buffer wideModeYHighFreq";
  HalideBufferDesc* hf = wideModeYHighFreq;

  const Range oc = Roi(output, 0);
  const Range ox = Tiled(output, 1, 4);
  const Range oy = Tiled(output, 2, 2);

  // The channel dimension is queried with its fixed extent of 3; x and y pass no extent, because
  // the image size is not an argument of this pipeline.
  c.Query(input, kIn, 0, 0, true, 3, oc).Query(input, kIn, 1, 0, false, 0, ox).Query(input, kIn, 2, 0, false, 0, oy);
  c.Query(hf, kHf, 0, 0, false, 0, ox).Query(hf, kHf, 1, 0, false, 0, oy);
  c.Type(input, kIn, kHalideTypeUInt16, 3).Type(output, kOut, kHalideTypeUInt16, 3).Type(hf, kHf, kHalideTypeInt16, 2);
  c.Access(input, kIn, 0, oc).Access(input, kIn, 1, ox).Access(input, kIn, 2, oy);
  c.Access(output, kOut, 0, oc).Access(output, kOut, 1, ox).Access(output, kOut, 2, oy);
  c.Access(hf, kHf, 0, ox).Access(hf, kHf, 1, oy);
  // Stride 1 and extent 3 for the channels with stride 3 for the pixels mean that pixels are
  // packed with no gap. The row stride is free and goes to the kernel as an argument.
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.extent.0", FieldValue(input, 0, kExtent), "3", 3)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "input.min.0", FieldValue(input, 0, kMin))
      .Eq("input.roi_extent.0", FieldValue(input, 0, kRoiExtent), "input.extent.0", FieldValue(input, 0, kExtent))
      .Eq("input.stride.1", FieldValue(input, 1, kStride), "3", 3)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "input.min.1", FieldValue(input, 1, kMin))
      .Eq("input.roi_extent.1", FieldValue(input, 1, kRoiExtent), "input.extent.1", FieldValue(input, 1, kExtent))
      .Eq("input.min.2", FieldValue(input, 2, kMin), "0", 0)
      .Eq("input.roi_min.2", FieldValue(input, 2, kRoiMin), "input.min.2", FieldValue(input, 2, kMin))
      .Eq("input.roi_extent.2", FieldValue(input, 2, kRoiExtent), "input.extent.2", FieldValue(input, 2, kExtent));
  c.Same(output, "output", input, "input", 3);
  // The plane has no channel dimension, so its dimensions 0 and 1 must match the input's 1 and 2.
  c.Eq("wideModeYHighFreq.stride.0", FieldValue(hf, 0, kStride), "1", 1)
      .Eq("wideModeYHighFreq.min.0", FieldValue(hf, 0, kMin), "0", 0)
      .Eq("wideModeYHighFreq.extent.0", FieldValue(hf, 0, kExtent), "input.extent.1", FieldValue(input, 1, kExtent))
      .Eq("wideModeYHighFreq.roi_min.0", FieldValue(hf, 0, kRoiMin), "wideModeYHighFreq.min.0", FieldValue(hf, 0, kMin))
      .Eq("wideModeYHighFreq.roi_extent.0", FieldValue(hf, 0, kRoiExtent), "wideModeYHighFreq.extent.0",
          FieldValue(hf, 0, kExtent))
      .Eq("wideModeYHighFreq.min.1", FieldValue(hf, 1, kMin), "0", 0)
      .Eq("wideModeYHighFreq.extent.1", FieldValue(hf, 1, kExtent), "input.extent.2", FieldValue(input, 2, kExtent))
      .Eq("wideModeYHighFreq.roi_min.1", FieldValue(hf, 1, kRoiMin), "wideModeYHighFreq.min.1", FieldValue(hf, 1, kMin))
      .Eq("wideModeYHighFreq.roi_extent.1", FieldValue(hf, 1, kRoiExtent), "wideModeYHighFreq.extent.1",
          FieldValue(hf, 1, kExtent));
  // The output needs no size check of its own, as Same has tied its fields to the input's.
  c.Sizes(input, "input").Sizes(hf, "wideModeYHighFreq");
  c.Device(input).Device(output).Device(hf);
  if (c.Failed()) {
    return c.Result();
  }

  // The regions are constrained to the whole image, so the extents serve as the launch size.
  const int32_t w = Dim(input, 1).extent;
  const int32_t h = Dim(input, 2).extent;
  Launch launch;
  // dgain goes to the kernel as the caller gave it, with no conversion such as Q10.
  launch.Int(dgain);
  launch.Int(w);
  launch.Int(Dim(input, 2).stride);
  // This is the first row of a tile of 2 that ends at the last row: for 7 rows it is 5. It agrees
  // with the range from Tiled, whose last tile is moved back.
  launch.Int(Sub(h, 2));
  launch.Int(Shr(w, 2));
  launch.Int(Dim(hf, 1).stride);
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Buffer(hf);
  // The group counts are rounded up, so 10 x 7 pixels take 3 x 4 groups. The logical shift keeps
  // the row count positive even if h + 1 wraps. Whatever nonzero code the run returns, the caller
  // gets -23.
  if (launch.Run(ctx, "FusionDgainHalideGPU", Shr(Add(w, 3), 2), ShrLogical(Add(h, 1), 1), 1, 4, 2, 1) != 0) {
    return -23;
  }
  SetDeviceDirty(output);
  return 0;
}

// Takes two planar images of the same layout and a table of 256 entries, and writes an interleaved
// image with the channels reversed. All sizes follow from the output's region.
extern "C" int LacFusionGainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* dGainData,
                                      HalideBufferDesc* ratio, int lacParam0, int lacParam1, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(ratio, "ratio").Null(output, "output").Null(input, "input").Null(dGainData, "dGainData").Failed()) {
    return c.Result();
  }
  static const char* const kGain = "Input buffer dGainData";
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  static const char* const kRatio = "Input buffer ratio";

  const LacRegions g = LacRegionsOf(output);
  // The whole table is requested whatever the image holds, so a shorter one is refused.
  const Range rr{0, 255};
  c.Query(input, kIn, 0, 0, false, 0, g.ox).Query(input, kIn, 1, 0, false, 0, g.oy).Query(input, kIn, 2, 0, true, 3, g.ic);
  c.Query(ratio, kRatio, 0, 0, true, 256, rr);
  c.Type(dGainData, kGain, kHalideTypeUInt16, 3).Type(input, kIn, kHalideTypeUInt16, 3);
  c.Type(output, kOut, kHalideTypeUInt16, 3).Type(ratio, kRatio, kHalideTypeUInt16, 1);
  // The planar inputs are {x, y, channel}, so the output's ranges are applied in a different
  // order: ox and oy to dimensions 0 and 1, and the reversed ic to dimension 2.
  c.Access(dGainData, kGain, 0, g.ox).Access(dGainData, kGain, 1, g.oy).Access(dGainData, kGain, 2, g.ic);
  c.Access(input, kIn, 0, g.ox).Access(input, kIn, 1, g.oy).Access(input, kIn, 2, g.ic);
  c.Access(output, kOut, 0, g.oc).Access(output, kOut, 1, g.ox).Access(output, kOut, 2, g.oy);
  c.Access(ratio, kRatio, 0, rr);
  // Tying dGainData to the input lets the one call of CheckLacInput pin both images, and lets one
  // pair of strides in the launch describe both.
  c.Same(dGainData, "dGainData", input, "input", 3);
  CheckLacInput(c, input);
  CheckLacOutput(c, output, input);
  c.Eq("ratio.stride.0", FieldValue(ratio, 0, kStride), "1", 1)
      .Eq("ratio.min.0", FieldValue(ratio, 0, kMin), "0", 0)
      .Eq("ratio.extent.0", FieldValue(ratio, 0, kExtent), "256", 256)
      .Eq("ratio.roi_min.0", FieldValue(ratio, 0, kRoiMin), "ratio.min.0", FieldValue(ratio, 0, kMin))
      .Eq("ratio.roi_extent.0", FieldValue(ratio, 0, kRoiExtent), "ratio.extent.0", FieldValue(ratio, 0, kExtent));
  // The input is covered by the check of dGainData, which has the same strides and extents.
  c.Sizes(dGainData, "dGainData").Sizes(output, "output");
  c.Device(dGainData).Device(input).Device(output).Device(ratio);
  if (c.Failed()) {
    return c.Result();
  }

  // The output's region may be smaller than its extent, so the launch is sized by the region.
  const int32_t re1 = Dim(output, 1).roi_extent;
  const int32_t re2 = Dim(output, 2).roi_extent;
  Launch launch;
  launch.Int(lacParam0);
  launch.Int(lacParam1);
  launch.Int(Dim(input, 1).stride);
  launch.Int(Dim(input, 2).stride);
  launch.Int(Dim(output, 2).stride);
  // The start of the last tile of 4 in each direction, rows before columns: a region 10 high gives
  // 6, for rows 6..9. The order of these two arguments is the reverse of the group counts below.
  launch.Int(Sub(re2, 4));
  launch.Int(Sub(re1, 4));
  launch.Buffer(dGainData);
  launch.Buffer(input);
  launch.Buffer(output);
  launch.Buffer(ratio);
  if (launch.Run(ctx, "LacFusionGainHalideGPU", Shr(Add(re1, 3), 2), Shr(Add(re2, 3), 2), 1, 4, 4, 1) != 0) {
    return -23;
  }
  SetDeviceDirty(output);
  return 0;
}

// Works like LacFusionGainHalideGPU with a single image and no table: the same regions, layout
// checks and 4 x 4 tiles, but one parameter and a shorter argument list.
extern "C" int LacGainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int lacParam0, HalideBufferDesc* output)
{
  Checks c(ctx);
  if (c.Null(output, "output").Null(input, "input").Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const LacRegions g = LacRegionsOf(output);
  c.Query(input, kIn, 0, 0, false, 0, g.ox).Query(input, kIn, 1, 0, false, 0, g.oy).Query(input, kIn, 2, 0, true, 3, g.ic);
  c.Type(input, kIn, kHalideTypeUInt16, 3).Type(output, kOut, kHalideTypeUInt16, 3);
  c.Access(input, kIn, 0, g.ox).Access(input, kIn, 1, g.oy).Access(input, kIn, 2, g.ic);
  c.Access(output, kOut, 0, g.oc).Access(output, kOut, 1, g.ox).Access(output, kOut, 2, g.oy);
  CheckLacInput(c, input);
  CheckLacOutput(c, output, input);
  c.Sizes(input, "input").Sizes(output, "output");
  c.Device(input).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  // These two must come from the output, as its region is not tied to the input's size.
  const int32_t re1 = Dim(output, 1).roi_extent;
  const int32_t re2 = Dim(output, 2).roi_extent;
  Launch launch;
  launch.Int(lacParam0);
  launch.Int(Dim(input, 1).stride);
  launch.Int(Dim(input, 2).stride);
  launch.Int(Dim(output, 2).stride);
  launch.Int(Sub(re2, 4));
  launch.Int(Sub(re1, 4));
  launch.Buffer(input);
  launch.Buffer(output);
  // Rounding up gives a partial last tile its own group: a region of 10 x 10 runs 3 x 3 groups of
  // 4 x 4.
  if (launch.Run(ctx, "LacGainHalideGPU", Shr(Add(re1, 3), 2), Shr(Add(re2, 3), 2), 1, 4, 4, 1) != 0) {
    return -23;
  }
  SetDeviceDirty(output);
  return 0;
}

// Turns a uint16 plane into a uint8 plane through gammaTable. Unlike the other entry points here,
// it hands back the run's own code on failure instead of -23.
extern "C" int RunBrightnessNormalizeHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input,
                                               HalideBufferDesc* gammaTable, int maxLevel, int blackLevel,
                                               HalideBufferDesc* output, float gain)
{
  // The gain is converted once, and the same k serves the table range that is checked and the
  // kernel's argument, so the two cannot disagree.
  const int32_t k = Q10(gain);
  Checks c(ctx);
  if (c.Null(output, "output").Null(input, "input").Null(gammaTable, "gammaTable").Failed()) {
    return c.Result();
  }
  static const char* const kTable = "Input buffer gammaTable";
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  // Tiles are 64 x 16. A region 40 wide would need columns -24..39, and since min must be 0 it is
  // refused: the region has to be at least one tile in each direction.
  const Range ox = Tiled(output, 0, 64);
  const Range oy = Tiled(output, 1, 16);
  const Range tr = TableRange(blackLevel, maxLevel, k);

  c.Query(gammaTable, kTable, 0, 0, false, 0, tr);
  c.Query(input, kIn, 0, 0, false, 0, ox).Query(input, kIn, 1, 0, false, 0, oy);
  c.Type(gammaTable, kTable, kHalideTypeUInt8, 1).Type(input, kIn, kHalideTypeUInt16, 2);
  c.Type(output, kOut, kHalideTypeUInt8, 2);
  c.Access(gammaTable, kTable, 0, tr);
  c.Access(input, kIn, 0, ox).Access(input, kIn, 1, oy).Access(output, kOut, 0, ox).Access(output, kOut, 1, oy);
  // The table's extent is not fixed; the access check has already made sure that it covers the
  // range in tr. The planes must share strides and extents, while the output's region may be
  // smaller than the plane.
  c.Eq("gammaTable.stride.0", FieldValue(gammaTable, 0, kStride), "1", 1)
      .Eq("gammaTable.min.0", FieldValue(gammaTable, 0, kMin), "0", 0)
      .Eq("gammaTable.roi_min.0", FieldValue(gammaTable, 0, kRoiMin), "0", 0)
      .Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0)
      .Eq("output.stride.0", FieldValue(output, 0, kStride), "input.stride.0", FieldValue(input, 0, kStride))
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(output, 0, kExtent), "input.extent.0", FieldValue(input, 0, kExtent))
      .Eq("output.roi_min.0", FieldValue(output, 0, kRoiMin), "0", 0)
      .Eq("output.stride.1", FieldValue(output, 1, kStride), "input.stride.1", FieldValue(input, 1, kStride))
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0)
      .Eq("output.extent.1", FieldValue(output, 1, kExtent), "input.extent.1", FieldValue(input, 1, kExtent))
      .Eq("output.roi_min.1", FieldValue(output, 1, kRoiMin), "0", 0);
  // The output has the input's strides and extents, so this one check holds for it as well.
  c.Sizes(input, "input");
  c.Device(gammaTable).Device(input).Device(output);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t re0 = Dim(output, 0).roi_extent;
  const int32_t re1 = Dim(output, 1).roi_extent;
  Launch launch;
  launch.Buffer(input);
  launch.Buffer(gammaTable);
  launch.Buffer(output);
  launch.Int(blackLevel);
  launch.Int(Dim(input, 1).stride);
  launch.Int(maxLevel);
  launch.Int(re0);
  launch.Int(re1);
  // Counts the whole tiles of 64 columns, where the launch below rounds up: 200 columns give 3
  // here and 4 groups there. Max turns a negative region into 0.
  launch.Int(Max(Shr(re0, 6), 0));
  launch.Int(k);
  // Sixteen threads across a tile of 64 columns leave 4 columns to each, and the 16 rows get one
  // thread row each.
  const int r = launch.Run(ctx, "RunBrightnessNormalizeHalideGPU", Shr(Add(re0, 63), 6), Shr(Add(re1, 15), 4), 1, 16,
                           16, 1);
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}
