/* Box means of the guided filters and the guided filters themselves. The
 * integer means are checked against OpenCV window sums, the fixed-point filter
 * against a brute-force reference of its arithmetic and against the exact
 * guided filter in double precision, the float filters against the latter. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/allocator_fixture.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/imgproc/guided_filter.h"

namespace {

using quilex::test::RandomPlane;

// Runs the box means and guided filters on random, flat and checkerboard planes and compares the
// results with references computed by another route. Integer results must be equal, while most
// float results get a small tolerance. The window rule depends on the radius: up to 4 the edge is
// replicated and the divisor is the full area, and from 5 on the float mean clips its window and
// divides by what is left. WindowSums serves both rules, with Clipped giving the smaller divisor,
// while FixedPointReference and ExactSelfGuided replicate edges and so fit small radii. Several
// refusal tests prefill the output with a marker value, so that a stray write would show.
class GuidedFilterTest : public quilex::test::AllocatorTest {};

/* Window sums over the first width columns, edge replicated or window clipped. */
cv::Mat WindowSums(const void* data, int type, int width, int height, int strideBytes, int r, int border)
{
    // The Mat wraps the caller's memory without copying it, and the cast only satisfies the
    // constructor, since the plane is read and not written. The step is in bytes, so callers
    // multiply their stride by the element size, and the padding beyond width stays outside the
    // image.
    cv::Mat src(height, width, type, const_cast<void*>(data), strideBytes);
    cv::Mat sums;
    // Normalization is off, so these are raw sums, and in double they are exact for the 16-bit
    // planes used here. With BORDER_CONSTANT the outside counts as zero, which makes the sum equal
    // to that of the clipped window; the caller must then divide by the clipped area itself.
    cv::boxFilter(src, sums, CV_64F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), false, border);
    return sums;
}

int Clipped(int i, int n, int r)
{
    // Number of indices of [i - r, i + r] that fall inside [0, n - 1]. For i = 0, n = 41, r = 5
    // this is min(5, 40) - max(-5, 0) + 1 = 6, so a corner window there has 6 * 6 = 36 elements
    // instead of 121.
    return std::min(i + r, n - 1) - std::max(i - r, 0) + 1;
}

TEST_F(GuidedFilterTest, IterativeMeansReplicateTheEdgeAndRound)
{
    // The stride exceeds the width, so an implementation that mixes up the two would read or write
    // the wrong elements.
    const int w = 37, h = 29, stride = 40;
    for (int r : {0, 1, 3, 6}) {
        std::vector<short> s16 = RandomPlane<short>(h * stride, -4000, 4000, w);
        std::vector<unsigned short> u16 = RandomPlane<unsigned short>(h * stride, 0, 16383, w);
        std::vector<short> outS(s16.size());
        std::vector<unsigned short> outU(u16.size());
        ASSERT_EQ(BoxfilterIterS16(s16.data(), outS.data(), w, h, stride, r), 0);
        ASSERT_EQ(BoxfilterIterU16(u16.data(), outU.data(), w, h, stride, r), 0);
        cv::Mat sumS = WindowSums(s16.data(), CV_16S, w, h, stride * 2, r, cv::BORDER_REPLICATE);
        cv::Mat sumU = WindowSums(u16.data(), CV_16U, w, h, stride * 2, r, cv::BORDER_REPLICATE);
        const int area = (2 * r + 1) * (2 * r + 1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int32_t ts = static_cast<int32_t>(sumS.at<double>(y, x));
                uint32_t tu = static_cast<uint32_t>(sumU.at<double>(y, x));
                // Half the area is added for negative sums too, and the division truncates toward
                // zero, so rounding is not symmetric. At area 9 a sum of 14 gives 18 / 9 = 2, but
                // a sum of -14 gives -10 / 9 = -1.
                ASSERT_EQ(outS[y * stride + x], (ts + area / 2) / area) << "r" << r;
                ASSERT_EQ(outU[y * stride + x], (tu + area / 2) / area) << "r" << r;
            }
        }
        // At radius 0 the area is 1 and the rounding term 1 / 2 is 0, so the mean must hand back
        // its input unchanged.
        if (r == 0) {
            EXPECT_EQ(std::vector<short>(outS.begin(), outS.begin() + w), std::vector<short>(s16.begin(), s16.begin() + w));
        }
    }
}

