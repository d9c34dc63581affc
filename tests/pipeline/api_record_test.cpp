/* Shot records that the API record fuzz target (tests/fuzz/api_record_fuzz)
 * found wanting, as a valid record with the one field changed: each call
 * returns its status, and the shot gives back every host buffer it took. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "support/allocator_fixture.h"
#include "support/api_shot.h"

namespace {

using quilex::test::ApiShot;

class ApiRecordTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        ASSERT_EQ(quilex::test::ApiInit(&engine_), QX_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(QX_Uninit(&engine_), QX_SUCCESS);
        AllocatorTest::TearDown();
    }
    ToneEngineContext* engine_ = nullptr;
};

TEST_F(ApiRecordTest, MutatedShotRecordsAreRefused)
{
    struct Case {
        const char* name;
        int scene;
        std::function<void(ApiShot&)> mutate;  // after the set-up calls
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        /* A skin mask taller than its buffer: the two planes were read
         * (copied and resized) far past the host's buffer. */
        {"skin mask taller than its buffer", 0, [](ApiShot& s) { s.mask.skinHeight = 65536; }, QX_ERR_PARAM,
         "skin mask of 64 x 65536 does not fit its buffers"},
        {"skin mask wider than its buffer", 2, [](ApiShot& s) { s.mask.skinWidth = 129; }, QX_ERR_PARAM,
         "skin mask of 129 x 64 does not fit its buffers"},
        /* A row pitch beyond the output buffer: the soft gamma of route 1
         * read and wrote rows far past it. */
        {"output rows wider than the output buffer", 2, [](ApiShot& s) { s.p.fullStride = 65536; }, QX_ERR_PARAM,
         "shot of 64x48 stride 65536 does not fit its image or output buffer"},
        {"image taller than its buffer", 0, [](ApiShot& s) { s.p.fullHeight = 96; }, QX_ERR_PARAM,
         "shot of 64x96 stride 64 does not fit its image or output buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        CameraHostStats before{};
        CameraHostGetStats(&before);
        {
            ApiShot shot(64, 48, c.scene);
            ASSERT_TRUE(shot.Ok());
            ASSERT_EQ(shot.Prepare(&engine_), QX_SUCCESS);
            c.mutate(shot);
            EXPECT_EQ(QX_Tone2Process(&engine_, &shot.p), c.status);
            EXPECT_TRUE(LogContains(c.message));
        }
        CameraHostStats after{};
        CameraHostGetStats(&after);
        EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    }
}

/* A frame taller than its buffer: the guide kernel read past it. */
TEST_F(ApiRecordTest, FrameTallerThanItsBufferIsRefused)
{
    CameraHostStats before{};
    CameraHostGetStats(&before);
    {
        quilex::test::ApiFrame frame(64, 48, 0);
        ASSERT_TRUE(frame.Ok());
        frame.v.height = 65536;
        EXPECT_EQ(QX_VignettingProcess(&engine_, &frame.v), QX_ERR_PARAM);
        EXPECT_TRUE(LogContains("Vignetting Error: frame of 64 x 65536, stride 64, does not fit its buffer"));
        frame.v.height = 48;
        EXPECT_EQ(QX_VignettingProcess(&engine_, &frame.v), QX_SUCCESS) << "the unchanged frame passes";
    }
    CameraHostStats after{};
    CameraHostGetStats(&after);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
}

/* The unchanged record passes, so the refusals above are the fields'. */
TEST_F(ApiRecordTest, TheValidShotRecordPasses)
{
    for (int scene : {2, 0}) {
        ApiShot shot(64, 48, scene);
        ASSERT_TRUE(shot.Ok());
        ASSERT_EQ(shot.Prepare(&engine_), QX_SUCCESS);
        EXPECT_EQ(QX_Tone2Process(&engine_, &shot.p), QX_SUCCESS) << "scene " << scene;
    }
}

}  // namespace
