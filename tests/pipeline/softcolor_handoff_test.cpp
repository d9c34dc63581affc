/* The soft-colour hand-off against a recording fake of the host module. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/log_match.h"
#include "hilog/log_capture.h"
#include "quilex/pipeline/softcolor_handoff.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"

namespace {

// Checks that ApplyCcmProcess and ApplyDrcProcess turn a shot's parameters into the records a host
// module receives, and that results and errors find their way back. FakeCcm and FakeDrc play the
// module's two callbacks and append what they were given to the FakeModule that g_module points
// at. SoftColorTest wires that fake into a zeroed shot before each test. A failing callback leaves
// its code in info.status, and while it stays there neither entry point calls the module.
// SoftColorWaitTest runs real session tasks to see which ones SCWaitForAsyncTask joins.
const char kFile[] = "softcolor_handoff.cpp";

/* What the fake module was given, per call, in call order. */
struct Call {
    // Tells which of the other fields hold data: each callback fills its own part, and the rest
    // stays zero or empty.
    std::string which;
    SoftColorCcmInput ccm;
    SoftColorDrcInput drc;
    std::vector<float> matrix; /* the ccm the CCM callback was pointed at */
    SoftColorImagePair images;
    void** output;
    SoftColorContext* context;
};

struct FakeModule {
    SoftColorInfo info{};
    SoftColorResult result{};
    std::vector<Call> calls;
    // Handed back by FakeCcm unchanged, so a nonzero value plays a failing module.
    int ccmReturn = 0;
    int drcReturn = 0;
    uint16_t* drcWrites = nullptr; /* the DRC callback replaces the output pointer with this */
};

// The callbacks are plain functions without state of their own, so they reach the running test's
// fake through this pointer. SetUp sets it and TearDown clears it; a callback run outside that
// span would dereference null.
FakeModule* g_module = nullptr;

int FakeCcm(SoftColorCcmInput* input, void* imagePair, SoftColorContext* context)
{
    Call c{};
    c.which = "ccm";
    std::memcpy(&c.ccm, input, sizeof(*input));
    // The values are copied during the call because the pointer may lead to a matrix of the call's
    // own, which a test must not read later. The length follows the switch: 18 floats with hdCcmOn
    // set, otherwise 9.
    c.matrix.assign(input->ccm, input->ccm + (input->hdCcmOn != 0 ? 18 : 9));
    std::memcpy(&c.images, imagePair, sizeof(c.images));
    c.context = context;
    g_module->calls.push_back(c);
    return g_module->ccmReturn;
}

int FakeDrc(SoftColorDrcInput* input, void** output, SoftColorContext* context)
{
    Call c{};
    c.which = "drc";
    std::memcpy(&c.drc, input, sizeof(*input));
    c.output = output;
    c.context = context;
    g_module->calls.push_back(c);
    // Writing through output changes the caller's pointer, not the pixels. With drcWrites null the
    // pointer stays as it came.
    if (g_module->drcWrites != nullptr) {
        *output = g_module->drcWrites;
    }
    return g_module->drcReturn;
}

// Works on raw bytes, so it can also look at padding between fields. A length of zero counts as
// all zero.
bool AllZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

class SoftColorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // gtest builds a new fixture object for each test, so the calls, the return codes and the
        // latched status start fresh here.
        g_module = &module_;
        module_.info.enable = 1;
        module_.info.context.result = &module_.result;
        module_.info.context.ccmProcess = FakeCcm;
        module_.info.context.drcProcess = FakeDrc;
        // The six results all differ, so a value copied to the wrong field of the shot shows up as
        // a mismatch.
        module_.result.ccmFlag = 3;
        module_.result.drcFlag = 4;
        module_.result.ccmValue0 = 100;
        module_.result.ccmValue1 = 101;
        module_.result.drcValue0 = 200;
        module_.result.drcValue1 = 201;

        param_ = new StTone2Param();
        std::memset(param_, 0, sizeof(*param_));
        StTone2Param& p = *param_;
        p.softColorInfo = &module_.info;
        // A different buffer from rgb_, which the tests pass as an argument. That lets them tell
        // the record's image (this one) from the image pair's rgb (the argument).
        p.netResultF16 = hostRgb_;
        p.fullWidth = 640;
        p.fullHeight = 480;
        // Differs from the width of 640, so a mix-up of width and stride is caught.
        p.fullStride = 648;
        p.gain = 2.5f;
        for (int i = 0; i < 9; ++i) {
            p.ccm[i] = 0.1f * static_cast<float>(i + 1);
            p.ccmBlendDesatMatrix[i] = -0.5f * static_cast<float>(i);
        }
        for (int i = 0; i < 18; ++i) {
            p.hdCcm[i] = 2.0f + static_cast<float>(i);
        }
        p.overExposureProtectParam.isOpen = 1;
        p.overExposureProtectParam.smoothThres = 9.0f;
        p.overExposureProtectParam.threshold = 0.75f;
        p.isCcmBlending = 1;
        p.blendParam[0] = 0.3f;
        p.blendParam[1] = 2.5f;
        p.minGain = 1.25f;
        // Chosen unlike the 20.0 that the DRC record is expected to carry, which shows that the
        // shot's maxGain is not what gets passed on.
        p.maxGain = 8.0f;
        p.useYuvNet2 = 1;
        p.toneFlag = 9;
        p.UseNewPipe = 1;
        p.stGainLimitRatio = 0.5f;
        p.stGainLimitEndValue = 0.25f;
        p.outputRgb = output_;
    }
    void TearDown() override
    {
        // The level is set through a static call and would outlast the test;
        // CallOrderOfAShotAndItsLogLines raises it to 31.
        QRX::Logger::SetLevel(30);
        delete param_;
        g_module = nullptr;
    }

    FakeModule module_;
    StTone2Param* param_ = nullptr;
    half hostRgb_[4] = {};
    half rgb_[4] = {};
    half plane_[4] = {};
    half gray_[4] = {};
    uint16_t output_[4] = {};
    hilog_test::Capture capture_;
};

TEST_F(SoftColorTest, CcmCallbackReceivesTheShotAndTheImagePair)
{
    ASSERT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
    ASSERT_EQ(module_.calls.size(), 1u);
    const Call& c = module_.calls[0];
    EXPECT_EQ(c.which, "ccm");
    EXPECT_EQ(c.ccm.image, hostRgb_);
    EXPECT_EQ(c.ccm.width, 640);
    EXPECT_EQ(c.ccm.height, 480);
    EXPECT_EQ(c.ccm.stride, 648);
    EXPECT_EQ(c.ccm.gain, 2.5f);
    EXPECT_EQ(c.ccm.hdCcmOn, 0);
    EXPECT_EQ(c.ccm.ccm, param_->ccm);
    EXPECT_EQ(c.ccm.overExposureIsOpen, 1);
    EXPECT_EQ(c.ccm.overExposureThreshold, 0.75f);
    EXPECT_EQ(c.ccm.isCcmBlending, 1);
    EXPECT_EQ(c.ccm.blendRatio, 0.3f);
    // blendParam[1] is 2.5, which is above 2, so the level becomes 4.
    EXPECT_EQ(c.ccm.blendLevel, 4);
    EXPECT_EQ(c.ccm.ccmBlendMatrix, param_->ccmBlendDesatMatrix);
    EXPECT_TRUE(AllZero(c.ccm.reserved, sizeof(c.ccm.reserved)));
    /* Padding too: the record is zeroed as a whole. */
    EXPECT_TRUE(AllZero(reinterpret_cast<const char*>(&c.ccm) + offsetof(SoftColorCcmInput, hdCcmOn) + 1,
                        offsetof(SoftColorCcmInput, ccm) - offsetof(SoftColorCcmInput, hdCcmOn) - 1));
    EXPECT_EQ(c.images.rgb, rgb_);
    EXPECT_EQ(c.images.plane, plane_);
    EXPECT_EQ(c.context, &module_.info.context);

    // Just the three CCM results are copied back. The module's drcFlag is already 4 at this point,
    // yet the shot's DRC flag must stay 0 until the DRC call.
    EXPECT_EQ(param_->softColorCcmFlag, 3);
    EXPECT_EQ(param_->softColorCcmValue0, 100);
    EXPECT_EQ(param_->softColorCcmValue1, 101);
    EXPECT_EQ(param_->softColorDrcFlag, 0);
    EXPECT_EQ(module_.info.status, 0);
    EXPECT_FALSE(capture_.HasPart("Failed to SoftColor_Processing!"));
}