TEST_F(GuidedFilterTest, IntegralMeanClipsAndTruncates)
{
    const int w = 41, h = 23, stride = 48, r = 5;
    std::vector<short> src = RandomPlane<short>(h * stride, -30000, 30000, w);
    std::vector<short> dst(src.size());
    // One 32-bit cell per plane element, handed over as bytes. The largest total possible here, 41
    // * 23 * 30000 = 28290000, fits in 32 bits.
    std::vector<int32_t> work(h * stride);
    BoxfilterMatS16(src.data(), dst.data(), reinterpret_cast<unsigned char*>(work.data()), w, h, stride, r);
    cv::Mat sums = WindowSums(src.data(), CV_16S, w, h, stride * 2, r, cv::BORDER_CONSTANT);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int64_t s = static_cast<int64_t>(sums.at<double>(y, x));
            // The signed division truncates toward zero with no rounding term, and the divisor
            // shrinks near the border, down to 36 in the corners.
            int64_t mean = s / (Clipped(y, h, r) * Clipped(x, w, r));
            ASSERT_EQ(dst[y * stride + x], mean) << x << "," << y;
        }
    }
}

TEST_F(GuidedFilterTest, RoundingDiffersBetweenIterativeAndIntegralMeans)
{
    /* One non-zero pixel in the middle of a 9x9 plane, radius 1. */
    for (short v : {short(5), short(-5)}) {
        // The pixel is far enough from the border that both methods see the same full window of 9
        // elements, so the rounding rule alone can separate their results.
        std::vector<short> plane(9 * 9, 0);
        plane[4 * 9 + 4] = v;
        std::vector<short> iter(plane.size());
        std::vector<short> mat(plane.size());
        std::vector<int32_t> work(plane.size());
        ASSERT_EQ(BoxfilterIterS16(plane.data(), iter.data(), 9, 9, 9, 1), 0);
        BoxfilterMatS16(plane.data(), mat.data(), reinterpret_cast<unsigned char*>(work.data()), 9, 9, 9, 1);
        EXPECT_EQ(iter[4 * 9 + 4], v > 0 ? 1 : 0);  /* (5+4)/9 = 1, (-5+4)/9 = 0 */
        EXPECT_EQ(mat[4 * 9 + 4], 0);               /* 5/9 and -5/9 truncate to 0 */
    }
}

