/*
 * Exercises the crop helpers from rectangle arithmetic up to pixel copying. The rectangle tests
 * feed image sizes, passed height before width, and compare the resulting left, top, width and
 * height with worked values. The pixel tests crop small synthetic planes and NV12 frames, then
 * compare bytes with an OpenCV reference or a literal list. Failure cases also check that buffers
 * keep their contents, using allocation failures and log capture supplied by the fixture. The
 * platform type is shared state that outlives a call, so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>

#include "imgproc/scale_test_util.h"
#include "quilex/imgproc/crop.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {

class CropTest : public quilex::test::AllocatorTest {
protected:
    void TearDown() override
    {
        // A test that selects platform 1 would otherwise leave its wider alignment in force for
        // later tests, whose expected rectangles assume type 0.
        SetPlatformType(0);
        AllocatorTest::TearDown();
    }
};

// Uses non-fatal EXPECT checks, so one run reports every field that differs rather than stopping
// at the first.
void ExpectRect(const TagRect& r, int left, int top, int width, int height)
{
    EXPECT_EQ(r.left, left);
    EXPECT_EQ(r.top, top);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
}

std::vector<uint8_t> Iota(size_t n)
{
    std::vector<uint8_t> v(n);
    // Values wrap past 255; the sizes used here, 35 and 48, keep every byte distinct, so a
    // misplaced pixel shows up.
    std::iota(v.begin(), v.end(), 0);
    return v;
}

}  // namespace

TEST_F(CropTest, ZoomCropsAreCentredAndAligned)
{
    TagRect r{};
    GetCropRect(3000, 4000, 2.0f, &r);
    // 3000 / 2 = 1500 is no multiple of 16, so the height becomes 1504 and the top (3000 - 1504) /
    // 2 = 748.
    ExpectRect(r, 1000, 748, 2000, 1504);
    GetCropRect(3000, 4000, 1.0f, &r);
    // At zoom 1 the height has to shrink: 3000 becomes 2992 = 187 * 16, since 3008 would exceed
    // the image. The 8 spare rows are split into 4 above and 4 below.
    ExpectRect(r, 0, 4, 4000, 2992);
    SetPlatformType(1);
    GetCropRect(3000, 4000, 2.0f, &r);
    // Platform 1 needs a width that is a multiple of 32: 2000 becomes 2016 = 63 * 32, which moves
    // the left edge to (4000 - 2016) / 2 = 992.
    ExpectRect(r, 992, 748, 2016, 1504);

    GetCropRectWide(3000, 4000, 3.0f, &r);
    // The wide variant only evens the size, even on platform 1: 4000 / 3 gives 1334, and (4000 -
    // 1334) / 2 = 1333 shows that the left edge may be odd.
    ExpectRect(r, 1333, 1000, 1334, 1000);
    GetCropRectWide(3000, 4000, 1.0f, &r);
    ExpectRect(r, 0, 0, 4000, 3000);
    GetCropRectWide(3001, 4001, 0.5f, &r);
    // A zoom below 1 cannot enlarge the crop beyond the image; the odd 4001 x 3001 source is cut
    // to even sizes.
    ExpectRect(r, 0, 0, 4000, 3000);

    /* A zoom that is no positive number changes nothing. */
    r = TagRect{1, 2, 3, 4};
    GetCropRect(3000, 4000, 0.0f, &r);
    GetCropRectWide(3000, 4000, -1.0f, &r);
    ExpectRect(r, 1, 2, 3, 4);
}

TEST_F(CropTest, CheckCropParamRepairsWithWarnings)
{
    TagRect r{-5, 0, 120, 50};
    EXPECT_TRUE(CheckCropParam(50, 100, r, SOC_PLATFORM_DEFAULT));
    // Only the side that was too large is aligned: width 120 is limited to 100 and then lowered to
    // 96, while height 50 fits and stays, though it is no multiple of 16.
    ExpectRect(r, 0, 0, 96, 50);
    EXPECT_TRUE(LogContains("Warning:Crop left offet is negative.\n"));
    EXPECT_TRUE(LogContains("Warning:Crop width is greater than source width.\n"));
    EXPECT_FALSE(LogContains("top offet"));

    capture_.Clear();
    r = TagRect{0, -3, 100, 60};
    EXPECT_TRUE(CheckCropParam(50, 100, r, SOC_PLATFORM_QUALCOMM));
    // On this platform the height 60 is limited to 50 and lowered to 32, a coarser step than 16,
    // which would have given 48.
    ExpectRect(r, 0, 0, 100, 32);
    EXPECT_TRUE(LogContains("Warning:Crop top offet is negative.\n"));
    EXPECT_TRUE(LogContains("Warning:Crop height is greater than source height.\n"));

    capture_.Clear();
    r = TagRect{10, 10, 20, 20};
    // False means nothing needed repair. The 20 x 20 size is left unaligned, so alignment happens
    // only along with a repair.
    EXPECT_FALSE(CheckCropParam(50, 100, r, SOC_PLATFORM_DEFAULT));
    ExpectRect(r, 10, 10, 20, 20);
    EXPECT_EQ(capture_.Count(), 0u);
}

