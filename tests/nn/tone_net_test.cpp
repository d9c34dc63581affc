/* Tone network interface: layouts, the runs through the stand-in runtime on
 * both platform kinds, and the failure paths. */
#include "quilex/nn/tone_net.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nn_test_util.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"

namespace {

using nntest::Errors;
using nntest::HasMessage;
using nntest::Messages;

std::vector<half> Halves(std::initializer_list<float> v)
{
    std::vector<half> out;
    for (float f : v) {
        out.push_back(static_cast<half>(f));
    }
    return out;
}

// The range constructor converts each half to float, so results can be compared with plain float
// lists and are printed as numbers when a test fails.
std::vector<float> Floats(const std::vector<half>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

class ToneNetTest : public nntest::EngineTest {
protected:
    /* A handle that makes and owns its engine. */
    static void Own(QuilexHandel& h, const char* name, const char* dir, int32_t kind = 0)
    {
        h.modelName = name;
        h.modelPath = dir;
        h.suffix = nntest::kSuffix;
        h.kind = kind;
    }
};

TEST_F(ToneNetTest, PlanarToInterleavedFollowsTheIndexOrder)
{
    /* 2 planes of 2 rows of 3 values: plane-major in, pixel-major out. */
    std::vector<half> src = Halves({0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15});
    std::vector<half> dst(12);
    // The sizes are passed as width, height, channels. The 11 stands in plane 1, row 0, column 1,
    // so it is read at 1 * 6 + 0 * 3 + 1 = 7 and written at (0 * 3 + 1) * 2 + 1 = 3.
    ToneCvtNchwToNhwc(src.data(), dst.data(), 3, 2, 2);
    EXPECT_EQ(Floats(dst), (std::vector<float>{0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15}));
    /* A square case: 3 planes of 2 x 2. */
    src = Halves({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
    dst.assign(12, static_cast<half>(0.0f));
    ToneCvtNchwToNhwc(src.data(), dst.data(), 2, 2, 3);
    EXPECT_EQ(Floats(dst), (std::vector<float>{0, 10, 20, 1, 11, 21, 2, 12, 22, 3, 13, 23}));
    /* One column of 3 rows, one channel: unchanged. */
    src = Halves({7, 8, 9});
    dst.assign(3, static_cast<half>(0.0f));
    ToneCvtNchwToNhwc(src.data(), dst.data(), 1, 3, 1);
    EXPECT_EQ(Floats(dst), (std::vector<float>{7, 8, 9}));
    hilog_test::Capture capture;
    ToneCvtNchwToNhwc(nullptr, dst.data(), 1, 3, 1);
    EXPECT_TRUE(HasMessage(capture, "Input params is invalid."));
}

/* An output equal to the input through the NPU on every platform: the input
 * conversion and the output conversion are inverses, for any shape. */
TEST_F(ToneNetTest, LayoutsRoundTripOnBothPlatforms)
{
    nntest::ModelDir dir;
    struct Shape {
        int c, h, w;
    };
    const Shape shapes[] = {{3, 2, 5}, {2, 4, 4}, {5, 1, 1}, {1, 3, 2}, {4, 5, 3}};
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        for (const Shape& s : shapes) {
            std::string name = "copy_" + std::to_string(s.c) + "_" + std::to_string(s.h) + "_" + std::to_string(s.w);
            std::string shape = std::to_string(s.c) + " " + std::to_string(s.h) + " " + std::to_string(s.w);
            // With equal input and output shapes a block is a single cell, so block_mean acts as a
            // copy and what remains to be tested is the pair of layout conversions.
            dir.Write(name, "nnx-model 1\ncompute block_mean\ninput " + shape + "\noutput " + shape + "\n");
            std::vector<half> in(s.c * s.h * s.w);
            for (size_t i = 0; i < in.size(); ++i) {
                // Steps of a quarter from -1 up to at most 13.75, all exact in half precision and
                // all different, so the comparison can be exact and a value in the wrong place is
                // noticed.
                in[i] = static_cast<half>(static_cast<float>(i) * 0.25f - 1.0f);
            }
            // 99 lies outside the range of the inputs, so a cell that was not written cannot pass.
            std::vector<half> out(in.size(), static_cast<half>(99.0f));
            QuilexHandel h;
            Own(h, name.c_str(), dir.Device());
            h.inCh1 = h.outCh = s.c;
            h.inHeight1 = h.outHeight = s.h;
            h.inWidth1 = h.outWidth = s.w;
            ASSERT_EQ(ToneTransferSingleInputModel(in.data(), out.data(), h), QX_SUCCESS) << platform << " " << name;
            EXPECT_EQ(Floats(out), Floats(in)) << platform << " " << name;
        }
    }
}

/* Each output cell is the mean of a 2 x 2 block of one input channel: the
 * packed (interleaved) input must arrive as the model's channels and rows. */
TEST_F(ToneNetTest, PackedInputsReachTheNetworkByChannelAndPosition)
{
    nntest::ModelDir dir;
    dir.Write("pool", "nnx-model 1\ncompute block_mean\ninput 3 4 6\noutput 3 2 3\n");
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        nnx_test::Reset();
        std::vector<half> in(4 * 6 * 3);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // The value encodes its own position: hundreds for the channel, tens for the
                    // row, ones for the column. A swap of axes therefore changes the means.
                    in[(y * 6 + x) * 3 + c] = static_cast<half>(static_cast<float>(100 * c + 10 * y + x));
                }
            }
        }
        std::vector<half> out(2 * 3 * 3);
        QuilexHandel h;
        Own(h, "pool", dir.Device());
        h.inCh1 = 3;
        h.inHeight1 = 4;
        h.inWidth1 = 6;
        h.outCh = 3;
        h.outHeight = 2;
        h.outWidth = 3;
        ASSERT_EQ(ToneTransferSingleInputModel(in.data(), out.data(), h), QX_SUCCESS);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Rows 2y and 2y + 1 average to 10 * 2y + 5, columns 2x and 2x + 1 to 2x +
                    // 0.5. For c = 1, y = 1, x = 2 the block is 124, 125, 134, 135, and both its
                    // mean and this formula give 129.5.
                    float want = 100.0f * c + 10.0f * (2 * y) + 5.0f + 2.0f * x + 0.5f;
                    EXPECT_EQ(static_cast<float>(out[(y * 3 + x) * 3 + c]), want) << platform << y << x << c;
                }
            }
        }
        /* Tensors of the platform's type and layout. */
        std::vector<nnx_test::Call> tc = nnx_test::CallsOf("NNTensorBufferCreateWithConfig");
        ASSERT_EQ(tc.size(), 2u);
        // Platform 1 must get float tensors marked with 1 at offset 24, platform 0 half tensors
        // with 0 there. The caller's data is half in both cases.
        for (const nnx_test::Call& c : tc) {
            EXPECT_EQ(nntest::At<int32_t>(c.record, 20), platform == 1 ? 1 : 0);
            EXPECT_EQ(nntest::At<uint32_t>(c.record, 24), platform == 1 ? 1u : 0u);
        }
    }
}

