/*
 * Checks the GPU crop, high-bit output, 16-bit resize, and dilation and erosion against CPU
 * references: loops written out here, the library's own CPU functions, or OpenCV. Each operator
 * runs on buffers with known contents and is compared exactly, often with the plane at an offset
 * inside its buffer or with marker bytes in the padding. Failure cases follow the successful ones,
 * since they inject faults, replace the program with one without kernels or destroy the instance.
 * The last tests look at the memory handling around the operators: cache flushes before a launch,
 * and buffers allocated again after being freed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "gpu_test_util.h"
#include "quilex/half.h"
#include "quilex/imgproc/crop_gpu.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/morphology_gpu.h"
#include "quilex/imgproc/resize.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/ops/dil_ero_gpu.h"
#include "quilex/status.h"

using gpu_test::Buffer;
using gpu_test::FirstDiff;

namespace {

// Supplies cl_ for the resize test, which flushes and invalidates by itself because that operator
// works on ZVMat planes. The operators that take host pointers are called without this.
class GpuOpsTest : public quilex::test::OpenCLTest {};

// Expects three interleaved channels and rows without padding, and does not check that the
// rectangle lies inside the image.
std::vector<uint16_t> CpuCrop(const uint16_t* src, int srcWidth, TagRect r)
{
    std::vector<uint16_t> out(static_cast<size_t>(r.width) * r.height * 3);
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // For left 10 and top 20 in an image 64 wide, the first sample read is (20 * 64 +
                // 10) * 3 = 3870.
                out[(static_cast<size_t>(y) * r.width + x) * 3 + c] =
                    src[(static_cast<size_t>(r.top + y) * srcWidth + r.left + x) * 3 + c];
            }
        }
    }
    return out;
}

TEST_F(GpuOpsTest, CropColorCopiesTheRectangle)
{
    for (auto [w, h] : {std::pair<int, int>{64, 48}, std::pair<int, int>{37, 29}}) {
        // The fields are left, top, width and height. The first rectangle ends exactly at the
        // corner of the 37 x 29 image, 10 + 27 and 20 + 9; the others are the whole image, its
        // last pixel and a full-height strip.
        const std::vector<TagRect> rects = {{10, 20, 27, 9}, {0, 0, w, h}, {w - 1, h - 1, 1, 1}, {5, 0, 17, h}};
        /* The image at the start of its buffer, and 6 bytes inside it. */
        for (size_t shift : {size_t{0}, size_t{3}}) {
            Buffer<uint16_t> src(static_cast<size_t>(w) * h * 3 + shift);
            src.Fill(static_cast<uint32_t>(shift + 1), 65535);
            for (const TagRect& r : rects) {
                Buffer<uint16_t> dst(static_cast<size_t>(r.width) * r.height * 3 + shift);
                dst.Set(0xBEEF);
                // Height comes before width in this call, the reverse of the order in the size
                // pairs above.
                ASSERT_EQ(CropColorOPT(src.data() + shift, dst.data() + shift, h, w, r), 0);
                std::vector<uint16_t> want = CpuCrop(src.data() + shift, w, r);
                EXPECT_EQ(std::vector<uint16_t>(dst.data() + shift, dst.data() + dst.size()), want)
                    << "shift " << shift << " rect " << r.left << "," << r.top;
                // The elements in front of the plane must keep their marker, which shows that the
                // offset was applied to the destination as well.
                for (size_t i = 0; i < shift; ++i) {
                    EXPECT_EQ(dst[i], 0xBEEF);
                }
            }
        }
    }
    Buffer<uint16_t> src(64 * 48 * 3);
    Buffer<uint16_t> dst(33 * 17 * 3);
    ASSERT_EQ(CropColorOPT(src.data(), dst.data(), 48, 64, TagRect{10, 20, 33, 17}), 0);
    EXPECT_TRUE(LogContains("srcW = 64, srcH = 48, dstW = 33, dstH = 17, top = 20, left = 10."));
    EXPECT_TRUE(LogContains("CropColorOPT                       === cost: "));
}

