// SimpleRgbToYuvHalideCPU: interleaved 14-bit RGB (uint16) to 8-bit YUV 4:2:0
// in one buffer: the luma plane, then one row of interleaved chroma (U on even
// columns, V on odd ones) per even input row. Rows are tasks of the Halide
// thread pool.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "quilex/halide/runtime.h"
#include "quilex/neon.h"

// Converts an image on the CPU by validating both buffer descriptors, clearing the output region
// and running one thread pool task per row. The luma pass writes the first height rows; two chroma
// passes then fill the rows below it, first the even and then the odd columns. Tasks get their
// parameters through a job struct on the caller's stack, passed as an untyped closure, so each
// parallel loop must finish before the function returns. A nonzero result from a check or a pass
// skips what follows.
extern "C" int halide_do_par_for(void* ctx, int (*task)(void* ctx, int index, uint8_t* closure), int min, int size,
                                 uint8_t* closure);

namespace {

// Largest signed 32-bit value, kept in 64 bits so that products are compared before they could
// wrap.
constexpr int64_t kMaxSize = 2147483647;

// Read-only parameters shared by the luma tasks. Strides count elements, not bytes: uint16 values
// for the input, bytes for the output.
struct LumaJob {
  int32_t inStride1;
  int32_t inStride2;
  int32_t outStride1;
  // Offset of the output's first stored element from coordinate (0, 0). Tasks subtract it so they
  // can index by coordinates.
  int64_t outBase;
  int32_t width;
  const uint16_t* in;
  uint8_t* out;
};

// As LumaJob, plus the height, which is also the output row where chroma begins.
struct ChromaJob {
  int32_t height;
  int32_t inStride1;
  int32_t inStride2;
  int32_t outStride1;
  int64_t outBase;
  int32_t width;
  const uint16_t* in;
  uint8_t* out;
};

inline int32_t To8(uint16_t v)
{
  // Full-scale 14-bit input gives 16383 >> 6 = 255. Larger values are clipped: 16384 >> 6 would be
  // 256.
  return std::min<int32_t>(v >> 6, 255);
}

inline uint8_t Luma(int32_t r, int32_t g, int32_t b)
{
  // The weights add up to 256 and 128 rounds to nearest, so white gives (65280 + 128) >> 8 = 255
  // and no clamp is needed.
  return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// Arithmetic shifts: floor division by 256.
inline uint8_t ChromaU(int32_t r, int32_t g, int32_t b)
{
  // The weights add up to 0, so any grey gives 128. Pure blue gives 127 + 128 = 255 and full red
  // plus green gives -127 + 128 = 1, so the result fits a byte.
  return static_cast<uint8_t>(((-43 * r - 84 * g + 127 * b + 128) >> 8) + 128);
}

// The weights cancel here too; pure red gives 255 and full green plus blue gives 1.
inline uint8_t ChromaV(int32_t r, int32_t g, int32_t b)
{
  return static_cast<uint8_t>(((127 * r - 106 * g - 21 * b + 128) >> 8) + 128);
}

// Eight pixels with the same result as To8 and Luma. The saturating narrowing shift does the clip
// to 255, the 16-bit sum peaks at 255 * 256 = 65280 without overflow, and the rounding shift
// supplies the 128.
void LumaVector8(const uint16_t* src, uint8_t* dst)
{
  const uint16x8x3_t px = vld3q_u16(src);
  const uint8x8_t r = vqshrn_n_u16(px.val[0], 6);
  const uint8x8_t g = vqshrn_n_u16(px.val[1], 6);
  const uint8x8_t b = vqshrn_n_u16(px.val[2], 6);
  uint16x8_t sum = vmull_u8(r, vdup_n_u8(77));
  sum = vmlal_u8(sum, g, vdup_n_u8(150));
  sum = vmlal_u8(sum, b, vdup_n_u8(29));
  vst1_u8(dst, vrshrn_n_u16(sum, 8));
}

// Pool task for one luma row; returning 0 reports success.
int LumaRow(void*, int row, uint8_t* closure)
{
  const auto* job = reinterpret_cast<const LumaJob*>(closure);
  const uint16_t* in = job->in + static_cast<int64_t>(row) * job->inStride2;
  uint8_t* out = job->out + static_cast<int64_t>(row) * job->outStride1 - job->outBase;
  int x = 0;
  const int64_t width = job->width;
  const auto* outBegin = reinterpret_cast<const uint8_t*>(out);
  const auto* inBegin = reinterpret_cast<const uint8_t*>(in);
  // Compares the byte ranges of this row, 6 bytes per input pixel. If they overlapped, loading
  // eight pixels before storing could differ from the pixel-by-pixel order.
  const bool disjoint = outBegin + width <= inBegin || inBegin + width * 3 * 2 <= outBegin;
  if (width >= 8 && job->inStride1 == 3 && disjoint) {
    // A width of 29 takes one step of 16, one of 8, and leaves 5 pixels to the scalar loop.
    for (; x + 16 <= width; x += 16) {
      LumaVector8(in + x * 3, out + x);
      LumaVector8(in + (x + 8) * 3, out + x + 8);
    }
    for (; x + 8 <= width; x += 8) {
      LumaVector8(in + x * 3, out + x);
    }
  }
  // Handles the remainder, or the whole row when the vector path does not apply, and honours any
  // pixel stride.
  for (; x < width; ++x) {
    const uint16_t* p = in + static_cast<int64_t>(x) * job->inStride1;
    out[x] = Luma(To8(p[0]), To8(p[1]), To8(p[2]));
  }
  return 0;
}

// One pass per chroma component, chosen at compile time. Each value comes from the single pixel in
// its own column of input row 2k, with no averaging. The two passes write different bytes of the
// same rows.
template <bool kU>
int ChromaRow(void*, int k, uint8_t* closure)
{
  const auto* job = reinterpret_cast<const ChromaJob*>(closure);
  const uint16_t* in = job->in + static_cast<int64_t>(2 * k) * job->inStride2;
  uint8_t* out = job->out + (static_cast<int64_t>(job->height) + k) * job->outStride1 - job->outBase;
  for (int x = kU ? 0 : 1; x < job->width; x += 2) {
    const uint16_t* p = in + static_cast<int64_t>(x) * job->inStride1;
    const int32_t r = To8(p[0]);
    const int32_t g = To8(p[1]);
    const int32_t b = To8(p[2]);
    out[x] = kU ? ChromaU(r, g, b) : ChromaV(r, g, b);
  }
  return 0;
}

/* The region [rmin, rmax] must lie inside the dimension's memory, whose
 * extent must not be negative. */
int CheckAccess(HalideUserContext* ctx, const char* label, const HalideDimDesc& d, int dim, int64_t rmin, int64_t rmax)
{
  // Computed in 64 bits, as min + extent may exceed an int. An empty dimension ends at min - 1 and
  // so accepts an empty region.
  const int64_t last = static_cast<int64_t>(d.min) + d.extent - 1;
  if (d.min > rmin || last < rmax) {
    return halide_error_access_out_of_bounds(ctx, label, dim, static_cast<int>(rmin), static_cast<int>(rmax), d.min,
                                             static_cast<int>(last));
  }
  // Reached with a negative extent only if the requested region is itself empty.
  if (d.extent < 0) {
    return halide_error_buffer_extents_negative(ctx, label, dim, d.extent);
  }
  return 0;
}

// One required equality, with the texts its error message needs.
struct Constraint {
  const char* name;
  int32_t value;
  const char* requiredText;
  int32_t required;
};

}  // namespace

extern "C" int SimpleRgbToYuvHalideCPU(HalideUserContext* ctx, HalideBufferDesc* input, int width, int height,
                                       HalideBufferDesc* output)
{
  if (output == nullptr) {
    return halide_error_buffer_argument_is_null(ctx, "output");
  }
  if (input == nullptr) {
    return halide_error_buffer_argument_is_null(ctx, "input");
  }
  static const char kIn[] = "Input buffer input";
  static const char kOut[] = "Output buffer output";
  if (HalideTypeWord(input->type) != kHalideTypeUInt16) {
    return halide_error_bad_type(ctx, kIn, HalideTypeWord(input->type), kHalideTypeUInt16);
  }
  // Must precede the use of dim[0] to dim[2] below.
  if (input->dimensions != 3) {
    return halide_error_bad_dimensions(ctx, kIn, input->dimensions, 3);
  }
  if (HalideTypeWord(output->type) != kHalideTypeUInt8) {
    return halide_error_bad_type(ctx, kOut, HalideTypeWord(output->type), kHalideTypeUInt8);
  }
  if (output->dimensions != 2) {
    return halide_error_bad_dimensions(ctx, kOut, output->dimensions, 2);
  }
  const HalideDimDesc* in = input->dim;
  const HalideDimDesc* out = output->dim;
  const int64_t h = height;
  // An odd height drops its last row from chroma: height 5 gives 2 chroma rows, taken from input
  // rows 0 and 2.
  const int64_t chromaRows = height >> 1;

  int ret = CheckAccess(ctx, kIn, in[0], 0, 0, 2);
  if (ret == 0) {
    ret = CheckAccess(ctx, kIn, in[1], 1, 0, static_cast<int64_t>(width) - 1);
  }
  if (ret == 0) {
    ret = CheckAccess(ctx, kIn, in[2], 2, 0, h - 1);
  }
  if (ret == 0) {
    const int64_t roiEnd0 = static_cast<int64_t>(out[0].roi_min) + out[0].roi_extent;
    ret = CheckAccess(ctx, kOut, out[0], 0, std::min<int64_t>(out[0].roi_min, 0),
                      std::max<int64_t>(roiEnd0, width) - 1);
  }
  if (ret == 0) {
    // The rows must cover the region to be cleared, the luma and the chroma. A height of 480 needs
    // rows 0 .. 719.
    const int64_t roiEnd1 = static_cast<int64_t>(out[1].roi_min) + out[1].roi_extent;
    ret = CheckAccess(ctx, kOut, out[1], 1, std::min<int64_t>({out[1].roi_min, h, 0}),
                      std::max<int64_t>({roiEnd1, h, h + chromaRows}) - 1);
  }
  if (ret != 0) {
    return ret;
  }

  // Checked in table order, so the first mismatch is the one reported. The output's minima are
  // left free because outBase accounts for them.
  const Constraint constraints[] = {
      {"input.stride.0", in[0].stride, "1", 1},
      {"input.min.0", in[0].min, "0", 0},
      {"input.extent.0", in[0].extent, "3", 3},
      {"input.roi_min.0", in[0].roi_min, "input.min.0", in[0].min},
      {"input.roi_extent.0", in[0].roi_extent, "input.extent.0", in[0].extent},
      {"input.min.1", in[1].min, "0", 0},
      {"input.extent.1", in[1].extent, "width", width},
      {"input.roi_min.1", in[1].roi_min, "input.min.1", in[1].min},
      {"input.roi_extent.1", in[1].roi_extent, "input.extent.1", in[1].extent},
      {"input.min.2", in[2].min, "0", 0},
      {"input.extent.2", in[2].extent, "height", height},
      {"input.roi_min.2", in[2].roi_min, "input.min.2", in[2].min},
      {"input.roi_extent.2", in[2].roi_extent, "input.extent.2", in[2].extent},
      {"output.stride.0", out[0].stride, "1", 1},
  };
  for (const Constraint& c : constraints) {
    if (c.value != c.required) {
      return halide_error_constraint_violated(ctx, c.name, c.value, c.requiredText, c.required);
    }
  }

  // Strides may be negative, so the size is taken as an absolute value.
  const int64_t inRowBytes = std::llabs(static_cast<int64_t>(in[1].stride) * width);
  if (inRowBytes > kMaxSize) {
    return halide_error_buffer_allocation_too_large(ctx, "input", static_cast<uint64_t>(inRowBytes), kMaxSize);
  }
  const int64_t inRowExtents = 3 * static_cast<int64_t>(width);
  if (inRowExtents > kMaxSize) {
    return halide_error_buffer_extents_too_large(ctx, "input", inRowExtents, kMaxSize);
  }
  const int64_t inPlane = std::llabs(static_cast<int64_t>(in[2].stride) * height);
  if (inPlane > kMaxSize) {
    return halide_error_buffer_allocation_too_large(ctx, "input", static_cast<uint64_t>(inPlane), kMaxSize);
  }
  // Fits 64 bits because inRowExtents has just been limited to 32 bits.
  const int64_t inExtents = inRowExtents * height;
  if (inExtents > kMaxSize) {
    return halide_error_buffer_extents_too_large(ctx, "input", inExtents, kMaxSize);
  }
  const int64_t outPlane = std::llabs(static_cast<int64_t>(out[1].stride) * out[1].extent);
  if (outPlane > kMaxSize) {
    return halide_error_buffer_allocation_too_large(ctx, "output", static_cast<uint64_t>(outPlane), kMaxSize);
  }
  const int64_t outExtents = static_cast<int64_t>(out[0].extent) * out[1].extent;
  if (outExtents > kMaxSize) {
    return halide_error_buffer_extents_too_large(ctx, "output", outExtents, kMaxSize);
  }
  // There is no device support here to bring newer device data back to the host.
  if ((input->flags & kHalideDevDirty) != 0) {
    return halide_error_device_dirty_with_no_device_support(ctx, kIn);
  }
  if ((output->flags & kHalideDevDirty) != 0) {
    return halide_error_device_dirty_with_no_device_support(ctx, kOut);
  }
  if (input->host == nullptr) {
    return halide_error_host_is_null(ctx, kIn);
  }
  if (output->host == nullptr) {
    return halide_error_host_is_null(ctx, kOut);
  }

  // With minima 2 and 1 and a row stride of 64 this is 66, so coordinate (2, 1) maps to 64 + 2 -
  // 66 = 0, the first host byte.
  const int64_t outBase = out[0].min + static_cast<int64_t>(out[1].stride) * out[1].min;
  uint8_t* dst = output->host;
  const int64_t fillWidth = out[0].roi_extent;
  if (fillWidth > 0) {
    // Clears the whole region of interest, which may extend past the image. It must run before the
    // passes, or it would erase their results.
    for (int64_t row = out[1].roi_min; row < static_cast<int64_t>(out[1].roi_min) + out[1].roi_extent; ++row) {
      uint8_t* p = dst + row * out[1].stride - outBase + out[0].roi_min;
      std::fill(p, p + fillWidth, uint8_t{0});
    }
  }

  const auto* src = reinterpret_cast<const uint16_t*>(input->host);
  LumaJob luma{in[1].stride, in[2].stride, out[1].stride, outBase, width, src, dst};
  ret = halide_do_par_for(ctx, LumaRow, 0, height, reinterpret_cast<uint8_t*>(&luma));
  if (ret != 0) {
    return ret;
  }
  // Both chroma passes share this job, which the tasks only read.
  ChromaJob chroma{height, in[1].stride, in[2].stride, out[1].stride, outBase, width, src, dst};
  ret = halide_do_par_for(ctx, ChromaRow<true>, 0, height >> 1, reinterpret_cast<uint8_t*>(&chroma));
  if (ret != 0) {
    return ret;
  }
  return halide_do_par_for(ctx, ChromaRow<false>, 0, height >> 1, reinterpret_cast<uint8_t*>(&chroma));
}
