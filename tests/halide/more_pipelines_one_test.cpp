// Clipping, layout, gain, guide and gradient pipelines: argument checks with
// the reporters' exact results, the kernel variant each size picks, and the
// kernels on PoCL against plain CPU references.
#include "more_pipelines_util.h"

namespace {

using namespace more_test;

// Short names for the packed type codes that Buf takes as its first argument, so that the buffer
// shapes below stay readable.
constexpr uint32_t kHalf = kHalideTypeHalf;
constexpr uint32_t kU16 = kHalideTypeUInt16;
constexpr uint32_t kI16 = kHalideTypeInt16;
constexpr uint32_t kU8 = kHalideTypeUInt8;

// Clamps to 0..1 in float and then raises to gamma. std::fmax returns the other operand when one
// is NaN, so a NaN input becomes 0 before the power and gives 0 for a positive gamma.
float ClipGammaRef(half v, float gamma)
{
  const float c = std::fmin(std::fmax(Load(v), 0.0f), 1.0f);
  return std::pow(c, gamma);
}

// ---------------------------------------------------------------------------

struct ClipGammaCase {
  // by and ty are the group count and the group size along the width, and their product is the
  // width itself in each row below: 2 * 8 = 16, 3 * 4 = 12, 5 * 2 = 10. tx is the group size along
  // the channels, and args is the kernel's whole argument count, one more than the values the test
  // lists.
  int numCh;
  int width;
  const char* entry;
  size_t by;
  size_t tx;
  size_t ty;
  cl_uint args;
};

class GpuClipGammaRun : public MorePipelineTest, public ::testing::WithParamInterface<ClipGammaCase> {};

// Runs one width on the device, checks the launch that was recorded and then compares each output
// element with the CPU formula. The input and output shapes are dense, so a single flat index
// serves for both.
TEST_P(GpuClipGammaRun, PicksTheVariantOfTheWidthAndMatchesTheReference)
{
  const ClipGammaCase& k = GetParam();
  const int h = 3;
  Buf in(kHalf, {k.numCh, k.width, h});
  Buf out(kHalf, {k.numCh, k.width, h});
  half* src = in.as<half>();
  FillHalf(src, in.Elements(), 11);
  // Element 1 is channel 1 of the first pixel, so with four or more channels the NaN also enters
  // that pixel's weighted sum, where it must count as 0 too.
  src[1] = FromBits(0x7e01);  // NaN reads as 0
  in.Wrap(&ctx_);
  out.Wrap(&ctx_);
  const float gamma = 0.4545f;
  ASSERT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), k.numCh, out.get(), gamma), 0) << log_.Dump();
  ASSERT_EQ(Launches().size(), 1u);
  ExpectLaunch(0, k.entry, {1, k.by, static_cast<size_t>(h)}, {k.tx, k.ty, 1}, k.args);
  // The entry's last character tells which argument list to expect. Names ending in U, 1 or 2
  // share the longest list, while 3 takes only a row stride, fixed at three channels, and 4 takes
  // the row stride and the channel count.
  const char last = k.entry[std::strlen(k.entry) - 1];
  const int64_t B = kBuffer;
  if (last == '3') {
    ExpectArgs(0, {B, B, FloatBits(gamma), 3 * k.width});
  } else if (last == '4') {
    ExpectArgs(0, {B, B, FloatBits(gamma), k.numCh * k.width, k.numCh});
  } else {
    ExpectArgs(0, {B, B, FloatBits(gamma), k.width, k.numCh * k.width, k.numCh});
  }
  EXPECT_TRUE(out.Dirty());
  out.Read();
  const half* got = out.as<half>();
  for (size_t i = 0; i < static_cast<size_t>(k.numCh * k.width * h); ++i) {
    // Channel 3 is not gamma-corrected from its own input but is the weighted sum of the pixel's
    // first three corrected channels, read from the source at px. The weights are 306, 601 and 117
    // over 1024 and add up to exactly 1, so the sum stays within 0..1. A fifth channel goes
    // through the plain formula again.
    const size_t c = i % static_cast<size_t>(k.numCh);
    const half* px = src + (i - c);
    const float v = c != 3 ? ClipGammaRef(src[i], gamma)
                           : 0.298828125f * ClipGammaRef(px[0], gamma) + 0.5869140625f * ClipGammaRef(px[1], gamma) +
                                 0.1142578125f * ClipGammaRef(px[2], gamma);
    const half want = static_cast<half>(v);
    // The power function may differ by a few units in the last place between the device and the
    // host, so this comparison allows a tolerance where the pure clamps further down compare bits.
    ASSERT_TRUE(NearHalf(got[i], want)) << i << ": " << static_cast<float>(got[i]) << " vs "
                                        << static_cast<float>(want);
  }
}

// The rows cover widths divisible by 8, by 4, by 2 and odd ones. An odd width takes variant 3 with
// three channels and variant 4 with another channel count, as 3 x 15 and 4 x 15 show. The rows
// with 5 and 2 channels prove that the even variants and variant 4 follow numCh.
INSTANTIATE_TEST_SUITE_P(
    Widths, GpuClipGammaRun,
    ::testing::Values(ClipGammaCase{3, 16, "ClipGammaAndUpdateLuminanceByRgbHalideGPU", 2, 3, 8, 7},
                      ClipGammaCase{3, 12, "ClipGammaAndUpdateLuminanceByRgbHalideGPU1", 3, 3, 4, 7},
                      ClipGammaCase{3, 10, "ClipGammaAndUpdateLuminanceByRgbHalideGPU2", 5, 3, 2, 7},
                      ClipGammaCase{3, 15, "ClipGammaAndUpdateLuminanceByRgbHalideGPU3", 15, 1, 1, 5},
                      ClipGammaCase{4, 15, "ClipGammaAndUpdateLuminanceByRgbHalideGPU4", 15, 4, 1, 6},
                      ClipGammaCase{4, 20, "ClipGammaAndUpdateLuminanceByRgbHalideGPU1", 5, 4, 4, 7},
                      ClipGammaCase{5, 16, "ClipGammaAndUpdateLuminanceByRgbHalideGPU", 2, 5, 8, 7},
                      ClipGammaCase{2, 9, "ClipGammaAndUpdateLuminanceByRgbHalideGPU4", 9, 2, 1, 6}));

