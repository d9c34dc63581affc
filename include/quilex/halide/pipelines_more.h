#ifndef QUILEX_HALIDE_PIPELINES_MORE_H
#define QUILEX_HALIDE_PIPELINES_MORE_H
/* Further GPU pipelines of the Halide layer, exported for the host. Each one
 * validates its buffer records and scalars, gives every buffer OpenCL device
 * memory, picks a kernel variant of the context's program from the image
 * size, launches it through HalideOpenCLRun and marks its outputs dirty on
 * the device. 0 on success, otherwise the code of the first failing check,
 * device call or launch (-23 for a failed launch where noted). The caller
 * finishes the queue.
 *
 * Layouts: "interleaved" images are {channel, x, y} (channel stride 1),
 * "planar" ones {x, y, channel}; planes are {x, y}. Element types are given
 * per buffer (half = 16-bit float). What each kernel computes is written at
 * the top of its entry in kernels/halide_pipelines_more.cl. */
#include "quilex/halide/buffer.h"

extern "C" {

/* rgbFuse = clamp(input, 0, 1) ^ gamma over an interleaved half image of
 * numCh channels; with four channels or more, channel 3 becomes the
 * luminance of the corrected first three. */
int ClipGammaAndUpdateLuminanceByRgbHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int numCh,
                                              HalideBufferDesc* rgbFuse, float gamma);

/* An interleaved half RGB image clipped to [0, 1]: output0 as half, output1
 * as 14-bit uint16 (round(v * 16383)). */
int ClipOutputHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output0,
                        HalideBufferDesc* output1);

/* rgbFuse = clamp(input, 0, 1) ^ gamma over a half plane (gamma rounded to
 * half). */
int ClipmonoGammaHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* rgbFuse, float gamma);

/* A planar half image {W, H, C} to an interleaved one {C, W, H}. */
int CvtNchwToNhwcHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* output);

/* A planar three-channel half network result {W, H, 3} to an interleaved
 * image, each value scaled by fuseRatio (rounded to half) and clamped to
 * [0, 1]. */
int FuseDreBrightDarkHalideGPU(HalideUserContext* ctx, HalideBufferDesc* netResultF16, HalideBufferDesc* output,
                               float fuseRatio);

/* Interleaved uint16 RGB times a Q10 digital gain plus a signed int16
 * high-frequency plane, saturated to uint16. */
int FusionDgainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* wideModeYHighFreq,
                         int dgain, HalideBufferDesc* output);

/* The guide plane of a mono half plane: an affine map (ccm, 2 values), a sum
 * of 16 ramps (shift, slopes) and an affine mix (2 values), clamped to
 * [0, 1]. */
int GuidemonoHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                       HalideBufferDesc* shift, HalideBufferDesc* slopes, HalideBufferDesc* mix,
                       HalideBufferDesc* output);

/* Central-difference gradients (int16) of a uint8 image over its interior:
 * output0 horizontal, output1 vertical. */
int KltComputeGradientsHalideGPU(HalideUserContext* ctx, HalideBufferDesc* img, HalideBufferDesc* output0,
                                 HalideBufferDesc* output1);

/* Local-contrast gain of a planar uint16 RGB image with a per-pixel gain
 * plane and a 256-entry ratio table, to interleaved uint16 in reversed
 * channel order. */
int LacFusionGainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* dGainData,
                           HalideBufferDesc* ratio, int lacParam0, int lacParam1, HalideBufferDesc* output);

/* A Q10 gain on a planar uint16 RGB image, to interleaved uint16 in reversed
 * channel order. */
int LacGainHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int lacParam0, HalideBufferDesc* output);

/* Nearest-neighbour resampling of an interleaved half image: output column c
 * reads column min(c * input width / dstWidth, input width - 1), rows
 * likewise. */
int NearestByOpcvMethodHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int dstWidth, int dstHeight,
                                 HalideBufferDesc* output);

/* A uint16 plane through a Q10 gain above the black level and a uint8 table
 * to a uint8 plane. */
int RunBrightnessNormalizeHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* gammaTable,
                                    int maxLevel, int blackLevel, HalideBufferDesc* output, float gain);

/* A 3 x 3 colour matrix (row-major, 9 half values) applied to every pixel of
 * an interleaved half RGB image. */
int RybToRgbAndLuminanceHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* ccm,
                                  HalideBufferDesc* rgbFuse);

/* A five-segment linear curve (knots curveX, slopes curveK, offsets curveB)
 * chosen by each pixel's brightest channel, applied to every channel and
 * clamped to [0, clipParam]. The integer parameter is not used. */
int SmoothClipOutputHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, HalideBufferDesc* curveX,
                              int ignored, HalideBufferDesc* curveK, HalideBufferDesc* curveB,
                              HalideBufferDesc* output, float clipParam);

/* A uint8 mask to a float plane in [0, 1]; output (c, r) reads input
 * (c - offsetX, r - offsetY). */
int StageOneRgbImagePreProcessMaskHalideGPU(HalideUserContext* ctx, HalideBufferDesc* input, int offsetX,
                                            int offsetY, HalideBufferDesc* output);

/* An interleaved half RGB image times a one-channel half mask. */
int StageTwoRgbImagePreProcessHalideGPU(HalideUserContext* ctx, HalideBufferDesc* guideMaskY,
                                        HalideBufferDesc* rgbIO, HalideBufferDesc* output);

/* An interleaved half RGB image to a planar one, and a half mask plane
 * clamped to [0, 1]. */
int TransferModelHalideGPU(HalideUserContext* ctx, HalideBufferDesc* rgbInput, HalideBufferDesc* maskInput,
                           HalideBufferDesc* rgbOutput, HalideBufferDesc* maskOutput);

}  // extern "C"

#endif
