/* The smaller steps of the shot: the network-2 mask resize, the detail
 * enhancement, the gray relight, the over-exposure protection and the CPU
 * noise gain, against plain references written from their definitions. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quilex/ops/gamma.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/pipeline/net2_stage.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

/* Reference of the centre-aligned bilinear resize (no lower clamp). */
float CentreRef(const std::vector<half>& src, int sw, int sh, int dw, int dh, int i, int j)
{
    // Maps the centre of destination row i into source rows. From 48 rows to 12 the scale is 4, so
    // row 0 lands at 4 * 0.5 - 0.5 = 1.5 and takes rows 1 and 2 in equal parts.
    const float sy = static_cast<float>(sh) / static_cast<float>(dh) * (static_cast<float>(i) + 0.5f) - 0.5f;
    const float sx = static_cast<float>(sw) / static_cast<float>(dw) * (static_cast<float>(j) + 0.5f) - 0.5f;
    // Capping at sh - 2 keeps row y0 + 1 inside the plane, so the source needs at least two rows
    // and two columns. The cast truncates towards zero, so a slightly negative position still
    // gives index 0.
    const int y0 = std::min(static_cast<int>(sy), sh - 2);
    const int x0 = std::min(static_cast<int>(sx), sw - 2);
    // Only the upper end is limited. From 6 rows to 13, row 12 lands at about 5.27: y0 is 4 and
    // the weight 1.27 is cut to 1, which gives row 5 alone. Row 0 lands at about -0.27 and keeps
    // that negative weight, so it extrapolates from rows 0 and 1.
    const float fy = std::min(sy - static_cast<float>(y0), 1.0f);
    const float fx = std::min(sx - static_cast<float>(x0), 1.0f);
    auto s = [&](int y, int x) { return static_cast<float>(src[static_cast<size_t>(y) * sw + x]); };
    return (1.0f - fy) * ((1.0f - fx) * s(y0, x0) + fx * s(y0, x0 + 1)) +
           fy * ((1.0f - fx) * s(y0 + 1, x0) + fx * s(y0 + 1, x0 + 1));
}

TEST(ShotResize, MaskPlaneResizeIsCentreAlignedBilinear)
{
    // The sizes cover a reduction by four, equal sizes, an enlargement by uneven factors that
    // reaches both ends of the weight range, and a halving of a large plane.
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{64, 48, 16, 12}, {20, 10, 20, 10}, {8, 6, 19, 13}, {512, 512, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw));
        std::vector<half> src(static_cast<size_t>(c.sw) * c.sh);
        for (size_t k = 0; k < src.size(); k++) {
            // 37 and 101 share no factor, so the pattern runs through all 101 levels from 0 to 1
            // before it repeats, and a wrong neighbour or weight shows up in the result.
            src[k] = static_cast<half>(static_cast<float>((k * 37) % 101) / 100.0f);
        }
        // Rows are three values wider than the picture. The fill of -7 is exact in half and far
        // outside what the 0 to 1 source can give, so a write past the row is visible.
        const int stride = c.dw + 3;
        std::vector<half> dst(static_cast<size_t>(stride) * c.dh, static_cast<half>(-7.0f));
        ResizeF16PlaneBilinear(src.data(), dst.data(), c.sw, c.sh, c.sw, c.dw, c.dh, stride);
        for (int i = 0; i < c.dh; i++) {
            for (int j = 0; j < c.dw; j++) {
                // The reference is rounded to half first and then compared without tolerance, so a
                // change in the order of the float operations on either side can fail here.
                ASSERT_EQ(static_cast<float>(dst[static_cast<size_t>(i) * stride + j]),
                          static_cast<float>(static_cast<half>(CentreRef(src, c.sw, c.sh, c.dw, c.dh, i, j))))
                    << i << "," << j;
            }
            EXPECT_EQ(static_cast<float>(dst[static_cast<size_t>(i) * stride + c.dw]), -7.0f) << "past the row";
        }
        if (c.sw == c.dw && c.sh == c.dh) {
            /* Equal sizes copy, the last row and column included. */
            for (int i = 0; i < c.dh; i++) {
                for (int j = 0; j < c.dw; j++) {
                    EXPECT_EQ(static_cast<float>(dst[static_cast<size_t>(i) * stride + j]),
                              static_cast<float>(src[static_cast<size_t>(i) * c.sw + j]));
                }
            }
        }
    }
}

