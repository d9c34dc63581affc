/*
 * Tests the blur entry point that takes separate source and destination pitches, along with the 4
 * x 4 mean and the bilinear enlargements. The helpers are compared with scalar versions first; the
 * blur is then compared with an OpenCV reference for short kernels, and for long ones with a chain
 * of scalar reduction, reference blur and scalar enlargement. Padding bytes hold a marker value so
 * that stray writes show. The last test covers refused arguments and failed allocations.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gauss_test_util.h"
#include "hilog/log_capture.h"
#include "imgproc/gaussian_opt_internal.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/status.h"

using gauss_test::RandomPlane;
using gauss_test::RefSeparable;
using gauss_test::Wrap;

namespace {

class GaussOptTest : public gauss_test::AllocatorFixture {};

// Returns the full kernel of n taps, as RefSeparable expects, with no folding into half a kernel.
std::vector<uint16_t> Kernel(int n, float sigma)
{
    std::vector<uint16_t> k(static_cast<size_t>(n), 0);
    EXPECT_EQ(GetGaussianKernel(n, sigma, k.data()), 0);
    return k;
}

struct Size {
    int w;
    int h;
};

// One-pixel sides have no neighbour to interpolate with; the widths around 8, 16 and 32 leave
// different remainders after whole vector steps.
const std::vector<Size> kSmall = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {7, 5}, {8, 2}, {9, 9}, {16, 4},
                                  {17, 6}, {18, 3}, {31, 7}, {33, 12}, {40, 9}};

TEST_F(GaussOptTest, Mean4x4NeonMatchesScalarAndDownscale)
{
    uint32_t seed = 1;
    // Sides are multiples of 4 so that the plane splits into whole blocks; the widths give block
    // counts from 1 to 25, including counts that are not multiples of 8.
    for (int w : {4, 8, 28, 32, 36, 64, 68, 100}) {
        for (int h : {4, 8, 12}) {
            const int ss = w + 9;
            auto src = RandomPlane<uint8_t>(ss, h, seed++, 255);
            const int dw = w / 4;
            const int dh = h / 4;
            const int ds = dw + 3;
            std::vector<uint8_t> a(static_cast<size_t>(ds * dh), 1), b(a), c(a);
            QXImg::Mean4x4Scalar(src.data(), a.data(), w, h, ss, ds);
            QXImg::Mean4x4Neon(src.data(), b.data(), w, h, ss, ds);
            DownscaleX16Avg(src.data(), c.data(), w, h, ss, ds);
            ASSERT_EQ(a, b) << w << "x" << h;
            ASSERT_EQ(a, c) << w << "x" << h;
        }
    }
    /* Blocks summing to 8 and 7. */
    std::vector<uint8_t> src(8 * 4, 0), out(2);
    // Column 0 belongs to the first block and column 4 to the second. The mean rounds half up: (8
    // + 8) / 16 = 1 and (7 + 8) / 16 = 0.
    src[0] = 8;
    src[4] = 7;
    QXImg::Mean4x4Neon(src.data(), out.data(), 8, 4, 8, 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0}));
}

TEST_F(GaussOptTest, UpscalesMatchScalarScaling)
{
    uint32_t seed = 50;
    for (const auto& s : kSmall) {
        const int si = s.w + 5;
        auto src = RandomPlane<uint8_t>(si, s.h, seed++, 255);
        {
            // The x4 counts area: each side doubles, so a row needs 2 * w bytes and the other 7
            // are padding. The x16 case below scales each side by 4.
            const int so = 2 * s.w + 7;
            std::vector<uint8_t> a(static_cast<size_t>(so * 2 * s.h), 0x5A), b(a);
            ASSERT_EQ(UpscaleX4U8BlinearACC(src.data(), a.data(), s.w, s.h, si, so), 0);
            UpscaleX4Blinear(src.data(), b.data(), s.w, s.h, si, so);
            ASSERT_EQ(a, b) << "x4 " << s.w << "x" << s.h;
        }
        {
            const int so = 4 * s.w + 3;
            std::vector<uint8_t> a(static_cast<size_t>(so * 4 * s.h), 0x5A), b(a);
            ASSERT_EQ(UpscaleX16U8BlinearACC(src.data(), a.data(), s.w, s.h, si, so), 0);
            UpscaleX16Blinear(src.data(), b.data(), s.w, s.h, si, so);
            ASSERT_EQ(a, b) << "x16 " << s.w << "x" << s.h;
        }
    }
    /* 2 x 1 source [0, 4]: rows [0 1 3 4] twice. */
    std::vector<uint8_t> two = {0, 4}, out(8);
    // The inner samples lie a quarter of the way from their nearer pixel: (3 * 0 + 4) / 4 = 1 and
    // (0 + 3 * 4) / 4 = 3. With a single source row both output rows are equal.
    ASSERT_EQ(UpscaleX4U8BlinearACC(two.data(), out.data(), 2, 1, 2, 4), 0);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 3, 4, 0, 1, 3, 4}));
}

