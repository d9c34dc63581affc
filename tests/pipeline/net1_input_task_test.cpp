/* The network-1 input task and the guide task of the network-1 stage, run
 * directly on a shot record: when the colour clip runs, which of the four
 * colour-correction operators (or the host's soft-colour module) makes the
 * network-1 input, the over-exposure check, and the guide the task shapes,
 * each against a CPU reference of the arithmetic. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "nn/nn_test_util.h"
#include "nnx/nnx_test.h"
#include "ops/net_ops_test_util.h"
#include "quilex/bounded/securec.h"
#include "quilex/engine/host_modules.h"
#include "quilex/nn/model_manager.h"
#include "quilex/pipeline/net1_input_task.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;
using netref::Ld;

constexpr int kW = 40;
constexpr int kH = 6;

const float kCcm[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.05f, -0.55f, 1.5f};
const float kHdCcm[18] = {1.5f, -0.3f, -0.1f, 0.2f, -0.1f, -0.2f, -0.2f, 1.4f, -0.1f,
                          -0.1f, 0.05f, -0.05f, 0.0f, -0.4f, 1.3f, 0.0f, 0.1f, 0.0f};
const float kDesat[9] = {0.6f, 0.3f, 0.1f, 0.1f, 0.5f, 0.3f, 0.2f, 0.3f, 0.6f};
const float kIdentity33[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const float kIdentityHd[18] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

class Net1InputTaskTest : public netops::NetOpsTest {
protected:
    /* A record of a kW x kH shot over `image` (in camera-host memory) with
     * the colour settings of the tests below. */
    void Prepare(const std::vector<half>& image)
    {
        std::memset(&param_, 0, sizeof(param_));
        param_.fullWidth = kW;
        param_.fullHeight = kH;
        param_.fullStride = kW + 8; /* the output's pitch: not the input's */
        param_.gain = 1.0f;
        std::memcpy(param_.ccm, kCcm, sizeof(kCcm));
        std::memcpy(param_.hdCcm, kHdCcm, sizeof(kHdCcm));
        std::memcpy(param_.ccmBlendDesatMatrix, kDesat, sizeof(kDesat));
        param_.blendParam[0] = 0.6f;
        param_.blendParam[1] = 1.5f;
        param_.clipParam[0] = 16.0f;
        param_.clipParam[1] = 1.0f;
        param_.overExposureProtectParam.threshold = 0.9995f;
        image_ = host_.Copy(image);
        param_.netResultF16 = image_;
        param_.netResultF16IBuf = getIBufByAddr(image_);
        rgb_ = host_.Halves(image.size());
        marks_ = host_.Halves(image.size() / 3);
    }
    int Run()
    {
        int result = 12345;
        PrepareQuilex2Net1Input(result, param_, image_, rgb_, marks_);
        return result;
    }
    std::vector<half> NetworkInput() const { return Read(rgb_, static_cast<size_t>(kW) * kH * 3); }

    StTone2Param param_{};
    half* image_ = nullptr;
    half* rgb_ = nullptr;
    half* marks_ = nullptr;
};

/* The six values the clip kernel receives, from clipParam and the gain as
 * the task rounds and limits them. */
void ClipValues(float clip0, float clip1, float gain, float f[6])
{
    const float o = std::clamp(static_cast<float>(H(clip0)), 0.0f, 16.0f);
    const float t = static_cast<float>(H(gain));
    const float u = std::clamp(static_cast<float>(H(clip1)), 0.0f, 10.0f);
    f[0] = static_cast<float>(H(t / o));
    f[1] = o;
    f[2] = static_cast<float>(H(1.0f / o));
    f[3] = static_cast<float>(H(1.0f / t));
    f[4] = t;
    f[5] = u;
}

struct ClipCase {
    const char* what;
    int isClipOrNot;
    float clip0, clip1, gain;
    bool runs;
};

/* The colour clip rewrites the host image only when clipParam[0] and the
 * gain, each rounded to half, satisfy 1 < o < t and the switch is above 0;
 * o is limited to 16 and clipParam[1] to 10. The network-1 input is made
 * from the image as the clip left it. */
