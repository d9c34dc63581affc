/* The network-2 stage of a shot. */
#include "quilex/pipeline/net2_stage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_setup.h"
#include "quilex/nn/tone_net.h"
#include "quilex/ops/guide_tone_halide_ops.h"
#include "quilex/ops/net2_input_ops.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/pipeline/quilex2.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/test.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

constexpr const char* kRawDumpDir = "/data/vendor/camera/img/output/";
// Three white-point components plus the light value. It is also the channel count of the second
// network input, and the row length of whitenA.
constexpr int kVectorSize = 4;

std::string RawName(const char* prefix, int width, int height)
{
    return std::string(kRawDumpDir) + prefix + std::to_string(width) + "x" + std::to_string(height) + ".dat";
}

/* Pixel-centre aligned source position of output index i: the first of the
 * two neighbours (at most size - 2) and the fraction (at most 1). */
inline void CentreSample(float scale, int i, int srcSize, int& i0, float& f)
{
    // With scale 2, index 0 maps to 0.5: neighbours 0 and 1, fraction 0.5. With scale 0.5 and four
    // source samples, index 7 maps to 3.25; i0 is held at 2 and the fraction at 1, which selects
    // the last sample. Index 0 maps to -0.25, truncated to i0 0 with a fraction of -0.25. srcSize
    // must be at least 2.
    const float s = scale * (static_cast<float>(i) + 0.5f) - 0.5f;
    i0 = std::min(static_cast<int>(s), srcSize - 2);
    f = std::min(s - static_cast<float>(i0), 1.0f);
}

/* The netW x netH tensor: per pixel the three channels of image, the gray
 * value and (netC 5) the mask value at the same network-2 position. */
void ResampleNet2Input(const half* image, const half* gray, const half* maskNet2, half* tensor, int W, int H,
                       int netW, int netH, int netC)
{
    const float scaleY = static_cast<float>(H) / static_cast<float>(netH);
    const float scaleX = static_cast<float>(W) / static_cast<float>(netW);
    for (int i = 0; i < netH; i++) {
        int y0;
        float fy;
        CentreSample(scaleY, i, H, y0, fy);
        for (int j = 0; j < netW; j++) {
            int x0;
            float fx;
            CentreSample(scaleX, j, W, x0, fx);
            // Positions are counted in pixels and the RGB factor of 3 is applied in the lambda.
            // Since x0 and y0 stop at size - 2, the right and lower neighbours are inside the
            // image.
            const int64_t p00 = static_cast<int64_t>(y0) * W + x0;
            const int64_t p10 = p00 + W;
            half* out = tensor + (static_cast<int64_t>(i) * netW + j) * netC;
            // Channels 0 to 2 come from the interleaved image and channel 3 from the gray plane,
            // with the same four positions and weights, so colour and gray stay aligned.
            for (int c = 0; c < 4; c++) {
                auto at = [&](int64_t p) {
                    return c < 3 ? static_cast<float>(image[3 * p + c]) : static_cast<float>(gray[p]);
                };
                // Blends along x first, then along y. With upper values 0 and 4, lower values 8
                // and 12, fx 0.5 and fy 0.25, the rows give 2 and 10 and the result is 4.
                const float v = (1.0f - fy) * ((1.0f - fx) * at(p00) + fx * at(p00 + 1)) +
                                fy * ((1.0f - fx) * at(p10) + fx * at(p10 + 1));
                out[c] = static_cast<half>(v);
            }
            // The mask already has the network's input size, so it is copied without
            // interpolation. With netC 4 it is not read here.
            if (netC == 5) {
                out[4] = maskNet2[static_cast<int64_t>(i) * netW + j];
            }
        }
    }
}

