/* One still capture through the tone pipeline. */
#include "quilex/pipeline/quilex2.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quilex/bounded/securec.h"
#include "quilex/halide/buffer.h"
#include "quilex/imgproc/resize.h"
#include "quilex/nn/model_manager.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/ops/gamma.h"
#include "quilex/pipeline/eye_relight.h"
#include "quilex/pipeline/hdr_display_handoff.h"
#include "quilex/pipeline/net1_input_task.h"
#include "quilex/pipeline/net1_stage.h"
#include "quilex/pipeline/net2_stage.h"
#include "quilex/pipeline/skin_fusion.h"
#include "quilex/pipeline/skin_mask.h"
#include "quilex/pipeline/softcolor_handoff.h"
#include "quilex/runtime/image_dump.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/session.h"
#include "quilex/runtime/test.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

// Two planes: the first comes from the filled copy of the host's skin mask, the second straight
// from the second plane of that mask.
constexpr int kNumSkinMask = 2;
constexpr int kOutputBits = 14;
// This is 2^14 - 1, the largest value of kOutputBits, so the two constants must change together.
constexpr float kOutputScale = 16383.0f;

// Switches for writing debug images. They start at 0 because RunQuilex2 ignores the result of
// reading them, and a dump is written only for the value 1.
struct ShotFlags {
    int dumpimg = 0;
    int fusionSkinDump = 0;
    int dumpimgDebug = 0;
};

/* The working buffers of one shot; every one is freed on every exit. */
struct ShotBuffers {
    // Holds W x H x 3 halves, written by the input task; nothing else may read it until that task
    // has finished.
    half* net1InputRgb = nullptr;
    // Holds W x H halves, filled by the same input task. Route 2 later uses it as the luma plane
    // of the YUV conversion.
    half* gray = nullptr;
    // Holds kNumSkinMask planes of the network-1 input size, one after the other without padding.
    half* maskPlanes = nullptr;
    // Allocated only in route 1 with skin fusion on; otherwise it stays null.
    half* net1RgbF16 = nullptr;
    // Used by route 2 only, which frees it early and must set it back to null so the final
    // clean-up does not free it twice.
    half* maskNet2 = nullptr;
    // Holds W x H x 2 halves for the two chroma values of each pixel; allocated in route 2 only.
    half* chromaOut = nullptr;
};

// The count is in halves, not bytes, and the byte size is worked out in 64 bits because twice
// INT32_MAX no longer fits an int. A count of zero, below zero or above INT32_MAX gives null, so
// callers handle a bad size and a failed allocation alike.
void* AllocHalves(int64_t count)
{
    if (count <= 0 || count > INT32_MAX) {
        return nullptr;
    }
    return MallocAlign(static_cast<uint64_t>(count) * sizeof(half));
}

// A missing softColorInfo counts as off. RunShot uses the answer to decide whether to wait for the
// soft colour work and FinishRoute1 to choose its operator, so both must ask here.
bool SoftColorOn(const StTone2Param& p)
{
    return p.softColorInfo != nullptr && p.softColorInfo->enable != 0;
}

/* Resizes one byte plane of the skin-mask size to w x h and converts it to
 * half values 0 to 1. */
void MaskPlaneToHalf(const uint8_t* src, int srcW, int srcH, uint8_t* resizeTmp, half* dst, int w, int h)
{
    // resizeTmp must hold w x h bytes, as the resized plane is written there before conversion. A
    // byte of 51 then becomes 0.2 and 255 becomes 1.0.
    ResizeImageBlinear(src, resizeTmp, srcW, srcH, srcW, w, h, w);
    const int64_t count = static_cast<int64_t>(w) * h;
    for (int64_t i = 0; i < count; i++) {
        dst[i] = static_cast<half>(static_cast<float>(resizeTmp[i]) / 255.0f);
    }
}

