// The GPU pipelines of the tone operators on the sysroot's OpenCL device:
// the frame's checks in order with the reporters' codes and messages, the
// variant and launch geometry chosen per size, and every kernel against a
// plain CPU reference that evaluates the same float operations in the same
// order: those results must match bit for bit (the kernels keep contraction
// off). The power function of the gamma kernel is the device's own, so gamma
// results may differ by one half-float step; copies are compared bit for bit.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline_test_util.h"

namespace {

using halide_test::TestBuffer;
using pipeline_test::DevBuf;
using pipeline_test::HalfBits;
using pipeline_test::HalfFromBits;
using pipeline_test::HalfUlps;
using pipeline_test::Launches;
using pipeline_test::Load;
using pipeline_test::PipelineTest;
using pipeline_test::Rng;

// Tolerances count steps between neighbouring half values, the unit HalfUlps returns. With 0, a
// single differing step fails the element.
constexpr int kExact = 0;
constexpr int kPowTolerance = 1;

/* Compares a result plane with its reference, element by element. */
void ExpectNear(const std::vector<half>& got, const std::vector<float>& want, const std::vector<size_t>& offsets,
                int tolerance, const char* what)
{
  // The two vectors run in parallel: want[i] belongs to got[offsets[i]]. The offsets let a caller
  // leave out padding or elements outside a region, so got may be larger than want.
  int worst = 0;
  size_t bad = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    // The reference is computed in float and rounded to half just once, here, so both sides are
    // compared at the precision of the stored plane. The failure text still prints the unrounded
    // float.
    const half w = static_cast<half>(want[i]);
    const int d = HalfUlps(got[offsets[i]], w);
    worst = std::max(worst, d);
    // The order of this condition matters: bad++ runs only when the tolerance is exceeded, so bad
    // counts each mismatch while only the first five are printed. With 12 wrong elements there are
    // 5 detailed failures, and the check after the loop reports the 12 and the worst distance.
    if (d > tolerance && bad++ < 5) {
      ADD_FAILURE() << what << ": element " << offsets[i] << " is " << static_cast<float>(got[offsets[i]])
                    << ", expected " << want[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what << ": worst difference " << worst << " half steps";
}

// ------------------------------------------------------------ tone mapping

float ToneRef(float x, float k3, float k2, float k1) { return ((k3 * x + k2) * x + k1) * x; }

// Tone mapping works on one plane where an output element depends only on the input element at the
// same place. That is why RunPlane can also pass the input record as the output.
class ToneMappingTest : public PipelineTest {
protected:
  /* Runs the pipeline on a w x h plane of ramp values; compares with the
   * reference unless the run is expected to fail. */
  int RunPlane(int w, int h, float k3, float k2, float k1, bool inPlace = false)
  {
    DevBuf in({w, h});
    DevBuf out({w, h});
    // The seed depends only on the size, so a failing plane gets the same values when the test is
    // run again.
    Rng rng(static_cast<uint32_t>(w * 131 + h));
    for (half& v : in.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    in.data[0] = HalfFromBits(0x7e00);  // NaN reads as 0
    // The input is copied before the launch because an in-place run reads its result back into
    // in.data. Without the copy, the reference would be computed from the already mapped values.
    std::vector<half> src = in.data;
    in.Attach(ctx);
    DevBuf* dst = inPlace ? &in : &out;
    // An in-place run leaves out unattached, since the pipeline then gets the input record for
    // both arguments.
    if (!inPlace) {
      out.Attach(ctx);
    }
    const int r = ToneMappingHalideGPU(&ctx, in.get(), w, h, dst->get(), k3, k2, k1);
    // A failure code goes straight back to the caller, and the output is neither read nor
    // compared. The helper returns int, so it has to use EXPECT here: gtest's ASSERT macros need a
    // function that returns void.
    if (r != 0) {
      return r;
    }
    // The result is in device memory at this point. The dirty bit records that the host copy is
    // stale, so it is checked before Read brings the data back.
    EXPECT_NE(dst->buf.flags & kHalideDevDirty, 0u);
    dst->Read();
    std::vector<float> want;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < src.size(); ++i) {
      want.push_back(ToneRef(Load(src[i]), k3, k2, k1));
      offsets.push_back(i);
    }
    ExpectNear(dst->data, want, offsets, kExact, "tone curve");
    // This checks element 0, the NaN, without going through ExpectNear: the bits must be those of
    // positive zero. The curve has no constant term, so an input read as 0 gives 0 for any finite
    // coefficients.
    EXPECT_EQ(HalfBits(dst->data[0]), 0u) << "NaN input gives 0";
    return 0;
  }
};

TEST_F(ToneMappingTest, VariantsByPlaneSizeMatchTheCurve)
{
  // A row holds the plane size, the kernel expected for it, the block counts bx and by, the
  // threads per block tx and ty, and the number of kernel arguments.
  struct Case {
    int w, h;
    const char* kernel;
    size_t bx, by, tx, ty, args;
  };
  // A block of the tiled kernel covers 16 x 16 elements, 4 threads across taking 4 elements each:
  // 128 x 48 gives 8 x 3 blocks and 192 x 16 gives 12 x 1. The other two planes are not whole
  // tiles (100 is not a multiple of 16, nor is 20), and their kernel runs one thread per element.
  const Case cases[] = {
      {128, 48, "ToneMappingHalideGPU", 8, 3, 4, 16, 8},
      {100, 48, "ToneMappingHalideGPU1", 100, 48, 1, 1, 6},
      {64, 20, "ToneMappingHalideGPU1", 64, 20, 1, 1, 6},
      {192, 16, "ToneMappingHalideGPU", 12, 1, 4, 16, 8},
  };
  // The curve of end slopes s0 = 0.6 and s1 = 1.3.
  const float s0 = 0.6f;
  const float s1 = 1.3f;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // The launch records build up across calls, so they are cleared for each size. Otherwise the
    // size check and index 0 below would refer to an earlier case.
    Launches().clear();
    // These coefficients make the cubic that passes through (0, 0) and (1, 1) with slope s0 at 0
    // and s1 at 1. For 0.6 and 1.3 they are k3 = -0.1, k2 = 0.5 and k1 = 0.6: they add up to 1,
    // and the slope at 1 is 3 * -0.1 + 2 * 0.5 + 0.6 = 1.3.
    ASSERT_EQ(RunPlane(c.w, c.h, s0 + s1 - 2.0f, 3.0f - 2.0f * s0 - s1, s0), 0);
    ASSERT_EQ(Launches().size(), 1u);
    ExpectLaunch(0, c.kernel, {c.bx, c.by, 1}, {c.tx, c.ty, 1}, c.args);
    // Buffers 8 bytes, scalars 4; the local-memory argument last.
    const std::vector<size_t>& sizes = Launches()[0].argSizes;
    EXPECT_EQ(sizes[0], sizeof(cl_mem));
    EXPECT_EQ(sizes[1], sizeof(cl_mem));
    // The loop starts after the two buffers and stops before the last argument, so it checks five
    // scalars for the 8-argument kernel and three for the 6-argument one. Writing i + 1 on the
    // left avoids the unsigned wrap that size() - 1 has on an empty list.
    for (size_t i = 2; i + 1 < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i], 4u) << i;
    }
  }
}

