#ifndef QUILEX_RUNTIME_OPENCL_H
#define QUILEX_RUNTIME_OPENCL_H
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quilex/runtime/cl_errors.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_allocator.h"
#include "quilex/runtime/opencl_api.h"
#include "quilex/runtime/opencl_loader.h"

class ZVMat;

namespace QRX {
/* The process-wide OpenCL runtime: device, context, in-order queue, the
 * program of the external program file, the kernel cache, the work-size
 * tuning table, the allocator and the loader. */
class OpenCL {
public:
    enum ArgType : int32_t {
        Mem = 1,     /* MemArg: a memory object for the host data or the matrix */
        IBuf = 2,    /* MemArg whose data is a zva_ibuf pointer */
        Int = 3,
        UInt = 4,
        Value64 = 5, /* any 8-byte value */
        Float = 6,
        UShort = 7,
        ClMem = 8,   /* an existing cl_mem */
        Image = 9,   /* ClImageArg: an image made for the launch */
    };

    struct MemArg {
        void* data;
        int32_t size;
        cl_mem_flags flags;
        bool ion;
        ZVMat* mat;
    };

    struct ClImageArg {
        void* hostPtr;
        cl_mem inputBuf;
        cl_image_format imageFormat;
        cl_mem_object_type imageType;
        int32_t width;
        int32_t height;
        int32_t rowPitch;
        cl_mem_flags flags;
        uint64_t arraySize;
    };

    /* One kernel argument: a type code and its payload, 64 bytes. */
    struct Arg {
        int32_t type;
        union {
            MemArg mem;
            ClImageArg image;
            int32_t i;
            uint32_t u;
            uint64_t u64;
            float f;
            uint16_t us;
            cl_mem clMem;
            unsigned char raw[56];
        };
    };

    /* Work sizes of one launch. Owns its three arrays. */
    class WorkGroup {
    public:
        WorkGroup() = default;
        ~WorkGroup();
        WorkGroup(const WorkGroup&) = delete;
        WorkGroup& operator=(const WorkGroup&) = delete;

        /* Sets the global sizes (one per dimension) and fills the local ones
         * from the instance's divisor search. */
        template <typename... Sizes>
        bool SetGlobal(OpenCL* cl, Sizes... sizes)
        {
            const size_t values[] = {static_cast<size_t>(sizes)...};
            return SetGlobalSizes(cl, values, sizeof...(Sizes));
        }
        /* Replaces the local sizes when the instance accepts them. */
        template <typename... Sizes>
        bool SetLocal(OpenCL* cl, Sizes... sizes)
        {
            const size_t values[] = {static_cast<size_t>(sizes)...};
            return SetLocalSizes(cl, values, sizeof...(Sizes));
        }

        size_t workDim = 1;
        size_t fixedDim = 0;
        size_t* globalOffset = nullptr;
        size_t* globalSize = nullptr;
        size_t* localSize = nullptr;

    private:
        bool SetGlobalSizes(OpenCL* cl, const size_t* sizes, size_t count);
        bool SetLocalSizes(OpenCL* cl, const size_t* sizes, size_t count);
        size_t localCount_ = 0;
    };

    OpenCL();
    virtual ~OpenCL();
    OpenCL(const OpenCL&) = delete;
    OpenCL& operator=(const OpenCL&) = delete;

    virtual bool Init(OpenCLLoader* newLoader, bool enableProfiling);
    virtual bool GetLocalWorkSizes(const size_t* globalWorkSizes, size_t* localWorkSizes, size_t workDim,
                                   size_t fixedDim);
    virtual bool CheckLocalWorkSizes(const size_t* globalWorkSizes, const size_t* localWorkSizes, size_t workDim);
    virtual std::vector<size_t> GetAvailableLocalWorkSizes(const size_t* globalWorkSizes, size_t workDim);
    virtual bool Flush(const void* address);
    virtual bool Flush(zva_ibuf& ibuf);
    virtual bool Invalidate(const void* address);
    virtual bool Invalidate(zva_ibuf& ibuf);
    virtual bool Flush(ZVMat& mat);
    virtual bool Invalidate(ZVMat& mat);
    virtual bool BuildProgram(cl_program program);
    virtual void Profiling(const std::string& kernelName, const WorkGroup& workGroup, const size_t* globalSizes,
                           const size_t* localSizes, cl_event event);

    /* Flushes (invalidates) the CPU caches of two or more matrices in order;
     * stops at the first failure. */
    template <typename... Mats>
    bool Flush(ZVMat& first, ZVMat& second, Mats&... rest)
    {
        ZVMat* mats[] = {&first, &second, &rest...};
        return FlushEach(mats, 2 + sizeof...(Mats));
    }
    template <typename... Mats>
    bool Invalidate(ZVMat& first, ZVMat& second, Mats&... rest)
    {
        ZVMat* mats[] = {&first, &second, &rest...};
        return InvalidateEach(mats, 2 + sizeof...(Mats));
    }