TEST_F(ToneNetTest, ExposureModelSeesTheLibrarysPackedNetworkInput)
{
    /* The network-1 input: 6 RGB values and 2 mask values per pixel. The
     * gain model reads the first three channels only. */
    const int w = 512;
    const int h = 512;
    std::vector<half> in(static_cast<size_t>(w) * h * 8);
    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            half* px = &in[(static_cast<size_t>(y) * w + x) * 8];
            float r = (x % 4) * 0.125f;
            float g = (y % 2) * 0.25f;
            float b = 0.5f;
            px[0] = static_cast<half>(r);
            px[1] = static_cast<half>(g);
            px[2] = static_cast<half>(b);
            for (int c = 3; c < 8; ++c) {
                px[c] = static_cast<half>(3.0f); /* would change the mean if read as luma */
            }
            // The three weights add up to exactly 1, so a grey pixel would keep its value. Red
            // changes by column and green by row, which gives a mean of 0.1865234375 and a gain of
            // about 0.965.
            sum += 0.298828125 * r + 0.5869140625 * g + 0.1142578125 * b;
        }
    }
    double mean = sum / (static_cast<double>(w) * h);
    half gain = static_cast<half>(static_cast<float>(0.18 / mean));
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        // Filled with -1, which is neither the gain nor 0, so that a part of the grid left
        // unwritten is caught.
        std::vector<half> grid(16 * 16 * 96, static_cast<half>(-1.0f));
        QuilexHandel hd;
        Own(hd, "morva_net1_exposure", nntest::kModelDir);
        hd.inCh1 = 8;
        hd.inHeight1 = h;
        hd.inWidth1 = w;
        hd.outCh = 96;
        hd.outHeight = 16;
        hd.outWidth = 16;
        ASSERT_EQ(ToneTransferSingleInputModel(in.data(), grid.data(), hd), QX_SUCCESS);
        /* ((cell * 12) + k) * 8 + bin, k = j * 3 + o */
        for (int cell = 0; cell < 256; ++cell) {
            for (int k = 0; k < 12; ++k) {
                for (int j = 0; j < 8; ++j) {
                    // With k = j * 3 + o, the values 0, 4 and 8 are the places where j equals o,
                    // so the expected matrix scales each colour by the gain and mixes none.
                    float want = (k == 0 || k == 4 || k == 8) ? static_cast<float>(gain) : 0.0f;
                    // The 96 channels are 12 coefficients times 8 bins. Cell 1, k = 4, bin 2 is at
                    // (12 + 4) * 8 + 2 = 130. ASSERT stops at the first mismatch, as a wrong
                    // layout would otherwise be reported for thousands of cells.
                    ASSERT_EQ(static_cast<float>(grid[(cell * 12 + k) * 8 + j]), want) << platform << " " << cell;
                }
            }
        }
    }
}

