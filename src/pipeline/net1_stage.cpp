/* The network-1 stage of a shot. */
#include "quilex/pipeline/net1_stage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quilex/bounded/securec.h"
#include "quilex/nn/tone_net.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/guide_tone_halide_ops.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/pipeline/exposure_align.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/pipeline/net1_input_task.h"
#include "quilex/pipeline/quilex2.h"
#include "quilex/runtime/image_dump.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/test.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

constexpr int kGammaBits = 14;
constexpr const char* kRawDumpDir = "/data/vendor/camera/img/output/";

// RunQuilex2Net1 fills these from system properties once per shot and passes them down as const.
// The stage tests each flag against 1, so a property holding any other number dumps nothing.
struct Net1Flags {
    int dumpimg = 0;
    // Turns on the raw half-float dumps written through WriteHalfBufToFile. It is independent of
    // dumpimg, which selects the PPM images.
    int dumpimgDebug = 0;
    // Comes from a separate property, so the two mask planes can be dumped without the RGB images.
    int maskDump = 0;
};

// RawName("net1toneGuide_", 4000, 3000) gives "net1toneGuide_4000x3000.dat" under the dump
// directory. Two dumps with the same prefix and size share one name, so a later shot reuses the
// file name of an earlier one.
std::string RawName(const char* prefix, int width, int height)
{
    return std::string(kRawDumpDir) + prefix + std::to_string(width) + "x" + std::to_string(height) + ".dat";
}

/* "<dir>Img_<time>_<a>_<b>_<c>_<name>" (or "IMG_") into a 100-byte buffer. */
std::string PpmName(const char* format, const char* dir, const char* timeString, int a, int b, int c,
                    const char* name)
{
    char buffer[100] = {};
    // The arguments are passed in a fixed order, so format must hold exactly %s %s %d %d %d %s. A
    // missing time string becomes empty text instead of reaching %s as null. A name that does not
    // fit with its terminator makes sprintf_s return a negative value, and the caller then gets an
    // empty string.
    if (sprintf_s(buffer, sizeof(buffer), format, dir, timeString != nullptr ? timeString : "", a, b, c, name) < 0) {
        QX_LOGE("sprintf_s failed");
        return std::string();
    }
    return std::string(buffer);
}

/* Exposure alignment, the dynamic-range clip and the GPU network inputs. */
int PrepareNet1Input(StTone2Param& param, half* image, half* net1InputRgb, ZVMat& staging, ZVMat& guide,
                     Halide::Runtime::UserContext* userContext)
{
    QX_LOGV("%s() IN!", "PrepareNet1Input");
    const double stageStart = QXPIPE::NowMs();
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const int w = param.luminCfg.inputRgbWidth;
    const int h = param.luminCfg.inputRgbHeight;
    double startMs = QXPIPE::NowMs();
    // The alignment ratio, filled by CalcAlignLumaRatio from the full-size image. Both the clip
    // threshold and the scales given to PrepareNetInputOne depend on it, so it has to be computed
    // first.
    float r = 1.0f;
    int ret = CalcAlignLumaRatio(param, image, r);
    QX_PIPE_LOG_TIME("__CalcAlignLumaRatio", startMs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("PrepareNet1Input failed, return %d", ret);
        return ret;
    }
    QX_LOGD("Quilex2.0 ReAE alignLuma Ratio:%f", static_cast<double>(r));

    startMs = QXPIPE::NowMs();
    QX_LOGV("%s() IN!", "ClipDR");
    if (param.luminCfg.enAbleClipDR == 1) {
        // The threshold is divided by the ratio because the clip runs on the image before
        // alignment. With thDR 8, r 2 and a gain of 6, c is 4, the gain drops to 4 and ClipDROPT
        // receives the scale 0.25. The product r * gain used further down is then 8, which is thDR
        // again.
        const float c = static_cast<float>(param.luminCfg.thDR) / r;
        // The lowered gain is stored in the shot record, so later steps that read param.gain see
        // the limited value. The gain can go down here but not up.
        param.gain = std::min(c, param.gain);
        ret = ClipDROPT(image, net1InputRgb, W, H, 3, c, 1.0f / param.gain);
        if (ret != QX_SUCCESS) {
            QX_LOGE("Run ClipDROPT Fail, ret = %d", ret);
            QX_LOGE("ClipDR is failed. ret:%d", QX_ERR_GPU);
            QX_LOGE("PrepareNet1Input failed, return %d", QX_ERR_GPU);
            // Failures of the clip are reported to the caller as QX_ERR_GPU, and the code
            // ClipDROPT returned survives in the first log line alone.
            return QX_ERR_GPU;
        }
    } else {
        // Without the clip, param.gain keeps its incoming value and net1InputRgb goes to
        // PrepareNetInputOne as the caller left it.
        QX_LOGV("no ClipDR");
    }
    QX_PIPE_LOG_TIME("ClipDR", startMs);

    half* stagingData = static_cast<half*>(staging.rawData);
    const int64_t plane = static_cast<int64_t>(w) * h;
    ZVMat imageMat(image, 3, H, W, W, MAT_F16);
    ZVMat clippedMat(net1InputRgb, 3, H, W, W, MAT_F16);
    // The low-resolution RGB takes the first three planes' worth of staging and the real-bit RGB
    // starts right behind it at 3 * plane. PackNet1Input and DumpNet1Inputs rely on the same
    // offsets, so a change of layout has to be made in all of them.
    ZVMat lowRes(stagingData, 3, h, w, w, MAT_F16);
    ret = PrepareNetInputOne(imageMat, clippedMat, lowRes, stagingData + 3 * plane, guide, W, H, w, h, param.gamma,
                             r, r * param.gain, userContext,
                             1.0f / static_cast<float>(param.luminCfg.normGuide));
    if (ret != QX_SUCCESS) {
        QX_LOGE("PrepareNetInputOne is failed. ret:%d", ret);
        QX_LOGE("PrepareNet1Input failed, return %d", ret);
        return ret;
    }
    QX_PIPE_LOG_TIME("PrepareNet1Input", stageStart);
    return QX_SUCCESS;
}

