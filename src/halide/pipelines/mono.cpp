// Mono-plane pipelines: the guide plane of a one-channel image and the
// gradients of an 8-bit image.
#include "halide/pipelines/checks_more.h"
#include "quilex/halide/pipelines_more.h"

using namespace QRX::HalidePipeline;

namespace {

// A weight vector bundled with the strings and length its checks need, so that ccm, mix, shift and
// slopes can all go through CheckWeights. It borrows its pointers and owns nothing.
struct Weights {
  const HalideBufferDesc* buf;
  // Used by the caller for Query, Type and Access; CheckWeights itself does not read it.
  const char* label;
  // CheckWeights picks these by position, so the order is fixed: stride, min, extent, roi_min,
  // roi_extent.
  const char* field[5];
  // The same number as extent, written as text; the two have to be changed together.
  const char* extentText;
  int32_t extent;
};

/* A dense one-dimensional weight vector of exactly `extent` values. */
void CheckWeights(Checks& c, const Weights& w)
{
  // The first three checks pin stride 1, min 0 and the exact length. The last two compare the
  // region of interest with the buffer's own min and extent, reusing field[1] and field[2] as the
  // text of the expected value. For ccm this leaves entries 0 and 1, with a region of min 0 and
  // extent 2.
  c.Eq(w.field[0], FieldValue(w.buf, 0, kStride), "1", 1)
      .Eq(w.field[1], FieldValue(w.buf, 0, kMin), "0", 0)
      .Eq(w.field[2], FieldValue(w.buf, 0, kExtent), w.extentText, w.extent)
      .Eq(w.field[3], FieldValue(w.buf, 0, kRoiMin), w.field[1], FieldValue(w.buf, 0, kMin))
      .Eq(w.field[4], FieldValue(w.buf, 0, kRoiExtent), w.field[2], FieldValue(w.buf, 0, kExtent));
}

// Range bounds are inclusive, so one step is taken off the lower bound and one added to the upper:
// 1..16 becomes 0..17.
Range Widened(Range r) { return Range{Sub(r.min, 1), Add(r.max, 1)}; }

}  // namespace

