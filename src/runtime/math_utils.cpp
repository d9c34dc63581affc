/*
 * Collects small numeric routines: shifts, piecewise linear interpolation, 3x3 matrix work and
 * image resampling. The interpolators first settle positions at or beyond the outer samples, then
 * pass an interior position to SegmentF or SegmentI, which divide by the segment width and so rely
 * on that check. BilinearInterp applies the same clamped rule along x and then along y. The
 * functions keep no state between calls.
 */
#include "quilex/runtime/math_utils.h"

#include <cmath>
#include <cstdio>

namespace {

/* The segment rule: between (xa, ya) and (xb, yb), from the smaller value. */
float SegmentF(float x, float xa, float xb, float ya, float yb)
{
    if (ya <= yb) {
        return ya + (x - xa) * (yb - ya) / (xb - xa);
    }
    return yb + (xb - x) * (ya - yb) / (xb - xa);
}

// Starting from the smaller value keeps the quotient non-negative for x inside the segment, so
// truncation goes towards the smaller end whichever way the segment slopes. For x = 1 in 0..3,
// values 0 to 10 give 0 + 10 / 3 = 3, and values 10 to 0 give 0 + 20 / 3 = 6. The caller must
// ensure that xa differs from xb.
int SegmentI(int x, int xa, int xb, int ya, int yb)
{
    int64_t span = static_cast<int64_t>(xb) - xa;
    if (ya <= yb) {
        return static_cast<int>(ya + (static_cast<int64_t>(x) - xa) * (static_cast<int64_t>(yb) - ya) / span);
    }
    return static_cast<int>(yb + (static_cast<int64_t>(xb) - x) * (static_cast<int64_t>(ya) - yb) / span);
}

/* Clamped segment: exact or outer positions return the sample. */
float ClampedSegmentF(float x, float xa, float xb, float ya, float yb)
{
    // When xa equals xb one of the two tests holds, so a zero width is not divided by.
    // BilinearInterp depends on this at the image borders.
    if (x <= xa) {
        return ya;
    }
    if (x >= xb) {
        return yb;
    }
    return SegmentF(x, xa, xb, ya, yb);
}

}  // namespace

// Shifts the magnitude and puts the sign back, so negatives round towards zero: -5 by 1 gives -2,
// where an arithmetic shift gives -3.
int RightSft(int value, int shift)
{
    unsigned int s = static_cast<unsigned int>(shift) & 31u;
    if (value >= 0) {
        return value >> s;
    }
    // Unsigned negation is defined even for the lowest int, whose magnitude does not fit in an
    // int.
    uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    return static_cast<int>(0u - (magnitude >> s));
}

int64_t RightSft(int64_t value, int shift)
{
    unsigned int s = static_cast<unsigned int>(shift) & 63u;
    if (value >= 0) {
        return value >> s;
    }
    uint64_t magnitude = 0u - static_cast<uint64_t>(value);
    return static_cast<int64_t>(0u - (magnitude >> s));
}

// Rounds to nearest with halves going away from zero, by adding half the divisor to the magnitude:
// 5 by 1 gives 6 >> 1 = 3, and -5 gives -3.
int RightRndSft(int value, int shift)
{
    unsigned int s = static_cast<unsigned int>(shift) & 31u;
    // A zero shift has no half to add, and s - 1 would wrap to an invalid shift count.
    if (s == 0) {
        return value;
    }
    uint32_t h = 1u << (s - 1);
    if (value >= 0) {
        return static_cast<int>((static_cast<uint32_t>(value) + h) >> s);
    }
    uint32_t magnitude = (h - static_cast<uint32_t>(value)) >> s;
    return static_cast<int>(0u - magnitude);
}