// Must run after PrepareNet1Input has filled the first six planes of staging and before the buffer
// is released. The RGB parts are saved as three interleaved channels, the masks as single-channel
// images at offsets 6 * plane and 7 * plane.
void DumpNet1Inputs(const StTone2Param& param, const Net1Flags& flags, half* stagingData)
{
    const int w = param.luminCfg.inputRgbWidth;
    const int h = param.luminCfg.inputRgbHeight;
    const int64_t plane = static_cast<int64_t>(w) * h;
    if (flags.dumpimg == 1) {
        std::string name = PpmName("%sImg_%s_%d_%d_%d_%s", kRawDumpDir, param.timeString, w, h, w, "inputLowRes.ppm");
        SaveF16InterlacePpm(name.c_str(), stagingData, w, h, w, 3);
        name = PpmName("%sImg_%s_%d_%d_%d_%s", kRawDumpDir, param.timeString, w, h, w, "inputLowResRealbit.ppm");
        SaveF16InterlacePpm(name.c_str(), stagingData + 3 * plane, w, h, w, 3);
    }
    if (flags.maskDump == 1) {
        std::string name =
            PpmName("%sIMG_%s_%d_%d_%d_%s", "/data/vendor/camera/img/", param.timeString, w, h, w, "netInput_skin_c.ppm");
        SaveF16InterlacePpm(name.c_str(), stagingData + 6 * plane, w, h, w, 1);
        name =
            PpmName("%sIMG_%s_%d_%d_%d_%s", "/data/vendor/camera/img/", param.timeString, w, h, w, "netInput_skin_b.ppm");
        SaveF16InterlacePpm(name.c_str(), stagingData + 7 * plane, w, h, w, 1);
    }
}

/* The network-1 tensor: per pixel the low-resolution RGB, the real-bit RGB
 * and the first maskChannels mask planes; the mask means go to the
 * statistics record. */