TEST_F(ToneMappingTest, InPlaceOnOnePlane)
{
  // The first size is made of whole 16 x 16 tiles and the second is not, so writing over the input
  // is tried on both kinds of plane. The coefficients add up to 1 here too.
  ASSERT_EQ(RunPlane(128, 32, 0.5f, -0.25f, 0.75f, true), 0);
  ASSERT_EQ(RunPlane(30, 7, 0.5f, -0.25f, 0.75f, true), 0);
}

/* One validation case: a change to good 100 x 48 records (or to the
 * scalars) and the reporter's code and message. */
struct FrameCase {
  const char* name;
  // The change edits fresh records and scalars through references. A null argument cannot be
  // expressed by editing a record, so it is asked for through the two flags, and the caller then
  // passes nullptr instead.
  std::function<void(TestBuffer& in, TestBuffer& out, int& w, int& h, bool& nullIn, bool& nullOut)> change;
  int code;
  std::string message;
};

TEST_F(ToneMappingTest, ChecksInFrameOrder)
{
  // The records describe 100 x 48 elements but point at just four. That is enough because each
  // case is expected to stop in the checks, which work on the descriptors and not on the pixels.
  static half dummy[4];
  // The type messages print a hex word with the code in the low byte and the bits in the next one.
  // A half is 00011002 (16 bits is 0x10, code 2), so 32 bits turns it into 00012002 and code 1
  // into 00011001. Where a case breaks two rules at once, the expected message shows which check
  // comes first.
  const FrameCase cases[] = {
      {"both null: the name sorting last", [](TestBuffer&, TestBuffer&, int&, int&, bool& ni,
                                              bool& no) { ni = no = true; },
       -12, "Buffer argument output is null"},
      {"input null", [](TestBuffer&, TestBuffer&, int&, int&, bool& ni, bool&) { ni = true; }, -12,
       "Buffer argument input is null"},
      {"input type", [](TestBuffer& i, TestBuffer&, int&, int&, bool&, bool&) { i.buf.type.code = 1; }, -3,
       "Input buffer input has type 00011002 but type of the buffer passed in is 00011001"},
      {"input dims, before output type",
       [](TestBuffer& i, TestBuffer& o, int&, int&, bool&, bool&) {
         // Both records are wrong here. Getting the input's dimension error shows that the input
         // is checked completely before the output's type is looked at.
         i.buf.dimensions = 1;
         o.buf.type.bits = 32;
       },
       -43, "Input buffer input requires a buffer of exactly 2 dimensions, but the buffer passed in has 1 dimensions"},
      {"output type", [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.buf.type.bits = 32; }, -3,
       "Output buffer output has type 00011002 but type of the buffer passed in is 00012002"},
      {"output dims", [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.buf.dimensions = 3; }, -43,
       "Output buffer output requires a buffer of exactly 2 dimensions, but the buffer passed in has 3 dimensions"},
      {"input narrower than the region",
       [](TestBuffer& i, TestBuffer&, int&, int&, bool&, bool&) { i.dims[0].extent = 99; }, -4,
       "Input buffer input is accessed at 99, which is beyond the max (98) in dimension 0"},
      {"output starting after the region",
       [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.dims[1].min = 1; }, -4,
       "Output buffer output is accessed at 0, which is before the min (1) in dimension 1"},
      {"negative extent over an empty region",
       [](TestBuffer& i, TestBuffer& o, int&, int&, bool&, bool&) {
         // The output region has to be empty for this case. With the normal region of 100 columns,
         // an input extent of -1 would already fail the access check with -4, and the check for
         // negative extents would not be reached.
         o.dims[0].roi_extent = -5;
         i.dims[0].extent = -1;
       },
       -28, "The extents for buffer Input buffer input dimension 0 is negative (-1)"},
      {"input stride 2, before any output constraint",
       [](TestBuffer& i, TestBuffer& o, int&, int&, bool&, bool&) {
         // Two constraints are broken at once, and the message must name the input's stride, which
         // shows that input constraints are tested before output ones.
         i.dims[0].stride = 2;
         o.dims[1].stride = 7;
       },
       -8, "Constraint violated: input.stride.0 (2) == 1 (1)"},
      {"input wider than width",
       [](TestBuffer& i, TestBuffer&, int&, int&, bool&, bool&) { i.dims[0].extent = 101; }, -8,
       "Constraint violated: input.extent.0 (101) == width (100)"},
      {"input region smaller", [](TestBuffer& i, TestBuffer&, int&, int&, bool&, bool&) { i.dims[1].roi_extent = 40; },
       -8, "Constraint violated: input.roi_extent.1 (40) == input.extent.1 (48)"},
      {"input row stride", [](TestBuffer& i, TestBuffer&, int&, int&, bool&, bool&) { i.dims[1].stride = 128; }, -8,
       "Constraint violated: input.stride.1 (128) == width (100)"},
      {"height differs", [](TestBuffer&, TestBuffer&, int&, int& h, bool&, bool&) { h = 40; }, -8,
       "Constraint violated: input.extent.1 (48) == height (40)"},
      {"output region smaller than the plane",
       [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.dims[0].roi_extent = 64; }, -8,
       "Constraint violated: output.roi_extent.0 (64) == input.roi_extent.0 (100)"},
      {"output rows smaller", [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.dims[1].roi_extent = 40; },
       -8, "Constraint violated: output.roi_extent.1 (40) == input.roi_extent.1 (48)"},
      {"output row stride", [](TestBuffer&, TestBuffer& o, int&, int&, bool&, bool&) { o.dims[1].stride = 101; }, -8,
       "Constraint violated: output.stride.1 (101) == input.stride.1 (100)"},
      {"empty planes: whole tiles start before the plane",
       [](TestBuffer& i, TestBuffer& o, int& w, int& h, bool&, bool&) {
         // Width and height of 0 count as whole tiles, so the tiled access rule applies. A 16-wide
         // tile that must end at the region's end, column 0, starts at 0 - 16 = -16, the position
         // in the message.
         w = h = 0;
         for (TestBuffer* b : {&i, &o}) {
           b->dims[0] = HalideDimDesc{0, 0, 1, 0, 0, 0};
           b->dims[1] = HalideDimDesc{0, 0, 0, 0, 0, 0};
         }
       },
       -4, "Input buffer input is accessed at -16, which is before the min (0) in dimension 0"},
      {"plane of 2^31 elements",
       [](TestBuffer& i, TestBuffer& o, int& w, int& h, bool&, bool&) {
         // 65536 * 32768 is 2147483648, one more than the largest signed 32-bit value. Both
         // factors fit in an int, so only their product goes over the limit.
         w = 65536;
         h = 32768;
         for (TestBuffer* b : {&i, &o}) {
           // The initializer order is min, extent, stride, roi_min, roi_extent, then a last field
           // left at 0. Extent and region extent are set together so that the constraint linking
           // them is not what fails.
           b->dims[0] = HalideDimDesc{0, w, 1, 0, w, 0};
           b->dims[1] = HalideDimDesc{0, h, w, 0, h, 0};
         }
       },
       -5, "Total allocation for buffer input is 2147483648, which exceeds the maximum size of 2147483647"},
      {"bounds query wider than width",
       [](TestBuffer& i, TestBuffer&, int& w, int&, bool&, bool&) {
         // A null host with no device memory makes the record a bounds query, where the pipeline
         // works out the shape instead of checking it. The output still needs columns 0 to 99, but
         // a width of 50 allows only 0 to 49. The message's two literals join without a space
         // after the full stop, and the search text has to match that.
         i.buf.host = nullptr;
         w = 50;
       },
       -7,
       "Applying the constraints on Input buffer input to the required region made it smaller in dimension 0."
       "Required size: 0 to 99. Constrained size: 0 to 49."},
      {"bounds query of a tiled plane taller than height",
       [](TestBuffer& i, TestBuffer& o, int& w, int& h, bool&, bool&) {
         // A width of 128 and a height of 32 are whole tiles, so the same query error is reached
         // by the tiled route. The output keeps its 48 rows, so rows 0 to 47 are required against
         // the 0 to 31 that the height allows.
         w = 128;
         h = 32;
         i.buf.host = nullptr;
         o.dims[0] = HalideDimDesc{0, 128, 1, 0, 128, 0};
       },
       -7,
       "Applying the constraints on Input buffer input to the required region made it smaller in dimension 1."
       "Required size: 0 to 47. Constrained size: 0 to 31."},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The records are rebuilt for each case because the change edits them in place. A broken field
    // would otherwise carry over into the next case.
    TestBuffer in(kHalideTypeHalf, {100, 48}, dummy);
    TestBuffer out(kHalideTypeHalf, {100, 48}, dummy);
    int w = 100;
    int h = 48;
    bool nullIn = false;
    bool nullOut = false;
    c.change(in, out, w, h, nullIn, nullOut);
    log.Clear();
    Launches().clear();
    const int r = ToneMappingHalideGPU(&ctx, nullIn ? nullptr : in.get(), w, h, nullOut ? nullptr : out.get(), 1.0f,
                                       1.0f, 1.0f);
    EXPECT_EQ(r, c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    // A rejected call must leave no trace: no launch, no device memory given to either record, and
    // no flags set on the output.
    EXPECT_TRUE(Launches().empty());
    EXPECT_EQ(in.buf.device, 0u);
    EXPECT_EQ(out.buf.device, 0u);
    EXPECT_EQ(out.buf.flags, 0u);
  }
}

TEST_F(ToneMappingTest, BoundsQueryThatFitsRunsOnDeviceMemoryOfItsOwn)
{
  DevBuf in({128, 16});
  DevBuf out({128, 16});
  // The input is deliberately not attached. Any device handle found on it after the call must
  // therefore have come from the pipeline.
  in.buf.host = nullptr;
  out.Attach(ctx);
  // The coefficients 0, 0, 1 give the identity curve, but the result is not compared because the
  // input memory was never filled. The test covers only the allocation, the launch and the dirty
  // flag.
  ASSERT_EQ(ToneMappingHalideGPU(&ctx, in.get(), 128, 16, out.get(), 0.0f, 0.0f, 1.0f), 0);
  in.Own(ctx);
  EXPECT_NE(in.buf.device, 0u) << "the query buffer got device memory";
  EXPECT_EQ(in.buf.device_interface, halide_opencl_device_interface());
  ASSERT_EQ(Launches().size(), 1u);
  EXPECT_EQ(Launches()[0].name, "ToneMappingHalideGPU");
  EXPECT_NE(out.buf.flags & kHalideDevDirty, 0u);
}

TEST_F(ToneMappingTest, EmptyPlanesWithDeviceMemoryStopAtTheZeroSizeAllocation)
{
  // A plane of width 0 covers no bytes: the OpenCL interface refuses a
  // zero-size device buffer, so the copy to the device fails before any
  // launch and the output stays clean.
  DevBuf in({0, 5});
  // The height of 5 matters. The 0 x 0 planes in ChecksInFrameOrder stop earlier, with -4 from the
  // access check, while this plane passes the checks and gets as far as the allocation.
  DevBuf out({0, 5});
  in.Attach(ctx);
  out.Attach(ctx);
  EXPECT_EQ(ToneMappingHalideGPU(&ctx, in.get(), 0, 5, out.get(), 1.0f, 1.0f, 1.0f), -16);
  EXPECT_TRUE(Launches().empty());
  EXPECT_EQ(out.buf.flags & kHalideDevDirty, 0u);
}

TEST_F(ToneMappingTest, FailedLaunchIsReturnedAndLeavesTheOutputClean)
{
  DevBuf in({100, 4});
  DevBuf out({100, 4});
  in.Attach(ctx);
  out.Attach(ctx);
  // Records and sizes are valid, so the checks pass and the missing program is first noticed when
  // the kernel is launched. That puts the failure after the buffer setup.
  ctx.cl_program = nullptr;
  EXPECT_EQ(ToneMappingHalideGPU(&ctx, in.get(), 100, 4, out.get(), 1.0f, 1.0f, 1.0f), -1);
  EXPECT_TRUE(log.HasError("cl program is null")) << log.Dump();
  // The dirty bit must not be set on a failed launch, since a later read would then take unwritten
  // device memory as the result.
  EXPECT_EQ(out.buf.flags & kHalideDevDirty, 0u);
}

// ------------------------------------------------------------ guide

struct GuideWeights {
  // The sizes are fixed: ccm holds three rows of four values (r, g, b factors and an offset),
  // shift and slopes hold 16 values for each of three channels, stored channel after channel, and
  // mix holds three channel weights and an offset.
  std::vector<float> ccm, shift, slopes, mix;
};

GuideWeights MakeWeights()
{
  GuideWeights w;
  // The constant seed gives the same weights on each call. The number and order of Next calls is
  // part of that, so adding a draw in the middle changes the values that follow it.
  Rng rng(7);
  for (int c = 0; c < 3; ++c) {
    for (int j = 0; j < 4; ++j) {
      // Large values on the diagonal and small ones elsewhere keep each row close to its own
      // channel. The fourth value of a row, the offset, comes from the small range too.
      w.ccm.push_back(j == c ? rng.Next(0.6f, 1.0f) : rng.Next(-0.2f, 0.2f));
    }
  }
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 16; ++k) {
      // Sixteenths below 1 are exact in half, so the cast loses nothing and the knots are evenly
      // spaced from 0 to 0.9375.
      w.shift.push_back(static_cast<float>(static_cast<half>(k / 16.0f)));
      w.slopes.push_back(rng.Next(0.0f, 0.2f));
    }
  }
  // Values in a braced list are evaluated from left to right, so the four draws have a fixed
  // order. As arguments of a function call they would not.
  w.mix = {rng.Next(0.2f, 0.4f), rng.Next(0.2f, 0.4f), rng.Next(0.2f, 0.4f), rng.Next(-0.05f, 0.05f)};
  return w;
}

