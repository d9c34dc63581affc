/* The float box means and float guided filters give exactly, bit for bit,
 * the values of their plain single-threaded definition: the reference below
 * evaluates every sum, product and fused step in the order the filters
 * define, element by element. The filters run with the task runtime started,
 * as in a shot, so their rows are spread over the workers. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "quilex/imgproc/box_filter.h"
#include "quilex/imgproc/guided_filter.h"
#include "quilex/runtime/session.h"
#include "support/allocator_fixture.h"

namespace {

// Compares the float filters with references whose results must have identical bits, padding
// columns included. Plane supplies the input, RefBox selects RefDirect or RefIntegral by radius,
// and RefGuided builds both guided filters from RefBox and fused steps. Float addition is not
// associative, so the order of operations in the references is part of what is tested, and
// rearranging a sum there changes the expected values. The session is started once and shared by
// the tests of the suite.
class GuidedFloatExactTest : public quilex::test::AllocatorTest {
protected:
    // The session must be up before the first filter call and is closed after the last test, not
    // between tests.
    static void SetUpTestSuite() { ASSERT_TRUE(InitSession("Morva2.0")); }
    static void TearDownTestSuite() { (void)UnInitSession(); }
};

int Clamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/* Direct window sums, edge replicated, divided by the full area. */
void RefDirect(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int stride, int r)
{
    const float area = static_cast<float>((2 * r + 1) * (2 * r + 1));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float total = 0.0f;
            for (int c = x - r; c <= x + r; ++c) {
                // Each column is summed top to bottom on its own, and the column totals are then
                // added left to right. One running sum over the window would round differently.
                float col = 0.0f;
                for (int yy = y - r; yy <= y + r; ++yy) {
                    col = col + src[static_cast<size_t>(Clamp(yy, 0, h - 1)) * stride + Clamp(c, 0, w - 1)];
                }
                total = total + col;
            }
            dst[static_cast<size_t>(y) * stride + x] = total / area;
        }
    }
}

/* Float integral image (rows, then columns) and clipped window sums. */
void RefIntegral(const std::vector<float>& src, std::vector<float>& dst, int w, int h, int stride, int r)
{
    std::vector<float> s(static_cast<size_t>(h) * stride, 0.0f);
    for (int y = 0; y < h; ++y) {
        // The first element is copied instead of being added to zero, because 0.0 + -0.0 is +0.0
        // and would lose the sign.
        s[static_cast<size_t>(y) * stride] = src[static_cast<size_t>(y) * stride];
        for (int x = 1; x < w; ++x) {
            s[static_cast<size_t>(y) * stride + x] = s[static_cast<size_t>(y) * stride + x - 1] +
                                                     src[static_cast<size_t>(y) * stride + x];
        }
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 1; y < h; ++y) {
            // This pass must follow the row pass: it adds up finished row sums, so that s(y, x)
            // covers the rectangle from the origin to (y, x).
            s[static_cast<size_t>(y) * stride + x] += s[static_cast<size_t>(y - 1) * stride + x];
        }
    }
    auto S = [&](int y, int x) { return s[static_cast<size_t>(y) * stride + x]; };
    for (int y = 0; y < h; ++y) {
        const int top = std::max(y - r, 0);
        const int bottom = std::min(y + r, h - 1);
        for (int x = 0; x < w; ++x) {
            const int left = std::max(x - r, 0);
            const int right = std::min(x + r, w - 1);
            // The order of these corrections is fixed, as each one rounds. Terms beyond the top or
            // left edge are skipped. With w = 61, h = 43, r = 6 and pixel x = 10, y = 3, the
            // window spans columns 4 to 16 and rows 0 to 9: only the left strip is subtracted, and
            // the area is 130.
            float sum = S(bottom, right);
            if (left > 0) {
                sum = sum - S(bottom, left - 1);
            }
            if (top > 0) {
                sum = sum - S(top - 1, right);
            }
            if (left > 0 && top > 0) {
                sum = sum + S(top - 1, left - 1);
            }
            const int area = (bottom - top + 1) * (right - left + 1);
            dst[static_cast<size_t>(y) * stride + x] = sum / static_cast<float>(area < 1 ? 1 : area);
        }
    }
}

