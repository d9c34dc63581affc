/*
 * Hands out buffers through a caller-supplied allocator table and keeps a registry that leads from
 * an address back to its ibuf. DriverMemMalloc registers what it allocates, and DriverMemFree
 * looks the address up, frees the buffer and removes the entry. Buffers owned by the caller sit in
 * a separate input list, which serves lookups and is never freed here. SetMemAllocator must come
 * before the first allocation. One mutex covers the table and both lists.
 */
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#if defined(QUILEX_HOST_BUILD)
#include "quilex/runtime/opencl_allocator.h"
#endif

namespace {

class Mutex {
public:
    Mutex() { pthread_mutex_init(&mutex_, nullptr); }
    virtual ~Mutex() { pthread_mutex_destroy(&mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    // The mutex has default attributes and is not recursive, so code holding it must not call a
    // function here that locks it again.
    void Lock() { pthread_mutex_lock(&mutex_); }
    void Unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

class Locked {
public:
    explicit Locked(Mutex& m) : m_(m) { m_.Lock(); }
    ~Locked() { m_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Mutex& m_;
};

struct BufferEntry {
    zva_ibuf* ibuf;
    void* addr;
};

/* A growable array of entries in insertion order whose growth reports a
 * failed allocation instead of throwing. */
class EntryList {
public:
    EntryList() = default;
    ~EntryList()
    {
        delete[] data_;
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;

    /* False, with the list unchanged, when it cannot grow. */
    bool Append(const BufferEntry& e)
    {
        // Capacity starts at 16 and doubles. The old array is released only after the copy, and
        // growth makes earlier pointers into the list invalid.
        if (size_ == capacity_) {
            const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
            BufferEntry* grown = new (std::nothrow) BufferEntry[capacity];
            if (grown == nullptr) {
                return false;
            }
            std::copy(data_, data_ + size_, grown);
            delete[] data_;
            data_ = grown;
            capacity_ = capacity;
        }
        data_[size_++] = e;
        return true;
    }
    void Erase(const BufferEntry* it)
    {
        // Closes the gap by moving the tail down one place, which keeps insertion order. Pointers
        // from the erased entry onwards then refer to other entries.
        std::copy(it + 1, end(), data_ + (it - data_));
        --size_;
    }
    // Keeps the array for reuse; only the count is reset.
    void Clear() { size_ = 0; }
    size_t Size() const { return size_; }
    const BufferEntry& operator[](size_t i) const { return data_[i]; }
    const BufferEntry* begin() const { return data_; }
    const BufferEntry* end() const { return data_ + size_; }

private:
    BufferEntry* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

zva_algo_mem_allocator_t g_allocator = {nullptr, nullptr, nullptr, nullptr};
zva_algo_mem_allocator_t* g_allocatorPtr = nullptr;
const char* const g_ownerTag = "MORVA_ALGO";
EntryList g_bufferList;
EntryList g_inputBufferList;
Mutex g_mutex;

bool Holds(zva_ibuf* ibuf, const void* ptr)
{
    if (ibuf == nullptr || ibuf->getAddr == nullptr || ibuf->getSize == nullptr) {
        return false;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(ibuf->getAddr(ibuf));
    uintptr_t size = static_cast<uintptr_t>(ibuf->getSize(ibuf));
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    // Subtracting avoids the overflow that start + size could have. With start 0x1000 and size
    // 0x100, 0x10ff is inside and 0x1100 is not; an empty buffer holds nothing.
    return p >= start && p - start < size;
}

zva_ibuf* FindIn(const EntryList& list, const void* ptr)
{
    for (const BufferEntry& e : list) {
        if (Holds(e.ibuf, ptr)) {
            return e.ibuf;
        }
    }
    return nullptr;
}

}  // namespace

void SetMemAllocator(const zva_algo_mem_allocator_t* allocator)
{
    if (allocator == nullptr) {
        QX_LOGE("allocator is null, the previous one stays.");
        return;
    }
    Locked lock(g_mutex);
    // The table is copied, so the caller's struct need not outlive the call. Buffers still
    // registered will be freed through the new table.
    g_allocator = *allocator;
    g_allocatorPtr = &g_allocator;
}

// Returns null until an allocator has been set, then the address of the internal copy.
zva_algo_mem_allocator_t* GetMemAllocator()
{
    return g_allocatorPtr;
}

void* DriverMemMalloc(int size)
{
    if (size < 0) {
        QX_LOGE("size %d is negative.", size);
        return nullptr;
    }
    Locked lock(g_mutex);
    if (g_allocator.mem_alloc == nullptr) {
        QX_LOGE("mem_alloc is NULL, set the mem_allocator first. size:%d", size);
        return nullptr;
    }
    zva_mem_attr_t attr = {0, 1};
    void* host = g_allocator.mem_alloc(static_cast<uint32_t>(size), g_ownerTag, &attr);
    if (host == nullptr) {
        QX_LOGE("allocate buffer is failed for driver_mem_malloc. size:%d", size);
        return nullptr;
    }
    // From here on the block exists, so each failure path has to give it back before returning
    // null.
    if (g_allocator.get_ibuf == nullptr) {
        QX_LOGE("getIbuf is NULL , pls checkout your mem_allocator version.");
        if (g_allocator.mem_free != nullptr) {
            g_allocator.mem_free(host, g_ownerTag, nullptr);
        }
        return nullptr;
    }
    zva_ibuf* ibuf = g_allocator.get_ibuf(host);
    if (ibuf == nullptr) {
        QX_LOGE("%s get ibuf fail p:%p", __FUNCTION__, host);
        if (g_allocator.mem_free != nullptr) {
            g_allocator.mem_free(host, g_ownerTag, nullptr);
        }
        return nullptr;
    }
    // Callers receive the address reported by the ibuf, which is also the one DriverMemFree passes
    // to mem_free.
    void* addr = ibuf->getAddr(ibuf);
    if (!g_bufferList.Append(BufferEntry{ibuf, addr})) {
        QX_LOGE("%s register buffer fail p:%p", __FUNCTION__, host);
        if (g_allocator.mem_free != nullptr) {
            g_allocator.mem_free(host, g_ownerTag, nullptr);
        }
        return nullptr;
    }
    return addr;
}

// Accepts an address anywhere inside a registered buffer and frees the whole buffer. An address
// that belongs to no entry is ignored without a message.
void DriverMemFree(const void* ptr)
{
    if (ptr == nullptr) {
        QX_LOGE("Input ptr for driver_mem_free is NULL, return.");
        return;
    }
    Locked lock(g_mutex);
    for (const BufferEntry* it = g_bufferList.begin(); it != g_bufferList.end(); ++it) {
        if (Holds(it->ibuf, ptr)) {
            void* start = it->ibuf->getAddr(it->ibuf);
#if defined(QUILEX_HOST_BUILD)
            // The mapping is dropped while the ibuf can still be asked for its descriptor, before
            // mem_free gives the buffer back.
            if (it->ibuf->getShareFD != nullptr) {
                QRX::ForgetHostMappingOf(it->ibuf->getShareFD(it->ibuf));
            }
#endif
            if (g_allocator.mem_free != nullptr) {
                g_allocator.mem_free(start, g_ownerTag, nullptr);
            }
            // Erasing shifts the entries under the iterator, so the loop must end here.
            g_bufferList.Erase(it);
            return;
        }
    }
}

void* MallocAlign(uint64_t size)
{
    // DriverMemMalloc takes an int; without this test a size such as 3 GiB would be changed by the
    // cast.
    if (size > static_cast<uint64_t>(INT_MAX)) {
        QX_LOGE("size %llu does not fit the mem_allocator.", static_cast<unsigned long long>(size));
        return nullptr;
    }
    return DriverMemMalloc(static_cast<int>(size));
}

int FreeAlign(const void* ptr)
{
    // Null is accepted silently here, while DriverMemFree would log an error for it.
    if (ptr != nullptr) {
        DriverMemFree(ptr);
    }
    return 0;
}

zva_ibuf* getIBufByAddr(const void* ptr)
{
    if (ptr == nullptr) {
        QX_LOGE("getIBufByAddr is failed in %s() line(%d).", __FUNCTION__, __LINE__);
        return nullptr;
    }
    Locked lock(g_mutex);
    // The allocator is asked first, then the own buffers, then the input list, so a registry entry
    // counts only when the allocator does not know the address.
    if (g_allocator.get_ibuf != nullptr) {
        zva_ibuf* ibuf = g_allocator.get_ibuf(ptr);
        if (ibuf != nullptr) {
            return ibuf;
        }
    }
    zva_ibuf* ibuf = FindIn(g_bufferList, ptr);
    if (ibuf != nullptr) {
        return ibuf;
    }
    return FindIn(g_inputBufferList, ptr);
}

bool HostBufferHolds(const void* ptr, uint64_t bytes)
{
    zva_ibuf* ibuf = ptr != nullptr ? getIBufByAddr(ptr) : nullptr;
    // An address outside known buffers, null included, has no size to check against, so true means
    // only that no overrun was found.
    if (!Holds(ibuf, ptr)) {
        return true;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(ibuf->getAddr(ibuf));
    // Counts the bytes from ptr to the end of the buffer: size 100 and offset 40 leave 60, so 60
    // bytes fit and 61 do not.
    const uint64_t after = static_cast<uint64_t>(ibuf->getSize(ibuf)) - (reinterpret_cast<uintptr_t>(ptr) - start);
    return after >= bytes;
}

int GetMemShift(const void* ptr)
{
    zva_ibuf* ibuf = getIBufByAddr(ptr);
    if (ibuf == nullptr) {
        QX_LOGW("please make sure the ptr from galloc  %p\n", ptr);
        // An unknown address gives 0, the same as the start of a buffer, so callers cannot tell
        // the two apart by the result.
        return 0;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(ibuf->getAddr(ibuf));
    return static_cast<int>(reinterpret_cast<uintptr_t>(ptr) - start);
}

/* The input list is also taken under the registry mutex: lookups from other
 * threads read it under that mutex. */
void InsertInputList(zva_ibuf* ibuf, void* addr)
{
    Locked lock(g_mutex);
    // Duplicates are not filtered. When the list cannot grow, the buffer is merely logged and
    // later lookups will not find it there.
    if (!g_inputBufferList.Append(BufferEntry{ibuf, addr})) {
        QX_LOGE("%s register input buffer fail p:%p", __FUNCTION__, addr);
    }
}

void ClearInputBufferList()
{
    Locked lock(g_mutex);
    g_inputBufferList.Clear();
#if defined(QUILEX_HOST_BUILD)
    /* The caller's buffers are imported no longer. */
    QRX::ForgetHostMappings();
#endif
}

// Logs the buffers still registered, which are those allocated and not yet freed; it releases
// nothing.
void ShowMemNotFree()
{
    Locked lock(g_mutex);
    for (size_t i = 0; i < g_bufferList.Size(); ++i) {
        QX_LOGD("g_bufferList[%d] %p ibuf:%p", static_cast<int>(i), g_bufferList[i].addr,
                static_cast<void*>(g_bufferList[i].ibuf));
    }
}
