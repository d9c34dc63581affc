#!/bin/sh
# Starts a test binary (every test goes through here, see QuilexTest.cmake).
# With QUILEX_GUARD_SYSROOT set (scripts/test-guard does it) the test runs
# in that sysroot, whose "libOpenCL.so" is the tests' forwarding OpenCL
# library, and the same library is preloaded so that the Halide layer's
# directly linked OpenCL calls go through it too.
if [ -n "${QUILEX_GUARD_SYSROOT:-}" ]; then
  QUILEX_SYSROOT=$QUILEX_GUARD_SYSROOT
  LD_PRELOAD=$QUILEX_GUARD_SYSROOT/vendor/lib64/libOpenCL.so${LD_PRELOAD:+:$LD_PRELOAD}
  export QUILEX_SYSROOT LD_PRELOAD
fi
# PoCL (3.1) can abort inside its compiler, on an assertion in
# pocl_llvm_build_program, when several processes fill its empty kernel
# cache with the same program at once; seen about once in a few thousand
# test processes of a fresh build. Such a run is started once more; any
# other failure is the test's.
log=$(mktemp "${TMPDIR:-/tmp}/quilex_launch.XXXXXX") || exec "$@"
"$@" 2>"$log"
status=$?
cat "$log" >&2
if [ "$status" -eq 134 ] && grep -q "pocl_llvm_build_program.*Assertion" "$log"; then
  echo "guard_launch.sh: PoCL aborted building a program while its kernel cache was filled; running the test again" >&2
  "$@"
  status=$?
fi
rm -f "$log"
exit "$status"
