/*
 * Checks the runtime's allocation, lookup and release calls against a host allocator that counts
 * its allocations and frees and can be told to fail. The fixture installs the host's table,
 * empties the input list and then snapshots the counters, so tests compare with that snapshot and
 * not with absolute numbers. A failure path is judged from two sides: the log lines it leaves and
 * whether the host's counters show the memory given back. The table, the input list and the
 * injected faults outlive a single test, which is why they are reset on both sides of each one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "support/new_fault.h"

namespace {

CameraHostStats Stats()
{
    CameraHostStats s;
    CameraHostGetStats(&s);
    return s;
}

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QRX::Logger::SetLevel(30);
        CameraHostClearFaults();
        SetMemAllocator(CameraHostAllocator());
        ClearInputBufferList();
        // Taken last, so anything the resets above do to the counters is already part of the
        // baseline.
        base_ = Stats();
    }
    // A test may end with a changed table, such as the one whose four entries are null, or leave
    // list entries that point at its own locals. Resetting here keeps both from reaching later
    // tests.
    void TearDown() override
    {
        CameraHostClearFaults();
        SetMemAllocator(CameraHostAllocator());
        ClearInputBufferList();
    }
    CameraHostStats base_;
};

/* A descriptor over caller memory. */
struct FakeIbuf {
    // Must stay the first member: Addr and Size cast the zva_ibuf pointer straight back to a
    // FakeIbuf, which holds only while both share one address. Only getAddr and getSize are filled
    // in, enough for lookups by address.
    zva_ibuf ops;
    uint8_t* addr;
    uint32_t size;
    static void* Addr(zva_ibuf* b) { return reinterpret_cast<FakeIbuf*>(b)->addr; }
    static uint32_t Size(zva_ibuf* b) { return reinterpret_cast<FakeIbuf*>(b)->size; }
    FakeIbuf(uint8_t* a, uint32_t s) : ops(), addr(a), size(s)
    {
        ops.getAddr = Addr;
        ops.getSize = Size;
    }
};

TEST(MemoryFreshTest, AllocatorIsNullUntilSet)
{
    // The threadsafe style starts the test binary again for the child and runs just this test
    // there, so a table set by an earlier test in this process cannot be seen. The child turns the
    // answer into its exit code, 0 for null.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(GetMemAllocator() == nullptr ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryTest, SetMemAllocatorCopiesTheTable)
{
    zva_algo_mem_allocator_t copy = *CameraHostAllocator();
    SetMemAllocator(&copy);
    copy.mem_alloc = nullptr;  // the library keeps its own copy
    zva_algo_mem_allocator_t* mine = GetMemAllocator();
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, &copy);
    EXPECT_EQ(std::memcmp(mine, CameraHostAllocator(), sizeof(zva_algo_mem_allocator_t)), 0);
    // Four pointers of 8 bytes make 32, so there is no padding and the memcmp above compares
    // entries only.
    EXPECT_EQ(sizeof(zva_algo_mem_allocator_t), 32u);
    hilog_test::Capture cap;
    // A null table does not unset the allocator: the library's copy stays in place at the same
    // address.
    SetMemAllocator(nullptr);
    EXPECT_EQ(GetMemAllocator(), mine);
}

TEST_F(MemoryTest, InteriorAddressesFindOffsetAndFreeTheWholeBuffer)
{
    hilog_test::Capture cap;
    uint8_t* p = static_cast<uint8_t*>(MallocAlign(10000));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(CameraHostLastAllocTag(), "MORVA_ALGO");
    EXPECT_EQ(CameraHostLastAllocAttr().word0, 0u);
    EXPECT_EQ(CameraHostLastAllocAttr().word1, 1u);
    std::memset(p, 0x5A, 10000);
    // A buffer covers the addresses from p up to p + 9999, and each of them leads to the same
    // descriptor. GetMemShift is then the distance from the descriptor's start, 1234 for p + 1234.
    zva_ibuf* ib = getIBufByAddr(p + 5000);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(ib->getAddr(ib), p);
    EXPECT_EQ(getIBufByAddr(p), ib);
    EXPECT_EQ(getIBufByAddr(p + 9999), ib);
    EXPECT_EQ(GetMemShift(p + 1234), 1234);
    EXPECT_EQ(GetMemShift(p), 0);
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers + 1);
    // The release goes through the same lookup, so an address 777 bytes in still frees the whole
    // buffer, with exactly one free at the host.
    EXPECT_EQ(FreeAlign(p + 777), 0);
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers);
    EXPECT_EQ(Stats().frees, base_.frees + 1);
    EXPECT_STREQ(CameraHostLastFreeTag(), "MORVA_ALGO");
    // A second release finds no entry: nothing happens, nothing is logged.
    EXPECT_EQ(FreeAlign(p), 0);
    EXPECT_EQ(Stats().frees, base_.frees + 1);
    EXPECT_EQ(Stats().badFrees, base_.badFrees);
    EXPECT_EQ(cap.Count(), 0u);
}