TEST_F(GaussOptTest, UpscaleArgumentChecks)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64, 9), dst(1024, 7);
    EXPECT_EQ(UpscaleX4U8BlinearACC(src.data(), dst.data(), 8, 4, 7, 16), QX_ERR_PARAM);
    EXPECT_TRUE(cap.HasPart("input params is invalid. pIn:"));
    EXPECT_EQ(UpscaleX4U8BlinearACC(src.data(), dst.data(), 0, 4, 8, 16), QX_ERR_PARAM);
    EXPECT_EQ(UpscaleX4U8BlinearACC(src.data(), dst.data(), 8, 4, 8, 15), QX_ERR_PARAM);
    EXPECT_EQ(UpscaleX16U8BlinearACC(src.data(), dst.data(), 8, 4, 7, 32), QX_ERR_PARAM);
    EXPECT_TRUE(cap.HasPart("input params is invalid. imgSrc:"));
    // Dropping the earlier messages ensures that the output pitch text comes from the next call,
    // where 31 is one short of 4 * 8.
    cap.Clear();
    EXPECT_EQ(UpscaleX16U8BlinearACC(src.data(), dst.data(), 8, 4, 8, 31), QX_ERR_PARAM);
    EXPECT_TRUE(cap.HasPart("input params is invalid, strideOut:31"));
    EXPECT_EQ(dst, std::vector<uint8_t>(1024, 7));
}

/* The direct path is the separable blur with the member's kernel, on padded
 * rows with separate pitches. */
TEST_F(GaussOptTest, DirectPathMatchesSeparableReference)
{
    const int w = 53;
    const int h = 31;
    const int ss = 64;
    const int ds = 70;
    auto src = RandomPlane<uint8_t>(ss, h, 3, 255);
    // Each pair is the requested length and the kernel really used: values below 5, even negative
    // ones, become 5, and even lengths go up to the next odd one.
    const std::vector<std::pair<int, int>> cases = {{-4, 5}, {0, 5}, {3, 5}, {5, 5}, {6, 7}, {7, 7}, {8, 9},
                                                    {9, 9},  {10, 11}, {11, 11}, {12, 13}, {13, 13}};
    for (auto [kl, n] : cases) {
        for (float sigma : {0.0f, 2.0f}) {
            std::vector<uint8_t> dst(static_cast<size_t>(ds * h), 0xEE);
            ASSERT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), w, h, ss, ds, kl, sigma), 0);
            cv::Mat want = RefSeparable(Wrap(src, w, h, ss), Kernel(n, sigma));
            EXPECT_EQ(gauss_test::MaxAbsDiff(want, Wrap(dst, w, h, ds)), 0) << kl;
            for (int y = 0; y < h; ++y) {
                for (int x = w; x < ds; ++x) {
                    ASSERT_EQ(dst[static_cast<size_t>(y * ds + x)], 0xEE);
                }
            }
        }
    }
}

/* The reduced path: reduce, blur with kLength / f taps and sigma / 2,
 * enlarge, all composed from the scalar scaling and the reference. */
