/* Colour-format conversions of 12 MP images, each beside the OpenCV calls
 * that do the same work on the same values (one thread). OpenCV converts
 * interleaved images; where the library's are planar, the OpenCV side
 * splits or merges as well. */
#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "pair_bench.h"
#include "quilex/half.h"
#include "quilex/imgproc/color_format.h"

namespace {

using namespace qxbench;

/* Three planes of width x height (stride = width) back to back. */
template <typename T>
std::vector<cv::Mat> Planes(std::vector<T>& v, int type)
{
    // The Mats are headers over v's storage and own nothing, so v must outlive them and must not
    // be reallocated while they are in use.
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c) {
        // The offset c * kPixels counts elements of T, not bytes. The constructor takes an untyped
        // pointer, so nothing checks that type agrees with T; the caller has to pass a matching
        // pair, such as uint16_t with CV_16U.
        planes.emplace_back(kHeight, kWidth, type, v.data() + c * kPixels);
    }
    return planes;
}

// Builds three planes of half values from random integers, each mapped to bits / 4096 * scale +
// bias. With scale 1 and bias -0.5 an integer of 2048 becomes 0.5 - 0.5 = 0.
std::vector<half> HalfImage(unsigned seed, float scale, float bias)
{
    auto bits = Random<uint16_t>(3 * kPixels, 4096, seed);
    std::vector<half> v(bits.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // The arithmetic is done in float and narrowed once at the end, so the division and the
        // bias are not rounded to half precision separately.
        v[i] = static_cast<half>(static_cast<float>(bits[i]) / 4096.0f * scale + bias);
    }
    return v;
}

// Widening half to float is exact, so OpenCV gets the very values the library reads. Callers do it
// before Pair, which keeps the conversion out of the timing.
std::vector<float> ToFloat(const std::vector<half>& v)
{
    std::vector<float> f(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        f[i] = static_cast<float>(v[i]);
    }
    return f;
}

// Each row sums to 1024 (1300 - 200 - 76, for one), and 1024 stands for 1.0 as the division in
// BM_RgbColorCorrect shows. A grey pixel therefore keeps its value.
const int kCorrection[9] = {1300, -200, -76, -150, 1250, -76, -30, -300, 1354};

void BM_RgbColorCorrect(benchmark::State& state)
{
    const bool interleaved = state.range(0) != 0;
    const auto input = Random<uint16_t>(3 * kPixels, 16383, 1);
    auto img = input;
    // cv::Mat has no constructor for const data, hence the const_cast; cv::transform only reads
    // from this header, so input stays unchanged.
    cv::Mat in(kHeight, kWidth, CV_16UC3, const_cast<uint16_t*>(input.data()));
    cv::Mat out;
    cv::Matx33f m;
    for (int k = 0; k < 9; ++k) {
        // Turns the integer weights into the real factors OpenCV expects: 1300 / 1024 is about
        // 1.27.
        m.val[k] = static_cast<float>(kCorrection[k]) / 1024.0f;
    }
    // The correction overwrites img, so it is refilled from input; otherwise later calls would
    // work on colours that had already been corrected. The 14 matches the input bound, 16383 being
    // 2^14 - 1.
    PairWithReset(
        state, [&] { img = input; },
        [&] { RgbColorCorrect(img.data(), kCorrection, kWidth, kHeight, kWidth, 14, interleaved); },
        [&] { cv::transform(in, out, m); });
}
QX_PAIR(BM_RgbColorCorrect)->ArgName("interleaved")->Arg(1)->Arg(0);

void BM_RAW12TO10BIT(benchmark::State& state)
{
    auto raw = Random<uint16_t>(kPixels, 4095, 2);
    cv::Mat in = Wrap(raw, kHeight, kWidth, CV_16U);
    cv::Mat out;
    int depth = 0;
    // Going from 12 to 10 bits is a division by 4, so OpenCV scales by 0.25: 4000 becomes 1000.
    Pair(
        state, [&] { RAW12TO10BIT(raw.data(), kWidth, kHeight, &depth); },
        [&] { in.convertTo(out, CV_16U, 0.25); });
}
QX_PAIR(BM_RAW12TO10BIT);

void BM_RGB8TO10BIT(benchmark::State& state)
{
    auto rgb = Random<uint16_t>(3 * kPixels, 255, 3);
    auto planes = Planes(rgb, CV_16U);
    cv::Mat out;
    int depth = 0;
    Pair(
        state,
        [&] { RGB8TO10BIT(rgb.data(), rgb.data() + kPixels, rgb.data() + 2 * kPixels, kWidth, kHeight, &depth); },
        [&] {
            // The planes share one output Mat. They have equal size and type, so convertTo
            // allocates it on the first plane and reuses it afterwards. The factor 4 takes 255 to
            // 1020.
            for (auto& p : planes) {
                p.convertTo(out, CV_16U, 4.0);
            }
        });
}
QX_PAIR(BM_RGB8TO10BIT);

