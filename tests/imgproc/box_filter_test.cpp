/* Box means: the 8-bit forms against clipped-window sums from OpenCV, the NEON
 * form against the threaded one bit for bit, the float form within rounding. */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/allocator_fixture.h"
#include "quilex/imgproc/box_filter.h"

namespace {

using quilex::test::RandomPlane;

/* Clipped-window sums of the first `width` columns of a strided 8-bit plane. */
cv::Mat ClippedSums(const std::vector<unsigned char>& plane, int width, int height, int stride, int r)
{
    // Wraps the vector's memory without copying it. The const_cast only satisfies the constructor,
    // since boxFilter just reads the source; the stride is passed as the row step, so columns past
    // the width never enter a sum.
    cv::Mat src(height, width, CV_8U, const_cast<unsigned char*>(plane.data()), stride);
    cv::Mat sums;
    // Normalising is off and the constant border is zero, so pixels outside the plane add nothing
    // and the result is the bare sum of the clipped window. The largest sum used here, 255 * 65025
    // at radius 127, is exact in a double.
    cv::boxFilter(src, sums, CV_64F, cv::Size(2 * r + 1, 2 * r + 1), cv::Point(-1, -1), false,
                  cv::BORDER_CONSTANT);
    return sums;
}

// Number of positions of a window of radius r around i that lie inside 0..n-1. For n = 5 and r =
// 1, i = 0 gives 1 - 0 + 1 = 2 and i = 2 gives 3 - 1 + 1 = 3.
int ClippedCount(int i, int n, int r)
{
    return std::min(i + r, n - 1) - std::max(i - r, 0) + 1;
}

/* The rounded clipped-window mean, (S + A/2) / A, from OpenCV's sums. */
std::vector<unsigned char> ReferenceU8(const std::vector<unsigned char>& plane, int width, int height, int stride,
                                       int r)
{
    cv::Mat sums = ClippedSums(plane, width, height, stride, r);
    // Starting from a copy gives the result the layout of the source, stride included. Its padding
    // columns hold source bytes, so callers may compare only columns below the width.
    std::vector<unsigned char> out(plane);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned s = static_cast<unsigned>(sums.at<double>(y, x));
            // The clipped window stays a rectangle, so its area is the product of the row and
            // column counts; a corner at radius 1 has 2 * 2 = 4 pixels.
            unsigned a = static_cast<unsigned>(ClippedCount(y, height, r) * ClippedCount(x, width, r));
            // Adding half the area before the integer division rounds halves up: a sum of 10 over
            // 4 pixels is (10 + 2) / 4 = 3, where plain division gives 2.
            out[static_cast<size_t>(y) * stride + x] = static_cast<unsigned char>((s + a / 2) / a);
        }
    }
    return out;
}

// Gives the tests the allocation failures and the captured log they check.
class BoxFilterTest : public quilex::test::AllocatorTest {};

// The stride counts bytes from one row to the next and is at least the width.
struct U8Case {
    int width;
    int height;
    int stride;
    int radius;
};

// Each height is at least 2r+4. Below that the threaded form copies the plane instead of
// averaging, so a shorter case would not match the mean; 255x30 at radius 12 is close to the limit
// of 28.
const U8Case kU8Cases[] = {
    {5, 7, 5, 1},      /* height 2r+5 */
    {9, 8, 12, 2},     /* height 2r+4: workers 0..2 have empty bands */
    {33, 40, 40, 3},   {64, 64, 64, 5},  {101, 77, 128, 7},
    {23, 300, 31, 4},  {255, 30, 256, 12}, {40, 300, 48, 0},
};

TEST_F(BoxFilterTest, ThreadedU8MatchesClippedMean)
{
    for (const U8Case& c : kU8Cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " s" << c.stride << " r" << c.radius);
        std::vector<unsigned char> src = RandomPlane<unsigned char>(c.height * c.stride, 0, 255, c.width);
        // One byte more than the plane, set to a marker that is checked at the end of each case,
        // so a write just past the last row shows.
        std::vector<unsigned char> dst(src.size() + 1, 0xA5);
        ASSERT_EQ(BoxFilterU8Acc(src.data(), dst.data(), c.width, c.height, c.stride, c.radius), 0);
        std::vector<unsigned char> expected = ReferenceU8(src, c.width, c.height, c.stride, c.radius);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                size_t i = static_cast<size_t>(y) * c.stride + x;
                ASSERT_EQ(dst[i], expected[i]) << "at " << x << "," << y;
            }
        }
        EXPECT_EQ(dst.back(), 0xA5);
    }
}

