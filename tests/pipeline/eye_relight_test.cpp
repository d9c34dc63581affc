/*
 * Checks the eye relight step at several levels: the ramp function, one crop, a whole image with
 * eye boxes, and the scalar and NEON detail kernels. ReferenceBox recomputes one crop in plain
 * loops, and Expected in the image fixture runs it box by box on a copy of the image, so results
 * are compared for exact equality. Both must run on the pixels as they were before the library
 * call, because that call changes its buffer in place. Other tests pin return codes and log text
 * for bad sizes, failed allocations and a missing GPU.
 */
#include "quilex/pipeline/eye_relight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "quilex/imgproc/crop.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/guided_filter.h"
#include "support/opencl_fixture.h"

namespace {

TEST(EyeRelightRampTest, PiecewiseLinearFromTheSmallerEnd)
{
    struct Case {
        float x, x0, x1, y0, y1, expected;
    } cases[] = {
        {-1.0f, 0.0f, 10.0f, 2.0f, 4.0f, 2.0f},
        {0.0f, 0.0f, 10.0f, 2.0f, 4.0f, 2.0f},   /* x <= x0 first */
        {10.0f, 0.0f, 10.0f, 2.0f, 4.0f, 4.0f},
        {25.0f, 0.0f, 10.0f, 2.0f, 4.0f, 4.0f},
        {2.5f, 0.0f, 10.0f, 2.0f, 4.0f, 2.5f},   /* rising: 2 + 2 * 2.5 / 10 */
        {2.5f, 0.0f, 10.0f, 4.0f, 2.0f, 3.5f},   /* falling: 2 + 2 * 7.5 / 10 */
        {5.0f, 5.0f, 5.0f, 1.0f, 9.0f, 1.0f},    /* empty segment: x <= x0 */
        {7.0f, 5.0f, 6.0f, 1.0f, 9.0f, 9.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(EyeRelightRamp(c.x, c.x0, c.x1, c.y0, c.y1), c.expected) << c.x;
    }
    /* Multiply before divide: (y1 - y0) * (x - x0) / (x1 - x0) in single precision. */
    const float v = EyeRelightRamp(1.0f, 0.0f, 3.0f, 0.0f, 1.0f);
    // Compared with EXPECT_EQ, unlike the table above, which allows a few units in the last place:
    // the other tests demand identical pixels, so the ramp must round exactly as the formula does.
    EXPECT_EQ(v, (1.0f * 1.0f) / 3.0f);
}

/* The rule of one crop, written out on the planes the library's blurs and
 * guided filter produce. */
void ReferenceBox(const float* p, std::vector<uint8_t> mask, std::vector<uint16_t>& rgb, int w, int h)
{
    const size_t n = static_cast<size_t>(w) * h;
    std::vector<uint16_t> y(n);
    for (size_t i = 0; i < n; ++i) {
        // Channel 0 has the smallest weight, so pixels are stored blue first. The order of the
        // fused steps matters, since each rounds once and the result is truncated. Channels 1000,
        // 2000, 3000 give 114.26 + 1173.83 + 896.48 = 2184.57, stored as 2184.
        float t = static_cast<float>(rgb[i * 3 + 1]) * 0.586914f;
        t = std::fma(static_cast<float>(rgb[i * 3 + 2]), 0.298828f, t);
        t = std::fma(static_cast<float>(rgb[i * 3]), 0.114258f, t);
        y[i] = static_cast<uint16_t>(std::min(std::max(std::trunc(t), 0.0f), 16383.0f));
    }
    std::vector<uint8_t> dark(n);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Takes the minimum of the pixel and its up, down, left and right neighbours.
            // Neighbours beyond the crop border are left out, so a corner uses three values and a
            // 1 x 1 crop would use only itself.
            uint16_t m = y[r * w + c];
            const int dr[4] = {-1, 1, 0, 0};
            const int dc[4] = {0, 0, -1, 1};
            for (int k = 0; k < 4; ++k) {
                const int rr = r + dr[k];
                const int cc = c + dc[k];
                if (rr >= 0 && rr < h && cc >= 0 && cc < w) {
                    m = std::min(m, y[rr * w + cc]);
                }
            }
            // Brings the 14-bit minimum down to 8 bits: 16383 >> 6 is 255 and 4000 >> 6 is 62. The
            // dark level limits in the parameters are on this 0 to 255 scale.
            dark[r * w + c] = static_cast<uint8_t>(m >> 6);
        }
    }
    // The blur runs in place on the by-value copy of the mask, so the caller can pass its own mask
    // on unblurred. A failed ASSERT here leaves only this function; the calling test carries on
    // with a partly built expectation.
    ASSERT_EQ(GaussianBlur(mask.data(), mask.data(), w, h, 11, 0.0f), 0);
    ASSERT_EQ(GaussianBlur(dark.data(), dark.data(), w, h, 3, 0.0f), 0);
    std::vector<uint16_t> s(n);
    ASSERT_EQ(GuidedfilterSelfU16(s.data(), y.data(), w, h, w, 14, 3, 0.01, 0), 0);
    for (size_t i = 0; i < n; ++i) {
        const float e = dark[i];
        // Detail is luma minus its smoothed version and must be signed: positive where the pixel
        // is brighter than its surroundings, negative where it is darker.
        float f = static_cast<float>(y[i]) - static_cast<float>(s[i]);
        const float f1 = p[1] * f;
        // The detail is scaled by p[0] + p[1] and by the blurred mask as a fraction of 255. The
        // sum is formed as a product plus a fused step to fix the rounding. With kParams, detail
        // 150 under mask 255 becomes 180 + 45 = 225.
        f = std::fma(f, p[0], f1) * static_cast<float>(mask[i]) / 255.0f;
        // Two ramps share the level p[7], so levels between p[3] and p[4] get a constant gain.
        // With kParams, dark level 40 gives 1.75, levels 60 to 120 give 1.5, and 160 gives 1.25.
        const float b = e <= p[3] ? EyeRelightRamp(e, p[2], p[3], p[6], p[7]) : EyeRelightRamp(e, p[4], p[5], p[7], p[8]);
        const float d = EyeRelightRamp(e, p[9], p[10], p[11], p[12]);
        // The ramp takes the signed detail, not its size. With kParams it starts at 50, so
        // negative detail keeps the factor 1.0, while 225 lies halfway to 400 and gets 0.75.
        const float a = EyeRelightRamp(f, p[13], p[14], p[15], p[16]);
        const float delta = f * (f > 0.0f ? b : d) * a;
        for (int c = 0; c < 3; ++c) {
            // One delta is added to all three channels, and adding 0.5 before truncation rounds to
            // nearest. Detail 225 at dark level 160 gives 225 * 1.25 * 0.75 = 210.94, so 4000
            // becomes 4211. The clamp then keeps the value in 14 bits.
            const float v = std::trunc((static_cast<float>(rgb[i * 3 + c]) + delta) + 0.5f);
            rgb[i * 3 + c] = static_cast<uint16_t>(std::min(std::max(v, 0.0f), 16383.0f));
        }
    }
}

