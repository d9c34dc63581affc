/* The leak check of the AddressSanitizer build, run with the tests' own
 * LSAN_OPTIONS (cmake/QuilexTest.cmake).
 *
 * The sanitizer runtime of this toolchain can record the bounds of each
 * dynamic TLS block from a __tls_get_addr hook. When a block starts 16 bytes
 * into a page, the hook takes the 16 bytes in front of it for a header that
 * old C libraries kept there holding the block's size and start. This C
 * library allocates the blocks with plain malloc, so those bytes are the
 * sanitizer's own chunk header, and the leak check scans a made-up range and
 * dies at exit ("Tracer caught signal 11", "LeakSanitizer has encountered a
 * fatal error"). The OpenCL driver's compiler libraries have such blocks, and
 * where they land depends on every allocation before them. The tests run with
 * the hook off (intercept_tls_get_addr=0): the check then survives such a
 * block, still scans it, and still reports what is lost. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

/* A freed chunk is handed out again by the next allocation of its size, so
 * the test can choose where the loader puts a TLS block. */
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}

namespace {
/* Overwrites the stack below the caller, where the allocator's frames left
 * copies of the pointers they handed out. */
__attribute__((noinline)) void ScrubStack()
{
    volatile char scratch[64 * 1024];
    for (size_t i = 0; i < sizeof(scratch); ++i) {
        scratch[i] = 0;
    }
}

constexpr uintptr_t kPageSize = 4096;
constexpr uintptr_t kChunkHeaderSize = 16;
constexpr size_t kMaxTries = 1024;

/* Calls `keep` (the first touch of the probe's thread-local, see
 * tls_probe.cpp) so that the loader puts this thread's block 16 bytes into a
 * page: chunks of the block's size (one pointer) are taken until one starts
 * there, which is freed right before the touch so that the loader's malloc
 * of the block gets it. True when the block landed there. The addresses stay
 * in this frame, which ScrubStack overwrites. */
__attribute__((noinline)) bool KeepInABlockSixteenBytesIntoAPage(void* (*keep)(size_t), size_t size)
{
    static void* taken[kMaxTries];
    size_t count = 0;
    void* spot = nullptr;
    while (spot == nullptr && count < kMaxTries) {
        void* chunk = std::malloc(sizeof(void*));
        if (reinterpret_cast<uintptr_t>(chunk) % kPageSize == kChunkHeaderSize) {
            spot = chunk;
        } else {
            taken[count++] = chunk;
        }
    }
    std::free(spot);
    void* block = (spot != nullptr) ? keep(size) : nullptr;
    for (size_t i = 0; i < count; ++i) {
        std::free(taken[i]);
        taken[i] = nullptr;
    }
    return spot != nullptr && block == spot;
}

TEST(LeakCheck, DynamicTlsBlockSixteenBytesIntoAPageIsScanned)
{
    void* lib = dlopen(TLS_PROBE_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto keep = reinterpret_cast<void* (*)(size_t)>(dlsym(lib, "tls_probe_keep"));
    auto release = reinterpret_cast<void (*)()>(dlsym(lib, "tls_probe_release"));
    ASSERT_TRUE(keep != nullptr && release != nullptr);
    ASSERT_TRUE(KeepInABlockSixteenBytesIntoAPage(keep, 100)) << "the TLS block is not where the test placed it";
    ScrubStack();

    /* The 100 bytes are referenced from the TLS block only, and the block only
     * from the loader's records: the check neither dies on the block nor
     * reports the bytes. */
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    release();
}

TEST(LeakCheck, AllocationNoLongerReferencedIsReported)
{
    /* Made on a thread that has ended, and held only as the complement of its
     * address, so neither a stack nor a register still points at it. */
    uintptr_t hidden = 0;
    std::thread([&hidden] { hidden = ~reinterpret_cast<uintptr_t>(std::malloc(48)); }).join();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 1);
    std::free(reinterpret_cast<void*>(~hidden));
}
}  // namespace
