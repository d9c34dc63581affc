#ifndef QUILEX_IMGPROC_GAUSSIAN_MASK_INTERNAL_H
#define QUILEX_IMGPROC_GAUSSIAN_MASK_INTERNAL_H
#include <cstdint>

namespace QXImg {

/* One vertical output of the mask-weighted blur: rows[i] is row y - 4 + i of
 * the intermediate plane (mirrored), kf the nine-tap kernel. A zero sample
 * gets no weight. */
static inline uint8_t MaskTapV(const uint8_t* const* rows, int x, const uint16_t* kf)
{
    uint16_t s = 0;
    uint32_t n = 0;
    for (int i = 0; i < 9; ++i) {
        uint8_t t = rows[i][x];
        uint16_t w = t != 0 ? kf[i] : 0;
        s = static_cast<uint16_t>(s + w);
        n += static_cast<uint32_t>(w) * t;
    }
    if (s == 0) {
        return 0;
    }
    return static_cast<uint8_t>((n + (s >> 1)) / s);
}

void MaskVerticalScalar(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf);
void MaskVerticalNeon(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf);

} // namespace QXImg

#endif
