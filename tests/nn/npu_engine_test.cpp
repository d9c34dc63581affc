/* NPU engines through the NN runtime stand-in: loads, runs, unloads, the
 * records they pass, the extension messages and every failure path. */
#include "quilex/nn/npu_engine.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "nn_test_util.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"

namespace {

using nntest::At;
using nntest::Errors;
using nntest::HasMessage;
using nntest::Messages;
using nntest::ZeroOutside;

// Expected at offset 40 of the manager record when the default engine builds it. The platform 1
// engine is expected to put kNnx in the same place, so this field shows which class wrote a
// configuration.
constexpr uint32_t kKova = 0x4B4F5641u;
constexpr uint32_t kNnx = 0x4E4E5820u;

// Value-initialising the record leaves what a test does not set, such as mode, smallModel and
// managerFlag, at its default, so a test states just what it varies. The record holds the pointers
// it is given, so the three strings must stay alive until the load that reads them has returned.
tagNetWorkParams Params(const char* name, const char* dir = nntest::kModelDir, const char* suffix = nntest::kSuffix)
{
    tagNetWorkParams p{};
    p.modelName = name;
    p.modelPath = dir;
    p.suffix = suffix;
    return p;
}

// Going through DevicePath makes the expected text follow whatever root the test process runs
// with. The name is appended directly, which works because kModelDir ends in a slash.
std::string SamplePath(const std::string& name)
{
    return QRX::DevicePath(std::string(nntest::kModelDir) + name + ".nnx");
}

// Keeps the tensors a test makes and destroys them at the end of the scope. Declare it after the
// engine: locals die in reverse order, so the tensors are gone before the engine destroys the
// manager they were made with. A copy of this struct would destroy the same tensors twice.
struct Tensors {
    NpuEngine* engine;
    std::vector<NNTensorBuffer*> all;
    NNTensorBuffer* Make(int c, int h, int w, NNDataType type = NN_DATA_FP16)
    {
        NNTensorBuffer* t = engine->CreateTensorBuffer(1, c, h, w, type);
        // A refused tensor is still returned, so the test can check for null, but it is not
        // stored. The destructor therefore never hands null to NNTensorBufferDestroy.
        if (t != nullptr) {
            all.push_back(t);
        }
        return t;
    }
    ~Tensors()
    {
        for (NNTensorBuffer* t : all) {
            NNTensorBufferDestroy(t);
        }
    }
};

using NpuEngineTest = nntest::EngineTest;

// The two dynamic_casts tell the classes apart: platform 0 gives an engine that is not a
// QualCommNpuEngine, platform 1 gives one that is. Both must start with no manager, no model names
// and no worker queues, and with the host allocator table already in place, byte for byte.
TEST_F(NpuEngineTest, GetNpuEngineMakesTheClassOfThePlatform)
{
    std::unique_ptr<NpuEngine> e0(GetNpuEngine(0));
    std::unique_ptr<NpuEngine> e1(GetNpuEngine(1));
    ASSERT_NE(e0, nullptr);
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(dynamic_cast<QualCommNpuEngine*>(e0.get()), nullptr);
    EXPECT_NE(dynamic_cast<QualCommNpuEngine*>(e1.get()), nullptr);
    for (NpuEngine* e : {e0.get(), e1.get()}) {
        EXPECT_EQ(e->workerError, 0);
        EXPECT_EQ(e->synchThread, nullptr);
        EXPECT_EQ(e->modelManager, nullptr);
        EXPECT_TRUE(e->modelNames.empty());
        EXPECT_EQ(std::memcmp(&e->memAllocator, CameraHostAllocator(), sizeof(zva_algo_mem_allocator_t)), 0);
    }
    hilog_test::Capture capture;
    EXPECT_EQ(GetNpuEngine(2), nullptr);
    EXPECT_EQ(Messages(capture), (std::vector<std::string>{"Platform type(2) is invalid."}));
    EXPECT_EQ(GetNpuEngine(-1), nullptr);
    // The capture still holds the message for platform 2, so this looks for one message instead of
    // comparing the whole list as above.
    EXPECT_TRUE(HasMessage(capture, "Platform type(-1) is invalid."));
    // Making an engine, or refusing to, must not touch the runtime; the manager is created by the
    // first load.
    EXPECT_TRUE(nnx_test::Calls().empty());
}

// Checks the raw bytes the runtime receives. Fields are read by offset, and ZeroOutside then
// requires zero in the bytes outside the listed offset and length pairs, so a moved field or
// uninitialised padding fails the test even when the named fields are right.
TEST_F(NpuEngineTest, DefaultPlatformLoadPassesItsRecords)
{
    NpuEngine engine;
    tagNetWorkParams p = Params("morva_zero_net");
    // A non-zero value that differs from the other fields, so that finding it in byte 57 below
    // proves where the flag is written.
    p.managerFlag = 0x5A;
    hilog_test::Capture capture;
    ASSERT_EQ(engine.Initilize(p), QX_SUCCESS);
    ASSERT_NE(engine.modelManager, nullptr);
    EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"morva_zero_net"}));

    std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
    ASSERT_EQ(created.size(), 1u);
    const std::vector<uint8_t>& cfg = created[0].record;
    // The 112 bytes hold the allocator table in 0 to 31, two words of 1 at 32 and 36, the
    // platform's value at 40 and managerFlag as a single byte at 57.
    ASSERT_EQ(cfg.size(), 112u);
    EXPECT_EQ(std::memcmp(cfg.data(), CameraHostAllocator(), 32), 0);
    EXPECT_EQ(At<uint32_t>(cfg, 32), 1u);
    EXPECT_EQ(At<uint32_t>(cfg, 36), 1u);
    EXPECT_EQ(At<uint32_t>(cfg, 40), kKova);
    EXPECT_EQ(cfg[57], 0x5A);
    EXPECT_TRUE(ZeroOutside(cfg, {{0, 32}, {32, 4}, {36, 4}, {40, 4}, {57, 1}}));

    std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].values, (std::vector<int64_t>{1}));
    EXPECT_EQ(loads[0].text, (std::vector<std::string>{"morva_zero_net", SamplePath("morva_zero_net")}));
    const std::vector<uint8_t>& d = loads[0].record;
    ASSERT_EQ(d.size(), 192u);
    // Both sides are pointers, so this compares addresses and not text: the descriptor carries the
    // caller's own name pointer. A change that copied the name would fail here although the text
    // stayed equal.
    EXPECT_EQ(At<const char*>(d, 0), p.modelName);
    EXPECT_EQ(At<uint32_t>(d, 24), 0x43414645u);
    EXPECT_EQ(At<uint32_t>(d, 28), 1u);
    EXPECT_EQ(At<int32_t>(d, 32), 4); /* no trim charger in the sysroot */
    // The pair {8, 8} is the path pointer. Its address is not known to the test, so it is merely
    // excluded here, while its text was compared through loads[0].text above.
    EXPECT_TRUE(ZeroOutside(d, {{0, 8}, {8, 8}, {24, 4}, {28, 4}, {32, 4}}));

    std::vector<std::string> m = Messages(capture);
    // The order is the point: the manager pointer is logged as (nil) before creation and as an
    // address after it, then come the path, the frequency choice and the time of the load.
    EXPECT_TRUE(nntest::InOrder(m, {"modelManager:(nil)", "modelManager:0x",
                                    "NPU model Path: " + SamplePath("morva_zero_net"),
                                    "isTrimCharger:false nnFreq:4", "[MORVA_TIME]===NNModelLoadFromFiles"}));
    EXPECT_TRUE(HasMessage(capture, "NPU model Path: " + SamplePath("morva_zero_net")));
    EXPECT_TRUE(Errors(capture).empty());
}

