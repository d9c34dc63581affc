#ifndef QUILEX_SRC_PIPELINE_SHOT_OPS_H
#define QUILEX_SRC_PIPELINE_SHOT_OPS_H
/* Operators of the shot pipeline that are resolved when the library is
 * loaded: a missing one makes its step fail with -999 and a log line instead
 * of failing the link. */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/zvmat.h"
#include "quilex/status.h"

#define QX_SHOT_WEAK __attribute__((weak))

QX_SHOT_WEAK int CalcRgb2YOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma);
QX_SHOT_WEAK int CalcRgb2YNewOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma, float* minimum);
QX_SHOT_WEAK int OverExposureProtectOpt(StTone2Param& shot, ZVMat& rgb, ZVMat& gray, float p0, float p1, float p2);
QX_SHOT_WEAK int RelightNet1Rgb2YOpt(ZVMat& rgb, ZVMat& gray, float gain);
QX_SHOT_WEAK int TONE2GuideGenerateHalide(void* userContext, StTone2Param& shot, ZVMat& rgb, ZVMat& guide,
                                          StTone2ColorInnerCfgParams* colour);
QX_SHOT_WEAK int GlobalToneMappingHalide(void* userContext, ZVMat& input, ZVMat& output, QxStGlobalCurve& curve);
QX_SHOT_WEAK int CalcNet1OnlyResultOpt(StTone2Param& shot, half* rgb, half* gray, uint16_t* output);
QX_SHOT_WEAK int ApplyNoiseGainGPU(StTone2Param& shot, half* rgb, half* gray, uint16_t* output, float wR, float wG,
                                   float wB);
QX_SHOT_WEAK int ConvertYuv2RgbOpt(ZVMat& luma, ZVMat& chroma, ZVMat& output, float scale);
QX_SHOT_WEAK int GetFusionSkinRatio(StTone2Param& param, const half* net1Rgb, float* ratio);
QX_SHOT_WEAK int MixNet1RgbSkin(half* net1Rgb, uint16_t* outputRgb, const half* skinMask, StTone2Param& param,
                                float ratio);

/* Calls fn(args...) when the library holds it, else logs and gives -999. */
#define QX_SHOT_CALL(fn, ...) \
    ((&(fn) != nullptr) ? (fn)(__VA_ARGS__) : (QX_LOGE("%s is not available.", #fn), QX_ERR_UNSUPPORTED))

#endif