TEST_F(GpuOpsTest, CropColorFailures)
{
    Buffer<uint16_t> src(64 * 48 * 3);
    Buffer<uint16_t> dst(64 * 48 * 3);
    dst.Set(7);
    // Each rectangle breaks one rule: 40 + 25 passes the width of 64, 40 + 9 passes the height of
    // 48, the left edge is negative, or the width is zero.
    for (TagRect r : {TagRect{40, 0, 25, 10}, TagRect{0, 40, 10, 9}, TagRect{-1, 0, 4, 4}, TagRect{0, 0, 0, 4}}) {
        EXPECT_EQ(CropColorOPT(src.data(), dst.data(), 48, 64, r), QX_ERR_PARAM);
    }
    EXPECT_EQ(CropColorOPT(nullptr, dst.data(), 48, 64, TagRect{0, 0, 4, 4}), QX_ERR_PARAM);
    CameraHostSetFlushFails(1);
    EXPECT_EQ(CropColorOPT(src.data(), dst.data(), 48, 64, TagRect{0, 0, 4, 4}), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("Flush cache is failed."));
    // The fault is cleared so that the failures below come from their own causes.
    CameraHostClearFaults();
    EXPECT_EQ(dst.Copy(), std::vector<uint16_t>(dst.size(), 7));
    ASSERT_TRUE(gpu_test::InitWithoutKernels());
    EXPECT_EQ(CropColorOPT(src.data(), dst.data(), 48, 64, TagRect{0, 0, 4, 4}), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run CropColorRGBGPU failed!"));
    DestroyOpencl();
    EXPECT_EQ(CropColorOPT(src.data(), dst.data(), 48, 64, TagRect{0, 0, 4, 4}), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GetOpenCL is failed."));
}

// A NaN would otherwise spread through the interpolation and, by way of the matrix, into all three
// output channels of the pixel.
float NoNan(float v)
{
    return std::isnan(v) ? 0.0f : v;
}

/* The high-bit interpolation, written out on the CPU with the same float
 * operations as the kernel. */
std::vector<uint16_t> CpuInterp(const half* src, const int32_t* coef, int dw, int dh, int sh, int sw, int ss,
                                uint32_t outMax, uint16_t white, int shift, int black)
{
    // Keep this as the reciprocal of a quotient. Writing sw / dw directly can round differently in
    // float, which may move a coordinate and change an output code.
    const float ratioX = 1.0f / (static_cast<float>(dw) / static_cast<float>(sw));
    const float ratioY = 1.0f / (static_cast<float>(dh) / static_cast<float>(sh));
    // Aligns pixel centres. From 45 to 90 columns the ratio is 0.5 and the shift -0.25, so column
    // 0 maps to -0.25, clamped to 0, and column 1 maps to 0.25.
    const float shX = (ratioX - 1.0f) * 0.5f;
    const float shY = (ratioY - 1.0f) * 0.5f;
    std::vector<uint16_t> out(static_cast<size_t>(dw) * dh * 3);
    const int s = std::min(std::max(shift, 0), 30);
    // Half of the divisor, so that the shift rounds to nearest: 512 for a shift of 10. A shift of
    // 0 needs its own case, as 1 << -1 is undefined.
    const int64_t bias = s > 0 ? (int64_t{1} << (s - 1)) : 0;
    // A maximum of 0 or one above 65535 means the full 16-bit range, so 70000 is treated as 65535.
    const int64_t limit = (outMax == 0 || outMax > 65535) ? 65535 : outMax;
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            float u = static_cast<float>(x) * ratioX + shX;
            float v = static_cast<float>(y) * ratioY + shY;
            u = std::fmin(std::fmax(u, 0.0f), static_cast<float>(sw - 1));
            v = std::fmin(std::fmax(v, 0.0f), static_cast<float>(sh - 1));
            const int x0 = static_cast<int>(u);
            const int y0 = static_cast<int>(v);
            // At the last column x1 equals x0 and the fraction is 0, so nothing is read beyond the
            // row. Rows work the same way.
            const int x1 = std::min(x0 + 1, sw - 1);
            const int y1 = std::min(y0 + 1, sh - 1);
            const float fx = u - static_cast<float>(x0);
            const float fy = v - static_cast<float>(y0);
            int64_t p[3];
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int yy, int xx) {
                    return NoNan(static_cast<float>(src[(static_cast<size_t>(yy) * ss + xx) * 3 + c]));
                };
                const float a = at(y0, x0);
                const float b = at(y0, x1);
                const float q0 = at(y1, x0);
                const float q1 = at(y1, x1);
                const float top = a + (b - a) * fx;
                const float bottom = q0 + (q1 - q0) * fx;
                float sample = top + (bottom - top) * fy;
                // The clamp comes after the interpolation, so source values below 0 or above 1
                // still take part in the blend with their neighbours.
                sample = std::fmin(std::fmax(sample, 0.0f), 1.0f);
                p[c] = static_cast<int64_t>(std::nearbyint(sample * static_cast<float>(white)));
            }
            for (int c = 0; c < 3; ++c) {
                // The products are 64 bits wide because p is. A coefficient of 1214 times 65535 is
                // about 79.6 million, and larger ones could leave the 32-bit range.
                int64_t m = coef[3 * c] * p[0] + coef[3 * c + 1] * p[1] + coef[3 * c + 2] * p[2];
                // The black level is added after the shift, in output codes, and the clamp comes
                // last. A level of -3 therefore cannot push a dark pixel below 0.
                m = ((m + bias) >> s) + black;
                m = std::min(std::max(m, int64_t{0}), limit);
                out[(static_cast<size_t>(y) * dw + x) * 3 + c] = static_cast<uint16_t>(m);
            }
        }
    }
    return out;
}

