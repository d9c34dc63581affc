#ifndef QUILEX_ENGINE_VIGNETTING_PARAM_H
#define QUILEX_ENGINE_VIGNETTING_PARAM_H
/* StVignettingParam: the host's record of one NV12 frame for vignetting
 * correction. Its first three fields have the layout of StVignettingCfgParams
 * and are rewritten from the configured record of the chosen scene on every
 * call; the host fills scene and the frame fields. */
#include <cstddef>
#include <cstdint>

#include "quilex/engine/scene_cfg.h"

struct zva_ibuf;

struct StVignettingParam {
    int32_t enable;
    float blendRatio;
    int32_t param[QX_TONE2_VIGNETTING_PARAM_NUM];
    uint8_t scene;           /* 0 ... 13, the order of StTone2Param.toneFlag */
    uint8_t* frame;          /* height luma rows, then height / 2 chroma rows */
    zva_ibuf* frameIbuf;
    int32_t width;
    int32_t height;
    int32_t stride;          /* bytes */
};
static_assert(offsetof(StVignettingParam, blendRatio) == 4 && offsetof(StVignettingParam, param) == 8 &&
                  offsetof(StVignettingParam, scene) == 1032 && offsetof(StVignettingParam, frame) == 1040 &&
                  offsetof(StVignettingParam, frameIbuf) == 1048 && offsetof(StVignettingParam, width) == 1056 &&
                  offsetof(StVignettingParam, height) == 1060 && offsetof(StVignettingParam, stride) == 1064 &&
                  sizeof(StVignettingParam) == 1072,
              "StVignettingParam layout");
static_assert(offsetof(StVignettingParam, scene) == sizeof(StVignettingCfgParams),
              "the first three fields are one StVignettingCfgParams");

#endif