TEST_F(GuidedFilterTest, ChooserPicksThePathByRadiusWorkAreaAndOverflow)
{
    const int w = 20, h = 20;
    std::vector<short> src = RandomPlane<short>(w * h, 0, 4095, w);
    std::vector<int32_t> work(w * h);
    std::vector<short> iter(src.size()), mat(src.size()), chosen(src.size());
    // Both paths are run directly first to serve as references for what the chooser returns below.
    ASSERT_EQ(BoxfilterIterS16(src.data(), iter.data(), w, h, w, 5), 0);
    BoxfilterMatS16(src.data(), mat.data(), reinterpret_cast<unsigned char*>(work.data()), w, h, w, 5);
    // Without this difference the comparisons that follow could not tell which path was taken.
    ASSERT_NE(iter[0], mat[0]);  /* the corner differs: 121 replicated values against 36 */

    auto* wk = reinterpret_cast<unsigned char*>(work.data());
    // Radius 5, a work area and 20 * 20 * 4095 = 1638000, which is positive in 32 bits: the
    // integral path is taken.
    ASSERT_EQ(BoxfilterS16(src.data(), chosen.data(), wk, w, h, w, 5, 4095), 0);
    EXPECT_EQ(chosen, mat);
    // The same call without a work area has to fall back to the iterative path.
    ASSERT_EQ(BoxfilterS16(src.data(), chosen.data(), nullptr, w, h, w, 5, 4095), 0);
    EXPECT_EQ(chosen, iter);
    // Radius 4 stays on the iterative path although a work area is supplied.
    ASSERT_EQ(BoxfilterS16(src.data(), chosen.data(), wk, w, h, w, 4, 4095), 0);
    std::vector<short> iter4(src.size());
    ASSERT_EQ(BoxfilterIterS16(src.data(), iter4.data(), w, h, w, 4), 0);
    EXPECT_EQ(chosen, iter4);
    /* 1024 * 1024 * 4095 is negative modulo 2^32: the iterative path, whatever the plane. */
    std::vector<short> big = RandomPlane<short>(1024 * 1024, 0, 4095, 1024);
    std::vector<short> bigOut(big.size()), bigIter(big.size());
    std::vector<int32_t> bigWork(big.size());
    // The product is 4293918720, which reads as -1048576 in signed 32 bits. Radius and work area
    // would both allow the integral path, so the size alone decides here.
    ASSERT_EQ(BoxfilterS16(big.data(), bigOut.data(), reinterpret_cast<unsigned char*>(bigWork.data()), 1024, 1024,
                           1024, 5, 4095),
              0);
    ASSERT_EQ(BoxfilterIterS16(big.data(), bigIter.data(), 1024, 1024, 1024, 5), 0);
    EXPECT_EQ(bigOut, bigIter);
}

TEST_F(GuidedFilterTest, IterativeMeansRefuseAnEmptyPlane)
{
    std::vector<short> s(16, 3);
    std::vector<unsigned short> u(16, 3);
    // Height 0 leaves nothing to copy, and the failed copy is reported as an error instead of
    // being treated as an empty success.
    EXPECT_EQ(BoxfilterIterS16(s.data(), s.data(), 4, 0, 4, 1), -989);
    EXPECT_TRUE(LogContains("memcpy_s return error, BoxfilterIterImpl"));
    // With no work area the chooser goes to the iterative mean, passes its error code on unchanged
    // and adds a log line of its own.
    EXPECT_EQ(BoxfilterU16(u.data(), u.data(), nullptr, 4, 0, 4, 1, 0), -989);
    EXPECT_TRUE(LogContains("boxfilterIterU16 return error, BoxfilterU16"));
}

/* A negative radius once wrapped the scratch size, and the plane's copy was
 * written before the allocation; a radius whose window area overflows 32 bits
 * is refused too. Nothing is written. */
TEST_F(GuidedFilterTest, SixteenBitMeansRefuseARadiusOutsideTheirRange)
{
    // 23170 is the first radius whose area leaves signed 32 bits: 46341 * 46341 = 2147488281
    // against a limit of 2147483647. Radius 23169 still gives 2147302921.
    for (int r : {-1, -2, -100, 23170}) {
        SCOPED_TRACE(r);
        // The mean of a plane of 3s is 3, so an output still holding 7 shows that no mean was
        // stored.
        std::vector<short> s(64, 3), sOut(64, 7);
        std::vector<unsigned short> u(64, 3), uOut(64, 7);
        std::vector<int32_t> work(64);
        auto* wk = reinterpret_cast<unsigned char*>(work.data());
        EXPECT_EQ(BoxfilterIterS16(s.data(), sOut.data(), 8, 8, 8, r), -995);
        EXPECT_EQ(BoxfilterIterU16(u.data(), uOut.data(), 8, 8, 8, r), -995);
        EXPECT_EQ(BoxfilterS16(s.data(), sOut.data(), wk, 8, 8, 8, r, 4095), -995);
        EXPECT_EQ(BoxfilterU16(u.data(), uOut.data(), wk, 8, 8, 8, r, 4095), -995);
        // No status is checked for this call, so the untouched output and the log are the evidence
        // that it refused.
        BoxfilterMatS16(s.data(), sOut.data(), wk, 8, 8, 8, r);
        EXPECT_EQ(sOut, std::vector<short>(64, 7));
        EXPECT_EQ(uOut, std::vector<unsigned short>(64, 7));
        EXPECT_TRUE(LogContains("BoxfilterIterImpl, ")) << "the refusal is logged";
        // The radius is part of the message, which ties the check to this round of the loop.
        EXPECT_TRUE(LogContains("invalid radius " + std::to_string(r)));
    }
}

