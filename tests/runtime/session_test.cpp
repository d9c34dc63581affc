/*
 * Checks the process-wide session from first use through start, stop and restart, then the Timer
 * and the prefix and suffix helpers. Cases that depend on untouched session state run in a
 * death-test child, which reports its verdict as an exit code. The other cases run in the test
 * process itself, so any hook they switch on must be switched off again before they end. Timer
 * cases read their output back through a log capture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/string_ext.h"
#include "quilex/runtime/timer.h"

namespace {

// Session cases need a process that has made no session yet.
class FreshSessionTest : public ::testing::Test {
protected:
    // The threadsafe style starts the test binary anew for the child, so it inherits neither a
    // session nor worker threads from cases that ran earlier.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshSessionTest, NullNameCreatesNoSession)
{
    // _exit leaves at once without running static destructors, so the exit code carries just the
    // result of the check.
    EXPECT_EXIT(
        {
            bool ok = InitSession(nullptr);
            _exit(!ok && VQF::Test::CreatedSessions() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshSessionTest, UninitBeforeInitCreatesTheSession)
{
    // The session count is tested before GetMySession() is called. That getter creates the session
    // on first use, so the other order could not show that UnInitSession() made it.
    EXPECT_EXIT(
        {
            int r = UnInitSession();
            bool made = VQF::Test::CreatedSessions() == 1 && GetMySession() != nullptr &&
                        VQF::Test::RunningWorkers(GetMySession()) == 0;
            _exit(r == 0 && made ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshSessionTest, InitSetsUpStartsAndRestarts)
{
    // Codes 2 to 7 each stand for one failed step, so the reported exit status tells where the
    // sequence broke. The address of the shared pointer is kept at the start and compared at the
    // end: a restart must reuse the same session object, not build a second.
    EXPECT_EXIT(
        {
            std::shared_ptr<VQF::ISession>& s = GetMySession();
            std::shared_ptr<VQF::ISession>* first = &s;
            if (!InitSession("Morva2.0")) {
                _exit(2);
            }
            if (VQF::Test::RunningWorkers(s) != 6 || s->GetGuider()->GetParallelSchedStrategy() != 4) {
                _exit(3);
            }
            std::atomic<int> ran{0};
            auto task = std::make_shared<VQF::CTask<void>>(s, [&ran] { ran++; });
            task->Submit();
            task->WaitFinish();
            if (ran.load() != 1) {
                _exit(4);
            }
            if (UnInitSession() != 0 || VQF::Test::RunningWorkers(s) != 0) {
                _exit(5);
            }
            if (!InitSession("Morva2.0") || VQF::Test::RunningWorkers(s) != 6) {
                _exit(6);
            }
            UnInitSession();
            _exit(&GetMySession() == first && VQF::Test::CreatedSessions() == 1 ? 0 : 7);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshSessionTest, FailedRuntimeStartIsReportedOnStandardOutput)
{
    // The hook stays on until it is cleared. Clearing it before the second InitSession() shows
    // that a failed start does not spoil the session for a later attempt.
    VQF::Test::SetInitRuntimeFailure(true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitSession("Morva2.0"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "runtime init failed!\n");
    VQF::Test::SetInitRuntimeFailure(false);
    EXPECT_TRUE(InitSession("Morva2.0"));
    EXPECT_EQ(UnInitSession(), 0);
}

TEST(SessionTest, ConcurrentFirstUseMakesOneSession)
{
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own slot, so no lock is needed, and
    // the joins come before the slots are read. The index is captured by value because the loop
    // goes on changing it.
    std::vector<VQF::ISession*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] { seen[static_cast<size_t>(i)] = GetMySession().get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (VQF::ISession* s : seen) {
        EXPECT_EQ(s, seen[0]);
        EXPECT_NE(s, nullptr);
    }
}

TEST(TimerTest, UnitsRecordsAndPrinting)
{
    QRX::Logger::SetLevel(30);
    // Input is in nanoseconds and the division drops the fraction toward zero: 2.9 ms gives 2 and
    // -2.9 ms gives -2. An unknown unit such as 7 is treated as seconds.
    EXPECT_EQ(QRX::Timer::ToUnit(2900000, QRX::Timer::MILLISECONDS), 2);
    EXPECT_EQ(QRX::Timer::ToUnit(2900000, QRX::Timer::MICROSECONDS), 2900);
    EXPECT_EQ(QRX::Timer::ToUnit(2900000, QRX::Timer::NANOSECONDS), 2900000);
    EXPECT_EQ(QRX::Timer::ToUnit(2900000000LL, QRX::Timer::SECONDS), 2);
    EXPECT_EQ(QRX::Timer::ToUnit(2900000000LL, 7), 2);
    EXPECT_EQ(QRX::Timer::ToUnit(-2900000, QRX::Timer::MILLISECONDS), -2);

    hilog_test::Capture cap;
    {
        // With true as the last argument, End() only stores the record and the lines appear when
        // the timer is destroyed, hence the inner scope.
        QRX::Timer t("Shot", QRX::Timer::SECONDS, true);
        EXPECT_EQ(t.RepToString(), "s");
        t.Start("a");
        t.End();
        t.Start("b");
        t.End();
        ASSERT_EQ(t.Records().size(), 2u);
        EXPECT_EQ(t.Records()[0].first, "a");
        EXPECT_EQ(t.Records()[0].second, 0);
        EXPECT_EQ(cap.Count(), 0u);  // kept, printed at destruction
        // Head() keeps at most the given number of records from the front. Asking for 5 leaves
        // both; asking for 1 leaves "a", which is why a single line is printed below.
        t.Head(5);
        EXPECT_EQ(t.Records().size(), 2u);
        t.Head(1);
        EXPECT_EQ(t.Records().size(), 1u);
    }
    auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].tag, "QRXCompute.Shot.Timer");
    EXPECT_EQ(recs[0].level, 3);
    EXPECT_EQ(recs[0].text, "a                                       : 0 s");
    cap.Clear();
    {
        // With false each End() prints at once and no record is kept.
        QRX::Timer t("Now", QRX::Timer::NANOSECONDS, false);
        EXPECT_EQ(t.RepToString(), "ns");
        t.Start("step");
        t.End();
        EXPECT_TRUE(t.Records().empty());
        ASSERT_EQ(cap.Count(), 1u);
        std::string text = cap.Texts()[0];
        // The elapsed time varies, so only the fixed parts are compared: the name padded to 40
        // columns plus ": " makes 42 characters, and the unit closes the line.
        EXPECT_EQ(text.substr(0, 42), "step                                    : ");
        EXPECT_EQ(text.substr(text.size() - 3), " ns");
        t.Print("x", 12);
    }
    // Read after the timer is gone: the last line is still the one from Print(), so destruction
    // adds nothing in this mode.
    EXPECT_EQ(cap.Texts().back(), "x                                       : 12 ns");
    QRX::Timer ms("M", QRX::Timer::MILLISECONDS, false);
    QRX::Timer us("U", QRX::Timer::MICROSECONDS, false);
    EXPECT_EQ(ms.RepToString(), "ms");
    EXPECT_EQ(us.RepToString(), "us");
}

TEST(TimerTest, SortAndHead)
{
    hilog_test::Capture cap;
    QRX::Timer t("S", QRX::Timer::NANOSECONDS, true);
    for (int i = 0; i < 4; ++i) {
        t.Start("r" + std::to_string(i));
        t.End();
    }
    t.Sort();
    // Real durations cannot be predicted, so only the ascending order of neighbours is checked.
    for (size_t i = 1; i < t.Records().size(); ++i) {
        EXPECT_LE(t.Records()[i - 1].second, t.Records()[i].second);
    }
    t.Head(0);
    EXPECT_TRUE(t.Records().empty());
}

TEST(StringExtTest, PrefixesAndSuffixes)
{
    EXPECT_TRUE(QRX::StringExt::EndsWith("quilex.bin", ".bin"));
    EXPECT_FALSE(QRX::StringExt::EndsWith("quilex.bin", ".cl"));
    EXPECT_TRUE(QRX::StringExt::EndsWith("quilex.bin", ""));
    EXPECT_FALSE(QRX::StringExt::EndsWith("in", ".bin"));
    // The suffix occurs twice, at positions 1 and 5, so a check that stops at the first match
    // would fail. The next case has it in the middle only.
    EXPECT_TRUE(QRX::StringExt::EndsWith("a.bin.bin", ".bin"));
    EXPECT_FALSE(QRX::StringExt::EndsWith("a.bin.cl", ".bin"));
    EXPECT_TRUE(QRX::StringExt::StartsWith("quilex.bin", ""));
    EXPECT_TRUE(QRX::StringExt::StartsWith("quilex.bin", "quil"));
    EXPECT_FALSE(QRX::StringExt::StartsWith("quilex.bin", "bin"));
    EXPECT_FALSE(QRX::StringExt::StartsWith("", "a"));
}

}  // namespace
