/*
 * Recomputes operator results on the CPU so that tests can compare them with what the GPU wrote.
 * Pixels come in as vectors of halves, are widened through Ld, worked on in float and rounded back
 * through H. The stages share no state, so a caller can chain them: MeanDown twice, then Resize,
 * then LowRes or GammaClip follows the packing path. Callers must pass vectors large enough for
 * the stated width, height and stride, as the loops index by those numbers alone.
 */
#ifndef QUILEX_TESTS_OPS_NET_OPS_REF_H
#define QUILEX_TESTS_OPS_NET_OPS_REF_H
/* CPU references of the network-input, packing and slicing kernels, written
 * from the formulas at the top of kernels/net1_input.cl, net_pack.cl,
 * slice.cl and net2_input.cl (float arithmetic in the same order, one
 * rounding to half at the end). */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quilex/half.h"

namespace netref {

// The weights are 306, 601 and 117 over 1024 and add up to exactly 1, so a grey pixel keeps its
// value as luma. AlignLuma, ClipByColor and Net2Rgb share them.
constexpr float kWr = 0.298828125f;
constexpr float kWg = 0.5869140625f;
constexpr float kWb = 0.1142578125f;

inline uint16_t Bits(half h)
{
    // memcpy reads the two bytes without breaking the aliasing rules, as a cast to a uint16_t
    // pointer would.
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

/* A half as the kernels read it: a NaN counts as 0. */
inline float Ld(half h)
{
    const uint16_t b = Bits(h);
    // An exponent of all ones with a non-zero fraction is a NaN, such as 0x7E00. 0x7C00 and 0xFC00
    // are the infinities and pass through.
    if ((b & 0x7C00) == 0x7C00 && (b & 0x03FF) != 0) {
        return 0.0f;
    }
    return static_cast<float>(h);
}

inline half H(float v)
{
    return static_cast<half>(v);
}

/* Distance in half ulps of two finite halves (sign-magnitude order). */
inline int UlpDiff(half a, half b)
{
    // Maps the bits to a signed integer in which neighbouring halves differ by 1: 0x3C00 and
    // 0x3C01 are 1 apart, 0x0001 and 0x8001 are 1 - (-1) = 2 apart. Both zeros map to 0 and so
    // count as equal.
    auto key = [](half h) {
        const int v = Bits(h);
        return (v & 0x8000) ? -(v & 0x7FFF) : (v & 0x7FFF);
    };
    return std::abs(key(a) - key(b));
}

/* ---- slicing ---- */
inline void Split(float g, int n, int* lo, int* hi, float* f)
{
    // The fraction is taken before the indices are clamped. At g = -0.25 the floor is -1 and f is
    // 0.75, yet lo and hi both become 0, so the two weights fall on one cell and still add up to
    // 1: the border cell is repeated outwards.
    const float fl = std::floor(g);
    *f = g - fl;
    const int i = static_cast<int>(fl);
    *lo = std::clamp(i, 0, n - 1);
    *hi = std::clamp(i + 1, 0, n - 1);
}

/* Slices an NHWC grid (value (c, k, j) at ((c * G) + k) * gd + j): nOut
 * outputs with coefficient k = j * coeffStride + o. */
inline std::vector<half> Slice(const std::vector<half>& grid, int gw, int gh, int G, int gd, int coeffStride,
                               int nOut, const std::vector<half>& rgb, const std::vector<half>& guide, int W, int Hh,
                               bool clampZero)
{
    std::vector<half> out(static_cast<size_t>(W) * Hh * nOut);
    const float rx = static_cast<float>(gw) / static_cast<float>(W);
    const float ry = static_cast<float>(gh) / static_cast<float>(Hh);
    for (int y = 0; y < Hh; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            // Lines up pixel centres with cell centres. With gw = 8 and W = 64, x = 0 gives 0.5 *
            // 0.125 - 0.5 = -0.4375, for which Split returns cell 0 twice.
            const float gx = (static_cast<float>(x) + 0.5f) * rx - 0.5f;
            const float gy = (static_cast<float>(y) + 0.5f) * ry - 0.5f;
            // The guide is clamped first, so gz stays between -0.5 and gd - 0.5 and overshoots the
            // outer cell centres by half a cell at most.
            const float gz = std::clamp(Ld(guide[p]), 0.0f, 1.0f) * static_cast<float>(gd) - 0.5f;
            int xs[2], ys[2], zs[2];
            float fx, fy, fz;
            Split(gx, gw, &xs[0], &xs[1], &fx);
            Split(gy, gh, &ys[0], &ys[1], &fy);
            Split(gz, gd, &zs[0], &zs[1], &fz);
            const float wx[2] = {1.0f - fx, fx};
            const float wy[2] = {1.0f - fy, fy};
            const float wz[2] = {1.0f - fz, fz};
            // Room for 4 * nOut coefficients, so nOut must not exceed 4.
            float a[16] = {};
            for (int iz = 0; iz < 2; ++iz) {
                for (int iy = 0; iy < 2; ++iy) {
                    for (int ix = 0; ix < 2; ++ix) {
                        // The order of the products and of the z, y, x loops is part of the
                        // result: float sums taken in another order can differ in their last bits.
                        const float w = (wz[iz] * wy[iy]) * wx[ix];
                        const int c = ys[iy] * gw + xs[ix];
                        for (int j = 0; j < 4; ++j) {
                            for (int o = 0; o < nOut; ++o) {
                                // With a coeffStride of 4, input j = 1 and output o = 2 use k = 6.
                                // A stride above nOut leaves coefficients in between that are
                                // skipped.
                                const int k = j * coeffStride + o;
                                const size_t idx = (static_cast<size_t>(c) * G + k) * gd + zs[iz];
                                a[j * nOut + o] = a[j * nOut + o] + w * Ld(grid[idx]);
                            }
                        }
                    }
                }
            }
            const float r = Ld(rgb[3 * p]);
            const float g = Ld(rgb[3 * p + 1]);
            const float b = Ld(rgb[3 * p + 2]);
            for (int o = 0; o < nOut; ++o) {
                // An affine transform per pixel: columns 0 to 2 multiply r, g and b, and column 3
                // is added as an offset.
                float v = ((a[o] * r + a[nOut + o] * g) + a[2 * nOut + o] * b) + a[3 * nOut + o];
                if (clampZero) {
                    // fmax also turns a NaN into 0, which can arise here from an infinity times 0.
                    v = std::fmax(v, 0.0f);
                }
                out[nOut * p + o] = H(v);
            }
        }
    }
    return out;
}

/* The identity grid: A(o, o) = 1, everything else 0, for nOut outputs. */
inline std::vector<half> IdentityGrid(int gw, int gh, int G, int gd, int coeffStride, int nOut)
{
    std::vector<half> grid(static_cast<size_t>(gw) * gh * G * gd, H(0.0f));
    for (int c = 0; c < gw * gh; ++c) {
        for (int o = 0; o < nOut; ++o) {
            // For a stride of 4 the ones sit at k = 0, 5 and 10. A fourth output would hit the
            // offset column and slice to the constant 1, not to a copy of a channel.
            const int k = o * coeffStride + o;
            // Filling the whole depth makes the sliced matrix independent of the guide.
            for (int j = 0; j < gd; ++j) {
                grid[(static_cast<size_t>(c) * G + k) * gd + j] = H(1.0f);
            }
        }
    }
    return grid;
}

/* ---- packing ---- */
/* Interleaved RGB images with rows `stride` pixels apart. */
inline std::vector<half> MeanDown(const std::vector<half>& s, int W, int Hh, int S)
{
    // Integer halving drops the last column or row of an odd size: W = 11 gives W2 = 5. The result
    // is dense whatever the source stride S.
    const int W2 = W / 2, H2 = Hh / 2;
    std::vector<half> d(static_cast<size_t>(W2) * H2 * 3);
    for (int y = 0; y < H2; ++y) {
        for (int x = 0; x < W2; ++x) {
            const size_t r0 = static_cast<size_t>(2 * y) * S + 2 * x;
            const size_t r1 = static_cast<size_t>(2 * y + 1) * S + 2 * x;
            for (int c = 0; c < 3; ++c) {
                const float v = ((Ld(s[3 * r0 + c]) + Ld(s[3 * r0 + 3 + c])) +
                                 (Ld(s[3 * r1 + c]) + Ld(s[3 * r1 + 3 + c]))) *
                                0.25f;
                d[3 * (static_cast<size_t>(y) * W2 + x) + c] = H(v);
            }
        }
    }
    return d;
}

// Bilinear resize between dense images. Unlike Slice, it clamps the sampling coordinate and not
// the two indices.
inline std::vector<half> Resize(const std::vector<half>& s, int W, int Hh, int W2, int H2)
{
    std::vector<half> d(static_cast<size_t>(W2) * H2 * 3);
    const float rx = static_cast<float>(W) / static_cast<float>(W2);
    const float ry = static_cast<float>(Hh) / static_cast<float>(H2);
    for (int y = 0; y < H2; ++y) {
        for (int x = 0; x < W2; ++x) {
            // From 5 to 13 columns, x = 0 maps to about -0.31 and is raised to 0, while x = 12
            // maps to about 4.31 and is cut to 4.
            const float sx = std::clamp((static_cast<float>(x) + 0.5f) * rx - 0.5f, 0.0f, static_cast<float>(W - 1));
            const float sy = std::clamp((static_cast<float>(y) + 0.5f) * ry - 0.5f, 0.0f, static_cast<float>(Hh - 1));
            const int x0 = static_cast<int>(std::floor(sx));
            const int y0 = static_cast<int>(std::floor(sy));
            // At sx = W - 1 the right neighbour would lie outside the row, so x1 falls back on x0;
            // fx is 0 there anyway.
            const int x1 = std::min(x0 + 1, W - 1);
            const int y1 = std::min(y0 + 1, Hh - 1);
            const float fx = sx - static_cast<float>(x0);
            const float fy = sy - static_cast<float>(y0);
            for (int c = 0; c < 3; ++c) {
                const float a = Ld(s[3 * (y0 * W + x0) + c]);
                const float b = Ld(s[3 * (y0 * W + x1) + c]);
                const float e = Ld(s[3 * (y1 * W + x0) + c]);
                const float f = Ld(s[3 * (y1 * W + x1) + c]);
                const float v = (1.0f - fy) * ((1.0f - fx) * a + fx * b) + fy * ((1.0f - fx) * e + fx * f);
                d[3 * (static_cast<size_t>(y) * W2 + x) + c] = H(v);
            }
        }
    }
    return d;
}

inline std::vector<half> LowRes(const std::vector<half>& s, float scale)
{
    std::vector<half> d(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Scaling comes before the clamp: with a scale of 2.5, 0.3 becomes 0.75 and 0.5 becomes
        // 1.25, cut to 1.
        d[i] = H(std::clamp(Ld(s[i]) * scale, 0.0f, 1.0f));
    }
    return d;
}

inline std::vector<half> GammaClip(const std::vector<half>& s, float gamma)
{
    std::vector<half> d(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const float c = std::clamp(Ld(s[i]), 0.0f, 1.0f);
        // Without the two conditions a gamma of 0 would turn all values into 1, and a negative one
        // would turn 0 into infinity. In those cases the clipped value is kept.
        d[i] = H((c > 0.0f && gamma > 0.0f) ? std::pow(c, gamma) : c);
    }
    return d;
}

inline std::vector<half> AlignLuma(const std::vector<half>& s, float a, float b)
{
    std::vector<half> d(s.size() / 3);
    for (size_t p = 0; p < d.size(); ++p) {
        const float luma = (kWr * Ld(s[3 * p]) + kWg * Ld(s[3 * p + 1])) + kWb * Ld(s[3 * p + 2]);
        // The factors are applied one after the other; multiplying a by b first could round
        // differently.
        d[p] = H(std::clamp((luma * a) * b, 0.0f, 1.0f));
    }
    return d;
}

inline std::vector<half> ClipDR(const std::vector<half>& s, float clipLevel, float scale)
{
    std::vector<half> d(s.size());
    // A clipLevel of 4 and a scale of 0.25 give a ceiling of 1. Negative values are raised to 0
    // before the ceiling applies.
    const float level = clipLevel * scale;
    for (size_t i = 0; i < s.size(); ++i) {
        d[i] = H(std::fmin(std::fmax(Ld(s[i]), 0.0f), level));
    }
    return d;
}

/* ---- network-1 input ---- */
struct Rgb {
    float r, g, b;
};

// Multiplies by a row-major 3 x 3 matrix, so m[3] to m[5] produce green. Negative results are
// kept; Prepare cuts them after blending.
inline Rgb Mat3(const float* m, Rgb v)
{
    return {(m[0] * v.r + m[1] * v.g) + m[2] * v.b, (m[3] * v.r + m[4] * v.g) + m[5] * v.b,
            (m[6] * v.r + m[7] * v.g) + m[8] * v.b};
}

inline Rgb HdMat(const float* m, Rgb v)
{
    // Only the root terms use the clamped channels, since the root of a negative product would be
    // NaN. The linear terms keep their sign. For (0.25, 1, 0) the six terms are 0.25, 1, 0, 0.5,
    // 0, 0.
    const float r = std::fmax(v.r, 0.0f), g = std::fmax(v.g, 0.0f), b = std::fmax(v.b, 0.0f);
    const float t[6] = {v.r, v.g, v.b, std::sqrt(r * g), std::sqrt(g * b), std::sqrt(b * r)};
    float c[3];
    for (int o = 0; o < 3; ++o) {
        float s = 0.0f;
        for (int k = 0; k < 6; ++k) {
            s = s + m[6 * o + k] * t[k];
        }
        c[o] = s;
    }
    return {c[0], c[1], c[2]};
}

struct Net1Out {
    std::vector<half> rgb;
    std::vector<half> marks;
    std::vector<float> markLevel; /* max(out) * gain, to skip borderline marks */
};

/* mode 0 plain, 1 HD, 2 blended, 3 HD blended; input rows `stride` pixels
 * apart, outputs `width`. */
inline Net1Out Prepare(int mode, const std::vector<half>& in, const float* ccm, const float* desat, float blendRatio,
                       unsigned blendMode, bool open, float gain, float protect, int width, int height, int stride)
{
    Net1Out o;
    o.rgb.resize(static_cast<size_t>(width) * height * 3);
    o.marks.resize(static_cast<size_t>(width) * height);
    o.markLevel.resize(o.marks.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t s = 3 * (static_cast<size_t>(y) * stride + x);
            const Rgb v{Ld(in[s]), Ld(in[s + 1]), Ld(in[s + 2])};
            Rgb c = (mode == 1 || mode == 3) ? HdMat(ccm, v) : Mat3(ccm, v);
            if (mode >= 2) {
                float w = std::clamp(blendRatio, 0.0f, 1.0f);
                if (blendMode == 4u) {
                    const float mx = std::fmax(std::fmax(v.r, v.g), v.b);
                    const float mn = std::fmin(std::fmin(v.r, v.g), v.b);
                    // Mode 4 scales the blend weight by the saturation of the input: (0.5, 0.25,
                    // 0.25) gives 0.25 / 0.5 and halves w. A pixel without a positive channel gets
                    // weight 0, which also avoids dividing by 0.
                    w = mx > 0.0f ? w * ((mx - mn) / mx) : 0.0f;
                }
                const Rgb d = Mat3(desat, v);
                c = {(1.0f - w) * c.r + w * d.r, (1.0f - w) * c.g + w * d.g, (1.0f - w) * c.b + w * d.b};
            }
            // Negatives are cut before both the store and the mark, so the mark is judged on the
            // final colour.
            c = {std::fmax(c.r, 0.0f), std::fmax(c.g, 0.0f), std::fmax(c.b, 0.0f)};
            const size_t p = static_cast<size_t>(y) * width + x;
            o.rgb[3 * p] = H(c.r);
            o.rgb[3 * p + 1] = H(c.g);
            o.rgb[3 * p + 2] = H(c.b);
            // Uses the float colour, not the stored half, so a mark close to protect can hinge on
            // rounding. markLevel is filled even when open is false and the marks are all 0.
            const float m = std::fmax(std::fmax(c.r, c.g), c.b) * gain;
            o.markLevel[p] = m;
            o.marks[p] = H((open && m > protect) ? 1.0f : 0.0f);
        }
    }
    return o;
}

