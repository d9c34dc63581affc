// Resampling, brightness, colour matrix, output curve, pre-processing and
// transfer pipelines: argument checks with the reporters' exact results, the
// kernel variant each size picks, and the kernels on PoCL against plain CPU
// references.
#include "more_pipelines_util.h"

namespace {

using namespace more_test;

// These type words hold the type code in the low byte, the bit width in the next byte and the lane
// count in the upper half, which is how Buf splits them. A half is 00011002: code 2, 16 bits, one
// lane.
constexpr uint32_t kHalf = kHalideTypeHalf;
constexpr uint32_t kU16 = kHalideTypeUInt16;
constexpr uint32_t kU8 = kHalideTypeUInt8;
constexpr uint32_t kF32 = kHalideTypeFloat;

// ---------------------------------------------------------------------------

using GpuNearest = MorePipelineTest;

// Integer division truncates and the result is capped at the last source index; a zero divisor
// gives index 0. With extent 10 and divisor 16, column 15 gives 150 / 16 = 9. With divisor 10 the
// same column gives 15, which the cap brings back to 9.
int NearestRef(int c, int extent, int divisor) { return std::min(divisor == 0 ? 0 : c * extent / divisor, extent - 1); }

// Checks the launch, its argument list and every output value against NearestRef. The divisors
// dstW and dstH are passed separately from the output's own extents, so the second case can ask
// for 20 columns while scaling for 10.
TEST_F(GpuNearest, ResamplesToTheDivisorsAndClampsAtTheLastColumn)
{
  struct Case {
    int ow, oh, dstW, dstH;
    // Work groups expected along x: the output width over 8, rounded up. A width of 20 gives 3
    // groups, hence 24 work items.
    size_t bx;
  };
  const int iw = 10;
  const int ih = 6;
  // The second output is wider than dstWidth: its columns clamp to iw - 1.
  for (const Case& k : {Case{16, 9, 16, 9, 2}, Case{20, 4, 10, 4, 3}, Case{8, 3, 8, 3, 1}}) {
    SCOPED_TRACE(k.ow);
    Launches().clear();
    Buf in(kHalf, {3, iw, ih});
    Buf out(kHalf, {3, k.ow, k.oh});
    FillHalf(in.as<half>(), in.Elements(), 21);
    in.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(NearestByOpcvMethodHalideGPU(&ctx_, in.get(), k.dstW, k.dstH, out.get()), 0) << log_.Dump();
    ExpectLaunch(0, "NearestByOpcvMethodHalideGPU", {k.bx, static_cast<size_t>(k.oh), 1}, {8, 1, 1}, 13);
    // The two divisors come last and in the order height, width, the reverse of the call's order.
    // The 3s are the channel count and the pixel strides, and 3 * iw and 3 * k.ow are the row
    // strides, all counted in elements.
    ExpectArgs(0, {kBuffer, kBuffer, iw, ih, 3, 3 * iw, 3, k.ow, 3, 3 * k.ow, k.dstH, k.dstW});
    out.Read();
    for (int y = 0; y < k.oh; ++y) {
      for (int x = 0; x < k.ow; ++x) {
        const int sx = NearestRef(x, iw, k.dstW);
        const int sy = NearestRef(y, ih, k.dstH);
        for (int c = 0; c < 3; ++c) {
          // The kernel only copies, so the bits must match exactly; comparing bits also tells 0
          // from -0.
          ASSERT_EQ(Bits(out.as<half>()[c + 3 * (x + k.ow * y)]), Bits(in.as<half>()[c + 3 * (sx + iw * sy)]))
              << x << "," << y;
        }
      }
    }
  }
}

// Code -4 stands for an access out of bounds and -12 for a null buffer. For 6 columns an 8-wide
// tile would have to start at 6 - 8 = -2, and -2 * 10 / 6 truncates to the reported source column
// -3. A four-channel output asks for channel 3 of an input that ends at channel 2. When both
// buffers are null, the output is the one reported.
TEST_F(GpuNearest, RefusesOutputsNarrowerThanEightColumns)
{
  Buf in(kHalf, {3, 10, 6});
  Buf out(kHalf, {3, 6, 4});
  EXPECT_EQ(NearestByOpcvMethodHalideGPU(&ctx_, in.get(), 6, 4, out.get()), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -3, 0, 1))) << log_.Dump();
  Buf out4(kHalf, {4, 8, 4});
  EXPECT_EQ(NearestByOpcvMethodHalideGPU(&ctx_, in.get(), 8, 4, out4.get()), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer input", false, 3, 2, 0))) << log_.Dump();
  EXPECT_EQ(NearestByOpcvMethodHalideGPU(&ctx_, nullptr, 8, 4, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output")));
}

// ---------------------------------------------------------------------------

using GpuBrightness = MorePipelineTest;

// The gain k is fixed point with 10 fraction bits, and adding 512 before the shift rounds to
// nearest. With black 64 and k 1331, the value 164 gives 64 + ((100 * 1331 + 512) >> 10) = 64 +
// 130 = 194. Values below black count as black. A negative k moves the index down from black, so
// the lower clamp to 0 is needed as well. The product is an int, so callers must keep above * k +
// 512 within its range.
int BrightnessIndex(int v, int black, int maxLevel, int k)
{
  const int above = std::max(v - black, 0);
  const int idx = black + ((above * k + 512) >> 10);
  return std::max(std::min(idx, maxLevel), 0);
}

// The sizes cover one exact tile of 64 by 16, then widths and heights that leave a partial tile:
// 130 by 20 needs 3 by 2 groups. The gains cover amplifying, damping and a negative slope, which
// drives bright values towards index 0.
TEST_F(GpuBrightness, MapsThroughTheGainAndTheTable)
{
  struct Case {
    int w, h;
    float gain;
    size_t bx, by;
  };
  const int black = 64;
  const int maxLevel = 255;
  for (const Case& k : {Case{64, 16, 1.3f, 1, 1}, Case{130, 20, 0.6f, 3, 2}, Case{70, 17, -0.5f, 2, 2}}) {
    SCOPED_TRACE(k.w);
    Launches().clear();
    Buf in(kU16, {k.w, k.h});
    Buf table(kU8, {256});
    Buf out(kU8, {k.w, k.h});
    FillInt(in.as<uint16_t>(), in.Elements(), 31, 0, 400);
    // The largest 16-bit value lies outside the random range. Its index clamps to 255 at gain 1.3
    // and to 0 at gain -0.5.
    in.as<uint16_t>()[0] = 65535;
    FillInt(table.as<uint8_t>(), 256, 32, 0, 255);
    in.Wrap(&ctx_);
    table.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), maxLevel, black, out.get(), k.gain), 0)
        << log_.Dump();
    ExpectLaunch(0, "RunBrightnessNormalizeHalideGPU", {k.bx, k.by, 1}, {16, 16, 1}, 11);
    // The cast truncates towards zero, so 1.3 becomes 1331, 0.6 becomes 614 and -0.5 becomes -512.
    // Rounding differently here would shift the expected indices.
    const int q = static_cast<int>(k.gain * 1024.0f);
    // The width shifted right by 6 counts the full 64-column tiles only: 2 for a width of 130,
    // although three groups are launched.
    ExpectArgs(0, {kBuffer, kBuffer, kBuffer, black, k.w, maxLevel, k.w, k.h, k.w >> 6, q});
    out.Read();
    for (int i = 0; i < k.w * k.h; ++i) {
      ASSERT_EQ(out.as<uint8_t>()[i], table.as<uint8_t>()[BrightnessIndex(in.as<uint16_t>()[i], black, maxLevel, q)])
          << i;
    }
  }
}