/* Typical parameters: strength 1.2 + 0.3, brightening 2.0 .. 1.0 over dark
 * levels 20 .. 200, darkening 0.6 .. 0.3, detail factor 1 .. 0.5. */
const float kParams[18] = {1.2f, 0.3f, 20.0f, 60.0f, 120.0f, 200.0f, 2.0f, 1.5f, 1.0f,
                           40.0f, 160.0f, 0.6f, 0.3f, 50.0f, 400.0f, 1.0f, 0.5f, 0.01f};

// Crops are passed directly as vectors, so these tests need only the allocator and log helpers of
// the base fixture, not an OpenCL setup.
class EyeRelightBoxTest : public quilex::test::AllocatorTest {};

TEST_F(EyeRelightBoxTest, ZeroMaskKeepsEveryValue)
{
    const int w = 21;
    const int h = 17;
    std::vector<uint16_t> rgb = quilex::test::RandomPlane<uint16_t>(w * h * 3, 0, 16383, 3);
    const std::vector<uint16_t> before = rgb;
    std::vector<uint8_t> mask(w * h, 0);
    EXPECT_EQ(EyeRelightBox(kParams, mask.data(), rgb.data(), w, h), 0);
    // A zero mask stays zero after blurring, so the delta is 0 and rounding returns the same
    // integer. Equality is therefore exact even for random pixels.
    EXPECT_EQ(rgb, before);
    EXPECT_TRUE(LogContains("eye_relight.cpp, EyeRelightBox, "));
    EXPECT_TRUE(LogContains("Enter EyeRelightBox"));
}

