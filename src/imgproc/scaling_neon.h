#ifndef QUILEX_SRC_IMGPROC_SCALING_NEON_H
#define QUILEX_SRC_IMGPROC_SCALING_NEON_H
#include <cstdint>

/* The row loops of the fixed-factor scalers, without argument checks: the
 * plain forms (...C) and the NEON forms (...Neon), which give the same bytes.
 * Each NEON form handles any width: vector body, then the scalar tail. */
namespace QxImgproc {
void DownscaleX4AvgC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void DownscaleX4AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void DownscaleX4AvgIvpC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void DownscaleX4AvgIvpNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void DownscaleX16AvgC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void DownscaleX16AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX4BlinearC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX4BlinearNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX4CopyC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX4CopyNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX16BlinearInteriorC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
void UpscaleX16BlinearInteriorNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                   int dstStride);
/* Means of whole blocks (blocksX x blocksY of them): 8 x 8 of 8-bit
 * samples, (sum + 32) >> 6; f x f of 16-bit samples for f = 2, 4 or 8,
 * (sum + f * f / 2) >> log2(f * f). */
void BlockMean8x8Neon(const uint8_t* src, uint8_t* dst, int blocksX, int blocksY, int srcStride, int dstStride);
void BlockMeanU16Pow2Neon(const uint16_t* src, uint16_t* dst, int blocksX, int blocksY, int srcStride,
                          int dstStride, int f);
/* sums[x] = src[x] + src[stride + x] + ... over `rows` rows, x < n. */
void ColumnSumsNeon(const uint8_t* src, int stride, int rows, int n, uint32_t* sums);
void ColumnSumsNeon(const uint16_t* src, int stride, int rows, int n, uint32_t* sums);
/* d[x * f + n] = s[x] for n < f: one row of an f-fold replication. */
void ReplicateRowU8Neon(const uint8_t* s, uint8_t* d, int width, int f);
void ReplicateRowU16Neon(const uint16_t* s, uint16_t* d, int width, int f);
}  // namespace QxImgproc

#endif
