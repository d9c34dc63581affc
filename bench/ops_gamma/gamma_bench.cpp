/* The gamma module at 12 MP: the integer forward gamma with its rows on the
 * task runtime (one worker per core, and serial), the integer inverse, and
 * the half-float gamma on the GPU (timings include waiting for the queue). */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/half.h"
#include "quilex/ops/gamma.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/session.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

/* A 10-bit power curve of 1024 samples. */
GammaDef* Curve()
{
    // Built once, on the first call, and shared by all three benchmarks, which receive a pointer
    // to the same static object.
    static GammaDef def = [] {
        std::vector<int32_t> samples(1024);
        for (int k = 0; k < 1024; ++k) {
            // Adding 0.5 before the truncating cast rounds to nearest. The ends map to themselves
            // (0 to 0, 1023 to 1023), and k = 512 gives about 746.86, stored as 747.
            samples[k] = static_cast<int32_t>(1023.0 * std::pow(k / 1023.0, 1.0 / 2.2) + 0.5);
        }
        GammaDef d{};
        SetMemAllocator(CameraHostAllocator());
        (void)GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &d);
        return d;
    }();
    return &def;
}

// The session is set up once per process, with the worker count set before InitSession. The
// strategy is applied on every call, because the same benchmark runs with different arguments in
// one process.
void StartSession(int strategy)
{
    static bool started = [] {
        std::shared_ptr<VQF::ISession>& s = GetMySession();
        // hardware_concurrency may return 0 when the count is unknown; max keeps at least one
        // worker.
        s->SetWorkerCount(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
        return InitSession("Morva2.0");
    }();
    (void)started;
    GetMySession()->SetSchedStrategy(strategy);
}

void BM_GammaCorrectIsp(benchmark::State& state)
{
    StartSession(static_cast<int>(state.range(0)));
    std::vector<uint16_t> plane(kPixels);
    std::mt19937 rng(5);
    for (uint16_t& v : plane) {
        // The modulus keeps samples in 0 to 16383, the 14-bit range that goes with the 14 passed
        // to the call below.
        v = static_cast<uint16_t>(rng() % 16384);
    }
    for (auto _ : state) {
        // Source and destination are the same plane, so each iteration starts from the previous
        // one's output.
        benchmark::DoNotOptimize(GammaCorrectIsp(Curve(), plane.data(), plane.data(), kWidth, kHeight, kWidth, 14));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}
// Wall time is reported because rows may run on worker threads, whose work the calling thread's
// CPU time would not include.
BENCHMARK(BM_GammaCorrectIsp)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeGammaIsp(benchmark::State& state)
{
    std::vector<uint16_t> plane(kPixels, 4000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DeGammaIsp(Curve(), plane.data(), plane.data(), kWidth, kHeight, kWidth, 14));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
}
BENCHMARK(BM_DeGammaIsp)->Unit(benchmark::kMillisecond);

void BM_GammaCorrectIspF16(benchmark::State& state)
{
    static bool gpu = [] {
        // The final 0 keeps a QUILEX_SYSROOT already set in the environment. The variable and the
        // allocator are both set before InitOpencl runs.
        setenv("QUILEX_SYSROOT", QX_BENCH_SYSROOT, 0);
        SetMemAllocator(CameraHostAllocator());
        return InitOpencl(CameraHostAllocator(), QX_BENCH_PROGRAM,
                          "/chip_prod/etc/camera/libcl/quilex_opencl_optimized.conf");
    }();
    if (!gpu) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    half* plane = static_cast<half*>(MallocAlign(kPixels * 3 * sizeof(half)));
    for (size_t i = 0; i < kPixels * 3; ++i) {
        plane[i] = static_cast<half>(static_cast<float>(i % 1000) / 1000.0f);
    }
    for (auto _ : state) {
        // The three channels are passed as one row of 12000 samples, while the item count below
        // stays in pixels.
        benchmark::DoNotOptimize(GammaCorrectIspF16(Curve(), plane, plane, kWidth * 3, kHeight, kWidth * 3, 14));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPixels));
    FreeAlign(plane);
}
BENCHMARK(BM_GammaCorrectIspF16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
