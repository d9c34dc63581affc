/* Gaussian blurs of 12 MP planes, each beside OpenCV's blur of the same size
 * on the same input (one thread: the library's blurs run on the caller's). */
#include <opencv2/imgproc.hpp>

#include "pair_bench.h"
#include "quilex/imgproc/blur_fixed.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_mask.h"

namespace {

using namespace qxbench;

/* Kernel sizes up to 13 blur directly, 14 to 55 on a reduced copy. */
void BM_GaussianBlur(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 1);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int ksize = static_cast<int>(state.range(0));
    Pair(
        state, [&] { GaussianBlur(src.data(), dst.data(), kWidth, kHeight, ksize, 0.0f); },
        [&] { cv::GaussianBlur(in, out, cv::Size(ksize | 1, ksize | 1), 0, 0, cv::BORDER_REFLECT_101); });
}
QX_PAIR(BM_GaussianBlur)->Arg(5)->Arg(7)->Arg(9)->Arg(11)->Arg(13)->Arg(27)->Arg(55);

/* Rows padded to a wider pitch. */
void BM_GaussianBlurStride(benchmark::State& state)
{
    // Each row carries 64 extra bytes, so a blur that took the width for the pitch would drift by
    // 64 pixels per row.
    constexpr int kStride = kWidth + 64;
    auto src = Random<uint8_t>(static_cast<size_t>(kStride) * kHeight, 255, 2);
    std::vector<uint8_t> dst(src.size());
    cv::Mat in(kHeight, kWidth, CV_8U, src.data(), kStride);
    // out wraps dst with the same pitch. Its size and type already fit, so OpenCV writes into dst
    // instead of allocating, and both sides pay for the padded layout.
    cv::Mat out(kHeight, kWidth, CV_8U, dst.data(), kStride);
    const int ksize = static_cast<int>(state.range(0));
    Pair(
        state, [&] { GaussianBlurStride(src.data(), dst.data(), kWidth, kHeight, kStride, ksize, 0.0f); },
        [&] { cv::GaussianBlur(in, out, cv::Size(ksize | 1, ksize | 1), 0, 0, cv::BORDER_REFLECT_101); });
}
QX_PAIR(BM_GaussianBlurStride)->Arg(5)->Arg(27);

/* The CPU sizes of the optimised blur (7 and 13 taps run on the GPU). */
void BM_GaussianBlurStrideOpt(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 3);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int ksize = static_cast<int>(state.range(0));
    Pair(
        state, [&] { GaussianBlurStrideOpt(src.data(), dst.data(), kWidth, kHeight, kWidth, kWidth, ksize, 0.0f); },
        [&] { cv::GaussianBlur(in, out, cv::Size(ksize | 1, ksize | 1), 0, 0, cv::BORDER_REFLECT_101); });
}
QX_PAIR(BM_GaussianBlurStrideOpt)->Arg(5)->Arg(9)->Arg(11)->Arg(27)->Arg(55);

/* Enlargements to 12 MP from a half and a quarter of the size. */
void BM_UpscaleX4U8BlinearACC(benchmark::State& state)
{
    // The 4 in the name counts pixels, not the factor per side: twice the width and twice the
    // height make four times the area, so the source holds kPixels / 4 bytes.
    auto src = Random<uint8_t>(kPixels / 4, 255, 4);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight / 2, kWidth / 2, CV_8U);
    cv::Mat out;
    Pair(
        state, [&] { UpscaleX4U8BlinearACC(src.data(), dst.data(), kWidth / 2, kHeight / 2, kWidth / 2, kWidth); },
        [&] { cv::resize(in, out, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR); });
}
QX_PAIR(BM_UpscaleX4U8BlinearACC);

void BM_UpscaleX16U8BlinearACC(benchmark::State& state)
{
    // Likewise 16 is the gain in area, a factor of 4 along each side.
    auto src = Random<uint8_t>(kPixels / 16, 255, 5);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight / 4, kWidth / 4, CV_8U);
    cv::Mat out;
    Pair(
        state, [&] { UpscaleX16U8BlinearACC(src.data(), dst.data(), kWidth / 4, kHeight / 4, kWidth / 4, kWidth); },
        [&] { cv::resize(in, out, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR); });
}
QX_PAIR(BM_UpscaleX16U8BlinearACC);