void BM_RGB10TO8BIT(benchmark::State& state)
{
    const auto input = Random<uint16_t>(3 * kPixels, 1023, 4);
    auto rgb = input;
    // These headers point into rgb, so the reset below must not move its storage. Assigning a
    // vector of the same size reuses the existing allocation, which keeps the headers valid.
    auto planes = Planes(rgb, CV_16U);
    cv::Mat out;
    int depth = 0;
    PairWithReset(
        state, [&] { rgb = input; },
        [&] { RGB10TO8BIT(rgb.data(), rgb.data() + kPixels, rgb.data() + 2 * kPixels, kWidth, kHeight, &depth); },
        [&] {
            for (auto& p : planes) {
                // The conversion rounds and then saturates: 1023 * 0.25 = 255.75 rounds to 256 and
                // is clamped to 255.
                p.convertTo(out, CV_8U, 0.25);
            }
        });
}
QX_PAIR(BM_RGB10TO8BIT);

void BM_RGB2YUV_U8(benchmark::State& state)
{
    auto rgb = Random<uint8_t>(3 * kPixels, 255, 5);
    std::vector<uint8_t> yuv(3 * kPixels);
    // Read as rows of R, G and B weights, the first sums to 512 and the other two to 0, so a grey
    // pixel gives 512 times its value in the first sum and nothing in the others. 153 / 512 is
    // about 0.299, the BT.601 red weight of luma.
    const TagStRgB2YuvReg reg = {{153, 301, 58, -86, -170, 256, 256, -214, -42}, {0, 0, 0}};
    auto planes = Planes(rgb, CV_8U);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state,
        [&] {
            RGB2YUV_U8(rgb.data(), rgb.data() + kPixels, rgb.data() + 2 * kPixels, yuv.data(), yuv.data() + kPixels,
                       yuv.data() + 2 * kPixels, kWidth, kHeight, &reg);
        },
        [&] {
            // packed and out live outside the lambda, so OpenCV allocates them on the first call
            // and later calls time only the merge and the conversion.
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_RGB2YUV);
        });
}
QX_PAIR(BM_RGB2YUV_U8);

void BM_YUV2RGB_U8(benchmark::State& state)
{
    auto yuv = Random<uint8_t>(3 * kPixels, 255, 6);
    std::vector<uint8_t> rgb(3 * kPixels);
    // In units of 1/512: 718 is about 1.402, -176 about -0.344, -366 about -0.715 and 907 about
    // 1.771, the usual BT.601 factors for V in red, U and V in green, and U in blue. The leading
    // 512 of each row passes luma at a gain of 1.
    const TagStYuV2RgbReg reg = {{512, 0, 718, 512, -176, -366, 512, 907, 0}};
    auto planes = Planes(yuv, CV_8U);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state,
        [&] {
            YUV2RGB_U8(yuv.data(), yuv.data() + kPixels, yuv.data() + 2 * kPixels, rgb.data(), rgb.data() + kPixels,
                       rgb.data() + 2 * kPixels, kWidth, kHeight, &reg);
        },
        [&] {
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_YUV2RGB);
        });
}
QX_PAIR(BM_YUV2RGB_U8);

void BM_RGB2YUV(benchmark::State& state)
{
    // The bound 16383 is the largest 14-bit value and goes with the 14 passed to RGB2YUV; change
    // both together.
    auto rgb = Random<uint16_t>(3 * kPixels, 16383, 7);
    std::vector<uint16_t> yuv(3 * kPixels);
    const TagStRgB2YuvReg reg = {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}};
    auto planes = Planes(rgb, CV_16U);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state,
        [&] {
            RGB2YUV(rgb.data(), rgb.data() + kPixels, rgb.data() + 2 * kPixels, yuv.data(), yuv.data() + kPixels,
                    yuv.data() + 2 * kPixels, kWidth, kHeight, kWidth, 14, &reg);
        },
        [&] {
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_RGB2YUV);
        });
}
QX_PAIR(BM_RGB2YUV);

