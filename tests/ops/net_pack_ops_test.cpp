/* Network-1 input packing, dynamic-range clip and gamma clip against the CPU
 * references, with the failure paths. */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;

class NetPackTest : public netops::NetOpsTest {};

// Image size and network size. W and H must be divisible by 4, as the image is halved twice before
// it is resized to netW x netH.
struct PackShape {
    int W, H, netW, netH;
};

TEST_F(NetPackTest, PrepareNetInputOneBuildsEveryOutputLikeTheReference)
{
    // The quarter images are 16 x 16, 16 x 12, 32 x 24 and 8 x 4, so the final resize shrinks,
    // enlarges, stretches the height alone and stretches the width alone. The network widths are
    // multiples of 4, which the gamma clip requires.
    const PackShape shapes[] = {{64, 64, 8, 8}, {64, 48, 24, 20}, {128, 96, 32, 32}, {32, 16, 12, 4}};
    unsigned seed = 1;
    for (const PackShape& s : shapes) {
        const size_t n = static_cast<size_t>(s.W) * s.H;
        std::vector<half> image = RandomHalves(n * 3, 0.0f, 0.5f, seed++);
        std::vector<half> clipped = RandomHalves(n * 3, 0.0f, 0.3f, seed++);
        // One NaN goes into each source: image feeds the guide, clipped feeds the low-resolution
        // and network images. Both must come out as if the value were 0.
        image[7] = std::numeric_limits<half>::quiet_NaN();
        clipped[5] = std::numeric_limits<half>::quiet_NaN();
        const size_t netN = static_cast<size_t>(s.netW) * s.netH * 3;
        half* img = host_.Copy(image);
        half* clp = host_.Copy(clipped);
        // An offset of 96 bytes puts the output 48 halves into its allocation, so an operator that
        // ignored the offset would leave sentinels here.
        half* low = host_.Halves(netN, nullptr, 96);
        half* gd = host_.Halves(n);
        // The network input is an ordinary vector, not camera-host memory. Its filling of -3
        // cannot come out of the gamma clip, so unwritten elements are noticed.
        std::vector<half> netInput(netN, H(-3.0f));
        ZVMat imageMat(img, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat clippedMat(clp, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat lowMat(low, 3, s.netH, s.netW, s.netW, MAT_F16);
        ZVMat guideMat(gd, 1, s.H, s.W, s.W, MAT_F16);
        // With these factors the guide reaches at most 0.5 * 1.3 * 1.25 = 0.8125 and the
        // low-resolution image about 0.3 * 2.5 = 0.75, so the upper clamp does not hide
        // differences.
        const float gamma = 0.5f, alignA = 1.3f, lowScale = 2.5f, alignB = 1.0f / 0.8f;
        ASSERT_EQ(PrepareNetInputOne(imageMat, clippedMat, lowMat, netInput.data(), guideMat, s.W, s.H, s.netW,
                                     s.netH, gamma, alignA, lowScale, nullptr, alignB),
                  QX_SUCCESS)
            << s.W << "x" << s.H;

        // Follows the operator's path with the same intermediate sizes: for 64 x 48 these are 32 x
        // 24, then 16 x 12, then 24 x 20. Resizing straight from the full image would give other
        // values.
        const std::vector<half> halfImg = netref::MeanDown(clipped, s.W, s.H, s.W);
        const std::vector<half> quarter = netref::MeanDown(halfImg, s.W / 2, s.H / 2, s.W / 2);
        const std::vector<half> net = netref::Resize(quarter, s.W / 4, s.H / 4, s.netW, s.netH);
        /* The network image goes through three roundings before the scale or
         * the gamma: a one-ulp difference there may become two. */
        size_t where = 0;
        EXPECT_LE(MaxUlp(Read(low, netN), netref::LowRes(net, lowScale), &where), 2) << "lowRes at " << where;
        EXPECT_LE(MaxUlp(netInput, netref::GammaClip(net, gamma), &where), 2) << "network input at " << where;
        EXPECT_LE(MaxUlp(Read(gd, n), netref::AlignLuma(image, alignA, alignB), &where), 1) << "guide at " << where;
        EXPECT_EQ(Read(img, n * 3), image) << "the image is only read";
        EXPECT_TRUE(capture_.HasPart("[MORVA_TIME]===__PrepareNetInputOne"));
    }
}

TEST_F(NetPackTest, MeanReductionAndResizeAtAStrideAndAnOffset)
{
    /* Source 10 x 6 inside rows of 12 pixels, destination at an offset. */
    const int W = 10, Hh = 6, S = 12;
    // The range from -1 to 4 shows that the reduction averages without clamping. The two pixels of
    // padding per row hold random values too, so reading them by mistake would change the means.
    const std::vector<half> src = RandomHalves(static_cast<size_t>(S) * Hh * 3, -1.0f, 4.0f, 11);
    half* s = host_.Copy(src, 32);
    half* d = host_.Halves(5 * 3 * 3, nullptr, 200);
    ZVMat srcMat(s, 3, Hh, W, S, MAT_F16);
    ZVMat dstMat(d, 3, 3, 5, 5, MAT_F16);
    ASSERT_EQ(MeanDownSampleRGBOpt(&srcMat, &dstMat), QX_SUCCESS);
    // The operator is called on its own here, so the test itself waits for the GPU and invalidates
    // the host's view before it reads the 5 * 3 * 3 = 45 halves.
    ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(d)));
    EXPECT_LE(MaxUlp(Read(d, 45), netref::MeanDown(src, W, Hh, S)), 1);

    // Enlarges 5 x 3 to 13 x 7, so border pixels are sampled beyond the outer source centres and
    // the coordinate clamp is exercised. The output starts 50 bytes, or 25 halves, into its
    // buffer.
    const std::vector<half> small = RandomHalves(5 * 3 * 3, 0.0f, 1.0f, 12);
    half* q = host_.Copy(small);
    half* r = host_.Halves(13 * 7 * 3, nullptr, 50);
    ZVMat qMat(q, 3, 3, 5, 5, MAT_F16);
    ZVMat rMat(r, 3, 7, 13, 13, MAT_F16);
    ASSERT_EQ(TONELinearReizeSimpleOpt(&qMat, &rMat), QX_SUCCESS);
    ASSERT_TRUE(cl_->FinishAndInvalidate(static_cast<const void*>(r)));
    EXPECT_LE(MaxUlp(Read(r, 13 * 7 * 3), netref::Resize(small, 5, 3, 13, 7)), 1);
}

