// Runs with a sysroot of its own, made before the library maps any path:
// first without a property library, then with one that lacks the entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hilog/log_capture.h"
#include "log_capture_util.h"
#include "quilex/device_path.h"
#include "quilex/runtime/test.h"

namespace {

std::string MakeRoot()
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/quilex_noprops_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string root = dir != nullptr ? dir : "/tmp";
    setenv("QUILEX_SYSROOT", root.c_str(), 1);
    return root;
}

// Initialised before main runs the tests, so the variable is set by the time the library first
// asks for its root.
const std::string g_root = MakeRoot();

TEST(NoPropertyLibraryTest, EveryQueryFailsAndLogsAgain)
{
    ASSERT_EQ(QRX::DeviceRoot(), g_root);
    hilog_test::Capture cap;
    // Two rounds must give two log lines: a failed load is not remembered but tried again. The 9
    // shows that the flag is overwritten with 0 on failure.
    for (int i = 0; i < 2; ++i) {
        int flag = 9;
        EXPECT_EQ(GetDebugFlag(&flag, "vendor.Morva.quilex.dumpimg"), 0);
        EXPECT_EQ(flag, 0);
    }
    auto bodies = qx_test::Bodies(cap);
    ASSERT_EQ(bodies.size(), 2u);
    for (const auto& b : bodies) {
        EXPECT_EQ(b.rfind("Cannot dlopen /vendor/lib64/libips_utils.so. reason: ", 0), 0u) << b;
        EXPECT_EQ(b.substr(b.size() - 2), " \n");
    }
    EXPECT_EQ(cap.Records()[0].level, 6);
    char v[16] = "x";
    EXPECT_EQ(OHOSSystemPropertyGet("k", v, sizeof(v)), 0);
}

TEST(NoPropertyLibraryTest, LibraryWithoutTheEntry)
{
    std::string dir = g_root + "/vendor";
    mkdir(dir.c_str(), 0755);
    dir += "/lib64";
    mkdir(dir.c_str(), 0755);
    // Any loadable library without the property call will do, so the log library is copied under
    // the expected name. Loading then succeeds and the symbol lookup fails. This has to follow the
    // test above, which needs the file to be absent.
    std::string cmd = std::string("cp '") + HILOG_LIBRARY + "' '" + dir + "/libips_utils.so'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    hilog_test::Capture cap;
    int flag = 9;
    EXPECT_EQ(GetDebugFlag(&flag, "vendor.Morva.quilex.dumpimg"), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(qx_test::Bodies(cap), std::vector<std::string>({"Cannot resolve __system_property_get().\n"}));
    std::system((std::string("rm -rf '") + g_root + "'").c_str());
}

}  // namespace
