/* The pixels of whole shots through QX_Tone2Process with the sample
 * configuration and models: the neutral scenes give a photograph back, the
 * exposure model scales by the factor it states, and the network-2 inputs
 * are what their formulas give. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "nnx/nnx_test.h"
#include "pipeline/shot_fixture.h"
#include "quilex/bounded/securec.h"

namespace {

using shottest::ExpectClose;
using shottest::Photo;
using shottest::Preview;
using shottest::ReadPhoto;
using shottest::Stats;
using shottest::StatsOf;
using shottest::SyntheticPhoto;

/* What the network-2 route makes of a pixel with the neutral networks: the
 * luma plane, and the chroma of the network-2 input, which carries each
 * colour ratio as its square root on the luma (gamma 2). */
void Route2Reference(const float in[3], double out[3])
{
    const double P = 0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2];
    const double yin = 0.298828125 * in[0] + 0.5869140625 * in[1] + 0.1142578125 * in[2];
    double q[3];
    for (int c = 0; c < 3; ++c) {
        q[c] = std::min(std::max(yin > 0.0001 ? std::sqrt(std::max(in[c], 0.0f) / yin) * P : P, 0.0), 1.0);
    }
    const double u = -0.168736 * q[0] - 0.331264 * q[1] + 0.5 * q[2];
    const double v = 0.5 * q[0] - 0.418688 * q[1] - 0.081312 * q[2];
    out[0] = P + 1.402 * v;
    out[1] = (P - 0.344136 * u) - 0.714136 * v;
    out[2] = P + 1.772 * u;
}

class ShotPixelsTest : public shottest::ShotTest {};

struct NeutralCase {
    const char* name;
    bool photo; /* chelsea, else the synthetic picture */
    int x0, y0, w, h, stride;
};

/* Scenes 3 (route 1) and 5 (the network-1 finish of route 2) give the
 * photograph back; scene 4 (route 2) gives what its network-2 input stage
 * makes of it (gamma-2 chroma on the luma), and nothing else changes. */
TEST_F(ShotPixelsTest, NeutralScenesGiveThePhotographBack)
{
    const Photo chelsea = ReadPhoto("chelsea.png");
    ASSERT_EQ(chelsea.width, 451);
    const Photo synthetic = SyntheticPhoto(64, 48);
    const NeutralCase cases[] = {
        {"chelsea 448x300", true, 0, 0, 448, 300, 448},
        {"chelsea 200x120 in rows of 232", true, 120, 90, 200, 120, 232},
        {"synthetic 64x48", false, 0, 0, 64, 48, 64},
    };
    for (const NeutralCase& c : cases) {
        for (int scene : {3, 4, 5}) {
            const std::string what = std::string(c.name) + ", scene " + std::to_string(scene);
            SCOPED_TRACE(what);
            PrepareShot(scene, c.photo ? chelsea : synthetic, c.x0, c.y0, c.w, c.h, c.stride);
            ASSERT_EQ(p_.toneMode, scene == 3 ? 1 : 2);
            ASSERT_EQ(p_.useYuvNet2, scene == 5 ? 1 : 0);
            ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
            std::vector<uint8_t> want = input8_;
            if (scene == 4) {
                for (size_t i = 0; i < input_.size(); i += 3) {
                    double o[3];
                    Route2Reference(&input_[i], o);
                    for (int k = 0; k < 3; ++k) {
                        want[i + k] = Preview(o[k]);
                    }
                }
            }
            ExpectClose(OutputPreview(), want, what);
        }
    }
}

/* A dark picture through route 1 with the exposure model: the image times
 * 0.18 / its mean luma (the model's gain, inside the finish's limits). */