/* The skin-mask planes at network-1 size (zero without a valid face mask). */
int PrepareQuilex2Mask(StTone2Param& p, half* maskPlanes)
{
    const int w = p.luminCfg.inputRgbWidth;
    const int h = p.luminCfg.inputRgbHeight;
    // The size_t cast comes first so the whole product is computed in that type instead of
    // overflowing an int.
    const size_t planesBytes = static_cast<size_t>(kNumSkinMask) * static_cast<size_t>(w) * h * sizeof(half);
    QX_LOGD("NUM_SKIN_MASK = %d", kNumSkinMask);
    // Clearing comes first because the paths that skip the mask, or fail before the planes are
    // written, rely on zeros meaning no skin.
    if (memset_s(maskPlanes, planesBytes, 0, planesBytes) != 0) {
        QX_LOGE("TONE RunQuilex2 memset_s error!");
        return QX_ERR_SECUREC;
    }
    const double startMs = QXPIPE::NowMs();
    QX_LOGD("Enter %s() IN!\n", "PrepareQuilex2Mask");
    StTone2MaskInfo* mask = p.maskInfo;
    int status = QX_SUCCESS;
    // Without face handling or a valid mask this block is skipped and the function still succeeds
    // with all-zero planes, so the shot goes on.
    if (p.ensureFace != 0 && mask != nullptr && mask->skinMaskValid != 0) {
        const int sw = mask->skinWidth;
        const int sh = mask->skinHeight;
        const int64_t skinBytes = static_cast<int64_t>(sw) * sh;
        // Both pointers stay null when the mask size is unusable. The test for null below then
        // reports QX_ERR_ALLOC, so a bad size and a failed allocation share one path.
        uint8_t* skinMaskFilled = nullptr;
        uint8_t* resizeTmp = nullptr;
        if (sw >= 1 && sh >= 1 && skinBytes <= INT32_MAX) {
            // The first plane gets a private copy, so the fill step works on this buffer rather
            // than on the host's mask.
            skinMaskFilled = static_cast<uint8_t*>(MallocAlign(static_cast<uint64_t>(skinBytes)));
            resizeTmp = static_cast<uint8_t*>(MallocAlign(static_cast<uint64_t>(w) * static_cast<uint64_t>(h)));
        }
        // The capacity test runs only once skinMaskFilled exists, which proves that sw, sh and
        // skinBytes passed the range test above. skinMaskOut needs one plane and is tested only
        // when it will be written.
        if (skinMaskFilled != nullptr &&
            (!HostBufferHolds(mask->skinMask, static_cast<uint64_t>(2 * skinBytes)) ||
             (p.useYuvNet2 == 1 && p.skinMaskOut != nullptr &&
              !HostBufferHolds(p.skinMaskOut, static_cast<uint64_t>(skinBytes))))) {
            /* Two planes of the mask's size are read; the host's buffers must hold them. */
            QX_LOGE("skin mask of %d x %d does not fit its buffers", sw, sh);
            status = QX_ERR_PARAM;
        } else if (skinMaskFilled == nullptr || resizeTmp == nullptr) {
            QX_LOGE("MALLOC skinMaskFilled failed");
            status = QX_ERR_ALLOC;
        } else if (memcpy_s(skinMaskFilled, static_cast<size_t>(skinBytes), mask->skinMask,
                            static_cast<size_t>(skinBytes)) != 0) {
            QX_LOGE("memcpy_s failed");
            status = QX_ERR_SECUREC;
        } else {
            const double fillStart = QXPIPE::NowMs();
            status = QuilexFillSkinMask(&p, skinMaskFilled);
            QX_PIPE_LOG_TIME("__QuilexFillSkinMask", fillStart);
            if (status != QX_SUCCESS) {
                QX_LOGE("QuilexFillSkinMask failed");
            } else if (p.useYuvNet2 == 1 && p.skinMaskOut != nullptr &&
                       memcpy_s(p.skinMaskOut, static_cast<size_t>(skinBytes), skinMaskFilled,
                                static_cast<size_t>(skinBytes)) != 0) {
                QX_LOGE("memcpy_s failed");
                status = QX_ERR_SECUREC;
            } else {
                // One plane is w x h halves, so the second starts at maskPlanes + plane. For a 256
                // x 192 input that is an offset of 49152 halves.
                const int64_t plane = static_cast<int64_t>(w) * h;
                MaskPlaneToHalf(skinMaskFilled, sw, sh, resizeTmp, maskPlanes, w, h);
                // The second source plane follows the first directly, skinBytes further on, and is
                // not filled. resizeTmp can be reused because the first plane has already been
                // converted.
                MaskPlaneToHalf(mask->skinMask + skinBytes, sw, sh, resizeTmp, maskPlanes + plane, w, h);
            }
        }
        (void)FreeAlign(skinMaskFilled);
        (void)FreeAlign(resizeTmp);
    }
    QX_LOGV("Exit prepareQuilex2Mask");
    QX_PIPE_LOG_TIME("__PrepareQuilex2Mask", startMs);
    // Failures inside the block set status instead of returning, so the two temporary buffers are
    // freed before this point on each path.
    if (status != QX_SUCCESS) {
        QX_LOGE("TONE2 skin Mask Error.\n");
    }
    return status;
}