// One manager serves several loads. The second Initilize must add a name to modelNames without
// creating a manager, and a run without a name must pick the front of that list, here
// morva_zero_net, although morva_net1 was loaded later.
TEST_F(NpuEngineTest, SecondLoadReusesTheManagerAndUnnamedRunUsesTheFirstModel)
{
    NpuEngine engine;
    tagNetWorkParams zero = Params("morva_zero_net");
    tagNetWorkParams net1 = Params("morva_net1");
    ASSERT_EQ(engine.Initilize(zero), QX_SUCCESS);
    NNModelManager* manager = engine.modelManager;
    ASSERT_EQ(engine.Initilize(net1), QX_SUCCESS);
    EXPECT_EQ(engine.modelManager, manager);
    EXPECT_EQ(nnx_test::CallsOf("NNModelManagerCreateWithConfig").size(), 1u);
    EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"morva_zero_net", "morva_net1"}));

    Tensors t{&engine, {}};
    NNTensorBuffer* in = t.Make(1, 256, 256);
    NNTensorBuffer* out = t.Make(4, 1, 1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::vector<nnx_test::Call> tc = nnx_test::CallsOf("NNTensorBufferCreateWithConfig");
    ASSERT_EQ(tc.size(), 2u);
    // Read from the tensor record: batch at 0, channels at 4, width at 8, height at 12, data type
    // at 20. The half type is 0, so the check at 20 shows that the default argument of Make
    // arrived. Bytes 16 to 19 and those from 24 on stay zero on this platform.
    EXPECT_EQ(At<int32_t>(tc[0].record, 0), 1);
    EXPECT_EQ(At<int32_t>(tc[0].record, 4), 1);
    EXPECT_EQ(At<int32_t>(tc[0].record, 8), 256);
    EXPECT_EQ(At<int32_t>(tc[0].record, 12), 256);
    EXPECT_EQ(At<int32_t>(tc[0].record, 20), 0);
    EXPECT_TRUE(ZeroOutside(tc[0].record, {{0, 16}, {20, 4}}));
    /* width and height land at 8 and 12 */
    NNTensorBuffer* odd = t.Make(3, 2, 5);
    ASSERT_NE(odd, nullptr);
    std::vector<nnx_test::Call> last = nnx_test::CallsOf("NNTensorBufferCreateWithConfig");
    // The 256 x 256 tensors above cannot show a swap of width and height. This one has height 2
    // and width 5, so 5 must be at offset 8 and 2 at offset 12.
    EXPECT_EQ(At<int32_t>(last.back().record, 8), 5);
    EXPECT_EQ(At<int32_t>(last.back().record, 12), 2);

    ASSERT_EQ(engine.RunModel(&in, 1, &out, 1), QX_SUCCESS);
    std::vector<nnx_test::Call> runs = nnx_test::CallsOf("NNModelRun");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, (std::vector<std::string>{"morva_zero_net"}));
    // The first two values are the input and output tensor counts, one of each here.
    EXPECT_EQ(runs[0].values, (std::vector<int64_t>{1, 1, 1000}));

    /* Unload keeps the manager; loading again uses it. */
    ASSERT_EQ(engine.UnloadModel(), QX_SUCCESS);
    EXPECT_TRUE(engine.modelNames.empty());
    EXPECT_TRUE(nnx_test::LoadedModels(manager).empty());
    EXPECT_EQ(engine.modelManager, manager);
    ASSERT_EQ(engine.Initilize(net1), QX_SUCCESS);
    EXPECT_EQ(engine.modelManager, manager);
    // Unloading emptied both the name list and the manager's models, so after this load morva_net1
    // stands alone, and a run without a name would now use it.
    EXPECT_EQ(nnx_test::LoadedModels(manager), (std::vector<std::string>{"morva_net1"}));
}

