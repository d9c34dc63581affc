/*
 * These tests pin down two steps of skin colour fusion. GetFusionSkinRatio compares the mean
 * saturation of skin pixels in the result with that of the network-1 RGB and derives a blend ratio
 * from a threshold table. MixNet1RgbSkin then pulls the result towards the network-1 colours by
 * that ratio under a skin mask. The ratio tests use small synthetic pictures whose mean
 * saturations are known integers, so expected values can be worked out by hand. The mix tests use
 * random pictures on the OpenCL fixture, and a last test runs the mix without that fixture to
 * check the error path.
 */
#include "quilex/pipeline/skin_fusion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/opencl_fixture.h"

namespace {

/* A shot of 2w x 2h whose network-1 input size is w x h and whose host skin
 * mask has that size too (so the mask resize is an identity). */
class SkinFusionRatioTest : public quilex::test::AllocatorTest {
protected:
    static constexpr int kLowW = 8;
    static constexpr int kLowH = 6;
    static constexpr int kW = 16;
    static constexpr int kH = 12;

    void SetUp() override
    {
        AllocatorTest::SetUp();
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = kW;
        param_.fullHeight = kH;
        param_.fullStride = kW;
        param_.luminCfg.inputRgbWidth = kLowW;
        param_.luminCfg.inputRgbHeight = kLowH;
        // Any size change to skin_ or out_ after this setup can move their storage, and the raw
        // pointers kept in mask_ and param_ would then dangle.
        skin_.assign(kLowW * kLowH, 200);
        std::memset(&mask_, 0, sizeof(mask_));
        mask_.skinMask = skin_.data();
        mask_.skinWidth = kLowW;
        mask_.skinHeight = kLowH;
        mask_.skinMaskValid = 1;
        param_.maskInfo = &mask_;
        out_.assign(kW * kH * 3, 0);
        net1_.assign(kW * kH * 3, static_cast<half>(0.0f));
        param_.outputRgb = out_.data();
        Table({100, 200}, {150.0f, 250.0f}, {0.5f, 0.8f});
    }

    // The row count comes from thres, so the three lists must have equal length. Rows past the new
    // count keep their old values; a shorter table relies on skinFusionNum alone to hide them.
    void Table(std::vector<int> thres, std::vector<float> target, std::vector<float> limit)
    {
        param_.skinFusionNum = static_cast<int>(thres.size());
        for (size_t i = 0; i < thres.size(); ++i) {
            param_.skinSatThres[i] = thres[i];
            param_.skinSatTarget[i] = target[i];
            param_.skinRatioLimit[i] = limit[i];
        }
    }

    /* Result: `saturated` of every two sampled pixels are (16383, 0, 0)
     * (saturation 255), the others (0, 0, 0) or grey (saturation 0). */
    void Result(bool halfSaturated, bool grey)
    {
        for (int i = 0; i < kLowH; ++i) {
            for (int j = 0; j < kLowW; ++j) {
                uint16_t* p = &out_[((2 * i) * kW + 2 * j) * 3];
                // kLowW is even, so the parity depends on j alone: columns alternate, giving 24
                // saturated and 24 unsaturated samples out of 48.
                const bool sat = halfSaturated && ((i * kLowW + j) % 2 == 0);
                p[0] = sat || grey ? 16383 : 0;
                p[1] = grey && !sat ? 16383 : 0;
                p[2] = grey && !sat ? 16383 : 0;
            }
        }
    }

    /* Network-1 RGB (1, x, x) with trunc(x * 255) = k: saturation 255 - k. */
    void Net1(int k)
    {
        // The half step puts x * 255 in the middle of the interval that truncates to k, so
        // rounding to half precision cannot tip it into a neighbour. With k = 255, x is just above
        // 1 and still truncates to 255, which makes all three channels equal and the saturation 0.
        const half x = static_cast<half>((k + 0.5f) / 255.0f);
        for (int p = 0; p < kW * kH; ++p) {
            net1_[p * 3] = static_cast<half>(1.0f);
            net1_[p * 3 + 1] = x;
            net1_[p * 3 + 2] = x;
        }
    }

