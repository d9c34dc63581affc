/* The network operators at 12 MP on the OpenCL device: grid slicing of both
 * networks and the network-1 input packing to 512 x 512 (timings include
 * waiting for the queue). */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/half.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// Brings OpenCL up on the first call and remembers the result, so both benchmarks share one
// initialisation and a failure is not retried. A sysroot already set in the environment wins over
// the built-in one.
bool Gpu()
{
    static bool up = [] {
        setenv("QUILEX_SYSROOT", QX_BENCH_SYSROOT, 0);
        SetMemAllocator(CameraHostAllocator());
        return InitOpencl(CameraHostAllocator(), QX_BENCH_PROGRAM,
                          "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf");
    }();
    return up;
}

// Fills a new buffer with a ramp from 0 to just under scale that restarts every 997 samples; a
// scale of 0 gives a zeroed output buffer. As 4000 % 997 is 12, successive rows of a full-size
// plane start at different values. The caller must release it with FreeAlign.
half* Filled(size_t n, float scale)
{
    half* p = static_cast<half*>(MallocAlign(n * sizeof(half)));
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<half>(static_cast<float>(i % 997) / 997.0f * scale);
    }
    return p;
}

void BM_SliceMethod(benchmark::State& state)
{
    // Checked before any buffer is allocated, so the early return has nothing to free.
    if (!Gpu()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const int method = static_cast<int>(state.range(0));
    // The grid depth follows the method and sizes the grid: 16 * 16 * 12 * 8 = 24576 values for
    // method 1, 16384 for method 2. gridMat then has G * 8 channels, 96 or 64.
    const int G = method == 1 ? 12 : 8;
    half* grid = Filled(16 * 16 * G * 8, 0.5f);
    half* rgb = Filled(kPixels * 3, 1.0f);
    half* guide = Filled(kPixels, 1.0f);
    half* out = Filled(kPixels * 3, 0.0f);
    ZVMat gridMat(grid, G * 8, 16, 16, 16, MAT_F16);
    ZVMat rgbMat(rgb, 3, kHeight, kWidth, kWidth, MAT_F16);
    ZVMat guideMat(guide, 1, kHeight, kWidth, kWidth, MAT_F16);
    ZVMat outMat(out, 3, kHeight, kWidth, kWidth, MAT_F16);
    // Built on the same buffer as outMat. Each run uses one of the two, and the three-channel
    // allocation also covers these two channels.
    ZVMat chromaMat(out, 2, kHeight, kWidth, kWidth, MAT_F16);
    for (auto _ : state) {
        // The argument orders differ: method 1 takes the output before the guide and image, method
        // 2 takes it last.
        benchmark::DoNotOptimize(method == 1 ? Tone3DSliceByTFMethod1Opt(16, 16, G, 8, kWidth, kHeight, true, gridMat,
                                                                         outMat, guideMat, rgbMat)
                                             : Tone3DSliceByTFMethod2Opt(16, 16, G, 8, kWidth, kHeight, gridMat,
                                                                         rgbMat, guideMat, chromaMat));
    }
    FreeAlign(grid);
    FreeAlign(rgb);
    FreeAlign(guide);
    FreeAlign(out);
}
BENCHMARK(BM_SliceMethod)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PrepareNetInputOne(benchmark::State& state)
{
    if (!Gpu()) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    half* image = Filled(kPixels * 3, 0.5f);
    half* clipped = Filled(kPixels * 3, 0.5f);
    // The low-resolution image and the packed network input both hold 512 * 512 * 3 = 786432
    // values, matching the 512, 512 passed in the call.
    half* low = Filled(512 * 512 * 3, 0.0f);
    half* guide = Filled(kPixels, 0.0f);
    std::vector<half> netInput(512 * 512 * 3);
    ZVMat imageMat(image, 3, kHeight, kWidth, kWidth, MAT_F16);
    ZVMat clippedMat(clipped, 3, kHeight, kWidth, kWidth, MAT_F16);
    ZVMat lowMat(low, 3, 512, 512, 512, MAT_F16);
    ZVMat guideMat(guide, 1, kHeight, kWidth, kWidth, MAT_F16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PrepareNetInputOne(imageMat, clippedMat, lowMat, netInput.data(), guideMat, kWidth,
                                                    kHeight, 512, 512, 2.2f, 1.0f, 4.0f, nullptr, 1.25f));
    }
    FreeAlign(image);
    FreeAlign(clipped);
    FreeAlign(low);
    FreeAlign(guide);
}
BENCHMARK(BM_PrepareNetInputOne)->Unit(benchmark::kMillisecond);

}  // namespace