void PackNet1Input(StTone2Param& param, const half* stagingData, half* tensor, int w, int h, int maskChannels)
{
    const int64_t plane = static_cast<int64_t>(w) * h;
    const half* lowRes = stagingData;
    const half* realBit = stagingData + 3 * plane;
    const half* masks = stagingData + 6 * plane;
    // Channels per pixel in the tensor. It has to agree with inCh1 in InferenceToneNet1, which is
    // computed by the same formula.
    const int C = maskChannels + 6;
    // One sum per mask plane, so maskChannels may be at most 2; CheckNet1Config enforces that
    // before the stage gets here. Doubles keep the sum accurate over a whole plane of half values.
    double sums[2] = {0.0, 0.0};
    half* out = tensor;
    // Turns the separate staging areas into one interleaved tensor. With w 4, h 2 and two masks,
    // plane is 8: pixel 1 takes lowRes[3..5], realBit[3..5], masks[1] and masks[9], and lands in
    // tensor[8..15].
    for (int64_t p = 0; p < plane; p++) {
        out[0] = lowRes[3 * p];
        out[1] = lowRes[3 * p + 1];
        out[2] = lowRes[3 * p + 2];
        out[3] = realBit[3 * p];
        out[4] = realBit[3 * p + 1];
        out[5] = realBit[3 * p + 2];
        for (int k = 0; k < maskChannels; k++) {
            const half v = masks[k * plane + p];
            out[6 + k] = v;
            sums[k] += static_cast<double>(v);
        }
        out += C;
    }
    // A mask plane that was not packed keeps a sum of 0, so its mean is recorded as 0. The plane
    // test avoids a division by zero.
    if (param.statInfo != nullptr && plane > 0) {
        const float mean0 = static_cast<float>(sums[0] / static_cast<double>(plane));
        const float mean1 = static_cast<float>(sums[1] / static_cast<double>(plane));
        (void)memcpy_s(&param.statInfo->skinMaskMean0, sizeof(float), &mean0, sizeof(float));
        (void)memcpy_s(&param.statInfo->skinMaskMean1, sizeof(float), &mean1, sizeof(float));
    }
}

/* Slicing and the finish on the network-1 result (steps after the guide
 * task has ended). */
