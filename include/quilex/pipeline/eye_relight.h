#ifndef QUILEX_PIPELINE_EYE_RELIGHT_H
#define QUILEX_PIPELINE_EYE_RELIGHT_H
/* Eye relighting: local contrast inside the eyes of the finished 14-bit
 * result, box by box over the eye boxes of the shot. Each box is widened by
 * 8 pixels a side and cropped out of the result and of the eye mask; each
 * pixel's detail against a guided-filtered luma is scaled by gains of the
 * neighbourhood's dark level, of the detail size and of the blurred eye mask,
 * and added to all three channels. */
#include <cstdint>

#include "quilex/engine/tone_param.h"

/* Piecewise-linear value: y0 up to x0, y1 from x1, the line between them
 * computed from the end with the smaller value. */
float EyeRelightRamp(float x, float x0, float x1, float y0, float y1);

/* Relights one crop in place: eyeMaskCrop (8-bit, blurred in place) and
 * rgbCrop (interleaved 14-bit RGB), cropW x cropH packed, with the 18
 * parameters of the shot. 0; -1000 when a working plane cannot be allocated;
 * the code of a failing blur or guided filter; -995 for a bad argument. */
int EyeRelightBox(const float* params, uint8_t* eyeMaskCrop, uint16_t* rgbCrop, int cropW, int cropH);

/* Relights every eye box of the shot in outputRgb (fullWidth x fullHeight
 * interleaved 14-bit RGB, rows fullStride pixels apart, or fullWidth when
 * the stride is smaller). 0; -1000; the crop
 * functions' codes; -989 when the write-back fails; -995 for a missing image
 * or eye mask. */
int EyeRelight(StTone2Param& param, uint16_t* outputRgb);

#endif
