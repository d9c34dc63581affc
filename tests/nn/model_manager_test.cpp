/* The per-shot model manager: background loads and unloads on the task
 * runtime, the load plans of both platform kinds, failures, and the whole
 * path of a shot's first two networks. */
#include "quilex/nn/model_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nn_test_util.h"
#include "quilex/nn/tone_net.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"

namespace {

using nntest::Errors;
using nntest::HasMessage;
using Des = QuilexModelManager::ModelDes;

// Builds a description that the fake runtime can load; a test names just what it varies.
Des Model(const std::string& name, int32_t kind = 0, const std::string& dir = nntest::kModelDir)
{
    Des d;
    d.modelName = name;
    d.modelPath = dir;
    d.suffix = nntest::kSuffix;
    d.kind = kind;
    return d;
}

// Each test runs inside an open session. The session opens after the base fixture is up and closes
// before that is taken down, so it never outlives what the base set up.
class ModelManagerTest : public nntest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(InitSession("Morva2.0"));
    }
    // TearDown also runs when the ASSERT in SetUp failed, so the result of closing the session is
    // ignored.
    void TearDown() override
    {
        (void)UnInitSession();
        EngineTest::TearDown();
    }
};

TEST_F(ModelManagerTest, NewManagerWaitsForNothingAndReleasesNothing)
{
    hilog_test::Capture capture;
    {
        // The inner scope ends the manager's life before the call list is read, so the check that
        // nothing was called covers the destructor too.
        QuilexModelManager m;
        EXPECT_EQ(m.WaitForAsyncTask(), 0);
        EXPECT_EQ(m.GetNpuEnginePtr(), nullptr);
        EXPECT_TRUE(HasMessage(capture, "intThreadRunning:false uinitThreadRunning:false"));
    }
    EXPECT_TRUE(nnx_test::Calls().empty());
    EXPECT_TRUE(Errors(capture).empty());
}

TEST_F(ModelManagerTest, DefaultPlatformLoadsTwoModelsInOneCall)
{
    QuilexModelManager m;
    ASSERT_EQ(m.ModelInitAsync({Model("morva_zero_net"), Model("morva_net1")}), 0);
    // The flag stays set from the start of the task until WaitForAsyncTask, which is why it can be
    // tested here without a race against the background load.
    EXPECT_TRUE(m.intThreadRunning);
    EXPECT_EQ(m.WaitForAsyncTask(), 0);
    EXPECT_FALSE(m.intThreadRunning);
    NpuEngine* engine = m.GetNpuEnginePtr();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->modelNames, (std::vector<std::string>{"morva_zero_net", "morva_net1"}));
    std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
    ASSERT_EQ(loads.size(), 1u);
    // The recorded 2 is the number of models passed, which shows that both went into a single load
    // call.
    EXPECT_EQ(loads[0].values, (std::vector<int64_t>{2}));
    EXPECT_EQ(m.modelList.size(), 2u);

    ASSERT_EQ(m.ModelUnitAsync(), 0);
    EXPECT_EQ(m.WaitForAsyncTask(), 0);
    EXPECT_TRUE(m.modelList.empty());
    // The engine outlives the unload: its name list is emptied, but the pointer taken earlier
    // stays valid and is compared again after the next load.
    EXPECT_TRUE(engine->modelNames.empty());
    EXPECT_EQ(nnx_test::CallsOf("NNModelUnload").size(), 1u);

    /* Network 2 loads into the same engine and manager. */
    ASSERT_EQ(m.ModelInitAsync({Model("morva_net2")}), 0);
    EXPECT_EQ(m.WaitForAsyncTask(), 0);
    EXPECT_EQ(m.GetNpuEnginePtr(), engine);
    EXPECT_EQ(engine->modelNames, (std::vector<std::string>{"morva_net2"}));
    // One creation over both loads proves that the runtime manager was reused, not rebuilt.
    EXPECT_EQ(nnx_test::CallsOf("NNModelManagerCreateWithConfig").size(), 1u);
}

// The joint load applies to exactly two models on platform 0. One or three models there, or two on
// platform 1, must produce one call per model, in list order.
TEST_F(ModelManagerTest, OtherListsLoadOneByOne)
{
    struct Case {
        int platform;
        std::vector<Des> list;
        size_t loads;
    };
    const std::vector<Case> cases = {
        {0, {Model("morva_zero_net")}, 1},
        {0, {Model("morva_zero_net"), Model("morva_net1"), Model("morva_net2")}, 3},
        {1, {Model("morva_zero_net"), Model("morva_net1")}, 2},
    };
    for (const Case& c : cases) {
        SetPlatformType(c.platform);
        // Clears the calls recorded by the previous case, since the counts below start from zero.
        nnx_test::Reset();
        {
            QuilexModelManager m;
            ASSERT_EQ(m.ModelInitAsync(c.list), 0);
            EXPECT_EQ(m.WaitForAsyncTask(), 0);
            std::vector<nnx_test::Call> loads = nnx_test::CallsOf("NNModelLoadFromFiles");
            ASSERT_EQ(loads.size(), c.loads);
            for (size_t i = 0; i < loads.size(); ++i) {
                EXPECT_EQ(loads[i].values, (std::vector<int64_t>{1}));
                EXPECT_EQ(loads[i].text[0], c.list[i].modelName);
            }
            EXPECT_EQ(m.GetNpuEnginePtr()->modelNames.size(), c.list.size());
        }
        /* The destructor unloads and releases the manager. */
        std::vector<nnx_test::Call> all = nnx_test::Calls();
        // Guards the index all.size() - 1 below, which would wrap around for an empty list.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 1].function, "NNModelManagerDestroy");
        EXPECT_EQ(nnx_test::LiveManagers(), 0);
    }
}