/* The box mean into a plane whose padding columns stay as they were. */
std::vector<float> RefBox(const std::vector<float>& src, const std::vector<float>& init, int w, int h, int stride,
                          int r)
{
    // Working on a copy of init lets src and init be the same plane, which is how the in-place
    // case is modelled.
    std::vector<float> dst = init;
    if (r <= 4) {
        RefDirect(src, dst, w, h, stride, r);
    } else {
        RefIntegral(src, dst, w, h, stride, r);
    }
    return dst;
}

std::vector<float> RefGuided(const std::vector<float>& I, const std::vector<float>& p, bool self, int w, int h,
                             int stride, int r, float eps)
{
    const size_t n = static_cast<size_t>(h) * stride;
    // The means start from zero planes, so their padding is 0. Slope and offset are then 0 there
    // as well, and the padding of the final result is 0, not the previous content of the output.
    const std::vector<float> zero(n, 0.0f);
    std::vector<float> a(n), b(n);
    const std::vector<float> meanI = RefBox(I, zero, w, h, stride, r);
    std::vector<float> product(n);
    if (self) {
        for (size_t i = 0; i < n; ++i) {
            product[i] = I[i] * I[i];
        }
        const std::vector<float> meanII = RefBox(product, zero, w, h, stride, r);
        for (size_t i = 0; i < n; ++i) {
            // The fused step rounds once; a separate product and subtraction would round twice and
            // could change the last bit.
            const float var = std::fma(-meanI[i], meanI[i], meanII[i]);
            // Rounding can leave var slightly below zero. The clamp applies to the denominator
            // alone, keeping it at eps or more, while the numerator keeps its sign.
            a[i] = var / (std::fmax(var, 0.0f) + eps);
            b[i] = std::fma(-a[i], meanI[i], meanI[i]);
        }
    } else {
        const std::vector<float> meanP = RefBox(p, zero, w, h, stride, r);
        for (size_t i = 0; i < n; ++i) {
            product[i] = I[i] * p[i];
        }
        const std::vector<float> meanIP = RefBox(product, zero, w, h, stride, r);
        // The buffer may be reused now because meanIP has already been computed from it.
        for (size_t i = 0; i < n; ++i) {
            product[i] = I[i] * I[i];
        }
        const std::vector<float> meanII = RefBox(product, zero, w, h, stride, r);
        for (size_t i = 0; i < n; ++i) {
            const float var = std::fma(-meanI[i], meanI[i], meanII[i]);
            a[i] = std::fma(-meanI[i], meanP[i], meanIP[i]) / (std::fmax(var, 0.0f) + eps);
            b[i] = std::fma(-a[i], meanI[i], meanP[i]);
        }
    }
    // Passing the plane as its own initial content keeps the zeros in its padding columns.
    a = RefBox(a, a, w, h, stride, r);
    b = RefBox(b, b, w, h, stride, r);
    std::vector<float> dst(n);
    for (size_t i = 0; i < n; ++i) {
        dst[i] = std::fma(I[i], a[i], b[i]);
    }
    return dst;
}

/* Values of both signs over several magnitudes, zeros of both signs and
 * exact repeats, so that sums cancel and round. */
std::vector<float> Plane(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (float& x : v) {
        const unsigned k = rng() % 16;
        // One case in 16 each gives +0.0, -0.0 and 0.5. The rest are values from -1 to 1 in steps
        // of a millionth, scaled by a power of two from 1/4 to 4: a draw of 1500000 gives 0.5, and
        // with exponent 2 it becomes 2.0.
        x = k == 0 ? 0.0f : (k == 1 ? -0.0f : (k == 2 ? 0.5f : std::ldexp(static_cast<float>(rng() % 2000001) / 1e6f - 1.0f, static_cast<int>(rng() % 5) - 2)));
    }
    return v;
}

