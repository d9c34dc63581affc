/* The exported engine functions: null and failure paths with their codes and
 * messages, the life cycle (init, uninit, init again in one process) and the
 * vignetting road from the sample configuration on the OpenCL device. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "engine/log_match.h"
#include "ops/vignetting_ref.h"
#include "quilex/bounded/securec.h"
#include "quilex/device_path.h"
#include "quilex/engine/engine_context.h"
#include "quilex/quilex_api.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/session.h"
#include "support/opencl_fixture.h"
#include "vqf/vqf.h"

namespace {

using logmatch::Logged;

// Drives the engine through its exported functions and checks return codes, log messages, the
// handle slot and the global OpenCL state. The fixture prepares a valid parameter record and one
// handle slot; each test alters the record or injects a failure, then calls QX_Init. TearDown
// uninitialises whatever is left, so a test may end with a live engine. Frame tests wrap a
// host-allocated image in HostFrame, process it in place and compare it with its saved original or
// a reference correction.
constexpr const char* kConfigDir = "/chip_prod/etc/camera/quilex/";
constexpr const char* kApi = "quilex_api.cpp";

// Tests share nothing but process-wide state such as the OpenCL instance, the task runtime and the
// logger, so TearDown has to bring the engine down after each one.
class EngineApiTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        quilex::test::KeepOpenCLDriverLoaded();
        para_ = Para(kConfigDir);
    }
    void TearDown() override
    {
        // Clears the injected failure first, since it is global and would otherwise break QX_Init
        // in the tests that follow.
        VQF::Test::SetInitRuntimeFailure(false);
        // Works for a test that initialised, failed or never started, because uninit of a slot
        // holding null also returns 0. The slot must hold null or a real context by now.
        EXPECT_EQ(QX_Uninit(&handle_), 0);
        EXPECT_EQ(handle_, nullptr);
        EXPECT_EQ(GetOpenCL(), nullptr);
        AllocatorTest::TearDown();
    }
    // Builds a record that QX_Init accepts if xmlDir is good. Both paths are copied with their
    // full length as count, so one too long for its field fails the expectation rather than being
    // cut.
    static QxInitPara Para(const std::string& xmlDir)
    {
        QxInitPara p{};
        EXPECT_EQ(strncpy_s(p.xmlPath, sizeof(p.xmlPath), xmlDir.c_str(), xmlDir.size()), 0);
        const char* dir = quilex::test::OpenCLProgramDeviceDir();
        EXPECT_EQ(strncpy_s(p.clProgramDir, sizeof(p.clProgramDir), dir, std::strlen(dir)), 0);
        // The record wants a non-const pointer, while the host hands out a const table.
        p.memAllocator = const_cast<zva_algo_mem_allocator_t*>(CameraHostAllocator());
        return p;
    }
    // Matches source file, function and message together, so the same text logged from elsewhere
    // doesn't count.
    bool ApiLogged(const char* function, const std::string& message) const
    {
        return Logged(capture_, kApi, function, message);
    }

    QxInitPara para_{};
    // Passed by address: QX_Init fills it on success and QX_Uninit sets it back to null.
    ToneEngineContext* handle_ = nullptr;
};

/* A camera-host NV12 frame (not in the library's registry). */
struct HostFrame {
    HostFrame(int w, int h, int s, unsigned seed) : width(w), height(h), stride(s)
    {
        // NV12 needs height rows of luma and half as many of interleaved chroma. For height 33 and
        // stride 80 that is 99 / 2 = 49 rows, or 3920 bytes.
        bytes = static_cast<size_t>((3 * h) / 2) * s;
        zva_mem_attr_t attr{0, 1};
        data = static_cast<uint8_t*>(CameraHostAllocator()->mem_alloc(static_cast<uint32_t>(bytes), "test", &attr));
        original = quilex::test::RandomPlane<uint8_t>(bytes, 0, 255, seed);
        // A failed allocation leaves data null. Tests assert on data before they use the frame.
        if (data != nullptr) {
            std::memcpy(data, original.data(), bytes);
        }
    }
    ~HostFrame() { CameraHostAllocator()->mem_free(data, "test", nullptr); }
    // Fills in only the scene and the frame's description; enable, blendRatio and param stay zero.
    // The record borrows the buffer, so it must not be used after the HostFrame is gone.
    StVignettingParam Param(uint8_t scene) const
    {
        StVignettingParam p{};
        p.scene = scene;
        p.frame = data;
        p.frameIbuf = CameraHostAllocator()->get_ibuf(data);
        p.width = width;
        p.height = height;
        p.stride = stride;
        return p;
    }
    // Compares the whole buffer, including the padding between width and stride.
    bool Untouched() const { return std::memcmp(data, original.data(), bytes) == 0; }
    /* True when the library no longer knows the frame: with the host's own
     * lookup off, only the input list could still hold it. */
    static bool OutOfInputList(const void* p)
    {
        CameraHostSetMissingIbuf(1);
        const bool out = getIBufByAddr(p) == nullptr;
        // The switch must be restored before returning, or it would go on affecting host lookups,
        // which Param relies on through get_ibuf.
        CameraHostSetMissingIbuf(0);
        return out;
    }

