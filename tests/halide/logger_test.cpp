// The Halide layer's logger: its own level bits and state beside the
// library's logger, the system-log mapping and the console and file printers.
#include <fstream>
#include <iostream>
#include <sstream>

#include "halide_test_util.h"
#include "quilex/device_path.h"
#include "quilex/halide/logger.h"
#include "quilex/runtime/logger.h"
#include "support/text_shape.h"

namespace {


using Halide::Runtime::Logger;

// Gives the tests access to the one logger state shared by the whole process, through which they
// check how messages are filtered, formatted and routed. A message passes the level mask and then
// goes to the installed printer; if there is none, the first message installs the system-log
// printer. Installations are counted, and the printer goes away only when each has been matched by
// a Release. Because this state outlives a test, the fixture resets it before and after each one.
Logger::LoggerImpl& Impl()
{
  return Halide::Runtime::Singleton<Logger::LoggerImpl>::GetInstance();
}

/* Back to the unconfigured state: no printer, count 0, mask 15. */
void Unconfigure()
{
  // One Release undoes one installation, so a test that installed two printers needs two rounds.
  while (Impl().InstallCount() > 0 || Impl().HasPrinter()) {
    Logger::Release();
  }
  Logger::SetLevel(15);
}

// Resetting on both sides protects a test from earlier state and later tests from its own, even if
// it stops at a fatal failure.
class HalideLoggerTest : public ::testing::Test {
protected:
  void SetUp() override { Unconfigure(); }
  void TearDown() override { Unconfigure(); }
};

TEST_F(HalideLoggerTest, LevelBitsMapToSystemLogLevels)
{
  EXPECT_EQ(Logger::GetLevel(), 15);
  hilog_test::Capture cap;
  Logger::D("Halide", "d %d", 1);
  Logger::I("Halide", "i %d", 2);
  Logger::W(std::string("Halide"), std::string("w %d"), 3);
  Logger::E(std::string("Halide"), std::string("e %s"), "x");
  const std::vector<hilog_test::Record> recs = cap.Records();
  // Fatal, because the loop below indexes four records.
  ASSERT_EQ(recs.size(), 4u);
  const int levels[] = {3, 4, 5, 6};
  const char* texts[] = {"d 1", "i 2", "w 3", "e x"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recs[i].level, levels[i]);
    EXPECT_EQ(recs[i].text, texts[i]);
    EXPECT_EQ(recs[i].tag, "QRXCompute.Halide");
    EXPECT_EQ(recs[i].domain, 0x2BA4u);
    EXPECT_EQ(recs[i].type, 0);
  }
  EXPECT_EQ(Impl().InstallCount(), 1);  // the first message made the printer
}

// The level is a bit mask, not a threshold: setting it to the error bit alone switches off the
// other three.
TEST_F(HalideLoggerTest, MaskEightLeavesOnlyErrors)
{
  hilog_test::Capture cap;
  Logger::SetLevel(Logger::Level::E);
  Logger::D("Halide", "d");
  Logger::I("Halide", "i");
  Logger::W("Halide", "w");
  Logger::E("Halide", "e");
  EXPECT_EQ(cap.Texts(), std::vector<std::string>{"e"});
}

TEST_F(HalideLoggerTest, SeparateFromTheLibrarysLogger)
{
  // The fixture resets only the Halide logger, so this test has to put the library's level back
  // itself.
  const int saved = QRX::Logger::GetLevel();
  QRX::Logger::SetLevel(16);  // the library's error bit only
  hilog_test::Capture cap;
  Logger::D("Halide", "still here");
  QRX::Logger::D("QUILEX_AP", "not here");
  QRX::Logger::SetLevel(saved);
  EXPECT_EQ(cap.Texts(), std::vector<std::string>{"still here"});
}

// A message one character over the limit is dropped whole, not cut: the list holds the
// 1023-character text and nothing of the other.
TEST_F(HalideLoggerTest, SystemLogTakesAtMost1023Characters)
{
  hilog_test::Capture cap;
  const std::string fits(1023, 'a');
  const std::string tooLong(1024, 'b');
  Logger::E("Halide", "%s", fits.c_str());
  Logger::E("Halide", "%s", tooLong.c_str());
  EXPECT_EQ(cap.Texts(), std::vector<std::string>{fits});
}