TEST_F(GpuOpsTest, HighBitInterpolationMatchesItsFormula)
{
    const int sw = 45;
    const int sh = 31;
    const int ss = 50;
    Buffer<half> src(static_cast<size_t>(ss) * sh * 3);
    std::mt19937 rng(3);
    // The range goes a little beyond 0 to 1 so that both ends of the clamp are reached.
    std::uniform_real_distribution<float> dist(-0.1f, 1.1f);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<half>(dist(rng));
    }
    uint16_t nanBits = 0x7E00;
    // Copies the bit pattern straight into the element, without a conversion from float. Element 7
    // is channel 1 of pixel 2, the one looked up at the end of the test.
    std::memcpy(&src[7], &nanBits, sizeof(nanBits));
    // Each row adds up to 1024, for example 1100 - 50 - 26, so with a shift of 10 a grey pixel
    // keeps its value before the black level is added.
    int32_t coef[9] = {1100, -50, -26, -80, 1150, -46, 10, -200, 1214};
    struct Case {
        int dw;
        int dh;
        uint32_t outMax;
        uint16_t white;
        int shift;
        int black;
    };
    for (const Case& c : {Case{45, 31, 16383, 16383, 10, 64}, Case{90, 62, 0, 65535, 10, 0},
                          Case{17, 12, 1023, 4000, 10, -3}, Case{101, 7, 70000, 1000, 0, 0}}) {
        Buffer<uint16_t> dst(static_cast<size_t>(c.dw) * c.dh * 3);
        int32_t table[9];
        std::memcpy(table, coef, sizeof(table));
        if (c.shift == 0) {
            for (int32_t& t : table) {
                // Without a shift the coefficients must already be at unit scale. Integer division
                // turns 1100, 1150 and 1214 into 1 and the rest into 0, which leaves the identity
                // matrix.
                t /= 1024;
            }
        }
        ASSERT_EQ(OutputHighBitDataOPT(src.data(), dst.data(), table, c.dw, c.dh, sh, sw, ss, c.outMax, c.white,
                                       c.shift, c.black),
                  0);
        EXPECT_EQ(dst.Copy(), CpuInterp(src.data(), table, c.dw, c.dh, sh, sw, ss, c.outMax, c.white, c.shift,
                                        c.black))
            << c.dw << "x" << c.dh;
    }
    /* Equal sizes and the identity matrix: each pixel is its own code. */
    Buffer<uint16_t> dst(static_cast<size_t>(sw) * sh * 3);
    int32_t identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(OutputHighBitDataOPT(src.data(), dst.data(), identity, sw, sh, sh, sw, ss, 0, 1000, 0, 0), 0);
    // At equal sizes the ratio is 1 and the shift 0, so no blending takes place. The source is
    // indexed with its pitch of 50 pixels and the output with its width of 45: elements 778 and
    // 703.
    const float v = std::fmin(std::fmax(static_cast<float>(src[(5 * ss + 9) * 3 + 1]), 0.0f), 1.0f);
    EXPECT_EQ(dst[(5 * sw + 9) * 3 + 1], static_cast<uint16_t>(std::nearbyint(v * 1000.0f)));
    EXPECT_EQ(dst[2 * 3 + 1], 0) << "NaN counts as 0";

    EXPECT_EQ(OutputHighBitDataOPT(src.data(), dst.data(), nullptr, sw, sh, sh, sw, ss, 0, 1, 0, 0), QX_ERR_PARAM);
    DestroyOpencl();
    EXPECT_EQ(OutputHighBitDataOPT(src.data(), dst.data(), identity, sw, sh, sh, sw, ss, 0, 1, 0, 0), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GetOpenCL is failed."));
}

