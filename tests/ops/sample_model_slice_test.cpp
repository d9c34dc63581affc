/* The sample networks' grids, as the NN layer delivers them, sliced into an
 * image: the network-1 identity grid leaves the image unchanged and the
 * network-2 grid gives the BT.601 chroma of the conventions. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/nn/tone_net.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::Ld;

// Two tests run a sample network on random input and hand the grid it returns to the matching
// slicing operator. The grid stays in one host buffer throughout: the model call fills it, then a
// ZVMat wraps the same memory for the slice. The random image is also kept in a vector on the CPU
// side, because the expected result is worked out from those values after the GPU has run.
const char* kModelDir = "/chip_prod/etc/camera/cnnmodel/MORVA_V2/";

class SampleModelSliceTest : public netops::NetOpsTest {
protected:
    // Fills the fields both networks share. The tensor shapes differ, so each test sets them
    // itself before its model call.
    static void Own(QuilexHandel& h, const char* name)
    {
        h.modelName = name;
        h.modelPath = kModelDir;
        h.suffix = "nnx";
        h.kind = 0;
    }
};

TEST_F(SampleModelSliceTest, NetworkOneIdentityGridLeavesTheImageUnchanged)
{
    SetPlatformType(0);
    std::vector<half> input = RandomHalves(512 * 512 * 8, 0.0f, 1.0f, 1);
    // 96 halves per cell are 12 coefficients times 8 depth bins, the same 12 and 8 that are given
    // to the slice below.
    half* grid = host_.Halves(16 * 16 * 96);
    QuilexHandel h;
    Own(h, "morva_net1");
    h.inCh1 = 8;
    h.inHeight1 = 512;
    h.inWidth1 = 512;
    h.outCh = 96;
    h.outHeight = 16;
    h.outWidth = 16;
    ASSERT_EQ(ToneTransferSingleInputModel(input.data(), grid, h), QX_SUCCESS);

    const int W = 640, Hh = 480;
    const std::vector<half> rgb = RandomHalves(static_cast<size_t>(W) * Hh * 3, 0.0f, 1.0f, 2);
    const std::vector<half> guide = RandomHalves(static_cast<size_t>(W) * Hh, 0.0f, 1.0f, 3);
    half* img = host_.Copy(rgb);
    half* gu = host_.Copy(guide);
    ZVMat gridMat(grid, 96, 16, 16, 16, MAT_F16);
    ZVMat imgMat(img, 3, Hh, W, W, MAT_F16);
    ZVMat guideMat(gu, 1, Hh, W, W, MAT_F16);
    // imgMat is input and output at once, so img is overwritten and the untouched vector rgb
    // serves as the expectation.
    ASSERT_EQ(Tone3DSliceByTFMethod1Opt(16, 16, 12, 8, W, Hh, true, gridMat, imgMat, guideMat, imgMat), QX_SUCCESS);
    EXPECT_LE(MaxUlp(Read(img, rgb.size()), rgb), 1);
}

TEST_F(SampleModelSliceTest, NetworkTwoGridGivesTheChroma)
{
    SetPlatformType(0);
    std::vector<half> input = RandomHalves(256 * 256 * 5, 0.0f, 1.0f, 4);
    std::vector<half> vec = RandomHalves(4, 0.0f, 1.0f, 5);
    half* grid = host_.Halves(16 * 16 * 64);
    QuilexHandel h;
    Own(h, "morva_net2");
    h.inCh1 = 5;
    h.inHeight1 = 256;
    h.inWidth1 = 256;
    h.inCh2 = 4;
    h.inHeight2 = 1;
    h.inWidth2 = 1;
    h.outCh = 64;
    h.outHeight = 16;
    h.outWidth = 16;
    ASSERT_EQ(ToneTransferModel(input.data(), vec.data(), grid, h), QX_SUCCESS);

    const int W = 320, Hh = 200;
    const std::vector<half> rgb = RandomHalves(static_cast<size_t>(W) * Hh * 3, 0.0f, 1.0f, 6);
    const std::vector<half> guide = RandomHalves(static_cast<size_t>(W) * Hh, 0.0f, 1.0f, 7);
    half* img = host_.Copy(rgb);
    half* gu = host_.Copy(guide);
    half* chroma = host_.Halves(static_cast<size_t>(W) * Hh * 2);
    // 64 halves per cell are 8 channels times 8 bins, and 8 channels make two output values of
    // four coefficients.
    ZVMat gridMat(grid, 64, 16, 16, 16, MAT_F16);
    ZVMat imgMat(img, 3, Hh, W, W, MAT_F16);
    ZVMat guideMat(gu, 1, Hh, W, W, MAT_F16);
    ZVMat chromaMat(chroma, 2, Hh, W, W, MAT_F16);
    ASSERT_EQ(Tone3DSliceByTFMethod2Opt(16, 16, 8, 8, W, Hh, gridMat, imgMat, guideMat, chromaMat), QX_SUCCESS);
    float worst = 0.0f;
    for (size_t p = 0; p < static_cast<size_t>(W) * Hh; ++p) {
        const float r = Ld(rgb[3 * p]), g = Ld(rgb[3 * p + 1]), b = Ld(rgb[3 * p + 2]);
        // The weights of u and of v each sum to 0, so a grey pixel such as r = g = b = 0.5 has to
        // give chroma 0 in both.
        const float u = -0.168736f * r - 0.331264f * g + 0.5f * b;
        const float v = 0.5f * r - 0.418688f * g - 0.081312f * b;
        worst = std::fmax(worst, std::fabs(Ld(chroma[2 * p]) - u));
        worst = std::fmax(worst, std::fabs(Ld(chroma[2 * p + 1]) - v));
    }
    /* The coefficients travel as halves: about 2^-12 each. */
    EXPECT_LE(worst, 2e-3f);
}

}  // namespace
