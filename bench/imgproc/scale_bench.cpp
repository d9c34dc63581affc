/* Fixed-factor scalers and bilinear resizes of 12 MP planes, each beside
 * OpenCV's resize of the same sizes on the same input (one thread). */
#include <opencv2/imgproc.hpp>

#include "pair_bench.h"
#include "quilex/half.h"
#include "quilex/imgproc/resize.h"
#include "quilex/imgproc/scaling.h"

namespace {

using namespace qxbench;

/* Reductions of the 12 MP plane by f per axis: OpenCV's area mean. */
template <typename T, typename Ours>
void ReducePair(benchmark::State& state, int f, int cvType, Ours ours)
{
    // The sample size picks the value range: bytes span 0 to 255, and 16-bit samples 0 to 16383,
    // which fits in 14 bits. The fixed seed yields the same plane on every run, so timings of
    // different runs stay comparable.
    auto src = Random<T>(kPixels, sizeof(T) == 1 ? 255 : 16383, 1);
    // When f does not divide both sides the plain quotient can be less than a rounded-up output
    // needs, so one source row of slack is added. With f = 16, 3000 / 16 is 187.5: 188 rows of 250
    // take 47000 samples, above the quotient 46875 but within 50875.
    std::vector<T> dst(kPixels / static_cast<size_t>(f * f) + kWidth);
    // cvType must describe T, because the Mat is laid over src without a copy and both sides read
    // the same memory. src has to stay alive at its present size until Pair returns.
    cv::Mat in = Wrap(src, kHeight, kWidth, cvType);
    cv::Mat out;
    // The untimed warm-up call in Pair lets cv::resize allocate out; its size stays the same
    // afterwards, so the timed calls reuse that buffer. Integer division sets the reference size:
    // f = 3 gives 1333 x 1000, a ratio of about 3.0008 across and exactly 3 down.
    Pair(
        state, [&] { ours(src.data(), dst.data()); },
        [&] { cv::resize(in, out, cv::Size(kWidth / f, kHeight / f), 0, 0, cv::INTER_AREA); });
}

void BM_DownscaleX4Avg(benchmark::State& state)
{
    // The factor passed here is per axis, so a 4-to-1 pixel reduction is f = 2. It has to agree
    // with the divisor in the lambda, where the output row length is 4000 / 2 = 2000, or the two
    // sides would do different amounts of work.
    ReducePair<uint8_t>(state, 2, CV_8U,
                        [](const uint8_t* s, uint8_t* d) { DownscaleX4Avg(s, d, kWidth, kHeight, kWidth, kWidth / 2); });
}
QX_PAIR(BM_DownscaleX4Avg);

void BM_DownscaleX4AvgIvp(benchmark::State& state)
{
    ReducePair<uint8_t>(state, 2, CV_8U, [](const uint8_t* s, uint8_t* d) {
        DownscaleX4AvgIvp(s, d, kWidth, kHeight, kWidth, kWidth / 2);
    });
}
QX_PAIR(BM_DownscaleX4AvgIvp);

void BM_DownscaleX16Avg(benchmark::State& state)
{
    ReducePair<uint8_t>(state, 4, CV_8U, [](const uint8_t* s, uint8_t* d) {
        DownscaleX16Avg(s, d, kWidth, kHeight, kWidth, kWidth / 4);
    });
}
QX_PAIR(BM_DownscaleX16Avg);

void BM_DownscaleX36Avg(benchmark::State& state)
{
    // 6 does not divide 4000: the output row is 666 samples, and 666 * 6 = 3996 leaves four source
    // columns over. OpenCV spreads all 4000 columns over those 666 outputs, at a ratio of about
    // 6.006.
    ReducePair<uint8_t>(state, 6, CV_8U, [](const uint8_t* s, uint8_t* d) {
        DownscaleX36Avg(s, d, kWidth, kHeight, kWidth, kWidth / 6);
    });
}
QX_PAIR(BM_DownscaleX36Avg);

void BM_DownscaleX64Avg(benchmark::State& state)
{
    ReducePair<uint8_t>(state, 8, CV_8U, [](const uint8_t* s, uint8_t* d) {
        DownscaleX64Avg(s, d, kWidth, kHeight, kWidth, kWidth / 8);
    });
}
QX_PAIR(BM_DownscaleX64Avg);

void BM_DownscaleAvg(benchmark::State& state)
{
    // The per-axis factor comes from the registered Arg and goes to both sides. The values 2, 4, 6
    // and 8 repeat the factors of the fixed-factor benchmarks above, so the general routine can be
    // read against them.
    const int f = static_cast<int>(state.range(0));
    ReducePair<uint8_t>(state, f, CV_8U,
                        [f](const uint8_t* s, uint8_t* d) { DownscaleAvg(s, d, kWidth, kHeight, kWidth, f); });
}
QX_PAIR(BM_DownscaleAvg)->Arg(2)->Arg(4)->Arg(6)->Arg(8);

void BM_MeanDownSampleU8(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    ReducePair<uint8_t>(state, f, CV_8U, [f](const uint8_t* s, uint8_t* d) {
        MeanDownSampleU8(s, d, kWidth, kHeight, kWidth, kWidth / f, f);
    });
}
QX_PAIR(BM_MeanDownSampleU8)->Arg(3)->Arg(8)->Arg(16);

void BM_MeanDownSample(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    // With uint16_t samples, ReducePair fills the plane with values up to 16383, and CV_16U keeps
    // OpenCV on the same type.
    ReducePair<uint16_t>(state, f, CV_16U, [f](const uint16_t* s, uint16_t* d) {
        MeanDownSample(s, d, kWidth, kHeight, kWidth, kWidth / f, f);
    });
}
QX_PAIR(BM_MeanDownSample)->Arg(2)->Arg(4)->Arg(8);

/* Enlargements to 12 MP by f per axis: OpenCV's bilinear or nearest resize. */
template <typename T, typename Ours>
void EnlargePair(benchmark::State& state, int f, int cvType, int interpolation, Ours ours)
{
    // The source size is derived from the 12 MP target, so f should divide both 4000 and 3000. The
    // factors in use do: 2 gives 2000 x 1500, 4 gives 1000 x 750 and 8 gives 500 x 375. Otherwise
    // w * f falls short of the width OpenCV fills.
    const int w = kWidth / f;
    const int h = kHeight / f;
    auto src = Random<T>(static_cast<size_t>(w) * h, sizeof(T) == 1 ? 255 : 16383, 2);
    std::vector<T> dst(kPixels);
    cv::Mat in = Wrap(src, h, w, cvType);
    cv::Mat out;
    // The caller picks the interpolation that matches its primitive: linear for the bilinear
    // scalers, nearest for the copying ones. At a whole factor, nearest repeats each source pixel
    // as an f x f block.
    Pair(
        state, [&] { ours(src.data(), dst.data(), w, h); },
        [&] { cv::resize(in, out, cv::Size(kWidth, kHeight), 0, 0, interpolation); });
}

void BM_UpscaleX4Blinear(benchmark::State& state)
{
    EnlargePair<uint8_t>(state, 2, CV_8U, cv::INTER_LINEAR, [](const uint8_t* s, uint8_t* d, int w, int h) {
        UpscaleX4Blinear(s, d, w, h, w, kWidth);
    });
}
QX_PAIR(BM_UpscaleX4Blinear);

void BM_UpscaleX16Blinear(benchmark::State& state)
{
    EnlargePair<uint8_t>(state, 4, CV_8U, cv::INTER_LINEAR, [](const uint8_t* s, uint8_t* d, int w, int h) {
        UpscaleX16Blinear(s, d, w, h, w, kWidth);
    });
}
QX_PAIR(BM_UpscaleX16Blinear);

void BM_UpscaleX4Copy(benchmark::State& state)
{
    EnlargePair<uint8_t>(state, 2, CV_8U, cv::INTER_NEAREST, [](const uint8_t* s, uint8_t* d, int w, int h) {
        UpscaleX4Copy(s, d, w, h, w, kWidth);
    });
}
QX_PAIR(BM_UpscaleX4Copy);

void BM_UpscaleX16CopyUint16(benchmark::State& state)
{
    EnlargePair<uint16_t>(state, 4, CV_16U, cv::INTER_NEAREST, [](const uint16_t* s, uint16_t* d, int w, int h) {
        UpscaleX16CopyUint16(s, d, w, h, w, kWidth);
    });
}
QX_PAIR(BM_UpscaleX16CopyUint16);

void BM_UpSample(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    EnlargePair<uint16_t>(state, f, CV_16U, cv::INTER_NEAREST, [f](const uint16_t* s, uint16_t* d, int w, int h) {
        UpSample(s, d, w, h, w, kWidth, f);
    });
}
QX_PAIR(BM_UpSample)->Arg(2)->Arg(8);

void BM_UpSampleU8(benchmark::State& state)
{
    const int f = static_cast<int>(state.range(0));
    EnlargePair<uint8_t>(state, f, CV_8U, cv::INTER_NEAREST, [f](const uint8_t* s, uint8_t* d, int w, int h) {
        UpSampleU8(s, d, w, h, w, kWidth, f);
    });
}
QX_PAIR(BM_UpSampleU8)->Arg(2)->Arg(8);

/* Arbitrary-size bilinear resizes between 12 MP and 1440 x 1080. */
constexpr int kSmallW = 1440;
// Both axes shrink by the same 25/9, about 2.78 (4000 / 1440 and 3000 / 1080), so the aspect ratio
// is kept and neither direction is a whole-number scale.
constexpr int kSmallH = 1080;

// Runs one resize in either direction: down swaps which of the two sizes is source and which is
// target, and ours gets both sizes so a single lambda serves both. channels scales the buffers
// while cvType tells OpenCV the layout, so the two must agree, as 3 does with CV_16UC3.
template <typename T, typename Ours>
void ResizePair(benchmark::State& state, bool down, int channels, int cvType, Ours ours)
{
    const int sw = down ? kWidth : kSmallW;
    const int sh = down ? kHeight : kSmallH;
    const int dw = down ? kSmallW : kWidth;
    const int dh = down ? kSmallH : kHeight;
    // Casting sw first makes the whole product size_t. Three channels at 12 MP come to 36,000,000
    // samples.
    auto src = Random<T>(static_cast<size_t>(sw) * sh * channels, sizeof(T) == 1 ? 255 : 16383, 3);
    std::vector<T> dst(static_cast<size_t>(dw) * dh * channels);
    cv::Mat in = Wrap(src, sh, sw, cvType);
    cv::Mat out;
    // INTER_LINEAR is kept for shrinking too, where it blends neighbouring pixels around each
    // sample point and does not average the whole covered area as INTER_AREA in ReducePair does.
    Pair(
        state, [&] { ours(src.data(), dst.data(), sw, sh, dw, dh); },
        [&] { cv::resize(in, out, cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR); });
}

void BM_ResizeImage(benchmark::State& state)
{
    ResizePair<uint8_t>(state, state.range(0) != 0, 1, CV_8U,
                        [](const uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) {
                            ResizeImage(s, d, sw, sh, sw, dw, dh, dw);
                        });
}
// Arg(1) runs 12 MP to 1440 x 1080 and Arg(0) the reverse; ArgName makes the report show down:1
// and down:0.
QX_PAIR(BM_ResizeImage)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageBlinear(benchmark::State& state)
{
    ResizePair<uint8_t>(state, state.range(0) != 0, 1, CV_8U,
                        [](const uint8_t* s, uint8_t* d, int sw, int sh, int dw, int dh) {
                            ResizeImageBlinear(s, d, sw, sh, sw, dw, dh, dw);
                        });
}
QX_PAIR(BM_ResizeImageBlinear)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageSingleU16(benchmark::State& state)
{
    ResizePair<uint16_t>(state, state.range(0) != 0, 1, CV_16U,
                         [](const uint16_t* s, uint16_t* d, int sw, int sh, int dw, int dh) {
                             ResizeImageSingleU16(s, d, sw, sh, sw, dw, dh, dw);
                         });
}
QX_PAIR(BM_ResizeImageSingleU16)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageSingleNewU16(benchmark::State& state)
{
    ResizePair<uint16_t>(state, state.range(0) != 0, 1, CV_16U,
                         [](const uint16_t* s, uint16_t* d, int sw, int sh, int dw, int dh) {
                             ResizeImageSingleNewU16(s, d, sw, sh, sw, dw, dh, dw, 0.0f);
                         });
}
QX_PAIR(BM_ResizeImageSingleNewU16)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageRgbU16(benchmark::State& state)
{
    ResizePair<uint16_t>(state, state.range(0) != 0, 3, CV_16UC3,
                         [](const uint16_t* s, uint16_t* d, int sw, int sh, int dw, int dh) {
                             ResizeImageRgbU16(s, d, sw, sh, sw, dw, dh, dw, true);
                         });
}
QX_PAIR(BM_ResizeImageRgbU16)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageU16(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    // Here the argument is the channel count and the direction is fixed to shrinking. The Mat type
    // follows the count, since a single-channel type over interleaved RGB would make OpenCV resize
    // a third of the data.
    ResizePair<uint16_t>(state, true, channels, channels == 1 ? CV_16U : CV_16UC3,
                         [channels](const uint16_t* s, uint16_t* d, int sw, int sh, int dw, int dh) {
                             ResizeImageU16(s, d, sw, sh, sw, dw, dh, dw, channels);
                         });
}
QX_PAIR(BM_ResizeImageU16)->ArgName("channels")->Arg(1)->Arg(3);

/* Half planes against OpenCV's float resize of the same values (OpenCV has
 * no half resize). */
template <typename Ours>
void HalfResizePair(benchmark::State& state, bool down, int planes, Ours ours)
{
    const int sw = down ? kWidth : kSmallW;
    const int sh = down ? kHeight : kSmallH;
    const int dw = down ? kSmallW : kWidth;
    const int dh = down ? kSmallH : kHeight;
    const size_t n = static_cast<size_t>(sw) * sh;
    // Values 0 to 4096 divided by 4096 below cover 0.0 to 1.0 with both ends included.
    auto bits = Random<uint16_t>(n * planes, 4096, 4);
    std::vector<half> src(bits.size());
    std::vector<float> srcF(bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        src[i] = static_cast<half>(static_cast<float>(bits[i]) / 4096.0f);
        // The float is read back from the half, not from bits, so both sides see the same rounded
        // value. 4095 / 4096 needs 12 significant bits, one more than a half holds.
        srcF[i] = static_cast<float>(src[i]);
    }
    std::vector<half> dst(static_cast<size_t>(dw) * dh * planes);
    std::vector<cv::Mat> in;
    for (int c = 0; c < planes; ++c) {
        // The planes lie back to back, so plane c starts n * c samples in; at 12 MP the third
        // starts at 24,000,000. These Mats point into srcF, which must not be resized while they
        // are used.
        in.emplace_back(sh, sw, CV_32F, srcF.data() + c * n);
    }
    std::vector<cv::Mat> out(planes);
    Pair(
        state, [&] { ours(src.data(), dst.data(), sw, sh, dw, dh); },
        [&] {
            // All planes are resized within one timed call, to match ours, which handles them in a
            // single call. A separate out[c] lets each plane keep its buffer between iterations.
            for (int c = 0; c < planes; ++c) {
                cv::resize(in[c], out[c], cv::Size(dw, dh), 0, 0, cv::INTER_LINEAR);
            }
        });
}

void BM_ResizeImageSingleNew(benchmark::State& state)
{
    HalfResizePair(state, state.range(0) != 0, 1, [](const half* s, half* d, int sw, int sh, int dw, int dh) {
        ResizeImageSingleNew(s, d, sw, sh, sw, dw, dh, dw);
    });
}
QX_PAIR(BM_ResizeImageSingleNew)->ArgName("down")->Arg(1)->Arg(0);

void BM_ResizeImageRgb(benchmark::State& state)
{
    HalfResizePair(state, state.range(0) != 0, 3, [](const half* s, half* d, int sw, int sh, int dw, int dh) {
        ResizeImageRgb(s, d, sw, sh, sw, dw, dh, dw);
    });
}
QX_PAIR(BM_ResizeImageRgb)->ArgName("down")->Arg(1)->Arg(0);

}  // namespace
