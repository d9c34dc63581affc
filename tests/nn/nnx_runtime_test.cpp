/* The NN runtime stand-in on its own: model files, shape checks, layouts,
 * the test hook and concurrent runs on one manager. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nnx/nnx.h"
#include "nnx/nnx_test.h"
#include "quilex/half.h"

namespace {

// The directory is made on the first call and kept in a function-local static, so later calls in
// the process return the same path and files written by separate helpers sit side by side. mkdtemp
// fills in the X characters in place, which is why the template is a writable array and not a
// pointer to a literal. If it fails, /tmp itself is used.
std::string TempDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/nnx_test_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d != nullptr ? d : "/tmp");
    }();
    return dir;
}

// The stream is a temporary that dies at the end of its statement, so the text is flushed and the
// file closed before the path is returned and a load can open it. Writing the same name again
// replaces the earlier text.
std::string WriteModel(const std::string& name, const std::string& text)
{
    std::string path = TempDir() + "/" + name + ".nnx";
    std::ofstream(path) << text;
    return path;
}

// With QUILEX_SYSROOT unset the prefix is empty and the path is looked up from the root of the
// machine running the test.
std::string SampleModel(const std::string& name)
{
    const char* root = std::getenv("QUILEX_SYSROOT");
    return std::string(root != nullptr ? root : "") + "/chip_prod/etc/camera/cnnmodel/MORVA_V2/" + name + ".nnx";
}

// Value initialisation leaves mallocFn and freeFn null; the allocator test below starts from this
// config and sets them as a pair.
NpuManagerConfig PlainConfig()
{
    NpuManagerConfig c{};
    c.engineTag = NN_ENGINE_TAG_KOVA;
    c.bufferMode = 1;
    return c;
}

// The descriptor borrows both strings: filePath points into the caller's std::string, so that
// string must outlive the load call. Callers that keep a descriptor past one statement therefore
// pass named strings, not temporaries.
NNModelFileDesc Desc(const char* name, const std::string& path)
{
    NNModelFileDesc d{};
    d.modelName = name;
    d.filePath = path.c_str();
    d.framework = NN_FRAMEWORK_CAFE;
    d.modelCount = 1;
    d.frequency = NN_FREQ_TURBO;
    return d;
}

// Batch is fixed at 1. The result may be null, and whoever calls this directly must destroy the
// tensor; Make() hands that duty to the fixture.
NNTensorBuffer* Tensor(NNModelManager* m, int c, int h, int w, int type, uint32_t layout)
{
    NpuTensorConfig t{};
    t.batch = 1;
    t.channel = c;
    t.height = h;
    t.width = w;
    t.dataType = type;
    t.layout = layout;
    return NNTensorBufferCreateWithConfig(m, &t);
}

// Owns one manager and the tensors made through Make(). The live counts are checked after both are
// released, so a tensor or manager that a test created on the side and forgot makes that test fail
// in TearDown.
class NnxRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        nnx_test::Reset();
        NpuManagerConfig c = PlainConfig();
        manager = NNModelManagerCreateWithConfig(&c);
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        for (NNTensorBuffer* t : tensors) {
            NNTensorBufferDestroy(t);
        }
        NNModelManagerDestroy(manager);
        EXPECT_EQ(nnx_test::LiveTensors(), 0);
        EXPECT_EQ(nnx_test::LiveManagers(), 0);
    }
    // A null result is handed back but not recorded, so tests that provoke a failed creation leave
    // nothing extra for TearDown to destroy.
    NNTensorBuffer* Make(int c, int h, int w, int type = NN_DATA_FP16, uint32_t layout = NN_LAYOUT_NCHW)
    {
        NNTensorBuffer* t = Tensor(manager, c, h, w, type, layout);
        if (t != nullptr) {
            tensors.push_back(t);
        }
        return t;
    }
    // The name given here is the one later passed to NNModelRun; it need not match the file name,
    // as with "net1" loaded from morva_net1.nnx.
    int Load(const char* name, const std::string& path)
    {
        NNModelFileDesc d = Desc(name, path);
        return NNModelLoadFromFiles(manager, &d, 1);
    }
    NNModelManager* manager = nullptr;
    std::vector<NNTensorBuffer*> tensors;
};

TEST_F(NnxRuntime, SampleModelsLoadWithTheirDeclaredShapes)
{
    for (const char* name : {"morva_zero_net", "morva_net1", "morva_net1_exposure", "morva_net2"}) {
        EXPECT_EQ(Load(name, SampleModel(name)), NN_OK) << name << ": " << nnx_test::LastError();
    }
    // The expected list is in name order, not load order: morva_zero_net is loaded first but comes
    // last.
    EXPECT_EQ(nnx_test::LoadedModels(manager),
              (std::vector<std::string>{"morva_net1", "morva_net1_exposure", "morva_net2", "morva_zero_net"}));
}

TEST_F(NnxRuntime, BadFilesAreRefusedWithTheirReason)
{
    // Reasons that start with "line N" count lines from 1; those without a number concern the file
    // as a whole, such as a missing output line or a grid that does not fit the output channels.
    // For example, "grid 12 2" matches 24 output channels but needs 12 coefficients, and the case
    // gives 2.
    struct Case {
        const char* text;
        int code;
        const char* reason;
    };
    const Case cases[] = {
        {"", NN_ERR_FORMAT, "empty file"},
        {"nnx-model 2\n", NN_ERR_FORMAT, "line 1: expected \"nnx-model 1\""},
        {"nnx-model 1\ncompute magic\n", NN_ERR_FORMAT, "line 2: unknown compute kind \"magic\""},
        {"nnx-model 1\ncompute constant\ninput 1 2 2\n", NN_ERR_FORMAT, "compute, input and output lines are required"},
        {"nnx-model 1\ncompute constant\ninput 1 2 2\noutput 2 1 1\nvalues 1\n", NN_ERR_FORMAT,
         "constant: values must give one number per output channel"},
        {"nnx-model 1\ncompute affine_grid\ninput 1 2 2\noutput 24 1 1\ngrid 12 2\ncoefficients 1 2\n", NN_ERR_FORMAT,
         "affine_grid: grid G D with G * D output channels and G coefficients required"},
        {"nnx-model 1\ncompute block_mean\ninput 1 3 3\noutput 1 2 2\n", NN_ERR_FORMAT,
         "block_mean: input sizes must be multiples of the output size, or 1 x 1"},
        {"nnx-model 1\ncompute constant\ninput 1 -2 2\n", NN_ERR_FORMAT, "line 3: input C H W expected (at most two inputs)"},
        {"nnx-model 1\nweights 1\n", NN_ERR_FORMAT, "line 2: unknown key \"weights\""},
        {"nnx-model 1\ncompute block_mean\ninput 1|2 2 2\noutput 1 1 1\n", NN_ERR_FORMAT,
         "channel choices are only allowed for constant and affine_grid"},
        {"nnx-model 1\ncompute constant\ninput 1|x 2 2\n", NN_ERR_FORMAT,
         "line 3: input C H W expected (at most two inputs)"},
        /* A repeated statement is refused, whichever it is. */
        {"nnx-model 1\ncompute exposure_gain_grid\ninput 3 2 2\noutput 12 1 1\ngrid 12 1\ntarget 0.18\n"
         "target 0.5\ngain_limits 0.25 4\n",
         NN_ERR_FORMAT, "line 7: target T expected (T > 0)"},
        {"nnx-model 1\ncompute exposure_gain_grid\ninput 3 2 2\noutput 12 1 1\ngrid 12 1\ntarget 0.18\n"
         "gain_limits 0.25 4\ngain_limits 1 1\n",
         NN_ERR_FORMAT, "line 8: gain_limits LO HI expected (0 < LO <= HI)"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A running number gives each case its own file (bad0, bad1 and so on). The path is part
        // of the expected message, so a message left over from the previous case cannot match.
        std::string path = WriteModel("bad" + std::to_string(i++), c.text);
        EXPECT_EQ(Load("bad", path), c.code) << c.text;
        EXPECT_EQ(nnx_test::LastError(), path + ": " + c.reason) << c.text;
    }
    // A file that cannot be opened has its own code, distinct from the format error of a file that
    // was read and refused.
    EXPECT_EQ(Load("missing", TempDir() + "/missing.nnx"), NN_ERR_FILE);
    EXPECT_EQ(nnx_test::LastError(), "cannot open model file " + TempDir() + "/missing.nnx");
    EXPECT_TRUE(nnx_test::LoadedModels(manager).empty());
}