int SliceAndFinish(StTone2Param& param, const Net1Flags& flags, half* image, half* net1InputRgb, half* gray,
                   half* grid, ZVMat& guide, ZVMat& netInput, Halide::Runtime::UserContext* userContext)
{
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const StTone2LuminInnerCfgParams& lumin = param.luminCfg;
    const int gridH = lumin.outputGridHeight;
    const int gridW = lumin.outputGridWidth;
    const int gridC = lumin.outputGridChannel;
    const int gridD = lumin.outputGridDepth;
    WriteHalfBufToFile(image, 3 * W, H, 3 * W, RawName("net1netInputSrc_", W, H).c_str(), 0, flags.dumpimgDebug == 1);

    double startMs = QXPIPE::NowMs();
    ZVMat gridMat(grid, gridC * gridD, gridH, gridW, gridW, MAT_F16);
    ZVMat imageMat(image, 3, H, W, W, MAT_F16);
    // The result replaces image, which is passed both as source and as destination. The guide task
    // is given the same image, so it must have ended before this call.
    int ret = Tone3DSliceByTFMethod1Opt(gridW, gridH, gridC, gridD, W, H, true, gridMat, imageMat, guide, imageMat);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    QX_PIPE_LOG_TIME("Tone3DSliceByTFMethod1", startMs);
    // The slice was the last user of the guide, and the tensor was last needed by the inference.
    // Both are released here so that their memory is free during the finishing steps.
    netInput.Release();
    guide.Release();
    if (flags.dumpimg == 1) {
        const std::string name =
            PpmName("%sImg_%s_%d_%d_%d_%s", "/data/vendor/camera/img/", param.timeString, W, H, W, "Quilex2Net1resRgb.ppm");
        SaveF16InterlacePpm(name.c_str(), image, W, H, W, 3);
    }

    if (param.toneMode == 1) {
        /* A scene without a global curve (slopes 1 and 1) skips the curve:
         * the operator would change nothing and warn that it was called for
         * nothing, a notice meant for callers that ask for it by mistake. */
        if (param.globalCurve.k0 != 1.0f || param.globalCurve.k1 != 1.0f) {
            startMs = QXPIPE::NowMs();
            // Views the interleaved RGB as one channel of width 3 * W, which applies the same
            // curve to R, G and B samples alike, in place.
            ZVMat flat(image, 1, H, 3 * W, 3 * W, MAT_F16);
            ret = GlobalToneMappingGpuInPlace(flat, param.globalCurve);
            if (ret != QX_SUCCESS) {
                QX_LOGE("GlobalToneMapping is failed. ret:%d", ret);
                return ret;
            }
            QX_PIPE_LOG_TIME("__GlobalToneMapping", startMs);
        }
        // Undoes the gamma in place, and just for toneMode 1 with the old pipe. The row length is
        // again 3 * W samples because the three channels are interleaved.
        if (param.UseNewPipe == 0) {
            startMs = QXPIPE::NowMs();
            ret = DeGammaIspF16(&param.gammaDef, image, image, 3 * W, H, 3 * W, kGammaBits);
            if (ret != QX_SUCCESS) {
                QX_LOGE("DeGammaIsp return %d", ret);
                // The caller sees QX_ERR_UNSUPPORTED whatever DeGammaIspF16 returned; the log line
                // above keeps the actual code.
                return QX_ERR_UNSUPPORTED;
            }
            QX_PIPE_LOG_TIME("__degamma", startMs);
        }
    }

    startMs = QXPIPE::NowMs();
    ZVMat net1Mat(net1InputRgb, 3, H, W, W, MAT_F16);
    ZVMat grayMat(gray, 1, H, W, W, MAT_F16);
    // Either branch has to leave the gray plane filled, since everything below works on it. The
    // gray is derived after the curve and de-gamma steps, so in toneMode 1 it reflects their
    // effect on image.
    if (param.overExposureProtectParam.isOpen == 0) {
        ret = CalcRgb2YOpt(param, net1Mat, imageMat, grayMat);
        if (ret != QX_SUCCESS) {
            QX_LOGE("CalcRgb2YOpt is failed. ret:%d", ret);
            return ret;
        }
        QX_PIPE_LOG_TIME("CalcRgb2Y", startMs);
    } else {
        ret = OverExposureProtect(param, gray, image, W, H, net1InputRgb);
        if (ret != QX_SUCCESS) {
            QX_LOGE("OverExposureProtect is failed.");
            return ret;
        }
        QX_PIPE_LOG_TIME("__rgb2Y", startMs);
    }
    if (flags.dumpimg == 1) {
        const std::string name =
            PpmName("%sImg_%s_%d_%d_%d_%s", "/data/vendor/camera/img/", param.timeString, W, H, W, "net1ResGray.ppm");
        SaveF16InterlacePpm(name.c_str(), gray, W, H, W, 1);
    }

    // In toneMode 2 the global curve is applied to the gray plane, in place, and not to the RGB
    // image as in toneMode 1. It therefore has to wait until the gray plane exists.
    if (param.toneMode == 2) {
        ret = GlobalToneMappingHalide(userContext, grayMat, grayMat, param.globalCurve);
        if (ret != QX_SUCCESS) {
            QX_LOGE("GlobalToneMapping return %d", ret);
            return ret;
        }
    }
    startMs = QXPIPE::NowMs();
    ImageEnhance(param, gray, W, H);
    QX_PIPE_LOG_TIME("ImageEnhance", startMs);
    // When useYuvNet2 is 0, PrepareNet2Input does this relighting at the start of the network-2
    // stage. Dropping the second condition would relight the same gray plane twice.
    if (param.toneMode == 2 && param.useYuvNet2 != 0) {
        startMs = QXPIPE::NowMs();
        ret = RelightNet1Gray(param, grayMat, net1Mat);
        if (ret != QX_SUCCESS) {
            QX_LOGE("RelightNet1Gray is failed.ret :%d", ret);
            return ret;
        }
        QX_PIPE_LOG_TIME("__RelightNet1Gray", startMs);
    }
    return QX_SUCCESS;
}

/* Steps from the network-input buffer to the end of the finish; the caller
 * runs the common end. */
