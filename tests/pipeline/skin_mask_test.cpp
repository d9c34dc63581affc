#include "quilex/pipeline/skin_mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/allocator_fixture.h"

namespace {

/* A 64 x 64 shot with a 16 x 16 skin mask and faces whose 32 x 32 label maps
 * hold a mouth (label 10) and two eyes (4 and 5). */
class SkinMaskTest : public quilex::test::AllocatorTest {
protected:
    static constexpr int kImage = 64;
    static constexpr int kSkin = 16;

    void SetUp() override
    {
        AllocatorTest::SetUp();
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = kImage;
        param_.fullHeight = kImage;
        param_.fullStride = kImage;
        param_.luminCfg.fillMouthLipMask = 1;
        param_.luminCfg.fillEyeMask = 2;
        param_.luminCfg.dialationParam = 1000; /* k = 1 */
        param_.eyeRelightParam[17] = 0.1f;
        std::memset(&mask_, 0, sizeof(mask_));
        mask_.skinWidth = kSkin;
        mask_.skinHeight = kSkin;
        mask_.skinMaskValid = 1;
        param_.maskInfo = &mask_;
        skin_.assign(kSkin * kSkin, 0);
    }

    void TearDown() override
    {
        (void)FreeAlign(param_.eyeMask);
        AllocatorTest::TearDown();
    }

    /* One face at (left, top) of 32 x 32 label pixels. */
    void AddFace(int left, int top, bool eyeA = true, bool eyeB = true)
    {
        labels_.emplace_back(32 * 32, 0);
        std::vector<uint8_t>& map = labels_.back();
        auto rect = [&map](int r0, int r1, int c0, int c1, uint8_t v) {
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) {
                    map[r * 32 + c] = v;
                }
            }
        };
        rect(24, 27, 12, 19, 10); /* mouth */
        if (eyeA) {
            rect(8, 11, 4, 7, 4);
        }
        if (eyeB) {
            rect(8, 11, 20, 23, 5);
        }
        StTone2FaceInfo f{};
        f.left = left;
        f.top = top;
        f.right = left + 32;
        f.bottom = top + 32;
        f.labelRows = 32;
        f.labelCols = 32;
        faces_.push_back(f);
    }

    int Run()
    {
        for (size_t i = 0; i < faces_.size(); ++i) {
            faces_[i].labelMap = labels_[i].data();
        }
        mask_.faceInfo = faces_.data();
        mask_.faceNum = static_cast<uint32_t>(faces_.size());
        return QuilexFillSkinMask(&param_, skin_.data());
    }

    void FillSkin(int r0, int r1, int c0, int c1, uint8_t v)
    {
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                skin_[r * kSkin + c] = v;
            }
        }
    }

    StTone2Param param_{};
    StTone2MaskInfo mask_{};
    std::vector<uint8_t> skin_;
    std::vector<std::vector<uint8_t>> labels_;
    std::vector<StTone2FaceInfo> faces_;
};

TEST_F(SkinMaskTest, BothSwitchesOffReturnsAtOnce)
{
    param_.luminCfg.fillMouthLipMask = 0;
    param_.luminCfg.fillEyeMask = 0;
    param_.eyeRelightEnable = 1;
    AddFace(8, 8);
    FillSkin(0, 15, 0, 15, 7);
    const std::vector<uint8_t> before = skin_;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(skin_, before);
    EXPECT_EQ(param_.eyeMask, nullptr);
    EXPECT_EQ(param_.eyeBoxNum, 0);
    EXPECT_TRUE(LogContains("skin_mask.cpp, QuilexFillSkinMask, "));
    EXPECT_TRUE(LogContains("fillMouthLipMask = 0, fillEyeMask = 0, dialationParam = 1000"));
}