TEST_F(NnxRuntime, TwoFileLoadIsAllOrNothing)
{
    std::string good = SampleModel("morva_zero_net");
    std::string bad = TempDir() + "/absent.nnx";
    // The valid model comes first on purpose: if models were registered one by one, "a" would
    // remain after "b" fails.
    NNModelFileDesc d[2] = {Desc("a", good), Desc("b", bad)};
    EXPECT_EQ(NNModelLoadFromFiles(manager, d, 2), NN_ERR_FILE);
    EXPECT_TRUE(nnx_test::LoadedModels(manager).empty());
    // One file may be loaded under two names, and each name becomes its own entry. Unloading takes
    // no name and drops both.
    d[1] = Desc("b", good);
    EXPECT_EQ(NNModelLoadFromFiles(manager, d, 2), NN_OK);
    EXPECT_EQ(nnx_test::LoadedModels(manager), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(NNModelUnload(manager), NN_OK);
    EXPECT_TRUE(nnx_test::LoadedModels(manager).empty());
}

TEST_F(NnxRuntime, RunChecksTensorCountsAndShapes)
{
    ASSERT_EQ(Load("zero", SampleModel("morva_zero_net")), NN_OK);
    NNTensorBuffer* in = Make(1, 256, 256);
    NNTensorBuffer* wrong = Make(2, 256, 256);
    NNTensorBuffer* out = Make(4, 1, 1);
    NNTensorBuffer* wrongOut = Make(4, 1, 2);
    EXPECT_EQ(NNModelRun(manager, "zero", &wrong, 1, &out, 1, 1000), NN_ERR_SHAPE);
    EXPECT_EQ(nnx_test::LastError(), "zero: input 0 is 2x256x256, the model takes 1|8x256x256");
    // The model lists its input channels as 1|8, so 8 channels run as well as 1, while the 2 above
    // are refused.
    NNTensorBuffer* portrait = Make(8, 256, 256);
    EXPECT_EQ(NNModelRun(manager, "zero", &portrait, 1, &out, 1, 1000), NN_OK);
    EXPECT_EQ(NNModelRun(manager, "zero", &in, 1, &wrongOut, 1, 1000), NN_ERR_SHAPE);
    EXPECT_EQ(nnx_test::LastError(), "zero: output is 4x1x2, the model gives 4x1x1");
    // Both tensors have an acceptable shape, so the count alone causes this error.
    NNTensorBuffer* two[2] = {in, in};
    EXPECT_EQ(NNModelRun(manager, "zero", two, 2, &out, 1, 1000), NN_ERR_SHAPE);
    EXPECT_EQ(nnx_test::LastError(), "zero: expects 1 inputs and 1 output, given 2 and 1");
    EXPECT_EQ(NNModelRun(manager, "other", &in, 1, &out, 1, 1000), NN_ERR_NOT_LOADED);
    EXPECT_EQ(NNModelRun(manager, "zero", &in, 1, &out, 1, 1000), NN_OK);
    // The input doubles as the output here; its 1x256x256 shape is not the 4x1x1 the model gives,
    // so the run is refused.
    EXPECT_EQ(NNModelRun(manager, "zero", &in, 1, &in, 1, 1000), NN_ERR_SHAPE);
}

TEST_F(NnxRuntime, IdentityGridFollowsTheGridLayout)
{
    ASSERT_EQ(Load("net1", SampleModel("morva_net1")), NN_OK);
    NNTensorBuffer* in = Make(8, 512, 512);
    // The 96 channels are 12 coefficients times 8 bins. With the channels last, the 96 values of a
    // cell lie together: cell 1, coefficient 4, bin 2 is at (12 + 4) * 8 + 2 = 130.
    NNTensorBuffer* out = Make(96, 16, 16, NN_DATA_FP16, NN_LAYOUT_NHWC);
    ASSERT_EQ(NNModelRun(manager, "net1", &in, 1, &out, 1, 1000), NN_OK);
    const half* g = static_cast<const half*>(NNTensorBufferGetData(out));
    /* value of cell c, channel k, bin j at ((c * 12) + k) * 8 + j; k = j' * 3 + o */
    for (int c = 0; c < 256; ++c) {
        for (int k = 0; k < 12; ++k) {
            // With k = j' * 3 + o, the values 0, 4 and 8 are the places where j' equals o, the
            // diagonal of the 3 x 3 part. Coefficients 9 to 11 are the offsets and stay zero.
            float want = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
            for (int j = 0; j < 8; ++j) {
                ASSERT_EQ(static_cast<float>(g[((c * 12) + k) * 8 + j]), want) << c << " " << k << " " << j;
            }
        }
    }
}

TEST_F(NnxRuntime, ChromaGridHoldsTheYuvRows)
{
    ASSERT_EQ(Load("net2", SampleModel("morva_net2")), NN_OK);
    NNTensorBuffer* in[2] = {Make(5, 256, 256), Make(4, 1, 1)};
    // The grid is read as FP32 so that the coefficients can be compared exactly; half precision
    // would round values such as -0.168736.
    NNTensorBuffer* out = Make(64, 16, 16, NN_DATA_FP32, NN_LAYOUT_NCHW);
    ASSERT_EQ(NNModelRun(manager, "net2", in, 2, &out, 1, 1000), NN_OK);
    const float* g = static_cast<const float*>(NNTensorBufferGetData(out));
    // Two output rows are interleaved: even entries belong to the first, odd ones to the second,
    // and the last pair holds the offsets. The three factors of each row sum to zero (-0.168736 -
    // 0.331264 + 0.5), so a grey input gives zero in both.
    const float rows[8] = {-0.168736f, 0.5f, -0.331264f, -0.418688f, 0.5f, -0.081312f, 0.0f, 0.0f};
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 8; ++j) {
            for (int p = 0; p < 256; ++p) {
                // Planar order: coefficient k and bin j select a plane of 16 x 16 cells. For k = 3
                // and j = 2 that is plane 26, starting at 26 * 256 = 6656.
                ASSERT_EQ(g[(k * 8 + j) * 256 + p], rows[k]);
            }
        }
    }
}

