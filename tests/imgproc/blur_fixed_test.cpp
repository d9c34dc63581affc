/*
 * Checks the 3x3, 7x7 and 13-wide blurs in two ways: Neon passes against their scalar twins, and
 * the public filters against scalar passes or results worked out by hand. The scalar code is the
 * reference; its horizontal pass fills a temporary plane that its vertical pass then reads, and
 * several tests compare that plane as well as the final one. Comparisons are exact, with no
 * tolerance even for floats. Random planes take explicit seeds, and failure tests arm an
 * allocation failure or capture the log around the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gauss_test_util.h"
#include "hilog/log_capture.h"
#include "imgproc/blur_fixed_internal.h"
#include "quilex/imgproc/blur_fixed.h"
#include "quilex/status.h"

using gauss_test::RandomFloatPlane;
using gauss_test::RandomPlane;

namespace {

class BlurFixedTest : public gauss_test::AllocatorFixture {};

struct Size {
    int w;
    int h;
};

// The sizes start at the 3x3 minimum of 2 and lie on and around multiples of 8 and 16, so that
// vector loops meet different tails. Entries below 6 reach only the 3-wide passes.
const std::vector<Size> kSizes = {{2, 2},  {3, 2},  {2, 5},  {6, 6},   {7, 6},   {8, 8},  {9, 7},
                                  {13, 13}, {15, 14}, {16, 9}, {17, 17}, {25, 13}, {33, 20}, {64, 3}};

// Compares representations, not values: 0.0 and -0.0 differ here, and identical NaNs match. The
// size test comes first so that memcmp never reads past the shorter vector.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(BlurFixedTest, NeonMatchesScalarBitExactly)
{
    uint32_t seed = 1;
    for (const auto& s : kSizes) {
        // A pad of 3 makes the stride wider than the row, which exposes code that mixes up the
        // two.
        for (int pad : {0, 3}) {
            const int st = s.w + pad;
            {
                auto src = RandomFloatPlane(st, s.h, seed++);
                // All outputs start at zero and are compared over the full stride, so a write into
                // the padding by just one of the versions fails too.
                std::vector<float> t1(src.size(), 0.0f), t2(t1), d1(t1), d2(t1);
                QXImg::Blur3F32HorizontalScalar(src.data(), st, t1.data(), st, s.w, s.h);
                QXImg::Blur3F32HorizontalNeon(src.data(), st, t2.data(), st, s.w, s.h);
                ASSERT_TRUE(SameBits(t1, t2)) << s.w << "x" << s.h;
                QXImg::Blur3F32VerticalScalar(t1.data(), st, d1.data(), st, s.w, s.h);
                // Both vertical passes read the scalar horizontal result, so a fault in one
                // direction cannot hide or cause a difference in the other.
                QXImg::Blur3F32VerticalNeon(t1.data(), st, d2.data(), st, s.w, s.h);
                ASSERT_TRUE(SameBits(d1, d2)) << s.w << "x" << s.h;
            }
            {
                // Samples span the full 16 bits, where a sum of even two can exceed the type and
                // needs a wider intermediate.
                auto src = RandomPlane<uint16_t>(st, s.h, seed++, 65535);
                std::vector<uint16_t> t1(src.size(), 0), t2(t1), d1(t1), d2(t1);
                QXImg::Blur3U16HorizontalScalar(src.data(), st, t1.data(), st, s.w, s.h);
                QXImg::Blur3U16HorizontalNeon(src.data(), st, t2.data(), st, s.w, s.h);
                ASSERT_EQ(t1, t2);
                QXImg::Blur3U16VerticalScalar(t1.data(), st, d1.data(), st, s.w, s.h);
                QXImg::Blur3U16VerticalNeon(t1.data(), st, d2.data(), st, s.w, s.h);
                ASSERT_EQ(d1, d2);
            }
            // The 7-wide passes take no stride, so they run only on unpadded planes, and only
            // where both sides are at least 6.
            if (s.w >= 6 && s.h >= 6 && pad == 0) {
                auto img = RandomPlane<uint8_t>(s.w, s.h, seed++, 255);
                std::vector<uint8_t> t1(img.size()), t2(img.size()), a(img.size()), b(img.size());
                QXImg::Blur7HorizontalScalar(img.data(), t1.data(), s.w, s.h);
                QXImg::Blur7HorizontalNeon(img.data(), t2.data(), s.w, s.h);
                ASSERT_EQ(t1, t2) << s.w << "x" << s.h;
                QXImg::Blur7VerticalScalar(t1.data(), a.data(), s.w, s.h);
                QXImg::Blur7VerticalNeon(t1.data(), b.data(), s.w, s.h);
                ASSERT_EQ(a, b) << s.w << "x" << s.h;
            }
            if (s.w >= 6) {
                auto img = RandomPlane<uint16_t>(st, s.h, seed++, 65535);
                // Both destinations begin as the source image, as they would for a filter working
                // in place. Rows that a vertical pass leaves alone then keep image values in both.
                std::vector<uint16_t> t1(img.size(), 0), t2(t1), a(img), b(img);
                QXImg::Blur13HorizontalScalar(img.data(), t1.data(), s.w, s.h, st);
                QXImg::Blur13HorizontalNeon(img.data(), t2.data(), s.w, s.h, st);
                ASSERT_EQ(t1, t2) << s.w << "x" << s.h;
                QXImg::Blur13VerticalScalar(t1.data(), a.data(), s.w, s.h, st);
                QXImg::Blur13VerticalNeon(t1.data(), b.data(), s.w, s.h, st);
                ASSERT_EQ(a, b) << s.w << "x" << s.h;
            }
        }
    }
}

/* The streamed vertical row (for destinations beyond the caches) against
 * the plain one, at aligned outputs of every width up to 40 (vectors and
 * tails), over random and extreme values; and a whole plane large enough to
 * be streamed against the scalar passes. */
