// The grid-slicing pipelines on the sysroot's OpenCL device: the grid region
// that the bounds checks demand, the frame's checks in order, the launch
// arguments, the identity grid and a random grid against a CPU reference
// that evaluates the same float operations in the same order. The program is
// built with relaxed maths, which may round the sums of the interpolation
// differently: results are compared within one half-float step.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pipeline_test_util.h"

namespace {

using halide_test::TestBuffer;
using pipeline_test::DevBuf;
using pipeline_test::HalfBits;
using pipeline_test::HalfUlps;
using pipeline_test::Launches;
using pipeline_test::Load;
using pipeline_test::PipelineTest;
using pipeline_test::Rng;

// Counted in steps of half precision, the unit HalfUlps returns, and not as an absolute
// difference.
constexpr int kTolerance = 1;

// Selects the pipeline and with it the coefficients that a grid cell needs: 4 for kOne (three
// factors and an offset), 12 for kStageTwo (the same for three output channels) and 2 for kMono
// (one factor and an offset). The traces print the members as 0, 1 and 2.
enum class Member { kOne, kStageTwo, kMono };

/* The grid and its sizes. */
struct Grid {
  // Columns, rows, depth bins and coefficients per cell, in that order.
  int w, h, d, g;
  std::vector<float> values;  // as half
  // Depth varies fastest, then the coefficient, the column and the row. In a grid 8 cells wide
  // with 5 bins and 4 coefficients, bin 3 of coefficient 2 in cell (1, 0) is at 1 * 20 + 2 * 5 + 3
  // = 33.
  size_t Index(int ix, int iy, int k, int z) const
  {
    return (static_cast<size_t>(iy) * w + ix) * d * g + static_cast<size_t>(k) * d + z;
  }
};

/* The identity: coefficient j of output channel c is 1 when j == c. */
Grid IdentityGrid(Member m, int w, int h, int d, int g)
{
  Grid grid{w, h, d, g, std::vector<float>(static_cast<size_t>(w) * h * d * g, 0.0f)};
  // `q` is the distance between the coefficients of neighbouring input channels: 3 when a cell
  // holds 12 coefficients.
  const int q = m == Member::kMono ? 1 : g / 4;
  const int outs = m == Member::kMono ? 1 : (m == Member::kOne ? 1 : q);
  for (int iy = 0; iy < h; ++iy) {
    for (int ix = 0; ix < w; ++ix) {
      for (int c = 0; c < outs; ++c) {
        for (int z = 0; z < d; ++z) {
          // With q = 3 the ones land on coefficients 0, 4 and 8, and the offsets at 9 to 11 stay
          // 0. All depth bins get the same values, so the guide has no influence on the result.
          grid.values[grid.Index(ix, iy, c * q + c, z)] = 1.0f;
        }
      }
    }
  }
  return grid;
}

// The same seed gives the same grid, so a failing run can be repeated.
Grid RandomGrid(int w, int h, int d, int g, uint32_t seed)
{
  Grid grid{w, h, d, g, {}};
  Rng rng(seed);
  for (int i = 0; i < w * h * d * g; ++i) {
    grid.values.push_back(rng.Next(-1.0f, 1.0f));
  }
  return grid;
}

// ---------------------------------------------------------------- reference

float Pos(int p, int size, float scale)
{
  // Maps the centre of pixel p to grid cells, where cell centres lie on whole numbers. With 8
  // cells and a scale of 1/32, pixel 0 falls on -0.375 and pixel 31 on 7.375, so both ends reach
  // past the grid and need ClampIndex. The order of the multiplications is part of the reference
  // and affects rounding.
  return ((static_cast<float>(p) + 0.5f) * static_cast<float>(size)) * scale + -0.5f;
}
// In a grid of 8, index -1 becomes 0 and index 8 becomes 7, so positions outside the grid repeat
// its edge cell.
int ClampIndex(int i, int n) { return std::max(std::min(i, n - 1), 0); }

// Where one pixel reads the grid. The c values are flat indices of the four surrounding cells,
// first digit for the column and second for the row. z0 and z1 are the two depth bins, and the f
// values are the weights of the higher neighbour on each axis.
struct Cell {
  size_t c00, c10, c01, c11;
  int z0, z1;
  float fx, fy, fz;
};

Cell Locate(const Grid& grid, int x, int y, float g, float scaleX, float scaleY)
{
  Cell s{};
  const float px = Pos(x, grid.w, scaleX);
  const float py = Pos(y, grid.h, scaleY);
  // Passes through half because the kernel receives the depth as a half, so a depth that rounds
  // there has to round here too.
  const float depthF = static_cast<float>(static_cast<half>(static_cast<float>(grid.d)));
  // The guide is limited to 0..1. With 5 bins it maps 0 to -0.5 and 1 to 4.5; both then clamp to
  // one edge bin. A NaN guide counts as 0, since fmax returns its other operand.
  const float pz = std::fmin(std::fmax(g, 0.0f), 1.0f) * depthF - 0.5f;
  const float lx = std::floor(px);
  const float ly = std::floor(py);
  const float lz = std::floor(pz);
  // The weights come from the positions before the indices are clamped. At an edge both neighbours
  // become the same cell, and since the two weights add up to 1 its value comes out unchanged.
  s.fx = px - lx;
  s.fy = py - ly;
  s.fz = pz - lz;
  const int x0 = ClampIndex(static_cast<int>(lx), grid.w);
  const int x1 = ClampIndex(static_cast<int>(lx) + 1, grid.w);
  const int y0 = ClampIndex(static_cast<int>(ly), grid.h);
  const int y1 = ClampIndex(static_cast<int>(ly) + 1, grid.h);
  // These point to coefficient 0, bin 0 of each cell. Coef adds the coefficient and the bin, so
  // one Cell serves all the coefficients of a pixel.
  s.c00 = grid.Index(x0, y0, 0, 0);
  s.c10 = grid.Index(x1, y0, 0, 0);
  s.c01 = grid.Index(x0, y1, 0, 0);
  s.c11 = grid.Index(x1, y1, 0, 0);
  s.z0 = ClampIndex(static_cast<int>(lz), grid.d);
  s.z1 = ClampIndex(static_cast<int>(lz) + 1, grid.d);
  return s;
}

// Interpolates one coefficient, first along depth in each of the four cells, then across columns,
// then across rows. `slot` is the coefficient number times the grid depth: coefficient 2 in a grid
// of 5 bins has slot 10. Another order would be equal on paper but could round differently.
float Coef(const Grid& grid, const Cell& s, size_t slot)
{
  const std::vector<float>& g = grid.values;
  const size_t a = slot + static_cast<size_t>(s.z0);
  const size_t b = slot + static_cast<size_t>(s.z1);
  const float wz0 = 1.0f - s.fz;
  const float v00 = g[s.c00 + a] * wz0 + g[s.c00 + b] * s.fz;
  const float v10 = g[s.c10 + a] * wz0 + g[s.c10 + b] * s.fz;
  const float v01 = g[s.c01 + a] * wz0 + g[s.c01 + b] * s.fz;
  const float v11 = g[s.c11 + a] * wz0 + g[s.c11 + b] * s.fz;
  const float wx0 = 1.0f - s.fx;
  const float r0 = v00 * wx0 + v10 * s.fx;
  const float r1 = v01 * wx0 + v11 * s.fx;
  return r0 * (1.0f - s.fy) + r1 * s.fy;
}

/* One sliced image: output w x h (x outs channels) from an input of
 * inW x h pixels. */
class SliceTest : public PipelineTest {
protected:
  // The input may be wider than the output; the comparison then uses only its first columns. The
  // scales are one over the output size when the grid is to span the whole image, and other values
  // shift where the grid is read.
  struct Run {
    Member member;
    int inW, outW, h, outChannels;
    float scaleX, scaleY;
  };

