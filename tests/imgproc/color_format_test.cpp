/*
 * Checks colour-format routines against three kinds of reference: the scalar C kernels, formulas
 * written out in the tests, and OpenCV. Interleaving and chroma halving are compared kernel by
 * kernel first, then the public functions are run on small worked examples and on random planes
 * whose widths and padding exercise vector bodies and tails. Many of these functions work in
 * place, so the tests keep a copy of the input before the call. Buffers are often prefilled with a
 * marker, which shows writes into padding or past the end. Some functions print a line to stdout,
 * so a test that checks the text must start capturing before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imgproc/color_format_neon.h"
#include "imgproc/neon_lanes.h"
#include "imgproc/scale_test_util.h"
#include "quilex/half.h"
#include "quilex/imgproc/color_format.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

using scaletest::PlaneCase;
using scaletest::PlaneCases;
using scaletest::RandomPlane;

namespace {
// Used by the tests of the public functions, some of which need a forced allocation failure or the
// captured log; tests that call the kernels directly do without it.
class ColorFormatTest : public quilex::test::AllocatorTest {};
}  // namespace

TEST(ColorFormatNeon, InterleavingMatchesScalar)
{
    for (const PlaneCase& c : PlaneCases()) {
        const int stride = c.width + c.pad;
        const size_t n = static_cast<size_t>(stride) * c.height * 3;
        auto inter = RandomPlane<uint16_t>(n, c.width * 7 + c.height, 65535);
        // The 8 spare elements leave room for the largest shift of the output below. Both sides
        // start with the same fill, so comparing all n elements also shows a write into row
        // padding.
        std::vector<uint16_t> a(n + 8, 0x5A5A);
        QxImgproc::DeInterlaceC(inter.data(), a.data(), c.width, c.height, stride);
        std::vector<uint16_t> ia(n + 8, 0x5A5A);
        // The same random buffer serves as planar input here; any bits will do, since both
        // routines only move samples.
        QxImgproc::InterlaceC(inter.data(), ia.data(), c.width, c.height, stride);
        /* Streamed stores too, at aligned and unaligned outputs (16-byte
         * aligned at either half of 32). */
        for (int mode = 0; mode < 4; ++mode) {
            const bool stream = mode > 0;
            // Counted in 16-bit elements: mode 2 moves the output by 2 bytes and mode 3 by 16.
            // Modes 0 and 1 share shift 0 and differ only in streaming.
            const size_t shift = mode == 2 ? 1 : (mode == 3 ? 8 : 0);
            std::vector<uint16_t> b(n + 8, 0x5A5A);
            QxImgproc::DeInterlaceNeon(inter.data(), b.data() + shift, c.width, c.height, stride, stream);
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin() + shift))
                << c.width << "x" << c.height << " pad " << c.pad << " mode " << mode;
            /* Interleaving 16 pixels at a time (x86 with AVX2) and 8. */
            for (bool wide : {true, false}) {
                std::vector<uint16_t> ib(n + 8, 0x5A5A);
                QxImgproc::InterlaceNeon(inter.data(), ib.data() + shift, c.width, c.height, stride, stream, wide);
                ASSERT_TRUE(std::equal(ia.begin(), ia.begin() + static_cast<std::ptrdiff_t>(n), ib.begin() + shift))
                    << c.width << "x" << c.height << " pad " << c.pad << " mode " << mode << " wide " << wide;
                // Covers what is left of the 8 spare elements behind the output: 8 at shift 0, 7
                // at shift 1 and none at shift 8, where the check passes trivially.
                ASSERT_TRUE(std::all_of(ib.begin() + static_cast<std::ptrdiff_t>(n + shift), ib.end(),
                                        [](uint16_t e) { return e == 0x5A5A; }));
            }
        }
    }
}

namespace {
/* One shape and output place of de-interleaving: the output planes start
 * offset elements past a 64-byte boundary (0: 32-byte aligned, 8: 16-byte
 * but not 32, 1: 2-byte). */
struct DeInterlaceCase {
    int width;
    // Pixels from one row to the next. An interleaved input row is 3 * stride elements long, and
    // the three output planes follow each other stride * height elements apart.
    int stride;
    int height;
    int offset;
};

/* De-interleaves random bits of T by run(in, out) into planes offset
 * elements past a 64-byte boundary and compares every element with the
 * plain rule; the padding between width and stride, and the elements
 * before and after the planes, keep their fill. */
template <typename T, typename Run>
void CheckDeInterlace(const DeInterlaceCase& c, Run run)
{
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride << " offset " << c.offset);
    const size_t planeSize = static_cast<size_t>(c.stride) * c.height;
    /* Two random 16-bit elements from each draw (the large images want a
     * fast fill). */
    std::mt19937 rng(static_cast<uint32_t>(c.width * 31 + c.height));
    // The loop fills two elements at a time and the count can be odd: width 1, stride 1 and height
    // 3 make 9, so the last round also writes element 9.
    std::vector<uint16_t> bits(3 * planeSize + 1);
    for (size_t i = 0; i < 3 * planeSize; i += 2) {
        const uint32_t r = rng();
        bits[i] = static_cast<uint16_t>(r);
        bits[i + 1] = static_cast<uint16_t>(r >> 16);
    }
    std::vector<T> in(3 * planeSize);
    // Copies raw bits, so a half input may hold any pattern, NaNs included, without a conversion
    // changing it.
    std::memcpy(in.data(), bits.data(), in.size() * sizeof(uint16_t));
    const size_t guard = 64;
    std::vector<uint16_t> store(3 * planeSize + 2 * guard, 0x5A5A);
    // Elements up to the next 64-byte boundary, plus the offset. An address 16 past a boundary
    // gives 48 bytes, or 24 elements; the outer remainder turns a full 64 into 0 for storage
    // already aligned. The result is at most 31 + 8 = 39, within the guard of 64.
    const size_t lead = (64 - reinterpret_cast<uintptr_t>(store.data()) % 64) % 64 / 2 + static_cast<size_t>(c.offset);
    run(in.data(), reinterpret_cast<T*>(store.data() + lead));
    ASSERT_TRUE(std::all_of(store.begin(), store.begin() + static_cast<std::ptrdiff_t>(lead),
                            [](uint16_t e) { return e == 0x5A5A; }));
    // Everything behind the third plane must keep its fill, which catches a vector store that runs
    // over the end of the last row.
    ASSERT_TRUE(std::all_of(store.begin() + static_cast<std::ptrdiff_t>(lead + 3 * planeSize), store.end(),
                            [](uint16_t e) { return e == 0x5A5A; }));
    const uint16_t* out = store.data() + lead;
    for (int ch = 0; ch < 3; ++ch) {
        for (int y = 0; y < c.height; ++y) {
            const size_t k = static_cast<size_t>(y) * c.stride;
            for (int x = 0; x < c.stride; ++x) {
                // Past the width the fill itself is the expected value, so the padding of every
                // row is checked together with the pixels.
                const uint16_t want = x < c.width ? bits[3 * (k + x) + ch] : 0x5A5A;
                // A plain comparison, with a message built only on a mismatch: the largest case
                // walks through more than 16 million elements.
                if (out[ch * planeSize + k + x] != want) {
                    FAIL() << "channel " << ch << " row " << y << " column " << x << ": "
                           << out[ch * planeSize + k + x] << ", not " << want;
                }
            }
        }
    }
}
}  // namespace