TEST_F(SkinMaskTest, MouthWithTheMeanEyesWith255AndTheEyeMask)
{
    /* Face region of the skin mask: rows and columns 2 to 9. Non-zero pixels
     * 50 and 150 average to 100; zero pixels do not count. */
    FillSkin(2, 9, 2, 5, 50);
    FillSkin(2, 9, 6, 9, 150);
    FillSkin(8, 8, 2, 9, 0);
    FillSkin(0, 0, 0, 15, 33); /* outside the face */
    AddFace(8, 8);
    param_.eyeRelightEnable = 1;
    ASSERT_EQ(Run(), 0);

    std::vector<uint8_t> expected(kSkin * kSkin, 0);
    auto rect = [&expected](int r0, int r1, int c0, int c1, uint8_t v) {
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                expected[r * kSkin + c] = v;
            }
        }
    };
    rect(2, 9, 2, 5, 50);
    rect(2, 9, 6, 9, 150);
    rect(8, 8, 2, 9, 0);
    rect(0, 0, 0, 15, 33);
    /* Mouth: quarter row 6, columns 3-4, dilated by 1: skin rows 7-9, columns 4-7, the mean 100. */
    rect(7, 9, 4, 7, 100);
    /* Eyes: quarter (2, 1) and (2, 5) dilated by 1: skin rows 3-5, columns 2-4 and 6-8, 255. */
    rect(3, 5, 2, 4, 255);
    rect(3, 5, 6, 8, 255);
    EXPECT_EQ(skin_, expected);

    /* The eye mask: full resolution, the eye label pixels at 255. */
    ASSERT_NE(param_.eyeMask, nullptr);
    EXPECT_EQ(param_.eyeMaskWidth, kImage);
    EXPECT_EQ(param_.eyeMaskHeight, kImage);
    EXPECT_EQ(param_.eyeMaskStride, kImage);
    int eyePixels = 0;
    for (int y = 0; y < kImage; ++y) {
        for (int x = 0; x < kImage; ++x) {
            const bool eye = y >= 16 && y <= 19 && ((x >= 12 && x <= 15) || (x >= 28 && x <= 31));
            EXPECT_EQ(param_.eyeMask[y * kImage + x], eye ? 255 : 0) << y << "," << x;
            eyePixels += eye ? 1 : 0;
        }
    }
    EXPECT_EQ(eyePixels, 32);
    ASSERT_EQ(param_.eyeBoxNum, 2);
    EXPECT_EQ(param_.eyeBoxes[0].left, 8);
    EXPECT_EQ(param_.eyeBoxes[0].top, 8);
    EXPECT_EQ(param_.eyeBoxes[0].right, 25);
    EXPECT_EQ(param_.eyeBoxes[0].bottom, 29);
    EXPECT_EQ(param_.eyeBoxes[1].left, 18);
    EXPECT_EQ(param_.eyeBoxes[1].right, 40); /* cut at the face box */
    EXPECT_TRUE(LogContains("eye box:  left: 8, top: 8, right: 25, bottom: 29, num: 16"));
    EXPECT_TRUE(LogContains("eye box:  left: 18, top: 8, right: 40, bottom: 29, num: 16"));
    EXPECT_TRUE(LogContains("Exit GetEyeMask 0x"));
}

