/* A stand-in of the optional performance library "libdmv_be.so" for the
 * tests: its queue constructor forwards to the process's OpenCL and counts
 * its calls. Built once with and once without the queue constructor. */
#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl.h>
#include <dlfcn.h>

#define DMVTEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_queueCalls = 0;
}

DMVTEST_EXPORT int dmvtest_queue_calls(void)
{
    return g_queueCalls;
}

#ifndef DMVTEST_WITHOUT_QUEUE
DMVTEST_EXPORT cl_command_queue DmvClCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
                                                                      const cl_queue_properties* properties,
                                                                      cl_int* errcodeRet)
{
    ++g_queueCalls;
    using Fn = decltype(&clCreateCommandQueueWithProperties);
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "clCreateCommandQueueWithProperties"));
    if (fn == nullptr) {
        if (errcodeRet != nullptr) {
            *errcodeRet = CL_OUT_OF_RESOURCES;
        }
        return nullptr;
    }
    return fn(context, device, properties, errcodeRet);
}
#endif

DMVTEST_EXPORT int DmvNpuVecCreateExecutor(void)
{
    return 0;
}

DMVTEST_EXPORT int DmvNpuVecSetUserContextPerfmode(void)
{
    return 0;
}
