/*
 * Loads the OpenCL library at run time and fills the function pointers through which the driver is
 * called. Load opens the library, tries the optional dmv library and then resolves the symbols;
 * one missing required symbol makes it fail. Unload, also run by the destructor, clears the
 * pointers before it drops the library. Both rely on Reset to empty the slots, so a slot added to
 * Load has to be added there too. GetVendorName uses the resolved pointers to query a GPU
 * platform.
 */
#include "quilex/runtime/opencl_loader.h"

#include <new>
#include <vector>

#include "quilex/runtime/cl_errors.h"
#include "quilex/runtime/logger.h"

namespace QRX {
namespace {
struct LoaderLibNames {
    std::string openCL;
    std::string dmv;
};

LoaderLibNames InitOpenCLLoaderLibNames()
{
    return {"libOpenCL.so", "libdmv_be.so"};
}

// The names live in a function-local static, built once on first use, so code running during the
// static initialisation of another source file can already ask for them.
const LoaderLibNames& LibNames()
{
    static const LoaderLibNames names = InitOpenCLLoaderLibNames();
    return names;
}

[[maybe_unused]] const bool g_loaderLibNamesBuilt = (LibNames(), true);

// The cast takes its type from the slot, so it fits the declared pointer. Load judges success by
// failed afterwards, and count tells Unload whether there is anything to clear.
template <typename Fn>
void Resolve(DynamicLibrary* library, const char* name, Fn& slot, std::vector<std::string>& failed, uint64_t& count)
{
    slot = reinterpret_cast<Fn>(DynamicLibraryGetSymbolAddress(library, name, failed, count));
}
}  // namespace

const std::string& OpenCLLibName()
{
    return LibNames().openCL;
}

const std::string& DmvLibName()
{
    return LibNames().dmv;
}

OpenCLLoader::~OpenCLLoader()
{
    Unload();
}

// Returns at once if already loaded. A failed attempt leaves loaded false, so Load can be called
// again; it begins with Reset, so no pointer of the earlier attempt survives.
bool OpenCLLoader::Load()
{
    if (loaded) {
        return true;
    }
    Reset();
    resolvedCount = 0;
    library.reset(DynamicLibraryCreate());
    if (!library) {
        Logger::E("QUILEX_AP", "failed to create library");
        return false;
    }
    if (!library->Init(libDir, OpenCLLibName())) {
        Logger::E("QUILEX_AP", "failed to init library: %s", OpenCLLibName().c_str());
        return false;
    }
    DmvLibLoader& dmv = DmvLibLoader::GetInstance();
    // holdsDmv makes this object take its hold on the shared dmv loader once: a retry after a
    // failed attempt skips dmv.Load(), so one Load is matched by one UnLoad. Failure here is not
    // fatal and only leaves the dmv slot null.
    if (holdsDmv || dmv.Load()) {
        holdsDmv = true;
        Logger::D("QUILEX_AP", "success to load library: %s", DmvLibName().c_str());
        dmvClCreateCommandQueueWithProperties = dmv.dmvClCreateCommandQueueWithProperties;
    } else {
        Logger::W("QUILEX_AP", "failed to load library: %s", DmvLibName().c_str());
        dmvClCreateCommandQueueWithProperties = nullptr;
    }

    std::vector<std::string> failed;
    DynamicLibrary* lib = library.get();
    // n refers to the member, so the count is kept even when Load fails below, and Unload can
    // still see that pointers were filled.
    uint64_t& n = resolvedCount;
    Resolve(lib, "clGetPlatformIDs", clGetPlatformIDs, failed, n);
    Resolve(lib, "clGetPlatformInfo", clGetPlatformInfo, failed, n);
    Resolve(lib, "clGetDeviceIDs", clGetDeviceIDs, failed, n);
    Resolve(lib, "clGetDeviceInfo", clGetDeviceInfo, failed, n);
    Resolve(lib, "clCreateContext", clCreateContext, failed, n);
    Resolve(lib, "clCreateCommandQueueWithProperties", clCreateCommandQueueWithProperties, failed, n);
    Resolve(lib, "clGetExtensionFunctionAddressForPlatform", clGetExtensionFunctionAddressForPlatform, failed, n);
    Resolve(lib, "clCreateProgramWithSource", clCreateProgramWithSource, failed, n);
    Resolve(lib, "clCreateProgramWithBinary", clCreateProgramWithBinary, failed, n);
    Resolve(lib, "clBuildProgram", clBuildProgram, failed, n);
    Resolve(lib, "clGetProgramBuildInfo", clGetProgramBuildInfo, failed, n);
    Resolve(lib, "clCreateKernelsInProgram", clCreateKernelsInProgram, failed, n);
    Resolve(lib, "clCreateKernel", clCreateKernel, failed, n);
    Resolve(lib, "clCreateSubBuffer", clCreateSubBuffer, failed, n);
    Resolve(lib, "clCreateBuffer", clCreateBuffer, failed, n);
    Resolve(lib, "clGetProgramInfo", clGetProgramInfo, failed, n);
    Resolve(lib, "clSetKernelArg", clSetKernelArg, failed, n);
    Resolve(lib, "clEnqueueNDRangeKernel", clEnqueueNDRangeKernel, failed, n);
    Resolve(lib, "clFlush", clFlush, failed, n);
    Resolve(lib, "clWaitForEvents", clWaitForEvents, failed, n);
    Resolve(lib, "clGetEventProfilingInfo", clGetEventProfilingInfo, failed, n);
    Resolve(lib, "clFinish", clFinish, failed, n);
    Resolve(lib, "clReleaseEvent", clReleaseEvent, failed, n);
    Resolve(lib, "clReleaseMemObject", clReleaseMemObject, failed, n);
    Resolve(lib, "clReleaseKernel", clReleaseKernel, failed, n);
    Resolve(lib, "clReleaseProgram", clReleaseProgram, failed, n);
    Resolve(lib, "clReleaseCommandQueue", clReleaseCommandQueue, failed, n);
    Resolve(lib, "clReleaseContext", clReleaseContext, failed, n);
    Resolve(lib, "clReleaseDevice", clReleaseDevice, failed, n);
    Resolve(lib, "clEnqueueReadBuffer", clEnqueueReadBuffer, failed, n);
    Resolve(lib, "clCreateImage", clCreateImage, failed, n);
#if defined(QUILEX_HOST_BUILD)
    // Looked up directly and not through Resolve, so its absence does not make Load fail and users
    // must test the pointer.
    clSetMemObjectDestructorCallback = reinterpret_cast<decltype(clSetMemObjectDestructorCallback)>(
        lib->GetSymbolAddress("clSetMemObjectDestructorCallback"));
#endif
    if (!failed.empty()) {
        Logger::E("QUILEX_AP", "failed to load symbols");
        return false;
    }
    loaded = true;
    return true;
}

// Clears loaded and the slots but leaves resolvedCount, library and holdsDmv to the callers.
void OpenCLLoader::Reset()
{
    loaded = false;
    clGetPlatformIDs = nullptr;
    clGetPlatformInfo = nullptr;
    clGetDeviceIDs = nullptr;
    clGetDeviceInfo = nullptr;
    clCreateContext = nullptr;
    clCreateCommandQueueWithProperties = nullptr;
    dmvClCreateCommandQueueWithProperties = nullptr;
    clGetExtensionFunctionAddressForPlatform = nullptr;
    clCreateProgramWithSource = nullptr;
    clCreateProgramWithBinary = nullptr;
    clBuildProgram = nullptr;
    clGetProgramBuildInfo = nullptr;
    clCreateKernelsInProgram = nullptr;
    clCreateKernel = nullptr;
    clCreateSubBuffer = nullptr;
    clCreateBuffer = nullptr;
    clGetProgramInfo = nullptr;
    clSetKernelArg = nullptr;
    clEnqueueNDRangeKernel = nullptr;
    clFlush = nullptr;
    clWaitForEvents = nullptr;
    clGetEventProfilingInfo = nullptr;
    clFinish = nullptr;
    clReleaseEvent = nullptr;
    clReleaseMemObject = nullptr;
    clReleaseKernel = nullptr;
    clReleaseProgram = nullptr;
    clReleaseCommandQueue = nullptr;
    clReleaseContext = nullptr;
    clReleaseDevice = nullptr;
    clEnqueueReadBuffer = nullptr;
    clImportMemoryARM = nullptr;
    clCreateImage = nullptr;
#if defined(QUILEX_HOST_BUILD)
    clSetMemObjectDestructorCallback = nullptr;
#endif
}

void OpenCLLoader::Unload()
{
    // The pointers go before the library does: once it is unloaded they would point at code that
    // is gone. A repeated Unload finds the count at 0 and skips this.
    if (resolvedCount != 0) {
        Reset();
        resolvedCount = 0;
    }
    library.reset();
    if (holdsDmv) {
        holdsDmv = false;
        if (!DmvLibLoader::GetInstance().UnLoad()) {
            Logger::W("QUILEX_AP", "failed to unload library: %s", DmvLibName().c_str());
        }
    }
}

// Returns the vendor text of the first platform with a GPU, or an empty string on failure or when
// there is none. It tests the pointers it needs rather than loaded.
std::string OpenCLLoader::GetVendorName() const
{
    if (clGetPlatformIDs == nullptr || clGetDeviceIDs == nullptr || clGetPlatformInfo == nullptr) {
        return "";
    }
    cl_uint count = 0;
    cl_int status = clGetPlatformIDs(0, nullptr, &count);
    if (status != CL_SUCCESS || count == 0) {
        Logger::E("QUILEX_AP", "%s, clGetPlatformIDs: %s", __FUNCTION__, OpenCLErrToString(status).c_str());
        return "";
    }
    std::unique_ptr<cl_platform_id[]> platforms(new (std::nothrow) cl_platform_id[count]);
    if (!platforms) {
        Logger::E("QUILEX_AP", "%s: failed to alloc platformIDs", __FUNCTION__);
        return "";
    }
    status = clGetPlatformIDs(count, platforms.get(), nullptr);
    if (status != CL_SUCCESS) {
        Logger::E("QUILEX_AP", "%s, clGetPlatformIDs: %s", __FUNCTION__, OpenCLErrToString(status).c_str());
        return "";
    }
    for (cl_uint i = 0; i < count; ++i) {
        cl_device_id device = nullptr;
        cl_uint devices = 0;
        // Asking for one device is enough to tell that the platform has a GPU. OpenCL reports
        // having none as an error status, so such a platform is skipped and not treated as a
        // failure.
        if (clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_GPU, 1, &device, &devices) != CL_SUCCESS || devices == 0) {
            continue;
        }
        char vendor[128] = {0};
        status = clGetPlatformInfo(platforms[i], CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr);
        // A failure here ends the search instead of trying the next platform. That includes a
        // vendor text too long for the 128-byte buffer, for which OpenCL returns an error.
        if (status != CL_SUCCESS) {
            Logger::E("QUILEX_AP", "[GPU]: Fail to get platform Info. (clGetPlatformInfo). status = %d\n", status);
            return "";
        }
        vendor[sizeof(vendor) - 1] = '\0';
        Logger::D("QUILEX_AP", "Vendor name = %s\n", vendor);
        return std::string(vendor);
    }
    return "";
}
}  // namespace QRX