TEST_F(NnxRuntime, BlockMeanReadsEveryLayoutAndType)
{
    // The inputs have 2 + 3 channels but the output has 4, so the last channel of the second input
    // is left out. The 4 x 6 input is averaged in 2 x 2 blocks, and the 1 x 1 input is repeated
    // over all output cells.
    ASSERT_EQ(Load("mean", WriteModel("mean", "nnx-model 1\ncompute block_mean\ninput 2 4 6\ninput 3 1 1\n"
                                               "output 4 2 3\n")),
              NN_OK);
    for (int type : {NN_DATA_FP16, NN_DATA_FP32}) {
        for (uint32_t layout : {NN_LAYOUT_NCHW, NN_LAYOUT_NHWC}) {
            NNTensorBuffer* in[2] = {Make(2, 4, 6, type, layout), Make(3, 1, 1, type, layout)};
            NNTensorBuffer* out = Make(4, 2, 3, NN_DATA_FP32, NN_LAYOUT_NHWC);
            // The index counts elements, not bytes, so the pointer must be cast to the tensor's
            // own type before indexing.
            auto put = [&](NNTensorBuffer* t, size_t i, float v) {
                void* d = NNTensorBufferGetData(t);
                if (type == NN_DATA_FP32) {
                    static_cast<float*>(d)[i] = v;
                } else {
                    static_cast<half*>(d)[i] = static_cast<half>(v);
                }
            };
            for (int c = 0; c < 2; ++c) {
                for (int y = 0; y < 4; ++y) {
                    for (int x = 0; x < 6; ++x) {
                        // Channel 1, row 2, column 3 holds 123 and sits at (4 + 2) * 6 + 3 = 39
                        // when planar and at (12 + 3) * 2 + 1 = 31 when interleaved. The values
                        // are small integers that half precision holds exactly, so the means can
                        // be compared without a tolerance.
                        size_t i = layout == NN_LAYOUT_NCHW ? (c * 4 + y) * 6 + x : (y * 6 + x) * 2 + c;
                        put(in[0], i, static_cast<float>(100 * c + 10 * y + x));
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                // At 1 x 1 both layouts coincide, so the channel number is the index.
                put(in[1], c, static_cast<float>(-1 - c));
            }
            ASSERT_EQ(NNModelRun(manager, "mean", in, 2, &out, 1, 0), NN_OK);
            const float* o = static_cast<const float*>(NNTensorBufferGetData(out));
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    // For y = 1 and x = 2 the block holds 24, 25, 34 and 35, whose mean is 29.5;
                    // the formula gives 20 + 5 + 4 + 0.5.
                    const float* px = o + (y * 3 + x) * 4;
                    /* 2 x 2 blocks: mean of rows 2y, 2y+1 and columns 2x, 2x+1 */
                    EXPECT_EQ(px[0], 10.0f * (2 * y) + 5.0f + 2.0f * x + 0.5f);
                    EXPECT_EQ(px[1], 100.0f + 10.0f * (2 * y) + 5.0f + 2.0f * x + 0.5f);
                    EXPECT_EQ(px[2], -1.0f);
                    EXPECT_EQ(px[3], -2.0f);
                }
            }
        }
    }
}

