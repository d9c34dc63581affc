/* The forwarding OpenCL library of the tests (see clforward.h). */
#define CL_TARGET_OPENCL_VERSION 200
#include <CL/cl.h>
#include <CL/cl_ext.h>
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clforward.h"

// C linkage keeps the plain OpenCL names, so a caller resolves them here as it would in a real
// library. Default visibility exports them even when the rest is compiled hidden.
#define QXFWD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Held while the maps in State are read or changed, but not across a call into the real driver.
std::recursive_mutex g_mutex;

// Declared early because an initializer inside State calls it.
int GuardFromEnvironment();

// Holds what the control functions set and what the forwarded calls leave behind. An empty string,
// a zero or false means that the real driver's answer is passed on unchanged, except for the
// vendor, which has a flag of its own.
struct State {
    std::string vendor;
    // Needed apart from the string, so that an empty vendor can be set as an override too.
    bool hasVendor = false;
    bool gpu = false;
    std::string extraExtensions;
    size_t maxItem = 0;
    size_t maxGroup = 0;
    bool offerImport = false;
    bool decoy = false;
    size_t localMem = 0;
    // Evaluated whenever a State is built, so a reset returns to the mode the environment asks
    // for.
    int guard = GuardFromEnvironment();
    // One planned failure. The count drops with each call of the function, and the status is
    // returned when it reaches zero.
    struct Fail {
        int remaining;
        cl_int status;
    };
    // Keyed by function name, so each name has at most one failure pending.
    std::map<std::string, Fail> fails;
    std::map<std::string, int> counts;
    std::map<std::string, std::string> last;
    // Maps each object created here to its kind, such as "mem" or "kernel". An entry left over at
    // the end of a test is an object that was not released.
    std::map<const void*, std::string> live;
    std::map<const void*, int> retains; /* references taken by clRetainMemObject on live objects */
    int badReleases = 0;
};

State& S()
{
    // Allocated once and not deleted, so calls that arrive while static objects are being
    // destroyed at exit still find it.
    static State* state = new State();
    return *state;
}

void* Real()
{
    // Opened on first use and kept open. RTLD_LOCAL keeps the real library's symbols, which have
    // the same names as the exports here, out of the global lookup.
    static void* handle = dlopen(QXFWD_REAL_OPENCL, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "clforward: cannot open %s: %s\n", QXFWD_REAL_OPENCL, dlerror());
        std::abort();
    }
    return handle;
}

