/* The Halide-backed network-2 guide and global tone curve against their CPU
 * references, with the failure paths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/halide/buffer.h"
#include "quilex/ops/guide_tone_halide_ops.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;
using netref::Ld;

// Runs the guide and tone curve operators on the OpenCL handles of the fixture and compares them
// with scalar results computed here: GuideRef for the guide, a cubic for the tone curve. SetUp
// copies context, queue and program from cl_ into ctx_, which the normal calls receive. Failure
// tests instead pass a context without the program, mismatched matrices or null pointers. Pixel
// data lives in host_ buffers that ZVMat wraps, so results are read straight from the buffer after
// the call. A second fixture repeats the calls with no OpenCL instance.
class GuideToneHalideTest : public netops::NetOpsTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the handles below are read from its cl_.
        netops::NetOpsTest::SetUp();
        ctx_.cl_context = cl_->GetContext();
        ctx_.cl_queue = cl_->GetQueueGPU();
        ctx_.cl_program = cl_->GetProgram();
    }
    Halide::Runtime::UserContext ctx_;
};

// Takes a weight through half and back, so the reference carries the same rounding as the
// operator's tables.
float R(float v)
{
    return static_cast<float>(H(v));
}

/* The guide of one pixel with the weights rounded to half, as the operator
 * hands them over. */
float GuideRef(const StTone2ColorInnerCfgParams& c, float r, float g, float b)
{
    // Each channel is a row of the 3 by 4 matrix, whose fourth column is an offset, followed by a
    // curve of 16 ramps. The three curve values are then mixed, with mix[3] as the bias.
    float curve[3];
    for (int ch = 0; ch < 3; ++ch) {
        const float v = R(c.ccm[4 * ch]) * r + R(c.ccm[4 * ch + 1]) * g + R(c.ccm[4 * ch + 2]) * b + R(c.ccm[4 * ch + 3]);
        float acc = 0.0f;
        for (int k = 0; k < 16; ++k) {
            // A ramp adds nothing until v passes its shift. With shifts at k / 16, v = 0.1 is
            // reached by k = 0 and k = 1 alone, so the slopes accumulate as v grows.
            acc = acc + R(c.slopes[16 * ch + k]) * std::fmax(v - R(c.shift[16 * ch + k]), 0.0f);
        }
        curve[ch] = acc;
    }
    const float out = R(c.mix[0]) * curve[0] + R(c.mix[1]) * curve[1] + R(c.mix[2]) * curve[2] + R(c.mix[3]);
    return std::fmin(std::fmax(out, 0.0f), 1.0f);
}