TEST_F(NetPackTest, PrepareNetInputOneFailures)
{
    std::vector<half> net(8 * 8 * 3);
    // Sized for the widest case, 66 x 64; the later cases lay smaller views over the same buffers.
    half* img = host_.Halves(66 * 64 * 3);
    half* low = host_.Halves(8 * 8 * 3);
    half* gd = host_.Halves(66 * 64);
    /* W = 66: the half image is 33 wide, so the second reduction refuses it;
     * the GPU is still finished and the network image copied. */
    {
        ZVMat imageMat(img, 3, 64, 66, 66, MAT_F16);
        ZVMat lowMat(low, 3, 8, 8, 8, MAT_F16);
        ZVMat guideMat(gd, 1, 64, 66, 66, MAT_F16);
        EXPECT_EQ(PrepareNetInputOne(imageMat, imageMat, lowMat, net.data(), guideMat, 66, 64, 8, 8, 2.2f, 1.0f, 1.0f,
                                     nullptr, 1.0f),
                  QX_ERR_PARAM);
        // The three messages trace the error upwards: the reduction refuses the width of 33, and
        // both callers log the same -995 and hand it on.
        EXPECT_TRUE(Message("net_pack_ops.cpp", "MeanDownSampleRGBOpt", "width:33 or height32 is invalide"));
        EXPECT_TRUE(Message("net_pack_ops.cpp", "ToneNetResizeRgbFinalOpt", "MeanDownSampleRGBOpt is failed. ret:-995"));
        EXPECT_TRUE(Message("net_pack_ops.cpp", "PrepareNetInputOne", "ToneNetResizeRgbFinalOpt is failed. ret:-995"));
    }
    /* No network image. */
    {
        // Clearing the capture keeps messages of the previous case from satisfying the checks
        // below.
        capture_.Clear();
        ZVMat imageMat(img, 3, 64, 64, 64, MAT_F16);
        ZVMat guideMat(gd, 1, 64, 64, 64, MAT_F16);
        ZVMat lowMat(low, 3, 8, 8, 8, MAT_F16);
        // A network width of 0 asks for 0 * 8 * 3 = 0 elements, which the buffer helper rejects
        // before any image is built.
        EXPECT_EQ(PrepareNetInputOne(imageMat, imageMat, lowMat, net.data(), guideMat, 64, 64, 0, 8, 2.2f, 1.0f, 1.0f,
                                     nullptr, 1.0f),
                  QX_ERR_ALLOC);
        EXPECT_TRUE(Message("net_pack_ops.cpp", "MakeUniqueArr", "sz is less than zero."));
        EXPECT_TRUE(Message("net_pack_ops.cpp", "PrepareNetInputOne", "Allocate buffer is failed"));
    }
    /* A network width that is not a multiple of 4: the gamma clip refuses it
     * and the packing reports -990. */
    {
        capture_.Clear();
        ZVMat imageMat(img, 3, 64, 64, 64, MAT_F16);
        ZVMat guideMat(gd, 1, 64, 64, 64, MAT_F16);
        ZVMat lowMat(low, 3, 6, 6, 6, MAT_F16);
        EXPECT_EQ(PrepareNetInputOne(imageMat, imageMat, lowMat, net.data(), guideMat, 64, 64, 6, 6, 2.2f, 1.0f, 1.0f,
                                     nullptr, 1.0f),
                  QX_ERR_GPU);
        EXPECT_TRUE(Message("net_pack_ops.cpp", "GammaClipOpt", "width(6) is not divided by 4, not supported now."));
        EXPECT_TRUE(Message("net_pack_ops.cpp", "PrepareNetInputOne", "GammaClipOpt Failed!"));
    }
    /* The guide needs a width that is a multiple of 4. */
    {
        // Calls the guide operator directly, with a width of 6 and a height of 4, so that the
        // width is what it rejects.
        ZVMat imageMat(img, 3, 4, 6, 6, MAT_F16);
        ZVMat guideMat(gd, 1, 4, 6, 6, MAT_F16);
        EXPECT_EQ(AlignLumaTargetOpt(&imageMat, &guideMat, 1.0f, 1.0f), QX_ERR_PARAM);
        EXPECT_TRUE(Message("net_pack_ops.cpp", "AlignLumaTargetOpt", "width is invalide, width:6"));
    }
}

