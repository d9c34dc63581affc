#ifndef QUILEX_TESTS_FUZZ_FUZZ_UTIL_H
#define QUILEX_TESTS_FUZZ_FUZZ_UTIL_H
/* Shared pieces of the fuzz targets: in-memory files that the readers open
 * by path, a sysroot of the target's own, and a silent library log. */
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quilex/runtime/logger.h"

namespace qx_fuzz {

/* A file held in memory (memfd), rewritten for every input; Path() opens it
 * afresh from the start. */
class MemFile {
public:
    explicit MemFile(const char* name) : fd_(memfd_create(name, 0))
    {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    void Write(const void* data, size_t size) const
    {
        if (ftruncate(fd_, 0) != 0 || (size > 0 && pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))) {
            std::perror("MemFile::Write");
            std::abort();
        }
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

inline void MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0755);
        }
    }
}

inline std::string& SysrootPath()
{
    static std::string root;
    return root;
}

inline void RemoveSysroot()
{
    (void)nftw(
        SysrootPath().c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

/* A temporary sysroot for this process, removed at exit (made on the first
 * call; the library reads QUILEX_SYSROOT once, so call this before anything
 * maps a path). */
inline const std::string& Sysroot()
{
    if (SysrootPath().empty()) {
        char pattern[] = "/tmp/qxfuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        setenv("QUILEX_SYSROOT", pattern, 1);
        SysrootPath() = pattern;
        std::atexit(RemoveSysroot);
    }
    return SysrootPath();
}

/* Makes the device path stand for `target` in the sysroot (a symbolic link). */
inline void LinkDevicePath(const std::string& devicePath, const std::string& target)
{
    const std::string path = Sysroot() + devicePath;
    MakeDirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::perror("symlink");
        std::abort();
    }
}

/* Every level of the library's log off: the readers log on most inputs. */
inline void QuietLog()
{
    QRX::Logger::SetLevel(0);
}

}  // namespace qx_fuzz
#endif