TEST_F(EyeRelightBoxTest, DetailIsAddedUnderTheMask)
{
    /* A flat grey crop with one bright and one dark spot under a full mask:
     * the flat part (f = 0) stays, the spots get stronger. */
    const int w = 25;
    const int h = 25;
    std::vector<uint16_t> rgb(w * h * 3, 4000);
    for (int c = 0; c < 3; ++c) {
        rgb[(12 * w + 8) * 3 + c] = 6000;
        rgb[(12 * w + 16) * 3 + c] = 2000;
    }
    std::vector<uint16_t> expected = rgb;
    std::vector<uint8_t> mask(w * h, 255);
    ReferenceBox(kParams, mask, expected, w, h);
    ASSERT_EQ(EyeRelightBox(kParams, mask.data(), rgb.data(), w, h), 0);
    EXPECT_EQ(rgb, expected);
    EXPECT_GT(rgb[(12 * w + 8) * 3], 6000);
    EXPECT_LT(rgb[(12 * w + 16) * 3], 2000);
    // Opposite corners lie far from both spots in row 12, so they show that flat areas keep their
    // value up to the crop border.
    EXPECT_EQ(rgb[0], 4000);
    EXPECT_EQ(rgb[(24 * w + 24) * 3 + 2], 4000);
}

TEST_F(EyeRelightBoxTest, RandomCropsFollowTheRule)
{
    // Includes crops as small as 2 x 2 and 1 x 7, where border handling in the blurs and the
    // guided filter affects every pixel.
    const int sizes[][2] = {{9, 9}, {40, 23}, {2, 2}, {1, 7}, {64, 33}};
    unsigned seed = 10;
    for (const auto& s : sizes) {
        const int w = s[0];
        const int h = s[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        std::vector<uint16_t> rgb = quilex::test::RandomPlane<uint16_t>(w * h * 3, 0, 16383, ++seed);
        std::vector<uint8_t> mask = quilex::test::RandomPlane<uint8_t>(w * h, 0, 255, ++seed);
        std::vector<uint16_t> expected = rgb;
        ReferenceBox(kParams, mask, expected, w, h);
        ASSERT_EQ(EyeRelightBox(kParams, mask.data(), rgb.data(), w, h), 0);
        EXPECT_EQ(rgb, expected);
    }
}

TEST_F(EyeRelightBoxTest, WorkingPlaneFailure)
{
    std::vector<uint16_t> rgb(9 * 9 * 3, 100);
    std::vector<uint8_t> mask(9 * 9, 255);
    FailNextAllocations(1);
    EXPECT_EQ(EyeRelightBox(kParams, mask.data(), rgb.data(), 9, 9), -1000);
    EXPECT_TRUE(LogContains("EyeRelightBox, "));
    EXPECT_TRUE(LogContains("EyeRelight Error: MALLOC failed.\n"));
    // A zero width is an argument error with its own code, distinct from the -1000 of a failed
    // allocation.
    EXPECT_EQ(EyeRelightBox(kParams, mask.data(), rgb.data(), 0, 9), -995);
}

/* A shot of W x H with an image-allocator result and eye mask. */
class EyeRelightShot : public quilex::test::OpenCLTest {
protected:
    // Call once per test, before Eye or AddBox: it clears the parameters, including the box count,
    // and overwrites the buffer pointers that TearDown frees. The image has pitch_ pixels per row,
    // but the mask is packed at w per row. A stride of 0 means rows without padding.
    void Make(int w, int h, unsigned seed, int stride = 0)
    {
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = w;
        param_.fullHeight = h;
        param_.fullStride = stride > 0 ? stride : w;
        pitch_ = std::max(param_.fullStride, w);
        std::memcpy(param_.eyeRelightParam, kParams, sizeof(kParams));
        const size_t n = static_cast<size_t>(pitch_) * h;
        rgb_ = static_cast<uint16_t*>(MallocAlign(n * 3 * sizeof(uint16_t)));
        param_.eyeMask = static_cast<uint8_t*>(MallocAlign(static_cast<size_t>(w) * h));
        ASSERT_NE(rgb_, nullptr);
        ASSERT_NE(param_.eyeMask, nullptr);
        const std::vector<uint16_t> v = quilex::test::RandomPlane<uint16_t>(n * 3, 0, 16383, seed);
        std::memcpy(rgb_, v.data(), n * 3 * sizeof(uint16_t));
        std::memset(param_.eyeMask, 0, static_cast<size_t>(w) * h);
    }
    void TearDown() override
    {
        (void)FreeAlign(rgb_);
        (void)FreeAlign(param_.eyeMask);
        OpenCLTest::TearDown();
    }
    // Both corners are inclusive, so Eye(20, 14, 27, 19) marks 8 x 6 pixels. Rows step by
    // fullWidth, not by the image stride.
    void Eye(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                param_.eyeMask[y * param_.fullWidth + x] = 255;
            }
        }
    }
    void AddBox(int l, int t, int r, int b) { param_.eyeBoxes[param_.eyeBoxNum++] = {l, t, r, b}; }
    std::vector<uint16_t> Image() const
    {
        // Copies whole rows including the padding, so comparisons also catch writes beyond the
        // used width.
        return std::vector<uint16_t>(rgb_, rgb_ + static_cast<size_t>(pitch_) * param_.fullHeight * 3);
    }
    /* The boxes relit one after the other on the CPU. */
    std::vector<uint16_t> Expected() const
    {
        const int W = param_.fullWidth;
        const int H = param_.fullHeight;
        const int P = pitch_;
        std::vector<uint16_t> img = Image();
        for (int n = 0; n < param_.eyeBoxNum; ++n) {
            const StEyeBox& b = param_.eyeBoxes[n];
            // Box edges are inclusive and grow by 8 pixels per side before being cut to the image.
            // In a 64 x 48 image, box 52, 36, 70, 60 becomes columns 44 to 63 and rows 28 to 47, a
            // 20 x 20 crop.
            const int l = std::max(b.left - 8, 0);
            const int t = std::max(b.top - 8, 0);
            const int r = std::min(b.right + 8, W - 1);
            const int bt = std::min(b.bottom + 8, H - 1);
            // Crops less than two pixels wide or high are skipped. A box from column 71 to 80 in a
            // 64-pixel row is cut to column 63 at both ends, so r - l is 0.
            if (r - l < 1 || bt - t < 1) {
                continue;
            }
            const int cw = r - l + 1;
            const int ch = bt - t + 1;
            std::vector<uint8_t> mask(cw * ch);
            std::vector<uint16_t> crop(cw * ch * 3);
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    // The mask steps by the image width and the colour rows by the pitch. Colours
                    // come from img, which already holds the results of earlier boxes, so
                    // overlapping boxes depend on their order.
                    mask[y * cw + x] = param_.eyeMask[(t + y) * W + l + x];
                    for (int c = 0; c < 3; ++c) {
                        crop[(y * cw + x) * 3 + c] = img[((t + y) * P + l + x) * 3 + c];
                    }
                }
            }
            ReferenceBox(kParams, mask, crop, cw, ch);
            for (int y = 0; y < ch; ++y) {
                std::memcpy(&img[((t + y) * P + l) * 3], &crop[y * cw * 3], cw * 3 * sizeof(uint16_t));
            }
        }
        return img;
    }

    StTone2Param param_{};
    uint16_t* rgb_ = nullptr;
    int pitch_ = 0;
};