TEST_F(NnxRuntime, ExposureGainFollowsTheMeanLuma)
{
    ASSERT_EQ(Load("gain", SampleModel("morva_net1_exposure")), NN_OK);
    NNTensorBuffer* in = Make(8, 512, 512, NN_DATA_FP32, NN_LAYOUT_NHWC);
    NNTensorBuffer* out = Make(96, 16, 16);
    float* d = static_cast<float*>(NNTensorBufferGetData(in));
    for (int p = 0; p < 512 * 512; ++p) {
        d[p * 8 + 0] = 0.5f; /* R */
        d[p * 8 + 1] = 0.25f;
        // Blue alternates between 0 and 0.5 from pixel to pixel, so its mean of 0.25 comes out
        // only if neighbouring pixels are both counted.
        d[p * 8 + 2] = p % 2 == 0 ? 0.0f : 0.5f;
        d[p * 8 + 3] = 7.0f; /* not part of the luma */
    }
    ASSERT_EQ(NNModelRun(manager, "gain", &in, 1, &out, 1, 1000), NN_OK);
    // The three weights sum to 1 and the mean is 0.32470703125, which gives a gain of about 0.554,
    // below the upper limit of 4 tested further down. The gain is then narrowed to half, the type
    // of the output tensor.
    double mean = 0.298828125 * 0.5 + 0.5869140625 * 0.25 + 0.1142578125 * 0.25;
    half gain = static_cast<half>(static_cast<float>(0.18 / mean));
    const half* g = static_cast<const half*>(NNTensorBufferGetData(out));
    /* planar: channel k * 8 + j, then 16 x 16 cells */
    for (int k = 0; k < 12; ++k) {
        half want = (k == 0 || k == 4 || k == 8) ? gain : static_cast<half>(0.0f);
        for (int i = 0; i < 8 * 256; ++i) {
            ASSERT_EQ(g[k * 8 * 256 + i], want) << k;
        }
    }
    /* A dark input is limited to the largest gain. */
    std::memset(d, 0, 512 * 512 * 8 * sizeof(float));
    // The second run writes into the same output tensor, so g still points at the result. A mean
    // of zero would ask for an unbounded gain.
    ASSERT_EQ(NNModelRun(manager, "gain", &in, 1, &out, 1, 1000), NN_OK);
    EXPECT_EQ(static_cast<float>(g[0]), 4.0f);
}