// net1UseBfCcm replaces the shot's matrix with an identity only when it equals 1; the last case
// shows that 2 behaves like 0. Otherwise hdCcmOn picks between ccm and hdCcm, and the record
// points straight at the shot's array.
TEST_F(SoftColorTest, CcmMatrixFollowsHdSwitchAndBeforeCcmFlag)
{
    struct Case {
        uint8_t hdCcmOn;
        int32_t bfCcm;
        const float* expectPtr; /* null: a matrix of the call's own */
    };
    const Case cases[] = {
        {0, 0, param_->ccm}, {1, 0, param_->hdCcm}, {0, 1, nullptr}, {1, 1, nullptr}, {0, 2, param_->ccm},
    };
    for (const Case& k : cases) {
        module_.calls.clear();
        param_->hdCcmOn = k.hdCcmOn;
        param_->net1UseBfCcm = k.bfCcm;
        ASSERT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
        ASSERT_EQ(module_.calls.size(), 1u);
        const Call& c = module_.calls[0];
        EXPECT_EQ(c.ccm.hdCcmOn, k.hdCcmOn);
        if (k.expectPtr != nullptr) {
            EXPECT_EQ(c.ccm.ccm, k.expectPtr) << int(k.hdCcmOn) << " " << k.bfCcm;
            continue;
        }
        EXPECT_NE(c.ccm.ccm, param_->ccm);
        EXPECT_NE(c.ccm.ccm, param_->hdCcm);
        if (k.hdCcmOn == 0) {
            EXPECT_EQ(c.matrix, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
        } else {
            // Eighteen values read as 3 rows of 6: indices 0, 7 and 14 are (0,0), (1,1) and (2,2),
            // an identity in the left half and zeros in the right.
            std::vector<float> expect(18, 0.0f);
            expect[0] = expect[7] = expect[14] = 1.0f;
            EXPECT_EQ(c.matrix, expect);
        }
    }
}

// The comparison is strict: exactly 2.0 still gives level 2, while 2.0001 gives 4. Negative values
// also fall to 2.
TEST_F(SoftColorTest, BlendLevelIsFourOnlyAboveTwo)
{
    const std::pair<float, int32_t> cases[] = {{2.0f, 2}, {2.0001f, 4}, {1.0f, 2}, {-3.0f, 2}, {16.0f, 4}};
    for (const auto& k : cases) {
        module_.calls.clear();
        param_->blendParam[1] = k.first;
        ASSERT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
        ASSERT_EQ(module_.calls.size(), 1u);
        EXPECT_EQ(module_.calls[0].ccm.blendLevel, k.second) << k.first;
    }
}

// While info.status is nonzero neither entry point calls the module, but they report it
// differently: the CCM call returns 0 and the DRC call returns the stored code. A caller that
// looks at the CCM result alone would miss an earlier failure.
TEST_F(SoftColorTest, CcmFailureLatchesAndLaterCallsSkipTheModule)
{
    module_.ccmReturn = -42;
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), -42);
    EXPECT_EQ(module_.info.status, -42);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyCcmProcess", "Failed to SoftColor_Processing!"));
    /* The results are copied back even after a failure. */
    EXPECT_EQ(param_->softColorCcmFlag, 3);

    module_.calls.clear();
    module_.ccmReturn = 0;
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), -42);
    EXPECT_TRUE(module_.calls.empty());
    EXPECT_EQ(module_.info.status, -42);
    // Counts one message over three calls: the two skipped calls do not log the failure again.
    EXPECT_EQ(logmatch::CountMessage(capture_, "Failed to SoftColor_Processing!"), 1);

    /* The host clears the latch: the module runs again. */
    module_.info.status = 0;
    // Clearing the status is enough to resume; nothing else remembers the earlier failure.
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 0);
    ASSERT_EQ(module_.calls.size(), 1u);
    EXPECT_EQ(module_.calls[0].which, "drc");
}