// The required table size depends on the gain, because the check works out which indices the
// inputs can reach. Each refused table is one entry short of the highest index needed; the last
// block shows that a table reaching exactly that index is accepted.
TEST_F(GpuBrightness, TheTableMustCoverTheIndicesOfTheGain)
{
  Buf in(kU16, {64, 16});
  Buf out(kU8, {64, 16});
  {
    // Gain 1.0 is k = 1024: 65535 reaches maxLevel.
    Buf table(kU8, {255});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 0, out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer gammaTable", false, 255, 254, 0))) << log_.Dump();
  }
  {
    // Gain 0.0009 is k = 0: only clamp(blackLevel, 0, maxLevel) is read.
    Buf table(kU8, {5});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 5, out.get(), 0.0009f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer gammaTable", false, 5, 4, 0))) << log_.Dump();
  }
  {
    // Indices 0 to 5 are just enough for a black level of 5. As k is 0, each pixel reads entry 5
    // whatever its value, and that entry holds 10 + 5 = 15.
    Buf table(kU8, {6});
    for (int i = 0; i < 6; ++i) {
      table.as<uint8_t>()[i] = static_cast<uint8_t>(10 + i);
    }
    FillInt(in.as<uint16_t>(), in.Elements(), 2, 0, 65535);
    in.Wrap(&ctx_);
    table.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 5, out.get(), 0.0009f), 0)
        << log_.Dump();
    out.Read();
    for (int i = 0; i < 64 * 16; ++i) {
      ASSERT_EQ(out.as<uint8_t>()[i], 15) << i;
    }
  }
}

// The index normally moves in one direction with the input, so the two extreme inputs bound it;
// once the 32-bit product can wrap, that no longer holds and the whole range 0 to maxLevel must be
// covered. At gain 32, k is 32768 and 65535 * 32768 = 2147450880 still fits in a signed 32-bit
// integer. At gain 40 the product is 2684313600, which does not. The table of 65 entries ends at
// index 64, so both calls are refused.
TEST_F(GpuBrightness, AGainWhoseIndexCanWrapNeedsTheWholeClampRange)
{
  // With gain 40 (k = 40960) 65535 * k wraps: the ends 0 and 65535 give the
  // indices 64 and 0, while values in between reach maxLevel.
  Buf in(kU16, {64, 16});
  Buf out(kU8, {64, 16});
  Buf table(kU8, {65});
  EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 64, out.get(), 40.0f), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer gammaTable", false, 255, 64, 0))) << log_.Dump();
  // Just below the wrap, the ends are enough: the index of 65535 is 255.
  EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 64, out.get(), 32.0f), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer gammaTable", false, 255, 64, 0))) << log_.Dump();
  Buf full(kU8, {256});
  FillInt(full.as<uint8_t>(), 256, 3, 0, 255);
  FillInt(in.as<uint16_t>(), in.Elements(), 4, 0, 65535);
  in.Wrap(&ctx_);
  full.Wrap(&ctx_);
  out.Wrap(&ctx_);
  ASSERT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), full.get(), 255, 64, out.get(), 40.0f), 0) << log_.Dump();
  out.Read();
  for (int i = 0; i < 64 * 16; ++i) {
    const int v = in.as<uint16_t>()[i];
    const int above = std::max(v - 64, 0);
    // The product is formed unsigned because signed overflow is undefined in C++, which is also
    // why BrightnessIndex is not used here. Inputs from 52493 up wrap: 52429 * 40960 = 2147491840
    // turns negative as a signed value, and the index then clamps to 0. An input of 1064 does not
    // wrap and gives 64 + 40000, clamped to 255.
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(above) * 40960u + 512u) >> 10;
    const int idx = std::max(std::min(64 + scaled, 255), 0);
    ASSERT_EQ(out.as<uint8_t>()[i], full.as<uint8_t>()[idx]) << i;
  }
}

