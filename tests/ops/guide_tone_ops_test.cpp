/* Guide shaping and the global tone curve on the GPU against their CPU
 * references, with the exact values of known curves and the failure paths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;
using netref::Ld;

// Reference for SCurveGpu: the input is clamped to [0, 1] once, then each curve value bends the
// result of the one before it. 0 and 1 are fixed points of a step, and with values in [-1, 1] the
// running x stays inside [0, 1], so no clamp is needed between steps.
std::vector<half> SCurveRef(const std::vector<half>& plane, const std::vector<half>& curve)
{
    std::vector<half> out(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) {
        float x = std::clamp(Ld(plane[i]), 0.0f, 1.0f);
        for (half c : curve) {
            // The steps do not commute. From 0.5, the values 0.3 then -0.2 give 0.575 and then
            // 0.526125; in the other order they give 0.45 and then 0.52425.
            x = x + (Ld(c) * x) * (1.0f - x);
        }
        out[i] = H(x);
    }
    return out;
}

// Reference for the tone curve y = a x^3 + b x^2 + k0 x in Horner form. Since a + b + k0 = 1, the
// curve passes through (0, 0) and (1, 1); its slope is k0 at 0 and k1 at 1. Nothing is clamped, so
// inputs outside [0, 1] follow the cubic.
std::vector<half> ToneRef(const std::vector<half>& plane, float k0, float k1)
{
    const float a = k0 + k1 - 2.0f;
    // For {1, 1} both a and b are 0, which leaves y = x; for {1.8, 0.4} they are 0.2 and -1.
    const float b = 3.0f - 2.0f * k0 - k1;
    std::vector<half> out(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) {
        const float x = Ld(plane[i]);
        out[i] = H(((a * x + b) * x + k0) * x);
    }
    return out;
}

class GuideToneTest : public netops::NetOpsTest {};

TEST_F(GuideToneTest, SCurveFollowsItsValuesInOrder)
{
    const int W = 20, Hh = 7;
    std::vector<half> plane = RandomHalves(static_cast<size_t>(W) * Hh, -0.2f, 1.2f, 5);
    plane[3] = std::numeric_limits<half>::quiet_NaN();
    // Mixed signs, a curve that leaves the clamped input as it is, and a single value: -1 turns x
    // into x - x (1 - x) = x^2.
    const std::vector<std::vector<half>> curves = {
        {H(0.3f), H(-0.2f), H(0.8f), H(0.1f)}, {H(0.0f), H(0.0f), H(0.0f), H(0.0f)}, {H(-1.0f)}};
    for (const auto& curve : curves) {
        // The operator writes its result over the plane, so each curve needs a fresh copy of the
        // input.
        half* p = host_.Copy(plane, 256);
        std::vector<half> c = curve;
        ZVMat mat(p, 1, Hh, W, W, MAT_F16);
        ASSERT_EQ(SCurveGpu(mat, c.data(), static_cast<int>(c.size())), QX_SUCCESS);
        EXPECT_LE(MaxUlp(Read(p, plane.size()), SCurveRef(plane, curve)), 1);
    }
    /* A zero curve only clamps: 0.5 stays 0.5, 1.5 becomes 1. */
    std::vector<half> two = {H(0.5f), H(1.5f), H(-0.5f), H(0.25f)};
    half* q = host_.Copy(two);
    ZVMat small(q, 1, 1, 4, 4, MAT_F16);
    std::vector<half> zero(4, H(0.0f));
    ASSERT_EQ(SCurveGpu(small, zero.data(), 4), QX_SUCCESS);
    EXPECT_EQ(static_cast<float>(q[0]), 0.5f);
    EXPECT_EQ(static_cast<float>(q[1]), 1.0f);
    EXPECT_EQ(static_cast<float>(q[2]), 0.0f);
    /* One value of 1: x + x (1 - x) = 0.25 + 0.1875. */
    std::vector<half> one = {H(1.0f)};
    // This runs on what the zero curve left behind: q[3] is still 0.25. The result is 7/16, which
    // a half holds exactly, so it can be compared for equality.
    ASSERT_EQ(SCurveGpu(small, one.data(), 1), QX_SUCCESS);
    EXPECT_EQ(static_cast<float>(q[3]), 0.4375f);
}

TEST_F(GuideToneTest, SCurveRefusesWidthsThatAreNotMultiplesOfFour)
{
    half* p = host_.Halves(6 * 2);
    ZVMat mat(p, 1, 2, 6, 6, MAT_F16);
    std::vector<half> c(4, H(0.1f));
    EXPECT_EQ(SCurveGpu(mat, c.data(), 4), QX_ERR_PARAM);
    EXPECT_TRUE(Message("guide_tone_ops.cpp", "SCurveGpu", "width not divided by 4 is not supportted."));
    // The width is valid here, which leaves the null curve and the count of 0 as the reasons for
    // the refusals.
    ZVMat eight(p, 1, 1, 8, 8, MAT_F16);
    EXPECT_EQ(SCurveGpu(eight, nullptr, 4), QX_ERR_PARAM);
    EXPECT_EQ(SCurveGpu(eight, c.data(), 0), QX_ERR_PARAM);
}

