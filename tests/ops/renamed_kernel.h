/* Brings the OpenCL instance up from one kernel file with one of its kernels
 * renamed, so that a launch of that kernel finds none of its name. */
#ifndef QUILEX_TESTS_OPS_RENAMED_KERNEL_H
#define QUILEX_TESTS_OPS_RENAMED_KERNEL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "camerahost/camera_host_mem.h"
#include "quilex/runtime/opencl_interface.h"
#include "support/opencl_fixture.h"

namespace quilex::test {

/* Writes kernels/`file` with `kernel` renamed into a new temporary file
 * "/tmp/`tempStem`XXXXXX.cl" (its path in `path`, for the caller to remove)
 * and brings the instance up from it. */
inline void BringUpWithRenamedKernel(const std::string& file, const std::string& kernel, const std::string& tempStem,
                                     std::string& path)
{
    const char* src = std::getenv("QUILEX_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::ifstream in(std::string(src) + "/kernels/" + file);
    std::stringstream text;
    text << in.rdbuf();
    std::string code = text.str();
    const std::string from = "void " + kernel + "(";
    const size_t at = code.find(from);
    ASSERT_NE(at, std::string::npos) << kernel;
    code.replace(at, from.size(), "void Renamed" + kernel + "(");
    std::string pattern = "/tmp/" + tempStem + "XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    ASSERT_GE(fd, 0);
    close(fd);
    path = pattern + ".cl";
    std::rename(pattern.c_str(), path.c_str());
    std::ofstream(path) << code;
    KeepOpenCLDriverLoaded();
    ASSERT_TRUE(InitOpencl(CameraHostAllocator(), path, OpenCLTuningPath()));
}

}  // namespace quilex::test

#endif
