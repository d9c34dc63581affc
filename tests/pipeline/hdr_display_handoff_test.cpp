/* The HDR-display hand-off against a recording fake of the host module. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "engine/log_match.h"
#include "quilex/pipeline/hdr_display_handoff.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {

// Runs the hand-off with a fake in place of the host's module function and checks what that
// function would receive. The fixture builds a shot record that points at the module's info, the
// block to fill and the metadata. ProcessHighDisplay fills the block from the record, calls the
// function through the info and leaves its return value in lastResult. The fake reaches the
// running test through two globals, so SetUp must set them before a call is made. The block starts
// with a known byte pattern, which shows which bytes the hand-off wrote.
const char kFile[] = "hdr_display_handoff.cpp";
constexpr unsigned char kFill = 0xCD;

struct ProcessCall {
    HdrDisplayHandler* handler;
    HdrDisplayMeta* meta;
    // Snapshot of the block at the moment of the call, so later writes to the same block cannot
    // alter what is checked.
    HdrDisplayHandler copy;
};

// The module is called through a plain function pointer that carries no test state, hence the
// globals. This one is valid only between SetUp and TearDown, and FakeProcess dereferences it
// unchecked.
std::vector<ProcessCall>* g_calls = nullptr;
int g_processReturn = 0;

int FakeProcess(HdrDisplayHandler* handler, HdrDisplayMeta* meta)
{
    ProcessCall c{handler, meta, {}};
    std::memcpy(&c.copy, handler, sizeof(c.copy));
    g_calls->push_back(c);
    return g_processReturn;
}

class HdrDisplayTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        g_calls = &calls_;
        g_processReturn = 0;
        std::memset(&handler_, kFill, sizeof(handler_));
        // With enable and loaded both non-zero the module is called; the tests that expect no call
        // change one condition at a time or in pairs.
        info_.enable = 1;
        info_.loaded = 1;
        info_.process = FakeProcess;
        info_.hdrDisInfoValue = 55;
        meta_.data = &metaData_;
        mask_.skinMaskValid = 1;

        param_ = new StTone2Param();
        // Zeroing also leaves hdrDisplayOff at 0, the value with which the hand-off runs.
        std::memset(param_, 0, sizeof(*param_));
        StTone2Param& p = *param_;
        p.hdrDisInfo = &info_;
        p.hdrDisplayHandler = &handler_;
        p.hdrDisplayMeta = &meta_;
        p.maskInfo = &mask_;
        p.fullWidth = 64;
        p.fullHeight = 32;
        // Wider than the 64-pixel width, so a block that received the width as its stride would
        // fail the check.
        p.fullStride = 72;
        p.gain = 2.0f;
        p.lightLevDivisor = 7;
        p.iso = 800;
        p.reAeRatio = 1.5f;
        p.minGain = 4.0f;
        p.maxGain = 32.0f;
        p.hdrDisplayHostValue1 = 11;
        p.hdrDisplayHostValue2 = 22;
        p.aeLv = 333;

        // The planes come from MallocAlign because getIBufByAddr finds a buffer descriptor for
        // such addresses; ordinary vectors give null, as a later test checks.
        rgb_ = static_cast<half*>(MallocAlign(64 * 32 * 3 * sizeof(half)));
        gray_ = static_cast<half*>(MallocAlign(64 * 32 * sizeof(half)));
        layer_ = static_cast<half*>(MallocAlign(64 * 32));
        ASSERT_NE(rgb_, nullptr);
        ASSERT_NE(gray_, nullptr);
        ASSERT_NE(layer_, nullptr);
        p.hdrDisplayBuf = layer_;
    }
    void TearDown() override
    {
        FreeAlign(rgb_);
        FreeAlign(gray_);
        FreeAlign(layer_);
        delete param_;
        g_calls = nullptr;
        // One test raises the level to 31; without this the change would carry over to the tests
        // that follow.
        QRX::Logger::SetLevel(30);
        AllocatorTest::TearDown();
    }
    // Compares the whole block with the fill pattern, so a single byte written with another value,
    // zero included, makes it false.
    bool HandlerUntouched() const
    {
        HdrDisplayHandler ref;
        std::memset(&ref, kFill, sizeof(ref));
        return std::memcmp(&ref, &handler_, sizeof(ref)) == 0;
    }

    std::vector<ProcessCall> calls_;
    HdrDisInfo info_{};
    HdrDisplayHandler handler_;
    HdrDisplayMeta meta_{};
    // Only its address matters here: the hand-off is skipped when the metadata's data pointer is
    // null.
    int metaData_ = 0;
    StTone2MaskInfo mask_{};
    StTone2Param* param_ = nullptr;
    half* rgb_ = nullptr;
    half* gray_ = nullptr;
    half* layer_ = nullptr;
};

TEST_F(HdrDisplayTest, FillsEveryFieldOfTheBlockAndCallsTheModuleOnce)
{
    QRX::Logger::SetLevel(31);
    ProcessHighDisplay(*param_, rgb_, gray_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].handler, &handler_);
    EXPECT_EQ(calls_[0].meta, &meta_);
    const HdrDisplayHandler& h = calls_[0].copy;
    EXPECT_STREQ(h.configPath, "/odm/etc/camera/hdrdisplay/");
    EXPECT_EQ(h.memAllocator, GetMemAllocator());
    EXPECT_NE(h.memAllocator, nullptr);
    EXPECT_EQ(h.width, 64);
    EXPECT_EQ(h.height, 32);
    EXPECT_EQ(h.stride, 72);
    EXPECT_EQ(h.hdrDisplayInfo.netInputRGB, rgb_);
    EXPECT_EQ(h.hdrDisplayInfo.netInputIbuf, getIBufByAddr(rgb_));
    // The equality above would also hold if both lookups gave null, so the descriptor is checked
    // separately.
    EXPECT_NE(h.hdrDisplayInfo.netInputIbuf, nullptr);
    EXPECT_EQ(h.gain, 2.0f);
    EXPECT_EQ(h.lightLevDivisor, 7);
    EXPECT_EQ(h.iso, 800);
    EXPECT_EQ(h.reAeRatio, 1.5f);
    EXPECT_EQ(h.layerBuf, layer_);
    EXPECT_EQ(h.layerIbuf, getIBufByAddr(layer_));
    EXPECT_NE(h.layerIbuf, nullptr);
    // The gain limits are not plain copies: the record holds 4 and 32, while the block must hold
    // 0.25 and 4.
    EXPECT_EQ(h.minGain, 0.25f);
    EXPECT_EQ(h.maxGain, 4.0f);
    EXPECT_EQ(h.constantOne, 1);
    EXPECT_EQ(h.hostValue1, 11);
    EXPECT_EQ(h.aeLv, 333);
    // These bytes were 0xCD before the call, so reading 0 proves that they were written.
    for (unsigned char b : h.zero) {
        EXPECT_EQ(b, 0);
    }
    // The fill must survive here: clearing the whole block before filling it would break this.
    for (unsigned char b : h.notWritten) {
        EXPECT_EQ(b, kFill);
    }
    EXPECT_EQ(h.grayPlane, gray_);
    EXPECT_EQ(h.grayIbuf, getIBufByAddr(gray_));
    EXPECT_NE(h.grayIbuf, nullptr);
    EXPECT_EQ(h.hostValue2, 22);
    EXPECT_EQ(h.skinMaskValid, 1);
    EXPECT_EQ(h.hdrDisInfoValue, 55);
    EXPECT_EQ(info_.lastResult, 0);

    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ProcessHighDisplay", "Run ProcessHighDisplay."));
    char line[128];
    std::snprintf(line, sizeof(line), "hdrDisHandler.hdrDisplayInfo.netInputRGB : %p netInputIbuf:%p",
                  static_cast<void*>(rgb_), static_cast<void*>(getIBufByAddr(rgb_)));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "HdrDisToneConstruct", line));
    std::snprintf(line, sizeof(line), "hdrDisHandler.memAllocator : %p", static_cast<void*>(GetMemAllocator()));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "HdrDisToneConstruct", line));
    EXPECT_FALSE(capture_.HasPart("RunHighDisplay quilex error"));
}

// The skip comes before the block is filled, so the pattern from SetUp lasts through all four
// cases without being renewed. Any non-zero switch value tried, 1 or 255, turns the hand-off off.
TEST_F(HdrDisplayTest, SkippedWithoutMetaOrWhenSwitchedOff)
{
    struct Case {
        const char* name;
        bool nullMeta;
        bool nullData;
        uint8_t off;
    };
    const Case cases[] = {{"off", false, false, 1}, {"off 255", false, false, 255}, {"no meta", true, false, 0},
                          {"meta without data", false, true, 0}};
    for (const Case& k : cases) {
        param_->hdrDisplayMeta = k.nullMeta ? nullptr : &meta_;
        meta_.data = k.nullData ? nullptr : &metaData_;
        param_->hdrDisplayOff = k.off;
        ProcessHighDisplay(*param_, rgb_, gray_);
        EXPECT_TRUE(calls_.empty()) << k.name;
        EXPECT_TRUE(HandlerUntouched()) << k.name;
    }
    EXPECT_FALSE(capture_.HasPart("RunHighDisplay quilex error"));
}

// The error line follows the stored lastResult and not a fresh call. With enable 0 and lastResult
// -5 nothing is called, -5 stays and one line is logged; with lastResult 0 there is none.
TEST_F(HdrDisplayTest, ModuleOffOrNotLoadedIsNotCalledAndAStaleFailureIsLoggedAgain)
{
    struct Case {
        int32_t enable;
        uint8_t loaded;
        int32_t lastResult;
        int errorLines;
    };
    const Case cases[] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, -5, 1}, {1, 0, 9, 1}};
    for (const Case& k : cases) {
        // Drops the lines of the previous case, so the count below belongs to this case alone.
        capture_.Clear();
        info_.enable = k.enable;
        info_.loaded = k.loaded;
        info_.lastResult = k.lastResult;
        ProcessHighDisplay(*param_, rgb_, gray_);
        EXPECT_TRUE(calls_.empty());
        EXPECT_EQ(info_.lastResult, k.lastResult);
        EXPECT_EQ(logmatch::CountMessage(capture_, "RunHighDisplay quilex error"), k.errorLines)
            << k.enable << " " << int(k.loaded) << " " << k.lastResult;
        /* The block is still rewritten. */
        EXPECT_EQ(handler_.width, 64);
    }
}

