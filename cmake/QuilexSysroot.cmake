# The device-like tree the tests and the host program run in
# (QUILEX_SYSROOT points here). Components add their files with the
# functions below; the target quilex_sysroot depends on all of them. What
# they place there is installed at the same path under the prefix
# (QuilexInstall.cmake), what the platform stand-ins (platform/) place there
# only by a host build: a device has the platform's own.
set(QUILEX_SYSROOT_DIR ${CMAKE_BINARY_DIR}/sysroot CACHE INTERNAL "")
file(MAKE_DIRECTORY
  ${QUILEX_SYSROOT_DIR}/vendor/lib64
  ${QUILEX_SYSROOT_DIR}/chip_prod/etc/camera/libcl
  ${QUILEX_SYSROOT_DIR}/chip_prod/etc/camera/cnnmodel/MORVA_V2
  ${QUILEX_SYSROOT_DIR}/data/vendor/camera/img/output
  ${QUILEX_SYSROOT_DIR}/sys/class/zv_power/charger/charge_data)
add_custom_target(quilex_sysroot ALL)

# True (in <out>) when what the calling directory places in the sysroot is
# installed too.
function(_quilex_sysroot_installs out)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/platform/" at)
  if(QUILEX_TARGET STREQUAL "host" OR NOT at EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# quilex_sysroot_target(<target> <dir under the sysroot> [NAME <file name>])
function(quilex_sysroot_target target reldir)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  if(A_NAME)
    set(dest ${QUILEX_SYSROOT_DIR}/${reldir}/${A_NAME})
  else()
    set(dest ${QUILEX_SYSROOT_DIR}/${reldir}/)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUILEX_SYSROOT_DIR}/${reldir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${dest})
  add_dependencies(quilex_sysroot ${target})
  _quilex_sysroot_installs(installs)
  if(installs AND A_NAME)
    install(FILES $<TARGET_FILE:${target}> DESTINATION ${reldir} RENAME ${A_NAME})
  elseif(installs)
    install(TARGETS ${target} LIBRARY DESTINATION ${reldir} RUNTIME DESTINATION ${reldir})
  endif()
endfunction()

# quilex_sysroot_files(<dir under the sysroot> <file>...): copied at configure
# time and again whenever the source changes.
function(quilex_sysroot_files reldir)
  file(MAKE_DIRECTORY ${QUILEX_SYSROOT_DIR}/${reldir})
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    configure_file(${abs} ${QUILEX_SYSROOT_DIR}/${reldir}/ COPYONLY)
  endforeach()
  _quilex_sysroot_installs(installs)
  if(installs)
    install(FILES ${ARGN} DESTINATION ${reldir})
  endif()
endfunction()

# The real OpenCL ICD loader, opened by the library from /vendor/lib64/.
find_library(QUILEX_OPENCL_ICD NAMES libOpenCL.so.1 OpenCL)
if(NOT QUILEX_OPENCL_ICD)
  message(FATAL_ERROR "The OpenCL ICD loader (libOpenCL.so.1, package ocl-icd-libopencl1) was not found")
endif()
file(CREATE_LINK ${QUILEX_OPENCL_ICD} ${QUILEX_SYSROOT_DIR}/vendor/lib64/libOpenCL.so SYMBOLIC)
