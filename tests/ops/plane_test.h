/* An OpenCL test fixture that hands out image buffers from the shot
 * allocator and frees them (and restores the log level) after each test. */
#ifndef QUILEX_TESTS_OPS_PLANE_TEST_H
#define QUILEX_TESTS_OPS_PLANE_TEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "support/opencl_fixture.h"

namespace quilex::test {

class PlaneTest : public OpenCLTest {
protected:
    /* `count` elements at `offsetBytes` into a fresh image buffer, holding
     * `values` (or zeros). */
    template <typename T>
    T* NewPlane(size_t count, const std::vector<T>& values = {}, size_t offsetBytes = 0)
    {
        unsigned char* base = static_cast<unsigned char*>(MallocAlign(count * sizeof(T) + offsetBytes));
        EXPECT_NE(base, nullptr);
        if (base == nullptr) {
            return nullptr;
        }
        buffers_.push_back(base);
        T* p = reinterpret_cast<T*>(base + offsetBytes);
        std::memset(p, 0, count * sizeof(T));
        if (!values.empty()) {
            std::memcpy(p, values.data(), count * sizeof(T));
        }
        return p;
    }
    void TearDown() override
    {
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        QRX::Logger::SetLevel(30);
        OpenCLTest::TearDown();
    }
    std::vector<void*> buffers_;
};

}  // namespace quilex::test

#endif
