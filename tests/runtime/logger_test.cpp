#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <sstream>

#include "hilog/log.h"
#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"
#include "support/text_shape.h"

namespace {

std::string Format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string s = QRX::StringFormat::ToString(fmt, ap);
    va_end(ap);
    return s;
}

void PrintTo(QRX::ILogPrinter& p, int level, const char* levelText, const char* tag, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    p.PrintStringLiteral(level, levelText, tag, fmt, ap);
    va_end(ap);
}

// Does for the std::string overload what PrintTo does for the literal one. fmt stays a const char*
// because va_start on a reference parameter is undefined.
void PrintStringTo(QRX::ILogPrinter& p, int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    p.PrintString(level, std::string("W "), std::string("T"), std::string(fmt), ap);
    va_end(ap);
}

// The mask outlives a test, so it is reset after each one as well as before; 30 = 2 + 4 + 8 + 16
// admits D, I, W and E but not V.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { QRX::Logger::SetLevel(30); }
    void TearDown() override { QRX::Logger::SetLevel(30); }
};

TEST_F(LoggerTest, LevelsMapToSystemLogLevelsUnderTheDefaultMask)
{
    hilog_test::Capture cap;
    QRX::Logger::V("QUILEX_AP", "v %d", 1);
    QRX::Logger::D("QUILEX_AP", "d %d", 2);
    QRX::Logger::I("QUILEX_AP", "i %d", 3);
    QRX::Logger::W("QUILEX_AP", "w %d", 4);
    QRX::Logger::E("QUILEX_AP", "e %d", 5);
    auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 4u);
    const char* texts[] = {"d 2", "i 3", "w 4", "e 5"};
    int levels[] = {LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recs[i].text, texts[i]);
        EXPECT_EQ(recs[i].level, levels[i]);
        EXPECT_EQ(recs[i].type, LOG_APP);
        EXPECT_EQ(recs[i].domain, 0x2BA4u);
        EXPECT_EQ(recs[i].tag, "QRXCompute.QUILEX_AP");
    }
}

// The mask has to be tested before the text is formatted. A count of 0 alone would not show that
// order; the bad pointer does.
TEST_F(LoggerTest, DisabledLevelDoesNotFormatItsArguments)
{
    hilog_test::Capture cap;
    // Formatting this would read through an invalid pointer.
    QRX::Logger::V("QUILEX_AP", "%s", reinterpret_cast<const char*>(16));
    EXPECT_EQ(cap.Count(), 0u);
}

// The level is a set of bits and not a threshold: 16 passes E alone, and Level::V hides even
// errors.
TEST_F(LoggerTest, SetLevelReplacesTheMask)
{
    hilog_test::Capture cap;
    QRX::Logger::SetLevel(16);
    EXPECT_EQ(QRX::Logger::GetLevel(), 16);
    QRX::Logger::D("T", "d");
    QRX::Logger::I("T", "i");
    QRX::Logger::W("T", "w");
    QRX::Logger::E("T", "e");
    EXPECT_EQ(cap.Texts(), std::vector<std::string>({"e"}));
    cap.Clear();
    QRX::Logger::SetLevel(QRX::Logger::Level::V);
    QRX::Logger::V("T", "v");
    QRX::Logger::E("T", "e");
    EXPECT_EQ(cap.Texts(), std::vector<std::string>({"v"}));
    cap.Clear();
    QRX::Logger::SetLevel(30);
    QRX::Logger::V("T", "v");
    QRX::Logger::D("T", "d");
    QRX::Logger::I("T", "i");
    QRX::Logger::W("T", "w");
    QRX::Logger::E("T", "e");
    EXPECT_EQ(cap.Texts(), std::vector<std::string>({"d", "i", "w", "e"}));
}

// A text of 1024 characters is dropped whole, not cut to 1023.
TEST_F(LoggerTest, SystemLogTakesAtMost1023Characters)
{
    hilog_test::Capture cap;
    std::string s1023(1023, 'a');
    std::string s1024(1024, 'b');
    QRX::Logger::E("T", "%s", s1023.c_str());
    QRX::Logger::E("T", "%s", s1024.c_str());
    auto texts = cap.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], s1023);
}

TEST_F(LoggerTest, StringOverloadsLogToo)
{
    hilog_test::Capture cap;
    QRX::Logger::E(std::string("TAG"), std::string("n=%d s=%s"), 7, "x");
    QRX::Logger::V(std::string("TAG"), std::string("hidden"));
    auto recs = cap.Records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].text, "n=7 s=x");
    EXPECT_EQ(recs[0].tag, "QRXCompute.TAG");
}

