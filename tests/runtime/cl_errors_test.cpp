/*
 * Checks the table that turns OpenCL status codes into readable names. One test fixes which codes
 * it holds, another compares a sample of names with the constants of the OpenCL header, and the
 * last covers the fallback text for codes that are not in it.
 */
#include <gtest/gtest.h>

#include "quilex/runtime/opencl_api.h"

#include "quilex/runtime/cl_errors.h"

TEST(OpenCLErrorNames, TableHoldsTheSixtyOneStandardCodes)
{
    const auto& names = QRX::OpenCLErrorNames();
    EXPECT_EQ(names.size(), 61u);
    // This loop covers 20 codes and the next one 41. Together they make the 61 entries checked
    // above, so the table can hold no other code.
    for (int code = 0; code >= -19; --code) {
        EXPECT_EQ(names.count(code), 1u) << code;
    }
    for (int code = -30; code >= -70; --code) {
        EXPECT_EQ(names.count(code), 1u) << code;
    }
}

TEST(OpenCLErrorNames, NamesFollowTheHeaderCodes)
{
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {
        {CL_SUCCESS, "Success"},
        {CL_DEVICE_NOT_FOUND, "Device not found"},
        {CL_MEM_OBJECT_ALLOCATION_FAILURE, "Mem object allocation failure"},
        {CL_MISALIGNED_SUB_BUFFER_OFFSET, "Misaligned sub buffer offset"},
        {CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST, "Exec status error for events in wait list"},
        {CL_KERNEL_ARG_INFO_NOT_AVAILABLE, "Kernel arg info not available"},
        {CL_INVALID_VALUE, "Invalid value"},
        {CL_INVALID_HOST_PTR, "Invalid host ptr"},
        {CL_INVALID_ARG_VALUE, "Invalid arg value"},
        {CL_INVALID_GL_OBJECT, "Invalid gl object"},
        {CL_INVALID_GLOBAL_WORK_SIZE, "Invalid global work size"},
        {CL_INVALID_PROPERTY, "Invalid property"},
        {CL_INVALID_DEVICE_PARTITION_COUNT, "Invalid device partition count"},
        {CL_INVALID_PIPE_SIZE, "Invalid pipe size"},
        {CL_INVALID_DEVICE_QUEUE, "Invalid device queue"},
    };
    // Failures print the code, since the expected name alone does not show which constant was
    // looked up.
    for (const Case& c : cases) {
        EXPECT_EQ(QRX::OpenCLErrToString(c.code), c.name) << c.code;
    }
}

TEST(OpenCLErrorNames, CodesOutsideTheTableAreUnknown)
{
    // These lie at both ends of the gap between the two ranges, just below the lower range, above
    // zero and far outside.
    for (int code : {-20, -29, -71, 1, -1000}) {
        EXPECT_EQ(QRX::OpenCLErrToString(code), "Unknown error code") << code;
    }
}
