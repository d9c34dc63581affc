#ifndef QUILEX_DEVICE_PATH_H
#define QUILEX_DEVICE_PATH_H
#include <string>

namespace QRX {
/* Maps a device path ("/vendor/lib64/...", "/chip_prod/...", "/data/vendor/...",
 * "/sys/class/...") to the file that stands for it. A device build uses the
 * path as it is. A host build puts it under the root named by the environment
 * variable QUILEX_SYSROOT, read once per process (empty or unset: the real
 * root). Every file access, dlopen of a platform library, dump and flag file
 * of the library goes through here. Relative paths are returned unchanged. */
std::string DevicePath(const std::string& path);

/* The root in use ("" on a device build or with no QUILEX_SYSROOT). */
const std::string& DeviceRoot();
}  // namespace QRX
#endif
