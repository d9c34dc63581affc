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

/* The nothrow, array and sized forms of the standard library all end here. */
void* operator new(std::size_t size)
{
    if (size >= t_failFrom) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