TEST_F(BlurFixedTest, StreamedFloatRowsMatchThePlainRows)
{
    for (int w = 1; w <= 40; ++w) {
        std::vector<float> rows[3];
        for (int r = 0; r < 3; ++r) {
            rows[r] = RandomFloatPlane(w, 1, static_cast<uint32_t>(w * 3 + r));
        }
        // Two values of 3.4e38 add up beyond the float maximum. If one version added the outer
        // rows before scaling and the other after, one would give infinity and the other would
        // not.
        rows[0][0] = 3.4e38f;
        rows[2][0] = 3.4e38f;
        // Sixteen bytes is one vector of four floats. The arrays are not initialised, so the
        // comparison below covers only the first w values.
        alignas(16) float plain[40];
        alignas(16) float streamed[40];
        QXImg::Blur3F32RowV(rows[0].data(), rows[1].data(), rows[2].data(), plain, w);
        QXImg::Blur3F32RowVStream(rows[0].data(), rows[1].data(), rows[2].data(), streamed, w);
        ASSERT_EQ(std::memcmp(plain, streamed, sizeof(float) * static_cast<size_t>(w)), 0) << w;
    }
    const int w = 2900;
    const int h = 2900; /* 33.6 MB */
    std::vector<float> src = RandomFloatPlane(w, h, 11);
    std::vector<float> tmp(src.size()), dst(src.size()), wantTmp(src.size()), want(src.size());
    QXImg::Blur3F32HorizontalScalar(src.data(), w, wantTmp.data(), w, w, h);
    QXImg::Blur3F32VerticalScalar(wantTmp.data(), w, want.data(), w, w, h);
    // The destination comes before the temporary plane in the arguments, followed by width, height
    // and three strides, all equal to w here.
    GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), w, h, w, w, w);
    ASSERT_EQ(std::memcmp(dst.data(), want.data(), sizeof(float) * dst.size()), 0);
    // The temporary plane must also hold the plain horizontal result, so choosing the streamed
    // path may not change what a caller finds there.
    ASSERT_EQ(std::memcmp(tmp.data(), wantTmp.data(), sizeof(float) * tmp.size()), 0);
}

