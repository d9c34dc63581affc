/*
 * Owns one OpenCL device, context and command queue, plus the programs built on them, and reaches
 * the OpenCL library through the function pointers of a loader object. Init must succeed first: it
 * loads the library, selects a device, then creates the context and the queue, each step using the
 * result of the one before. BuildCLFile then turns source or binary files into programs stored by
 * path, and SaveBinary writes such a program back to disk. Release undoes all of this and leaves
 * the object ready for another Init. Init, BuildCLFile and Release exclude one another through
 * initMutex.
 */
#include "quilex/runtime/opencl.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/string_ext.h"

namespace QRX {
namespace {
#define CLOG_E(...) Logger::E("QUILEX_AP", __VA_ARGS__)
#define CLOG_W(...) Logger::W("QUILEX_AP", __VA_ARGS__)
#define CLOG_D(...) Logger::D("QUILEX_AP", __VA_ARGS__)

// The returned pointer refers to the text inside holder, so it lasts until holder is changed or
// destroyed. Callers keep holder in a local variable that outlives the log call, and two uses with
// the same holder in one call would clash.
const char* ErrName(cl_int status, std::string& holder)
{
    holder = OpenCLErrToString(status);
    return holder.c_str();
}

#if defined(QUILEX_HOST_BUILD)
// Compares whole words, so a longer extension name that merely starts with the wanted one does not
// match. A failed query counts as the extension being absent.
bool DeviceHasExtension(OpenCLLoader* loader, cl_device_id device, const char* name)
{
    size_t size = 0;
    if (loader->clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS || size == 0) {
        return false;
    }
    std::string text(size, '\0');
    if (loader->clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size, &text[0], nullptr) != CL_SUCCESS) {
        return false;
    }
    // Going through c_str() drops the terminating zero that the query stores in text; otherwise it
    // would stick to the last word and that comparison would fail.
    std::istringstream words(text.c_str());
    std::string word;
    while (words >> word) {
        if (word == name) {
            return true;
        }
    }
    return false;
}
#endif
}  // namespace

// Init hands this to the driver through the context properties. The logged length is the value
// received, so it can exceed the text shown when a zero byte comes earlier or buffer is null.
void CL_CALLBACK OpenCLPrintfCallback(const char* buffer, unsigned int length, size_t /*final*/, void* /*userData*/)
{
    /* The buffer need not end in a zero byte: at most length bytes are printed. */
    std::string text;
    if (buffer != nullptr) {
        text.assign(buffer, strnlen(buffer, length));
    }
    Logger::I("QUILEX_AP", "output length: %d\noutput data: \n%s", static_cast<int>(length), text.c_str());
}

OpenCL::OpenCL() = default;

OpenCL::~OpenCL()
{
    Release();
}

// Finds a GPU, stores it in device together with its limits, and returns its platform through
// platformOut. With strictQueries a failed limit query ends the call with false; without it the
// failure is logged and the remaining queries still run. By then device has already been replaced,
// so a false result does not mean that the old device is kept.
bool OpenCL::SelectDevice(const char* func, bool strictQueries, cl_platform_id* platformOut)
{
    std::string n;
    cl_uint count = 0;
    cl_int status = loader->clGetPlatformIDs(0, nullptr, &count);
    if (status != CL_SUCCESS || count == 0) {
        CLOG_E("%s, clGetPlatformIDs: %s", func, ErrName(status, n));
        return false;
    }
    std::unique_ptr<cl_platform_id[]> platforms(new (std::nothrow) cl_platform_id[count]);
    if (!platforms) {
        CLOG_E("%s: failed to alloc platformIDs", func);
        return false;
    }
    status = loader->clGetPlatformIDs(count, platforms.get(), nullptr);
    if (status != CL_SUCCESS) {
        CLOG_E("%s, clGetPlatformIDs: %s. %d", func, ErrName(status, n), status);
        return false;
    }
    cl_platform_id platform = nullptr;
    cl_device_id found = nullptr;
    // The search stops at the first platform that yields a GPU. A platform without one is skipped
    // rather than treated as an error.
    for (cl_uint i = 0; i < count && found == nullptr; ++i) {
        cl_uint devices = 0;
        status = loader->clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_GPU, 0, nullptr, &devices);
        if (status == CL_SUCCESS && devices > 0) {
            status = loader->clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_GPU, 1, &found, nullptr);
            if (status == CL_SUCCESS && found != nullptr) {
                platform = platforms[i];
            } else {
                found = nullptr;
            }
        }
    }
