#ifndef QUILEX_PIPELINE_FINISHING_STAGES_H
#define QUILEX_PIPELINE_FINISHING_STAGES_H
/* Finishing steps on the luma plane of the network-1 result: the plane with
 * over-exposure protection, detail enhancement, the relight in linear
 * values, and a CPU form of the noise-map gain. W x H = the shot's full
 * size; every image is half. */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/runtime/zvmat.h"

/* The luma plane of image (RGB) into gray with the protection curve; may
 * clear overExposureProtectParam.isOpen. 0 or the operator's status. */
int OverExposureProtect(StTone2Param& param, half* gray, half* image, int width, int height, half* net1InputRgb);

/* Detail enhancement of gray in place with a half-resolution self-guided
 * filter; nothing when enhanceRatio < 0.1 or in portrait scenes. */
void ImageEnhance(StTone2Param& param, half* gray, int width, int height);

/* Relights gray (one channel) in linear values from net1InputRgb: 0,
 * -999 for a failing gamma step, or the relight operator's status. */
int RelightNet1Gray(StTone2Param& param, ZVMat& gray, ZVMat& net1InputRgb);

/* CPU form of the noise-map gain (the pipeline runs the GPU form). The
 * output argument is not used. */
void ApplyNoiseGain(StTone2Param& param, half* rgb, half* gray, uint16_t* output);

#endif
