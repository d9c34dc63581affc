/*
 * Hands out image buffers backed by memfd shared memory through a table of C function pointers,
 * with call counters and forced failures. MemAlloc picks or creates a Pool, takes pages in it and
 * files a Buffer under its start address; GetIbuf searches that map to turn an address into the
 * descriptor embedded in the Buffer; MemFree undoes the allocation. They share one Host, whose
 * mutex covers the pools, the map and the tags, while the call counters, fault switches and guard
 * mode that are read without it are atomics. A descriptor lives inside its Buffer, so it must not
 * be used after the buffer is freed.
 */
#include "camerahost/camera_host_mem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One memfd and its CPU mapping. `buffers` counts the live buffers inside; when MemFree brings it
// to zero the pool is unmapped and closed.
struct Pool {
    int fd = -1;
    uint32_t size = 0;
    int32_t id = 0;
    uint8_t* base = nullptr;
    std::vector<bool> used;  // one entry per 4 KiB page (pools shared by several buffers)
    int buffers = 0;
    bool guarded = false;  // one buffer, mapped between two inaccessible pages
};

struct Buffer {
    zva_ibuf ops;  // first member: the descriptor handed out
    Pool* pool;
    uint32_t offset;
    uint32_t size;
    // Whole pages taken, kept beside the exact byte size because MemFree has to clear whole pages:
    // a 5000-byte buffer has size 5000 and pages 2.
    uint32_t pages;
    std::atomic<uint64_t> flushes{0};
    std::atomic<uint64_t> invalidates{0};
};

// The mutex must be held for every field that is not atomic. The descriptor functions take no
// lock, which is why the counters and switches they touch are atomic.
struct Host {
    std::mutex mutex;
    std::vector<std::unique_ptr<Pool>> pools;
    std::map<uintptr_t, Buffer*> buffers;  // by start address
    int32_t nextId = 1;
    int failAllocs = 0;
    std::atomic<int> missingIbuf{0};
    std::atomic<int> flushFails{0};
    std::atomic<int> invalidateFails{0};
    std::string lastAllocTag;
    std::string lastFreeTag;
    zva_mem_attr_t lastAttr = {0, 0};
    // Only allocs, allocFailures, frees and badFrees are counted in here; CameraHostGetStats fills
    // the other fields from the atomics and the container sizes.
    CameraHostStats stats = {};
    std::atomic<uint64_t> flushes{0};
    std::atomic<uint64_t> invalidates{0};
    std::atomic<uint64_t> getIbufCalls{0};
    std::atomic<int> guard{-1};  // CameraHostGuard; -1: not yet read from the environment
};

Host& TheHost()
{
    static Host* host = new Host;  // outlives every static destructor
    return *host;
}

// The cast holds only while `ops` stays the first member of Buffer. Nothing checks the pointer, so
// it must be a descriptor of a live buffer from this host.
Buffer* Self(zva_ibuf* ibuf)
{
    return reinterpret_cast<Buffer*>(ibuf);
}

void* GetAddr(zva_ibuf* ibuf)
{
    Buffer* b = Self(ibuf);
    return b->pool->base + b->offset;
}

uint32_t GetSize(zva_ibuf* ibuf)
{
    return Self(ibuf)->size;
}

int GetShareFd(zva_ibuf* ibuf)
{
    return Self(ibuf)->pool->fd;
}

// Does no cache maintenance: it counts the call for the buffer and for the host, then answers 1,
// or 0 while the fault switch is set. Flush works the same way.
int Invalidate(zva_ibuf* ibuf)
{
    Self(ibuf)->invalidates++;
    TheHost().invalidates++;
    return TheHost().invalidateFails.load() != 0 ? 0 : 1;
}

int Flush(zva_ibuf* ibuf)
{
    Self(ibuf)->flushes++;
    TheHost().flushes++;
    return TheHost().flushFails.load() != 0 ? 0 : 1;
}

void* Reserved(zva_ibuf*)
{
    return nullptr;
}