    StTone2Param param_{};
    StTone2MaskInfo mask_{};
    std::vector<uint8_t> skin_;
    std::vector<uint16_t> out_;
    std::vector<half> net1_;
};

TEST_F(SkinFusionRatioTest, SaturationStatisticsAndTableLookup)
{
    // The first row whose threshold is at least the mean is chosen, then target and limit are
    // interpolated from the row before it. For mean 127, f = (127 - 100) / (200 - 100) = 0.27, so
    // the target is 150 + 0.27 * 100 = 177. The ratio is (target - mean) / (network-1 mean -
    // mean), capped by the limit: 50 / 128 passes, while 50 / 1 is cut to 0.581. Targets 10 and 20
    // give 12.7, stored as 12. A threshold of exactly 127 matches row 0, whose values are used
    // without interpolation.
    struct Case {
        const char* name;
        int net1K;           /* network-1 saturation 255 - k */
        std::vector<int> thres;
        std::vector<float> target;
        std::vector<float> limit;
        float expected;      /* the caller's 0.25 when fusion does not apply */
        int expectedTarget;
    } cases[] = {
        /* mean 127: row 1, f = 0.27, target 177, limit 0.581 */
        {"limited", 127, {100, 200}, {150.0f, 250.0f}, {0.5f, 0.8f}, 0.5f * 0.73f + 0.8f * 0.27f, 177},
        {"within the limit", 0, {100, 200}, {150.0f, 250.0f}, {0.5f, 0.8f}, 50.0f / 128.0f, 177},
        {"equal saturations", 128, {100, 200}, {150.0f, 250.0f}, {0.5f, 0.8f}, 0.25f, 177},
        {"target below", 0, {100, 200}, {10.0f, 20.0f}, {0.5f, 0.8f}, 0.25f, 12},
        {"above every threshold", 0, {10, 20}, {150.0f, 250.0f}, {0.5f, 0.8f}, 0.25f, 0},
        {"limit 0", 0, {100, 200}, {150.0f, 250.0f}, {0.0f, 0.0f}, 0.0f, 177},
        {"no rows", 0, {}, {}, {}, 0.25f, 0},
        {"first row", 0, {127, 200}, {180.0f, 250.0f}, {0.9f, 0.8f}, 53.0f / 128.0f, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result(true, false);
        Net1(c.net1K);
        Table(c.thres, c.target, c.limit);
        // Starting from 0.25 in each case shows whether the call wrote the ratio or left the
        // caller's value alone.
        float ratio = 0.25f;
        ASSERT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), 0);
        EXPECT_EQ(param_.nAvgSkinSat, 127); /* (24 * 255 + 24 * 0) / 48, black pixels counted */
        EXPECT_EQ(param_.nNet1AvgSat, 255 - c.net1K);
        // param_ carries over between cases, so an expected 0 after a case with a nonzero target
        // also proves that the call resets this field.
        EXPECT_EQ(param_.skinSatTgt, c.expectedTarget);
        EXPECT_FLOAT_EQ(ratio, c.expected);
        EXPECT_FLOAT_EQ(param_.fSkinFusionRatio, ratio);
    }
    EXPECT_TRUE(LogContains("skin_fusion.cpp, GetFusionSkinRatio, "));
    // This text comes from the "within the limit" case, where 50 / 128 = 0.390625 prints as 0.391.
    EXPECT_TRUE(LogContains("skinFusion: nAvgSkinSat=127, nNet1AvgSat=255, skinSatTgt=177.0, fSkinFusionRatio=0.391."));
}

TEST_F(SkinFusionRatioTest, EmptyMaskMeansNoFusion)
{
    // With no skin pixel to average, both means must come out as 0 rather than fail on a division
    // by zero. Equal means then leave the ratio alone, as in the "equal saturations" case.
    skin_.assign(kLowW * kLowH, 0);
    Result(true, false);
    Net1(0);
    float ratio = 0.0f;
    ASSERT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), 0);
    EXPECT_EQ(param_.nAvgSkinSat, 0);
    EXPECT_EQ(param_.nNet1AvgSat, 0);
    EXPECT_EQ(param_.skinSatTgt, 150); /* the first row's target (threshold 100 >= 0) */
    EXPECT_FLOAT_EQ(ratio, 0.0f);
}

TEST_F(SkinFusionRatioTest, GammaOfTheResultAndSampledPixels)
{
    /* Grey result pixels count 0; a result of (16383, v, v) with
     * trunc(powf(v / 16383, 0.4545) * 255) = 127 has saturation
     * trunc(255 * 128 / 255) = 128. Only the pixels at (2i, 2j) are read. */
    Result(false, true);
    uint16_t v = 0;
    // Finds the smallest v that the gamma curve maps to 127, roughly 3535. Without the gamma step
    // such a v would scale to about 55 and the saturation would be near 200, so the check on 128
    // depends on the curve.
    while (static_cast<int>(std::pow(v / 16383.0f, 0.4545f) * 255.0f) < 127) {
        ++v;
    }
    for (int i = 0; i < kLowH; ++i) {
        for (int j = 0; j < kLowW; ++j) {
            uint16_t* p = &out_[((2 * i) * kW + 2 * j) * 3];
            p[0] = 16383;
            p[1] = v;
            p[2] = v;
            // Makes the pixel below each sample pure green, saturation 255, so a wrong row step
            // would push the mean above 128.
            out_[((2 * i + 1) * kW + 2 * j) * 3 + 1] = 16383; /* never read */
        }
    }
    Net1(255);
    float ratio = 0.0f;
    ASSERT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), 0);
    EXPECT_EQ(param_.nAvgSkinSat, 128);
    EXPECT_EQ(param_.nNet1AvgSat, 0);
}