float GuideRef(const GuideWeights& w, float r, float g, float b)
{
  float curve[3];
  for (int c = 0; c < 3; ++c) {
    // The sum runs from left to right with the offset last. Regrouping it can change the float
    // rounding, and the result is compared with a tolerance of 0.
    const float v = w.ccm[4 * c] * r + w.ccm[4 * c + 1] * g + w.ccm[4 * c + 2] * b + w.ccm[4 * c + 3];
    float acc = 0.0f;
    for (int k = 0; k < 16; ++k) {
      // Each knot below v adds its slope times the distance from the knot, which gives a piecewise
      // linear curve. For v = 0.1 only knots 0 and 0.0625 count, so the sum is slopes[0] * 0.1 +
      // slopes[1] * 0.0375, with 0 from the others.
      acc = acc + w.slopes[16 * c + k] * std::fmax(v - w.shift[16 * c + k], 0.0f);
    }
    curve[c] = acc;
  }
  const float out = w.mix[0] * curve[0] + w.mix[1] * curve[1] + w.mix[2] * curve[2] + w.mix[3];
  // The lower bound is applied first. fmax returns the other operand when one is NaN, so a NaN
  // would come out as 0 here.
  return std::fmin(std::fmax(out, 0.0f), 1.0f);
}

class GuideTest : public PipelineTest {
protected:
  void Fill(DevBuf& b, const std::vector<float>& v)
  {
    // The loop stops at the shorter of the two sizes. Buffer elements past the end of v keep their
    // earlier contents.
    for (size_t i = 0; i < v.size() && i < b.data.size(); ++i) {
      b.data[i] = static_cast<half>(v[i]);
    }
  }
};