// Looks the function up in the real library's handle, so the result is the driver's function and
// not the export of the same name in this library. A missing symbol ends the process, as there
// would be nothing to forward to.
template <typename Fn>
Fn RealFn(const char* name)
{
    void* address = dlsym(Real(), name);
    if (address == nullptr) {
        std::fprintf(stderr, "clforward: the real OpenCL has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Fn>(address);
}

// Takes the function's type from the OpenCL header and its name from the same token, so signature
// and symbol cannot drift apart.
#define REAL(name) (RealFn<decltype(&::name)>(#name))

/* Counts the call; true (with the status) when it is to fail. */
bool Enter(const char* name, cl_int* status)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    State& s = S();
    // Counted before the failure is looked up, so a call that is made to fail counts as well.
    s.counts[name]++;
    auto it = s.fails.find(name);
    if (it != s.fails.end()) {
        // With a count of 3, two calls pass while it drops to 1, and the third brings it to 0 and
        // fails. The entry is then erased, so the fourth call passes again.
        if (--it->second.remaining == 0) {
            *status = it->second.status;
            s.fails.erase(it);
            return true;
        }
    }
    return false;
}

// Keeps only the latest text for each name; an earlier call's text is overwritten.
void Record(const char* name, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    S().last[name] = text;
}

void Track(const void* object, const char* kind)
{
    // A failed create call yields null, so callers can pass the result on without testing it
    // first.
    if (object == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Assignment also covers a driver that hands out the address of a destroyed object again.
    S().live[object] = kind;
}

/* False for an object that is not alive: the release is not forwarded. */
bool Untrack(const void* object)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    auto it = S().live.find(object);
    if (it == S().live.end()) {
        // Counted here so that a test can detect a double release even if the caller ignores the
        // status it gets.
        S().badReleases++;
        return false;
    }
    auto retained = S().retains.find(object);
    // Retained references are used up before the creation reference. After two retains, three
    // releases succeed, the third one ends the tracking, and a fourth counts as bad.
    if (retained != S().retains.end()) {
        if (--retained->second == 0) {
            S().retains.erase(retained);
        }
        return true;  // a retained reference goes; the object lives on
    }
    S().live.erase(it);
    return true;
}

std::string Hex(uint64_t v)
{
    // The longest result has "0x", 16 digits and the terminator, 19 characters in all, so it fits.
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

std::string Ptr(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", p);
    return text;
}

/* ---- guarded memory ----
 * In a guard mode every mapping made here lies between two inaccessible
 * pages, and the memory of a buffer the caller lets the driver allocate is
 * such a mapping, with the buffer at its end (its last byte is followed by an
 * inaccessible page) or at its start (its first byte follows one). Kernels
 * run on the CPU, so a kernel stepping outside its buffer faults. */

const size_t kPage = 4096;

// Accepts exactly "end" and "start"; an unset variable or any other text leaves the guard off.
int GuardFromEnvironment()
{
    const char* mode = std::getenv("QUILEX_GUARD");
    if (mode != nullptr && std::strcmp(mode, "end") == 0) {
        return QXFWD_GUARD_END;
    }
    if (mode != nullptr && std::strcmp(mode, "start") == 0) {
        return QXFWD_GUARD_START;
    }
    return QXFWD_GUARD_OFF;
}

/* A mapping and what releases it. */
struct Mapping {
    // Start of the whole mapping, including the inaccessible pages, and not the buffer's first
    // byte. Null means there is nothing to unmap.
    void* address;
    size_t size;
    cl_mem parent;  // released with the mapping (null: none)
};

// Runs as the driver's destructor callback, and is also called directly on failure paths, where no
// memory object exists; the first argument is therefore unused. It deletes the record, so it must
// run once for each one.
void CL_CALLBACK Unmap(cl_mem, void* data)
{
    Mapping* m = static_cast<Mapping*>(data);
    if (m->address != nullptr) {
        munmap(m->address, m->size);
    }
    if (m->parent != nullptr) {
        // Goes straight to the driver because the reference was taken the same way. The exported
        // function would count the call and could see a bad release.
        REAL(clReleaseMemObject)(m->parent);
    }
    delete m;
}

// Rounds up to whole pages: 1 and 4096 both give 4096, 5000 gives 8192, and 0 stays 0.
size_t Pages(size_t size)
{
    return (size + kPage - 1) / kPage * kPage;
}

/* `size` bytes of fd (or anonymous memory for fd -1) mapped between two
 * inaccessible pages; the address of the first byte, or null. */
uint8_t* MapGuarded(int fd, size_t size, Mapping* record)
{
    // For 5000 bytes this is 8192 + 2 * 4096 = 16384. The first and last page of the range keep
    // the PROT_NONE of the reservation.
    record->size = Pages(size) + 2 * kPage;
    record->address = mmap(nullptr, record->size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (record->address == MAP_FAILED) {
        // MAP_FAILED is not a null pointer, and Unmap skips only null, so the failure is stored as
        // null.
        record->address = nullptr;
        return nullptr;
    }
    uint8_t* inner = static_cast<uint8_t*>(record->address) + kPage;
    int sharing = fd >= 0 ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS;
    // MAP_FIXED replaces the middle of the reservation without giving up the range around it. On
    // failure the record keeps the reservation's address, and the caller's Unmap releases it.
    if (mmap(inner, fd >= 0 ? size : Pages(size), PROT_READ | PROT_WRITE, sharing | MAP_FIXED, fd, 0) == MAP_FAILED) {
        return nullptr;
    }
    return inner;
}

cl_mem CreateOverHost(cl_context context, cl_mem_flags flags, size_t size, void* host, Mapping* record,
                      cl_int* status)
{
    // The memory already exists, so flags asking the driver to allocate or copy contradict
    // CL_MEM_USE_HOST_PTR, and the extension flag would make it read the pointer as a descriptor.
    flags &= ~static_cast<cl_mem_flags>(CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR | CL_MEM_EXT_HOST_PTR_QCOM);
    cl_mem mem = REAL(clCreateBuffer)(context, flags | CL_MEM_USE_HOST_PTR, size, host, status);
    if (mem == nullptr) {
        // This function takes over the record whatever happens: it is released here when creation
        // fails, and otherwise by the callback. Callers must not touch it afterwards.
        Unmap(nullptr, record);
        return nullptr;
    }
    // The driver runs the callback when the object is finally destroyed, not at the first release,
    // so the mapping outlasts queued work that still uses the buffer.
    REAL(clSetMemObjectDestructorCallback)(mem, Unmap, record);
    return mem;
}

/* A buffer over a fresh shared mapping of fd, as a driver importing the
 * allocation would see it (in a guard mode between inaccessible pages). */
cl_mem BufferOverFd(cl_context context, cl_mem_flags flags, int fd, size_t size, cl_int* status)
{
    // The size given here serves the plain mapping; MapGuarded replaces it with the size of its
    // whole reservation.
    Mapping* record = new Mapping{nullptr, size, nullptr};
    void* address = nullptr;
    // Both guard modes take the same path, since the buffer covers the descriptor's memory from
    // offset 0 and is not moved inside it.
    if (qxfwd_guard() != QXFWD_GUARD_OFF) {
        address = MapGuarded(fd, size, record);
    } else {
        address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The address is stored only on success, so that Unmap does not try to unmap MAP_FAILED.
        record->address = address != MAP_FAILED ? address : nullptr;
    }
    // MapGuarded reports failure with null and mmap with MAP_FAILED, so both are tested.
    if (address == nullptr || address == MAP_FAILED) {
        Unmap(nullptr, record);
        // OpenCL lets the caller pass null for the status, so each write to it in these helpers is
        // guarded.
        if (status != nullptr) {
            *status = CL_INVALID_VALUE;
        }
        return nullptr;
    }
    return CreateOverHost(context, flags, size, address, record, status);
}

/* A buffer the driver would allocate, over guarded host memory. */
cl_mem GuardedBuffer(cl_context context, cl_mem_flags flags, size_t size, const void* hostPtr, cl_int* status)
{
    Mapping* record = new Mapping{nullptr, 0, nullptr};
    uint8_t* inner = MapGuarded(-1, size, record);
    if (inner == nullptr) {
        Unmap(nullptr, record);
        if (status != nullptr) {
            *status = CL_MEM_OBJECT_ALLOCATION_FAILURE;
        }
        return nullptr;
    }
    // In the end mode 5000 bytes lie in 8192 mapped bytes and start at 8192 - 5000 = 3192, so the
    // byte after the last one is in the inaccessible page.
    uint8_t* start = qxfwd_guard() == QXFWD_GUARD_END ? inner + Pages(size) - size : inner;
    // The copy has to be made here, because CreateOverHost removes the copy flag and the driver
    // only sees finished memory.
    if ((flags & CL_MEM_COPY_HOST_PTR) != 0 && hostPtr != nullptr) {
        std::memcpy(start, hostPtr, size);
    }
    return CreateOverHost(context, flags, size, start, record, status);
}

/* In a guard mode a buffer may start anywhere inside a host allocation, so a
 * sub-buffer whose origin the device cannot take is made over the parent's
 * host memory instead (holding a reference of the parent). Null with
 * *handled false: the driver makes the sub-buffer. */
cl_mem GuardedSubBuffer(cl_mem parent, cl_mem_flags flags, const cl_buffer_region* region, cl_int* status,
                        bool* handled)
{
    *handled = false;
    // Without a guard the parent's memory is not shifted, so the driver's own sub-buffers are
    // enough.
    if (qxfwd_guard() == QXFWD_GUARD_OFF) {
        return nullptr;
    }
    cl_context context = nullptr;
    uint8_t* host = nullptr;
    size_t parentSize = 0;
    cl_mem_flags parentFlags = 0;
    cl_device_id device = nullptr;
    cl_uint alignBits = 0;
    // If any query fails, the driver gets the original request. The device query has room for a
    // single device, so a context with several fails it and takes that way too.
    if (REAL(clGetMemObjectInfo)(parent, CL_MEM_CONTEXT, sizeof(context), &context, nullptr) != CL_SUCCESS ||
        REAL(clGetMemObjectInfo)(parent, CL_MEM_HOST_PTR, sizeof(host), &host, nullptr) != CL_SUCCESS ||
        REAL(clGetMemObjectInfo)(parent, CL_MEM_SIZE, sizeof(parentSize), &parentSize, nullptr) != CL_SUCCESS ||
        REAL(clGetMemObjectInfo)(parent, CL_MEM_FLAGS, sizeof(parentFlags), &parentFlags, nullptr) != CL_SUCCESS ||
        REAL(clGetContextInfo)(context, CL_CONTEXT_DEVICES, sizeof(device), &device, nullptr) != CL_SUCCESS ||
        REAL(clGetDeviceInfo)(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof(alignBits), &alignBits, nullptr) !=
            CL_SUCCESS) {
        return nullptr;
    }
    // The device reports its alignment in bits; 1024, for example, means 128 bytes.
    size_t align = alignBits / 8;
    // Aligned origins and invalid regions are left to the driver, which also supplies the error.
    // Subtracting the origin avoids an overflowing sum: with a parent of 8192, origin 8000 and
    // size 200, only 192 bytes remain and the region is refused.
    if (host == nullptr || align == 0 || region->origin % align == 0 || region->size == 0 ||
        region->origin > parentSize || region->size > parentSize - region->origin) {
        return nullptr;
    }
    *handled = true;
    const cl_mem_flags access = CL_MEM_READ_WRITE | CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY;
    // A sub-buffer without access flags inherits those of its parent. This one is created as an
    // independent buffer, which would default to read-write, so the parent's flags are copied in.
    if ((flags & access) == 0) {
        flags |= parentFlags & access;
    }
    // The new buffer points into the parent's memory, so the parent must live at least as long.
    // Unmap gives the reference back, also when the creation fails.
    REAL(clRetainMemObject)(parent);
    // The address is null because the memory belongs to the parent; Unmap then releases only the
    // reference.
    Mapping* record = new Mapping{nullptr, 0, parent};
    return CreateOverHost(context, flags, region->size, host + region->origin, record, status);
}

// Stands in for the import function of the extension. It is handed out by
// clGetExtensionFunctionAddressForPlatform when the import is offered, and its buffers are tracked
// like those of clCreateBuffer.
cl_mem CL_API_CALL FakeImportMemoryARM(cl_context context, cl_mem_flags flags,
                                       const cl_import_properties_arm* properties, void* memory, size_t size,
                                       cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clImportMemoryARM", &status)) {
        if (errcodeRet != nullptr) {
            *errcodeRet = status;
        }
        return nullptr;
    }
    std::string props;
    // The list holds pairs of name and value and ends with a zero name, hence the step of 2. Each
    // pair is recorded as hexadecimal name=value, separated by commas.
    for (const cl_import_properties_arm* p = properties; p != nullptr && *p != 0; p += 2) {
        props += (props.empty() ? "" : ",") + Hex(static_cast<uint64_t>(p[0])) + "=" + Hex(static_cast<uint64_t>(p[1]));
    }
    // The memory argument points to the file descriptor, so it is read through the pointer; a null
    // one is recorded as fd=-1.
    int fd = (memory != nullptr) ? *static_cast<int*>(memory) : -1;
    Record("clImportMemoryARM", "flags=" + Hex(flags) + " props=" + props + " fd=" + std::to_string(fd) +
                                    " size=" + std::to_string(size));
    cl_mem mem = BufferOverFd(context, flags, fd, size, errcodeRet);
    Track(mem, "mem");
    return mem;
}

/* The decoy platform: a handle no driver knows, answered here. */
cl_platform_id Decoy()
{
    // Only the address matters: it is unique in the process, so it cannot equal a handle of the
    // real driver.
    static int marker = 0;
    return reinterpret_cast<cl_platform_id>(&marker);
}

// T is the struct behind an OpenCL handle, such as _cl_mem, so the null returned has the handle
// type of the calling function. The status is stored when the caller asked for it.
template <typename T>
T* Fail(cl_int status, cl_int* errcodeRet)
{
    if (errcodeRet != nullptr) {
        *errcodeRet = status;
    }
    return nullptr;
}
}  // namespace

/* ---- control ---- */

QXFWD_EXPORT void qxfwd_reset(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Also forgets the live objects. One created before the reset and released after it is no
    // longer known, so it counts as a bad release and is not forwarded.
    S() = State();
}

QXFWD_EXPORT void qxfwd_set_vendor(const char* vendor)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Null removes the override, while an empty string is a vendor in its own right.
    S().hasVendor = (vendor != nullptr);
    S().vendor = (vendor != nullptr) ? vendor : "";
}