TEST_F(CropTest, CheckCropParam2MakesEvenRectanglesInside)
{
    TagRect r{3, 1, 10, 5};
    EXPECT_EQ(CheckCropParam2(8, 12, r), QX_SUCCESS);
    ExpectRect(r, 2, 0, 10, 4);  /* bottom min(5, 8) rounded down to 4 */
    r = TagRect{11, -3, 4, 20};
    EXPECT_EQ(CheckCropParam2(8, 12, r), QX_SUCCESS);
    // Left 11 rounds down to 10 and the right edge is limited to 12, leaving width 2; the negative
    // top becomes 0 and the bottom is limited to 8.
    ExpectRect(r, 10, 0, 2, 8);
    r = TagRect{3, 0, 1, 4};
    EXPECT_EQ(CheckCropParam2(8, 12, r), QX_ERR_PARAM);
    // Left 3 rounds to 2, and the right edge 2 + 1 = 3 also rounds to 2, so the width collapses to
    // 0.
    ExpectRect(r, 2, 0, 0, 4);  /* stored although it fails */
    EXPECT_TRUE(LogContains("ROI region is wrong, yROI.width:0, yROI.height:4"));
}

TEST_F(CropTest, ResizeCropRegionCarriesTheCrop)
{
    TagZoomRect src{0, 0, 100, 100};
    TagZoomRect dst{1, 2, 3, 4};
    ResizeCropRegion(src, 4000, 3000, dst, 2000, 1500);
    EXPECT_EQ(dst.left, 0);
    EXPECT_EQ(dst.top, 0);
    EXPECT_EQ(dst.width, 0);
    EXPECT_EQ(dst.height, 0);
    src = TagZoomRect{100, 50, 2000, 1500};
    ResizeCropRegion(src, 4000, 3000, dst, 2000, 1000);
    EXPECT_EQ(dst.width, 1000);
    EXPECT_EQ(dst.height, 500);
    // The size scales per axis (2000 * 2000 / 4000 = 1000, 1500 * 1000 / 3000 = 500), but the
    // position is centred: (2000 - 1000) / 2 = 500. Scaling the source left of 100 would give 50.
    EXPECT_EQ(dst.left, 500);
    EXPECT_EQ(dst.top, 250);
}

TEST_F(CropTest, CropMonoCopiesTheRectangle)
{
    const int w = 20;
    const int h = 14;
    auto img = scaletest::RandomPlane<uint8_t>(w * h, 3, 255);
    // Wraps the buffer without copying, so img must stay unmodified while references are taken
    // from it; the in-place case below works on a copy.
    cv::Mat whole(h, w, CV_8UC1, img.data());
    const TagRect rects[] = {{0, 0, 1, 1}, {3, 5, 7, 9}, {19, 13, 1, 1}, {0, 0, 20, 1}, {5, 0, 15, 14}};
    for (const TagRect& rc : rects) {
        // The four extra bytes act as a guard: the first must still hold 0xEE after the crop,
        // which catches a write past the packed output.
        std::vector<uint8_t> out(rc.width * rc.height + 4, 0xEE);
        ASSERT_EQ(CropMono<unsigned char>(img.data(), out.data(), h, w, rc), QX_SUCCESS);
        // A sub-rectangle keeps the stride of the whole image; clone packs its rows so that a
        // single memcmp can cover them.
        cv::Mat ref = whole(cv::Rect(rc.left, rc.top, rc.width, rc.height)).clone();
        ASSERT_EQ(0, std::memcmp(out.data(), ref.data, rc.width * rc.height));
        EXPECT_EQ(out[rc.width * rc.height], 0xEE);
    }
    /* In place. */
    std::vector<uint8_t> same = img;
    ASSERT_EQ(CropMono<unsigned char>(same.data(), same.data(), h, w, TagRect{2, 2, 4, 3}), QX_SUCCESS);
    cv::Mat ref = whole(cv::Rect(2, 2, 4, 3)).clone();
    EXPECT_EQ(0, std::memcmp(same.data(), ref.data, 12));
}

