#include "quilex/pipeline/exposure_align.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pipeline/stage_sysroot.h"
#include "quilex/pipeline/ae_consistency.h"
#include "support/allocator_fixture.h"

namespace {

using quilex::test::ReadWholeFile;
using quilex::test::StagePath;

TEST(ExposureTables, GetIdxFindsTheSegmentOfTheClampedValue)
{
    const int table[] = {0, 10, 20, 20, 50};
    struct Case {
        int value;
        int count;
        int expected;
    } cases[] = {
        {-5, 5, 0}, {0, 5, 0}, {5, 5, 0}, {10, 5, 0}, {11, 5, 1}, {20, 5, 1}, {30, 5, 3}, {50, 5, 3}, {99, 5, 3},
        {7, 1, 0},  {7, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetIdx(c.value, table, c.count), c.expected) << c.value << " of " << c.count;
    }
}

TEST(ExposureTables, LinearinterXYIsBilinearInIntegers)
{
    struct Case {
        int x, y, x0, x1, y0, y1, f00, f10, f01, f11, expected;
    } cases[] = {
        {0, 0, 0, 10, 0, 10, 100, 200, 300, 400, 100},   /* corner f00 */
        {10, 0, 0, 10, 0, 10, 100, 200, 300, 400, 200},  /* corner f10 */
        {0, 10, 0, 10, 0, 10, 100, 200, 300, 400, 300},  /* corner f01 */
        {5, 5, 0, 10, 0, 10, 100, 200, 300, 400, 250},   /* centre */
        {-7, 99, 0, 10, 0, 10, 100, 200, 300, 400, 300}, /* clamped to (0, 10) */
        {3, 7, 0, 10, 0, 10, -1000, 500, 0, 0, -165},    /* (-1000*7+500*3)*3 / 10 / 10 */
        {3, 7, 0, 10, 0, 10, 7, 0, 0, 0, 1},             /* 7*7*3 = 147 / 10 = 14 / 10 = 1: truncating */
        {5, 5, 5, 5, 0, 10, 1, 2, 3, 4, 0},              /* zero-width x segment */
        {5, 5, 0, 10, 5, 5, 1, 2, 3, 4, 0},              /* zero-height y segment */
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinearinterXY(c.x, c.y, c.x0, c.x1, c.y0, c.y1, c.f00, c.f10, c.f01, c.f11), c.expected)
            << c.x << "," << c.y;
    }
    /* Products beyond 32 bits stay exact. */
    EXPECT_EQ(LinearinterXY(50000, 0, 0, 100000, 0, 100000, 100000, 100000, 0, 0), 100000);
}

LutROI FlatLut()
{
    LutROI lut{};
    for (int i = 0; i < 15; ++i) {
        lut.contrastLut[i] = 50 + 20 * i; /* 50 ... 330 */
    }
    for (int i = 0; i < 6; ++i) {
        lut.cmpLvLut[i] = 20 * i; /* 0 ... 100 */
    }
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 15; ++c) {
            lut.cmpLut[15 * r + c] = 100 * c; /* grows with the contrast column only */
        }
    }
    for (int i = 0; i < 11; ++i) {
        lut.areaLut[i] = 10 * i;   /* 0 ... 100 */
        lut.ratioAreaLut[i] = 100; /* full face weight */
    }
    lut.ratioAreaLut[0] = 0;
    return lut;
}