TEST_F(HalideLoggerTest, OtherLevelValuesGoToDebug)
{
  hilog_test::Capture cap;
  Halide::Runtime::OhosLogPrinter printer;
  va_list none;
  // PrintStringLiteral takes a va_list, which only a variadic function can start; the format "lvl"
  // reads no arguments from it.
  auto call = [&](int level, ...) {
    va_start(none, level);
    printer.PrintStringLiteral(level, "X ", "Halide", "lvl", none);
    va_end(none);
  };
  // Calls the printer directly, so the logger's mask plays no part. Neither 16 nor 0 is one of the
  // four level bits, and both come out as debug.
  call(16);
  call(0);
  ASSERT_EQ(cap.Records().size(), 2u);
  EXPECT_EQ(cap.Records()[0].level, 3);
  EXPECT_EQ(cap.Records()[1].level, 3);
}

TEST_F(HalideLoggerTest, ConsoleLineAndLaterInstallationsAreDiscarded)
{
  const std::string path = "/data/vendor/camera/halide_logger_test.log";
  {
    std::ofstream f(QRX::DevicePath(path));  // file printers open device paths
    // Old contents make the truncation visible: the file must be empty at the end.
    f << "old contents\n";
  }
  std::stringstream out;
  // The console printer's output is caught through std::cout. The old stream buffer has to be put
  // back before out is destroyed, or std::cout would be left with a dangling one.
  std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
  Logger::InitConsoleTiming();
  Logger::InitFileTiming(path);  // counted, its printer discarded (the file is truncated anyway)
  hilog_test::Capture cap;
  Logger::E("Halide", "boom %d", 42);
  const std::string longText(5000, 'z');
  Logger::D(std::string("Halide"), std::string("%s"), longText.c_str());
  EXPECT_EQ(Impl().InstallCount(), 2);
  Logger::Release();
  // After the first of two releases the console printer is still installed; only the second
  // removes it.
  EXPECT_TRUE(Impl().HasPrinter());
  Logger::Release();
  EXPECT_FALSE(Impl().HasPrinter());
  std::cout.rdbuf(saved);
  // With a console printer installed, nothing goes to the system log as well.
  EXPECT_EQ(cap.Count(), 0u);

  std::string line;
  std::getline(out, line);
  EXPECT_TRUE(quilex::test::MatchesShape(line, "####-##-## ##:##:##.### ?????? ?????? E QRXCompute.Halide: boom 42")) << line;
  const std::string pid = std::to_string(getpid());
  // The date, the time with milliseconds and two spaces take 10 + 1 + 12 + 1 = 24 characters, so
  // the process id starts at index 24, padded on the left to width 6.
  EXPECT_EQ(line.substr(24, 6), std::string(6 - pid.size(), ' ') + pid);
  std::getline(out, line);
  // All 5000 characters must arrive, since the system log's 1023-character limit does not apply to
  // the console.
  const std::string tail = "D QRXCompute.Halide: " + longText;
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);

  std::ifstream f(QRX::DevicePath(path));
  std::stringstream file;
  file << f.rdbuf();
  EXPECT_EQ(file.str(), "");
}

TEST_F(HalideLoggerTest, FilePrinterWritesLinesAndAnUnopenablePathPrintsNothing)
{
  const std::string path = "/data/vendor/camera/halide_logger_file.log";
  Logger::InitFileTiming(path);
  Logger::W("Halide", "to the file");
  // Releases the printer before the file is read, so the check does not depend on output it may
  // still hold back.
  Logger::Release();
  std::ifstream f(QRX::DevicePath(path));
  std::string line;
  std::getline(f, line);
  EXPECT_NE(line.find(" W QRXCompute.Halide: to the file"), std::string::npos) << line;

  hilog_test::Capture cap;
  // The directory does not exist, so the file cannot be opened. The printer still counts as
  // installed, and messages are lost instead of falling back to the system log until it is
  // released.
  Logger::InitFileTiming("/nonexistent-dir/halide/x.log");
  Logger::E("Halide", "lost");
  EXPECT_EQ(cap.Count(), 0u);
  Logger::Release();
  Logger::E("Halide", "back on the system log");
  EXPECT_EQ(cap.Texts(), std::vector<std::string>{"back on the system log"});
}

}  // namespace