TEST_F(GuidedFilterTest, FloatMeansDirectAndIntegral)
{
    const int w = 30, h = 26, stride = 32;
    std::vector<float> src = RandomPlane<float>(h * stride, 0.0f, 1.0f, w);
    // Radii up to 4 sum each window directly, with the edge replicated and the full area as
    // divisor even in the corners.
    for (int r : {2, 4}) {
        std::vector<float> dst(src.size());
        ASSERT_EQ(BoxfilterIterF(src.data(), dst.data(), w, h, stride, r), 0);
        cv::Mat sums = WindowSums(src.data(), CV_32F, w, h, stride * 4, r, cv::BORDER_REPLICATE);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_NEAR(dst[y * stride + x], sums.at<double>(y, x) / ((2 * r + 1) * (2 * r + 1)), 1e-5);
            }
        }
    }
    // From radius 5 on the windows are clipped. The tolerance is wider than above: running totals
    // over this plane can reach 30 * 26 = 780, where a float resolves less finely than in a direct
    // sum of at most 81.
    for (int r : {5, 9}) {
        std::vector<float> dst(src.size());
        ASSERT_EQ(BoxfilterIterF(src.data(), dst.data(), w, h, stride, r), 0);
        cv::Mat sums = WindowSums(src.data(), CV_32F, w, h, stride * 4, r, cv::BORDER_CONSTANT);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_NEAR(dst[y * stride + x], sums.at<double>(y, x) / (Clipped(y, h, r) * Clipped(x, w, r)), 1e-4);
            }
        }
    }
    EXPECT_TRUE(LogContains("BoxfilterIterFMat  use new boxfilterIterF"));
    // Sums of ones are small whole numbers that a float holds exactly, so both methods must return
    // exactly 1, for instance 49 / 49 at radius 3 and 64 / 64 in a corner at radius 7.
    std::vector<float> ones(h * stride, 1.0f);
    for (int r : {3, 7}) {
        std::vector<float> dst(ones.size());
        ASSERT_EQ(BoxfilterIterF(ones.data(), dst.data(), w, h, stride, r), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(dst[y * stride + x], 1.0f);
            }
        }
    }
}

/* The fixed-point self-guided filter as its arithmetic reads, computed pixel
 * by pixel over explicit windows, in 64 bits. */
