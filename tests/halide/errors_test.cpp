// Error reporters, host memory and text sinks of the Halide layer.
#include <cstdint>
#include <cstring>
#include <functional>

#include "halide_test_util.h"

namespace {

using halide_test::HalideLog;

// Checks that the Halide layer's error reporters return the right code and log the right text, and
// that its host allocator hands out aligned blocks. A table pairs each reporter call with the code
// and message it must give, and one loop runs the rows, each under its own HalideLog, so that no
// row sees another row's messages. The remaining tests feed percent signs to the text sinks and
// read the word that the allocator stores in front of the pointer it returns. The calls pass a
// null user context, and no OpenCL environment is set up.
struct ReporterCase {
  const char* label;
  // Takes no arguments, so reporters with different parameter lists fit one table; the lambda of
  // each row supplies the values.
  std::function<int()> call;
  // Negative and fixed per reporter, except for the two stage reporters, which hand back the
  // stage's own result, so 5 and 0 are possible too.
  int code;
  const char* message;  // null: nothing logged
};

// A new reporter needs only a new row here. Texts are compared for equality, so a changed space or
// full stop in a message fails its row.
TEST(HalideErrors, EveryReporterLogsItsMessageAndReturnsItsCode)
{
  // Some rows need arithmetic. An extern stage with min -2 and extent 4 touches -2 to -2 + 4 - 1 =
  // 1, and a valid range with min 0 and extent 8 ends at 7, hence "[-2, 1]" and "[0, 7]". With min
  // 2 the stage touches [2, 5], which lies inside [0, 7], so the wrap-around text is chosen
  // instead. In oob_inside the access 1 to 8 lies within 0 to 9: neither bound is broken, so
  // nothing is logged, yet the code is still -4. Type words print as eight hex digits, doubles
  // with ten decimals.
  const ReporterCase cases[] = {
      {"bounds_inference", [] { return halide_error_bounds_inference_call_failed(nullptr, "st", -7); }, -7,
       "Bounds inference call to external stage st returned non-zero value: -7"},
      {"bounds_inference_zero", [] { return halide_error_bounds_inference_call_failed(nullptr, "st", 0); }, 0,
       "Bounds inference call to external stage st returned non-zero value: 0"},
      {"extern_stage", [] { return halide_error_extern_stage_failed(nullptr, "ex", 5); }, 5,
       "Call to external stage ex returned non-zero value: 5"},
      {"extern_stage_zero", [] { return halide_error_extern_stage_failed(nullptr, "ex", 0); }, 0,
       "Call to external stage ex returned non-zero value: 0"},
      {"explicit_bounds", [] { return halide_error_explicit_bounds_too_small(nullptr, "f", "x", 1, 2, 0, 3); }, -2,
       "Bounds given for x in f (from 1 to 2) do not cover required region (from 0 to 3)"},
      {"bad_type", [] { return halide_error_bad_type(nullptr, "Input buffer input", 0x12002, 0x11002); }, -3,
       "Input buffer input has type 00011002 but type of the buffer passed in is 00012002"},
      {"bad_dimensions", [] { return halide_error_bad_dimensions(nullptr, "Output buffer output", 3, 2); }, -43,
       "Output buffer output requires a buffer of exactly 2 dimensions, but the buffer passed in has 3 dimensions"},
      {"oob_min", [] { return halide_error_access_out_of_bounds(nullptr, "b", 1, -1, 4, 0, 9); }, -4,
       "b is accessed at -1, which is before the min (0) in dimension 1"},
      {"oob_max", [] { return halide_error_access_out_of_bounds(nullptr, "b", 0, 0, 12, 0, 9); }, -4,
       "b is accessed at 12, which is beyond the max (9) in dimension 0"},
      {"oob_inside", [] { return halide_error_access_out_of_bounds(nullptr, "b", 0, 1, 8, 0, 9); }, -4, nullptr},
      {"alloc_too_large",
       [] { return halide_error_buffer_allocation_too_large(nullptr, "input", 4294967296ull, 2147483647ull); }, -5,
       "Total allocation for buffer input is 4294967296, which exceeds the maximum size of 2147483647"},
      {"extents_too_large", [] { return halide_error_buffer_extents_too_large(nullptr, "o", 3000000000ll, 2147483647ll); },
       -6, "Product of extents for buffer o is 3000000000, which exceeds the maximum size of 2147483647"},
      {"region_smaller",
       [] { return halide_error_constraints_make_required_region_smaller(nullptr, "Input buffer input", 1, 0, 9, -1, 12); },
       -7,
       "Applying the constraints on Input buffer input to the required region made it smaller in dimension 1.Required "
       "size: -1 to 12. Constrained size: 0 to 9."},
      {"constraint", [] { return halide_error_constraint_violated(nullptr, "input.stride.0", 2, "1", 1); }, -8,
       "Constraint violated: input.stride.0 (2) == 1 (1)"},
      {"small_i64", [] { return halide_error_param_too_small_i64(nullptr, "p", -5, 0); }, -9,
       "Parameter p is -5 but must be at least 0"},
      {"small_u64", [] { return halide_error_param_too_small_u64(nullptr, "p", 1, 2); }, -9,
       "Parameter p is 1 but must be at least 2"},
      {"small_f64", [] { return halide_error_param_too_small_f64(nullptr, "p", 0.5, 1.25); }, -9,
       "Parameter p is 0.5000000000 but must be at least 1.2500000000"},
      {"large_i64", [] { return halide_error_param_too_large_i64(nullptr, "p", 9, 8); }, -10,
       "Parameter p is 9 but must be at most 8"},
      {"large_u64", [] { return halide_error_param_too_large_u64(nullptr, "p", 18446744073709551615ull, 8); }, -10,
       "Parameter p is 18446744073709551615 but must be at most 8"},
      {"large_f64", [] { return halide_error_param_too_large_f64(nullptr, "p", 2.0, 1.0); }, -10,
       "Parameter p is 2.0000000000 but must be at most 1.0000000000"},
      {"oom", [] { return halide_error_out_of_memory(nullptr); }, -11, "Out of memory (halide_malloc returned null)"},
      {"arg_null", [] { return halide_error_buffer_argument_is_null(nullptr, "output"); }, -12,
       "Buffer argument output is null"},
      {"debug_to_file", [] { return halide_error_debug_to_file_failed(nullptr, "f", "x.tmp", 3); }, -13,
       "Failed to dump function f to file x.tmp with error 3"},
      {"unaligned", [] { return halide_error_unaligned_host_ptr(nullptr, "in", 64); }, -24,
       "The host pointer of in is not aligned to a 64 bytes boundary."},
      {"bad_fold", [] { return halide_error_bad_fold(nullptr, "f", "y", "f.s0.y"); }, -25,
       "The folded storage dimension y of f was accessed out of order by loop f.s0.y."},
      {"fold_small", [] { return halide_error_fold_factor_too_small(nullptr, "f", "y", 2, "f.s0.y", 4); }, -26,
       "The fold factor (2) of dimension y of f is too small to store the required region accessed by loop f.s0.y "
       "(4)."},
      {"requirement", [] { return halide_error_requirement_failed(nullptr, "x > 0", "x must be positive"); }, -27,
       "Requirement Failed: (x > 0) x must be positive"},
      {"extents_negative", [] { return halide_error_buffer_extents_negative(nullptr, "Input buffer input", 2, -3); },
       -28, "The extents for buffer Input buffer input dimension 2 is negative (-3)"},
      {"specialize", [] { return halide_error_specialize_fail(nullptr, "no"); }, -31,
       "A schedule specialized with specialize_fail() was chosen: no"},
      {"host_null", [] { return halide_error_host_is_null(nullptr, "Input buffer input"); }, -34,
       "The host pointer of Input buffer input is null, but the pipeline will access it on the host."},
      {"extern_fold_outside", [] { return halide_error_bad_extern_fold(nullptr, "f", 1, -2, 4, 0, 8); }, -35,
       "Cannot fold dimension 1 of f because an extern stage accesses [-2, 1], which is outside the range currently "
       "valid: [0, 7]."},
      {"extern_fold_wraps", [] { return halide_error_bad_extern_fold(nullptr, "f", 0, 2, 4, 0, 8); }, -35,
       "Cannot fold dimension 0 of f because an extern stage accesses [2, 5], which wraps around the boundary of the "
       "fold, which occurs at multiples of 8."},
      {"no_device_iface", [] { return halide_error_no_device_interface(nullptr); }, -19,
       "Buffer has a non-zero device but no device interface."},
      {"iface_no_device", [] { return halide_error_device_interface_no_device(nullptr); }, -36,
       "Buffer has a non-null device_interface but device is 0."},
      {"both_dirty", [] { return halide_error_host_and_device_dirty(nullptr); }, -37,
       "Buffer has both host and device dirty bits set."},
      {"buffer_null", [] { return halide_error_buffer_is_null(nullptr, "halide_device_free"); }, -38,
       "Buffer pointer passed to halide_device_free is null."},
      {"dev_dirty", [] { return halide_error_device_dirty_with_no_device_support(nullptr, "Input buffer input"); }, -44,
       "The buffer Input buffer input is dirty on device, but this pipeline was compiled with no support for device to "
       "host copies."},
  };
  for (const ReporterCase& c : cases) {
    // Adds the row's label to a failure message; without it each failure would point at the same
    // lines of the loop.
    SCOPED_TRACE(c.label);
    // Built inside the loop so that the counts below cover this row's call alone.
    HalideLog log;
    // The call has to come before the log checks, since it is what produces the message.
    EXPECT_EQ(c.call(), c.code);
    if (c.message == nullptr) {
      // Count does not apply the tag and level filter of HasError, so a stray message at another
      // level would also fail here.
      EXPECT_EQ(log.Count(), 0u) << log.Dump();
    } else {
      // Exactly one message: HasError alone would still pass if the reporter logged its text twice
      // or added a second line.
      EXPECT_EQ(log.Count(), 1u) << log.Dump();
      EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    }
  }
}

// Both sinks must pass their text on as data. Used as a format string, "%d" would read an argument
// that was not given, and the lone "%" at the end would be an incomplete conversion.
TEST(HalideErrors, TextSinksLogAtErrorAndDebugLevel)
{
  HalideLog log;
  halide_error(nullptr, "pool error 100%");
  halide_print(nullptr, "pool says %d");
  EXPECT_TRUE(log.HasError("pool error 100%")) << log.Dump();
  // halide_print has to arrive at level 3 and halide_error at level 6; the same text at the other
  // level would not match.
  EXPECT_TRUE(log.HasDebug("pool says %d")) << log.Dump();
}

// Covers the layout that halide_malloc and halide_free share: the pointer handed out is rounded up
// to 64, and the word just before it holds the address of the underlying block.
TEST(HalideMalloc, AlignsTo64AndKeepsTheBlockAddressBeforeThePointer)
{
  // Size 0 must still give a real pointer that can be freed, and 63 and 64 lie on either side of
  // the alignment step.
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4096}, size_t{100000}}) {
    SCOPED_TRACE(size);
    void* p = halide_malloc(nullptr, size);
    // Stops the test on null, because the code below reads the word before p and writes through p.
    ASSERT_NE(p, nullptr);
    const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    EXPECT_EQ(addr % 64, 0u);
    // Index -1 is the pointer-sized slot directly below p. For a block at 4112, (4112 + 71)
    // rounded down to a multiple of 64 is 4160, so the slot is at 4152, inside the block. A block
    // at 4096 also gives 4160: an aligned block still moves up by 64, because the slot needs its 8
    // bytes.
    const uintptr_t block = reinterpret_cast<uintptr_t>(reinterpret_cast<void**>(p)[-1]);
    // The first 64-aligned address at least 8 bytes past the block.
    EXPECT_EQ(addr, (block + 8 + 63) & ~uintptr_t{63});
    // Writes every requested byte, so that a block allocated without room for the alignment shift
    // shows up as an overflow in a sanitizer build. Size 0 grants no bytes to write.
    if (size > 0) {
      std::memset(p, 0xab, size);
    }
    halide_free(nullptr, p);  // the sanitizer build sees a leak or a bad free here
  }
}

// Guards the size arithmetic: the padding for alignment and the address slot must not wrap around.
TEST(HalideMalloc, ImpossibleSizeGivesNull)
{
  // Only 10 bytes remain below the top of size_t, so adding 72, for example, would wrap to 61. A
  // small block would then be returned as if the request had succeeded.
  EXPECT_EQ(halide_malloc(nullptr, SIZE_MAX - 10), nullptr);
}

}  // namespace
