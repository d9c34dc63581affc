/* The network-1 input task and the guide task of the network-1 stage. */
#include "quilex/pipeline/net1_input_task.h"

#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/resize.h"
#include "quilex/nn/tone_net.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/pipeline/quilex2.h"
#include "quilex/pipeline/softcolor_handoff.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/test.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

constexpr int kZeroNetSize = 256;
constexpr int kZeroNetOutputs = 4;

// Rounds to half first and clamps afterwards, so the limits are compared with the value a half
// really holds. A NaN fails both tests and is returned as it is.
float HalfClamp(float value, float lo, float hi)
{
    const float h = static_cast<float>(static_cast<half>(value));
    if (h < lo) {
        return lo;
    }
    return h > hi ? hi : h;
}

/* Pulls the pixels that the gain would clip toward their luma, in place on
 * the host image; a failure leaves the image unclipped. */
void ClipToneInputByColor(StTone2Param& param)
{
    QX_LOGV("Run ClipToneInputByColor");
    const double startMs = QXPIPE::NowMs();
    const float o = HalfClamp(param.clipParam[0], 0.0f, 16.0f);
    const float t = static_cast<float>(static_cast<half>(param.gain));
    const float u = HalfClamp(param.clipParam[1], 0.0f, 10.0f);
    QX_LOGD("ClipToneInputByColor isClipOrNot:%d.", param.isClipOrNot);
    zva_ibuf* ibuf = param.netResultF16IBuf;
    if (ibuf != nullptr && ibuf->getAddr != nullptr) {
        (void)ibuf->getAddr(ibuf);
    }
    // Clipping needs 1 < o < t, which also keeps the divisors below away from zero. With o = 4 and
    // t = 8 the factors are f0 = 2, f2 = 0.25 and f3 = 0.125; with t = 3 the step is skipped.
    if (o < t && param.isClipOrNot > 0 && o > 1.0f) {
        half ccm[9];
        for (int i = 0; i < 9; i++) {
            ccm[i] = static_cast<half>(param.ccm[i]);
        }
        const float f0 = static_cast<float>(static_cast<half>(t / o));
        const float f2 = static_cast<float>(static_cast<half>(1.0f / o));
        const float f3 = static_cast<float>(static_cast<half>(1.0f / t));
        /* The host image is W x H packed (fullStride is the pitch of the
         * output only). */
        const int ret = ClipInputByColorGPU(ibuf, ccm, 9, param.fullWidth, param.fullHeight, param.fullWidth, f0,
                                            o, f2, f3, t, u);
        if (ret != QX_SUCCESS) {
            QX_LOGE("ClipInputByColorGPU is failed. ret:%d", ret);
        }
    }
    QX_PIPE_LOG_TIME("__ClipToneInputByColor", startMs);
}

// Chooses one colour path and runs only that one. Soft colour comes first and works on the raw
// planes; the others differ in the 9- or 18-entry matrix and in whether a desaturation matrix is
// blended in.
int ColourCorrect(StTone2Param& param, ZVMat& input, ZVMat& output, ZVMat& marks, half* net1InputRgb, half* plane)
{
    if (param.softColorInfo != nullptr && param.softColorInfo->enable != 0) {
        return ApplyCcmProcess(net1InputRgb, plane, param);
    }
    static const float kIdentity33[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Three rows of six: the ones at 0, 7 and 14 pass the first three terms through, and the last
    // three terms of each row add nothing.
    static const float kIdentityHd[18] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    float ccm[9];
    float hdCcm[18];
    for (int i = 0; i < 9; i++) {
        // With net1UseBfCcm set to 1 the identity replaces the matrix, so the same calls run
        // without changing colour through it.
        ccm[i] = param.net1UseBfCcm == 1 ? kIdentity33[i] : param.ccm[i];
    }
    for (int i = 0; i < 18; i++) {
        hdCcm[i] = param.net1UseBfCcm == 1 ? kIdentityHd[i] : param.hdCcm[i];
    }
    const float blendRatio = param.blendParam[0];
    // Only values above 2 select mode 4: 2.5 gives 4, while exactly 2 gives 2.
    const unsigned int blendMode = param.blendParam[1] > 2.0f ? 4u : 2u;
    const bool overExposureOpen = param.overExposureProtectParam.isOpen != 0;
    const float protect = param.overExposureProtectParam.threshold;
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    /* Rows of the host image: it is W x H packed like every image of the
     * shot; fullStride is the pitch of the 14-bit output only. */
    const int S = W;
    // The case with both flags must be tested first, because either single test below would also
    // accept it.
    if (param.isCcmBlending != 0 && param.hdCcmOn != 0) {
        return PrepareQuilex2Net1InputHdCcmBlendingOpt(input, output, marks, hdCcm, param.ccmBlendDesatMatrix,
                                                       blendRatio, blendMode, overExposureOpen, param.gain, protect,
                                                       W, H, S);
    }
    if (param.isCcmBlending != 0) {
        return PrepareQuilex2Net1InputCcmBlendingOpt(input, output, marks, ccm, param.ccmBlendDesatMatrix,
                                                     blendRatio, blendMode, overExposureOpen, param.gain, protect, W,
                                                     H, S);
    }
    if (param.hdCcmOn != 0) {
        return PrepareQuilex2Net1InputHdCcmOpt(input, output, marks, hdCcm, overExposureOpen, param.gain, protect, W,
                                               H, S);
    }
    return PrepareQuilex2Net1InputOpt(input, output, marks, ccm, overExposureOpen, param.gain, protect, W, H, S);
}

// The order is fixed: clipping changes the image in place, colour correction reads that image and
// produces the output and the marks, and CalcNet1InputRGBOpt then takes all three. A failure of
// clipping is not passed on, but the two later steps end the run.
int RunNet1Input(StTone2Param& param, half* image, half* net1InputRgb, half* marks)
{
    ClipToneInputByColor(param);
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    ZVMat input(image, 3, H, W, W, MAT_F16);
    ZVMat output(net1InputRgb, 3, H, W, W, MAT_F16);
    ZVMat marksMat(marks, 1, H, W, W, MAT_F16);
    int ret = ColourCorrect(param, input, output, marksMat, net1InputRgb, marks);
    if (ret != QX_SUCCESS) {
        QX_LOGE("PrepareQuilex2Net1InputOpt is failed.");
        return ret;
    }
    ret = CalcNet1InputRGBOpt(input, output, marksMat, param.gain);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcNet1InputRGBOpt is failed.");
        return ret;
    }
    const double startMs = QXPIPE::NowMs();
    // The flag can only go from open to closed here: it stays open if at least one mark is above
    // zero. With an empty image there are no marks to read and the flag is kept.
    if (param.overExposureProtectParam.isOpen != 0 && static_cast<int64_t>(W) * H > 0) {
        param.overExposureProtectParam.isOpen = QXPIPE::AnyHalfPositive(marks, static_cast<int64_t>(W) * H) ? 1 : 0;
    }
    QX_PIPE_LOG_TIME("__calcisWithOverExposureROI", startMs);
    QX_LOGD("overExposureProtectParam is open or not:%d.", param.overExposureProtectParam.isOpen);
    return QX_SUCCESS;
}