/* De-interleaving, plain and streamed, over widths around every step of
 * 8, 16 and 32 pixels; strides that keep the rows at one alignment
 * (multiples of 16 elements), alternate them (16k + 8, the planes sharing
 * their place in 32 bytes or not by the height) or leave them unaligned;
 * outputs at 32-byte, 16-byte and 2-byte alignment. */
TEST(ColorFormatNeon, DeInterlacingMatchesScalarAtEveryAlignment)
{
    std::vector<int> widths;
    for (int w = 1; w <= 80; ++w) {
        widths.push_back(w);
    }
    for (int w : {95, 96, 97, 127, 128, 135, 136, 200}) {
        widths.push_back(w);
    }
    for (int w : widths) {
        // Rounds the width up to a multiple of 16: 16 stays 16 and 17 becomes 32.
        const int wide = (w + 15) / 16 * 16;
        for (int stride : {w, wide, wide + 8}) {
            // The height decides how planes line up when the stride is 16k + 8. At stride 24,
            // three rows are 144 bytes, so the next plane starts 16 bytes off within 32, while
            // four rows are 192 bytes and keep the same place.
            for (int height : {3, 4}) {
                for (int offset : {0, 8, 1}) {
                    const DeInterlaceCase c{w, stride, height, offset};
                    for (bool stream : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "stream " << stream);
                        // The stream flag is passed straight to the kernel, so the streamed stores
                        // run even on images far too small for DeInterlace to choose them.
                        CheckDeInterlace<uint16_t>(c, [&](const uint16_t* in, uint16_t* out) {
                            QxImgproc::DeInterlaceNeon(in, out, c.width, c.height, c.stride, stream);
                        });
                        CheckDeInterlace<half>(c, [&](const half* in, half* out) {
                            QxImgproc::DeInterlaceNeon(in, out, c.width, c.height, c.stride, stream);
                        });
                        // A fatal failure inside CheckDeInterlace only leaves that helper, so the
                        // loops have to be stopped here or every later case would run as well.
                        if (HasFatalFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

/* Images whose planes reach kStreamBytes, so that DeInterlace streams
 * them: rows at one alignment (stride 4016) and alternating (4008, the
 * planes apart by an odd multiple of 16 bytes), outputs at 32-byte and
 * 16-byte alignment. */
TEST_F(ColorFormatTest, LargeDeInterlacingMatchesScalar)
{
    const DeInterlaceCase cases[] = {{4001, 4016, 1393, 0}, {4008, 4016, 1393, 8}, {4007, 4008, 1397, 0}};
    for (const DeInterlaceCase& c : cases) {
        // Three planes of 2-byte samples: 4016 * 1393 * 6 is 33565728 bytes. If the threshold is
        // ever raised past these sizes, this fails instead of letting the test pass without
        // streaming.
        ASSERT_GE(6 * static_cast<size_t>(c.stride) * c.height, QxNeon::kStreamBytes);
        CheckDeInterlace<uint16_t>(c, [&](uint16_t* in, uint16_t* out) {
            ASSERT_EQ(DeInterlace(in, out, c.width, c.height, c.stride), QX_SUCCESS);
        });
    }
    const DeInterlaceCase c{4008, 4016, 1393, 0};
    CheckDeInterlace<half>(c, [&](half* in, half* out) {
        ASSERT_EQ(DeInterlace(in, out, c.width, c.height, c.stride), QX_SUCCESS);
    });
}

TEST(ColorFormatNeon, ChromaHalvingMatchesScalar)
{
    for (const PlaneCase& c : PlaneCases()) {
        const size_t n = static_cast<size_t>(c.width + c.pad) * c.height;
        auto plane = RandomPlane<uint16_t>(n, c.width * 3 + c.height, 65535);
        auto a = plane;
        auto b = plane;
        // The padded width is passed as the width itself, so here pad just yields more widths.
        // Both kernels rewrite the plane in place, and comparing whole buffers also covers the
        // samples behind the halved part.
        QxImgproc::Chroma444To422C(a.data(), c.width + c.pad, c.height);
        QxImgproc::Chroma444To422Neon(b.data(), c.width + c.pad, c.height);
        ASSERT_EQ(a, b) << c.width << "x" << c.height;
        // Back to the original samples, so the second step is tested on its own and not on the
        // output of the first.
        a = plane;
        b = plane;
        QxImgproc::Chroma422To420C(a.data(), c.width + c.pad, c.height);
        QxImgproc::Chroma422To420Neon(b.data(), c.width + c.pad, c.height);
        ASSERT_EQ(a, b) << c.width << "x" << c.height;
    }
}

TEST_F(ColorFormatTest, InterleavingAgreesWithOpenCv)
{
    const int w = 37;
    const int h = 11;
    auto inter = RandomPlane<uint16_t>(w * h * 3, 17, 65535);
    // Wraps the buffer without a copy. OpenCV's split then makes each plane one continuous block,
    // which lets a single memcmp cover all 37 * 11 samples of a channel.
    cv::Mat mat(h, w, CV_16UC3, inter.data());
    std::vector<cv::Mat> planes;
    cv::split(mat, planes);
    std::vector<uint16_t> planar(w * h * 3);
    ASSERT_EQ(DeInterlace(inter.data(), planar.data(), w, h, w), QX_SUCCESS);
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(0, std::memcmp(planar.data() + c * w * h, planes[c].data, w * h * 2)) << c;
    }
    std::vector<uint16_t> back(w * h * 3);
    ASSERT_EQ(Interlace(planar.data(), back.data(), w, h, w), QX_SUCCESS);
    EXPECT_EQ(back, inter);

    /* In place both ways, and the half forms move the same bits. */
    auto work = inter;
    // A null output asks for the work to be done in place.
    ASSERT_EQ(DeInterlace(work.data(), static_cast<uint16_t*>(nullptr), w, h, w), QX_SUCCESS);
    EXPECT_EQ(work, planar);
    ASSERT_EQ(Interlace(work.data(), static_cast<uint16_t*>(nullptr), w, h, w), QX_SUCCESS);
    EXPECT_EQ(work, inter);
    std::vector<half> hv(w * h * 3);
    // Moves the bits unchanged. Converting the numbers to half would round them, and the
    // comparison with the 16-bit result would no longer hold.
    std::memcpy(hv.data(), inter.data(), hv.size() * 2);
    ASSERT_EQ(DeInterlace(hv.data(), static_cast<half*>(nullptr), w, h, w), QX_SUCCESS);
    EXPECT_EQ(0, std::memcmp(hv.data(), planar.data(), hv.size() * 2));
    std::vector<half> hi(w * h * 3);
    ASSERT_EQ(Interlace(hv.data(), hi.data(), w, h, w), QX_SUCCESS);
    EXPECT_EQ(0, std::memcmp(hi.data(), inter.data(), hi.size() * 2));
}

TEST_F(ColorFormatTest, InterleavingFailures)
{
    std::vector<uint16_t> buf(4 * 2 * 3, 1);
    // The two directions treat a null input differently: de-interleaving reports success and does
    // nothing, interleaving reports a parameter error.
    EXPECT_EQ(DeInterlace(static_cast<uint16_t*>(nullptr), buf.data(), 4, 2, 4), QX_SUCCESS);
    EXPECT_EQ(Interlace(static_cast<uint16_t*>(nullptr), buf.data(), 4, 2, 4), QX_ERR_PARAM);
    // A stride of 3 cannot hold rows of 4 pixels, so it is refused.
    EXPECT_EQ(DeInterlace(buf.data(), static_cast<uint16_t*>(nullptr), 4, 2, 3), QX_ERR_PARAM);
    // Working in place needs a temporary buffer. When that cannot be had, the call must return an
    // error and leave the image as it was, which the last check of this test confirms.
    FailNextAllocations(1);
    EXPECT_EQ(DeInterlace(buf.data(), static_cast<uint16_t*>(nullptr), 4, 2, 4), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("DeInterlace, "));
    EXPECT_TRUE(LogContains(", MALLOC failed: DeInterlace"));
    FailNextAllocations(1);
    EXPECT_EQ(Interlace(reinterpret_cast<half*>(buf.data()), static_cast<half*>(nullptr), 4, 2, 4), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains(", MALLOC failed: Interlace"));
    EXPECT_EQ(buf, std::vector<uint16_t>(24, 1));
}

TEST_F(ColorFormatTest, EightBitRegisters)
{
    // The registers have 9 fraction bits, so 512 stands for 1.0 and this matrix passes each
    // channel through. The two chroma outputs also get 128 added: 100 becomes 228, and 200 + 128 =
    // 328 is clamped to 255.
    TagStRgB2YuvReg reg{{512, 0, 0, 0, 512, 0, 0, 0, 512}, {0, 0, 0}};
    const uint8_t r[3] = {0, 100, 255};
    const uint8_t g[3] = {0, 100, 200};
    const uint8_t b[3] = {5, 127, 128};
    uint8_t y[3];
    uint8_t u[3];
    uint8_t v[3];
    testing::internal::CaptureStdout();
    ASSERT_EQ(RGB2YUV_U8(r, g, b, y, u, v, 3, 1, &reg), QX_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RUNNING: RGB2YUV_U8\n");
    EXPECT_EQ(std::vector<uint8_t>(y, y + 3), (std::vector<uint8_t>{0, 100, 255}));
    EXPECT_EQ(std::vector<uint8_t>(u, u + 3), (std::vector<uint8_t>{128, 228, 255}));
    EXPECT_EQ(std::vector<uint8_t>(v, v + 3), (std::vector<uint8_t>{133, 255, 255}));

    /* A row sum of -1000: RightSft(-744, 9) = -1 (towards zero), not -2. */
    TagStRgB2YuvReg neg{{-1000, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 0, 0}};
    const uint8_t one = 1;
    const uint8_t zero = 0;
    testing::internal::CaptureStdout();
    RGB2YUV_U8(&one, &zero, &zero, y, u, v, 1, 1, &neg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(y[0], 9);

    TagStYuV2RgbReg inv{{512, 0, 718, 512, -176, -366, 512, 907, 0}};
    const uint8_t Y[2] = {128, 100};
    const uint8_t U[2] = {128, 0};
    const uint8_t V[2] = {128, 255};
    uint8_t R[2];
    uint8_t G[2];
    uint8_t B[2];
    ASSERT_EQ(YUV2RGB_U8(Y, U, V, R, G, B, 2, 1, &inv), QX_SUCCESS);
    // U and V of 128 are the zero point of the chroma, so each channel is just (512 * 128 + 256)
    // >> 9 = 128.
    EXPECT_EQ(R[0], 128);
    EXPECT_EQ(G[0], 128);
    EXPECT_EQ(B[0], 128);
    /* R = RightSft(51200 + 718 * 127 + 256, 9) = 278 -> 255;
     * G = RightSft(51200 + 22528 - 46482 + 256, 9) = 53;
     * B = RightSft(51200 - 116096 + 256, 9) = -126 -> 0. */
    EXPECT_EQ(R[1], 255);
    EXPECT_EQ(G[1], 53);
    EXPECT_EQ(B[1], 0);
}

TEST_F(ColorFormatTest, SixteenBitBt601)
{
    // The matrix is all zeros, yet white still comes out as 1023: this 16-bit form takes only the
    // offsets from the register and has its weights built in. At depth 10 the chroma centre is
    // 512, hence 512 + 3 = 515 and 512 - 2 = 510.
    TagStRgB2YuvReg reg{{}, {0, 3, -2}};
    const uint16_t white = 1023;
    uint16_t y;
    uint16_t u;
    uint16_t v;
    ASSERT_EQ(RGB2YUV(&white, &white, &white, &y, &u, &v, 1, 1, 1, 10, &reg), QX_SUCCESS);
    EXPECT_EQ(y, 1023);
    EXPECT_EQ(u, 515);
    EXPECT_EQ(v, 510);
    /* Pure red at depth 8: y = 0.299 * 255 = 76.245 -> 76; u = -43.03 -> -43;
     * v = 127.5 -> 128 (half away from zero). */
    const uint16_t red = 255;
    const uint16_t zero = 0;
    TagStRgB2YuvReg none{{}, {0, 0, 0}};
    ASSERT_EQ(RGB2YUV(&red, &zero, &zero, &y, &u, &v, 1, 1, 1, 8, &none), QX_SUCCESS);
    EXPECT_EQ(y, 76);
    EXPECT_EQ(u, 128 - 43);
    EXPECT_EQ(v, 255);  /* 128 + 128 = 256, clamped */

    // Unlike the forward direction, the inverse does use the matrix. At depth 10 it subtracts 512
    // from U and V, so mid grey gives (512 * 512 + 256) >> 9 = 512 in each channel.
    TagStYuV2RgbReg inv{{512, 0, 718, 512, -176, -366, 512, 907, 0}};
    const uint16_t Y = 512;
    const uint16_t mid = 512;
    uint16_t R;
    uint16_t G;
    uint16_t B;
    ASSERT_EQ(YUV2RGB(&Y, &mid, &mid, &R, &G, &B, 1, 1, 1, 10, &inv), QX_SUCCESS);
    EXPECT_EQ(R, 512);
    EXPECT_EQ(G, 512);
    EXPECT_EQ(B, 512);
}

/* OpenCV's float YCrCb conversion uses the same luma weights and chroma
 * scales 0.713 and 0.564 (with an offset of 0.5): within 2e-3 after the
 * half rounding. The inverse round trip is within 1e-2 (Q9 constants). */
TEST_F(ColorFormatTest, FloatConversionsAgreeWithOpenCv)
{
    const int w = 16;
    const int h = 8;
    auto raw = RandomPlane<uint16_t>(3 * w * h, 5, 1000);
    std::vector<half> rgb(3 * w * h);
    cv::Mat inter(h, w, CV_32FC3);
    for (int k = 0; k < w * h; ++k) {
        for (int c = 0; c < 3; ++c) {
            rgb[c * w * h + k] = static_cast<half>(raw[c * w * h + k] / 1000.0f);
            // OpenCV gets the value read back from the half and not the raw quotient, so both
            // sides start from the same number and the rounding of the input does not count as an
            // error.
            inter.ptr<float>()[k * 3 + c] = static_cast<float>(rgb[c * w * h + k]);
        }
    }
    cv::Mat ycrcb;
    cv::cvtColor(inter, ycrcb, cv::COLOR_RGB2YCrCb);
    std::vector<half> yuv(3 * w * h);
    RGB2YUVFloat(rgb.data(), yuv.data(), w, h, w);
    for (int k = 0; k < w * h; ++k) {
        const float* ref = ycrcb.ptr<float>() + k * 3;
        ASSERT_NEAR(static_cast<float>(yuv[k]), ref[0], 2e-3f) << k;
        // OpenCV orders the channels Y, Cr, Cb, so U is compared with its third channel and V with
        // its second. Its chroma is centred on 0.5 and ours on 0.
        ASSERT_NEAR(static_cast<float>(yuv[w * h + k]), ref[2] - 0.5f, 2e-3f) << k;
        ASSERT_NEAR(static_cast<float>(yuv[2 * w * h + k]), ref[1] - 0.5f, 2e-3f) << k;
    }
    EXPECT_TRUE(LogContains("RGB2YUVFloat, "));
    EXPECT_TRUE(LogContains(", RUNNING: RGB2YUVFloat\n"));
    std::vector<half> back(3 * w * h);
    YUV2RGBFloat(yuv.data(), back.data(), w, h, w);
    EXPECT_TRUE(LogContains(", RUNNING: YUV2RGBFloat\n"));
    for (size_t i = 0; i < back.size(); ++i) {
        // The trip back starts from values already rounded to half, and its constants only
        // approximate the inverse, hence the wider tolerance.
        ASSERT_NEAR(static_cast<float>(back[i]), static_cast<float>(rgb[i]), 1e-2f) << i;
    }
    /* Exact values: (1, 1, 1) keeps y = 1 after rounding to half. */
    const half ones[3] = {static_cast<half>(1.0f), static_cast<half>(1.0f), static_cast<half>(1.0f)};
    half out[3];
    RGB2YUVFloat(ones, out, 1, 1, 1);
    EXPECT_EQ(static_cast<float>(out[0]), 1.0f);
}

TEST_F(ColorFormatTest, ColourCorrectionAndBitDepths)
{
    // These matrices have 10 fraction bits, so 1024 is 1.0 and the identity leaves samples alone
    // as long as they fit the depth.
    const int ident[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
    const int mix[9] = {2048, -1024, 0, 0, 512, 512, -1024, 0, 0};
    std::vector<uint16_t> planar = {100, 1000, 700, 50, 1023, 2};  /* R, G, B planes of 2 pixels */
    auto copy = planar;
    RgbColorCorrect(copy.data(), ident, 2, 1, 2, 10, false);
    EXPECT_EQ(copy, planar);
    RgbColorCorrect(copy.data(), mix, 2, 1, 2, 10, false);
    /* Pixels (100, 700, 1023) and (1000, 50, 2): R' = 2R - G gives -500 -> 0 and
     * 1950 -> 1023; G' = (G + B) / 2 truncated: 861 and 26; B' = -R -> 0. */
    EXPECT_EQ(copy, (std::vector<uint16_t>{0, 1023, 861, 26, 0, 0}));
    // The same two pixels as above, now interleaved. The results must be the same numbers in the
    // other order.
    std::vector<uint16_t> inter = {100, 700, 1023, 1000, 50, 2};
    RgbColorCorrect(inter.data(), mix, 2, 1, 2, 10, true);
    EXPECT_EQ(inter, (std::vector<uint16_t>{0, 861, 0, 1023, 26, 0}));
    // The upper limit is 2^depth - 1, so at depth 0 nothing but 0 is left, even with the identity
    // matrix.
    RgbColorCorrect(inter.data(), ident, 2, 1, 2, 0, true);
    EXPECT_EQ(inter, std::vector<uint16_t>(6, 0));

    std::vector<uint16_t> r = {1021, 1022, 1, 2};
    std::vector<uint16_t> g = {0, 3, 4, 1023};
    std::vector<uint16_t> b = {5, 6, 7, 8};
    int depth = 0;
    testing::internal::CaptureStdout();
    // Each sample becomes (v + 2) >> 2, at most 255: 1021 gives 255, 1022 gives 256 and is
    // clamped, 1 gives 0 and 2 gives 1. The new depth is written through the pointer.
    ASSERT_EQ(RGB10TO8BIT(r.data(), g.data(), b.data(), 2, 2, &depth), QX_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RUNNING: RGB10TO8BIT\n");
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(r, (std::vector<uint16_t>{255, 255, 0, 1}));
    EXPECT_EQ(g, (std::vector<uint16_t>{0, 1, 1, 255}));
    testing::internal::CaptureStdout();
    ASSERT_EQ(RGB8TO10BIT(r.data(), g.data(), b.data(), 2, 2, &depth), QX_SUCCESS);
    EXPECT_EQ(depth, 10);
    // The way up is a plain shift by 2, so 255 becomes 1020 and not 1023; what the earlier
    // rounding lost does not come back.
    EXPECT_EQ(r, (std::vector<uint16_t>{1020, 1020, 0, 4}));
    std::vector<uint16_t> raw = {4095, 3, 4, 1000};
    // This reduction truncates: 3 becomes 0, where the rounding one above would make it 1.
    ASSERT_EQ(RAW12TO10BIT(raw.data(), 2, 2, &depth), QX_SUCCESS);
    Rgb2yuvInit();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RUNNING: RGB8TO10BIT\nRUNNING: RAW12TO10BIT\nRUNNING: Rgb2yuvInit\n");
    EXPECT_EQ(raw, (std::vector<uint16_t>{1023, 0, 1, 250}));
}

TEST_F(ColorFormatTest, ChromaResampling)
{
    /* 4:2:0 -> 4:2:2, height 4, chroma width 1 (luma width 2). */
    std::vector<uint16_t> u = {10, 21, 0, 0};
    std::vector<uint16_t> v = {7, 8, 0, 0};
    testing::internal::CaptureStdout();
    ASSERT_EQ(YUV420TO422(nullptr, u.data(), v.data(), 2, 4), QX_SUCCESS);
    // Even rows are copied and odd ones are the rounded mean of their neighbours: (10 + 21 + 1) >>
    // 1 = 16. The last row has none below it and repeats 21.
    EXPECT_EQ(u, (std::vector<uint16_t>{10, 16, 21, 21}));
    EXPECT_EQ(v, (std::vector<uint16_t>{7, 8, 8, 8}));
    /* And back: rows averaged in pairs. */
    ASSERT_EQ(YUV422TO420(nullptr, u.data(), v.data(), 2, 4), QX_SUCCESS);
    // (10 + 16) / 2 = 13 and (21 + 21) / 2 = 21. Only the front half is compared, since the halved
    // plane ends there.
    EXPECT_EQ(std::vector<uint16_t>(u.begin(), u.begin() + 2), (std::vector<uint16_t>{13, 21}));

    /* 4:2:2 -> 4:4:4, width 4, one row. */
    std::vector<uint16_t> cu = {10, 21, 0, 0};
    std::vector<uint16_t> cv = {1, 2, 0, 0};
    ASSERT_EQ(YUV422TO444(nullptr, cu.data(), cv.data(), 4, 1), QX_SUCCESS);
    // The same rule as for rows, now along a row: the odd column takes the rounded mean and the
    // last column repeats its left neighbour.
    EXPECT_EQ(cu, (std::vector<uint16_t>{10, 16, 21, 21}));
    EXPECT_EQ(cv, (std::vector<uint16_t>{1, 2, 2, 2}));
    ASSERT_EQ(YUV444TO422(nullptr, cu.data(), cv.data(), 4, 1), QX_SUCCESS);
    EXPECT_EQ(std::vector<uint16_t>(cu.begin(), cu.begin() + 2), (std::vector<uint16_t>{13, 21}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "RUNNING: YUV420TO422\nRUNNING: YUV422TO420\nRUNNING: YUV422TO444\nRUNNING: YUV444TO422\n");
}

TEST_F(ColorFormatTest, Nv12ToRgbPlanar)
{
    const unsigned w = 4;
    const unsigned h = 2;
    const unsigned stride = 6;
    // Twelve bytes of luma, then a single row of interleaved U and V that serves both luma rows.
    // The stride of 6 leaves two unused bytes in each row.
    std::vector<uint8_t> frame(stride * h * 3 / 2, 0);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            frame[y * stride + x] = x < 2 ? 128 : 100;
        }
    }
    uint8_t* uv = frame.data() + stride * h;
    uv[0] = 128;  /* pair 0: neutral */
    uv[1] = 128;
    uv[2] = 0;    /* pair 1: U = 0, V = 200 */
    uv[3] = 200;
    std::vector<uint8_t> rgb(3 * 6 * h, 0);  /* room for the width-5 call below */
    ASSERT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), w, h, stride), QX_SUCCESS);
    /* Neutral: 128 everywhere. Pair 1: R = 100 + (72 * 1403 + 512) >> 10 = 199;
     * G = 100 - RightSft(-128 * 345 + 72 * 714 + 512, 10) = 100 - 7 = 93;
     * B = 100 + RightSft(-128 * 1774 + 512, 10) = 100 - 221 -> 0. */
    for (unsigned y = 0; y < h; ++y) {
        // The output planes are packed, so their rows are w apart although the rows of the frame
        // are stride apart.
        EXPECT_EQ(rgb[y * w + 0], 128);
        EXPECT_EQ(rgb[w * h + y * w + 1], 128);
        EXPECT_EQ(rgb[2 * w * h + y * w + 1], 128);
        EXPECT_EQ(rgb[y * w + 2], 199);
        EXPECT_EQ(rgb[w * h + y * w + 3], 93);
        EXPECT_EQ(rgb[2 * w * h + y * w + 2], 0);
    }
    /* Odd heights and odd widths without room for the last V byte are refused. */
    EXPECT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), w, 1, stride), QX_ERR_PARAM);
    // Five pixels need three U, V pairs, which is 6 bytes of chroma in a row. A stride of 5 is one
    // short, while the call with stride 6 goes through.
    EXPECT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), 5, h, 5), QX_ERR_PARAM);
    EXPECT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), 5, h, stride), QX_SUCCESS);
    // The arguments are those of the first call, which succeeded, so the failed allocation is the
    // only cause of the error.
    FailNextAllocations(1);
    EXPECT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), w, h, stride), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("NV12ToRgbPlanar Malloc failed!\n"));
}