TEST_F(LoggerTest, MacrosPrefixFileFunctionAndLine)
{
    hilog_test::Capture cap;
    // Holds the number of the QX_LOGE line, and the second check counts on QX_LOGW being the next
    // one, so no line may be added between these three. The function reads TestBody because Google
    // Test puts the body of a test in a method of that name.
    int line = __LINE__ + 1;
    QX_LOGE("Malloc fail.");
    QX_LOGW("value %d and %s", 3, "x");
    QX_LOGV("not shown");
    auto texts = cap.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "logger_test.cpp, TestBody, " + std::to_string(line) + ", Malloc fail.");
    EXPECT_EQ(texts[1], "logger_test.cpp, TestBody, " + std::to_string(line + 1) + ", value 3 and x");
    EXPECT_EQ(cap.Records()[0].tag, "QRXCompute.QUILEX_AP");
}

TEST(StringFormatTest, GrowsForLongTextsAndStopsOnErrorsAndAtTheCap)
{
    EXPECT_EQ(Format("%d-%s", 12, "ab"), "12-ab");
    EXPECT_EQ(Format("%s", ""), "");
    std::string s1023(1023, 'x');
    EXPECT_EQ(Format("%s", s1023.c_str()), s1023);
    std::string s5000(5000, 'y');
    EXPECT_EQ(Format("%s!", s5000.c_str()), s5000 + "!");
    // The limit counts the terminating zero: kFormatMaxSize - 1 characters still fit, and one more
    // yields an empty string instead of a cut one.
    std::string nearCap(static_cast<size_t>(QRX::LogCore::kFormatMaxSize) - 1, 'z');
    EXPECT_EQ(Format("%s", nearCap.c_str()), nearCap);
    std::string overCap(static_cast<size_t>(QRX::LogCore::kFormatMaxSize), 'z');
    EXPECT_EQ(Format("%s", overCap.c_str()), "");
    // A lone percent sign at the end is a format error: no growth, empty text.
    const char* bad = "abc %";
    EXPECT_EQ(Format(bad), "");
}

TEST(ChronoTest, NowHasDateTimeAndMilliseconds)
{
    std::string now = QRX::Chrono::NowToString();
    EXPECT_TRUE(quilex::test::MatchesShape(now, "####-##-## ##:##:##.###")) << now;
}

TEST(StreamPrinterTest, LineLayout)
{
    std::ostringstream os;
    QRX::OStreamLogPrinter plain(&os);
    PrintTo(plain, 16, "E ", "QUILEX_AP", "boom %d", 42);
    std::ostringstream expect;
    expect << std::setw(6) << getpid() << ' ' << std::setw(6) << QRX::LogCore::CurrentThreadId() << ' '
           << "E QRXCompute.QUILEX_AP: boom 42\n";
    EXPECT_EQ(os.str(), expect.str());

    std::ostringstream os2;
    QRX::TimingLogPrinter<QRX::OStreamLogPrinter> timed(&os2);
    PrintStringTo(timed, 8, "w %s", "x");
    std::string line = os2.str();
    ASSERT_GT(line.size(), 24u);
    EXPECT_TRUE(quilex::test::MatchesShape(line.substr(0, 24), "####-##-## ##:##:##.### ")) << line;
    // The time stamp takes 23 characters and a space, the process and thread numbers 6 + 1 + 6 + 1
    // = 14 more. setw pads but does not cut, so 14 holds for numbers of up to six digits.
    EXPECT_EQ(line.substr(24), expect.str().substr(0, 14) + "W QRXCompute.T: w x\n");
}

// A printer whose stream is in a failed state can still be called: its output goes nowhere. The
// same covers a log file that could not be opened.
TEST(StreamPrinterTest, FailedStreamDropsLines)
{
    std::ostringstream os;
    os.setstate(std::ios::failbit);
    QRX::OStreamLogPrinter p(&os);
    PrintTo(p, 16, "E ", "T", "x");
    os.clear();
    EXPECT_EQ(os.str(), "");
    QRX::TimingLogPrinter<QRX::FileLogPrinter> f("/nonexistent-dir/sub/x.log");
    PrintTo(f, 16, "E ", "T", "x");  // nothing, no crash
}

TEST(LogPrinterFactoryTest, CreatesEachKind)
{
    using F = QRX::LogPrinterFactory;
    auto sys = F::Create(F::Category<F::SYSTEM_LOG>());
    auto con = F::Create(F::Category<F::CONSOLE_LOG>());
    std::string path = QRX::DevicePath("/data/vendor/camera/factory_" + std::to_string(getpid()) + ".log");
    auto file = F::Create(F::Category<F::FILE_LOG>(), "/data/vendor/camera/factory_" + std::to_string(getpid()) + ".log");
    EXPECT_NE(dynamic_cast<QRX::TimingLogPrinter<QRX::OhosLogPrinter>*>(sys.get()), nullptr);
    EXPECT_NE(dynamic_cast<QRX::TimingLogPrinter<QRX::ConsoleLogPrinter>*>(con.get()), nullptr);
    EXPECT_NE(dynamic_cast<QRX::TimingLogPrinter<QRX::FileLogPrinter>*>(file.get()), nullptr);
    hilog_test::Capture cap;
    PrintTo(*sys, 4, "I ", "T", "hello %d", 1);
    ASSERT_EQ(cap.Count(), 1u);
    EXPECT_EQ(cap.Records()[0].level, LOG_INFO);
    PrintTo(*file, 16, "E ", "T", "to file");
    // Destroys the printer, so that buffered output reaches the file before it is read back.
    file.reset();
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("E QRXCompute.T: to file"), std::string::npos) << line;
    unlink(path.c_str());
}