TEST_F(NnxRuntime, HookRecordsCallsAndInjectsFailures)
{
    nnx_test::Reset();
    // The failure hits the second creation from here on and is then used up, so the third
    // succeeds.
    nnx_test::FailCall("NNTensorBufferCreateWithConfig", 2);
    EXPECT_NE(Make(1, 1, 1), nullptr);
    EXPECT_EQ(Make(1, 1, 1), nullptr);
    EXPECT_NE(Make(1, 1, 1), nullptr);
    // The third argument is the code the failing call returns; the send after it gets the real
    // result again.
    nnx_test::FailCall("NNSendExtMessage", 1, 42);
    EXPECT_EQ(NNSendExtMessage(manager, "peakMemorySize", "%s", "36700160"), 42);
    EXPECT_EQ(NNSendExtMessage(manager, "peakMemorySize", "%s", "36700160"), NN_OK);
    EXPECT_EQ(NNSendExtMessage(manager, "userBufferType", "%s", "USERBUFFER_HALF"), NN_ERR_MESSAGE);
    EXPECT_EQ(NNSendExtMessage(manager, "color", "%d", 3), NN_ERR_MESSAGE);
    std::vector<nnx_test::Call> ext = nnx_test::CallsOf("NNSendExtMessage");
    // Failed sends are logged too, both the injected failure and the two refused messages, so the
    // indices below follow the order of the calls.
    ASSERT_EQ(ext.size(), 4u);
    EXPECT_EQ(ext[0].text, (std::vector<std::string>{"peakMemorySize", "36700160"}));
    EXPECT_EQ(ext[0].result, 42);
    // Arguments are logged as formatted text, so the integer 3 appears as "3".
    EXPECT_EQ(ext[3].text, (std::vector<std::string>{"color", "3"}));
    std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNTensorBufferCreateWithConfig");
    ASSERT_EQ(created.size(), 3u);
    // The creation that returned null is logged with result 1, as no code was given to FailCall.
    EXPECT_EQ(created[1].result, 1);
    // The record is a byte copy of the config passed in. Its size is asserted first because the
    // next check indexes into it.
    ASSERT_EQ(created[0].record.size(), sizeof(NpuTensorConfig));
    EXPECT_EQ(created[0].record[0], 1); /* batch */
}