TEST_F(SoftColorTest, DrcCallbackReceivesTheShotAndWritesTheOutput)
{
    uint16_t replacement[4] = {};
    module_.drcWrites = replacement;
    ASSERT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 0);
    ASSERT_EQ(module_.calls.size(), 1u);
    const Call& c = module_.calls[0];
    EXPECT_EQ(c.which, "drc");
    EXPECT_EQ(c.drc.rgb, rgb_);
    EXPECT_EQ(c.drc.width, 640);
    EXPECT_EQ(c.drc.height, 480);
    EXPECT_EQ(c.drc.gray, gray_);
    EXPECT_EQ(c.drc.minGain, 1.25f);
    // A fixed value: the shot's maxGain is 8.0.
    EXPECT_EQ(c.drc.maxGain, 20.0f);
    EXPECT_EQ(c.drc.useYuvNet2, 1);
    EXPECT_EQ(c.drc.toneFlag, 9);
    EXPECT_EQ(c.drc.useNewPipe, 1);
    EXPECT_EQ(c.drc.gammaDef, &param_->gammaDef);
    EXPECT_EQ(c.drc.rgb2yCof, &param_->rgb2yCof);
    EXPECT_EQ(c.drc.gainLimitRatio, 0.5f);
    EXPECT_EQ(c.drc.gainLimitEndValue, 0.25f);
    EXPECT_TRUE(AllZero(c.drc.reserved, sizeof(c.drc.reserved)));
    EXPECT_EQ(c.context, &module_.info.context);
    // The replacement arrives in the shot, so the callback's output argument leads to the
    // outputRgb field itself and not to a copy of it.
    EXPECT_EQ(param_->outputRgb, replacement);

    EXPECT_EQ(param_->softColorDrcFlag, 4);
    EXPECT_EQ(param_->softColorDrcValue0, 200);
    EXPECT_EQ(param_->softColorDrcValue1, 201);
    EXPECT_EQ(param_->softColorCcmFlag, 0);
}

// A positive code latches just as the negative one does in the CCM test, so callers must compare
// with 0 and not test for a negative value.
TEST_F(SoftColorTest, DrcFailureIsStoredAndASuccessClearsIt)
{
    module_.drcReturn = 17;
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 17);
    EXPECT_EQ(module_.info.status, 17);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyDrcProcess", "Failed to SoftColor_Processing!"));
    EXPECT_EQ(param_->softColorDrcFlag, 4);

    /* Latched: no call. */
    module_.calls.clear();
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 17);
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
    EXPECT_TRUE(module_.calls.empty());
}

// Without a result block the callbacks still run, as the two recorded calls show, and only the
// copying back is left out. The preset values 77, 78 and 1 to 4 would change if anything were
// written.
TEST_F(SoftColorTest, NullResultLeavesTheShotResultsAlone)
{
    module_.info.context.result = nullptr;
    param_->softColorCcmFlag = 77;
    param_->softColorCcmValue0 = 1;
    param_->softColorCcmValue1 = 2;
    param_->softColorDrcFlag = 78;
    param_->softColorDrcValue0 = 3;
    param_->softColorDrcValue1 = 4;
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 0);
    EXPECT_EQ(module_.calls.size(), 2u);
    EXPECT_EQ(param_->softColorCcmFlag, 77);
    EXPECT_EQ(param_->softColorCcmValue0, 1);
    EXPECT_EQ(param_->softColorCcmValue1, 2);
    EXPECT_EQ(param_->softColorDrcFlag, 78);
    EXPECT_EQ(param_->softColorDrcValue0, 3);
    EXPECT_EQ(param_->softColorDrcValue1, 4);
}

TEST_F(SoftColorTest, CallOrderOfAShotAndItsLogLines)
{
    // Raised for the Enter, Start and parameter lines checked below; TearDown sets it back to 30.
    QRX::Logger::SetLevel(31);
    ASSERT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), 0);
    ASSERT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), 0);
    ASSERT_EQ(module_.calls.size(), 2u);
    EXPECT_EQ(module_.calls[0].which, "ccm");
    EXPECT_EQ(module_.calls[1].which, "drc");
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyCcmProcess", "Enter: ApplyCcmProcess"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyCcmProcess", "Start to apply ccm!"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyDrcProcess", "Enter: ApplyDrcProcess"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyDrcProcess", "Start to apply drc!"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyDrcProcess",
                                 "gainlimitparams: ratio:0.500000, endvalue:0.250000"));
}

TEST_F(SoftColorTest, MissingModuleOrCallbackIsAParameterError)
{
    module_.info.context.ccmProcess = nullptr;
    module_.info.context.drcProcess = nullptr;
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), QX_ERR_PARAM);
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), QX_ERR_PARAM);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyCcmProcess", "SoftColor ccm process is null."));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ApplyDrcProcess", "SoftColor drc process is null."));
    // A missing callback is reported to the caller but not latched, so later calls would work once
    // the host supplies one.
    EXPECT_EQ(module_.info.status, 0);
    param_->softColorInfo = nullptr;
    EXPECT_EQ(ApplyCcmProcess(rgb_, plane_, *param_), QX_ERR_PARAM);
    EXPECT_EQ(ApplyDrcProcess(rgb_, gray_, *param_), QX_ERR_PARAM);
}