namespace {

// Shifts the magnitude, so results go towards zero: -100 by 9 gives 0, where shifting the negative
// number itself gives -1. The value must not be the smallest int, whose negation overflows.
int RefRightSft(int v, int s)
{
    return v >= 0 ? v >> s : -((-v) >> s);
}

// Both bounds are included, and lo must not exceed hi.
int RefClamp(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

/* The 8-bit register conversions over many matrices: coefficients of every
 * size up to and beyond what 16-bit lanes hold, both signs, small and large
 * offsets, on random pixels and the corners of the cube, against the
 * formulas. */
TEST_F(ColorFormatTest, EightBitRegistersOverManyMatrices)
{
    std::mt19937 rng(77);
    // 1037 pixels are 64 groups of 16 and 13 more, so a vector loop also has to deal with an
    // uneven end.
    const size_t n = 1024 + 13;
    auto pixels = RandomPlane<uint8_t>(3 * n, 78, 255);
    for (int corner = 0; corner < 8; ++corner) {
        for (int ch = 0; ch < 3; ++ch) {
            // The bits of corner pick 0 or 255 for each channel: corner 5 sets the first and third
            // to 255 and the second to 0. The eight combinations take the first eight pixels.
            pixels[ch * n + static_cast<size_t>(corner)] = (corner >> ch) & 1 ? 255 : 0;
        }
    }
    // Even three coefficients of 70000 times 255 add up to 53550000, so the int sums of the
    // reference cannot overflow.
    const int scales[] = {8, 64, 600, 1024, 2048, 4096, 9000, 70000};
    for (int round = 0; round < 400; ++round) {
        const int scale = scales[round % 8];
        std::uniform_int_distribution<int> coef(-scale, scale);
        TagStRgB2YuvReg fwd;
        TagStYuV2RgbReg inv;
        for (int k = 0; k < 9; ++k) {
            fwd.matrix[k] = coef(rng);
            inv.matrix[k] = coef(rng);
        }
        // Every fifth round draws offsets up to 40000, more than a signed 16-bit lane can hold.
        // Since 5 and 8 share no factor, each coefficient scale meets such offsets in the course
        // of 40 rounds.
        std::uniform_int_distribution<int> off(round % 5 == 4 ? -40000 : -300, round % 5 == 4 ? 40000 : 300);
        for (int k = 0; k < 3; ++k) {
            fwd.offset[k] = off(rng);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> out(3 * n, 1);
        testing::internal::CaptureStdout();
        ASSERT_EQ(RGB2YUV_U8(pixels.data(), pixels.data() + n, pixels.data() + 2 * n, out.data(), out.data() + n,
                             out.data() + 2 * n, static_cast<int>(n), 1, &fwd),
                  0);
        testing::internal::GetCapturedStdout();
        for (size_t k = 0; k < n; ++k) {
            const int R = pixels[k], G = pixels[n + k], B = pixels[2 * n + k];
            for (int o = 0; o < 3; ++o) {
                const int32_t* m = fwd.matrix + 3 * o;
                const int sum = m[0] * R + m[1] * G + m[2] * B + 256;
                // The 256 already in the sum is half of 2^9 and does the rounding. The offset and
                // the chroma centre of 128 are added after the shift, and the clamp comes last;
                // clamping earlier would change the result for large offsets.
                const int want = RefClamp(fwd.offset[o] + (o == 0 ? 0 : 128) + RefRightSft(sum, 9), 0, 255);
                ASSERT_EQ(out[o * n + k], want) << "RGB2YUV_U8 " << o << " at " << k;
            }
        }
        ASSERT_EQ(YUV2RGB_U8(pixels.data(), pixels.data() + n, pixels.data() + 2 * n, out.data(), out.data() + n,
                             out.data() + 2 * n, static_cast<int>(n), 1, &inv),
                  0);
        for (size_t k = 0; k < n; ++k) {
            // The same random bytes are now read as Y, U and V. The centre is taken off before the
            // multiplication, and this direction has no offsets.
            const int Y = pixels[k], U = pixels[n + k] - 128, V = pixels[2 * n + k] - 128;
            for (int o = 0; o < 3; ++o) {
                const int32_t* m = inv.matrix + 3 * o;
                ASSERT_EQ(out[o * n + k], RefClamp(RefRightSft(m[0] * Y + m[1] * U + m[2] * V + 256, 9), 0, 255))
                    << "YUV2RGB_U8 " << o << " at " << k;
            }
        }
    }
}

/* The vector bodies of the conversions against the formulas themselves,
 * over sizes around the vector widths and with padded rows; matrices too
 * large for 32-bit lanes take the scalar rule and give the same. */
/* The correction of interleaved and planar samples against 64-bit sums,
 * over random matrices up to the largest rows that 32-bit lanes hold, the
 * extreme samples and every depth: interleaved rows of 8 pixels at a time
 * and their tails. */
TEST_F(ColorFormatTest, ColourCorrectionOverManyMatrices)
{
    std::mt19937 rng(91);
    // Three groups of 8 pixels and 5 more, with two columns of padding in each row.
    const int w = 29;
    const int h = 3;
    const int stride = 31;
    const size_t plane = static_cast<size_t>(h) * stride;
    // Three entries of at most 10922 sum to no more than 32766 in magnitude. A row up to 32767
    // times the largest sample is 2147385345, still below 2^31; the scale of 32767 can also draw
    // rows beyond that.
    const int scales[] = {4, 1024, 5000, 10922, 32767};
    for (int round = 0; round < 300; ++round) {
        const int scale = scales[round % 5];
        int m[9];
        for (int k = 0; k < 9; ++k) {
            // The remainder lies in 0..2 * scale and is made signed before the subtraction, which
            // gives -scale..scale.
            m[k] = static_cast<int>(rng() % (2 * scale + 1)) - scale;
        }
        /* Rows at the limit: a single entry of 32767 or -32767. */
        if (round % 7 == 0) {
            // Puts the whole allowance of 32767 on one entry, in a row and with a sign that change
            // with the round.
            m[3 * (round % 3)] = round % 2 == 0 ? 32767 : -32767;
            m[3 * (round % 3) + 1] = 0;
            m[3 * (round % 3) + 2] = 0;
        }
        // Runs through depths 0 to 16. As 17 and 5 share no factor, every scale is paired with
        // every depth within 85 rounds.
        const int depth = round % 17;
        auto img = RandomPlane<uint16_t>(3 * plane, static_cast<unsigned>(round) + 5, 65535);
        // In interleaved order this makes the first pixel full white and the second black, the two
        // extremes of a row sum.
        img[0] = img[1] = img[2] = 65535;
        img[3] = img[4] = img[5] = 0;
        for (bool interleaved : {true, false}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (interleaved ? " interleaved" : " planar"));
            auto out = img;
            RgbColorCorrect(out.data(), m, w, h, stride, depth, interleaved);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < stride; ++x) {
                    const size_t k = static_cast<size_t>(y) * stride + x;
                    size_t at[3];
                    for (int ch = 0; ch < 3; ++ch) {
                        at[ch] = interleaved ? k * 3 + ch : ch * plane + k;
                    }
                    for (int o = 0; o < 3; ++o) {
                        int64_t sum = int64_t{m[3 * o]} * img[at[0]] + int64_t{m[3 * o + 1]} * img[at[1]] +
                                      int64_t{m[3 * o + 2]} * img[at[2]];
                        // Negative sums become 0 before the shift, so its rounding of negative
                        // numbers never matters; the limit of the depth is applied afterwards.
                        sum = std::min<int64_t>(std::max<int64_t>(sum, 0) >> 10, (int64_t{1} << depth) - 1);
                        // Past the width the expected value is the input itself, because the
                        // correction works in place and must leave the padding alone.
                        ASSERT_EQ(out[at[o]], x < w ? sum : img[at[o]]) << x << "," << y << " channel " << o;
                    }
                }
            }
        }
    }
}