TEST_F(BoxFilterTest, ThreadedU8InPlaceEqualsSeparatePlanes)
{
    std::vector<unsigned char> src = RandomPlane<unsigned char>(64 * 64, 0, 255, 50);
    std::vector<unsigned char> dst(src.size());
    ASSERT_EQ(BoxFilterU8Acc(src.data(), dst.data(), 50, 64, 64, 3), 0);
    // This call must come second because it overwrites the source of the first. A filter that read
    // rows it had already replaced would average means instead of pixels and differ from dst.
    ASSERT_EQ(BoxFilterU8Acc(src.data(), src.data(), 50, 64, 64, 3), 0);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 50; ++x) {
            ASSERT_EQ(src[y * 64 + x], dst[y * 64 + x]);
        }
    }
}

TEST_F(BoxFilterTest, ThreadedU8CopiesPlanesTooSmallForTheWindow)
{
    const int r = 3;
    // With radius 3 the window is 7 wide, so a width of 6 is one short, and a height of 9 is one
    // below the 2r+4 = 10 rows the threaded form needs. Both calls still return 0.
    for (auto [w, h] : {std::pair{2 * r, 20}, std::pair{20, 2 * r + 3}}) {
        std::vector<unsigned char> src = RandomPlane<unsigned char>(w * h, 0, 255, w);
        std::vector<unsigned char> dst(src.size(), 0);
        ASSERT_EQ(BoxFilterU8Acc(src.data(), dst.data(), w, h, w, r), 0);
        EXPECT_EQ(dst, src);
        std::vector<unsigned char> same(src);
        ASSERT_EQ(BoxFilterU8Acc(same.data(), same.data(), w, h, w, r), 0);
        EXPECT_EQ(same, src);
    }
}

TEST_F(BoxFilterTest, ThreadedU8RoundsToNearest)
{
    /* A 3x3 plane of radius 1 and height 2r+4: corner window of 4 pixels. */
    std::vector<unsigned char> plane(6 * 6, 0);
    plane[0] = 13; /* corner 2x2 window: (13 + 2) / 4 = 3 */
    std::vector<unsigned char> dst(plane.size());
    ASSERT_EQ(BoxFilterU8Acc(plane.data(), dst.data(), 6, 6, 6, 1), 0);
    EXPECT_EQ(dst[0], 3);
    EXPECT_EQ(dst[6 + 1], 1);  /* full 3x3 window summing to 13: (13 + 4) / 9 = 1 */
    // The two values sit on either side of a half: 13 / 9 is 1.44 and 14 / 9 is 1.56. Truncation
    // would give 1 for both, so only the second tells rounding apart.
    plane[0] = 14;
    ASSERT_EQ(BoxFilterU8Acc(plane.data(), dst.data(), 6, 6, 6, 1), 0);
    EXPECT_EQ(dst[6 + 1], 2);  /* (14 + 4) / 9 = 2 */
}

TEST_F(BoxFilterTest, ThreadedU8RejectsNullPlanes)
{
    std::vector<unsigned char> plane(64, 7);
    // 8x8 at radius 1 is otherwise a valid request, so the null pointer is the sole reason for the
    // refusal.
    EXPECT_EQ(BoxFilterU8Acc(nullptr, plane.data(), 8, 8, 8, 1), -995);
    EXPECT_EQ(BoxFilterU8Acc(plane.data(), nullptr, 8, 8, 8, 1), -995);
    EXPECT_TRUE(LogContains("invalid parameter"));
}

TEST_F(BoxFilterTest, ThreadedU8FailsWhenAllocationFails)
{
    std::vector<unsigned char> src = RandomPlane<unsigned char>(32 * 32, 0, 255, 32);
    std::vector<unsigned char> dst(src.size(), 0);
    // Set right before the call, so the failure falls on the filter's own allocation. The
    // destination must then keep its zeros: nothing may be written before the memory is there.
    FailNextAllocations(1);
    EXPECT_EQ(BoxFilterU8Acc(src.data(), dst.data(), 32, 32, 32, 2), -1000);
    EXPECT_EQ(dst, std::vector<unsigned char>(src.size(), 0));
    EXPECT_TRUE(LogContains("malloc failed. size:"));
}

/* This binary's pthread_create stands before the C library's (through which
 * the filter starts its workers) and fails when the countdown reaches 1. */
std::atomic<int> g_threadFailCountdown{0};

}  // namespace

