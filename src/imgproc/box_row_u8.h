#ifndef QUILEX_SRC_IMGPROC_BOX_ROW_U8_H
#define QUILEX_SRC_IMGPROC_BOX_ROW_U8_H
/* The row rule shared by the 8-bit box means: one output row from column sums
 * that cover rowCount window rows, rounded, over windows clipped to the row. */
#include <cstdint>

namespace quilex {
namespace imgproc {

/* Left border columns 0..r-1 of a row. Starts the running window sum S of
 * columns 0..r and leaves it at the window of column r. */
inline uint32_t BoxRowLeftU8(const uint16_t* colSum, unsigned char* out, int r, uint32_t rowCount)
{
    uint32_t s = 0;
    for (int x = 0; x <= r; ++x) {
        s += colSum[x];
    }
    uint16_t area = static_cast<uint16_t>((r + 1) * rowCount);
    for (int x = 0; x < r; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        area = static_cast<uint16_t>(area + rowCount);
        s += colSum[x + r + 1];
    }
    return s;
}

/* Right border columns width-r-1..width-1, from the window sum of column width-r-1. */
inline void BoxRowRightU8(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount,
                          uint32_t s)
{
    uint16_t area = static_cast<uint16_t>((2 * r + 1) * rowCount);
    for (int x = width - r - 1; x < width; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        area = static_cast<uint16_t>(area - rowCount);
        s -= colSum[x - r];
    }
}

inline void BoxRowU8(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount)
{
    uint32_t s = BoxRowLeftU8(colSum, out, r, rowCount);
    const uint16_t area = static_cast<uint16_t>((2 * r + 1) * rowCount);
    for (int x = r; x <= width - r - 2; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        s += colSum[x + r + 1];
        s -= colSum[x - r];
    }
    BoxRowRightU8(colSum, out, width, r, rowCount, s);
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

/* The same row with its interior eight columns at a time (NEON), and the
 * column-sum updates on vectors (box_filter_neon.cpp). */
void BoxRowNeon(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount);
uint32_t BoxRowInteriorNeon(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount,
                            uint32_t s, int* next);
void AddRowNeon(uint16_t* colSum, const unsigned char* row, int width);
void SubRowNeon(uint16_t* colSum, const unsigned char* row, int width);
void AddSubRowNeon(uint16_t* colSum, const unsigned char* in, const unsigned char* out, int width);

}  // namespace imgproc
}  // namespace quilex
#endif
