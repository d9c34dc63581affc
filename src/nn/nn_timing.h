#ifndef QUILEX_SRC_NN_NN_TIMING_H
#define QUILEX_SRC_NN_NN_TIMING_H
/* Timing lines of the inference units. */
#include <chrono>

#include "quilex/runtime/logger.h"

namespace QXNN {
inline double NowMs()
{
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}
}  // namespace QXNN

/* Logs "[MORVA_TIME]===<label>=== cost: <ms since start> ms" at debug level. */
#define QX_NN_LOG_TIME(label, startMs) \
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", (label), QXNN::NowMs() - (startMs))

#endif
