#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imgproc/resize_internal.h"
#include "imgproc/scale_test_util.h"
#include "quilex/half.h"
#include "quilex/imgproc/resize.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

using scaletest::RandomPlane;

namespace {

class ResizeTest : public quilex::test::AllocatorTest {};

template <typename T>
T At(const std::vector<T>& v, int stride, int y, int x)
{
    return v[static_cast<size_t>(y) * stride + x];
}

}  // namespace

/* Equal sizes reproduce the source, except the bottom-right pixel of the
 * edge-split rules (and of ResizeImageU16): the last destination row limits
 * its index to width - 2 for every column, the last included, with fraction
 * u - (int)u = 0 there, so that pixel is source (h - 1, w - 2). */
TEST_F(ResizeTest, EqualSizesReproduceTheSource)
{
    const int w = 13;
    const int h = 7;
    const int s = 16;
    auto u8 = RandomPlane<uint8_t>(s * h, 1, 255);
    auto u16 = RandomPlane<uint16_t>(3 * s * h, 2, 65535);
    std::vector<half> f16(3 * s * h);
    for (size_t i = 0; i < f16.size(); ++i) {
        f16[i] = static_cast<half>((static_cast<int>(u16[i]) - 30000) / 4096.0f);
    }
    auto sameU8 = [&](const std::vector<uint8_t>& out) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int sx = (y == h - 1 && x == w - 1) ? w - 2 : x;
                ASSERT_EQ(At(out, s, y, x), At(u8, s, y, sx)) << y << "," << x;
            }
        }
    };
    std::vector<uint8_t> o8(s * h, 0);
    ResizeImage(u8.data(), o8.data(), w, h, s, w, h, s);
    sameU8(o8);
    std::fill(o8.begin(), o8.end(), 0);
    ResizeImageBlinear(u8.data(), o8.data(), w, h, s, w, h, s);
    sameU8(o8);

    std::vector<uint16_t> o16(3 * s * h, 0);
    auto sameU16 = [&](int planes, bool edgeSplit) {
        for (int p = 0; p < planes; ++p) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int sx = (edgeSplit && y == h - 1 && x == w - 1) ? w - 2 : x;
                    const size_t base = static_cast<size_t>(p) * s * h + static_cast<size_t>(y) * s;
                    ASSERT_EQ(o16[base + x], u16[base + sx]) << p << ":" << y << "," << x;
                }
            }
        }
    };
    ResizeImageSingleU16(u16.data(), o16.data(), w, h, s, w, h, s);
    sameU16(1, true);
    ResizeImageSingleNewU16(u16.data(), o16.data(), w, h, s, w, h, s, 0.0f);
    sameU16(1, false);
    ResizeImageRgbU16(u16.data(), o16.data(), w, h, s, w, h, s, false);
    sameU16(3, false);
    EXPECT_EQ(ResizeImageU16(u16.data(), o16.data(), w, h, s, w, h, s, 1), QX_SUCCESS);
    sameU16(1, true);
    /* Interleaved: 5 pixels of 3 channels per row, stride 5. */
    ResizeImageRgbU16(u16.data(), o16.data(), 5, h, 5, 5, h, 5, true);
    for (int i = 0; i < 5 * h * 3; ++i) {
        ASSERT_EQ(o16[i], u16[i]) << i;
    }
    EXPECT_EQ(ResizeImageU16(u16.data(), o16.data(), 5, h, 5, 5, h, 5, 3), QX_SUCCESS);
    for (int i = 0; i < 5 * h * 3; ++i) {
        const int pixel = i / 3;
        const int src = (pixel == 5 * h - 1) ? i - 3 : i;
        ASSERT_EQ(o16[i], u16[src]) << i;
    }

    std::vector<half> oh(3 * s * h, static_cast<half>(0.0f));
    ResizeImageSingleNew(f16.data(), oh.data(), w, h, s, w, h, s);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(static_cast<float>(At(oh, s, y, x)), static_cast<float>(At(f16, s, y, x)));
        }
    }
    ResizeImageRgb(f16.data(), oh.data(), w, h, s, w, h, s);
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const size_t i = static_cast<size_t>(p) * s * h + static_cast<size_t>(y) * s + x;
                ASSERT_EQ(static_cast<float>(oh[i]), static_cast<float>(f16[i]));
            }
        }
    }
}