TEST_F(Net1InputTaskTest, ColourClipRunsOnlyWhenItsConditionHolds)
{
    const ClipCase cases[] = {
        {"o 2 below the gain 4", 1, 2.0f, 1.5f, 4.0f, true},
        {"switch 0", 0, 2.0f, 1.5f, 4.0f, false},
        {"switch -1", -1, 2.0f, 1.5f, 4.0f, false},
        {"o 1", 1, 1.0f, 1.5f, 4.0f, false},
        {"o 1.0002 is 1 in half", 1, 1.0002f, 1.5f, 4.0f, false},
        {"o 3.999 is 4 in half, the gain 4", 1, 3.999f, 1.5f, 4.0f, false},
        {"the gain 2.0004 is 2 in half, o 2", 1, 2.0f, 1.5f, 2.0004f, false},
        {"o 20 limited to 16, clipParam[1] 12 to 10, gain 40", 1, 20.0f, 12.0f, 40.0f, true},
    };
    const std::vector<half> image = RandomHalves(static_cast<size_t>(kW) * kH * 3, 0.0f, 1.0f, 7);
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(image);
        param_.isClipOrNot = c.isClipOrNot;
        param_.clipParam[0] = c.clip0;
        param_.clipParam[1] = c.clip1;
        param_.gain = c.gain;
        ASSERT_EQ(Run(), QX_SUCCESS);
        std::vector<half> clipped = image;
        if (c.runs) {
            float f[6];
            ClipValues(c.clip0, c.clip1, c.gain, f);
            std::vector<half> cm(9);
            for (int i = 0; i < 9; ++i) {
                cm[i] = H(kCcm[i]);
            }
            netref::ClipByColor(clipped, cm.data(), kW, kH, kW, f);
            size_t changed = 0;
            for (size_t i = 0; i < image.size(); ++i) {
                changed += netref::Bits(clipped[i]) != netref::Bits(image[i]) ? 1 : 0;
            }
            ASSERT_GT(changed, image.size() / 10) << "the case clips pixels";
            EXPECT_LE(MaxUlp(Read(image_, image.size()), clipped), 1);
        } else {
            EXPECT_EQ(Read(image_, image.size()), image) << "the host image is left alone";
        }
        const netref::Net1Out ref =
            netref::Prepare(0, Read(image_, image.size()), kCcm, kDesat, 0.0f, 2, false, c.gain, 1.0f, kW, kH, kW);
        EXPECT_LE(MaxUlp(NetworkInput(), netref::LimitByGain(ref.rgb, c.gain)), 1);
    }
}

struct ColourCase {
    const char* what;
    int isCcmBlending;
    uint8_t hdCcmOn;
    int net1UseBfCcm;
    float blendMode; /* blendParam[1] */
    int op;          /* 0 plain, 1 HD, 2 blended, 3 HD blended */
    bool identity;   /* identity matrices replace ccm and hdCcm */
};

/* The record chooses the colour operator: CCM blending and the HD matrix
 * each switch their form on, net1UseBfCcm puts identity matrices in the
 * place of the camera's, blendParam[1] above 2 selects blend mode 4 (the
 * ratio weighted by the pixel's saturation), else 2. The network-1 input
 * is that operator's output limited to 1 / gain; no other operator's
 * output matches it. */