int PrepareNet2Input(StTone2Param& param, half* image, half* gray, half* net1InputRgb, half* tensor, half* maskNet2)
{
    QX_LOGV("Run PrepareNet2Input.");
    int dumpDebug = 0;
    (void)GetDebugFlag(&dumpDebug, "vendor.Morva.quilex.dumpimgDebug");
    const bool dump = dumpDebug == 1;
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const int netW = param.colorCfg.inputRgbWidth;
    const int netH = param.colorCfg.inputRgbHeight;
    const int netC = param.colorCfg.inputRgbChannel;
    // These dumps come before the relighting and the colour step because both work on the same
    // buffers, and the network-1 results would no longer be there afterwards.
    WriteHalfBufToFile(image, 3 * W, H, 3 * W, RawName("net1ResRgb_", W, H).c_str(), 0, dump);
    WriteHalfBufToFile(net1InputRgb, 3 * W, H, 3 * W, RawName("netInputRealBit_", W, H).c_str(), 0, dump);
    WriteHalfBufToFile(gray, W, H, W, RawName("net1ResGray_", W, H).c_str(), 0, dump);
    WriteHalfBufToFile(maskNet2, netW, netH, netW, RawName("net1InputMask_", netW, netH).c_str(), 0, dump);

    ZVMat grayMat(gray, 1, H, W, W, MAT_F16);
    ZVMat net1Mat(net1InputRgb, 3, H, W, W, MAT_F16);
    // The gray plane must be relit before the next two steps, which both read it. SliceAndFinish
    // leaves this to the present function when useYuvNet2 is 0.
    int ret = RelightNet1Gray(param, grayMat, net1Mat);
    if (ret != QX_SUCCESS) {
        QX_LOGE("RelightNet1Gray is failed.ret :%d", ret);
        return ret;
    }
    double startMs = QXPIPE::NowMs();
    ZVMat imageMat(image, 3, H, W, W, MAT_F16);
    // Image is reused for the network-2 RGB, so its network-1 content is given up here. The
    // resampling below and later the guide and the slice all work on the new content.
    ret = CalcToneNet2InputRgb(net1Mat, grayMat, imageMat);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcToneNet2InputRgb is failed.ret :%d", ret);
        return ret;
    }
    QX_PIPE_LOG_TIME("Tone2Input", startMs);
    WriteHalfBufToFile(image, 3 * W, H, 3 * W, RawName("net2InputRgb_", W, H).c_str(), 0, dump);
    startMs = QXPIPE::NowMs();
    ResampleNet2Input(image, gray, maskNet2, tensor, W, H, netW, netH, netC);
    QX_PIPE_LOG_TIME("__resize", startMs);
    WriteHalfBufToFile(tensor, netC * netW, netH, netC * netW, RawName("net2InputRgbLowRes_", netW, netH).c_str(), 0,
                       dump);
    return QX_SUCCESS;
}

/* The white-point and light-value vector of network 2. */
int PrePareAWBLv(StTone2Param& param, half* vector)
{
    float whitenA[16];
    float whitenB[4];
    if (memcpy_s(whitenA, sizeof(whitenA), param.colorCfg.whitenA, sizeof(whitenA)) != 0 ||
        memcpy_s(whitenB, sizeof(whitenB), param.colorCfg.whitenB, sizeof(whitenB)) != 0) {
        QX_LOGE("TONE memcpy_s error! : PrePareAWBLv");
        return QX_ERR_PARAM;
    }
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    // Fills xyz from the shot record; together with the light value it forms the four-element
    // input of the whitening.
    InvMatrix33(param, xyz);
    const float L = static_cast<float>(param.aeLv);
    QX_LOGD("TONE2 net2InputXYZLv before whiten:%f, %f, %f, %f. \n", static_cast<double>(xyz[0]),
            static_cast<double>(xyz[1]), static_cast<double>(xyz[2]), static_cast<double>(L));
    // A 4 x 4 matrix product plus an offset, with whitenA stored row by row. Element 1 uses
    // whitenA[4..7] and whitenB[1]: for a row of 0.5, 0, 0, 0.01, an offset of 0.1, xyz[0] 1 and L
    // 50 it becomes 0.1 + 0.5 + 0.5 = 1.1.
    for (int k = 0; k < kVectorSize; k++) {
        const float v = whitenB[k] + whitenA[4 * k] * xyz[0] + whitenA[4 * k + 1] * xyz[1] +
                        whitenA[4 * k + 2] * xyz[2] + whitenA[4 * k + 3] * L;
        vector[k] = static_cast<half>(v);
    }
    QX_LOGD("TONE2 net2InputXYZLv:%lf, %lf, %lf, %lf. \n", static_cast<double>(vector[0]),
            static_cast<double>(vector[1]), static_cast<double>(vector[2]), static_cast<double>(vector[3]));
    return QX_SUCCESS;
}