TEST_F(HdrDisplayTest, ModuleFailureIsLoggedAndKept)
{
    g_processReturn = -7;
    ProcessHighDisplay(*param_, rgb_, gray_);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(info_.lastResult, -7);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ProcessHighDisplay", "RunHighDisplay quilex error"));
    // Called directly, HdrDisProcess returns the module's value as well as storing it. The next
    // success overwrites -7 with 0, so a failure does not stick once the module runs again.
    EXPECT_EQ(HdrDisProcess(&info_, &handler_, &meta_), -7);
    g_processReturn = 0;
    EXPECT_EQ(HdrDisProcess(&info_, &handler_, &meta_), 0);
    EXPECT_EQ(info_.lastResult, 0);
    EXPECT_EQ(calls_.size(), 3u);
}

// A missing descriptor does not stop the call: the module still gets the plane addresses, with
// null beside them. A null maskInfo gives skinMaskValid 0.
TEST_F(HdrDisplayTest, PlanesOutsideHostBuffersGiveNullDescriptors)
{
    std::vector<half> rgb(64 * 32 * 3);
    std::vector<half> gray(64 * 32);
    std::vector<half> layer(64 * 32);
    param_->hdrDisplayBuf = layer.data();
    param_->maskInfo = nullptr;
    ProcessHighDisplay(*param_, rgb.data(), gray.data());
    ASSERT_EQ(calls_.size(), 1u);
    const HdrDisplayHandler& h = calls_[0].copy;
    EXPECT_EQ(h.hdrDisplayInfo.netInputRGB, rgb.data());
    EXPECT_EQ(h.hdrDisplayInfo.netInputIbuf, nullptr);
    EXPECT_EQ(h.grayPlane, gray.data());
    EXPECT_EQ(h.grayIbuf, nullptr);
    EXPECT_EQ(h.layerBuf, layer.data());
    EXPECT_EQ(h.layerIbuf, nullptr);
    EXPECT_EQ(h.skinMaskValid, 0);
}

