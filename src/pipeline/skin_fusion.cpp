/*
 * Restores skin colour that the finishing steps have weakened, by blending the network-1 picture
 * back into the 14-bit output. GetFusionSkinRatio comes first: it samples both pictures under the
 * skin mask, compares their mean saturation and derives a blend strength from the tuning table.
 * MixNet1RgbSkin then takes that strength, softens the low-resolution mask, enlarges it to full
 * size and blends through it. Both check their inputs and return QX_ERR_UNSUPPORTED on failure.
 */
#include "quilex/pipeline/skin_fusion.h"

#include <algorithm>
#include <cmath>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/resize.h"
#include "quilex/ops/skin_fusion_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "stage_util.h"

using QXPIPE::TruncToInt;

namespace {

constexpr int kTableRows = QX_TONE2_TABLE_ENTRIES;

// Frees its memory when it goes out of scope, so the functions below can return at any point. It
// must not be copied, because both copies would free the same pointer.
struct PlaneBuffer {
    uint8_t* data = nullptr;
    ~PlaneBuffer() { (void)FreeAlign(data); }
};

/* 255 * (largest - smallest) / largest in integers; 0 when the largest is 0. */
int Saturation(int a, int b, int c)
{
    const int hi = std::max(std::max(a, b), c);
    const int lo = std::min(std::min(a, b), c);
    if (hi == 0) {
        return 0;
    }
    // For 200, 150 and 100 this gives 255 * 100 / 200 = 127. The product is taken in 64 bits
    // because codes made from large half values could overflow an int.
    return static_cast<int>(255 * (static_cast<int64_t>(hi) - lo) / hi);
}

// Brings a linear 14-bit value to a 0 to 255 scale with a gamma of about 1/2.2, so 0 gives 0 and
// 16383 gives 255.
int GammaCode(uint16_t v)
{
    return TruncToInt(std::pow(static_cast<float>(v) / 16383.0f, 0.4545f) * 255.0f);
}

// Applies no gamma, unlike GammaCode: the network-1 values are only scaled, 1.0 becoming 255.
// Values outside 0 to 1 are not clamped here.
int HalfCode(half h)
{
    return TruncToInt(static_cast<float>(h) * 255.0f);
}

// Clamps before narrowing; a plain cast would turn 256 into 0.
uint8_t ToByte(int v)
{
    return static_cast<uint8_t>(std::min(std::max(v, 0), 255));
}

}  // namespace

int GetFusionSkinRatio(StTone2Param& param, const half* net1Rgb, float* ratio)
{
    const StTone2MaskInfo* maskInfo = param.maskInfo;
    const int lowW = param.luminCfg.inputRgbWidth;
    const int lowH = param.luminCfg.inputRgbHeight;
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    if (ratio == nullptr || net1Rgb == nullptr || param.outputRgb == nullptr || maskInfo == nullptr ||
        maskInfo->skinMask == nullptr || maskInfo->skinWidth < 1 || maskInfo->skinHeight < 1 || lowW < 1 ||
        lowH < 1 || W < 1 || H < 1) {
        QX_LOGE("invalid input of GetFusionSkinRatio: low %d x %d, full %d x %d", lowW, lowH, W, H);
        return QX_ERR_UNSUPPORTED;
    }
    const size_t lowSize = static_cast<size_t>(lowW) * static_cast<size_t>(lowH);
    PlaneBuffer low;
    low.data = static_cast<uint8_t*>(MallocAlign(lowSize));
    if (low.data == nullptr) {
        QX_LOGE("MALLOC skinMaskLow failed!");
        return QX_ERR_UNSUPPORTED;
    }
    /* A mask the resize refuses (below 2 x 2) counts as no skin. */
    (void)memset_s(low.data, lowSize, 0, lowSize);
    ResizeImageBlinear(maskInfo->skinMask, low.data, maskInfo->skinWidth, maskInfo->skinHeight, maskInfo->skinWidth,
                       lowW, lowH, lowW);

    /* The result's rows are fullStride pixels apart (fullWidth when the
     * stride is not set wider); the network-1 copy is packed. */
    const int64_t pitch = std::max(param.fullStride, W);
    // The walk below visits the low-resolution mask and picks one full-size pixel for each skin
    // position, which keeps the cost independent of the photo size.
    const uint16_t* out = param.outputRgb;
    int64_t sumOut = 0;
    int64_t sumNet1 = 0;
    int64_t count = 0;
    for (int i = 0; i < lowH; ++i) {
        // Maps a mask row to a picture row: with H = 3000 and lowH = 300, row 7 reads row 70. As i
        // stays below lowH, the result stays below H.
        const int64_t row = static_cast<int64_t>(i) * H / lowH;
        for (int j = 0; j < lowW; ++j) {
            if (low.data[static_cast<size_t>(i) * lowW + j] == 0) {
                continue;
            }
            const int64_t col = static_cast<int64_t>(j) * W / lowW;
            // The same pixel has two offsets. With W = 4000, a pitch of 4096, row 2 and column 5,
            // the output index is 24591 and the packed network-1 index 24015.
            const size_t o = static_cast<size_t>((row * pitch + col) * 3);
            const size_t e = static_cast<size_t>((row * W + col) * 3);
            sumOut += Saturation(GammaCode(out[o]), GammaCode(out[o + 1]), GammaCode(out[o + 2]));
            sumNet1 += Saturation(HalfCode(net1Rgb[e]), HalfCode(net1Rgb[e + 1]), HalfCode(net1Rgb[e + 2]));
            ++count;
        }
    }
    // With no skin samples both means are 0, which avoids dividing by zero and leads to no fusion.
    // The clamp matters because negative half values can push a saturation above 255.
    const int avgSat = count > 0 ? ToByte(static_cast<int>(sumOut / count)) : 0;
    const int net1Sat = count > 0 ? ToByte(static_cast<int>(sumNet1 / count)) : 0;

    float target = 0.0f;
    float limit = 0.0f;
    // The row count comes from the parameters, so it is capped at the table size to keep the reads
    // inside the arrays.
    const int rows = std::min(param.skinFusionNum, kTableRows);
    for (int i = 0; i < rows; ++i) {
        // Stops at the first threshold that is not below avgSat. If there is none, target and
        // limit stay 0 and no fusion follows.
        if (param.skinSatThres[i] < avgSat) {
            continue;
        }
        if (i == 0) {
            target = param.skinSatTarget[0];
            limit = param.skinRatioLimit[0];
        } else {
            // The previous threshold was below avgSat and this one is not, so the divisor is above
            // 0. With thresholds 60 and 100, targets 80 and 120 and a mean of 70, f is 0.25 and
            // the target 90.
            const float f = static_cast<float>(avgSat - param.skinSatThres[i - 1]) /
                            static_cast<float>(param.skinSatThres[i] - param.skinSatThres[i - 1]);
            target = param.skinSatTarget[i] * f + param.skinSatTarget[i - 1] * (1.0f - f);
            limit = param.skinRatioLimit[i] * f + param.skinRatioLimit[i - 1] * (1.0f - f);
        }
        break;
    }
    param.nAvgSkinSat = static_cast<uint8_t>(avgSat);
    param.nNet1AvgSat = static_cast<uint8_t>(net1Sat);
    param.skinSatTgt = ToByte(TruncToInt(target));

    // Blending helps only if network 1 is more saturated than the output and the target lies above
    // the output; the first test also keeps the divisor positive.
    if (net1Sat > avgSat && target > static_cast<float>(avgSat)) {
        // The share of network 1 needed to reach the target. For means of 70 and 110 and a target
        // of 90 it is 20 / 40 = 0.5, then capped by the limit.
        const float e = (target - static_cast<float>(avgSat)) / static_cast<float>(net1Sat - avgSat);
        *ratio = limit > 0.0f ? QXPIPE::ClampF(e, 0.0f, limit) : 0.0f;
    }
    param.fSkinFusionRatio = *ratio;
    QX_LOGD("skinFusion: nAvgSkinSat=%d, nNet1AvgSat=%d, skinSatTgt=%.1f, fSkinFusionRatio=%.3f.", avgSat, net1Sat,
            static_cast<double>(target), static_cast<double>(*ratio));
    return QX_SUCCESS;
}