// Covers enlarging, shrinking and equal sizes, with padded pitches on both sides and planes that
// start 12 elements into their buffers.
TEST_F(GpuOpsTest, ResizeU16MatchesCpu)
{
    struct Case {
        int sw;
        int sh;
        int ss;
        int dw;
        int dh;
        int ds;
        float offset;
    };
    for (const Case& c : {Case{64, 48, 70, 100, 61, 100, 0.0f}, Case{37, 29, 37, 13, 11, 17, 0.5f},
                          Case{2, 2, 2, 9, 5, 9, 0.25f}, Case{211, 97, 256, 211, 97, 211, 0.0f},
                          Case{120, 80, 128, 31, 77, 40, 1.5f},
                          /* Coordinates far beyond the last column and row: exactly that column and row. */
                          Case{16, 8, 16, 12, 6, 12, -1.0e10f}}) {
        for (size_t shift : {size_t{0}, size_t{12}}) {
            Buffer<uint16_t> src(static_cast<size_t>(c.ss) * c.sh + shift);
            Buffer<uint16_t> dst(static_cast<size_t>(c.ds) * c.dh + shift);
            src.Fill(static_cast<uint32_t>(c.sw + shift), 65535);
            dst.Set(0x1234);
            ZVMat s(src.data() + shift, 1, c.sh, c.sw, c.ss, MAT_U16);
            ZVMat d(dst.data() + shift, 1, c.dh, c.dw, c.ds, MAT_U16);
            ASSERT_TRUE(cl_->Flush(s));
            // The destination holds marker values written by the CPU. They must be in memory
            // before the launch, or the later invalidate could lose the ones in the padding.
            ASSERT_TRUE(cl_->Flush(d));
            ASSERT_EQ(ResizeImageSingleNewU16GPU(s, d, c.sw, c.sh, c.ss, c.dw, c.dh, c.ds, c.offset), 0);
            ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(dst.data())));
            std::vector<uint16_t> want(static_cast<size_t>(c.ds) * c.dh, 0x1234);
            ResizeImageSingleNewU16(src.data() + shift, want.data(), c.sw, c.sh, c.ss, c.dw, c.dh, c.ds, c.offset);
            // Compares everything from the plane's start to the end of the buffer, so the ds - dw
            // padding elements of each row are checked against the marker too.
            EXPECT_EQ(std::vector<uint16_t>(dst.data() + shift, dst.data() + dst.size()), want)
                << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " shift " << shift;
        }
    }
    Buffer<uint16_t> a(64 * 64);
    ZVMat m(a.data(), 1, 64, 64, 64, MAT_U16);
    ZVMat small(a.data(), 1, 8, 8, 8, MAT_U16);
    // A source one column wide is refused; the 2 x 2 case above is accepted.
    EXPECT_EQ(ResizeImageSingleNewU16GPU(m, m, 1, 64, 64, 10, 10, 10, 0.0f), QX_ERR_PARAM);
    // An 8 x 8 destination cannot hold a 10 x 10 result.
    EXPECT_EQ(ResizeImageSingleNewU16GPU(m, small, 64, 64, 64, 10, 10, 10, 0.0f), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid size: source 64 x 64 stride 64, destination 10 x 10 stride 10."));
    /* An offset that is not a number is refused, as the CPU resize refuses it. */
    ZVMat half1(a.data(), 1, 32, 64, 64, MAT_U16);
    // The two halves of the buffer do not overlap and are large enough, which leaves the offset as
    // the one thing to refuse.
    ZVMat half2(a.data() + 32 * 64, 1, 32, 64, 64, MAT_U16);
    EXPECT_EQ(ResizeImageSingleNewU16GPU(half1, half2, 64, 32, 64, 10, 10, 10, std::nanf("")), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid offset nan."));
    ASSERT_TRUE(gpu_test::InitWithoutKernels());
    ZVMat m2(a.data(), 1, 32, 64, 64, MAT_U16);
    ZVMat d2(a.data() + 32 * 64, 1, 32, 64, 64, MAT_U16);
    EXPECT_EQ(ResizeImageSingleNewU16GPU(m2, d2, 64, 32, 64, 10, 10, 10, 0.0f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run ResizeImageSingleNewU16 failed!"));
    DestroyOpencl();
    // The same arguments gave QX_ERR_PARAM earlier. With the instance gone the result is
    // QX_ERR_GPU, so the instance is checked before the sizes.
    EXPECT_EQ(ResizeImageSingleNewU16GPU(m, small, 64, 64, 64, 10, 10, 10, 0.0f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GetOpencl is failed."));
}

/* The minimum over the clipped window, independent of the code under test. */
std::vector<uint8_t> CvErode(const uint8_t* p, int w, int h, int stride, int r, bool dilate)
{
    // The cast is needed because cv::Mat takes a non-const pointer. The matrix wraps the caller's
    // pixels without copying them and is used as input alone.
    cv::Mat in(h, w, CV_8U, const_cast<uint8_t*>(p), static_cast<size_t>(stride));
    cv::Mat out;
    // A radius r becomes a square of side 2r + 1, so radius 0 is a single pixel and the result is
    // a copy.
    cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * r + 1, 2 * r + 1));
    if (dilate) {
        // Replicating the border equals clipping the window for a maximum or minimum: a repeated
        // edge pixel already lies inside the clipped window, so it adds no new value.
        cv::dilate(in, out, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    } else {
        cv::erode(in, out, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    }
    std::vector<uint8_t> v(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y) {
        // Rows are copied one at a time because the output has its own row pitch. The padding of v
        // stays 0 and is not meant for comparison.
        std::memcpy(&v[static_cast<size_t>(y) * stride], out.ptr(y), static_cast<size_t>(w));
    }
    return v;
}

TEST_F(GpuOpsTest, ErosionAndDilationMatchReferences)
{
    struct Size {
        int w;
        int h;
        int s;
    };
    // The 5 x 3 plane is smaller than the window of side 7 at radius 3, so that window is clipped
    // on both sides at once for the middle pixel.
    for (const Size& sz : {Size{37, 23, 40}, Size{64, 64, 64}, Size{5, 3, 9}, Size{131, 17, 160}}) {
        const size_t n = static_cast<size_t>(sz.s) * sz.h;
        Buffer<uint8_t> src(n);
        Buffer<uint8_t> dst(n);
        src.Fill(static_cast<uint32_t>(sz.w), 255);
        for (int r : {0, 1, 3}) {
            for (bool dilate : {false, true}) {
                dst.Set(0x5A);
                int ret = dilate ? DilMax(src.data(), dst.data(), sz.w, sz.h, sz.s, r)
                                 : EroMin(src.data(), dst.data(), sz.w, sz.h, sz.s, r);
                ASSERT_EQ(ret, 0);
                auto want = CvErode(src.data(), sz.w, sz.h, sz.s, r, dilate);
                EXPECT_EQ(FirstDiff(dst.data(), want.data(), sz.w, sz.h, sz.s), -1)
                    << sz.w << "x" << sz.h << " r " << r << (dilate ? " dilate" : " erode");
                if (dilate) {
                    std::vector<uint8_t> cpu = src.Copy();
                    // DilationMax works in place, so it gets a copy and src stays intact for the
                    // in-place run below.
                    ASSERT_EQ(DilationMax(cpu.data(), sz.w, sz.h, sz.s, r, r), 0);
                    EXPECT_EQ(FirstDiff(dst.data(), cpu.data(), sz.w, sz.h, sz.s), -1);
                }
                for (int y = 0; y < sz.h; ++y) {
                    for (int x = sz.w; x < sz.s; ++x) {
                        ASSERT_EQ(dst[static_cast<size_t>(y) * sz.s + x], 0x5A) << "padding written";
                    }
                }
                /* In place: the same as with two planes. */
                Buffer<uint8_t> inplace(n);
                std::memcpy(inplace.data(), src.data(), n);
                // One pointer serves as source and destination. DilOrEroGpu refuses that, and
                // EroMin fails with an allocation error when given one plane while memory is
                // short, so the in-place path needs a temporary plane.
                ret = dilate ? DilMax(inplace.data(), inplace.data(), sz.w, sz.h, sz.s, r)
                             : EroMin(inplace.data(), inplace.data(), sz.w, sz.h, sz.s, r);
                ASSERT_EQ(ret, 0);
                EXPECT_EQ(FirstDiff(inplace.data(), want.data(), sz.w, sz.h, sz.s), -1);
            }
        }
    }
    /* A plane lying inside its buffer. */
    Buffer<uint8_t> big(64 * 20 + 100);
    big.Fill(9, 255);
    Buffer<uint8_t> out(64 * 20 + 100);
    // The buffers hold 64 * 20 + 100 = 1380 bytes. Starting at 71, the plane's 1280 bytes end at
    // 1351 and fit.
    ASSERT_EQ(DilMax(big.data() + 33, out.data() + 71, 60, 20, 64, 2), 0);
    auto want = CvErode(big.data() + 33, 60, 20, 64, 2, true);
    EXPECT_EQ(FirstDiff(out.data() + 71, want.data(), 60, 20, 64), -1);
    /* A plane that runs past its buffer (its last row 16 bytes beyond) is refused
     * before the kernel would touch what lies after it. */
    EXPECT_EQ(DilMax(big.data() + 33, out.data() + 120, 60, 20, 64, 2), QX_ERR_PARAM);
    EXPECT_EQ(EroMin(big.data() + 120, out.data(), 60, 20, 64, 2), QX_ERR_PARAM);
}

// The radius of 2 applies to the reduced plane, so with factor 8 it spans 16 source pixels in each
// direction.
TEST_F(GpuOpsTest, ReducedDilationMatchesCpuComposition)
{
    const int w = 100;
    const int h = 60;
    const int s = 104;
    Buffer<uint8_t> src(static_cast<size_t>(s) * h);
    Buffer<uint8_t> dst(static_cast<size_t>(s) * h);
    src.Fill(21, 255);
    for (int f : {1, 2, 4, 8}) {
        dst.Set(0x33);
        ASSERT_EQ(DilMax(src.data(), dst.data(), w, h, s, 2, f), 0);
        // Remainders are dropped: with factor 8 the plane is 12 x 7, which enlarges to 96 x 56 of
        // the 100 x 60 pixels. Both destinations start from 0x33, so pixels left out on both sides
        // compare equal.
        const int rw = w / f;
        const int rh = h / f;
        // The reduced widths 100, 50, 25 and 12 all round up to a pitch of 128.
        const int rs = (rw + 127) & ~127;
        std::vector<uint8_t> red(static_cast<size_t>(rs) * rh);
        MeanDownSampleU8(src.data(), red.data(), w, h, s, rs, f);
        ASSERT_EQ(DilationMax(red.data(), rw, rh, rs, 2, 2), 0);
        std::vector<uint8_t> want(dst.size(), 0x33);
        UpSampleU8(red.data(), want.data(), rw, rh, rs, s, f);
        EXPECT_EQ(dst.Copy(), want) << "factor " << f;
    }
    EXPECT_EQ(DilMax(src.data(), dst.data(), w, h, s, 2, 0), QX_ERR_PARAM);
    FailNextAllocations(1);
    EXPECT_EQ(DilMax(src.data(), dst.data(), w, h, s, 2, 2), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("Error: Malloc failed in DilMax\n"));
}

// Plane b is filled with 4 and compared twice, once after the injected faults and once at the end,
// so a failing operator that wrote to it would be noticed.
TEST_F(GpuOpsTest, MorphologyFailures)
{
    Buffer<uint8_t> a(32 * 16);
    Buffer<uint8_t> b(32 * 16);
    a.Fill(1, 255);
    b.Set(4);
    EXPECT_EQ(DilOrEroGpu(a.data(), a.data(), 32, 16, 32, 1, 0), QX_ERR_PARAM) << "one plane for both";
    // A pitch of 31 is too short for rows of 32 pixels.
    EXPECT_EQ(DilOrEroGpu(a.data(), b.data(), 32, 16, 31, 1, 0), QX_ERR_PARAM);
    CameraHostSetFlushFails(1);
    EXPECT_EQ(DilMax(a.data(), b.data(), 32, 16, 32, 1), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("DilMaxGpu Invalidate fail."));
    // The inner code -990 appears in the log, while the caller receives QX_ERR_GPU.
    EXPECT_TRUE(LogContains("DilMaxGpu return ret = -990"));
    CameraHostClearFaults();
    FailNextAllocations(1);
    // Passing the same plane twice makes EroMin allocate a temporary one, and that allocation is
    // the one set to fail.
    EXPECT_EQ(EroMin(a.data(), a.data(), 32, 16, 32, 1), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("MALLOC failed: EroMin \n"));
    EXPECT_EQ(b.Copy(), std::vector<uint8_t>(b.size(), 4));

    /* Plain host memory cannot be imported; a program without the kernels
     * cannot launch. */
    std::vector<uint8_t> plain(32 * 16, 0);
    EXPECT_EQ(DilMax(a.data(), plain.data(), 32, 16, 32, 1), QX_ERR_GPU);
    ASSERT_TRUE(gpu_test::InitWithoutKernels());
    EXPECT_EQ(EroMin(a.data(), b.data(), 32, 16, 32, 1), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run DilMaxGpu failed!"));
    DestroyOpencl();
    // A missing instance is reported as QX_ERR_PARAM here, whereas the crop and the resize report
    // it as QX_ERR_GPU.
    EXPECT_EQ(DilMax(a.data(), b.data(), 32, 16, 32, 1), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("create cl fail."));
    EXPECT_EQ(b.Copy(), std::vector<uint8_t>(b.size(), 4));
}

} // namespace

namespace {

// Looks up the buffer behind the address and returns its flush count. The count keeps running, so
// callers take it before an operation and check that it has grown.
uint64_t Flushes(const void* p)
{
    return CameraHostBufferFlushes(getIBufByAddr(p));
}

/* Before the GPU reads a plane the CPU wrote, its cache is cleaned, not
 * invalidated (which would drop the CPU's writes on a non-coherent device). */
TEST_F(GpuOpsTest, CachesAreCleanedBeforeTheGpuReads)
{
    Buffer<uint8_t> a(64 * 8);
    Buffer<uint8_t> b(64 * 8);
    Buffer<uint8_t> t(64 * 8);
    a.Fill(2, 255);
    uint64_t fa = Flushes(a.data());
    uint64_t fb = Flushes(b.data());
    ASSERT_EQ(DilMax(a.data(), b.data(), 64, 8, 64, 1), 0);
    EXPECT_GT(Flushes(a.data()), fa);
    // The destination is flushed as well. Dirty lines left in the CPU cache could otherwise be
    // written back over the GPU's result.
    EXPECT_GT(Flushes(b.data()), fb);
    // Four entries are the half kernel for 7 taps, 7 / 2 + 1.
    unsigned short k[4] = {16, 40, 72, 80};
    // Read again because the dilation above has already raised the count for this buffer.
    fa = Flushes(a.data());
    uint64_t ft = Flushes(t.data());
    ASSERT_EQ(GaussianBlur7x7U8Opt(a.data(), b.data(), t.data(), 64, 8, 64, 64, k), 0);
    EXPECT_GT(Flushes(a.data()), fa);
    EXPECT_GT(Flushes(t.data()), ft);
}

} // namespace

namespace {

/* A buffer freed and allocated again at the same address (its own pool,
 * dropped and mapped anew) is written by the GPU operators, not a memory
 * object left from the earlier buffer. */
TEST_F(GpuOpsTest, ReallocatedBuffersAreWritten)
{
    const int w = 1024;
    // The plane takes 1024 * 4200 = 4,300,800 bytes, slightly more than 4 MiB.
    const int h = 4200; /* more than one pool: a pool of its own */
    Buffer<uint8_t> src(static_cast<size_t>(w) * h);
    src.Fill(4, 255);
    auto want = CvErode(src.data(), w, h, w, 1, true);
    Buffer<uint16_t> img(static_cast<size_t>(w) * 700 * 3);
    img.Fill(6, 65535);
    // The rectangle covers the whole image, so the cropped result must equal img itself.
    const TagRect r = {0, 0, w, 700};
    void* first = nullptr;
    int reused = 0;
    for (int round = 0; round < 3; ++round) {
        // Both dst and box are freed at the end of each round, which lets the next round receive
        // the same address.
        Buffer<uint8_t> dst(static_cast<size_t>(w) * h);
        // Despite its name, first holds the address from the previous round. It is just compared,
        // as the memory behind it has been freed.
        reused += dst.data() == first ? 1 : 0;
        first = dst.data();
        ASSERT_EQ(DilMax(src.data(), dst.data(), w, h, w, 1), 0);
        EXPECT_EQ(FirstDiff(dst.data(), want.data(), w, h, w), -1) << "round " << round;
        Buffer<uint16_t> box(static_cast<size_t>(w) * 700 * 3);
        ASSERT_EQ(CropColorOPT(img.data(), box.data(), 700, w, r), 0);
        EXPECT_EQ(box.Copy(), img.Copy()) << "round " << round;
    }
    // Recorded and not asserted, since the allocator is free to return another address. The count
    // can reach 2 in three rounds; at 0 the run did not exercise the reuse of an address for dst.
    RecordProperty("reused", reused);
}

} // namespace