/* "/data/vendor/camera/img/Img_<time><W>x<H>_<W><suffix>" */
std::string ResultPpmName(const StTone2Param& p, const char* suffix)
{
    // A null time string is left out of the name. With 4000 x 3000 and the suffix "_a.ppm" the
    // name ends in "4000x3000_4000_a.ppm".
    return std::string("/data/vendor/camera/img/Img_") + (p.timeString != nullptr ? p.timeString : "") +
           std::to_string(p.fullWidth) + "x" + std::to_string(p.fullHeight) + "_" + std::to_string(p.fullWidth) +
           suffix;
}

/* Network 2 and the YUV-to-RGB conversion. */
int FinishRoute2(StTone2Param& p, const ShotFlags& flags, ShotBuffers& b, Halide::Runtime::UserContext* uc,
                 QuilexModelManager* manager)
{
    const int W = p.fullWidth;
    const int H = p.fullHeight;
    const int w = p.luminCfg.inputRgbWidth;
    const int h = p.luminCfg.inputRgbHeight;
    const int netW = p.colorCfg.inputRgbWidth;
    const int netH = p.colorCfg.inputRgbHeight;
    // Network 2 takes one mask plane at its own input size, which may differ from that of network
    // 1.
    b.maskNet2 = static_cast<half*>(AllocHalves(static_cast<int64_t>(netW) * netH));
    if (b.maskNet2 == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        return QX_ERR_ALLOC;
    }
    // Passing the start of maskPlanes selects the first plane, the filled skin mask; the second is
    // not used here.
    ResizeF16PlaneBilinear(b.maskPlanes, b.maskNet2, w, h, w, netW, netH, netW);
    // Model set-up was started asynchronously in RunQuilex2. Waiting here lets a failure of the
    // manager's background work end the route before network 2 runs and before the large chroma
    // buffer is allocated.
    int ret = manager->WaitForAsyncTask();
    if (ret != QX_SUCCESS) {
        QX_LOGE("WaitForAsyncTask is failed. ret:%d", ret);
        return ret;
    }
    b.chromaOut = static_cast<half*>(AllocHalves(static_cast<int64_t>(W) * H * 2));
    if (b.chromaOut == nullptr) {
        return QX_ERR_ALLOC;
    }
    double startMs = QXPIPE::NowMs();
    // Network 2 puts its chroma result in chromaOut, which is paired with the gray plane below to
    // make the full YUV picture.
    ret = RunQuilex2Net2(p, p.netResultF16, b.gray, b.net1InputRgb, b.chromaOut, uc, manager, b.maskNet2);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE2  net2 process Error.\n");
        return ret;
    }
    QX_PIPE_LOG_TIME("RunQuilex2Net2", startMs);
    (void)FreeAlign(b.maskNet2);
    // RunQuilex2 frees each buffer again at the end, so the pointer must be null once its memory
    // is gone.
    b.maskNet2 = nullptr;

    startMs = QXPIPE::NowMs();
    // The two working planes are packed with a stride of W, while the output uses the host's
    // fullStride. Mixing them up would skew the picture whenever the strides differ.
    ZVMat yMat(b.gray, 1, H, W, W, MAT_F16);
    ZVMat uvMat(b.chromaOut, 2, H, W, W, MAT_F16);
    ZVMat outMat(p.outputRgb, 3, H, W, p.fullStride, MAT_U16);
    ret = ConvertYuv2RgbOpt(yMat, uvMat, outMat, kOutputScale);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ConvertYuv2RgbOpt is failed. ret:%d", ret);
        return ret;
    }
    if (flags.dumpimg == 1) {
        char name[100] = {};
        if (sprintf_s(name, sizeof(name), "%sImg_%s_%d_%d_%d_%s", "/data/vendor/camera/img/",
                      p.timeString != nullptr ? p.timeString : "", W, H, W, "Quilex2Net2resRgb.ppm") > 0) {
            SaveUint16RgbPpm(name, p.outputRgb, W, H, W, kOutputBits);
        }
    }
    QX_PIPE_LOG_TIME("__ConvertYuv2Rgb", startMs);
    return QX_SUCCESS;
}