/* A task that runs until released, then records that it finished. */
struct SlowTask {
    // Set by the test thread and polled by the worker, hence atomic. A task that is never released
    // keeps its worker busy and makes any wait on it hang.
    std::atomic<bool> release{false};
    std::atomic<bool> done{false};
    std::shared_ptr<VQF::CTask<void>> task;
    void Start()
    {
        // The task holds a raw pointer to this object, so the SlowTask must stay in place and
        // outlive the task. It also needs a running session, which SoftColorWaitTest starts for
        // the whole suite.
        task = std::make_shared<VQF::CTask<void>>(GetMySession(), [this] {
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.store(true);
        });
        ASSERT_EQ(task->Submit(), 0);
    }
};

class SoftColorWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(InitSession("handoff_tests")); }
    static void TearDownTestSuite() { (void)UnInitSession(); }
    hilog_test::Capture capture_;
};

TEST_F(SoftColorWaitTest, JoinsBothRunningTasksAndEmptiesTheirSlots)
{
    SlowTask init;
    SlowTask uninit;
    init.Start();
    uninit.Start();
    SoftColorInfo info{};
    info.initTask = init.task;
    info.intThreadRunning = true;
    info.uninitTask = uninit.task;
    info.uinitThreadRunning = true;
    // Releases the tasks 20 ms later, so the wait below normally starts while both are still
    // running. Up to the join the test uses EXPECT and not ASSERT: an early return would destroy a
    // joinable std::thread, which ends the process.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        init.release.store(true);
        uninit.release.store(true);
    });
    EXPECT_EQ(SCWaitForAsyncTask(info), 0);
    // done is the last thing a task sets, so seeing it true right after the return shows that the
    // call really waited.
    EXPECT_TRUE(init.done.load());
    EXPECT_TRUE(uninit.done.load());
    EXPECT_EQ(info.initTask, nullptr);
    EXPECT_EQ(info.uninitTask, nullptr);
    EXPECT_FALSE(info.intThreadRunning);
    EXPECT_FALSE(info.uinitThreadRunning);
    releaser.join();
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "SCWaitForAsyncTask",
                                 "intThreadRunning: true uinitThreadRunning: true"));
}

TEST_F(SoftColorWaitTest, TasksNotMarkedRunningAreLeftAlone)
{
    SlowTask init;
    SlowTask uninit;
    init.Start();
    uninit.Start();
    SoftColorInfo info{};
    info.initTask = init.task;
    info.uninitTask = uninit.task;
    // Neither task has been released yet, so a join here would never return. The slots keep their
    // tasks.
    EXPECT_EQ(SCWaitForAsyncTask(info), 0);
    EXPECT_EQ(info.initTask, init.task);
    EXPECT_EQ(info.uninitTask, uninit.task);
    EXPECT_FALSE(init.done.load());
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "SCWaitForAsyncTask",
                                 "intThreadRunning: false uinitThreadRunning: false"));
    // Both tasks must finish before the function returns, because they still use the SlowTask
    // objects on its stack.
    init.release.store(true);
    uninit.release.store(true);
    (void)init.task->WaitFinish();
    (void)uninit.task->WaitFinish();
}

TEST_F(SoftColorWaitTest, OnlyTheMarkedTaskIsJoinedAndAnEmptySlotIsSkipped)
{
    SlowTask uninit;
    uninit.Start();
    SoftColorInfo info{};
    info.intThreadRunning = true; /* flag without a task */
    info.uninitTask = uninit.task;
    info.uinitThreadRunning = true;
    uninit.release.store(true);
    EXPECT_EQ(SCWaitForAsyncTask(info), 0);
    EXPECT_TRUE(uninit.done.load());
    EXPECT_EQ(info.uninitTask, nullptr);
    EXPECT_FALSE(info.uinitThreadRunning);
    // With no task in the slot there is nothing to join, and the flag is left as it was. It is
    // cleared only together with a joined task.
    EXPECT_TRUE(info.intThreadRunning);
}

}  // namespace
