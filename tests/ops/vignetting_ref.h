/*
 * Computes, in half floats and rounded integers, the pixel values the vignetting road is expected
 * to give. Correct chains the steps: Grid turns the table into a volume of gains, Guide gives
 * every luma pixel a depth coordinate, and Slice scales a copy of the frame by the gain found at
 * that position and depth. Gain does this lookup with Split for the neighbours, Fixed for Q12
 * values and Mix for the blends. The steps share no state beyond the buffers passed along, and the
 * guide uses the frame's stride. Intermediate roundings are part of the result, so reordering the
 * arithmetic can change pixels.
 */
#ifndef QUILEX_TESTS_OPS_VIGNETTING_REF_H
#define QUILEX_TESTS_OPS_VIGNETTING_REF_H
/* Plain CPU references of the vignetting road: the radial grid built from a
 * 256-entry table, and the two kernels (guide plane, grid slice applied to an
 * NV12 frame), written independently of the library and of the kernel file. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quilex/half.h"

namespace vigref {

constexpr int kGridW = 64;
constexpr int kGridH = 64;
constexpr int kGridD = 8;
constexpr int kGridSize = kGridW * kGridH * kGridD;

/* The grid as the correction road defines it. */
inline std::vector<half> Grid(const int32_t* table)
{
    half radius[32];
    for (int k = 0; k < 32; ++k) {
        // Radii lie sqrt(2) apart, so radius[31] is about 43.84, the distance from (31, 31) to the
        // corner (0, 0).
        radius[k] = static_cast<half>(k * std::sqrt(2.0));
    }
    std::vector<half> grid(kGridSize);
    auto at = [&grid](int y, int x, int d) -> half& { return grid[(y * kGridW + x) * kGridD + d]; };
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            int sq = (31 - y) * (31 - y) + (31 - x) * (31 - x);
            half h = static_cast<half>(std::sqrt(static_cast<float>(static_cast<half>(static_cast<float>(sq)))));
            // Picks the first radius not below h, with 31 as the fallback, so j - 1 is a valid
            // row. The centre has h = 0 and j = 1: b is 0 and table row 0 gets the full weight.
            int j = 31;
            for (int k = 1; k <= 30; ++k) {
                if (!(radius[k] < h)) {
                    j = k;
                    break;
                }
            }
            // a + b is about one radius step, never 0. For sq = 1, h is 1 and j is 1: a = 0.414, b
            // = 1, so row 1 weighs about 0.707 and row 0 about 0.293.
            float a = static_cast<float>(static_cast<half>(static_cast<float>(radius[j]) - static_cast<float>(h)));
            float b = static_cast<float>(static_cast<half>(static_cast<float>(h) - static_cast<float>(radius[j - 1])));
            float upperW = static_cast<float>(static_cast<half>(b / (a + b)));
            float lowerW = static_cast<float>(static_cast<half>(a / (a + b)));
            for (int d = 0; d < kGridD; ++d) {
                // The fma rounds once for the lower product and the sum, while the upper product
                // is rounded by itself before it.
                float v = std::fma(static_cast<float>(table[8 * (j - 1) + d]), lowerW,
                                   static_cast<float>(table[8 * j + d]) * upperW) /
                          1023.0f;
                at(y, x, d) = static_cast<half>(v);
            }
        }
    }
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Mirrors the first quadrant: 32 reads 31 and 63 reads 0. That quadrant maps onto
            // itself, so filling in place never changes a source cell.
            int sy = y < 32 ? y : 63 - y;
            int sx = x < 32 ? x : 63 - x;
            for (int d = 0; d < kGridD; ++d) {
                at(y, x, d) = at(sy, sx, d);
            }
        }
    }
    return grid;
}