TEST_F(ToneNetTest, TwoInputNetworkGivesTheChromaGrid)
{
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        std::vector<half> image(256 * 256 * 5, static_cast<half>(0.5f));
        std::vector<half> vec = Halves({0.3f, 0.3f, 0.4f, 8.0f});
        std::vector<half> grid(16 * 16 * 64);
        QuilexHandel h;
        Own(h, "morva_net2", nntest::kModelDir);
        h.inCh1 = 5;
        h.inHeight1 = 256;
        h.inWidth1 = 256;
        h.inCh2 = 4;
        h.inHeight2 = 1;
        h.inWidth2 = 1;
        h.outCh = 64;
        h.outHeight = 16;
        h.outWidth = 16;
        hilog_test::Capture capture;
        ASSERT_EQ(ToneTransferModel(image.data(), vec.data(), grid.data(), h), QX_SUCCESS);
        // Eight coefficients, each expected in all 8 bins of all 256 cells, which fills the 64
        // output channels. They are converted to half before the comparison because decimals such
        // as -0.168736 have no exact half value.
        const float rows[8] = {-0.168736f, 0.5f, -0.331264f, -0.418688f, 0.5f, -0.081312f, 0.0f, 0.0f};
        for (int cell = 0; cell < 256; ++cell) {
            for (int k = 0; k < 8; ++k) {
                for (int j = 0; j < 8; ++j) {
                    ASSERT_EQ(grid[(cell * 8 + k) * 8 + j], static_cast<half>(rows[k]));
                }
            }
        }
        // Fixes the order of the stages: input conversion, model creation, run, output conversion,
        // total time. InOrder is used in place of a full comparison so that the engine's own
        // messages may appear in between.
        std::vector<std::string> m = Messages(capture);
        EXPECT_TRUE(nntest::InOrder(
            m, {"Enter ToneTransferModel\n", "handle.inHeight1 is 256 handle.inWidth1 is 256 handle.inCh1 is 5\n",
                "handle.inHeight2 is 1 handle.inWidth2 is 1 handle.inCh2 is 4\n",
                "handle.outHeight is 16 handle.outWidth is 16 handle.outCh is 64\n", "[MORVA_TIME]===__quilexPreprocess",
                "Enter TONE ToneTransferModelCreate\n", "TONE ToneTransferModelCreate using NNadapter.",
                "suffix:nnx", "TONE ToneTransferModelCreate handle.modelName is : morva_net2",
                "TONE ToneTransferModelCreate handle.modelPath is : /chip_prod/etc/camera/cnnmodel/MORVA_V2/",
                "TONE ToneTransferModelCreate modeNetPath = /chip_prod/etc/camera/cnnmodel/MORVA_V2/morva_net2.dlc",
                "[MORVA_TIME]===__ToneTransferModelCreate", "Enter TONE ToneTransferModelProcess\n",
                "TONE ToneTransferModelProcess using NNadapter.", "[MORVA_TIME]===__ToneTransferModelProcess",
                "[MORVA_TIME]===__tonePostProcess", "[MORVA_TIME]===__KOVA_MODE_TOTAL"}));
    }
}