// After an unload the two overloads fail in different places. Without a name the engine sees its
// empty list and stops before the runtime; with a name it passes the call on and reports the
// runtime's refusal. Both end in QX_ERR_NPU_MANAGER, so the log is what tells them apart.
TEST_F(NpuEngineTest, UnnamedRunAfterUnloadFailsCleanly)
{
    for (int platform : {0, 1}) {
        std::unique_ptr<NpuEngine> engine(GetNpuEngine(platform));
        SetPlatformType(platform);
        tagNetWorkParams p = Params("morva_zero_net");
        ASSERT_EQ(engine->Initilize(p), QX_SUCCESS);
        Tensors t{engine.get(), {}};
        // The tensors are made while the model is loaded, because on platform 0 a tensor needs the
        // manager that the load creates. They remain valid arguments after the unload, so the
        // failure below can come from the missing model alone.
        NNTensorBuffer* in = t.Make(1, 256, 256, NN_DATA_FP32);
        NNTensorBuffer* out = t.Make(4, 1, 1, NN_DATA_FP32);
        ASSERT_EQ(engine->UnloadModel(), QX_SUCCESS);
        // Drops the calls recorded so far, so that an empty NNModelRun list below speaks for the
        // unnamed run.
        nnx_test::Reset();
        hilog_test::Capture capture;
        EXPECT_EQ(engine->RunModel(&in, 1, &out, 1), QX_ERR_NPU_MANAGER);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"No model is loaded."}));
        EXPECT_TRUE(nnx_test::CallsOf("NNModelRun").empty());
        /* A model named explicitly goes to the runtime, which no longer has it. */
        EXPECT_EQ(engine->RunModel("morva_zero_net", &in, 1, &out, 1), QX_ERR_NPU_MANAGER);
        EXPECT_TRUE(HasMessage(capture, "Morva::RunModel fail: errcode: " + std::to_string(NN_ERR_NOT_LOADED)));
    }
}

// With smallModel set, the file name is the model name plus _small plus a dot and the suffix: tiny
// and bin give tiny_small.bin. The name kept in modelNames is still tiny, so later runs use the
// name the caller gave.
TEST_F(NpuEngineTest, SmallModelsAndPathsAreBuiltFromTheRecord)
{
    nntest::ModelDir dir;
    dir.Write("tiny_small", "nnx-model 1\ncompute constant\ninput 1 1 1\noutput 1 1 1\nvalues 3\n", "bin");
    NpuEngine engine;
    tagNetWorkParams p = Params("tiny", dir.Device(), "bin");
    p.smallModel = 1;
    ASSERT_EQ(engine.Initilize(p), QX_SUCCESS);
    std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].text[1], dir.Host() + "/tiny_small.bin");
    EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"tiny"}));
}

// Initilize2obj takes a pointer to two consecutive records and loads both with a single runtime
// call. The descriptors lie back to back, 2 x 192 = 384 bytes, so a field of the second model is
// found at 192 plus its usual offset: its frequency is at 224.
TEST_F(NpuEngineTest, TwoModelsLoadInOneCall)
{
    NpuEngine engine;
    tagNetWorkParams two[2] = {Params("morva_zero_net"), Params("morva_net1")};
    two[0].managerFlag = 9; /* not used by the two-model load */
    hilog_test::Capture capture;
    ASSERT_EQ(engine.Initilize2obj(two), QX_SUCCESS);
    std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
    ASSERT_EQ(created.size(), 1u);
    // The first record asks for flag 9, yet byte 57 stays 0. This is where the two-model load
    // differs from Initilize, which copies managerFlag into that byte.
    EXPECT_EQ(created[0].record[57], 0);
    EXPECT_EQ(At<uint32_t>(created[0].record, 40), kKova);
    std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].values, (std::vector<int64_t>{2}));
    EXPECT_EQ(loads[0].text, (std::vector<std::string>{"morva_zero_net", SamplePath("morva_zero_net"), "morva_net1",
                                                       SamplePath("morva_net1")}));
    ASSERT_EQ(loads[0].record.size(), 384u);
    EXPECT_EQ(At<int32_t>(loads[0].record, 32), 4);
    EXPECT_EQ(At<int32_t>(loads[0].record, 192 + 32), 4);
    EXPECT_EQ(At<uint32_t>(loads[0].record, 192 + 24), 0x43414645u);
    EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"morva_zero_net", "morva_net1"}));
    // One message names both files, with the second model's path first and the first model's path
    // after ptrModelPath0.
    EXPECT_TRUE(HasMessage(capture, "NPU model Path: " + SamplePath("morva_net1") +
                                        " ptrModelPath0:" + SamplePath("morva_zero_net")));
    EXPECT_TRUE(HasMessage(capture, "isTrimCharger:false nnFreq:4"));
}