// Stands outside the unnamed namespace and has C linkage, because the linker must see it under the
// very name the C library uses.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*entry)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT looks for the symbol in the objects after this one, so the pointer leads to the
    // real function and not back here. The static makes the lookup happen once, even with several
    // threads calling.
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    // fetch_sub returns the value before the subtraction: from 3, successive calls see 3, 2 and 1,
    // and the third one fails and leaves 0. The load keeps an idle countdown at 0 instead of
    // letting it go negative.
    if (g_threadFailCountdown.load() > 0 && g_threadFailCountdown.fetch_sub(1) == 1) {
        // pthread_create hands back its error as the return value and not through errno. EAGAIN is
        // 11 on Linux, the number the log check expects.
        return EAGAIN;
    }
    return real(thread, attr, entry, arg);
}

namespace {

/* A worker thread that cannot be started once ended the process (a thread
 * object unwound past joinable ones); now the call reports -989. */
TEST_F(BoxFilterTest, ThreadedU8ReportsAWorkerThatCannotStart)
{
    // The countdown starts at 1 while the log numbers workers from 0, so 1, 3 and 4 must name
    // workers 0, 2 and 3. With 3 and 4, other workers have already been started when the failure
    // comes.
    for (int failing : {1, 3, 4}) {
        SCOPED_TRACE(failing);
        std::vector<unsigned char> src = RandomPlane<unsigned char>(40 * 40, 0, 255, 40);
        std::vector<unsigned char> dst(src.size(), 0);
        capture_.Clear();
        g_threadFailCountdown = failing;
        EXPECT_EQ(BoxFilterU8Acc(src.data(), dst.data(), 40, 40, 40, 2), -989);
        // Zero proves that the failing creation was reached. It also disarms the hook, so that the
        // call after the loop can start all its workers.
        EXPECT_EQ(g_threadFailCountdown.load(), 0);
        EXPECT_TRUE(LogContains("failed to start worker " + std::to_string(failing - 1) + ", error 11"));
    }
    std::vector<unsigned char> src = RandomPlane<unsigned char>(40 * 40, 0, 255, 40);
    std::vector<unsigned char> dst(src.size(), 0);
    EXPECT_EQ(BoxFilterU8Acc(src.data(), dst.data(), 40, 40, 40, 2), 0) << "and the next call runs";
}

// Checks that x / n equals ((x * m) >> 32) >> s. For n = 9, m is 3817748708 and s is 3: x = 18
// gives 16 >> 3 = 2. With m one smaller the product would fall just below 16 * 2^32 and yield 1,
// which is why the quotient is rounded up.
TEST(CalcBoxDivMagic, ExamplesAndExactQuotients)
{
    // A divisor of 2 divides the power of two evenly, so its entry has no + 1, and a shift of 0
    // keeps the multiplier within 32 bits.
    struct {
        uint32_t n;
        uint32_t shift;
        uint64_t magic;
    } examples[] = {
        {9, 3, (1ull << 35) / 9 + 1},
        {25, 4, (1ull << 36) / 25 + 1},
        {49, 5, (1ull << 37) / 49 + 1},
        {121, 6, (1ull << 38) / 121 + 1},
        {2, 0, 1ull << 31},
    };
    for (const auto& e : examples) {
        uint32_t m = 0;
        uint32_t s = 0;
        CalcBoxDivMagic(e.n, &m, &s);
        EXPECT_EQ(s, e.shift) << e.n;
        EXPECT_EQ(m, static_cast<uint32_t>(e.magic)) << e.n;
    }
    /* Every box area: the quotient is exact at each step of the floor. */
    for (uint32_t r = 1; r <= 127; ++r) {
        const uint32_t n = (2 * r + 1) * (2 * r + 1);
        uint32_t m = 0;
        uint32_t s = 0;
        CalcBoxDivMagic(n, &m, &s);
        for (uint32_t q = 0; q <= 255; ++q) {
            // The product and shifts never decrease as x grows, so the first and last x of a
            // quotient being right means every x between them is right too.
            for (uint32_t x : {q * n, q * n + n / 2, q * n + n - 1}) {
                // The dividend is a window sum plus n / 2, at most 255 * n + n / 2, so larger
                // values cannot occur.
                if (x > 255 * n + n / 2) {
                    continue;
                }
                // The product needs 64 bits: x reaches about 2^24 and m uses up to 32 bits.
                ASSERT_EQ(((static_cast<uint64_t>(x) * m) >> 32) >> s, x / n) << "n " << n << " x " << x;
            }
        }
    }
}

TEST_F(BoxFilterTest, NeonU8MatchesThreadedFormBitForBit)
{
    // Widths of 2r + 16 leave exactly 16 columns with a full window. The heights all reach 2r+4,
    // so the threaded form really averages and is a fit partner to compare with.
    const U8Case cases[] = {{17, 9, 17, 1}, {2 * 3 + 16, 11, 24, 3}, {2 * 5 + 16, 30, 26, 5}, {61, 45, 64, 2},
                            {129, 70, 130, 9}, {300, 20, 300, 0}, {47, 31, 47, 7}};
    for (const U8Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " r" << c.radius);
        std::vector<unsigned char> src = RandomPlane<unsigned char>(c.height * c.stride, 0, 255, c.width);
        std::vector<unsigned char> threaded(src.size());
        std::vector<unsigned char> neon(src.size());
        ASSERT_EQ(BoxFilterU8Acc(src.data(), threaded.data(), c.width, c.height, c.stride, c.radius), 0);
        ASSERT_EQ(BoxfilterU8(src.data(), neon.data(), c.width, c.height, c.stride, c.stride, c.radius), 0);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(neon[y * c.stride + x], threaded[y * c.stride + x]) << x << "," << y;
            }
        }
    }
}