inline std::vector<half> LimitByGain(const std::vector<half>& s, float gain)
{
    std::vector<half> d(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        float v = Ld(s[i]);
        if (gain > 0.0f) {
            // A gain of 4 caps values at 0.25. There is no lower limit, and a gain of 0 or less
            // leaves values uncapped.
            v = std::fmin(v, 1.0f / gain);
        }
        d[i] = H(v);
    }
    return d;
}

/* The colour clip of an image with rows `stride` pixels apart, in place. */
inline void ClipByColor(std::vector<half>& img, const half* cm, int width, int height, int stride, const float* f)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t s = 3 * (static_cast<size_t>(y) * stride + x);
            const float r = Ld(img[s]), g = Ld(img[s + 1]), b = Ld(img[s + 2]);
            const float m = std::fmax(std::fmax(r, g), b) * f[4];
            // Pixels at or below the threshold are skipped without a write, so they keep their
            // exact bits, negatives and NaNs included.
            if (!(m > f[1])) {
                continue;
            }
            const float d = f[0] - 1.0f;
            // The strength of the pull towards grey. With f[0] = 3, f[2] = 1, f[5] = 1 and m = 2
            // it is (2 - 1) / 2 = 0.5. If f[0] is 1 or less it is 0, which guards the division.
            const float a = d > 0.0f ? std::clamp((m * f[2] - 1.0f) / d * f[5], 0.0f, 1.0f) : 0.0f;
            float q[3];
            for (int o = 0; o < 3; ++o) {
                q[o] = (Ld(cm[3 * o]) * r + Ld(cm[3 * o + 1]) * g) + Ld(cm[3 * o + 2]) * b;
            }
            const float luma = (kWr * q[0] + kWg * q[1]) + kWb * q[2];
            // At a = 0 the channel stays as it is apart from the cut at 0; at a = 1 all three
            // channels become luma.
            img[s] = H(std::fmax(r + a * (luma - r), 0.0f));
            img[s + 1] = H(std::fmax(g + a * (luma - g), 0.0f));
            img[s + 2] = H(std::fmax(b + a * (luma - b), 0.0f));
        }
    }
}