/* The finish straight from network 1: the 14-bit result, soft gamma and
 * skin fusion. */
int FinishRoute1(StTone2Param& p, const ShotFlags& flags, ShotBuffers& b)
{
    const int W = p.fullWidth;
    const int H = p.fullHeight;
    const StTone2MaskInfo* mask = p.maskInfo;
    // Decided once, so that the copy made here and the mixing at the end agree; MixNet1RgbSkin
    // cannot run without net1RgbF16.
    const bool skinFusion = p.skinFusionEnable == 1 && mask != nullptr && mask->skinMaskValid == 1;
    const int64_t rgbCount = static_cast<int64_t>(W) * H * 3;
    if (skinFusion) {
        // The copy is taken before the operators below are handed p, so the fusion later works
        // with the network-1 picture as it stood at this point.
        b.net1RgbF16 = static_cast<half*>(AllocHalves(rgbCount));
        if (b.net1RgbF16 == nullptr) {
            QX_LOGE("MALLOC net1RgbF16 failed!");
            return QX_ERR_ALLOC;
        }
        const size_t bytes = static_cast<size_t>(rgbCount) * sizeof(half);
        if (memcpy_s(b.net1RgbF16, bytes, p.netResultF16, bytes) != 0) {
            QX_LOGE("Call memcpy_s failed!");
            return QX_ERR_SECUREC;
        }
    }
    const double startMs = QXPIPE::NowMs();
    int ret;
    if (SoftColorOn(p)) {
        // With soft colour on, DRC runs first on the RGB and gray buffers, and the noise gain step
        // then makes the output from them. A DRC failure stops the route before any output is
        // written here.
        ret = ApplyDrcProcess(b.net1InputRgb, b.gray, p);
        if (ret != QX_SUCCESS) {
            QX_LOGE("ApplyDrcProcess is failed.ret:%d", ret);
            return ret;
        }
        // The weights are 306, 601 and 117 parts of 1024, the usual Rec. 601 luma weights for red,
        // green and blue, and add up to 1.
        ret = ApplyNoiseGainGPU(p, b.net1InputRgb, b.gray, p.outputRgb, 0.298828f, 0.586914f,
                           0.114258f);
    } else {
        ret = CalcNet1OnlyResultOpt(p, b.net1InputRgb, b.gray, p.outputRgb);
    }
    QX_PIPE_LOG_TIME("__CalcNet1OnlyResult", startMs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcNet1OnlyResult is failed.ret:%d", ret);
        return ret;
    }
    // Gamma works in place on outputRgb and must come before skin fusion, because
    // GetFusionSkinRatio measures the saturation of the picture found there. Widths and strides
    // are multiplied by 3 since the operator counts single values, not pixels.
    if (p.useSoftGamma != 0) {
        /* The W pixels of each row: the rest of a wider row is the host's. */
        ret = GammaCorrectIsp(&p.gammaDef, p.outputRgb, p.outputRgb, W * 3, H, p.fullStride * 3, kOutputBits);
        if (ret != QX_SUCCESS) {
            QX_LOGE("RunQuilex2 GammaCorrectIsp return error \n");
            return ret;
        }
        QX_LOGD("Run softGamma!");
    }
    if (skinFusion) {
        SaveUint16RgbInterlacePpm(ResultPpmName(p, "_degamma_bfFusionSkin.ppm").c_str(), p.outputRgb, W, H, W,
                                  kOutputBits, flags.fusionSkinDump == 1, false);
        // Must start at 0: GetFusionSkinRatio leaves it untouched when the skin needs no extra
        // saturation, and 0 then skips the mixing.
        float ratio = 0.0f;
        ret = GetFusionSkinRatio(p, b.net1RgbF16, &ratio);
        if (ret != QX_SUCCESS) {
            QX_LOGE("Call GetFusionSkinRatio failed.");
            return ret;
        }
        if (ratio > 0.0f) {
            ret = MixNet1RgbSkin(b.net1RgbF16, p.outputRgb, b.maskPlanes, p, ratio);
            if (ret != QX_SUCCESS) {
                QX_LOGE("Call MixNet1RgbSkin failed!");
                return ret;
            }
        }
        SaveUint16RgbInterlacePpm(ResultPpmName(p, "_degamma_AfFusionSkin.ppm").c_str(), p.outputRgb, W, H, W,
                                  kOutputBits, flags.fusionSkinDump == 1, false);
    }
    return QX_SUCCESS;
}