TEST_F(ResizeTest, CornerMappingPointSamplesAndLastRowRule)
{
    std::vector<uint8_t> src(16);
    for (int i = 0; i < 16; ++i) {
        src[i] = static_cast<uint8_t>(10 * i);
    }
    std::vector<uint8_t> dst(4, 0);
    ResizeImage(src.data(), dst.data(), 4, 4, 4, 2, 2, 2);
    /* (0,0) = src(0,0); (0,1) = src row 0 column 2; row 1 from source row 3. */
    EXPECT_EQ(dst, (std::vector<uint8_t>{0, 20, 120, 140}));

    /* Exact factor 4: every pixel copies (4i, 4j), the last row copies the
     * last source row. */
    auto big = RandomPlane<uint8_t>(16 * 12, 5, 255);
    std::vector<uint8_t> q(4 * 3);
    ResizeImage(big.data(), q.data(), 16, 12, 16, 4, 3, 4);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            const int sy = i == 2 ? 11 : 4 * i;
            ASSERT_EQ(q[i * 4 + j], big[sy * 16 + 4 * j]) << i << "," << j;
        }
    }

    /* Destination of height 1: the last source row resampled. */
    std::vector<uint8_t> one(2, 0);
    ResizeImage(src.data(), one.data(), 4, 4, 4, 2, 1, 2);
    EXPECT_EQ(one, (std::vector<uint8_t>{120, 140}));
}

TEST_F(ResizeTest, UpscalingKeepsTheFractionBeyondTheLimitedIndex)
{
    /* Width 2 to 4: column 2 has u = 1.0, index limited to 0, fraction 0:
     * column 0 of the source. Column 1: u = 0.5, blend of 0 and 100. */
    const uint8_t src[4] = {0, 100, 0, 100};
    std::vector<uint8_t> dst(4 * 4, 0xEE);
    ResizeImage(src, dst.data(), 2, 2, 2, 4, 4, 4);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 50);
    EXPECT_EQ(dst[2], 0);
    /* Last column: u = 1.5, column (int)u = 1 without limit. */
    EXPECT_EQ(dst[3], 100);
}

TEST_F(ResizeTest, IntegerResultsAreTruncated)
{
    /* u = 1 * 0.9f: 254 * (1 - 0.9) + 0.9 * 255 = 254.9 is stored as 254. */
    std::vector<uint8_t> src(9 * 2, 255);
    src[0] = 254;
    src[9] = 254;
    std::vector<uint8_t> dst(10 * 2, 0);
    ResizeImage(src.data(), dst.data(), 9, 2, 9, 10, 2, 10);
    EXPECT_EQ(dst[1], 254);
    EXPECT_EQ(dst[10 + 1], 254);
}

TEST_F(ResizeTest, CentreMappingHalvingAveragesBlocks)
{
    const int w = 16;
    const int h = 12;
    auto src = RandomPlane<uint8_t>(w * h, 11, 255);
    std::vector<uint8_t> dst(8 * 6, 0);
    ResizeImageBlinear(src.data(), dst.data(), w, h, w, 8, 6, 8);
    auto s = [&](int y, int x) { return static_cast<int>(src[y * w + x]); };
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 8; ++j) {
            int expect;
            if (i == 5) {
                expect = (s(h - 1, 2 * j) + s(h - 1, 2 * j + 1)) >> 1;
            } else if (j == 7) {
                expect = (s(2 * i, w - 2) + s(2 * i + 1, w - 2)) >> 1;
            } else {
                expect = (s(2 * i, 2 * j) + s(2 * i, 2 * j + 1) + s(2 * i + 1, 2 * j) + s(2 * i + 1, 2 * j + 1)) >> 2;
            }
            ASSERT_EQ(dst[i * 8 + j], expect) << i << "," << j;
        }
    }
}