TEST_F(SkinFusionRatioTest, ResultRowsFollowTheStride)
{
    /* Result rows 20 pixels apart: the sampled pixel of low row i is at
     * result row 2i of that pitch; the network-1 copy stays packed. */
    param_.fullStride = 20;
    // Only the samples at pitch 20 are turned red. Stepping by the width of 16 would land on white
    // pixels, for example row 1, column 12 for low row 1, and drag the mean below 255.
    std::vector<uint16_t> wide(20 * kH * 3, 16383); /* grey: saturation 0 */
    for (int i = 0; i < kLowH; ++i) {
        for (int j = 0; j < kLowW; ++j) {
            uint16_t* p = &wide[((2 * i) * 20 + 2 * j) * 3];
            p[1] = 0;
            p[2] = 0;
        }
    }
    param_.outputRgb = wide.data();
    Net1(0);
    float ratio = 0.0f;
    ASSERT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), 0);
    EXPECT_EQ(param_.nAvgSkinSat, 255);
    EXPECT_EQ(param_.nNet1AvgSat, 255);
}

TEST_F(SkinFusionRatioTest, RowCountBeyondTheTableReadsFifteenRows)
{
    Result(true, false); /* mean 127 */
    Net1(0);
    Table({10, 20}, {150.0f, 250.0f}, {0.5f, 0.8f});
    // The count must be capped before the search, or the loop would run past the table. With no
    // match the target is 0 and the ratio stays at the caller's 0.5.
    param_.skinFusionNum = 1000; /* rows 2 .. 14 are zero thresholds: none >= 127 */
    float ratio = 0.5f;
    ASSERT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), 0);
    EXPECT_EQ(param_.skinSatTgt, 0);
    EXPECT_FLOAT_EQ(ratio, 0.5f);
}

TEST_F(SkinFusionRatioTest, Failures)
{
    float ratio = 0.0f;
    // The injected failure is used up by the first call, so the two calls after it fail because of
    // their null inputs.
    FailNextAllocations(1);
    EXPECT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), -999);
    EXPECT_TRUE(LogContains("MALLOC skinMaskLow failed!"));
    EXPECT_EQ(GetFusionSkinRatio(param_, nullptr, &ratio), -999);
    param_.maskInfo = nullptr;
    EXPECT_EQ(GetFusionSkinRatio(param_, net1_.data(), &ratio), -999);
}

class SkinFusionMixTest : public quilex::test::OpenCLTest {
protected:
    // Allocates the three buffers and fills the picture and network planes; the mask stays unset
    // until SetMask. Call it once per test, since TearDown frees only the last set of pointers.
    void Make(int lowW, int lowH, int W, int H)
    {
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = W;
        param_.fullHeight = H;
        param_.fullStride = W;
        param_.luminCfg.inputRgbWidth = lowW;
        param_.luminCfg.inputRgbHeight = lowH;
        param_.fusionDecay[0] = -1; /* the configuration's default: ramp from 0 */
        param_.fusionDecay[1] = 0;
        const size_t n = static_cast<size_t>(W) * H;
        net1_ = static_cast<half*>(MallocAlign(n * 3 * sizeof(half)));
        out_ = static_cast<uint16_t*>(MallocAlign(n * 3 * sizeof(uint16_t)));
        mask_ = static_cast<half*>(MallocAlign(static_cast<size_t>(lowW) * lowH * sizeof(half)));
        ASSERT_TRUE(net1_ != nullptr && out_ != nullptr && mask_ != nullptr);
        // Values start at 1 because the ramp from 0 gives full weight only to pixels above 0; a
        // zero pixel would break the exact expectations of the full-mask test.
        const std::vector<uint16_t> o = quilex::test::RandomPlane<uint16_t>(n * 3, 1, 16383, 7);
        const std::vector<float> f = quilex::test::RandomPlane<float>(n * 3, 0.0f, 1.0f, 8);
        for (size_t i = 0; i < n * 3; ++i) {
            out_[i] = o[i];
            net1_[i] = static_cast<half>(f[i]);
        }
    }
    // Needs Make first, which sets both the mask size and the buffer.
    void SetMask(float v)
    {
        for (int i = 0; i < param_.luminCfg.inputRgbWidth * param_.luminCfg.inputRgbHeight; ++i) {
            mask_[i] = static_cast<half>(v);
        }
    }
    void TearDown() override
    {
        (void)FreeAlign(net1_);
        (void)FreeAlign(out_);
        (void)FreeAlign(mask_);
        OpenCLTest::TearDown();
    }
    std::vector<uint16_t> Out() const
    {
        return std::vector<uint16_t>(out_, out_ + static_cast<size_t>(param_.fullWidth) * param_.fullHeight * 3);
    }