// The weights of each filter must add up to one, rounding included, or a flat plane would drift.
// Source and destination are the same plane in every call, so this covers in-place use as well.
TEST_F(BlurFixedTest, ConstantPlanesUnchanged)
{
    const int w = 21;
    const int h = 15;
    std::vector<float> f(static_cast<size_t>(w * h), 3.75f), ft(f.size());
    GaussainBlur3x3F32(f.data(), f.data(), ft.data(), w, h, w, w, w);
    EXPECT_EQ(f, std::vector<float>(f.size(), 3.75f));
    std::vector<uint16_t> u(static_cast<size_t>(w * h), 40000), ut(u.size());
    GaussianBlur3x3U16(u.data(), u.data(), ut.data(), w, h, w, w, w);
    EXPECT_EQ(u, std::vector<uint16_t>(u.size(), 40000));
    std::vector<uint8_t> b(static_cast<size_t>(w * h), 201), bt(b.size());
    GaussianFilter7x7Sigma20(b.data(), bt.data(), w, h);
    EXPECT_EQ(b, std::vector<uint8_t>(b.size(), 201));
    // With 15 rows the filter does real work: its first and last six rows are left alone, but rows
    // 6 to 8 are filtered.
    std::vector<uint16_t> r(static_cast<size_t>(w * h), 1234);
    EXPECT_EQ(GaussianFilterR6U16(r.data(), w, h, w), 0);
    EXPECT_EQ(r, std::vector<uint16_t>(r.size(), 1234));
}

TEST_F(BlurFixedTest, Float3x3Impulses)
{
    const int w = 6;
    const int h = 5;
    std::vector<float> src(static_cast<size_t>(w * h), 0.0f), tmp(src.size()), dst(src.size());
    // The weights 1 2 1 add up to 4 in each direction, so an impulse of 4 * 4 = 16 returns the
    // products of the weights as whole numbers, for example 2 * 2 = 4 at the centre.
    src[static_cast<size_t>(2 * w + 2)] = 16.0f;
    GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), w, h, w, w, w);
    const float inner[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float want = (y >= 1 && y <= 3 && x >= 1 && x <= 3) ? inner[y - 1][x - 1] : 0.0f;
            EXPECT_EQ(dst[static_cast<size_t>(y * w + x)], want) << x << "," << y;
        }
    }
    std::fill(src.begin(), src.end(), 0.0f);
    // At a border the weights are 3 and 1 over 4. The corner keeps 16 * 3/4 * 3/4 = 9, its two
    // neighbours get 16 * 3/4 * 1/4 = 3, and the diagonal one gets 1.
    src[0] = 16.0f;
    GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), w, h, w, w, w);
    EXPECT_EQ(dst[0], 9.0f);
    EXPECT_EQ(dst[1], 3.0f);
    EXPECT_EQ(dst[static_cast<size_t>(w)], 3.0f);
    EXPECT_EQ(dst[static_cast<size_t>(w + 1)], 1.0f);
    EXPECT_EQ(dst[2], 0.0f);
}

/* The horizontal edge outputs use one rounding for 3 s0 + s1; an unfused
 * product would round twice. */
TEST_F(BlurFixedTest, FloatEdgeIsFused)
{
    // s0 is the next float above 1. The exact 3 * s0 - 3 is 3 * 2^-23, which a fused step keeps.
    // Rounding the product first moves it to 3 + 2^-21, so the difference becomes 4 * 2^-23.
    const float s0 = 1.0f + std::ldexp(1.0f, -23);
    const float s1 = -3.0f;
    std::vector<float> src = {s0, s1, s0, s1}, tmp(4), dst(4);
    GaussainBlur3x3F32(src.data(), dst.data(), tmp.data(), 2, 2, 2, 2, 2);
    const float fused = std::fma(3.0f, s0, s1) * 0.25f;
    EXPECT_EQ(tmp[0], fused);
    // Confirms that these inputs really tell the two ways of rounding apart; without it the check
    // above could pass for either.
    EXPECT_NE(fused, (3.0f * s0 + s1) * 0.25f);
}