TEST_F(GaussOptTest, ReducedPathComposes)
{
    // Both sides are multiples of 4, so either reduction factor leaves whole blocks.
    const int w = 80;
    const int h = 48;
    const int ss = 96;
    const int ds = 88;
    auto src = RandomPlane<uint8_t>(ss, h, 4, 255);
    // The length is divided by the factor, and an even result goes up by one: 16 / 2 = 8 becomes
    // 9, 24 / 2 = 12 becomes 13, 36 / 4 stays 9 and 55 / 4 truncates to 13.
    const std::vector<std::pair<int, int>> cases = {{14, 7}, {16, 9}, {20, 11}, {24, 13}, {27, 13},
                                                    {28, 7}, {36, 9}, {55, 13}};
    for (auto [kl, n] : cases) {
        for (float sigma : {0.0f, 4.0f}) {
            const int f = kl <= 27 ? 2 : 4;
            const int dw = w / f;
            const int dh = h / f;
            std::vector<uint8_t> red(static_cast<size_t>(dw * dh)), bl(red.size());
            if (f == 2) {
                DownscaleX4Avg(src.data(), red.data(), w, h, ss, dw);
            } else {
                DownscaleX16Avg(src.data(), red.data(), w, h, ss, dw);
            }
            // Sigma is halved for both factors, also when the sides shrink by 4. A sigma of 0
            // stays 0 and so still selects the default.
            cv::Mat b = RefSeparable(Wrap(red, dw, dh, dw), Kernel(n, sigma / 2.0f));
            // The reference returns a freshly allocated matrix without row gaps, so one copy of dw
            // * dh bytes is enough.
            std::memcpy(bl.data(), b.data, bl.size());
            std::vector<uint8_t> want(static_cast<size_t>(ds * h), 0xEE), dst(want);
            if (f == 2) {
                UpscaleX4Blinear(bl.data(), want.data(), dw, dh, dw, ds);
            } else {
                UpscaleX16Blinear(bl.data(), want.data(), dw, dh, dw, ds);
            }
            ASSERT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), w, h, ss, ds, kl, sigma), 0);
            EXPECT_EQ(dst, want) << kl << " " << sigma;
        }
    }
}

// The taps total 256, so a pass gives (91 * 256 + 128) / 256 = 91, and averaging or interpolating
// equal values changes nothing. The lengths sit on both sides of the switches at 14 and 28.
TEST_F(GaussOptTest, ConstantPlaneOnEveryPath)
{
    std::vector<uint8_t> src(64 * 48, 91);
    for (int kl : {0, 7, 9, 13, 14, 16, 27, 28, 55}) {
        std::vector<uint8_t> dst(src.size(), 0);
        ASSERT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 48, 64, 64, kl, 0.0f), 0);
        EXPECT_EQ(dst, src) << kl;
    }
}

TEST_F(GaussOptTest, Failures)
{
    std::vector<uint8_t> src(64 * 64, 3), dst(64 * 64, 8);
    {
        hilog_test::Capture cap;
        EXPECT_EQ(GaussianBlurStrideOpt(nullptr, dst.data(), 64, 64, 64, 64, 5, 0.0f), QX_ERR_PARAM);
        EXPECT_TRUE(cap.HasPart("invalidate parameter!"));
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 64, 64, 64, 56, 0.0f), QX_ERR_UNSUPPORTED);
        EXPECT_TRUE(cap.HasPart("kLength no support!\n"));
        // Length 30 reduces by 4 and 62 is not a multiple of 4; length 20 in the next call reduces
        // by 2 and 63 is odd. The two after that have a pitch below the width.
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 62, 64, 64, 64, 30, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 63, 64, 64, 64, 20, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 64, 63, 64, 5, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 64, 64, 60, 5, 0.0f), QX_ERR_PARAM);
    }
    // Failing the first allocation shows which buffer each path requests first, through the name
    // in its message.
    const std::vector<std::pair<int, std::string>> allocs = {
        {5, "pucBuff MALLOC failed!\n"}, {20, "pucOrgImgDs MALLOC failed!\n"}};
    for (const auto& [kl, msg] : allocs) {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(1);
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 64, 64, 64, kl, 0.0f), QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart(msg)) << msg;
    }
    {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(2);
        /* Direct path: the work plane fails first. */
        EXPECT_EQ(GaussianBlurStrideOpt(src.data(), dst.data(), 64, 64, 64, 64, 9, 0.0f), QX_ERR_ALLOC);
        // Two failures were armed but the call gives up at the first, so the other is cleared
        // before it can reach a later allocation.
        CameraHostClearFaults();
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(64 * 64, 8));
}

} // namespace