// On the default platform these two model names are loaded through the description call instead of
// the file call. The number of shapes passed depends on the name and the mode together, which the
// table pins down pair by pair.
TEST_F(NpuEngineTest, MultiShapeModelsLoadWithTheirShapeCounts)
{
    nntest::ModelDir dir;
    const char* text = "nnx-model 1\ncompute constant\ninput 1 1 1\noutput 1 1 1\nvalues 1\n";
    dir.Write("morva_uni_net_mulshape", text);
    dir.Write("morva_uni_net_high_mulshape", text);
    struct Case {
        const char* name;
        int mode;
        int64_t shapes;
    };
    // The same mode can give different counts: mode 7 means 2 shapes for the plain name but 3 for
    // the high one, and mode 0 the reverse. For the high name, mode 5 leaves a single shape.
    const Case cases[] = {
        {"morva_uni_net_mulshape", 7, 2},      {"morva_uni_net_mulshape", 0, 3},
        {"morva_uni_net_mulshape", 8, 3},      {"morva_uni_net_high_mulshape", 7, 3},
        {"morva_uni_net_high_mulshape", 8, 3}, {"morva_uni_net_high_mulshape", 0, 2},
        {"morva_uni_net_high_mulshape", 1, 2}, {"morva_uni_net_high_mulshape", 5, 1},
    };
    for (const Case& c : cases) {
        // The load list must hold this case's call alone, so the record is cleared before each
        // engine is made.
        nnx_test::Reset();
        NpuEngine engine;
        tagNetWorkParams p = Params(c.name, dir.Device());
        p.mode = c.mode;
        hilog_test::Capture capture;
        ASSERT_EQ(engine.Initilize(p), QX_SUCCESS) << c.name << " " << c.mode;
        std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadMultiShapeFromDescription");
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0].values, (std::vector<int64_t>{c.shapes})) << c.name << " " << c.mode;
        EXPECT_TRUE(nnx_test::CallsOf("NNModelLoadFromFiles").empty());
        EXPECT_TRUE(HasMessage(capture, "mode:" + std::to_string(c.mode)));
        bool timed = false;
        for (const std::string& m : Messages(capture)) {
            // rfind with position 0 is a test for a prefix. The message goes on after the function
            // name, so the whole text cannot be compared.
            timed = timed || m.rfind("[MORVA_TIME]===NNModelLoadMultiShapeFromDescription", 0) == 0;
        }
        EXPECT_TRUE(timed);
    }
    /* A refused multi-shape load fails without a message of its own. */
    nnx_test::FailCall("NNModelLoadMultiShapeFromDescription", 1);
    NpuEngine engine;
    tagNetWorkParams p = Params("morva_uni_net_mulshape", dir.Device());
    hilog_test::Capture capture;
    EXPECT_EQ(engine.Initilize(p), QX_ERR_NPU_MANAGER);
    EXPECT_TRUE(Errors(capture).empty());
    /* The multi-shape names get no special treatment on platform 1. */
    SetPlatformType(1);
    QualCommNpuEngine q;
    // Clears the refused multi-shape call made by the other engine, which would otherwise make the
    // emptiness check below fail.
    nnx_test::Reset();
    ASSERT_EQ(q.Initilize(p), QX_SUCCESS);
    EXPECT_TRUE(nnx_test::CallsOf("NNModelLoadMultiShapeFromDescription").empty());
    EXPECT_EQ(nnx_test::CallsOf("NNModelLoadFromFiles").size(), 1u);
}

// Runs the single and the two-model entry point through the same two faults. The manager message
// is shared, while the load message names the method it comes from. The 7 in it is the code an
// injected failure carries when FailCall is given none.
TEST_F(NpuEngineTest, DefaultPlatformFailures)
{
    struct Case {
        const char* fail;
        bool two;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"NNModelManagerCreateWithConfig", false, {"Create manager fail."}},
        {"NNModelManagerCreateWithConfig", true, {"Create manager fail."}},
        {"NNModelLoadFromFiles", false, {"Initilize LoadFromFiles Fail! ret=7, \n"}},
        {"NNModelLoadFromFiles", true, {"Initilize2obj LoadFromFiles Fail! ret=7, \n"}},
    };
    for (const Case& c : cases) {
        nnx_test::Reset();
        nnx_test::FailCall(c.fail, 1);
        NpuEngine engine;
        tagNetWorkParams two[2] = {Params("morva_zero_net"), Params("morva_net1")};
        hilog_test::Capture capture;
        int ret = c.two ? engine.Initilize2obj(two) : engine.Initilize(two[0]);
        EXPECT_EQ(ret, QX_ERR_NPU_MANAGER) << c.fail;
        EXPECT_EQ(Errors(capture), c.errors) << c.fail;
    }
    /* A missing file is a refused load too. */
    NpuEngine engine;
    tagNetWorkParams p = Params("absent");
    hilog_test::Capture capture;
    EXPECT_EQ(engine.Initilize(p), QX_ERR_NPU_MANAGER);
    // Here the code is 2 and not the injected 7: it comes from the runtime itself when the file
    // does not exist, and the engine copies it into the message unchanged.
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Initilize LoadFromFiles Fail! ret=2, \n"}));
    /* A record without name or directory is refused before the runtime. */
    tagNetWorkParams none{};
    nnx_test::Reset();
    // Both pointers are null in a zeroed record. QX_ERR_PARAM, in place of the manager status used
    // for runtime failures, shows that the check came first.
    EXPECT_EQ(engine.Initilize(none), QX_ERR_PARAM);
    EXPECT_TRUE(nnx_test::CallsOf("NNModelLoadFromFiles").empty());
}

TEST_F(NpuEngineTest, RunAndTensorFailures)
{
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        std::unique_ptr<NpuEngine> engine(GetNpuEngine(platform));
        hilog_test::Capture capture;
        // Platform 1 is left out because its engine makes a manager on demand in
        // CreateTensorBuffer, as QualCommTensorWithoutManagerMakesOne shows.
        if (platform == 0) {
            /* No manager yet: no tensor. */
            EXPECT_EQ(engine->CreateTensorBuffer(1, 1, 1, 1, NN_DATA_FP16), nullptr);
            EXPECT_EQ(Errors(capture), (std::vector<std::string>{"modelManager:(nil) is nullptr"}));
            capture.Clear();
        }
        tagNetWorkParams p = Params("morva_zero_net");
        ASSERT_EQ(engine->Initilize(p), QX_SUCCESS);
        Tensors t{engine.get(), {}};
        NNTensorBuffer* in = t.Make(1, 256, 256, NN_DATA_FP32);
        NNTensorBuffer* out = t.Make(4, 1, 1, NN_DATA_FP32);
        // The model's output is 4 x 1 x 1 and this tensor has height 2, so the runtime refuses the
        // run with its own code 5, with no fault injected.
        NNTensorBuffer* wrong = t.Make(4, 2, 1, NN_DATA_FP32);
        ASSERT_NE(in, nullptr);
        capture.Clear();
        // The null array is passed once as input to the unnamed overload and once as output to the
        // named one, so the two calls together cover both arguments and both overloads.
        EXPECT_EQ(engine->RunModel(nullptr, 1, &out, 1), QX_ERR_PARAM);
        EXPECT_EQ(engine->RunModel("morva_zero_net", &in, 1, nullptr, 1), QX_ERR_PARAM);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Input null tensor.", "Input null tensor."}));
        capture.Clear();
        EXPECT_EQ(engine->RunModel(&in, 1, &wrong, 1), QX_ERR_NPU_MANAGER);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Morva::RunModel fail: errcode: 5"}));
        // Fails the next run with code 11. The count starts at the injection, not at the first run
        // of the test, and the fault is used up by one call. That is why the same engine and
        // tensors succeed right after it.
        nnx_test::FailCall("NNModelRun", 1, 11);
        capture.Clear();
        EXPECT_EQ(engine->RunModel("morva_zero_net", &in, 1, &out, 1), QX_ERR_NPU_MANAGER);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Morva::RunModel fail: errcode: 11"}));
        EXPECT_EQ(engine->RunModel(&in, 1, &out, 1), QX_SUCCESS);
        /* A refused tensor is null without a message. */
        nnx_test::FailCall("NNTensorBufferCreateWithConfig", 1);
        capture.Clear();
        EXPECT_EQ(engine->CreateTensorBuffer(1, 1, 1, 1, NN_DATA_FP32), nullptr);
        EXPECT_TRUE(Errors(capture).empty());
    }
}