QXFWD_EXPORT void qxfwd_set_gpu(int gpu)
{
    // Affects two calls: a search for GPU devices then accepts every device type, and the type
    // query answers GPU.
    S().gpu = (gpu != 0);
}

QXFWD_EXPORT void qxfwd_set_extra_extensions(const char* extensions)
{
    S().extraExtensions = (extensions != nullptr) ? extensions : "";
}

QXFWD_EXPORT void qxfwd_set_limits(size_t maxItemSize, size_t maxGroupSize)
{
    // Zero for either value keeps the driver's own limit; the two are independent.
    S().maxItem = maxItemSize;
    S().maxGroup = maxGroupSize;
}

QXFWD_EXPORT void qxfwd_set_local_mem(size_t bytes)
{
    S().localMem = bytes;
}

QXFWD_EXPORT void qxfwd_set_guard(int guard)
{
    // Holds until the next reset and applies to memory objects created from then on. Existing ones
    // keep the memory they were given.
    S().guard = guard;
}

QXFWD_EXPORT int qxfwd_guard(void)
{
    return S().guard;
}

QXFWD_EXPORT void qxfwd_set_decoy_platform(int decoy)
{
    S().decoy = (decoy != 0);
}

QXFWD_EXPORT void qxfwd_offer_import(int offer)
{
    S().offerImport = (offer != 0);
}