// A tile is 64 columns by 16 rows, and the last one is moved back to end at the image's edge. An
// image of 32 columns would thus start at 32 - 64 = -32, and one of 8 rows at 8 - 16 = -8. The
// output must also have the input's row stride, so 80 against 64 is a violated constraint, code
// -8.
TEST_F(GpuBrightness, RefusesImagesSmallerThanATile)
{
  Buf table(kU8, {256});
  {
    Buf in(kU16, {32, 16});
    Buf out(kU8, {32, 16});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 0, out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -32, 0, 0))) << log_.Dump();
  }
  {
    Buf in(kU16, {64, 8});
    Buf out(kU8, {64, 8});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 0, out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -8, 0, 1))) << log_.Dump();
  }
  {
    Buf in(kU16, {64, 16});
    Buf out(kU8, {64, 16}, {1, 80});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 0, out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("output.stride.1", 80, "input.stride.1", 64))) << log_.Dump();
  }
  EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, nullptr, nullptr, 0, 0, nullptr, 1.0f), -12);
  EXPECT_TRUE(log_.HasError(NullArg("output")));
}

// ---------------------------------------------------------------------------

using GpuColourMatrix = MorePipelineTest;

// The width's divisibility picks the kernel, not its size: a multiple of 4 takes four columns per
// group, another even width takes two, and an odd width takes one. That is why 14 uses the
// two-column kernel although it is wider than 8.
TEST_F(GpuColourMatrix, WidthsPickTheirVariants)
{
  struct Case {
    int width;
    const char* entry;
    size_t bx, tx;
    // Counts the local-memory argument too: the one-column kernel takes three buffers and a row
    // stride, which makes 5, and the others add the width and the group count, which makes 7.
    cl_uint args;
  };
  const float m[9] = {1.2f, -0.1f, -0.1f, 0.05f, 0.9f, 0.05f, -0.2f, 0.3f, 0.9f};
  for (const Case& k : {Case{8, "RybToRgbAndLuminanceHalideGPU", 2, 4, 7},
                        Case{6, "RybToRgbAndLuminanceHalideGPU1", 3, 2, 7},
                        Case{5, "RybToRgbAndLuminanceHalideGPU2", 5, 1, 5},
                        Case{14, "RybToRgbAndLuminanceHalideGPU1", 7, 2, 7}}) {
    SCOPED_TRACE(k.width);
    Launches().clear();
    const int h = 3;
    Buf in(kHalf, {3, k.width, h});
    Buf ccm(kHalf, {9});
    Buf out(kHalf, {3, k.width, h});
    FillHalf(in.as<half>(), in.Elements(), 41);
    for (int i = 0; i < 9; ++i) {
      // The coefficients are rounded to half here, so the reference below must read them back from
      // ccm rather than from m; 1.2f, for one, is not exactly a half.
      ccm.as<half>()[i] = static_cast<half>(m[i]);
    }
    in.Wrap(&ctx_);
    ccm.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(RybToRgbAndLuminanceHalideGPU(&ctx_, in.get(), ccm.get(), out.get()), 0) << log_.Dump();
    ExpectLaunch(0, k.entry, {k.bx, static_cast<size_t>(h), 1}, {k.tx, 1, 1}, k.args);
    if (k.tx == 1) {
      ExpectArgs(0, {kBuffer, kBuffer, kBuffer, 3 * k.width});
    } else {
      ExpectArgs(0, {kBuffer, kBuffer, kBuffer, k.width, 3 * k.width, k.width / static_cast<int>(k.tx)});
    }
    out.Read();
    const half* c = ccm.as<half>();
    for (int p = 0; p < k.width * h; ++p) {
      const half* s = in.as<half>() + 3 * p;
      for (int o = 0; o < 3; ++o) {
        // Row o of the matrix holds the weights of output channel o. The sum is taken in float
        // from left to right and rounded to half once at the end; rounding each product would
        // change low bits, and the bits are compared.
        const float v = Load(c[3 * o]) * Load(s[0]) + Load(c[3 * o + 1]) * Load(s[1]) + Load(c[3 * o + 2]) * Load(s[2]);
        ASSERT_EQ(Bits(out.as<half>()[3 * p + o]), Bits(static_cast<half>(v))) << p << "," << o;
      }
    }
  }
}

