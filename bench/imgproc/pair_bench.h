/* Benchmark pairs: a library primitive and its OpenCV counterpart timed in
 * alternation on the same input inside one benchmark. Each pair reports
 * the mean time per call of both sides and their ratio (ours / OpenCV) as
 * counters, so one run of a program shows every gap; with
 * --benchmark_repetitions the counters get their mean and median too. */
#ifndef QUILEX_BENCH_IMGPROC_PAIR_BENCH_H
#define QUILEX_BENCH_IMGPROC_PAIR_BENCH_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <random>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"

namespace qxbench {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

/* The camera host's allocator behind MallocAlign, as in a shot, and only
 * error messages logged (some primitives log on every call). */
inline void InstallAllocator()
{
    static const bool done = (SetMemAllocator(CameraHostAllocator()), QRX::Logger::SetLevel(QRX::Logger::Level::E),
                              true);
    (void)done;
}

/* count elements of type T, uniformly random in [0, maxValue], from seed. */
template <typename T>
std::vector<T> Random(size_t count, unsigned maxValue, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(count);
    for (auto& e : v) {
        e = static_cast<T>(rng() % (maxValue + 1u));
    }
    return v;
}

/* An 8-bit plane with percentSet percent of its pixels random, the rest 0. */
inline std::vector<uint8_t> Sparse(size_t count, unsigned percentSet, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(count);
    for (auto& e : v) {
        e = static_cast<uint8_t>(rng() % 100 < percentSet ? 1 + rng() % 255 : 0);
    }
    return v;
}

/* ours() and opencv() once each to warm caches and allocations, then both
 * once per iteration, OpenCV with cvThreads threads (1 beside a
 * single-threaded primitive, the primitive's worker count beside a threaded
 * one). reset() runs untimed before each timed call (for primitives that
 * work in place). */
template <typename Reset, typename Ours, typename Ref>
void PairWithReset(benchmark::State& state, Reset reset, Ours ours, Ref opencv, int cvThreads = 1)
{
    using Clock = std::chrono::steady_clock;
    InstallAllocator();
    const int threads = cv::getNumThreads();
    cv::setNumThreads(cvThreads);
    reset();
    ours();
    reset();
    opencv();
    double tOurs = 0.0;
    double tRef = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        ours();
        const auto t1 = Clock::now();
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto t2 = Clock::now();
        opencv();
        const auto t3 = Clock::now();
        tOurs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        tRef += std::chrono::duration<double, std::milli>(t3 - t2).count();
    }
    cv::setNumThreads(threads);
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = tOurs / n;
    state.counters["opencv_ms"] = tRef / n;
    state.counters["ratio"] = tRef > 0.0 ? tOurs / tRef : 0.0;
}

template <typename Ours, typename Ref>
void Pair(benchmark::State& state, Ours ours, Ref opencv, int cvThreads = 1)
{
    PairWithReset(
        state, [] {}, ours, opencv, cvThreads);
}

template <typename T>
cv::Mat Wrap(std::vector<T>& v, int rows, int cols, int type)
{
    return cv::Mat(rows, cols, type, v.data());
}

}  // namespace qxbench

#define QX_PAIR(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)

#endif