TEST_F(Net1InputTaskTest, RecordChoosesTheColourOperator)
{
    const ColourCase cases[] = {
        {"plain", 0, 0, 0, 1.5f, 0, false},
        {"HD matrix", 0, 1, 0, 1.5f, 1, false},
        {"blending, mode 2", 1, 0, 0, 1.5f, 2, false},
        {"blending, mode 4", 1, 0, 0, 3.0f, 2, false},
        {"HD blending, mode 4", 1, 1, 0, 3.0f, 3, false},
        {"HD blending, blendParam[1] 2 gives mode 2", 1, 1, 0, 2.0f, 3, false},
        {"identity plain", 0, 0, 1, 1.5f, 0, true},
        {"identity HD", 0, 1, 1, 1.5f, 1, true},
        {"identity HD blending", 1, 1, 1, 3.0f, 3, true},
    };
    const float gain = 1.5f;
    const std::vector<half> image = RandomHalves(static_cast<size_t>(kW) * kH * 3, 0.0f, 0.6f, 11);
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(image);
        param_.gain = gain;
        param_.isCcmBlending = c.isCcmBlending;
        param_.hdCcmOn = c.hdCcmOn;
        param_.net1UseBfCcm = c.net1UseBfCcm;
        param_.blendParam[1] = c.blendMode;
        ASSERT_EQ(Run(), QX_SUCCESS);
        const std::vector<half> got = NetworkInput();
        const unsigned blendMode = c.blendMode > 2.0f ? 4u : 2u;
        /* Every operator with the camera's and with the identity matrices;
         * with the identities the plain and the HD forms agree. */
        for (bool identity : {false, true}) {
            for (int op = 0; op < 4; ++op) {
                const bool hd = op == 1 || op == 3;
                const float* m = hd ? (identity ? kIdentityHd : kHdCcm) : (identity ? kIdentity33 : kCcm);
                const netref::Net1Out ref = netref::Prepare(op, image, m, kDesat, param_.blendParam[0], blendMode,
                                                            false, gain, 1.0f, kW, kH, kW);
                const int ulp = MaxUlp(got, netref::LimitByGain(ref.rgb, gain));
                const bool same = (op == c.op && identity == c.identity) ||
                                  (identity && c.identity && (op >= 2) == (c.op >= 2));
                if (same) {
                    EXPECT_LE(ulp, 1) << "operator " << op << (identity ? " with identities" : "");
                } else {
                    EXPECT_GT(ulp, 4) << "operator " << op << (identity ? " with identities" : "") << " fits too";
                }
            }
        }
        /* Blend mode 4 and 2 differ where the case blends. */
        if (c.op >= 2) {
            const unsigned other = blendMode == 4u ? 2u : 4u;
            const float* m = c.op == 3 ? (c.identity ? kIdentityHd : kHdCcm) : kCcm;
            const netref::Net1Out ref =
                netref::Prepare(c.op, image, m, kDesat, param_.blendParam[0], other, false, gain, 1.0f, kW, kH, kW);
            EXPECT_GT(MaxUlp(got, netref::LimitByGain(ref.rgb, gain)), 4) << "blend mode " << other;
        }
    }
}

/* The host's soft-colour module, when enabled, makes the network-1 input
 * in place of every colour kernel; the closing kernel still limits it by
 * the gain. */
int HalveIntoNetworkInput(SoftColorCcmInput* input, void* imagePair, SoftColorContext* /* context */)
{
    SoftColorImagePair* pair = static_cast<SoftColorImagePair*>(imagePair);
    const size_t n = static_cast<size_t>(input->width) * input->height;
    for (size_t i = 0; i < n * 3; ++i) {
        pair->rgb[i] = H(0.5f * static_cast<float>(input->image[i]));
    }
    for (size_t i = 0; i < n; ++i) {
        pair->plane[i] = H(0.0f);
    }
    return 0;
}

TEST_F(Net1InputTaskTest, SoftColourModuleReplacesTheColourOperators)
{
    const std::vector<half> image = RandomHalves(static_cast<size_t>(kW) * kH * 3, 0.0f, 1.0f, 13);
    Prepare(image);
    param_.gain = 1.6f;
    param_.isCcmBlending = 1;
    SoftColorInfo module{};
    module.enable = 1;
    module.context.ccmProcess = HalveIntoNetworkInput;
    param_.softColorInfo = &module;
    ASSERT_EQ(Run(), QX_SUCCESS);
    std::vector<half> halved(image.size());
    for (size_t i = 0; i < image.size(); ++i) {
        halved[i] = H(0.5f * static_cast<float>(image[i]));
    }
    EXPECT_LE(MaxUlp(NetworkInput(), netref::LimitByGain(halved, 1.6f)), 1);
}