uint32_t GetShareOffset(zva_ibuf* ibuf)
{
    return Self(ibuf)->offset;
}

uint32_t GetShareSize(zva_ibuf* ibuf)
{
    return Self(ibuf)->pool->size;
}

int32_t GetShareId(zva_ibuf* ibuf)
{
    return Self(ibuf)->pool->id;
}

uint32_t PagesFor(uint32_t size)
{
    // Rounds up, in 64 bits because the sum could wrap in 32. Size 4097 gives (4097 + 4095) / 4096
    // = 2 pages.
    return static_cast<uint32_t>((static_cast<uint64_t>(size) + CAMERA_HOST_ALIGN - 1) / CAMERA_HOST_ALIGN);
}

CameraHostGuard GuardFromEnvironment()
{
    const char* mode = std::getenv("QUILEX_GUARD");
    if (mode != nullptr && std::strcmp(mode, "end") == 0) {
        return CAMERA_HOST_GUARD_END;
    }
    if (mode != nullptr && std::strcmp(mode, "start") == 0) {
        return CAMERA_HOST_GUARD_START;
    }
    return CAMERA_HOST_GUARD_OFF;
}

CameraHostGuard CurrentGuard(Host& h)
{
    int guard = h.guard.load();
    if (guard < 0) {
        int fresh = GuardFromEnvironment();
        // Stores the environment's mode only if the value is still -1, so a mode set meanwhile by
        // CameraHostSetGuard wins; the reload below picks up whichever was stored.
        h.guard.compare_exchange_strong(guard, fresh);
        guard = h.guard.load();
    }
    return static_cast<CameraHostGuard>(guard);
}

/* The CPU mapping of a pool: its size bytes, and for a guarded pool one
 * inaccessible page on each side. */
uint8_t* MapPool(int fd, uint32_t size, bool guarded)
{
    if (!guarded) {
        void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return base != MAP_FAILED ? static_cast<uint8_t*>(base) : nullptr;
    }
    // Reserves the whole span as inaccessible first, then maps the file over its middle, so the
    // guard pages are certain to be adjacent. For size 8192 the span is 16384 and the data begins
    // 4096 bytes in.
    size_t span = static_cast<size_t>(size) + 2 * CAMERA_HOST_ALIGN;
    void* reserve = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserve == MAP_FAILED) {
        return nullptr;
    }
    uint8_t* base = static_cast<uint8_t*>(reserve) + CAMERA_HOST_ALIGN;
    // MAP_FIXED replaces the reserved pages in place. `size` must be a multiple of
    // CAMERA_HOST_ALIGN, or the file mapping would not end where the rear guard begins.
    if (mmap(base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(reserve, span);
        return nullptr;
    }
    return base;
}

// Call with the host mutex held. Returns null on failure with the descriptor closed again. The
// returned pointer stays valid when `pools` grows, since the vector moves only the unique_ptrs,
// not the pools.
Pool* NewPool(Host& h, uint32_t size, bool guarded)
{
    int fd = memfd_create("camerahost", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return nullptr;
    }
    uint8_t* base = MapPool(fd, size, guarded);
    if (base == nullptr) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<Pool> p(new Pool);
    p->fd = fd;
    p->size = size;
    p->id = h.nextId++;
    p->base = base;
    p->guarded = guarded;
    if (!guarded) {
        p->used.assign(size / CAMERA_HOST_ALIGN, false);
    }
    h.pools.push_back(std::move(p));
    return h.pools.back().get();
}

void DropPool(Host& h, Pool* pool)
{
    if (pool->guarded) {
        // Must cover the same span MapPool reserved, starting one page before `base`, or the guard
        // pages would stay mapped.
        munmap(pool->base - CAMERA_HOST_ALIGN, static_cast<size_t>(pool->size) + 2 * CAMERA_HOST_ALIGN);
    } else {
        munmap(pool->base, pool->size);
    }
    close(pool->fd);
    for (auto it = h.pools.begin(); it != h.pools.end(); ++it) {
        if (it->get() == pool) {
            h.pools.erase(it);
            return;
        }
    }
}