// Follows two record fields into the platform 1 configuration. userBufferType selects the text of
// the buffer type message, while enableFp16 and the suffix together select the word at offset 32:
// with fp16 it is 8 for nnx and 256 for ms, without fp16 it is 2 for both.
TEST_F(NpuEngineTest, QualCommLoadPassesItsConfigurationAndMessages)
{
    SetPlatformType(1);
    struct Case {
        const char* suffix;
        int32_t userBufferType;
        uint8_t fp16;
        uint32_t bufferMode;
        uint32_t ms;
        const char* bufferType;
    };
    const Case cases[] = {
        {"nnx", 0, 1, 8, 0, "USERBUFFER_TF16"},
        {"nnx", 1, 0, 2, 0, "USERBUFFER_FLOAT"},
        {"ms", 0, 1, 256, 1, "USERBUFFER_TF16"},
        {"ms", 1, 0, 2, 1, "USERBUFFER_FLOAT"},
    };
    nntest::ModelDir dir;
    dir.Write("morva_zero_net", "nnx-model 1\ncompute constant\ninput 1 1 1\noutput 1 1 1\nvalues 1\n", "ms");
    for (const Case& c : cases) {
        nnx_test::Reset();
        QualCommNpuEngine engine;
        // The sample directory is used with nnx files, so the ms cases read the model written to
        // the temporary directory above. The comparison goes through std::string because comparing
        // two const char pointers would compare addresses.
        tagNetWorkParams p = Params("morva_zero_net", std::string(c.suffix) == "ms" ? dir.Device() : nntest::kModelDir,
                                    c.suffix);
        p.userBufferType = c.userBufferType;
        p.enableFp16 = c.fp16;
        hilog_test::Capture capture;
        ASSERT_EQ(engine.Initilize(p), QX_SUCCESS) << c.suffix;
        std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
        ASSERT_EQ(created.size(), 1u);
        const std::vector<uint8_t>& cfg = created[0].record;
        EXPECT_EQ(std::memcmp(cfg.data(), CameraHostAllocator(), 32), 0);
        EXPECT_EQ(At<uint32_t>(cfg, 32), c.bufferMode);
        EXPECT_EQ(At<uint32_t>(cfg, 40), kNnx);
        EXPECT_EQ(At<uint32_t>(cfg, 48), c.ms);
        EXPECT_EQ(cfg[56], c.fp16);
        EXPECT_EQ(At<void*>(cfg, 64), reinterpret_cast<void*>(&MallocAlign));
        EXPECT_EQ(At<void*>(cfg, 72), reinterpret_cast<void*>(&FreeAlign));
        // Offset 36 is not in the list, so it must be zero here, whereas the default engine writes
        // 1 there. The pair {64, 16} spans the two function pointers checked just above.
        EXPECT_TRUE(ZeroOutside(cfg, {{0, 32}, {32, 4}, {40, 4}, {48, 4}, {56, 1}, {64, 16}}));

        std::vector<nnx_test::Call> ext = nnx_test::CallsOf("NNSendExtMessage");
        ASSERT_EQ(ext.size(), 5u);
        // The values travel as text and are compared as text, so the number format counts: a step
        // size printed with fewer digits or with an exponent would fail.
        const std::vector<std::vector<std::string>> want = {{"peakMemorySize", "36700160"},
                                                            {"useIonBuffer", ""},
                                                            {"userBufferType", c.bufferType},
                                                            {"stepEquivalentTo0", "0"},
                                                            {"quantizedStepSize", "0.000015259022"}};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(ext[i].text, want[i]);
            EXPECT_EQ(ext[i].manager, engine.modelManager);
        }
        /* The messages come after the manager and before the load. */
        std::vector<nnx_test::Call> all = nnx_test::Calls();
        // One manager call, five messages and one load make seven, so with the manager at index 0
        // and the load at index 6 the messages can only lie between them.
        ASSERT_EQ(all.size(), 7u);
        EXPECT_EQ(all[0].function, "NNModelManagerCreateWithConfig");
        EXPECT_EQ(all[6].function, "NNModelLoadFromFiles");
        EXPECT_EQ(At<int32_t>(all[6].record, 32), 4);

        std::vector<std::string> m = Messages(capture);
        EXPECT_TRUE(nntest::InOrder(m, {"modelManager:(nil)", "config.enableFp16:" + std::to_string(c.fp16),
                                        "modelManager:0x", "[MORVA_TIME]===NNModelManagerCreateWithConfig",
                                        "NPU model Path: ", "[MORVA_TIME]===NNModelLoadFromFiles"}));
        // InOrder with a single entry serves as a check for absence: this engine does not log a
        // trim-charger choice, and its descriptor carries frequency 4.
        EXPECT_FALSE(nntest::InOrder(m, {"isTrimCharger"}));
        EXPECT_TRUE(Errors(capture).empty());
    }
}