TEST_F(BlurFixedTest, U16TwoByTwo)
{
    // With border weights 3 and 1 in both directions, the exact results are 0.75, 2.25, 0.25 and
    // 0.75. The expected values are these rounded up, so rounding to nearest would fail.
    std::vector<uint16_t> src = {0, 4, 0, 0}, tmp(4), dst(4);
    GaussianBlur3x3U16(src.data(), dst.data(), tmp.data(), 2, 2, 2, 2, 2);
    EXPECT_EQ(dst, (std::vector<uint16_t>{1, 3, 1, 1}));
}

TEST_F(BlurFixedTest, SevenBySevenLine)
{
    for (int w : {12, 13, 20}) {
        for (int h : {6, 9}) {
            std::vector<uint8_t> img(static_cast<size_t>(w * h), 0), tmp(img.size());
            for (int y = 0; y < h; ++y) {
                // The line runs through every row, so the vertical pass sees constant columns and
                // the result shows the horizontal weights alone.
                img[static_cast<size_t>(y * w + 3)] = 100;
            }
            GaussianFilter7x7Sigma20(img.data(), tmp.data(), w, h);
            // To the right of column 3 the values fall off as 22, 19, 13, 7 and then 0 at distance
            // 4. Columns 1 and 0 hold 26 and 14, twice the 13 and 7 found at the same distances on
            // the right, which is the effect of the left border.
            const uint8_t want[8] = {14, 26, 19, 22, 19, 13, 7, 0};
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(img[static_cast<size_t>(y * w + x)], x < 8 ? want[x] : 0) << w << " " << x << "," << y;
                }
            }
        }
    }
    /* A line of 3: 1 in an inner column, 0 in column 0 (rounded down). */
    std::vector<uint8_t> img(12 * 6, 0), tmp(img.size());
    for (int y = 0; y < 6; ++y) {
        img[static_cast<size_t>(y * 12 + 5)] = 3;
    }
    GaussianFilter7x7Sigma20(img.data(), tmp.data(), 12, 6);
    /* Rows are outer in the vertical pass: (1 * 1000) / 1000 = 1 stays 1. */
    EXPECT_EQ(img[5], 1);
    std::vector<uint8_t> img0(12 * 6, 0);
    for (int y = 0; y < 6; ++y) {
        img0[static_cast<size_t>(y * 12)] = 3;
    }
    GaussianFilter7x7Sigma20(img0.data(), tmp.data(), 12, 6);
    EXPECT_EQ(img0[0], 0);
}

/* The whole function against the two scalar passes, with and without its
 * ring of 16-bit rows (an allocation failure), on widths around the vector
 * blocks and on planes of extreme values; tmp ends as the horizontal pass. */
TEST_F(BlurFixedTest, SevenBySevenMatchesScalarPasses)
{
    uint32_t seed = 40;
    for (int w = 6; w <= 72; ++w) {
        for (int h : {6, 7, 11}) {
            // Three kinds of content: random bytes, a plane of 255 for the largest sums, and a mix
            // of only 0 and 255 for the largest steps between neighbours.
            for (int kind = 0; kind < 3; ++kind) {
                std::vector<uint8_t> img;
                if (kind == 0) {
                    img = RandomPlane<uint8_t>(w, h, seed++, 255);
                } else if (kind == 1) {
                    img.assign(static_cast<size_t>(w * h), 255);
                } else {
                    img = RandomPlane<uint8_t>(w, h, seed++, 1);
                    for (auto& v : img) {
                        v = v != 0 ? 255 : 0;
                    }
                }
                std::vector<uint8_t> t(img.size()), want(img.size());
                QXImg::Blur7HorizontalScalar(img.data(), t.data(), w, h);
                QXImg::Blur7VerticalScalar(t.data(), want.data(), w, h);
                for (bool fail : {false, true}) {
                    // The filter overwrites its input, so each round starts from a new copy.
                    // Filling tmp with 7 makes bytes that were never written likely to show up
                    // against t.
                    std::vector<uint8_t> got(img), tmp(img.size(), 7);
                    if (fail) {
                        // Armed after the vectors are built and directly before the call, so that
                        // the filter's own allocation is the one to fail.
                        FailNextAllocations(1);
                    }
                    GaussianFilter7x7Sigma20(got.data(), tmp.data(), w, h);
                    // Disarms a failure that the call did not use up, which would otherwise hit a
                    // later allocation.
                    FailNextAllocations(0);
                    // The path without the ring must give the same pixels, so running short of
                    // memory may not alter the image.
                    ASSERT_EQ(got, want) << w << "x" << h << " kind " << kind << " fail " << fail;
                    ASSERT_EQ(tmp, t) << w << "x" << h << " kind " << kind << " fail " << fail;
                }
            }
        }
    }
}