using GpuClipGammaChecks = MorePipelineTest;

TEST_F(GpuClipGammaChecks, ReportsInTheFramesOrder)
{
  // With both buffers null the message names the output, which fixes the order of the null checks.
  EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, nullptr, 3, nullptr, 1.0f), -12);
  EXPECT_TRUE(log_.HasError(NullArg("rgbFuse"))) << log_.Dump();
  {
    Buf in(kHalf, {3, 8, 2});
    Buf out(kHalf, {3, 8, 2});
    EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), 4, out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("input.extent.0", 3, "numCh", 4))) << log_.Dump();
  }
  {
    Buf in(kHalf, {3, 8, 2});
    // The explicit strides put rows 30 elements apart, while the dense input has 3 * 8 = 24. The
    // two row strides have to be equal, so the call is refused although both shapes match.
    Buf out(kHalf, {3, 8, 2}, {1, 3, 30});
    EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), 3, out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("rgbFuse.stride.2", 30, "input.stride.2", 24))) << log_.Dump();
  }
  {
    // A region of 4 columns of an image of width 8 needs a whole tile of 8.
    Buf in(kHalf, {3, 8, 2});
    Buf out(kHalf, {3, 8, 2});
    // The tile is moved back so that it ends at the region's last column: it starts at 4 - 8 = -4,
    // which lies before the input's first column 0.
    out.dim(1).roi_extent = 4;
    EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), 3, out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -4, 0, 1))) << log_.Dump();
    // The same input as a bounds query.
    in.DropHost();
    log_.Clear();
    EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), 3, out.get(), 1.0f), -7);
    EXPECT_TRUE(log_.HasError("Applying the constraints on Input buffer input to the required region made it "
                              "smaller in dimension 1.Required size: -4 to 3. Constrained size: 0 to 7."))
        << log_.Dump();
  }
  {
    Buf in(kHalf, {3, 8, 2});
    // The output has two dimensions where three are needed, and this has an error code of its own,
    // distinct from the extent and stride violations above.
    Buf out(kHalf, {3, 8});
    EXPECT_EQ(ClipGammaAndUpdateLuminanceByRgbHalideGPU(&ctx_, in.get(), 3, out.get(), 1.0f), -43);
  }
  // None of the refused calls may get as far as starting a kernel.
  EXPECT_TRUE(Launches().empty());
}

// ---------------------------------------------------------------------------

using GpuClipOutput = MorePipelineTest;

// An even width goes in groups of two pixels and an odd one pixel by pixel. Both widths run in one
// test, with the reference worked out from the same source for the half output and the 16-bit one.
TEST_F(GpuClipOutput, WritesHalfAndFourteenBitOutputsForEvenAndOddWidths)
{
  struct Case {
    int width;
    const char* entry;
    size_t bx;
    size_t tx;
    cl_uint args;
  };
  for (const Case& k : {Case{10, "ClipOutputHalideGPU", 5, 2, 7}, Case{9, "ClipOutputHalideGPU1", 9, 1, 6}}) {
    SCOPED_TRACE(k.width);
    // Empties the record of launches, so that index 0 below means the launch of this round and not
    // that of the previous width.
    Launches().clear();
    const int h = 3;
    Buf in(kHalf, {3, k.width, h});
    Buf out0(kHalf, {3, k.width, h});
    // output.1's row stride is its own.
    const int s1 = 3 * k.width + 2;
    Buf out1(kU16, {3, k.width, h}, {1, 3, s1});
    half* src = in.as<half>();
    FillHalf(src, in.Elements(), 5);
    // A NaN with the smallest payload, which has to come out as 0 in both outputs.
    src[0] = FromBits(0x7c01);
    // Halves near 0.5 are 1/2048 apart, so the cast gives 0.5 itself. Scaled by 16383 that is
    // 8191.5, an exact tie, which nearbyint in the default mode rounds to the even 8192. The
    // element thus pins down the kernel's rounding rule.
    src[1] = static_cast<half>(0.5f + 1.0f / 32768.0f);
    in.Wrap(&ctx_);
    out0.Wrap(&ctx_);
    out1.Wrap(&ctx_);
    ASSERT_EQ(ClipOutputHalideGPU(&ctx_, in.get(), out0.get(), out1.get()), 0) << log_.Dump();
    ExpectLaunch(0, k.entry, {k.bx, static_cast<size_t>(h), 1}, {k.tx, 1, 1}, k.args);
    // The two-pixel variant also gets the width in pixels, while the one-pixel variant needs just
    // the two row strides.
    if (k.tx == 2) {
      ExpectArgs(0, {kBuffer, kBuffer, kBuffer, 3 * k.width, k.width, s1});
    } else {
      ExpectArgs(0, {kBuffer, kBuffer, kBuffer, 3 * k.width, s1});
    }
    EXPECT_TRUE(out0.Dirty());
    EXPECT_TRUE(out1.Dirty());
    out0.Read();
    out1.Read();
    for (int i = 0; i < 3 * k.width * h; ++i) {
      const float c = std::fmin(std::fmax(Load(src[i]), 0.0f), 1.0f);
      // Clamping a half yields either the same half or 0 or 1, all exact, so the bits can be
      // compared directly.
      ASSERT_EQ(Bits(out0.as<half>()[i]), Bits(static_cast<half>(c))) << i;
      const int px = i / 3;
      // Turns the dense index into one that follows output.1's stride. At width 10, i = 31 is
      // pixel 10, channel 1, so column 0 of row 1, and it lands at 1 + 0 + 32 = 33.
      const int o1 = i % 3 + 3 * (px % k.width) + s1 * (px / k.width);
      // 16383 is the largest 14-bit value, so an input of 1 maps to the top of the range.
      ASSERT_EQ(out1.as<uint16_t>()[o1], static_cast<uint16_t>(std::nearbyint(c * 16383.0f))) << i;
    }
  }
}