    void Release();
    bool SetAllocator(Allocator* newAllocator, const zva_algo_mem_allocator_t* table);
    cl_context GetContext() const { return context; }
    cl_command_queue GetQueueGPU() const { return queue; }
    cl_program GetProgram();
    Allocator* GetAllocator() const { return allocator.get(); }
    OpenCLLoader* GetLoader() const { return loader.get(); }
    cl_device_id GetDevice() const { return device; }
    bool IsProfiling() const { return profiling; }
    bool IsInitialised() const { return initialised; }
    const std::string& GetCurrentProgramPath() const { return currentProgramPath; }

    bool BuildCLFile(const std::string& path);
    bool BuildSource(const std::string& path);
    bool BuildBinary(const std::string& path);
    bool SaveBinary(const std::string& sourcePath, const std::string& binaryPath);

    /* Kernel launch. */
    bool Call(const std::string& kernelName, WorkGroup& workGroup, Arg* args, size_t argCount);
    template <typename... Args>
    bool CallV(const std::string& kernelName, WorkGroup& workGroup, Args... args)
    {
        Arg packed[sizeof...(Args) > 0 ? sizeof...(Args) : 1] = {MakeArg(args)...};
        return Call(kernelName, workGroup, packed, sizeof...(Args));
    }
    cl_kernel GetKernelByName(cl_program program, const std::string& kernelName, int* status);
    bool GetLocalWorkSizeFromMap(const std::string& kernelName, const WorkGroup& workGroup, size_t* localSizes,
                                 size_t* globalSizes);
    std::vector<std::vector<size_t>> GetAllFactors(const size_t* globalWorkSizes, size_t workDim);
    std::vector<size_t> GetFactors(size_t value, size_t upperBound);
    bool IsKernelLocalMemSizeValid(uint64_t bytes) const { return localMemSize >= bytes; }
    size_t GetMaxWorkItemSizes(size_t index) const;
    uint64_t GetKernelDuration() const { return kernelDurationUs; }
    void SetSyncEnabled(bool enabled) { syncEnabled = enabled; }
    bool InsertOpenCLProfiling2DInfo(const std::string& kernelName, const std::vector<int>& sizes);

    /* Completion. */
    bool Finish();
    bool FinishAndInvalidate(const void* address);
    bool FinishAndInvalidate(zva_ibuf& ibuf);
    bool FinishAndInvalidate(ZVMat& mat);
    bool FinishAndReadBuffer(void* hostPtr, size_t size, cl_mem mem);
    bool clEnqueueReadBuffer(cl_bool blocking, size_t offset, size_t size, void* hostPtr, cl_mem mem,
                             cl_uint waitCount, const cl_event* waitList, cl_event* event);

    /* Memory objects, forwarded to the allocator. */
    cl_mem GetMemObj(const void* address, int32_t size, cl_mem_flags flags, bool ion);
    cl_mem GetMemObj(zva_ibuf* ibuf, int32_t size, cl_mem_flags flags);
    bool ReleaseMemObj(cl_mem mem);

    static Arg MakeArg(const MemArg& value);
    static Arg MakeArg(const ClImageArg& value);
    static Arg MakeArg(int value);
    static Arg MakeArg(unsigned int value);
    static Arg MakeArg(float value);
    static Arg MakeArg(unsigned short value);
    static Arg MakeArg(cl_mem value);

protected:
    bool FlushEach(ZVMat* const* mats, size_t count);
    bool InvalidateEach(ZVMat* const* mats, size_t count);
    /* Platform, device and device limits shared by both variants' Init; a
     * variant that tolerates failed device queries passes strictQueries false. */
    bool SelectDevice(const char* func, bool strictQueries, cl_platform_id* platformOut);
    /* Replaces the context (and the queue) with a new one on the selected
     * device; a failure is logged under `func`. */
    bool CreateContext(const char* func, const cl_context_properties* properties);
    bool CreateQueue(const char* func, bool useHook);

    std::mutex initMutex;
    bool initialised = false;
    std::unique_ptr<OpenCLLoader> loader;
    std::unordered_set<std::string> builtFiles;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    std::unordered_map<std::string, cl_program> programs;
    bool profiling = false;
    uint64_t maxComputeUnits = 0;
    uint64_t maxWorkGroupSize = 0;
    uint64_t maxWorkItemDims = 0;
    std::unique_ptr<size_t[]> maxWorkItemSizes;
    std::unique_ptr<Allocator> allocator;
    bool syncEnabled = false;
    std::string currentProgramPath;
    uint64_t kernelDurationUs = 0;
    std::map<std::string, cl_kernel> kernels;
    std::mutex kernelMutex;
    std::unordered_map<std::string, std::vector<size_t>> optimisedLws;
    uint64_t localMemSize = 0;
};

static_assert(sizeof(OpenCL::Arg) == 64, "a kernel argument record is 64 bytes");

/* The printf callback of the context. */
void CL_CALLBACK OpenCLPrintfCallback(const char* buffer, unsigned int length, size_t final, void* userData);
}  // namespace QRX
#endif
