#ifndef QUILEX_TESTS_SUPPORT_ALLOCATOR_FIXTURE_H
#define QUILEX_TESTS_SUPPORT_ALLOCATOR_FIXTURE_H
/* A test fixture for code that allocates image buffers: the camera-host
 * allocator is installed, faults are cleared before and after each test, and
 * the system log is captured. Link the test with `camerahost`. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log.h"
#include "hilog/log_capture.h"
#include "quilex/runtime/memory.h"

namespace quilex {
namespace test {

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMemAllocator(CameraHostAllocator());
        CameraHostClearFaults();
        CameraHostGetStats(&statsBefore_);
    }

    void TearDown() override
    {
        CameraHostClearFaults();
        CameraHostStats after{};
        CameraHostGetStats(&after);
        EXPECT_EQ(after.liveBuffers, statsBefore_.liveBuffers) << "image buffers leaked";
    }

    /* True when a captured log line contains `part`. */
    bool LogContains(const std::string& part) const { return capture_.HasPart(part); }
    /* The captured warning and error lines. */
    std::vector<std::string> WarningsAndErrors() const
    {
        std::vector<std::string> lines;
        for (const hilog_test::Record& r : capture_.Records()) {
            if (r.level >= LOG_WARN) {
                lines.push_back(r.text);
            }
        }
        return lines;
    }
    /* The next `count` host allocations fail. */
    void FailNextAllocations(int count) { CameraHostFailNextAllocs(count); }

    hilog_test::Capture capture_;

private:
    CameraHostStats statsBefore_{};
};

/* While one lives, new camera-host buffers are placed in the given guard
 * mode, whatever QUILEX_GUARD says (CAMERA_HOST_GUARD_OFF: they share pools
 * at 4 KiB offsets, for tests of that layout). */
class CameraHostGuardScope {
public:
    explicit CameraHostGuardScope(CameraHostGuard guard) : saved_(CameraHostGetGuard()) { CameraHostSetGuard(guard); }
    ~CameraHostGuardScope() { CameraHostSetGuard(saved_); }
    CameraHostGuardScope(const CameraHostGuardScope&) = delete;
    CameraHostGuardScope& operator=(const CameraHostGuardScope&) = delete;

private:
    CameraHostGuard saved_;
};

/* n values uniformly drawn from [lo, hi], the same for the same arguments. */
template <typename T>
std::vector<T> RandomPlane(size_t n, T lo, T hi, unsigned seed)
{
    std::mt19937 rng(seed * 2654435761u + static_cast<unsigned>(n));
    std::vector<T> v(n);
    if constexpr (std::is_floating_point<T>::value) {
        std::uniform_real_distribution<T> dist(lo, hi);
        for (T& x : v) {
            x = dist(rng);
        }
    } else {
        std::uniform_int_distribution<long long> dist(lo, hi);
        for (T& x : v) {
            x = static_cast<T>(dist(rng));
        }
    }
    return v;
}

}  // namespace test
}  // namespace quilex
#endif