TEST_F(SkinMaskTest, SwitchValuesAndDilationSize)
{
    struct Case {
        int mouth;
        int eye;
        int dilation;
        uint8_t mouthValue; /* painted at skin (8, 5) */
        uint8_t eyeValue;   /* painted at skin (4, 3) */
        bool wholeFace;     /* k = 8 covers the face region */
    } cases[] = {
        {2, 0, 1000, 255, 100, false}, /* mouth 255; eyes off keep the skin */
        {1, 1, 1000, 100, 100, false},
        {0, 1, 1000, 100, 100, false}, /* mouth off: the skin value stays */
        {256, 3, 1000, 100, 255, false}, /* 256 is 0 as an 8-bit switch */
        {1, 0, 0, 100, 100, true},
        {1, 0, 1, 100, 100, true},
        {1, 0, -1, 100, 100, false}, /* taken as unsigned: k = 1 */
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mouth << " " << c.eye << " " << c.dilation);
        skin_.assign(kSkin * kSkin, 0);
        FillSkin(2, 9, 2, 9, 100);
        skin_[8 * kSkin + 5] = 0;
        skin_[2 * kSkin + 2] = 0; /* a hole far from mouth and eyes */
        faces_.clear();
        labels_.clear();
        AddFace(8, 8);
        param_.luminCfg.fillMouthLipMask = c.mouth;
        param_.luminCfg.fillEyeMask = c.eye;
        param_.luminCfg.dialationParam = c.dilation;
        ASSERT_EQ(Run(), 0);
        EXPECT_EQ(skin_[8 * kSkin + 5], c.mouth % 256 == 0 ? 0 : c.mouthValue);
        EXPECT_EQ(skin_[4 * kSkin + 3], c.eyeValue);
        EXPECT_EQ(skin_[2 * kSkin + 2], c.wholeFace ? 100 : 0);
    }
}

TEST_F(SkinMaskTest, SmallFaceGetsNoEyeBoxesButIsPainted)
{
    param_.eyeRelightEnable = 1;
    param_.eyeRelightParam[17] = 0.3f; /* the face covers 0.25 of the image */
    FillSkin(2, 9, 2, 9, 100);
    skin_[8 * kSkin + 5] = 0;
    AddFace(8, 8);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(param_.eyeMask, nullptr);
    EXPECT_EQ(param_.eyeBoxNum, 0);
    EXPECT_EQ(skin_[8 * kSkin + 5], 100);
    EXPECT_EQ(skin_[4 * kSkin + 3], 255);
    EXPECT_TRUE(LogContains("face too low, bbox: 8 8 40 40"));
}

TEST_F(SkinMaskTest, MissingEyeAndUnalignedFace)
{
    param_.eyeRelightEnable = 1;
    AddFace(9, 10, false, true); /* aligned box 8..44 x 8..44 */
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(param_.eyeBoxNum, 2);
    EXPECT_EQ(param_.eyeBoxes[0].left, 0);
    EXPECT_EQ(param_.eyeBoxes[0].top, 0);
    EXPECT_EQ(param_.eyeBoxes[0].right, 0);
    EXPECT_EQ(param_.eyeBoxes[0].bottom, 0);
    /* Label 5 at label rows 8-11, columns 20-23: image rows 18-21, columns 29-32. */
    EXPECT_EQ(param_.eyeBoxes[1].left, 19);
    EXPECT_EQ(param_.eyeBoxes[1].top, 8);
    EXPECT_EQ(param_.eyeBoxes[1].right, 42);
    EXPECT_EQ(param_.eyeBoxes[1].bottom, 31);
    EXPECT_EQ(param_.eyeMask[18 * kImage + 29], 255);
    EXPECT_EQ(param_.eyeMask[21 * kImage + 32], 255);
    EXPECT_EQ(param_.eyeMask[18 * kImage + 28], 0);
    EXPECT_TRUE(LogContains("num: 0"));
}