// The printer installation rules need a logger that has not printed yet: they
// run in a fresh copy of the test program.
class FreshLoggerTest : public ::testing::Test {
protected:
    // The threadsafe style starts the program again for the child and runs just this test up to
    // its EXPECT_EXIT; a plain fork would inherit a logger that earlier tests had already used.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Returns an empty string for a missing file too, so a test that needs the file to exist must
// check that separately.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FreshLoggerTest, FilePrinterInstalledBeforeTheFirstMessageTakesEveryLine)
{
    std::string dev1 = "/data/vendor/camera/logger_a.log";
    std::string dev2 = "/data/vendor/camera/logger_b.log";
    // Two installations make the count 2, though the first printer alone is kept. The first
    // Release leaves it in use, the second drops it, and the next message goes to a new default
    // printer, the system log. Exit codes 3, 4 and 5 tell the parent which step failed.
    EXPECT_EXIT(
        {
            QRX::Logger::InitFileTiming(dev1);
            QRX::Logger::InitFileTiming(dev2);  // second installation: discarded, file still made
            hilog_test::Capture cap;
            QRX::Logger::E("T", "first %d", 1);
            QRX::Logger::D("T", "second");
            if (cap.Count() != 0) {
                _exit(3);
            }
            QRX::Logger::Release();
            QRX::Logger::E("T", "still file");
            if (cap.Count() != 0) {
                _exit(4);
            }
            QRX::Logger::Release();
            QRX::Logger::E("T", "system log again");
            _exit(cap.Has("system log again") ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    std::string text = ReadAll(QRX::DevicePath(dev1));
    const std::string prefix = "####-##-## ##:##:##.### ?????? ?????? ";
    const std::string tag = " QRXCompute.T: ";
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) {
        const size_t n = prefix.size();
        EXPECT_TRUE(l.size() >= n + 1 + tag.size() && quilex::test::MatchesShape(l.substr(0, n), prefix) &&
                    (l[n] == 'E' || l[n] == 'D') && l.compare(n + 1, tag.size(), tag) == 0)
            << l;
        // The colons inside the time are followed by digits, so the first ": " is the one after
        // the tag.
        got.push_back(l.substr(l.find(": ") + 2));
    }
    EXPECT_EQ(got, std::vector<std::string>({"first 1", "second", "still file"}));
    EXPECT_EQ(ReadAll(QRX::DevicePath(dev2)), "");
    EXPECT_EQ(access(QRX::DevicePath(dev2).c_str(), F_OK), 0);
    unlink(QRX::DevicePath(dev1).c_str());
    unlink(QRX::DevicePath(dev2).c_str());
}

TEST_F(FreshLoggerTest, FilePrinterInstalledAfterTheFirstMessageIsDiscarded)
{
    std::string dev = "/data/vendor/camera/logger_c.log";
    // The first message has already created the default printer, so the count is 1 and the new
    // printer is thrown away; both lines reach the system log.
    EXPECT_EXIT(
        {
            hilog_test::Capture cap;
            QRX::Logger::E("T", "one");
            QRX::Logger::InitFileTiming(dev);
            QRX::Logger::E("T", "two");
            _exit(cap.Texts() == std::vector<std::string>({"one", "two"}) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadAll(QRX::DevicePath(dev)), "");
    unlink(QRX::DevicePath(dev).c_str());
}

TEST_F(FreshLoggerTest, UnopenableFilePrinterDropsEveryLine)
{
    // A file printer that could not open its file is installed all the same and takes the place of
    // the system log. There is no fallback, so the message is lost.
    EXPECT_EXIT(
        {
            QRX::Logger::InitFileTiming("/no/such/dir/x.log");
            hilog_test::Capture cap;
            QRX::Logger::E("T", "lost");
            _exit(cap.Count() == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

/* The shared core on its own traits: a recording printer. */
struct RecordingPrinter {
    // Counts destructions, which is how the test sees when the core lets go of a printer.
    virtual ~RecordingPrinter() { ++destroyed; }
    virtual void PrintStringLiteral(int level, const char* levelText, const char* tag, const char* fmt, va_list ap)
    {
        lines->push_back(std::to_string(level) + levelText + tag + ":" + QRX::LogCore::FormatGrowing(fmt, ap) +
                         "#" + std::to_string(id));
    }
    virtual void PrintString(int level, const std::string& levelText, const std::string& tag, const std::string& fmt,
                             va_list ap)
    {
        PrintStringLiteral(level, levelText.c_str(), tag.c_str(), fmt.c_str(), ap);
    }
    // Not owned. It must be set before the first print, which dereferences it.
    std::vector<std::string>* lines = nullptr;
    int id = 0;
    static int destroyed;
};
int RecordingPrinter::destroyed = 0;

// The policy that LoggerCore is built on: the printer type, the starting mask and the source of
// the default printer. The static members outlive a test, so the test has to reset them.
struct TestTraits {
    using Printer = RecordingPrinter;
    static constexpr int kInitialMask = 15;
    static std::vector<std::string> lines;
    static int made;
    static Printer* CreateDefaultPrinter()
    {
        auto* p = new RecordingPrinter;
        p->lines = &lines;
        p->id = 100 + made++;
        return p;
    }
};
std::vector<std::string> TestTraits::lines;
int TestTraits::made = 0;

void CorePrint(QRX::LoggerCore<TestTraits>& core, int bit, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    core.Print(bit, "X ", "Halide", fmt, ap);
    va_end(ap);
}

TEST(LoggerCoreTest, InstallationCountAndDefaultPrinter)
{
    TestTraits::lines.clear();
    TestTraits::made = 0;
    RecordingPrinter::destroyed = 0;
    {
        QRX::LoggerCore<TestTraits> core;
        EXPECT_EQ(core.GetLevel(), 15);
        // The initial mask 15 lacks bit 16. A message stopped there must not create the default
        // printer either.
        CorePrint(core, 16, "not enabled");
        EXPECT_TRUE(TestTraits::lines.empty());
        EXPECT_FALSE(core.HasPrinter());

        auto* mine = new RecordingPrinter;
        mine->lines = &TestTraits::lines;
        mine->id = 1;
        // Install hands over ownership: the core deletes the printer, and does so at once if
        // another one is already installed.
        core.Install(mine);
        auto* second = new RecordingPrinter;
        second->lines = &TestTraits::lines;
        second->id = 2;
        core.Install(second);  // count was 1: discarded
        EXPECT_EQ(RecordingPrinter::destroyed, 1);
        EXPECT_EQ(core.InstallCount(), 2);
        CorePrint(core, 8, "a %d", 1);
        // The count goes from 2 to 1, so printer 1 still takes "b"; the second Release brings it
        // to 0 and deletes the printer.
        core.Release();
        CorePrint(core, 1, "b");
        core.Release();
        EXPECT_FALSE(core.HasPrinter());
        EXPECT_EQ(RecordingPrinter::destroyed, 2);
        CorePrint(core, 2, "c");  // a default printer is made, count 1
        EXPECT_EQ(core.InstallCount(), 1);
        core.SetLevel(8);
        CorePrint(core, 2, "hidden");
        CorePrint(core, 8, "d");
    }
    // The end of the inner scope destroyed the core, and with it the default printer as the third
    // one.
    EXPECT_EQ(RecordingPrinter::destroyed, 3);
    EXPECT_EQ(TestTraits::lines,
              std::vector<std::string>({"8X Halide:a 1#1", "1X Halide:b#1", "2X Halide:c#100", "8X Halide:d#100"}));
}

}  // namespace

namespace {

TEST(SystemLogTest, MarkersAreStrippedAndLinesGoToStandardError)
{
    // false keeps the output to standard error on while recording; a Capture made without an
    // argument silences it.
    hilog_test::Capture loud(false);
    testing::internal::CaptureStderr();
    OH_LOG_Print(LOG_APP, LOG_WARN, 0x2BA4, "QRXCompute.T", "%{public}s and %{private}d, 100%%", "x", 5);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(loud.Texts(), std::vector<std::string>({"x and 5, 100%"}));
    // The domain is printed as five hex digits, 0x2BA4 as 02BA4, and the value marked private is
    // shown in full.
    EXPECT_EQ(err, "W 02BA4/QRXCompute.T: x and 5, 100%\n");
    {
        hilog_test::Capture quiet;
        testing::internal::CaptureStderr();
        OH_LOG_Print(LOG_APP, LOG_ERROR, 1, "T", "%{public}s", "hidden");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(quiet.Has("hidden"));
    }
    EXPECT_TRUE(loud.Has("hidden"));  // nested captures all record
    EXPECT_EQ(OH_LOG_Print(LOG_APP, LOG_ERROR, 1, "T", nullptr), -1);
}

}  // namespace
