#ifndef QUILEX_SRC_ENGINE_TONE_NUM_H
#define QUILEX_SRC_ENGINE_TONE_NUM_H
/* Numeric helpers of the configuration and the shot set-up. */
#include <cmath>
#include <cstdint>

namespace qx_engine {

/* Float to int32 truncating toward zero, as the device's conversion does:
 * out-of-range values saturate, NaN gives 0. */
inline int32_t TruncToInt(float v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

/* (1 - t) * v0 + t * v1 with t * v1 a single-precision product, 1 - t and the
 * multiply-add in double, rounded to float once. */
inline float LerpTone2(float t, float v0, float v1)
{
    float tv = t * v1;
    double r = (1.0 - static_cast<double>(t)) * static_cast<double>(v0) + static_cast<double>(tv);
    return static_cast<float>(r);
}

}  // namespace qx_engine
#endif