TEST_F(NpuEngineTest, QualCommFailures)
{
    SetPlatformType(1);
    {
        nnx_test::FailCall("NNModelManagerCreateWithConfig", 1);
        QualCommNpuEngine engine;
        tagNetWorkParams p = Params("morva_zero_net");
        hilog_test::Capture capture;
        EXPECT_EQ(engine.Initilize(p), QX_ERR_NPU_MANAGER);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Create manager fail."}));
        // Without a manager there is nothing to address the messages to, so the load must stop
        // before sending the first one.
        EXPECT_TRUE(nnx_test::CallsOf("NNSendExtMessage").empty());
    }
    {
        QualCommNpuEngine engine;
        tagNetWorkParams p = Params("absent");
        hilog_test::Capture capture;
        EXPECT_EQ(engine.Initilize(p), QX_ERR_NPU_MANAGER);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Initilize LoadFromFiles Fail! ret=2, \n"}));
    }
    /* Each refused message stops the sequence with its message; the engine stays usable. */
    const char* failures[] = {"failed to set peakMemorySize", "failed to set useIonBuffer",
                              "failed to set userBufferType", "failed to set stepEquivalentTo0",
                              "failed to set quantizedStepSize"};
    for (int i = 0; i < 5; ++i) {
        nnx_test::Reset();
        // Refuses message i + 1. For i = 2 the first two go out, the third is refused and the last
        // two are not sent, so three calls are recorded, the refused one included. Initilize still
        // returns QX_SUCCESS, so a caller learns of the refusal from the log alone.
        nnx_test::FailCall("NNSendExtMessage", i + 1);
        QualCommNpuEngine engine;
        tagNetWorkParams p = Params("morva_zero_net");
        hilog_test::Capture capture;
        EXPECT_EQ(engine.Initilize(p), QX_SUCCESS);
        EXPECT_EQ(Errors(capture), (std::vector<std::string>{failures[i]}));
        EXPECT_EQ(nnx_test::CallsOf("NNSendExtMessage").size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(engine.SendExtMessage(1), 1);
    }
}

// A tensor may be asked for before a model is loaded. The engine then builds a manager from the
// tensor's data type, since there is no record to read: the word at 32 is 256, the word at 48 is
// 1, and the buffer type message follows the type, FLOAT for FP32 and TF16 for FP16.
TEST_F(NpuEngineTest, QualCommTensorWithoutManagerMakesOne)
{
    SetPlatformType(1);
    for (NNDataType type : {NN_DATA_FP32, NN_DATA_FP16}) {
        nnx_test::Reset();
        QualCommNpuEngine engine;
        hilog_test::Capture capture;
        NNTensorBuffer* t = engine.CreateTensorBuffer(1, 3, 4, 5, type);
        ASSERT_NE(t, nullptr);
        std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
        ASSERT_EQ(created.size(), 1u);
        const std::vector<uint8_t>& cfg = created[0].record;
        EXPECT_EQ(At<uint32_t>(cfg, 32), 256u);
        EXPECT_EQ(At<uint32_t>(cfg, 40), kNnx);
        EXPECT_EQ(At<uint32_t>(cfg, 48), 1u);
        // Differs from the load table above: there the byte is 1 together with USERBUFFER_TF16,
        // here it is 1 together with USERBUFFER_FLOAT.
        EXPECT_EQ(cfg[56], type == NN_DATA_FP32 ? 1 : 0);
        EXPECT_EQ(At<void*>(cfg, 64), reinterpret_cast<void*>(&MallocAlign));
        EXPECT_EQ(At<void*>(cfg, 72), reinterpret_cast<void*>(&FreeAlign));
        // The range 0 to 31 is not listed, so the allocator table must be zero in this
        // configuration. Memory is reached through the two function pointers at 64 and 72.
        EXPECT_TRUE(ZeroOutside(cfg, {{32, 4}, {40, 4}, {48, 4}, {56, 1}, {64, 16}}));
        std::vector<nnx_test::Call> ext = nnx_test::CallsOf("NNSendExtMessage");
        ASSERT_EQ(ext.size(), 5u);
        EXPECT_EQ(ext[2].text[1], type == NN_DATA_FP32 ? "USERBUFFER_FLOAT" : "USERBUFFER_TF16");
        std::vector<nnx_test::Call> tc = nnx_test::CallsOf("NNTensorBufferCreateWithConfig");
        ASSERT_EQ(tc.size(), 1u);
        EXPECT_EQ(At<int32_t>(tc[0].record, 4), 3);
        EXPECT_EQ(At<int32_t>(tc[0].record, 8), 5);
        EXPECT_EQ(At<int32_t>(tc[0].record, 12), 4);
        EXPECT_EQ(At<int32_t>(tc[0].record, 20), static_cast<int32_t>(type));
        EXPECT_EQ(At<uint32_t>(tc[0].record, 24), 1u);
        EXPECT_TRUE(ZeroOutside(tc[0].record, {{0, 16}, {20, 8}}));
        std::vector<std::string> m = Messages(capture);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].rfind("modelManager:0x", 0), 0u);
        /* the tensor memory comes from the host allocator */
        EXPECT_NE(getIBufByAddr(NNTensorBufferGetData(t)), nullptr);
        // Must happen before the loop body ends, because the engine's destructor then destroys the
        // manager that the tensor came from.
        NNTensorBufferDestroy(t);
    }
    nnx_test::FailCall("NNModelManagerCreateWithConfig", 1);
    QualCommNpuEngine engine;
    hilog_test::Capture capture;
    EXPECT_EQ(engine.CreateTensorBuffer(1, 1, 1, 1, NN_DATA_FP32), nullptr);
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Create manager fail."}));
}