// Gives each test a zeroed parameter record with an identity gamma, so a stage sees only the
// fields the test sets. Planes from Plane() stay allocated until the test calls FreePlanes();
// TearDown releases the gamma only.
class ShotStages : public quilex::test::OpenCLTest {
protected:
    void SetUp() override
    {
        OpenCLTest::SetUp();
        // Has to come before the gamma is initialised, since it would wipe the gamma definition
        // held in the same record.
        std::memset(&p_, 0, sizeof(p_));
        std::vector<int32_t> table(1024);
        for (int i = 0; i < 1024; i++) {
            table[i] = i;
        }
        ASSERT_EQ(GammaDefInitFromRunInfo(table.data(), 1024, 10, 10, &p_.gammaDef), QX_SUCCESS);
    }
    void TearDown() override
    {
        GammaDefUninit(&p_.gammaDef);
        OpenCLTest::TearDown();
    }
    // The count is in half values, not bytes, so an RGB plane needs three per pixel. The pointer
    // is recorded for FreePlanes() and the caller must not free it.
    half* Plane(size_t count)
    {
        auto* p = static_cast<half*>(MallocAlign(count * sizeof(half)));
        EXPECT_NE(p, nullptr);
        owned_.push_back(p);
        return p;
    }
    void FreePlanes()
    {
        for (half* p : owned_) {
            FreeAlign(p);
        }
        // Without this the next call would free the same planes again, as the tests call it once
        // per loop pass.
        owned_.clear();
    }
    StTone2Param p_{};
    std::vector<half*> owned_;
};

