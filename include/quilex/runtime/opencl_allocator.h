#ifndef QUILEX_RUNTIME_OPENCL_ALLOCATOR_H
#define QUILEX_RUNTIME_OPENCL_ALLOCATOR_H
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_api.h"
#include "quilex/runtime/opencl_loader.h"

namespace QRX {
/* Turns host memory into OpenCL memory objects without copying it. Objects of
 * GetMemObj, GetClImage and plain buffers belong to the allocator until the
 * next Clear; objects of GetMemObjInterface belong to the caller, who gives
 * them back through ReleaseMemObj. */
class Allocator {
public:
    virtual ~Allocator() = default;
    virtual bool Init(const zva_algo_mem_allocator_t* table) = 0;
    virtual void SetLoader(OpenCLLoader* loader) = 0;
    virtual void* FastMalloc(size_t bytes) = 0;
    virtual void FastFree(void* address) = 0;
    virtual bool Flush(const void* address) = 0;
    virtual bool Invalidate(const void* address) = 0;
    virtual cl_mem GetMemObj(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                             bool ion) = 0;
    virtual cl_mem GetMemObj(cl_context context, zva_ibuf& ibuf, int32_t size, cl_mem_flags flags, bool ion) = 0;
    virtual cl_mem GetMemObjInterface(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                                      bool ion) = 0;
    virtual cl_mem GetMemObjInterface(cl_context context, zva_ibuf* ibuf, int32_t size, cl_mem_flags flags) = 0;
    virtual bool ReleaseMemObj(cl_mem mem) = 0;
    virtual cl_mem GetMemObjByAddr(const void* address) = 0;
    virtual cl_mem GetClImage(cl_context context, void* hostPtr, const cl_image_format& format,
                              const cl_image_desc& desc, cl_mem_flags flags) = 0;
    virtual void Clear() = 0;
};

/* Imports shared host allocations with the ARM memory-import extension (on a
 * host build without it: by mapping the allocation's file descriptor and
 * wrapping the mapping). A buffer inside an allocation is a sub-buffer of the
 * allocation, which is imported once per instance. */
class ZvAllocator : public Allocator {
public:
    ZvAllocator() = default;
    ~ZvAllocator() override;
    ZvAllocator(const ZvAllocator&) = delete;
    ZvAllocator& operator=(const ZvAllocator&) = delete;

    bool Init(const zva_algo_mem_allocator_t* table) override;
    void SetLoader(OpenCLLoader* loader) override;
    void* FastMalloc(size_t bytes) override;
    void FastFree(void* address) override;
    bool Flush(const void* address) override;
    bool Invalidate(const void* address) override;
    cl_mem GetMemObj(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                     bool ion) override;
    cl_mem GetMemObj(cl_context context, zva_ibuf& ibuf, int32_t size, cl_mem_flags flags, bool ion) override;
    cl_mem GetMemObjInterface(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                              bool ion) override;
    cl_mem GetMemObjInterface(cl_context context, zva_ibuf* ibuf, int32_t size, cl_mem_flags flags) override;
    bool ReleaseMemObj(cl_mem mem) override;
    cl_mem GetMemObjByAddr(const void* address) override;
    cl_mem GetClImage(cl_context context, void* hostPtr, const cl_image_format& format, const cl_image_desc& desc,
                      cl_mem_flags flags) override;
    void Clear() override;

    /* Number of shared allocations imported whole (kept until the next Clear). */
    size_t ParentImportCount() const { return parentImports.size(); }
    uint64_t TotalMalloc() const { return totalMalloc; }

protected:
    /* A plain buffer over host memory, kept until the next Clear. */
    cl_mem CreatePlainBuffer(cl_context context, const void* address, int32_t size, cl_mem_flags flags);
    /* The same buffer owned by the caller. */
    cl_mem CreatePlainBufferForCaller(cl_context context, const void* address, int32_t size, cl_mem_flags flags);
    /* Whether imports are possible; logs the missing entry point when not. */
    virtual bool ImportAvailable(const char* func, bool interfaceForm);
    /* Imports the whole shared allocation of ibuf (fd given) with flags. */
    virtual cl_mem ImportWhole(const char* func, cl_context context, zva_ibuf* ibuf, int fd, cl_mem_flags flags,
                               bool parent);
    /* The memory object of ibuf's buffer: a sub-buffer of the parent import
     * or, at offset 0, a whole import. Called under the mutex. */
    cl_mem ImportLocked(const char* func, cl_context context, zva_ibuf* ibuf, cl_mem_flags flags);
    void ReleaseObject(cl_mem mem);

    bool useSubBuffer = true;
    zva_algo_mem_allocator_t* hostAllocator = nullptr;
    OpenCLLoader* loader = nullptr;
    std::mutex allocatorMutex;
    std::unordered_map<int32_t, cl_mem> parentImports;
    std::unordered_map<const void*, cl_mem> memByAddr;
    std::list<cl_mem> createdBuffers;
    std::list<cl_mem> images;
    uint64_t totalMalloc = 0;
};

/* Imports shared host allocations as ION host pointers with the I/O-coherent
 * host cache policy. */
class ZvQualCommAllocator : public ZvAllocator {
public:
    ZvQualCommAllocator() = default;
    ~ZvQualCommAllocator() override = default;

    cl_mem GetMemObjInterface(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                              bool ion) override;
    cl_mem GetMemObjInterface(cl_context context, zva_ibuf* ibuf, int32_t size, cl_mem_flags flags) override;

protected:
    bool ImportAvailable(const char* func, bool interfaceForm) override;
    cl_mem ImportWhole(const char* func, cl_context context, zva_ibuf* ibuf, int fd, cl_mem_flags flags,
                       bool parent) override;
};

#if defined(QUILEX_HOST_BUILD)
/* A host build without the import extension imports a shared allocation
 * through one mapping of its file kept for every import of it. These drop
 * the kept mapping of the allocation of fd, or all of them (the mapping
 * itself goes with the last memory object made over it). */
void ForgetHostMappingOf(int fd);
void ForgetHostMappings();
#endif
}  // namespace QRX
#endif