/* OpenCV's bilinear resize uses the same pixel-centre mapping with 11-bit
 * fixed-point weights and rounds; where both rules blend the same pair (all
 * but the last row and column, which follow rules of their own here, and
 * the upscaled columns or rows whose coordinate reaches the last source
 * column or row, where the fraction is not taken from the limited index)
 * it agrees within 1. */
TEST_F(ResizeTest, CentreMappingInteriorAgreesWithOpenCv)
{
    const struct {
        int sw, sh, dw, dh;
    } cases[] = {{37, 29, 20, 13}, {64, 48, 100, 70}, {50, 50, 17, 33}, {9, 7, 31, 23}};
    for (const auto& c : cases) {
        auto src = RandomPlane<uint8_t>(c.sw * c.sh, c.sw, 255);
        cv::Mat in(c.sh, c.sw, CV_8UC1, src.data());
        cv::Mat ref;
        cv::resize(in, ref, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_LINEAR);
        std::vector<uint8_t> dst(c.dw * c.dh);
        ResizeImageBlinear(src.data(), dst.data(), c.sw, c.sh, c.sw, c.dw, c.dh, c.dw);
        const float sx = static_cast<float>(c.sw) / static_cast<float>(c.dw);
        const float sy = static_cast<float>(c.sh) / static_cast<float>(c.dh);
        int compared = 0;
        for (int i = 0; i + 1 < c.dh; ++i) {
            for (int j = 0; j + 1 < c.dw; ++j) {
                if ((static_cast<float>(j) + 0.5f) * sx - 0.5f >= static_cast<float>(c.sw - 1) ||
                    (static_cast<float>(i) + 0.5f) * sy - 0.5f >= static_cast<float>(c.sh - 1)) {
                    continue;
                }
                ++compared;
                ASSERT_LE(std::abs(dst[i * c.dw + j] - ref.at<uint8_t>(i, j)), 1)
                    << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " at " << i << "," << j;
            }
        }
        EXPECT_GT(compared, (c.dw - 3) * (c.dh - 3) / 2);
    }
}

TEST_F(ResizeTest, SaturatingWeightsWithOffset)
{
    std::vector<uint16_t> src(8 * 2);
    for (int i = 0; i < 16; ++i) {
        src[i] = static_cast<uint16_t>(1000 * (i % 8) + 7);
    }
    std::vector<uint16_t> dst(16 * 4, 0);
    ResizeImageSingleNewU16(src.data(), dst.data(), 8, 2, 8, 16, 4, 16, 0.5f);
    /* sx = 0.5: columns 0 and 1 have j * sx <= 0.5, so u = 0. */
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(dst[1], 7);
    EXPECT_EQ(dst[2], 507);  /* u = 0.5 */
    /* Column 15: u = 7.0, index limited to 6, fraction saturates at 1. */
    EXPECT_EQ(dst[15], 7007);
    /* A negative offset pushes coordinates beyond the last column and row:
     * they give exactly that column and row. */
    std::vector<uint16_t> far(16 * 4, 0);
    ResizeImageSingleNewU16(src.data(), far.data(), 8, 2, 8, 16, 4, 16, -1.0e9f);
    EXPECT_EQ(far, std::vector<uint16_t>(far.size(), src[15]));
    std::vector<uint16_t> untouched(16 * 4, 3);
    ResizeImageSingleNewU16(src.data(), untouched.data(), 8, 2, 8, 16, 4, 16, std::nanf(""));
    EXPECT_EQ(untouched, std::vector<uint16_t>(untouched.size(), 3));
    /* Offset 0: the last column is the last source column exactly. */
    ResizeImageSingleNewU16(src.data(), dst.data(), 8, 2, 8, 3, 4, 16, 0.0f);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(dst[3 * 16 + 0], 7);
}