void BM_YUV2RGB(benchmark::State& state)
{
    // As in BM_RGB2YUV, the bound 16383 and the depth argument 14 belong together.
    auto yuv = Random<uint16_t>(3 * kPixels, 16383, 8);
    std::vector<uint16_t> rgb(3 * kPixels);
    const TagStYuV2RgbReg reg = {{512, 0, 718, 512, -176, -366, 512, 907, 0}};
    auto planes = Planes(yuv, CV_16U);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state,
        [&] {
            YUV2RGB(yuv.data(), yuv.data() + kPixels, yuv.data() + 2 * kPixels, rgb.data(), rgb.data() + kPixels,
                    rgb.data() + 2 * kPixels, kWidth, kHeight, kWidth, 14, &reg);
        },
        [&] {
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_YUV2RGB);
        });
}
QX_PAIR(BM_YUV2RGB);

/* Half planes; OpenCV converts the same values as float. */
void BM_RGB2YUVFloat(benchmark::State& state)
{
    auto rgb = HalfImage(9, 1.0f, 0.0f);
    auto rgbF = ToFloat(rgb);
    std::vector<half> yuv(3 * kPixels);
    // The headers cover rgbF, the float copy, not rgb, so CV_32F is the right type here and rgbF
    // has to stay alive until Pair returns.
    auto planes = Planes(rgbF, CV_32F);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state, [&] { RGB2YUVFloat(rgb.data(), yuv.data(), kWidth, kHeight, kWidth); },
        [&] {
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_RGB2YUV);
        });
}
QX_PAIR(BM_RGB2YUVFloat);

void BM_YUV2RGBFloat(benchmark::State& state)
{
    // The bias of -0.5 centres the values on zero, as signed chroma needs. It applies to all three
    // planes, the first one included.
    auto yuv = HalfImage(10, 1.0f, -0.5f);
    auto yuvF = ToFloat(yuv);
    std::vector<half> rgb(3 * kPixels);
    auto planes = Planes(yuvF, CV_32F);
    cv::Mat packed;
    cv::Mat out;
    Pair(
        state, [&] { YUV2RGBFloat(yuv.data(), rgb.data(), kWidth, kHeight, kWidth); },
        [&] {
            cv::merge(planes, packed);
            cv::cvtColor(packed, out, cv::COLOR_YUV2RGB);
        });
}
QX_PAIR(BM_YUV2RGBFloat);

/* Chroma resampling of the U and V planes in place (U at the start of a
 * buffer of two luma-sized planes, V after it); each call starts from a
 * fresh copy (untimed). Reductions against OpenCV's area mean, enlargements
 * against its bilinear resize. */
template <typename Ours>
void ChromaPair(benchmark::State& state, int inW, int inH, int outW, int outH, int interpolation, Ours ours)
{
    // Both planes get a full kPixels slot whatever the chroma size, so V always starts at kPixels.
    // A 4:2:0 plane fills only the first quarter of its slot, which leaves the enlargements room
    // to grow in place.
    const auto input = Random<uint16_t>(2 * kPixels, 1023, 11);
    auto uv = input;
    std::vector<uint16_t> y(kPixels);
    // The rows are tightly packed at inW samples, so the header covers just the first inW * inH
    // elements of the slot. OpenCV reads the untouched input while the library rewrites uv.
    cv::Mat u(inH, inW, CV_16U, const_cast<uint16_t*>(input.data()));
    cv::Mat v(inH, inW, CV_16U, const_cast<uint16_t*>(input.data()) + kPixels);
    cv::Mat outU;
    cv::Mat outV;
    const size_t inSize = static_cast<size_t>(inW) * inH;
    PairWithReset(
        state,
        [&] {
            // Only the inSize samples that form the input are restored in each slot. Whatever an
            // enlargement wrote beyond them stays there, and the next call starts with those
            // leftovers past its input.
            std::copy(input.begin(), input.begin() + inSize, uv.begin());
            std::copy(input.begin() + kPixels, input.begin() + kPixels + inSize, uv.begin() + kPixels);
        },
        [&] { ours(y.data(), uv.data(), uv.data() + kPixels); },
        [&] {
            cv::resize(u, outU, cv::Size(outW, outH), 0, 0, interpolation);
            cv::resize(v, outV, cv::Size(outW, outH), 0, 0, interpolation);
        });
}

void BM_YUV444TO422(benchmark::State& state)
{
    // The sizes given to ChromaPair describe the chroma planes, while the lambda passes the full
    // luma size. Only the width halves here, so INTER_AREA averages horizontal pairs: 10 and 20
    // give 15.
    ChromaPair(state, kWidth, kHeight, kWidth / 2, kHeight, cv::INTER_AREA,
               [](uint16_t* y, uint16_t* u, uint16_t* v) { YUV444TO422(y, u, v, kWidth, kHeight); });
}
QX_PAIR(BM_YUV444TO422);

