#ifndef QUILEX_TESTS_IMGPROC_GPU_TEST_UTIL_H
#define QUILEX_TESTS_IMGPROC_GPU_TEST_UTIL_H
/* Helpers of the GPU operator tests: image-allocator buffers filled with
 * seeded values, and a program without the operators' kernels. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "support/opencl_fixture.h"

namespace gpu_test {

/* A buffer of n elements from the image allocator, freed with the object. */
template <typename T>
class Buffer {
public:
    explicit Buffer(size_t n) : n_(n), p_(static_cast<T*>(MallocAlign(n * sizeof(T)))) {}
    ~Buffer() { FreeAlign(p_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    T* data() const { return p_; }
    size_t size() const { return n_; }
    T& operator[](size_t i) const { return p_[i]; }
    void Fill(uint32_t seed, uint32_t maxValue)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<uint32_t> dist(0, maxValue);
        for (size_t i = 0; i < n_; ++i) {
            p_[i] = static_cast<T>(dist(rng));
        }
    }
    void Set(T v)
    {
        for (size_t i = 0; i < n_; ++i) {
            p_[i] = v;
        }
    }
    std::vector<T> Copy() const { return std::vector<T>(p_, p_ + n_); }

private:
    size_t n_;
    T* p_;
};

/* The process-wide instance brought up from a program that holds none of
 * the operators' kernels. */
inline bool InitWithoutKernels()
{
    const std::string path = "/tmp/quilex_gpu_test_empty_" + std::to_string(getpid()) + ".cl";
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::fputs("__kernel void QxNothing(__global int* p) { p[0] = 0; }\n", f);
    std::fclose(f);
    bool ok = InitOpencl(CameraHostAllocator(), path, quilex::test::OpenCLTuningPath());
    std::remove(path.c_str());
    return ok;
}

/* First differing index of the first `width` elements of `height` rows
 * (pitch `stride`), or -1. */
template <typename T>
long FirstDiff(const T* a, const T* b, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x);
            if (a[i] != b[i]) {
                return static_cast<long>(i);
            }
        }
    }
    return -1;
}

} // namespace gpu_test

#endif
