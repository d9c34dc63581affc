/*
 * Keeps the process-wide platform number in one atomic that the setter checks and the getter casts
 * back.
 */
#include "quilex/runtime/platform_info.h"

#include <atomic>

#include "quilex/runtime/logger.h"

namespace {
std::atomic<int> g_platformType{SOC_PLATFORM_DEFAULT};
}

SOCPlatFormType GetPlatformType()
{
    return static_cast<SOCPlatFormType>(g_platformType.load(std::memory_order_relaxed));
}

void SetPlatformType(int type)
{
    // The unsigned compare rejects both ends at once: -1 becomes 4294967295, above the last valid
    // number.
    if (static_cast<unsigned int>(type) > static_cast<unsigned int>(SOC_PLATFORM_OTHER)) {
        QX_LOGE("platFormType(%d) is invalid.", type);
        return;
    }
    g_platformType.store(type, std::memory_order_relaxed);
    QX_LOGD("Current Platform:%d", type);
}
