#ifndef QUILEX_RUNTIME_IMAGE_DUMP_H
#define QUILEX_RUNTIME_IMAGE_DUMP_H
/* Debug image dumps: each writer converts its input to 8-bit RGB and saves it
 * as a binary PPM ("P6\n<w> <h>\n255\n" and w * h * 3 bytes) at a device
 * path. Strides count pixels; "bits" is the number of significant bits of
 * the input (values are shifted right by bits - 8; no shift at 8 bits or
 * fewer). Planar inputs hold three planes of height * stride values. The
 * writers never fail their caller: missing data, an unopenable file or a
 * failed allocation end them with at most one log line. */
#include <cstdint>

#include "quilex/half.h"

void SaveUint8Ppm(const char* path, const uint8_t* data, int width, int height, int stride);
void SaveUint8PpmGain(const char* path, const uint8_t* data, int width, int height, int stride, float gain);
void SaveUint8RgbPpm(const char* path, const uint8_t* data, int width, int height, int stride, int bits);
void SaveUint16Ppm(const char* path, const uint16_t* data, int width, int height, int stride, int bits);
void SaveUint16RgbPpm(const char* path, const uint16_t* data, int width, int height, int stride, int bits);
void SaveUint16RgbPpm(const char* path, const uint16_t* r, const uint16_t* g, const uint16_t* b, int width,
                      int height, int stride, int bits);
/* enable false: nothing is written; bgr true: the channels are written in
 * reverse order. */
void SaveUint16RgbInterlacePpm(const char* path, const uint16_t* data, int width, int height, int stride, int bits,
                               bool enable, bool bgr);
void SaveFloat32Ppm(const char* path, const float* data, int width, int height, int stride, int bits,
                    unsigned int gain);
void SaveFloat16Ppm(const char* path, const half* data, int width, int height, int stride);
/* Grey image with a red 7 x 7 square outline around each of the points. */
void SaveUint8FpPpm(const char* path, const uint8_t* data, int width, int height, int stride, int count,
                    const int* x, const int* y);
/* 512 x 512 plot of a table up to `maxValue`. */
void SaveTableUint16Ppm(const char* path, const uint16_t* table, int step, int maxValue);
void PrintAfterGamma(const uint16_t* data, const char* path, int width, int height, int stride, int channels,
                     int bits);
void SaveUint16RgbPpmOrder(const char* path, const uint16_t* data, int width, int height, int stride, int bits);
/* Scaled by the largest value of the three planes (an all-zero image is
 * black). */
void SaveFloat32RgbPpm(const char* path, const half* r, const half* g, const half* b, int width, int height,
                       int stride, int gain);
void SaveUint8RgbPpmOrder(const char* path, const uint8_t* data, int width, int height, int stride, int bits);
/* Interleaved half data clamped to 0 ... 1 as 16-bit values; one channel is
 * written grey. */
void SaveF16InterlacePpm(const char* path, const half* data, int width, int height, int stride, int channels);

#endif