/* Wider planes than the case above: two to four lane blocks of either
 * vector width and every remainder after them, in place, against the scalar
 * passes (tmp ends as the horizontal pass). */
TEST_F(BlurFixedTest, SevenBySevenWidePlanesMatchScalarPasses)
{
    // The test above uses 402 seeds from 40 to 441, so starting at 700 gives planes it has not
    // used.
    uint32_t seed = 700;
    for (int w = 73; w <= 140; ++w) {
        for (int h : {6, 9}) {
            const std::vector<uint8_t> img = RandomPlane<uint8_t>(w, h, seed++, 255);
            std::vector<uint8_t> t(img.size()), want(img.size());
            QXImg::Blur7HorizontalScalar(img.data(), t.data(), w, h);
            QXImg::Blur7VerticalScalar(t.data(), want.data(), w, h);
            std::vector<uint8_t> got(img), tmp(img.size(), 7);
            GaussianFilter7x7Sigma20(got.data(), tmp.data(), w, h);
            ASSERT_EQ(got, want) << w << "x" << h;
            ASSERT_EQ(tmp, t) << w << "x" << h;
        }
    }
}

TEST_F(BlurFixedTest, R6U16Line)
{
    const int w = 25;
    for (int h : {13, 20}) {
        const int stride = 28;
        std::vector<uint16_t> img(static_cast<size_t>(stride * h), 0);
        for (int y = 0; y < h; ++y) {
            // Column 12 is the middle of 25, so the six columns reached on each side, 6 to 18,
            // stay clear of both borders.
            img[static_cast<size_t>(y * stride + 12)] = 1024;
        }
        EXPECT_EQ(GaussianFilterR6U16(img.data(), w, h, stride), 0);
        // The thirteen values add up to 1024, the height of the line, so the blur spreads the
        // brightness without losing any.
        const uint16_t band[13] = {1, 10, 26, 71, 116, 192, 192, 192, 116, 71, 26, 10, 1};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint16_t got = img[static_cast<size_t>(y * stride + x)];
                uint16_t want;
                // The first and last six rows keep the source, because the vertical reach of six
                // would leave the image there. With 13 rows only row 6 is filtered; with 20 rows
                // it is rows 6 to 13.
                if (y < 6 || y > h - 7) {
                    want = x == 12 ? 1024 : 0;
                } else {
                    want = (x >= 6 && x <= 18) ? band[x - 6] : 0;
                }
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
    }
    /* Fewer than 13 rows: unchanged. */
    auto img = RandomPlane<uint16_t>(30, 12, 5, 65535);
    auto copy = img;
    // Too few rows counts as success with nothing done, not as a parameter error.
    EXPECT_EQ(GaussianFilterR6U16(img.data(), 30, 12, 30), 0);
    EXPECT_EQ(img, copy);
}