QXFWD_EXPORT void qxfwd_fail(const char* name, int nth, int status)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Counts from now on: 1 fails the next call, 2 the one after it. A failure still pending under
    // the same name is replaced.
    S().fails[name] = State::Fail{nth, status};
}

QXFWD_EXPORT int qxfwd_count(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Looked up with find, so asking about a function that was not called adds no entry.
    auto it = S().counts.find(name);
    return (it != S().counts.end()) ? it->second : 0;
}

QXFWD_EXPORT const char* qxfwd_last(const char* name)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // The returned pointer refers to this one string, so it is good only until the next call; a
    // caller comparing two records must copy the first.
    static std::string copy;
    auto it = S().last.find(name);
    copy = (it != S().last.end()) ? it->second : "";
    return copy.c_str();
}

QXFWD_EXPORT int qxfwd_live(const char* kind)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    int n = 0;
    for (const auto& entry : S().live) {
        // Compares the text of the kind, so a misspelled kind gives 0 just as a clean result does.
        n += (entry.second == kind) ? 1 : 0;
    }
    return n;
}

QXFWD_EXPORT int qxfwd_bad_releases(void)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return S().badReleases;
}

/* ---- platforms and devices ---- */

QXFWD_EXPORT cl_int CL_API_CALL clGetPlatformIDs(cl_uint numEntries, cl_platform_id* platforms, cl_uint* numPlatforms)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetPlatformIDs", &status)) {
        return status;
    }
    if (!S().decoy) {
        return REAL(clGetPlatformIDs)(numEntries, platforms, numPlatforms);
    }
    cl_uint real = 0;
    // The real number is needed even if the caller asked only for platforms, because the count
    // reported below is one higher.
    cl_int rc = REAL(clGetPlatformIDs)(0, nullptr, &real);
    if (rc != CL_SUCCESS) {
        return rc;
    }
    if (numPlatforms != nullptr) {
        *numPlatforms = real + 1;
    }
    // The decoy comes first, so a caller that simply takes the first platform gets one without
    // devices. With one real platform and room for two, the result is the decoy and then the real
    // one.
    if (platforms != nullptr && numEntries > 0) {
        platforms[0] = Decoy();
        if (numEntries > 1) {
            rc = REAL(clGetPlatformIDs)(numEntries - 1, platforms + 1, nullptr);
        }
    }
    return rc;
}