#if defined(QUILEX_HOST_BUILD)
    /* A host without a GPU computes on the first device of any type. */
    for (cl_uint i = 0; i < count && found == nullptr; ++i) {
        cl_uint devices = 0;
        // A separate variable keeps the status of the GPU search, so that the error logged below
        // still reports it if this search finds nothing either.
        cl_int anyStatus = loader->clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 0, nullptr, &devices);
        if (anyStatus == CL_SUCCESS && devices > 0 &&
            loader->clGetDeviceIDs(platforms[i], CL_DEVICE_TYPE_ALL, 1, &found, nullptr) == CL_SUCCESS &&
            found != nullptr) {
            platform = platforms[i];
            status = CL_SUCCESS;
        } else {
            found = nullptr;
        }
    }
#endif
    if (found == nullptr) {
        CLOG_E("%s, clGetDeviceIDs: %s", func, ErrName(status, n));
        return false;
    }
    if (device != nullptr) {
        loader->clReleaseDevice(device);
    }
    device = found;
    *platformOut = platform;

    struct Query {
        cl_device_info name;
        uint64_t* target;
    };
    // Each target is 64 bits wide, but OpenCL returns the compute units and the dimensions as
    // 32-bit values. The loop therefore clears the target before the query, as the upper bytes
    // would otherwise keep old contents.
    const Query queries[] = {
        {CL_DEVICE_LOCAL_MEM_SIZE, &localMemSize},
        {CL_DEVICE_MAX_COMPUTE_UNITS, &maxComputeUnits},
        {CL_DEVICE_MAX_WORK_GROUP_SIZE, &maxWorkGroupSize},
        {CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, &maxWorkItemDims},
    };
    for (const Query& q : queries) {
        *q.target = 0;
        status = loader->clGetDeviceInfo(device, q.name, sizeof(uint64_t), q.target, nullptr);
        if (q.name == CL_DEVICE_LOCAL_MEM_SIZE && status == CL_SUCCESS) {
            QX_LOGV("localMemSize:%zu", static_cast<size_t>(localMemSize));
        }
        // Zero dimensions count as a failure even when the query succeeds, because the count sizes
        // the array allocated below.
        if (status != CL_SUCCESS || (q.name == CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS && maxWorkItemDims == 0)) {
            CLOG_E("%s, clGetDeviceInfo: %s", func, ErrName(status, n));
            if (strictQueries) {
                return false;
            }
        }
    }
    // At least one zeroed element is allocated, so the pointer is valid even when a tolerated
    // failure left the dimension count at zero.
    maxWorkItemSizes.reset(new (std::nothrow) size_t[maxWorkItemDims > 0 ? maxWorkItemDims : 1]());
    if (!maxWorkItemSizes) {
        CLOG_E("%s: failed to alloc maxWorkItemSizes", func);
        return false;
    }
    if (maxWorkItemDims > 0) {
        status = loader->clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, sizeof(size_t) * maxWorkItemDims,
                                         maxWorkItemSizes.get(), nullptr);
        if (status != CL_SUCCESS) {
            CLOG_E("%s, clGetDeviceInfo: %s", func, ErrName(status, n));
            if (strictQueries) {
                return false;
            }
        }
    }
    return true;
}

// Needs device to be set. The old context is released after the creation attempt and replaced
// whatever the outcome, so a failure normally leaves context null instead of pointing to a
// released object.
bool OpenCL::CreateContext(const char* func, const cl_context_properties* properties)
{
    std::string n;
    cl_int status = CL_SUCCESS;
    cl_context created = loader->clCreateContext(properties, 1, &device, nullptr, nullptr, &status);
    if (context != nullptr) {
        loader->clReleaseContext(context);
    }
    context = created;
    if (status != CL_SUCCESS || context == nullptr) {
        CLOG_E("%s, clCreateContext: %s", func, ErrName(status, n));
        return false;
    }
    return true;
}

