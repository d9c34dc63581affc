/* A library with one thread-local pointer, opened with dlopen by
 * leak_check_test.cpp: the dynamic linker gives each thread that touches it
 * a TLS block of its own, allocated with malloc on first use. */
#include <cstdlib>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
thread_local void* g_kept = nullptr;
}

/* Allocates `size` bytes, keeps them in the calling thread's TLS block only,
 * and returns the block's address (the block is made by this first touch). */
PROBE_EXPORT void* tls_probe_keep(size_t size)
{
    g_kept = std::malloc(size);
    return &g_kept;
}

PROBE_EXPORT void tls_probe_release(void)
{
    std::free(g_kept);
    g_kept = nullptr;
}