QXFWD_EXPORT cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size,
                                                  void* value, size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetPlatformInfo", &status)) {
        return status;
    }
    // Must be answered here, because the handle means nothing to the driver. Whatever is asked,
    // the answer is the five letters and a terminator, 6 bytes.
    if (platform == Decoy()) {
        const char* v = "Decoy";
        if (sizeRet != nullptr) {
            *sizeRet = 6;
        }
        if (value != nullptr && size >= 6) {
            std::memcpy(value, v, 6);
        }
        return CL_SUCCESS;
    }
    if (name == CL_PLATFORM_VENDOR && S().hasVendor) {
        const std::string& v = S().vendor;
        // Supports the usual two steps: a first call with a null value learns the size including
        // the terminator, and a second one fetches the text.
        if (sizeRet != nullptr) {
            *sizeRet = v.size() + 1;
        }
        if (value != nullptr) {
            if (size < v.size() + 1) {
                return CL_INVALID_VALUE;
            }
            std::memcpy(value, v.c_str(), v.size() + 1);
        }
        return CL_SUCCESS;
    }
    return REAL(clGetPlatformInfo)(platform, name, size, value, sizeRet);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries,
                                               cl_device_id* devices, cl_uint* numDevices)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetDeviceIDs", &status)) {
        return status;
    }
    // Recorded before the type is changed below, so a test sees what the caller asked for.
    Record("clGetDeviceIDs", "type=" + Hex(type) + (platform == Decoy() ? " decoy" : ""));
    if (platform == Decoy()) {
        if (numDevices != nullptr) {
            *numDevices = 0;
        }
        // The same status a real platform gives when it has no device of the requested type, so
        // the caller should go on to the next platform.
        return CL_DEVICE_NOT_FOUND;
    }
    // Lets the driver's devices, whatever their type, be found by a search for GPUs.
    // clGetDeviceInfo reports the matching type for them.
    if (S().gpu && type == CL_DEVICE_TYPE_GPU) {
        type = CL_DEVICE_TYPE_ALL;
    }
    return REAL(clGetDeviceIDs)(platform, type, numEntries, devices, numDevices);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                                                size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetDeviceInfo", &status)) {
        return status;
    }
    // A second name with the query's code lets a test fail or count one kind of query: the
    // extension list, code 0x1030, is "clGetDeviceInfo:0x1030". Each call raises both counters.
    if (Enter(("clGetDeviceInfo:" + Hex(name)).c_str(), &status)) {
        return status;
    }
    if (name == CL_DEVICE_EXTENSIONS && !S().extraExtensions.empty()) {
        size_t realSize = 0;
        cl_int rc = REAL(clGetDeviceInfo)(device, name, 0, nullptr, &realSize);
        if (rc != CL_SUCCESS) {
            return rc;
        }
        std::string text(realSize, '\0');
        REAL(clGetDeviceInfo)(device, name, realSize, &text[0], nullptr);
        // The driver's size includes the terminator, so the string ends in a null character. Going
        // through c_str() cuts it off; otherwise the added extensions would stand behind it and
        // not be seen.
        text = std::string(text.c_str()) + " " + S().extraExtensions;
        if (sizeRet != nullptr) {
            *sizeRet = text.size() + 1;
        }
        if (value != nullptr) {
            if (size < text.size() + 1) {
                return CL_INVALID_VALUE;
            }
            std::memcpy(value, text.c_str(), text.size() + 1);
        }
        return CL_SUCCESS;
    }
    cl_int rc = REAL(clGetDeviceInfo)(device, name, size, value, sizeRet);
    // The driver answers first and the overrides below patch its result, so its own argument
    // checks still apply. A size query has no value to patch.
    if (rc != CL_SUCCESS || value == nullptr) {
        return rc;
    }
    if (name == CL_DEVICE_TYPE && S().gpu && size >= sizeof(cl_device_type)) {
        *static_cast<cl_device_type*>(value) = CL_DEVICE_TYPE_GPU;
    }
    if (name == CL_DEVICE_MAX_WORK_ITEM_SIZES && S().maxItem != 0) {
        size_t* items = static_cast<size_t*>(value);
        // The number of dimensions follows from the caller's buffer, so no write goes past it, and
        // each dimension gets the same limit.
        for (size_t i = 0; i < size / sizeof(size_t); ++i) {
            items[i] = S().maxItem;
        }
    }
    // The size test here and in the neighbouring overrides keeps the write inside the caller's
    // buffer.
    if (name == CL_DEVICE_MAX_WORK_GROUP_SIZE && S().maxGroup != 0 && size >= sizeof(size_t)) {
        *static_cast<size_t*>(value) = S().maxGroup;
    }
    if (name == CL_DEVICE_LOCAL_MEM_SIZE && S().localMem != 0 && size >= sizeof(cl_ulong)) {
        *static_cast<cl_ulong*>(value) = S().localMem;
    }
    return rc;
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseDevice(cl_device_id device)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseDevice", &status)) {
        return status;
    }
    // Devices are not tracked, so this release goes to the driver without a check against the live
    // objects.
    return REAL(clReleaseDevice)(device);
}

QXFWD_EXPORT void* CL_API_CALL clGetExtensionFunctionAddressForPlatform(cl_platform_id platform, const char* name)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetExtensionFunctionAddressForPlatform", &status)) {
        return nullptr;
    }
    Record("clGetExtensionFunctionAddressForPlatform", name);
    if (std::strcmp(name, "clImportMemoryARM") == 0) {
        // Depends only on the switch, not on the driver: null tells the caller that the import is
        // not available.
        return S().offerImport ? reinterpret_cast<void*>(&FakeImportMemoryARM) : nullptr;
    }
    return REAL(clGetExtensionFunctionAddressForPlatform)(platform, name);
}

/* ---- context and queue ---- */

QXFWD_EXPORT cl_context CL_API_CALL clCreateContext(const cl_context_properties* properties, cl_uint numDevices,
                                                    const cl_device_id* devices,
                                                    void(CL_CALLBACK* notify)(const char*, const void*, size_t,
                                                                              void*),
                                                    void* userData, cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateContext", &status)) {
        return Fail<_cl_context>(status, errcodeRet);
    }
    std::string text;
    std::vector<cl_context_properties> kept;
    for (const cl_context_properties* p = properties; p != nullptr && *p != 0; p += 2) {
        // The values of these two properties are addresses that change from run to run, so only
        // "ptr" or "null" is recorded and a test can compare the text.
        bool pointer = (p[0] == CL_CONTEXT_PLATFORM || p[0] == CL_PRINTF_CALLBACK_ARM);
        text += (text.empty() ? "" : ",") + Hex(static_cast<uint64_t>(p[0])) + "=" +
                (pointer ? std::string(p[1] != 0 ? "ptr" : "null") : Hex(static_cast<uint64_t>(p[1])));
        // Only the platform is passed on. Other properties can be vendor extensions, for which a
        // driver that does not know them would refuse the context; the record still shows them.
        if (p[0] == CL_CONTEXT_PLATFORM) {
            kept.push_back(p[0]);
            kept.push_back(p[1]);
        }
    }
    kept.push_back(0);
    Record("clCreateContext", text);
    // A list with nothing but its terminator is passed as null, which OpenCL takes as no
    // properties.
    cl_context context = REAL(clCreateContext)(kept.size() > 1 ? kept.data() : nullptr, numDevices, devices, notify,
                                               userData, errcodeRet);
    Track(context, "context");
    return context;
}