  // Only the sizes are taken from `g`; the values come from the `grid` buffer. The two can
  // therefore disagree, which the bounds tests use to offer a buffer that is too short.
  int Slice(Member m, HalideBufferDesc* grid, HalideBufferDesc* in, HalideBufferDesc* guide, const Grid& g,
            float sx, float sy, HalideBufferDesc* out)
  {
    switch (m) {
      case Member::kOne:
        return Slice3dByTfMethodHalideGPU(&ctx, grid, in, guide, g.w, g.h, g.d, g.g, sx, sy, out);
      case Member::kStageTwo:
        return Slice3dByTfMethodStageTwoHalideGPU(&ctx, grid, in, guide, g.w, g.h, g.d, g.g, sx, sy, out);
      default:
        return Slice3dmonoTfHalideGPU(&ctx, grid, in, guide, g.w, g.h, g.d, g.g, sx, sy, out);
    }
  }

  /* Runs the member and compares every output value with the reference
   * (within `tolerance` half steps); the grid buffer holds `gridSize`
   * values (0: exactly the grid). Returns the pipeline's result. */
  int RunAndCompare(const Run& r, const Grid& grid, int tolerance, size_t gridSize = 0)
  {
    const bool mono = r.member == Member::kMono;
    DevBuf gridBuf({static_cast<int>(gridSize != 0 ? gridSize : grid.values.size())});
    // Stops at the shorter of the two, so a buffer made too small on purpose is not written past
    // its end.
    for (size_t i = 0; i < grid.values.size() && i < gridBuf.data.size(); ++i) {
      gridBuf.data[i] = static_cast<half>(grid.values[i]);
    }
    // Colour pixels are stored interleaved, with the three channels as the first dimension. The
    // mono input has no channel dimension at all.
    DevBuf in(mono ? std::vector<int>{r.inW, r.h} : std::vector<int>{3, r.inW, r.h});
    DevBuf guide({r.inW, r.h});
    DevBuf out(r.member == Member::kStageTwo ? std::vector<int>{r.outChannels, r.outW, r.h}
                                             : std::vector<int>{r.outW, r.h});
    // Seeded from the shape, so a run always gets the same image: 32 x 24 uses 32 * 7 + 24 = 248.
    Rng rng(static_cast<uint32_t>(r.inW * 7 + r.h));
    for (half& v : in.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    for (half& v : guide.data) {
      // Goes a little beyond 0 and 1 on purpose, so that the clamp of the guide is tested as well.
      v = static_cast<half>(rng.Next(-0.1f, 1.1f));
    }
    for (DevBuf* b : {&gridBuf, &in, &guide, &out}) {
      b->Attach(ctx);
    }
    // The list is shared between runs. Clearing it makes entry 0 the launch of this run, as the
    // geometry test expects.
    Launches().clear();
    log.Clear();
    const int result = Slice(r.member, gridBuf.get(), in.get(), guide.get(), grid, r.scaleX, r.scaleY, out.get());
    // A refused call goes straight back to the caller, which checks the code. No output is
    // compared and lastIn_ and lastOut_ keep their earlier contents.
    if (result != 0) {
      return result;
    }
    // The pipeline must mark the device copy as the newer one. This is checked before Read, which
    // fetches the result for the comparison.
    EXPECT_NE(out.buf.flags & kHalideDevDirty, 0u);
    out.Read();
    // 1 for 4 coefficients and 3 for 12. For the mono grid it is 0, but that branch does not use
    // it.
    const int q = grid.g >> 2;
    int worst = 0;
    int bad = 0;
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.outW; ++x) {
        const Cell s = Locate(grid, x, y, Load(guide.at({x, y})), r.scaleX, r.scaleY);
        const int xi = std::min(x, r.inW - 1);
        const size_t d = static_cast<size_t>(grid.d);
        std::vector<std::pair<half, float>> values;  // (got, want)
        if (mono) {
          // Coefficient 0 is the factor and coefficient 1 the offset, and the latter starts `d`
          // values further on.
          const float want = Coef(grid, s, 0) * Load(in.at({xi, y})) + Coef(grid, s, d);
          values.emplace_back(out.at({x, y}), want);
        } else {
          const float i0 = Load(in.at({0, xi, y}));
          const float i1 = Load(in.at({1, xi, y}));
          const float i2 = Load(in.at({2, xi, y}));
          const int outs = r.member == Member::kStageTwo ? r.outChannels : 1;
          for (int c = 0; c < outs; ++c) {
            // The coefficients for output channel c lie q apart, the fourth being the offset. With
            // q = 3, c = 1 and 5 bins, coefficients 1, 4, 7 and 10 give the slots 5, 20, 35 and
            // 50.
            const float a0 = Coef(grid, s, static_cast<size_t>(c) * d);
            const float a1 = Coef(grid, s, static_cast<size_t>(q + c) * d);
            const float a2 = Coef(grid, s, static_cast<size_t>(2 * q + c) * d);
            const float a3 = Coef(grid, s, static_cast<size_t>(3 * q + c) * d);
            const float want = ((a0 * i0 + a1 * i1) + a2 * i2) + a3;
            values.emplace_back(r.member == Member::kStageTwo ? out.at({c, x, y}) : out.at({x, y}), want);
          }
        }
        for (const auto& v : values) {
          // The expected value is rounded to half first, as the output was, so the distance is
          // between two representable values.
          const int diff = HalfUlps(v.first, static_cast<half>(v.second));
          worst = std::max(worst, diff);
          // Every deviation is counted but only the first five are printed, so a broken kernel
          // does not flood the log.
          if (diff > tolerance && bad++ < 5) {
            ADD_FAILURE() << "x " << x << " y " << y << ": " << static_cast<float>(v.first) << ", expected "
                          << v.second;
          }
        }
      }
    }
    EXPECT_EQ(bad, 0) << "worst difference " << worst << " half steps";
    // Identity runs: the output equals the input up to half rounding.
    lastIn_ = in.data;
    lastOut_ = out.data;
    return 0;
  }