/* Half YUV to RGB where single precision holds the sums (runs of 8 pixels
 * converted at once) beside runs where one pixel's sums do not (such runs
 * take the four-pixel form; the double-precision rounding of such sums is
 * checked at length in VectorConversionsMatchTheirFormulas). */
TEST_F(ColorFormatTest, HalfYuvToRgbOfExactAndInexactRuns)
{
    for (int w : {4, 8, 12, 15, 16, 17, 24, 31, 33, 64, 70}) {
        const int h = 3;
        const int stride = w + 5;
        const size_t plane = static_cast<size_t>(stride) * h;
        SCOPED_TRACE(testing::Message() << "width " << w);
        auto bits = RandomPlane<uint16_t>(3 * plane, w * 17, 4096);
        std::vector<half> in(3 * plane);
        for (size_t k = 0; k < in.size(); ++k) {
            // Maps a raw 0 to -0.5 and 4096 to 1.5, in steps of 1/2048.
            in[k] = static_cast<half>(static_cast<float>(bits[k]) / 2048.0f - 0.5f);
        }
        /* In every other run of 8, one pixel with halves of every magnitude. */
        for (size_t k = 0; k + 8 <= plane; k += 16) {
            for (int c = 0; c < 3; ++c) {
                // The mask clears the sign and one exponent bit. The exponent can then never be
                // all ones, so no infinity or NaN arises, while sizes still vary widely.
                const uint16_t b = static_cast<uint16_t>((bits[c * plane + k] * 40503u) & 0x77FFu);
                // The place within the run moves on by one each time, 0 at k = 0 and 1 at k = 16,
                // so the unusual pixel visits every lane. It stays in the plane because the loop
                // requires k + 8 <= plane.
                std::memcpy(&in[c * plane + k + (k / 16) % 8], &b, sizeof(b));
            }
        }
        std::vector<half> out(3 * plane, static_cast<half>(7.0f));
        YUV2RGBFloat(in.data(), out.data(), w, h, stride);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < stride; ++x) {
                const size_t k = static_cast<size_t>(y) * stride + x;
                if (x >= w) {
                    for (int o = 0; o < 3; ++o) {
                        ASSERT_EQ(static_cast<float>(out[o * plane + k]), 7.0f) << "padding written";
                    }
                    continue;
                }
                const double Y = static_cast<float>(in[k]), U = static_cast<float>(in[plane + k]),
                             V = static_cast<float>(in[2 * plane + k]);
                // The constants are exact multiples of 1/512, for example 1.404296875 = 719/512.
                // The fused step rounds once, and the order of the terms belongs to the rule,
                // since the results are compared bit by bit.
                const half want[3] = {static_cast<half>(std::fma(V, 1.404296875, U * 0.00390625 + Y)),
                                      static_cast<half>(std::fma(V, -0.712890625, Y + U * -0.34375)),
                                      static_cast<half>(std::fma(V, -0.001953125, U * 1.7734375 + Y))};
                for (int o = 0; o < 3; ++o) {
                    // Comparing bits also tells 0 from -0, which an ordinary floating-point
                    // comparison takes as equal.
                    ASSERT_EQ(std::memcmp(&out[o * plane + k], &want[o], 2), 0) << x << "," << y << " channel " << o;
                }
            }
        }
    }
}

