#ifndef QUILEX_TESTS_PIPELINE_STAGE_SYSROOT_H
#define QUILEX_TESTS_PIPELINE_STAGE_SYSROOT_H
/* A temporary sysroot of the test binary's own, made before the library maps
 * its first device path: data/vendor/camera/ exists and starts empty. */
#include <string>

namespace quilex {
namespace test {

/* The root directory (QUILEX_SYSROOT of this process). */
const std::string& StageSysroot();
/* Host path of a device path under that root. */
std::string StagePath(const std::string& devicePath);
/* Whole content of a file, or "<missing>". */
std::string ReadWholeFile(const std::string& hostPath);
void WriteWholeFile(const std::string& hostPath, const std::string& content);

}  // namespace test
}  // namespace quilex
#endif