// Needs device and context, and reads profiling, which must be set beforehand. With useHook the
// loader's alternative entry point is preferred if it is present; otherwise the standard call is
// used. As in CreateContext, the old queue is replaced even if creation fails.
bool OpenCL::CreateQueue(const char* func, bool useHook)
{
    std::string n;
    const cl_queue_properties properties[] = {
        CL_QUEUE_PROPERTIES, profiling ? static_cast<cl_queue_properties>(CL_QUEUE_PROFILING_ENABLE) : 0, 0};
    cl_int status = CL_SUCCESS;
    cl_command_queue created = nullptr;
    if (useHook && loader->dmvClCreateCommandQueueWithProperties != nullptr) {
        created = loader->dmvClCreateCommandQueueWithProperties(context, device, properties, &status);
    } else {
        created = loader->clCreateCommandQueueWithProperties(context, device, properties, &status);
    }
    if (queue != nullptr) {
        loader->clReleaseCommandQueue(queue);
    }
    queue = created;
    if (status != CL_SUCCESS || queue == nullptr) {
        CLOG_E("%s, clCreateCommandQueue: %s", func, ErrName(status, n));
        return false;
    }
    return true;
}

// Once past the null check this object owns newLoader, even if a later step fails. If the object
// is already initialised, the call returns true at once and neither takes over newLoader nor
// applies enableProfiling. After a failure initialised stays false, so Init can be called again,
// and the helpers replace any device, context or queue left behind.
bool OpenCL::Init(OpenCLLoader* newLoader, bool enableProfiling)
{
    std::lock_guard<std::mutex> lock(initMutex);
    if (initialised) {
        return true;
    }
    if (newLoader == nullptr) {
        CLOG_E("The input loader is nullptr.");
        return false;
    }
    // A retry may pass the loader already held; resetting to the same pointer would destroy the
    // object still in use.
    if (newLoader != loader.get()) {
        loader.reset(newLoader);
    }
    if (!loader->Load()) {
        CLOG_E("%s, failed to load OpenCL library", __FUNCTION__);
        return false;
    }
    cl_platform_id platform = nullptr;
    if (!SelectDevice(__FUNCTION__, true, &platform)) {
        return false;
    }

    // The list consists of key and value pairs and ends at the first zero key. Without the printf
    // entries it ends at index 2; with them, indices 2 to 5 are filled and index 6 remains the
    // terminator.
    cl_context_properties properties[7] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                           0, 0, 0, 0, 0};
    bool armPrintf = true;
#if defined(QUILEX_HOST_BUILD)
    armPrintf = DeviceHasExtension(loader.get(), device, "cl_arm_printf");
#endif
    if (armPrintf) {
        properties[2] = CL_PRINTF_CALLBACK_ARM;
        properties[3] = reinterpret_cast<cl_context_properties>(&OpenCLPrintfCallback);
        properties[4] = CL_PRINTF_BUFFERSIZE_ARM;
        properties[5] = static_cast<cl_context_properties>(268435456);
    }
    if (!CreateContext(__FUNCTION__, properties)) {
        return false;
    }
    // Must come before CreateQueue, which turns this flag into a queue property fixed at creation.
    profiling = enableProfiling;
    if (!CreateQueue(__FUNCTION__, true)) {
        return false;
    }
    // An extension function is looked up per platform, so this has to wait until SelectDevice has
    // reported which platform owns the device.
    loader->clImportMemoryARM = reinterpret_cast<QxClImportMemoryArmFn>(
        loader->clGetExtensionFunctionAddressForPlatform(platform, "clImportMemoryARM"));
    if (loader->clImportMemoryARM == nullptr) {
#if defined(QUILEX_HOST_BUILD)
        /* The host build imports shared buffers through their mapping. */
        CLOG_D("%s: clImportMemoryARM is not offered, shared buffers are mapped", __FUNCTION__);
#else
        CLOG_E("failed to load symbol: %s", "clImportMemoryARM");
        return false;
#endif
    }
    initialised = true;
    return true;
}

