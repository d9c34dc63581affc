#ifndef QUILEX_SRC_IMGPROC_COLOR_FORMAT_NEON_H
#define QUILEX_SRC_IMGPROC_COLOR_FORMAT_NEON_H
#include <cstdint>

/* Element moves and rounding averages of the colour-format conversions,
 * without argument checks: plain forms (...C) and NEON forms (...Neon) that
 * give the same elements. */
namespace QxImgproc {
/* plane k[y * stride + x] = interleaved[(y * stride + x) * 3 + k]; T is
 * uint16_t or half (2-byte elements moved unchanged). */
template <typename T>
void DeInterlaceC(const T* interleaved, T* planar, int width, int height, int stride);
template <typename T>
void DeInterlaceNeon(const T* interleaved, T* planar, int width, int height, int stride);
template <typename T>
void InterlaceC(const T* planar, T* interleaved, int width, int height, int stride);
template <typename T>
void InterlaceNeon(const T* planar, T* interleaved, int width, int height, int stride);
/* Horizontal halving of one chroma plane: out[k] = (in[2k] + in[2k+1] + 1) >> 1,
 * rows of width in, width / 2 out; may run in place. */
void Chroma444To422C(uint16_t* plane, int width, int height);
void Chroma444To422Neon(uint16_t* plane, int width, int height);
/* Vertical halving: out row i = rounding mean of rows 2i and 2i + 1, rows of
 * chromaWidth elements; may run in place. */
void Chroma422To420C(uint16_t* plane, int chromaWidth, int height);
void Chroma422To420Neon(uint16_t* plane, int chromaWidth, int height);
}  // namespace QxImgproc

#endif
