// The grid-slicing pipelines: a three-dimensional grid of affine
// coefficients, looked up at each output pixel by its column, its row and the
// value of a guide plane, trilinearly interpolated and applied to the input
// pixel. Three members:
//   Slice3dByTfMethodHalideGPU          three input channels, one output plane
//   Slice3dByTfMethodStageTwoHalideGPU  three input channels, output channels
//                                       in dimension 0 (any number)
//   Slice3dmonoTfHalideGPU              one input plane, one output plane
// Grid layout (flat, from index 0): the cell at grid column ix and row iy
// starts at (iy * gridWidth + ix) * gridDepth * gridChannels; inside it
// coefficient j of output channel c at depth z lies at
// (j * gridChannels / 4 + c) * gridDepth + z (mono: j * gridDepth + z).
// The output's columns and rows are covered in 4 x 4 tiles (the last tile
// moved back to end at the edge); the grid's region check covers every cell,
// coefficient and depth slot the kernel can read.
#include <algorithm>
#include <cmath>

#include "halide/pipelines/frame.h"
#include "quilex/halide/pipelines.h"

using namespace QRX::HalidePipeline;

namespace {

// Validates the buffers of one grid-slicing call, works out which grid, guide and input elements
// its output region needs, and launches the matching GPU kernel. The three exported functions only
// pick a Member value and pass their arguments on to Slice, which holds the shared logic and
// branches on that value where layouts differ. Slice derives the needed ranges from the output's
// region of interest, with Span arithmetic in 64 bits for the grid, and then uses the same ranges
// for bounds queries and access checks. Type, access, constraint and size checks come before the
// device transfers, and the output is marked dirty only after a successful launch.
enum class Member { kOne, kStageTwo, kMono };

/* Closed interval of 64-bit index values. */
struct Span {
  // Both ends belong to the interval, so a single index i is written as lo = hi = i.
  int64_t lo;
  int64_t hi;
};
// A negative factor swaps the ends, hence the min and max: {0, 3} times -2 gives {-6, 0}. The ends
// stay ordered for any sign of stride or size.
Span Scale(Span s, int64_t k)
{
  const int64_t a = s.lo * k;
  const int64_t b = s.hi * k;
  return Span{std::min(a, b), std::max(a, b)};
}
// The sum of two intervals whose values vary independently. Index terms for column, row,
// coefficient and depth are bounded one at a time and added this way.
Span Plus(Span a, Span b) { return Span{a.lo + b.lo, a.hi + b.hi}; }

// Saturates because adding 1 to the largest int would overflow. The callers' clamp then brings the
// value back into the axis.
int32_t SatAdd1(int32_t v) { return v == kMaxInt32 ? v : v + 1; }
/* clamp(v, 0, n - 1) as max(min(v, n - 1), 0): always within 0 .. max(n - 1, 0). */
int32_t ClampIndex(int32_t v, int32_t n) { return Max(Min(v, Sub(n, 1)), 0); }
// The lower bound is applied last, so it wins when hi < lo. For an empty dimension with min 0 and
// last index -1 the result is 0.
int32_t ClampTo(int32_t v, int32_t lo, int32_t hi) { return Max(Min(v, hi), lo); }

/* ((p + 0.5) * size) * scale - 0.5: the grid position of pixel column (row)
 * p, in this order in single precision (as the kernels compute it). */
float GridPos(int32_t p, int32_t size, float scale)
{
  // The 0.5 terms align pixel centres with cell centres. With size 16 and scale 1/1024, pixel 0
  // lies at -0.4921875 and pixel 1023 at 15.4921875. Regrouping the products could round
  // differently from the kernels and move a bound by one cell.
  return ((static_cast<float>(p) + 0.5f) * static_cast<float>(size)) * scale + -0.5f;
}

/* The grid cells that pixels first .. last can read along one axis: the
 * positions are monotonic in the pixel, so the two ends bound them. A
 * position that is not finite at either end (a scale of infinity or NaN)
 * gives no usable bound: the whole axis is then demanded. */
Span CellSpan(Range r, int32_t size, float scale)
{
  const float pa = GridPos(r.min, size, scale);
  const float pb = GridPos(r.max, size, scale);
  // Tested before the conversion to integer, since an infinite or NaN position has no meaningful
  // floor.
  if (!std::isfinite(pa) || !std::isfinite(pb)) {
    return Span{0, ClampIndex(kMaxInt32, size)};
  }
  const int32_t a = FloorToInt(pa);
  const int32_t b = FloorToInt(pb);
  // Min and Max put the ends in order when a negative scale reverses the direction. The upper end
  // gains 1 because interpolation also reads the next cell. For size 16 and positions -0.49 and
  // 15.49 the floors are -1 and 15, widened to -1 and 16, then clamped to 0 and 15.
  return Span{ClampIndex(Min(a, b), size), ClampIndex(SatAdd1(Max(a, b)), size)};
}

// Saturates instead of truncating, so a span beyond 32 bits stays at the limit and cannot wrap
// into a small, plausible range. The lower limit is built in 64 bits because negating and
// subtracting in 32 bits would leave no headroom.
int32_t ToInt32(int64_t v)
{
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(v, kMaxInt32), -int64_t{kMaxInt32} - 1));
}