TEST(ExposureTables, ReCalcROIBlendsTheFaceCompensation)
{
    LutROI lut = FlatLut();
    hilog_test::Capture capture;
    /* contrast 100 / 50 * 100 = 200: column 7 (190..210) at 10/20, so the
     * compensation is 700 + 100 * 10 / 20 = 750 thousandths of a stop. Face
     * area 0.005 = 50 points: weight 100 percent. */
    const float r = ReCalcROI(1.5f, 100.0f, 50.0f, 50, 0.005f, lut);
    const float expected = static_cast<float>(static_cast<double>(1.0f * (std::pow(2.0f, 0.75f) * 1.5f)) +
                                              static_cast<double>(0.0f * 1.5f));
    EXPECT_FLOAT_EQ(r, expected);
    EXPECT_TRUE(capture.HasPart("reAE faceRatio: 1.000000; baseAE: 1.500000; RoiAE: 2.522"));

    /* Area 5 points: face weight 50 percent (LinearInterF between 0 and 100). */
    const float half = ReCalcROI(2.0f, 100.0f, 50.0f, 50, 0.0005f, lut);
    EXPECT_NEAR(half, 0.5 * std::pow(2.0, 0.75) * 2.0 + 0.5 * 2.0, 1e-5);

    /* A face luma of 0: the contrast takes its largest clamped value (330). */
    const float dark = ReCalcROI(1.0f, 100.0f, 0.0f, 50, 0.005f, lut);
    EXPECT_NEAR(dark, std::pow(2.0, 1.4), 1e-5);
}

/* An interleaved RGB plane of one grey value. */
std::vector<half> Grey(int w, int h, float v)
{
    return std::vector<half>(static_cast<size_t>(w) * h * 3, static_cast<half>(v));
}

TEST(ExposureReferenceLuma, UniformGreyAndBlend)
{
    std::vector<half> rgb = Grey(256, 256, 0.25f);
    std::vector<uint8_t> luma(256 * 256);
    std::vector<uint8_t> blocks(256);
    EXPECT_FLOAT_EQ(GetReferenceLuma(rgb.data(), luma.data(), blocks.data(), 256, 256, 1.0f, 1.0f), 63.0f);
    EXPECT_EQ(luma[1000], 63);
    EXPECT_FLOAT_EQ(GetReferenceLuma(rgb.data(), luma.data(), blocks.data(), 256, 256, 2.0f, 1.0f), 127.0f);
    /* Scaled beyond 1: clamped to 1, byte 255. */
    EXPECT_FLOAT_EQ(GetReferenceLuma(rgb.data(), luma.data(), blocks.data(), 256, 256, 8.0f, 0.5f), 255.0f);

    /* alpha 0: the channel maximum alone; pure red 0.5 gives 127. */
    std::vector<half> red(static_cast<size_t>(32) * 32 * 3, static_cast<half>(0.0f));
    for (size_t p = 0; p < 32 * 32; ++p) {
        red[p * 3] = static_cast<half>(0.5f);
    }
    std::vector<uint8_t> l2(32 * 32);
    EXPECT_FLOAT_EQ(GetReferenceLuma(red.data(), l2.data(), blocks.data(), 32, 32, 1.0f, 0.0f), 127.0f);
    /* alpha 1: luma weight of red, 0.298828 * 0.5 * 255 = 38.1 */
    EXPECT_FLOAT_EQ(GetReferenceLuma(red.data(), l2.data(), blocks.data(), 32, 32, 1.0f, 1.0f), 38.0f);
}

TEST(ExposureReferenceLuma, BlocksCoverTheTopLeftSquareOnly)
{
    /* 320 x 256: blocks of 16 x 16 over the left 256 columns; the bright
     * columns on the right are not used and nothing is written past 256. */
    const int w = 320;
    const int h = 256;
    std::vector<half> rgb = Grey(w, h, 0.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 256; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<half>(1.0f);
            }
        }
    }
    /* One block (row 2, column 3) half bright: 128 of its 256 pixels at 255. */
    for (int y = 32; y < 40; ++y) {
        for (int x = 48; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<half>(1.0f);
            }
        }
    }
    std::vector<uint8_t> luma(w * h);
    std::vector<uint8_t> blocks(256 + 16, 0xEE);
    const float L = GetReferenceLuma(rgb.data(), luma.data(), blocks.data(), w, h, 1.0f, 1.0f);
    EXPECT_EQ(blocks[2 * 16 + 3], 128); /* (128 * 255 + 128) / 256 */
    EXPECT_EQ(blocks[0], 0);
    EXPECT_EQ(blocks[255], 0);
    EXPECT_FLOAT_EQ(L, 128.0f / 256.0f);
    EXPECT_EQ(blocks[256], 0xEE);

    /* A plane below 16 x 16 has no blocks: the means are 0. */
    std::vector<half> small = Grey(15, 40, 1.0f);
    std::vector<uint8_t> smallLuma(15 * 40);
    EXPECT_FLOAT_EQ(GetReferenceLuma(small.data(), smallLuma.data(), blocks.data(), 15, 40, 1.0f, 1.0f), 0.0f);
    EXPECT_EQ(smallLuma[0], 255);
}

