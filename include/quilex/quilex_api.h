#ifndef QUILEX_QUILEX_API_H
#define QUILEX_QUILEX_API_H
/* The library's interface for the camera host.
 *
 *   QX_Init            once: logging, allocator, configuration, GPU, tasks
 *   QX_Tone2GetCommonCfg, QX_Tone2ParamInit   per still capture
 *   QX_VignettingProcess                      per preview or video frame
 *   QX_Uninit          last: the engine and the process-wide GPU and tasks
 *
 * Every function takes the address of the host's handle slot and returns 0
 * or a negative status (quilex/status.h). No function takes a lock: drive one
 * engine from one thread at a time. */
#include "quilex/engine/tone_param.h"
#include "quilex/engine/vignetting_param.h"
#include "quilex/runtime/zva_buffer.h"
#include "quilex/status.h"

struct ToneEngineContext;

/* The initialisation record. Both directories are device paths (a host
 * build finds them under $QUILEX_SYSROOT) and end in "/": the file names are
 * appended to them directly. clProgramDir is the directory of the program
 * file "quilex.bin". */
struct QxInitPara {
    char xmlPath[256];
    char clProgramDir[256];
    zva_algo_mem_allocator_t* memAllocator;
};

extern "C" {

/* Creates an engine into *handle: 0; -995 for a null slot, record or
 * allocator table (nothing touched); -989; the configuration reader's code
 * (-998 for a missing file or key); -990 when OpenCL does not come up; -999
 * when the task runtime does not start; -1000 when the handle cannot be had.
 * On failure *handle keeps its old content. */
int QX_Init(ToneEngineContext** handle, const QxInitPara* initPara);

/* Copies the common configuration block into param->commonCfg: 0, -995, -989. */
int QX_Tone2GetCommonCfg(ToneEngineContext** handle, StTone2Param* param);

/* Completes the shot record from the configuration and chooses the route:
 * 0, -995, -989. */
int QX_Tone2ParamInit(ToneEngineContext** handle, StTone2Param* param);

/* Processes one still capture described by param (after QX_Tone2ParamInit)
 * into param->outputRgb: 0; -995 for a null slot or record; else the
 * pipeline's status, unchanged. The handle itself is not read. */
int QX_Tone2Process(ToneEngineContext** handle, StTone2Param* param);
/* Rewrites enable, blendRatio and param of the record from the configured
 * vignetting record of param->scene and corrects the NV12 frame in place:
 * 0; -995 for a null slot, record or handle, a scene of 14 or more or a bad
 * frame; -989; -1000; -990 for a GPU failure. */
int QX_VignettingProcess(ToneEngineContext** handle, StVignettingParam* param);

/* Deletes the engine in *handle (if any, then *handle = null) and always
 * tears down the process-wide OpenCL instance and task runtime. Always 0. */
int QX_Uninit(ToneEngineContext** handle);
}

#endif