/* Everything from the working buffers to the eye relighting; the caller
 * cleans up. */
int RunShot(StTone2Param& p, const ShotFlags& flags, ShotBuffers& b, Halide::Runtime::UserContext* uc,
            QuilexModelManager* manager, std::shared_ptr<VQF::CTask<void>>& inputTask, int& inputResult)
{
    const int W = p.fullWidth;
    const int H = p.fullHeight;
    const int w = p.luminCfg.inputRgbWidth;
    const int h = p.luminCfg.inputRgbHeight;
    QX_LOGV("input fullWidth = %d, fullHeight = %d.", W, H);
    double startMs = QXPIPE::NowMs();
    // CheckShotSizes has already limited these products to INT32_MAX, so a null here means the
    // memory ran out.
    b.net1InputRgb = static_cast<half*>(AllocHalves(static_cast<int64_t>(W) * H * 3));
    b.gray = static_cast<half*>(AllocHalves(static_cast<int64_t>(W) * H));
    b.maskPlanes = static_cast<half*>(AllocHalves(static_cast<int64_t>(w) * h * kNumSkinMask));
    // Returning with some buffers allocated is fine, because the caller owns the struct and frees
    // what is in it.
    if (b.net1InputRgb == nullptr || b.gray == nullptr || b.maskPlanes == nullptr || p.netResultF16 == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        return QX_ERR_ALLOC;
    }
    QX_PIPE_LOG_TIME("__allocateBuf", startMs);
    // Soft colour work still running must end before the input task is started; its result is not
    // used.
    if (SoftColorOn(p)) {
        (void)SCWaitForAsyncTask(*p.softColorInfo);
    }
    QX_LOGD("toneParam.overExposureProtectParam.isOpen =%d [before].", p.overExposureProtectParam.isOpen);

    startMs = QXPIPE::NowMs();
    // The task captures plain pointers by value. What they point to, inputResult included, belongs
    // to RunQuilex2 or its caller and outlives the task.
    half* image = p.netResultF16;
    half* net1InputRgb = b.net1InputRgb;
    half* gray = b.gray;
    StTone2Param* param = &p;
    int* result = &inputResult;
    // The task is stored in the caller's variable so that RunQuilex2 can still wait for it when
    // this function returns early.
    inputTask = std::make_shared<VQF::CTask<void>>(GetMySession(), [result, param, image, net1InputRgb, gray]() {
        PrepareQuilex2Net1Input(*result, *param, image, net1InputRgb, gray);
    });
    (void)inputTask->Submit();

    // The mask is prepared on this thread while the input task runs. The mask step writes
    // maskPlanes and the task is given the other two buffers, so new work added to either side
    // must keep to its own buffers.
    int ret = PrepareQuilex2Mask(p, b.maskPlanes);
    // The input task may still be running on this return; the caller waits for it before freeing
    // anything.
    if (ret != QX_SUCCESS) {
        return ret;
    }
    (void)inputTask->WaitFinish();
    // inputResult is written by the task, so it may be read only after WaitFinish.
    if (inputResult != QX_SUCCESS) {
        QX_LOGE("RunNet1Input is failed. retRunNet1InputTask: %d", inputResult);
        return inputResult;
    }
    QX_PIPE_LOG_TIME("__PrepareQuilex2Net1Input_WaitFinish", startMs);
    WriteHalfBufToFile(p.netResultF16, 3 * W, H, 3 * W,
                       "/data/vendor/camera/img/output/net1InputRGB_prepareRes.dat", 0, flags.dumpimgDebug == 1);
    WriteHalfBufToFile(b.net1InputRgb, 3 * W, H, 3 * W,
                       "/data/vendor/camera/img/output/net1InputRGBRealbit_prepareRes.dat", 0,
                       flags.dumpimgDebug == 1);
    QX_LOGD(" toneParam.overExposureProtectParam.isOpen = %d [after].", p.overExposureProtectParam.isOpen);

    startMs = QXPIPE::NowMs();
    // Network 1 needs the task's RGB and gray buffers as well as the mask planes, so both
    // preparations must be complete by now.
    ret = RunQuilex2Net1(p, p.netResultF16, b.net1InputRgb, b.maskPlanes, b.gray, uc, manager);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONE2  net1 process Error.\n");
        return ret;
    }
    QX_PIPE_LOG_TIME("RunQuilex2Net1", startMs);
    startMs = QXPIPE::NowMs();
    // Runs before the routes split, since both go on to use the same RGB and gray buffers. It
    // reports no status.
    ProcessHighDisplay(p, b.net1InputRgb, b.gray);
    QX_PIPE_LOG_TIME("__ProcessHighDisplay", startMs);

    // Route 2 needs toneMode 2 together with useYuvNet2 equal to 0; any other combination finishes
    // straight from network 1.
    if (p.toneMode == 2 && p.useYuvNet2 == 0) {
        ret = FinishRoute2(p, flags, b, uc, manager);
    } else {
        ret = FinishRoute1(p, flags, b);
    }
    if (ret != QX_SUCCESS) {
        return ret;
    }

    // Eye relighting edits the finished 14-bit output in place, so it must follow whichever route
    // wrote it.
    if (p.eyeRelightEnable != 0 && p.eyeMask != nullptr) {
        startMs = QXPIPE::NowMs();
        QX_LOGV("Run EyeRelight!");
        ret = EyeRelight(p, p.outputRgb);
        if (ret != QX_SUCCESS) {
            QX_LOGE("EyeRelight is failed.ret:%d", ret);
            return ret;
        }
        QX_PIPE_LOG_TIME("__EyeRelight", startMs);
    }
    SaveUint16RgbInterlacePpm(ResultPpmName(p, "_Quilex2ResultRgb.ppm").c_str(), p.outputRgb, W, H, W, kOutputBits,
                              flags.dumpimg == 1, false);
    return QX_SUCCESS;
}

