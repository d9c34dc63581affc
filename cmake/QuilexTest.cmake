find_package(GTest REQUIRED)
include(GoogleTest)

set(QUILEX_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/lsan.supp)
# The leak check runs without the sanitizer's __tls_get_addr hook: for a
# dynamic TLS block that starts 16 bytes into a page the hook reads the
# block's bounds from a header this C library does not write (it gets the
# blocks from malloc), and the leak check dies at exit scanning a made-up
# range. The blocks stay scanned as allocations of the dynamic linker
# (use_ld_allocations). See tests/sanitizer/leak_check_test.cpp.
set(QUILEX_LSAN_OPTIONS "suppressions=${QUILEX_LSAN_SUPPRESSIONS} intercept_tls_get_addr=0")
set(QUILEX_TSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/tsan.supp)
# Every test binary starts through this launcher (guard modes, scripts/test-guard);
# so does the host program where a test runs it directly.
set(QUILEX_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/support/guard_launch.sh)
# The tests keep PoCL's kernel cache in the build tree. PoCL writes its cache
# safely from concurrent processes (temporary files renamed into place), but a
# process whose cache entries are removed while it builds or runs a kernel
# aborts in pocl_llvm_build_program (assertions "error == 0" and
# "program->data[device_i]") or at exit ("Generic WG function binary does not
# exist"). The user-wide ~/.cache/pocl is shared with every other OpenCL user
# of the machine and is cleared by them; the build tree's cache is not.
# PoCL can still abort on the first of those assertions while several test
# processes fill an empty cache with the same program; the launcher runs
# such a test once more (tests/support/guard_launch.sh).
set(QUILEX_TEST_POCL_CACHE ${CMAKE_BINARY_DIR}/pocl-cache)
if(TARGET quilex-host AND NOT CMAKE_CROSSCOMPILING)
  set_property(TARGET quilex-host PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
    "POCL_CACHE_DIR=${QUILEX_TEST_POCL_CACHE}" ${QUILEX_TEST_LAUNCHER})
endif()

# quilex_add_gtest(<name> SOURCES <src>... [LIBS <lib>...] [THREADED])
# One test binary, linked with the library and GoogleTest, run with
# QUILEX_SYSROOT pointing at the build's sysroot. THREADED marks a binary
# that the ThreadSanitizer build runs too; the TSan build builds no other.
function(quilex_add_gtest name)
  cmake_parse_arguments(A "THREADED" "" "SOURCES;LIBS" ${ARGN})
  if(QUILEX_SANITIZE MATCHES "thread" AND NOT A_THREADED)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE quilex GTest::gtest GTest::gtest_main Threads::Threads ${A_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${name} quilex_sysroot)
  # gtest_discover_tests flattens its PROPERTIES into one list, so a
  # list-valued property would lose its items: the environment goes through
  # a launcher instead (used for discovery and for every run), and each
  # binary gets one label.
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
    "QUILEX_SYSROOT=${QUILEX_SYSROOT_DIR}"
    "QUILEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "QUILEX_PROGRAM_DIR=${QUILEX_PROGRAM_DIR}"
    "LSAN_OPTIONS=${QUILEX_LSAN_OPTIONS}"
    "TSAN_OPTIONS=suppressions=${QUILEX_TSAN_SUPPRESSIONS} halt_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1"
    "POCL_CACHE_DIR=${QUILEX_TEST_POCL_CACHE}"
    ${QUILEX_TEST_LAUNCHER} ${QUILEX_TARGET_RUN})
  set(label unit)
  if(A_THREADED)
    set(label threaded)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label})
endfunction()

# quilex_use_test_program(<test binary>): the binary launches kernels of the
# tests' own program (tests/kernels), whose path it gets as QX_TEST_PROGRAM.
function(quilex_use_test_program name)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE
      QX_TEST_PROGRAM="$<TARGET_PROPERTY:quilex_test_program,QUILEX_PROGRAM_FILE>")
    add_dependencies(${name} quilex_test_program)
  endif()
endfunction()
