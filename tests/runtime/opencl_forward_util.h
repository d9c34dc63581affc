#ifndef QUILEX_TESTS_RUNTIME_OPENCL_FORWARD_UTIL_H
#define QUILEX_TESTS_RUNTIME_OPENCL_FORWARD_UTIL_H
/* The test sysroot of the forwarding tests and what lies in it. */
#include <unistd.h>

#include <string>

namespace qx_fwd_test {

inline std::string& Root()
{
    static std::string root;
    return root;
}

inline void SetRoot(const std::string& root)
{
    Root() = root;
}

inline void Link(const std::string& target, const std::string& devicePath)
{
    std::string path = Root() + devicePath;
    unlink(path.c_str());
    if (!target.empty()) {
        (void)symlink(target.c_str(), path.c_str());
    }
}

/* The library that stands as "/vendor/lib64/libOpenCL.so" ("" for none). */
inline void InstallOpenCL(const std::string& library)
{
    Link(library, "/vendor/lib64/libOpenCL.so");
}

/* The performance library "/vendor/lib64/libdmv_be.so" ("" for none). */
inline void InstallDmv(const std::string& library)
{
    Link(library, "/vendor/lib64/libdmv_be.so");
}

}  // namespace qx_fwd_test
#endif