TEST_F(MemoryTest, OnePastTheEndIsOutside)
{
    uint8_t* p = static_cast<uint8_t*>(MallocAlign(100));
    ASSERT_NE(p, nullptr);
    hilog_test::Capture cap;
    EXPECT_EQ(getIBufByAddr(p + 100), nullptr);
    // The 0 returned here is the same value the start of a buffer gives, so a caller can tell the
    // two apart only by the log line.
    EXPECT_EQ(GetMemShift(p + 100), 0);
    char expect[128];
    snprintf(expect, sizeof(expect), "please make sure the ptr from galloc  %p\n", static_cast<void*>(p + 100));
    qx_test::Parsed m = qx_test::Find(cap, expect);
    EXPECT_EQ(m.function, "GetMemShift");
    EXPECT_EQ(m.file, "kesmar_malloc.cpp");
    EXPECT_EQ(cap.Records()[0].level, 5);
    FreeAlign(p + 100);  // outside: ignored
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers + 1);
    FreeAlign(p);
}

// The size is held against what remains from the address to the end: at p + 4000 that is 10000 -
// 4000 = 6000, so 6000 fits and 6001 does not.
TEST_F(MemoryTest, HostBufferHoldsCountsTheBytesLeftInTheBuffer)
{
    uint8_t* p = static_cast<uint8_t*>(MallocAlign(10000));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(HostBufferHolds(p, 10000));
    EXPECT_FALSE(HostBufferHolds(p, 10001));
    EXPECT_TRUE(HostBufferHolds(p + 4000, 6000));
    EXPECT_FALSE(HostBufferHolds(p + 4000, 6001));
    // A check written as offset plus size would wrap here: 9999 + UINT64_MAX gives 9998, which is
    // below 10000 and would pass. Comparing the size with the one byte left refuses it.
    EXPECT_FALSE(HostBufferHolds(p + 9999, UINT64_MAX));
    /* Memory without a descriptor is taken as described. */
    std::vector<uint8_t> plain(16);
    // A true result therefore means "not known to be too small": 1 MiB passes for a 16-byte vector
    // because no descriptor covers it.
    EXPECT_TRUE(HostBufferHolds(plain.data(), 1u << 20));
    EXPECT_TRUE(HostBufferHolds(nullptr, 1));
    FreeAlign(p);
}