TEST_F(EyeRelightShot, NoBoxesLeaveTheResult)
{
    Make(64, 48, 1);
    const std::vector<uint16_t> before = Image();
    EXPECT_EQ(EyeRelight(param_, rgb_), 0);
    EXPECT_EQ(Image(), before);
    EXPECT_TRUE(LogContains("eye_relight.cpp, EyeRelight, "));
    EXPECT_TRUE(LogContains("EyeRelight() IN! \n"));
}

TEST_F(EyeRelightShot, ZeroBoxIsAnOriginCropThatKeepsUnmaskedPixels)
{
    Make(64, 48, 2);
    // Growing by 8 and cutting at 0 turns this box into a 9 x 9 crop at the origin. It is
    // processed, as the timing logs show, and the empty mask leaves its pixels unchanged.
    AddBox(0, 0, 0, 0);
    const std::vector<uint16_t> before = Image();
    EXPECT_EQ(EyeRelight(param_, rgb_), 0);
    EXPECT_EQ(Image(), before);
    EXPECT_TRUE(LogContains("[MORVA_TIME]===__CropColor"));
    EXPECT_TRUE(LogContains("[MORVA_TIME]===EyeRelightBox"));
}

TEST_F(EyeRelightShot, BoxesAreRelitInOrderAndCutAtTheEdges)
{
    Make(64, 48, 3);
    Eye(20, 14, 27, 19);
    Eye(54, 38, 63, 47);
    AddBox(18, 12, 30, 22);
    AddBox(24, 16, 34, 26);  /* overlaps the first: sees its result */
    AddBox(52, 36, 70, 60);  /* cut at the right and bottom edges */
    AddBox(71, 10, 80, 20);  /* one pixel wide after the cut: skipped */
    // Must be taken before EyeRelight runs, because it starts from the current contents of rgb_.
    const std::vector<uint16_t> expected = Expected();
    ASSERT_EQ(EyeRelight(param_, rgb_), 0);
    const std::vector<uint16_t> got = Image();
    EXPECT_EQ(got, expected);
    /* Outside every crop nothing changed. */
    std::vector<uint16_t> v = quilex::test::RandomPlane<uint16_t>(64 * 48 * 3, 0, 16383, 3);
    // The same seed and count rebuild the plane that Make filled in. Column 0 is outside the
    // crops, whose leftmost column is 10.
    EXPECT_EQ(got[(47 * 64 + 0) * 3], v[(47 * 64 + 0) * 3]);
    EXPECT_NE(got, v);
}

