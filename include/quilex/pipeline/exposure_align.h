#ifndef QUILEX_PIPELINE_EXPOSURE_ALIGN_H
#define QUILEX_PIPELINE_EXPOSURE_ALIGN_H
/* Exposure alignment: the re-AE ratio by which a shot's brightness is scaled
 * before network 1, searched on a low-resolution copy of the image against
 * the scene's target luma, with an optional face correction, then limited and
 * handed to the AE-consistency check. */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* Reference luma of an interleaved RGB image of w x h pixels scaled by ratio:
 * the luma plane (blend alpha of luma and channel maximum, 0-255) goes to
 * lumaOut (w x h bytes), the 16 x 16 block means of its top-left
 * 16n x 16n pixels (n = min(w, h) / 16) to blockOut (256 bytes); the result is
 * the mean of the 256 block means. Planes below 16 x 16 give block means 0. */
float GetReferenceLuma(const half* rgb, uint8_t* lumaOut, uint8_t* blockOut, int w, int h, float ratio, float alpha);
/* Mean luma of the first rois.count face boxes (weighted by the half plane
 * when newFaceAE is 1) and their share of the plane. Boxes are clipped to the
 * plane; at most 10 boxes are read. */
void CalcMeanRoi(const uint8_t* luma, const RoiParams& rois, float& mean, float& area, int width, int height,
                 const half* weights, int newFaceAE);
/* The search step corrected for the face: compensation from the face tables
 * by light value and global-to-face contrast, weighted by the face area. */
float ReCalcROI(float baseRatio, float meanLuma, float faceLuma, int aeLv, float faceArea, const LutROI& lut);
/* Segment of an ascending table holding the (clamped) value; 0 when none. */
int GetIdx(int value, const int* table, int count);
/* Bilinear interpolation of four corner values in integers (fAB at xA, yB). */
int LinearinterXY(int x, int y, int x0, int x1, int y0, int y1, int f00, int f10, int f01, int f11);

/* The exposure search of one shot on its W x H interleaved half RGB image.
 * ratio receives the re-AE ratio (1.0 when the search is off, when the
 * light-value table is inconsistent and on failure). Writes reAeRatio, aeLock,
 * the rescaled ROI boxes, reAeParams.useRoi and shotAlphaYV, the statistics
 * record and the AE-consistency file as the search goes; releases
 * reAeRefImage. 0; -1000 when a working buffer cannot be allocated; -995 for
 * a missing image or a network-1 input size below 1. */
int CalcAlignLumaRatio(StTone2Param& param, const half* image, float& ratio);

#endif