int CheckNet2Config(const StTone2Param& param)
{
    const StTone2ColorInnerCfgParams& c = param.colorCfg;
    const int64_t gridCount =
        static_cast<int64_t>(c.outputGridHeight) * c.outputGridWidth * c.outputGridChannel * c.outputGridDepth;
    // The image needs two pixels in each direction because CentreSample always uses a pair of
    // neighbours. Channel counts 4 and 5 are the layouts ResampleNet2Input can write, without and
    // with the mask. The grid limit keeps the element count within an int.
    if (param.fullWidth < 2 || param.fullHeight < 2 || c.inputRgbWidth <= 0 || c.inputRgbHeight <= 0 ||
        (c.inputRgbChannel != 4 && c.inputRgbChannel != 5) || gridCount <= 0 || gridCount > INT32_MAX / 2) {
        QX_LOGE("bad network-2 configuration: %dx%d image, %dx%dx%d input, grid %lld", param.fullWidth,
                param.fullHeight, c.inputRgbWidth, c.inputRgbHeight, c.inputRgbChannel,
                static_cast<long long>(gridCount));
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

// Owns the two network inputs and frees them on every return of RunQuilex2Net2, including the one
// taken when just one of the allocations succeeded.
struct Net2Buffers {
    half* tensor = nullptr;
    half* vector = nullptr;
    ~Net2Buffers()
    {
        (void)FreeAlign(tensor);
        (void)FreeAlign(vector);
    }
};

}  // namespace

// Strides count half elements, not bytes. There is no return value: on bad arguments the function
// logs and leaves dst untouched, so a caller that must know has to check the sizes itself.
void ResizeF16PlaneBilinear(half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                            int dstHeight, int dstStride)
{
    if (src == nullptr || dst == nullptr || srcWidth < 2 || srcHeight < 2 || dstWidth <= 0 || dstHeight <= 0) {
        QX_LOGE("ResizeF16PlaneBilinear: bad plane %dx%d -> %dx%d", srcWidth, srcHeight, dstWidth, dstHeight);
        return;
    }
    const float scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    const float scaleX = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int i = 0; i < dstHeight; i++) {
        int y0;
        float fy;
        CentreSample(scaleY, i, srcHeight, y0, fy);
        /* A larger destination extrapolates at its first row and column; the
         * neighbours themselves stay inside the plane. */
        y0 = std::max(y0, 0);
        const half* r0 = src + static_cast<int64_t>(y0) * srcStride;
        // Valid for the last output row too, because y0 is at most srcHeight - 2.
        const half* r1 = r0 + srcStride;
        for (int j = 0; j < dstWidth; j++) {
            int x0;
            float fx;
            CentreSample(scaleX, j, srcWidth, x0, fx);
            x0 = std::max(x0, 0);
            // On enlargement the fraction can be negative at the first row or column. With fx
            // -0.25 and neighbours 10 and 20 the weights are 1.25 and -0.25, which gives 7.5, a
            // value outside the range of the two.
            const float v = (1.0f - fy) * ((1.0f - fx) * static_cast<float>(r0[x0]) + fx * static_cast<float>(r0[x0 + 1])) +
                            fy * ((1.0f - fx) * static_cast<float>(r1[x0]) + fx * static_cast<float>(r1[x0 + 1]));
            dst[static_cast<int64_t>(i) * dstStride + j] = static_cast<half>(v);
        }
    }
}

