/*
 * Runs eight threads through allocation, interior lookup and release at the same time, to show
 * that the shared bookkeeping stays consistent. The threads count problems in an atomic, and the
 * checks run after the joins, when the host's counters have settled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "hilog/log_capture.h"
#include "quilex/runtime/memory.h"

namespace {

TEST(MemoryThreadedTest, AllocationsLookupsAndReleasesFromManyThreads)
{
    SetMemAllocator(CameraHostAllocator());
    CameraHostStats before;
    CameraHostGetStats(&before);
    hilog_test::Capture cap;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                // Sizes vary by thread and round, from 64 up to 64 + 7 * 131 + 199 * 17 = 4364.
                size_t size = static_cast<size_t>(64 + ((t * 131 + i * 17) % 9000));
                uint8_t* p = static_cast<uint8_t*>(MallocAlign(size));
                if (p == nullptr) {
                    failures++;
                    continue;
                }
                std::memset(p, t, size);
                zva_ibuf* ib = getIBufByAddr(p + size / 2);
                if (ib == nullptr || ib->getAddr(ib) != p || GetMemShift(p + size - 1) != static_cast<int>(size - 1)) {
                    failures++;
                }
                // Each thread fills with its own number, so a buffer handed to two threads at once
                // can show up as a foreign byte.
                if (p[size - 1] != static_cast<uint8_t>(t)) {
                    failures++;
                }
                FreeAlign(p + 1);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    CameraHostStats after;
    CameraHostGetStats(&after);
    EXPECT_EQ(after.liveBuffers, before.liveBuffers);
    // 8 threads times 200 rounds, one free each.
    EXPECT_EQ(after.frees - before.frees, 1600u);
    EXPECT_EQ(cap.Count(), 0u);
}

}  // namespace