    int width, height, stride;
    size_t bytes = 0;
    uint8_t* data = nullptr;
    // Copy of the contents before processing, needed because the engine corrects data in place.
    std::vector<uint8_t> original;
};

TEST_F(EngineApiTest, InitRefusesNullArgumentsAndTouchesNothing)
{
    // A recognisable non-null value for the slot. It points at para_, not at a context, so it is
    // only compared and never dereferenced.
    ToneEngineContext* const marker = reinterpret_cast<ToneEngineContext*>(&para_);
    handle_ = marker;
    zva_algo_mem_allocator_t* const before = GetMemAllocator();

    EXPECT_EQ(QX_Init(nullptr, &para_), QX_ERR_PARAM);
    EXPECT_EQ(QX_Init(&handle_, nullptr), QX_ERR_PARAM);
    // Only the start of the message is matched, since the printed handle address varies between
    // runs.
    EXPECT_TRUE(capture_.HasPart("[QUILEX] QX_Init: param invalid: handle["));

    QxInitPara noAllocator = para_;
    noAllocator.memAllocator = nullptr;
    EXPECT_EQ(QX_Init(&handle_, &noAllocator), QX_ERR_PARAM);
    EXPECT_TRUE(ApiLogged("QX_Init", "[QUILEX] QX_Init: param invalid: memAllocator[(nil)]"));
    EXPECT_EQ(GetMemAllocator(), before);
    EXPECT_EQ(handle_, marker);
    EXPECT_EQ(GetOpenCL(), nullptr);
    // The marker must go before TearDown, which would pass it to QX_Uninit as if it were a real
    // context.
    handle_ = nullptr;
}

TEST_F(EngineApiTest, MissingXmlFileGivesTheReaderCodeAndKeepsTheSlot)
{
    /* A directory without the files, and a path that fills all 256 bytes of
     * the record without a terminator (read as its first 255 bytes). */
    QxInitPara missing = Para("/chip_prod/etc/camera/no_such_dir/");
    QxInitPara unterminated = Para("");
    std::memset(unterminated.xmlPath, 'q', sizeof(unterminated.xmlPath));
    unterminated.xmlPath[0] = '/';
    for (const QxInitPara* p : {&missing, &unterminated}) {
        // Each pass must log its own messages, and the check after the loop then sees only the
        // second record's output.
        capture_.Clear();
        EXPECT_EQ(QX_Init(&handle_, p), QX_ERR_XML);
        EXPECT_EQ(handle_, nullptr);
        EXPECT_TRUE(ApiLogged("QX_Init", "[QUILEX] QuilexGetXmlConfig Error: xml is error!\n"));
        EXPECT_EQ(GetOpenCL(), nullptr) << "no OpenCL before the configuration is read";
    }
    // The field holds '/' and 255 'q'. Reading stops at 255 characters, so '/' and 254 'q' are
    // logged.
    EXPECT_TRUE(ApiLogged("QX_Init", "[QUILEX] xml_file_name = /" + std::string(254, 'q') + " \n"));
}

