#ifndef QUILEX_IMGPROC_CROP_GPU_H
#define QUILEX_IMGPROC_CROP_GPU_H
#include <cstdint>

#include "quilex/half.h"
#include "quilex/imgproc/rect.h"
#include "quilex/runtime/zvmat.h"
#include "quilex/status.h"

/* GPU operators on image buffers from the image allocator. An image that
 * does not start its buffer is handled through a staging copy. */

/* Copies rect out of an interleaved three-channel 16-bit image of
 * srcWidth x srcHeight pixels into a packed image of the rectangle's size,
 * and waits for the GPU. 0; -995 for a null image, a bad size or a
 * rectangle that leaves the image, or when no work sizes fit; -990 for a
 * missing OpenCL instance or a failed GPU step. */
RetStatus CropColorOPT(uint16_t* src, uint16_t* dst, int srcHeight, int srcWidth, TagRect rect);

/* Resamples a three-channel interleaved half image (srcStride pixels per
 * row) to dstWidth x dstHeight three-channel 16-bit codes (packed rows),
 * through the colour matrix coefTable (nine int32, row-major, extraInt1
 * fractional bits); extraU16 is the code of 1.0, extraInt2 a black level
 * added after the matrix, extraU32 the largest code (0: 65535). Waits for
 * the GPU. 0, -995, -990 as CropColorOPT. */
RetStatus OutputHighBitDataOPT(half* src, uint16_t* dst, int32_t* coefTable, int dstWidth, int dstHeight,
                               int srcHeight, int srcWidth, int srcStride, uint32_t extraU32, uint16_t extraU16,
                               int extraInt1, int extraInt2);

/* The saturating-weight resize of one 16-bit plane (the GPU form of
 * ResizeImageSingleNewU16). Neither cleans caches nor waits: the caller
 * flushes both planes before and finishes the queue after. 0; -995 for
 * sizes the resize refuses or planes that do not hold them; -990 for a
 * missing instance, refused work sizes or a failed launch. */
RetStatus ResizeImageSingleNewU16GPU(ZVMat& src, ZVMat& dst, int srcWidth, int srcHeight, int srcStride,
                                     int dstWidth, int dstHeight, int dstStride, float offset);

#endif
