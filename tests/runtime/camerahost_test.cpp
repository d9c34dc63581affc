#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "camerahost/camera_host_mem.h"

namespace {

CameraHostStats Stats()
{
    CameraHostStats s;
    CameraHostGetStats(&s);
    return s;
}

class CameraHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CameraHostClearFaults();
        CameraHostResetCounters();
        t_ = CameraHostAllocator();
    }
    void TearDown() override { CameraHostClearFaults(); }
    void* Alloc(uint32_t size)
    {
        zva_mem_attr_t attr = {0, 1};
        return t_->mem_alloc(size, "TEST", &attr);
    }
    const zva_algo_mem_allocator_t* t_ = nullptr;
};

TEST_F(CameraHostTest, BuffersShareOneMemfdAtAlignedOffsets)
{
    uint8_t* a = static_cast<uint8_t*>(Alloc(100));
    uint8_t* b = static_cast<uint8_t*>(Alloc(5000));
    uint8_t* c = static_cast<uint8_t*>(Alloc(1));
    ASSERT_TRUE(a && b && c);
    zva_ibuf* ia = t_->get_ibuf(a);
    zva_ibuf* ib = t_->get_ibuf(b + 4999);
    zva_ibuf* ic = t_->get_ibuf(c);
    ASSERT_TRUE(ia && ib && ic);
    EXPECT_EQ(ia->getAddr(ia), a);
    EXPECT_EQ(ib->getAddr(ib), b);
    EXPECT_EQ(ia->getSize(ia), 100u);
    EXPECT_EQ(ib->getSize(ib), 5000u);
    int fd = ia->getShareFD(ia);
    EXPECT_GT(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(ib->getShareFD(ib), fd);
    EXPECT_EQ(ib->getShareId(ib), ia->getShareId(ia));
    EXPECT_EQ(ia->getShareSize(ia), CAMERA_HOST_POOL_SIZE);
    EXPECT_EQ(ia->getShareOffset(ia) % CAMERA_HOST_ALIGN, 0u);
    EXPECT_EQ(ib->getShareOffset(ib) % CAMERA_HOST_ALIGN, 0u);
    EXPECT_EQ(ic->getShareOffset(ic) % CAMERA_HOST_ALIGN, 0u);
    EXPECT_NE(ia->getShareOffset(ia), ib->getShareOffset(ib));
    EXPECT_EQ(ib->getShareOffset(ib) - ia->getShareOffset(ia), 4096u);
    EXPECT_EQ(ic->getShareOffset(ic) - ib->getShareOffset(ib), 8192u);
    // The memory is the shared allocation: a second mapping sees the data.
    std::memcpy(b + 10, "shared", 6);
    void* view = mmap(nullptr, ib->getShareSize(ib), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(view) + ib->getShareOffset(ib) + 10, "shared", 6), 0);
    munmap(view, ib->getShareSize(ib));
    // Addresses outside every buffer.
    EXPECT_EQ(t_->get_ibuf(a + 100), nullptr);
    EXPECT_EQ(t_->get_ibuf(b + 5000), nullptr);
    EXPECT_EQ(t_->get_ibuf(&fd), nullptr);
    EXPECT_EQ(Stats().allocs, 3u);
    EXPECT_EQ(Stats().liveBuffers, 3u);
    EXPECT_EQ(Stats().livePools, 1u);
    t_->mem_free(a, "TEST", nullptr);
    t_->mem_free(b, "TEST", nullptr);
    // A freed range is reused.
    uint8_t* d = static_cast<uint8_t*>(Alloc(4096));
    EXPECT_EQ(d, a);
    t_->mem_free(d, "TEST", nullptr);
    t_->mem_free(c, "TEST", nullptr);
    EXPECT_EQ(Stats().frees, 4u);
    EXPECT_EQ(Stats().liveBuffers, 0u);
    EXPECT_EQ(Stats().livePools, 0u);  // empty shared allocations are closed
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(CameraHostTest, LargeBufferGetsItsOwnAllocation)
{
    uint32_t big = CAMERA_HOST_POOL_SIZE + 10;
    uint8_t* p = static_cast<uint8_t*>(Alloc(big));
    uint8_t* q = static_cast<uint8_t*>(Alloc(16));
    ASSERT_TRUE(p && q);
    zva_ibuf* ip = t_->get_ibuf(p + big - 1);
    zva_ibuf* iq = t_->get_ibuf(q);
    ASSERT_TRUE(ip && iq);
    EXPECT_EQ(ip->getShareOffset(ip), 0u);
    EXPECT_EQ(ip->getShareSize(ip), CAMERA_HOST_POOL_SIZE + CAMERA_HOST_ALIGN);
    EXPECT_NE(ip->getShareFD(ip), iq->getShareFD(iq));
    EXPECT_NE(ip->getShareId(ip), iq->getShareId(iq));
    p[big - 1] = 7;
    t_->mem_free(p, "TEST", nullptr);
    t_->mem_free(q, "TEST", nullptr);
}

TEST_F(CameraHostTest, CountersAndFaults)
{
    uint8_t* p = static_cast<uint8_t*>(Alloc(64));
    ASSERT_NE(p, nullptr);
    zva_ibuf* ib = t_->get_ibuf(p);
    EXPECT_EQ(ib->flush(ib) & 1, 1);
    EXPECT_EQ(ib->invalidate(ib) & 1, 1);
    CameraHostSetFlushFails(1);
    EXPECT_EQ(ib->flush(ib) & 1, 0);
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(ib->invalidate(ib) & 1, 0);
    EXPECT_EQ(CameraHostBufferFlushes(ib), 2u);
    EXPECT_EQ(CameraHostBufferInvalidates(ib), 2u);
    EXPECT_EQ(Stats().flushes, 2u);
    EXPECT_EQ(Stats().invalidates, 2u);
    CameraHostSetMissingIbuf(1);
    EXPECT_EQ(t_->get_ibuf(p), nullptr);
    CameraHostClearFaults();
    EXPECT_EQ(t_->get_ibuf(p), ib);
    CameraHostFailNextAllocs(2);
    EXPECT_EQ(Alloc(8), nullptr);
    EXPECT_EQ(Alloc(8), nullptr);
    void* ok = Alloc(8);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(Stats().allocFailures, 3u);
    t_->mem_free(p + 1, "TEST", nullptr);  // not a buffer start
    EXPECT_EQ(Stats().badFrees, 1u);
    t_->mem_free(p, "X", nullptr);
    t_->mem_free(ok, "X", nullptr);
    t_->mem_free(ok, "X", nullptr);
    EXPECT_EQ(Stats().badFrees, 2u);
    EXPECT_STREQ(CameraHostLastFreeTag(), "X");
    EXPECT_EQ(Stats().liveBuffers, 0u);
}

}  // namespace