/* ---- network-2 input ---- */
inline std::vector<half> Net2Rgb(const std::vector<half>& rgb, const std::vector<half>& plane)
{
    std::vector<half> d(rgb.size());
    for (size_t p = 0; p < plane.size(); ++p) {
        const float c[3] = {Ld(rgb[3 * p]), Ld(rgb[3 * p + 1]), Ld(rgb[3 * p + 2])};
        const float luma = Ld(plane[p]);
        const float yin = (kWr * c[0] + kWg * c[1]) + kWb * c[2];
        for (int k = 0; k < 3; ++k) {
            // Recolours the plane's luma by the root of channel over brightness: a ratio of 0.25
            // gives half of luma, and a grey pixel gives luma itself. Near-black pixels have no
            // usable ratio and get luma in all three channels.
            const float v = yin > 0.0001f ? std::sqrt(std::fmax(c[k], 0.0f) / yin) * luma : luma;
            d[3 * p + k] = H(std::clamp(v, 0.0f, 1.0f));
        }
    }
    return d;
}

inline std::vector<half> Net2Res(const std::vector<half>& rgb, const std::vector<half>& plane)
{
    std::vector<half> d(rgb.size());
    for (size_t p = 0; p < plane.size(); ++p) {
        const float l = std::clamp(Ld(plane[p]), 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(Ld(rgb[3 * p + k]), 0.0f, 1.0f);
            // The difference of squares lies between -1 and 1 and keeps its sign: v = 0.5 and l =
            // 1 give -0.75.
            d[3 * p + k] = H(v * v - l * l);
        }
    }
    return d;
}

}  // namespace netref
#endif