TEST_F(GuideToneHalideTest, GuideFollowsTheColourRecord)
{
    StTone2ColorInnerCfgParams colour{};
    const std::vector<float> noise = quilex::test::RandomPlane<float>(64, -0.2f, 0.2f, 3);
    for (int ch = 0; ch < 3; ++ch) {
        for (int j = 0; j < 4; ++j) {
            // Near-identity matrix: the diagonal stays within 0.6 to 1.0, the other entries within
            // 0.2 of zero.
            colour.ccm[4 * ch + j] = j == ch ? 0.8f + noise[4 * ch + j] : noise[4 * ch + j];
        }
        for (int k = 0; k < 16; ++k) {
            colour.shift[16 * ch + k] = k / 16.0f;
            // The noise index leaves out ch, so the three channels share one curve. Slopes lie
            // between 0.05 and 0.15, which keeps the curve rising.
            colour.slopes[16 * ch + k] = 0.1f + 0.25f * noise[16 + k];
        }
    }
    colour.mix[0] = 0.3f;
    colour.mix[1] = 0.4f;
    colour.mix[2] = 0.25f;
    colour.mix[3] = 0.02f;
    // The empty list of warnings expected after the loop then covers just these guide runs.
    capture_.Clear();
    // One width is exactly a block of 64 columns, the other a block and 36 columns more.
    for (const auto& size : {std::pair<int, int>{64, 16}, std::pair<int, int>{100, 9}}) {
        const int W = size.first, Hh = size.second;
        StTone2Param shot{};
        shot.fullWidth = W;
        shot.fullHeight = Hh;
        const std::vector<half> rgb = RandomHalves(static_cast<size_t>(W) * Hh * 3, 0.0f, 1.0f, 4 + W);
        half* in = host_.Copy(rgb);
        half* out = host_.Halves(static_cast<size_t>(W) * Hh);
        ZVMat rgbMat(in, 3, Hh, W, W, MAT_F16);
        ZVMat guideMat(out, 1, Hh, W, W, MAT_F16);
        ASSERT_EQ(TONE2GuideGenerateHalide(&ctx_, shot, rgbMat, guideMat, &colour), QX_SUCCESS) << W;
        float worst = 0.0f;
        for (size_t p = 0; p < static_cast<size_t>(W) * Hh; ++p) {
            // The colours are interleaved, three halves to a pixel, while the guide has one half
            // per pixel.
            const float want = GuideRef(colour, Ld(rgb[3 * p]), Ld(rgb[3 * p + 1]), Ld(rgb[3 * p + 2]));
            worst = std::max(worst, std::fabs(Ld(out[p]) - want));
        }
        // The bound is absolute: just below 1.0 neighbouring halves are about 0.0005 apart, so it
        // allows roughly four steps there.
        EXPECT_LE(worst, 2e-3f) << W << "x" << Hh;
    }
    /* The four weight tables live on the operator's stack, in no host
     * buffer: nothing looks for one (nor warns that there is none). */
    EXPECT_EQ(WarningsAndErrors(), std::vector<std::string>{});
    /* The pipeline works in blocks of 64 columns: a narrower image is refused
     * by it. */
    StTone2Param narrow{};
    narrow.fullWidth = 37;
    narrow.fullHeight = 4;
    half* in = host_.Halves(37 * 4 * 3);
    half* out = host_.Halves(37 * 4);
    ZVMat rgbMat(in, 3, 4, 37, 37, MAT_F16);
    ZVMat guideMat(out, 1, 4, 37, 37, MAT_F16);
    EXPECT_EQ(TONE2GuideGenerateHalide(&ctx_, narrow, rgbMat, guideMat, &colour), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_halide_ops.cpp", "TONE2GuideGenerateHalide", "GuideGenerateHalideGPU Failed!"));
}

TEST_F(GuideToneHalideTest, GuideRefusesMismatchedImages)
{
    StTone2ColorInnerCfgParams colour{};
    StTone2Param shot{};
    shot.fullWidth = 8;
    shot.fullHeight = 4;
    // All matrices of this test share this buffer; every call is expected to fail, so the overlap
    // does no harm to a result.
    half* a = host_.Halves(8 * 4 * 3);
    ZVMat rgbMat(a, 3, 4, 8, 8, MAT_F16);
    // Two rows against the four of the colour image.
    ZVMat small(a, 1, 2, 8, 8, MAT_F16);
    EXPECT_EQ(TONE2GuideGenerateHalide(&ctx_, shot, rgbMat, small, &colour), QX_ERR_PARAM);
    ZVMat guide(a, 1, 4, 8, 8, MAT_F16);
    EXPECT_EQ(TONE2GuideGenerateHalide(&ctx_, shot, rgbMat, guide, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(TONE2GuideGenerateHalide(nullptr, shot, rgbMat, guide, &colour), QX_ERR_PARAM);
    /* A context without the program: the pipeline fails. */
    Halide::Runtime::UserContext noProgram;
    // Context and queue are valid and the images match, so the call gets past the parameter checks
    // and returns QX_ERR_GPU instead of QX_ERR_PARAM.
    noProgram.cl_context = cl_->GetContext();
    noProgram.cl_queue = cl_->GetQueueGPU();
    EXPECT_EQ(TONE2GuideGenerateHalide(&noProgram, shot, rgbMat, guide, &colour), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_halide_ops.cpp", "TONE2GuideGenerateHalide", "GuideGenerateHalideGPU Failed!"));
}

TEST_F(GuideToneHalideTest, ToneCurveInPlaceAndIdentity)
{
    const int W = 40, Hh = 6;
    const std::vector<half> plane = RandomHalves(static_cast<size_t>(W) * Hh, 0.0f, 1.0f, 8);
    half* p = host_.Copy(plane);
    ZVMat mat(p, 1, Hh, W, W, MAT_F16);
    QxStGlobalCurve identity{1.0f, 1.0f};
    EXPECT_EQ(GlobalToneMappingHalide(&ctx_, mat, mat, identity), QX_SUCCESS);
    // The identity must reproduce the plane exactly, with no rounding allowance. The buffer
    // therefore still holds the original values for the next curve.
    EXPECT_EQ(Read(p, plane.size()), plane);

    /* In place, as the network-1 stage runs it: the matrix is source and
     * destination and already holds the memory object an earlier operator's
     * launch attached. The operator uses that one object and warns of no
     * second creation. */
    QxStGlobalCurve curve{0.5f, 2.0f}; /* 0.5 x^3 + 0.5 x */
    // Stands in for the earlier operator: the memory object exists before the tone curve is
    // called.
    ASSERT_TRUE(mat.CreateClMem(false));
    const cl_mem attached = mat.GetClMem();
    capture_.Clear();
    ASSERT_EQ(GlobalToneMappingHalide(&ctx_, mat, mat, curve), QX_SUCCESS);
    EXPECT_EQ(mat.GetClMem(), attached);
    EXPECT_EQ(WarningsAndErrors(), std::vector<std::string>{});
    std::vector<half> ref(plane.size());
    // The reference starts from the saved plane, as p has been overwritten. For x = 0.5 it gives
    // 0.0625 + 0.25 = 0.3125.
    for (size_t i = 0; i < plane.size(); ++i) {
        const float x = Ld(plane[i]);
        ref[i] = H(0.5f * x * x * x + 0.5f * x);
    }
    EXPECT_LE(MaxUlp(Read(p, plane.size()), ref), 1);

    // Three rows against six in the source, which is a parameter error.
    half* q = host_.Halves(static_cast<size_t>(W) * 3);
    ZVMat other(q, 1, 3, W, W, MAT_F16);
    EXPECT_EQ(GlobalToneMappingHalide(&ctx_, mat, other, curve), QX_ERR_PARAM);
    Halide::Runtime::UserContext noProgram;
    noProgram.cl_context = cl_->GetContext();
    noProgram.cl_queue = cl_->GetQueueGPU();
    // The same matrices and curve succeeded above, so the missing program is the one difference.
    EXPECT_EQ(GlobalToneMappingHalide(&noProgram, mat, mat, curve), QX_ERR_GPU);
    EXPECT_TRUE(capture_.HasPart("guide_tone_halide_ops.cpp, GlobalToneMappingHalide, "));
    EXPECT_TRUE(capture_.HasPart(", ToneMappingHalideGPU is failed. ret:"));
}

class GuideToneHalideNoInstanceTest : public netops::NetOpsNoInstanceTest {};

TEST_F(GuideToneHalideNoInstanceTest, BothNeedTheInstance)
{
    // The context stays without handles, and shot keeps a size of zero. The expected error is
    // still QX_ERR_GPU, for the missing instance, not QX_ERR_PARAM.
    Halide::Runtime::UserContext ctx;
    StTone2Param shot{};
    StTone2ColorInnerCfgParams colour{};
    half* a = host_.Halves(16);
    // One matrix of 2 rows by 8 columns fills the 16 halves and serves as source and destination
    // in both calls.
    ZVMat m(a, 1, 2, 8, 8, MAT_F16);
    QxStGlobalCurve curve{0.5f, 2.0f};
    EXPECT_EQ(TONE2GuideGenerateHalide(&ctx, shot, m, m, &colour), QX_ERR_GPU);
    EXPECT_EQ(GlobalToneMappingHalide(&ctx, m, m, curve), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_halide_ops.cpp", "GlobalToneMappingHalide", "GetOpenCLHandle fail."));
}

}  // namespace