std::vector<uint16_t> FixedPointReference(const std::vector<uint16_t>& src, int w, int h, int stride, int bits,
                                          int r, double eps)
{
    // The guide keeps at most 12 bits. For 14-bit input e = 12, s = 2 and d = 4095; for input of
    // 12 bits or fewer s is 0 and the guide is not shifted.
    const int e = std::min(bits, 12);
    const int s = bits - e;
    const uint32_t d = (1u << e) - 1;
    const int g = 2 * r + 1;
    const uint32_t hArea = static_cast<uint32_t>(g * g);
    // Clamping the coordinates replicates the edge. Clamping the value matters when a pixel
    // exceeds the declared depth: at 12 bits an input of 5095 enters the windows as 4095.
    auto guide = [&](int y, int x) {
        y = std::clamp(y, 0, h - 1);
        x = std::clamp(x, 0, w - 1);
        return std::min<uint32_t>(src[y * stride + x] >> s, d);
    };
    // A below is the variance times the squared area, so eps is brought to the same scale by d
    // twice and the area twice. The multiplications stay in float and in this order because each
    // one rounds, and the result is truncated to an integer.
    float of = static_cast<float>(eps);
    of = of * d;
    of = of * d;
    of = of * hArea;
    of = of * hArea;
    const uint64_t o = static_cast<uint64_t>(of);
    // Divisor that turns a window sum weighted by a 10-bit fraction into a mean and undoes the
    // guide's shift in one step. At radius 3 with s = 2 it is 49 << 8 = 12544.
    const uint32_t m = hArea << (10 - s);
    std::vector<short> a(h * stride, 0), b(h * stride, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint64_t W = 0, V = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    uint64_t v = guide(y + dy, x + dx);
                    W += v;
                    V += v * v;
                }
            }
            // The area times the sum of squares is never below the squared sum, so this unsigned
            // subtraction cannot wrap.
            uint64_t A = hArea * V - W * W;
            // Dividing 4 * A by (A + o) / 256 yields A / (A + o) with 1024 standing for 1.0; when
            // A equals o the result is about 512. The floor of 1 avoids a division by zero when
            // the shift would leave nothing.
            uint64_t B = (A + o >= 256) ? (A + o) >> 8 : 1;
            uint16_t av = static_cast<uint16_t>(4 * A / B);
            a[y * stride + x] = static_cast<short>(av);
            b[y * stride + x] = static_cast<short>(static_cast<uint16_t>(((1024u - av) * static_cast<uint32_t>(W)) / m));
        }
    }
    /* The box means at radius < 5 replicate the edge and round. */
    auto mean = [&](const std::vector<short>& p, int y, int x) {
        int32_t t = 0;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                t += p[std::clamp(y + dy, 0, h - 1) * stride + std::clamp(x + dx, 0, w - 1)];
            }
        }
        return static_cast<uint16_t>((t + g * g / 2) / (g * g));
    };
    std::vector<uint16_t> out(src.size(), 0);
    const uint32_t maxOut = (1u << bits) - 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The coefficients come from the reduced guide, but the slope is applied to the pixel
            // at full depth. The shift by 10 removes the 1024 scale, and the sum is capped at the
            // largest value of the declared depth.
            uint32_t v = mean(b, y, x) + ((static_cast<uint32_t>(src[y * stride + x]) * mean(a, y, x)) >> 10);
            out[y * stride + x] = static_cast<uint16_t>(std::min(v, maxOut));
        }
    }
    return out;
}

/* The guided filter with the image as its own guide, in double precision,
 * with edge-replicated windows. */
std::vector<double> ExactSelfGuided(const std::vector<double>& p, int w, int h, int stride, int r, double eps)
{
    // Elements in the padding columns stay 0 in the result, so callers compare the first w
    // columns.
    auto boxMean = [&](const std::vector<double>& in) {
        std::vector<double> out(in.size(), 0.0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    for (int dx = -r; dx <= r; ++dx) {
                        s += in[std::clamp(y + dy, 0, h - 1) * stride + std::clamp(x + dx, 0, w - 1)];
                    }
                }
                out[y * stride + x] = s / ((2 * r + 1) * (2 * r + 1));
            }
        }
        return out;
    };
    std::vector<double> sq(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        sq[i] = p[i] * p[i];
    }
    std::vector<double> mI = boxMean(p), mII = boxMean(sq), a(p.size()), b(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        // Variance as the mean of squares minus the squared mean. A flat window gives slope 0 and
        // returns the mean, while a variance far above eps gives a slope near 1 and keeps the
        // pixel. eps must be positive, or flat windows divide 0 by 0, and it is in squared units
        // of p.
        double var = mII[i] - mI[i] * mI[i];
        a[i] = var / (var + eps);
        b[i] = mI[i] - a[i] * mI[i];
    }
    std::vector<double> mA = boxMean(a), mB = boxMean(b), out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        out[i] = mA[i] * p[i] + mB[i];
    }
    return out;
}

