#ifndef QUILEX_TESTS_SUPPORT_NEW_FAULT_H
#define QUILEX_TESTS_SUPPORT_NEW_FAULT_H
/* Allocation faults for code that allocates with `new (std::nothrow)`: while
 * a FailLargeNew lives, every operator new of at least `minBytes` bytes made
 * on the constructing thread fails (the nothrow forms give null). Smaller
 * allocations, and those of other threads, still succeed, so the camera-host
 * stand-in and the test's own containers keep working. A binary using it
 * adds tests/support/new_fault.cpp, which replaces the global operator new
 * and delete. */
#include <cstddef>

namespace qx_test {

class FailLargeNew {
public:
    explicit FailLargeNew(std::size_t minBytes);
    ~FailLargeNew();
    FailLargeNew(const FailLargeNew&) = delete;
    FailLargeNew& operator=(const FailLargeNew&) = delete;

private:
    std::size_t previous_;
};

}  // namespace qx_test
#endif
