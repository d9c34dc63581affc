# The Halide layer links OpenCL directly and carries Halide's standalone
# runtime (thread pool and synchronisation), generated at build time for the
# target machine by a small generator program that runs on the build machine.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(_halide_rt_kind arm64)
else()
  set(_halide_rt_kind host)
endif()

if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(_halide_gen_dir ${CMAKE_BINARY_DIR}/build-machine/halide_runtime_gen)
  set(_halide_gen ${_halide_gen_dir}/quilex_halide_runtime_gen)
  ExternalProject_Add(quilex_halide_runtime_gen
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/runtime_gen
    BINARY_DIR ${_halide_gen_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${_halide_gen})
else()
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/runtime_gen ${CMAKE_BINARY_DIR}/halide_runtime_gen)
  set(_halide_gen $<TARGET_FILE:quilex_halide_runtime_gen>)
endif()

set(_halide_rt_obj ${CMAKE_BINARY_DIR}/halide_runtime/halide_runtime_${_halide_rt_kind}.o)
add_custom_command(
  OUTPUT ${_halide_rt_obj}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/halide_runtime
  COMMAND ${_halide_gen} ${_halide_rt_obj} ${_halide_rt_kind}
  DEPENDS quilex_halide_runtime_gen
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
