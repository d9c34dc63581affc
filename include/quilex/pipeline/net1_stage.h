#ifndef QUILEX_PIPELINE_NET1_STAGE_H
#define QUILEX_PIPELINE_NET1_STAGE_H
/* The network-1 stage of a shot: exposure alignment and the network inputs,
 * the guide task beside network-1 inference, the model unload (and the
 * network-2 load on that route), the slicing of the predicted grid into the
 * image in place and the luma plane of the result. */
#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/nn/model_manager.h"

/* image: the host image (W x H RGB), sliced in place into the network-1
 * result; net1InputRgb: the network-1 input RGB; maskPlanes: two w x h
 * planes; gray: receives the luma of the result. 0 or the failing status. */
int RunQuilex2Net1(StTone2Param& param, half* image, half* net1InputRgb, half* maskPlanes, half* gray,
                   Halide::Runtime::UserContext* userContext, QuilexModelManager* manager);

/* Runs network 1 on the packed w x h input tensor into the grid buffer with
 * the manager's engine; the run's status. */
int InferenceToneNet1(StTone2Param& param, half* input, half* grid, const char* modelName, const char* modelDir,
                      const char* suffix, QuilexModelManager* manager);

#endif
