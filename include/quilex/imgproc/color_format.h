#ifndef QUILEX_IMGPROC_COLOR_FORMAT_H
#define QUILEX_IMGPROC_COLOR_FORMAT_H
#include <cstdint>

#include "quilex/half.h"

/* CPU colour-format conversions. Planar three-channel images are three
 * planes of height x stride elements back to back; interleaved ones have
 * rows of 3 x stride elements. */

/* RGB to YUV registers: 3 x 3 matrix in Q9 (512 = 1.0), row-major (rows Y,
 * U, V; columns R, G, B), then the offsets of Y, U and V. */
struct TagStRgB2YuvReg {
    int32_t matrix[9];
    int32_t offset[3];
};

/* YUV to RGB registers: 3 x 3 matrix in Q9, row-major (rows R, G, B;
 * columns Y, U, V). */
struct TagStYuV2RgbReg {
    int32_t matrix[9];
};

/* In place: channel k = min(max(row k . (R, G, B), 0) >> 10, 2^depth - 1),
 * matrix in Q10. A bit depth outside 0 to 16 is refused. */
void RgbColorCorrect(uint16_t* img, const int matrix[9], int width, int height, int stride, int bitDepth,
                     bool interleaved);
void Rgb2yuvInit();
/* Bit-depth changes over rows of width elements; store the new depth. */
int RAW12TO10BIT(uint16_t* raw, int width, int height, int* bitDepth);
int RGB8TO10BIT(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int* bitDepth);
int RGB10TO8BIT(uint16_t* r, uint16_t* g, uint16_t* b, int width, int height, int* bitDepth);
/* 8-bit packed planes with caller registers. */
int RGB2YUV_U8(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v, int width,
               int height, const TagStRgB2YuvReg* reg);
int YUV2RGB_U8(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g, uint8_t* b, int width,
               int height, const TagStYuV2RgbReg* reg);
/* BT.601 full range in single precision (fused), chroma centred on 0. */
void RGB2YUVFloat(const half* rgb, half* yuv, int width, int height, int stride);
/* BT.601 full range with the offsets of reg (its matrix is not used). */
int RGB2YUV(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* y, uint16_t* u, uint16_t* v,
            int width, int height, int stride, int bitDepth, const TagStRgB2YuvReg* reg);
int YUV2RGB(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* r, uint16_t* g, uint16_t* b,
            int width, int height, int stride, int bitDepth, const TagStYuV2RgbReg* reg);
/* Inverse BT.601 in double precision, rounded to half. */
void YUV2RGBFloat(const half* yuv, half* rgb, int width, int height, int stride);
/* Chroma resampling in place; width and height are the luma size; the
 * buffers of the expanding pair must hold the larger output. */
int YUV444TO422(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height);
int YUV422TO420(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height);
int YUV420TO422(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height);
int YUV422TO444(uint16_t* y, uint16_t* u, uint16_t* v, int width, int height);
/* NV12 (Y plane, then interleaved UV, rows stride bytes) to three packed
 * planes R, G, B of width x height bytes. 0, -989, -995, -1000. */
int NV12ToRgbPlanar(const uint8_t* nv12, uint8_t* rgb, unsigned width, unsigned height, unsigned stride);
/* Interleaved to planar; planar null converts in place. 0, -989, -995, -1000. */
int DeInterlace(uint16_t* interleaved, uint16_t* planar, int width, int height, int stride);
int DeInterlace(half* interleaved, half* planar, int width, int height, int stride);
/* Planar to interleaved; interleaved null converts in place. */
int Interlace(uint16_t* planar, uint16_t* interleaved, int width, int height, int stride);
int Interlace(half* planar, half* interleaved, int width, int height, int stride);

#endif