int64_t LeftSft(int value, int power)
{
    if (value >= 0) {
        uint32_t r = static_cast<uint32_t>(value) << (static_cast<unsigned int>(power) & 31u);
        return static_cast<int64_t>(r);
    }
    double r = std::ldexp(static_cast<double>(value), power);
    // Checked before the cast, which is undefined for a double outside the int64_t range.
    if (r <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(r);
}

float Linear(float x)
{
    float a = std::fabs(x);
    return a <= 2.0f ? 2.0f - a : 0.0f;
}

float LinearInterF(float x, float x0, float x1, float y0, float y1)
{
    if (x <= x0) {
        return y0;
    }
    if (x >= x1) {
        return y1;
    }
    return SegmentF(x, x0, x1, y0, y1);
}

int LinearInter(int x, int x0, int x1, int y0, int y1)
{
    if (x <= x0) {
        return y0;
    }
    if (x >= x1) {
        return y1;
    }
    return SegmentI(x, x0, x1, y0, y1);
}

// SegmentI is reached with x strictly between its two ends, so the width is non-zero even when
// neighbouring positions coincide.
int TriangleInter(int x, int x0, int x1, int x2, int y0, int y1, int y2)
{
    if (x <= x0) {
        return y0;
    }
    if (x < x1) {
        return SegmentI(x, x0, x1, y0, y1);
    }
    if (x == x1) {
        return y1;
    }
    if (x < x2) {
        return SegmentI(x, x1, x2, y1, y2);
    }
    return y2;
}

// The value stays at y1 from x1 to x2 and ramps on either side. With positions 0, 10, 20, 30 and
// values 0, 100, 50, x = 25 gives 50 + 5 * 50 / 10 = 75.
float TrapeziumInterF(float x, float x0, float x1, float x2, float x3, float y0, float y1, float y2)
{
    if (x <= x0) {
        return y0;
    }
    if (x < x1) {
        return SegmentF(x, x0, x1, y0, y1);
    }
    if (x <= x2) {
        return y1;
    }
    if (x < x3) {
        return SegmentF(x, x2, x3, y1, y2);
    }
    return y2;
}

float Interp(const int* xs, const float* ys, int n, float x)
{
    if (xs == nullptr || ys == nullptr || n <= 0) {
        return 0.0f;
    }
    int lo = 0;
    int hi = 0;
    if (n >= 2) {
        int i = n - 1;
        // Expects xs in ascending order and takes the first sample at or above x; the last index
        // stands when no earlier one qualifies. For xs 0, 10, 20 and x = 15, i stays 2, so lo
        // becomes 1 and hi 2.
        for (int k = 0; k <= n - 2; ++k) {
            if (static_cast<float>(xs[k]) >= x) {
                i = k;
                break;
            }
        }
        if (i != 0) {
            hi = i;
            // xs[i] is below x only past the last sample; lo and hi then coincide and the end
            // value is returned below.
            lo = static_cast<float>(xs[i]) < x ? i : i - 1;
        }
    }
    float xl = static_cast<float>(xs[lo]);
    float xh = static_cast<float>(xs[hi]);
    if (x <= xl) {
        return ys[lo];
    }
    if (x >= xh) {
        return ys[hi];
    }
    return SegmentF(x, xl, xh, ys[lo], ys[hi]);
}

// Gauss-Jordan elimination: the row steps that turn a into the identity turn b into the inverse.
// Returns 0 for a null pointer or a zero pivot, leaving out untouched. Working on copies lets in
// and out be the same array.
int InverseMatrix(const float* in, float* out)
{
    if (in == nullptr || out == nullptr) {
        return 0;
    }
    float a[3][3];
    float b[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            a[r][c] = in[r * 3 + c];
            b[r][c] = (r == c) ? 1.0f : 0.0f;
        }
    }
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        // The largest entry in the column becomes the pivot, which limits rounding error and finds
        // a usable row when the diagonal entry is zero.
        for (int r = col + 1; r < 3; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) {
                pivot = r;
            }
        }
        if (pivot != col) {
            for (int c = 0; c < 3; ++c) {
                float t = a[col][c];
                a[col][c] = a[pivot][c];
                a[pivot][c] = t;
                t = b[col][c];
                b[col][c] = b[pivot][c];
                b[pivot][c] = t;
            }
        }
        float p = a[col][col];
        if (p == 0.0f) {
            std::printf("Error: no inverse matrix!\n");
            return 0;
        }
        for (int c = 0; c < 3; ++c) {
            a[col][c] /= p;
            b[col][c] /= p;
        }
        for (int r = 0; r < 3; ++r) {
            if (r == col) {
                continue;
            }
            float f = a[r][col];
            for (int c = 0; c < 3; ++c) {
                a[r][c] = std::fma(-f, a[col][c], a[r][c]);
                b[r][c] = std::fma(-f, b[col][c], b[r][c]);
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = b[r][c];
        }
    }
    return 1;
}

// Computes the entries of S * in * S^-1 that differ from in, with S = diag(zoom, zoom, 1). The
// other five entries of out are not written, so the caller must already have them there. zoom must
// not be zero.
void ZoomMatrix(const float* in, float* out, int zoom)
{
    if (in == nullptr || out == nullptr) {
        return;
    }
    float z = static_cast<float>(zoom);
    out[2] = in[2] * z;
    out[5] = in[5] * z;
    out[6] = in[6] / z;
    out[7] = in[7] / z;
}

void BilinearInterp(const half* src, int srcW, int srcH, int channels, half* dst, int dstW, int dstH, bool)
{
    if (src == nullptr || dst == nullptr || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || channels <= 0) {
        return;
    }
    auto clampIdx = [](int v, int size) { return v < 0 ? 0 : (v > size - 1 ? size - 1 : v); };
    for (int k = 0; k < dstH; ++k) {
        float sy = static_cast<float>(k) * static_cast<float>(srcH) / static_cast<float>(dstH) - 0.5f;
        int y0 = 0;
        int y1 = 0;
        if (srcH >= 2) {
            int fy = static_cast<int>(std::floor(sy));
            y0 = clampIdx(fy, srcH);
            y1 = clampIdx(fy + 1, srcH);
        }
        for (int j = 0; j < dstW; ++j) {
            float sx = static_cast<float>(j) * static_cast<float>(srcW) / static_cast<float>(dstW) - 0.5f;
            int x0 = 0;
            int x1 = 0;
            if (srcW >= 2) {
                // With srcW 4 and dstW 8, j = 0 gives sx = -0.5, so both indices clamp to 0 and
                // ClampedSegmentF returns that sample.
                int fx = static_cast<int>(std::floor(sx));
                x0 = clampIdx(fx, srcW);
                x1 = clampIdx(fx + 1, srcW);
            }
            for (int c = 0; c < channels; ++c) {
                auto at = [&](int y, int x) {
                    return static_cast<float>(src[(static_cast<int64_t>(y) * srcW + x) * channels + c]);
                };
                // Both row results are narrowed to half before the vertical step, so they enter it
                // with half precision.
                half r0 = static_cast<half>(
                    ClampedSegmentF(sx, static_cast<float>(x0), static_cast<float>(x1), at(y0, x0), at(y0, x1)));
                half r1 = static_cast<half>(
                    ClampedSegmentF(sx, static_cast<float>(x0), static_cast<float>(x1), at(y1, x0), at(y1, x1)));
                float v = ClampedSegmentF(sy, static_cast<float>(y0), static_cast<float>(y1), static_cast<float>(r0),
                                          static_cast<float>(r1));
                dst[(static_cast<int64_t>(k) * dstW + j) * channels + c] = static_cast<half>(v);
            }
        }
    }
}