/* Outside the tests that read it the call log must not grow: a process
 * records nothing until its first Reset. The check runs in a fresh process
 * of this binary (the threadsafe death-test style re-executes it). */
TEST(NnxHook, RecordsNothingBeforeTheFirstReset)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto managerCalls = [] {
                NpuManagerConfig c = PlainConfig();
                // One use makes two calls, a create and a destroy, hence the expected count of 2
                // after Reset and 0 before it.
                NNModelManagerDestroy(NNModelManagerCreateWithConfig(&c));
            };
            managerCalls();
            const size_t before = nnx_test::Calls().size();
            nnx_test::Reset();
            managerCalls();
            std::exit(before == 0 && nnx_test::Calls().size() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(NnxRuntime, TensorsUseTheManagersAllocatorWhenGiven)
{
    // The counters are static because the lambdas must convert to plain function pointers and so
    // cannot capture. They are set to zero again below in case the test is repeated in one
    // process.
    static int allocs = 0;
    static int frees = 0;
    allocs = frees = 0;
    NpuManagerConfig c = PlainConfig();
    c.mallocFn = [](uint64_t n) -> void* {
        ++allocs;
        return std::malloc(n);
    };
    c.freeFn = [](const void* p) {
        ++frees;
        std::free(const_cast<void*>(p));
        return 0;
    };
    NNModelManager* m = NNModelManagerCreateWithConfig(&c);
    ASSERT_NE(m, nullptr);
    NNTensorBuffer* t = Tensor(m, 3, 2, 2, NN_DATA_FP32, NN_LAYOUT_NHWC);
    ASSERT_NE(t, nullptr);
    // The manager goes first while its tensor still lives. The later destroy must still reach
    // freeFn, so the tensor cannot depend on the manager for it.
    EXPECT_EQ(NNModelManagerDestroy(m), NN_OK);
    EXPECT_EQ(allocs, 1);
    EXPECT_EQ(NNTensorBufferDestroy(t), NN_OK); /* outlives its manager */
    EXPECT_EQ(frees, 1);
    // An allocation function without its matching free function is refused at creation.
    c.freeFn = nullptr;
    EXPECT_EQ(NNModelManagerCreateWithConfig(&c), nullptr);
    // Starting again from the plain config leaves the engine tag as the sole reason for the
    // refusal.
    c = PlainConfig();
    c.engineTag = 0x41424344;
    EXPECT_EQ(NNModelManagerCreateWithConfig(&c), nullptr);
}

TEST_F(NnxRuntime, ConcurrentRunsAndTensorCreationsOnOneManager)
{
    ASSERT_EQ(Load("zero", SampleModel("morva_zero_net")), NN_OK);
    ASSERT_EQ(Load("net1", SampleModel("morva_net1_exposure")), NN_OK);
    // Calls Tensor() rather than Make(), because Make() appends to the fixture's vector, which has
    // no lock. Each thread gets its own failure counter, and the test reads it after the join, so
    // the counters need no lock either.
    auto worker = [this](const char* name, int c, int h, int w, int oc, int oh, int ow, int* failures) {
        for (int i = 0; i < 4; ++i) {
            NNTensorBuffer* in = Tensor(manager, c, h, w, NN_DATA_FP16, NN_LAYOUT_NCHW);
            NNTensorBuffer* out = Tensor(manager, oc, oh, ow, NN_DATA_FP16, NN_LAYOUT_NCHW);
            if (in == nullptr || out == nullptr || NNModelRun(manager, name, &in, 1, &out, 1, 1000) != NN_OK) {
                ++*failures;
            }
            NNTensorBufferDestroy(in);
            NNTensorBufferDestroy(out);
        }
    };
    int f1 = 0;
    int f2 = 0;
    std::thread a(worker, "zero", 1, 256, 256, 4, 1, 1, &f1);
    std::thread b(worker, "net1", 8, 512, 512, 96, 16, 16, &f2);
    a.join();
    b.join();
    EXPECT_EQ(f1, 0);
    EXPECT_EQ(f2, 0);
}

}  // namespace