QXFWD_EXPORT cl_command_queue CL_API_CALL clCreateCommandQueueWithProperties(cl_context context, cl_device_id device,
                                                                             const cl_queue_properties* properties,
                                                                             cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateCommandQueueWithProperties", &status)) {
        return Fail<_cl_command_queue>(status, errcodeRet);
    }
    std::string text;
    // The properties come in pairs ending with zero and are recorded in order. Unlike those of a
    // context, they reach the driver unchanged.
    for (const cl_queue_properties* p = properties; p != nullptr && *p != 0; p += 2) {
        text += (text.empty() ? "" : ",") + Hex(p[0]) + "=" + Hex(p[1]);
    }
    Record("clCreateCommandQueueWithProperties", text);
    cl_command_queue queue = REAL(clCreateCommandQueueWithProperties)(context, device, properties, errcodeRet);
    Track(queue, "queue");
    return queue;
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseContext(cl_context context)
{
    cl_int status = CL_SUCCESS;
    // An injected failure returns before Untrack, so the object still counts as live and has not
    // been released.
    if (Enter("clReleaseContext", &status)) {
        return status;
    }
    // A handle that is not live is answered here, because passing a destroyed object to the driver
    // could crash the process instead of failing a test.
    if (!Untrack(context)) {
        return CL_INVALID_CONTEXT;
    }
    return REAL(clReleaseContext)(context);
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue queue)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseCommandQueue", &status)) {
        return status;
    }
    if (!Untrack(queue)) {
        return CL_INVALID_COMMAND_QUEUE;
    }
    return REAL(clReleaseCommandQueue)(queue);
}

/* ---- programs and kernels ---- */

QXFWD_EXPORT cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                                              const size_t* lengths, cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateProgramWithSource", &status)) {
        return Fail<_cl_program>(status, errcodeRet);
    }
    cl_program program = REAL(clCreateProgramWithSource)(context, count, strings, lengths, errcodeRet);
    // Programs from source and from binaries share one kind, so a live count of "program" covers
    // both.
    Track(program, "program");
    return program;
}

QXFWD_EXPORT cl_program CL_API_CALL clCreateProgramWithBinary(cl_context context, cl_uint numDevices,
                                                              const cl_device_id* devices, const size_t* lengths,
                                                              const unsigned char** binaries, cl_int* binaryStatus,
                                                              cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateProgramWithBinary", &status)) {
        return Fail<_cl_program>(status, errcodeRet);
    }
    cl_program program =
        REAL(clCreateProgramWithBinary)(context, numDevices, devices, lengths, binaries, binaryStatus, errcodeRet);
    Track(program, "program");
    return program;
}

QXFWD_EXPORT cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint numDevices, const cl_device_id* devices,
                                               const char* options,
                                               void(CL_CALLBACK* notify)(cl_program, void*), void* userData)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clBuildProgram", &status)) {
        return status;
    }
    // Missing options are recorded as an empty text, the same as options that are empty.
    Record("clBuildProgram", options != nullptr ? options : "");
    return REAL(clBuildProgram)(program, numDevices, devices, options, notify, userData);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device,
                                                      cl_program_build_info name, size_t size, void* value,
                                                      size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetProgramBuildInfo", &status)) {
        return status;
    }
    return REAL(clGetProgramBuildInfo)(program, device, name, size, value, sizeRet);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info name, size_t size, void* value,
                                                 size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetProgramInfo", &status)) {
        return status;
    }
    return REAL(clGetProgramInfo)(program, name, size, value, sizeRet);
}

QXFWD_EXPORT cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program, cl_uint numKernels, cl_kernel* kernels,
                                                         cl_uint* numRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateKernelsInProgram", &status)) {
        return status;
    }
    cl_int rc = REAL(clCreateKernelsInProgram)(program, numKernels, kernels, numRet);
    // With a null array the call only asks for the number of kernels and creates none, so there is
    // nothing to track.
    if (rc == CL_SUCCESS && kernels != nullptr) {
        for (cl_uint i = 0; i < numKernels; ++i) {
            Track(kernels[i], "kernel");
        }
    }
    return rc;
}

QXFWD_EXPORT cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* name, cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateKernel", &status)) {
        return Fail<_cl_kernel>(status, errcodeRet);
    }
    cl_kernel kernel = REAL(clCreateKernel)(program, name, errcodeRet);
    // Uses the same kind as the kernels created together, so both ways of creating them add to one
    // count.
    Track(kernel, "kernel");
    return kernel;
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseProgram(cl_program program)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseProgram", &status)) {
        return status;
    }
    if (!Untrack(program)) {
        return CL_INVALID_PROGRAM;
    }
    return REAL(clReleaseProgram)(program);
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseKernel", &status)) {
        return status;
    }
    if (!Untrack(kernel)) {
        return CL_INVALID_KERNEL;
    }
    return REAL(clReleaseKernel)(kernel);
}

