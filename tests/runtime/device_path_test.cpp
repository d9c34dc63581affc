/*
 * Checks that an absolute device path gains the QUILEX_SYSROOT prefix, while relative and empty
 * ones pass through.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "quilex/device_path.h"

TEST(DevicePath, DevicePathsLandUnderTheSysroot)
{
    const char* env = std::getenv("QUILEX_SYSROOT");
    // Fatal on purpose: constructing a std::string from a null env below would be undefined
    // behaviour.
    ASSERT_NE(env, nullptr) << "tests run with QUILEX_SYSROOT set";
    EXPECT_EQ(QRX::DeviceRoot(), env);
    EXPECT_EQ(QRX::DevicePath("/vendor/lib64/libOpenCL.so"), std::string(env) + "/vendor/lib64/libOpenCL.so");
}

TEST(DevicePath, RelativeAndEmptyPathsAreUnchanged)
{
    EXPECT_EQ(QRX::DevicePath("quilex.bin"), "quilex.bin");
    EXPECT_EQ(QRX::DevicePath(""), "");
}