/* With over-exposure protection open, the task keeps it open only when the
 * colour kernel marked a pixel (the largest corrected channel times the
 * gain above the threshold); closed protection marks nothing. */
TEST_F(Net1InputTaskTest, OverExposureCheckKeepsProtectionOnlyWithMarks)
{
    struct Case {
        int isOpen;
        float threshold;
        int after;
    };
    const Case cases[] = {{1, 0.8f, 1}, {1, 1.5f, 0}, {0, 0.8f, 0}};
    const std::vector<half> image = RandomHalves(static_cast<size_t>(kW) * kH * 3, 0.0f, 0.9f, 17);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        Prepare(image);
        param_.overExposureProtectParam.isOpen = c.isOpen;
        param_.overExposureProtectParam.threshold = c.threshold;
        ASSERT_EQ(Run(), QX_SUCCESS);
        EXPECT_EQ(param_.overExposureProtectParam.isOpen, c.after);
        const netref::Net1Out ref =
            netref::Prepare(0, image, kCcm, kDesat, 0.0f, 2, c.isOpen != 0, 1.0f, c.threshold, kW, kH, kW);
        const std::vector<half> marks = Read(marks_, static_cast<size_t>(kW) * kH);
        size_t differ = 0;
        for (size_t p = 0; p < marks.size(); ++p) {
            if (std::fabs(ref.markLevel[p] - c.threshold) > 1e-3f) {
                differ += static_cast<float>(marks[p]) != static_cast<float>(ref.marks[p]) ? 1 : 0;
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

/* The zero network's 256 x 256 input from a guide plane: corner-aligned
 * bilinear resampling in single precision, rounded to half once. */
std::vector<float> ResizeRef(const std::vector<half>& src, int W, int Hs)
{
    const int N = 256;
    std::vector<float> out(static_cast<size_t>(N) * N);
    for (int i = 0; i < N; ++i) {
        const float sy = (static_cast<float>(Hs) / N) * i;
        const int y0 = std::min(static_cast<int>(sy), Hs - 2);
        const float fy = std::min(sy - y0, 1.0f);
        for (int j = 0; j < N; ++j) {
            const float sx = (static_cast<float>(W) / N) * j;
            const int x0 = std::min(static_cast<int>(sx), W - 2);
            const float fx = std::min(sx - x0, 1.0f);
            auto s = [&](int y, int x) { return Ld(src[static_cast<size_t>(y) * W + x]); };
            const float v = (1 - fy) * ((1 - fx) * s(y0, x0) + fx * s(y0, x0 + 1)) +
                            fy * ((1 - fx) * s(y0 + 1, x0) + fx * s(y0 + 1, x0 + 1));
            out[static_cast<size_t>(i) * N + j] = static_cast<float>(H(v));
        }
    }
    return out;
}

/* The S-curve of the zero network's values, applied in turn to the clamped
 * guide: x = x + c x (1 - x). */
std::vector<half> SCurveRef(const std::vector<half>& plane, const std::vector<float>& curve)
{
    std::vector<half> out(plane.size());
    for (size_t i = 0; i < plane.size(); ++i) {
        float x = std::clamp(Ld(plane[i]), 0.0f, 1.0f);
        for (float c : curve) {
            x = x + (static_cast<float>(H(c)) * x) * (1.0f - x);
        }
        out[i] = H(x);
    }
    return out;
}

/* The guide task: the guide is gamma-clipped, the zero network (here a
 * constant curve) gets the 256 x 256 resampled guide, or in portrait scenes
 * the subsampled network-1 values, and the guide leaves through the
 * S-curve of the network's four values. */
TEST_F(Net1InputTaskTest, GuideTaskShapesTheGuideWithTheZeroNetworkCurve)
{
    nntest::ModelDir models;
    const std::vector<float> curve = {0.3f, -0.2f, 0.8f, 0.1f};
    models.Write("test_zero_net",
                 "nnx-model 1\ncompute constant\ninput 1|8 256 256\noutput 4 1 1\nvalues 0.3 -0.2 0.8 0.1\n");
    const int W = 96, Hh = 64;
    const std::vector<half> guide = RandomHalves(static_cast<size_t>(W) * Hh, -0.1f, 1.1f, 19);
    for (int portrait : {0, 1}) {
        for (float gamma : {0.5f, 0.45f}) {
            SCOPED_TRACE(std::string(portrait ? "portrait" : "other") + " scene, gamma " + std::to_string(gamma));
            nnx_test::Reset();
            nnx_test::RecordInputs(true);
            QuilexModelManager manager;
            ASSERT_EQ(manager.ModelInitSync({{"test_zero_net", models.Device(), "nnx", 0}}), QX_SUCCESS);
            std::memset(&param_, 0, sizeof(param_));
            param_.portraitMode = static_cast<uint8_t>(portrait);
            param_.gamma = gamma;
            param_.luminCfg.inputMaskChannel = 2;
            ASSERT_EQ(strcpy_s(param_.modelSuffix, sizeof(param_.modelSuffix), "nnx"), 0);
            ZVMat staging;
            ASSERT_EQ(staging.Create(8, 512, 512, 512, MAT_F16), QX_SUCCESS);
            half* planes = static_cast<half*>(staging.rawData);
            for (size_t i = 0; i < static_cast<size_t>(8) * 512 * 512; ++i) {
                planes[i] = H(static_cast<float>(i % 1001) / 1000.0f);
            }
            half* plane = host_.Copy(guide);
            ZVMat guideMat(plane, 1, Hh, W, W, MAT_F16);
            int result = 12345;
            const ToneGuideTaskArgs args{result, nullptr, staging, guideMat, W, Hh, "test_zero_net", models.Device(),
                                         param_, nullptr, &manager};
            ToneCreateGuide(args);
            ASSERT_EQ(result, QX_SUCCESS);

            const std::vector<half> clipped = netref::GammaClip(guide, gamma);
            EXPECT_LE(MaxUlp(Read(plane, guide.size()), SCurveRef(clipped, curve)), 1);
            const std::vector<nnx_test::Call> runs = nnx_test::CallsOf("NNModelRun");
            ASSERT_EQ(runs.size(), 1u);
            ASSERT_EQ(runs[0].inputShapes.size(), 1u);
            if (portrait == 0) {
                ASSERT_EQ(runs[0].inputShapes[0], (std::vector<int>{1, 256, 256}));
                const std::vector<float> want = ResizeRef(clipped, W, Hh);
                float worst = 0.0f;
                for (size_t i = 0; i < want.size(); ++i) {
                    worst = std::max(worst, std::fabs(runs[0].inputs[0][i] - want[i]));
                }
                EXPECT_LE(worst, 0.001f) << "the zero network sees the resampled gamma-clipped guide";
            } else {
                /* Every second row and column of the staging planes: the
                 * low-resolution and the real-bit RGB (interleaved), the two
                 * mask planes. */
                ASSERT_EQ(runs[0].inputShapes[0], (std::vector<int>{8, 256, 256}));
                const size_t plane512 = static_cast<size_t>(512) * 512;
                size_t differ = 0;
                for (int ch = 0; ch < 8; ++ch) {
                    for (int i = 0; i < 256; ++i) {
                        for (int j = 0; j < 256; ++j) {
                            const size_t p = static_cast<size_t>(2 * i) * 512 + 2 * j;
                            const half want = ch < 3   ? planes[p * 3 + ch]
                                              : ch < 6 ? planes[3 * plane512 + p * 3 + ch - 3]
                                                       : planes[(ch == 6 ? 6 : 7) * plane512 + p];
                            const float v = runs[0].inputs[0][(static_cast<size_t>(ch) * 256 + i) * 256 + j];
                            differ += v != static_cast<float>(want) ? 1 : 0;
                        }
                    }
                }
                EXPECT_EQ(differ, 0u);
            }
        }
    }
    nnx_test::Reset();
}

}  // namespace
