#ifndef QUILEX_TESTS_SUPPORT_OPENCL_FIXTURE_H
#define QUILEX_TESTS_SUPPORT_OPENCL_FIXTURE_H
/* A test fixture for GPU code: the camera-host allocator is installed (see
 * allocator_fixture.h) and the process-wide OpenCL instance is brought up
 * from the build's "quilex.bin" and the sysroot's tuning file before each
 * test and torn down after it. A test fails when no OpenCL device exists.
 * Link the test with `camerahost`. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quilex/device_path.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "support/allocator_fixture.h"

namespace quilex {
namespace test {

/* The program file of the build ($QUILEX_PROGRAM_DIR + "quilex.bin"). */
inline std::string OpenCLProgramPath()
{
    const char* dir = std::getenv("QUILEX_PROGRAM_DIR");
    return std::string(dir != nullptr ? dir : "") + "quilex.bin";
}

/* The device path of the program directory, as a camera service passes it
 * to QX_Init. */
inline const char* OpenCLProgramDeviceDir()
{
    return "/chip_prod/etc/camera/libcl/";
}

inline const char* OpenCLTuningPath()
{
    return "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf";
}

/* Keeps the sysroot's OpenCL library (and the driver it loads) in the
 * process when the library closes it at tear-down, so that what the driver
 * itself leaks is still reported under its own name (and suppressed). */
inline void KeepOpenCLDriverLoaded()
{
    static void* handle = dlopen(QRX::DevicePath("/vendor/lib64/libOpenCL.so").c_str(), RTLD_NOW);
    (void)handle;
}

class OpenCLTest : public AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        KeepOpenCLDriverLoaded();
        ASSERT_TRUE(InitOpencl(CameraHostAllocator(), ProgramFile(), OpenCLTuningPath()))
            << "no OpenCL device could be brought up";
        cl_ = GetOpenCL();
        ASSERT_NE(cl_, nullptr);
    }
    void TearDown() override
    {
        DestroyOpencl();
        AllocatorTest::TearDown();
    }
    /* The program file the instance is brought up from. */
    virtual std::string ProgramFile() const { return OpenCLProgramPath(); }
    QRX::OpenCL* cl_ = nullptr;
};

}  // namespace test
}  // namespace quilex
#endif
