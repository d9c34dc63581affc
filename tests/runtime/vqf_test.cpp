/*
 * Exercises the task runtime: sessions that start and stop workers, tasks that are submitted and
 * waited for, and the parallel-for partitioners, followed by a concurrency check of the logger.
 * Most task cases share a fixture with a running four-worker session; the runtime cases create
 * their own session to cover starting, failing and restarting. Counters are compared only after a
 * wait, a join or a runtime stop, because before that point tasks may still be running. For
 * several cases a hang, not a failed comparison, is the sign of a broken runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "hilog/log_capture.h"
#include "quilex/runtime/logger.h"
#include "vqf/vqf.h"

namespace {

using Partitioner = void (*)(const VQF::CParallelForPartitioner<int>::Body&, const VQF::Range<int>&,
                             const std::shared_ptr<VQF::Guider>&);

// The four share one signature, so the same ranges and the same checks can be run against each.
const Partitioner kPartitioners[] = {
    &VQF::CParallelForPartitioner<int>::SerialPartitioner,
    &VQF::CParallelForPartitioner<int>::StaticPartitioner,
    &VQF::CParallelForPartitioner<int>::HeuristicPartitioner,
    &VQF::CParallelForPartitioner<int>::DynamicPartitioner,
};

class VqfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_ = VQF::CreateSession();
        session_->SetWorkerCount(4);
        ASSERT_EQ(VQF::InitRuntime(session_), 0);
    }
    // Some cases stop the runtime themselves to drain it, so this may be the second stop of the
    // same session.
    void TearDown() override { VQF::UninitRuntime(session_); }
    std::shared_ptr<VQF::ISession> session_;
};

TEST_F(VqfTest, SubmitReturnsAndWaitFinishSeesTheBodysWrites)
{
    std::vector<int> data(1000, 0);
    // release holds the body open and started proves it is running, so the second Submit() surely
    // meets a running task. If Submit() ran the body on the calling thread, this case would hang
    // here, since release is set only later.
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    auto task = std::make_shared<VQF::CTask<void>>(session_, [&] {
        started = true;
        while (!release.load()) {
            std::this_thread::yield();
        }
        // The elements are not atomic. Reading them after WaitFinish() is free of a data race only
        // because that wait orders these writes before the reads.
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<int>(i) * 3;  // plain writes
        }
    });
    EXPECT_EQ(task->Submit(), 0);  // returns while the body waits
    while (!started.load()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(task->Submit(), -1);  // already running
    release = true;
    task->WaitFinish();
    for (size_t i = 0; i < data.size(); ++i) {
        ASSERT_EQ(data[i], static_cast<int>(i) * 3);
    }
    // A finished task may run again; a task never submitted does not block.
    EXPECT_EQ(task->Submit(), 0);
    task->WaitFinish();
    auto idle = std::make_shared<VQF::CTask<void>>(session_, [] {});
    idle->WaitFinish();
}

TEST_F(VqfTest, ManyShortTasksAndTasksDroppedAfterSubmit)
{
    std::atomic<int> count{0};
    std::vector<std::shared_ptr<VQF::CTask<void>>> kept;
    for (int i = 0; i < 2000; ++i) {
        auto t = std::make_shared<VQF::CTask<void>>(session_, [&count] { count.fetch_add(1); });
        t->Submit();
        if (i % 2 == 0) {
            kept.push_back(t);
        }  // the others are dropped at once: the runtime keeps them alive
    }
    for (auto& t : kept) {
        t->WaitFinish();
    }
    // The 1000 dropped tasks have no handle left to wait on, so the count is exact only once the
    // stop has drained the queue.
    EXPECT_EQ(VQF::UninitRuntime(session_), 0);  // runs what is queued, then stops
    EXPECT_EQ(count.load(), 2000);
}

TEST_F(VqfTest, SubmitFromManyThreads)
{
    std::atomic<int> count{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto task = std::make_shared<VQF::CTask<void>>(session_, [&count] { count++; });
                task->Submit();
                // Waits for 67 of each thread's 200 tasks, which mixes waiting and submitting; the
                // stop below accounts for the rest before 6 * 200 is checked.
                if (i % 3 == 0) {
                    task->WaitFinish();
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    VQF::UninitRuntime(session_);
    EXPECT_EQ(count.load(), 1200);
}

TEST_F(VqfTest, PartitionersVisitEveryIndexOnce)
{
    // The end is exclusive: {5, 106, 3} visits 34 indexes, the last being 104, and {-50, 50, 7}
    // visits 15, ending at 48. The last five are a single index, an empty range, a reversed one
    // and steps of 0 and -1; apart from the single index, the body must not be called for them.
    const VQF::Range<int> ranges[] = {{0, 1000, 1}, {5, 106, 3}, {-50, 50, 7}, {0, 1, 1},
                                      {3, 3, 1},    {10, 0, 1},  {0, 10, 0},  {0, 10, -1}};
    for (Partitioner p : kPartitioners) {
        for (const auto& r : ranges) {
            std::vector<std::atomic<int>> hits(2000);
            std::atomic<int> calls{0};
            p(
                [&](const VQF::Range<int>& sub) {
                    calls++;
                    // Each piece keeps the full step, so its begin must lie on the original grid;
                    // a piece that starts off the grid would hit slots the check below expects to
                    // be zero.
                    EXPECT_EQ(sub.step, r.step);
                    for (int i = sub.begin; i < sub.end; i += sub.step) {
                        // The offset makes negative indexes usable: -50 lands in slot 950, and 999
                        // in the last slot, 1999.
                        hits[static_cast<size_t>(i + 1000)]++;
                    }
                },
                r, session_->GetGuider());
            int expected = 0;
            for (int i = 0; i < 2000; ++i) {
                int idx = i - 1000;
                // The step is tested first so that the remainder is never taken with a step of 0.
                bool in = r.step > 0 && idx >= r.begin && idx < r.end && (idx - r.begin) % r.step == 0;
                expected += in ? 1 : 0;
                // Read straight after the call, so a partitioner must not return before its bodies
                // have finished.
                ASSERT_EQ(hits[static_cast<size_t>(i)].load(), in ? 1 : 0) << idx;
            }
            if (expected == 0) {
                EXPECT_EQ(calls.load(), 0);
            }
        }
    }
}

TEST_F(VqfTest, NestedParallelForFromWorkersDoesNotDeadlock)
{
    std::atomic<long> sum{0};
    std::vector<std::shared_ptr<VQF::CTask<void>>> tasks;
    // Copied into each task, so the guider stays alive for as long as a task may use it.
    auto guider = session_->GetGuider();
    for (int t = 0; t < 8; ++t) {  // more tasks than workers, each running a parallel-for
        tasks.push_back(std::make_shared<VQF::CTask<void>>(session_, [&sum, guider] {
            // All four workers can be inside an outer loop when the inner loops start, so no
            // worker may be free to help. The loops complete only if the waiting threads do work
            // themselves.
            VQF::CParallelForPartitioner<int>::DynamicPartitioner(
                [&](const VQF::Range<int>& outer) {
                    for (int i = outer.begin; i < outer.end; i += outer.step) {
                        VQF::CParallelForPartitioner<int>::StaticPartitioner(
                            [&](const VQF::Range<int>& inner) {
                                for (int j = inner.begin; j < inner.end; j += inner.step) {
                                    sum += 1;
                                }
                            },
                            VQF::Range<int>{0, 50, 1}, guider);
                    }
                },
                VQF::Range<int>{0, 20, 1}, guider);
        }));
        tasks.back()->Submit();
    }
    for (auto& t : tasks) {
        t->WaitFinish();
    }
    EXPECT_EQ(sum.load(), 8L * 20 * 50);
}

TEST_F(VqfTest, WaitFromAWorkerOnAQueuedTask)
{
    // Every worker waits on a task queued behind them: the waiters run it.
    std::atomic<int> inner{0};
    std::vector<std::shared_ptr<VQF::CTask<void>>> outer;
    for (int i = 0; i < 8; ++i) {
        auto child = std::make_shared<VQF::CTask<void>>(session_, [&inner] { inner++; });
        // The lambda owns its child, so the child lives until the outer task is gone. With eight
        // outer tasks on four workers, a wait that merely blocked could leave nobody to run the
        // children.
        outer.push_back(std::make_shared<VQF::CTask<void>>(session_, [child] {
            child->Submit();
            child->WaitFinish();
        }));
    }
    for (auto& t : outer) {
        t->Submit();
    }
    for (auto& t : outer) {
        t->WaitFinish();
    }
    EXPECT_EQ(inner.load(), 8);
}

TEST(VqfRuntimeTest, InitAfterUninitAndTheFailureHook)
{
    auto s = VQF::CreateSession();
    EXPECT_EQ(VQF::Test::RunningWorkers(s), 0);
    std::atomic<int> n{0};
    // Without a runtime a submitted task runs on the caller.
    auto t = std::make_shared<VQF::CTask<void>>(s, [&n] { n++; });
    // No wait is needed before the count is read, since the body has run by the time Submit()
    // returns.
    t->Submit();
    EXPECT_EQ(n.load(), 1);
    s->SetWorkerCount(3);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(VQF::InitRuntime(s), 0);
        // A second start of a running session succeeds and adds no workers: the count stays at 3.
        EXPECT_EQ(VQF::InitRuntime(s), 0);
        EXPECT_EQ(VQF::Test::RunningWorkers(s), 3);
        t->Submit();
        t->WaitFinish();
        EXPECT_EQ(VQF::UninitRuntime(s), 0);
        EXPECT_EQ(VQF::Test::RunningWorkers(s), 0);
    }
    // One run on the caller plus one in each of the three rounds.
    EXPECT_EQ(n.load(), 4);
    VQF::Test::SetInitRuntimeFailure(true);
    EXPECT_EQ(VQF::InitRuntime(s), -1);
    EXPECT_EQ(VQF::Test::RunningWorkers(s), 0);
    VQF::Test::SetInitRuntimeFailure(false);
    // Left running on purpose: the session is still active when it goes out of scope.
    EXPECT_EQ(VQF::InitRuntime(s), 0);
    EXPECT_EQ(VQF::InitRuntime(nullptr), -1);
    EXPECT_EQ(VQF::UninitRuntime(nullptr), -1);
    // Destroying a running session stops its workers.
}

TEST(VqfRuntimeTest, WorkerThatCannotStartFailsInitWithItsErrorNumber)
{
    auto s = VQF::CreateSession();
    s->SetWorkerCount(4);
    // Workers are counted from 0 here: 0 and 1 start, number 2 fails. A value of -1 turns the
    // failure off again.
    VQF::Test::SetWorkerStartFailure(2);
    // The error number itself is passed on, unlike the -1 of the general failure hook.
    EXPECT_EQ(VQF::InitRuntime(s), EAGAIN);
    EXPECT_EQ(VQF::Test::RunningWorkers(s), 0);  // the two started are stopped
    std::atomic<int> n{0};
    auto t = std::make_shared<VQF::CTask<void>>(s, [&n] { n++; });
    t->Submit();  // no runtime: runs on the caller
    EXPECT_EQ(n.load(), 1);
    VQF::Test::SetWorkerStartFailure(-1);
    // The same session is used again: a failed start must leave it able to bring up all four
    // workers.
    ASSERT_EQ(VQF::InitRuntime(s), 0);
    EXPECT_EQ(VQF::Test::RunningWorkers(s), 4);
    t->Submit();
    t->WaitFinish();
    EXPECT_EQ(n.load(), 2);
    EXPECT_EQ(VQF::UninitRuntime(s), 0);
}

/* A task subclass run directly on the calling thread, as the library does
 * around its own parallel-for. */