TEST_F(ResizeTest, ChannelLayoutsAgreeWithSinglePlanes)
{
    const int sw = 11;
    const int sh = 9;
    const int ss = 12;
    const int dw = 17;
    const int dh = 5;
    const int ds = 19;
    auto planar = RandomPlane<uint16_t>(3 * ss * sh, 21, 65535);
    std::vector<uint16_t> inter(3 * ss * sh);
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < ss * sh; ++k) {
            inter[k * 3 + c] = planar[c * ss * sh + k];
        }
    }
    std::vector<uint16_t> single(ds * dh);
    std::vector<uint16_t> outPlanar(3 * ds * dh, 0);
    std::vector<uint16_t> outInter(3 * ds * dh, 0);
    std::vector<uint16_t> outU16(3 * ds * dh, 0);
    std::vector<uint16_t> outU16One(ds * dh, 0);
    ResizeImageRgbU16(planar.data(), outPlanar.data(), sw, sh, ss, dw, dh, ds, false);
    ResizeImageRgbU16(inter.data(), outInter.data(), sw, sh, ss, dw, dh, ds, true);
    ASSERT_EQ(ResizeImageU16(inter.data(), outU16.data(), sw, sh, ss, dw, dh, ds, 3), QX_SUCCESS);
    for (int c = 0; c < 3; ++c) {
        ResizeImageSingleNewU16(planar.data() + c * ss * sh, single.data(), sw, sh, ss, dw, dh, ds, 0.0f);
        ASSERT_EQ(ResizeImageU16(planar.data() + c * ss * sh, outU16One.data(), sw, sh, ss, dw, dh, ds, 1),
                  QX_SUCCESS);
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                const int k = y * ds + x;
                ASSERT_EQ(outPlanar[c * ds * dh + k], single[k]);
                ASSERT_EQ(outInter[k * 3 + c], single[k]);
                ASSERT_EQ(outU16[k * 3 + c], outU16One[k]);
            }
        }
    }
}

TEST_F(ResizeTest, FourCaseEdgesOfResizeImageU16)
{
    /* 2 x 2 source upscaled to 4 x 4 (sx = sy = 0.5). */
    const uint16_t src[4] = {0, 400, 800, 1200};
    std::vector<uint16_t> dst(16, 0);
    ASSERT_EQ(ResizeImageU16(src, dst.data(), 2, 2, 2, 4, 4, 4, 1), QX_SUCCESS);
    /* Row 0: u = 0, 0.5 bilinear; u = 1.0 reaches the last column: vertical
     * lerp in column 1 with fy = 0; last column x = (int)(0.5 * 3) = 1. */
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 200);
    EXPECT_EQ(dst[2], 400);
    EXPECT_EQ(dst[3], 400);
    /* Row 2: v = 1.0 reaches the last row: horizontal lerp in row 1. */
    EXPECT_EQ(dst[8], 800);
    EXPECT_EQ(dst[9], 1000);
    /* Both at the edge: the bottom-right 2 x 2 block with fx = fy = 0. */
    EXPECT_EQ(dst[10], 0);
    /* Last column of row 2: rows min(1, 0) = 0 and 1, fy = 0: source (0, 1). */
    EXPECT_EQ(dst[11], 400);
    /* Last row: source row 1, x0 = min(ix, 0). */
    EXPECT_EQ(dst[12], 800);
    EXPECT_EQ(dst[13], 1000);
    EXPECT_EQ(dst[14], 800);
    EXPECT_EQ(dst[15], 1000);
}

TEST_F(ResizeTest, HalfResultsAreNotClamped)
{
    std::vector<half> src(4 * 4);
    for (int i = 0; i < 16; ++i) {
        src[i] = static_cast<half>(i % 2 == 0 ? -2.5f : 3.75f);
    }
    std::vector<half> dst(2 * 2);
    ResizeImageSingleNew(src.data(), dst.data(), 4, 4, 4, 2, 2, 2);
    EXPECT_EQ(static_cast<float>(dst[0]), -2.5f);
    EXPECT_EQ(static_cast<float>(dst[1]), -2.5f);  /* u = 2: column 2 */
    std::vector<half> wide(3 * 2);
    ResizeImageSingleNew(src.data(), wide.data(), 4, 4, 4, 3, 2, 3);
    /* u = 4/3: -2.5 * (1 - 1/3) + 3.75 / 3 = -0.4166..., stored as half. */
    const float f = 4.0f / 3.0f - 1.0f;
    const float expect = static_cast<float>(static_cast<half>(std::fma(3.75f, 1.0f - f, f * -2.5f)));
    EXPECT_EQ(static_cast<float>(wide[1]), expect);
}

