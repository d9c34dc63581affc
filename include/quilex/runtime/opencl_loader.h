#ifndef QUILEX_RUNTIME_OPENCL_LOADER_H
#define QUILEX_RUNTIME_OPENCL_LOADER_H
#include <cstdint>
#include <memory>
#include <string>

#include "quilex/runtime/dmv_libloader.h"
#include "quilex/runtime/dynamic_library.h"
#include "quilex/runtime/opencl_api.h"

namespace QRX {
/* The process-wide library file names of the loaders. */
const std::string& OpenCLLibName();  /* "libOpenCL.so" */
const std::string& DmvLibName();     /* "libdmv_be.so" */

/* The OpenCL entry points of the compute layer, resolved by name from the
 * platform's "libOpenCL.so" in "/vendor/lib64/". */
class OpenCLLoader {
public:
    OpenCLLoader() = default;
    ~OpenCLLoader();
    OpenCLLoader(const OpenCLLoader&) = delete;
    OpenCLLoader& operator=(const OpenCLLoader&) = delete;

    /* Opens the library and resolves every required name; true at once when
     * a previous Load resolved them all. */
    bool Load();
    /* Forgets the entry points, closes the library and drops this loader's
     * reference to the performance library, when it took one. */
    void Unload();
    /* Forgets the entry points only (the next Load resolves them again). */
    void Reset();
    /* The vendor of the first platform that has a GPU device, "" when none. */
    std::string GetVendorName() const;

    decltype(&::clGetPlatformIDs) clGetPlatformIDs = nullptr;
    decltype(&::clGetPlatformInfo) clGetPlatformInfo = nullptr;
    decltype(&::clGetDeviceIDs) clGetDeviceIDs = nullptr;
    decltype(&::clGetDeviceInfo) clGetDeviceInfo = nullptr;
    decltype(&::clCreateContext) clCreateContext = nullptr;
    decltype(&::clCreateCommandQueueWithProperties) clCreateCommandQueueWithProperties = nullptr;
    DmvClCreateCommandQueueWithPropertiesFn dmvClCreateCommandQueueWithProperties = nullptr;
    decltype(&::clGetExtensionFunctionAddressForPlatform) clGetExtensionFunctionAddressForPlatform = nullptr;
    decltype(&::clCreateProgramWithSource) clCreateProgramWithSource = nullptr;
    decltype(&::clCreateProgramWithBinary) clCreateProgramWithBinary = nullptr;
    decltype(&::clBuildProgram) clBuildProgram = nullptr;
    decltype(&::clGetProgramBuildInfo) clGetProgramBuildInfo = nullptr;
    decltype(&::clCreateKernelsInProgram) clCreateKernelsInProgram = nullptr;
    decltype(&::clCreateKernel) clCreateKernel = nullptr;
    decltype(&::clCreateSubBuffer) clCreateSubBuffer = nullptr;
    decltype(&::clCreateBuffer) clCreateBuffer = nullptr;
    decltype(&::clGetProgramInfo) clGetProgramInfo = nullptr;
    decltype(&::clSetKernelArg) clSetKernelArg = nullptr;
    decltype(&::clEnqueueNDRangeKernel) clEnqueueNDRangeKernel = nullptr;
    decltype(&::clFlush) clFlush = nullptr;
    decltype(&::clWaitForEvents) clWaitForEvents = nullptr;
    decltype(&::clGetEventProfilingInfo) clGetEventProfilingInfo = nullptr;
    decltype(&::clFinish) clFinish = nullptr;
    decltype(&::clReleaseEvent) clReleaseEvent = nullptr;
    decltype(&::clReleaseMemObject) clReleaseMemObject = nullptr;
    decltype(&::clReleaseKernel) clReleaseKernel = nullptr;
    decltype(&::clReleaseProgram) clReleaseProgram = nullptr;
    decltype(&::clReleaseCommandQueue) clReleaseCommandQueue = nullptr;
    decltype(&::clReleaseContext) clReleaseContext = nullptr;
    decltype(&::clReleaseDevice) clReleaseDevice = nullptr;
    decltype(&::clEnqueueReadBuffer) clEnqueueReadBuffer = nullptr;
    QxClImportMemoryArmFn clImportMemoryARM = nullptr;
    decltype(&::clCreateImage) clCreateImage = nullptr;

    uint64_t resolvedCount = 0;
    std::string libDir = "/vendor/lib64/";
    std::unique_ptr<DynamicLibrary> library;
    /* Every required name resolved (a failed Load leaves it false, so that
     * the next one tries again instead of reporting success). */
    bool loaded = false;
    /* This loader holds a reference of the performance library. */
    bool holdsDmv = false;

#if defined(QUILEX_HOST_BUILD)
    /* Host build only, optional: lets the allocator unmap the host mapping
     * that backs a buffer imported by file descriptor once the buffer is gone. */
    decltype(&::clSetMemObjectDestructorCallback) clSetMemObjectDestructorCallback = nullptr;
#endif
};
}  // namespace QRX
#endif