TEST_F(NpuEngineTest, DestructionUnloadsAndDestroysTheManager)
{
    {
        NpuEngine engine;
        tagNetWorkParams p = Params("morva_zero_net");
        ASSERT_EQ(engine.Initilize(p), QX_SUCCESS);
        EXPECT_EQ(nnx_test::LiveManagers(), 1);
        // Clears the load calls while the engine is still alive, so that the list read after the
        // scope holds just what the destructor did: unload first, then destroy the manager.
        nnx_test::Reset();
    }
    std::vector<nnx_test::Call> calls = nnx_test::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].function, "NNModelUnload");
    EXPECT_EQ(calls[1].function, "NNModelManagerDestroy");
    EXPECT_EQ(nnx_test::LiveManagers(), 0);
    nnx_test::Reset();
    {
        NpuEngine unused; /* never loaded: nothing to release */
    }
    EXPECT_TRUE(nnx_test::Calls().empty());
}

TEST_F(NpuEngineTest, ModelDescriptionAndShapeTypes)
{
    NpuEngine engine;
    QualCommNpuEngine q;
    NNModelFileDesc d;
    // Filling the record with 0xFF first proves that the method writes all of it. Without this,
    // leftover zeros on the stack could hide a byte that is not set.
    std::memset(&d, 0xFF, sizeof(d));
    engine.SetModelDescriptionCAFFE(d, "a", "/b", NN_FREQ_LOW);
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + sizeof(d));
    EXPECT_EQ(std::string(d.modelName), "a");
    EXPECT_EQ(std::string(d.filePath), "/b");
    EXPECT_EQ(At<uint32_t>(bytes, 24), 0x43414645u);
    EXPECT_EQ(At<uint32_t>(bytes, 28), 1u);
    EXPECT_EQ(At<int32_t>(bytes, 32), 1);
    EXPECT_TRUE(ZeroOutside(bytes, {{0, 16}, {24, 12}}));
    // Left uninitialised on purpose: it can equal d over its whole size only if the platform 1
    // engine also sets every byte.
    NNModelFileDesc e;
    q.SetModelDescriptionCAFFE(e, "a", "/b", NN_FREQ_LOW);
    EXPECT_EQ(std::memcmp(&d, &e, sizeof(d)), 0);

    hilog_test::Capture capture;
    EXPECT_EQ(engine.ConvertToShapeType(0), 0);
    EXPECT_EQ(engine.ConvertToShapeType(1), 1);
    EXPECT_TRUE(Errors(capture).empty());
    // Indexes other than the two accepted ones, negative ones included, fall back to 0 with an
    // error message. The return value alone cannot tell this from a valid index 0.
    EXPECT_EQ(engine.ConvertToShapeType(2), 0);
    EXPECT_EQ(q.ConvertToShapeType(-3), 0);
    EXPECT_EQ(Errors(capture),
              (std::vector<std::string>{"Input index:2 is not supported.", "Input index:-3 is not supported."}));
}

/* ---- worker facility ---- */

struct Worker {
    pthread_t thread{};
    void* result = nullptr;
    void Start(NpuEngine* engine) { ASSERT_EQ(pthread_create(&thread, nullptr, ThreadForCallingNPU, engine), 0); }
    std::string Join()
    {
        pthread_join(thread, &result);
        return result != nullptr ? static_cast<const char*>(result) : "";
    }
};

TEST_F(NpuEngineTest, WorkerRunsQueuedRecordsUntilStopped)
{
    NpuEngine engine;
    tagNetWorkParams p = Params("morva_zero_net");
    ASSERT_EQ(engine.Initilize(p), QX_SUCCESS);
    SynchThread queues;
    // Has to be set before the thread starts, as the worker finds its queues through the engine it
    // is given.
    engine.synchThread = &queues;
    Tensors t{&engine, {}};
    tagNetWorkParams jobs[2] = {};
    for (tagNetWorkParams& j : jobs) {
        j.patchType = 1;
        j.srcTensorNum = 1;
        j.inputTensors[0] = t.Make(1, 256, 256);
        j.outputTensor = t.Make(4, 1, 1);
    }
    hilog_test::Capture capture;
    Worker w;
    w.Start(&engine);
    for (tagNetWorkParams& j : jobs) {
        // The push stores the record's address and raises the semaphore the worker waits on. Patch
        // type 1 is what sends it to the NPU queue.
        EXPECT_EQ(queues.InputQueuePush(&j), 0);
    }
    for (int i = 0; i < 2; ++i) {
        // One count of outSem per finished record. Waiting for both before the extra post below
        // means the queue is empty by then, so that post can only be read as the stop.
        ASSERT_EQ(CheckSemStatus(&queues.outSem), 0);
    }
    ASSERT_EQ(sem_post(&queues.npuSem), 0); /* a post without a record stops the worker */
    EXPECT_EQ(w.Join(), "SUCCESS");
    EXPECT_EQ(queues.outQueue.size(), 2u);
    // The same pointer comes out that went in, in the order of the pushes. It is read after Join,
    // when the worker can no longer change the queue.
    EXPECT_EQ(queues.outQueue[0], &jobs[0]);
    EXPECT_EQ(engine.workerError, 0);
    EXPECT_EQ(nnx_test::CallsOf("NNModelRun").size(), 2u);
    EXPECT_TRUE(HasMessage(capture, "NPU task stop."));
    EXPECT_TRUE(HasMessage(capture, "ptrParams->srcTensorNum:1"));
    EXPECT_TRUE(HasMessage(capture, "Enter ThreadForCallingNPU\n"));
    EXPECT_TRUE(HasMessage(capture, "Exit ThreadForCallingNPU\n"));

    /* Another patch type goes to the second queue. */
    tagNetWorkParams other{};
    other.patchType = 2;
    EXPECT_EQ(queues.InputQueuePush(&other), 0);
    EXPECT_EQ(queues.cpuQueue.size(), 1u);
    EXPECT_EQ(CheckSemStatus(&queues.cpuSem), 0);
}