TEST_F(BoxFilterTest, NeonU8HandlesSeparateStridesAndSmallPlanes)
{
    /* Heights 2r+1 .. 2r+3 are below the threaded form's minimum: compare with the reference. */
    const int r = 2;
    for (int h = 2 * r + 1; h <= 2 * r + 3; ++h) {
        // At radius 2 these widths have 1, 15, 16 and 40 columns with a full window, so tails, one
        // whole group of 16 and longer rows are all met. In the 5x5 plane one single pixel has an
        // unclipped window.
        for (int w : {2 * r + 1, 2 * r + 15, 2 * r + 16, 2 * r + 40}) {
            const int srcStride = w + 3;
            const int dstStride = w + 11;
            std::vector<unsigned char> src = RandomPlane<unsigned char>(h * srcStride, 0, 255, w);
            std::vector<unsigned char> dst(static_cast<size_t>(h) * dstStride, 0x5A);
            // The destination stride comes before the source stride. They differ here, so swapping
            // them would shift the rows and fail.
            ASSERT_EQ(BoxfilterU8(src.data(), dst.data(), w, h, dstStride, srcStride, r), 0);
            std::vector<unsigned char> expected = ReferenceU8(src, w, h, srcStride, r);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < dstStride; ++x) {
                    if (x < w) {
                        // The reference keeps the layout of its source, hence the two different
                        // strides in the indices.
                        ASSERT_EQ(dst[y * dstStride + x], expected[y * srcStride + x]) << w << "x" << h;
                    } else {
                        ASSERT_EQ(dst[y * dstStride + x], 0x5A) << "padding written";
                    }
                }
            }
        }
    }
}

TEST_F(BoxFilterTest, NeonU8InPlaceAndRadiusZero)
{
    std::vector<unsigned char> src = RandomPlane<unsigned char>(40 * 40, 0, 255, 40);
    std::vector<unsigned char> dst(src.size());
    ASSERT_EQ(BoxfilterU8(src.data(), dst.data(), 40, 40, 40, 40, 0), 0);
    EXPECT_EQ(dst, src);
    ASSERT_EQ(BoxfilterU8(src.data(), dst.data(), 40, 40, 40, 40, 4), 0);
    std::vector<unsigned char> same(src);
    // Filtering in place is allowed: it returns 0, gives the same pixels as separate planes and
    // only leaves a notice in the log.
    ASSERT_EQ(BoxfilterU8(same.data(), same.data(), 40, 40, 40, 40, 4), 0);
    EXPECT_EQ(same, dst);
    EXPECT_TRUE(LogContains("Notation BoxfilterU8: pSrc == pDst"));
}

TEST_F(BoxFilterTest, NeonU8RefusesBadArguments)
{
    std::vector<unsigned char> src(64 * 64, 1);
    std::vector<unsigned char> dst(64 * 64, 9);
    // In order: a negative radius, a negative width, a width and a height of 6 under a window of
    // 7, and a radius above 127. Planes that are too small are refused here, while BoxFilterU8Acc
    // copies them.
    struct {
        int w, h, r;
    } bad[] = {{64, 64, -1}, {-1, 64, 1}, {6, 64, 3}, {64, 6, 3}, {64, 64, 128}};
    for (const auto& b : bad) {
        EXPECT_EQ(BoxfilterU8(src.data(), dst.data(), b.w, b.h, 64, 64, b.r), -995);
    }
    EXPECT_EQ(BoxfilterU8(nullptr, dst.data(), 64, 64, 64, 64, 1), -995);
    EXPECT_EQ(dst, std::vector<unsigned char>(64 * 64, 9));
    EXPECT_TRUE(LogContains("Error:Bad Parameter in BoxfilterU8,please check it"));
}