// Both a longer and a shorter matrix are refused, but by different checks: ten entries violate the
// fixed extent (-8), while eight leave entry 8 beyond the last index 7 (-4). The output's row
// stride must equal the input's, here 3 * 8 = 24.
TEST_F(GpuColourMatrix, TheMatrixHasNineEntries)
{
  Buf in(kHalf, {3, 8, 2});
  Buf out(kHalf, {3, 8, 2});
  {
    Buf ccm(kHalf, {10});
    EXPECT_EQ(RybToRgbAndLuminanceHalideGPU(&ctx_, in.get(), ccm.get(), out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("ccm.extent.0", 10, "9", 9))) << log_.Dump();
  }
  {
    Buf ccm(kHalf, {8});
    EXPECT_EQ(RybToRgbAndLuminanceHalideGPU(&ctx_, in.get(), ccm.get(), out.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer ccm", false, 8, 7, 0))) << log_.Dump();
  }
  {
    Buf ccm(kHalf, {9});
    Buf out2(kHalf, {3, 8, 2}, {1, 3, 25});
    EXPECT_EQ(RybToRgbAndLuminanceHalideGPU(&ctx_, in.get(), ccm.get(), out2.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("rgbFuse.stride.2", 25, "input.stride.2", 24))) << log_.Dump();
  }
  EXPECT_EQ(RybToRgbAndLuminanceHalideGPU(&ctx_, in.get(), nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("rgbFuse")));
}

// ---------------------------------------------------------------------------

using GpuSmoothClip = MorePipelineTest;

// Gives the three curves different minima, so a kernel that ignored them would read the wrong
// knots. The image is 9 by 6, which leaves partial 4 by 4 tiles in both directions, and its values
// run from below the first knot to above the last.
TEST_F(GpuSmoothClip, AppliesTheCurveOfTheBrightestChannelWithCurveMinima)
{
  const int w = 9;
  const int h = 6;
  const float xs[5] = {0.0f, 0.25f, 0.5f, 0.75f, 0.9f};
  const float ks[5] = {1.2f, 1.0f, 0.8f, 0.5f, 0.2f};
  const float bs[5] = {0.0f, 0.05f, 0.15f, 0.34f, 0.61f};
  Buf in(kHalf, {3, w, h});
  Buf out(kHalf, {3, w, h});
  Buf cx(kHalf, {8});
  Buf ck(kHalf, {5});
  Buf cb(kHalf, {7});
  // Host element 0 holds the coordinate min, so knot j is stored at j + 2 in cx, at j + 1 in cb
  // and at j in ck. The spare entries stay zero.
  cx.dim(0).min = -2;
  cb.dim(0).min = -1;
  for (int j = 0; j < 5; ++j) {
    cx.as<half>()[j + 2] = static_cast<half>(xs[j]);
    ck.as<half>()[j] = static_cast<half>(ks[j]);
    cb.as<half>()[j + 1] = static_cast<half>(bs[j]);
  }
  FillHalf(in.as<half>(), in.Elements(), 51, -0.1f, 1.2f);
  for (Buf* b : {&in, &out, &cx, &ck, &cb}) {
    b->Wrap(&ctx_);
  }
  const float clip = 0.95f;
  // The value 12345 does not appear in the argument list expected below: this parameter is not
  // handed to the kernel.
  ASSERT_EQ(SmoothClipOutputHalideGPU(&ctx_, in.get(), cx.get(), 12345, ck.get(), cb.get(), out.get(), clip), 0)
      << log_.Dump();
  ExpectLaunch(0, "SmoothClipOutputHalideGPU", {3, 2, 1}, {4, 4, 1}, 14);
  const int64_t B = kBuffer;
  // The minima are passed in the order of cb, ck, cx, the reverse of the buffers in the call. The
  // clip level is compared through its float bits, since the recorder stores a 4-byte argument as
  // an integer.
  ExpectArgs(0, {B, B, B, B, B, -1, 0, -2, w, h, 3, 3 * w, FloatBits(clip)});
  out.Read();
  for (int p = 0; p < w * h; ++p) {
    const half* s = in.as<half>() + 3 * p;
    const float m = std::fmax(std::fmax(Load(s[0]), Load(s[1])), Load(s[2]));
    int seg = 0;
    // Picks the last knot that the brightest channel reaches. Starting at 1 leaves segment 0 for
    // values below the first knot, negative ones included. A maximum of 0.6 passes 0.25 and 0.5
    // and so picks segment 2.
    for (int j = 1; j < 5; ++j) {
      if (m >= Load(cx.as<half>()[j + 2])) {
        seg = j;
      }
    }
    for (int c = 0; c < 3; ++c) {
      // All three channels use the slope and offset chosen by the pixel's maximum, not by their
      // own value. In segment 2 a channel of 0.6 becomes about 0.8 * 0.6 + 0.15 = 0.63. A channel
      // of -0.1 in segment 0 gives -0.12, which the clamp lifts to 0.
      const float v = Load(ck.as<half>()[seg]) * Load(s[c]) + Load(cb.as<half>()[seg + 1]);
      ASSERT_EQ(Bits(out.as<half>()[3 * p + c]), Bits(static_cast<half>(std::fmin(std::fmax(v, 0.0f), clip))))
          << p << "," << c;
    }
  }
}

// A curve may start before knot 0, as the test above shows, but not after it: a minimum of 1
// leaves knot 0 out of bounds. Its elements must be dense, and the output must have as many rows
// as the input. With two curves null, curveK is the one reported.
TEST_F(GpuSmoothClip, CurvesMustHoldKnotsZeroToFour)
{
  Buf in(kHalf, {3, 8, 4});
  Buf out(kHalf, {3, 8, 4});
  Buf cx(kHalf, {5});
  Buf cb(kHalf, {5});
  {
    Buf ck(kHalf, {5});
    ck.dim(0).min = 1;
    EXPECT_EQ(SmoothClipOutputHalideGPU(&ctx_, in.get(), cx.get(), 0, ck.get(), cb.get(), out.get(), 1.0f), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer curveK", true, 0, 1, 0))) << log_.Dump();
  }
  {
    Buf ck(kHalf, {5}, {2});
    EXPECT_EQ(SmoothClipOutputHalideGPU(&ctx_, in.get(), cx.get(), 0, ck.get(), cb.get(), out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("curveK.stride.0", 2, "1", 1))) << log_.Dump();
  }
  {
    Buf ck(kHalf, {5});
    Buf in2(kHalf, {3, 8, 5});
    EXPECT_EQ(SmoothClipOutputHalideGPU(&ctx_, in2.get(), cx.get(), 0, ck.get(), cb.get(), out.get(), 1.0f), -8);
    EXPECT_TRUE(log_.HasError(Violated("output.extent.2", 4, "input.extent.2", 5))) << log_.Dump();
  }
  EXPECT_EQ(SmoothClipOutputHalideGPU(&ctx_, in.get(), cx.get(), 0, nullptr, nullptr, out.get(), 1.0f), -12);
  EXPECT_TRUE(log_.HasError(NullArg("curveK")));
}

// ---------------------------------------------------------------------------

using GpuStageOne = MorePipelineTest;

// An output position reads the input at that position minus the offset. The cases are a region too
// narrow for eight columns, a negative offset that reads from input (1, 2) onwards, and a region
// starting at (2, 3) whose offset brings it back to input (0, 0).
TEST_F(GpuStageOne, ConvertsTheMaskAtItsOffset)
{
  struct Case {
    int iw, ih, ow, oh, roiX, roiY, roiW, roiH, offX, offY;
    const char* entry;
    size_t bx;
    size_t tx;
    cl_uint args;
  };
  const Case cases[] = {
      {7, 4, 7, 4, 0, 0, 7, 4, 0, 0, "StageOneRgbImagePreProcessMaskHalideGPU1", 7, 1, 9},
      {24, 10, 20, 5, 0, 0, 20, 5, -1, -2, "StageOneRgbImagePreProcessMaskHalideGPU", 3, 8, 12},
      {20, 8, 20, 8, 2, 3, 18, 5, 2, 3, "StageOneRgbImagePreProcessMaskHalideGPU", 3, 8, 12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ow);
    Launches().clear();
    Buf in(kU8, {k.iw, k.ih});
    Buf out(kF32, {k.ow, k.oh});
    // Only this region is to be computed. The buffer's own min stays 0, and the pipeline receives
    // the region's start as separate arguments.
    out.dim(0).roi_min = k.roiX;
    out.dim(0).roi_extent = k.roiW;
    out.dim(1).roi_min = k.roiY;
    out.dim(1).roi_extent = k.roiH;
    FillInt(in.as<uint8_t>(), in.Elements(), 61, 0, 255);
    for (int i = 0; i < k.ow * k.oh; ++i) {
      // Results lie between 0 and 1, so -1 marks the elements the kernel must leave untouched.
      out.as<float>()[i] = -1.0f;
    }
    in.Wrap(&ctx_);
    out.Wrap(&ctx_);
    ASSERT_EQ(StageOneRgbImagePreProcessMaskHalideGPU(&ctx_, in.get(), k.offX, k.offY, out.get()), 0) << log_.Dump();
    ExpectLaunch(0, k.entry, {k.bx, static_cast<size_t>(k.roiH), 1}, {k.tx, 1, 1}, k.args);
    const int end = k.roiX + k.roiW;
    if (k.tx == 1) {
      ExpectArgs(0, {k.iw, k.roiX, k.roiY, k.ow, k.roiX - k.offX, k.roiY - k.offY, kBuffer, kBuffer});
    } else {
      // The last tile starts at end - 8 and may overlap the one before. In the third case the
      // region spans columns 2 to 19: two full tiles start at 2 and 10, and the last at 12, which
      // is input column 12 - 2 = 10.
      ExpectArgs(0, {k.iw, k.roiX, k.roiY, k.ow, k.roiW >> 3, k.roiX - k.offX, k.roiY - k.offY, end - k.offX - 8,
                     end - 8, kBuffer, kBuffer});
    }
    out.Read();
    for (int r = 0; r < k.oh; ++r) {
      for (int c = 0; c < k.ow; ++c) {
        const bool inRoi = c >= k.roiX && c < k.roiX + k.roiW && r >= k.roiY && r < k.roiY + k.roiH;
        // The reference multiplies by the float reciprocal instead of dividing by 255, because the
        // two can differ in the last bit and the comparison is exact.
        const float want =
            inRoi ? static_cast<float>(in.as<uint8_t>()[(c - k.offX) + k.iw * (r - k.offY)]) * (1.0f / 255.0f) : -1.0f;
        ASSERT_EQ(out.as<float>()[c + k.ow * r], want) << c << "," << r;
      }
    }
  }
}

// With an offset of (2, 3), an output region starting at column 0 would read input column 0 - 2 =
// -2. The type message prints type words: 00012002 is a 32-bit float and 00011002 a half. The last
// call moves the output buffer's min itself, which must be 0, unlike the region's start.
TEST_F(GpuStageOne, AnOffsetRegionMustStartInsideTheInput)
{
  Buf in(kU8, {20, 8});
  Buf out(kF32, {20, 8});
  EXPECT_EQ(StageOneRgbImagePreProcessMaskHalideGPU(&ctx_, in.get(), 2, 3, out.get()), -4);
  EXPECT_TRUE(log_.HasError(Oob("Input buffer input", true, -2, 0, 0))) << log_.Dump();
  Buf half8(kHalf, {20, 8});
  EXPECT_EQ(StageOneRgbImagePreProcessMaskHalideGPU(&ctx_, in.get(), 0, 0, half8.get()), -3);
  EXPECT_TRUE(log_.HasError("Output buffer output has type 00012002 but type of the buffer passed in is 00011002"))
      << log_.Dump();
  out.dim(1).min = 1;
  out.dim(1).roi_min = 1;
  out.dim(1).roi_extent = 7;
  EXPECT_EQ(StageOneRgbImagePreProcessMaskHalideGPU(&ctx_, in.get(), 0, 0, out.get()), -8);
  EXPECT_TRUE(log_.HasError(Violated("output.min.1", 1, "0", 0))) << log_.Dump();
}

// ---------------------------------------------------------------------------

using GpuStageTwo = MorePipelineTest;

// The groups run over channels, columns and rows: one group of 3 channels, 10 columns in tiles of
// 4 making 3 groups, and one group per row. One mask value scales all three channels of its pixel.
TEST_F(GpuStageTwo, MultipliesTheImageByTheMask)
{
  const int w = 10;
  const int h = 3;
  Buf mask(kHalf, {w, h});
  Buf rgb(kHalf, {3, w, h});
  Buf out(kHalf, {3, w, h});
  FillHalf(mask.as<half>(), mask.Elements(), 71, 0.0f, 1.0f);
  FillHalf(rgb.as<half>(), rgb.Elements(), 72);
  for (Buf* b : {&mask, &rgb, &out}) {
    b->Wrap(&ctx_);
  }
  ASSERT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, mask.get(), rgb.get(), out.get()), 0) << log_.Dump();
  ExpectLaunch(0, "StageTwoRgbImagePreProcessHalideGPU", {1, 3, static_cast<size_t>(h)}, {3, 4, 1}, 8);
  ExpectArgs(0, {kBuffer, kBuffer, kBuffer, w, 3 * w, w, 3 * w});
  out.Read();
  for (int p = 0; p < w * h; ++p) {
    for (int c = 0; c < 3; ++c) {
      const float v = Load(rgb.as<half>()[3 * p + c]) * Load(mask.as<half>()[p]);
      ASSERT_EQ(Bits(out.as<half>()[3 * p + c]), Bits(static_cast<half>(v))) << p;
    }
  }
}

// The mask sets the size the other buffers must match, so a mismatch is reported with the mask's
// extent as the required value. Its region must span its full extent. Three columns are too few
// for a tile of 4, whose start would be 3 - 4 = -1.
TEST_F(GpuStageTwo, ImagesTakeTheMasksSize)
{
  Buf rgb(kHalf, {3, 10, 3});
  Buf out(kHalf, {3, 10, 3});
  {
    Buf mask(kHalf, {12, 3});
    EXPECT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, mask.get(), rgb.get(), out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("output.extent.1", 10, "guideMaskY.extent.0", 12))) << log_.Dump();
  }
  {
    Buf mask(kHalf, {10, 3});
    mask.dim(0).roi_extent = 8;
    EXPECT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, mask.get(), rgb.get(), out.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("guideMaskY.roi_extent.0", 8, "guideMaskY.extent.0", 10))) << log_.Dump();
  }
  {
    Buf mask(kHalf, {3, 3});
    Buf small(kHalf, {3, 3, 3});
    EXPECT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, mask.get(), small.get(), small.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer guideMaskY", true, -1, 0, 0))) << log_.Dump();
  }
  EXPECT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, nullptr, nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("rgbIO")));
}