TEST_F(ToneNetTest, VectorInputIsTheSameInBothLayouts)
{
    nntest::ModelDir dir;
    dir.Write("vec", "nnx-model 1\ncompute block_mean\ninput 2 2 2\ninput 4 1 1\noutput 6 1 1\n");
    std::vector<half> a = Halves({1, 2, 3, 4, 5, 6, 7, 8}); /* 2 x 2 pixels of 2 channels */
    std::vector<half> v = Halves({0.25f, -1, 2, 9});
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        std::vector<half> out(6);
        QuilexHandel h;
        Own(h, "vec", dir.Device());
        h.inCh1 = 2;
        h.inHeight1 = 2;
        h.inWidth1 = 2;
        h.inCh2 = 4;
        h.inHeight2 = 1;
        h.inWidth2 = 1;
        h.outCh = 6;
        h.outHeight = 1;
        h.outWidth = 1;
        ASSERT_EQ(ToneTransferModel(a.data(), v.data(), out.data(), h), QX_SUCCESS);
        // Channel 0 holds 1, 3, 5, 7 with mean 4 and channel 1 holds 2, 4, 6, 8 with mean 5. Had
        // the packed input been taken as planar, the means would be 2.5 and 6.5. The four vector
        // values pass through unchanged, in order, on both platforms.
        EXPECT_EQ(Floats(out), (std::vector<float>{4, 5, 0.25f, -1, 2, 9}));
    }
}

// The mono call does no layout conversion on the way out, unlike the other two entry points, so
// its result depends on the platform. The first output cell is the mean of 1, 2, 5, 6, which is
// 3.5, and the second that of 3, 4, 7, 8, which is 5.5; the second input gives ten times as much.
TEST_F(ToneNetTest, MonoInputsAreCopiedInRowOrder)
{
    nntest::ModelDir dir;
    dir.Write("mono", "nnx-model 1\ncompute block_mean\ninput 1 2 4\ninput 1 2 4\noutput 2 1 2\n");
    std::vector<half> a = Halves({1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<half> b = Halves({10, 20, 30, 40, 50, 60, 70, 80});
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        std::vector<half> out(4);
        QuilexHandel h;
        Own(h, "mono", dir.Device());
        h.inCh1 = h.inCh2 = 1;
        h.inHeight1 = h.inHeight2 = 2;
        h.inWidth1 = h.inWidth2 = 4;
        h.outCh = 2;
        h.outHeight = 1;
        h.outWidth = 2;
        ASSERT_EQ(ToneMonoTransferModel(a.data(), b.data(), out.data(), h), QX_SUCCESS);
        /* copied back in the NPU's own order: planar on platform 0, interleaved on 1 */
        std::vector<float> want = platform == 1 ? std::vector<float>{3.5f, 35, 5.5f, 55}
                                                : std::vector<float>{3.5f, 5.5f, 35, 55};
        EXPECT_EQ(Floats(out), want);
    }
}

// The two inputs have four values each but different shapes, 2 x 2 and 1 x 4, so each must be
// described by its own set of handle fields. The results are the plain means, 12 / 4 = 3 and 100 /
// 4 = 25.
TEST_F(ToneNetTest, MonoInputsOfDifferentSizesStayInTheirBuffers)
{
    nntest::ModelDir dir;
    dir.Write("mono2", "nnx-model 1\ncompute block_mean\ninput 1 2 2\ninput 1 1 4\noutput 2 1 1\n");
    std::vector<half> a = Halves({1, 2, 3, 6});
    std::vector<half> b = Halves({10, 20, 30, 40});
    std::vector<half> out(2);
    QuilexHandel h;
    Own(h, "mono2", dir.Device());
    h.inCh1 = h.inCh2 = 1;
    h.inHeight1 = 2;
    h.inWidth1 = 2;
    h.inHeight2 = 1;
    h.inWidth2 = 4;
    h.outCh = 2;
    h.outHeight = 1;
    h.outWidth = 1;
    ASSERT_EQ(ToneMonoTransferModel(a.data(), b.data(), out.data(), h), QX_SUCCESS);
    EXPECT_EQ(Floats(out), (std::vector<float>{3, 25}));
}

TEST_F(ToneNetTest, BorrowedEngineLoadsNothing)
{
    // Declared outside the inner scope because a borrowed engine has to outlive the handle that
    // points to it.
    std::unique_ptr<NpuEngine> engine(GetNpuEngine(0));
    tagNetWorkParams p{};
    p.modelName = "morva_zero_net";
    p.modelPath = nntest::kModelDir;
    p.suffix = "nnx";
    ASSERT_EQ(engine->Initilize(p), QX_SUCCESS);
    // Forgets the load made just above, so that a load found later could only come from the
    // handle.
    nnx_test::Reset();
    {
        QuilexHandel h;
        h.engine = engine.get();
        h.engineBorrowed = true;
        h.modelName = "morva_zero_net";
        h.modelPath = nntest::kModelDir;
        h.suffix = "other"; /* not used: nothing is loaded */
        nntest::ZeroNetShapes(h);
        std::vector<half> guide(256 * 256, static_cast<half>(0.5f));
        // The network answers with zeros, so the curve starts at 1 to prove that the output was
        // really written.
        std::vector<half> curve(4, static_cast<half>(1.0f));
        ASSERT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), QX_SUCCESS);
        EXPECT_EQ(Floats(curve), (std::vector<float>{0, 0, 0, 0}));
    }
    EXPECT_TRUE(nnx_test::CallsOf("NNModelLoadFromFiles").empty());
    EXPECT_TRUE(nnx_test::CallsOf("NNModelManagerDestroy").empty()); /* the engine stays */
    // One input and one output tensor: the handle made these itself and destroys them even though
    // the engine belongs to someone else.
    EXPECT_EQ(nnx_test::CallsOf("NNTensorBufferDestroy").size(), 2u);
    EXPECT_EQ(engine->modelNames.size(), 1u);
}

