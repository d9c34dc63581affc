/*
 * Tests the camera host's allocator in its pooled and guarded layouts, together with its
 * descriptors, counters and fault switches. Buffers are allocated through the allocator's function
 * table, looked up by address to get a descriptor, and checked against second mappings made from
 * the descriptor's file descriptor. Counters, faults and guard mode are shared by the whole
 * process, so the fixture resets or restores them around each test. The guard tests provoke faults
 * on purpose, one byte beyond a buffer, in child processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "camerahost/camera_host_mem.h"

namespace {

// Takes a fresh snapshot on each call, so values read before and after an operation can differ.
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
        // The mode is saved before it is overridden and put back in TearDown. The test of the
        // environment's choice runs in the same process and reads the mode again.
        guard_ = CameraHostGetGuard();
        CameraHostSetGuard(CAMERA_HOST_GUARD_OFF);  // the pooled layout, whatever QUILEX_GUARD says
    }
    void TearDown() override
    {
        CameraHostClearFaults();
        CameraHostSetGuard(guard_);
    }
    void* Alloc(uint32_t size)
    {
        zva_mem_attr_t attr = {0, 1};
        return t_->mem_alloc(size, "TEST", &attr);
    }
    const zva_algo_mem_allocator_t* t_ = nullptr;
    CameraHostGuard guard_ = CAMERA_HOST_GUARD_OFF;
};

/* A mapping of a descriptor's whole allocation between two inaccessible
 * pages, as the OpenCL layer of a host build makes it. */
