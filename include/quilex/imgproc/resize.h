#ifndef QUILEX_IMGPROC_RESIZE_H
#define QUILEX_IMGPROC_RESIZE_H
#include <cstdint>
#include "quilex/half.h"

/* Bilinear resampling to an arbitrary size. Arguments: source, destination,
 * source width, height, stride, destination width, height, stride (strides in
 * elements; interleaved images count pixels), then the extra argument.
 * Coordinates and weights are single-precision; integer results are clamped
 * and truncated, half results are not clamped. Source and destination must
 * not overlap. A source below 2 x 2 or an empty destination is refused with
 * a log line and nothing is written. */

/* Corner mapping u = j * sx; last column and last row by their own rules. */
void ResizeImage(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                 int dstWidth, int dstHeight, int dstStride);
void ResizeImageSingleU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                          int dstWidth, int dstHeight, int dstStride);
/* Centre mapping u = (j + 0.5) * sx - 0.5, clamped to the source. */
void ResizeImageBlinear(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                        int dstWidth, int dstHeight, int dstStride);
/* Saturating weights: u = max(j * sx - offset, 0). */
void ResizeImageSingleNewU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                             int dstWidth, int dstHeight, int dstStride, float offset);
/* Three channels, interleaved or planar, offset 0. */
void ResizeImageRgbU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                       int dstWidth, int dstHeight, int dstStride, bool interleaved);
void ResizeImageSingleNew(const half* src, half* dst, int srcWidth, int srcHeight, int srcStride,
                          int dstWidth, int dstHeight, int dstStride);
/* Three planar half channels. */
void ResizeImageRgb(const half* src, half* dst, int srcWidth, int srcHeight, int srcStride,
                    int dstWidth, int dstHeight, int dstStride);
/* One plane or three interleaved channels through a work buffer.
 * 0; -995 for a channel count other than 1 or 3, a bad size or a failed
 * copy; -1000 when the work buffer cannot be allocated. */
int ResizeImageU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                   int dstWidth, int dstHeight, int dstStride, int channels);

#endif