  std::vector<half> lastIn_;
  std::vector<half> lastOut_;
};

TEST_F(SliceTest, RandomGridsMatchTheReference)
{
  // Most sizes are not multiples of the 4 x 4 groups, which brings in partial tiles. The fourth
  // run uses unusual scales: its columns stop at grid position 4.96, while its last row falls on
  // 6.8125, beyond the last grid row 5, and is clamped.
  const Run runs[] = {
      {Member::kOne, 32, 32, 24, 1, 1.0f / 32, 1.0f / 24},
      {Member::kOne, 37, 29, 13, 1, 1.0f / 29, 1.0f / 13},  // output narrower than the input
      {Member::kStageTwo, 33, 33, 18, 3, 1.0f / 33, 1.0f / 18},
      {Member::kStageTwo, 20, 20, 8, 2, 0.7f / 20, 1.3f / 8},
      {Member::kMono, 30, 30, 17, 1, 1.0f / 30, 1.0f / 17},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(std::to_string(static_cast<int>(r.member)) + ": " + std::to_string(r.outW) + " x " +
                 std::to_string(r.h));
    const int g = r.member == Member::kMono ? 2 : (r.member == Member::kOne ? 4 : 12);
    // The three sides 8, 6 and 5 all differ, so exchanging two axes would change the result.
    const Grid grid = RandomGrid(8, 6, 5, g, static_cast<uint32_t>(r.outW));
    ASSERT_EQ(RunAndCompare(r, grid, kTolerance), 0) << log.Dump();
  }
}

