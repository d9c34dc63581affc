// Runs with a sysroot of its own. The flag is read once per process, so each
// case reads it in a forked child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/device_path.h"
#include "quilex/runtime/trim_charger.h"

namespace {

// A device path; DevicePath() maps it below the temporary root whenever the file is touched.
const char* const kFlag = "/sys/class/zv_power/charger/charge_data/is_trim_charger";

std::string MakeRoot()
{
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/quilex_trim_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string root = dir != nullptr ? dir : "/tmp";
    setenv("QUILEX_SYSROOT", root.c_str(), 1);
    std::system(("mkdir -p '" + root + "/sys/class/zv_power/charger/charge_data'").c_str());
    return root;
}

// Built during static initialization, so the sysroot variable is set before any case runs.
const std::string g_root = MakeRoot();

class TrimChargerTest : public ::testing::Test {
protected:
    // The fast style forks without starting the binary again, so the child shares this root and
    // the flag file. A fresh start would run MakeRoot() again and create another directory.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    static void TearDownTestSuite() { std::system(("rm -rf '" + g_root + "'").c_str()); }
    static void WriteFlag(const std::string& bytes)
    {
        // Truncation matters: going from "1\n" to "1" must not leave the old newline behind.
        std::ofstream out(QRX::DevicePath(kFlag), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static void RemoveFlag() { unlink(QRX::DevicePath(kFlag).c_str()); }
};

TEST_F(TrimChargerTest, FileContents)
{
    // Stops the case before it writes anything if the library resolves paths against another root.
    ASSERT_EQ(QRX::DeviceRoot(), g_root);
    // The number as a whole must be 1: a leading blank or trailing newline is accepted, but "10"
    // is false.
    struct Case {
        const char* bytes;
        bool flag;
    } cases[] = {{"1\n", true}, {"1", true}, {" 1", true}, {"10", false}, {"0", false},
                 {"", false},   {"2\n", false}, {"x1", false}, {"-1", false}};
    for (const Case& c : cases) {
        // Written in the parent before the fork. The parent never asks for the flag itself, so
        // each child starts with nothing remembered.
        WriteFlag(c.bytes);
        EXPECT_EXIT(_exit(TrimCharger::GetTrimChargerFlag() == c.flag ? 0 : 1), ::testing::ExitedWithCode(0), "")
            << "'" << c.bytes << "'";
    }
}

TEST_F(TrimChargerTest, ReadOnceAndLogged)
{
    WriteFlag("1\n");
    // The file is deleted between the two calls, so the second true can only come from the
    // remembered value. The sizes in the log line are the two bytes of "1\n".
    EXPECT_EXIT(
        {
            hilog_test::Capture cap;
            bool first = TrimCharger::GetTrimChargerFlag();
            unlink(QRX::DevicePath(kFlag).c_str());
            bool second = TrimCharger::GetTrimChargerFlag();
            auto texts = cap.Texts();
            bool logged = texts.size() == 1 &&
                          qx_test::Parse(texts[0]).text ==
                              std::string("read ") + kFlag + " size: 2, fs: 2, rs: 2 ok trimChargerFlag:1" &&
                          qx_test::Parse(texts[0]).file == "trim_charger.cpp" &&
                          qx_test::Parse(texts[0]).function == "ReadChargeTrimChargerFlag";
            _exit(first && second && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TrimChargerTest, MissingFileIsWarnedOnceAndFalse)
{
    // Earlier cases may leave the file in place, and the first call must find none.
    RemoveFlag();
    EXPECT_EXIT(
        {
            hilog_test::Capture cap;
            bool first = TrimCharger::GetTrimChargerFlag();
            WriteFlag("1");
            bool second = TrimCharger::GetTrimChargerFlag();  // a failed open is not retried
            auto recs = cap.Records();
            bool logged = recs.size() == 1 && recs[0].level == 5 &&
                          qx_test::Parse(recs[0].text).text == std::string("open ") + kFlag + " fail";
            _exit(!first && !second && logged ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
