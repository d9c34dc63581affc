/*
 * Turns host buffers into OpenCL memory objects and decides who must release them. A request
 * either wraps a plain pointer or takes the host's record of a buffer, reads its shared descriptor
 * and offset, and imports the whole shared allocation, cutting a sub-buffer out of it where the
 * buffer starts further in. Init and SetLoader have to come before the first allocation or import.
 * Objects kept in the allocator's own lists live until Clear or destruction, while the interface
 * calls leave theirs to the caller. In a host build, a process-wide cache of file mappings stands
 * in when the ARM import call is absent.
 */
#include "quilex/runtime/opencl_allocator.h"

#include <cerrno>
#include <cstring>
#include <new>

#if defined(QUILEX_HOST_BUILD)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>
#endif

#include "quilex/runtime/cl_errors.h"
#include "quilex/runtime/logger.h"

namespace QRX {
namespace {
const char* kAllocTag = "QUILEX_AP";

#define ALOG_E(...) Logger::E("QUILEX_AP", __VA_ARGS__)
#define ALOG_W(...) Logger::W("QUILEX_AP", __VA_ARGS__)

#if defined(QUILEX_HOST_BUILD)
/* A shared mapping of a host allocation, with one inaccessible page on each
 * side: a kernel that steps outside the allocation faults instead of
 * touching whatever lies next to the mapping. The mapping holds the
 * allocation's pages while any memory object made over it lives, also after
 * the allocation is freed (a kernel still queued then reads pages that are
 * still there). One mapping per allocation (file) serves every import of it
 * until the allocation is freed through the library or the call that handed
 * it in ends (ForgetHostMappings), so that its pages are mapped, touched and
 * unmapped once, not once per operator. */
struct HostMapping {
    // Start of the whole reserved range, guard pages included; munmap needs this address together
    // with span, not inner.
    void* reservation;
    size_t span;
    // First byte of the allocation, one page into the reservation. Memory objects are created over
    // this address.
    void* inner;
    // The size asked for, not rounded up. It is part of the lookup key, so importing the same file
    // with another size makes a second mapping.
    size_t size;
    dev_t dev;
    ino_t ino;
    int refs;  // the cache's, and one per memory object over it
};

// The mutex guards the reference counts as well as the list. A mapping that has left the list can
// still be referenced by memory objects, and their release callbacks change its count under this
// same mutex.
struct HostMappingCache {
    std::mutex mutex;
    std::vector<HostMapping*> mappings;  // those still serving imports
};

HostMappingCache& Mappings()
{
    static HostMappingCache* cache = new HostMappingCache;  // outlives every static destructor
    return *cache;
}

size_t PageSize()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

/* Under the cache mutex. */
void Unref(HostMapping* mapping)
{
    // The last reference unmaps the pages, and that can be either the cache's or a memory
    // object's, whichever goes later. The pointer must not be used after this call unless the
    // caller knows that another reference remains.
    if (--mapping->refs == 0) {
        munmap(mapping->reservation, mapping->span);
        delete mapping;
    }
}

/* A mapping of `size` bytes of fd with one reference for the caller, or null
 * (errno set). */
HostMapping* AcquireHostMapping(int fd, size_t size)
{
    // The file is identified by device and inode, not by descriptor number, so two descriptors of
    // the same allocation find the same mapping.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return nullptr;
    }
    HostMappingCache& cache = Mappings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (HostMapping* m : cache.mappings) {
        /* While the mapping lives it holds the file, so no other file has
         * its device and inode numbers. */
        if (m->dev == st.st_dev && m->ino == st.st_ino && m->size == size) {
            m->refs++;
            return m;
        }
    }
    // The count starts at 2: one reference for the cache list and one for the caller. The failure
    // paths below delete the record directly, whatever its count, because it is not in the list
    // yet.
    HostMapping* mapping = new (std::nothrow) HostMapping{nullptr, 0, nullptr, size, st.st_dev, st.st_ino, 2};
    if (mapping == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    const size_t page = PageSize();
    // The size is rounded up to full pages and two guard pages are added. With 4096-byte pages and
    // size 5000, that is 9095 / 4096 = 2 pages, so 8192 + 8192 = 16384 bytes. Guards work by page:
    // bytes 5000 to 8191 lie in the last mapped page, so an overrun faults only from byte 8192 on.
    mapping->span = (size + page - 1) / page * page + 2 * page;
    // Reserving the full range without access first makes sure that both neighbouring pages belong
    // to this mapping and that nothing else can be placed there.
    mapping->reservation = mmap(nullptr, mapping->span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping->reservation == MAP_FAILED) {
        delete mapping;
        return nullptr;
    }
    // MAP_FIXED replaces whatever is mapped at the target, which is harmless here because the
    // target lies inside the range just reserved. MAP_SHARED lets writes through the memory object
    // reach the allocation itself, not a private copy.
    mapping->inner = mmap(static_cast<char*>(mapping->reservation) + page, size, PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_FIXED, fd, 0);
    if (mapping->inner == MAP_FAILED) {
        // The caller prints errno, and munmap or delete could overwrite it, so the value of the
        // failed mmap is put back afterwards.
        int saved = errno;
        munmap(mapping->reservation, mapping->span);
        delete mapping;
        errno = saved;
        return nullptr;
    }
    cache.mappings.push_back(mapping);
    return mapping;
}

// Runs as the destructor callback of a memory object, and is also called directly with a null
// object when an import fails. It takes only the cache mutex, never the allocator's, so it can run
// inside clReleaseMemObject while Clear holds allocatorMutex.
void CL_CALLBACK ReleaseHostMapping(cl_mem, void* userData)
{
    HostMappingCache& cache = Mappings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    Unref(static_cast<HostMapping*>(userData));
}

/* Drops the cache's references of the mappings `drop` picks. */
template <typename Pick>
void Forget(Pick drop)
{
    HostMappingCache& cache = Mappings();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (auto it = cache.mappings.begin(); it != cache.mappings.end();) {
        // The predicate runs before Unref, because Unref may delete the mapping. The erase that
        // follows touches only the stored pointer, and a mapping still used by a memory object
        // stays mapped until its callback runs.
        if (drop(**it)) {
            Unref(*it);
            it = cache.mappings.erase(it);
        } else {
            ++it;
        }
    }
}
#endif

/* The host record of `address` for a cache call, or null (logged under the
 * caller's name) when there is no allocator, no lookup or no record. */
zva_ibuf* CacheTarget(const char* func, const zva_algo_mem_allocator_t* hostAllocator, const void* address)
{
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", func);
        return nullptr;
    }
    if (hostAllocator->get_ibuf == nullptr) {
        ALOG_E("%s: get_ibuf is null", func);
        return nullptr;
    }
    zva_ibuf* ibuf = getIBufByAddr(address);
    if (ibuf == nullptr) {
        ALOG_E("%s, get_ibuf: ibuf is null", func);
        return nullptr;
    }
    return ibuf;
}
}  // namespace