// Releases the OpenCL handles and returns the fields to their empty state. The order matters at
// the end: handles need the loader's functions, so the loader goes last. Repeated calls do no
// harm, as the handles are null and the containers empty after the first. The destructor also
// comes through here.
void OpenCL::Release()
{
    std::lock_guard<std::mutex> lock(initMutex);
    builtFiles.clear();
    OpenCLLoader* l = loader.get();
    // Without resolved symbols there is no function to call, so the handles are then dropped
    // without a release call.
    bool canRelease = (l != nullptr && l->resolvedCount != 0);
    if (device != nullptr && canRelease) {
        l->clReleaseDevice(device);
    }
    device = nullptr;
    if (context != nullptr && canRelease) {
        l->clReleaseContext(context);
    }
    context = nullptr;
    if (queue != nullptr && canRelease) {
        l->clReleaseCommandQueue(queue);
    }
    queue = nullptr;
    {
        // kernelMutex is taken while initMutex is held. Code that needs both must lock them in
        // this order to avoid a deadlock.
        std::lock_guard<std::mutex> kernelLock(kernelMutex);
        for (auto& entry : kernels) {
            if (entry.second != nullptr && canRelease) {
                l->clReleaseKernel(entry.second);
            }
        }
        kernels.clear();
    }
    for (auto& entry : programs) {
        if (entry.second != nullptr && canRelease) {
            l->clReleaseProgram(entry.second);
        }
    }
    programs.clear();
    currentProgramPath.clear();
    maxWorkItemSizes.reset();
    maxWorkItemDims = 0;
    maxWorkGroupSize = 0;
    maxComputeUnits = 0;
    localMemSize = 0;
    // The allocator was given a raw pointer to the loader in SetAllocator, so it must be destroyed
    // while the loader still exists.
    allocator.reset();
    loader.reset();
    syncEnabled = false;
    profiling = false;
    optimisedLws.clear();
    kernelDurationUs = 0;
    initialised = false;
}

// Call this after Init, because the allocator receives the loader held at that moment. Ownership
// passes to this object only on success; after a false result a new allocator still belongs to the
// caller, and the previous one stays in place.
bool OpenCL::SetAllocator(Allocator* newAllocator, const zva_algo_mem_allocator_t* table)
{
    if (newAllocator == nullptr) {
        CLOG_E("%s, memAllocator is null", __FUNCTION__);
        return false;
    }
    newAllocator->SetLoader(loader.get());
    if (!newAllocator->Init(table)) {
        CLOG_E("%s, allocator->Init fail.", __FUNCTION__);
        return false;
    }
    // Passing the current allocator again initialises it with the new table; a reset to the same
    // pointer would delete it.
    if (newAllocator != allocator.get()) {
        allocator.reset(newAllocator);
    }
    return true;
}

// Returns the first entry of the container, which need not be the program at currentProgramPath.
// The handle stays owned by this object, so the caller must not release it.
cl_program OpenCL::GetProgram()
{
    if (programs.empty()) {
        CLOG_E("%s, program is empty.", __FUNCTION__);
        return nullptr;
    }
    return programs.begin()->second;
}

// Chooses the build by file suffix and does nothing for a path that has already been built, even
// if the file has changed since. The path is recorded only after success, so a failed build is
// tried again on the next call. initMutex is not recursive, so BuildSource and BuildBinary must
// not lock it themselves.
bool OpenCL::BuildCLFile(const std::string& path)
{
    if (path.empty()) {
        CLOG_E("%s: opencl file path is null", __FUNCTION__);
        return false;
    }
    std::lock_guard<std::mutex> lock(initMutex);
    if (builtFiles.count(path) != 0) {
        return true;
    }
    if (StringExt::EndsWith(path, ".cl")) {
        if (!BuildSource(path)) {
            CLOG_E("%s: failed to build opencl kernel from source", __FUNCTION__);
            return false;
        }
    } else if (StringExt::EndsWith(path, ".bin")) {
        if (!BuildBinary(path)) {
            CLOG_E("%s: failed to build opencl kernel from binary", __FUNCTION__);
            return false;
        }
    } else {
        CLOG_E("%s: invalid opencl file %s", __FUNCTION__, path.c_str());
        return false;
    }
    builtFiles.insert(path);
    currentProgramPath = path;
    return true;
}

