#ifndef QUILEX_ENGINE_TONE_SETUP_H
#define QUILEX_ENGINE_TONE_SETUP_H
/* Per-shot parameter set-up and route choice: completes a StTone2Param from
 * the configuration and decides toneMode and useYuvNet2. */
#include "quilex/engine/tone_cfg.h"
#include "quilex/engine/tone_param.h"
#include "quilex/engine/vignetting_param.h"

/* The whole set-up of one shot (the work of QX_Tone2ParamInit after its
 * pointer checks): 0, -995 for a scene index of 14 or more, -989 for a failed
 * bounded copy or print. */
int Tone2ParamSetup(StTone2CfgParams* cfg, StTone2Param* param);

/* Chooses the inner configuration of a process mode: the quadra slot for
 * modes 2 and 3, the active (bayer) slot otherwise. The slots themselves are
 * left alone, so later shots of other modes see the bayer values. */
int UpdateTone2InnerCfgXml(StTone2CfgParams* cfg, QxProcessMode processMode, const StTone2InnerCfgParams** inner);

void ChooseTone2NetParams(StTone2CfgParams* cfg, StTone2Param* param);
void GetTone2ExifParams(StTone2Param* param, const StTone2InnerCfgParams* inner);
void GetTone2SlightDrcParams(StTone2Param* param, const StTone2InnerCfgParams* inner);
/* The pick or interpolation part of the slight-DRC chooser (before the caps). */
void RunTone2GetSlightDrcParams(StTone2Param* param, const StSlightDrcCfgParams& r);
void GetTone2EyeRelightParams(StTone2Param* param, const StTone2InnerCfgParams* inner);
void GetTone2SkinFusionParams(StTone2Param* param, const StTone2InnerCfgParams* inner);
void GetTone2OverExpoProtectParam(StTone2Param& param, const StTone2InnerCfgParams* inner);

/* Checks: 0 valid, -995 invalid. */
int CheckTone2Cam2Std(StTone2Param& param);
int IsTone2ExifValid(StTone2Param& param);
int IsMaskValid(StTone2Param& param);

/* White point chromaticity (x, y, z) of the shot. */
void InvMatrix33(const StTone2Param& param, float out[3]);

/* lightLev = iso * 100 / lightLevDivisor, 0 for a divisor of 0. */
int Tone2LightLevel(const StTone2Param& param);

/* The common block of the active (bayer) configuration into param->commonCfg:
 * 0 or -989. */
int Tone2CopyCommonCfg(const StTone2CfgParams* cfg, StTone2Param* param);

/* The configured vignetting record of vig->scene from the active
 * configuration over the first three fields of vig: 0, -995 for a scene of
 * 14 or more (nothing written), -989 for a failed copy. */
int Tone2CopyVignettingCfg(const StTone2CfgParams* cfg, StVignettingParam* vig);

#endif
