/* The 4x4 mean of the optimised large-kernel blur (its enlargements are
 * those of the fixed-factor scaling). */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_opt_internal.h"
#include "imgproc/scaling_neon.h"
#include "quilex/neon.h"

namespace QXImg {

namespace {

inline uint8_t Mean4x4At(const uint8_t* src, int srcStride, int x, int y)
{
    uint32_t s = 0;
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = src + static_cast<ptrdiff_t>(4 * y + r) * srcStride + 4 * x;
        s += static_cast<uint32_t>(row[0]) + row[1] + row[2] + row[3];
    }
    return static_cast<uint8_t>((s + 8) >> 4);
}

} // namespace

void Mean4x4Scalar(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int dw = width / 4;
    const int dh = height / 4;
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            dst[static_cast<ptrdiff_t>(y) * dstStride + x] = Mean4x4At(src, srcStride, x, y);
        }
    }
}

void Mean4x4Neon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    /* The 4 x 4 mean of DownscaleX16Avg over the whole blocks. */
    QxImgproc::DownscaleX16AvgNeon(src, dst, width / 4 * 4, height / 4 * 4, srcStride, dstStride);
}

} // namespace QXImg