// ---------------------------------------------------------------------------

using GpuTransferModel = MorePipelineTest;

// The first launch turns interleaved pixels into three planes, with the channel as a work-item
// dimension of 3; the second clamps the mask. Both work in tiles of 8 columns, so 12 columns take
// 2 groups while w >> 3 passes 1 full tile. The image is copied bit for bit, values outside 0 to 1
// included.
TEST_F(GpuTransferModel, PlanarImageAndClampedMaskInTwoLaunches)
{
  const int w = 12;
  const int h = 3;
  Buf rgbIn(kHalf, {3, w, h});
  Buf maskIn(kHalf, {w, h});
  Buf rgbOut(kHalf, {w, h, 3});
  Buf maskOut(kHalf, {w, h});
  FillHalf(rgbIn.as<half>(), rgbIn.Elements(), 81);
  FillHalf(maskIn.as<half>(), maskIn.Elements(), 82, -0.5f, 1.5f);
  for (Buf* b : {&rgbIn, &maskIn, &rgbOut, &maskOut}) {
    b->Wrap(&ctx_);
  }
  ASSERT_EQ(TransferModelHalideGPU(&ctx_, rgbIn.get(), maskIn.get(), rgbOut.get(), maskOut.get()), 0) << log_.Dump();
  ASSERT_EQ(Launches().size(), 2u);
  ExpectLaunch(0, "TransferModelHalideGPU", {2, 3, 1}, {8, 1, 3}, 8);
  ExpectLaunch(1, "TransferModelHalideGPU1", {2, 3, 1}, {1, 1, 1}, 7);
  ExpectArgs(0, {kBuffer, kBuffer, 3 * w, w, w, w * h, w >> 3});
  ExpectArgs(1, {kBuffer, kBuffer, w, w, w, w >> 3});
  EXPECT_TRUE(rgbOut.Dirty());
  EXPECT_TRUE(maskOut.Dirty());
  rgbOut.Read();
  maskOut.Read();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The output's planes lie w * h elements apart, whereas the input keeps a pixel's three
        // channels side by side.
        ASSERT_EQ(Bits(rgbOut.as<half>()[x + w * (y + h * c)]), Bits(rgbIn.as<half>()[c + 3 * (x + w * y)]));
      }
      const float m = std::fmin(std::fmax(Load(maskIn.as<half>()[x + w * y]), 0.0f), 1.0f);
      ASSERT_EQ(Bits(maskOut.as<half>()[x + w * y]), Bits(static_cast<half>(m)));
    }
  }
}