// Without a borrowed engine, the run leaves the new engine in the handle, and the handle's
// destructor takes the manager with it. The inner scope makes that visible: one live manager
// before it ends, none after.
TEST_F(ToneNetTest, OwnEngineIsLoadedAndDeletedWithTheHandle)
{
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        nnx_test::Reset();
        {
            QuilexHandel h;
            Own(h, "morva_zero_net", nntest::kModelDir, platform == 1 ? 1 : 0);
            nntest::ZeroNetShapes(h);
            std::vector<half> guide(256 * 256);
            std::vector<half> curve(4);
            ASSERT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), QX_SUCCESS);
            ASSERT_NE(h.engine, nullptr);
            EXPECT_EQ(dynamic_cast<QualCommNpuEngine*>(h.engine) != nullptr, platform == 1);
            EXPECT_EQ(nnx_test::LiveManagers(), 1);
            std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
            ASSERT_EQ(created.size(), 1u);
            if (platform == 1) {
                /* kind 1: float user buffers, no fp16 */
                EXPECT_EQ(nntest::At<uint32_t>(created[0].record, 32), 2u);
                EXPECT_EQ(created[0].record[56], 0);
                // Index 2 is the userBufferType message, the third of the five the platform 1
                // engine sends.
                EXPECT_EQ(nnx_test::CallsOf("NNSendExtMessage")[2].text[1], "USERBUFFER_FLOAT");
            }
        }
        EXPECT_EQ(nnx_test::LiveManagers(), 0);
    }
}

TEST_F(ToneNetTest, QualCommKindZeroUsesHalfComputeWithFloatBuffers)
{
    SetPlatformType(1);
    QuilexHandel h;
    Own(h, "morva_zero_net", nntest::kModelDir, 0);
    nntest::ZeroNetShapes(h);
    std::vector<half> guide(256 * 256);
    std::vector<half> curve(4);
    ASSERT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), QX_SUCCESS);
    std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(nntest::At<uint32_t>(created[0].record, 32), 8u);
    EXPECT_EQ(created[0].record[56], 1);
    EXPECT_EQ(nnx_test::CallsOf("NNSendExtMessage")[2].text[1], "USERBUFFER_TF16");
    // The message announces USERBUFFER_TF16, yet both tensors are created with the float type,
    // value 1. Kind 0 changes how the network computes and not what the tensors hold.
    for (const nnx_test::Call& c : nnx_test::CallsOf("NNTensorBufferCreateWithConfig")) {
        EXPECT_EQ(nntest::At<int32_t>(c.record, 20), 1);
    }
}