/* What the shot indexes with must describe real images. */
int CheckShotSizes(const StTone2Param& p)
{
    // Products are taken in 64 bits so that oversized values are caught instead of wrapping. For
    // example, 30000 x 30000 x 3 is 2.7 billion, above INT32_MAX, and is refused.
    const int64_t full = static_cast<int64_t>(p.fullWidth) * p.fullHeight * 3;
    const int64_t low = static_cast<int64_t>(p.luminCfg.inputRgbWidth) * p.luminCfg.inputRgbHeight * kNumSkinMask;
    // The stride is counted in pixels and may not be smaller than the width, or rows would
    // overlap.
    if (p.fullWidth <= 0 || p.fullHeight <= 0 || p.fullStride < p.fullWidth || full > INT32_MAX ||
        p.luminCfg.inputRgbWidth <= 0 || p.luminCfg.inputRgbHeight <= 0 || low > INT32_MAX) {
        QX_LOGE("bad shot size: full %dx%d stride %d, network input %dx%d", p.fullWidth, p.fullHeight, p.fullStride,
                p.luminCfg.inputRgbWidth, p.luminCfg.inputRgbHeight);
        return QX_ERR_PARAM;
    }
    /* The image is W x H x 3 halves; the output H rows of fullStride x 3
     * values. Buffers whose descriptor is known must hold them. */
    const uint64_t imageBytes = static_cast<uint64_t>(full) * sizeof(half);
    // Uses the stride rather than the width. With 4000 x 3000 and a stride of 4096 the output
    // needs 73,728,000 bytes, the packed image only 72,000,000. The casts rely on the sign tests
    // above.
    const uint64_t outputBytes = static_cast<uint64_t>(p.fullStride) * static_cast<uint64_t>(p.fullHeight) * 3u *
                                 sizeof(uint16_t);
    if (!HostBufferHolds(p.netResultF16, imageBytes) || !HostBufferHolds(p.outputRgb, outputBytes)) {
        QX_LOGE("shot of %dx%d stride %d does not fit its image or output buffer", p.fullWidth, p.fullHeight,
                p.fullStride);
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

}  // namespace

void WriteHalfBufToFile(half* buffer, int width, int height, int stride, const char* path, int append, bool enable)
{
    WriteBufToFile<half>(buffer, width * static_cast<int>(sizeof(half)), height, stride, path, append, enable);
}

// Registers the host's buffers, checks the sizes, starts loading the models and hands the shot to
// RunShot. It owns the working buffers, the input task and the model manager, so RunShot can
// return at any step and the clean-up stays in one place.
int RunQuilex2(StTone2Param& toneParam)
{
    StTone2Param& p = toneParam;
    QX_LOGV("Enter %s() IN!", __FUNCTION__);
    ShotFlags flags;
    (void)GetDebugFlag(&flags.dumpimg, "vendor.Morva.quilex.dumpimg");
    (void)GetDebugFlag(&flags.fusionSkinDump, "vendor.Morva.quilex.fusionSkin.dumpimg");
    (void)GetDebugFlag(&flags.dumpimgDebug, "vendor.Morva.quilex.dumpimgDebug");
    QX_LOGD("RunQuilex2 size, lowWidth: %d, fullWidth: %d, fullHeight: %d, fullStride: %d",
            p.luminCfg.inputRgbWidth, p.fullWidth, p.fullHeight, p.fullStride);
    QX_LOGV("addr toneParam.netResultF16IBuf: %p toneParam.netResultF16: %p",
            static_cast<void*>(p.netResultF16IBuf), static_cast<void*>(p.netResultF16));

    // From here on each return must call ClearInputBufferList, or the entries for this shot's
    // buffers would stay listed after it.
    InsertInputList(p.netResultF16IBuf, p.netResultF16);
    if (p.hdrDisplayBuf != nullptr) {
        InsertInputList(p.hdrDisplayBufIbuf, p.hdrDisplayBuf);
    }
    // The noise map is listed only when noiseBackOff is 0 and the noise parameters are present and
    // enabled.
    if (p.noiseBackOff == 0 && p.noiseBackParam != nullptr && p.noiseBackParam->enable == 1) {
        InsertInputList(p.noiseMapIbuf, p.noiseBackParam->noiseMap);
    }
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        ClearInputBufferList();
        return QX_ERR_GPU;
    }
    // Runs before the models are loaded and before any buffer is allocated, as later code indexes
    // with these sizes unchecked.
    int ret = CheckShotSizes(p);
    if (ret != QX_SUCCESS) {
        ClearInputBufferList();
        return ret;
    }

    Halide::Runtime::UserContext uc;
    uc.allocator = static_cast<void*>(GetMemAllocator());
    // The cast must come before the shift: shifting a 32-bit int by 32 is undefined.
    uc.reserved1 = static_cast<uint64_t>(1) << 32;
    uc.cl_context = cl->GetContext();
    uc.cl_queue = cl->GetQueueGPU();
    uc.cl_program = cl->GetProgram();

    std::vector<QuilexModelManager::ModelDes> modelList(2);
    // The order matters to anyone using the list by position: the zeroModelName entry comes first,
    // the modelName entry second. Directory, suffix and kind are shared by both.
    modelList[0].modelName = p.luminCfg.zeroModelName;
    modelList[1].modelName = p.luminCfg.modelName;
    for (QuilexModelManager::ModelDes& des : modelList) {
        des.modelPath = p.luminCfg.modelDir;
        des.suffix = p.modelSuffix;
        des.kind = p.modelKind;
    }
    auto manager = std::make_unique<QuilexModelManager>();
    // Only starts the loading; route 2 waits for the manager's asynchronous work before running
    // network 2.
    ret = manager->ModelInitAsync(modelList);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ModelInitAsync is failed. ret:%d", ret);
        ClearInputBufferList();
        return ret;
    }

    // Each pointer starts as null, so the clean-up can tell unused buffers from allocated ones
    // whatever step RunShot stopped at.
    ShotBuffers buffers;
    std::shared_ptr<VQF::CTask<void>> inputTask;
    int inputResult = QX_SUCCESS;
    ret = RunShot(p, flags, buffers, &uc, manager.get(), inputTask, inputResult);

    /* Clean-up: no task uses a buffer when it goes. */
    if (inputTask != nullptr) {
        (void)inputTask->WaitFinish();
    }
    (void)FreeAlign(buffers.net1InputRgb);
    (void)FreeAlign(buffers.maskPlanes);
    (void)FreeAlign(buffers.maskNet2);
    (void)FreeAlign(buffers.gray);
    (void)FreeAlign(buffers.chromaOut);
    (void)FreeAlign(p.eyeMask);
    // The shot takes over the eye mask and frees it, so the caller's pointer is cleared to prevent
    // reuse. The earlier error returns do not reach this point and leave the mask with the caller.
    p.eyeMask = nullptr;
    (void)FreeAlign(buffers.net1RgbF16);
    ClearInputBufferList();
    QX_LOGV("ending");
    // The task goes before the manager, after its work has ended, and ret still carries the result
    // of RunShot.
    inputTask.reset();
    modelList.clear();
    manager.reset();
    return ret;
}