TEST_F(ResizeTest, RefusesSizesThatLeaveTheBuffers)
{
    std::vector<uint8_t> src(16, 9);
    std::vector<uint8_t> dst(16, 7);
    ResizeImage(src.data(), dst.data(), 1, 4, 4, 2, 2, 2);
    ResizeImageBlinear(src.data(), dst.data(), 4, 1, 4, 2, 2, 2);
    ResizeImage(src.data(), dst.data(), 4, 4, 4, 0, 2, 2);
    ResizeImage(src.data(), dst.data(), 4, 4, 3, 2, 2, 2);
    ResizeImage(nullptr, dst.data(), 4, 4, 4, 2, 2, 2);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 7));
    EXPECT_TRUE(LogContains("invalid size: source 1 x 4 stride 4, destination 2 x 2 stride 2."));

    std::vector<uint16_t> s16(16, 9);
    std::vector<uint16_t> d16(16, 7);
    EXPECT_EQ(ResizeImageU16(s16.data(), d16.data(), 4, 4, 4, 2, 2, 2, 2), QX_ERR_PARAM);
    EXPECT_EQ(ResizeImageU16(s16.data(), d16.data(), 1, 4, 4, 2, 2, 2, 1), QX_ERR_PARAM);
    FailNextAllocations(1);
    EXPECT_EQ(ResizeImageU16(s16.data(), d16.data(), 4, 4, 4, 2, 2, 2, 1), QX_ERR_ALLOC);
    EXPECT_EQ(d16, std::vector<uint16_t>(16, 7));
}