/* The normalised masked blur: OpenCV blurs the masked plane and the mask
 * and divides. */
void BM_GaussianBlurWithMask(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 6);
    auto mask = Random<uint8_t>(kPixels, 255, 7);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat m = Wrap(mask, kHeight, kWidth, CV_8U);
    cv::Mat weighted;
    cv::Mat num;
    cv::Mat den;
    cv::Mat out;
    Pair(
        state, [&] { GaussianBlurWithMask(src.data(), dst.data(), mask.data(), kWidth, kHeight, 9, 0.0f); },
        [&] {
            // The factor 1 / 255 keeps the product within 0 to 255: a pixel of 200 under a mask of
            // 128 gives 25600 / 255, about 100.
            cv::multiply(in, m, weighted, 1.0 / 255.0, CV_16U);
            cv::GaussianBlur(weighted, num, cv::Size(9, 9), 0, 0, cv::BORDER_REFLECT_101);
            cv::GaussianBlur(m, den, cv::Size(9, 9), 0, 0, cv::BORDER_REFLECT_101);
            // num is 16-bit and den 8-bit, and cv::divide requires an explicit output type when
            // its inputs differ.
            cv::divide(num, den, out, 1.0, CV_8U);
        });
}
QX_PAIR(BM_GaussianBlurWithMask);

void BM_GaussianFilter7x7Sigma20(benchmark::State& state)
{
    const auto input = Random<uint8_t>(kPixels, 255, 8);
    // The library gets its own copy, because its filter writes to the buffers it is given, while
    // in keeps pointing at the unchanged input.
    auto img = input;
    std::vector<uint8_t> tmp(kPixels);
    cv::Mat in(kHeight, kWidth, CV_8U, const_cast<uint8_t*>(input.data()));
    cv::Mat out;
    Pair(
        state, [&] { GaussianFilter7x7Sigma20(img.data(), tmp.data(), kWidth, kHeight); },
        [&] { cv::GaussianBlur(in, out, cv::Size(7, 7), 2.0, 2.0, cv::BORDER_REFLECT_101); });
}
QX_PAIR(BM_GaussianFilter7x7Sigma20);

void BM_GaussianBlur3x3U16(benchmark::State& state)
{
    auto src = Random<uint16_t>(kPixels, 16383, 9);
    std::vector<uint16_t> tmp(kPixels);
    std::vector<uint16_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_16U);
    cv::Mat out;
    Pair(
        state,
        [&] { GaussianBlur3x3U16(src.data(), dst.data(), tmp.data(), kWidth, kHeight, kWidth, kWidth, kWidth); },
        [&] { cv::GaussianBlur(in, out, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE); });
}
QX_PAIR(BM_GaussianBlur3x3U16);

void BM_GaussainBlur3x3F32(benchmark::State& state)
{
    auto bits = Random<uint16_t>(kPixels, 16383, 10);
    // The range constructor converts every integer to float. Values up to 16383 are represented
    // exactly, so nothing is rounded.
    std::vector<float> src(bits.begin(), bits.end());
    std::vector<float> tmp(kPixels);
    std::vector<float> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_32F);
    cv::Mat out;
    Pair(
        state,
        [&] { GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), kWidth, kHeight, kWidth, kWidth, kWidth); },
        [&] { cv::GaussianBlur(in, out, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE); });
}
QX_PAIR(BM_GaussainBlur3x3F32);

void BM_GaussianFilterR6U16(benchmark::State& state)
{
    const auto input = Random<uint16_t>(kPixels, 16383, 11);
    // The filter has no destination argument and works in place, so it runs on a copy and OpenCV
    // keeps reading the original.
    auto img = input;
    cv::Mat in(kHeight, kWidth, CV_16U, const_cast<uint16_t*>(input.data()));
    cv::Mat out;
    Pair(
        state, [&] { GaussianFilterR6U16(img.data(), kWidth, kHeight, kWidth); },
        [&] { cv::GaussianBlur(in, out, cv::Size(13, 13), 0, 0, cv::BORDER_REFLECT_101); });
}
QX_PAIR(BM_GaussianFilterR6U16);

}  // namespace
