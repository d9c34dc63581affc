#ifndef QUILEX_SRC_HALIDE_PIPELINES_CHECKS_MORE_H
#define QUILEX_SRC_HALIDE_PIPELINES_CHECKS_MORE_H
/* A chain over the frame's checks for the pipelines of pipelines_more.h:
 * each step runs only while every earlier one passed, and the chain keeps
 * the first failing code. */
#include "halide/pipelines/frame.h"

namespace QRX {
namespace HalidePipeline {

enum DimField { kStride = 0, kMin = 1, kExtent = 2, kRoiMin = 3, kRoiExtent = 4 };

inline int32_t FieldValue(const HalideBufferDesc* b, int d, DimField f)
{
  const HalideDimDesc& dim = Dim(b, d);
  switch (f) {
    case kStride:
      return dim.stride;
    case kMin:
      return dim.min;
    case kExtent:
      return dim.extent;
    case kRoiMin:
      return dim.roi_min;
    default:
      return dim.roi_extent;
  }
}

class Checks {
public:
  explicit Checks(HalideUserContext* ctx) : ctx_(ctx) {}

  int Result() const { return r_; }
  bool Failed() const { return r_ != 0; }

  Checks& Null(const HalideBufferDesc* b, const char* name)
  {
    if (r_ == 0) {
      r_ = CheckNull(ctx_, b, name);
    }
    return *this;
  }
  /* Bounds query of one dimension whose min is constrained to cmin (and,
   * when hasExtent, whose extent to cext); nothing for a buffer with memory. */
  Checks& Query(const HalideBufferDesc* b, const char* label, int d, int32_t cmin, bool hasExtent, int32_t cext,
                Range need)
  {
    if (r_ == 0 && IsBoundsQuery(b)) {
      r_ = CheckQueryMin(ctx_, label, d, cmin, hasExtent, cext, need);
    }
    return *this;
  }
  Checks& Type(const HalideBufferDesc* b, const char* label, uint32_t typeWord, int dims)
  {
    if (r_ == 0) {
      r_ = CheckType(ctx_, b, label, typeWord, dims);
    }
    return *this;
  }
  Checks& Access(const HalideBufferDesc* b, const char* label, int d, Range need)
  {
    if (r_ == 0) {
      r_ = CheckAccess(ctx_, b, label, d, need);
    }
    return *this;
  }
  /* A field against a required value; `field` is the dotted name. */
  Checks& Eq(const char* field, int32_t actual, const char* text, int32_t required)
  {
    if (r_ == 0) {
      r_ = CheckConstraint(ctx_, field, actual, text, required);
    }
    return *this;
  }
  Checks& Same(const HalideBufferDesc* b, const char* name, const HalideBufferDesc* ref, const char* refName,
               int dims)
  {
    if (r_ == 0) {
      r_ = CheckSameFields(ctx_, b, name, ref, refName, dims);
    }
    return *this;
  }
  Checks& Sizes(const HalideBufferDesc* b, const char* name)
  {
    if (r_ == 0) {
      r_ = CheckSizes(ctx_, b, name);
    }
    return *this;
  }
  /* One dimension's |stride * extent| only (no product of extents). */
  Checks& Alloc(const char* name, int32_t stride, int32_t extent)
  {
    if (r_ == 0) {
      const int64_t bytes = static_cast<int64_t>(stride) * static_cast<int64_t>(extent);
      const uint64_t magnitude = static_cast<uint64_t>(bytes < 0 ? -bytes : bytes);
      if (magnitude > static_cast<uint64_t>(kMaxInt32)) {
        r_ = halide_error_buffer_allocation_too_large(ctx_, name, magnitude, static_cast<uint64_t>(kMaxInt32));
      }
    }
    return *this;
  }
  Checks& Device(HalideBufferDesc* b)
  {
    if (r_ == 0) {
      r_ = ToDevice(ctx_, b);
    }
    return *this;
  }

private:
  HalideUserContext* ctx_;
  int r_ = 0;
};

/* The range [lo, hi] of a value that is the other end's reverse (hi < lo
 * swaps them). */
inline Range Ordered(int32_t a, int32_t b) { return a <= b ? Range{a, b} : Range{b, a}; }

/* A range shifted by `by`. */
inline Range Shifted(Range r, int32_t by) { return Range{Add(r.min, by), Add(r.max, by)}; }

/* The launch result as the pipelines that report a failed launch as -23. */
inline int LaunchFailedAs23(int r) { return r != 0 ? -23 : 0; }

}  // namespace HalidePipeline
}  // namespace QRX

#endif