TEST_F(GpuClipOutput, ChecksBothOutputs)
{
  EXPECT_EQ(ClipOutputHalideGPU(&ctx_, nullptr, nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output.1")));
  Buf in(kHalf, {3, 10, 2});
  Buf out0(kHalf, {3, 10, 2});
  // The buffer in output.1's place has the wrong type as well, yet the null output.0 is what gets
  // reported: null checks come before type checks.
  EXPECT_EQ(ClipOutputHalideGPU(&ctx_, in.get(), nullptr, out0.get()), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output.0")));
  {
    Buf wrongType(kHalf, {3, 10, 2});
    EXPECT_EQ(ClipOutputHalideGPU(&ctx_, in.get(), out0.get(), wrongType.get()), -3);
    // The last digit of the code tells the types apart here: 1 for the 16-bit unsigned buffer that
    // is required and 2 for the half that was passed.
    EXPECT_TRUE(log_.HasError(
        "Output buffer output.1 has type 00011001 but type of the buffer passed in is 00011002"))
        << log_.Dump();
  }
  {
    Buf out1(kU16, {3, 10, 2});
    // Both outputs must cover the same region. Eight columns would fit in the buffer, but output.0
    // asks for 10.
    out1.dim(1).roi_extent = 8;
    EXPECT_EQ(ClipOutputHalideGPU(&ctx_, in.get(), out0.get(), out1.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("output.1.roi_extent.1", 8, "output.0.roi_extent.1.constrained", 10)))
        << log_.Dump();
  }
  EXPECT_TRUE(Launches().empty());
}

// ---------------------------------------------------------------------------

using GpuClipmonoGamma = MorePipelineTest;

// The widths 16, 20, 22 and 21 give groups of 8, 4, 2 and 1 columns, the largest of these sizes
// that divides the width. Group count times group size is then exactly the width, with no
// overlapping last group.
TEST_F(GpuClipmonoGamma, WidthsPickTheirVariants)
{
  struct Case {
    int width;
    const char* entry;
    size_t bx;
    size_t tx;
    cl_uint args;
  };
  const Case cases[] = {{16, "ClipmonoGammaHalideGPU", 2, 8, 7},
                        {20, "ClipmonoGammaHalideGPU1", 5, 4, 7},
                        {21, "ClipmonoGammaHalideGPU3", 21, 1, 5},
                        {22, "ClipmonoGammaHalideGPU2", 11, 2, 7}};
  const float gamma = 2.2f;
  // The kernel receives gamma as a half, so the reference has to use the rounded value too. For
  // 2.2 that is 1126/512 = 2.19921875, and raising to the unrounded 2.2 would add an error that is
  // not the kernel's.
  const float gammaHalf = static_cast<float>(static_cast<half>(gamma));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.width);
    Launches().clear();
    const int h = 4;
    Buf in(kHalf, {k.width, h});
    Buf out(kHalf, {k.width, h});
    FillHalf(in.as<half>(), in.Elements(), 3);
    in.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(ClipmonoGammaHalideGPU(&ctx_, in.get(), out.get(), gamma), 0) << log_.Dump();
    ExpectLaunch(0, k.entry, {k.bx, static_cast<size_t>(h), 1}, {k.tx, 1, 1}, k.args);
    if (k.tx == 1) {
      // The second list holds argument sizes, and the 2 states that gamma is passed as a two-byte
      // half and not as a float.
      ExpectArgs(0, {kBuffer, kBuffer, k.width, HalfBits(gamma)}, {0, 0, 0, 2});
    } else {
      // The shift is the base-2 logarithm of the group size, so width >> shift is the number of
      // groups across: 20 >> 2 = 5, the same as bx in that row.
      const int shift = k.tx == 8 ? 3 : k.tx == 4 ? 2 : 1;
      ExpectArgs(0, {kBuffer, kBuffer, k.width, k.width, k.width >> shift, HalfBits(gamma)}, {0, 0, 0, 0, 0, 2});
    }
    out.Read();
    for (int i = 0; i < k.width * h; ++i) {
      const half want = static_cast<half>(ClipGammaRef(in.as<half>()[i], gammaHalf));
      ASSERT_TRUE(NearHalf(out.as<half>()[i], want)) << i;
    }
  }
}

TEST_F(GpuClipmonoGamma, RefusesAMovedInputRegion)
{
  Buf in(kHalf, {16, 4});
  Buf out(kHalf, {16, 4});
  // The input's region must start at 0. Columns 8 to 15 do exist in the buffer, so it is the moved
  // start that is refused and not an access out of range.
  in.dim(0).roi_min = 8;
  in.dim(0).roi_extent = 8;
  EXPECT_EQ(ClipmonoGammaHalideGPU(&ctx_, in.get(), out.get(), 1.0f), -8);
  EXPECT_TRUE(log_.HasError(Violated("input.roi_min.0", 8, "0", 0))) << log_.Dump();
  EXPECT_EQ(ClipmonoGammaHalideGPU(&ctx_, out.get(), nullptr, 1.0f), -12);
  EXPECT_TRUE(log_.HasError(NullArg("rgbFuse")));
}

// ---------------------------------------------------------------------------

struct CvtCase {
  // Group counts are rounded up: width 35 in groups of 16 needs 3, and height 5 in groups of 4
  // needs 2. In the rows below, the 16-column variant appears with at least 16 columns and 4
  // channels, and the 4-column one when either is smaller.
  int w, h, ch;
  const char* entry;
  size_t bx, by, tx;
  cl_uint args;
};

class GpuCvtNchwToNhwc : public MorePipelineTest, public ::testing::WithParamInterface<CvtCase> {};

TEST_P(GpuCvtNchwToNhwc, CopiesEveryChannelBitExactly)
{
  const CvtCase& k = GetParam();
  Buf in(kHalf, {k.w, k.h, k.ch});
  Buf out(kHalf, {k.ch, k.w, k.h});
  half* src = in.as<half>();
  FillHalf(src, in.Elements(), 7);
  // A NaN with payload bits, which must arrive unchanged. This is why the check below compares
  // bits: as numbers, a NaN is not equal even to itself.
  src[2] = FromBits(0x7e55);
  in.Wrap(&ctx_);
  out.Wrap(&ctx_);
  ASSERT_EQ(CvtNchwToNhwcHalideGPU(&ctx_, in.get(), out.get()), 0) << log_.Dump();
  ExpectLaunch(0, k.entry, {k.bx, k.by, 1}, {k.tx, 4, 1}, k.args);
  std::vector<int64_t> args = {kBuffer, kBuffer, k.w, k.w * k.h, k.ch, k.w, k.h, k.ch, k.ch * k.w};
  // The wide variant gets three more values: how many whole sets of four channels there are, where
  // the last four planes begin, and whether channels are left over. For 35 x 6 x 6 these are 1, 35
  // * 6 * 2 = 420 and 1, so the last set starts at plane 2 and overlaps the first.
  if (k.tx == 16) {
    args.insert(args.end(), {k.ch >> 2, k.w * k.h * (k.ch - 4), (k.ch & 3) != 0 ? 1 : 0});
  }
  // The size list is as long as the longer argument list. Its last entry says that the left-over
  // flag is passed as a single byte.
  ExpectArgs(0, args, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  out.Read();
  for (int y = 0; y < k.h; ++y) {
    for (int x = 0; x < k.w; ++x) {
      for (int c = 0; c < k.ch; ++c) {
        // The input stores whole planes one after another and the output stores the channels of a
        // pixel side by side, so the channel moves from the slowest index to the fastest.
        ASSERT_EQ(Bits(out.as<half>()[c + k.ch * (x + k.w * y)]), Bits(src[x + k.w * (y + k.h * c)]))
            << x << "," << y << "," << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GpuCvtNchwToNhwc,
                         ::testing::Values(CvtCase{20, 5, 3, "CvtNchwToNhwcHalideGPU1", 5, 2, 4, 10},
                                           CvtCase{15, 4, 8, "CvtNchwToNhwcHalideGPU1", 4, 1, 4, 10},
                                           CvtCase{16, 4, 4, "CvtNchwToNhwcHalideGPU", 1, 1, 16, 13},
                                           CvtCase{35, 6, 6, "CvtNchwToNhwcHalideGPU", 3, 2, 16, 13}));

using GpuCvtChecks = MorePipelineTest;

TEST_F(GpuCvtChecks, RefusesImagesNarrowerThanATileAndMismatchedShapes)
{
  {
    Buf in(kHalf, {3, 4, 3});
    // Three columns cannot hold a tile of four. Moved back to end at the last column, it would
    // start at 3 - 4 = -1.
    Buf out(kHalf, {3, 3, 4});
    EXPECT_EQ(CvtNchwToNhwcHalideGPU(&ctx_, in.get(), out.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -1, 0, 0))) << log_.Dump();
  }
  {
    Buf in(kHalf, {8, 4, 3});
    // Five output rows need input row 4, and the input ends at row 3, so this is reported as an
    // access out of range. The next case is the reverse: four output rows fit inside five input
    // rows, and it is the rule of equal extents that fails.
    Buf out(kHalf, {3, 8, 5});
    EXPECT_EQ(CvtNchwToNhwcHalideGPU(&ctx_, in.get(), out.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", false, 4, 3, 1))) << log_.Dump();
  }
  {
    Buf in(kHalf, {8, 5, 3});
    Buf out(kHalf, {3, 8, 4});
    EXPECT_EQ(CvtNchwToNhwcHalideGPU(&ctx_, in.get(), out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("output.extent.2", 4, "input.extent.1", 5))) << log_.Dump();
  }
  EXPECT_EQ(CvtNchwToNhwcHalideGPU(&ctx_, nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output")));
}

// ---------------------------------------------------------------------------

using GpuFuseDreBrightDark = MorePipelineTest;

TEST_F(GpuFuseDreBrightDark, ScalesAndInterleavesTheNetworkResult)
{
  const int w = 20;
  const int h = 3;
  Buf net(kHalf, {w, h, 3});
  Buf out(kHalf, {3, w, h});
  // With the ratio of 0.7 the values run from about -0.35 to 1.26, so both ends of the clamp are
  // exercised.
  FillHalf(net.as<half>(), net.Elements(), 9, -0.5f, 1.8f);
  net.Wrap(&ctx_);
  out.Wrap(&ctx_);
  const float ratio = 0.7f;
  ASSERT_EQ(FuseDreBrightDarkHalideGPU(&ctx_, net.get(), out.get(), ratio), 0) << log_.Dump();
  // Two groups of 16 cover the 20 columns, so the second one has to overlap the first to stay
  // inside the image.
  ExpectLaunch(0, "FuseDreBrightDarkHalideGPU", {1, 2, static_cast<size_t>(h)}, {1, 16, 1}, 9);
  ExpectArgs(0, {kBuffer, kBuffer, w, w * h, w, 3, 3 * w, HalfBits(ratio)}, {0, 0, 0, 0, 0, 0, 0, 2});
  out.Read();
  // The ratio too reaches the kernel as a half: 0.7 becomes 1434/2048 = 0.7001953125. The product
  // of two halves fits exactly in a float, so the reference rounds just once, in the cast below,
  // and a bit comparison is possible.
  const float r = static_cast<float>(static_cast<half>(ratio));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const float v = Load(net.as<half>()[x + w * (y + h * c)]) * r;
        const half want = static_cast<half>(std::fmin(std::fmax(v, 0.0f), 1.0f));
        ASSERT_EQ(Bits(out.as<half>()[c + 3 * (x + w * y)]), Bits(want)) << x << "," << y << "," << c;
      }
    }
  }
}

TEST_F(GpuFuseDreBrightDark, NeedsThreeChannelsAndSixteenColumns)
{
  {
    Buf net(kHalf, {20, 3, 4});
    Buf out(kHalf, {3, 20, 3});
    EXPECT_EQ(FuseDreBrightDarkHalideGPU(&ctx_, net.get(), out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("netResultF16.extent.2", 4, "3", 3))) << log_.Dump();
  }
  {
    // Twelve columns are fewer than one tile of 16, which would then start at 12 - 16 = -4.
    Buf net(kHalf, {12, 3, 3});
    Buf out(kHalf, {3, 12, 3});
    EXPECT_EQ(FuseDreBrightDarkHalideGPU(&ctx_, net.get(), out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer netResultF16", true, -4, 0, 0))) << log_.Dump();
  }
  {
    Buf net(kHalf, {20, 3, 3});
    // The output's rows decide what is read: a fourth row needs input row 3, and the input ends at
    // row 2.
    Buf out(kHalf, {3, 20, 4});
    EXPECT_EQ(FuseDreBrightDarkHalideGPU(&ctx_, net.get(), out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer netResultF16", false, 3, 2, 1))) << log_.Dump();
  }
  EXPECT_EQ(FuseDreBrightDarkHalideGPU(&ctx_, nullptr, nullptr, 1.0f), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output")));
}

// ---------------------------------------------------------------------------

using GpuFusionDgain = MorePipelineTest;

TEST_F(GpuFusionDgain, AddsTheHighFrequencyPlaneToTheGainedImage)
{
  const int w = 10;
  const int h = 5;
  Buf in(kU16, {3, w, h});
  Buf hf(kI16, {w, h});
  Buf out(kU16, {3, w, h});
  FillInt(in.as<uint16_t>(), in.Elements(), 1, 0, 65535);
  FillInt(hf.as<int16_t>(), hf.Elements(), 2, -3000, 3000);
  in.Wrap(&ctx_);
  hf.Wrap(&ctx_);
  out.Wrap(&ctx_);
  // The gain is a fixed-point number with 1024 standing for 1, so 1500 is about 1.46.
  const int dgain = 1500;
  ASSERT_EQ(FusionDgainHalideGPU(&ctx_, in.get(), hf.get(), dgain, out.get()), 0) << log_.Dump();
  ExpectLaunch(0, "FusionDgainHalideGPU", {3, 3, 1}, {4, 2, 1}, 10);
  // h - 2 is the last row at which a group two rows high may start, and w >> 2 counts the whole
  // groups of four columns. With 10 x 5 these are 3 and 2.
  ExpectArgs(0, {dgain, w, 3 * w, h - 2, w >> 2, w, kBuffer, kBuffer, kBuffer});
  EXPECT_TRUE(out.Dirty());
  out.Read();
  int saturated = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int i = c + 3 * (x + w * y);
        // The gain is applied with rounding first, the plane is added next, and the clamp comes
        // last. An input of 1000 gives (1500000 + 512) >> 10 = 1465, and adding -3000 gives -1535,
        // which ends as 0. The plane has one value per pixel, shared by its three channels.
        int64_t v = ((static_cast<int64_t>(in.as<uint16_t>()[i]) * dgain + 512) >> 10) + hf.as<int16_t>()[x + w * y];
        v = std::min<int64_t>(std::max<int64_t>(v, 0), 65535);
        saturated += v == 65535 ? 1 : 0;
        ASSERT_EQ(out.as<uint16_t>()[i], v) << i;
      }
    }
  }
  // Guards the test data: without at least one value at the upper limit, the clamp to 65535 would
  // go untested.
  EXPECT_GT(saturated, 0);
}

TEST_F(GpuFusionDgain, AFailedLaunchIsMinus23)
{
  Buf in(kU16, {3, 8, 4});
  Buf hf(kI16, {8, 4});
  Buf out(kU16, {3, 8, 4});
  in.Wrap(&ctx_);
  hf.Wrap(&ctx_);
  out.Wrap(&ctx_);
  // Makes the next launch fail. The pipeline has to pass the failure on as -23 and must not mark
  // the output as changed on the device.
  FailAfter() = 0;
  EXPECT_EQ(FusionDgainHalideGPU(&ctx_, in.get(), hf.get(), 1024, out.get()), -23);
  EXPECT_FALSE(out.Dirty());
}

TEST_F(GpuFusionDgain, ChecksTheHighFrequencyPlane)
{
  EXPECT_EQ(FusionDgainHalideGPU(&ctx_, nullptr, nullptr, 0, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("wideModeYHighFreq")));
  Buf in(kU16, {3, 8, 4});
  Buf out(kU16, {3, 8, 4});
  {
    Buf hf(kU16, {8, 4});
    EXPECT_EQ(FusionDgainHalideGPU(&ctx_, in.get(), hf.get(), 0, out.get()), -3);
    EXPECT_TRUE(log_.HasError(
        "Input buffer wideModeYHighFreq has type 00011000 but type of the buffer passed in is 00011001"))
        << log_.Dump();
  }
  {
    Buf hf(kI16, {9, 4});
    EXPECT_EQ(FusionDgainHalideGPU(&ctx_, in.get(), hf.get(), 0, out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("wideModeYHighFreq.extent.0", 9, "input.extent.1", 8))) << log_.Dump();
  }
  {
    Buf hf(kI16, {8, 4});
    // Changes the shared input itself, so this case has to stay the last one in the test, or
    // restore the extent afterwards.
    in.dim(2).roi_extent = 2;
    EXPECT_EQ(FusionDgainHalideGPU(&ctx_, in.get(), hf.get(), 0, out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("input.roi_extent.2", 2, "input.extent.2", 4))) << log_.Dump();
  }
}

// ---------------------------------------------------------------------------

using GpuGuidemono = MorePipelineTest;

// Holds the four weight buffers of the guide pipeline and the CPU version of its formula, so that
// the device and the reference work from the same half values. The buffers have exactly the
// extents that the pipeline demands: 2, 16, 16 and 2.
struct MonoWeights {
  Buf ccm{kHalf, {2}};
  Buf shift{kHalf, {16}};
  Buf slopes{kHalf, {16}};
  Buf mix{kHalf, {2}};
  MonoWeights()
  {
    ccm.as<half>()[0] = static_cast<half>(1.5f);
    ccm.as<half>()[1] = static_cast<half>(-0.1f);
    mix.as<half>()[0] = static_cast<half>(0.8f);
    mix.as<half>()[1] = static_cast<half>(0.05f);
    for (int j = 0; j < 16; ++j) {
      // Multiples of 1/16 are exact in half, so the knees of the curve carry no rounding error.
      shift.as<half>()[j] = static_cast<half>(j / 16.0f);
    }
    FillHalf(slopes.as<half>(), 16, 4, 0.0f, 0.5f);
  }
  // A scale and offset, then a piecewise linear curve, then a second scale and offset, clamped to
  // 0..1. Each knee adds its slope only above its own position: with a = 0.2 just the knees at 0,
  // 1/16, 2/16 and 3/16 contribute.
  float Apply(half v)
  {
    const float a = Load(ccm.as<half>()[0]) * Load(v) + Load(ccm.as<half>()[1]);
    float t = 0.0f;
    for (int j = 0; j < 16; ++j) {
      // The sum is taken in float from knee 0 upwards. The caller compares bits, and a different
      // order of additions could round differently.
      t = t + Load(slopes.as<half>()[j]) * std::fmax(a - Load(shift.as<half>()[j]), 0.0f);
    }
    return std::fmin(std::fmax(Load(mix.as<half>()[0]) * t + Load(mix.as<half>()[1]), 0.0f), 1.0f);
  }
};

TEST_F(GpuGuidemono, MakesTheGuidePlane)
{
  const int w = 100;
  const int h = 7;
  MonoWeights wt;
  Buf in(kHalf, {w, h});
  Buf out(kHalf, {w, h});
  FillHalf(in.as<half>(), in.Elements(), 8);
  for (Buf* b : {&wt.ccm, &wt.shift, &wt.slopes, &wt.mix, &in, &out}) {
    b->Wrap(&ctx_);
  }
  ASSERT_EQ(GuidemonoHalideGPU(&ctx_, in.get(), wt.ccm.get(), wt.shift.get(), wt.slopes.get(), wt.mix.get(),
                               out.get()),
            0)
      << log_.Dump();
  // Two groups of eight work items cover 100 columns, so one item makes a run of pixels and not a
  // single one. Down the image, 4 * 2 = 8 rows cover the 7.
  ExpectLaunch(0, "GuidemonoHalideGPU", {2, 4, 1}, {8, 2, 1}, 11);
  const int64_t B = kBuffer;
  ExpectArgs(0, {B, B, B, B, B, B, w, w, h, w});
  out.Read();
  for (int i = 0; i < w * h; ++i) {
    ASSERT_EQ(Bits(out.as<half>()[i]), Bits(static_cast<half>(wt.Apply(in.as<half>()[i])))) << i;
  }
}

TEST_F(GpuGuidemono, ChecksTheWeights)
{
  MonoWeights wt;
  Buf in(kHalf, {64, 2});
  Buf out(kHalf, {64, 2});
  EXPECT_EQ(GuidemonoHalideGPU(&ctx_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("slopes")));
  EXPECT_EQ(GuidemonoHalideGPU(&ctx_, in.get(), nullptr, wt.shift.get(), wt.slopes.get(), wt.mix.get(), out.get()),
            -12);
  EXPECT_TRUE(log_.HasError(NullArg("ccm")));
  {
    // Too few weights are reported as an access out of range, since index 1 is read. The next case
    // has one too many: all reads would fit, and the rule of exactly 2 elements refuses it.
    Buf ccm(kHalf, {1});
    EXPECT_EQ(GuidemonoHalideGPU(&ctx_, in.get(), ccm.get(), wt.shift.get(), wt.slopes.get(), wt.mix.get(),
                                 out.get()),
              -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer ccm", false, 1, 0, 0))) << log_.Dump();
  }
  {
    Buf ccm(kHalf, {3});
    EXPECT_EQ(GuidemonoHalideGPU(&ctx_, in.get(), ccm.get(), wt.shift.get(), wt.slopes.get(), wt.mix.get(),
                                 out.get()),
              -8);
    EXPECT_TRUE(log_.HasError(Violated("ccm.extent.0", 3, "2", 2))) << log_.Dump();
  }
  {
    Buf slopes(kHalf, {17});
    EXPECT_EQ(GuidemonoHalideGPU(&ctx_, in.get(), wt.ccm.get(), wt.shift.get(), slopes.get(), wt.mix.get(),
                                 out.get()),
              -8);
    EXPECT_TRUE(log_.HasError(Violated("slopes.extent.0", 17, "16", 16))) << log_.Dump();
  }
  {
    // The output is 64 columns wide and so needs input column 63, while this input ends at 39.
    Buf narrow(kHalf, {40, 2});
    EXPECT_EQ(GuidemonoHalideGPU(&ctx_, narrow.get(), wt.ccm.get(), wt.shift.get(), wt.slopes.get(), wt.mix.get(),
                                 out.get()),
              -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", false, 63, 39, 0))) << log_.Dump();
  }
}

// ---------------------------------------------------------------------------

using GpuKltComputeGradients = MorePipelineTest;

/* Output records over the interior of a w x h image. */
void Interior(Buf& b)
{
  for (int d = 0; d < 2; ++d) {
    b.dim(d).roi_min = 1;
    b.dim(d).roi_extent = b.dim(d).extent - 2;
  }
}

TEST_F(GpuKltComputeGradients, CentralDifferencesOverTheInterior)
{
  const int w = 40;
  const int h = 9;
  Buf img(kU8, {w, h});
  Buf gx(kI16, {w, h});
  Buf gy(kI16, {w, h});
  Interior(gx);
  Interior(gy);
  FillInt(img.as<uint8_t>(), img.Elements(), 6, 0, 255);
  for (int i = 0; i < w * h; ++i) {
    // Differences of bytes lie between -255 and 255, so 12345 cannot be a result. The fill comes
    // before Wrap so that the device copy holds it too, and finding it again on the border proves
    // that the kernel wrote only the interior.
    gx.as<int16_t>()[i] = 12345;
    gy.as<int16_t>()[i] = 12345;
  }
  img.Wrap(&ctx_);
  gx.Wrap(&ctx_);
  gy.Wrap(&ctx_);
  ASSERT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), gy.get()), 0) << log_.Dump();
  ExpectLaunch(0, "KltComputeGradientsHalideGPU", {3, 4, 1}, {8, 2, 1}, 8);
  // The sizes passed are those of the interior, 38 x 7. 38 >> 4 = 2 counts the whole blocks of 16
  // columns, and the third group in the launch takes the remaining 6.
  ExpectArgs(0, {kBuffer, kBuffer, kBuffer, w, w - 2, h - 2, (w - 2) >> 4});
  EXPECT_TRUE(gx.Dirty());
  EXPECT_TRUE(gy.Dirty());
  gx.Read();
  gy.Read();
  const uint8_t* p = img.as<uint8_t>();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int i = x + w * y;
      const bool inside = x > 0 && x < w - 1 && y > 0 && y < h - 1;
      ASSERT_EQ(gx.as<int16_t>()[i], inside ? p[i + 1] - p[i - 1] : 12345) << x << "," << y;
      ASSERT_EQ(gy.as<int16_t>()[i], inside ? p[i + w] - p[i - w] : 12345) << x << "," << y;
    }
  }
}

TEST_F(GpuKltComputeGradients, ARegionFromColumnZeroReadsBeforeTheImage)
{
  Buf img(kU8, {40, 9});
  Buf gx(kI16, {40, 9});
  Buf gy(kI16, {40, 9});
  Interior(gx);
  Interior(gy);
  // Column 0 needs its left neighbour, column -1. Only gx is moved, yet the read outside the image
  // is reported and not the disagreement between the two outputs.
  gx.dim(0).roi_min = 0;
  EXPECT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), gy.get()), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer img", true, -1, 0, 0))) << log_.Dump();
  // Puts gx right again before gy is shortened, so that the differing extents are the only thing
  // left to report.
  gx.dim(0).roi_min = 1;
  gy.dim(0).roi_extent = 37;
  EXPECT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), gy.get()), -8);
  EXPECT_TRUE(log_.HasError(Violated("output.1.roi_extent.0", 37, "output.0.roi_extent.0", 38))) << log_.Dump();
  gy.dim(0).roi_extent = 38;
  // Both outputs now agree on 6 rows, which gets past the comparison between them. What remains is
  // the rule that the region spans the whole interior: 9 - 2 = 7 rows.
  gx.dim(1).roi_extent = 6;
  gy.dim(1).roi_extent = 6;
  EXPECT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), gy.get()), -8);
  EXPECT_TRUE(log_.HasError(Violated("output.0.roi_extent.1", 6, "(img.extent.1 - 2)", 7))) << log_.Dump();
  EXPECT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output.1")));
}

