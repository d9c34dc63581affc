#ifndef QUILEX_SRC_HALIDE_PIPELINES_FRAME_H
#define QUILEX_SRC_HALIDE_PIPELINES_FRAME_H
/* The frame shared by the GPU pipelines: the argument checks (each reports
 * through the layer's error reporters and returns the reporter's code), the
 * integer arithmetic of the region computations, the copies to the device
 * and the launch arrays handed to HalideOpenCLRun.
 *
 * Region arithmetic follows the pipelines' integer rules: 32-bit values
 * wrap, divisions round toward negative infinity and a division by zero
 * gives zero. A dimension that a record does not have reads as all zeros, so
 * that a region computed before the dimension-count check never reads past
 * the record's dimension array. */
#include <cstddef>
#include <cstdint>

#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/runtime.h"

namespace QRX {
namespace HalidePipeline {

constexpr int32_t kMaxInt32 = 2147483647;

/* Wrapping 32-bit arithmetic. */
inline int32_t Add(int32_t a, int32_t b)
{
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b)
{
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t Mul(int32_t a, int32_t b)
{
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

/* Euclidean division and remainder (remainder never negative); zero for a
 * zero divisor. */
inline int32_t Div(int32_t a, int32_t b)
{
  if (b == 0) {
    return 0;
  }
  if (b == -1) {
    return Sub(0, a);
  }
  int32_t q = a / b;
  const int32_t r = a - q * b;
  if (r < 0) {
    q = b > 0 ? q - 1 : q + 1;
  }
  return q;
}
inline int32_t Mod(int32_t a, int32_t b)
{
  if (b == 0 || b == -1) {
    return 0;
  }
  const int32_t r = a % b;
  if (r < 0) {
    return b > 0 ? r + b : r - b;
  }
  return r;
}
/* Division rounding toward zero; zero for a zero divisor. */
inline int32_t DivTrunc(int32_t a, int32_t b)
{
  if (b == 0) {
    return 0;
  }
  if (b == -1) {
    return Sub(0, a);
  }
  return a / b;
}
/* Arithmetic and logical right shifts of a 32-bit value. */
inline int32_t Shr(int32_t a, int n) { return a >> n; }
inline int32_t ShrLogical(int32_t a, int n) { return static_cast<int32_t>(static_cast<uint32_t>(a) >> n); }

/* floor(v) as int32, saturating; NaN gives 0 (the kernels' convert_int_sat). */
int32_t FloorToInt(float v);

/* Dimension d of a record, or an all-zero dimension when it has none. */
const HalideDimDesc& Dim(const HalideBufferDesc* b, int d);

/* Index range of one dimension that a kernel touches. */
struct Range {
  int32_t min;
  int32_t max;
};

/* The range of a dimension covered in tiles of `tile` elements from the
 * region roiMin, roiExtent: the last (or only) tile is moved back to end at
 * the region's end. */
inline Range TiledRange(int32_t roiMin, int32_t roiExtent, int32_t tile)
{
  return Range{Add(roiMin, Sub(Min(roiExtent, tile), tile)), Sub(Add(roiMin, roiExtent), 1)};
}
inline Range UntiledRange(int32_t roiMin, int32_t roiExtent)
{
  return Range{roiMin, Sub(Add(roiMin, roiExtent), 1)};
}

/* A buffer with neither host memory nor device memory asks for bounds. */
inline bool IsBoundsQuery(const HalideBufferDesc* b) { return b->host == nullptr && b->device == 0; }

/* Step 1: halide_error_buffer_argument_is_null for a null record. */
int CheckNull(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name);

/* Step 2 (bounds queries): the needed range must lie inside the allowed one. */
int CheckQuery(HalideUserContext* ctx, const char* label, int d, int32_t allowedMin, int32_t allowedMax, Range need);
/* The common case: a dimension whose min is constrained to `cmin` and whose
 * extent is constrained to `cext` (hasExtent) or free. */
int CheckQueryMin(HalideUserContext* ctx, const char* label, int d, int32_t cmin, bool hasExtent, int32_t cext,
                  Range need);

/* Step 3: type word and dimension count. */
int CheckType(HalideUserContext* ctx, const HalideBufferDesc* b, const char* label, uint32_t typeWord, int dims);

/* Step 4: the range must lie inside [min, min + extent - 1]; then the extent
 * must not be negative. */
int CheckAccess(HalideUserContext* ctx, const HalideBufferDesc* b, const char* label, int d, Range need);

/* Step 5: one field against its required value. */
int CheckConstraint(HalideUserContext* ctx, const char* field, int32_t actual, const char* text, int32_t required);

/* Step 5 for a buffer every field of whose first `dims` dimensions must equal
 * the same field of `ref` (named "<refName>.<field>.<d>"). */
int CheckSameFields(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name, const HalideBufferDesc* ref,
                    const char* refName, int dims);

/* Step 6: |stride * extent| per dimension and, from the second dimension,
 * the product of the extents, each at most 2147483647. */
int CheckSizes(HalideUserContext* ctx, const HalideBufferDesc* b, const char* name);

/* Step 8: halide_copy_to_device through the OpenCL buffer interface. */
int ToDevice(HalideUserContext* ctx, HalideBufferDesc* b);

/* Step 10: marks an output as changed on the device. */
inline void SetDeviceDirty(HalideBufferDesc* b) { b->flags |= kHalideDevDirty; }

/* The three launch arrays of one kernel, built on the stack in the order of
 * the kernel's argument list. */
class Launch {
public:
  static constexpr int kMaxArgs = 24;

  void Buffer(HalideBufferDesc* b);
  void Int(int32_t v);
  void Float(float v);
  /* A float argument that the kernel takes as a 16-bit float (rounded to
   * nearest). */
  void Half(float v);
  /* A one-byte boolean. */
  void Bool(bool v);

  /* HalideOpenCLRun with a shared-memory size of 0. */
  int Run(HalideUserContext* ctx, const char* entry, int32_t bx, int32_t by, int32_t bz, int32_t tx, int32_t ty,
          int32_t tz);

  int Count() const { return count_; }

private:
  void Scalar(const void* v, size_t size);

  size_t sizes_[kMaxArgs + 1] = {};
  void* args_[kMaxArgs + 1] = {};
  int8_t isBuffer_[kMaxArgs + 1] = {};
  uint64_t values_[kMaxArgs] = {};
  int count_ = 0;
};

}  // namespace HalidePipeline
}  // namespace QRX

#endif