TEST_F(GuideTest, GuidePlaneMatchesTheReference)
{
  const GuideWeights w = MakeWeights();
  // The columns are width, height, and the blocks expected across and down. A block covers 64
  // columns and 2 rows: 100 columns need 2 blocks and 64 need 1, while 7 rows need 4 and 32 need
  // 16.
  const int sizes[][4] = {{100, 7, 2, 4}, {128, 32, 2, 16}, {64, 2, 1, 1}};
  for (const auto& s : sizes) {
    const int width = s[0];
    const int height = s[1];
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    // The channel is the innermost dimension, so the image is interleaved, while the guide below
    // has one value per pixel.
    DevBuf in({3, width, height});
    DevBuf ccm({12});
    DevBuf shift({48});
    DevBuf slopes({48});
    DevBuf mix({4});
    DevBuf out({width, height});
    Rng rng(static_cast<uint32_t>(width));
    for (half& v : in.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    Fill(ccm, w.ccm);
    Fill(shift, w.shift);
    Fill(slopes, w.slopes);
    Fill(mix, w.mix);
    for (DevBuf* b : {&in, &ccm, &shift, &slopes, &mix, &out}) {
      b->Attach(ctx);
    }
    Launches().clear();
    ASSERT_EQ(GuideGenerateHalideGPU(&ctx, in.get(), ccm.get(), shift.get(), slopes.get(), mix.get(), out.get()), 0);
    ExpectLaunch(0, "GuideGenerateHalideGPU", {static_cast<size_t>(s[2]), static_cast<size_t>(s[3]), 1}, {8, 2, 1},
                 10);
    EXPECT_NE(out.buf.flags & kHalideDevDirty, 0u);
    out.Read();
    std::vector<float> want;
    std::vector<size_t> offsets;
    GuideWeights hw = w;  // the weights as the kernel reads them (half)
    for (auto* v : {&hw.ccm, &hw.shift, &hw.slopes, &hw.mix}) {
      for (float& f : *v) {
        f = static_cast<float>(static_cast<half>(f));
      }
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        want.push_back(GuideRef(hw, Load(in.at({0, x, y})), Load(in.at({1, x, y})), Load(in.at({2, x, y}))));
        // The offset is computed in the same loop step as its reference value, which keeps the two
        // vectors aligned as ExpectNear needs.
        offsets.push_back(out.Offset({x, y}));
      }
    }
    ExpectNear(out.data, want, offsets, kExact, "guide");
  }
}

TEST_F(GuideTest, ChecksInFrameOrder)
{
  // It has to be static: one of the cases builds new records from it inside a lambda without
  // captures, which can name a static local but not an automatic one.
  static half dummy[4];
  struct Case {
    const char* name;
    std::function<void(std::vector<std::unique_ptr<TestBuffer>>&, std::vector<bool>&)> change;
    int code;
    std::string message;
  };
  // These values index both the record list and the null flags, so their order must match the
  // order of the push_back calls below. It is not the order in which nulls are reported: the cases
  // show slopes ahead of the rest, mix before input, and input before ccm.
  enum { kIn, kCcm, kShift, kSlopes, kMix, kOut };
  const Case cases[] = {
      {"all null: slopes first",
       [](auto&, std::vector<bool>& n) { n.assign(6, true); }, -12, "Buffer argument slopes is null"},
      {"ccm and input null: input first",
       [](auto&, std::vector<bool>& n) { n[kCcm] = n[kIn] = true; }, -12, "Buffer argument input is null"},
      {"mix null before input", [](auto&, std::vector<bool>& n) { n[kMix] = n[kIn] = true; }, -12,
       "Buffer argument mix is null"},
      {"ccm of 10 values: access before constraint",
       [](auto& b, std::vector<bool>&) {
         // The kernel reads entries 0 to 11, so a table of 10 already fails the access check at
         // index 11. The next case has 13 entries: that satisfies the access check and fails only
         // the later rule that the extent must equal 12.
         b[kCcm]->dims[0].extent = 10;
         b[kCcm]->dims[0].roi_extent = 10;
       },
       -4, "Input buffer ccm is accessed at 11, which is beyond the max (9) in dimension 0"},
      {"ccm of 13 values", [](auto& b, std::vector<bool>&) { b[kCcm]->dims[0].extent = 13; }, -8,
       "Constraint violated: ccm.extent.0 (13) == 12 (12)"},
      {"shift of 49 values", [](auto& b, std::vector<bool>&) { b[kShift]->dims[0].extent = 49; }, -8,
       "Constraint violated: shift.extent.0 (49) == 48 (48)"},
      {"slopes region", [](auto& b, std::vector<bool>&) { b[kSlopes]->dims[0].roi_extent = 40; }, -8,
       "Constraint violated: slopes.roi_extent.0 (40) == slopes.extent.0 (48)"},
      {"mix type", [](auto& b, std::vector<bool>&) { b[kMix]->buf.type.code = 0; }, -3,
       "Input buffer mix has type 00011002 but type of the buffer passed in is 00011000"},
      {"input planar stride", [](auto& b, std::vector<bool>&) { b[kIn]->dims[1].stride = 1; }, -8,
       "Constraint violated: input.stride.1 (1) == 3 (3)"},
      {"guide narrower than the image", [](auto& b, std::vector<bool>&) {
         // Extent, region and row stride change together, so the guide is a consistent 99-column
         // plane. Its mismatch with the 100-column image is then the first thing that can fail.
         b[kOut]->dims[0].extent = 99;
         b[kOut]->dims[0].roi_extent = 99;
         b[kOut]->dims[1].stride = 99;
       },
       -8, "Constraint violated: output.extent.0 (99) == input.extent.1 (100)"},
      {"image narrower than one tile",
       [](auto& b, std::vector<bool>&) {
         *b[kIn] = TestBuffer(kHalideTypeHalf, {3, 40, 7}, dummy);
         *b[kOut] = TestBuffer(kHalideTypeHalf, {40, 7}, dummy);
       },
       -4, "Input buffer input is accessed at -24, which is before the min (0) in dimension 1"},
      {"bounds-query output of a region moved before 0",
       [](auto& b, std::vector<bool>&) {
         // The output is the query here. Its region of 8 rows from -1 covers -1 to 6, while the
         // constraint that rows start at 0 turns the same 8 rows into 0 to 7. The required row -1
         // is lost, hence the error.
         b[kOut]->buf.host = nullptr;
         b[kOut]->dims[1].roi_min = -1;
         b[kOut]->dims[1].roi_extent = 8;
       },
       -7,
       "Applying the constraints on Output buffer output to the required region made it smaller in dimension 1."
       "Required size: -1 to 6. Constrained size: 0 to 7."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TestBuffer>> b;
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{3, 100, 7}, dummy));
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{12}, dummy));
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{48}, dummy));
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{48}, dummy));
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{4}, dummy));
    b.push_back(std::make_unique<TestBuffer>(kHalideTypeHalf, std::vector<int>{100, 7}, dummy));
    std::vector<bool> isNull(6, false);
    c.change(b, isNull);
    // A case may replace a whole record by assignment, which also copies the raw dim pointer of
    // the temporary. Pointing each record at its own dims again keeps the pipeline from reading
    // descriptors that belong to a destroyed object.
    for (auto& t : b) {
      t->buf.dim = t->dims.data();
    }
    // The flag is looked up at call time, so a case can null an argument while its record stays in
    // the list.
    auto p = [&](int i) { return isNull[i] ? nullptr : b[i]->get(); };
    log.Clear();
    EXPECT_EQ(GuideGenerateHalideGPU(&ctx, p(kIn), p(kCcm), p(kShift), p(kSlopes), p(kMix), p(kOut)), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    EXPECT_TRUE(Launches().empty());
  }
}