// Releases whatever Clear has not, warning about each address that still has an object. The OpenCL
// objects go before the host mappings are forgotten and the table is deleted. The mapping cache is
// shared by the whole process, so forgetting it here also makes other allocators map again on
// their next import.
ZvAllocator::~ZvAllocator()
{
    if (hostAllocator != nullptr) {
        for (const auto& entry : memByAddr) {
            ALOG_W("%s: addr(%p)'s clmem is not release.", "~ZvAllocator", entry.first);
        }
    } else {
        ALOG_E("%s: allocator is null", "~ZvAllocator");
    }
    for (auto& entry : memByAddr) {
        ReleaseObject(entry.second);
    }
    for (cl_mem mem : createdBuffers) {
        ReleaseObject(mem);
    }
    for (cl_mem mem : images) {
        ReleaseObject(mem);
    }
    for (auto& entry : parentImports) {
        ReleaseObject(entry.second);
    }
    memByAddr.clear();
    createdBuffers.clear();
    images.clear();
    parentImports.clear();
#if defined(QUILEX_HOST_BUILD)
    ForgetHostMappings();
#endif
    delete hostAllocator;
    hostAllocator = nullptr;
}

// Does nothing without a loader, yet the callers empty their lists afterwards. The loader
// therefore has to be set and alive when Clear or the destructor runs, or the objects are dropped
// without being released.
void ZvAllocator::ReleaseObject(cl_mem mem)
{
    if (mem != nullptr && loader != nullptr && loader->clReleaseMemObject != nullptr) {
        loader->clReleaseMemObject(mem);
    }
}