void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want, int w, int h, int stride)
{
    for (int y = 0; y < h; ++y) {
        // The loop runs to the stride, so the padding columns must match too.
        for (int x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(y) * stride + x;
            // Comparing bytes separates -0.0 from +0.0, which the == operator treats as equal.
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(float)), 0)
                << "(" << x << ", " << y << ") of " << w << "x" << h << " stride " << stride << ": " << got[i]
                << " != " << want[i];
        }
    }
}

struct Geometry {
    int w, h, stride, r;
};

// The radii lie on both sides of the switch between 4 and 5. Some planes have padding, and some
// are smaller than the window: at 9x9 with radius 12 each window is clipped to the whole plane of
// 81 elements.
const Geometry kGeometries[] = {{1, 1, 1, 0},    {7, 5, 7, 1},     {33, 17, 35, 3},   {40, 31, 40, 4},
                                {12, 9, 12, 5},  {61, 43, 64, 6},  {64, 40, 64, 16},  {257, 130, 260, 16},
                                {20, 300, 20, 9}, {300, 3, 300, 5}, {9, 9, 9, 12},     {128, 96, 128, 31}};

TEST_F(GuidedFloatExactTest, BoxMeansMatchTheirDefinitionBitForBit)
{
    unsigned seed = 1;
    for (const Geometry& g : kGeometries) {
        const std::vector<float> src = Plane(static_cast<size_t>(g.h) * g.stride, seed++);
        std::vector<float> dst(src.size(), 7.0f);
        // The parameter is not const, but the filter has to leave src unchanged, since the
        // reference is computed from it afterwards.
        ASSERT_EQ(BoxfilterIterF(const_cast<float*>(src.data()), dst.data(), g.w, g.h, g.stride, g.r), 0);
        // The reference starts from the same 7s as the output, so the box mean must leave the
        // padding alone.
        ExpectSameBits(dst, RefBox(src, std::vector<float>(src.size(), 7.0f), g.w, g.h, g.stride, g.r), g.w, g.h,
                       g.stride);
        /* In place. */
        std::vector<float> inPlace = src;
        // Output overwrites input here, so the filter must not read back a value it has already
        // replaced.
        ASSERT_EQ(BoxfilterIterF(inPlace.data(), inPlace.data(), g.w, g.h, g.stride, g.r), 0);
        ExpectSameBits(inPlace, RefBox(src, src, g.w, g.h, g.stride, g.r), g.w, g.h, g.stride);
    }
}

TEST_F(GuidedFloatExactTest, GuidedFiltersMatchTheirDefinitionBitForBit)
{
    unsigned seed = 100;
    for (const Geometry& g : kGeometries) {
        const size_t n = static_cast<size_t>(g.h) * g.stride;
        std::vector<float> I = Plane(n, seed++);
        std::vector<float> p = Plane(n, seed++);
        // The tiny eps leaves the denominator almost entirely to the variance, so a rounding
        // difference in it shows strongly in the slope.
        for (float eps : {0.02f, 1e-6f}) {
            // The 3s have to disappear even from the padding, where the reference expects 0.
            std::vector<float> dst(n, 3.0f);
            ASSERT_EQ(GuidedfilterSelfF(dst.data(), I.data(), g.w, g.h, g.stride, g.r, eps), 0);
            ExpectSameBits(dst, RefGuided(I, I, true, g.w, g.h, g.stride, g.r, eps), g.w, g.h, g.stride);
            ASSERT_EQ(GuidedfilterF(dst.data(), I.data(), p.data(), g.w, g.h, g.stride, g.r, eps), 0);
            ExpectSameBits(dst, RefGuided(I, p, false, g.w, g.h, g.stride, g.r, eps), g.w, g.h, g.stride);
        }
    }
}

}  // namespace
