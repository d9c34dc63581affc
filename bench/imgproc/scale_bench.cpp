/* Reductions, fixed-factor upscales and bilinear resizes of a 12 MP plane
 * against OpenCV's equivalents on the same input. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/imgproc/resize.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/runtime/memory.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

template <typename T>
const std::vector<T>& Plane()
{
    static const std::vector<T> p = [] {
        std::mt19937 rng(11);
        std::vector<T> v(static_cast<size_t>(kWidth) * kHeight * 3);
        for (auto& e : v) {
            e = static_cast<T>(rng());
        }
        return v;
    }();
    return p;
}

/* Inputs made and OpenCV held to one thread before any timing, so that
 * both sides run single-threaded on the same data. */
const bool kReady = [] {
    cv::setNumThreads(1);
    (void)Plane<uint8_t>();
    (void)Plane<uint16_t>();
    return true;
}();

cv::Mat SrcMat()
{
    return cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(Plane<uint8_t>().data()));
}

void BM_DownscaleX4Avg(benchmark::State& state)
{
    std::vector<uint8_t> dst(kWidth * kHeight / 4);
    for (auto _ : state) {
        DownscaleX4Avg(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kWidth / 2);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_DownscaleX4Avg)->Unit(benchmark::kMillisecond);

void BM_DownscaleX4AvgIvp(benchmark::State& state)
{
    std::vector<uint8_t> dst(kWidth * kHeight / 4);
    for (auto _ : state) {
        DownscaleX4AvgIvp(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kWidth / 2);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_DownscaleX4AvgIvp)->Unit(benchmark::kMillisecond);

void BM_OpenCvAreaHalf(benchmark::State& state)
{
    cv::Mat src = SrcMat();
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvAreaHalf)->Unit(benchmark::kMillisecond);

void BM_DownscaleX16Avg(benchmark::State& state)
{
    std::vector<uint8_t> dst(kWidth * kHeight / 16);
    for (auto _ : state) {
        DownscaleX16Avg(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kWidth / 4);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_DownscaleX16Avg)->Unit(benchmark::kMillisecond);

void BM_OpenCvAreaQuarter(benchmark::State& state)
{
    cv::Mat src = SrcMat();
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth / 4, kHeight / 4), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvAreaQuarter)->Unit(benchmark::kMillisecond);

void BM_MeanDownSampleU8x8(benchmark::State& state)
{
    std::vector<uint8_t> dst(kWidth * kHeight / 64);
    for (auto _ : state) {
        MeanDownSampleU8(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kWidth / 8, 8);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_MeanDownSampleU8x8)->Unit(benchmark::kMillisecond);

void BM_OpenCvAreaEighth(benchmark::State& state)
{
    cv::Mat src = SrcMat();
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth / 8, kHeight / 8), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvAreaEighth)->Unit(benchmark::kMillisecond);

/* Upscales to 12 MP from the half and quarter sizes. */
void BM_UpscaleX4Blinear(benchmark::State& state)
{
    std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        UpscaleX4Blinear(Plane<uint8_t>().data(), dst.data(), kWidth / 2, kHeight / 2, kWidth / 2, kWidth);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_UpscaleX4Blinear)->Unit(benchmark::kMillisecond);

void BM_OpenCvLinearDouble(benchmark::State& state)
{
    cv::Mat src(kHeight / 2, kWidth / 2, CV_8UC1, const_cast<uint8_t*>(Plane<uint8_t>().data()));
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvLinearDouble)->Unit(benchmark::kMillisecond);

void BM_UpscaleX16Blinear(benchmark::State& state)
{
    std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        UpscaleX16Blinear(Plane<uint8_t>().data(), dst.data(), kWidth / 4, kHeight / 4, kWidth / 4, kWidth);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_UpscaleX16Blinear)->Unit(benchmark::kMillisecond);

void BM_OpenCvLinearQuadruple(benchmark::State& state)
{
    cv::Mat src(kHeight / 4, kWidth / 4, CV_8UC1, const_cast<uint8_t*>(Plane<uint8_t>().data()));
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvLinearQuadruple)->Unit(benchmark::kMillisecond);

/* Arbitrary-size bilinear resizes: 12 MP down to 1440 x 1080. */
constexpr int kDstW = 1440;
constexpr int kDstH = 1080;

void BM_ResizeImageBlinear(benchmark::State& state)
{
    std::vector<uint8_t> dst(kDstW * kDstH);
    for (auto _ : state) {
        ResizeImageBlinear(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kDstW, kDstH, kDstW);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeImageBlinear)->Unit(benchmark::kMillisecond);

void BM_ResizeImage(benchmark::State& state)
{
    std::vector<uint8_t> dst(kDstW * kDstH);
    for (auto _ : state) {
        ResizeImage(Plane<uint8_t>().data(), dst.data(), kWidth, kHeight, kWidth, kDstW, kDstH, kDstW);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeImage)->Unit(benchmark::kMillisecond);

void BM_OpenCvLinearDown(benchmark::State& state)
{
    cv::Mat src = SrcMat();
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kDstW, kDstH), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvLinearDown)->Unit(benchmark::kMillisecond);

/* Up to 12 MP from 1440 x 1080, 16-bit and half planes. */
void BM_ResizeImageSingleNewU16Up(benchmark::State& state)
{
    std::vector<uint16_t> dst(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        ResizeImageSingleNewU16(Plane<uint16_t>().data(), dst.data(), kDstW, kDstH, kDstW, kWidth, kHeight, kWidth,
                                0.0f);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeImageSingleNewU16Up)->Unit(benchmark::kMillisecond);

void BM_OpenCvLinearU16Up(benchmark::State& state)
{
    cv::Mat src(kDstH, kDstW, CV_16UC1, const_cast<uint16_t*>(Plane<uint16_t>().data()));
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvLinearU16Up)->Unit(benchmark::kMillisecond);

void BM_ResizeImageSingleNewHalfUp(benchmark::State& state)
{
    static const std::vector<half> src(Plane<uint16_t>().size(), static_cast<half>(0.25f));
    std::vector<half> dst(static_cast<size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        ResizeImageSingleNew(src.data(), dst.data(), kDstW, kDstH, kDstW, kWidth, kHeight, kWidth);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeImageSingleNewHalfUp)->Unit(benchmark::kMillisecond);

void BM_ResizeImageU16Rgb(benchmark::State& state)
{
    static bool installed = (SetMemAllocator(CameraHostAllocator()), true);
    (void)installed;
    std::vector<uint16_t> dst(static_cast<size_t>(kDstW) * kDstH * 3);
    for (auto _ : state) {
        ResizeImageU16(Plane<uint16_t>().data(), dst.data(), kWidth, kHeight, kWidth, kDstW, kDstH, kDstW, 3);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_ResizeImageU16Rgb)->Unit(benchmark::kMillisecond);

void BM_OpenCvLinearU16RgbDown(benchmark::State& state)
{
    cv::Mat src(kHeight, kWidth, CV_16UC3, const_cast<uint16_t*>(Plane<uint16_t>().data()));
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(kDstW, kDstH), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvLinearU16RgbDown)->Unit(benchmark::kMillisecond);

}  // namespace
