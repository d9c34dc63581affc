#ifndef QUILEX_IMGPROC_CROP_H
#define QUILEX_IMGPROC_CROP_H
#include <cstdint>

#include "quilex/imgproc/rect.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/status.h"

/* Crop rectangles: note the order height before width in the rectangle
 * functions and in CropMono, width before height in CropYuv and
 * ResizeCropRegion. The alignment unit is 32 on platform kind 1, else 16. */

/* Centred crop for a zoom factor, sizes rounded to the nearest multiple of
 * the unit and never beyond the image. */
void GetCropRect(int imgHeight, int imgWidth, float zoom, TagRect* rect);
/* Centred crop for a zoom factor with even sizes. */
void GetCropRectWide(int imgHeight, int imgWidth, float zoom, TagRect* rect);
/* Repairs a crop that leaves the image (negative offsets, sizes beyond the
 * image), logging a warning for each repair; true when anything changed. */
bool CheckCropParam(int imgHeight, int imgWidth, TagRect& rect, SOCPlatFormType platformType);
/* Makes the crop even and inside the image; -995 when nothing is left. */
int CheckCropParam2(int imgHeight, int imgWidth, TagRect& rect);
/* Carries a zoom crop from one frame size to another, centred. */
void ResizeCropRegion(TagZoomRect& srcRect, int srcWidth, int srcHeight, TagZoomRect& dstRect, int dstWidth,
                      int dstHeight);

/* Copies the rectangle out of a plane whose rows are imgWidth elements apart
 * into dst, packed (rows rect.width apart). src and dst may be the same
 * buffer. 0; -995 for a rectangle outside the image or, unless it is the
 * whole image, an odd image size; -1000 allocation; -989 copy. */
template <typename T>
RetStatus CropMono(const T* src, T* dst, int imgHeight, int imgWidth, TagRect rect);
extern template RetStatus CropMono<unsigned char>(const unsigned char* src, unsigned char* dst, int imgHeight,
                                                  int imgWidth, TagRect rect);

/* Crops an NV12 frame (Y plane then interleaved UV, rows width bytes) in
 * place to a packed NV12 of the rectangle's size. Everything is checked
 * before the frame changes; the chroma crop starts on the even column at or
 * left of rect.left, so U and V keep their places. 0, -995, -1000, -989. */
int CropYuv(uint8_t* nv12, int width, int height, TagRect rect);

#endif