// Runs the whole call for any member: regions, bounds queries, checks, device transfer, launch.
// The first nonzero result ends it and is returned unchanged, so the order of the checks decides
// which error a caller sees when several apply.
int Slice(Member m, HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input, HalideBufferDesc* guide,
          int32_t gridWidth, int32_t gridHeight, int32_t gridDepth, int32_t gridChannels, float scaleX, float scaleY,
          HalideBufferDesc* output)
{
  int r = 0;
  // Must come first, because the region computation below reads the descriptors. With several null
  // buffers, output is reported before input, guide and grid.
  if ((r = CheckNull(ctx, output, "output")) != 0 || (r = CheckNull(ctx, input, "input")) != 0 ||
      (r = CheckNull(ctx, guide, "guide")) != 0 || (r = CheckNull(ctx, grid, "grid")) != 0) {
    return r;
  }
  static const char* const kGrid = "Input buffer grid";
  static const char* const kGuide = "Input buffer guide";
  static const char* const kIn = "Input buffer input";
  static const char* const kOut = "Output buffer output";

  const bool mono = m == Member::kMono;
  const int inDims = mono ? 2 : 3;
  const int outDims = m == Member::kStageTwo ? 3 : 2;
  // The colour variants interleave channels in dimension 0, which pushes columns to dimension 1
  // and rows to dimension 2. Rows are therefore addressed as inCol + 1 and outCol + 1 throughout.
  const int inCol = mono ? 0 : 1;          // input dimension of columns
  const int outCol = outDims == 3 ? 1 : 0;  // output dimension of columns

  // Regions.
  const HalideDimDesc& oc = Dim(output, outCol);
  const HalideDimDesc& orow = Dim(output, outCol + 1);
  // Dimension 0 holds channels only for the stage-two member. For the other two it is the column
  // dimension again, and the range taken from it below is not used.
  const HalideDimDesc& och = Dim(output, 0);
  const Range rx = TiledRange(oc.roi_min, oc.roi_extent, 4);
  const Range ry = TiledRange(orow.roi_min, orow.roi_extent, 4);
  const Range rch = UntiledRange(och.roi_min, och.roi_extent);
  const HalideDimDesc& ic = Dim(input, inCol);
  const HalideDimDesc& ir = Dim(input, inCol + 1);
  const int32_t icLast = Sub(Add(ic.min, ic.extent), 1);
  const int32_t irLast = Sub(Add(ir.min, ir.extent), 1);
  // Input coordinates are the output's, clamped to the input's edges. An output wider than the
  // input thus demands no column past icLast.
  const Range inX{ClampTo(rx.min, ic.min, icLast), ClampTo(rx.max, ic.min, icLast)};
  const Range inY{ClampTo(ry.min, ir.min, irLast), ClampTo(ry.max, ir.min, irLast)};
  const Range rgbChannels{0, 2};

  // Number of grid slots in one cell, and so the distance between neighbouring columns of the
  // grid.
  const int32_t depthChannels = Mul(gridDepth, gridChannels);
  // Four coefficients belong to each output channel, so this is the number of output channels the
  // grid holds and the step between coefficients j and j + 1.
  const int32_t quarter = Shr(gridChannels, 2);
  const Span cols = CellSpan(rx, gridWidth, scaleX);
  const Span rows = CellSpan(ry, gridHeight, scaleY);
  Span coef{0, 1};  // mono: coefficients 0 and 1
  if (!mono) {
    // The coefficient j runs from 0 to 3. Ordering both ends against 0 keeps the span valid even
    // for a negative quarter.
    const Span js{std::min<int64_t>(0, 3 * int64_t{quarter}), std::max<int64_t>(0, 3 * int64_t{quarter})};
    // A single output plane uses channel 0 only; stage two uses each channel of the output region.
    const Span cs = m == Member::kStageTwo ? Span{rch.min, rch.max} : Span{0, 0};
    coef = Plus(js, cs);
  }
  // The row step is multiplied in 64 bits because gridWidth * depthChannels can exceed 32 bits.
  // For a 16 x 16 grid of depth 8 with 12 channels, depthChannels is 96 and the cell starts span 0
  // .. 15 * 96 + 15 * 1536 = 24480.
  const Span cellSpan = Plus(Scale(cols, depthChannels), Scale(rows, int64_t{gridWidth} * depthChannels));
  // Slots within one cell. With depth 8, 12 channels and output channels 0 .. 2, coef is 0 .. 11
  // and the slots are 0 .. 88 + 7 = 95. Added to the cell starts above this ends at 24575, the
  // last of 16 * 16 * 96 slots. A depth of 0 still counts as one slot.
  const Span slotSpan = Plus(Scale(coef, gridDepth), Span{0, std::max<int64_t>(int64_t{gridDepth} - 1, 0)});
  const Span gridSpan = Plus(cellSpan, slotSpan);
  const Range rGrid{ToInt32(gridSpan.lo), ToInt32(gridSpan.hi)};

  // Bounds queries: every minimum is constrained to 0, the input's channel
  // extent to 3; the other extents are free or tied to other buffers.
  if (IsBoundsQuery(grid) && (r = CheckQueryMin(ctx, kGrid, 0, 0, false, 0, rGrid)) != 0) {
    return r;
  }
  // The guide, input and output ranges come from output dimensions, so those queries are answered
  // only if the output has enough of them. The grid query above does not wait for this test.
  const bool outOk = output->dimensions >= outDims;
  if (IsBoundsQuery(guide) && outOk) {
    if ((r = CheckQueryMin(ctx, kGuide, 0, 0, false, 0, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kGuide, 1, 0, false, 0, ry)) != 0) {
      return r;
    }
  }
  if (IsBoundsQuery(input) && outOk && input->dimensions >= inDims) {
    // The mono input has no channel dimension; its dimension 0 is already the columns handled
    // below.
    if (!mono && (r = CheckQueryMin(ctx, kIn, 0, 0, true, 3, rgbChannels)) != 0) {
      return r;
    }
    if ((r = CheckQueryMin(ctx, kIn, inCol, 0, false, 0, inX)) != 0 ||
        (r = CheckQueryMin(ctx, kIn, inCol + 1, 0, false, 0, inY)) != 0) {
      return r;
    }
  }
  if (IsBoundsQuery(output) && outOk) {
    if ((outDims == 3 && (r = CheckQueryMin(ctx, kOut, 0, 0, false, 0, rch)) != 0) ||
        (r = CheckQueryMin(ctx, kOut, outCol, 0, false, 0, rx)) != 0 ||
        (r = CheckQueryMin(ctx, kOut, outCol + 1, 0, false, 0, ry)) != 0) {
      return r;
    }
  }

  if ((r = CheckType(ctx, grid, kGrid, kHalideTypeHalf, 1)) != 0 ||
      (r = CheckType(ctx, guide, kGuide, kHalideTypeHalf, 2)) != 0 ||
      (r = CheckType(ctx, input, kIn, kHalideTypeHalf, inDims)) != 0 ||
      (r = CheckType(ctx, output, kOut, kHalideTypeHalf, outDims)) != 0) {
    return r;
  }

  // The guide is read at output coordinates without clamping, unlike the input, so it must cover
  // rx and ry themselves.
  if ((r = CheckAccess(ctx, grid, kGrid, 0, rGrid)) != 0 || (r = CheckAccess(ctx, guide, kGuide, 0, rx)) != 0 ||
      (r = CheckAccess(ctx, guide, kGuide, 1, ry)) != 0) {
    return r;
  }
  if (!mono && (r = CheckAccess(ctx, input, kIn, 0, rgbChannels)) != 0) {
    return r;
  }
  if ((r = CheckAccess(ctx, input, kIn, inCol, inX)) != 0 || (r = CheckAccess(ctx, input, kIn, inCol + 1, inY)) != 0) {
    return r;
  }
  if (outDims == 3 && (r = CheckAccess(ctx, output, kOut, 0, rch)) != 0) {
    return r;
  }
  if ((r = CheckAccess(ctx, output, kOut, outCol, rx)) != 0 ||
      (r = CheckAccess(ctx, output, kOut, outCol + 1, ry)) != 0) {
    return r;
  }

  const HalideDimDesc& g0 = Dim(grid, 0);
  const HalideDimDesc& u0 = Dim(guide, 0);
  const HalideDimDesc& u1 = Dim(guide, 1);
  const HalideDimDesc& i0 = Dim(input, 0);
  const HalideDimDesc& i1 = Dim(input, 1);
  const HalideDimDesc& i2 = Dim(input, 2);
  const HalideDimDesc& o0 = Dim(output, 0);
  const HalideDimDesc& o1 = Dim(output, 1);
  const HalideDimDesc& o2 = Dim(output, 2);
  // Text for the error message only. It has to name the same dimension as ic and ir, whose extents
  // are the values compared.
  const char* const colText = mono ? "input.extent.0" : "input.extent.1";
  const char* const rowText = mono ? "input.extent.1" : "input.extent.2";
  // The kernels receive no minimum and no stride for dimension 0, so these must hold fixed values.
  // The grid's extent is left free here; its access check has already covered the range that is
  // read.
  if ((r = CheckConstraint(ctx, "grid.stride.0", g0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "grid.min.0", g0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "grid.roi_min.0", g0.roi_min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "guide.stride.0", u0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "guide.min.0", u0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "guide.extent.0", u0.extent, colText, ic.extent)) != 0 ||
      (r = CheckConstraint(ctx, "guide.roi_min.0", u0.roi_min, "guide.min.0", u0.min)) != 0 ||
      (r = CheckConstraint(ctx, "guide.roi_extent.0", u0.roi_extent, "guide.extent.0", u0.extent)) != 0 ||
      (r = CheckConstraint(ctx, "guide.min.1", u1.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "guide.extent.1", u1.extent, rowText, ir.extent)) != 0 ||
      (r = CheckConstraint(ctx, "guide.roi_min.1", u1.roi_min, "guide.min.1", u1.min)) != 0 ||
      (r = CheckConstraint(ctx, "guide.roi_extent.1", u1.roi_extent, "guide.extent.1", u1.extent)) != 0) {
    return r;
  }
  if (mono) {
    if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
        (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "0", 0)) != 0) {
      return r;
    }
  } else {
    // Stage two additionally needs stride 3 in dimension 1, since its launch passes no such
    // stride. The one-plane member passes i1.stride to its kernel and accepts other values.
    if ((r = CheckConstraint(ctx, "input.stride.0", i0.stride, "1", 1)) != 0 ||
        (r = CheckConstraint(ctx, "input.min.0", i0.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.extent.0", i0.extent, "3", 3)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_min.0", i0.roi_min, "input.min.0", i0.min)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_extent.0", i0.roi_extent, "input.extent.0", i0.extent)) != 0 ||
        (m == Member::kStageTwo && (r = CheckConstraint(ctx, "input.stride.1", i1.stride, "3", 3)) != 0) ||
        (r = CheckConstraint(ctx, "input.min.1", i1.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_min.1", i1.roi_min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.min.2", i2.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "input.roi_min.2", i2.roi_min, "0", 0)) != 0) {
      return r;
    }
  }
  if ((r = CheckConstraint(ctx, "output.stride.0", o0.stride, "1", 1)) != 0 ||
      (r = CheckConstraint(ctx, "output.min.0", o0.min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "output.roi_min.0", o0.roi_min, "0", 0)) != 0 ||
      (r = CheckConstraint(ctx, "output.min.1", o1.min, "0", 0)) != 0) {
    return r;
  }
  // A one-plane output has its rows tied to the input but its column extent left free. That is why
  // those launches also pass the input width and a tile count limited by it.
  if (outDims == 2) {
    if ((r = CheckConstraint(ctx, "output.extent.1", o1.extent, rowText, ir.extent)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_min.1", o1.roi_min, "output.min.1", o1.min)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_extent.1", o1.roi_extent, "output.extent.1", o1.extent)) != 0) {
      return r;
    }
  } else {
    if ((r = CheckConstraint(ctx, "output.extent.1", o1.extent, "input.extent.1", i1.extent)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_min.1", o1.roi_min, "output.min.1", o1.min)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_extent.1", o1.roi_extent, "output.extent.1", o1.extent)) != 0 ||
        (r = CheckConstraint(ctx, "output.min.2", o2.min, "0", 0)) != 0 ||
        (r = CheckConstraint(ctx, "output.extent.2", o2.extent, "input.extent.2", i2.extent)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_min.2", o2.roi_min, "output.min.2", o2.min)) != 0 ||
        (r = CheckConstraint(ctx, "output.roi_extent.2", o2.roi_extent, "output.extent.2", o2.extent)) != 0) {
      return r;
    }
  }

  if ((r = CheckSizes(ctx, grid, "grid")) != 0 || (r = CheckSizes(ctx, guide, "guide")) != 0 ||
      (r = CheckSizes(ctx, input, "input")) != 0 || (r = CheckSizes(ctx, output, "output")) != 0) {
    return r;
  }

  // Device work starts only once all four buffers have passed their checks. The output is
  // transferred too, as the kernel needs a device buffer to write to.
  if ((r = ToDevice(ctx, grid)) != 0 || (r = ToDevice(ctx, guide)) != 0 || (r = ToDevice(ctx, input)) != 0 ||
      (r = ToDevice(ctx, output)) != 0) {
    return r;
  }

  const int32_t re0 = o0.roi_extent;
  const int32_t re1 = o1.roi_extent;
  const int32_t re2 = o2.roi_extent;
  // Number of whole 4-wide tiles in an extent. For e = 10 this is 2, while the launch rounds up to
  // 13 >> 2 = 3 groups, the third being the tile that is moved back. For e >= 0 the inner Min is 0
  // and the result is simply e >> 2.
  auto g4 = [](int32_t e) { return Max(Min(Shr(Add(e, 3), 2), 0), Shr(e, 2)); };
  // Arguments carry no names, so their position is what links them to the kernel's parameters. The
  // buffers share one order, but the scalars are ordered differently for each member; a change
  // here must be matched in that kernel.
  Launch launch;
  launch.Buffer(output);
  launch.Buffer(input);
  launch.Buffer(guide);
  launch.Buffer(grid);
  switch (m) {
    case Member::kOne:
      launch.Int(g4(re1));
      launch.Int(quarter);
      launch.Int(depthChannels);
      launch.Float(static_cast<float>(gridHeight));
      launch.Float(static_cast<float>(gridWidth));
      // Whole column tiles that fit both the input and the output. With an output width of 10 and
      // an input width of 7 this is 7 >> 2 = 1.
      launch.Int(Max(Min(Shr(Add(re0, 3), 2), 0), Shr(Min(i1.extent, re0), 2)));
      launch.Int(o1.stride);
      launch.Int(gridDepth);
      launch.Int(re1);
      launch.Int(re0);
      launch.Float(scaleX);
      launch.Float(scaleY);
      launch.Int(i2.stride);
      launch.Int(i1.stride);
      launch.Int(i1.extent);
      launch.Int(u1.stride);
      launch.Int(gridWidth);
      launch.Int(gridHeight);
      // The depth is passed a second time as a half, next to the integer above.
      launch.Half(static_cast<float>(gridDepth));
      // One thread per output pixel in groups of 4 x 4, rounded up: a 10 x 6 region takes 3 x 2
      // groups.
      r = launch.Run(ctx, "Slice3dByTfMethodHalideGPU", Shr(Add(re0, 3), 2), Shr(Add(re1, 3), 2), 1, 4, 4, 1);
      break;
    case Member::kStageTwo:
      launch.Int(o1.stride);
      launch.Int(depthChannels);
      launch.Int(quarter);
      launch.Float(static_cast<float>(gridHeight));
      launch.Float(static_cast<float>(gridWidth));
      launch.Int(g4(re1));
      launch.Int(o2.stride);
      launch.Int(gridDepth);
      launch.Int(g4(re2));
      launch.Int(re2);
      launch.Int(re1);
      launch.Int(re0);
      launch.Float(scaleX);
      launch.Float(scaleY);
      launch.Int(i2.stride);
      launch.Int(u1.stride);
      launch.Int(gridWidth);
      launch.Int(gridHeight);
      launch.Half(static_cast<float>(gridDepth));
      // Groups cover dimensions 1 and 2, the columns and rows. The channel count re0 goes in as a
      // scalar and adds no threads.
      r = launch.Run(ctx, "Slice3dByTfMethodStageTwoHalideGPU", Shr(Add(re1, 3), 2), Shr(Add(re2, 3), 2), 1, 4, 4,
                     1);
      break;
    case Member::kMono:
      launch.Int(g4(re1));
      launch.Int(depthChannels);
      launch.Float(static_cast<float>(gridHeight));
      launch.Float(static_cast<float>(gridWidth));
      // Same tile count as for the colour input, but the mono input's columns are in dimension 0.
      launch.Int(Max(Min(Shr(Add(re0, 3), 2), 0), Shr(Min(i0.extent, re0), 2)));
      launch.Int(o1.stride);
      launch.Int(gridDepth);
      launch.Int(re1);
      launch.Int(re0);
      launch.Float(scaleX);
      launch.Float(scaleY);
      launch.Int(i1.stride);
      launch.Int(i0.extent);
      launch.Int(u1.stride);
      launch.Int(gridWidth);
      launch.Int(gridHeight);
      launch.Half(static_cast<float>(gridDepth));
      r = launch.Run(ctx, "Slice3dmonoTfHalideGPU", Shr(Add(re0, 3), 2), Shr(Add(re1, 3), 2), 1, 4, 4, 1);
      break;
  }
  // A failed launch leaves the output unmarked, so its device contents are not announced as new
  // data.
  if (r == 0) {
    SetDeviceDirty(output);
  }
  return r;
}

}  // namespace