TEST_F(GuidedFilterTest, FixedPointMatchesItsArithmetic)
{
    const int w = 23, h = 19, stride = 24;
    // The depths cover guide shifts of 0, 2 and 3, and the radii stay below 5, where the
    // reference's replicated and rounded means apply.
    struct {
        int bits, r, maxValue;
    } cases[] = {{14, 3, 255}, {12, 2, 4095}, {10, 1, 1023}, {14, 0, 16383}, {15, 4, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " r " << c.r);
        /* Low-contrast planes: no window overflows 32 bits. */
        std::vector<uint16_t> src = RandomPlane<uint16_t>(h * stride, 1000, 1000 + c.maxValue, w);
        std::vector<uint16_t> dst(src.size());
        ASSERT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), w, h, stride, c.bits, c.r, 0.01, 0), 0);
        std::vector<uint16_t> expected = FixedPointReference(src, w, h, stride, c.bits, c.r, 0.01);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(dst[y * stride + x], expected[y * stride + x]) << x << "," << y;
            }
        }
    }
}

TEST_F(GuidedFilterTest, FixedPointEdgeCases)
{
    const int w = 16, h = 12;
    std::vector<uint16_t> flat(w * h, 9999);
    std::vector<uint16_t> dst(flat.size());
    // The variance is 0, so the slope is 0 and the offset carries the whole value: 9999 >> 2 =
    // 2499, then 1024 * 49 * 2499 / 12544 = 9996.
    ASSERT_EQ(GuidedfilterSelfU16(dst.data(), flat.data(), w, h, w, 14, 3, 0.01, 0), 0);
    EXPECT_EQ(dst, std::vector<uint16_t>(flat.size(), 9999 & ~3));  /* b = 4 * floor(v / 4) */

    std::vector<uint16_t> src = RandomPlane<uint16_t>(w * h, 0, 16383, w);
    // At depth 0 both the guide's maximum and the output's maximum are (1 << 0) - 1 = 0, so any
    // input ends as zero.
    ASSERT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), w, h, w, 0, 3, 0.01, 0), 0);
    EXPECT_EQ(dst, std::vector<uint16_t>(src.size(), 0));

    ASSERT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), w, h, w, 14, 0, 0.01, 0), 0);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_EQ(dst[i], src[i] & ~3) << i;  /* radius 0: the reduced guide scaled back */
    }
}

TEST_F(GuidedFilterTest, FixedPointStaysExactInHighVarianceWindows)
{
    /* A checkerboard of 0 and 16383 at radius 3: h*V - W^2 and 4*A exceed 32 bits. */
    const int w = 24, h = 24, r = 3;
    // The guide alternates between 0 and 4095, and a window holds 24 or 25 high values. Either way
    // A = 600 * 4095 * 4095 = 10061415000, and the slope comes out as 984 of 1024.
    std::vector<uint16_t> src(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            src[y * w + x] = ((x + y) % 2) ? 16383 : 0;
        }
    }
    std::vector<uint16_t> dst(src.size());
    ASSERT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), w, h, w, 14, r, 0.01, 0), 0);
    EXPECT_EQ(dst, FixedPointReference(src, w, h, w, 14, r, 0.01));
    /* The true filter keeps such strong edges almost unchanged. */
    std::vector<double> p(src.begin(), src.end());
    // The exact filter works on unscaled pixels, so eps is multiplied by the squared full range to
    // match the fixed-point call.
    std::vector<double> exact = ExactSelfGuided(p, w, h, w, r, 0.01 * 16383.0 * 16383.0);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_NEAR(dst[i], exact[i], 16383 * 0.02) << i;
    }
}

