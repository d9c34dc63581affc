#ifndef QUILEX_TESTS_RUNTIME_OPENCL_TEST_UTIL_H
#define QUILEX_TESTS_RUNTIME_OPENCL_TEST_UTIL_H
/* Shared pieces of the compute-layer tests: the program file of the build,
 * a fixture that brings the process-wide instance up over the camera-host
 * allocator, and small launch helpers. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "quilex/device_path.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/zvmat.h"
#include "support/opencl_fixture.h"

namespace qx_cl_test {

inline std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

/* The program file of the tests' own kernels (tests/kernels), as the build
 * compiled it. */
inline std::string ProgramPath()
{
    return QX_TEST_PROGRAM;
}

/* The source of the compute layer's own kernels. */
inline std::string TestKernelSource()
{
    return Env("QUILEX_SOURCE_DIR") + "/tests/kernels/qx_runtime_test.cl";
}

inline const char* kTuningPath = "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf";

/* Writes a file under the sysroot; returns its device path. */
inline std::string WriteDeviceFile(const std::string& devicePath, const std::string& content)
{
    std::ofstream out(QRX::DevicePath(devicePath), std::ios::binary | std::ios::trunc);
    out << content;
    return devicePath;
}

inline QRX::OpenCL::MemArg Buffer(void* data, int size, ZVMat* mat = nullptr, bool ion = true,
                                  cl_mem_flags flags = CL_MEM_READ_WRITE)
{
    QRX::OpenCL::MemArg m{};
    m.data = data;
    m.size = size;
    m.flags = flags;
    m.ion = ion;
    m.mat = mat;
    return m;
}

inline QRX::OpenCL::MemArg MatArg(ZVMat& mat)
{
    return Buffer(mat.rawData, mat.GetDataSize(), &mat);
}

/* Element i of a uint32 matrix becomes base + 3i. */
inline void Fill(ZVMat& m, uint32_t base)
{
    uint32_t* p = static_cast<uint32_t*>(m.rawData);
    for (int i = 0; i < m.Height() * m.Stride() * m.Channel(); ++i) {
        p[i] = base + static_cast<uint32_t>(i) * 3u;
    }
}

/* The instance brought up from the tests' own program. */
class OpenCLTest : public quilex::test::OpenCLTest {
protected:
    std::string ProgramFile() const override { return ProgramPath(); }
};

}  // namespace qx_cl_test
#endif
