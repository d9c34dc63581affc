# OpenCV's core and imgproc, the independent reference of the image tests and
# benchmarks (Debian's libopencv-imgproc-dev ships no CMake package file).
# Defines the imported target quilex::opencv.
if(NOT TARGET quilex::opencv)
  find_path(QUILEX_OPENCV_INCLUDE opencv2/imgproc.hpp PATH_SUFFIXES opencv4 REQUIRED)
  find_library(QUILEX_OPENCV_CORE opencv_core REQUIRED)
  find_library(QUILEX_OPENCV_IMGPROC opencv_imgproc REQUIRED)
  add_library(quilex::opencv INTERFACE IMPORTED GLOBAL)
  set_target_properties(quilex::opencv PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QUILEX_OPENCV_INCLUDE}
    INTERFACE_LINK_LIBRARIES "${QUILEX_OPENCV_IMGPROC};${QUILEX_OPENCV_CORE}")
endif()