TEST_F(GuidedFilterTest, FixedPointRefusesOutOfRangeArguments)
{
    std::vector<uint16_t> src(64, 1), dst(64, 7);
    /* 16 bits: b would reach 65520 and be averaged as a negative 16-bit value. */
    EXPECT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), 8, 8, 8, 16, 3, 0.01, 0), -995);
    EXPECT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), 8, 8, 8, -1, 3, 0.01, 0), -995);
    EXPECT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), 8, 8, 8, 14, 8, 0.01, 0), -995);
    EXPECT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), 8, 8, 8, 14, -1, 0.01, 0), -995);
    // The vectors hold just 64 elements, so the width has to be refused before a pixel is touched.
    EXPECT_EQ(GuidedfilterSelfU16(dst.data(), src.data(), 70000, 1, 70000, 14, 1, 0.01, 0), -995);
    EXPECT_EQ(GuidedfilterSelfU16(nullptr, src.data(), 8, 8, 8, 14, 1, 0.01, 0), -995);
    // One check after the whole series is enough, because a write by any of the calls would
    // replace a 7.
    EXPECT_EQ(dst, std::vector<uint16_t>(64, 7));
}

TEST_F(GuidedFilterTest, FloatSelfGuidedMatchesTheExactFilter)
{
    const int w = 27, h = 21, stride = 28;
    std::vector<float> src = RandomPlane<float>(h * stride, 0.0f, 1.0f, w);
    for (int r : {2, 6}) {
        std::vector<float> dst(src.size());
        ASSERT_EQ(GuidedfilterSelfF(dst.data(), src.data(), w, h, stride, r, 0.01f), 0);
        // The exact filter replicates edges, whereas the float means clip their windows from
        // radius 5 on, so radius 6 is covered by the comparison of the two filters below.
        if (r <= 4) {
            std::vector<double> p(src.begin(), src.end());
            std::vector<double> exact = ExactSelfGuided(p, w, h, stride, r, 0.01);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    ASSERT_NEAR(dst[y * stride + x], exact[y * stride + x], 1e-4) << x << "," << y;
                }
            }
        }
        /* With the guide equal to the input, the two float filters agree. */
        std::vector<float> general(src.size());
        ASSERT_EQ(GuidedfilterF(general.data(), src.data(), src.data(), w, h, stride, r, 0.01f), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_NEAR(general[y * stride + x], dst[y * stride + x], 1e-5);
            }
        }
    }
    // A constant plane has variance 0, hence slope 0 and offset 1, with no rounding on the way.
    std::vector<float> ones(h * stride, 1.0f), out(ones.size());
    ASSERT_EQ(GuidedfilterSelfF(out.data(), ones.data(), w, h, stride, 3, 0.01f), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(out[y * stride + x], 1.0f);
        }
    }
    // With eps 0 a flat window would divide by zero, so the filter refuses it.
    EXPECT_EQ(GuidedfilterSelfF(out.data(), ones.data(), w, h, stride, 3, 0.0f), -995);
}

TEST_F(GuidedFilterTest, FloatFilterReportsAllocationFailure)
{
    std::vector<float> src(16 * 16, 0.5f), dst(src.size(), 2.0f);
    // The first allocation inside the filter fails; the output must then keep its marker value 2.
    FailNextAllocations(1);
    EXPECT_EQ(GuidedfilterF(dst.data(), src.data(), src.data(), 16, 16, 16, 2, 0.01f), -1000);
    EXPECT_TRUE(LogContains("malloc failed: GuidedfilterF"));
    EXPECT_EQ(dst, std::vector<float>(src.size(), 2.0f));
}

TEST(PickUpGfParam, StoresTheFourValuesInOrder)
{
    // The fields start at zero and the arguments are distinct and non-zero, so a swapped or
    // forgotten store shows up.
    GfInputParam p{};
    PickUpGfParam(&p, 1, -2, 3, 4);
    EXPECT_EQ(p.param0, 1);
    EXPECT_EQ(p.param1, -2);
    EXPECT_EQ(p.param2, 3);
    EXPECT_EQ(p.param3, 4);
}

}  // namespace