/* The portrait input of the zero network: every second row and column of
 * the 512 x 512 staging planes. */
int FillPortraitZeroInput(const ZVMat& staging, int maskChannels, ZVMat& zeroInput)
{
    const int w = staging.Width();
    const int h = staging.Height();
    // Both sides must reach 512, because the last sample is taken at row and column 510. The mask
    // count is limited to 2, so a pixel has at most 8 channels.
    if (w < 2 * kZeroNetSize || h < 2 * kZeroNetSize || maskChannels < 0 || maskChannels > 2) {
        QX_LOGE("portrait zero-network input needs a 512 x 512 network input, got %d x %d", w, h);
        return QX_ERR_PARAM;
    }
    const half* base = static_cast<const half*>(staging.rawData);
    const int64_t plane = static_cast<int64_t>(w) * h;
    // The staging buffer holds two interleaved three-channel images followed by separate mask
    // planes. At 512 x 512 a plane has 262144 samples, so the second image starts at 786432 and
    // the masks at 1572864.
    const half* lowRes = base;
    const half* realBit = base + 3 * plane;
    const half* masks = base + 6 * plane;
    half* out = static_cast<half*>(zeroInput.rawData);
    const int C = 6 + maskChannels;
    for (int i = 0; i < kZeroNetSize; i++) {
        for (int j = 0; j < kZeroNetSize; j++) {
            // For i = 1 and j = 3 in a 512-wide plane, p is 2 * 512 + 6 = 1030; with 8 channels
            // the output pixel starts at (256 + 3) * 8 = 2072.
            const int64_t p = static_cast<int64_t>(2 * i) * w + 2 * j;
            half* o = out + (static_cast<int64_t>(i) * kZeroNetSize + j) * C;
            for (int c = 0; c < 3; c++) {
                o[c] = lowRes[p * 3 + c];
                o[3 + c] = realBit[p * 3 + c];
            }
            for (int k = 0; k < maskChannels; k++) {
                o[6 + k] = masks[k * plane + p];
            }
        }
    }
    return QX_SUCCESS;
}

