#ifndef QUILEX_SRC_IMGPROC_COLOR_FORMAT_NEON_H
#define QUILEX_SRC_IMGPROC_COLOR_FORMAT_NEON_H
#include <cstddef>
#include <cstdint>

#include "quilex/half.h"

/* Element moves and rounding averages of the colour-format conversions,
 * without argument checks: plain forms (...C) and NEON forms (...Neon) that
 * give the same elements. */
namespace QxImgproc {
/* plane k[y * stride + x] = interleaved[(y * stride + x) * 3 + k]; T is
 * uint16_t or half (2-byte elements moved unchanged). With stream, the
 * output is stored as one not read again soon (QxNeon::StoreStream); the
 * elements are the same. With wide (the default), Interlace takes 16 pixels
 * at a time in 256-bit registers on x86 with AVX2 (elsewhere wide does
 * nothing); DeInterlace always does there. The elements are the same. */
template <typename T>
void DeInterlaceC(const T* interleaved, T* planar, int width, int height, int stride);
template <typename T>
void DeInterlaceNeon(const T* interleaved, T* planar, int width, int height, int stride, bool stream = false);
template <typename T>
void InterlaceC(const T* planar, T* interleaved, int width, int height, int stride);
template <typename T>
void InterlaceNeon(const T* planar, T* interleaved, int width, int height, int stride, bool stream = false,
                   bool wide = true);
/* Horizontal halving of one chroma plane: out[k] = (in[2k] + in[2k+1] + 1) >> 1,
 * rows of width in, width / 2 out; may run in place. */
void Chroma444To422C(uint16_t* plane, int width, int height);
void Chroma444To422Neon(uint16_t* plane, int width, int height);
/* Vertical halving: out row i = rounding mean of rows 2i and 2i + 1, rows of
 * chromaWidth elements; may run in place. */
void Chroma422To420C(uint16_t* plane, int chromaWidth, int height);
void Chroma422To420Neon(uint16_t* plane, int chromaWidth, int height);
/* The conversions of color_format.cpp on vectors. Each returns how far it
 * got (the scalar rule finishes the rest), or 0 / false where the arithmetic
 * would leave its lanes (matrices too large for exact 32-bit sums): the
 * scalar rule then does it all. Arguments trusted. */
/* Columns done in every row. */
int ColorCorrectNeon(uint16_t* img, const int32_t* m, int width, int height, int stride, int bitDepth,
                     bool interleaved);
bool Rgb2YuvU8Neon(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                   size_t n, const int32_t* c, const int32_t* offset, size_t* done);
bool Yuv2RgbU8Neon(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g, uint8_t* b,
                   size_t n, const int32_t* c, size_t* done);
int Rgb2YuvU16Neon(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* y, uint16_t* u, uint16_t* v,
                   int width, int height, int stride, int bitDepth, const int32_t* offset);
int Yuv2RgbU16Neon(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* r, uint16_t* g, uint16_t* b,
                   int width, int height, int stride, int bitDepth, const int32_t* c);
int Rgb2YuvHalfNeon(const half* rgb, half* yuv, int width, int height, int stride);
int Yuv2RgbHalfNeon(const half* yuv, half* rgb, int width, int height, int stride);
/* p[k] << 2 (shift > 0) or p[k] >> 2 (shift < 0); min((p[k] + 2) >> 2, 255). */
void ShiftPlaneNeon(uint16_t* p, size_t n, int shift);
void To8BitNeon(uint16_t* p, size_t n);
/* The expanding chroma steps, in place from the end backwards. */
void Chroma420To422Neon(uint16_t* plane, int chromaWidth, int height);
void Chroma422To444Neon(uint16_t* plane, int width, int height);
/* NV12 to planar RGB for `rows` (1 or 2) luma rows sharing one chroma row;
 * returns the columns done (a multiple of 16). */
unsigned Nv12RowsNeon(const uint8_t* const* luma, int rows, const uint8_t* uv, uint8_t* const* r, uint8_t* const* g,
                      uint8_t* const* b, unsigned width);
}  // namespace QxImgproc

#endif