TEST_F(BlurFixedTest, R6U16Failures)
{
    std::vector<uint16_t> img(64, 7);
    {
        hilog_test::Capture cap;
        // A height of 0 passes the parameter check and fails at the allocation, so the code is
        // QX_ERR_ALLOC. Two entries are logged in call order, first the allocation helper's and
        // then the filter's.
        EXPECT_EQ(GaussianFilterR6U16(img.data(), 8, 0, 8), QX_ERR_ALLOC);
        auto texts = cap.Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("MakeUniqueArr, "), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("sz is less than zero."), std::string::npos);
        EXPECT_NE(texts[1].find("GaussianFilterR6U16, "), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find("Allocate buffer is failed."), std::string::npos);
    }
    {
        hilog_test::Capture cap;
        // Here the size is valid and the allocator itself fails, so the helper's size message must
        // be absent. Eight rows would be too few to filter, yet the error still appears, so the
        // buffer is requested before that shortcut.
        CameraHostFailNextAllocs(1);
        EXPECT_EQ(GaussianFilterR6U16(img.data(), 8, 8, 8), QX_ERR_ALLOC);
        EXPECT_FALSE(cap.HasPart("sz is less than zero."));
        EXPECT_TRUE(cap.HasPart("Allocate buffer is failed."));
    }
    {
        hilog_test::Capture cap;
        // One bad argument per call: a width below 6, a stride shorter than the row, and a null
        // image.
        EXPECT_EQ(GaussianFilterR6U16(img.data(), 5, 8, 8), QX_ERR_PARAM);
        EXPECT_EQ(GaussianFilterR6U16(img.data(), 8, 8, 7), QX_ERR_PARAM);
        EXPECT_EQ(GaussianFilterR6U16(nullptr, 8, 8, 8), QX_ERR_PARAM);
        EXPECT_TRUE(cap.HasPart("invalid parameter!"));
    }
    // None of the failing calls above may have touched the image.
    EXPECT_EQ(img, std::vector<uint16_t>(64, 7));
}

TEST_F(BlurFixedTest, SmallSizesRejected)
{
    hilog_test::Capture cap;
    std::vector<float> f(16, 1.0f), ft(16);
    std::vector<uint16_t> u(16, 2), ut(16);
    std::vector<uint8_t> b(36, 3), bt(36);
    // Each call has one side just below its filter's minimum: 1 where 3x3 needs 2, and 5 where 7x7
    // needs 6. Flat planes would survive filtering too, so the three log entries are what show the
    // rejection.
    GaussainBlur3x3F32(f.data(), f.data(), ft.data(), 1, 4, 4, 4, 4);
    GaussianBlur3x3U16(u.data(), u.data(), ut.data(), 4, 1, 4, 4, 4);
    GaussianFilter7x7Sigma20(b.data(), bt.data(), 5, 6);
    EXPECT_EQ(f, std::vector<float>(16, 1.0f));
    EXPECT_EQ(u, std::vector<uint16_t>(16, 2));
    EXPECT_EQ(b, std::vector<uint8_t>(36, 3));
    EXPECT_EQ(cap.Count(), 3u);
}

TEST_F(BlurFixedTest, InPlaceAndPaddedRows)
{
    const int w = 19;
    const int h = 11;
    const int st = 24;
    auto src = RandomPlane<uint16_t>(st, h, 8, 65535);
    // The fill of 5 in a marks its padding, while b is a copy of the source and is filtered onto
    // itself.
    std::vector<uint16_t> tmp(static_cast<size_t>(st * h)), a(src.size(), 5), b(src);
    GaussianBlur3x3U16(src.data(), a.data(), tmp.data(), w, h, st, st, st);
    // If any source sample were overwritten before its last use, this result would differ from the
    // one written to a separate plane.
    GaussianBlur3x3U16(b.data(), b.data(), tmp.data(), w, h, st, st, st);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < st; ++x) {
            size_t i = static_cast<size_t>(y * st + x);
            if (x < w) {
                ASSERT_EQ(a[i], b[i]);
            } else {
                // Columns 19 to 23 are padding and must keep what each destination held before:
                // the fill in a, the source samples in b.
                ASSERT_EQ(a[i], 5);
                ASSERT_EQ(b[i], src[i]);
            }
        }
    }
}

} // namespace