// Shapes the guide with a curve predicted by a small network. ClipGammaGPU runs on the guide
// first, a 256 x 256 input is then built from the staging planes or from the guide, and the four
// network outputs drive SCurveGpu. The first failing step ends the task with its code.
int RunToneCreateGuide(const ToneGuideTaskArgs& args)
{
    StTone2Param& param = args.param;
    int dumpDebug = 0;
    (void)GetDebugFlag(&dumpDebug, "vendor.Morva.quilex.dumpimgDebug");
    const bool portrait = param.portraitMode == 1;
    // Portrait input has two colour images plus the masks, so two masks give 8 channels; otherwise
    // the shrunk guide is the only channel.
    const int C = portrait ? param.luminCfg.inputMaskChannel + 6 : 1;
    ZVMat zeroInput;
    int ret = zeroInput.Create(C, kZeroNetSize, kZeroNetSize, kZeroNetSize, MAT_F16);
    if (ret != QX_SUCCESS) {
        QX_LOGE("zeroInputMat Create is failed.");
        return ret;
    }
    double startMs = QXPIPE::NowMs();
    // This must come before the resize below, which reads the same guide to build the non-portrait
    // network input.
    ret = ClipGammaGPU(args.guide, args.width, args.height, 1, param.gamma);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE2 ClipAndGammaHalide failed, ret:%d", ret);
        return ret;
    }
    QX_PIPE_LOG_TIME("__GammaClip", startMs);
    startMs = QXPIPE::NowMs();
    if (portrait) {
        ZVMat scratch0;
        ZVMat scratch1;
        ZVMat scratch2;
        if (scratch0.Create(3, kZeroNetSize, kZeroNetSize, kZeroNetSize, MAT_F16) != QX_SUCCESS ||
            scratch1.Create(3, kZeroNetSize, kZeroNetSize, kZeroNetSize, MAT_F16) != QX_SUCCESS ||
            scratch2.Create(1, kZeroNetSize, kZeroNetSize, kZeroNetSize, MAT_F16) != QX_SUCCESS) {
            QX_LOGE("Allocate buffer is failed.");
            return QX_ERR_ALLOC;
        }
        ret = FillPortraitZeroInput(args.staging, param.luminCfg.inputMaskChannel, zeroInput);
        if (ret != QX_SUCCESS) {
            return ret;
        }
        WriteHalfBufToFile(static_cast<half*>(zeroInput.rawData), kZeroNetSize * C, kZeroNetSize,
                           kZeroNetSize * C, "/data/vendor/camera/img/output/net1zeroInput_256x256.dat", 0,
                           dumpDebug == 1);
    } else {
        ResizeImageSingleNew(static_cast<const half*>(args.guide.rawData), static_cast<half*>(zeroInput.rawData),
                             args.width, args.height, args.width, kZeroNetSize, kZeroNetSize, kZeroNetSize);
    }
    QX_PIPE_LOG_TIME("__ResizeAndInterlace", startMs);

    startMs = QXPIPE::NowMs();
    half curve[kZeroNetOutputs] = {};
    {
        // The inner block ends the handle's life right after the run. The engine belongs to the
        // manager, so it is marked as borrowed; without a manager it is null.
        QuilexHandel handle;
        handle.engine = args.manager != nullptr ? args.manager->GetNpuEnginePtr() : nullptr;
        handle.engineBorrowed = true;
        // These sizes describe the buffers passed below and must change together with them:
        // zeroInput holds C x 256 x 256 values and curve holds 4.
        handle.inCh1 = C;
        handle.inHeight1 = kZeroNetSize;
        handle.inWidth1 = kZeroNetSize;
        handle.outCh = kZeroNetOutputs;
        handle.outHeight = 1;
        handle.outWidth = 1;
        handle.modelName = args.zeroModelName;
        handle.modelPath = args.modelDir;
        handle.suffix = param.modelSuffix;
        handle.kind = param.modelKind;
        ret = ToneTransferSingleInputModel(static_cast<half*>(zeroInput.rawData), curve, handle);
    }
    QX_PIPE_LOG_TIME("__zeroNetOnNPU_1", startMs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Run zeroNetOnNPU return %d", ret);
        return ret;
    }
    QX_LOGD("guide: %lf, %lf, %lf, %lf", static_cast<double>(curve[0]), static_cast<double>(curve[1]),
            static_cast<double>(curve[2]), static_cast<double>(curve[3]));
    QX_LOGV("End Run zeroNet OnGPU");
    startMs = QXPIPE::NowMs();
    ret = SCurveGpu(args.guide, curve, kZeroNetOutputs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("SCurveGpu function is failed. ret:%d", ret);
    }
    QX_PIPE_LOG_TIME("__SCurve", startMs);
    return ret;
}

}  // namespace

// The status goes out through result, since the function returns nothing.
void PrepareQuilex2Net1Input(int& result, StTone2Param& param, half* image, half* net1InputRgb, half* marks)
{
    QX_LOGV("%s() IN!\n", __FUNCTION__);
    const double startMs = QXPIPE::NowMs();
    result = RunNet1Input(param, image, net1InputRgb, marks);
    QX_PIPE_LOG_TIME("__PrepareQuilex2Net1Input", startMs);
}

void ToneCreateGuide(const ToneGuideTaskArgs& args)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    const double startMs = QXPIPE::NowMs();
    // The status is written through the const argument, which is how the outcome leaves a task
    // that returns void.
    args.result = RunToneCreateGuide(args);
    QX_PIPE_LOG_TIME("ToneCreateGuide1", startMs);
}

std::shared_ptr<VQF::CTask<void>> CreateToneGuideTask(const ToneGuideTaskArgs& args)
{
    // The task may run after this function has returned, so it keeps its own copy of the
    // arguments. The copy still refers to the caller's param, which must outlive the task.
    ToneGuideTaskArgs captured = args;
    return std::make_shared<VQF::CTask<void>>(GetMySession(), [captured]() { ToneCreateGuide(captured); });
}