TEST(ExposureFaceMean, WeightedUnweightedAndClipped)
{
    const int w = 64;
    const int h = 32;
    std::vector<uint8_t> luma(w * h, 10);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            luma[y * w + x] = 200;
        }
    }
    std::vector<half> weights(w * h, static_cast<half>(0.0f));
    RoiParams rois{};
    rois.count = 2;
    rois.boxes[0] = {0, 0, 8, 8};   /* 64 pixels of 200 */
    rois.boxes[1] = {8, 0, 16, 4};  /* 32 pixels of 10 */
    float mean = -1.0f;
    float area = -1.0f;
    CalcMeanRoi(luma.data(), rois, mean, area, w, h, weights.data(), 0);
    EXPECT_FLOAT_EQ(mean, (64.0f * 200.0f + 32.0f * 10.0f) / 96.0f);
    EXPECT_FLOAT_EQ(area, 96.0f / (64.0f * 32.0f));

    /* Weighted over an all-zero mask: D = 1, mean 0. */
    CalcMeanRoi(luma.data(), rois, mean, area, w, h, weights.data(), 1);
    EXPECT_FLOAT_EQ(mean, 0.0f);
    EXPECT_FLOAT_EQ(area, 1.0f / (64.0f * 32.0f));

    /* Weight 0.5 on the first box only. */
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            weights[y * w + x] = static_cast<half>(0.5f);
        }
    }
    CalcMeanRoi(luma.data(), rois, mean, area, w, h, weights.data(), 1);
    EXPECT_FLOAT_EQ(mean, 200.0f);
    EXPECT_FLOAT_EQ(area, 32.0f / (64.0f * 32.0f));

    /* Boxes reaching outside the plane are clipped, empty boxes add nothing,
     * a count above 10 reads ten boxes. */
    RoiParams wild{};
    wild.count = 1000;
    wild.boxes[0] = {-100, -100, 4, 2}; /* 8 pixels inside */
    wild.boxes[1] = {60, 30, 6400, 3200}; /* 4 x 2 inside */
    wild.boxes[2] = {5, 5, 5, 9};
    CalcMeanRoi(luma.data(), wild, mean, area, w, h, weights.data(), 0);
    EXPECT_FLOAT_EQ(mean, (8.0f * 200.0f + 8.0f * 10.0f) / 16.0f);
}

/* A shot whose search is fully determined by hand: a grey image, a flat
 * light-value table, alpha 1. */
class ExposureSearch : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        (void)std::remove(File().c_str());
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = 512;
        param_.fullHeight = 512;
        param_.luminCfg.inputRgbWidth = 256;
        param_.luminCfg.inputRgbHeight = 256;
        param_.cameraId = 5;
        param_.aeLv = 90;
        param_.iso = 100;
        param_.exposure = 1000;
        param_.apertureValue = 1.8f;
        param_.gain = 2.0f;
        param_.statInfo = &stat_;
        param_.reAeRatio = -7.0f;
        std::memset(&stat_, 0x11, sizeof(stat_));
        StAutoCompCfgParams& c = param_.reAeParams;
        c.paramUse = 1;
        c.niter = 10;
        c.limitExpo[0] = 0;
        c.limitExpo[1] = 100000;
        for (int i = 0; i < 15; ++i) {
            c.lvList[i] = 140 - 10 * i; /* 140 ... 0, point 5 is 90 */
            c.alphaYV[i] = 1.0f;
            c.lvTargetList[i] = 126;
            c.gainLimitList[i] = 4.0f;
        }
        c.gainMin = 1.0f;
        LockReAEParam& l = param_.luminCfg.lockReAE;
        l.enAble = 1;
        l.thTime = 100.0f;
        l.thIso = 0.1f;
        l.thExpo = 0.1f;
        l.thLum = 0.1f;
        l.thApertureValue = 0.1f;
        l.thAeLv = 0.1f;
    }
    void TearDown() override
    {
        (void)std::remove(File().c_str());
        AllocatorTest::TearDown();
    }
    static std::string File() { return StagePath("/data/vendor/camera/ae_consistency.txt"); }

    StTone2Param param_{};
    StTone2StatInfo stat_{};
};