TEST_F(ColorFormatTest, VectorConversionsMatchTheirFormulas)
{
    // The luma row adds up to 512, that is 1.0, and both chroma rows to 0, so a grey pixel keeps
    // its level and gets neutral chroma.
    const TagStRgB2YuvReg fwd = {{153, 301, 58, -86, -170, 256, 256, -214, -42}, {3, -5, 7}};
    // 2^22 * 255 is 1069547520, still within an int, so the reference formula below stays valid
    // for this matrix too.
    const TagStRgB2YuvReg huge = {{1 << 22, -300, 58, -86, -170, 256, 256, -214, -(1 << 21)}, {0, 0, 0}};
    const TagStYuV2RgbReg inv = {{512, 0, 718, 512, -176, -366, 512, 907, 0}};
    const int cc[9] = {1300, -200, -76, -150, 1250, -76, -30, -300, 1354};
    // 40000 * 65535 is 2621400000, more than a signed 32-bit lane holds, so this matrix needs the
    // wider sums. In cc each row adds up to 1024, which keeps greys unchanged.
    const int ccHuge[9] = {40000, -200, -76, -150, 1250, -76, -30, -300, 1354};
    for (const PlaneCase& c : PlaneCases(70)) {
        const int w = c.width;
        const int h = c.height;
        const int stride = w + c.pad;
        const size_t n = static_cast<size_t>(w) * h;
        const size_t plane = static_cast<size_t>(stride) * h;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " pad " << c.pad);
        /* 8-bit register conversions on packed planes. */
        for (const TagStRgB2YuvReg* reg : {&fwd, &huge}) {
            auto rgb = RandomPlane<uint8_t>(3 * n, w * 3 + h, 255);
            std::vector<uint8_t> yuv(3 * n, 1);
            ASSERT_EQ(RGB2YUV_U8(rgb.data(), rgb.data() + n, rgb.data() + 2 * n, yuv.data(), yuv.data() + n,
                                 yuv.data() + 2 * n, w, h, reg),
                      0);
            for (size_t k = 0; k < n; ++k) {
                const int R = rgb[k], G = rgb[n + k], B = rgb[2 * n + k];
                for (int o = 0; o < 3; ++o) {
                    const int32_t* m = reg->matrix + 3 * o;
                    const int s = m[0] * R + m[1] * G + m[2] * B + 256;
                    const int want = RefClamp(reg->offset[o] + (o == 0 ? 0 : 128) + RefRightSft(s, 9), 0, 255);
                    ASSERT_EQ(yuv[o * n + k], want) << "RGB2YUV_U8 " << o << " at " << k;
                }
            }
            std::vector<uint8_t> back(3 * n, 1);
            ASSERT_EQ(YUV2RGB_U8(rgb.data(), rgb.data() + n, rgb.data() + 2 * n, back.data(), back.data() + n,
                                 back.data() + 2 * n, w, h, &inv),
                      0);
            for (size_t k = 0; k < n; ++k) {
                const int Y = rgb[k], U = rgb[n + k] - 128, V = rgb[2 * n + k] - 128;
                for (int o = 0; o < 3; ++o) {
                    const int32_t* m = inv.matrix + 3 * o;
                    ASSERT_EQ(back[o * n + k], RefClamp(RefRightSft(m[0] * Y + m[1] * U + m[2] * V + 256, 9), 0, 255))
                        << "YUV2RGB_U8 " << o << " at " << k;
                }
            }
        }
        /* 16-bit planes with their stride; bytes past the width stay. */
        auto rgb16 = RandomPlane<uint16_t>(3 * plane, w * 5 + h, 16383);
        // Every eleventh sample is set to the 14-bit maximum, so the extremes turn up at changing
        // lanes.
        for (size_t k = 0; k < rgb16.size(); k += 11) {
            rgb16[k] = 16383;
        }
        std::vector<uint16_t> yuv16(3 * plane, 0x5A5A), rgbOut(3 * plane, 0x5A5A);
        ASSERT_EQ(RGB2YUV(rgb16.data(), rgb16.data() + plane, rgb16.data() + 2 * plane, yuv16.data(),
                          yuv16.data() + plane, yuv16.data() + 2 * plane, w, h, stride, 14, &fwd),
                  0);
        ASSERT_EQ(YUV2RGB(rgb16.data(), rgb16.data() + plane, rgb16.data() + 2 * plane, rgbOut.data(),
                          rgbOut.data() + plane, rgbOut.data() + 2 * plane, w, h, stride, 14, &inv),
                  0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < stride; ++x) {
                const size_t k = static_cast<size_t>(y) * stride + x;
                if (x >= w) {
                    for (int o = 0; o < 3; ++o) {
                        ASSERT_EQ(yuv16[o * plane + k], 0x5A5A);
                        ASSERT_EQ(rgbOut[o * plane + k], 0x5A5A);
                    }
                    continue;
                }
                const float R = rgb16[k], G = rgb16[plane + k], B = rgb16[2 * plane + k];
                // Kept in single precision and in this order of operations, since a different
                // grouping can change the last bit and so the rounded integer.
                const float fy = std::fma(B, 0.114f, std::fma(R, 0.299f, G * 0.587f));
                const float fu = std::fma(B, 0.5f, std::fma(R, -0.168736f, G * -0.331264f));
                const float fv = std::fma(B, -0.081312f, std::fma(R, 0.5f, G * -0.418688f));
                // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The sum is formed
                // in double because in float the largest value below 0.5 plus 0.5 rounds up to 1.
                auto away = [](float f) {
                    const double d = f;
                    return d > 0.0 ? static_cast<int>(d + 0.5) : -static_cast<int>(0.5 - d);
                };
                // Luma has no negative weight, so adding 0.5 and truncating is enough. The 3 here
                // and the -5 and 7 below are the offsets of fwd, and 8192 is the chroma centre at
                // depth 14.
                ASSERT_EQ(yuv16[k], RefClamp(3 + static_cast<int>(static_cast<double>(fy) + 0.5), 0, 16383));
                ASSERT_EQ(yuv16[plane + k], RefClamp(8192 - 5 + away(fu), 0, 16383));
                ASSERT_EQ(yuv16[2 * plane + k], RefClamp(8192 + 7 + away(fv), 0, 16383));
                const int Y = rgb16[k], U = rgb16[plane + k] - 8192, V = rgb16[2 * plane + k] - 8192;
                for (int o = 0; o < 3; ++o) {
                    const int32_t* m = inv.matrix + 3 * o;
                    ASSERT_EQ(rgbOut[o * plane + k],
                              RefClamp(RefRightSft(m[0] * Y + m[1] * U + m[2] * V + 256, 9), 0, 16383));
                }
            }
        }
        /* Half planes: single precision forwards, double backwards. */
        std::vector<half> hin(3 * plane), hout(3 * plane, static_cast<half>(7.0f)), hback(3 * plane);
        auto bits = RandomPlane<uint16_t>(3 * plane, w * 9 + h, 4096);
        for (size_t k = 0; k < hin.size(); ++k) {
            hin[k] = static_cast<half>(static_cast<float>(bits[k]) / 2048.0f - 0.5f);
            // Groups of three samples alternate between the modest range and arbitrary magnitudes,
            // so both kinds stand side by side within a vector.
            if ((k / 3) % 2 == 1) {
                /* Finite halves of every magnitude: sums that single
                 * precision cannot hold exactly. */
                const uint16_t b = static_cast<uint16_t>((bits[k] * 40503u) & 0x77FFu);
                std::memcpy(&hin[k], &b, sizeof(b));
            }
        }
        RGB2YUVFloat(hin.data(), hout.data(), w, h, stride);
        YUV2RGBFloat(hin.data(), hback.data(), w, h, stride);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t k = static_cast<size_t>(y) * stride + x;
                const float R = hin[k], G = hin[plane + k], B = hin[2 * plane + k];
                // The forward sums are rounded to float at each step and then to half. The inverse
                // below works in double, and mixing up the two precisions would change bits.
                const half fy = static_cast<half>(std::fma(B, 0.114f, std::fma(R, 0.299f, G * 0.587f)));
                const half fu = static_cast<half>(std::fma(B, 0.5f, std::fma(R, -0.168736f, G * -0.331264f)));
                const half fv = static_cast<half>(std::fma(B, -0.081312f, std::fma(R, 0.5f, G * -0.418688f)));
                ASSERT_EQ(std::memcmp(&hout[k], &fy, 2), 0) << x << "," << y;
                ASSERT_EQ(std::memcmp(&hout[plane + k], &fu, 2), 0) << x << "," << y;
                ASSERT_EQ(std::memcmp(&hout[2 * plane + k], &fv, 2), 0) << x << "," << y;
                const double Yd = static_cast<float>(hin[k]), Ud = static_cast<float>(hin[plane + k]),
                             Vd = static_cast<float>(hin[2 * plane + k]);
                const half r = static_cast<half>(std::fma(Vd, 1.404296875, Ud * 0.00390625 + Yd));
                const half g = static_cast<half>(std::fma(Vd, -0.712890625, Yd + Ud * -0.34375));
                const half b = static_cast<half>(std::fma(Vd, -0.001953125, Ud * 1.7734375 + Yd));
                ASSERT_EQ(std::memcmp(&hback[k], &r, 2), 0) << x << "," << y;
                ASSERT_EQ(std::memcmp(&hback[plane + k], &g, 2), 0) << x << "," << y;
                ASSERT_EQ(std::memcmp(&hback[2 * plane + k], &b, 2), 0) << x << "," << y;
            }
        }
        /* Colour correction, planar and interleaved, in range and not. */
        for (const int* m : {cc, ccHuge}) {
            for (bool interleaved : {false, true}) {
                // Samples cover 16 bits while the depth passed is 14, so many results meet the
                // limit of 16383.
                auto img = RandomPlane<uint16_t>(3 * plane, w * 13 + h, 65535);
                auto out = img;
                RgbColorCorrect(out.data(), m, w, h, stride, 14, interleaved);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const size_t k = static_cast<size_t>(y) * stride + x;
                        size_t at[3];
                        for (int ch = 0; ch < 3; ++ch) {
                            at[ch] = interleaved ? k * 3 + ch : ch * plane + k;
                        }
                        for (int o = 0; o < 3; ++o) {
                            int64_t s = int64_t{m[3 * o]} * img[at[0]] + int64_t{m[3 * o + 1]} * img[at[1]] +
                                        int64_t{m[3 * o + 2]} * img[at[2]];
                            s = std::min<int64_t>(std::max<int64_t>(s, 0) >> 10, 16383);
                            ASSERT_EQ(out[at[o]], s) << (interleaved ? "interleaved " : "planar ") << x << "," << y;
                        }
                    }
                }
            }
        }
        /* Bit depths. */
        auto d = RandomPlane<uint16_t>(3 * n, w + h * 3, 65535);
        auto d8 = d;
        int depth = 0;
        ASSERT_EQ(RGB10TO8BIT(d8.data(), d8.data() + n, d8.data() + 2 * n, w, h, &depth), 0);
        auto d10 = d;
        ASSERT_EQ(RGB8TO10BIT(d10.data(), d10.data() + n, d10.data() + 2 * n, w, h, &depth), 0);
        auto d12 = d;
        ASSERT_EQ(RAW12TO10BIT(d12.data(), w, h, &depth), 0);
        for (size_t k = 0; k < 3 * n; ++k) {
            // The addition is done in int: 65535 + 2 shifted by 2 is 16384 and clamps to 255. In
            // 16 bits the sum would wrap to 1 and give 0.
            ASSERT_EQ(d8[k], std::min((d[k] + 2) >> 2, 255));
            // Going up wraps and does not saturate: 16384 << 2 is 65536, which becomes 0 in 16
            // bits.
            ASSERT_EQ(d10[k], static_cast<uint16_t>(d[k] << 2));
            // The raw conversion was given a single plane of w * h samples, so only the first n
            // can be compared.
            if (k < n) {
                ASSERT_EQ(d12[k], d[k] >> 2);
            }
        }
    }
}