// Reads the coefficients of output channel 0 only: 0, quarter, 2 * quarter and 3 * quarter.
extern "C" int Slice3dByTfMethodHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input,
                                          HalideBufferDesc* guide, int gridWidth, int gridHeight, int gridDepth,
                                          int gridChannels, float scaleX, float scaleY, HalideBufferDesc* output)
{
  return Slice(Member::kOne, ctx, grid, input, guide, gridWidth, gridHeight, gridDepth, gridChannels, scaleX, scaleY,
               output);
}

// The channels written follow from the output's dimension 0. The grid check includes them, so a
// channel range reaching past the grid's data fails there.
extern "C" int Slice3dByTfMethodStageTwoHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid,
                                                  HalideBufferDesc* input, HalideBufferDesc* guide, int gridWidth,
                                                  int gridHeight, int gridDepth, int gridChannels, float scaleX,
                                                  float scaleY, HalideBufferDesc* output)
{
  return Slice(Member::kStageTwo, ctx, grid, input, guide, gridWidth, gridHeight, gridDepth, gridChannels, scaleX,
               scaleY, output);
}

// Uses coefficients 0 and 1 of each cell. gridChannels matters only through the distance between
// cells.
extern "C" int Slice3dmonoTfHalideGPU(HalideUserContext* ctx, HalideBufferDesc* grid, HalideBufferDesc* input,
                                      HalideBufferDesc* guide, int gridWidth, int gridHeight, int gridDepth,
                                      int gridChannels, float scaleX, float scaleY, HalideBufferDesc* output)
{
  return Slice(Member::kMono, ctx, grid, input, guide, gridWidth, gridHeight, gridDepth, gridChannels, scaleX,
               scaleY, output);
}