TEST_F(SkinMaskTest, EyeBoxStateAndBufferFailures)
{
    param_.eyeRelightEnable = 1;
    AddFace(8, 8);
    AddFace(8, 8);
    param_.eyeBoxNum = 2; /* boxes announced but no eye mask */
    const std::vector<uint8_t> before = skin_;
    EXPECT_EQ(Run(), -999);
    EXPECT_TRUE(LogContains("GetEyeMask returned -999"));
    EXPECT_TRUE(LogContains("QuilexFillSkinMask, "));
    EXPECT_TRUE(LogContains("FillOneFace returned -999"));

    capture_.Clear();
    param_.eyeBoxNum = 0;
    FailNextAllocations(1);
    EXPECT_EQ(Run(), -1000);
    EXPECT_TRUE(LogContains("MALLOC buffer failed in FillOneFace"));
    EXPECT_TRUE(LogContains("FillOneFace returned -1000"));
    EXPECT_EQ(skin_, before);

    /* An image size that leaves nothing to allocate for the eye mask. */
    capture_.Clear();
    param_.fullWidth = 0;
    param_.fullStride = 0;
    EXPECT_EQ(Run(), -1000);
    EXPECT_TRUE(LogContains("MALLOC buffer failed in InitEyeMask"));
    EXPECT_TRUE(LogContains("GetEyeMask returned -1000"));
    EXPECT_EQ(param_.eyeMask, nullptr);

    EXPECT_EQ(QuilexFillSkinMask(nullptr, skin_.data()), -995);
    EXPECT_EQ(QuilexFillSkinMask(&param_, nullptr), -995);
}

TEST_F(SkinMaskTest, FacesOutsideTheImageStayInsideTheBuffers)
{
    param_.eyeRelightEnable = 1;
    param_.luminCfg.dialationParam = 1;
    FillSkin(0, 15, 0, 15, 80);
    AddFace(-20, -12);
    AddFace(50, 44);
    AddFace(1000, 1000);
    ASSERT_EQ(Run(), 0);
    ASSERT_NE(param_.eyeMask, nullptr);
    /* The second face's eyes: label 4 at image rows 52-55, columns 54-57. */
    EXPECT_EQ(param_.eyeMask[52 * kImage + 54], 255);
    EXPECT_EQ(skin_[15 * kSkin + 0], 80); /* outside every face */
    EXPECT_EQ(skin_[8 * kSkin + 8], 80);
    EXPECT_EQ(skin_[15 * kSkin + 15], 255); /* k = 8: the whole clipped region */
    EXPECT_EQ(skin_[0], 255);
}

TEST_F(SkinMaskTest, NarrowStrideAndEmptyFaces)
{
    /* A stride below the width still gets an eye mask that holds rows of
     * fullWidth bytes; an empty face box is skipped. */
    param_.eyeRelightEnable = 1;
    param_.fullStride = 16;
    AddFace(24, 24);
    AddFace(30, 30);
    faces_.back().right = 27;
    ASSERT_EQ(Run(), 0);
    ASSERT_NE(param_.eyeMask, nullptr);
    EXPECT_EQ(param_.eyeMask[(24 + 11) * kImage + 24 + 23], 255);
    EXPECT_EQ(param_.eyeBoxNum, 2);
    EXPECT_TRUE(LogContains("face box 30 30 27 62 skipped"));
}

TEST_F(SkinMaskTest, EyeBoxListNeverOverflows)
{
    param_.eyeRelightEnable = 1;
    param_.eyeRelightParam[17] = 0.0f;
    for (int i = 0; i < 12; ++i) {
        AddFace(8, 8);
    }
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(param_.eyeBoxNum, 20);
    EXPECT_EQ(param_.eyeBoxes[19].left, 18);
    EXPECT_TRUE(LogContains("eye box list full (20)"));
}

TEST_F(SkinMaskTest, FacesSeeTheFillsOfEarlierFaces)
{
    /* The first face paints its eyes 255 (18 pixels of the 64 in the face
     * region) and its mouth with the mean 10; the second face on the same
     * place averages the 255s in: (46 * 10 + 18 * 255) / 64 = 78. */
    param_.luminCfg.fillMouthLipMask = 1;
    param_.luminCfg.fillEyeMask = 2;
    FillSkin(2, 9, 2, 9, 10);
    AddFace(8, 8);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(skin_[8 * kSkin + 5], 10);
    AddFace(8, 8);
    skin_.assign(kSkin * kSkin, 0);
    FillSkin(2, 9, 2, 9, 10);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(skin_[8 * kSkin + 5], 78);
    EXPECT_EQ(skin_[4 * kSkin + 3], 255);
}

}  // namespace