uint8_t* MapLikeTheLibrary(zva_ibuf* d, void** reservation, size_t* span)
{
    *span = d->getShareSize(d) + 2 * CAMERA_HOST_ALIGN;
    *reservation = mmap(nullptr, *span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The reservation has one extra CAMERA_HOST_ALIGN on each side. MAP_FIXED replaces only its
    // middle with the shared memory, which leaves the two edges inaccessible.
    uint8_t* inner = static_cast<uint8_t*>(*reservation) + CAMERA_HOST_ALIGN;
    if (*reservation == MAP_FAILED ||
        mmap(inner, d->getShareSize(d), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, d->getShareFD(d), 0) ==
            MAP_FAILED) {
        return nullptr;
    }
    // The caller unmaps the reservation with its span, not this inner address; that releases the
    // edges and the shared part together.
    return inner;
}

TEST_F(CameraHostTest, BuffersShareOneMemfdAtAlignedOffsets)
{
    uint8_t* a = static_cast<uint8_t*>(Alloc(100));
    uint8_t* b = static_cast<uint8_t*>(Alloc(5000));
    uint8_t* c = static_cast<uint8_t*>(Alloc(1));
    ASSERT_TRUE(a && b && c);
    zva_ibuf* ia = t_->get_ibuf(a);
    // The lookup accepts any address inside a buffer, here the last byte of b.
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
    // Sizes are rounded up to whole units of 4096: 100 bytes occupy 4096, and 5000 bytes occupy
    // 8192, which gives the distance from b to c.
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
    // Both lookups fall just past the requested size but still inside the rounded range, so the
    // limit is the requested size.
    EXPECT_EQ(t_->get_ibuf(b + 5000), nullptr);
    EXPECT_EQ(t_->get_ibuf(&fd), nullptr);
    EXPECT_EQ(Stats().allocs, 3u);
    EXPECT_EQ(Stats().liveBuffers, 3u);
    EXPECT_EQ(Stats().livePools, 1u);
    t_->mem_free(a, "TEST", nullptr);
    t_->mem_free(b, "TEST", nullptr);
    // A freed range is reused.
    uint8_t* d = static_cast<uint8_t*>(Alloc(4096));
    // The 4096 bytes that a occupied are enough for d, so the allocator returns the same address.
    EXPECT_EQ(d, a);
    t_->mem_free(d, "TEST", nullptr);
    t_->mem_free(c, "TEST", nullptr);
    EXPECT_EQ(Stats().frees, 4u);
    EXPECT_EQ(Stats().liveBuffers, 0u);
    // Buffer c kept the shared allocation open while the others were freed. Its release closes the
    // descriptor, so fcntl on the old number fails.
    EXPECT_EQ(Stats().livePools, 0u);  // empty shared allocations are closed
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(CameraHostTest, LargeBufferGetsItsOwnAllocation)
{
    // Ten bytes more than a pool holds cannot share one. The size rounds up to the pool size plus
    // one CAMERA_HOST_ALIGN, and the small buffer q goes elsewhere.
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
    // Writing the last byte shows that the mapping reaches the full requested size.
    p[big - 1] = 7;
    t_->mem_free(p, "TEST", nullptr);
    t_->mem_free(q, "TEST", nullptr);
}

TEST_F(CameraHostTest, CountersAndFaults)
{
    uint8_t* p = static_cast<uint8_t*>(Alloc(64));
    ASSERT_NE(p, nullptr);
    zva_ibuf* ib = t_->get_ibuf(p);
    // Only the lowest bit of the result reports success, so the other bits are masked off.
    EXPECT_EQ(ib->flush(ib) & 1, 1);
    EXPECT_EQ(ib->invalidate(ib) & 1, 1);
    CameraHostSetFlushFails(1);
    EXPECT_EQ(ib->flush(ib) & 1, 0);
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(ib->invalidate(ib) & 1, 0);
    // The count is 2 after one success and one failure: a call that is made to fail is still
    // counted, both for the buffer and in the totals.
    EXPECT_EQ(CameraHostBufferFlushes(ib), 2u);
    EXPECT_EQ(CameraHostBufferInvalidates(ib), 2u);
    EXPECT_EQ(Stats().flushes, 2u);
    EXPECT_EQ(Stats().invalidates, 2u);
    CameraHostSetMissingIbuf(1);
    EXPECT_EQ(t_->get_ibuf(p), nullptr);
    CameraHostClearFaults();
    // Hiding descriptors does not destroy them; once the faults are cleared, the same one is found
    // again.
    EXPECT_EQ(t_->get_ibuf(p), ib);
    CameraHostFailNextAllocs(2);
    EXPECT_EQ(Alloc(8), nullptr);
    EXPECT_EQ(Alloc(8), nullptr);
    void* ok = Alloc(8);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(Alloc(0), nullptr);
    // Two injected failures and the refused request for 0 bytes make three.
    EXPECT_EQ(Stats().allocFailures, 3u);
    // An address inside a buffer is refused and counted, and p stays live, so it can still be
    // freed below.
    t_->mem_free(p + 1, "TEST", nullptr);  // not a buffer start
    EXPECT_EQ(Stats().badFrees, 1u);
    t_->mem_free(p, "X", nullptr);
    t_->mem_free(ok, "X", nullptr);
    // The second free of the same buffer is the second bad one, and it leaves the live count at
    // zero.
    t_->mem_free(ok, "X", nullptr);
    EXPECT_EQ(Stats().badFrees, 2u);
    EXPECT_STREQ(CameraHostLastFreeTag(), "X");
    EXPECT_EQ(Stats().liveBuffers, 0u);
}

// Uses no fixture, because the fixture's SetUp would switch the guard off before the mode could be
// read.
TEST(CameraHostGuardTest, TheEnvironmentChoosesTheMode)
{
    const char* mode = std::getenv("QUILEX_GUARD");
    CameraHostGuard expected = CAMERA_HOST_GUARD_OFF;
    if (mode != nullptr && std::strcmp(mode, "end") == 0) {
        expected = CAMERA_HOST_GUARD_END;
    } else if (mode != nullptr && std::strcmp(mode, "start") == 0) {
        expected = CAMERA_HOST_GUARD_START;
    }
    EXPECT_EQ(CameraHostGetGuard(), expected);
}

using CameraHostGuardDeathTest = CameraHostTest;

/* Every size gets an allocation of its own whose end (or start) is the
 * buffer's, in the host's mapping and in a guarded mapping of the
 * descriptor; one byte beyond faults in both. */
TEST_F(CameraHostGuardDeathTest, GuardModesPutAnInaccessiblePageAtTheBufferEdge)
{
    // The sizes cover less than a page, exactly one page and sizes with a remainder. With the
    // guard at the end, 100 bytes start at 4096 - 100 = 3996, while 4096 bytes start at 0.
    const uint32_t sizes[] = {1, 100, 4096, 5000, 12288 + 6};
    for (CameraHostGuard guard : {CAMERA_HOST_GUARD_END, CAMERA_HOST_GUARD_START}) {
        for (uint32_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "guard " << guard << ", size " << size);
            CameraHostSetGuard(guard);
            uint8_t* p = static_cast<uint8_t*>(Alloc(size));
            // A second buffer of the same size shows that guarded buffers do not share: the
            // descriptors differ and two pools are live.
            uint8_t* q = static_cast<uint8_t*>(Alloc(size));
            ASSERT_TRUE(p && q);
            zva_ibuf* d = t_->get_ibuf(p);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->getAddr(d), p);
            EXPECT_EQ(d->getSize(d), size);
            EXPECT_NE(d->getShareFD(d), t_->get_ibuf(q)->getShareFD(t_->get_ibuf(q)));
            EXPECT_EQ(Stats().livePools, 2u);
            const uint32_t offset = d->getShareOffset(d);
            EXPECT_EQ(offset, guard == CAMERA_HOST_GUARD_END ? d->getShareSize(d) - size : 0u);
            EXPECT_EQ(d->getShareSize(d) % CAMERA_HOST_ALIGN, 0u);
            // Filled through the host's mapping and read back through the second one, which shows
            // that both see the same memory.
            std::memset(p, 0x5a, size);
            void* reservation = nullptr;
            size_t span = 0;
            uint8_t* view = MapLikeTheLibrary(d, &reservation, &span);
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view[offset], 0x5a);
            EXPECT_EQ(view[offset + size - 1], 0x5a);
            if (guard == CAMERA_HOST_GUARD_END) {
                // A death test runs its statement in a child process, so the parent and its
                // buffers carry on. The empty pattern accepts any output.
                EXPECT_DEATH(p[size] = 1, "");
                EXPECT_DEATH(view[offset + size] = 1, "");
            } else {
                // The buffer starts at offset 0 in this mode, so index -1 is in the inaccessible
                // page before it in either mapping.
                EXPECT_DEATH(p[-1] = 1, "");
                EXPECT_DEATH(view[-1] = 1, "");
            }
            munmap(reservation, span);
            t_->mem_free(p, "TEST", nullptr);
            t_->mem_free(q, "TEST", nullptr);
            EXPECT_EQ(Stats().livePools, 0u);
        }
    }
}

}  // namespace