// The mask's work, including its device memory, must wait until the image's launch has succeeded.
TEST_F(GpuTransferModel, AFailedFirstLaunchSkipsTheMask)
{
  Buf rgbIn(kHalf, {3, 8, 2});
  Buf maskIn(kHalf, {8, 2});
  Buf rgbOut(kHalf, {8, 2, 3});
  Buf maskOut(kHalf, {8, 2});
  rgbIn.Wrap(&ctx_);
  rgbOut.Wrap(&ctx_);
  // The mask buffers get a context but no device memory, so a handle other than 0 at the end would
  // show that the pipeline had allocated some. The context lets Buf free such memory.
  maskIn.UseContext(&ctx_);
  maskOut.UseContext(&ctx_);
  // The recorder notes the failing launch and then switches the failure off. A second launch would
  // therefore pass and be recorded, so a count of 1 shows that the pipeline stopped.
  FailAfter() = 0;
  EXPECT_EQ(TransferModelHalideGPU(&ctx_, rgbIn.get(), maskIn.get(), rgbOut.get(), maskOut.get()),
            CL_OUT_OF_RESOURCES);
  EXPECT_EQ(Launches().size(), 1u);
  EXPECT_FALSE(rgbOut.Dirty());
  EXPECT_EQ(maskIn.get()->device, 0u);
  EXPECT_EQ(maskOut.get()->device, 0u);
}