// On platform 1 the kind is checked before an engine is made, so a refused kind leaves no runtime
// call behind. Two errors are logged, one by the creation step with the reason and one by the
// caller that passes the status on.
TEST_F(ToneNetTest, QualCommRefusesKindsWhoseTensorsAreTooSmall)
{
    SetPlatformType(1);
    for (int32_t kind : {2, 5, -1}) {
        nnx_test::Reset();
        QuilexHandel h;
        Own(h, "morva_zero_net", nntest::kModelDir, kind);
        nntest::ZeroNetShapes(h);
        std::vector<half> guide(256 * 256);
        std::vector<half> curve(4);
        hilog_test::Capture capture;
        EXPECT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), QX_ERR_PARAM);
        EXPECT_EQ(Errors(capture),
                  (std::vector<std::string>{"TONE ToneTransferModelCreate model kind " + std::to_string(kind) +
                                                " is not supported on this platform.",
                                            "TONE ToneTransferModel ToneTransferModelCreate func is failed!!"}));
        EXPECT_TRUE(nnx_test::Calls().empty());
    }
    /* Other platforms take every kind with half tensors. */
    SetPlatformType(0);
    QuilexHandel h;
    Own(h, "morva_zero_net", nntest::kModelDir, 2);
    nntest::ZeroNetShapes(h);
    std::vector<half> guide(256 * 256);
    std::vector<half> curve(4);
    EXPECT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), QX_SUCCESS);
}

