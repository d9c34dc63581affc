/*
 * Supplies the buffers, comparisons and log checks that the operator tests build on. A test places
 * its input in camera-host memory through HostBuffers, runs an operator, copies the result out
 * with Read and measures it against a reference with MaxUlp. The two fixtures differ in their
 * OpenCL state: one runs with OpenCL set up, the other after the instance is destroyed. Both free
 * their buffers before the base fixture is torn down.
 */
#ifndef QUILEX_TESTS_OPS_NET_OPS_TEST_UTIL_H
#define QUILEX_TESTS_OPS_NET_OPS_TEST_UTIL_H
/* Fixtures of the network-input and slicing operator tests: half buffers in
 * camera-host memory, comparison in half ulps, exact log messages. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ops/net_ops_ref.h"
#include "quilex/half.h"
#include "quilex/runtime/memory.h"
#include "support/opencl_fixture.h"

namespace netops {

/* True when a captured line is "<file>, <function>, <line>, <message>". */
inline bool HasMessage(const hilog_test::Capture& capture, const std::string& file, const std::string& function,
                       const std::string& message)
{
    for (const std::string& text : capture.Texts()) {
        const std::string head = file + ", " + function + ", ";
        if (text.compare(0, head.size(), head) != 0) {
            continue;
        }
        // The first ", " after the head ends the line number, which is left out of the comparison.
        // Everything behind it must match in full, and may contain commas itself.
        const size_t comma = text.find(", ", head.size());
        if (comma != std::string::npos && text.substr(comma + 2) == message) {
            return true;
        }
    }
    return false;
}

inline std::vector<half> RandomHalves(size_t n, float lo, float hi, unsigned seed)
{
    const std::vector<float> v = quilex::test::RandomPlane<float>(n, lo, hi, seed);
    std::vector<half> h(n);
    for (size_t i = 0; i < n; ++i) {
        // Rounding can carry a value slightly past the float range: just under 0.3 it may become
        // 1229 / 4096, about 0.30005.
        h[i] = static_cast<half>(v[i]);
    }
    return h;
}

/* Buffers in camera-host memory, freed at tear-down. */
class HostBuffers {
public:
    ~HostBuffers() { Clear(); }
    void Clear()
    {
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        // Emptying the list lets the destructor run after an explicit Clear without freeing twice.
        buffers_.clear();
    }
    /* `count` halves at `offsetBytes` into a fresh host allocation, filled
     * from `values` (or with a sentinel). */
    half* Halves(size_t count, const std::vector<half>* values = nullptr, size_t offsetBytes = 0)
    {
        uint8_t* base = static_cast<uint8_t*>(MallocAlign(count * sizeof(half) + offsetBytes));
        EXPECT_NE(base, nullptr);
        if (base == nullptr) {
            return nullptr;
        }
        // The start of the allocation is recorded, not the shifted pointer handed out, because
        // FreeAlign needs the former.
        buffers_.push_back(base);
        half* p = reinterpret_cast<half*>(base + offsetBytes);
        for (size_t i = 0; i < count; ++i) {
            // The sentinel -7 is exact in half and lies outside the 0 to 1 range of clipped
            // outputs, so an element left unwritten shows up.
            p[i] = values != nullptr ? (*values)[i] : static_cast<half>(-7.0f);
        }
        return p;
    }
    half* Copy(const std::vector<half>& values, size_t offsetBytes = 0)
    {
        return Halves(values.size(), &values, offsetBytes);
    }

private:
    std::vector<void*> buffers_;
};

inline std::vector<half> Read(const half* p, size_t n)
{
    return std::vector<half>(p, p + n);
}

/* Largest ulp distance between two half vectors (and where). */
inline int MaxUlp(const std::vector<half>& a, const std::vector<half>& b, size_t* where = nullptr)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = netref::UlpDiff(a[i], b[i]);
        // The strict comparison keeps the first of equal maxima. If nothing differs, `where` is
        // not written, so callers set it beforehand.
        if (d > worst) {
            worst = d;
            if (where != nullptr) {
                *where = i;
            }
        }
    }
    // Two halves are at most 65534 apart, so 1 << 20 makes a size mismatch exceed the tolerances
    // in use.
    return a.size() == b.size() ? worst : 1 << 20;
}

class NetOpsTest : public quilex::test::OpenCLTest {
protected:
    void TearDown() override
    {
        host_.Clear();
        quilex::test::OpenCLTest::TearDown();
    }
    bool Message(const std::string& file, const std::string& function, const std::string& message) const
    {
        return HasMessage(capture_, file, function, message);
    }
    HostBuffers host_;
};

class NetOpsNoInstanceTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        quilex::test::AllocatorTest::SetUp();
        DestroyOpencl();
        // A fatal failure here stops the test body from running with a live instance.
        ASSERT_EQ(GetOpenCL(), nullptr);
    }
    void TearDown() override
    {
        host_.Clear();
        quilex::test::AllocatorTest::TearDown();
    }
    bool Message(const std::string& file, const std::string& function, const std::string& message) const
    {
        return HasMessage(capture_, file, function, message);
    }
    HostBuffers host_;
};

}  // namespace netops
#endif
