/* Box means, morphology and rank filters of a 12 MP 8-bit plane, each beside
 * the OpenCV call that does the same work. */
#include <opencv2/imgproc.hpp>

#include "pair_bench.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/rank_filter.h"

namespace {

using namespace qxbench;

// Turns radii into an odd kernel size centred on the pixel: rx = 7 and ry = 7 give 15 x 15.
cv::Mat Rect(int rx, int ry)
{
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rx + 1, 2 * ry + 1));
}

void BM_BoxfilterU8(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 1);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int r = static_cast<int>(state.range(0));
    Pair(
        state, [&] { BoxfilterU8(src.data(), dst.data(), kWidth, kHeight, kWidth, kWidth, r); },
        [&] { cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1)); });
}
QX_PAIR(BM_BoxfilterU8)->Arg(3)->Arg(15);

/* Four workers, so OpenCV gets four threads. */
void BM_BoxFilterU8Acc(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 2);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int r = static_cast<int>(state.range(0));
    Pair(
        state, [&] { BoxFilterU8Acc(src.data(), dst.data(), kWidth, kHeight, kWidth, r); },
        [&] { cv::blur(in, out, cv::Size(2 * r + 1, 2 * r + 1)); }, 4);
}
QX_PAIR(BM_BoxFilterU8Acc)->Arg(3)->Arg(15);

/* The in-place morphology: each call starts from a fresh copy of the input
 * (untimed); OpenCV reads the input and writes a plane of its own. */
template <typename Ours>
void MorphPair(benchmark::State& state, unsigned percentSet, Ours ours, int op, int rx, int ry)
{
    const auto input = Sparse(kPixels, percentSet, 3);
    std::vector<uint8_t> plane(kPixels);
    // Refers to input rather than plane, so the in-place operator cannot alter what OpenCV reads.
    cv::Mat in(kHeight, kWidth, CV_8U, const_cast<uint8_t*>(input.data()));
    cv::Mat out;
    cv::Mat kernel = Rect(rx, ry);
    PairWithReset(
        state, [&] { plane = input; }, [&] { ours(plane.data()); },
        [&] { cv::morphologyEx(in, out, op, kernel); });
}

void BM_DilationMax(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    // The lambda captures r by value and passes it for both directions, matching the square kernel
    // that MorphPair builds from the last two arguments.
    MorphPair(
        state, 100, [r](uint8_t* p) { DilationMax(p, kWidth, kHeight, kWidth, r, r); }, cv::MORPH_DILATE, r, r);
}
QX_PAIR(BM_DilationMax)->Arg(2)->Arg(7);

void BM_DilationSp(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    MorphPair(
        state, 2, [r](uint8_t* p) { DilationSp(p, kWidth, kHeight, kWidth, r, r); }, cv::MORPH_DILATE, r, r);
}
QX_PAIR(BM_DilationSp)->Arg(2)->Arg(7);

void BM_Dilation(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    MorphPair(
        state, 2,
        [r](uint8_t* p) {
            // The count is a local of the lambda, so each call starts from 0 and the result is
            // dropped.
            int count = 0;
            Dilation(p, kWidth, kHeight, kWidth, r, r, &count);
        },
        cv::MORPH_DILATE, r, r);
}
QX_PAIR(BM_Dilation)->Arg(2)->Arg(7);

void BM_ErosionStride(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    MorphPair(
        state, 90, [r](uint8_t* p) { ErosionStride(p, kWidth, kHeight, kWidth, r, r); }, cv::MORPH_ERODE, r, r);
}
QX_PAIR(BM_ErosionStride)->Arg(2)->Arg(7);

void BM_Erosion(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    // Erosion has no stride parameter, so it can only be used on tightly packed rows such as
    // these.
    MorphPair(
        state, 90, [r](uint8_t* p) { Erosion(p, kWidth, kHeight, r, r); }, cv::MORPH_ERODE, r, r);
}
QX_PAIR(BM_Erosion)->Arg(2);