// ------------------------------------------------------------ gamma

class GammaTest : public PipelineTest {};

TEST_F(GammaTest, VariantsByWidthMatchThePower)
{
  struct Case {
    // roiW is the number of columns in the region of interest. It can be smaller than the image
    // width w.
    int w, h, roiW;
    const char* kernel;
    size_t bx, tx, args;
  };
  // Blocks times threads cover the values of one region row, three per column: 24 columns are 72
  // values, or 9 blocks of 8. The run length is the largest of 8, 4, 2 and 1 that divides the
  // image width, not the region: the last case has 39 values, which need 5 blocks of 8, because
  // its image is 32 wide.
  const Case cases[] = {
      {24, 5, 24, "GammaCorrectionHalideGPU", 9, 8, 6},
      {20, 3, 20, "GammaCorrectionHalideGPU1", 15, 4, 6},
      {22, 3, 22, "GammaCorrectionHalideGPU2", 33, 2, 6},
      {21, 4, 21, "GammaCorrectionHalideGPU3", 63, 1, 4},
      {32, 4, 13, "GammaCorrectionHalideGPU", 5, 8, 6},  // region narrower than the image
  };
  const float gamma = 1.0f / 2.2f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel + std::string(" width ") + std::to_string(c.w));
    DevBuf in({3, c.w, c.h});
    DevBuf out({3, c.w, c.h});
    Rng rng(static_cast<uint32_t>(c.w));
    for (half& v : in.data) {
      // The range goes below zero on purpose, so that some inputs take the branch where the result
      // is 0 and not a power.
      v = static_cast<half>(rng.Next(-0.1f, 1.0f));
    }
    for (DevBuf* b : {&in, &out}) {
      // Both records get the same region, because the pipeline rejects an output region that
      // differs from the input's.
      b->dim(1).roi_extent = c.roiW;
    }
    // Gamma results are never negative, so -7 cannot be mistaken for a written value. Where it
    // survives, the kernel did not write.
    const half marker = static_cast<half>(-7.0f);
    std::fill(out.data.begin(), out.data.end(), marker);
    in.Attach(ctx);
    out.Attach(ctx);
    Launches().clear();
    ASSERT_EQ(GammaCorrectionHalideGPU(&ctx, in.get(), out.get(), gamma), 0);
    ExpectLaunch(0, c.kernel, {c.bx, static_cast<size_t>(c.h), 1}, {c.tx, 1, 1}, c.args);
    out.Read();
    std::vector<float> want;
    std::vector<size_t> offsets;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          // One offset serves both buffers because they are built with the same extents and
          // default strides.
          const size_t o = in.Offset({ch, x, y});
          if (x >= c.roiW) {
            EXPECT_EQ(HalfBits(out.data[o]), HalfBits(marker)) << "outside the region";
            continue;
          }
          const float v = Load(in.data[o]);
          // Zero and negative inputs are given 0 directly, since pow of a negative base with a
          // fractional exponent is NaN.
          want.push_back(v > 0.0f ? std::pow(v, gamma) : 0.0f);
          offsets.push_back(o);
        }
      }
    }
    ExpectNear(out.data, want, offsets, kPowTolerance, "gamma");
  }
}

