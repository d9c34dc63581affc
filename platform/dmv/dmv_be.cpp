/* Stand-in of the platform's optional performance library "libdmv_be.so".
 * The library calls only its command-queue constructor, which takes the
 * arguments of clCreateCommandQueueWithProperties and returns a queue the
 * same way: here it forwards to that entry point of the process's OpenCL
 * (the first one the dynamic linker finds) and counts its calls. The two NPU
 * entry points are resolved by the library but never called. Built once
 * more without the queue constructor (DMV_WITHOUT_QUEUE) for the tests. */
#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl.h>
#include <dlfcn.h>

#include <atomic>

#include "dmv/dmv_be_test.h"

#define DMV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::atomic<int> g_queueCalls{0};
}

DMV_EXPORT int dmv_be_queue_calls(void)
{
    return g_queueCalls.load();
}

#ifndef DMV_WITHOUT_QUEUE
DMV_EXPORT cl_command_queue DmvClCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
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

DMV_EXPORT int DmvNpuVecCreateExecutor(void)
{
    return 0;
}

DMV_EXPORT int DmvNpuVecSetUserContextPerfmode(void)
{
    return 0;
}