TEST_F(ExposureSearch, SearchOffLeavesEverythingAlone)
{
    param_.reAeParams.paramUse = 0;
    std::vector<half> img = Grey(512, 512, 0.25f);
    float ratio = -1.0f;
    EXPECT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    EXPECT_FLOAT_EQ(param_.reAeRatio, -7.0f);
    EXPECT_EQ(ReadWholeFile(File()), "<missing>");
    EXPECT_EQ(capture_.Count(), 0u);
}

TEST_F(ExposureSearch, GreyImageConvergesAndIsRecorded)
{
    /* Iteration 0: luma 63, s = 2; iteration 1: luma 127, s = 126/127 within
     * 1 percent, so R = 2 * 126/127. B = 126 / R = 63.5 is above T/G, so
     * V = T and X = V / B. */
    std::vector<half> img = Grey(512, 512, 0.25f);
    param_.roiParams.count = 1;
    param_.roiParams.boxes[0] = {100, 51, 201, 300};
    float ratio = 0.0f;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    const float R = 1.0f * 2.0f * (126.0f / 127.0f);
    const float B = 126.0f / R;
    const float X = 126.0f / B;
    EXPECT_FLOAT_EQ(ratio, X);
    EXPECT_FLOAT_EQ(param_.reAeRatio, X);
    EXPECT_EQ(param_.aeLock, 0);
    EXPECT_FLOAT_EQ(param_.reAeParams.shotAlphaYV, 1.0f);
    EXPECT_FLOAT_EQ(stat_.reAeRatio, X);
    EXPECT_TRUE(LogContains("tryAE iter: 0, 2.000000"));
    EXPECT_TRUE(LogContains("tryAE iter: 1, 1.98425"));
    EXPECT_TRUE(LogContains("reAE ratioMin = 1.000000, ratioMax = 4.000000."));
    EXPECT_TRUE(LogContains("aeLock = 0, AeLv = 90, lvClip = 90, reAE ratio = 1.98425"));
    EXPECT_TRUE(LogContains("tele FOV reAE = 0."));
    EXPECT_TRUE(LogContains("[MORVA_TIME]===__CalcAlignLumaRatio"));
    /* The boxes are rescaled from 512 x 512 to 256 x 256 in place. */
    EXPECT_EQ(param_.roiParams.boxes[0].left, 50);
    EXPECT_EQ(param_.roiParams.boxes[0].top, 25);
    EXPECT_EQ(param_.roiParams.boxes[0].right, 100);
    EXPECT_EQ(param_.roiParams.boxes[0].bottom, 150);

    /* The record file holds the shot: locked 0, camera 5, B, V = 126, X. */
    const std::string line = ReadWholeFile(File());
    int consistent = -1;
    long long ts = 0;
    int cam = 0;
    float reach = 0.0f;
    float scene = 0.0f;
    float fileRatio = 0.0f;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %lld %d %*d %*d %*d %*f %*d %*d %*d %f %f %f", &consistent, &ts, &cam,
                          &reach, &scene, &fileRatio),
              6);
    EXPECT_EQ(consistent, 0);
    EXPECT_GT(ts, 1600000000000000LL);
    EXPECT_EQ(cam, 5);
    EXPECT_FLOAT_EQ(reach, 126.0f);
    EXPECT_NEAR(scene, B, 1e-5);
    EXPECT_NEAR(fileRatio, X, 1e-5);

    /* A second shot of the same camera and exposure moments later: locked to
     * the first ratio although its own image is darker. */
    std::vector<half> darker = Grey(512, 512, 0.125f);
    float second = 0.0f;
    ASSERT_EQ(CalcAlignLumaRatio(param_, darker.data(), second), 0);
    EXPECT_EQ(param_.aeLock, 1);
    EXPECT_NEAR(second, X, 1e-5);
    EXPECT_NEAR(param_.reAeRatio, X, 1e-5);
    EXPECT_NEAR(stat_.reAeRatio, X, 1e-5);
    LockReAEStatInfo lockStat{};
    std::memcpy(&lockStat, reinterpret_cast<const char*>(&stat_) + offsetof(StTone2StatInfo, lockStat),
                sizeof(lockStat));
    EXPECT_EQ(lockStat.aeLock, 1);
    EXPECT_GT(lockStat.reAeRatio, 3.0f); /* its own ratio, about 4 */
    EXPECT_EQ(std::sscanf(ReadWholeFile(File()).c_str(), "%d", &consistent), 1);
    EXPECT_EQ(consistent, 1);
}

