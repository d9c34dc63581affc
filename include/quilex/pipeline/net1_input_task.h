#ifndef QUILEX_PIPELINE_NET1_INPUT_TASK_H
#define QUILEX_PIPELINE_NET1_INPUT_TASK_H
/* The two tasks of the network-1 side of a shot: the network-1 input
 * preparation (colour clip of the host image, colour correction into the
 * network-1 input RGB and the over-exposure marks) and the guide task of the
 * network-1 stage (gamma clip of the guide, the zero network, the S-curve). */
#include <memory>

#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/nn/model_manager.h"
#include "quilex/runtime/zvmat.h"
#include "vqf/vqf.h"

/* Writes net1InputRgb and marks (W x H) from the host image and the final
 * status into result; may clear overExposureProtectParam.isOpen. */
void PrepareQuilex2Net1Input(int& result, StTone2Param& param, half* image, half* net1InputRgb, half* marks);

/* What the guide task reaches; every member refers to the caller's own. */
struct ToneGuideTaskArgs {
    int& result;
    half* image;
    ZVMat& staging; /* network-1 staging buffer: 8 planes of w x h */
    ZVMat& guide;   /* one channel, W x H: shaped in place */
    int width;
    int height;
    const char* zeroModelName;
    const char* modelDir;
    StTone2Param& param;
    Halide::Runtime::UserContext* userContext;
    QuilexModelManager* manager;
};

/* The guide task on the process session with ToneCreateGuide as body (not
 * submitted). */
std::shared_ptr<VQF::CTask<void>> CreateToneGuideTask(const ToneGuideTaskArgs& args);

/* The guide task's body: writes the guide in place and args.result. */
void ToneCreateGuide(const ToneGuideTaskArgs& args);

#endif