int RunNet1Inference(StTone2Param& param, const Net1Flags& flags, half* image, half* net1InputRgb, half* gray,
                     ZVMat& staging, ZVMat& guide, ZVMat& netInput, half*& grid,
                     std::shared_ptr<VQF::CTask<void>>& guideTask, int& guideResult,
                     Halide::Runtime::UserContext* userContext, QuilexModelManager* manager)
{
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const StTone2LuminInnerCfgParams& lumin = param.luminCfg;
    const int w = lumin.inputRgbWidth;
    const int h = lumin.inputRgbHeight;
    // Eight channels cover the largest layout, six RGB values plus two masks. With fewer masks the
    // pixels are packed closer together and the end of the buffer stays unused.
    int ret = netInput.Create(8, h, w, w, MAT_F16);
    if (ret != QX_SUCCESS) {
        QX_LOGE("Allocate buffer is failed.");
        return QX_ERR_ALLOC;
    }
    double startMs = QXPIPE::NowMs();
    const int C = lumin.inputMaskChannel + 6;
    PackNet1Input(param, static_cast<const half*>(staging.rawData), static_cast<half*>(netInput.rawData), w, h,
                  lumin.inputMaskChannel);
    QX_PIPE_LOG_TIME("__GetNetInput", startMs);

    const int gridH = lumin.outputGridHeight;
    const int gridW = lumin.outputGridWidth;
    const int gridCD = lumin.outputGridChannel * lumin.outputGridDepth;
    // The pointer is handed back through the reference parameter, so RunQuilex2Net1 frees it on
    // success and on every error return below. A grid of 16 x 12 with 12 channels and depth 8
    // needs 18432 halves, or 36864 bytes.
    grid = static_cast<half*>(MallocAlign(static_cast<uint64_t>(gridH * gridW * gridCD) * sizeof(half)));
    if (grid == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        return QX_ERR_ALLOC;
    }
    WriteHalfBufToFile(static_cast<half*>(netInput.rawData), w * C, h, w * C, RawName("net1netInFp_", w, h).c_str(),
                       0, flags.dumpimgDebug == 1);

    startMs = QXPIPE::NowMs();
    // Runs while the guide task is still working. The two meet at the WaitFinish below, so nothing
    // before that point may change image, staging or guide.
    ret = InferenceToneNet1(param, static_cast<half*>(netInput.rawData), grid, lumin.modelName, lumin.modelDir,
                            param.modelSuffix, manager);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    QX_PIPE_LOG_TIME("InferenceToneNet1", startMs);
    WriteHalfBufToFile(grid, gridCD * gridW, gridH, gridCD * gridW, RawName("net1net1OutputGrid_", gridW, gridH).c_str(),
                       0, flags.dumpimgDebug == 1);

    (void)guideTask->WaitFinish();
    // The task writes guideResult, so its value has a meaning only after WaitFinish has returned.
    // The same holds for the contents of guide.
    if (guideResult != QX_SUCCESS) {
        QX_LOGE("toneCreateGuideTask is failed, return %d", guideResult);
        return guideResult;
    }
    WriteHalfBufToFile(static_cast<half*>(guide.rawData), W, H, W, RawName("net1toneGuide_", W, H).c_str(), 0,
                       flags.dumpimgDebug == 1);

    // The guide task works with staging, which is why the release comes after the wait. The
    // record's mask pointer leads into this buffer and is cleared along with it.
    staging.Release();
    param.net1MaskPlane = nullptr;
    // Network 1 has delivered its grid, so the manager can work on its model in the background
    // while slicing and finishing continue.
    ret = manager->ModelUnitAsync();
    if (ret != QX_SUCCESS) {
        QX_LOGE("ModelUnit is failed. ret:%d", ret);
        return ret;
    }
    // This is the case in which network 2 follows. Its model is initialised in the background
    // during the slice and the finish, so that part of the loading time is hidden.
    if (param.toneMode == 2 && param.useYuvNet2 == 0) {
        QuilexModelManager::ModelDes des;
        des.modelName = param.colorCfg.modelName;
        des.modelPath = param.colorCfg.modelDir;
        des.suffix = param.modelSuffix;
        des.kind = param.modelKind;
        // The request started by ModelUnitAsync has to finish first; the next model is not
        // requested while the previous one is still being handled.
        ret = manager->WaitForAsyncTask();
        if (ret != QX_SUCCESS) {
            QX_LOGE("WaitForAsyncTask is failed. ret:%d", ret);
            return ret;
        }
        ret = manager->ModelInitAsync(std::vector<QuilexModelManager::ModelDes>{des});
        if (ret != QX_SUCCESS) {
            QX_LOGE("Model Init is failed. ret:%d", ret);
            return ret;
        }
    }
    return SliceAndFinish(param, flags, image, net1InputRgb, gray, grid, guide, netInput, userContext);
}

/* Checks what the stage indexes with: sizes and channel counts of the
 * network-1 record. */
