// The shared frame of the GPU pipelines: argument checks in the reporters'
// terms, device copies and the launch arrays.
#include "halide/pipelines/frame.h"

#include <cmath>
#include <cstdlib>

#include "quilex/bounded/securec.h"

namespace QRX {
namespace HalidePipeline {

namespace {
// Validates buffer records for the pipelines and builds the argument arrays of a kernel launch.
// The checks keep no state: each returns 0 or the reporter's code, so a caller can chain them and
// stop at the first nonzero value. They read dimensions through Dim, which falls back to this zero
// record. A Launch is then filled in the kernel's argument order, and Run closes the arrays and
// hands them over.
const HalideDimDesc kNoDim{0, 0, 0, 0, 0, 0};

// The order must match the cases of FieldOf, since CheckSameFields uses one index for both: 2 is
// "extent" here and d.extent there.
const char* const kFieldNames[5] = {"stride", "min", "extent", "roi_min", "roi_extent"};

int32_t FieldOf(const HalideDimDesc& d, int field)
{
  switch (field) {
    case 0:
      return d.stride;
    case 1:
      return d.min;
    case 2:
      return d.extent;
    case 3:
      return d.roi_min;
    default:
      return d.roi_extent;
  }
}
}  // namespace

int32_t FloorToInt(float v)
{
  if (std::isnan(v)) {
    return 0;
  }
  const float f = std::floor(v);
  // The bound is 2^31, which a float holds exactly, while 2147483647 it cannot. Casting a float
  // outside the int32 range is undefined, so both ends are cut off first; -2^31 itself still fits.
  if (f >= 2147483648.0f) {
    return kMaxInt32;
  }
  if (f < -2147483648.0f) {
    return -kMaxInt32 - 1;
  }
  return static_cast<int32_t>(f);
}

const HalideDimDesc& Dim(const HalideBufferDesc* b, int d)
{
  if (b == nullptr || b->dim == nullptr || d < 0 || d >= b->dimensions) {
    return kNoDim;
  }
  return b->dim[d];
}

int CheckNull(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name)
{
  return b == nullptr ? halide_error_buffer_argument_is_null(ctx, name) : 0;
}

int CheckQuery(HalideUserContext* ctx, const char* label, int d, int32_t allowedMin, int32_t allowedMax, Range need)
{
  if (need.min < allowedMin || need.max > allowedMax) {
    return halide_error_constraints_make_required_region_smaller(ctx, label, d, allowedMin, allowedMax, need.min,
                                                                 need.max);
  }
  return 0;
}

int CheckQueryMin(HalideUserContext* ctx, const char* label, int d, int32_t cmin, bool hasExtent, int32_t cext,
                  Range need)
{
  // Without a fixed extent the allowed range is as long as the needed one, so a need passes when
  // it starts at cmin: 2..9 against cmin 0 is allowed 0..7 and fails.
  const int32_t ext = hasExtent ? cext : Add(Sub(need.max, need.min), 1);
  return CheckQuery(ctx, label, d, cmin, Sub(Add(cmin, ext), 1), need);
}

int CheckType(HalideUserContext* ctx, const HalideBufferDesc* b, const char* label, uint32_t typeWord, int dims)
{
  const uint32_t actual = HalideTypeWord(b->type);
  if (actual != typeWord) {
    return halide_error_bad_type(ctx, label, actual, typeWord);
  }
  if (b->dimensions != dims) {
    return halide_error_bad_dimensions(ctx, label, b->dimensions, dims);
  }
  return 0;
}

int CheckAccess(HalideUserContext* ctx, const HalideBufferDesc* b, const char* label, int d, Range need)
{
  const HalideDimDesc& dim = Dim(b, d);
  const int32_t last = Sub(Add(dim.min, dim.extent), 1);
  if (dim.min > need.min || last < need.max) {
    return halide_error_access_out_of_bounds(ctx, label, d, need.min, need.max, dim.min, last);
  }
  // A negative extent gets this far when the needed range is just as empty, for example 0..-6
  // against min 0 and extent -5.
  if (dim.extent < 0) {
    return halide_error_buffer_extents_negative(ctx, label, d, dim.extent);
  }
  return 0;
}

int CheckConstraint(HalideUserContext* ctx, const char* field, int32_t actual, const char* text, int32_t required)
{
  return actual != required ? halide_error_constraint_violated(ctx, field, actual, text, required) : 0;
}

int CheckSameFields(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name, const HalideBufferDesc* ref,
                    const char* refName, int dims)
{
  for (int d = 0; d < dims; ++d) {
    for (int f = 0; f < 5; ++f) {
      const int32_t actual = FieldOf(Dim(b, d), f);
      const int32_t required = FieldOf(Dim(ref, d), f);
      if (actual == required) {
        continue;
      }
      char field[64];
      char text[64];
      // If a name does not fit, the violation is still reported, with empty texts but the right
      // values.
      if (snprintf_s(field, sizeof(field), sizeof(field) - 1, "%s.%s.%d", name, kFieldNames[f], d) < 0 ||
          snprintf_s(text, sizeof(text), sizeof(text) - 1, "%s.%s.%d", refName, kFieldNames[f], d) < 0) {
        field[0] = '\0';
        text[0] = '\0';
      }
      return halide_error_constraint_violated(ctx, field, actual, text, required);
    }
  }
  return 0;
}

int CheckSizes(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name)
{
  int64_t product = 1;
  for (int d = 0; d < b->dimensions; ++d) {
    const HalideDimDesc& dim = Dim(b, d);
    // The product is taken in 64 bits so that it cannot wrap before the test: stride 65536 times
    // extent 32768 is 2147483648, one over the limit.
    const int64_t bytes = static_cast<int64_t>(dim.stride) * static_cast<int64_t>(dim.extent);
    const uint64_t magnitude = static_cast<uint64_t>(bytes < 0 ? -bytes : bytes);
    if (magnitude > static_cast<uint64_t>(kMaxInt32)) {
      return halide_error_buffer_allocation_too_large(ctx, name, magnitude, static_cast<uint64_t>(kMaxInt32));
    }
    product *= dim.extent;
    if (d > 0 && product > kMaxInt32) {
      return halide_error_buffer_extents_too_large(ctx, name, product, kMaxInt32);
    }
  }
  return 0;
}

int ToDevice(HalideUserContext* ctx, HalideBufferDesc* b)
{
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  return halide_copy_to_device(ctx, b, iface);
}

void Launch::Scalar(const void* v, size_t size)
{
  // Stopping at kMaxArgs keeps the extra last slot of the arrays free for the terminator that Run
  // writes.
  if (count_ >= kMaxArgs) {
    std::abort();
  }
  // The slot is cleared so that a value shorter than 8 bytes leaves no stale bytes. args_ points
  // into this object's own values_, so a copied Launch would still refer to the original's values.
  values_[count_] = 0;
  (void)memcpy_s(&values_[count_], sizeof(values_[count_]), v, size);
  sizes_[count_] = size;
  args_[count_] = &values_[count_];
  isBuffer_[count_] = 0;
  ++count_;
}

void Launch::Buffer(HalideBufferDesc* b)
{
  if (count_ >= kMaxArgs) {
    std::abort();
  }
  sizes_[count_] = 8;
  // The record's pointer is stored, not a copy, so the record must outlive the call of Run.
  args_[count_] = b;
  isBuffer_[count_] = 1;
  ++count_;
}

void Launch::Int(int32_t v) { Scalar(&v, sizeof(v)); }

void Launch::Float(float v) { Scalar(&v, sizeof(v)); }

void Launch::Half(float v)
{
  const half h = static_cast<half>(v);
  Scalar(&h, sizeof(h));
}

void Launch::Bool(bool v)
{
  const uint8_t b = v ? 1 : 0;
  Scalar(&b, sizeof(b));
}

int Launch::Run(HalideUserContext* ctx, const char* entry, int32_t bx, int32_t by, int32_t bz, int32_t tx,
                int32_t ty, int32_t tz)
{
  // The zero entry marks the end of the lists; count_ is not advanced.
  sizes_[count_] = 0;
  args_[count_] = nullptr;
  isBuffer_[count_] = 0;
  return HalideOpenCLRun(ctx, entry, bx, by, bz, tx, ty, tz, 0, sizes_, args_, isBuffer_);
}

}  // namespace HalidePipeline
}  // namespace QRX