/* First fit of `pages` free pages in the pool; -1 when none. */
long FindPages(const Pool& pool, uint32_t pages)
{
    // `pages` must be at least 1; MemAlloc guarantees it by refusing size 0. With page 0 used and
    // the next ones free, a request for 2 reaches run 2 at i = 2 and returns 2 + 1 - 2 = 1.
    uint32_t run = 0;
    for (size_t i = 0; i < pool.used.size(); ++i) {
        run = pool.used[i] ? 0 : run + 1;
        if (run == pages) {
            return static_cast<long>(i + 1 - pages);
        }
    }
    return -1;
}

void* MemAlloc(uint32_t size, const char* tag, zva_mem_attr_t* attr)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.lastAllocTag = tag != nullptr ? tag : "";
    h.lastAttr = attr != nullptr ? *attr : zva_mem_attr_t{0, 0};
    // A request of size 0 fails by itself, yet still uses up one injected failure if some are
    // pending.
    if (h.failAllocs > 0 || size == 0) {
        if (h.failAllocs > 0) {
            h.failAllocs--;
        }
        h.stats.allocFailures++;
        return nullptr;
    }
    uint32_t pages = PagesFor(size);
    CameraHostGuard guard = CurrentGuard(h);
    Pool* pool = nullptr;
    long first = -1;
    if (guard != CAMERA_HOST_GUARD_OFF) {
        pool = NewPool(h, pages * CAMERA_HOST_ALIGN, true);
        first = 0;
    } else if (size <= CAMERA_HOST_POOL_SIZE) {
        for (auto& p : h.pools) {
            // Larger allocations never pass the size test: anything above the pool size takes at
            // least 1025 pages, so its pool is bigger than CAMERA_HOST_POOL_SIZE.
            if (!p->guarded && p->size == CAMERA_HOST_POOL_SIZE && (first = FindPages(*p, pages)) >= 0) {
                pool = p.get();
                break;
            }
        }
        if (pool == nullptr) {
            pool = NewPool(h, CAMERA_HOST_POOL_SIZE, false);
            // Resets `first`, which is -1 if the search above ended in a full pool.
            first = 0;
        }
    } else {
        pool = NewPool(h, pages * CAMERA_HOST_ALIGN, false);
        first = 0;
    }
    if (pool == nullptr) {
        h.stats.allocFailures++;
        return nullptr;
    }
    Buffer* b = new Buffer;
    b->ops = zva_ibuf{GetAddr, Reserved, GetSize, GetShareFd, Invalidate, Flush, Reserved,
                      Reserved, Reserved, GetShareOffset, GetShareSize, GetShareId};
    b->pool = pool;
    b->offset = static_cast<uint32_t>(first) * CAMERA_HOST_ALIGN;
    // Moves the buffer so that its last byte is the pool's last. A 5000-byte buffer in an
    // 8192-byte pool gets offset 3192, which is not page-aligned.
    if (guard == CAMERA_HOST_GUARD_END) {
        b->offset = pool->size - size;
    }
    b->size = size;
    b->pages = pages;
    if (!pool->guarded) {
        for (uint32_t i = 0; i < pages; ++i) {
            pool->used[static_cast<size_t>(first) + i] = true;
        }
    }
    pool->buffers++;
    void* addr = pool->base + b->offset;
    h.buffers[reinterpret_cast<uintptr_t>(addr)] = b;
    h.stats.allocs++;
    return addr;
}

void MemFree(void* addr, const char* tag, void*)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.lastFreeTag = tag != nullptr ? tag : "";
    auto it = h.buffers.find(reinterpret_cast<uintptr_t>(addr));
    // Null, an address inside a buffer and one already freed all end here: only an exact start
    // address releases anything.
    if (it == h.buffers.end()) {
        h.stats.badFrees++;
        return;
    }
    Buffer* b = it->second;
    Pool* pool = b->pool;
    if (!pool->guarded) {
        for (uint32_t i = 0; i < b->pages; ++i) {
            pool->used[b->offset / CAMERA_HOST_ALIGN + i] = false;
        }
    }
    h.buffers.erase(it);
    delete b;
    h.stats.frees++;
    // Comes after the page marks are cleared, because DropPool destroys the Pool they belong to.
    if (--pool->buffers == 0) {
        DropPool(h, pool);
    }
}