TEST_F(HdrDisplayTest, ConstructFillsTheBlockWithoutCallingTheModule)
{
    // The grey plane comes before the RGB here, the reverse of ProcessHighDisplay. Both are half
    // pointers, so the compiler accepts a swap and only the two checks below reveal it.
    EXPECT_EQ(HdrDisToneConstruct(*param_, gray_, rgb_, &handler_), 0);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(handler_.grayPlane, gray_);
    EXPECT_EQ(handler_.hdrDisplayInfo.netInputRGB, rgb_);
    EXPECT_EQ(HdrDisToneConstruct(*param_, gray_, rgb_, nullptr), QX_ERR_PARAM);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "HdrDisToneConstruct", "hdrDisplayHandler is null."));
}

TEST_F(HdrDisplayTest, MissingHostRecordsAreLoggedAndNothingIsCalled)
{
    param_->hdrDisplayHandler = nullptr;
    ProcessHighDisplay(*param_, rgb_, gray_);
    // Restored so that each call lacks exactly one record; the two calls account for the two log
    // lines counted below. The second has a block but no info, and must still leave the block
    // unwritten.
    param_->hdrDisplayHandler = &handler_;
    param_->hdrDisInfo = nullptr;
    ProcessHighDisplay(*param_, rgb_, gray_);
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(HandlerUntouched());
    EXPECT_EQ(logmatch::CountMessage(capture_, "hdrDisInfo or hdrDisplayHandler is null."), 2);

    // The info is enabled and loaded here, so the null function pointer alone causes the error.
    info_.process = nullptr;
    EXPECT_EQ(HdrDisProcess(&info_, &handler_, &meta_), QX_ERR_PARAM);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "HdrDisProcess", "hdrDisInfo process is null."));
    EXPECT_EQ(HdrDisProcess(nullptr, &handler_, &meta_), QX_ERR_PARAM);
}

}  // namespace