/* The shot's gamma (0.5 by default, 0.45 in some scenes) is the exponent of
 * the clipped value: 0.25 becomes 0.5, not 0.0625. */
TEST_F(NetPackTest, GammaClipRaisesTheClippedValueToTheGamma)
{
    // Eight values, laid out as two rows of four to meet the width rule of the gamma clip.
    struct Case {
        float gamma;
        float in[8];
        float out[8];
    };
    // For 0.5 the fractional inputs are exact squares, such as 0.5625 = 0.75 * 0.75. For 0.45 the
    // results are the nearest halves: 0.0625 to the power 0.45 is about 0.28717, which rounds to
    // 1176 / 4096 = 0.287109375. Values above 1 and below 0 check that clipping comes before the
    // power.
    const Case cases[] = {
        {0.5f, {0.25f, 0.0625f, 0.5625f, 1.0f, 2.0f, -0.5f, 0.0f, 0.5625f},
         {0.5f, 0.25f, 0.75f, 1.0f, 1.0f, 0.0f, 0.0f, 0.75f}},
        {0.45f, {0.0625f, 0.5625f, 1.0f, 3.0f, -1.0f, 0.0f, 0.0625f, 0.5625f},
         {0.287109375f, 0.77197265625f, 1.0f, 1.0f, 0.0f, 0.0f, 0.287109375f, 0.77197265625f}},
    };
    for (const Case& c : cases) {
        std::vector<half> plane(8);
        for (int i = 0; i < 8; ++i) {
            plane[i] = H(c.in[i]);
        }
        half* p = host_.Copy(plane);
        // One channel, two rows, four columns. The operator works in place, so the result is read
        // from the buffer that held the input.
        ZVMat mat(p, 1, 2, 4, 4, MAT_F16);
        ASSERT_EQ(ClipGammaGPU(mat, 0, 0, 1, c.gamma), QX_SUCCESS);
        const std::vector<half> got = Read(p, 8);
        for (int i = 0; i < 8; ++i) {
            // Compared exactly, without an ulp tolerance.
            EXPECT_EQ(static_cast<float>(got[i]), c.out[i]) << "gamma " << c.gamma << " at " << i;
        }
    }
}

TEST_F(NetPackTest, GammaClipAndItsOwnFlushAndFinish)
{
    const int W = 36, Hh = 10;
    // The range extends 0.5 beyond both clip limits, so the two clamps and the power are all
    // exercised.
    std::vector<half> plane = RandomHalves(static_cast<size_t>(W) * Hh, -0.5f, 1.5f, 31);
    plane[0] = std::numeric_limits<half>::quiet_NaN();
    half* p = host_.Copy(plane, 128);
    ZVMat mat(p, 1, Hh, W, W, MAT_F16);
    ASSERT_EQ(ClipGammaGPU(mat, 0, 0, 1, 2.2f), QX_SUCCESS);
    // Read without a finish call in the test: ClipGammaGPU has to complete the GPU work itself
    // before it returns.
    EXPECT_LE(MaxUlp(Read(p, plane.size()), netref::GammaClip(plane, 2.2f)), 1);
    EXPECT_TRUE(capture_.HasPart("[MORVA_TIME]===__FlushCache"));

    /* Width 6: +1000, passed on unchanged; nothing is written. */
    half* q = host_.Copy(plane);
    ZVMat six(q, 1, 6, 6, 6, MAT_F16);
    // The positive code 1000 comes from GammaClipOpt and ClipGammaGPU returns it as it is, whereas
    // PrepareNetInputOne turns the same refusal into QX_ERR_GPU.
    EXPECT_EQ(GammaClipOpt(cl_, &six, &six, 1, 2.2f), 1000);
    EXPECT_EQ(ClipGammaGPU(six, 0, 0, 1, 2.2f), 1000);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipGammaGPU", "ClipGammaHalideKernel is failed. ret:1000"));
    // The view covers 36 halves, but the whole buffer of 360 is compared, so a write beyond the
    // view would be caught as well.
    EXPECT_EQ(Read(q, plane.size()), plane);
    /* A work size that cannot be set: -995. */
    EXPECT_EQ(GammaClipOpt(cl_, &mat, &mat, 0, 2.2f), QX_ERR_PARAM);
}

