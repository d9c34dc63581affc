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

/* Rows y - 4 .. y + 4 of a plane of the given pitch and height, mirrored
 * at its ends. */
static inline void MaskRows(const uint8_t* plane, int pitch, int y, int height, const uint8_t** rows)
{
    for (int i = 0; i < 9; ++i) {
        int p = y - 4 + i;
        p = p < 0 ? -p : (p > height - 1 ? 2 * (height - 1) - p : p);
        rows[i] = plane + static_cast<long>(p) * pitch;
    }
}

void MaskVerticalScalar(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf);
void MaskVerticalNeon(const uint8_t* tmp, uint8_t* dst, int width, int height, int dstStride, const uint16_t* kf);

/* True when the nine taps total at most 256: the 16-bit rows apply. */
bool MaskKernelFits16(const uint16_t* kf);
/* Inner columns 4 .. MaskRowHNeonEnd(width) - 1 of a horizontal row (16 at
 * a time; kernels that fit 16 bits only). */
void MaskRowHNeon(const uint8_t* src, const uint8_t* mask, uint8_t* out, int width, const uint16_t* kf);
int MaskRowHNeonEnd(int width);
/* A vertical output row from rows[0..8] (rows y - 4 .. y + 4, mirrored):
 * the 16-bit form for kernels that fit, the wide form for any kernel. */
void MaskRowVNeon(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* kf);
void MaskRowVNeonWide(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* kf);

} // namespace QXImg

#endif
