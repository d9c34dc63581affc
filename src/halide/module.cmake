# The Halide layer links OpenCL directly and carries Halide's standalone
# runtime (thread pool and synchronisation), generated at build time for the
# build target by a small generator program.
set(_halide_rt_kind host)
if(QUILEX_TARGET STREQUAL "device")
  set(_halide_rt_kind arm64)
endif()

if(CMAKE_CROSSCOMPILING)
  # The generator must run on the build machine: give a host-built one.
  set(QUILEX_HALIDE_RUNTIME_GEN "" CACHE FILEPATH "Host-built quilex_halide_runtime_gen")
  if(NOT QUILEX_HALIDE_RUNTIME_GEN)
    message(FATAL_ERROR "Cross build: set QUILEX_HALIDE_RUNTIME_GEN to a host build of quilex_halide_runtime_gen")
  endif()
  set(_halide_gen ${QUILEX_HALIDE_RUNTIME_GEN})
  set(_halide_gen_dep)
else()
  find_package(Halide 14 REQUIRED CONFIG HINTS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/Halide14)
  add_executable(quilex_halide_runtime_gen ${CMAKE_CURRENT_LIST_DIR}/runtime_generator.cc)
  target_link_libraries(quilex_halide_runtime_gen PRIVATE Halide::Halide)
  # The generator is a build tool: no sanitizer runtime in it.
  if(QUILEX_SANITIZE)
    target_compile_options(quilex_halide_runtime_gen PRIVATE -fno-sanitize=all)
    target_link_options(quilex_halide_runtime_gen PRIVATE -fno-sanitize=all)
  endif()
  set(_halide_gen $<TARGET_FILE:quilex_halide_runtime_gen>)
  set(_halide_gen_dep quilex_halide_runtime_gen)
endif()

set(_halide_rt_obj ${CMAKE_BINARY_DIR}/halide_runtime/halide_runtime_${_halide_rt_kind}.o)
add_custom_command(
  OUTPUT ${_halide_rt_obj}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/halide_runtime
  COMMAND ${_halide_gen} ${_halide_rt_obj} ${_halide_rt_kind}
  DEPENDS ${_halide_gen_dep}
  COMMENT "Generating Halide's standalone runtime (${_halide_rt_kind})"
  VERBATIM)
set_source_files_properties(${_halide_rt_obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
target_sources(quilex PRIVATE ${_halide_rt_obj})
# The library exports its own functions, not those of Halide's runtime, but
# for the hooks of the runtime's thread pool that the CPU pipeline runs on.
include(QuilexExports)
quilex_export_own_symbols(quilex ${_halide_rt_obj} KEEP
  halide_set_custom_do_par_for halide_set_custom_do_task halide_default_do_par_for halide_default_do_task)

target_link_libraries(quilex PRIVATE ${QUILEX_OPENCL_ICD})
