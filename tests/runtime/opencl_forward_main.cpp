/* The forwarding tests run in a sysroot of their own, made here before any
 * test starts (the library reads its root once per process): the forwarding
 * OpenCL library stands in "/vendor/lib64/libOpenCL.so", the other platform
 * libraries and the program folder are those of the build's sysroot. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "opencl_forward_util.h"

namespace {
void MakeDirs(const std::string& path)
{
    std::string partial;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}
}  // namespace

int main(int argc, char** argv)
{
    const char* build = std::getenv("QUILEX_SYSROOT");
    std::string buildRoot = (build != nullptr) ? build : "";
    char pattern[] = "/tmp/qxfwd-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    std::string root = pattern;
    MakeDirs(root + "/vendor/lib64");
    MakeDirs(root + "/chip_prod/etc/camera/libcl");
    MakeDirs(root + "/data/vendor/camera");
    qx_fwd_test::SetRoot(root);
    qx_fwd_test::InstallOpenCL(QXFWD_LIB);
    if (!buildRoot.empty()) {
        (void)symlink((buildRoot + "/vendor/lib64/libips_utils.so").c_str(),
                      (root + "/vendor/lib64/libips_utils.so").c_str());
    }
    setenv("QUILEX_SYSROOT", root.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cleanup = "rm -rf '" + root + "'";
    if (std::system(cleanup.c_str()) != 0) {
        rc = rc != 0 ? rc : 1;
    }
    return rc;
}
