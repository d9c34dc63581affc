/* Hand-off of the network-1 result to the host's HDR-display module. */
#include "quilex/pipeline/hdr_display_handoff.h"

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

/* The gains are handed to the module scaled by 1/16. */
constexpr float kHdrGainScale = 0.0625f;

}  // namespace

// Fills the handler for one run of the module. The planes are stored as pointers, not copied, so
// they must stay alive until the module has finished with them.
int HdrDisToneConstruct(StTone2Param& toneParam, half* gray, half* rgb, HdrDisplayHandler* handler)
{
    if (handler == nullptr) {
        QX_LOGE("hdrDisplayHandler is null.");
        return QX_ERR_PARAM;
    }
    HdrDisplayHandler& h = *handler;
    h.hdrDisplayInfo.netInputRGB = rgb;
    h.hdrDisplayInfo.netInputIbuf = getIBufByAddr(rgb);
    QX_LOGD("hdrDisHandler.hdrDisplayInfo.netInputRGB : %p netInputIbuf:%p", static_cast<void*>(rgb),
            static_cast<void*>(h.hdrDisplayInfo.netInputIbuf));

    h.width = toneParam.fullWidth;
    h.height = toneParam.fullHeight;
    h.stride = toneParam.fullStride;
    h.gain = toneParam.gain;
    h.lightLevDivisor = toneParam.lightLevDivisor;
    h.iso = toneParam.iso;
    h.reAeRatio = toneParam.reAeRatio;
    h.layerBuf = toneParam.hdrDisplayBuf;
    h.layerIbuf = getIBufByAddr(toneParam.hdrDisplayBuf);
    // Only the upper limit also carries the overall gain: minGain 2 becomes 0.125, while maxGain 8
    // with gain 2 becomes 8 / 16 * 2 = 1.
    h.minGain = toneParam.minGain * kHdrGainScale;
    h.maxGain = toneParam.maxGain * kHdrGainScale * toneParam.gain;
    h.constantOne = 1;
    h.hostValue1 = toneParam.hdrDisplayHostValue1;
    h.aeLv = toneParam.aeLv;
    (void)memset_s(h.zero, sizeof(h.zero), 0, sizeof(h.zero));
    h.grayPlane = gray;
    h.grayIbuf = getIBufByAddr(gray);
    h.hostValue2 = toneParam.hdrDisplayHostValue2;
    h.skinMaskValid = toneParam.maskInfo != nullptr ? static_cast<int32_t>(toneParam.maskInfo->skinMaskValid) : 0;
    h.hdrDisInfoValue = toneParam.hdrDisInfo != nullptr ? toneParam.hdrDisInfo->hdrDisInfoValue : 0;

    static const char kConfigPath[] = QX_HDR_DISPLAY_CONFIG_PATH;
    // The size of the array includes the terminating zero, so the copied path is a complete
    // string. A path longer than the field ends the set-up with an error.
    if (memcpy_s(h.configPath, sizeof(h.configPath), kConfigPath, sizeof(kConfigPath)) != 0) {
        QX_LOGE("memcpy_s configPath failed.");
        return QX_ERR_ALLOC;
    }
    h.memAllocator = GetMemAllocator();
    QX_LOGD("hdrDisHandler.memAllocator : %p", static_cast<void*>(h.memAllocator));
    return QX_SUCCESS;
}

// If the module is disabled or not loaded, it is not called and the result stored by an earlier
// run is returned again. A missing process function is stored as an error in the same field.
int HdrDisProcess(HdrDisInfo* info, HdrDisplayHandler* handler, HdrDisplayMeta* meta)
{
    if (info == nullptr) {
        QX_LOGE("hdrDisInfo is null.");
        return QX_ERR_PARAM;
    }
    if (info->enable != 0 && info->loaded != 0) {
        if (info->process == nullptr) {
            QX_LOGE("hdrDisInfo process is null.");
            info->lastResult = QX_ERR_PARAM;
        } else {
            info->lastResult = info->process(handler, meta);
        }
    }
    return info->lastResult;
}

// Does nothing, without an error, when there is no metadata to fill or the feature is off; a
// missing module or handler is logged. The caller gets no status, so a failure here does not stop
// the shot.
void ProcessHighDisplay(StTone2Param& toneParam, half* rgb, half* gray)
{
    QX_LOGD("Run ProcessHighDisplay.");
    if (toneParam.hdrDisplayMeta == nullptr || toneParam.hdrDisplayMeta->data == nullptr ||
        toneParam.hdrDisplayOff != 0) {
        return;
    }
    if (toneParam.hdrDisInfo == nullptr || toneParam.hdrDisplayHandler == nullptr) {
        QX_LOGE("hdrDisInfo or hdrDisplayHandler is null.");
        return;
    }
    (void)HdrDisToneConstruct(toneParam, gray, rgb, toneParam.hdrDisplayHandler);
    if (HdrDisProcess(toneParam.hdrDisInfo, toneParam.hdrDisplayHandler, toneParam.hdrDisplayMeta) != 0) {
        QX_LOGE("RunHighDisplay quilex error");
    }
}