/* A mask of 255 spots (value 255 spreads). */
void BM_ErosionDilation(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    // With 255 as the spreading value the spots grow, which is why the counterpart is a dilation
    // and not an erosion.
    MorphPair(
        state, 1, [r](uint8_t* p) { ErosionDilation(p, kWidth, kHeight, kWidth, r, r, 255); }, cv::MORPH_DILATE, r,
        r);
}
QX_PAIR(BM_ErosionDilation)->Arg(3)->Arg(10);

/* Binary dilation at an eighth of the size: OpenCV reduces, dilates and
 * enlarges the same way. */
void BM_FastDilation(benchmark::State& state)
{
    auto src = Sparse(kPixels, 2, 4);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat small;
    cv::Mat grown;
    cv::Mat out;
    const int r = 16;
    // At an eighth of the size the radius 16 becomes 16 / 8 + 1 = 3 cells, a 7 x 7 kernel. Each
    // cell covers 8 pixels, so the reach is 24 pixels, one cell more than the exact 16.
    cv::Mat kernel = Rect(r / 8 + 1, r / 8 + 1);
    Pair(
        state, [&] { FastDilation(src.data(), dst.data(), kWidth, kHeight, kWidth, r); },
        [&] {
            // The area mean keeps isolated spots alive: a single 255 among the 64 pixels of a
            // block gives 255 / 64, about 4, which is still above zero for the dilation that
            // follows. A nearest-neighbour reduction could miss it.
            cv::resize(in, small, cv::Size(kWidth / 8, kHeight / 8), 0, 0, cv::INTER_AREA);
            cv::dilate(small, grown, kernel);
            cv::resize(grown, out, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_NEAREST);
        });
}
QX_PAIR(BM_FastDilation);

void BM_MedianFilter3x3(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 5);
    std::vector<uint8_t> dst(kPixels);
    // The work plane is allocated here and handed in, so its allocation is not part of the timing.
    std::vector<uint8_t> scratch(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    Pair(
        state, [&] { MedianFilter3x3(src.data(), dst.data(), scratch.data(), kWidth, kHeight, kWidth); },
        [&] { cv::medianBlur(in, out, 3); });
}
QX_PAIR(BM_MedianFilter3x3);

void BM_MaxFilter(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 6);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int r = static_cast<int>(state.range(0));
    // The kernel is built once, outside the timed lambdas. Radii 1, 2 and 7 give windows of 3, 5
    // and 15 pixels.
    cv::Mat kernel = Rect(r, r);
    Pair(
        state, [&] { MaxFilter(src.data(), dst.data(), kWidth, kHeight, kWidth, r); },
        [&] { cv::dilate(in, out, kernel); });
}
QX_PAIR(BM_MaxFilter)->Arg(1)->Arg(2)->Arg(7);

void BM_MinFilter(benchmark::State& state)
{
    auto src = Random<uint8_t>(kPixels, 255, 7);
    std::vector<uint8_t> dst(kPixels);
    cv::Mat in = Wrap(src, kHeight, kWidth, CV_8U);
    cv::Mat out;
    const int r = static_cast<int>(state.range(0));
    cv::Mat kernel = Rect(r, r);
    // The minimum over a rectangle is a grey erosion, so cv::erode with the same window is the
    // counterpart.
    Pair(
        state, [&] { MinFilter(src.data(), dst.data(), kWidth, kHeight, kWidth, r); },
        [&] { cv::erode(in, out, kernel); });
}
QX_PAIR(BM_MinFilter)->Arg(1)->Arg(2)->Arg(7);

void BM_MaxFilterInPlace(benchmark::State& state)
{
    const int r = static_cast<int>(state.range(0));
    // This overload takes no destination and overwrites its input, hence the detour through
    // MorphPair. Without the reset a second pass at radius 2 would amount to a radius 4 maximum of
    // the original.
    MorphPair(
        state, 100, [r](uint8_t* p) { MaxFilter(p, kWidth, kHeight, kWidth, r); }, cv::MORPH_DILATE, r, r);
}
QX_PAIR(BM_MaxFilterInPlace)->Arg(2);

}  // namespace