void BM_YUV422TO420(benchmark::State& state)
{
    // The input is already half as wide, so only the height halves and the means are taken over
    // vertical pairs.
    ChromaPair(state, kWidth / 2, kHeight, kWidth / 2, kHeight / 2, cv::INTER_AREA,
               [](uint16_t* y, uint16_t* u, uint16_t* v) { YUV422TO420(y, u, v, kWidth, kHeight); });
}
QX_PAIR(BM_YUV422TO420);

void BM_YUV420TO422(benchmark::State& state)
{
    // The planes grow from a quarter to half of their slots, doubling in height only.
    ChromaPair(state, kWidth / 2, kHeight / 2, kWidth / 2, kHeight, cv::INTER_LINEAR,
               [](uint16_t* y, uint16_t* u, uint16_t* v) { YUV420TO422(y, u, v, kWidth, kHeight); });
}
QX_PAIR(BM_YUV420TO422);

void BM_YUV422TO444(benchmark::State& state)
{
    // The result fills both slots completely: kWidth x kHeight samples each.
    ChromaPair(state, kWidth / 2, kHeight, kWidth, kHeight, cv::INTER_LINEAR,
               [](uint16_t* y, uint16_t* u, uint16_t* v) { YUV422TO444(y, u, v, kWidth, kHeight); });
}
QX_PAIR(BM_YUV422TO444);

void BM_NV12ToRgbPlanar(benchmark::State& state)
{
    auto nv12 = Random<uint8_t>(kPixels * 3 / 2, 255, 12);
    std::vector<uint8_t> rgb(3 * kPixels);
    // OpenCV takes NV12 as one single-channel image of 3/2 the height: kHeight luma rows, then
    // kHeight / 2 rows of interleaved U and V bytes. The width and height must be even for this
    // layout.
    cv::Mat in = Wrap(nv12, kHeight * 3 / 2, kWidth, CV_8U);
    cv::Mat packed;
    std::vector<cv::Mat> planes;
    Pair(
        state, [&] { NV12ToRgbPlanar(nv12.data(), rgb.data(), kWidth, kHeight, kWidth); },
        [&] {
            cv::cvtColor(in, packed, cv::COLOR_YUV2RGB_NV12);
            cv::split(packed, planes);
        });
}
QX_PAIR(BM_NV12ToRgbPlanar);

// One body serves both directions: a holds the interleaved image and b the three planes. With
// split set the data goes from a to b, otherwise from b to a. T must be 2 bytes wide, because the
// memcpy sizes and the 16-bit Mat headers depend on it.
template <typename T>
void InterlacePair(benchmark::State& state, bool split)
{
    auto src = Random<uint16_t>(3 * kPixels, 16383, 13);
    std::vector<T> a(src.size());
    // Copies bit patterns, not numbers. Read as IEEE half floats, patterns up to 16383 (0x3fff)
    // stay just below 2.0, so no infinity or NaN turns up in the half runs.
    std::memcpy(a.data(), src.data(), src.size() * sizeof(uint16_t));
    std::vector<T> b(src.size());
    cv::Mat packed(kHeight, kWidth, CV_16UC3, a.data());
    std::vector<cv::Mat> planes;
    for (int c = 0; c < 3; ++c) {
        // CV_16U serves for half as well, since splitting and merging only move 16-bit values and
        // never calculate with them.
        planes.emplace_back(kHeight, kWidth, CV_16U, b.data() + c * kPixels);
    }
    cv::Mat merged;
    std::vector<cv::Mat> parts;
    if (split) {
        Pair(
            state, [&] { DeInterlace(a.data(), b.data(), kWidth, kHeight, kWidth); },
            [&] { cv::split(packed, parts); });
    } else {
        Pair(
            state, [&] { Interlace(b.data(), a.data(), kWidth, kHeight, kWidth); },
            [&] { cv::merge(planes, merged); });
    }
}

void BM_DeInterlaceU16(benchmark::State& state)
{
    InterlacePair<uint16_t>(state, true);
}
QX_PAIR(BM_DeInterlaceU16);

void BM_DeInterlaceHalf(benchmark::State& state)
{
    // T selects the DeInterlace overload; the OpenCV side is the same as in the uint16_t run.
    InterlacePair<half>(state, true);
}
QX_PAIR(BM_DeInterlaceHalf);

void BM_InterlaceU16(benchmark::State& state)
{
    InterlacePair<uint16_t>(state, false);
}
QX_PAIR(BM_InterlaceU16);

void BM_InterlaceHalf(benchmark::State& state)
{
    // Only the library call differs from BM_InterlaceU16, through the overload chosen by T.
    InterlacePair<half>(state, false);
}
QX_PAIR(BM_InterlaceHalf);

}  // namespace
