#ifndef QUILEX_OPS_SKIN_FUSION_OPS_H
#define QUILEX_OPS_SKIN_FUSION_OPS_H
/* The GPU side of the skin fusion: resizing the blurred skin mask to the
 * output size, and blending the network-1 RGB into the 14-bit output under
 * it. Planes are raw host pointers of the camera host's buffers. */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* One plane, passed by value. */
struct ImageData {
    uint8_t* data;   /* first byte of the plane */
    int32_t width;   /* pixels per row */
    int32_t height;  /* rows */
    int32_t stride;  /* bytes per row */
    int32_t reserved; /* not read; the builders set it to 0 */
};

/* The blend's ramp over the output's 14-bit value from fusionDecay {d1, d2}
 * (8-bit levels): nX = (int)(pow(d / 255, 2.2f) * 16383), 0 for a negative
 * d (and saturated at INT_MAX); fX2X1 = nX2 - nX1, or 1 when they are
 * equal. */
void SkinFusionRamp(const int32_t decay[2], int* nX1, int* nX2, float* fX2X1);

/* Bilinear resize of an 8-bit plane (pixel-centre aligned, rounded). 0;
 * -990 when there is no OpenCL instance or a GPU step fails; -995 for a null
 * plane, a size <= 0 or a stride below the width. */
int QX_OneChnLinearResizeSimpleInterlaceOPT(ImageData source, ImageData destination);

/* Blends net1Rgb (interleaved half RGB in [0, 1], rows of the mask's width)
 * into output (interleaved 14-bit RGB of the mask's size, rows
 * shot.fullStride pixels apart) by mask / 255 * ratio * the ramp of
 * shot.fusionDecay over the pixel's largest output value. 0; -990 when
 * there is no OpenCL instance or a GPU step fails; -995 for a null plane,
 * a size <= 0, a mask whose stride is not its width or a fullStride below
 * it. */
int SkinFusionOPT(half* net1Rgb, uint16_t* output, ImageData mask, float ratio, StTone2Param& shot);

#endif
