/* Box means, morphology and the 3x3 median at 12 MP against OpenCV. */
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/rank_filter.h"
#include "quilex/runtime/memory.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<unsigned char> Plane(int percentSet)
{
    std::mt19937 rng(7);
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight);
    for (auto& v : p) {
        v = static_cast<unsigned char>(rng() % 100 < static_cast<unsigned>(percentSet) ? rng() % 256 : 0);
    }
    return p;
}

void InstallAllocator()
{
    static bool done = (SetMemAllocator(CameraHostAllocator()), true);
    (void)done;
}

void BM_BoxFilterU8Acc(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(100);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        BoxFilterU8Acc(src.data(), dst.data(), kWidth, kHeight, kWidth, static_cast<int>(state.range(0)));
    }
}
BENCHMARK(BM_BoxFilterU8Acc)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_BoxfilterU8Neon(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(100);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        BoxfilterU8(src.data(), dst.data(), kWidth, kHeight, kWidth, kWidth, static_cast<int>(state.range(0)));
    }
}
BENCHMARK(BM_BoxfilterU8Neon)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_OpenCVBlurU8(benchmark::State& state)
{
    auto src = Plane(100);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    const int k = 2 * static_cast<int>(state.range(0)) + 1;
    for (auto _ : state) {
        cv::blur(in, out, cv::Size(k, k));
    }
}
BENCHMARK(BM_OpenCVBlurU8)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_DilationMax(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(5);
    const int r = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DilationMax(src.data(), kWidth, kHeight, kWidth, r, r);
    }
}
BENCHMARK(BM_DilationMax)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_OpenCVDilate(benchmark::State& state)
{
    auto src = Plane(5);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    const int r = static_cast<int>(state.range(0));
    cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
    for (auto _ : state) {
        cv::dilate(in, out, kernel);
    }
}
BENCHMARK(BM_OpenCVDilate)->Arg(2)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_ErosionDilation(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(1);
    for (auto& v : src) {
        v = v != 0 ? 255 : 0;
    }
    for (auto _ : state) {
        ErosionDilation(src.data(), kWidth, kHeight, kWidth, 3, 3, 255);
    }
}
BENCHMARK(BM_ErosionDilation)->Unit(benchmark::kMillisecond);

void BM_MedianFilter3x3(benchmark::State& state)
{
    auto src = Plane(100);
    std::vector<unsigned char> dst(src.size()), scratch(src.size());
    for (auto _ : state) {
        MedianFilter3x3(src.data(), dst.data(), scratch.data(), kWidth, kHeight, kWidth);
    }
}
BENCHMARK(BM_MedianFilter3x3)->Unit(benchmark::kMillisecond);

void BM_OpenCVMedian3x3(benchmark::State& state)
{
    auto src = Plane(100);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    for (auto _ : state) {
        cv::medianBlur(in, out, 3);
    }
}
BENCHMARK(BM_OpenCVMedian3x3)->Unit(benchmark::kMillisecond);

}  // namespace