namespace {

template <typename T>
std::vector<T> ResizeInput(size_t n, uint32_t seed)
{
    if constexpr (std::is_same<T, half>::value) {
        auto bits = RandomPlane<uint16_t>(n, seed, 8192);
        std::vector<half> v(n);
        for (size_t i = 0; i < n; ++i) {
            v[i] = static_cast<half>(static_cast<float>(bits[i]) / 1024.0f - 2.0f);
        }
        return v;
    } else {
        auto v = RandomPlane<T>(n, seed, sizeof(T) == 1 ? 255u : 65535u);
        for (size_t i = 0; i < n; i += 5) {
            v[i] = sizeof(T) == 1 ? T(255) : T(65535);
        }
        return v;
    }
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

/* The vector forms of every rule give the scalar rule's values: shrinking
 * and enlarging by assorted factors (the table lookups of 16 and 32 bytes
 * and the lane-by-lane gathers), destinations of one row or column, padded
 * rows, three interleaved channels; nothing is written past the width. */
TEST_F(ResizeTest, VectorFormsMatchTheScalarRules)
{
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{2, 2, 1, 1},   {2, 2, 7, 5},    {3, 9, 40, 2},   {17, 13, 5, 4},   {40, 30, 111, 83},
                          {100, 61, 36, 22}, {64, 64, 17, 17}, {37, 5, 1, 9},  {130, 20, 29, 3}, {9, 31, 129, 64},
                          {250, 40, 41, 7}};
    uint32_t seed = 500;
    for (const Case& c : cases) {
        for (int pad : {0, 3}) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " pad " << pad);
            const int ss = c.sw + pad;
            const int ds = c.dw + pad;
            const size_t sn = static_cast<size_t>(ss) * c.sh * 3;
            const size_t dn = static_cast<size_t>(ds) * c.dh * 3;
            auto s8 = ResizeInput<uint8_t>(sn, seed++);
            auto s16 = ResizeInput<uint16_t>(sn, seed++);
            auto sh = ResizeInput<half>(sn, seed++);
            for (bool centre : {false, true}) {
                std::vector<uint8_t> a(dn, 7), b(dn, 7);
                QxImgproc::ResizeEdgeSplitScalar(s8.data(), a.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, centre);
                if (centre) {
                    ResizeImageBlinear(s8.data(), b.data(), c.sw, c.sh, ss, c.dw, c.dh, ds);
                } else {
                    ResizeImage(s8.data(), b.data(), c.sw, c.sh, ss, c.dw, c.dh, ds);
                }
                ASSERT_TRUE(SameBits(a, b)) << "edge split 8-bit, centre " << centre;
            }
            std::vector<uint16_t> a16(dn, 7), b16(dn, 7);
            QxImgproc::ResizeEdgeSplitScalar(s16.data(), a16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, false);
            ResizeImageSingleU16(s16.data(), b16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds);
            ASSERT_TRUE(SameBits(a16, b16)) << "edge split 16-bit";
            for (float offset : {0.0f, 0.5f}) {
                std::fill(a16.begin(), a16.end(), 7);
                std::fill(b16.begin(), b16.end(), 7);
                QxImgproc::ResizeSaturatingScalar(s16.data(), a16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, offset, 1);
                ResizeImageSingleNewU16(s16.data(), b16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, offset);
                ASSERT_TRUE(SameBits(a16, b16)) << "saturating 16-bit, offset " << offset;
            }
            std::fill(a16.begin(), a16.end(), 7);
            std::fill(b16.begin(), b16.end(), 7);
            QxImgproc::ResizeSaturatingScalar(s16.data(), a16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, 0.0f, 3);
            ResizeImageRgbU16(s16.data(), b16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, true);
            ASSERT_TRUE(SameBits(a16, b16)) << "saturating 16-bit interleaved";
            std::vector<half> ah(dn, static_cast<half>(7.0f)), bh(ah);
            QxImgproc::ResizeSaturatingScalar(sh.data(), ah.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, 0.0f, 1);
            ResizeImageSingleNew(sh.data(), bh.data(), c.sw, c.sh, ss, c.dw, c.dh, ds);
            ASSERT_TRUE(SameBits(ah, bh)) << "saturating half";
            for (int ch : {1, 3}) {
                std::fill(a16.begin(), a16.end(), 7);
                std::fill(b16.begin(), b16.end(), 7);
                for (int k = 0; k < ch; ++k) {
                    QxImgproc::ResizeFourCaseScalar(s16.data() + k, a16.data() + k, c.sw, c.sh, ss, c.dw, c.dh, ds, ch);
                }
                ASSERT_EQ(ResizeImageU16(s16.data(), b16.data(), c.sw, c.sh, ss, c.dw, c.dh, ds, ch), QX_SUCCESS);
                ASSERT_TRUE(SameBits(a16, b16)) << "four-case, channels " << ch;
            }
        }
    }
}

/* Without the tables the void forms still resize (with the scalar rule);
 * ResizeImageU16 reports the failure. */
TEST_F(ResizeTest, VectorFormsWithoutTablesFallBack)
{
    auto s = ResizeInput<uint8_t>(40 * 30, 9);
    std::vector<uint8_t> a(17 * 11), b(a.size());
    QxImgproc::ResizeEdgeSplitScalar(s.data(), a.data(), 40, 30, 40, 17, 11, 17, true);
    FailNextAllocations(1);
    ResizeImageBlinear(s.data(), b.data(), 40, 30, 40, 17, 11, 17);
    EXPECT_EQ(a, b);
}

namespace {

/* ref(out) and vec(out, wide) for wide true and false, into buffers of n
 * elements preset to 7, give the same bits. */
template <typename T, typename Ref, typename Vec>
void ExpectSameWideAndNarrow(size_t n, Ref ref, Vec vec, const char* what)
{
    const T preset = static_cast<T>(7.0f);
    std::vector<T> a(n, preset);
    ref(a.data());
    for (bool wide : {true, false}) {
        std::vector<T> b(n, preset);
        EXPECT_TRUE(vec(b.data(), wide)) << what;
        EXPECT_TRUE(SameBits(a, b)) << what << ", wide " << wide;
    }
}

}  // namespace