/* The guide of a frame with rows `stride` bytes apart (height luma rows). */
inline std::vector<uint8_t> Guide(const uint8_t* frame, int width, int height, int stride, float blendRatio,
                                  uint8_t fill = 0)
{
    // Bytes between width and stride keep the fill value.
    std::vector<uint8_t> guide(static_cast<size_t>(stride) * height, fill);
    // NaN is caught first because it would pass through max and min, and converting it to int is
    // undefined.
    float r = std::isnan(blendRatio) ? 0.0f : std::min(std::max(blendRatio, 0.0f), 1.0f);
    int b = static_cast<int>(r * 256.0f + 0.5f);
    for (int y = 0; y < height; ++y) {
        int top = y - (y % 2);
        // The last row of an odd height pairs with itself, as does the last column below.
        int bottom = std::min(top + 1, height - 1);
        for (int x = 0; x < width; ++x) {
            int left = x - (x % 2);
            int right = std::min(left + 1, width - 1);
            int sum = frame[top * stride + left] + frame[top * stride + right] + frame[bottom * stride + left] +
                      frame[bottom * stride + right];
            // The weights add up to 1024. With b = 128, a pixel of 100 and a block sum of 200:
            // (51200 + 25600 + 512) / 1024 = 75.
            int g = (4 * b * frame[y * stride + x] + (256 - b) * sum + 512) / 1024;
            guide[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>(std::min(g, 255));
        }
    }
    return guide;
}

/* Grid value in Q12, clamped to [0, 8]. */
inline int Fixed(half v)
{
    float f = static_cast<float>(v);
    if (std::isnan(f) || f < 0.0f) {
        return 0;
    }
    if (f > 8.0f) {
        return 8 * 4096;
    }
    return static_cast<int>(std::lround(static_cast<double>(f) * 4096.0));
}

/* Lower index, upper index and Q8 weight of num / den on an axis of n. */
struct Tap {
    int lo;
    int hi;
    // Ranges from 0 to 256; it can round up to 256 once den reaches 512, and Mix then returns its
    // second value alone.
    int w;
};
inline Tap Split(long long num, long long den, int n)
{
    // num is negative near the first edge, where integer division would round towards 0. For num =
    // -64 and den = 256, lo is -1 and rem 192; both indices then clamp to 0, so the weight has no
    // effect.
    long long lo = static_cast<long long>(std::floor(static_cast<long double>(num) / den));
    long long rem = num - lo * den;
    Tap t;
    t.w = static_cast<int>((rem * 256 + den / 2) / den);
    t.lo = static_cast<int>(std::min<long long>(std::max<long long>(lo, 0), n - 1));
    t.hi = static_cast<int>(std::min<long long>(std::max<long long>(lo + 1, 0), n - 1));
    return t;
}

inline int Mix(int a, int b, int w)
{
    return (a * (256 - w) + b * w + 128) >> 8;
}

/* Q12 gain of pixel (x, y) with guide value g. */
inline int Gain(const half* grid, int gridW, int gridH, int gridD, int width, int height, int x, int y, int g)
{
    // Maps pixel centres to cell centres: (x + 0.5) * gridW / width - 0.5, kept as a fraction.
    Tap tx = Split((2LL * x + 1) * gridW - width, 2LL * width, gridW);
    Tap ty = Split((2LL * y + 1) * gridH - height, 2LL * height, gridH);
    // Here g / 255 spans the depth: 255 lands on 7.5 for eight cells and clamps to the last one.
    Tap tz = Split(2LL * g * gridD - 255, 510, gridD);
    // Blends depth first, then x, then y. Mix rounds at each stage, so another order may differ in
    // the last bit.
    auto cell = [&](int cy, int cx) {
        const half* c = grid + (static_cast<size_t>(cy) * gridW + cx) * gridD;
        return Mix(Fixed(c[tz.lo]), Fixed(c[tz.hi]), tz.w);
    };
    int top = Mix(cell(ty.lo, tx.lo), cell(ty.lo, tx.hi), tx.w);
    int bottom = Mix(cell(ty.hi, tx.lo), cell(ty.hi, tx.hi), tx.w);
    return Mix(top, bottom, ty.w);
}

/* Applies the slice to an NV12 frame in place. */
inline void Slice(uint8_t* frame, const uint8_t* guide, const half* grid, int gridW, int gridH, int gridD, int width,
                  int height, int stride)
{
    int chromaBytes = std::min(stride, ((width + 1) / 2) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int gain = Gain(grid, gridW, gridH, gridD, width, height, x, y, guide[y * stride + x]);
            uint8_t& luma = frame[y * stride + x];
            luma = static_cast<uint8_t>(std::min((luma * gain + 2048) >> 12, 255));
            // A chroma pair takes the gain of the top left pixel of its 2 x 2 block. The last row
            // of an odd height has no chroma row.
            if (y % 2 == 0 && y / 2 < height / 2 && x % 2 == 0) {
                uint8_t* chroma = frame + static_cast<size_t>(height + y / 2) * stride;
                for (int c = x; c < x + 2 && c < chromaBytes; ++c) {
                    // floor keeps the rounding direction the same below 128. Chroma 100 at gain
                    // 6144 (1.5) gives -41.5, floored to -42, hence 86; truncation would give 87.
                    int v = 128 + static_cast<int>(std::floor(((chroma[c] - 128) * gain + 2048) / 4096.0));
                    chroma[c] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
                }
            }
        }
    }
}

/* The whole road on a copy of the frame. */
inline std::vector<uint8_t> Correct(const uint8_t* frame, int width, int height, int stride, const int32_t* table,
                                    float blendRatio)
{
    // An odd height drops the half row: 5 luma rows make 7 rows in all.
    size_t bytes = static_cast<size_t>((3 * height) / 2) * stride;
    std::vector<uint8_t> out(frame, frame + bytes);
    std::vector<half> grid = Grid(table);
    std::vector<uint8_t> guide = Guide(frame, width, height, stride, blendRatio);
    Slice(out.data(), guide.data(), grid.data(), kGridW, kGridH, kGridD, width, height, stride);
    return out;
}

}  // namespace vigref
#endif
