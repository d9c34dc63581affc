/*
 * Builds a private directory tree under /tmp during static initialization and points
 * QUILEX_SYSROOT at it, so code that reads the variable later works inside that tree. Path lookups
 * join device paths onto the root, and the file helpers work on the resulting host paths. The tree
 * is taken down again when the process destroys its static objects.
 */
#include "pipeline/stage_sysroot.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <sstream>

namespace quilex {
namespace test {

namespace {

std::string MakeRoot()
{
    /* The build's sysroot (set by the test launcher) lends its platform
     * libraries and configuration files through links. */
    const char* parent = std::getenv("QUILEX_SYSROOT");
    // Copied before setenv below replaces the variable, because the pointer from getenv need not
    // survive that. An unset variable gives an empty base, and then no links are made.
    const std::string base = parent != nullptr ? parent : "";
    char tmpl[] = "/tmp/quilex_stages_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string root = dir != nullptr ? dir : "/tmp/quilex_stages_fallback";
    setenv("QUILEX_SYSROOT", root.c_str(), 1);
    // Parents come before children, since mkdir creates one level at a time.
    const char* parts[] = {"/data", "/data/vendor", "/data/vendor/camera"};
    for (const char* p : parts) {
        mkdir((root + p).c_str(), 0755);
    }
    if (!base.empty()) {
        (void)symlink((base + "/vendor").c_str(), (root + "/vendor").c_str());
        (void)symlink((base + "/chip_prod").c_str(), (root + "/chip_prod").c_str());
    }
    return root;
}

struct RootHolder {
    std::string root = MakeRoot();
    ~RootHolder()
    {
        (void)std::remove((root + "/data/vendor/camera/ae_consistency.txt").c_str());
        (void)unlink((root + "/vendor").c_str());
        (void)unlink((root + "/chip_prod").c_str());
        // rmdir removes only empty directories, so the file and links go first and the directories
        // follow from the deepest up.
        rmdir((root + "/data/vendor/camera").c_str());
        rmdir((root + "/data/vendor").c_str());
        rmdir((root + "/data").c_str());
        rmdir(root.c_str());
    }
};

RootHolder g_root;

}  // namespace

const std::string& StageSysroot()
{
    return g_root.root;
}

std::string StagePath(const std::string& devicePath)
{
    return g_root.root + devicePath;
}

std::string ReadWholeFile(const std::string& hostPath)
{
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& hostPath, const std::string& content)
{
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace test
}  // namespace quilex