int InferenceToneNet2(StTone2Param& param, half* input, half* vector, half* grid, const char* modelName,
                      const char* modelDir, QuilexModelManager* manager)
{
    const double startMs = QXPIPE::NowMs();
    const StTone2ColorInnerCfgParams& c = param.colorCfg;
    int ret;
    {
        QuilexHandel handle;
        handle.engine = manager != nullptr ? manager->GetNpuEnginePtr() : nullptr;
        // The engine is taken from the manager and outlives the handle, so the handle is told that
        // it does not own it.
        handle.engineBorrowed = true;
        handle.inCh1 = c.inputRgbChannel;
        handle.inHeight1 = c.inputRgbHeight;
        handle.inWidth1 = c.inputRgbWidth;
        // The second input is the vector from PrePareAWBLv, described as four channels of size 1 x
        // 1.
        handle.inCh2 = kVectorSize;
        handle.inHeight2 = 1;
        handle.inWidth2 = 1;
        handle.outCh = c.outputGridChannel * c.outputGridDepth;
        handle.outHeight = c.outputGridHeight;
        handle.outWidth = c.outputGridWidth;
        handle.modelName = modelName;
        handle.modelPath = modelDir;
        handle.suffix = param.modelSuffix;
        handle.kind = param.modelKind;
        ret = ToneTransferModel(input, vector, grid, handle);
    }
    if (ret != QX_SUCCESS) {
        QX_LOGE("Run  run net2 return %d", ret);
    } else {
        QX_LOGD("ToneTransferModel end run net2");
        QX_PIPE_LOG_TIME("RunModelOnNPU2Input", startMs);
    }
    return ret;
}

// Body of the guide task. The status goes out through result because the task itself returns void,
// so the caller may read it only after WaitFinish.
void RunToneGuideGenerate2(int& result, Halide::Runtime::UserContext* userContext, StTone2Param& param,
                           ZVMat& image, ZVMat& guide, StTone2ColorInnerCfgParams* color)
{
    const double startMs = QXPIPE::NowMs();
    result = TONE2GuideGenerateHalide(userContext, param, image, guide, color);
    QX_PIPE_LOG_TIME("TONEGuideGenerate2", startMs);
}

