/* Gaussian blurs of a 12 MP 8-bit plane against OpenCV's. */
#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/imgproc/blur_fixed.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_mask.h"
#include "quilex/runtime/memory.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

std::vector<unsigned char> Plane(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight);
    for (auto& v : p) {
        v = static_cast<unsigned char>(rng() % 256);
    }
    return p;
}

void InstallAllocator()
{
    static bool done = (SetMemAllocator(CameraHostAllocator()), true);
    (void)done;
}

/* Kernel sizes 5..13 blur directly, 14..55 on a reduced copy. */
void BM_GaussianBlur(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(1);
    std::vector<unsigned char> dst(src.size());
    const int ksize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        GaussianBlur(src.data(), dst.data(), kWidth, kHeight, ksize, 0.0f);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_GaussianBlur)->Arg(5)->Arg(9)->Arg(13)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_GaussianBlurStrideOpt(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(2);
    std::vector<unsigned char> dst(src.size());
    const int ksize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        GaussianBlurStrideOpt(src.data(), dst.data(), kWidth, kHeight, kWidth, kWidth, ksize, 0.0f);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_GaussianBlurStrideOpt)->Arg(5)->Arg(9)->Arg(11)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_OpenCVGaussianBlur(benchmark::State& state)
{
    auto src = Plane(1);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    const int ksize = static_cast<int>(state.range(0)) | 1;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(ksize, ksize), 0, 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVGaussianBlur)->Arg(5)->Arg(9)->Arg(13)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

/* OpenCV on one thread, as the library's blurs run. */
void BM_OpenCVGaussianBlur1Thread(benchmark::State& state)
{
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    auto src = Plane(1);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    const int ksize = static_cast<int>(state.range(0)) | 1;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(ksize, ksize), 0, 0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
    cv::setNumThreads(threads);
}
BENCHMARK(BM_OpenCVGaussianBlur1Thread)->Arg(5)->Arg(9)->Arg(13)->Arg(27)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_GaussianBlurWithMask(benchmark::State& state)
{
    InstallAllocator();
    auto src = Plane(3);
    auto mask = Plane(4);
    std::vector<unsigned char> dst(src.size());
    for (auto _ : state) {
        GaussianBlurWithMask(src.data(), dst.data(), mask.data(), kWidth, kHeight, 9, 0.0f);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_GaussianBlurWithMask)->Unit(benchmark::kMillisecond);

void BM_GaussianFilter7x7Sigma20(benchmark::State& state)
{
    auto img = Plane(5);
    std::vector<unsigned char> tmp(img.size());
    for (auto _ : state) {
        GaussianFilter7x7Sigma20(img.data(), tmp.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_GaussianFilter7x7Sigma20)->Unit(benchmark::kMillisecond);

void BM_OpenCVGaussian7x7Sigma2(benchmark::State& state)
{
    auto src = Plane(5);
    cv::Mat in(kHeight, kWidth, CV_8U, src.data()), out;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVGaussian7x7Sigma2)->Unit(benchmark::kMillisecond);

void BM_GaussianBlur3x3U16(benchmark::State& state)
{
    std::vector<unsigned short> src(static_cast<size_t>(kWidth) * kHeight, 1000), tmp(src.size()), dst(src.size());
    for (auto _ : state) {
        GaussianBlur3x3U16(src.data(), dst.data(), tmp.data(), kWidth, kHeight, kWidth, kWidth, kWidth);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_GaussianBlur3x3U16)->Unit(benchmark::kMillisecond);

void BM_GaussainBlur3x3F32(benchmark::State& state)
{
    std::vector<float> src(static_cast<size_t>(kWidth) * kHeight, 1.5f), tmp(src.size()), dst(src.size());
    for (auto _ : state) {
        GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), kWidth, kHeight, kWidth, kWidth, kWidth);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_GaussainBlur3x3F32)->Unit(benchmark::kMillisecond);

void BM_OpenCVGaussian3x3F32(benchmark::State& state)
{
    cv::Mat in(kHeight, kWidth, CV_32F, cv::Scalar(1.5)), out;
    for (auto _ : state) {
        cv::GaussianBlur(in, out, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVGaussian3x3F32)->Unit(benchmark::kMillisecond);

void BM_GaussianFilterR6U16(benchmark::State& state)
{
    InstallAllocator();
    std::vector<unsigned short> img(static_cast<size_t>(kWidth) * kHeight, 500);
    for (auto _ : state) {
        GaussianFilterR6U16(img.data(), kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(img.data());
    }
}
BENCHMARK(BM_GaussianFilterR6U16)->Unit(benchmark::kMillisecond);

} // namespace