TEST_F(SliceTest, IdentityGridLeavesTheImageUnchanged)
{
  const Run runs[] = {
      {Member::kOne, 32, 32, 20, 1, 1.0f / 32, 1.0f / 20},
      {Member::kStageTwo, 32, 32, 20, 3, 1.0f / 32, 1.0f / 20},
      {Member::kMono, 32, 32, 20, 1, 1.0f / 32, 1.0f / 20},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(static_cast<int>(r.member));
    const int g = r.member == Member::kMono ? 2 : (r.member == Member::kOne ? 4 : 12);
    const Grid grid = IdentityGrid(r.member, 16, 16, 8, g);
    ASSERT_EQ(RunAndCompare(r, grid, kTolerance), 0) << log.Dump();
    const int channels = r.member == Member::kStageTwo ? 3 : 1;
    // The kOne pipeline writes only the first output channel, so its output is compared with every
    // third input value. Input and output are equally wide in these runs, which lets one pixel
    // number address both.
    const int stride = r.member == Member::kMono ? 1 : 3;
    int worst = 0;
    for (int p = 0; p < r.outW * r.h; ++p) {
      for (int c = 0; c < channels; ++c) {
        worst = std::max(worst, HalfUlps(lastOut_[static_cast<size_t>(p * channels + c)],
                                         lastIn_[static_cast<size_t>(p * stride + c)]));
      }
    }
    EXPECT_LE(worst, 1) << "up to half rounding";
  }
}