int CheckNet1Config(const StTone2Param& param)
{
    const StTone2LuminInnerCfgParams& l = param.luminCfg;
    // The first factor is widened to 64 bits, so the product is formed in 64 bits and can be
    // compared with the limit before any int arithmetic uses it.
    const int64_t gridCount = static_cast<int64_t>(l.outputGridHeight) * l.outputGridWidth * l.outputGridChannel *
                              l.outputGridDepth;
    // The grid limit keeps the element count, and its size at two bytes per half, within an int.
    // Mask channels stop at 2 because staging holds two mask planes and PackNet1Input keeps two
    // sums; 0 is accepted and gives a six-channel tensor.
    if (param.fullWidth <= 0 || param.fullHeight <= 0 || l.inputRgbWidth <= 0 || l.inputRgbHeight <= 0 ||
        l.inputMaskChannel < 0 || l.inputMaskChannel > 2 || gridCount <= 0 || gridCount > INT32_MAX / 2) {
        QX_LOGE("bad network-1 configuration: %dx%d image, %dx%d input, %d mask channels, grid %lld",
                param.fullWidth, param.fullHeight, l.inputRgbWidth, l.inputRgbHeight, l.inputMaskChannel,
                static_cast<long long>(gridCount));
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

}  // namespace

int InferenceToneNet1(StTone2Param& param, half* input, half* grid, const char* modelName, const char* modelDir,
                      const char* suffix, QuilexModelManager* manager)
{
    const double startMs = QXPIPE::NowMs();
    const StTone2LuminInnerCfgParams& l = param.luminCfg;
    int ret;
    {
        // The handle lives in its own block, so its destruction falls before the time is logged
        // and is counted in it.
        QuilexHandel handle;
        handle.engine = manager != nullptr ? manager->GetNpuEnginePtr() : nullptr;
        // The engine is obtained from the manager, which goes on using it after this call. The
        // flag marks it as not belonging to the handle.
        handle.engineBorrowed = true;
        handle.inCh1 = l.inputMaskChannel + 6;
        handle.inHeight1 = l.inputRgbHeight;
        handle.inWidth1 = l.inputRgbWidth;
        // The grid's channels and depth are folded into one output channel count, matching the
        // gridC * gridD channels with which SliceAndFinish wraps the buffer.
        handle.outCh = l.outputGridChannel * l.outputGridDepth;
        handle.outHeight = l.outputGridHeight;
        handle.outWidth = l.outputGridWidth;
        handle.modelName = modelName;
        handle.modelPath = modelDir;
        handle.suffix = suffix;
        handle.kind = param.modelKind;
        ret = ToneTransferSingleInputModel(input, grid, handle);
    }
    QX_PIPE_LOG_TIME("__ToneTransferModel_1", startMs);
    QX_LOGV("End run Quilex2.0!");
    return ret;
}

// Fills the staging buffer, starts the guide task, then packs and runs network 1 in parallel with
// it; the guide and the grid come together in the slice. On success image holds the toned RGB and
// gray its luminance plane. Staging, guide, tensor and grid belong to this call, while the image
// buffers stay the caller's.
int RunQuilex2Net1(StTone2Param& param, half* image, half* net1InputRgb, half* maskPlanes, half* gray,
                   Halide::Runtime::UserContext* userContext, QuilexModelManager* manager)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    Net1Flags flags;
    (void)GetDebugFlag(&flags.dumpimg, "vendor.Morva.quilex.dumpimg");
    (void)GetDebugFlag(&flags.dumpimgDebug, "vendor.Morva.quilex.dumpimgDebug");
    (void)GetDebugFlag(&flags.maskDump, "persist.vendor.debug.morva.print.vemtoTif");
    QX_LOGV("sTime: %s \n", param.timeString != nullptr ? param.timeString : "");
    int ret = CheckNet1Config(param);
    if (ret != QX_SUCCESS || manager == nullptr) {
        return ret != QX_SUCCESS ? ret : QX_ERR_PARAM;
    }
    // Records the gain as it came in. PrepareNet1Input may lower param.gain, so this has to happen
    // before it.
    if (param.statInfo != nullptr) {
        const float gainIn = param.gain;
        (void)memcpy_s(&param.statInfo->gainIn, sizeof(float), &gainIn, sizeof(float));
    }
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const int w = param.luminCfg.inputRgbWidth;
    const int h = param.luminCfg.inputRgbHeight;
    const int64_t plane = static_cast<int64_t>(w) * h;

    ZVMat staging;
    // Eight planes of w * h: low-resolution RGB in 0 to 2, real-bit RGB in 3 to 5, masks in 6 and
    // 7. For w 4 and h 2 these parts start at elements 0, 24 and 48 of 64.
    if (staging.Create(8, h, w, w, MAT_F16) != QX_SUCCESS) {
        QX_LOGE("Allocate buffer is failed.");
        return QX_ERR_ALLOC;
    }
    half* stagingData = static_cast<half*>(staging.rawData);
    const size_t planeBytes = static_cast<size_t>(plane) * sizeof(half);
    // Clears the second mask plane in the caller's own buffer, so the caller also sees zeros there
    // afterwards. The network still receives the channel, with 0 for every pixel.
    if (param.luminCfg.inputMaskChannel > 1 && param.luminCfg.bypassBlackMask == 1) {
        if (memset_s(maskPlanes + plane, planeBytes, 0, planeBytes) != 0) {
            QX_LOGE("memset_s error!");
            return QX_ERR_SECUREC;
        }
    }
    // Copies two planes whatever inputMaskChannel says, so maskPlanes must hold 2 * w * h halves
    // even when fewer masks are packed.
    if (memcpy_s(stagingData + 6 * plane, 2 * planeBytes, maskPlanes, 2 * planeBytes) != 0) {
        QX_LOGE("memcpy_s failed!");
        return QX_ERR_SECUREC;
    }
    ZVMat guide;
    if (guide.Create(1, H, W, W, MAT_F16) != QX_SUCCESS) {
        QX_LOGE("Allocate buffer is failed.");
        return QX_ERR_ALLOC;
    }
    /* The mask plane is reachable from the record only while the staging
     * buffer lives. */
    struct MaskPlaneGuard {
        StTone2Param& shot;
        // Runs on every return path. The guard is declared after staging and is therefore
        // destroyed first, so the record does not keep a pointer into a buffer that is already
        // gone.
        ~MaskPlaneGuard() { shot.net1MaskPlane = nullptr; }
    } maskPlaneGuard{param};
    param.net1MaskPlane = stagingData + 6 * plane;
    ret = PrepareNet1Input(param, image, net1InputRgb, staging, guide, userContext);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    DumpNet1Inputs(param, flags, stagingData);
    // Background model work from before this stage has to be complete, because the guide task and
    // the inference both go on to use the manager.
    ret = manager->WaitForAsyncTask();
    if (ret != QX_SUCCESS) {
        QX_LOGE("WaitForAsyncTask is failed. ret:%d", ret);
        return ret;
    }

    // Written by the guide task and read by RunNet1Inference. It lives in this function because
    // the task may still be running when RunNet1Inference returns early with an error.
    int guideResult = QX_SUCCESS;
    ToneGuideTaskArgs args{guideResult,
                           image,
                           staging,
                           guide,
                           W,
                           H,
                           param.luminCfg.zeroModelName,
                           param.luminCfg.modelDir,
                           param,
                           userContext,
                           manager};
    std::shared_ptr<VQF::CTask<void>> guideTask = CreateToneGuideTask(args);
    (void)guideTask->Submit();

    ZVMat netInput;
    half* grid = nullptr;
    ret = RunNet1Inference(param, flags, image, net1InputRgb, gray, staging, guide, netInput, grid, guideTask,
                           guideResult, userContext, manager);

    /* Common end: the guide task has ended before its buffers go. */
    (void)guideTask->WaitFinish();
    // In the excluded case the initialisation of the network-2 model may still be running and is
    // left so on purpose, which lets the stage return without waiting for it. In the other cases
    // the background request is collected here.
    if (!(param.toneMode == 2 && param.useYuvNet2 == 0)) {
        QX_LOGV("Don't run QuilexNet2");
        const int waitRet = manager->WaitForAsyncTask();
        if (waitRet != QX_SUCCESS) {
            QX_LOGE("WaitForAsyncTask is failed. ret:%d", waitRet);
            // A failed wait replaces the result of the stage, even when that already held an
            // earlier error.
            ret = waitRet;
        }
    }
    (void)FreeAlign(grid);
    guideTask.reset();
    return ret;
}