// Prepares the tensor and the vector, then runs the guide task beside the inference and slices the
// resulting grid into the two chroma channels. Image and gray are working buffers and come back
// changed; chromaOut must hold 2 * W * H halves. The model of network 2 is expected to have been
// requested from the manager beforehand.
int RunQuilex2Net2(StTone2Param& param, half* image, half* gray, half* net1InputRgb, half* chromaOut,
                   Halide::Runtime::UserContext* userContext, QuilexModelManager* manager, half* maskNet2)
{
    QX_LOGD("%s() IN!", __FUNCTION__);
    int ret = CheckNet2Config(param);
    if (ret != QX_SUCCESS || manager == nullptr) {
        return ret != QX_SUCCESS ? ret : QX_ERR_PARAM;
    }
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const StTone2ColorInnerCfgParams& c = param.colorCfg;
    ZVMat guide;
    ret = guide.Create(1, H, W, W, MAT_F16);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ZVMat Create is failed. ret:%d", ret);
        return ret;
    }
    Net2Buffers buffers;
    // The factors are widened before multiplying, so the size is computed in 64 bits.
    buffers.tensor = static_cast<half*>(MallocAlign(static_cast<uint64_t>(c.inputRgbHeight) *
                                                    static_cast<uint64_t>(c.inputRgbWidth) *
                                                    static_cast<uint64_t>(c.inputRgbChannel) * sizeof(half)));
    buffers.vector = static_cast<half*>(MallocAlign(kVectorSize * sizeof(half)));
    if (buffers.tensor == nullptr || buffers.vector == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        return QX_ERR_ALLOC;
    }
    const double prepStart = QXPIPE::NowMs();
    // Has to finish before the guide task starts, since it rewrites the image that the task reads.
    ret = PrepareNet2Input(param, image, gray, net1InputRgb, buffers.tensor, maskNet2);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    QX_PIPE_LOG_TIME("PrepareNet2Input", prepStart);
    ret = PrePareAWBLv(param, buffers.vector);
    if (ret != QX_SUCCESS) {
        return ret;
    }

    ZVMat imageMat(image, 3, H, W, W, MAT_F16);
    int guideResult = QX_SUCCESS;
    StTone2ColorInnerCfgParams* color = &param.colorCfg;
    // The task captures guideResult, param, imageMat and guide by reference, all of which must
    // outlive it. For that reason each return between Submit and the regular wait calls WaitFinish
    // first; a new early return there has to do the same.
    auto guideTask = std::make_shared<VQF::CTask<void>>(GetMySession(), [&guideResult, userContext, &param,
                                                                          &imageMat, &guide, color]() {
        RunToneGuideGenerate2(guideResult, userContext, param, imageMat, guide, color);
    });
    (void)guideTask->Submit();

    ZVMat gridMat;
    ret = gridMat.Create(c.outputGridChannel * c.outputGridDepth, c.outputGridHeight, c.outputGridWidth,
                         c.outputGridWidth, MAT_F16);
    if (ret != QX_SUCCESS) {
        QX_LOGE("net2OutputGridMat Create is failed.");
        (void)guideTask->WaitFinish();
        return ret;
    }
    double startMs = QXPIPE::NowMs();
    // The NPU run overlaps with the guide task. It reads the resampled tensor and the vector
    // rather than the full-size image, so the two do not depend on each other.
    ret = InferenceToneNet2(param, buffers.tensor, buffers.vector, static_cast<half*>(gridMat.rawData), c.modelName,
                            c.modelDir, manager);
    if (ret != QX_SUCCESS) {
        (void)guideTask->WaitFinish();
        return ret;
    }
    QX_PIPE_LOG_TIME("InferenceToneNet2", startMs);
    (void)guideTask->WaitFinish();
    // Checked after the wait, when the task can no longer write it. The slice needs a complete
    // guide, so a failure ends the stage here.
    if (guideResult != QX_SUCCESS) {
        QX_LOGE("toneCreateGuideTask is failed, return %d", guideResult);
        return guideResult;
    }
    // The grid is already in gridMat, so the model is no longer needed and the manager can work on
    // it while the slice runs.
    ret = manager->ModelUnitAsync();
    if (ret != QX_SUCCESS) {
        QX_LOGE("ModelUinit is failed. ret:%d", ret);
        return ret;
    }
    startMs = QXPIPE::NowMs();
    ZVMat chromaMat(chromaOut, 2, H, W, W, MAT_F16);
    // Combines the grid, the network-2 RGB and the guide at full resolution. Unlike the slice of
    // network 1, it writes to a separate buffer and leaves image as it is.
    ret = Tone3DSliceByTFMethod2Opt(c.outputGridWidth, c.outputGridHeight, c.outputGridChannel, c.outputGridDepth, W,
                                    H, gridMat, imageMat, guide, chromaMat);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    QX_PIPE_LOG_TIME("Tone3DSliceByTFMethod2", startMs);
    // Collects the background request started before the slice, so its failure becomes the result
    // of the stage even though chromaOut has already been written.
    ret = manager->WaitForAsyncTask();
    if (ret != QX_SUCCESS) {
        QX_LOGE("WaitForAsyncTask is failed. ret:%d", ret);
        return ret;
    }
    return QX_SUCCESS;
}