TEST_F(ShotPixelsTest, ExposureModelBrightensByTheFactorItStates)
{
    Photo dark = SyntheticPhoto(96, 64);
    for (uint8_t& v : dark.rgb) {
        v = static_cast<uint8_t>(v / 4);
    }
    PrepareShot(3, dark, 0, 0, 96, 64, 96);
    ASSERT_EQ(strcpy_s(p_.luminCfg.modelName, sizeof(p_.luminCfg.modelName), "morva_net1_exposure"), 0);
    double luma = 0.0;
    for (size_t i = 0; i < input_.size(); i += 3) {
        luma += 0.298828125 * input_[i] + 0.5869140625 * input_[i + 1] + 0.1142578125 * input_[i + 2];
    }
    luma /= static_cast<double>(input_.size() / 3);
    const double gain = 0.18 / luma;
    ASSERT_GT(gain, 1.5);
    ASSERT_LT(gain, 4.0);
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    std::vector<uint8_t> want(input8_.size());
    for (size_t i = 0; i < want.size(); ++i) {
        want[i] = Preview(gain * input_[i]);
    }
    const std::vector<uint8_t> got = OutputPreview();
    ExpectClose(got, want, "exposure model");
    const Stats in = StatsOf(input8_);
    const Stats out = StatsOf(got);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(out.mean[c] / in.mean[c], gain, 0.02 * gain) << "channel " << c;
    }
}

/* The two inputs of network 2 on the neutral route-2 scene, as the NN
 * stand-in received them, against the formulas: the 256 x 256 tensor of
 * the network-2 RGB (gamma-2 colour on the luma), the luma and the mask,
 * resampled pixel-centre bilinear; and the white-point vector
 * whitenB + whitenA (x, y, z, L). */
TEST_F(ShotPixelsTest, NetworkTwoInputsFollowTheirFormulas)
{
    const Photo chelsea = ReadPhoto("chelsea.png");
    PrepareShot(4, chelsea, 0, 0, 448, 300, 448);
    const float whitenA[16] = {0.5f, 0.25f, 0.0f, 0.01f, 0.0f, 2.0f, 0.0f, 0.0f,
                               1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.002f};
    const float whitenB[4] = {0.125f, -0.5f, 0.0f, 1.0f};
    std::memcpy(p_.colorCfg.whitenA, whitenA, sizeof(whitenA));
    std::memcpy(p_.colorCfg.whitenB, whitenB, sizeof(whitenB));
    nnx_test::RecordInputs(true);
    ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
    const nnx_test::Call* net2 = nullptr;
    const std::vector<nnx_test::Call> runs = nnx_test::CallsOf("NNModelRun");
    for (const nnx_test::Call& c : runs) {
        if (!c.text.empty() && c.text[0] == "morva_net2") {
            net2 = &c;
        }
    }
    ASSERT_NE(net2, nullptr);
    ASSERT_EQ(net2->inputs.size(), 2u);
    ASSERT_EQ(net2->inputShapes[0], (std::vector<int>{5, 256, 256}));
    ASSERT_EQ(net2->inputShapes[1], (std::vector<int>{4, 1, 1}));

    /* White point of gains (2, 1, 12) with cam2std identity: (1/2, 1, 1/12)
     * normalised; L = aeLv. */
    const double w[3] = {0.5, 1.0, 1.0 / 12.0};
    const double sum = w[0] + w[1] + w[2];
    const double xyzl[4] = {w[0] / sum, w[1] / sum, w[2] / sum, 100.0};
    for (int k = 0; k < 4; ++k) {
        double v = whitenB[k];
        for (int j = 0; j < 4; ++j) {
            v += whitenA[4 * k + j] * xyzl[j];
        }
        EXPECT_NEAR(net2->inputs[1][k], v, std::fabs(v) * 0.001 + 1e-4) << "vector element " << k;
    }

    /* The network-2 RGB and the luma at full size, then the resampling. */
    const int W = 448, H = 300, N = 256;
    std::vector<double> full(static_cast<size_t>(W) * H * 4);
    for (size_t p = 0; p < static_cast<size_t>(W) * H; ++p) {
        const float* in = &input_[3 * p];
        const double P = 0.299 * in[0] + 0.587 * in[1] + 0.114 * in[2];
        const double yin = 0.298828125 * in[0] + 0.5869140625 * in[1] + 0.1142578125 * in[2];
        for (int c = 0; c < 3; ++c) {
            full[4 * p + c] = std::min(std::max(yin > 0.0001 ? std::sqrt(in[c] / yin) * P : P, 0.0), 1.0);
        }
        full[4 * p + 3] = P;
    }
    double worst[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < N; ++i) {
        const float sy = (static_cast<float>(H) / N) * (i + 0.5f) - 0.5f;
        const int y0 = std::min(static_cast<int>(sy), H - 2);
        const float fy = std::min(sy - y0, 1.0f);
        for (int j = 0; j < N; ++j) {
            const float sx = (static_cast<float>(W) / N) * (j + 0.5f) - 0.5f;
            const int x0 = std::min(static_cast<int>(sx), W - 2);
            const float fx = std::min(sx - x0, 1.0f);
            for (int c = 0; c < 4; ++c) {
                auto s = [&](int y, int x) { return full[(static_cast<size_t>(y) * W + x) * 4 + c]; };
                const double v = (1 - fy) * ((1 - fx) * s(y0, x0) + fx * s(y0, x0 + 1)) +
                                 fy * ((1 - fx) * s(y0 + 1, x0) + fx * s(y0 + 1, x0 + 1));
                const float got = net2->inputs[0][(static_cast<size_t>(c) * N + i) * N + j];
                worst[c] = std::max(worst[c], std::fabs(got - v));
            }
            /* No face mask: the mask channel is 0. */
            worst[4] = std::max(worst[4], static_cast<double>(std::fabs(
                                              net2->inputs[0][(static_cast<size_t>(4) * N + i) * N + j])));
        }
    }
    for (int c = 0; c < 5; ++c) {
        EXPECT_LT(worst[c], 0.004) << "tensor channel " << c;
    }
}