TEST_F(ExposureSearch, ConvergenceNeedsAStepStrictlyWithinOnePercent)
{
    /* A grey image of luma 100: the first step is T / 100. */
    std::vector<half> img = Grey(512, 512, 100.5f / 255.0f);
    struct Case {
        int target;
        bool second; /* a second iteration runs */
    } cases[] = {{100, false}, {99, true}, {101, true}, {102, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        capture_.Clear();
        for (int i = 0; i < 15; ++i) {
            param_.reAeParams.lvTargetList[i] = c.target;
        }
        param_.cameraId = 300 + c.target;
        float ratio = 0.0f;
        ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
        EXPECT_TRUE(LogContains("tryAE iter: 0, "));
        EXPECT_EQ(LogContains("tryAE iter: 1, "), c.second);
    }
}

TEST_F(ExposureSearch, LockDisabledOrCameraSwitchStillRewritesTheFile)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    float ratio = 0.0f;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    /* Same camera, lock disabled: no verdict, lockStat untouched. */
    param_.luminCfg.lockReAE.enAble = 0;
    std::memset(&stat_, 0x11, sizeof(stat_));
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_EQ(param_.aeLock, 0);
    const std::vector<uint8_t> pattern(sizeof(LockReAEStatInfo), 0x11);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&stat_) + offsetof(StTone2StatInfo, lockStat), pattern.data(),
                          pattern.size()),
              0);
    EXPECT_FLOAT_EQ(stat_.reAeRatio, ratio);
    EXPECT_TRUE(LogContains("cameraID difference: 5 5; lockReAE enAble: 0"));
    /* Camera switch with the lock on: no lock, the file holds the new camera. */
    param_.luminCfg.lockReAE.enAble = 1;
    param_.cameraId = 6;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_EQ(param_.aeLock, 0);
    EXPECT_TRUE(LogContains("cameraID difference: 5 6; lockReAE enAble: 1"));
    int consistent = -1;
    long long ts = 0;
    int cam = 0;
    ASSERT_EQ(std::sscanf(ReadWholeFile(File()).c_str(), "%d %lld %d", &consistent, &ts, &cam), 3);
    EXPECT_EQ(cam, 6);
}

TEST_F(ExposureSearch, NoIterationAndRatioBounds)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    struct Case {
        int niter;
        float gainMin;
        float expected;
    } cases[] = {
        {0, 1.0f, 1.0f},   /* R = 1: B = T, X = 1 */
        {0, 1.5f, 1.5f},   /* raised to the lower bound */
        {0, 20.0f, 16.0f}, /* gainMin at or above 16: at least 16 */
        {-3, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        param_.reAeParams.niter = c.niter;
        param_.reAeParams.gainMin = c.gainMin;
        param_.cameraId = 100 + c.niter; /* never locked */
        float ratio = 0.0f;
        ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
        EXPECT_FLOAT_EQ(ratio, c.expected) << c.niter << " " << c.gainMin;
        (void)std::remove(File().c_str());
    }
    EXPECT_FALSE(LogContains("tryAE iter"));
}

TEST_F(ExposureSearch, DarkSceneGainLimitAndHighIsoRule)
{
    /* A dark grey image: the search brightens it about 25 times, so
     * B = T / R is below T / G and V = G * B: X = G = 4. With the high-ISO
     * rule V * 0.5 > B: X = B / (V * 0.5) + 1 = 1.5. */
    std::vector<half> img = Grey(512, 512, 0.02f);
    float ratio = 0.0f;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_FLOAT_EQ(ratio, 4.0f);
    (void)std::remove(File().c_str());
    param_.iso = 100000;
    param_.lightLevDivisor = 0;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_FLOAT_EQ(ratio, 1.5f);

    /* All black: every block mean 0, s = T / 0.001; the bounds hold. */
    (void)std::remove(File().c_str());
    param_.iso = 100;
    std::vector<half> black = Grey(512, 512, 0.0f);
    ASSERT_EQ(CalcAlignLumaRatio(param_, black.data(), ratio), 0);
    EXPECT_GE(ratio, 1.0f);
    EXPECT_LE(ratio, 16.0f);
}

TEST_F(ExposureSearch, LightValueTableLookup)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    StAutoCompCfgParams& c = param_.reAeParams;
    c.niter = 0;
    for (int i = 0; i < 15; ++i) {
        c.alphaYV[i] = 0.05f * i; /* 0 at lv 140 ... 0.7 at lv 0 */
    }
    c.alphaYV[14] = 3.0f; /* above 1: limited to 1 */
    c.alphaYV[0] = -2.0f; /* not above 0: 0 */
    struct Case {
        int aeLv;
        float alpha;
    } cases[] = {
        {90, 0.25f},   /* a table point: its entry */
        {85, 0.275f},  /* between 90 (0.25) and 80 (0.30) */
        {500, 0.0f},   /* beyond the table: the end point, limited */
        {-50, 1.0f},
        {15, 0.65f - 0.5f * (0.65f - 0.60f)}, /* between 20 (0.60) and 10 (0.65) */
        {5, 1.0f},                            /* 0.65 .. 3.0 interpolated, limited */
    };
    for (const Case& k : cases) {
        param_.aeLv = k.aeLv;
        param_.cameraId = 1000 + k.aeLv;
        float ratio = 0.0f;
        ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
        EXPECT_NEAR(c.shotAlphaYV, k.alpha, 1e-6) << k.aeLv;
    }
}

TEST_F(ExposureSearch, IncreasingLightValueTableKeepsRatioOne)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    param_.reAeParams.lvList[3] = 150; /* increases from point 2 (120) to 3 */
    param_.reAeParams.shotAlphaYV = -3.0f;
    param_.roiParams.count = 1;
    param_.roiParams.boxes[0] = {100, 100, 200, 200};
    param_.aeLv = 20; /* the segment lies after the fault */
    param_.reAeRefImage = static_cast<half*>(MallocAlign(256 * 256 * 3 * sizeof(half)));
    ASSERT_NE(param_.reAeRefImage, nullptr);
    float ratio = 0.0f;
    EXPECT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    EXPECT_TRUE(LogContains("Quilex2.0 LV table config error, use original refFrameEv.\n"));
    EXPECT_FLOAT_EQ(param_.reAeParams.shotAlphaYV, -3.0f);
    EXPECT_FLOAT_EQ(param_.reAeRatio, -7.0f);
    EXPECT_EQ(param_.roiParams.boxes[0].left, 100);
    EXPECT_EQ(ReadWholeFile(File()), "<missing>");
    EXPECT_EQ(param_.reAeRefImage, nullptr); /* released although not used */
    std::vector<uint8_t> untouched(sizeof(stat_), 0x11);
    EXPECT_EQ(std::memcmp(&stat_, untouched.data(), sizeof(stat_)), 0);
}