TEST_F(MemoryTest, NullArguments)
{
    hilog_test::Capture cap;
    // Freeing null is silent through FreeAlign, while DriverMemFree logs a line for it.
    EXPECT_EQ(FreeAlign(nullptr), 0);
    EXPECT_EQ(cap.Count(), 0u);
    DriverMemFree(nullptr);
    EXPECT_EQ(qx_test::Bodies(cap),
              std::vector<std::string>({"Input ptr for driver_mem_free is NULL, return."}));
    cap.Clear();
    EXPECT_EQ(getIBufByAddr(nullptr), nullptr);
    auto bodies = qx_test::Bodies(cap);
    ASSERT_EQ(bodies.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // source line number open.
    EXPECT_EQ(bodies[0].rfind("getIBufByAddr is failed in getIBufByAddr() line(", 0), 0u) << bodies[0];
}

TEST_F(MemoryTest, AllocationFailuresLogAndGiveTheHostMemoryBack)
{
    hilog_test::Capture cap;
    CameraHostFailNextAllocs(1);
    // The host itself returns null, so there is nothing to give back.
    EXPECT_EQ(MallocAlign(64), nullptr);
    EXPECT_TRUE(qx_test::HasBody(cap, "allocate buffer is failed for driver_mem_malloc. size:64"));

    cap.Clear();
    // The host now allocates but offers no descriptor. The buffer would be unusable, so it must be
    // freed again, which is the one extra free checked below. The switch stays on until it is set
    // back to 0.
    CameraHostSetMissingIbuf(1);
    EXPECT_EQ(MallocAlign(64), nullptr);
    CameraHostSetMissingIbuf(0);
    auto bodies = qx_test::Bodies(cap);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("DriverMemMalloc get ibuf fail p:0x", 0), 0u) << bodies[0];
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers);
    EXPECT_EQ(Stats().frees, base_.frees + 1);

    cap.Clear();
    zva_algo_mem_allocator_t noIbuf = *CameraHostAllocator();
    noIbuf.get_ibuf = nullptr;
    SetMemAllocator(&noIbuf);
    EXPECT_EQ(MallocAlign(64), nullptr);
    EXPECT_TRUE(qx_test::HasBody(cap, "getIbuf is NULL , pls checkout your mem_allocator version."));
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers);
    // The counter runs on from the snapshot: one free from the missing descriptor, one from the
    // missing get_ibuf entry.
    EXPECT_EQ(Stats().frees, base_.frees + 2);
}

/* The registry grows by allocation: when it cannot, the new buffer goes back
 * to the host and the caller gets null; the buffers registered before are
 * still released through it, and it grows again once memory is there. */
TEST_F(MemoryTest, RegistryThatCannotGrowGivesTheNewBufferBack)
{
    hilog_test::Capture cap;
    std::vector<void*> held;
    // Reserved before the fault is armed, so push_back never has to allocate while large requests
    // to new are failing; otherwise the test's own vector could be what fails.
    held.reserve(4096);
    bool refused = false;
    {
        // The inner block ends the fault before the log bodies and messages below need memory of
        // their own.
        qx_test::FailLargeNew fault(4096);
        while (!refused && held.size() < 4096) {
            void* p = MallocAlign(64);
            if (p == nullptr) {
                refused = true;
            } else {
                held.push_back(p);
            }
        }
    }
    ASSERT_TRUE(refused) << held.size() << " buffers registered without the registry growing past 4 KiB";
    auto bodies = qx_test::Bodies(cap);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].rfind("DriverMemMalloc register buffer fail p:0x", 0), 0u) << bodies[0];
    // Only the buffers that were handed out count as live; the refused one has already gone back.
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers + held.size());
    for (void* p : held) {
        FreeAlign(p);  // found in the registry, so given back
    }
    EXPECT_EQ(Stats().liveBuffers, base_.liveBuffers);
    void* again = MallocAlign(64);
    EXPECT_NE(again, nullptr);
    FreeAlign(again);
}

TEST_F(MemoryTest, SizesBeyondThe32BitCountAreRefused)
{
    hilog_test::Capture cap;
    EXPECT_EQ(MallocAlign(static_cast<uint64_t>(INT_MAX) + 1), nullptr);
    EXPECT_EQ(MallocAlign(0x100000040ull), nullptr);  // would have been cut to 64
    // Neither counter moves, not even the one for failures, which shows the size was turned down
    // before the host was called.
    EXPECT_EQ(Stats().allocs, base_.allocs);
    EXPECT_EQ(Stats().allocFailures, base_.allocFailures);
    EXPECT_TRUE(qx_test::HasBody(cap, "size 2147483648 does not fit the mem_allocator."));
    EXPECT_EQ(cap.Records()[0].level, 6);
}

