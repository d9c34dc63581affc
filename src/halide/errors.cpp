// Error reporters of the Halide layer, its host memory and text sinks. Every
// reporter logs one message at error level and returns the error's code.
#include <cstdint>
#include <cstdlib>

#include "halide/log.h"
#include "quilex/halide/runtime.h"

extern "C" {

// Passes the stage's own result through instead of a fixed code, so the caller sees the value the
// stage returned.
int halide_error_bounds_inference_call_failed(HalideUserContext*, const char* stage, int result)
{
  HALIDE_LOGE("Bounds inference call to external stage %s returned non-zero value: %d", stage, result);
  return result;
}

int halide_error_extern_stage_failed(HalideUserContext*, const char* stage, int result)
{
  HALIDE_LOGE("Call to external stage %s returned non-zero value: %d", stage, result);
  return result;
}

// Reports that the bounds given for a variable do not cover the region needed; for example 0 to 9
// given while 0 to 11 is required. The comparison is the caller's; nothing is checked again here.
int halide_error_explicit_bounds_too_small(HalideUserContext*, const char* funcName, const char* varName,
                                           int minBound, int maxBound, int minRequired, int maxRequired)
{
  HALIDE_LOGE("Bounds given for %s in %s (from %d to %d) do not cover required region (from %d to %d)", varName,
              funcName, minBound, maxBound, minRequired, maxRequired);
  return -2;
}

// The message names the expected type first and the given one second, the reverse of the parameter
// order. Both are printed as eight hex digits of the 32-bit type value.
int halide_error_bad_type(HalideUserContext*, const char* name, uint32_t givenType, uint32_t expectedType)
{
  HALIDE_LOGE("%s has type %08X but type of the buffer passed in is %08X", name, expectedType, givenType);
  return -3;
}

// As with the type message, the expected count is printed before the given one, so the arguments
// are swapped against the parameter order.
int halide_error_bad_dimensions(HalideUserContext*, const char* name, int32_t givenDims, int32_t expectedDims)
{
  HALIDE_LOGE("%s requires a buffer of exactly %d dimensions, but the buffer passed in has %d dimensions", name,
              expectedDims, givenDims);
  return -43;
}

// Logs only the first side that is out of range. With 2 to 12 touched and 0 to 9 valid, the
// minimum is fine and the message reports 12 beyond 9. If both sides are out, only the minimum is
// reported; the code is -4 in each case.
int halide_error_access_out_of_bounds(HalideUserContext*, const char* name, int dimension, int minTouched,
                                      int maxTouched, int minValid, int maxValid)
{
  if (minTouched < minValid) {
    HALIDE_LOGE("%s is accessed at %d, which is before the min (%d) in dimension %d", name, minTouched, minValid,
                dimension);
  } else if (maxTouched > maxValid) {
    HALIDE_LOGE("%s is accessed at %d, which is beyond the max (%d) in dimension %d", name, maxTouched, maxValid,
                dimension);
  }
  return -4;
}

// The sizes are cast to unsigned long because the format uses %lu, while uint64_t can be a
// different type on some platforms.
int halide_error_buffer_allocation_too_large(HalideUserContext*, const char* name, uint64_t size, uint64_t maxSize)
{
  HALIDE_LOGE("Total allocation for buffer %s is %lu, which exceeds the maximum size of %lu", name,
              static_cast<unsigned long>(size), static_cast<unsigned long>(maxSize));
  return -5;
}

// Uses a signed product and its own code, -6, to tell it apart from the byte-size limit reported
// with -5.
int halide_error_buffer_extents_too_large(HalideUserContext*, const char* name, int64_t product, int64_t maxSize)
{
  HALIDE_LOGE("Product of extents for buffer %s is %ld, which exceeds the maximum size of %ld", name,
              static_cast<long>(product), static_cast<long>(maxSize));
  return -6;
}

// The required range is printed before the constrained one, although the parameters come the other
// way round.
int halide_error_constraints_make_required_region_smaller(HalideUserContext*, const char* name, int dimension,
                                                          int constrainedMin, int constrainedMax, int requiredMin,
                                                          int requiredMax)
{
  HALIDE_LOGE("Applying the constraints on %s to the required region made it smaller in dimension %d.Required "
              "size: %d to %d. Constrained size: %d to %d.",
              name, dimension, requiredMin, requiredMax, constrainedMin, constrainedMax);
  return -7;
}

int halide_error_constraint_violated(HalideUserContext*, const char* var, int val, const char* constrainedVar,
                                     int constrainedVal)
{
  HALIDE_LOGE("Constraint violated: %s (%d) == %s (%d)", var, val, constrainedVar, constrainedVal);
  return -8;
}

// The signed, unsigned and floating-point variants differ only in how they print the value; they
// share -9, so a caller cannot tell the type from the code.
int halide_error_param_too_small_i64(HalideUserContext*, const char* name, int64_t val, int64_t minVal)
{
  HALIDE_LOGE("Parameter %s is %ld but must be at least %ld", name, static_cast<long>(val),
              static_cast<long>(minVal));
  return -9;
}

int halide_error_param_too_small_u64(HalideUserContext*, const char* name, uint64_t val, uint64_t minVal)
{
  HALIDE_LOGE("Parameter %s is %lu but must be at least %lu", name, static_cast<unsigned long>(val),
              static_cast<unsigned long>(minVal));
  return -9;
}

// Ten decimals are printed so that a value just under the limit does not look equal to it in the
// log.
int halide_error_param_too_small_f64(HalideUserContext*, const char* name, double val, double minVal)
{
  HALIDE_LOGE("Parameter %s is %.10lf but must be at least %.10lf", name, val, minVal);
  return -9;
}

// Upper-limit counterpart of the too-small reporters; its variants share -10.
int halide_error_param_too_large_i64(HalideUserContext*, const char* name, int64_t val, int64_t maxVal)
{
  HALIDE_LOGE("Parameter %s is %ld but must be at most %ld", name, static_cast<long>(val),
              static_cast<long>(maxVal));
  return -10;
}

int halide_error_param_too_large_u64(HalideUserContext*, const char* name, uint64_t val, uint64_t maxVal)
{
  HALIDE_LOGE("Parameter %s is %lu but must be at most %lu", name, static_cast<unsigned long>(val),
              static_cast<unsigned long>(maxVal));
  return -10;
}

int halide_error_param_too_large_f64(HalideUserContext*, const char* name, double val, double maxVal)
{
  HALIDE_LOGE("Parameter %s is %.10lf but must be at most %.10lf", name, val, maxVal);
  return -10;
}

// Only reports; halide_malloc itself returns null without logging, so calling this is up to
// whoever sees the null.
int halide_error_out_of_memory(HalideUserContext*)
{
  HALIDE_LOGE("Out of memory (halide_malloc returned null)");
  return -11;
}

int halide_error_buffer_argument_is_null(HalideUserContext*, const char* name)
{
  HALIDE_LOGE("Buffer argument %s is null", name);
  return -12;
}

int halide_error_debug_to_file_failed(HalideUserContext*, const char* func, const char* filename, int errorCode)
{
  HALIDE_LOGE("Failed to dump function %s to file %s with error %d", func, filename, errorCode);
  return -13;
}

int halide_error_unaligned_host_ptr(HalideUserContext*, const char* name, int alignment)
{
  HALIDE_LOGE("The host pointer of %s is not aligned to a %d bytes boundary.", name, alignment);
  return -24;
}

int halide_error_bad_fold(HalideUserContext*, const char* funcName, const char* varName, const char* loopName)
{
  HALIDE_LOGE("The folded storage dimension %s of %s was accessed out of order by loop %s.", varName, funcName,
              loopName);
  return -25;
}

// Chooses between two messages for one code, -35: the accessed range leaves the valid window, or
// it lies inside the window but crosses a multiple of the fold factor.
int halide_error_bad_extern_fold(HalideUserContext*, const char* funcName, int dim, int min, int extent,
                                 int validMin, int foldFactor)
{
  // 64-bit sums: the comparison must not overflow for extreme arguments.
  const int64_t lo = min;
  const int64_t hi = static_cast<int64_t>(min) + extent;
  // Both ranges are half-open here and printed as closed ones, hence the -1 below. With min 5,
  // extent 4, validMin 4 and foldFactor 4, hi is 9 and exceeds 8, so the log shows [5, 8] against
  // [4, 7].
  if (lo < validMin || hi > static_cast<int64_t>(validMin) + foldFactor) {
    HALIDE_LOGE("Cannot fold dimension %d of %s because an extern stage accesses [%d, %d], which is outside the "
                "range currently valid: [%d, %d].",
                dim, funcName, min, static_cast<int>(hi - 1), validMin,
                static_cast<int>(static_cast<int64_t>(validMin) + foldFactor - 1));
  } else {
    // Reached when the range fits the window. With min 6, extent 4, validMin 6 and foldFactor 8,
    // hi is 10 and stays below 14, yet [6, 9] crosses the fold boundary at 8.
    HALIDE_LOGE("Cannot fold dimension %d of %s because an extern stage accesses [%d, %d], which wraps around the "
                "boundary of the fold, which occurs at multiples of %d.",
                dim, funcName, min, static_cast<int>(hi - 1), foldFactor);
  }
  return -35;
}

int halide_error_fold_factor_too_small(HalideUserContext*, const char* funcName, const char* varName,
                                       int foldFactor, const char* loopName, int requiredExtent)
{
  HALIDE_LOGE("The fold factor (%d) of dimension %s of %s is too small to store the required region accessed by "
              "loop %s (%d).",
              foldFactor, varName, funcName, loopName, requiredExtent);
  return -26;
}

// Both the condition and the message are supplied as text; the condition is only printed, not
// evaluated.
int halide_error_requirement_failed(HalideUserContext*, const char* condition, const char* message)
{
  HALIDE_LOGE("Requirement Failed: (%s) %s", condition, message);
  return -27;
}

int halide_error_buffer_extents_negative(HalideUserContext*, const char* name, int dimension, int extent)
{
  HALIDE_LOGE("The extents for buffer %s dimension %d is negative (%d)", name, dimension, extent);
  return -28;
}

int halide_error_specialize_fail(HalideUserContext*, const char* message)
{
  HALIDE_LOGE("A schedule specialized with specialize_fail() was chosen: %s", message);
  return -31;
}

int halide_error_host_is_null(HalideUserContext*, const char* name)
{
  HALIDE_LOGE("The host pointer of %s is null, but the pipeline will access it on the host.", name);
  return -34;
}

// Used by ValidateBuffer, and by halide_copy_to_device when neither the caller nor the buffer
// supplies an interface. In that second case the device may well be 0, whatever the text says.
int halide_error_no_device_interface(HalideUserContext*)
{
  HALIDE_LOGE("Buffer has a non-zero device but no device interface.");
  return -19;
}

// The mirror case of the reporter above: an interface without a device. ValidateBuffer needs both
// so that the two fields stay set or empty together.
int halide_error_device_interface_no_device(HalideUserContext*)
{
  HALIDE_LOGE("Buffer has a non-null device_interface but device is 0.");
  return -36;
}

int halide_error_host_and_device_dirty(HalideUserContext*)
{
  HALIDE_LOGE("Buffer has both host and device dirty bits set.");
  return -37;
}

// Takes the name of the calling routine, since there is no buffer to describe.
int halide_error_buffer_is_null(HalideUserContext*, const char* routine)
{
  HALIDE_LOGE("Buffer pointer passed to %s is null.", routine);
  return -38;
}

int halide_error_device_dirty_with_no_device_support(HalideUserContext*, const char* name)
{
  HALIDE_LOGE("The buffer %s is dirty on device, but this pipeline was compiled with no support for device to "
              "host copies.",
              name);
  return -44;
}

// Returns memory aligned to 64 bytes, or null on failure. The pointer malloc gave is kept in the
// slot just before the returned address, so such memory must be released with halide_free and not
// with std::free.
void* halide_malloc(HalideUserContext*, size_t size)
{
  constexpr uintptr_t kAlign = 64;
  // Without this test size + kAlign could wrap to a small number and malloc would return a block
  // far shorter than asked for.
  if (size > SIZE_MAX - kAlign) {
    return nullptr;
  }
  void* block = std::malloc(size + kAlign);
  if (block == nullptr) {
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // Leaves room for the saved pointer, then rounds up to a multiple of 64. A start of 0x1010 gives
  // 0x1057 and then 0x1040, with the slot at 0x1038. From a start of 0x1040 the result is 0x1080,
  // which uses exactly the 64 extra bytes.
  const uintptr_t aligned = (start + sizeof(void*) + kAlign - 1) & ~(kAlign - 1);
  reinterpret_cast<void**>(aligned)[-1] = block;
  return reinterpret_cast<void*>(aligned);
}

// Accepts null, like std::free. Any other pointer must come from halide_malloc, because the word
// before it is read as the address of the real block.
void halide_free(HalideUserContext*, void* ptr)
{
  if (ptr == nullptr) {
    return;
  }
  std::free(reinterpret_cast<void**>(ptr)[-1]);
}

// The text goes through "%s" so that a percent sign in it is printed and not taken as a
// conversion.
void halide_error(HalideUserContext*, const char* text)
{
  HALIDE_LOGE("%s", text);
}

// Same path as halide_error but at debug level, again with the text as an argument and not as the
// format.
void halide_print(HalideUserContext*, const char* text)
{
  HALIDE_LOGD("%s", text);
}

}  // extern "C"