// ---------------------------------------------------------------------------

using GpuLacGains = MorePipelineTest;

TEST_F(GpuLacGains, FusionGainReversesChannelsThroughTheRatioTable)
{
  const int w = 10;
  const int h = 6;
  Buf in(kU16, {w, h, 3});
  Buf gain(kU16, {w, h, 3});
  Buf ratio(kU16, {256});
  Buf out(kU16, {3, w, h});
  FillInt(in.as<uint16_t>(), in.Elements(), 12, 0, 65535);
  FillInt(gain.as<uint16_t>(), gain.Elements(), 13, 0, 1024);
  FillInt(ratio.as<uint16_t>(), 256, 14, 0, 1024);
  for (Buf* b : {&in, &gain, &ratio, &out}) {
    b->Wrap(&ctx_);
  }
  const int p0 = 20;
  const int p1 = -100;
  ASSERT_EQ(LacFusionGainHalideGPU(&ctx_, in.get(), gain.get(), ratio.get(), p0, p1, out.get()), 0) << log_.Dump();
  ExpectLaunch(0, "LacFusionGainHalideGPU", {3, 2, 1}, {4, 4, 1}, 12);
  const int64_t B = kBuffer;
  // h - 4 and w - 4 are the last places where a 4 x 4 group may start, here row 2 and column 6.
  // The last groups are moved back to these and overlap their neighbours.
  ExpectArgs(0, {p0, p1, w, w * h, 3 * w, h - 4, w - 4, B, B, B, B});
  out.Read();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        // Output channel k comes from input plane 2 - k, so the first and the last channel change
        // places. The gain is taken from the same plane as the input value.
        const int i = x + w * (y + h * (2 - k));
        const uint64_t v = in.as<uint16_t>()[i];
        // The table is indexed by the value's high byte, so 65535 uses entry 255.
        const uint64_t r = ratio.as<uint16_t>()[std::min<int>(static_cast<int>(v >> 8), 255)];
        // The product needs 64 bits: 65535 * 1024 * 1024 is about 6.9e10, past the 32-bit range.
        // Shifted down by 20 it is 65535 again, and p1 then takes off 100. Small products turn
        // negative here and are clamped to 0.
        int64_t g = static_cast<int64_t>((v * gain.as<uint16_t>()[i] * r) >> p0) + p1;
        g = std::min<int64_t>(std::max<int64_t>(g, 0), 65535);
        ASSERT_EQ(out.as<uint16_t>()[k + 3 * (x + w * y)], g) << x << "," << y << "," << k;
      }
    }
  }
}