/* The 256-bit steps (x86 with AVX2) and the 128-bit ones give the scalar
 * rules' values for every destination width modulo 32 (the 8-bit blends
 * take 32, then 16 columns per step, the lookups 8 or 4) and for source
 * widths per destination column whose groups of 4 columns read windows of
 * 16 bytes (8-bit samples up to 4.6, 16-bit and half up to 2), of 32 bytes
 * (up to 10 and 4.6) or gather lane by lane (beyond), enlarging and
 * shrinking, in rows of odd strides. */
TEST_F(ResizeTest, WideAndNarrowStepsMatchTheScalarRules)
{
    namespace qx = QxImgproc;
    const float factors[] = {0.37f, 1.7f, 2.78f, 4.2f, 7.5f, 12.5f};
    uint32_t seed = 900;
    for (float factor : factors) {
        for (int dw = 33; dw <= 64; ++dw) {
            const int sw = std::max(2, static_cast<int>(std::lround(static_cast<float>(dw) * factor)));
            const int sh = factor < 1.0f ? 6 : 11;
            const int dh = factor < 1.0f ? 11 : 4;
            const int ss = sw + 3;
            const int ds = dw + 5;
            SCOPED_TRACE(testing::Message() << sw << "x" << sh << " to " << dw << "x" << dh);
            const size_t sn = static_cast<size_t>(ss) * sh * 3;
            const size_t dn = static_cast<size_t>(ds) * dh * 3;
            const auto s8 = ResizeInput<uint8_t>(sn, seed++);
            const auto s16 = ResizeInput<uint16_t>(sn, seed++);
            const auto sh16 = ResizeInput<half>(sn, seed++);
            for (bool centre : {false, true}) {
                ExpectSameWideAndNarrow<uint8_t>(
                    dn,
                    [&](uint8_t* o) { qx::ResizeEdgeSplitScalar(s8.data(), o, sw, sh, ss, dw, dh, ds, centre); },
                    [&](uint8_t* o, bool wide) {
                        return qx::ResizeEdgeSplitNeon(s8.data(), o, sw, sh, ss, dw, dh, ds, centre, wide);
                    },
                    centre ? "edge split 8-bit, centre" : "edge split 8-bit");
            }
            ExpectSameWideAndNarrow<uint16_t>(
                dn, [&](uint16_t* o) { qx::ResizeEdgeSplitScalar(s16.data(), o, sw, sh, ss, dw, dh, ds, false); },
                [&](uint16_t* o, bool wide) {
                    return qx::ResizeEdgeSplitNeon(s16.data(), o, sw, sh, ss, dw, dh, ds, false, wide);
                },
                "edge split 16-bit");
            for (int ch : {1, 3}) {
                ExpectSameWideAndNarrow<uint16_t>(
                    dn,
                    [&](uint16_t* o) {
                        qx::ResizeSaturatingScalar(s16.data(), o, sw, sh, ss, dw, dh, ds, 0.5f, ch);
                    },
                    [&](uint16_t* o, bool wide) {
                        return qx::ResizeSaturatingNeon(s16.data(), o, sw, sh, ss, dw, dh, ds, 0.5f, ch, wide);
                    },
                    ch == 1 ? "saturating 16-bit" : "saturating 16-bit interleaved");
                ExpectSameWideAndNarrow<half>(
                    dn,
                    [&](half* o) { qx::ResizeSaturatingScalar(sh16.data(), o, sw, sh, ss, dw, dh, ds, 0.0f, ch); },
                    [&](half* o, bool wide) {
                        return qx::ResizeSaturatingNeon(sh16.data(), o, sw, sh, ss, dw, dh, ds, 0.0f, ch, wide);
                    },
                    ch == 1 ? "saturating half" : "saturating half interleaved");
                ExpectSameWideAndNarrow<uint16_t>(
                    dn,
                    [&](uint16_t* o) {
                        for (int k = 0; k < ch; ++k) {
                            qx::ResizeFourCaseScalar(s16.data() + k, o + k, sw, sh, ss, dw, dh, ds, ch);
                        }
                    },
                    [&](uint16_t* o, bool wide) {
                        return qx::ResizeFourCaseNeon(s16.data(), o, sw, sh, ss, dw, dh, ds, ch, wide);
                    },
                    ch == 1 ? "four-case" : "four-case interleaved");
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}
