/* Hand-off to the host's soft-colour module: fills the callbacks' input
 * records, calls them and copies their results back into the shot record. */
#include "quilex/pipeline/softcolor_handoff.h"

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"

namespace {

constexpr int kCcmSize = 9;
constexpr int kHdCcmSize = 18;

}  // namespace

// Runs the host's colour matrix callback on rgb and plane. A missing callback is a parameter
// error. If info->status already holds a failure, the step is skipped and reports success, whereas
// ApplyDrcProcess returns the stored status.
int ApplyCcmProcess(half* rgb, half* plane, StTone2Param& toneParam)
{
    QX_LOGV("Enter: %s", "ApplyCcmProcess");
    // Both identity matrices live on this stack frame and input.ccm may point at them, so they
    // have to be declared outside the branch below and are valid only until the function returns.
    float identity[kCcmSize] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float hdIdentity[kHdCcmSize] = {};
    // The 18 values read as three rows of six, which puts the diagonal at 0, 6 + 1 = 7 and 12 + 2
    // = 14.
    hdIdentity[0] = 1.0f;
    hdIdentity[7] = 1.0f;
    hdIdentity[14] = 1.0f;

    SoftColorInfo* info = toneParam.softColorInfo;
    if (info == nullptr || info->context.ccmProcess == nullptr) {
        QX_LOGE("SoftColor ccm process is null.");
        return QX_ERR_PARAM;
    }
    if (info->status != 0) {
        return QX_SUCCESS;
    }
    QX_LOGV("Start to apply ccm!");

    SoftColorCcmInput input;
    (void)memset_s(&input, sizeof(input), 0, sizeof(input));
    input.image = toneParam.netResultF16;
    input.width = toneParam.fullWidth;
    input.height = toneParam.fullHeight;
    input.stride = toneParam.fullStride;
    input.gain = toneParam.gain;
    input.hdCcmOn = toneParam.hdCcmOn;
    // Only the exact value 1 selects the identity; hdCcmOn then decides between the 9-value and
    // the 18-value form, so the matrix length always matches the flag passed along.
    const bool useIdentity = toneParam.net1UseBfCcm == 1;
    if (toneParam.hdCcmOn == 0) {
        input.ccm = useIdentity ? identity : toneParam.ccm;
    } else {
        input.ccm = useIdentity ? hdIdentity : toneParam.hdCcm;
    }
    input.overExposureIsOpen = toneParam.overExposureProtectParam.isOpen;
    input.overExposureThreshold = toneParam.overExposureProtectParam.threshold;
    input.isCcmBlending = toneParam.isCcmBlending;
    input.blendRatio = toneParam.blendParam[0];
    // Two levels exist: a blendParam[1] of 2.5 gives 4, while 2.0 or less gives 2.
    input.blendLevel = toneParam.blendParam[1] > 2.0f ? 4 : 2;
    input.ccmBlendMatrix = toneParam.ccmBlendDesatMatrix;

    SoftColorImagePair images = {rgb, plane};
    const int ret = info->context.ccmProcess(&input, &images, &info->context);
    const SoftColorResult* result = info->context.result;
    // Results are copied before ret is examined, so the shot record gets them from a failed call
    // too.
    if (result != nullptr) {
        toneParam.softColorCcmFlag = result->ccmFlag;
        toneParam.softColorCcmValue0 = result->ccmValue0;
        toneParam.softColorCcmValue1 = result->ccmValue1;
    }
    if (ret != 0) {
        QX_LOGE("Failed to SoftColor_Processing!");
        // Storing the code makes the failure stick: a later ApplyDrcProcess returns it without
        // calling its callback.
        info->status = ret;
        return ret;
    }
    return QX_SUCCESS;
}

// Runs the host's drc callback unless an earlier step failed. Unlike the ccm step it stores the
// callback's code in info->status on success as well.
int ApplyDrcProcess(half* rgb, half* gray, StTone2Param& toneParam)
{
    QX_LOGV("Enter: %s", "ApplyDrcProcess");
    SoftColorInfo* info = toneParam.softColorInfo;
    if (info == nullptr || info->context.drcProcess == nullptr) {
        QX_LOGE("SoftColor drc process is null.");
        return QX_ERR_PARAM;
    }
    if (info->status != 0) {
        return info->status;
    }
    QX_LOGV("Start to apply drc!");

    SoftColorDrcInput input;
    (void)memset_s(&input, sizeof(input), 0, sizeof(input));
    input.rgb = rgb;
    input.width = toneParam.fullWidth;
    input.height = toneParam.fullHeight;
    input.gray = gray;
    input.minGain = toneParam.minGain;
    // Only the upper limit is scaled by the shot's gain: maxGain 4 and gain 1.5 give 6, while
    // minGain passes unchanged.
    input.maxGain = toneParam.maxGain * toneParam.gain;
    input.useYuvNet2 = toneParam.useYuvNet2;
    input.toneFlag = toneParam.toneFlag;
    input.useNewPipe = toneParam.UseNewPipe;
    // This pointer and the next refer into toneParam, so the module reads the caller's own
    // records.
    input.gammaDef = &toneParam.gammaDef;
    input.rgb2yCof = &toneParam.rgb2yCof;
    input.gainLimitRatio = toneParam.stGainLimitRatio;
    input.gainLimitEndValue = toneParam.stGainLimitEndValue;
    QX_LOGD("gainlimitparams: ratio:%f, endvalue:%f", static_cast<double>(input.gainLimitRatio),
            static_cast<double>(input.gainLimitEndValue));

    /* The module may write or replace the output pointer. */
    void* output = toneParam.outputRgb;
    info->status = info->context.drcProcess(&input, &output, &info->context);
    // The pointer is taken back before the status is looked at, so a replacement made by a failing
    // call is kept as well.
    toneParam.outputRgb = static_cast<uint16_t*>(output);
    const SoftColorResult* result = info->context.result;
    if (result != nullptr) {
        toneParam.softColorDrcFlag = result->drcFlag;
        toneParam.softColorDrcValue0 = result->drcValue0;
        toneParam.softColorDrcValue1 = result->drcValue1;
    }
    if (info->status != 0) {
        QX_LOGE("Failed to SoftColor_Processing!");
    }
    return info->status;
}

// Waits for the init task first, then for the uninit task. A task is waited for only if it exists
// and its running flag is set; clearing both afterwards makes a repeated call return at once. The
// outcome of the waits is dropped, so the result is always success.
int SCWaitForAsyncTask(SoftColorInfo& info)
{
    QX_LOGD("intThreadRunning: %s uinitThreadRunning: %s", info.intThreadRunning ? "true" : "false",
            info.uinitThreadRunning ? "true" : "false");
    if (info.initTask != nullptr && info.intThreadRunning) {
        (void)info.initTask->WaitFinish();
        // The task object is released only after its wait has returned.
        info.intThreadRunning = false;
        info.initTask.reset();
    }
    if (info.uninitTask != nullptr && info.uinitThreadRunning) {
        (void)info.uninitTask->WaitFinish();
        info.uinitThreadRunning = false;
        info.uninitTask.reset();
    }
    return QX_SUCCESS;
}