// Needs the mutex held. upper_bound finds the first buffer starting after the address, so the one
// before it is the only candidate. For a start of 0x1000 and size 100, 0x1063 is inside and 0x1064
// is not, even though it lies in the same page.
Buffer* FindLocked(Host& h, const void* addr)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    auto it = h.buffers.upper_bound(a);
    if (it == h.buffers.begin()) {
        return nullptr;
    }
    --it;
    if (a - it->first < it->second->size) {
        return it->second;
    }
    return nullptr;
}

zva_ibuf* GetIbuf(const void* addr)
{
    Host& h = TheHost();
    h.getIbufCalls++;
    if (h.missingIbuf.load() != 0) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(h.mutex);
    Buffer* b = FindLocked(h, addr);
    return b != nullptr ? &b->ops : nullptr;
}

int g_cookie;

const zva_algo_mem_allocator_t g_table = {MemAlloc, MemFree, GetIbuf, &g_cookie};

// Compares addresses without reading through `ibuf`, so a stale or foreign descriptor gives null
// instead of a bad access. Needs the mutex held.
const Buffer* Known(Host& h, const zva_ibuf* ibuf)
{
    for (const auto& kv : h.buffers) {
        if (&kv.second->ops == ibuf) {
            return kv.second;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

const zva_algo_mem_allocator_t* CameraHostAllocator(void)
{
    return &g_table;
}

void CameraHostGetStats(CameraHostStats* stats)
{
    if (stats == nullptr) {
        return;
    }
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    *stats = h.stats;
    stats->flushes = h.flushes.load();
    stats->invalidates = h.invalidates.load();
    stats->getIbufCalls = h.getIbufCalls.load();
    stats->liveBuffers = h.buffers.size();
    stats->livePools = h.pools.size();
}

// The per-buffer flush and invalidate counts, the last tags and any injected faults are left as
// they are.
void CameraHostResetCounters(void)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.stats = CameraHostStats{};
    h.flushes = 0;
    h.invalidates = 0;
    h.getIbufCalls = 0;
}

void CameraHostFailNextAllocs(int count)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.failAllocs = count > 0 ? count : 0;
}

void CameraHostSetMissingIbuf(int missing)
{
    TheHost().missingIbuf = missing;
}

void CameraHostSetFlushFails(int fails)
{
    TheHost().flushFails = fails;
}

void CameraHostSetInvalidateFails(int fails)
{
    TheHost().invalidateFails = fails;
}

CameraHostGuard CameraHostGetGuard(void)
{
    return CurrentGuard(TheHost());
}

void CameraHostSetGuard(CameraHostGuard guard)
{
    TheHost().guard = guard;
}

// The guard mode is not a fault and stays unchanged.
void CameraHostClearFaults(void)
{
    CameraHostFailNextAllocs(0);
    CameraHostSetMissingIbuf(0);
    CameraHostSetFlushFails(0);
    CameraHostSetInvalidateFails(0);
}

const char* CameraHostLastAllocTag(void)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.lastAllocTag.c_str();
}

const char* CameraHostLastFreeTag(void)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.lastFreeTag.c_str();
}

zva_mem_attr_t CameraHostLastAllocAttr(void)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.lastAttr;
}

uint64_t CameraHostBufferFlushes(const zva_ibuf* ibuf)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    const Buffer* b = Known(h, ibuf);
    return b != nullptr ? b->flushes.load() : 0;
}

uint64_t CameraHostBufferInvalidates(const zva_ibuf* ibuf)
{
    Host& h = TheHost();
    std::lock_guard<std::mutex> lock(h.mutex);
    const Buffer* b = Known(h, ibuf);
    return b != nullptr ? b->invalidates.load() : 0;
}

}  // extern "C"
