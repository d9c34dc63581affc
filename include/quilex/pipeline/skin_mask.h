#ifndef QUILEX_PIPELINE_SKIN_MASK_H
#define QUILEX_PIPELINE_SKIN_MASK_H
/* Completion of the host's skin mask around the faces of a shot: mouth, lips
 * and eyes, marked in each face's label map, are painted into a working copy
 * of the quarter-resolution skin mask. With eye relighting on, the eye mask of
 * the shot (full resolution) and two eye boxes per face are built as well. */
#include <cstdint>

#include "quilex/engine/tone_param.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Paints every face of param->maskInfo into skinMask (the caller's copy of
 * maskInfo->skinMask, skinWidth x skinHeight bytes). 0; -1000 or -989 when a
 * buffer cannot be made; -999 when the eye-box state of the record is
 * inconsistent; -995 for a missing record, mask or face array. */
int QuilexFillSkinMask(StTone2Param* param, uint8_t* skinMask);
#ifdef __cplusplus
}
#endif

/* The box of the pixels equal to value in the label plane of the aligned
 * face box (left = x0, top = y0, right = x1, bottom = y1; plane rows x1 - x0
 * bytes), widened by 10 pixels a side within the face box; all zeros when no
 * pixel matches. */
void GetEyeBox(const StEyeBox& faceBox, const uint8_t* labelPlane, uint8_t value, StEyeBox* eyeBox);

#endif