int MixNet1RgbSkin(half* net1Rgb, uint16_t* outputRgb, const half* skinMask, StTone2Param& param, float ratio)
{
    QX_LOGD("Run MixNet1RgbSkin");
    const int lowW = param.luminCfg.inputRgbWidth;
    const int lowH = param.luminCfg.inputRgbHeight;
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    if (net1Rgb == nullptr || outputRgb == nullptr || skinMask == nullptr || lowW < 1 || lowH < 1 || W < 1 ||
        H < 1) {
        QX_LOGE("invalid input of MixNet1RgbSkin: low %d x %d, full %d x %d", lowW, lowH, W, H);
        return QX_ERR_UNSUPPORTED;
    }
    // Only lowSize values of skinMask are read, so from the planes built for the shot just the
    // first one, the filled skin mask, takes part.
    const size_t lowSize = static_cast<size_t>(lowW) * static_cast<size_t>(lowH);
    const size_t fullSize = static_cast<size_t>(W) * static_cast<size_t>(H);
    PlaneBuffer low;
    PlaneBuffer blur;
    PlaneBuffer full;
    low.data = static_cast<uint8_t*>(MallocAlign(lowSize));
    if (low.data == nullptr) {
        QX_LOGE("MALLOC skinMaskLow failed.");
        return QX_ERR_UNSUPPORTED;
    }
    blur.data = static_cast<uint8_t*>(MallocAlign(lowSize));
    if (blur.data == nullptr) {
        QX_LOGE("MALLOC skinMaskBlur failed.");
        return QX_ERR_UNSUPPORTED;
    }
    full.data = static_cast<uint8_t*>(MallocAlign(fullSize));
    if (full.data == nullptr) {
        QX_LOGE("MALLOC fullSkinMask failed.");
        return QX_ERR_UNSUPPORTED;
    }
    for (size_t i = 0; i < lowSize; ++i) {
        // Mask values of 0 to 1 become 0 to 255. The mask with 0xFF wraps rather than clamps, so
        // the input must stay in that range.
        low.data[i] = static_cast<uint8_t>(TruncToInt(static_cast<float>(skinMask[i]) * 255.0f) & 0xFF);
    }
    // Blurring at low resolution, before the enlargement, softens the mask edges so the blend
    // fades out instead of ending in a hard line.
    if (GaussianBlur(low.data, blur.data, lowW, lowH, 5, 3.0f) != 0) {
        QX_LOGE("Call GaussianBlur failed.");
        return QX_ERR_UNSUPPORTED;
    }
    const ImageData source = {blur.data, lowW, lowH, lowW, 0};
    const ImageData fullMask = {full.data, W, H, W, 0};
    if (QX_OneChnLinearResizeSimpleInterlaceOPT(source, fullMask) != 0) {
        QX_LOGE("Call QX_OneChnLinearResizeSimpleInterlaceOPT failed!");
        return QX_ERR_UNSUPPORTED;
    }
    // Blends into outputRgb in place, so a second call would add to the first.
    if (SkinFusionOPT(net1Rgb, outputRgb, fullMask, ratio, param) != 0) {
        QX_LOGE("Call SkinFusion failed!");
        return QX_ERR_UNSUPPORTED;
    }
    return QX_SUCCESS;
}
