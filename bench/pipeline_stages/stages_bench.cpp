/* The CPU stages of the tone pipeline: the detail step of eye relighting
 * (scalar and four-lane forms), a whole eye crop, the exposure search's
 * reference luma at the network-1 input size, and the detail enhancement of
 * a 12 MP luma plane with its half-size self-guided filter (on the task
 * runtime's workers, as in a shot). */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "pipeline/eye_relight_internal.h"
#include "quilex/half.h"
#include "quilex/pipeline/exposure_align.h"
#include "quilex/pipeline/eye_relight.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/imgproc/guided_filter.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"

namespace {

// One parameter set shared by the detail and box benchmarks, so the scalar and four-lane forms are
// timed on the same settings.
const float kParams[18] = {1.2f, 0.3f, 20.0f, 60.0f, 120.0f, 200.0f, 2.0f, 1.5f, 1.0f,
                           40.0f, 160.0f, 0.6f, 0.3f, 50.0f, 400.0f, 1.0f, 0.5f, 0.01f};

// Benchmarks call this before their timed loop, so its cost stays out of the results.
void Setup()
{
    // The comma expression runs both calls left to right and ends in true, which gives the static
    // something to hold. A function-local static is initialised once, so later calls do nothing.
    static bool done = (SetMemAllocator(CameraHostAllocator()), QRX::Logger::SetLevel(16), true);
    (void)done;
}

// The fixed seed makes each run work on the same data. Values run from 0 to hi inclusive: hi =
// 16383 takes rng() % 16384. hi must fit in T, or the cast would wrap.
template <typename T>
std::vector<T> Random(size_t n, int hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(n);
    for (auto& x : v) {
        x = static_cast<T>(rng() % static_cast<unsigned>(hi + 1));
    }
    return v;
}

template <bool kNeon>
void BM_EyeRelightDetail(benchmark::State& state)
{
    const size_t n = 256 * 256;
    auto luma = Random<uint16_t>(n, 16383, 1);
    auto smooth = Random<uint16_t>(n, 16383, 2);
    auto dark = Random<uint8_t>(n, 255, 3);
    auto mask = Random<uint8_t>(n, 255, 4);
    auto rgb = Random<uint16_t>(n * 3, 16383, 5);
    for (auto _ : state) {
        // kNeon is a template constant, so the choice between the two forms adds no branch worth
        // measuring to the loop.
        if (kNeon) {
            QXPIPE::EyeRelightDetailNeon(kParams, luma.data(), smooth.data(), dark.data(), mask.data(), rgb.data(), n);
        } else {
            QXPIPE::EyeRelightDetailScalar(kParams, luma.data(), smooth.data(), dark.data(), mask.data(), rgb.data(),
                                           n);
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    // An item is one pixel, 65536 per iteration, so the reported rate is pixels per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK_TEMPLATE(BM_EyeRelightDetail, false);
BENCHMARK_TEMPLATE(BM_EyeRelightDetail, true);

void BM_EyeRelightBox(benchmark::State& state)
{
    Setup();
    const int w = 160;
    const int h = 96;
    auto rgb = Random<uint16_t>(static_cast<size_t>(w) * h * 3, 16383, 6);
    auto mask = Random<uint8_t>(static_cast<size_t>(w) * h, 255, 7);
    for (auto _ : state) {
        // A fresh copy gives each call the same mask even if the call changes it. The copy of 160
        // * 96 = 15360 bytes is part of the measured time.
        auto m = mask;
        benchmark::DoNotOptimize(EyeRelightBox(kParams, m.data(), rgb.data(), w, h));
    }
}
BENCHMARK(BM_EyeRelightBox);

void BM_GetReferenceLuma(benchmark::State& state)
{
    const int w = 512;
    const int h = 384;
    std::vector<half> rgb(static_cast<size_t>(w) * h * 3);
    std::mt19937 rng(8);
    for (auto& v : rgb) {
        // Yields steps of 0.001 from 0 to 0.999, rounded to half precision.
        v = static_cast<half>(static_cast<float>(rng() % 1000) / 1000.0f);
    }
    std::vector<uint8_t> luma(static_cast<size_t>(w) * h);
    std::vector<uint8_t> blocks(256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetReferenceLuma(rgb.data(), luma.data(), blocks.data(), w, h, 1.5f, 0.6f));
    }
}
BENCHMARK(BM_GetReferenceLuma);

void StartRuntime()
{
    // Setup comes first in the comma expression, so the allocator and log level are in place
    // before the session starts.
    static bool started = (Setup(), InitSession("Morva2.0"));
    (void)started;
}

void BM_ImageEnhance12MP(benchmark::State& state)
{
    StartRuntime();
    const int W = 4000;
    const int H = 3000;
    std::vector<half> gray(static_cast<size_t>(W) * H);
    std::mt19937 rng(9);
    for (auto& v : gray) {
        v = static_cast<half>(static_cast<float>(rng() % 1000) / 1000.0f);
    }
    StTone2Param p{};
    p.radiu = 16;
    p.epsValue = 0.02f;
    p.enhanceRatio = 0.433333f;
    // The buffer is not reset between iterations, so whatever one call writes here is the input of
    // the next.
    std::vector<half> work = gray;
    for (auto _ : state) {
        ImageEnhance(p, work.data(), W, H);
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_ImageEnhance12MP)->Unit(benchmark::kMillisecond);

void BM_GuidedfilterSelfF6MP(benchmark::State& state)
{
    StartRuntime();
    const int W = 2000;
    const int H = 1500;
    std::vector<float> src(static_cast<size_t>(W) * H);
    std::mt19937 rng(10);
    for (auto& v : src) {
        v = static_cast<float>(rng() % 1000) / 1000.0f;
    }
    std::vector<float> dst(src.size());
    for (auto _ : state) {
        // The plane has half the width and height of the 12 MP benchmark's, and the last two
        // arguments repeat its radiu and epsValue.
        benchmark::DoNotOptimize(GuidedfilterSelfF(dst.data(), src.data(), W, H, W, 16, 0.02f));
    }
}
BENCHMARK(BM_GuidedfilterSelfF6MP)->Unit(benchmark::kMillisecond);

}  // namespace
