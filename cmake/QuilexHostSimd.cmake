# Host build on x86_64: the compiler may use the build machine's AVX2, FMA
# and F16C. The NEON code runs through SIMDe on this host, and SIMDe keeps
# NEON's fused multiply-add fused, and converts half precision in hardware,
# only when these extensions are enabled; the device (ARM64) has both
# natively. The extensions are enabled only when the build machine has them
# (the host build runs where it is built); QUILEX_HOST_SIMD=OFF leaves the
# compiler's default.
option(QUILEX_HOST_SIMD "Host build on x86_64: use the build machine's AVX2, FMA and F16C" ON)
if(QUILEX_TARGET STREQUAL "host" AND QUILEX_HOST_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  include(CheckCXXSourceRuns)
  set(CMAKE_REQUIRED_FLAGS "-mavx2 -mfma -mf16c")
  check_cxx_source_runs("
    int main() {
      __builtin_cpu_init();
      return __builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\") &&
             __builtin_cpu_supports(\"f16c\") ? 0 : 1;
    }" QUILEX_HOST_HAS_AVX2_FMA_F16C)
  unset(CMAKE_REQUIRED_FLAGS)
  if(QUILEX_HOST_HAS_AVX2_FMA_F16C)
    add_compile_options(-mavx2 -mfma -mf16c)
  endif()
endif()