TEST_F(EyeRelightShot, ResultRowsFollowTheStride)
{
    /* Rows 72 pixels apart, 64 used: the crops and the write-back step by
     * the stride and the padding stays as it was. */
    Make(64, 48, 6, 72);
    Eye(50, 30, 60, 40);
    AddBox(48, 28, 63, 47);
    const std::vector<uint16_t> before = Image();
    const std::vector<uint16_t> expected = Expected();
    ASSERT_EQ(EyeRelight(param_, rgb_), 0);
    const std::vector<uint16_t> got = Image();
    EXPECT_EQ(got, expected);
    EXPECT_NE(got, before);
    for (int y = 0; y < 48; ++y) {
        for (int x = 64; x < 72; ++x) {
            ASSERT_EQ(got[(y * 72 + x) * 3], before[(y * 72 + x) * 3]) << y << "," << x;
        }
    }
}

TEST_F(EyeRelightShot, OddImageSizeFailsTheMaskCrop)
{
    // The box lies well inside the image, so the error comes from the odd width of 63 and not from
    // the box.
    Make(63, 48, 4);
    AddBox(10, 10, 20, 20);
    EXPECT_EQ(EyeRelight(param_, rgb_), -995);
    EXPECT_TRUE(LogContains("crop eyeMask error."));
}