TEST_F(GammaTest, ChecksInFrameOrder)
{
  static half dummy[4];
  struct Case {
    const char* name;
    std::function<void(TestBuffer&, TestBuffer&)> change;
    int code;
    std::string message;
  };
  // Numbers behind the messages: two columns are 6 values, so a run of 8 ending there starts at
  // value -2, which lies in column -1. The normal row stride is 3 * 24 = 72. Five rows at a stride
  // of 2^29 come to 2684354560.
  const Case cases[] = {
      {"output type before its dims",
       [](TestBuffer&, TestBuffer& o) {
         // The dimension count is wrong as well, but the type is what gets reported. The 8 bits
         // show up as 08 in the printed type word.
         o.buf.type.bits = 8;
         o.buf.dimensions = 2;
       },
       -3, "Output buffer output has type 00011002 but type of the buffer passed in is 00010802"},
      {"region of two columns: the run starts before the row",
       [](TestBuffer& i, TestBuffer& o) { i.dims[1].roi_extent = o.dims[1].roi_extent = 2; }, -4,
       "Input buffer input is accessed at -1, which is before the min (0) in dimension 1"},
      {"output row stride", [](TestBuffer&, TestBuffer& o) { o.dims[2].stride = 100; }, -8,
       "Constraint violated: output.stride.2 (100) == input.stride.2 (72)"},
      {"output region differs", [](TestBuffer&, TestBuffer& o) { o.dims[1].roi_extent = 16; }, -8,
       "Constraint violated: output.roi_extent.1 (16) == input.roi_extent.1 (24)"},
      {"input starting at row 1", [](TestBuffer& i, TestBuffer& o) {
         // The minimums and region minimums of both records move together, so each access still
         // lies inside its buffer. Only then is the rule that rows start at 0 the first one to
         // fail.
         i.dims[2].min = 1;
         i.dims[2].roi_min = 1;
         o.dims[2].min = 1;
         o.dims[2].roi_min = 1;
       },
       -8, "Constraint violated: input.min.2 (1) == 0 (0)"},
      {"input row stride too large",
       [](TestBuffer& i, TestBuffer& o) { i.dims[2].stride = o.dims[2].stride = 1 << 29; }, -5,
       "Total allocation for buffer input is 2684354560, which exceeds the maximum size of 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuffer in(kHalideTypeHalf, {3, 24, 5}, dummy);
    TestBuffer out(kHalideTypeHalf, {3, 24, 5}, dummy);
    c.change(in, out);
    log.Clear();
    EXPECT_EQ(GammaCorrectionHalideGPU(&ctx, in.get(), out.get(), 2.0f), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    EXPECT_TRUE(Launches().empty());
  }
}

// ------------------------------------------------------------ degamma

float DegammaRef(float x, float lutMax, const std::vector<half>& table, int tableMin)
{
  const int tableExtent = static_cast<int>(table.size());
  const int end = tableMin + tableExtent;
  // lo is the first table index that may be read, normally 0. For a table that starts at 5 with
  // 1024 entries, end is 1029 and lo is max(0, 5) = 5.
  const int lo = std::max(std::min(end, 1) - 1, tableMin);
  // hi is the last readable index, capped at 65535. The inner max keeps the range at one entry or
  // more, so hi does not fall below lo. With the table from 5 it is 5 + 1024 - 1 = 1028.
  const int hi = lo + std::max(std::min(end, 65536) - lo, 1) - 1;
  // The input is clamped to 0..1 before scaling, and fmax turns a NaN into 0. The position p is
  // therefore always between 0 and lutMax.
  const float p = std::fmin(std::fmax(x, 0.0f), 1.0f) * lutMax;
  const float f0 = std::floor(p);
  const int i0 = static_cast<int>(f0);
  const int a = std::max(std::min(i0, hi), lo);
  // The upper neighbour is clamped separately. At x = 1 with a 256-entry table from 0, i0 is 255
  // and i0 + 1 would be past the end, so both reads use entry 255.
  const int b = std::max(std::min(i0 + 1, hi), lo);
  const float t0 = Load(table[static_cast<size_t>(a - tableMin)]);
  const float t1 = Load(table[static_cast<size_t>(b - tableMin)]);
  // The fraction comes from the unclamped position. For x = 0.5 and lutMax = 255, p is 127.5 and
  // the result lies halfway between entries 127 and 128. When both indices clamp to the same
  // entry, t1 - t0 is 0 and the fraction has no effect.
  return t0 + (t1 - t0) * (p - f0);
}

class DegammaTest : public PipelineTest {};

TEST_F(DegammaTest, VariantsByStrideAndHeightMatchTheTable)
{
  struct Case {
    int stride, h, lutMax, tableMin;
    const char* kernel;
    size_t bx, by, tx, ty, args;
  };
  // A block of the tiled kernel covers 48 columns (12 threads with 4 elements each) and 16 rows,
  // so 192 x 32 gives 4 x 2 blocks. A width of 96 is also a multiple of 48, but with only 8 rows
  // that plane runs one thread per element.
  const Case cases[] = {
      {192, 32, 1023, 0, "DegammaHalideGPU", 4, 2, 12, 16, 9},
      {100, 9, 255, 0, "DegammaHalideGPU1", 100, 9, 1, 1, 7},
      {96, 8, 16, 0, "DegammaHalideGPU1", 96, 8, 1, 1, 7},
      {40, 3, 1023, 5, "DegammaHalideGPU1", 40, 3, 1, 1, 7},  // table from 5: low values clamp to entry 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + " stride " + std::to_string(c.stride));
    DevBuf in({c.stride, c.h});
    DevBuf out({c.stride, c.h});
    // The arguments are extents, strides (left at their default) and minimums. A table that starts
    // at 5 therefore keeps entry 5 in data[0], which is why DegammaRef subtracts tableMin.
    DevBuf table({c.lutMax + 1}, {}, {c.tableMin});
    Rng rng(static_cast<uint32_t>(c.stride));
    for (half& v : in.data) {
      // The range goes a little past both ends, so the clamp to 0..1 is exercised below and above.
      v = static_cast<half>(rng.Next(-0.05f, 1.05f));
    }
    // This is a NaN with the sign bit set. It has to end up at the bottom of the table like any
    // other input that clamps to 0.
    in.data[1] = HalfFromBits(0xfe00);
    for (int i = 0; i <= c.lutMax; ++i) {
      const float u = static_cast<float>(i) / static_cast<float>(c.lutMax);
      table.data[static_cast<size_t>(i)] = static_cast<half>(std::pow(u, 2.2f));
    }
    std::vector<half> src = in.data;
    in.Attach(ctx);
    out.Attach(ctx);
    table.Attach(ctx);
    Launches().clear();
    ASSERT_EQ(DegammaHalideGPU(&ctx, in.get(), table.get(), c.stride, c.h, c.lutMax, out.get()), 0);
    ExpectLaunch(0, c.kernel, {c.bx, c.by, 1}, {c.tx, c.ty, 1}, c.args);
    out.Read();
    std::vector<float> want;
    std::vector<size_t> offsets;
    for (size_t i = 0; i < src.size(); ++i) {
      want.push_back(DegammaRef(Load(src[i]), static_cast<float>(c.lutMax), table.data, c.tableMin));
      offsets.push_back(i);
    }
    ExpectNear(out.data, want, offsets, kExact, "degamma");
  }
}

TEST_F(DegammaTest, ChecksInFrameOrder)
{
  static half dummy[4];
  struct Case {
    const char* name;
    std::function<void(TestBuffer&, TestBuffer&, TestBuffer&, int&, int&)> change;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"empty table", [](TestBuffer&, TestBuffer&, TestBuffer& t, int&, int&) { t.dims[0].extent = 0; }, -4,
       "Input buffer table is accessed at 0, which is beyond the max (-1) in dimension 0"},
      {"table stride", [](TestBuffer&, TestBuffer&, TestBuffer& t, int&, int&) { t.dims[0].stride = 2; }, -8,
       "Constraint violated: table.stride.0 (2) == 1 (1)"},
      {"stride differs from the row pitch", [](TestBuffer&, TestBuffer&, TestBuffer&, int& s, int&) { s = 50; }, -8,
       "Constraint violated: input.extent.0 (40) == stride (50)"},
      {"table type", [](TestBuffer&, TestBuffer&, TestBuffer& t, int&, int&) { t.buf.type.code = 1; }, -3,
       "Input buffer table has type 00011002 but type of the buffer passed in is 00011001"},
      {"bounds-query input taller than height",
       [](TestBuffer& i, TestBuffer&, TestBuffer&, int&, int& h) {
         // The output needs rows 0 to 2, but the height allows only 0 and 1. A null host makes
         // this a query, so the conflict is reported as -7.
         i.buf.host = nullptr;
         h = 2;
       },
       -7,
       "Applying the constraints on Input buffer input to the required region made it smaller in dimension 1."
       "Required size: 0 to 2. Constrained size: 0 to 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuffer in(kHalideTypeHalf, {40, 3}, dummy);
    TestBuffer out(kHalideTypeHalf, {40, 3}, dummy);
    TestBuffer table(kHalideTypeHalf, {256}, dummy);
    int stride = 40;
    int h = 3;
    c.change(in, out, table, stride, h);
    log.Clear();
    EXPECT_EQ(DegammaHalideGPU(&ctx, in.get(), table.get(), stride, h, 255, out.get()), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    EXPECT_TRUE(Launches().empty());
  }
  log.Clear();
  // With each buffer null, the table is the one reported, so the null checks do not follow the
  // argument order.
  EXPECT_EQ(DegammaHalideGPU(&ctx, nullptr, nullptr, 40, 3, 255, nullptr), -12);
  EXPECT_TRUE(log.HasError("Buffer argument table is null")) << log.Dump();
}

// ------------------------------------------------------------ interlace

class InterlaceTest : public PipelineTest {
protected:
  /* Planar input over the given extents/mins; interleaved output; compares
   * the output's region of interest bit for bit and checks that nothing
   * outside it changed. */
  void Run(DevBuf& in, DevBuf& out, const char* stage2, std::vector<size_t> blocks2, std::vector<size_t> threads2,
           size_t args2)
  {
    // The values run from 0x3000 to 0x5fff, all finite positive halves. Because 7 and 0x3000 share
    // no factor, no value repeats within 12288 consecutive elements, so a copy from a nearby wrong
    // place shows up.
    for (size_t i = 0; i < in.data.size(); ++i) {
      in.data[i] = HalfFromBits(static_cast<uint16_t>(0x3000 + (i * 7) % 0x3000));
    }
    // These are the bits of -7.0, outside the range of the input pattern, so an untouched output
    // element cannot be confused with a copied one.
    const uint16_t marker = 0xc700;
    std::fill(out.data.begin(), out.data.end(), HalfFromBits(marker));
    in.Attach(ctx);
    out.Attach(ctx);
    Launches().clear();
    log.Clear();
    ASSERT_EQ(InterlaceDataMultiChHalideGPU(&ctx, in.get(), out.get()), 0) << log.Dump();
    ASSERT_EQ(Launches().size(), 2u);
    const HalideDimDesc o0 = out.dim(0);
    const HalideDimDesc o1 = out.dim(1);
    const HalideDimDesc o2 = out.dim(2);
    const size_t n = static_cast<size_t>(o0.extent) * o1.extent * o2.extent;
    // The choice of the second kernel depends on the full extents of the output, not on its
    // region: four or more channels and sixteen or more columns select the grouped one.
    const bool wide = o0.extent > 3 && o1.extent > 15;
    // first is the lowest position a tile may write to in each dimension. It lies before the
    // region only when the region is shorter than a tile: a region of 3 channels from channel 1
    // with a tile of 4 gives 1 + 3 - 4 = 0, so channel 0 may be written as well.
    const int first[3] = {o0.roi_min + (wide ? std::min(o0.roi_extent, 4) - 4 : 0),
                          o1.roi_min + std::min(o1.roi_extent, wide ? 16 : 4) - (wide ? 16 : 4),
                          o2.roi_min + std::min(o2.roi_extent, 4) - 4};
    // The first stage handles the whole output as one run of n elements in blocks of 256, rounded
    // up. An output of 3 x 37 x 9 has 999 elements and takes 4 blocks.
    ExpectLaunch(0, "InterlaceDataMultiChHalideGPU", {(n + 255) / 256, 1, 1}, {256, 1, 1}, 16);
    ExpectLaunch(1, stage2, blocks2, threads2, args2);
    EXPECT_NE(out.buf.flags & kHalideDevDirty, 0u);
    out.Read();
    for (int y = o2.min; y < o2.min + o2.extent; ++y) {
      for (int x = o1.min; x < o1.min + o1.extent; ++x) {
        for (int c = o0.min; c < o0.min + o0.extent; ++c) {
          const bool inRoi = c >= o0.roi_min && c < o0.roi_min + o0.roi_extent && x >= o1.roi_min &&
                             x < o1.roi_min + o1.roi_extent && y >= o2.roi_min && y < o2.roi_min + o2.roi_extent;
          // A tile moved back to end at the region's end may also write
          // (correct values) just before the region.
          const bool inTiles = c >= first[0] && c < o0.roi_min + o0.roi_extent && x >= first[1] &&
                               x < o1.roi_min + o1.roi_extent && y >= first[2] && y < o2.roi_min + o2.roi_extent;
          const uint16_t got = HalfBits(out.at({c, x, y}));
          // The same coordinates address both buffers, only in another order: x, y, channel in the
          // planar input and channel, x, y in the output. The input must therefore cover the
          // output's coordinates, minimums included.
          const uint16_t value = HalfBits(in.at({x, y, c}));
          if (inRoi) {
            ASSERT_EQ(got, value) << "channel " << c << " x " << x << " y " << y;
          } else if (inTiles) {
            ASSERT_TRUE(got == value || got == marker) << "channel " << c << " x " << x << " y " << y;
          } else {
            ASSERT_EQ(got, marker) << "outside: channel " << c << " x " << x << " y " << y;
          }
        }
      }
    }
  }
};

TEST_F(InterlaceTest, ThreeChannelsTakeTheChannelByChannelKernel)
{
  // There are too few channels for the grouped kernel although the image is 37 wide. The second
  // stage uses 4 x 4 tiles: 37 columns round up to 10 blocks and 9 rows to 3.
  DevBuf in({37, 9, 3});
  DevBuf out({3, 37, 9});
  Run(in, out, "InterlaceDataMultiChHalideGPU2", {10, 3, 1}, {4, 4, 1}, 15);
}

TEST_F(InterlaceTest, WideImagesWithFourChannelsOrMoreTakeTheGroupedKernel)
{
  // Five channels and 40 columns meet both limits of the grouped kernel. Its tiles are 16 columns
  // by 4 rows, so 40 columns need 3 blocks and 6 rows need 2.
  DevBuf in({40, 6, 5});
  DevBuf out({5, 40, 6});
  Run(in, out, "InterlaceDataMultiChHalideGPU1", {3, 2, 1}, {16, 4, 1}, 21);
}

TEST_F(InterlaceTest, RegionOfInterestMinimumsAndPaddedStridesAreHonoured)
{
  // Input covers more than the output, at other minimums, with padded rows.
  DevBuf in({50, 12, 4}, {1, 56, 56 * 12}, {-3, 2, 0});
  // The strides leave one unused element after each pixel's 4 channels and one unused pixel after
  // each row of 32. The rows start at 3, while the input above covers rows 2 to 13 and columns -3
  // to 46.
  DevBuf out({4, 32, 8}, {1, 5, 5 * 33}, {0, 0, 3});
  out.dim(1).roi_min = 5;
  out.dim(1).roi_extent = 20;
  out.dim(2).roi_min = 4;
  out.dim(2).roi_extent = 6;
  // The region has only 3 channels, yet the grouped kernel is expected because the extent is 4.
  // Its tile reaches back to channel 0, which Run accepts as either the right value or the marker.
  out.dim(0).roi_min = 1;
  out.dim(0).roi_extent = 3;
  Run(in, out, "InterlaceDataMultiChHalideGPU1", {2, 2, 1}, {16, 4, 1}, 21);
}

/* Images of fewer than 256 elements run one block that starts before the
 * first element: the threads before it have nothing to copy. With channel
 * counts whose plane does not divide the shortfall, those threads once wrote
 * up to a plane before the intermediate and read the channel below the
 * checked input region (here the input holds exactly that region). */
TEST_F(InterlaceTest, ShortImagesStayInsideTheIntermediateAndTheCheckedInput)
{
  struct Shape {
    int channels, width, height, firstChannel;
  };
  // (At least 4 columns and rows, the stage-2 tile; too few elements for the
  // grouped kernel.)
  const Shape shapes[] = {{5, 5, 4, 25}, {3, 7, 4, 30}, {2, 9, 5, 8}, {1, 5, 4, 40}, {6, 6, 6, 1}};
  for (const Shape& sh : shapes) {
    const int plane = sh.width * sh.height;
    const int count = sh.channels * plane;
    // Integer division truncates toward zero. For 5 channels of 5 x 4 from channel 25, plane is 20
    // and count is 100, so (100 - 256) / 20 is -7 and low is 18. Rounding down would give -8 and
    // an extra channel that the input does not hold.
    const int low = sh.firstChannel + (count - 256) / plane;  // the first channel the check asks for
    SCOPED_TRACE(testing::Message() << sh.channels << " channels from " << sh.firstChannel << ", " << sh.width << " x "
                                    << sh.height << ", input channels from " << low);
    // The channel extent reaches from low to the last output channel and no further: in the same
    // example 25 + 5 - 18 = 12 channels.
    DevBuf in({sh.width, sh.height, sh.firstChannel + sh.channels - low}, {}, {0, 0, low});
    DevBuf out({sh.channels, sh.width, sh.height}, {}, {sh.firstChannel, 0, 0});
    // It has to exist before Run starts, since the intermediate is allocated inside the pipeline
    // call.
    pipeline_test::MarkedDeviceAllocations marked(ctx.cl_queue);
    Run(in, out, "InterlaceDataMultiChHalideGPU2",
        {static_cast<size_t>(sh.width + 3) / 4, static_cast<size_t>(sh.height + 3) / 4, 1}, {4, 4, 1}, 15);
    EXPECT_EQ(marked.Count(), 1u) << "the intermediate";
    EXPECT_EQ(marked.Intact(), "");
  }
}

TEST_F(InterlaceTest, ChecksAndTheIntermediateLimit)
{
  static half dummy[4];
  struct Case {
    const char* name;
    std::vector<int> in, out;
    int code;
    std::string message;
  };
  // Numbers behind the messages: 48 elements against a block of 256, with 16 per plane, give (48 -
  // 256) / 16 = -13. 32768 * 32768 is 2^30 elements, which take 2^31 bytes as halves. 65536 *
  // 65536 is 2^32, and a product of extents has its own code, -6.
  const Case cases[] = {
      {"48 elements: the only block starts 13 channels early", {4, 4, 3}, {3, 4, 4}, -4,
       "Input buffer input is accessed at -13, which is before the min (0) in dimension 2"},
      {"input narrower than the output", {30, 16, 3}, {3, 31, 16}, -4,
       "Input buffer input is accessed at 30, which is beyond the max (29) in dimension 0"},
      {"intermediate of 2^30 elements", {32768, 32768, 1}, {1, 32768, 32768}, -5,
       "Total allocation for buffer RGB is 1073741824, which exceeds the maximum size of 2147483647"},
      {"input extents product", {65536, 65536, 1}, {1, 65536, 65536}, -6,
       "Product of extents for buffer input is 4294967296, which exceeds the maximum size of 2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestBuffer in(kHalideTypeHalf, {1, 1, 1}, dummy);
    TestBuffer out(kHalideTypeHalf, {1, 1, 1}, dummy);
    // Outer strides of 0: only the extents count in the size checks.
    for (int d = 0; d < 3; ++d) {
      // The 1 x 1 x 1 records are only a shell: each dimension is overwritten here. The innermost
      // stride stays 1 and the region equals the extent.
      in.dims[d] = HalideDimDesc{0, c.in[d], d == 0 ? 1 : 0, 0, c.in[d], 0};
      out.dims[d] = HalideDimDesc{0, c.out[d], d == 0 ? 1 : 0, 0, c.out[d], 0};
    }
    log.Clear();
    EXPECT_EQ(InterlaceDataMultiChHalideGPU(&ctx, in.get(), out.get()), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    EXPECT_TRUE(Launches().empty());
  }
  TestBuffer in(kHalideTypeHalf, {4, 4, 3}, dummy);
  // A dimension is missing from the output, which is caught by the -43 check before any extents
  // are compared.
  TestBuffer out(kHalideTypeHalf, {3, 4}, dummy);
  log.Clear();
  EXPECT_EQ(InterlaceDataMultiChHalideGPU(&ctx, in.get(), out.get()), -43);
  EXPECT_EQ(InterlaceDataMultiChHalideGPU(&ctx, nullptr, nullptr), -12);
  EXPECT_TRUE(log.HasError("Buffer argument output is null")) << log.Dump();
}

TEST_F(InterlaceTest, FailedStageFreesTheIntermediate)
{
  DevBuf in({64, 4, 3});
  DevBuf out({3, 64, 4});
  in.Attach(ctx);
  out.Attach(ctx);
  // The hook below is a plain function pointer, so its lambda cannot capture anything. A static
  // can be used without a capture, but it keeps its value when the test is repeated in one
  // process, so it is set to 0 explicitly.
  static int releases;
  releases = 0;
  HalideCl().ReleaseMemObject = [](cl_mem m) {
    ++releases;
    return clReleaseMemObject(m);
  };
  // With the program gone, the first stage cannot launch. By then the intermediate has been
  // allocated, so the error path has something to free.
  ctx.cl_program = nullptr;
  EXPECT_EQ(InterlaceDataMultiChHalideGPU(&ctx, in.get(), out.get()), -1);
  // The count must be exactly 1: more would mean that the pipeline also released the caller's
  // attached buffers.
  EXPECT_EQ(releases, 1) << "the intermediate's buffer is released";
  EXPECT_EQ(out.buf.flags & kHalideDevDirty, 0u);
}

TEST_F(InterlaceTest, FailedFinalFreeIsReturnedWithTheOutputLeftDirty)
{
  DevBuf in({64, 4, 3});
  DevBuf out({3, 64, 4});
  // There are 768 elements, so the values run from 0x3800 to 0x3aff. They are all different, which
  // lets the final comparison detect any misplaced element.
  for (size_t i = 0; i < in.data.size(); ++i) {
    in.data[i] = HalfFromBits(static_cast<uint16_t>(0x3800 + i));
  }
  in.Attach(ctx);
  out.Attach(ctx);
  // The intermediate's buffer is released but the release reports failure.
  HalideCl().ReleaseMemObject = [](cl_mem m) {
    (void)clReleaseMemObject(m);
    // The memory really is released above, so nothing leaks. Only the returned status is false,
    // and it makes the pipeline see a failed free.
    return static_cast<cl_int>(CL_INVALID_MEM_OBJECT);
  };
  EXPECT_EQ(InterlaceDataMultiChHalideGPU(&ctx, in.get(), out.get()), -18);
  // The real functions are put back before anything else is released, so the false failure does
  // not reach the clean-up of in and out.
  HalideClApiReset();
  // Both stages ran before the free failed, so the output is complete. The dirty bit has to remain
  // set, or the caller could not tell that the result is still in device memory.
  EXPECT_EQ(Launches().size(), 2u);
  EXPECT_NE(out.buf.flags & kHalideDevDirty, 0u);
  out.Read();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 64; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(HalfBits(out.at({c, x, y})), HalfBits(in.at({x, y, c})));
      }
    }
  }
}

}  // namespace