TEST_F(ShotStages, ImageEnhanceRunsFromRatioPointOneAndNotInPortraits)
{
    constexpr int W = 64;
    constexpr int H = 32;
    std::vector<half> base(W * H);
    for (int i = 0; i < W * H; i++) {
        // A ramp from 0.3 to just under 0.5 with every seventh value raised to 0.8, so there is
        // local detail for the enhancement to act on.
        base[i] = static_cast<half>((i % 7 == 0) ? 0.8f : 0.3f + 0.2f * static_cast<float>(i % W) / W);
    }
    struct Case {
        float ratio;
        uint8_t portrait;
        bool changes;
    } cases[] = {{0.0999f, 0, false}, {0.1f, 0, true}, {0.5f, 1, false}, {0.5f, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        p_.enhanceRatio = c.ratio;
        p_.portraitMode = c.portrait;
        p_.radiu = 2;
        p_.epsValue = 0.01f;
        // ImageEnhance works in place, so each case starts from a fresh copy and base stays the
        // reference.
        std::vector<half> gray = base;
        ImageEnhance(p_, gray.data(), W, H);
        int changed = 0;
        for (int i = 0; i < W * H; i++) {
            const float v = static_cast<float>(gray[i]);
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            changed += v != static_cast<float>(base[i]) ? 1 : 0;
        }
        EXPECT_EQ(changed > 0, c.changes);
    }
    /* A flat plane stays flat: detail is the difference to its smoothing. */
    std::vector<half> flat(W * H, static_cast<half>(0.4f));
    // radiu and epsValue still hold 2 and 0.01 from the last case.
    p_.enhanceRatio = 1.0f;
    p_.portraitMode = 0;
    ImageEnhance(p_, flat.data(), W, H);
    for (int i = 0; i < W * H; i++) {
        ASSERT_NEAR(static_cast<float>(flat[i]), 0.4f, 0.001f);
    }
}

TEST_F(ShotStages, RelightIsSkippedAtMaxGain128AndPassesTheOperatorCodeUp)
{
    constexpr int H = 8;
    // The operator accepts width 8 but answers 1000 for width 6, which is not a multiple of 4.
    // Success at width 6 with maxGain 128 therefore shows that the operator was not run at all.
    for (int W : {8, 6}) {
        SCOPED_TRACE(W);
        half* gray = Plane(static_cast<size_t>(W) * H);
        half* rgb = Plane(static_cast<size_t>(W) * H * 3);
        for (int i = 0; i < W * H; i++) {
            gray[i] = static_cast<half>(0.25f);
            for (int c = 0; c < 3; c++) {
                rgb[3 * i + c] = static_cast<half>(0.25f);
            }
        }
        p_.fullWidth = W;
        p_.fullHeight = H;
        p_.gain = 1.0f;
        // The mats are views of the two planes: the later refills go through the raw pointers and
        // are seen by the next relight without building new mats.
        ZVMat grayMat(gray, 1, H, W, W, MAT_F16);
        ZVMat rgbMat(rgb, 3, H, W, W, MAT_F16);
        p_.maxGain = 128.0f;
        EXPECT_EQ(RelightNet1Gray(p_, grayMat, rgbMat), QX_SUCCESS);
        EXPECT_EQ(static_cast<float>(gray[0]), 0.25f);
        p_.maxGain = 2.0f;
        EXPECT_EQ(RelightNet1Gray(p_, grayMat, rgbMat), W % 4 == 0 ? QX_SUCCESS : 1000);
        if (W % 4 == 0) {
            /* The plane is within 2 x the input luma: the relight keeps it. */
            EXPECT_NEAR(static_cast<float>(gray[0]), 0.25f, 1e-3f);
            /* A plane brighter than maxGain x gain x the input luma is
             * brought down to that limit (identity gamma: linear = coded). */
            for (int i = 0; i < W * H; i++) {
                gray[i] = static_cast<half>(0.75f);
                for (int c = 0; c < 3; c++) {
                    rgb[3 * i + c] = static_cast<half>(0.125f);
                }
            }
            // The limit is 2 * 1.5 * 0.125 = 0.375, half of the plane's 0.75.
            p_.gain = 1.5f;
            p_.maxGain = 2.0f;
            EXPECT_EQ(RelightNet1Gray(p_, grayMat, rgbMat), QX_SUCCESS);
            EXPECT_NEAR(static_cast<float>(gray[W * H - 1]), 0.375f, 1e-3f);
            /* Just below the skip, a gain of 127 changes nothing. */
            p_.gain = 1.0f;
            // The plane still holds 0.375 from the step before, and the limit is now 127 * 0.125 =
            // 15.875, far above it.
            p_.maxGain = 127.0f;
            EXPECT_EQ(RelightNet1Gray(p_, grayMat, rgbMat), QX_SUCCESS);
            EXPECT_NEAR(static_cast<float>(gray[0]), 0.375f, 1e-3f);
        }
        FreePlanes();
    }
}

/* The luma of an image at 4 has the headroom 1 / 4: the gain correction c
 * is about 4, so a smoothing threshold s with c s >= 1 switches the
 * protection off (the plane keeps the plain luma), a small one protects. */
TEST_F(ShotStages, OverExposureProtectionFollowsTheGainCorrection)
{
    constexpr int W = 32;
    constexpr int H = 16;
    // With c about 4, 0.3 gives 1.2 and switches the protection off, while 0.1 gives 0.4 and
    // leaves it on.
    for (float s : {0.3f, 0.1f}) {
        SCOPED_TRACE(s);
        half* gray = Plane(W * H);
        half* image = Plane(W * H * 3);
        half* before = Plane(W * H * 3);
        for (int i = 0; i < W * H * 3; i++) {
            image[i] = static_cast<half>(4.0f);
            before[i] = static_cast<half>(1.0f);
        }
        p_.fullWidth = W;
        p_.fullHeight = H;
        p_.UseNewPipe = 0;
        // Equal weights that add up to one make the luma of a (4, 4, 4) pixel 4.
        p_.rgb2yCof = Rgb2yToneParam{1.0f / 3, 1.0f / 3, 1.0f / 3, 0.0f};
        // Set again in every pass, because the call itself clears the flag when it switches the
        // protection off.
        p_.overExposureProtectParam.isOpen = 1;
        p_.overExposureProtectParam.smoothThres = s;
        EXPECT_EQ(OverExposureProtect(p_, gray, image, W, H, before), QX_SUCCESS);
        if (s > 0.25f) {
            EXPECT_EQ(p_.overExposureProtectParam.isOpen, 0);
            EXPECT_NEAR(static_cast<float>(gray[0]), 4.0f, 0.01f) << "the plain luma stays";
        } else {
            EXPECT_EQ(p_.overExposureProtectParam.isOpen, 1);
            EXPECT_LE(static_cast<float>(gray[0]), 1.0f) << "the protection rolls the luma off";
        }
        FreePlanes();
    }
}

TEST_F(ShotStages, CpuNoiseGainPicksTheTableByTheBodyMask)
{
    constexpr int W = 8;
    constexpr int H = 4;
    std::vector<half> rgb(W * H * 3, static_cast<half>(0.5f));
    std::vector<half> gray(W * H, static_cast<half>(0.5f));
    std::vector<half> map(W * H, static_cast<half>(1.0f));
    // The mask is half the image size each way, so one mask value covers a block of 2 x 2 pixels.
    std::vector<uint8_t> body(4 * 2, 0);
    body[1] = 51; /* row 0, column 1: image columns 2 and 3 of rows 0 and 1 */
    StTone2MaskInfo mask{};
    mask.bodyMask = body.data();
    mask.bodyWidth = 4;
    mask.bodyHeight = 2;
    mask.faceNum = 1;
    mask.skinMaskValid = 1;
    StNoiseBackParam noise{};
    noise.enable = 1;
    // Both points of a table carry the same gain, 3 for the body and 2 elsewhere. The result then
    // does not depend on the position along the curve and shows only which table was picked.
    noise.bodyPointNum = 2;
    noise.bodyGainX[0] = 0;
    noise.bodyGainX[1] = 4;
    noise.bodyGainY[0] = 3.0f;
    noise.bodyGainY[1] = 3.0f;
    noise.otherPointNum = 2;
    noise.otherGainX[0] = 0;
    noise.otherGainX[1] = 4;
    noise.otherGainY[0] = 2.0f;
    noise.otherGainY[1] = 2.0f;
    noise.noiseMap = map.data();
    p_.fullWidth = W;
    p_.fullHeight = H;
    p_.gain = 1.0f;
    p_.minGain = 0.5f;
    p_.maxGain = 4.0f;
    // The record now points at locals of this test, so nothing may use these pointers after the
    // body ends.
    p_.maskInfo = &mask;
    p_.noiseBackParam = &noise;
    // A single value is passed as the output, so this path must not write pixels through the
    // pointer; the check for 77 below watches the first one.
    uint16_t untouched = 77;
    ApplyNoiseGain(p_, rgb.data(), gray.data(), &untouched);
    /* luma of (0.5, 0.5, 0.5) = half(0.5), e = 0.5 / 0.5 = 1, k = table value. */
    for (int i = 0; i < H; i++) {
        for (int j = 0; j < W; j++) {
            const bool isBody = i < 2 && (j == 2 || j == 3);
            EXPECT_EQ(static_cast<float>(map[i * W + j]), isBody ? 3.0f : 2.0f) << i << "," << j;
        }
    }
    EXPECT_EQ(untouched, 77);
    /* Switched off by the host: nothing changes. */
    p_.noiseBackOff = 1;
    ApplyNoiseGain(p_, rgb.data(), gray.data(), &untouched);
    EXPECT_EQ(static_cast<float>(map[0]), 2.0f);
}

}  // namespace