    StTone2Param param_{};
    half* net1_ = nullptr;
    uint16_t* out_ = nullptr;
    half* mask_ = nullptr;
};

TEST_F(SkinFusionMixTest, ZeroMaskLeavesTheResult)
{
    Make(16, 12, 64, 48);
    SetMask(0.0f);
    const std::vector<uint16_t> before = Out();
    // The ratio is well above 0, so only the zero mask can keep the picture unchanged.
    ASSERT_EQ(MixNet1RgbSkin(net1_, out_, mask_, param_, 0.8f), 0);
    EXPECT_EQ(Out(), before);
    EXPECT_TRUE(LogContains("skin_fusion.cpp, MixNet1RgbSkin, "));
    EXPECT_TRUE(LogContains("Run MixNet1RgbSkin"));
}

TEST_F(SkinFusionMixTest, FullMaskAndRatioOneTakeTheNetworkColours)
{
    /* Mask 1.0 -> 255 after blur and resize; ratio 1; the ramp from 0 is 1
     * for every pixel above 0: the result becomes rint(net1 * 16383). */
    Make(16, 12, 64, 48);
    SetMask(1.0f);
    ASSERT_EQ(MixNet1RgbSkin(net1_, out_, mask_, param_, 1.0f), 0);
    const std::vector<uint16_t> got = Out();
    for (size_t i = 0; i < got.size(); ++i) {
        const float t = static_cast<float>(net1_[i]) * 16383.0f;
        ASSERT_NEAR(got[i], std::nearbyint(t), 1.0) << i;
    }
}

TEST_F(SkinFusionMixTest, PartialRatioMovesPartWay)
{
    Make(16, 12, 64, 48);
    SetMask(1.0f);
    const std::vector<uint16_t> before = Out();
    ASSERT_EQ(MixNet1RgbSkin(net1_, out_, mask_, param_, 0.5f), 0);
    const std::vector<uint16_t> got = Out();
    // The step of 97 is not a multiple of 3, so the samples rotate through all three channels.
    for (size_t i = 0; i < got.size(); i += 97) {
        const float t = static_cast<float>(net1_[i]) * 16383.0f;
        // At ratio 0.5 the result lies halfway: 1000 against a network value of 9000 should give
        // 5000.
        const float mid = 0.5f * (static_cast<float>(before[i]) + t);
        ASSERT_NEAR(got[i], mid, 1.5) << i;
    }
}

TEST_F(SkinFusionMixTest, AllocationFailureAndBadInput)
{
    Make(16, 12, 64, 48);
    SetMask(1.0f);
    const std::vector<uint16_t> before = Out();
    FailNextAllocations(1);
    EXPECT_EQ(MixNet1RgbSkin(net1_, out_, mask_, param_, 1.0f), -999);
    EXPECT_TRUE(LogContains("MALLOC skinMaskLow failed."));
    // A failed allocation must leave the result untouched, with no partly blended pixels.
    EXPECT_EQ(Out(), before);
    EXPECT_EQ(MixNet1RgbSkin(nullptr, out_, mask_, param_, 1.0f), -999);
}

// Derives from the allocator fixture rather than the OpenCL one, so no GPU is set up for the mask
// resize.
class SkinFusionNoGpu : public quilex::test::AllocatorTest {};

TEST_F(SkinFusionNoGpu, MissingGpuFailsTheResize)
{
    StTone2Param param{};
    param.fullWidth = 16;
    param.fullHeight = 16;
    param.luminCfg.inputRgbWidth = 8;
    param.luminCfg.inputRgbHeight = 8;
    std::vector<half> net1(16 * 16 * 3, static_cast<half>(0.5f));
    std::vector<uint16_t> out(16 * 16 * 3, 100);
    std::vector<half> mask(8 * 8, static_cast<half>(1.0f));
    // The inputs are valid, so the -999 comes from the failed resize being passed up to the
    // caller.
    EXPECT_EQ(MixNet1RgbSkin(net1.data(), out.data(), mask.data(), param, 1.0f), -999);
    EXPECT_TRUE(LogContains("Call QX_OneChnLinearResizeSimpleInterlaceOPT failed!"));
}

}  // namespace
