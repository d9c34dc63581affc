#ifndef QUILEX_SRC_IMGPROC_BOX_ROW_U8_H
#define QUILEX_SRC_IMGPROC_BOX_ROW_U8_H
/* The row rule shared by the 8-bit box means: one output row from column sums
 * that cover rowCount window rows, rounded, over windows clipped to the row. */
#include <cstdint>

namespace quilex {
namespace imgproc {

inline void BoxRowU8(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount)
{
    uint32_t s = 0;
    for (int x = 0; x <= r; ++x) {
        s += colSum[x];
    }
    uint16_t area = static_cast<uint16_t>((r + 1) * rowCount);
    int x = 0;
    for (; x < r; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        area = static_cast<uint16_t>(area + rowCount);
        s += colSum[x + r + 1];
    }
    area = static_cast<uint16_t>((2 * r + 1) * rowCount);
    for (; x <= width - r - 2; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        s += colSum[x + r + 1];
        s -= colSum[x - r];
    }
    for (; x < width; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        area = static_cast<uint16_t>(area - rowCount);
        s -= colSum[x - r];
    }
}

inline void AddRowU8(uint16_t* colSum, const unsigned char* row, int width)
{
    for (int x = 0; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] + row[x]);
    }
}

inline void SubRowU8(uint16_t* colSum, const unsigned char* row, int width)
{
    for (int x = 0; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] - row[x]);
    }
}

}  // namespace imgproc
}  // namespace quilex
#endif