bool OpenCL::BuildSource(const std::string& path)
{
    if (path.empty()) {
        CLOG_E("%s, file path is empty", __FUNCTION__);
        return false;
    }
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        CLOG_E("%s, failed to open file: %s", __FUNCTION__, path.c_str());
        return false;
    }
    std::stringstream content;
    content << file.rdbuf();
    std::string source = content.str();
    // An entry can remain from a build that failed, since the program is stored before it is
    // compiled. It is released here so that the new program does not leak the old handle.
    auto old = programs.find(path);
    if (old != programs.end()) {
        loader->clReleaseProgram(old->second);
        programs.erase(old);
    }
    std::string n;
    const char* text = source.c_str();
    cl_int status = CL_SUCCESS;
    // With null lengths OpenCL reads the text up to its first zero byte, which c_str() guarantees
    // at the end.
    cl_program program = loader->clCreateProgramWithSource(context, 1, &text, nullptr, &status);
    if (status != CL_SUCCESS || program == nullptr) {
        CLOG_E("%s, clCreateProgramWithSource: %s", __FUNCTION__, ErrName(status, n));
        if (program != nullptr) {
            loader->clReleaseProgram(program);
        }
        return false;
    }
    // From here on the map owns the program, so a failed BuildProgram needs no release; a later
    // attempt or Release takes care of it.
    programs[path] = program;
    return BuildProgram(program);
}

bool OpenCL::BuildBinary(const std::string& path)
{
    if (path.empty()) {
        CLOG_E("%s, file path is empty", __FUNCTION__);
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        CLOG_E("%s, failed to open file: %s", __FUNCTION__, path.c_str());
        return false;
    }
    long long pos = 0;
    if (fseek(file, 0, SEEK_END) == 0) {
        pos = static_cast<long long>(ftell(file));
    }
    // Covers three cases at once: a failed fseek leaves 0, a failed ftell gives -1, and an empty
    // file has length 0.
    if (pos < 1) {
        CLOG_E("%s: failed to seek, pos = %lld", __FUNCTION__, pos);
        fclose(file);
        return false;
    }
    size_t length = static_cast<size_t>(pos);
    std::unique_ptr<unsigned char[]> bufferBin(new (std::nothrow) unsigned char[length]);
    if (!bufferBin) {
        CLOG_E("%s: failed to alloc bufferBin", __FUNCTION__);
        fclose(file);
        return false;
    }
    rewind(file);
    size_t got = fread(bufferBin.get(), 1, length, file);
    fclose(file);
    if (got != length) {
        CLOG_E("%s, failed to open file: %s", __FUNCTION__, path.c_str());
        return false;
    }
    auto old = programs.find(path);
    if (old != programs.end()) {
        loader->clReleaseProgram(old->second);
        programs.erase(old);
    }
    std::string n;
    const unsigned char* bytes = bufferBin.get();
    // OpenCL reports whether the binary was accepted for the device separately from the result of
    // the call, so both codes are checked and the log shows the first that failed.
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    cl_program program =
        loader->clCreateProgramWithBinary(context, 1, &device, &length, &bytes, &binaryStatus, &status);
    if (status != CL_SUCCESS || binaryStatus != CL_SUCCESS || program == nullptr) {
        CLOG_E("%s, clCreateProgramWithBinary: %s", __FUNCTION__,
               ErrName(status != CL_SUCCESS ? status : binaryStatus, n));
        if (program != nullptr) {
            loader->clReleaseProgram(program);
        }
        return false;
    }
    programs[path] = program;
    return BuildProgram(program);
}

