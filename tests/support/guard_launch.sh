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
exec "$@"
