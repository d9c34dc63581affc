#ifndef QUILEX_OPS_NET1_INPUT_OPS_H
#define QUILEX_OPS_NET1_INPUT_OPS_H
/* The network-1 input on the GPU: the colour clip of the host image, one of
 * four colour corrections (3 x 3 or 18-value HD matrix, each optionally
 * blended with a desaturation matrix) into the network-1 input RGB and the
 * over-exposure marks, and the closing kernel that waits for both. Images
 * are half: input and output interleaved RGB, marks one plane. */
#include "quilex/half.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/zvmat.h"

/* The colour corrections flush and launch but do not wait: run
 * CalcNet1InputRGBOpt next. */
int PrepareQuilex2Net1InputOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, bool overExposureOpen,
                               float gain, float protectValue, int width, int height, int stride);
int PrepareQuilex2Net1InputHdCcmOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, bool overExposureOpen,
                                    float gain, float protectValue, int width, int height, int stride);
int PrepareQuilex2Net1InputCcmBlendingOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, float* blendMatrix,
                                          float blendRatio, unsigned int blendMode, bool overExposureOpen, float gain,
                                          float protectValue, int width, int height, int stride);
int PrepareQuilex2Net1InputHdCcmBlendingOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm,
                                            float* blendMatrix, float blendRatio, unsigned int blendMode,
                                            bool overExposureOpen, float gain, float protectValue, int width,
                                            int height, int stride);
/* Limits the network-1 input to the level that gain brings to 1, waits for
 * the GPU and invalidates the three matrices. */
int CalcNet1InputRGBOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float gain);
/* Pulls the pixels of the host image that the gain would clip towards their
 * luma, in place (rows `stride` pixels apart). */
int ClipInputByColorGPU(zva_ibuf* image, half* clipMatrix, int clipMatrixCount, int width, int height, int stride,
                        float f0, float f1, float f2, float f3, float f4, float f5);
#endif