// On platform 1, kind 0 must give the value 8, a set byte and TF16 buffers, and kind 1 the value
// 2, a cleared byte and float buffers. The first two are read at fixed offsets from the raw
// configuration record, so a change to that structure's layout has to be followed here.
TEST_F(ModelManagerTest, KindSelectsTheBuffersOnPlatformOne)
{
    SetPlatformType(1);
    for (int32_t kind : {0, 1}) {
        // The manager of the previous round was destroyed at the end of the loop body, so its
        // unload and destroy calls are dropped here too.
        nnx_test::Reset();
        QuilexModelManager m;
        // The synchronous form returns the result of the load itself, so no wait comes before the
        // checks.
        ASSERT_EQ(m.ModelInitSync({Model("morva_zero_net", kind)}), 0);
        std::vector<nnx_test::Call> created = nnx_test::CallsOf("NNModelManagerCreateWithConfig");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(nntest::At<uint32_t>(created[0].record, 32), kind == 1 ? 2u : 8u);
        EXPECT_EQ(created[0].record[56], kind == 1 ? 0 : 1);
        EXPECT_EQ(nnx_test::CallsOf("NNSendExtMessage")[2].text[1],
                  kind == 1 ? "USERBUFFER_FLOAT" : "USERBUFFER_TF16");
        EXPECT_EQ(m.ModelUnitSync(), 0);
        EXPECT_TRUE(m.modelList.empty());
    }
}

TEST_F(ModelManagerTest, FailedLoadStopsTheWalkAndIsReported)
{
    // The second load call is made to fail. The first model is then loaded, the second refused and
    // the third not attempted, which gives the two calls counted below.
    nnx_test::FailCall("NNModelLoadFromFiles", 2);
    hilog_test::Capture capture;
    QuilexModelManager m;
    // Zero says merely that the task was started. The failure of the load itself is reported by
    // WaitForAsyncTask.
    ASSERT_EQ(m.ModelInitAsync({Model("morva_zero_net"), Model("morva_net1"), Model("morva_net2")}), 0);
    EXPECT_EQ(m.WaitForAsyncTask(), QX_ERR_NPU_MANAGER);
    EXPECT_EQ(nnx_test::CallsOf("NNModelLoadFromFiles").size(), 2u);
    EXPECT_EQ(Errors(capture), (std::vector<std::string>{"Initilize LoadFromFiles Fail! ret=7, \n",
                                                         "Initilize is failed. retVal:-991"}));
    /* The first model stays loaded; the list is kept until an unload. */
    EXPECT_EQ(nnx_test::LoadedModels(m.GetNpuEnginePtr()->modelManager),
              (std::vector<std::string>{"morva_zero_net"}));
    EXPECT_EQ(m.modelList.size(), 3u);

    /* A failed two-model load on platform 0. */
    nnx_test::FailCall("NNModelLoadFromFiles", 1);
    QuilexModelManager two;
    ASSERT_EQ(two.ModelInitAsync({Model("morva_zero_net"), Model("missing")}), 0);
    EXPECT_EQ(two.WaitForAsyncTask(), QX_ERR_NPU_MANAGER);
}

// Platform type 2 is rejected before an engine exists. The start still succeeds, the wait returns
// the allocation error, and the runtime must not have been called at all.
TEST_F(ModelManagerTest, EngineThatCannotBeMadeFailsTheLoad)
{
    SetPlatformType(2);
    hilog_test::Capture capture;
    QuilexModelManager m;
    ASSERT_EQ(m.ModelInitAsync({Model("morva_zero_net")}), 0);
    EXPECT_EQ(m.WaitForAsyncTask(), QX_ERR_ALLOC);
    EXPECT_EQ(Errors(capture),
              (std::vector<std::string>{"Platform type(2) is invalid.", "Create npu engine fail."}));
    EXPECT_EQ(m.GetNpuEnginePtr(), nullptr);
    EXPECT_TRUE(nnx_test::Calls().empty());
}