TEST_F(ExposureSearch, FaceCorrectionOnlyWithADetectedFace)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    param_.reAeParams.useRoi = 1;
    param_.roiParams.count = 1;
    param_.roiParams.boxes[0] = {0, 0, 512, 512};
    param_.faceDetected = 0;
    float ratio = 0.0f;
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_EQ(param_.reAeParams.useRoi, 0);
    EXPECT_FALSE(LogContains("reAE faceRatio"));

    /* With a face the correction runs in every iteration. */
    (void)std::remove(File().c_str());
    param_.reAeParams.useRoi = 1;
    param_.faceDetected = 1;
    param_.reAeParams.lutROI = FlatLut();
    param_.roiParams.boxes[0] = {0, 0, 512, 512};
    ASSERT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), 0);
    EXPECT_EQ(param_.reAeParams.useRoi, 1);
    EXPECT_TRUE(LogContains("reAE faceRatio"));
}

TEST_F(ExposureSearch, TeleReferenceIsClampedSampledAndReleased)
{
    param_.teleFovReAE = 1;
    param_.gain = 0.5f;
    param_.roiBaseWidth = 1024;
    param_.roiBaseHeight = 512;
    param_.roiParams.count = 1;
    param_.roiParams.boxes[0] = {512, 256, 1024, 512};
    half* ref = static_cast<half*>(MallocAlign(256 * 256 * 3 * sizeof(half)));
    ASSERT_NE(ref, nullptr);
    for (int i = 0; i < 256 * 256 * 3; ++i) {
        ref[i] = static_cast<half>(0.75f); /* clamped to the gain 0.5 */
    }
    param_.reAeRefImage = ref;
    param_.reAeParams.niter = 1;
    float ratio = 0.0f;
    /* No shot image is needed on this road. */
    ASSERT_EQ(CalcAlignLumaRatio(param_, nullptr, ratio), 0);
    EXPECT_EQ(param_.reAeRefImage, nullptr);
    /* Clamped to 0.5: luma 127, s = 126/127. */
    EXPECT_TRUE(LogContains("tryAE iter: 0, 0.99212"));
    EXPECT_TRUE(LogContains("tele FOV reAE = 1."));
    EXPECT_EQ(param_.roiParams.boxes[0].left, 128);
    EXPECT_EQ(param_.roiParams.boxes[0].top, 128);
    EXPECT_EQ(param_.roiParams.boxes[0].right, 256);
    EXPECT_EQ(param_.roiParams.boxes[0].bottom, 256);
}

TEST_F(ExposureSearch, AllocationFailureAndBadInput)
{
    std::vector<half> img = Grey(512, 512, 0.25f);
    param_.reAeRefImage = static_cast<half*>(MallocAlign(256 * 256 * 3 * sizeof(half)));
    FailNextAllocations(1);
    float ratio = 0.0f;
    EXPECT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), -1000);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    EXPECT_TRUE(LogContains("exposure_align.cpp, CalcAlignLumaRatio, "));
    EXPECT_TRUE(LogContains("MALLOC buffer failed in CalcAlignLumaRatio"));
    EXPECT_EQ(param_.reAeRefImage, nullptr);
    EXPECT_EQ(ReadWholeFile(File()), "<missing>");

    EXPECT_EQ(CalcAlignLumaRatio(param_, nullptr, ratio), -995);
    param_.luminCfg.inputRgbWidth = 0;
    EXPECT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), -995);
    param_.luminCfg.inputRgbWidth = 256;
    param_.teleFovReAE = 1; /* no reference image */
    EXPECT_EQ(CalcAlignLumaRatio(param_, img.data(), ratio), -995);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
}

}  // namespace
