#ifndef QUILEX_PIPELINE_SOFTCOLOR_HANDOFF_H
#define QUILEX_PIPELINE_SOFTCOLOR_HANDOFF_H
/* Hand-off to the host's soft-colour module (reached through
 * StTone2Param.softColorInfo): the CCM callback fills the network-1 input
 * planes, the DRC callback writes the 14-bit result, and the module's own
 * initialisation and release tasks are waited for before a shot starts its
 * tasks. The module's status latches: once a CCM call failed, CCM calls do
 * nothing and DRC calls return the latched code until a DRC call (or the
 * host) clears it. */
#include "quilex/engine/host_modules.h"
#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* Runs the CCM callback over the host's full-resolution RGB with the
 * network-1 input planes rgb (3 channels) and plane (1 channel) as the image
 * pair. 0, the callback's non-zero result (latched), or -995 when the shot
 * has no module record or the module has no CCM callback. */
int ApplyCcmProcess(half* rgb, half* plane, StTone2Param& toneParam);

/* Runs the DRC callback with the network-1 input RGB and the luma plane of
 * the network-1 result; the module writes toneParam.outputRgb. Returns the
 * callback's result (also stored as the module status), the latched status
 * without a call, or -995 when there is no module record or DRC callback. */
int ApplyDrcProcess(half* rgb, half* gray, StTone2Param& toneParam);

/* Waits for the module's initialisation and release tasks that may still
 * run, then empties their slots. Returns 0. */
int SCWaitForAsyncTask(SoftColorInfo& info);

#endif