TEST_F(NetPackTest, ClipDRLimitsEveryValue)
{
    // Odd sizes on purpose of coverage: 13 * 5 * 3 = 195 values do not divide into groups of four.
    const int W = 13, Hh = 5, C = 3;
    std::vector<half> in = RandomHalves(static_cast<size_t>(W) * Hh * C, -0.5f, 3.0f, 41);
    in[3] = std::numeric_limits<half>::quiet_NaN();
    half* a = host_.Copy(in);
    half* b = host_.Halves(in.size());
    ASSERT_EQ(ClipDROPT(a, b, W, Hh, C, 4.0f, 0.25f), QX_SUCCESS);
    // No tolerance is needed: the result is the input itself, 0 or the level 4 * 0.25 = 1, and all
    // of these are exact in half.
    EXPECT_EQ(MaxUlp(Read(b, in.size()), netref::ClipDR(in, 4.0f, 0.25f)), 0);
    EXPECT_EQ(Read(a, in.size()), in);
    /* Data inside its buffer cannot be addressed by the kernel. */
    half* shifted = host_.Copy(in, 64);
    EXPECT_EQ(ClipDROPT(shifted, b, W, Hh, C, 4.0f, 0.25f), QX_ERR_PARAM);
    /* Buffers one half short of the image: the kernel would run past them. */
    half* shortIn = host_.Copy(std::vector<half>(in.begin(), in.end() - 1));
    half* shortOut = host_.Halves(in.size() - 1);
    EXPECT_EQ(ClipDROPT(shortIn, b, W, Hh, C, 4.0f, 0.25f), QX_ERR_PARAM);
    EXPECT_EQ(ClipDROPT(a, shortOut, W, Hh, C, 4.0f, 0.25f), QX_ERR_PARAM);
    EXPECT_TRUE(capture_.HasPart("gpu_op.cpp, ClipDROPT, "));
    EXPECT_TRUE(capture_.HasPart(" cannot hold 390 bytes from the buffer's start"));
    // A width of 0 gets past the buffers, which are large enough, and fails when the work size is
    // set.
    EXPECT_EQ(ClipDROPT(a, b, 0, Hh, C, 4.0f, 0.25f), QX_ERR_PARAM);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipDROPT", "failed to set global work size"));
}

class NetPackNoInstanceTest : public netops::NetOpsNoInstanceTest {};

// Calls the operators with the OpenCL instance destroyed and expects QX_ERR_GPU from each one.
// Using one matrix as both input and output is fine here, because the calls are expected to fail
// before any kernel runs.
TEST_F(NetPackNoInstanceTest, EveryOperatorNeedsTheInstance)
{
    // 64 * 3 = 192 halves match the 16 x 4 matrix of three channels, and the 48 halves of net
    // match a 4 x 4 network image, so the sizes give no other ground for refusal.
    half* a = host_.Halves(64 * 3);
    ZVMat m(a, 3, 4, 16, 16, MAT_F16);
    std::vector<half> net(48);
    EXPECT_EQ(PrepareNetInputOne(m, m, m, net.data(), m, 16, 4, 4, 4, 2.2f, 1.0f, 1.0f, nullptr, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "PrepareNetInputOne", "GetOpenCLHandle fail."));
    EXPECT_EQ(MeanDownSampleRGBOpt(&m, &m), QX_ERR_GPU);
    EXPECT_EQ(TONELinearReizeSimpleOpt(&m, &m), QX_ERR_GPU);
    EXPECT_EQ(CalcInputLowResOpt(m, m, 1.0f), QX_ERR_GPU);
    EXPECT_EQ(AlignLumaTargetOpt(&m, &m, 1.0f, 1.0f), QX_ERR_GPU);
    EXPECT_EQ(ClipGammaGPU(m, 0, 0, 1, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipGammaGPU", "GetOpenCLHandle fail."));
    EXPECT_EQ(ClipDROPT(a, a, 16, 4, 1, 1.0f, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipDROPT", "GetOpenCL is failed."));
}

}  // namespace