bool ZvAllocator::Init(const zva_algo_mem_allocator_t* table)
{
    if (table == nullptr) {
        ALOG_E("%s: allocator is null", __FUNCTION__);
        return false;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    zva_algo_mem_allocator_t* copy = new (std::nothrow) zva_algo_mem_allocator_t();
    if (copy == nullptr) {
        ALOG_E("%s: failed to alloc allocator", __FUNCTION__);
        return false;
    }
    // Only these three entries are taken over, and the other fields stay zero. Since the allocator
    // keeps its own copy, the caller's table need not outlive this call; a second Init replaces
    // the first copy.
    copy->mem_alloc = table->mem_alloc;
    copy->mem_free = table->mem_free;
    copy->get_ibuf = table->get_ibuf;
    delete hostAllocator;
    hostAllocator = copy;
    return true;
}

void ZvAllocator::SetLoader(OpenCLLoader* newLoader)
{
    // The loader is borrowed: the destructor calls through it but does not delete it.
    loader = newLoader;
}

// Returns null for zero bytes without logging. A new buffer has its cache invalidated before it is
// handed out; the result of that is ignored, so a refusal does not fail the allocation. Invalidate
// takes no lock itself, which is why it can be called while allocatorMutex is held.
void* ZvAllocator::FastMalloc(size_t bytes)
{
    if (bytes == 0) {
        return nullptr;
    }
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is null", __FUNCTION__);
        return nullptr;
    }
    if (loader == nullptr) {
        ALOG_E("%s: OpenCL loader is null", __FUNCTION__);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    zva_mem_attr_t attr = {0, 1};
    void* address = (hostAllocator->mem_alloc != nullptr)
                        ? hostAllocator->mem_alloc(static_cast<uint32_t>(bytes), kAllocTag, &attr)
                        : nullptr;
    if (address == nullptr) {
        ALOG_E("%s: failed to alloc buffer of size %zu", __FUNCTION__, bytes);
        return nullptr;
    }
    (void)Invalidate(address);
    // A running sum of the bytes requested; FastFree does not lower it.
    totalMalloc += bytes;
    return address;
}

void ZvAllocator::FastFree(void* address)
{
    if (address == nullptr) {
        return;
    }
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is null", __FUNCTION__);
        return;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
#if defined(QUILEX_HOST_BUILD)
    // This must come before mem_free: the mapping is found by calling fstat on the allocation's
    // descriptor, which needs the record and the descriptor to be still valid.
    zva_ibuf* ibuf = hostAllocator->get_ibuf != nullptr ? hostAllocator->get_ibuf(address) : nullptr;
    if (ibuf != nullptr && ibuf->getShareFD != nullptr) {
        ForgetHostMappingOf(ibuf->getShareFD(ibuf));
    }
#endif
    if (hostAllocator->mem_free != nullptr) {
        hostAllocator->mem_free(address, kAllocTag, nullptr);
    }
}

/* The host's cache calls report done in bit 0; a refusal is passed on. */
bool ZvAllocator::Flush(const void* address)
{
    zva_ibuf* ibuf = CacheTarget(__FUNCTION__, hostAllocator, address);
    // Only bit 0 of the result counts: a return of 3 means done, a return of 2 means refused. A
    // missing record also gives false.
    return ibuf != nullptr && (ibuf->flush(ibuf) & 1) != 0;
}

bool ZvAllocator::Invalidate(const void* address)
{
    zva_ibuf* ibuf = CacheTarget(__FUNCTION__, hostAllocator, address);
    return ibuf != nullptr && (ibuf->invalidate(ibuf) & 1) != 0;
}

// The allocator owns the result and releases it in Clear or the destructor, so the caller must not
// release it. Nothing is looked up first: two calls with the same address make two buffers.
cl_mem ZvAllocator::CreatePlainBuffer(cl_context context, const void* address, int32_t size, cl_mem_flags flags)
{
    cl_mem mem = CreatePlainBufferForCaller(context, address, size, flags);
    if (mem == nullptr) {
        ALOG_E("[GPU]:create %p error.", address);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    createdBuffers.push_back(mem);
    return mem;
}

// Same as CreatePlainBuffer but without recording the object, so the caller has to release it.
cl_mem ZvAllocator::CreatePlainBufferForCaller(cl_context context, const void* address, int32_t size,
                                               cl_mem_flags flags)
{
    if (address == nullptr) {
        ALOG_E("Input cpuBuf is nullptr.");
        return nullptr;
    }
    if (loader == nullptr || loader->clCreateBuffer == nullptr) {
        ALOG_E("%s: OpenCL loader is null", "GetMemObj");
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    // Going through uint32_t keeps a size with the top bit set from being sign-extended:
    // -2147483648 becomes 2147483648, where a direct cast to a 64-bit size_t would give an
    // enormous value.
    cl_mem mem = loader->clCreateBuffer(context, flags, static_cast<size_t>(static_cast<uint32_t>(size)),
                                        const_cast<void*>(address), &status);
    if (status != CL_SUCCESS) {
        ALOG_E("[GPU]:create %p error. status = %d", address, status);
        if (mem != nullptr) {
            loader->clReleaseMemObject(mem);
        }
        return nullptr;
    }
    return mem;
}

// Reads the loader without checking it, so callers test it for null first. interfaceForm affects
// only the wording of the log message.
bool ZvAllocator::ImportAvailable(const char* func, bool interfaceForm)
{
    if (loader->clImportMemoryARM != nullptr) {
        return true;
    }
#if defined(QUILEX_HOST_BUILD)
    /* A host build imports by mapping the allocation's descriptor instead. */
    (void)func;
    (void)interfaceForm;
    return true;
#else
    ALOG_E(interfaceForm ? "%s: clImportMemoryARM is nullptr" : "%s: clImportMemoryARM is null", func);
    return false;
#endif
}

// Makes one object over the full shared size, ignoring the buffer's own offset, and returns null
// on any failure. The caller holds allocatorMutex and becomes responsible for storing or handing
// out the result.
cl_mem ZvAllocator::ImportWhole(const char* func, cl_context context, zva_ibuf* ibuf, int fd, cl_mem_flags flags,
                                bool /*parent*/)
{
    size_t size = ibuf->getShareSize(ibuf);
    cl_int status = CL_SUCCESS;
    cl_mem mem = nullptr;
    if (loader->clImportMemoryARM != nullptr) {
        // The property list is pairs of name and value closed by a zero. For a DMA-BUF import the
        // memory argument is a pointer to the descriptor, not the descriptor cast to a pointer.
        const cl_import_properties_arm properties[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
        int memoryFd = fd;
        mem = loader->clImportMemoryARM(context, flags, properties, &memoryFd, size, &status);
    } else {
#if defined(QUILEX_HOST_BUILD)
        HostMapping* mapping = AcquireHostMapping(fd, size);
        if (mapping == nullptr) {
            ALOG_E("%s, mmap of fd %d failed: %s", func, fd, strerror(errno));
            return nullptr;
        }
        // OpenCL does not allow CL_MEM_USE_HOST_PTR together with the alloc or copy host pointer
        // flags, so those two are removed before it is added.
        cl_mem_flags hostFlags = (flags & ~(CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR)) | CL_MEM_USE_HOST_PTR;
        mem = loader->clCreateBuffer(context, hostFlags, size, mapping->inner, &status);
        // The callback takes over the mapping reference obtained above, so an object without a
        // registered callback cannot be kept: nothing would ever drop that reference. On failure
        // the object is released first and then the reference is given back by hand; the cache's
        // own reference stays.
        if (mem == nullptr || status != CL_SUCCESS || loader->clSetMemObjectDestructorCallback == nullptr ||
            loader->clSetMemObjectDestructorCallback(mem, ReleaseHostMapping, mapping) != CL_SUCCESS) {
            if (mem != nullptr) {
                loader->clReleaseMemObject(mem);
                mem = nullptr;
                if (status == CL_SUCCESS) {
                    // Creation itself succeeded and only the callback failed, so an error is set
                    // here to make the check below report it.
                    status = CL_OUT_OF_RESOURCES;
                }
            }
            ReleaseHostMapping(nullptr, mapping);
        }
#else
        return nullptr;
#endif
    }
    if (status != CL_SUCCESS) {
        ALOG_E("%s, clImportMemoryARM: %s", func, OpenCLErrToString(status).c_str());
        if (mem != nullptr) {
            loader->clReleaseMemObject(mem);
        }
        return nullptr;
    }
    if (mem == nullptr) {
        ALOG_E("%s, memory object is null", func);
        return nullptr;
    }
    return mem;
}

// Must be called with allocatorMutex held, because it reads and fills parentImports. The mutex is
// not recursive, so this function and the imports it calls must not lock it again.
cl_mem ZvAllocator::ImportLocked(const char* func, cl_context context, zva_ibuf* ibuf, cl_mem_flags flags)
{
    int fd = ibuf->getShareFD(ibuf);
    // Descriptor 0 is rejected along with negative ones.
    if (fd < 1) {
        ALOG_E("%s, getShareFD: shared fd is invalid", func);
        return nullptr;
    }
    uint32_t offset = ibuf->getShareOffset(ibuf);
    int32_t shareId = ibuf->getShareId(ibuf);
    // Buffers that share an allocation share one import, keyed by share id. For example, with id 7
    // and buffers at offsets 4096 and 8192, the first call imports the allocation and stores it
    // under 7; the second finds it and only creates its sub-buffer. When this condition fails, the
    // allocation is imported with the caller's flags and not stored in parentImports.
    if (offset != 0 && useSubBuffer) {
        cl_mem parent = nullptr;
        auto it = parentImports.find(shareId);
        if (it != parentImports.end()) {
            parent = it->second;
        } else {
            // The parent is opened for reading and writing whatever this caller asked for, since a
            // later sub-buffer may need other access and a sub-buffer cannot widen its parent's
            // access.
            parent = ImportWhole(func, context, ibuf, fd, CL_MEM_READ_WRITE, true);
            if (parent == nullptr) {
                return nullptr;
            }
            parentImports[shareId] = parent;
        }
        // OpenCL requires the offset to meet the device's base address alignment; otherwise
        // creation fails and null is returned. The parent stays in parentImports even then, for
        // the next buffer of the allocation.
        cl_buffer_region region = {offset, ibuf->getSize(ibuf)};
        cl_int status = CL_SUCCESS;
        cl_mem sub = loader->clCreateSubBuffer(parent, flags, CL_BUFFER_CREATE_TYPE_REGION, &region, &status);
        if (status != CL_SUCCESS || sub == nullptr) {
            ALOG_E("%s, clCreateSubBuffer: %s", func, OpenCLErrToString(status).c_str());
            if (sub != nullptr) {
                loader->clReleaseMemObject(sub);
            }
            return nullptr;
        }
        return sub;
    }
    return ImportWhole(func, context, ibuf, fd, flags, false);
}

// With ion set, the object is cached by address and belongs to the allocator: later calls return
// the same one until Clear, whatever flags they pass. Without ion, the pointer is wrapped in a new
// plain buffer that the allocator also owns.
cl_mem ZvAllocator::GetMemObj(cl_context context, const void* address, int32_t size, cl_mem_flags flags, bool ion)
{
    if (!ion) {
        return CreatePlainBuffer(context, address, size, flags);
    }
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", __FUNCTION__);
        return nullptr;
    }
    if (hostAllocator->get_ibuf == nullptr) {
        ALOG_E("%s: get_ibuf is null", __FUNCTION__);
        return nullptr;
    }
    if (loader == nullptr) {
        ALOG_E("%s: OpenCL loader is null", __FUNCTION__);
        return nullptr;
    }
    if (!ImportAvailable(__FUNCTION__, false)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    auto it = memByAddr.find(address);
    if (it != memByAddr.end()) {
        return it->second;
    }
    zva_ibuf* ibuf = getIBufByAddr(address);
    if (ibuf == nullptr) {
        ALOG_E("%s, buf: %p, get_ibuf: ibuf is null", __FUNCTION__, address);
        return nullptr;
    }
    cl_mem mem = ImportLocked(__FUNCTION__, context, ibuf, flags);
    // Failures are not cached, so the next call for this address tries the import again.
    if (mem != nullptr) {
        memByAddr[address] = mem;
    }
    return mem;
}

cl_mem ZvAllocator::GetMemObj(cl_context context, zva_ibuf& ibuf, int32_t /*size*/, cl_mem_flags flags, bool ion)
{
    if (!ion) {
        ALOG_E("%s: ibuffer is not ion buffer.", __FUNCTION__);
        return nullptr;
    }
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", __FUNCTION__);
        return nullptr;
    }
    if (loader == nullptr) {
        ALOG_E("%s: OpenCL loader is null", __FUNCTION__);
        return nullptr;
    }
    if (!ImportAvailable(__FUNCTION__, false)) {
        return nullptr;
    }
    // The address from the record is the cache key, so this overload and the address form share
    // their entries. A null address cannot serve as a key and is refused.
    const void* address = ibuf.getAddr(&ibuf);
    if (address == nullptr) {
        ALOG_E("%s: iBuf->getAddr is null", __FUNCTION__);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    auto it = memByAddr.find(address);
    if (it != memByAddr.end()) {
        return it->second;
    }
    cl_mem mem = ImportLocked(__FUNCTION__, context, &ibuf, flags);
    if (mem != nullptr) {
        memByAddr[address] = mem;
    }
    return mem;
}

// The caller owns the result and returns it through ReleaseMemObj; it is not entered in the
// per-address cache or the list of plain buffers.
cl_mem ZvAllocator::GetMemObjInterface(cl_context context, const void* address, int32_t size, cl_mem_flags flags,
                                       bool ion)
{
    if (!ion) {
        return CreatePlainBufferForCaller(context, address, size, flags);
    }
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", __FUNCTION__);
        return nullptr;
    }
    if (hostAllocator->get_ibuf == nullptr) {
        ALOG_E("%s: get_ibuf is null", __FUNCTION__);
        return nullptr;
    }
    if (loader == nullptr) {
        ALOG_E("%s: OpenCL loader is null", __FUNCTION__);
        return nullptr;
    }
    if (!ImportAvailable(__FUNCTION__, false)) {
        return nullptr;
    }
    zva_ibuf* ibuf = getIBufByAddr(address);
    if (ibuf == nullptr) {
        ALOG_E("%s, buf: %p, get_ibuf: ibuf is null", __FUNCTION__, address);
        return nullptr;
    }
    // allocatorMutex must not be held here, because the overload called takes it.
    return GetMemObjInterface(context, ibuf, size, flags);
}

cl_mem ZvAllocator::GetMemObjInterface(cl_context context, zva_ibuf* ibuf, int32_t /*size*/, cl_mem_flags flags)
{
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", __FUNCTION__);
        return nullptr;
    }
    if (hostAllocator->get_ibuf == nullptr || ibuf == nullptr || loader == nullptr) {
        ALOG_E("%s: get_ibuf:%p, cl:%p, ibuf:%p", __FUNCTION__, reinterpret_cast<void*>(hostAllocator->get_ibuf),
               static_cast<void*>(loader), static_cast<void*>(ibuf));
        return nullptr;
    }
    if (!ImportAvailable(__FUNCTION__, true)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    // The object goes straight to the caller, but a parent imported on the way is still kept in
    // parentImports and released by Clear.
    return ImportLocked(__FUNCTION__, context, ibuf, flags);
}

// Meant for objects the caller owns. It does not look at the allocator's lists, so passing an
// object from GetMemObj would leave a stale pointer that Clear releases a second time.
bool ZvAllocator::ReleaseMemObj(cl_mem mem)
{
    if (mem == nullptr || loader == nullptr || loader->clReleaseMemObject == nullptr) {
        return false;
    }
    cl_int status = loader->clReleaseMemObject(mem);
    if (status != CL_SUCCESS) {
        ALOG_E("clReleaseMemObject %p fail:%d", static_cast<void*>(mem), status);
        return false;
    }
    return true;
}

cl_mem ZvAllocator::GetMemObjByAddr(const void* address)
{
    auto it = memByAddr.find(address);
    return (it != memByAddr.end()) ? it->second : nullptr;
}

cl_mem ZvAllocator::GetClImage(cl_context context, void* hostPtr, const cl_image_format& format,
                               const cl_image_desc& desc, cl_mem_flags flags)
{
    if (loader == nullptr || loader->clCreateImage == nullptr) {
        ALOG_E("[GPU]:clCreateImage error.");
        return nullptr;
    }
    cl_int status = CL_SUCCESS;
    cl_mem image = loader->clCreateImage(context, flags, &format, &desc, hostPtr, &status);
    if (image == nullptr) {
        ALOG_E("[GPU]:clCreateImage error.");
        return nullptr;
    }
    // The image now belongs to the allocator and is released by Clear or the destructor, not by
    // the caller.
    std::lock_guard<std::mutex> lock(allocatorMutex);
    images.push_back(image);
    return image;
}

// Ends every object the allocator owns, so handles obtained earlier from GetMemObj or GetClImage
// must not be used afterwards. The table and the loader stay, and so do the host build's cached
// mappings, which the next import of the same allocation can reuse. Without a host table nothing
// is released.
void ZvAllocator::Clear()
{
    std::lock_guard<std::mutex> lock(allocatorMutex);
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is null", __FUNCTION__);
        return;
    }
    for (cl_mem mem : images) {
        ReleaseObject(mem);
    }
    images.clear();
    for (auto& entry : memByAddr) {
        ReleaseObject(entry.second);
    }
    memByAddr.clear();
    for (cl_mem mem : createdBuffers) {
        ReleaseObject(mem);
    }
    createdBuffers.clear();
    /* Whole imports of shared allocations go too: the host may free an
     * allocation once its launches have finished, and the next one comes
     * with a new id, so a kept import would pin the old allocation's memory
     * for the rest of the engine's life, one more per allocation. A
     * sub-buffer that a caller still owns keeps its parent alive itself. */
    for (auto& entry : parentImports) {
        ReleaseObject(entry.second);
    }
    parentImports.clear();
}

/* ---- Qualcomm ION host pointers ---- */

bool ZvQualCommAllocator::ImportAvailable(const char*, bool)
{
    // This variant imports through clCreateBuffer with an ION host pointer, so the ARM entry point
    // is not needed.
    return true;
}

// The caller's flags are ignored here, since the buffer needs the two host pointer flags below; a
// sub-buffer cut from it still gets the caller's flags.
cl_mem ZvQualCommAllocator::ImportWhole(const char* func, cl_context context, zva_ibuf* ibuf, int fd,
                                        cl_mem_flags /*flags*/, bool parent)
{
    /* The record describes the whole shared allocation, so its host pointer
     * is the allocation's start: the buffer's address less its offset. */
    char* address = static_cast<char*>(ibuf->getAddr(ibuf));
    if (parent && address != nullptr) {
        // For example, a buffer at 0x5000 with offset 0x1000 gives 0x4000 as the start of the
        // allocation. Only a parent import needs this step.
        address -= ibuf->getShareOffset(ibuf);
    }
    cl_mem_ion_host_ptr ion = {};
    ion.ext_host_ptr.allocation_type = CL_MEM_ION_HOST_PTR_QCOM;
    ion.ext_host_ptr.host_cache_policy = CL_MEM_HOST_IOCOHERENT_QCOM;
    ion.ion_filedesc = fd;
    ion.ion_hostptr = address;
    cl_int status = CL_SUCCESS;
    // The host pointer argument is the address of the ION descriptor structure, not of the data;
    // the Qualcomm flag tells the driver to read it that way.
    cl_mem mem = loader->clCreateBuffer(context, CL_MEM_USE_HOST_PTR | CL_MEM_EXT_HOST_PTR_QCOM,
                                        ibuf->getShareSize(ibuf), &ion, &status);
    if (status != CL_SUCCESS) {
        ALOG_E("%s, clCreateBuffer: %s", func, OpenCLErrToString(status).c_str());
        if (mem != nullptr) {
            loader->clReleaseMemObject(mem);
        }
        return nullptr;
    }
    if (mem == nullptr) {
        ALOG_E("%s, memory object is null", func);
        return nullptr;
    }
    return mem;
}

/* The caller owns what these return, so the per-address cache of the launch
 * objects is not consulted: handing out a cached object would have it
 * released twice, by the caller and by the next Clear. */
cl_mem ZvQualCommAllocator::GetMemObjInterface(cl_context context, const void* address, int32_t size,
                                               cl_mem_flags flags, bool ion)
{
    return ZvAllocator::GetMemObjInterface(context, address, size, flags, ion);
}

cl_mem ZvQualCommAllocator::GetMemObjInterface(cl_context context, zva_ibuf* ibuf, int32_t /*size*/,
                                               cl_mem_flags flags)
{
    if (hostAllocator == nullptr) {
        ALOG_E("%s: allocator is empty", __FUNCTION__);
        return nullptr;
    }
    // get_ibuf is not required here because the record is already at hand.
    if (ibuf == nullptr || loader == nullptr) {
        ALOG_E("%s: cl:%p, ibuf:%p", __FUNCTION__, static_cast<void*>(loader), static_cast<void*>(ibuf));
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(allocatorMutex);
    return ImportLocked(__FUNCTION__, context, ibuf, flags);
}

#if defined(QUILEX_HOST_BUILD)
void ForgetHostMappingOf(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        return;
    }
    // Matches by file, so mappings of every size made from this allocation are dropped from the
    // cache. Those still under a live memory object remain mapped until it is destroyed.
    Forget([&](const HostMapping& m) { return m.dev == st.st_dev && m.ino == st.st_ino; });
}

void ForgetHostMappings()
{
    Forget([](const HostMapping&) { return true; });
}
#endif

}  // namespace QRX
