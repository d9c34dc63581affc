#ifndef QUILEX_PIPELINE_HDR_DISPLAY_HANDOFF_H
#define QUILEX_PIPELINE_HDR_DISPLAY_HANDOFF_H
/* Hand-off of the network-1 result to the host's HDR-display module, once
 * per shot: the parameter block behind StTone2Param.hdrDisplayHandler is
 * filled from the shot and the module's process function is called. A
 * failure is logged and never stops the shot. */
#include "quilex/engine/host_modules.h"
#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* The folder of the module's configuration files, written into configPath. */
#define QX_HDR_DISPLAY_CONFIG_PATH "/odm/etc/camera/hdrdisplay/"

/* Offers the three-channel network-1 result and the one-channel network-1
 * plane to the module. Does nothing without a meta record (or its data), with
 * hdrDisplayOff set, or without a parameter block or module record. */
void ProcessHighDisplay(StTone2Param& toneParam, half* rgb, half* gray);

/* Fills the parameter block from the shot and the two planes. 0, or -1000
 * when the folder text cannot be copied. */
int HdrDisToneConstruct(StTone2Param& toneParam, half* gray, half* rgb, HdrDisplayHandler* handler);

/* Calls the module's process function when it is on and loaded, keeping its
 * result; returns the module's last result. */
int HdrDisProcess(HdrDisInfo* info, HdrDisplayHandler* handler, HdrDisplayMeta* meta);

#endif