// Fills the whole output plane from an input plane of the same size, with two 2-value and two
// 16-value weight vectors, all in half precision. The ranges come from the output's region, the
// checks collect in c, and a single launch follows. The caller gets either the result of the
// checks or that of the launch.
extern "C" int GuidemonoHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                                  HalideBufferDesc* shift, HalideBufferDesc* slopes, HalideBufferDesc* mix,
                                  HalideBufferDesc* output)
{
  Checks c(ctx);
  // Everything below reads the descriptors through Dim and FieldValue, so all six pointers have to
  // be tested first.
  if (c.Null(slopes, "slopes").Null(shift, "shift").Null(output, "output").Null(mix, "mix").Null(input, "input")
          .Null(ccm, "ccm")
          .Failed()) {
    return c.Result();
  }
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";
  const Weights wCcm{ccm, "Input buffer ccm",
                     {"ccm.stride.0", "ccm.min.0", "ccm.extent.0", "ccm.roi_min.0", "ccm.roi_extent.0"}, "2", 2};
  const Weights wMix{mix, "Input buffer mix",
                     {"mix.stride.0", "mix.min.0", "mix.extent.0", "mix.roi_min.0", "mix.roi_extent.0"}, "2", 2};
  const Weights wShift{shift, "Input buffer shift",
                       {"shift.stride.0", "shift.min.0", "shift.extent.0", "shift.roi_min.0", "shift.roi_extent.0"},
                       "16", 16};
  const Weights wSlopes{
      slopes,
      "Input buffer slopes",
      {"slopes.stride.0", "slopes.min.0", "slopes.extent.0", "slopes.roi_min.0", "slopes.roi_extent.0"},
      "16",
      16};

  // Tiles are 64 columns by 2 rows, the same sizes the group counts at the launch divide by. A
  // change to one has to be made in the other.
  const Range ox = TiledRange(Dim(output, 0).roi_min, Dim(output, 0).roi_extent, 64);
  const Range oy = TiledRange(Dim(output, 1).roi_min, Dim(output, 1).roi_extent, 2);
  const Range two{0, 1};
  const Range sixteen{0, 15};

  c.Query(ccm, wCcm.label, 0, 0, true, 2, two);
  c.Query(input, kIn, 0, 0, false, 0, ox).Query(input, kIn, 1, 0, false, 0, oy);
  c.Query(mix, wMix.label, 0, 0, true, 2, two);
  c.Query(output, kOut, 0, 0, false, 0, ox).Query(output, kOut, 1, 0, false, 0, oy);
  c.Query(shift, wShift.label, 0, 0, true, 16, sixteen).Query(slopes, wSlopes.label, 0, 0, true, 16, sixteen);
  c.Type(ccm, wCcm.label, kHalideTypeHalf, 1).Type(input, kIn, kHalideTypeHalf, 2);
  c.Type(mix, wMix.label, kHalideTypeHalf, 1).Type(output, kOut, kHalideTypeHalf, 2);
  c.Type(shift, wShift.label, kHalideTypeHalf, 1).Type(slopes, wSlopes.label, kHalideTypeHalf, 1);
  c.Access(ccm, wCcm.label, 0, two);
  c.Access(input, kIn, 0, ox).Access(input, kIn, 1, oy);
  c.Access(mix, wMix.label, 0, two);
  c.Access(output, kOut, 0, ox).Access(output, kOut, 1, oy);
  c.Access(shift, wShift.label, 0, sixteen).Access(slopes, wSlopes.label, 0, sixteen);
  CheckWeights(c, wCcm);
  // Neither an x stride nor a min is among the integers sent to the kernel, so both are pinned
  // here. The row stride stays free because it is sent.
  c.Eq("input.stride.0", FieldValue(input, 0, kStride), "1", 1)
      .Eq("input.min.0", FieldValue(input, 0, kMin), "0", 0)
      .Eq("input.roi_min.0", FieldValue(input, 0, kRoiMin), "0", 0)
      .Eq("input.min.1", FieldValue(input, 1, kMin), "0", 0)
      .Eq("input.roi_min.1", FieldValue(input, 1, kRoiMin), "0", 0);
  CheckWeights(c, wMix);
  // The output has to match the input's extents, and its region has to cover all of it. The launch
  // depends on this when it takes group counts from the input but passes the output's region
  // sizes.
  c.Eq("output.stride.0", FieldValue(output, 0, kStride), "1", 1)
      .Eq("output.min.0", FieldValue(output, 0, kMin), "0", 0)
      .Eq("output.extent.0", FieldValue(output, 0, kExtent), "input.extent.0", FieldValue(input, 0, kExtent))
      .Eq("output.roi_min.0", FieldValue(output, 0, kRoiMin), "output.min.0", FieldValue(output, 0, kMin))
      .Eq("output.roi_extent.0", FieldValue(output, 0, kRoiExtent), "output.extent.0", FieldValue(output, 0, kExtent))
      .Eq("output.min.1", FieldValue(output, 1, kMin), "0", 0)
      .Eq("output.extent.1", FieldValue(output, 1, kExtent), "input.extent.1", FieldValue(input, 1, kExtent))
      .Eq("output.roi_min.1", FieldValue(output, 1, kRoiMin), "output.min.1", FieldValue(output, 1, kMin))
      .Eq("output.roi_extent.1", FieldValue(output, 1, kRoiExtent), "output.extent.1",
          FieldValue(output, 1, kExtent));
  CheckWeights(c, wShift);
  CheckWeights(c, wSlopes);
  c.Sizes(input, "input").Sizes(output, "output");
  c.Device(ccm).Device(input).Device(mix).Device(output).Device(shift).Device(slopes);
  // This one test stands for all checks since the null test; no launch is built if one of them
  // failed.
  if (c.Failed()) {
    return c.Result();
  }

  Launch launch;
  // Arguments are added without a name or index, so the order of these calls is all that ties them
  // to the kernel's parameters.
  launch.Buffer(ccm);
  launch.Buffer(input);
  launch.Buffer(mix);
  launch.Buffer(output);
  launch.Buffer(shift);
  launch.Buffer(slopes);
  launch.Int(Dim(input, 1).stride);
  launch.Int(Dim(output, 0).roi_extent);
  launch.Int(Dim(output, 1).roi_extent);
  launch.Int(Dim(output, 1).stride);
  // Both counts round up so that a partial tile still gets a group: 1000 x 601 gives (1000 + 63)
  // >> 6 = 16 and (601 + 1) >> 1 = 301.
  const int r = launch.Run(ctx, "GuidemonoHalideGPU", ShrLogical(Add(Dim(input, 0).extent, 63), 6),
                           ShrLogical(Add(Dim(input, 1).extent, 1), 1), 1, 8, 2, 1);
  // The device copy is newer than the host copy only after a successful run, so the flag is left
  // alone on failure.
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

// Writes two 16-bit planes from one 8-bit image in a single launch. Each output position also
// needs its direct neighbours, so the outputs leave out a one-pixel border and the read range is
// one pixel wider than the written one on each side.
extern "C" int KltComputeGradientsHalideGPU(HalideUserContext* ctx, HalideBufferDesc* img, HalideBufferDesc* output0,
                                            HalideBufferDesc* output1)
{
  Checks c(ctx);
  if (c.Null(output1, "output.1").Null(output0, "output.0").Null(img, "img").Failed()) {
    return c.Result();
  }
  static const char* const kImg = "Input buffer img";
  static const char* const kOut0 = "Output buffer output.0";
  static const char* const kOut1 = "Output buffer output.1";

  // Both planes are written at the positions of output.0's tiles.
  const Range ox = TiledRange(Dim(output0, 0).roi_min, Dim(output0, 0).roi_extent, 16);
  const Range oy = TiledRange(Dim(output0, 1).roi_min, Dim(output0, 1).roi_extent, 2);
  const Range ix = Widened(ox);
  const Range iy = Widened(oy);

  c.Query(img, kImg, 0, 0, false, 0, ix).Query(img, kImg, 1, 0, false, 0, iy);
  c.Type(img, kImg, kHalideTypeUInt8, 2).Type(output0, kOut0, kHalideTypeInt16, 2);
  c.Type(output1, kOut1, kHalideTypeInt16, 2);
  c.Access(img, kImg, 0, ix).Access(img, kImg, 1, iy);
  c.Access(output0, kOut0, 0, ox).Access(output0, kOut0, 1, oy);
  c.Access(output1, kOut1, 0, ox).Access(output1, kOut1, 1, oy);
  c.Eq("img.stride.0", FieldValue(img, 0, kStride), "1", 1)
      .Eq("img.min.0", FieldValue(img, 0, kMin), "0", 0)
      .Eq("img.roi_min.0", FieldValue(img, 0, kRoiMin), "0", 0)
      .Eq("img.min.1", FieldValue(img, 1, kMin), "0", 0)
      .Eq("img.roi_min.1", FieldValue(img, 1, kRoiMin), "0", 0);
  // Region min 1 and extent minus 2 keep the neighbour reads inside the image. With a width of
  // 1920, columns 1..1918 are written and 0..1919 are read.
  c.Eq("output.0.stride.0", FieldValue(output0, 0, kStride), "img.stride.0", FieldValue(img, 0, kStride))
      .Eq("output.0.min.0", FieldValue(output0, 0, kMin), "0", 0)
      .Eq("output.0.extent.0", FieldValue(output0, 0, kExtent), "img.extent.0", FieldValue(img, 0, kExtent))
      .Eq("output.0.roi_min.0", FieldValue(output0, 0, kRoiMin), "1", 1)
      .Eq("output.0.roi_extent.0", FieldValue(output0, 0, kRoiExtent), "(img.extent.0 - 2)",
          Sub(FieldValue(img, 0, kExtent), 2))
      .Eq("output.0.stride.1", FieldValue(output0, 1, kStride), "img.stride.1", FieldValue(img, 1, kStride))
      .Eq("output.0.min.1", FieldValue(output0, 1, kMin), "0", 0)
      .Eq("output.0.extent.1", FieldValue(output0, 1, kExtent), "img.extent.1", FieldValue(img, 1, kExtent))
      .Eq("output.0.roi_min.1", FieldValue(output0, 1, kRoiMin), "1", 1)
      .Eq("output.0.roi_extent.1", FieldValue(output0, 1, kRoiExtent), "(img.extent.1 - 2)",
          Sub(FieldValue(img, 1, kExtent), 2));
  // The expected 0 and 1 are the values output.0 was just held to, so both planes share one origin
  // and one region. The total extents of output.1 are not compared with anything here.
  c.Eq("output.1.stride.0", FieldValue(output1, 0, kStride), "img.stride.0", FieldValue(img, 0, kStride))
      .Eq("output.1.min.0", FieldValue(output1, 0, kMin), "output.0.min.0.constrained", 0)
      .Eq("output.1.roi_min.0", FieldValue(output1, 0, kRoiMin), "output.0.roi_min.0.constrained", 1)
      .Eq("output.1.roi_extent.0", FieldValue(output1, 0, kRoiExtent), "output.0.roi_extent.0",
          FieldValue(output0, 0, kRoiExtent))
      .Eq("output.1.stride.1", FieldValue(output1, 1, kStride), "img.stride.1", FieldValue(img, 1, kStride))
      .Eq("output.1.min.1", FieldValue(output1, 1, kMin), "output.0.min.1.constrained", 0)
      .Eq("output.1.roi_min.1", FieldValue(output1, 1, kRoiMin), "output.0.roi_min.1.constrained", 1)
      .Eq("output.1.roi_extent.1", FieldValue(output1, 1, kRoiExtent), "output.0.roi_extent.1",
          FieldValue(output0, 1, kRoiExtent));
  // output.1's strides are img's: its extents are the only sizes of its own.
  c.Sizes(img, "img")
      .Alloc("output.1", 1, FieldValue(output1, 0, kExtent))
      .Alloc("output.1", FieldValue(img, 1, kStride), FieldValue(output1, 1, kExtent));
  c.Device(img).Device(output0).Device(output1);
  if (c.Failed()) {
    return c.Result();
  }

  const int32_t re0 = Dim(output0, 0).roi_extent;
  const int32_t re1 = Dim(output0, 1).roi_extent;
  Launch launch;
  launch.Buffer(output0);
  launch.Buffer(output1);
  launch.Buffer(img);
  launch.Int(Dim(img, 1).stride);
  launch.Int(re0);
  launch.Int(re1);
  // Number of whole 16-column tiles, never below zero. For a region of 1918 columns this is 119,
  // while the rounded-up group count below is 120, so the last group is a partial one.
  launch.Int(Max(Shr(re0, 4), 0));
  const int r = launch.Run(ctx, "KltComputeGradientsHalideGPU", Shr(Add(re0, 15), 4), Shr(Add(re1, 1), 1), 1, 8, 2, 1);
  if (r == 0) {
    SetDeviceDirty(output0);
    SetDeviceDirty(output1);
  }
  return r;
}
