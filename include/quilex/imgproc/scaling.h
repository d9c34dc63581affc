#ifndef QUILEX_IMGPROC_SCALING_H
#define QUILEX_IMGPROC_SCALING_H
#include <cstdint>

/* Integer-factor resampling of 8-bit (and some 16-bit) planes. Width and
 * height always describe the source plane; strides count elements. "X4" is a
 * factor of 2 per axis, "X16" 4, "X36" 6, "X64" 8. Source and destination
 * must not overlap. A size the function cannot handle without leaving its
 * buffers is refused: nothing is written and a line is logged. */

/* 2x2 mean, ((p+q+1)>>1) + ((r+s+1)>>1) then (+1)>>1. Even width and height. */
void DownscaleX4Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 2x2 mean, (p+q+r+s+2)>>2. Even width and height. */
void DownscaleX4AvgIvp(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 4x4 mean, (sum+8)>>4. Width and height multiples of 4. */
void DownscaleX16Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 6x6 mean, (sum+18)/36, whole blocks only. */
void DownscaleX36Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 8x8 mean, (sum+32)>>6, whole blocks only. */
void DownscaleX64Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* Dispatcher on factor 1, 2, 4, 6 or 8; destination rows packed.
 * 0; -989 when the copy of factor 1 fails; -995 for another factor or a size
 * the factor cannot handle. */
int DownscaleAvg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int factor);

/* Frame (two outer rows and columns) of a 4x bilinear upscale. */
void EdgeProcess(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 4x bilinear upscale to 4W x 4H. */
void UpscaleX16Blinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 2x bilinear upscale to 2W x 2H (pixel-centre sampling, edges clamped). */
void UpscaleX4Blinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 2x replication. */
void UpscaleX4Copy(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride);
/* 4x replication of a 16-bit plane. */
void UpscaleX16CopyUint16(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride);

/* f x f rounded mean, (sum + f*f/2) / (f*f), whole blocks only; f <= 0 writes nothing. */
void MeanDownSample(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride, int factor);
void MeanDownSampleU8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride, int factor);
/* f x f replication to fW x fH; f <= 0 writes nothing. */
void UpSample(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride, int factor);
void UpSampleU8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride, int factor);

#endif
