# The install tree: what a device image holds, at the device's own paths
# under the prefix (the prefix stands for the device's root):
#   vendor/lib64/libquilex.so          the library
#   vendor/include/quilex/             its public headers
#   chip_prod/etc/camera/libcl/        the program "quilex.bin" and the tuning file
#   chip_prod/etc/camera/quilex/       the tone configuration
#   chip_prod/etc/camera/cnnmodel/     the network models
# and, for integrators, a CMake package (vendor/share/cmake/quilex:
# find_package(quilex) with CMAKE_PREFIX_PATH <prefix>/vendor gives
# quilex::quilex) and a pkg-config file (vendor/lib64/pkgconfig/quilex.pc).
# Everything else the sysroot holds comes from the files placed there with
# quilex_sysroot_target and quilex_sysroot_files (QuilexSysroot.cmake). A host
# build also installs the platform stand-ins (libraries, their headers, the
# OpenCL link and the data folders), so that the tree is a whole sysroot: a
# program built against it runs with QUILEX_SYSROOT=<prefix>. A device build
# leaves the platform's libraries to the platform.
include(CMakePackageConfigHelpers)

set(QUILEX_INSTALL_LIBDIR vendor/lib64)
set(QUILEX_INSTALL_INCLUDEDIR vendor/include)

install(TARGETS quilex LIBRARY DESTINATION ${QUILEX_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quilex DESTINATION ${QUILEX_INSTALL_INCLUDEDIR})
# A device build compiles no program file (kernels/CMakeLists.txt).
if(TARGET quilex_program)
  install(FILES ${QUILEX_PROGRAM_DIR}quilex.bin DESTINATION chip_prod/etc/camera/libcl)
endif()

# The platform libraries the library links, as the package names them.
if(QUILEX_TARGET STREQUAL "host")
  set(QUILEX_TARGET_DEFINITION QUILEX_HOST_BUILD=1)
  set_target_properties(quilex hilog vqf nnx ips_utils dmv_be PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS hilog vqf LIBRARY DESTINATION ${QUILEX_INSTALL_LIBDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/platform/nnx/include/nnx/nnx.h DESTINATION ${QUILEX_INSTALL_INCLUDEDIR}/nnx)
  install(FILES ${CMAKE_SOURCE_DIR}/platform/vqf/include/vqf/vqf.h DESTINATION ${QUILEX_INSTALL_INCLUDEDIR}/vqf)
  install(CODE "file(CREATE_LINK \"${QUILEX_OPENCL_ICD}\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILEX_INSTALL_LIBDIR}/libOpenCL.so\" SYMBOLIC)")
  install(DIRECTORY DESTINATION data/vendor/camera/img/output)
  set(QUILEX_PACKAGE_PLATFORM_LIBS)
  foreach(lib nnx hilog VQF)
    list(APPEND QUILEX_PACKAGE_PLATFORM_LIBS "\${_quilex_root}/${QUILEX_INSTALL_LIBDIR}/lib${lib}.so")
  endforeach()
else()
  set(QUILEX_TARGET_DEFINITION QUILEX_DEVICE_BUILD=1)
  set(QUILEX_PACKAGE_PLATFORM_LIBS nnx hilog VQF)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/quilexConfig.cmake.in ${CMAKE_BINARY_DIR}/package/quilexConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/quilexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/quilexConfig.cmake ${CMAKE_BINARY_DIR}/package/quilexConfigVersion.cmake
  DESTINATION vendor/share/cmake/quilex)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quilex.pc.in ${CMAKE_BINARY_DIR}/package/quilex.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/quilex.pc DESTINATION ${QUILEX_INSTALL_LIBDIR}/pkgconfig)