/* Both 8-bit forms divide their interior through a reciprocal: radii up to
 * 63 by the rounded product alone, larger ones with a remainder check;
 * saturated and dark planes put the sums at the ends of their range. */
TEST_F(BoxFilterTest, U8FormsMatchTheClippedMeanAtLargeRadiiAndExtremeSums)
{
    const U8Case cases[] = {{200, 131, 203, 63}, {300, 140, 300, 64}, {260, 259, 260, 127}, {47, 19, 47, 9}};
    for (const U8Case& c : cases) {
        // -1 keeps the random pixels; 255 and 0 make a flat plane.
        for (int fill : {-1, 255, 0}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " r" << c.radius << " fill " << fill);
            std::vector<unsigned char> src = RandomPlane<unsigned char>(c.height * c.stride, 0, 255, c.radius);
            if (fill >= 0) {
                std::fill(src.begin(), src.end(), static_cast<unsigned char>(fill));
                // One opposite pixel near the middle moves the sums of the windows holding it just
                // off the end of their range, to 255 * n - 255 or to 255.
                src[src.size() / 2] = static_cast<unsigned char>(255 - fill);
            }
            const std::vector<unsigned char> expected = ReferenceU8(src, c.width, c.height, c.stride, c.radius);
            std::vector<unsigned char> neon(src.size(), 0xA5), threaded(src.size(), 0xA5);
            ASSERT_EQ(BoxfilterU8(src.data(), neon.data(), c.width, c.height, c.stride, c.stride, c.radius), 0);
            // Only 47x19 at radius 9 fails this, as it would need 22 rows; there the NEON form
            // alone is compared with the reference.
            if (c.height >= 2 * c.radius + 4) {
                ASSERT_EQ(BoxFilterU8Acc(src.data(), threaded.data(), c.width, c.height, c.stride, c.radius), 0);
            }
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.stride + x;
                    ASSERT_EQ(neon[i], expected[i]) << "at " << x << "," << y;
                    if (c.height >= 2 * c.radius + 4) {
                        ASSERT_EQ(threaded[i], expected[i]) << "threaded at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST_F(BoxFilterTest, FloatMeanMatchesClippedMean)
{
    // 9x9 at radius 4 is the smallest plane that holds the window, so only its centre is
    // unclipped.
    for (auto [w, h, r] : {std::tuple{9, 9, 4}, std::tuple{31, 17, 3}, std::tuple{64, 50, 7}, std::tuple{12, 40, 0}}) {
        std::vector<float> src = RandomPlane<float>(w * h, -100.0f, 100.0f, w);
        std::vector<float> dst(src.size() + 1, 12345.0f);
        ASSERT_EQ(BoxFilterF32(src.data(), dst.data(), w, h, r), 0);
        cv::Mat sums;
        cv::boxFilter(cv::Mat(h, w, CV_32F, src.data()), sums, CV_64F, cv::Size(2 * r + 1, 2 * r + 1),
                      cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                double expected = sums.at<double>(y, x) / (ClippedCount(y, h, r) * ClippedCount(x, w, r));
                ASSERT_NEAR(dst[y * w + x], expected, 1e-3) << x << "," << y;
            }
        }
        EXPECT_EQ(dst.back(), 12345.0f);
        if (r == 0) {
            // A window of one pixel must return the input exactly, not just within the tolerance
            // above.
            EXPECT_EQ(std::vector<float>(dst.begin(), dst.end() - 1), src);
        }
    }
}

TEST_F(BoxFilterTest, FloatMeanRefusesPlanesSmallerThanTheWindow)
{
    std::vector<float> src(6 * 20, 1.0f);
    std::vector<float> dst(src.size(), 3.0f);
    // The window is 7 wide and the plane 6. The null call uses radius 1, which fits, so there the
    // pointer alone causes the error.
    EXPECT_EQ(BoxFilterF32(src.data(), dst.data(), 6, 20, 3), -995);
    EXPECT_EQ(BoxFilterF32(nullptr, dst.data(), 6, 20, 1), -995);
    EXPECT_EQ(dst, std::vector<float>(src.size(), 3.0f));
}

}  // namespace
