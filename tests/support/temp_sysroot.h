#ifndef QUILEX_TESTS_SUPPORT_TEMP_SYSROOT_H
#define QUILEX_TESTS_SUPPORT_TEMP_SYSROOT_H
/* A temporary sysroot of the process's own, removed at exit: device paths
 * stand for chosen files through symbolic links. The library reads
 * QUILEX_SYSROOT once, so make the sysroot before anything maps a path. */
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quilex {
namespace test {

inline void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

namespace detail {
inline std::string& TempSysrootPath()
{
    static std::string root;
    return root;
}

inline void RemoveTempSysroot()
{
    (void)nftw(
        TempSysrootPath().c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
}  // namespace detail

/* The sysroot (made, and QUILEX_SYSROOT set to it, on the first call). */
inline const std::string& TempSysroot()
{
    std::string& root = detail::TempSysrootPath();
    if (root.empty()) {
        char pattern[] = "/tmp/qxroot-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("QUILEX_SYSROOT", pattern, 1);
        root = pattern;
        std::atexit(detail::RemoveTempSysroot);
    }
    return root;
}

/* Makes the device path stand for `target` (a symbolic link). */
inline void LinkDevicePath(const std::string& devicePath, const std::string& target)
{
    const std::string path = TempSysroot() + devicePath;
    MakeDirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::perror("symlink");
        std::abort();
    }
}

/* A sysroot that is the build's (`buildRoot`, the QUILEX_SYSROOT the
 * process was started with when set) except for "libOpenCL.so", which is
 * `openCL` (the tests' forwarding library, for instance). */
inline void UseSysrootWithOpenCL(std::string buildRoot, const std::string& openCL)
{
    const char* given = std::getenv("QUILEX_SYSROOT");
    if (given != nullptr && given[0] != '\0') {
        buildRoot = given;
    }
    for (const char* path : {"/chip_prod", "/data", "/sys", "/vendor/etc", "/vendor/lib64/libips_utils.so",
                             "/vendor/lib64/libnnx.so", "/vendor/lib64/libdmv_be.so"}) {
        struct stat st;
        if (lstat((buildRoot + path).c_str(), &st) == 0) {
            LinkDevicePath(path, buildRoot + path);
        }
    }
    LinkDevicePath("/vendor/lib64/libOpenCL.so", openCL);
}

}  // namespace test
}  // namespace quilex
#endif