// Compiles for the selected device and, on failure, logs the compiler's build log. The result is
// false in that case even when the log itself was fetched without trouble. The relaxed math option
// lets the compiler assume finite values, so kernels should not depend on NaN or infinity
// handling.
bool OpenCL::BuildProgram(cl_program program)
{
    std::string n;
    cl_int status = loader->clBuildProgram(program, 1, &device, "-cl-fast-relaxed-math", nullptr, nullptr);
    if (status == CL_SUCCESS) {
        return true;
    }
    CLOG_E("%s, clBuildProgram: %s", __FUNCTION__, ErrName(status, n));
    size_t size = 0;
    status = loader->clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    if (status != CL_SUCCESS || size == 0) {
        CLOG_E("%s, clGetProgramBuildInfo: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    // The extra zeroed byte keeps the log terminated for the %s below, whatever the driver writes.
    std::unique_ptr<char[]> buildInfo(new (std::nothrow) char[size + 1]());
    if (!buildInfo) {
        CLOG_E("%s: failed to alloc buildInfo", __FUNCTION__);
        return false;
    }
    status = loader->clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, buildInfo.get(), nullptr);
    if (status != CL_SUCCESS) {
        CLOG_E("%s, clGetProgramBuildInfo: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    CLOG_E("%s\n%s", "BuildProgram", buildInfo.get());
    return false;
}

// Writes the device binary of a program built earlier, looked up by the same path that was given
// to BuildCLFile. The result can be loaded again through BuildCLFile if binaryPath ends in .bin.
// The kernels created here are not used for the output; they confirm that the program is built and
// contains at least one kernel.
bool OpenCL::SaveBinary(const std::string& sourcePath, const std::string& binaryPath)
{
    if (sourcePath.empty()) {
        CLOG_E("%s, source file path is empty", __FUNCTION__);
        return false;
    }
    if (binaryPath.empty()) {
        CLOG_E("%s, binary file path is empty", __FUNCTION__);
        return false;
    }
    auto it = programs.find(sourcePath);
    if (it == programs.end()) {
        CLOG_E("%s, program not found: %s", __FUNCTION__, sourcePath.c_str());
        return false;
    }
    cl_program program = it->second;
    std::string n;
    cl_uint kernelCount = 0;
    cl_int status = loader->clCreateKernelsInProgram(program, 0, nullptr, &kernelCount);
    if (status != CL_SUCCESS || kernelCount == 0) {
        CLOG_E("%s, clCreateKernelsInProgram: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    std::unique_ptr<cl_kernel[]> kernelFuncs(new (std::nothrow) cl_kernel[kernelCount]());
    if (!kernelFuncs) {
        CLOG_E("%s: failed to alloc kernelFuncs", __FUNCTION__);
        return false;
    }
    // Releases the kernels on each return path below. It is declared after kernelFuncs and so
    // destroyed before it, while the array is still alive. The array starts zeroed, so entries
    // that were not filled in are skipped.
    struct KernelReleaser {
        OpenCLLoader* l;
        cl_kernel* k;
        cl_uint count;
        ~KernelReleaser()
        {
            for (cl_uint i = 0; i < count; ++i) {
                if (k[i] != nullptr) {
                    l->clReleaseKernel(k[i]);
                }
            }
        }
    } releaser{loader.get(), kernelFuncs.get(), kernelCount};
    status = loader->clCreateKernelsInProgram(program, kernelCount, kernelFuncs.get(), nullptr);
    if (status != CL_SUCCESS) {
        CLOG_E("%s, clCreateKernelsInProgram: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    size_t binarySize = 0;
    // One size_t is enough because the context is created for a single device; with more devices
    // OpenCL would return one size for each, and binaries would need as many pointers.
    status = loader->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size_t), &binarySize, nullptr);
    if (status != CL_SUCCESS || binarySize == 0) {
        CLOG_E("%s, clGetProgramInfo: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    std::unique_ptr<unsigned char[]> programBinary(new (std::nothrow) unsigned char[binarySize]);
    if (!programBinary) {
        CLOG_E("%s: failed to alloc programBinary", __FUNCTION__);
        return false;
    }
    unsigned char* binaries[1] = {programBinary.get()};
    status = loader->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(binaries), binaries, nullptr);
    if (status != CL_SUCCESS) {
        CLOG_E("%s, clGetProgramInfo: %s", __FUNCTION__, ErrName(status, n));
        return false;
    }
    FILE* file = fopen(binaryPath.c_str(), "wb");
    if (file == nullptr) {
        CLOG_E("%s, Failed to open file: %s", __FUNCTION__, binaryPath.c_str());
        return false;
    }
    size_t written = fwrite(programBinary.get(), 1, binarySize, file);
    // Buffered data may reach the disk only on closing, so a failed fclose counts as a failed
    // write. A file left incomplete is not removed.
    int closed = fclose(file);
    if (written != binarySize || closed != 0) {
        CLOG_E("%s, Failed to open file: %s", __FUNCTION__, binaryPath.c_str());
        return false;
    }
    return true;
}
}  // namespace QRX