TEST_F(GpuLacGains, GainReversesChannels)
{
  const int w = 9;
  const int h = 5;
  Buf in(kU16, {w, h, 3});
  Buf out(kU16, {3, w, h});
  FillInt(in.as<uint16_t>(), in.Elements(), 15, 0, 65535);
  in.Wrap(&ctx_);
  out.Wrap(&ctx_);
  const int p0 = 1500;
  ASSERT_EQ(LacGainHalideGPU(&ctx_, in.get(), p0, out.get()), 0) << log_.Dump();
  ExpectLaunch(0, "LacGainHalideGPU", {3, 2, 1}, {4, 4, 1}, 9);
  ExpectArgs(0, {p0, w, w * h, 3 * w, h - 4, w - 4, kBuffer, kBuffer});
  out.Read();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        const int64_t v = in.as<uint16_t>()[x + w * (y + h * (2 - k))];
        // A fixed-point gain with 1024 as 1, rounded by adding one half, 512, before the shift.
        // With 1500, inputs from about 44739 upwards saturate.
        const int64_t g = std::min<int64_t>(std::max<int64_t>((v * p0 + 512) >> 10, 0), 65535);
        ASSERT_EQ(out.as<uint16_t>()[k + 3 * (x + w * y)], g) << x << "," << y << "," << k;
      }
    }
  }
}