TEST_F(ModelManagerTest, DestructionJoinsQueuedTasks)
{
    // Thread timing varies from round to round, so the destructor meets the task at different
    // stages. Even rounds destroy the manager during the load, odd rounds during the unload.
    for (int round = 0; round < 8; ++round) {
        nnx_test::Reset();
        {
            QuilexModelManager m;
            ASSERT_EQ(m.ModelInitAsync({Model("morva_zero_net"), Model("morva_net1")}), 0);
            if (round % 2 == 1) {
                EXPECT_EQ(m.WaitForAsyncTask(), 0);
                ASSERT_EQ(m.ModelUnitAsync(), 0);
            }
            /* destroyed with a task in flight */
        }
        EXPECT_EQ(nnx_test::LiveManagers(), 0);
        std::vector<nnx_test::Call> all = nnx_test::Calls();
        ASSERT_FALSE(all.empty());
        // The destroy call must come last: a later entry would mean that a task was still using
        // the runtime manager after its release.
        EXPECT_EQ(all.back().function, "NNModelManagerDestroy");
        // A queued load is finished and not dropped, so even rounds that never wait still record
        // one load.
        EXPECT_EQ(nnx_test::CallsOf("NNModelLoadFromFiles").size(), 1u);
    }
}

/* A shot's first networks: the manager loads the zero network and network 1
 * in the background, the zero network then runs on a second thread beside
 * network 1, both through the tone network interface on the one engine. */
TEST_F(ModelManagerTest, ZeroNetworkAndNetworkOneThroughTheManager)
{
    for (int platform : {0, 1}) {
        SetPlatformType(platform);
        nnx_test::Reset();
        QuilexModelManager m;
        ASSERT_EQ(m.ModelInitAsync({Model("morva_zero_net"), Model("morva_net1")}), 0);
        // This must be checked before the thread starts, because an ASSERT that returned while a
        // std::thread was still joinable would end the program.
        ASSERT_EQ(m.WaitForAsyncTask(), 0);

        std::vector<half> guide(256 * 256, static_cast<half>(0.4f));
        // The network is expected to write zeros, so the 7.0 start value distinguishes a real
        // result from an untouched buffer.
        std::vector<half> curve(4, static_cast<half>(7.0f));
        int zeroStatus = -1;
        // The lambda captures by reference, so guide, curve, zeroStatus and m must outlive the
        // thread; the join below ensures that.
        std::thread zero([&] {
            QuilexHandel h;
            h.engine = m.GetNpuEnginePtr();
            // Both handles use the engine that belongs to m, so neither may release it: the other
            // network may be running on it, and m still unloads it at the end.
            h.engineBorrowed = true;
            h.modelName = "morva_zero_net";
            h.modelPath = nntest::kModelDir;
            h.suffix = nntest::kSuffix;
            nntest::ZeroNetShapes(h);
            zeroStatus = ToneTransferSingleInputModel(guide.data(), curve.data(), h);
        });

        std::vector<half> input(512 * 512 * 8, static_cast<half>(0.25f));
        std::vector<half> grid(16 * 16 * 12 * 8, static_cast<half>(-1.0f));
        int net1Status;
        {
            QuilexHandel h;
            h.engine = m.GetNpuEnginePtr();
            h.engineBorrowed = true;
            h.modelName = "morva_net1";
            h.modelPath = nntest::kModelDir;
            h.suffix = nntest::kSuffix;
            h.inCh1 = 8;
            h.inHeight1 = 512;
            h.inWidth1 = 512;
            // 96 output channels are the 12 channels of 8 bins checked below; with 16 x 16 cells
            // this matches the size of grid.
            h.outCh = 96;
            h.outHeight = 16;
            h.outWidth = 16;
            net1Status = ToneTransferSingleInputModel(input.data(), grid.data(), h);
        }
        // zeroStatus and curve are written by the other thread and may be read only after this
        // join.
        zero.join();
        EXPECT_EQ(net1Status, 0);
        EXPECT_EQ(zeroStatus, 0);
        EXPECT_EQ(std::vector<float>(curve.begin(), curve.end()), (std::vector<float>{0, 0, 0, 0}));
        /* The identity grid: cell c, channel k, bin j at ((c * 12) + k) * 8 + j. */
        for (int c = 0; c < 256; ++c) {
            for (int k = 0; k < 12; ++k) {
                float want = (k == 0 || k == 4 || k == 8) ? 1.0f : 0.0f;
                for (int j = 0; j < 8; ++j) {
                    // For cell 1, channel 4 and bin 2 the index is (12 + 4) * 8 + 2 = 130, and the
                    // value there must be 1. The -1 start value matches neither expected number.
                    ASSERT_EQ(static_cast<float>(grid[(c * 12 + k) * 8 + j]), want) << platform << " " << c;
                }
            }
        }
        EXPECT_EQ(nnx_test::CallsOf("NNModelRun").size(), 2u);
        ASSERT_EQ(m.ModelUnitAsync(), 0);
        EXPECT_EQ(m.WaitForAsyncTask(), 0);
        EXPECT_TRUE(m.GetNpuEnginePtr()->modelNames.empty());
    }
}

}  // namespace
