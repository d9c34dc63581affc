/*
 * Prefixes absolute device paths with a sysroot read once from the environment in host builds;
 * device builds have an empty root, so paths pass through unchanged.
 */
#include "quilex/device_path.h"

#include <cstdlib>

namespace QRX {

const std::string& DeviceRoot()
{
#if defined(QUILEX_HOST_BUILD)
    static const std::string root = [] {
        const char* env = std::getenv("QUILEX_SYSROOT");
        std::string r = (env != nullptr) ? env : "";
        // A root of "/opt/root//" becomes "/opt/root", so that joining it with "/vendor" gives a
        // single slash.
        while (r.size() > 1 && r.back() == '/') {
            r.pop_back();
        }
        return r;
    }();
#else
    static const std::string root;
#endif
    return root;
}

std::string DevicePath(const std::string& path)
{
    const std::string& root = DeviceRoot();
    if (root.empty() || path.empty() || path[0] != '/') {
        return path;
    }
    return root + path;
}

}  // namespace QRX