/* The expanding chroma steps in place against their definitions, and NV12
 * to planar RGB against its formula, over sizes around the vector widths. */
TEST_F(ColorFormatTest, VectorChromaExpansionAndNv12MatchTheirFormulas)
{
    for (const PlaneCase& c : PlaneCases(70)) {
        // An odd pad makes the width odd, and the chroma width then rounds down. The height is
        // even, so the rows always pair up.
        const int w = c.width * 2 + (c.pad % 2);
        const int h = c.height * 2;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const int cw = w / 2;
        /* 4:2:0 to 4:2:2: rows. */
        auto in = RandomPlane<uint16_t>(static_cast<size_t>(cw) * h, w * 3 + h, 1023);
        std::vector<uint16_t> u(static_cast<size_t>(cw) * h + 4);
        // Only the upper half holds input rows; the lower half starts as zeros and has to be
        // filled by the expansion.
        std::copy(in.begin(), in.begin() + static_cast<size_t>(cw) * (h / 2), u.begin());
        std::vector<uint16_t> v(u);
        ASSERT_EQ(YUV420TO422(nullptr, u.data(), v.data(), w, h), 0);
        for (int d = 0; d < h; ++d) {
            for (int x = 0; x < cw; ++x) {
                const int a = in[static_cast<size_t>(d / 2) * cw + x];
                int want = a;
                // For h = 4 the output rows come from input row 0, the mean of 0 and 1, row 1, and
                // row 1 again, because the last row has no successor.
                if (d % 2 == 1 && d != h - 1) {
                    want = (a + in[static_cast<size_t>(d / 2 + 1) * cw + x] + 1) >> 1;
                }
                ASSERT_EQ(u[static_cast<size_t>(d) * cw + x], want) << "420 " << x << "," << d;
            }
        }
        /* 4:2:2 to 4:4:4: columns (the input rows of cw, the outputs of w). */
        std::vector<uint16_t> p(static_cast<size_t>(w) * h + 4, 0);
        std::copy(in.begin(), in.begin() + static_cast<size_t>(cw) * h, p.begin());
        // The call overwrites its input, so the expected values need this copy.
        const std::vector<uint16_t> orig(p);
        std::vector<uint16_t> q(p);
        ASSERT_EQ(YUV422TO444(nullptr, p.data(), q.data(), w, h), 0);
        for (int r = 0; r < h; ++r) {
            const uint16_t* row = orig.data() + static_cast<size_t>(r) * cw;
            for (int x = 0; x < w; ++x) {
                int want = row[x / 2];
                // The same rule along a row: for w = 4 the columns are sample 0, the mean of 0 and
                // 1, sample 1, and sample 1 again.
                if (x % 2 == 1 && x != w - 1) {
                    want = (row[x / 2] + row[x / 2 + 1] + 1) >> 1;
                }
                ASSERT_EQ(p[static_cast<size_t>(r) * w + x], want) << "422 " << x << "," << r;
            }
        }
        /* NV12 with rows of stride bytes. */
        const int nw = c.width + 1;
        // Rounds the width up to even before adding the pad, because a chroma row holds whole U, V
        // pairs: 5 pixels need 6 bytes.
        const int stride = nw + (nw % 2) + c.pad;
        auto frame = RandomPlane<uint8_t>(static_cast<size_t>(stride) * h * 3 / 2, nw * 7 + h, 255);
        std::vector<uint8_t> rgb(static_cast<size_t>(nw) * h * 3, 1);
        ASSERT_EQ(NV12ToRgbPlanar(frame.data(), rgb.data(), nw, h, stride), 0);
        const size_t ps = static_cast<size_t>(nw) * h;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < nw; ++x) {
                const int Y = frame[static_cast<size_t>(y) * stride + x];
                // Chroma starts after h luma rows, and one of its rows, also stride bytes long,
                // serves two rows of pixels.
                const uint8_t* uv = frame.data() + static_cast<size_t>(h) * stride + static_cast<size_t>(y / 2) * stride;
                // Clearing the lowest bit finds the pair shared by two columns: x = 4 and x = 5
                // both take U from byte 4 and V from byte 5.
                const int U = uv[x & ~1] - 128;
                const int V = uv[(x & ~1) + 1] - 128;
                const size_t k = static_cast<size_t>(y) * nw + x;
                ASSERT_EQ(rgb[k], RefClamp(Y + RefRightSft(V * 1403 + 512, 10), 0, 255)) << x << "," << y;
                // The coefficients have 10 fraction bits and 512 is the rounding half. For green
                // the shifted sum is subtracted from Y, so the rounding happens before the sign is
                // turned; negating the coefficients instead would give other results.
                ASSERT_EQ(rgb[ps + k], RefClamp(Y - RefRightSft(U * 345 + V * 714 + 512, 10), 0, 255));
                ASSERT_EQ(rgb[2 * ps + k], RefClamp(Y + RefRightSft(U * 1774 + 512, 10), 0, 255));
            }
        }
    }
}