/* A negative size once reached the host as a count of almost 4 GiB. */
TEST_F(MemoryTest, NegativeSizesAreRefusedBeforeTheHost)
{
    hilog_test::Capture cap;
    // The sign alone decides: -64 would be an ordinary size without it, and INT_MIN has no
    // positive counterpart in an int.
    for (int size : {-1, -64, INT_MIN}) {
        EXPECT_EQ(DriverMemMalloc(size), nullptr) << size;
    }
    EXPECT_EQ(Stats().allocs, base_.allocs);
    EXPECT_EQ(Stats().allocFailures, base_.allocFailures);
    EXPECT_TRUE(qx_test::HasBody(cap, "size -1 is negative."));
}

TEST_F(MemoryTest, NoAllocatorEntryFailsCleanly)
{
    zva_algo_mem_allocator_t empty = {nullptr, nullptr, nullptr, nullptr};
    // The pointer to the table is valid but its entries are null, so the entry itself has to be
    // checked before the call; one log line is expected for it.
    SetMemAllocator(&empty);
    hilog_test::Capture cap;
    EXPECT_EQ(MallocAlign(64), nullptr);
    EXPECT_EQ(cap.Count(), 1u);
}

TEST_F(MemoryTest, LookupOrderHostThenRegistryThenInputList)
{
    uint8_t* p = static_cast<uint8_t*>(MallocAlign(256));
    ASSERT_NE(p, nullptr);
    zva_ibuf* registered = getIBufByAddr(p);
    // Describes the same bytes as the registered buffer, so two sources could answer for p + 10
    // and the result shows which was asked first.
    FakeIbuf overlapping(p, 256);
    InsertInputList(&overlapping.ops, p);
    // The host answers first.
    EXPECT_EQ(getIBufByAddr(p + 10), registered);
    // Without the host's answer the registry comes before the input list.
    CameraHostSetMissingIbuf(1);
    EXPECT_EQ(getIBufByAddr(p + 10), registered);
    std::vector<uint8_t> hostImage(512);
    FakeIbuf input(hostImage.data(), 512);
    InsertInputList(&input.ops, hostImage.data());
    // 511 is the last byte of the 512, and 512 below is already outside. Only the input list knows
    // this memory, since it came from a vector.
    EXPECT_EQ(getIBufByAddr(hostImage.data() + 511), &input.ops);
    EXPECT_EQ(GetMemShift(hostImage.data() + 300), 300);
    EXPECT_EQ(getIBufByAddr(hostImage.data() + 512), nullptr);
    ClearInputBufferList();
    EXPECT_EQ(getIBufByAddr(hostImage.data() + 1), nullptr);
    // The host's answer wins over the registry.
    CameraHostSetMissingIbuf(0);
    // get_ibuf is a plain function pointer, and only a lambda without captures converts to one, so
    // the descriptor is reached through a static.
    static FakeIbuf* s_other = nullptr;
    FakeIbuf other(hostImage.data(), 512);
    s_other = &other;
    zva_algo_mem_allocator_t custom = *CameraHostAllocator();
    custom.get_ibuf = [](const void*) -> zva_ibuf* { return &s_other->ops; };
    SetMemAllocator(&custom);
    // The host's answer is not compared with the address: other describes hostImage, yet it is
    // returned for p.
    EXPECT_EQ(getIBufByAddr(p), &other.ops);
    // Put back before the release, so that p is no longer looked up through an entry that answers
    // with other for every address.
    SetMemAllocator(CameraHostAllocator());
    FreeAlign(p);
}

TEST_F(MemoryTest, LeakReportListsLiveBuffers)
{
    void* a = MallocAlign(32);
    void* b = MallocAlign(32);
    hilog_test::Capture cap;
    ShowMemNotFree();
    char ea[128];
    char eb[128];
    // One buffer is looked for by its descriptor and the other by its address, so both parts of a
    // report line are covered.
    snprintf(ea, sizeof(ea), "ibuf:%p", static_cast<void*>(getIBufByAddr(a)));
    snprintf(eb, sizeof(eb), "] %p ibuf:", b);
    EXPECT_TRUE(cap.HasPart(ea));
    EXPECT_TRUE(cap.HasPart(eb));
    EXPECT_TRUE(cap.HasPart("g_bufferList[0] "));
    EXPECT_EQ(cap.Records()[0].level, 3);
    FreeAlign(a);
    FreeAlign(b);
}

}  // namespace