QXFWD_EXPORT cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clSetKernelArg", &status)) {
        return status;
    }
    // Records index and size but not the value; "0:8" is argument 0 with 8 bytes.
    Record("clSetKernelArg", std::to_string(index) + ":" + std::to_string(size));
    return REAL(clSetKernelArg)(kernel, index, size, value);
}

/* ---- memory ---- */

QXFWD_EXPORT cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr,
                                               cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateBuffer", &status)) {
        return Fail<_cl_mem>(status, errcodeRet);
    }
    cl_mem mem = nullptr;
    // With this flag the host pointer is not memory but a structure describing an allocation,
    // including its file descriptor. It is recorded field by field and then mapped here, so the
    // driver needs no support for the extension.
    if ((flags & CL_MEM_EXT_HOST_PTR_QCOM) != 0) {
        const cl_mem_ion_host_ptr* ion = static_cast<const cl_mem_ion_host_ptr*>(hostPtr);
        Record("clCreateBuffer", "flags=" + Hex(flags) + " type=" + Hex(ion->ext_host_ptr.allocation_type) +
                                     " policy=" + Hex(ion->ext_host_ptr.host_cache_policy) +
                                     " fd=" + std::to_string(ion->ion_filedesc) + " hostptr=" + Ptr(ion->ion_hostptr) +
                                     " size=" + std::to_string(size));
        mem = BufferOverFd(context, flags, ion->ion_filedesc, size, errcodeRet);
    } else {
        Record("clCreateBuffer", "flags=" + Hex(flags) + " size=" + std::to_string(size));
        // Memory the caller supplies with CL_MEM_USE_HOST_PTR must be used where it is, so it gets
        // no guard. A size of zero is left to the driver to refuse.
        if (qxfwd_guard() != QXFWD_GUARD_OFF && (flags & CL_MEM_USE_HOST_PTR) == 0 && size != 0) {
            mem = GuardedBuffer(context, flags, size, hostPtr, errcodeRet);
        } else {
            mem = REAL(clCreateBuffer)(context, flags, size, hostPtr, errcodeRet);
        }
    }
    Track(mem, "mem");
    return mem;
}

QXFWD_EXPORT cl_mem CL_API_CALL clCreateSubBuffer(cl_mem buffer, cl_mem_flags flags, cl_buffer_create_type type,
                                                  const void* info, cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateSubBuffer", &status)) {
        return Fail<_cl_mem>(status, errcodeRet);
    }
    const cl_buffer_region* region = static_cast<const cl_buffer_region*>(info);
    // Records the region as requested, before it is decided who makes the sub-buffer.
    Record("clCreateSubBuffer", "flags=" + Hex(flags) + " origin=" + std::to_string(region->origin) +
                                    " size=" + std::to_string(region->size));
    bool handled = false;
    cl_mem mem = nullptr;
    if (type == CL_BUFFER_CREATE_TYPE_REGION) {
        mem = GuardedSubBuffer(buffer, flags, region, errcodeRet, &handled);
    }
    // Tested instead of a null result: when the guarded path took the request and failed, its
    // status stands and the driver is not asked again.
    if (!handled) {
        mem = REAL(clCreateSubBuffer)(buffer, flags, type, info, errcodeRet);
    }
    // A sub-buffer is tracked as an object of its own, so it needs its own release besides that of
    // its parent.
    Track(mem, "mem");
    return mem;
}

/* An image over a buffer is made from the buffer's host memory when the
 * real driver has no such images; a CL_RG one the real driver lacks is made
 * of the same bytes as CL_RGBA texels of half the width. */
QXFWD_EXPORT cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                              const cl_image_desc* desc, void* hostPtr, cl_int* errcodeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clCreateImage", &status)) {
        return Fail<_cl_mem>(status, errcodeRet);
    }
    Record("clCreateImage", "flags=" + Hex(flags) + " order=" + Hex(format->image_channel_order) + " dtype=" +
                                Hex(format->image_channel_data_type) + " type=" + Hex(desc->image_type) +
                                " w=" + std::to_string(desc->image_width) + " h=" + std::to_string(desc->image_height) +
                                " pitch=" + std::to_string(desc->image_row_pitch) +
                                " array=" + std::to_string(desc->image_array_size) +
                                " buffer=" + (desc->buffer != nullptr ? "1" : "0"));
    cl_mem image = nullptr;
    if (desc->buffer != nullptr && desc->image_type == CL_MEM_OBJECT_IMAGE2D) {
        void* source = nullptr;
        // The host address is known for buffers made over host memory, which includes the imported
        // and guarded ones created above.
        REAL(clGetMemObjectInfo)(desc->buffer, CL_MEM_HOST_PTR, sizeof(source), &source, nullptr);
        cl_image_desc copy = *desc;
        copy.buffer = nullptr;
        // Only the access flags are kept, and the bytes are copied. The image holds the buffer's
        // content at this moment, and later writes to one do not reach the other.
        cl_mem_flags f = (flags & (CL_MEM_READ_ONLY | CL_MEM_WRITE_ONLY | CL_MEM_READ_WRITE)) | CL_MEM_COPY_HOST_PTR;
        cl_int err = CL_SUCCESS;
        image = REAL(clCreateImage)(context, f, format, &copy, source, &err);
        // Two texels of two channels have the same bytes as one texel of four, so a width of 64
        // becomes 32 and the row pitch stays right. An odd width would leave half a texel and is
        // not converted.
        if (image == nullptr && format->image_channel_order == CL_RG && copy.image_width % 2 == 0) {
            cl_image_format rgba = *format;
            rgba.image_channel_order = CL_RGBA;
            copy.image_width /= 2;
            image = REAL(clCreateImage)(context, f, &rgba, &copy, source, &err);
        }
        // Reports the last attempt, so a failed first try followed by a successful conversion
        // counts as success.
        if (errcodeRet != nullptr) {
            *errcodeRet = err;
        }
    } else {
        image = REAL(clCreateImage)(context, flags, format, desc, hostPtr, errcodeRet);
    }
    Track(image, "mem");
    return image;
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseMemObject(cl_mem mem)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseMemObject", &status)) {
        return status;
    }
    // True also for a retained reference, so each release that matches a creation or a retain
    // reaches the driver, and its own count stays in step.
    if (!Untrack(mem)) {
        return CL_INVALID_MEM_OBJECT;
    }
    return REAL(clReleaseMemObject)(mem);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetMemObjectInfo(cl_mem mem, cl_mem_info name, size_t size, void* value,
                                                   size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetMemObjectInfo", &status)) {
        return status;
    }
    return REAL(clGetMemObjectInfo)(mem, name, size, value, sizeRet);
}