// The cases are a mask width that differs from the image's, a fourth output plane that the input
// has no channel for, and a mask output of 6 columns, where a tile of 8 would start at -2. No
// launch is recorded, so the mask's checks too are made before the image is processed.
TEST_F(GpuTransferModel, ChecksAllFourBuffers)
{
  Buf rgbIn(kHalf, {3, 8, 2});
  Buf rgbOut(kHalf, {8, 2, 3});
  Buf maskOut(kHalf, {8, 2});
  EXPECT_EQ(TransferModelHalideGPU(&ctx_, nullptr, nullptr, nullptr, nullptr), -12);
  EXPECT_TRUE(log_.HasError(NullArg("rgbOutput")));
  {
    Buf maskIn(kHalf, {9, 2});
    EXPECT_EQ(TransferModelHalideGPU(&ctx_, rgbIn.get(), maskIn.get(), rgbOut.get(), maskOut.get()), -8);
    EXPECT_TRUE(log_.HasError(Violated("maskInput.extent.0", 9, "rgbInput.extent.1", 8))) << log_.Dump();
  }
  {
    Buf maskIn(kHalf, {8, 2});
    Buf rgbOut4(kHalf, {8, 2, 4});
    EXPECT_EQ(TransferModelHalideGPU(&ctx_, rgbIn.get(), maskIn.get(), rgbOut4.get(), maskOut.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer rgbInput", false, 3, 2, 0))) << log_.Dump();
  }
  {
    Buf maskIn(kHalf, {8, 2});
    Buf narrow(kHalf, {6, 2});
    EXPECT_EQ(TransferModelHalideGPU(&ctx_, rgbIn.get(), maskIn.get(), rgbOut.get(), narrow.get()), -4);
    EXPECT_TRUE(log_.HasError(Oob("Input buffer maskInput", true, -2, 0, 0))) << log_.Dump();
  }
  EXPECT_TRUE(Launches().empty());
}

}  // namespace

namespace {

using namespace more_test;

// ---------------------------------------------------------------------------
// Size checks and failing device copies, common to the pipelines.

using GpuMoreFrame = MorePipelineTest;

// Sizes are counted in elements, not bytes, and must be computed in 64 bits, since the last one
// does not fit in 32. The strides and extents are edited without resizing the host bytes, so the
// records describe far more memory than they own; the calls must fail before touching it.
TEST_F(GpuMoreFrame, SizeChecksReportTheBufferAndTheValue)
{
  {
    // An unconstrained row stride of a planar input.
    Buf in(kHalideTypeUInt16, {8, 4, 3});
    Buf out(kHalideTypeUInt16, {3, 8, 4});
    // Three planes of 2^30 elements each give the 3221225472 in the message.
    in.dim(2).stride = 1 << 30;
    EXPECT_EQ(LacGainHalideGPU(&ctx_, in.get(), 1024, out.get()), -5);
    EXPECT_TRUE(log_.HasError(
        "Total allocation for buffer input is 3221225472, which exceeds the maximum size of 2147483647"))
        << log_.Dump();
  }
  {
    // A zero row stride passes the allocation check, not the extents product.
    Buf in(kHalideTypeUInt16, {65536, 32768}, {1, 0});
    // The product of the extents is 65536 * 32768 = 2^31, one more than the limit. With a zero row
    // stride the record itself needs host bytes for a single row only.
    Buf table(kHalideTypeUInt8, {256});
    Buf out(kHalideTypeUInt8, {65536, 32768}, {1, 0});
    EXPECT_EQ(RunBrightnessNormalizeHalideGPU(&ctx_, in.get(), table.get(), 255, 0, out.get(), 0.5f), -6);
    EXPECT_TRUE(log_.HasError(
        "Product of extents for buffer input is 2147483648, which exceeds the maximum size of 2147483647"))
        << log_.Dump();
  }
  {
    // The second gradient plane takes the image's strides: its rows count.
    Buf img(kHalideTypeUInt8, {40, 9});
    Buf gx(kHalideTypeInt16, {40, 9});
    Buf gy(kHalideTypeInt16, {40, 9});
    for (Buf* b : {&gx, &gy}) {
      b->dim(0).roi_min = 1;
      b->dim(0).roi_extent = 38;
      b->dim(1).roi_min = 1;
      b->dim(1).roi_extent = 7;
    }
    // At a row stride of 40, these rows give 40 * 60000000 = 2400000000 elements.
    gy.dim(1).extent = 60000000;
    EXPECT_EQ(KltComputeGradientsHalideGPU(&ctx_, img.get(), gx.get(), gy.get()), -5);
    EXPECT_TRUE(log_.HasError(
        "Total allocation for buffer output.1 is 2400000000, which exceeds the maximum size of 2147483647"))
        << log_.Dump();
  }
  {
    // The second clipped output's rows have their own stride.
    Buf in(kHalideTypeHalf, {3, 8, 4});
    Buf out0(kHalideTypeHalf, {3, 8, 4});
    Buf out1(kHalideTypeUInt16, {3, 8, 4});
    // Four rows of 2^30 elements give 4294967296, which would become 0 in 32-bit arithmetic and
    // pass the check.
    out1.dim(2).stride = 1 << 30;
    EXPECT_EQ(ClipOutputHalideGPU(&ctx_, in.get(), out0.get(), out1.get()), -5);
    EXPECT_TRUE(log_.HasError(
        "Total allocation for buffer output.1 is 4294967296, which exceeds the maximum size of 2147483647"))
        << log_.Dump();
  }
  EXPECT_TRUE(Launches().empty());
}

// Takes the place of clCreateBuffer in the pipelines' function table and reports failure as OpenCL
// does: a null handle, and the code through err when the caller asks for it.
cl_mem FailingCreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int* err)
{
  if (err != nullptr) {
    *err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
  }
  return nullptr;
}

// The pipelines must hand back the copy's own code, so the expected value is taken from a probe
// copy instead of being written out. It must differ from 0 and from -23 for the comparisons below
// to tell it from those two results.
TEST_F(GpuMoreFrame, AFailedDeviceCopyIsReturnedAsItIs)
{
  // The code a device copy returns when no memory can be had.
  Buf probe(kHalideTypeHalf, {4});
  HalideCl().CreateBuffer = FailingCreateBuffer;
  const int copyCode = halide_copy_to_device(&ctx_, probe.get(), halide_opencl_device_interface());
  ASSERT_NE(copyCode, 0);
  ASSERT_NE(copyCode, -23);

  // The input has device memory; the output gets none: no launch, no mark.
  Buf in(kHalideTypeUInt16, {8, 4, 3});
  Buf out(kHalideTypeUInt16, {3, 8, 4});
  // Still works with the failing function installed, because Wrap calls clCreateBuffer directly
  // and not through the table.
  in.Wrap(&ctx_);
  out.UseContext(&ctx_);
  EXPECT_EQ(LacGainHalideGPU(&ctx_, in.get(), 1024, out.get()), copyCode);
  EXPECT_FALSE(out.Dirty());
  Buf mask(kHalideTypeHalf, {8, 2});
  Buf rgb(kHalideTypeHalf, {3, 8, 2});
  Buf res(kHalideTypeHalf, {3, 8, 2});
  mask.Wrap(&ctx_);
  rgb.Wrap(&ctx_);
  res.UseContext(&ctx_);
  EXPECT_EQ(StageTwoRgbImagePreProcessHalideGPU(&ctx_, mask.get(), rgb.get(), res.get()), copyCode);
  EXPECT_FALSE(res.Dirty());
  EXPECT_TRUE(Launches().empty());
}

}  // namespace