TEST_F(EngineApiTest, MissingProgramFileFailsTheGpuBringUp)
{
    // The configuration directory stays valid, so initialisation gets past the reader and fails at
    // the program file.
    std::strcpy(para_.clProgramDir, "/nonexistent/program/dir/");
    EXPECT_EQ(QX_Init(&handle_, &para_), QX_ERR_GPU);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_TRUE(ApiLogged("QX_Init", "InitOpencl is failed."));
}

/* The program directory is a device path like the configuration directory:
 * both are found under the sysroot, and a host path is not a device path. */
TEST_F(EngineApiTest, ProgramDirectoryIsADevicePathLikeTheConfigurationDirectory)
{
    ASSERT_EQ(QX_Init(&handle_, &para_), QX_SUCCESS);
    ASSERT_NE(GetOpenCL(), nullptr);
    EXPECT_EQ(GetOpenCL()->GetCurrentProgramPath(), QRX::DevicePath("/chip_prod/etc/camera/libcl/quilex.bin"));
    // The engine must be down before the second attempt, which would otherwise start with OpenCL
    // already up.
    EXPECT_EQ(QX_Uninit(&handle_), 0);

    const std::string hostDir = QRX::DevicePath(quilex::test::OpenCLProgramDeviceDir());
    // Without a sysroot both paths would be the same and the second QX_Init would have no reason
    // to fail.
    ASSERT_NE(hostDir, quilex::test::OpenCLProgramDeviceDir()) << "the tests run under a sysroot";
    // Strictly less than the field size, which leaves room for the terminator that strcpy adds.
    ASSERT_LT(hostDir.size(), sizeof(para_.clProgramDir));
    std::strcpy(para_.clProgramDir, hostDir.c_str());
    EXPECT_EQ(QX_Init(&handle_, &para_), QX_ERR_GPU);
    EXPECT_TRUE(ApiLogged("QX_Init", "InitOpencl is failed."));
}