QXFWD_EXPORT cl_int CL_API_CALL clRetainMemObject(cl_mem mem)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clRetainMemObject", &status)) {
        return status;
    }
    status = REAL(clRetainMemObject)(mem);
    if (status == CL_SUCCESS) {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        // Only successful retains of tracked objects are counted. The reference a guarded
        // sub-buffer takes on its parent bypasses this function, so it does not appear in the
        // caller's balance.
        if (S().live.count(mem) != 0) {
            S().retains[mem]++;
        }
    }
    return status;
}

QXFWD_EXPORT cl_int CL_API_CALL clSetMemObjectDestructorCallback(cl_mem mem,
                                                                 void(CL_CALLBACK* notify)(cl_mem, void*),
                                                                 void* userData)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clSetMemObjectDestructorCallback", &status)) {
        return status;
    }
    // OpenCL runs these callbacks in reverse order of registration. Unmap is registered at
    // creation, so it runs after those added here, and they still find the memory mapped.
    return REAL(clSetMemObjectDestructorCallback)(mem, notify, userData);
}

/* ---- execution ---- */

QXFWD_EXPORT cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint workDim,
                                                       const size_t* offset, const size_t* global,
                                                       const size_t* local, cl_uint waitCount,
                                                       const cl_event* waitList, cl_event* event)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clEnqueueNDRangeKernel", &status)) {
        return status;
    }
    // Two dimensions of 64 by 32 without a local size or an event give "dim=2 global=64,32
    // local=-,- event=0".
    std::string text = "dim=" + std::to_string(workDim) + " global=";
    for (cl_uint i = 0; i < workDim; ++i) {
        text += (i ? "," : "") + std::to_string(global[i]);
    }
    text += " local=";
    for (cl_uint i = 0; i < workDim; ++i) {
        text += (i ? "," : "") + (local != nullptr ? std::to_string(local[i]) : std::string("-"));
    }
    text += std::string(" event=") + (event != nullptr ? "1" : "0");
    Record("clEnqueueNDRangeKernel", text);
    cl_int rc = REAL(clEnqueueNDRangeKernel)(queue, kernel, workDim, offset, global, local, waitCount, waitList, event);
    // The event exists only when the caller asked for one and the call succeeded; it is then the
    // caller's to release.
    if (rc == CL_SUCCESS && event != nullptr) {
        Track(*event, "event");
    }
    return rc;
}

QXFWD_EXPORT cl_int CL_API_CALL clFlush(cl_command_queue queue)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clFlush", &status)) {
        return status;
    }
    return REAL(clFlush)(queue);
}

QXFWD_EXPORT cl_int CL_API_CALL clFinish(cl_command_queue queue)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clFinish", &status)) {
        return status;
    }
    return REAL(clFinish)(queue);
}

QXFWD_EXPORT cl_int CL_API_CALL clWaitForEvents(cl_uint count, const cl_event* events)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clWaitForEvents", &status)) {
        // An injected failure returns without waiting, so the commands may still be running
        // afterwards.
        return status;
    }
    return REAL(clWaitForEvents)(count, events);
}

QXFWD_EXPORT cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event, cl_profiling_info name, size_t size,
                                                        void* value, size_t* sizeRet)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clGetEventProfilingInfo", &status)) {
        return status;
    }
    return REAL(clGetEventProfilingInfo)(event, name, size, value, sizeRet);
}

QXFWD_EXPORT cl_int CL_API_CALL clReleaseEvent(cl_event event)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clReleaseEvent", &status)) {
        return status;
    }
    // Each enqueue that returned an event has to be matched by one release; a second one is
    // refused here and counted.
    if (!Untrack(event)) {
        return CL_INVALID_EVENT;
    }
    return REAL(clReleaseEvent)(event);
}

#ifndef QXFWD_WITHOUT_READ_BUFFER
// Left out when QXFWD_WITHOUT_READ_BUFFER is defined. That build does not export the function, so
// a caller looking it up by name in this library meets one that lacks it.
QXFWD_EXPORT cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking,
                                                    size_t offset, size_t size, void* ptr, cl_uint waitCount,
                                                    const cl_event* waitList, cl_event* event)
{
    cl_int status = CL_SUCCESS;
    if (Enter("clEnqueueReadBuffer", &status)) {
        return status;
    }
    cl_int rc = REAL(clEnqueueReadBuffer)(queue, buffer, blocking, offset, size, ptr, waitCount, waitList, event);
    // For a read that does not block, the event is how the caller learns that the data has
    // arrived, and it is tracked like that of a kernel run.
    if (rc == CL_SUCCESS && event != nullptr) {
        Track(*event, "event");
    }
    return rc;
}
#endif