TEST_F(GpuLacGains, FailedLaunchesAreMinus23AndLeaveTheOutputClean)
{
  Buf in(kU16, {8, 4, 3});
  Buf gain(kU16, {8, 4, 3});
  Buf ratio(kU16, {256});
  Buf out(kU16, {3, 8, 4});
  for (Buf* b : {&in, &gain, &ratio, &out}) {
    b->Wrap(&ctx_);
  }
  FailAfter() = 0;
  EXPECT_EQ(LacGainHalideGPU(&ctx_, in.get(), 1024, out.get()), -23);
  EXPECT_FALSE(out.Dirty());
  FailAfter() = 0;
  EXPECT_EQ(LacFusionGainHalideGPU(&ctx_, in.get(), gain.get(), ratio.get(), 0, 0, out.get()), -23);
  EXPECT_FALSE(out.Dirty());
  // The record counts attempts, so both launches appear in it although both failed.
  EXPECT_EQ(Launches().size(), 2u);
}

TEST_F(GpuLacGains, ChecksInTheFramesOrder)
{
  Buf in(kU16, {10, 4, 3});
  Buf out(kU16, {3, 10, 4});
  Buf ratio(kU16, {256});
  EXPECT_EQ(LacFusionGainHalideGPU(&ctx_, nullptr, nullptr, nullptr, 0, 0, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("ratio")));
  EXPECT_EQ(LacFusionGainHalideGPU(&ctx_, in.get(), nullptr, ratio.get(), 0, 0, out.get()), -12);
  EXPECT_TRUE(log_.HasError(NullArg("dGainData")));
  {
    Buf gain(kU16, {10, 4, 3});
    // An 8-bit index can reach 255, so a table of 255 entries, ending at 254, is refused whatever
    // the image contains.
    Buf short_ratio(kU16, {255});
    EXPECT_EQ(LacFusionGainHalideGPU(&ctx_, in.get(), gain.get(), short_ratio.get(), 0, 0, out.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer ratio", false, 255, 254, 0))) << log_.Dump();
  }
  {
    // dGainData is compared with input's fields before input's own
    // constraints are looked at.
    Buf gain(kU16, {10, 4, 3});
    // One shortened input region gives two different messages: the pipeline with a gain image
    // compares the two images first, while the one without compares the region with the input's
    // own extent.
    in.dim(0).roi_extent = 8;
    EXPECT_EQ(LacFusionGainHalideGPU(&ctx_, in.get(), gain.get(), ratio.get(), 0, 0, out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("dGainData.roi_extent.0", 10, "input.roi_extent.0", 8))) << log_.Dump();
    EXPECT_EQ(LacGainHalideGPU(&ctx_, in.get(), 0, out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("input.roi_extent.0", 8, "input.extent.0", 10))) << log_.Dump();
    // The cases that follow use the same input and need its full region back.
    in.dim(0).roi_extent = 10;
  }
  {
    Buf wide(kU16, {3, 11, 4});
    EXPECT_EQ(LacGainHalideGPU(&ctx_, in.get(), 0, wide.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", false, 10, 9, 0))) << log_.Dump();
  }
  {
    // The output's three channels are taken from planes 2, 1 and 0, so an input with two planes
    // lacks plane 2.
    Buf twoChannels(kU16, {10, 4, 2});
    EXPECT_EQ(LacGainHalideGPU(&ctx_, twoChannels.get(), 0, out.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", false, 2, 1, 2))) << log_.Dump();
  }
  EXPECT_TRUE(Launches().empty());
}

}  // namespace