class InlineTask : public VQF::CTaskBase {
public:
    explicit InlineTask(int& out) : out_(out) {}
    // The work sits between the base class's Do() and OnFinish(), so the result is written before
    // the task is reported finished.
    void Do() override
    {
        VQF::CTaskBase::Do();
        out_ = 42;
        VQF::CTaskBase::OnFinish();
    }

private:
    // Held by reference, so the caller's variable must outlive the task.
    int& out_;
};

TEST(VqfRuntimeTest, TaskBaseSubclassRunsDirectly)
{
    int out = 0;
    // There is no session or worker here, so Do() alone must leave the task finished for
    // WaitFinish() to return.
    InlineTask t(out);
    t.Do();
    t.WaitFinish();
    EXPECT_EQ(out, 42);
}

TEST(LoggerConcurrencyTest, LinesFromManyThreadsStayWhole)
{
    QRX::Logger::SetLevel(30);
    hilog_test::Capture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                QRX::Logger::E("T", "thread %d line %d %s", t, i, "payload-payload-payload");
                if (i == 100 && t == 0) {
                    // Sets the level while the other threads may be logging. The value is
                    // unchanged, so no line may be lost and 8 * 200 are still expected.
                    QRX::Logger::SetLevel(30);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto texts = cap.Texts();
    ASSERT_EQ(texts.size(), 1600u);
    // Holds the next line number expected from each thread. Lines of different threads may mix
    // freely, but within one thread a lost, doubled or swapped line breaks the count.
    std::vector<int> next(8, 0);
    for (const auto& s : texts) {
        int t = -1;
        int i = -1;
        char tail[64] = {0};
        // A line torn by another thread would not yield all three fields or the exact tail. The
        // width 63 leaves room for the terminator in the 64-byte buffer.
        ASSERT_EQ(sscanf(s.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << s;
        EXPECT_STREQ(tail, "payload-payload-payload");
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 8);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++);  // per-thread order kept
    }
}

}  // namespace
