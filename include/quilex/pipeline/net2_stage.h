#ifndef QUILEX_PIPELINE_NET2_STAGE_H
#define QUILEX_PIPELINE_NET2_STAGE_H
/* The network-2 stage: the relit luma plane becomes the Y plane, the
 * network-2 inputs are built from the network-1 result, the guide is
 * generated beside network-2 inference and the predicted grid is sliced into
 * the two chroma planes. */
#include "quilex/engine/tone_param.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/nn/model_manager.h"
#include "quilex/runtime/zvmat.h"

/* image: the network-1 result RGB (rewritten with the network-2 input RGB);
 * gray: relit in place; chromaOut: W x H x 2 halves; maskNet2: the mask at
 * network-2 size. 0 or the failing status. */
int RunQuilex2Net2(StTone2Param& param, half* image, half* gray, half* net1InputRgb, half* chromaOut,
                   Halide::Runtime::UserContext* userContext, QuilexModelManager* manager, half* maskNet2);

/* Pixel-centre aligned bilinear resize of one half plane (strides in
 * elements). */
void ResizeF16PlaneBilinear(half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                            int dstHeight, int dstStride);

/* Runs network 2 on the netW x netH tensor and the four-value vector. */
int InferenceToneNet2(StTone2Param& param, half* input, half* vector, half* grid, const char* modelName,
                      const char* modelDir, QuilexModelManager* manager);

/* The guide task's body: the network-2 guide from the network-2 input RGB. */
void RunToneGuideGenerate2(int& result, Halide::Runtime::UserContext* userContext, StTone2Param& param,
                           ZVMat& image, ZVMat& guide, StTone2ColorInnerCfgParams* color);

#endif