TEST_F(NpuEngineTest, WorkerFailures)
{
    hilog_test::Capture capture;
    EXPECT_EQ(std::string(static_cast<const char*>(ThreadForCallingNPU(nullptr))), "FAIL");
    EXPECT_TRUE(HasMessage(capture, "npu thread param pointer is NULL"));

    NpuEngine engine;
    tagNetWorkParams p = Params("morva_zero_net");
    ASSERT_EQ(engine.Initilize(p), QX_SUCCESS);
    SynchThread queues;
    engine.synchThread = &queues;
    Tensors t{&engine, {}};
    /* A failed run hands the record on and stops with FAIL. */
    tagNetWorkParams bad{};
    bad.patchType = 1;
    bad.srcTensorNum = 1;
    // The model takes one channel and this tensor has two, so the runtime refuses the run. The
    // -991 in the log is the engine's QX_ERR_NPU_MANAGER.
    bad.inputTensors[0] = t.Make(2, 256, 256);
    bad.outputTensor = t.Make(4, 1, 1);
    Worker w;
    w.Start(&engine);
    ASSERT_EQ(queues.InputQueuePush(&bad), 0);
    EXPECT_EQ(w.Join(), "FAIL");
    EXPECT_EQ(engine.workerError, 1);
    // The record is handed on and outSem raised even though the run failed, so a consumer waiting
    // for this output wakes up at once and can look at workerError.
    ASSERT_EQ(queues.outQueue.size(), 1u);
    EXPECT_EQ(CheckSemStatus(&queues.outSem), 0);
    EXPECT_TRUE(HasMessage(capture, "RunModel in func ThreadForCallingNPU return error, ret = -991"));

    /* A record of another patch type at the front of the NPU queue. */
    engine.workerError = 0;
    tagNetWorkParams wrong{};
    wrong.patchType = 3;
    // Placed in the queue directly, since InputQueuePush sorts by patch type and would not be a
    // sure way to bring a foreign record here. The semaphore then has to be posted by hand as
    // well.
    queues.npuQueue.push_back(&wrong);
    ASSERT_EQ(sem_post(&queues.npuSem), 0);
    Worker w2;
    w2.Start(&engine);
    EXPECT_EQ(w2.Join(), "FAIL");
    EXPECT_EQ(engine.workerError, 1);
    EXPECT_TRUE(HasMessage(capture, "Input patch type error.1"));
    int value = 0;
    sem_getvalue(&queues.npuSem, &value);
    EXPECT_EQ(value, 1); /* re-posted */
}

TEST_F(NpuEngineTest, SemaphoreWaitTimesOut)
{
    sem_t sem;
    sem_init(&sem, 0, 0);
    hilog_test::Capture capture;
    // Nothing posts the semaphore, so this call lasts for the whole timeout and then returns
    // QX_ERR_TENSOR. After the post, the same call takes the count and returns 0.
    EXPECT_EQ(CheckSemStatus(&sem), QX_ERR_TENSOR);
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"sem_timedwait error, pthread will return, semvalue = 0\n"}));
    sem_post(&sem);
    EXPECT_EQ(CheckSemStatus(&sem), 0);
    sem_destroy(&sem);
}

}  // namespace

namespace {

// Creates the missing parent directories one level at a time. For /a/b/c it tries /, then /a, then
// /a/b. Results of mkdir are ignored because existing directories are expected; if one could not
// be made, opening the file fails and the function returns false.
bool WriteFile(const std::string& path, const std::string& text)
{
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd;
    for (size_t p = 1; p != std::string::npos; p = dir.find('/', p + 1)) {
        (void)::mkdir(dir.substr(0, p).c_str(), 0755);
    }
    (void)::mkdir(dir.c_str(), 0755);
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f);
}

/* Runs in a child process of its own, whose sysroot holds a trim-charger flag
 * of 1 (the flag is read once per process). */
int TrimChargerChild()
{
    /* Not through the device path: its root is read once, after the setenv below. */
    const char* sysroot = std::getenv("QUILEX_SYSROOT");
    // The model text is read from the old root now and written below the new one later, because
    // the engine will look for it there.
    std::ifstream model(std::string(sysroot != nullptr ? sysroot : "") + nntest::kModelDir + "morva_zero_net.nnx");
    std::string text((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>());
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nn_trim_XXXXXX";
    const char* root = ::mkdtemp(tmpl);
    // The null check has to stay first: the later operands build a std::string from root, and the
    // short circuit keeps them from running on null.
    if (root == nullptr || text.empty() ||
        !WriteFile(std::string(root) + "/sys/class/zv_power/charger/charge_data/is_trim_charger", "1\n") ||
        !WriteFile(std::string(root) + nntest::kModelDir + "morva_zero_net.nnx", text)) {
        return 2;
    }
    ::setenv("QUILEX_SYSROOT", root, 1);
    nnx_test::Reset();
    hilog_test::Capture capture;
    NpuEngine engine;
    tagNetWorkParams p = Params("morva_zero_net");
    // The return codes 2 to 5 name the step that went wrong, since the parent process sees nothing
    // but the exit status.
    if (engine.Initilize(p) != 0 || !HasMessage(capture, "isTrimCharger:true nnFreq:1")) {
        return 3;
    }
    QualCommNpuEngine q;
    if (q.Initilize(p) != 0) {
        return 4;
    }
    std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
    // The size is tested first so that both indexes exist. With the same charger flag the default
    // engine loads at frequency 1 and the platform 1 engine stays at 4.
    if (loads.size() != 2 || At<int32_t>(loads[0].record, 32) != 1 || At<int32_t>(loads[1].record, 32) != 4) {
        return 5;
    }
    return 0;
}

TEST(NpuEngineTrimCharger, TrimChargerLowersTheDefaultPlatformsFrequency)
{
    // In this style the child runs the test program afresh instead of continuing from a fork of
    // the current state. The flag and the root are read once per process, and earlier tests may
    // already have read them here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(TrimChargerChild()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
