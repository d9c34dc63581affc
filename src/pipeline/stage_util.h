#ifndef QUILEX_SRC_PIPELINE_STAGE_UTIL_H
#define QUILEX_SRC_PIPELINE_STAGE_UTIL_H
/* Small helpers shared by the CPU stages of the tone pipeline. */
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include <atomic>

#include "quilex/half.h"
#include "quilex/runtime/parallel.h"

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

/* A half is greater than zero exactly when its sign is clear and its bits
 * are not zero and not a NaN's: 0x0001 to 0x7C00 (infinity included). */
inline bool HalfBitsPositive(uint16_t bits)
{
    return static_cast<uint16_t>(bits - 1u) < 0x7C00u;
}

/* True when some value of the plane is greater than zero; tested on the bit
 * patterns, 64 values at a time, in blocks on the task runtime's workers
 * (a block found stops the others). */
inline bool AnyHalfPositive(const half* plane, int64_t count)
{
    constexpr int64_t kBlock = 64;
    constexpr int64_t kBlocksPerRange = 4096;
    std::atomic<bool> found{false};
    const int64_t blocks = (count + kBlock - 1) / kBlock;
    const int ranges = static_cast<int>((blocks + kBlocksPerRange - 1) / kBlocksPerRange);
    ParallelRows(0, ranges, [&](int first, int last) {
        uint16_t bits[kBlock];
        for (int64_t b = static_cast<int64_t>(first) * kBlocksPerRange;
             b < std::min<int64_t>(static_cast<int64_t>(last) * kBlocksPerRange, blocks); ++b) {
            if (found.load(std::memory_order_relaxed)) {
                return;
            }
            const int64_t i = b * kBlock;
            const int64_t n = count - i < kBlock ? count - i : kBlock;
            std::memcpy(bits, plane + i, static_cast<size_t>(n) * sizeof(uint16_t));
            bool any = false;
            for (int64_t k = 0; k < n; ++k) {
                any |= HalfBitsPositive(bits[k]);
            }
            if (any) {
                found.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return found.load();
}

}  // namespace QXPIPE

/* Logs "[MORVA_TIME]===<label>=== cost: <ms since start> ms" at debug level
 * (microsecond difference divided by 1000 in single precision). */
#define QX_PIPE_LOG_TIME(label, startMs)                                                                   \
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", (label),                                             \
            static_cast<double>(static_cast<float>(static_cast<long long>((QXPIPE::NowMs() - (startMs)) * 1000.0)) / \
                                1000.0f))

#endif
