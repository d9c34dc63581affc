/*
 * Checks how picture records set up, share out and release their plane memory, in the 8-bit,
 * 16-bit and 32-bit variants. An init call either allocates one block for the planes or lays them
 * over memory the caller passes in, and the owner flag tells the destroy call which of the two it
 * holds. The live buffer count of the camera host shows whether blocks were really returned, and
 * the captured log shows what a failure reported.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/imgproc/plane.h"
#include "quilex/status.h"
#include "support/allocator_fixture.h"

namespace {
class PlaneTest : public quilex::test::AllocatorTest {
protected:
    // Asks the host afresh on every call, so the expected 0 holds only while no other buffer is
    // live.
    uint64_t Live() const
    {
        CameraHostStats s{};
        CameraHostGetStats(&s);
        return s.liveBuffers;
    }
};
}  // namespace

TEST_F(PlaneTest, OwningRecordLaysPlanesBackToBack)
{
    PicU16 pic{};
    ASSERT_EQ(InitPicU16(&pic, 42, 4, 2, 3), QX_SUCCESS);
    EXPECT_EQ(pic.owner, 1);
    EXPECT_EQ(pic.format, 42);
    EXPECT_EQ(pic.width, 4);
    EXPECT_EQ(pic.height, 2);
    EXPECT_EQ(pic.planeNum, 3);
    ASSERT_NE(pic.plane[0], nullptr);
    // Offsets count elements, not bytes: a 4 x 2 plane is 8 samples, so plane 2 starts at 16.
    EXPECT_EQ(pic.plane[1], pic.plane[0] + 8);
    EXPECT_EQ(pic.plane[2], pic.plane[0] + 16);
    for (int i = 0; i < 24; ++i) {
        pic.plane[0][i] = static_cast<uint16_t>(i);  /* the whole 48-byte block is usable */
    }
    EXPECT_EQ(Live(), 1u);
    DestroyPicU16(&pic);
    EXPECT_EQ(pic.plane[0], nullptr);
    EXPECT_EQ(pic.owner, 0);
    EXPECT_EQ(pic.width, 0);
    EXPECT_EQ(pic.planeNum, 0);
    EXPECT_EQ(Live(), 0u);
    DestroyPicU16(&pic);  /* a second destroy frees nothing */
    EXPECT_EQ(Live(), 0u);

    PicU8 p8{};
    ASSERT_EQ(InitPicU8(&p8, 0, 5, 3, 1), QX_SUCCESS);
    EXPECT_EQ(p8.plane[1], nullptr);  /* a single plane sets only plane 0 */
    DestroyPicU8(&p8);
    DestroyPicU8(&p8);
}

TEST_F(PlaneTest, BorrowedMemoryIsCheckedAndNeverFreed)
{
    std::vector<uint8_t> block(48);
    PicU16 pic{};
    // 4 * 2 * 3 samples of 2 bytes need 48 bytes, so 47 is one short; the size is still recorded.
    EXPECT_EQ(InitPicWithMemU16(&pic, block.data(), 47, 1, 4, 2, 3), QX_ERR_ALLOC);
    EXPECT_TRUE(LogContains("InitPicWithMemU16(),"));
    EXPECT_TRUE(LogContains("line, not enough memory !"));
    EXPECT_EQ(pic.owner, 0);
    EXPECT_EQ(pic.width, 4);
    ASSERT_EQ(InitPicWithMemU16(&pic, block.data(), 48, 1, 4, 2, 3), QX_SUCCESS);
    EXPECT_EQ(pic.owner, 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(pic.plane[2]), block.data() + 32);
    // The vector frees this block itself, so a release here would free it twice.
    DestroyPicU16(&pic);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(pic.plane[0]), block.data());  /* borrowed: left alone */
    EXPECT_EQ(pic.owner, 0);
}

/* 46341 x 46341 x 2 elements: the count wrapped in 32 bits to 9266, a block
 * far too small for the planes the record described. */
TEST_F(PlaneTest, AnElementCountBeyondTheAllocatorIsAFailedAllocation)
{
    PicU8 p8{};
    EXPECT_EQ(InitPicU8(&p8, 0, 46341, 46341, 2), QX_ERR_ALLOC);
    EXPECT_EQ(p8.plane[0], nullptr);
    PicU16 p16{};
    EXPECT_EQ(InitPicU16(&p16, 0, 46341, 46341, 2), QX_ERR_ALLOC);
    EXPECT_EQ(p16.plane[0], nullptr);
    // In 32 bits this product wraps to exactly 0.
    EXPECT_EQ(InitPicU16(&p16, 0, 65536, 65536, 1), QX_ERR_ALLOC);  /* 2^32 elements */
    EXPECT_EQ(p16.plane[0], nullptr);
    EXPECT_TRUE(LogContains(", mem malloc error!"));
    EXPECT_EQ(Live(), 0u);
}

TEST_F(PlaneTest, FailuresReportAndLog)
{
    PicU8 pic{};
    // The record keeps its width but has no plane, and destroy must accept that state.
    FailNextAllocations(1);
    EXPECT_EQ(InitPicU8(&pic, 3, 8, 8, 2), QX_ERR_ALLOC);
    EXPECT_EQ(pic.plane[0], nullptr);
    EXPECT_EQ(pic.width, 8);
    EXPECT_TRUE(LogContains("ERROR: InitPicU8(), line = "));
    EXPECT_TRUE(LogContains(", mem malloc error!"));
    DestroyPicU8(&pic);

    PicU16 p16{};
    EXPECT_EQ(InitPicU16(&p16, 0, 4, 4, 5), QX_ERR_PARAM);  /* more planes than the record holds */
    EXPECT_EQ(InitPicU16(&p16, 0, 4, 4, 0), QX_ERR_PARAM);
    EXPECT_EQ(InitPicU16(nullptr, 0, 4, 4, 1), QX_ERR_PARAM);
    EXPECT_EQ(Live(), 0u);

    // Destroy also takes a zeroed record and a null pointer.
    PicS32 s32{};
    DestroyPicS32(&s32);
    DestroyPicS32(nullptr);
}
