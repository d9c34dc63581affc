#ifndef QUILEX_IMGPROC_GAUSSIAN_OPT_INTERNAL_H
#define QUILEX_IMGPROC_GAUSSIAN_OPT_INTERNAL_H
#include <cstdint>

namespace QXImg {

/* 4x4 mean, (sum of 16 + 8) >> 4, of the whole blocks: dw = width / 4
 * columns and dh = height / 4 rows. */
void Mean4x4Scalar(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void Mean4x4Neon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);

} // namespace QXImg

#endif
