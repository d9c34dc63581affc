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
}  // namespace QxImgproc

#endif