TEST_F(EngineApiTest, FailingTaskRuntimeGivesMinus999AndLeavesOpenCLUp)
{
    VQF::Test::SetInitRuntimeFailure(true);
    EXPECT_EQ(QX_Init(&handle_, &para_), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(handle_, nullptr);
    EXPECT_TRUE(ApiLogged("QX_Init", "Init VQF is failed."));
    // The runtime fails after the GPU is up, and the handle stays null although OpenCL is running.
    // A caller therefore still has to call uninit after this error.
    EXPECT_NE(GetOpenCL(), nullptr);
    /* Uninit without a handle still tears the GPU down. */
    EXPECT_EQ(QX_Uninit(nullptr), 0);
    EXPECT_EQ(GetOpenCL(), nullptr);
}

TEST_F(EngineApiTest, ShotAndFrameFunctionsRefuseNullSlotsRecordsAndHandles)
{
    StTone2Param shot{};
    StVignettingParam frame{};
    // Each function is tried with a null slot address, a null record and this valid slot holding
    // null. QX_Init is not called here, so the refusals don't depend on a running engine.
    ToneEngineContext* empty = nullptr;
    EXPECT_EQ(QX_Tone2GetCommonCfg(nullptr, &shot), QX_ERR_PARAM);
    EXPECT_EQ(QX_Tone2GetCommonCfg(&empty, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(QX_Tone2GetCommonCfg(&empty, &shot), QX_ERR_PARAM);
    EXPECT_TRUE(ApiLogged("QX_Tone2GetCommonCfg", "[QUILEX] QX_Tone2GetCommonCfg: handle is null"));
    EXPECT_EQ(QX_Tone2ParamInit(nullptr, &shot), QX_ERR_PARAM);
    EXPECT_EQ(QX_Tone2ParamInit(&empty, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(QX_Tone2ParamInit(&empty, &shot), QX_ERR_PARAM);
    EXPECT_TRUE(capture_.HasPart("[QUILEX] QX_Tone2ParamInit: param invalid: handle["));
    EXPECT_EQ(QX_VignettingProcess(nullptr, &frame), QX_ERR_PARAM);
    EXPECT_EQ(QX_VignettingProcess(&empty, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(QX_VignettingProcess(&empty, &frame), QX_ERR_PARAM);
    EXPECT_TRUE(ApiLogged("QX_VignettingProcess", "[QUILEX] QX_VignettingProcess: handle is null"));
    /* Uninit on a null slot address and on a slot holding null. */
    EXPECT_EQ(QX_Uninit(nullptr), 0);
    EXPECT_EQ(QX_Uninit(&empty), 0);
}

TEST_F(EngineApiTest, InitUninitAndInitAgainInOneProcess)
{
    for (int round = 0; round < 2; ++round) {
        // Starts from a different level in each round, so the 30 seen afterwards must have been
        // set by QX_Init.
        QRX::Logger::SetLevel(16);
        ASSERT_EQ(QX_Init(&handle_, &para_), QX_SUCCESS) << round;
        EXPECT_EQ(QRX::Logger::GetLevel(), 30) << "debug logging is allowed on this platform";
        ASSERT_NE(handle_, nullptr);
        EXPECT_STREQ(handle_->xmlPath, kConfigDir);
        EXPECT_NE(GetOpenCL(), nullptr);
        // Compares a function pointer rather than the table's address, so it holds even if the
        // library keeps its own copy of the table.
        EXPECT_EQ(GetMemAllocator()->mem_alloc, CameraHostAllocator()->mem_alloc);
        EXPECT_GT(VQF::Test::RunningWorkers(GetMySession()), 0);

        // Declared inside the round and freed at its end, after the uninit. That works because the
        // memory belongs to the host allocator, not to the engine.
        HostFrame f(96, 64, 128, 40 + round);
        ASSERT_NE(f.data, nullptr);
        StVignettingParam p = f.Param(0);
        EXPECT_EQ(QX_VignettingProcess(&handle_, &p), QX_SUCCESS);
        EXPECT_FALSE(f.Untouched());

        ToneEngineContext* copy = handle_;
        EXPECT_EQ(QX_Uninit(&handle_), 0);
        EXPECT_EQ(handle_, nullptr);
        EXPECT_EQ(GetOpenCL(), nullptr);
        EXPECT_EQ(VQF::Test::RunningWorkers(GetMySession()), 0);
        EXPECT_EQ(QX_Uninit(&handle_), 0) << "a second uninit deletes nothing";
        (void)copy;
        /* Without the GPU the frame road fails cleanly. */
        ToneEngineContext* none = nullptr;
        EXPECT_EQ(QX_VignettingProcess(&none, &p), QX_ERR_PARAM);
    }
}

TEST_F(EngineApiTest, CommonConfigurationIsCopiedIntoTheShot)
{
    ASSERT_EQ(QX_Init(&handle_, &para_), QX_SUCCESS);
    StTone2Param shot;
    // A non-zero fill makes any byte of commonCfg that the call leaves unwritten show up in the
    // comparison.
    std::memset(&shot, 0x5A, sizeof(shot));
    EXPECT_EQ(QX_Tone2GetCommonCfg(&handle_, &shot), QX_SUCCESS);
    EXPECT_EQ(std::memcmp(&shot.commonCfg, &handle_->toneCfg.activeInner.commonCfg, sizeof(shot.commonCfg)), 0);
}

TEST_F(EngineApiTest, VignettingSceneReplacesHostSettingsAndCorrectsTheFrame)
{
    ASSERT_EQ(QX_Init(&handle_, &para_), QX_SUCCESS);
    // Refers into the live context, so it is valid only until the handle is uninitialised.
    const StVignettingCfgParams& cfg = handle_->toneCfg.activeInner.vignetting[0];
    ASSERT_EQ(cfg.enable, 1) << "the sample configuration corrects its first scene";

    // Width, height and stride. The second shape has odd dimensions and three bytes of row
    // padding, which exercises the halved chroma plane and the gap at the row ends.
    for (const auto& shape : std::vector<std::vector<int>>{{160, 120, 160}, {77, 33, 80}}) {
        HostFrame f(shape[0], shape[1], shape[2], 7);
        ASSERT_NE(f.data, nullptr);
        StVignettingParam p = f.Param(0);
        // Deliberately wrong host values: if any survived, the record would differ from the
        // scene's settings.
        p.enable = 0;
        p.blendRatio = -4.0f;
        for (int32_t& v : p.param) {
            v = 1;
        }
        CameraHostStats before{};
        // Taken after the frame is allocated, so that buffer counts on both sides and only buffers
        // left by the call would show.
        CameraHostGetStats(&before);
        ASSERT_EQ(QX_VignettingProcess(&handle_, &p), QX_SUCCESS);
        // One comparison covers all three because the record begins with the same layout as the
        // scene's configuration. Changing either structure breaks this.
        EXPECT_EQ(std::memcmp(&p, &cfg, sizeof(cfg)), 0) << "enable, blendRatio and param come from the scene";

        const std::vector<uint8_t> ref =
            vigref::Correct(f.original.data(), f.width, f.height, f.stride, cfg.param, cfg.blendRatio);
        EXPECT_EQ(std::memcmp(f.data, ref.data(), ref.size()), 0);
        CameraHostStats after{};
        CameraHostGetStats(&after);
        EXPECT_EQ(after.liveBuffers, before.liveBuffers);
        EXPECT_TRUE(HostFrame::OutOfInputList(f.data));
    }
}

TEST_F(EngineApiTest, VignettingRefusesBadScenesAndFramesAndSkipsDisabledScenes)
{
    ASSERT_EQ(QX_Init(&handle_, &para_), QX_SUCCESS);
    ASSERT_EQ(handle_->toneCfg.activeInner.vignetting[1].enable, 0);
    HostFrame f(64, 32, 64, 9);
    ASSERT_NE(f.data, nullptr);

    StVignettingParam disabled = f.Param(1);
    // The host asks for correction but the scene has it off. The scene wins: the call succeeds,
    // enable comes back as 0 and the pixels stay as they were.
    disabled.enable = 1;
    EXPECT_EQ(QX_VignettingProcess(&handle_, &disabled), QX_SUCCESS);
    EXPECT_EQ(disabled.enable, 0);

    struct Case {
        const char* what;
        uint8_t scene;
        int width, height, stride;
        int code;
    };
    // The oversized height is chosen for the size calculation: 3 * 0x40000000 is 3221225472, more
    // than a signed 32-bit integer holds. It must be refused before any access, as the real buffer
    // covers only 64 by 32.
    const Case cases[] = {
        {"scene 14", 14, 64, 32, 64, QX_ERR_PARAM},
        {"scene 255", 255, 64, 32, 64, QX_ERR_PARAM},
        {"stride below width", 0, 64, 32, 32, QX_ERR_PARAM},
        {"zero height", 0, 64, 0, 64, QX_ERR_PARAM},
        {"oversized frame", 0, 64, 0x40000000, 64, QX_ERR_PARAM},
    };
    for (const Case& c : cases) {
        capture_.Clear();
        StVignettingParam p = f.Param(c.scene);
        p.width = c.width;
        p.height = c.height;
        p.stride = c.stride;
        EXPECT_EQ(QX_VignettingProcess(&handle_, &p), c.code) << c.what;
        // The RunVignetting message is expected only for a usable scene with a bad frame shape;
        // for scenes 14 and 255 just the code is checked.
        if (c.scene < 14) {
            EXPECT_TRUE(capture_.HasPart("[QUILEX] call RunVignetting error, ret = -995")) << c.what;
        }
    }
    // One check at the end covers the disabled scene and all refused calls, since they share this
    // frame.
    EXPECT_TRUE(f.Untouched());
    EXPECT_TRUE(HostFrame::OutOfInputList(f.data));
}

}  // namespace
