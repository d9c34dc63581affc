/*
 * Exercises the runtime's small helpers: property lookups, the time string, raw dumps to a file, a
 * gamma curve, a sort and a return-code check. The property cases share a fixture that writes a
 * property file and names it in QUILEX_PROPERTY_FILE, so lookups read known text until a case
 * unsets the variable. Where a helper reports through the log, a Capture is opened before the call
 * and its lines are compared afterwards, so a count of zero asserts silence.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/device_path.h"
#include "quilex/runtime/test.h"
#include "support/text_shape.h"

namespace {

// The variable set here belongs to the whole process, so TearDown has to remove it again or later
// cases would read a deleted file. The process id in the file name keeps test processes that run
// side by side apart.
class PropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = QRX::DevicePath("/data/vendor/camera/props_" + std::to_string(getpid()) + ".conf");
        std::ofstream out(file_);
        out << "# comment\n"
               "sw.one=1\n"
               "sw.zero=0\n"
               "sw.empty=\n"
               "sw.word=on\n"
               "sw.ten=10\n"
               "sw.long=1234567890123456789012345678901234567890\n"
               "  sw.spaced  =  1  \n"
               "ro.logsystem.usertype=1\n";
        out.close();
        setenv("QUILEX_PROPERTY_FILE", file_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("QUILEX_PROPERTY_FILE");
        unlink(file_.c_str());
    }
    std::string file_;
};

TEST_F(PropertiesTest, DebugFlagIsOnWhenTheValueBeginsWithOne)
{
    // The value's first character decides: "10" counts as on, "on" does not. A missing key still
    // returns 0 and gives flag 0, just like an empty value.
    struct Case {
        const char* key;
        int flag;
    } cases[] = {{"sw.one", 1},  {"sw.zero", 0},   {"sw.empty", 0}, {"sw.word", 0},
                 {"sw.ten", 1},  {"sw.long", 1},   {"sw.spaced", 1}, {"sw.missing", 0}};
    hilog_test::Capture cap;
    for (const Case& c : cases) {
        // 7 is neither expected result, so a call that leaves the flag untouched fails the
        // comparison.
        int flag = 7;
        EXPECT_EQ(GetDebugFlag(&flag, c.key), 0) << c.key;
        EXPECT_EQ(flag, c.flag) << c.key;
    }
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(GetDebugFlag(nullptr, "sw.one"), QX_ERR_PARAM);
}

TEST_F(PropertiesTest, LongValuesAreCutToTheCallersBuffer)
{
    // The canary lies directly behind the value, so a write past 16 bytes shows up there. The
    // 40-digit property must come back as 15 digits and a terminator.
    struct {
        char value[16];
        char canary[16];
    } buf;
    std::memset(&buf, 'c', sizeof(buf));
    EXPECT_GT(OHOSSystemPropertyGet("sw.long", buf.value, sizeof(buf.value)), 0);
    EXPECT_STREQ(buf.value, "123456789012345");
    for (char ch : buf.canary) {
        EXPECT_EQ(ch, 'c');
    }
    char small[4];
    EXPECT_GT(OHOSSystemPropertyGet("sw.one", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "1");
    // The buffer still holds "1" from the call before; a missing key has to overwrite it with an
    // empty string.
    EXPECT_LE(OHOSSystemPropertyGet("sw.missing", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(PropertiesTest, IntegerPropertiesReadAsIntMin)
{
    // The fixture's file sets this key to 1, yet the result is the same INT_MIN as for a null
    // name, so a caller cannot tell the two apart.
    EXPECT_EQ(QRX::GetIntProperty("ro.logsystem.usertype"), INT_MIN);
    EXPECT_EQ(QRX::GetIntProperty("vendor.debug.morva.openlog"), INT_MIN);
    EXPECT_EQ(QRX::GetIntProperty(nullptr), INT_MIN);
}

TEST_F(PropertiesTest, SysrootFileIsTheDefault)
{
    // Drops the override made in SetUp. The sysroot's own property file must then supply a
    // non-empty ro.logsystem.usertype.
    unsetenv("QUILEX_PROPERTY_FILE");
    int flag = 5;
    EXPECT_EQ(GetDebugFlag(&flag, "vendor.Morva.quilex.dumpimg"), 0);
    EXPECT_EQ(flag, 0);
    char v[16];
    EXPECT_GT(OHOSSystemPropertyGet("ro.logsystem.usertype", v, sizeof(v)), 0);
}

TEST(TimeStringTest, LocalTimeDigits)
{
    char buf[256];
    // The clock may tick during the call, so the time is taken on both sides and either second is
    // accepted.
    time_t before = time(nullptr);
    ASSERT_EQ(GetTimeString(buf), 0);
    time_t after = time(nullptr);
    auto fmt = [](time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char s[32];
        strftime(s, sizeof(s), "%Y%m%d_%H%M%S", &tm);
        return std::string(s);
    };
    std::string got(buf);
    EXPECT_TRUE(got == fmt(before) || got == fmt(after)) << got;
    EXPECT_TRUE(quilex::test::MatchesShape(got, "########_######")) << got;
    hilog_test::Capture cap;
    EXPECT_EQ(GetTimeString(nullptr), QX_ERR_SECUREC);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"sprintf_s error."}));
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(WriteBufToFileTest, RowsWithStrideAppendAndTruncate)
{
    // The helpers under test take the device path; the direct reads and writes here need the host
    // path of the same file.
    std::string dev = "/data/vendor/camera/writebuf_" + std::to_string(getpid()) + ".bin";
    std::string host = QRX::DevicePath(dev);
    {
        std::ofstream pre(host, std::ios::binary);
        pre << "HEAD";
    }
    // Two rows of two values with a stride of three: x and y are padding, so one append adds
    // "abcd".
    unsigned char data[] = {'a', 'b', 'x', 'c', 'd', 'y'};
    hilog_test::Capture cap;
    WriteBufToFile<unsigned char>(data, 2, 2, 3, dev.c_str(), 1, true);
    LoadOnlineBack(data, 2, 2, 3, dev.c_str(), 1);
    EXPECT_EQ(ReadFile(host), "HEADabcdabcd");
    EXPECT_TRUE(qx_test::HasBody(cap, "fwrite to [" + dev + "] over \n"));
    EXPECT_EQ(qx_test::Find(cap, "fwrite to [" + dev + "] over \n").file, "test.h");
    // 0 in place of 1 truncates: the 12 bytes so far are replaced by one row of three, "abx".
    WriteBufToFile<unsigned char>(data, 3, 1, 3, dev.c_str(), 0, true);
    EXPECT_EQ(ReadFile(host), "abx");
    cap.Clear();
    WriteBufToFile<unsigned char>(data, 3, 1, 3, dev.c_str(), 0, false);
    EXPECT_EQ(cap.Count(), 0u);
    WriteBufToFile<unsigned char>(nullptr, 3, 1, 3, dev.c_str(), 0, true);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"buf = (nil)"}));
    cap.Clear();
    WriteBufToFile<unsigned char>(data, 3, 1, 3, "/no/such/dir/f.bin", 0, true);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"/no/such/dir/f.bin open error!"}));
    EXPECT_EQ(ReadFile(host), "abx");
    unlink(host.c_str());
}

TEST(ApplyGammaTestTest, GammaOneIsTheIdentityAndLargeValuesAreClamped)
{
    const int w = 5;
    const int h = 2;
    const int stride = 7;
    // The source holds three planes of h rows. The destination starts as 0xABCD so that any write
    // into the two padding columns of a row is noticed.
    std::vector<unsigned short> src(3 * h * stride), dst(3 * h * stride, 0xABCD);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<unsigned short>((i * 2731) % 16384);
    }
    // These indexes fall in the first five columns of row 0, so the top value, zero and an
    // over-range value are all really converted.
    src[1] = 16383;
    src[2] = 0;
    src[3] = 40000;
    ApplyGammaTest(src.data(), dst.data(), w, h, stride, 0, 1.0f);
    for (int r = 0; r < 3 * h; ++r) {
        for (int x = 0; x < stride; ++x) {
            size_t i = static_cast<size_t>(r * stride + x);
            if (x < w) {
                EXPECT_EQ(dst[i], src[i] > 16383 ? 16383 : src[i]) << i;
            } else {
                EXPECT_EQ(dst[i], 0xABCD) << i;
            }
        }
    }
    // With gamma 2 the value is squared on a 0 to 16383 scale: 8192 * 8192 / 16383 is about
    // 4096.25, stored as 4096.
    std::vector<unsigned short> one = {16383, 0, 8192};
    std::vector<unsigned short> out(3);
    ApplyGammaTest(one.data(), out.data(), 1, 1, 1, 0, 2.0f);  // three one-value planes
    EXPECT_EQ(out, std::vector<unsigned short>({16383, 0, 4096}));
}

TEST(BubbleSortTest, SortsAscending)
{
    std::vector<int> v = {5, -1, 3, 3, 0, 9, -7};
    BubbleSort(v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(v, std::vector<int>({-7, -1, 0, 3, 3, 5, 9}));
    int one = 4;
    BubbleSort(&one, 1);
    BubbleSort(&one, 0);
    EXPECT_EQ(one, 4);
}

TEST(ParallelReturnValidateTest, FirstFailureIsLogged)
{
    hilog_test::Capture cap;
    EXPECT_EQ(ParallelReturnValidate({0, 0, 0}, 0, -990), 0);
    EXPECT_EQ(cap.Count(), 0u);
    // The caller gets the given code -990, not the failing value; the log names -995, the first
    // mismatch, and not the -1 after it.
    EXPECT_EQ(ParallelReturnValidate({0, 0, -995, -1}, 0, -990), -990);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"Parralled return is error. ret:-995"}));
    EXPECT_EQ(ParallelReturnValidate({}, 0, -990), 0);
}

}  // namespace