TEST_F(ToneNetTest, NullSuffixIsRefusedBeforeAnyWork)
{
    QuilexHandel h;
    h.modelName = "morva_zero_net";
    h.modelPath = nntest::kModelDir;
    hilog_test::Capture capture;
    EXPECT_EQ(ToneTransferModelCreate(h, 1, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Input params is invalid."}));
    // The suffix is checked first, so the handle must come back without an engine it would have to
    // release.
    EXPECT_EQ(h.engine, nullptr);
    EXPECT_TRUE(nnx_test::Calls().empty());
}

// Breaks the chain at one step per case and checks four things: the status, the exact list of
// errors, the output where the run had begun, and that no tensor is left alive.
TEST_F(ToneNetTest, FailuresReturnTheirStatusAndMessages)
{
    struct Case {
        const char* name;
        std::function<void()> inject;
        int status;
        std::vector<std::string> errors;
    };
    const std::string createFailed = "TONE ToneTransferModel ToneTransferModelCreate func is failed!!";
    const std::string processFailed = "TONE ToneTransferModel ToneTransferModelProcess func is failed!!";
    // A count of 2 hits the second tensor or the second data pointer, so the first one already
    // exists and must still be released. In the buffers case, 131072 is 256 * 256 values of 2
    // bytes. In the run case the engine's -991 shows up in the log while the caller gets
    // QX_ERR_TENSOR.
    const std::vector<Case> cases = {
        {"engine", [] { nnx_test::FailCall("NNModelManagerCreateWithConfig", 1); }, QX_ERR_NPU_MANAGER,
         {"Create manager fail.", "TONE ToneTransferModelCreate Initilize npu engine fail.", createFailed}},
        {"tensor", [] { nnx_test::FailCall("NNTensorBufferCreateWithConfig", 2); }, QX_ERR_ALLOC,
         {"TONE ToneTransferModelCreate CreateTensorBuffer malloc is failed!!", createFailed}},
        {"data", [] { nnx_test::FailCall("NNTensorBufferGetData", 2); }, QX_ERR_TENSOR,
         {"TONE ToneTransferModelProcess CreateTensorBuffer Fail!", processFailed}},
        {"run", [] { nnx_test::FailCall("NNModelRun", 1, 3); }, QX_ERR_TENSOR,
         {"Morva::RunModel fail: errcode: 3",
          "TONE ToneTransferModelProcess runModel Fail! ret=-991, restart model try once \n", processFailed}},
        {"buffers", [] { CameraHostFailNextAllocs(1); }, QX_ERR_ALLOC,
         {"allocate buffer is failed for driver_mem_malloc. size:131072",
          "TONE ToneTransferModel malloc inputBuf2 or inputBuf1 failed!"}},
    };
    for (const Case& c : cases) {
        nnx_test::Reset();
        c.inject();
        std::vector<half> guide(256 * 256);
        // Starts at 5 so that the zeros expected after a failed run cannot be left over from the
        // initial values.
        std::vector<half> curve(4, static_cast<half>(5.0f));
        hilog_test::Capture capture;
        {
            // The handle lives in its own scope so that its destructor has run before the live
            // tensors are counted and the errors compared.
            QuilexHandel h;
            Own(h, "morva_zero_net", nntest::kModelDir);
            nntest::ZeroNetShapes(h);
            EXPECT_EQ(ToneTransferSingleInputModel(guide.data(), curve.data(), h), c.status) << c.name;
        }
        EXPECT_EQ(Errors(capture), c.errors) << c.name;
        /* A failed run still converts the (zeroed) NPU output. */
        if (std::string(c.name) == "data" || std::string(c.name) == "run") {
            EXPECT_EQ(Floats(curve), (std::vector<float>{0, 0, 0, 0})) << c.name;
        }
        EXPECT_EQ(nnx_test::LiveTensors(), 0) << c.name;
        // Removes an allocation fault that was not used up, which would otherwise strike in the
        // next case.
        CameraHostClearFaults();
    }
    /* A missing model file. */
    QuilexHandel h;
    Own(h, "absent", nntest::kModelDir);
    // A size of 1 in each dimension lets the single half below serve as a complete input and
    // output.
    h.inCh1 = h.outCh = h.inHeight1 = h.outHeight = h.inWidth1 = h.outWidth = 1;
    half one = static_cast<half>(1.0f);
    hilog_test::Capture capture;
    EXPECT_EQ(ToneTransferSingleInputModel(&one, &one, h), QX_ERR_NPU_MANAGER);
    EXPECT_TRUE(HasMessage(capture, "TONE ToneTransferModelCreate Initilize npu engine fail."));
    /* Bad arguments. */
    QuilexHandel bad;
    Own(bad, "morva_zero_net", nntest::kModelDir);
    // The name and path are valid here, so the refusal comes from the zero shapes. The two calls
    // after it pass a null second input and a null output.
    EXPECT_EQ(ToneTransferSingleInputModel(&one, &one, bad), QX_ERR_PARAM); /* no shapes */
    EXPECT_EQ(ToneTransferModel(&one, nullptr, &one, bad), QX_ERR_PARAM);
    EXPECT_EQ(ToneMonoTransferModel(&one, &one, nullptr, bad), QX_ERR_PARAM);
}

TEST_F(ToneNetTest, ProcessCopiesAreBounded)
{
    /* A run on NPU-side buffers that are missing fails the copy cleanly. */
    QuilexHandel h;
    Own(h, "morva_zero_net", nntest::kModelDir);
    nntest::ZeroNetShapes(h);
    // The steps are called one by one from here, as the outer function would not let a null input
    // get as far as the copy.
    ASSERT_EQ(ToneTransferModelCreate(h, 1, "nnx"), QX_SUCCESS);
    hilog_test::Capture capture;
    std::vector<half> out(4);
    EXPECT_EQ(ToneTransferSingleInputModelProcess(h, nullptr, out.data()), QX_ERR_SECUREC);
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"TONE ToneTransferModelProcess memcpy_s error!"}));
    std::vector<half> in(256 * 256);
    // The same handle works again with a valid input, so the failed copy has not damaged its
    // engine or tensors.
    EXPECT_EQ(ToneTransferSingleInputModelProcess(h, in.data(), out.data()), QX_SUCCESS);
    QuilexHandel none;
    // A handle that did not go through the creation step has no tensors, which is reported as
    // QX_ERR_TENSOR instead of being used.
    EXPECT_EQ(ToneTransferModelProcess(none, in.data(), in.data(), out.data()), QX_ERR_TENSOR);
}

}  // namespace