/* The guide task's zero-network input in a portrait scene: every second
 * row and column of the network-1 input (its eight channels), as the NN
 * stand-in received both; outside portraits one channel (the guide). */
TEST_F(ShotPixelsTest, PortraitZeroNetworkInputSubsamplesTheNetworkOneInput)
{
    const Photo chelsea = ReadPhoto("chelsea.png");
    for (int scene : {1, 0}) {
        SCOPED_TRACE(scene);
        PrepareShot(scene, chelsea, 0, 0, 448, 300, 448);
        ASSERT_EQ(p_.portraitMode, scene == 1 ? 1 : 0);
        nnx_test::RecordInputs(true);
        ASSERT_EQ(QX_Tone2Process(&handle_, &p_), QX_SUCCESS);
        const nnx_test::Call* zero = nullptr;
        const nnx_test::Call* net1 = nullptr;
        const std::vector<nnx_test::Call> runs = nnx_test::CallsOf("NNModelRun");
        for (const nnx_test::Call& c : runs) {
            if (!c.text.empty() && c.text[0] == "morva_zero_net") {
                zero = &c;
            } else if (!c.text.empty() && c.text[0] == "morva_net1") {
                net1 = &c;
            }
        }
        ASSERT_TRUE(zero != nullptr && net1 != nullptr);
        ASSERT_EQ(net1->inputShapes[0], (std::vector<int>{8, 512, 512}));
        if (scene == 0) {
            EXPECT_EQ(zero->inputShapes[0], (std::vector<int>{1, 256, 256}));
            continue;
        }
        ASSERT_EQ(zero->inputShapes[0], (std::vector<int>{8, 256, 256}));
        size_t differ = 0;
        for (int c = 0; c < 8; ++c) {
            for (int i = 0; i < 256; ++i) {
                for (int j = 0; j < 256; ++j) {
                    const float z = zero->inputs[0][(static_cast<size_t>(c) * 256 + i) * 256 + j];
                    const float n = net1->inputs[0][(static_cast<size_t>(c) * 512 + 2 * i) * 512 + 2 * j];
                    differ += z != n ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace
