#include "new_fault.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

/* Sizes from this one on fail on this thread; SIZE_MAX: none. */
thread_local std::size_t t_failFrom = SIZE_MAX;

}  // namespace

namespace qx_test {

FailLargeNew::FailLargeNew(std::size_t minBytes) : previous_(t_failFrom)
{
    t_failFrom = minBytes;
}

FailLargeNew::~FailLargeNew()
{
    t_failFrom = previous_;
}

}  // namespace qx_test

/* Every form is replaced (a sanitizer runtime would otherwise supply the
 * ones left out, and its allocations would end in this free). */
namespace {

void* Allocate(std::size_t size) noexcept
{
    if (size >= t_failFrom) {
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(std::size_t size)
{
    void* p = Allocate(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