// A NaN coefficient in the grid (a network's output) reads as 0, like a NaN
// pixel: an identity grid whose zero slots hold NaN still leaves the image
// unchanged.
TEST_F(SliceTest, NanGridCoefficientsReadAsZero)
{
  const Member members[] = {Member::kOne, Member::kStageTwo, Member::kMono};
  const half nan = static_cast<half>(std::nanf(""));
  for (const Member m : members) {
    SCOPED_TRACE(static_cast<int>(m));
    const bool mono = m == Member::kMono;
    const int g = mono ? 2 : (m == Member::kOne ? 4 : 12);
    const int outs = m == Member::kStageTwo ? 3 : 1;
    const int w = 16;
    const int h = 8;
    // Only the sizes and the ones are taken from this grid; the upload below turns its zeros into
    // NaN.
    const Grid grid = IdentityGrid(m, 4, 4, 2, g);
    DevBuf gridBuf({static_cast<int>(grid.values.size())});
    for (size_t i = 0; i < grid.values.size(); ++i) {
      // Each coefficient that ought to be 0 becomes NaN, the offsets included. A single one let
      // through would turn the pixel into NaN, because NaN times anything is NaN.
      gridBuf.data[i] = grid.values[i] == 0.0f ? nan : static_cast<half>(grid.values[i]);
    }
    DevBuf in(mono ? std::vector<int>{w, h} : std::vector<int>{3, w, h});
    DevBuf guide({w, h});
    DevBuf out(m == Member::kStageTwo ? std::vector<int>{outs, w, h} : std::vector<int>{w, h});
    Rng rng(11);
    for (half& v : in.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    for (half& v : guide.data) {
      v = static_cast<half>(rng.Next(0.0f, 1.0f));
    }
    for (DevBuf* b : {&gridBuf, &in, &guide, &out}) {
      b->Attach(ctx);
    }
    ASSERT_EQ(Slice(m, gridBuf.get(), in.get(), guide.get(), grid, 1.0f / w, 1.0f / h, out.get()), 0) << log.Dump();
    out.Read();
    const int stride = mono ? 1 : 3;
    int bad = 0;
    for (int p = 0; p < w * h; ++p) {
      for (int c = 0; c < outs; ++c) {
        const half got = out.data[static_cast<size_t>(p * outs + c)];
        const half want = in.data[static_cast<size_t>(p * stride + c)];
        // NaN is tested by itself, so the check does not depend on what distance HalfUlps gives
        // for it.
        if ((std::isnan(static_cast<float>(got)) || HalfUlps(got, want) > 1) && bad++ < 5) {
          ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << static_cast<float>(got) << ", expected "
                        << static_cast<float>(want);
        }
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST_F(SliceTest, GridRegionCoversExactlyWhatTheKernelReads)
{
  struct Case {
    const char* name;
    Run run;
    int g;
    int demanded;  // last grid index demanded + 1
  };
  // `demanded` is the flat index of the last value read, plus 1. In the left-half case pixel 31
  // falls on 31.5 * 16 * 0.5 / 32 - 0.5 = 7.375, so columns 7 and 8 are read. In the last case the
  // highest coefficient needed is 9, the offset of channel 0: 255 full cells of 96 values, then 9
  // * 8 + 8.
  const Case cases[] = {
      {"whole grid, one output channel", {Member::kOne, 32, 32, 16, 1, 1.0f / 32, 1.0f / 16}, 4, 16 * 16 * 8 * 4},
      {"whole grid, three output channels of twelve", {Member::kStageTwo, 32, 32, 16, 3, 1.0f / 32, 1.0f / 16}, 12,
       16 * 16 * 8 * 12},
      {"mono: two coefficients of each cell", {Member::kMono, 32, 32, 16, 1, 1.0f / 32, 1.0f / 16}, 2,
       16 * 16 * 8 * 2},
      // Columns reach grid column 8 only: the last cell read is (8, 15).
      {"left half of the grid", {Member::kOne, 32, 32, 16, 1, 0.5f / 32, 1.0f / 16}, 4, 8 * 32 + 15 * 16 * 32 + 32},
      // One output channel of twelve: the last cell's channel-0 slots.
      {"stage two, first channel only", {Member::kStageTwo, 32, 32, 16, 1, 1.0f / 32, 1.0f / 16}, 12,
       255 * 96 + 8 * 9 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid grid = RandomGrid(16, 16, 8, c.g, 3);
    // Tested from both sides: a buffer with exactly this many values is accepted and gives the
    // right image, and the next call with one value less is refused with -4.
    ASSERT_EQ(RunAndCompare(c.run, grid, kTolerance, static_cast<size_t>(c.demanded)), 0) << log.Dump();
    EXPECT_EQ(RunAndCompare(c.run, grid, kTolerance, static_cast<size_t>(c.demanded - 1)), -4);
    // For the first case 8192 values are needed. With 8191 the message must name index 8191 as
    // wanted and 8190 as the last one present.
    EXPECT_TRUE(log.HasError("Input buffer grid is accessed at " + std::to_string(c.demanded - 1) +
                             ", which is beyond the max (" + std::to_string(c.demanded - 2) + ") in dimension 0"))
        << log.Dump();
  }
}

TEST_F(SliceTest, LaunchGeometryAndArguments)
{
  const Grid grid = RandomGrid(16, 16, 8, 4, 1);
  ASSERT_EQ(RunAndCompare({Member::kOne, 32, 22, 10, 1, 1.0f / 22, 1.0f / 10}, grid, kTolerance), 0);
  // 22 columns and 10 rows in groups of 4 x 4 round up to 6 x 3 groups.
  ExpectLaunch(0, "Slice3dByTfMethodHalideGPU", {6, 3, 1}, {4, 4, 1}, 23);
  // A reference into the shared list. The next RunAndCompare clears that list, so `v` must not be
  // used after it.
  const auto& v = Launches()[0].argValues;
  EXPECT_EQ(v[4], 2u) << "row tiles";
  EXPECT_EQ(v[5], 1u) << "gridChannels >> 2";
  EXPECT_EQ(v[6], 32u) << "gridDepth x gridChannels";
  // min(32, 22) >> 2 = 5: the narrower output decides, not the input's 32 columns.
  EXPECT_EQ(v[9], 5u) << "min(input.extent.1, re0) >> 2";
  EXPECT_EQ(v[13], 22u);
  EXPECT_EQ(v[17], 3u) << "input.stride.1";
  EXPECT_EQ(v[18], 32u) << "input.extent.1";
  EXPECT_EQ(Launches()[0].argSizes[22], 2u) << "gridDepth as half";
  // A half stores 8.0 = 2^3 as exponent 3 + 15 = 18 shifted up by 10 bits, which is 0x4800.
  EXPECT_EQ(v[22], 0x4800u) << "8.0 as half";

  const Grid grid12 = RandomGrid(16, 16, 8, 12, 2);
  ASSERT_EQ(RunAndCompare({Member::kStageTwo, 21, 21, 9, 3, 1.0f / 21, 1.0f / 9}, grid12, kTolerance), 0);
  ExpectLaunch(0, "Slice3dByTfMethodStageTwoHalideGPU", {6, 3, 1}, {4, 4, 1}, 23);
  EXPECT_EQ(Launches()[0].argValues[15], 3u) << "output channels";

  const Grid grid2 = RandomGrid(16, 16, 8, 2, 4);
  ASSERT_EQ(RunAndCompare({Member::kMono, 16, 16, 4, 1, 1.0f / 16, 1.0f / 4}, grid2, kTolerance), 0);
  ExpectLaunch(0, "Slice3dmonoTfHalideGPU", {4, 1, 1}, {4, 4, 1}, 21);
  // The mono kernel takes two arguments fewer, so the depth as a half is its last one, at index
  // 20.
  EXPECT_EQ(Launches()[0].argSizes[20], 2u);
}

TEST_F(SliceTest, ChecksInFrameOrder)
{
  // Gives the buffers a host pointer that is not null. It is far smaller than the sizes they
  // claim, which works because each case is refused before any data is read.
  static half dummy[4];
  struct Case {
    const char* name;
    Member member;
    // Gets valid buffers and spoils them. The flags stand for grid, input, guide and output in
    // that order, and a set flag makes the call receive null for that buffer.
    std::function<void(TestBuffer& grid, TestBuffer& in, TestBuffer& guide, TestBuffer& out, std::vector<bool>&)>
        change;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"all null: output first", Member::kOne,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer&, std::vector<bool>& n) { n.assign(4, true); }, -12,
       "Buffer argument output is null"},
      {"guide and grid null: guide first", Member::kMono,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer&, std::vector<bool>& n) { n[0] = n[2] = true; }, -12,
       "Buffer argument guide is null"},
      {"grid type", Member::kOne,
       [](TestBuffer& g, TestBuffer&, TestBuffer&, TestBuffer&, std::vector<bool>&) { g.buf.type.bits = 32; }, -3,
       "Input buffer grid has type 00011002 but type of the buffer passed in is 00012002"},
      {"mono input of three dimensions", Member::kMono,
       [](TestBuffer&, TestBuffer& i, TestBuffer&, TestBuffer&, std::vector<bool>&) { i.buf.dimensions = 3; }, -43,
       "Input buffer input requires a buffer of exactly 2 dimensions, but the buffer passed in has 3 dimensions"},
      {"three-column output: the guide's region starts before it", Member::kOne,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer& o, std::vector<bool>&) {
         // The columns are handled in tiles of four that are moved back to end at the last column.
         // With three columns the tile starts at 3 - 4 = -1, where the guide has no pixel.
         o.dims[0].extent = o.dims[0].roi_extent = 3;
       },
       -4, "Input buffer guide is accessed at -1, which is before the min (0) in dimension 0"},
      {"output wider than the guide", Member::kOne,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer& o, std::vector<bool>&) {
         o.dims[0].extent = o.dims[0].roi_extent = 33;
       },
       -4, "Input buffer guide is accessed at 32, which is beyond the max (31) in dimension 0"},
      {"grid min", Member::kOne,
       [](TestBuffer& g, TestBuffer&, TestBuffer&, TestBuffer&, std::vector<bool>&) {
         // Starting one lower with one element more leaves the last index where it was. The region
         // check still passes, and the rule that the minimum is 0 is the one that fails.
         g.dims[0].extent += 1;
         g.dims[0].min = -1;
         g.dims[0].roi_min = -1;
       },
       -8, "Constraint violated: grid.min.0 (-1) == 0 (0)"},
      {"guide narrower than the input", Member::kOne,
       [](TestBuffer&, TestBuffer&, TestBuffer& u, TestBuffer& o, std::vector<bool>&) {
         // The output is narrowed as well, so that the guide's 30 columns are enough for it.
         // Otherwise the region check would answer with -4 before the extents are compared.
         o.dims[0].extent = o.dims[0].roi_extent = 28;
         u.dims[0].extent = u.dims[0].roi_extent = 30;
       },
       -8, "Constraint violated: guide.extent.0 (30) == input.extent.1 (32)"},
      {"stage-two input with planar columns", Member::kStageTwo,
       [](TestBuffer&, TestBuffer& i, TestBuffer&, TestBuffer&, std::vector<bool>&) { i.dims[1].stride = 4; }, -8,
       "Constraint violated: input.stride.1 (4) == 3 (3)"},
      {"output rows differ from the input's", Member::kMono,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer& o, std::vector<bool>&) {
         // Eight rows fit within the 12 of the guide and the input, so the region checks pass and
         // the rule for equal rows is reached.
         o.dims[1].extent = o.dims[1].roi_extent = 8;
       },
       -8, "Constraint violated: output.extent.1 (8) == input.extent.1 (12)"},
      {"stage-two output region of rows", Member::kStageTwo,
       [](TestBuffer&, TestBuffer&, TestBuffer&, TestBuffer& o, std::vector<bool>&) { o.dims[2].roi_extent = 8; },
       -8, "Constraint violated: output.roi_extent.2 (8) == output.extent.2 (12)"},
      {"bounds-query grid that fits is used", Member::kOne,
       [](TestBuffer& g, TestBuffer&, TestBuffer&, TestBuffer& o, std::vector<bool>&) {
         // The missing host pointer turns the grid into a bounds query. The wrong output stride is
         // the real error: reaching it shows that the call went on with the grid instead of
         // returning early.
         g.buf.host = nullptr;
         o.dims[0].stride = 2;
       },
       -8, "Constraint violated: output.stride.0 (2) == 1 (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool mono = c.member == Member::kMono;
    // Sized for 12 coefficients per cell, which is also more than enough for the mono cases with
    // 2.
    TestBuffer grid(kHalideTypeHalf, {16 * 16 * 8 * 12}, dummy);
    TestBuffer in(kHalideTypeHalf, mono ? std::vector<int>{32, 12} : std::vector<int>{3, 32, 12}, dummy);
    TestBuffer guide(kHalideTypeHalf, {32, 12}, dummy);
    TestBuffer out(kHalideTypeHalf,
                   c.member == Member::kStageTwo ? std::vector<int>{3, 32, 12} : std::vector<int>{32, 12}, dummy);
    std::vector<bool> isNull(4, false);
    c.change(grid, in, guide, out, isNull);
    log.Clear();
    const int g = mono ? 2 : 12;
    auto p = [&](int i, TestBuffer& b) { return isNull[i] ? nullptr : b.get(); };
    int r = 0;
    // The pipelines are called directly because any of the four descriptions may be null here.
    switch (c.member) {
      case Member::kOne:
        r = Slice3dByTfMethodHalideGPU(&ctx, p(0, grid), p(1, in), p(2, guide), 16, 16, 8, g, 1.0f / 32,
                                       1.0f / 12, p(3, out));
        break;
      case Member::kStageTwo:
        r = Slice3dByTfMethodStageTwoHalideGPU(&ctx, p(0, grid), p(1, in), p(2, guide), 16, 16, 8, g, 1.0f / 32,
                                               1.0f / 12, p(3, out));
        break;
      case Member::kMono:
        r = Slice3dmonoTfHalideGPU(&ctx, p(0, grid), p(1, in), p(2, guide), 16, 16, 8, g, 1.0f / 32, 1.0f / 12,
                                   p(3, out));
        break;
    }
    EXPECT_EQ(r, c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    // The refusal has to come before the kernel is started, not after.
    EXPECT_TRUE(Launches().empty());
  }
}

TEST_F(SliceTest, NonFiniteScaleDemandsTheWholeGridAxis)
{
  // Positions that are not finite give no bound: the whole grid is needed,
  // and the kernel's clamped indices stay inside it.
  const Grid grid = RandomGrid(16, 16, 8, 4, 9);
  // One value short of the full 16 * 16 * 8 * 4 = 8192, so the last index present is 8190. A
  // demand for the whole grid must therefore be refused.
  DevBuf gridBuf({16 * 16 * 8 * 4 - 1});
  DevBuf in({3, 32, 8});
  DevBuf guide({32, 8});
  DevBuf out({32, 8});
  for (DevBuf* b : {&gridBuf, &in, &guide, &out}) {
    b->Attach(ctx);
  }
  // Only the column scale is NaN; the row scale stays finite, so the missing bound concerns one
  // axis.
  EXPECT_EQ(Slice3dByTfMethodHalideGPU(&ctx, gridBuf.get(), in.get(), guide.get(), 16, 16, 8, 4, std::nanf(""),
                                       1.0f / 8, out.get()),
            -4);
  EXPECT_TRUE(log.HasError("Input buffer grid is accessed at 8191, which is beyond the max (8190) in dimension 0"))
      << log.Dump();
}

}  // namespace
