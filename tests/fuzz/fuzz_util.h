#ifndef QUILEX_TESTS_FUZZ_FUZZ_UTIL_H
#define QUILEX_TESTS_FUZZ_FUZZ_UTIL_H
/* Shared pieces of the fuzz targets: in-memory files that the readers open
 * by path (through links in a sysroot of the target's own), and a silent
 * library log. */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quilex/runtime/logger.h"
#include "support/temp_sysroot.h"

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

using quilex::test::LinkDevicePath;

/* Every level of the library's log off (the readers log on most inputs),
 * unless QX_FUZZ_LOG is set, for looking into a finding. */
inline void QuietLog()
{
    if (std::getenv("QX_FUZZ_LOG") == nullptr) {
        QRX::Logger::SetLevel(0);
    }
}

}  // namespace qx_fuzz
#endif
