#ifndef QUILEX_PIPELINE_QUILEX2_H
#define QUILEX_PIPELINE_QUILEX2_H
/* One still capture through the tone pipeline: the host's half-float RGB
 * image (netResultF16) in, the 14-bit RGB result (outputRgb) out.
 *
 * The shot registers the host's buffers with the GPU layer, loads the zero
 * network and network 1 in the background, prepares the network-1 input on
 * a task beside the skin-mask planes, runs the network-1 stage and the
 * HDR-display hand-off, and then finishes either through network 2 and a
 * YUV-to-RGB conversion (toneMode 2 with useYuvNet2 0) or directly from
 * network 1 (soft gamma, skin fusion), relights the eyes and frees
 * everything. On every return the input-buffer list is clear, every working
 * buffer is freed, every task has ended and the shot's model manager is
 * gone. */
#include "quilex/engine/tone_param.h"
#include "quilex/half.h"

/* 0, or the status of the first failing step, unchanged. */
int RunQuilex2(StTone2Param& toneParam);

/* Raw dump of height rows of width half values (rows stride values apart,
 * no header) to a device path, appended when append is non-zero; nothing
 * when enable is false. */
void WriteHalfBufToFile(half* buffer, int width, int height, int stride, const char* path, int append,
                        bool enable);

#endif