TEST_F(EyeRelightShot, MissingInputAndAllocationFailure)
{
    Make(64, 48, 5);
    AddBox(10, 10, 20, 20);
    // Armed after Make, so that the failure falls on the working memory of EyeRelight and not on
    // the fixture's own buffers.
    FailNextAllocations(1);
    EXPECT_EQ(EyeRelight(param_, rgb_), -1000);
    EXPECT_TRUE(LogContains("EyeRelight Error: MALLOC failed.\n"));
    EXPECT_EQ(EyeRelight(param_, nullptr), -995);
}

// Derives from the allocator fixture instead of OpenCLTest, so no OpenCL setup is done before
// EyeRelight is called.
class EyeRelightNoGpu : public quilex::test::AllocatorTest {};

TEST_F(EyeRelightNoGpu, MissingGpuFailsTheColourCrop)
{
    StTone2Param param{};
    param.fullWidth = 32;
    param.fullHeight = 32;
    param.fullStride = 32;
    std::vector<uint8_t> mask(32 * 32, 0);
    std::vector<uint16_t> rgb(32 * 32 * 3, 0);
    param.eyeMask = mask.data();
    // Grows to a 25 x 25 crop at the origin, large enough not to be skipped, so the colour crop is
    // really attempted.
    param.eyeBoxes[0] = {8, 8, 16, 16};
    param.eyeBoxNum = 1;
    EXPECT_EQ(EyeRelight(param, rgb.data()), -990);
    EXPECT_TRUE(LogContains("crop bgrData error."));
}

}  // namespace

#include "pipeline/eye_relight_internal.h"

namespace {

TEST(EyeRelightDetail, NeonMatchesScalarBitForBit)
{
    const float rising[18] = {1.2f, 0.3f, 20.0f, 60.0f, 120.0f, 200.0f, 1.0f, 1.5f, 2.0f,
                              40.0f, 160.0f, 0.3f, 0.6f, -50.0f, 400.0f, 0.5f, 1.0f, 0.0f};
    const float flat[18] = {2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 3.0f, 3.0f,
                            0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    // Strength times gain exceeds the float range, since 2e30 * 1e20 overflows to infinity, and
    // several ramps have their start above their end. Both kernels must still clamp to the same
    // pixels.
    const float huge[18] = {1e30f, 1e30f, 10.0f, 5.0f, 300.0f, 100.0f, 1e20f, -1e20f, 0.0f,
                            100.0f, 100.0f, -5.0f, 5.0f, 1e9f, -1e9f, 3.0f, -3.0f, 0.0f};
    const float* sets[] = {kParams, rising, flat, huge};
    // A NEON register holds four floats, so these lengths cover less than one vector, exactly one,
    // whole multiples, and a leftover element after 4 and after 1000.
    const size_t sizes[] = {1, 3, 4, 5, 64, 1001};
    unsigned seed = 40;
    for (const float* p : sets) {
        for (size_t n : sizes) {
            SCOPED_TRACE(testing::Message() << "n " << n << " p0 " << p[0]);
            std::vector<uint16_t> luma = quilex::test::RandomPlane<uint16_t>(n, 0, 16383, ++seed);
            std::vector<uint16_t> smooth = quilex::test::RandomPlane<uint16_t>(n, 0, 16383, ++seed);
            std::vector<uint8_t> dark = quilex::test::RandomPlane<uint8_t>(n, 0, 255, ++seed);
            std::vector<uint8_t> mask = quilex::test::RandomPlane<uint8_t>(n, 0, 255, ++seed);
            std::vector<uint16_t> a = quilex::test::RandomPlane<uint16_t>(n * 3, 0, 16383, ++seed);
            mask[0] = 0;
            // Forces both mask extremes into the data. With n of 1 both writes hit the same
            // element and 255 remains.
            mask[n - 1] = 255;
            // Both kernels update the colours in place, so each needs its own copy of the same
            // input.
            std::vector<uint16_t> b = a;
            QXPIPE::EyeRelightDetailScalar(p, luma.data(), smooth.data(), dark.data(), mask.data(), a.data(), n);
            QXPIPE::EyeRelightDetailNeon(p, luma.data(), smooth.data(), dark.data(), mask.data(), b.data(), n);
            ASSERT_EQ(a, b);
        }
    }
}

}  // namespace
