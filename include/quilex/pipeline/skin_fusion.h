#ifndef QUILEX_PIPELINE_SKIN_FUSION_H
#define QUILEX_PIPELINE_SKIN_FUSION_H
/* Skin fusion: when the skin of the 14-bit result has become less saturated
 * than the scene's target, skin areas are pulled back toward the saved
 * network-1 colours. The result's rows are fullStride interleaved pixels
 * apart (fullWidth when the stride is smaller), the saved network-1 RGB is
 * packed (rows of fullWidth pixels). */
#include <cstdint>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* Measures the mean skin saturation of outputRgb and of net1Rgb under the
 * host's skin mask (brought to the network-1 input size), looks up the target
 * and the ratio limit, and writes the fusion ratio into *ratio when fusion
 * applies (the caller sets it to 0 first). Stores nAvgSkinSat, nNet1AvgSat,
 * skinSatTgt and fSkinFusionRatio. 0, or -999 on any failure. */
int GetFusionSkinRatio(StTone2Param& param, const half* net1Rgb, float* ratio);

/* Blurs the network-1-size skin mask (half values 0 to 1), brings it to full
 * resolution and blends net1Rgb into outputRgb with the ratio on the GPU.
 * 0, or -999 on any failure. */
int MixNet1RgbSkin(half* net1Rgb, uint16_t* outputRgb, const half* skinMask, StTone2Param& param, float ratio);

#endif