TEST_F(GuideToneTest, GlobalToneCurve)
{
    /* {1, 1} is the identity: nothing runs, a warning says so. */
    std::vector<half> plane = RandomHalves(24 * 5, 0.0f, 1.0f, 9);
    half* p = host_.Copy(plane);
    ZVMat mat(p, 1, 5, 24, 24, MAT_F16);
    QxStGlobalCurve identity{1.0f, 1.0f};
    EXPECT_EQ(GlobalToneMappingGpuInPlace(mat, identity), QX_SUCCESS);
    EXPECT_EQ(Read(p, plane.size()), plane);
    EXPECT_TRUE(Message("guide_tone_ops.cpp", "GlobalToneMappingGpuInPlace", "Do not need to run globalToneMapping."));

    /* {0.5, 2}: a = 0.5, b = 0, y = 0.5 x^3 + 0.5 x. */
    std::vector<half> known = {H(0.0f), H(0.25f), H(0.5f), H(1.0f)};
    half* k = host_.Copy(known);
    ZVMat knownMat(k, 1, 1, 4, 4, MAT_F16);
    QxStGlobalCurve curve{0.5f, 2.0f};
    ASSERT_EQ(GlobalToneMappingGpuInPlace(knownMat, curve), QX_SUCCESS);
    EXPECT_EQ(static_cast<float>(k[0]), 0.0f);
    EXPECT_EQ(static_cast<float>(k[1]), 0.1328125f);
    EXPECT_EQ(static_cast<float>(k[2]), 0.3125f);
    EXPECT_EQ(static_cast<float>(k[3]), 1.0f);

    /* An interleaved image seen as one channel of 3 W columns, at an offset. */
    std::vector<half> rgb = RandomHalves(3 * 12 * 6, -0.1f, 1.3f, 10);
    rgb[2] = std::numeric_limits<half>::quiet_NaN();
    half* r = host_.Copy(rgb, 512);
    ZVMat rgbMat(r, 1, 6, 36, 36, MAT_F16);
    QxStGlobalCurve steep{1.8f, 0.4f};
    ASSERT_EQ(GlobalToneMappingGpuInPlace(rgbMat, steep), QX_SUCCESS);
    EXPECT_LE(MaxUlp(Read(r, rgb.size()), ToneRef(rgb, 1.8f, 0.4f)), 1);

    // The curve is not the identity, so this call has work to do and must be refused for its width
    // of 6.
    ZVMat six(p, 1, 2, 6, 6, MAT_F16);
    EXPECT_EQ(GlobalToneMappingGpuInPlace(six, curve), QX_ERR_PARAM);
    EXPECT_TRUE(
        Message("guide_tone_ops.cpp", "GlobalToneMappingGpuInPlace", "width is not divided by 4, is not supported."));
}

TEST_F(GuideToneTest, GuideFromLumaAndScale)
{
    // A width of 11 is accepted here, unlike in the two in-place operators, which refuse widths
    // not divisible by 4.
    const int W = 11, Hh = 4;
    std::vector<half> rgb = RandomHalves(static_cast<size_t>(W) * Hh * 3, 0.0f, 1.0f, 12);
    half* in = host_.Copy(rgb, 64);
    half* out = host_.Halves(static_cast<size_t>(W) * Hh, nullptr, 128);
    ZVMat inMat(in, 3, Hh, W, W, MAT_F16);
    ZVMat outMat(out, 1, Hh, W, W, MAT_F16);
    ASSERT_EQ(CalcGuiedOpt(inMat, outMat, 1.7f), QX_SUCCESS);
    EXPECT_LE(MaxUlp(Read(out, static_cast<size_t>(W) * Hh), netref::AlignLuma(rgb, 1.7f, 1.0f)), 1);
}

class GuideToneNoInstanceTest : public netops::NetOpsNoInstanceTest {};

TEST_F(GuideToneNoInstanceTest, EveryOperatorNeedsTheInstance)
{
    half* p = host_.Halves(16);
    // Width 16, four curve values and a curve other than the identity are arguments the in-place
    // operators accept, so the missing instance is what fails them.
    ZVMat mat(p, 1, 1, 16, 16, MAT_F16);
    std::vector<half> c(4, H(0.1f));
    QxStGlobalCurve curve{0.5f, 2.0f};
    EXPECT_EQ(SCurveGpu(mat, c.data(), 4), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_ops.cpp", "SCurveGpu", "GetOpenCLHandle fail."));
    EXPECT_EQ(GlobalToneMappingGpuInPlace(mat, curve), QX_ERR_GPU);
    EXPECT_EQ(CalcGuiedOpt(mat, mat, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_ops.cpp", "CalcGuiedOpt", "GetOpenCLHandle fail."));
}

}  // namespace