TEST_F(CropTest, CropMonoSizesAndFailures)
{
    auto img = Iota(7 * 5);
    std::vector<uint8_t> out(64, 0xEE);
    /* A whole odd-sized image is a plain copy. */
    ASSERT_EQ(CropMono<unsigned char>(img.data(), out.data(), 5, 7, TagRect{0, 0, 7, 5}), QX_SUCCESS);
    EXPECT_EQ(0, std::memcmp(out.data(), img.data(), 35));
    std::fill(out.begin(), out.end(), 0xEE);
    // With an odd-sized source only the whole image is accepted; a partial crop is refused even
    // when the rectangle itself is even and inside.
    EXPECT_EQ(CropMono<unsigned char>(img.data(), out.data(), 5, 7, TagRect{0, 0, 2, 2}), QX_ERR_PARAM);

    auto even = Iota(8 * 6);
    // Each entry breaks one bound of the 8 x 6 image, for instance 7 + 2 = 9 > 8 across or 5 + 2 =
    // 7 > 6 down; {0, 0, 0, 2} is empty.
    const TagRect outside[] = {{-1, 0, 2, 2}, {0, -2, 2, 2}, {7, 0, 2, 2}, {0, 5, 2, 2}, {0, 0, 0, 2}, {2, 2, 9, 1}};
    for (const TagRect& rc : outside) {
        EXPECT_EQ(CropMono<unsigned char>(even.data(), out.data(), 6, 8, rc), QX_ERR_PARAM);
    }
    EXPECT_TRUE(LogContains("crop rectangle (7, 0, 2, 2) is outside the image 8 x 6."));
    // The rectangle is valid here, so the call gets past the parameter checks and reaches the
    // allocation that fails.
    FailNextAllocations(1);
    EXPECT_EQ(CropMono<unsigned char>(even.data(), out.data(), 6, 8, TagRect{0, 0, 2, 2}), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("CropMono, "));
    EXPECT_TRUE(LogContains(", MALLOC failed."));
    // Covers all the failures since the refill above: none of them wrote to the output.
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(CropMono<unsigned char>(nullptr, out.data(), 6, 8, TagRect{0, 0, 2, 2}), QX_ERR_PARAM);
}

namespace {
/* An NV12 frame of 8 x 4: Y = 10 * row + column, U = 100 + k, V = 200 + k
 * for chroma pair k of each chroma row (row r adds 10 * r). */
std::vector<uint8_t> Frame(int w, int h)
{
    // Y takes w * h bytes and the interleaved chroma half as many. At the sizes used, Y stays
    // below 100, U below 200 and V from 200 up, so a byte from the wrong plane is easy to spot.
    std::vector<uint8_t> f(w * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            f[y * w + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    for (int r = 0; r < h / 2; ++r) {
        for (int k = 0; k < w / 2; ++k) {
            f[w * h + r * w + 2 * k] = static_cast<uint8_t>(100 + 10 * r + k);
            f[w * h + r * w + 2 * k + 1] = static_cast<uint8_t>(200 + 10 * r + k);
        }
    }
    return f;
}
}  // namespace

TEST_F(CropTest, CropYuvPacksBothPlanes)
{
    auto f = Frame(8, 8);
    // The crop is done in place and packed at the start of the buffer: 16 luma bytes followed
    // directly by 8 chroma bytes, hence the 24 compared below.
    ASSERT_EQ(CropYuv(f.data(), 8, 8, TagRect{2, 2, 4, 4}), QX_SUCCESS);
    const std::vector<uint8_t> expect = {22, 23, 24, 25, 32, 33, 34, 35, 42, 43, 44, 45, 52, 53, 54, 55,
                                         /* chroma rows 1 and 2, pairs 1 and 2 */
                                         111, 211, 112, 212, 121, 221, 122, 222};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 24), expect);

    /* An odd left edge: the chroma starts on the U byte at or left of it. */
    f = Frame(8, 8);
    // Left 3 falls in chroma pair 3 / 2 = 1, so the chroma row starts with 101, 201 while the luma
    // starts at column 3.
    ASSERT_EQ(CropYuv(f.data(), 8, 8, TagRect{3, 0, 4, 2}), QX_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 12),
              (std::vector<uint8_t>{3, 4, 5, 6, 13, 14, 15, 16, 101, 201, 102, 202}));

    /* The whole frame leaves it unchanged. */
    f = Frame(8, 8);
    const auto orig = f;
    ASSERT_EQ(CropYuv(f.data(), 8, 8, TagRect{0, 0, 8, 8}), QX_SUCCESS);
    EXPECT_EQ(f, orig);
}

TEST_F(CropTest, CropYuvChecksEverythingFirst)
{
    /* Height 6: the chroma plane has 3 rows, which the chroma crop refuses;
     * the luma plane must stay as it was. */
    auto f = Frame(8, 6);
    const auto orig = f;
    EXPECT_EQ(CropYuv(f.data(), 8, 6, TagRect{0, 0, 4, 4}), QX_ERR_PARAM);
    EXPECT_EQ(f, orig);
    const TagRect bad[] = {{-2, 0, 4, 2}, {6, 0, 4, 2}, {0, 4, 4, 4}, {0, 0, 4, 1}, {0, 0, 0, 2}};
    for (const TagRect& rc : bad) {
        EXPECT_EQ(CropYuv(f.data(), 8, 6, rc), QX_ERR_PARAM);
    }
    EXPECT_EQ(f, orig);
    // Height 8 gives 4 chroma rows, which pass the size check, so the call gets as far as the
    // allocation; the frame must be intact when that fails.
    auto f8 = Frame(8, 8);
    const auto orig8 = f8;
    FailNextAllocations(1);
    EXPECT_EQ(CropYuv(f8.data(), 8, 8, TagRect{0, 0, 4, 2}), QX_ERR_ALLOC);
    EXPECT_EQ(f8, orig8);
    EXPECT_EQ(CropYuv(nullptr, 8, 6, TagRect{0, 0, 4, 2}), QX_ERR_PARAM);
}
