#ifndef QUILEX_SRC_PIPELINE_STAGE_UTIL_H
#define QUILEX_SRC_PIPELINE_STAGE_UTIL_H
/* Small helpers shared by the CPU stages of the tone pipeline. */
#include <chrono>
#include <climits>

#include "quilex/runtime/logger.h"

namespace QXPIPE {

/* Milliseconds of the monotonic clock. */
inline double NowMs()
{
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

/* Truncation toward zero that saturates at the int range; NaN gives 0. */
inline int TruncToInt(double x)
{
    if (!(x == x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return INT_MAX;
    }
    if (x <= -2147483648.0) {
        return INT_MIN;
    }
    return static_cast<int>(x);
}

/* x clamped to [lo, hi]; NaN gives lo. */
inline float ClampF(float x, float lo, float hi)
{
    if (!(x > lo)) {
        return lo;
    }
    return x < hi ? x : hi;
}

}  // namespace QXPIPE

/* Logs "[MORVA_TIME]===<label>=== cost: <ms since start> ms" at debug level
 * (microsecond difference divided by 1000 in single precision). */
#define QX_PIPE_LOG_TIME(label, startMs)                                                                   \
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", (label),                                             \
            static_cast<double>(static_cast<float>(static_cast<long long>((QXPIPE::NowMs() - (startMs)) * 1000.0)) / \
                                1000.0f))

#endif
