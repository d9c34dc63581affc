#ifndef QUILEX_OPS_GUIDE_TONE_HALIDE_OPS_H
#define QUILEX_OPS_GUIDE_TONE_HALIDE_OPS_H
/* The network-2 guide and the global tone curve through the generated
 * pipelines; userContext is the shot's Halide user context. */
#include "quilex/engine/host_records.h"
#include "quilex/engine/tone_cfg.h"
#include "quilex/engine/tone_param.h"
#include "quilex/runtime/zvmat.h"

/* The one-channel guide (fullWidth x fullHeight) of the interleaved RGB
 * image from the colour record's ccm, shift, slopes and mix. */
int TONE2GuideGenerateHalide(void* userContext, StTone2Param& shot, ZVMat& rgb, ZVMat& guide,
                             StTone2ColorInnerCfgParams* colour);
/* output = a x^3 + b x^2 + k0 x over a half plane (input and output may be
 * the same matrix); {1, 1} does nothing. */
int GlobalToneMappingHalide(void* userContext, ZVMat& input, ZVMat& output, QxStGlobalCurve& curve);
#endif
