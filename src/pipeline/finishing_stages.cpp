/* Finishing steps on the luma plane of the network-1 result. */
#include "quilex/pipeline/finishing_stages.h"

#include <algorithm>
#include <cstdint>

#include "quilex/imgproc/guided_filter.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

constexpr int kGammaBits = 14;

float ToHalf(float x)
{
    return static_cast<float>(static_cast<half>(x));
}

/* Corner-aligned bilinear sample of a plane at (sy, sx), neighbours limited
 * to the second-to-last row and column. */
template <typename T>
float Bilinear(const T* src, int width, int height, int stride, float sy, float sx)
{
    const int y0 = std::min(static_cast<int>(sy), height - 2);
    const int x0 = std::min(static_cast<int>(sx), width - 2);
    const float fy = std::min(sy - static_cast<float>(y0), 1.0f);
    const float fx = std::min(sx - static_cast<float>(x0), 1.0f);
    const T* r0 = src + static_cast<int64_t>(y0) * stride;
    const T* r1 = r0 + stride;
    const float top = (1.0f - fx) * static_cast<float>(r0[x0]) + fx * static_cast<float>(r0[x0 + 1]);
    const float bottom = (1.0f - fx) * static_cast<float>(r1[x0]) + fx * static_cast<float>(r1[x0 + 1]);
    return (1.0f - fy) * top + fy * bottom;
}

}  // namespace

int OverExposureProtect(StTone2Param& param, half* gray, half* image, int width, int height, half* net1InputRgb)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    double startMs = QXPIPE::NowMs();
    ZVMat rgbBefore(net1InputRgb, 3, height, width, width, MAT_F16);
    ZVMat rgbAfter(image, 3, height, width, width, MAT_F16);
    ZVMat grayMat(gray, 1, height, width, width, MAT_F16);
    float gainCorrect = 1.0f;
    int ret = CalcRgb2YNewOpt(param, rgbBefore, rgbAfter, grayMat, &gainCorrect);
    if (ret != QX_SUCCESS) {
        QX_LOGE("CalcRgb2YNewOpt is failed. ret:%d", ret);
        return ret;
    }
    QX_PIPE_LOG_TIME("__CalcGainCorrect", startMs);
    startMs = QXPIPE::NowMs();
    const float c = ToHalf(1.0f / (gainCorrect + 0.0001f));
    QX_LOGD("minGrayOverExpo:%f, gainCorrect:%f, count:%d", static_cast<double>(gainCorrect),
            static_cast<double>(c), 0);
    const float s = ToHalf(param.overExposureProtectParam.smoothThres);
    if (1.0f - c * s <= 0.001f) {
        param.overExposureProtectParam.isOpen = 0;
        QX_LOGD("gainCorrect*smoothThres is very big, set overExposureProtectParam.isopen = %d",
                param.overExposureProtectParam.isOpen);
    } else {
        ret = OverExposureProtectOpt(param, rgbBefore, grayMat, s, (1.0f - s) * (c - 1.0f), 1.0f - s);
        if (ret != QX_SUCCESS) {
            QX_LOGE("OverExposureProtectOpt is failed. ret:%d", ret);
            return ret;
        }
    }
    QX_PIPE_LOG_TIME("__CalcGrayImg", startMs);
    QX_LOGD("isOverExposureProtect:%d, gainCorrectFinal:%f", param.overExposureProtectParam.isOpen,
            static_cast<double>(c));
    return QX_SUCCESS;
}

void ImageEnhance(StTone2Param& param, half* gray, int width, int height)
{
    QX_LOGV("run ImageEnhance");
    QX_LOGD("TONE2 ImageEnhance param: r:%d, eps: %f, ratio:%f. \n", param.radiu,
            static_cast<double>(param.epsValue), static_cast<double>(param.enhanceRatio));
    if (param.enhanceRatio < 0.1f || param.portraitMode == 1) {
        return;
    }
    const int hw = width / 2;
    const int hh = height / 2;
    if (gray == nullptr || hw < 2 || hh < 2) {
        QX_LOGE("ImageEnhance: image %dx%d too small", width, height);
        return;
    }
    const uint64_t halfCount = static_cast<uint64_t>(hw) * static_cast<uint64_t>(hh);
    const uint64_t fullCount = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    float* down = static_cast<float*>(MallocAlign(halfCount * sizeof(float)));
    float* filtered = static_cast<float*>(MallocAlign(halfCount * sizeof(float)));
    half* up = static_cast<half*>(MallocAlign(fullCount * sizeof(half)));
    if (down == nullptr || filtered == nullptr || up == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        (void)FreeAlign(down);
        (void)FreeAlign(filtered);
        (void)FreeAlign(up);
        return;
    }
    const float downY = static_cast<float>(height) / static_cast<float>(hh);
    const float downX = static_cast<float>(width) / static_cast<float>(hw);
    for (int i = 0; i < hh; i++) {
        for (int j = 0; j < hw; j++) {
            down[static_cast<int64_t>(i) * hw + j] =
                Bilinear(gray, width, height, width, downY * static_cast<float>(i), downX * static_cast<float>(j));
        }
    }
    (void)GuidedfilterSelfF(filtered, down, hw, hh, hw, param.radiu, param.epsValue);
    const float upY = static_cast<float>(hh) / static_cast<float>(height);
    const float upX = static_cast<float>(hw) / static_cast<float>(width);
    for (int i = 0; i < height; i++) {
        for (int j = 0; j < width; j++) {
            up[static_cast<int64_t>(i) * width + j] = static_cast<half>(
                Bilinear(filtered, hw, hh, hw, upY * static_cast<float>(i), upX * static_cast<float>(j)));
        }
    }
    const float ratio = param.enhanceRatio;
    for (uint64_t p = 0; p < fullCount; p++) {
        const float y = static_cast<float>(gray[p]);
        const float u = static_cast<float>(up[p]);
        gray[p] = static_cast<half>(QXPIPE::ClampF(y + ratio * (y - u) * y, 0.0f, 1.0f));
    }
    (void)FreeAlign(down);
    (void)FreeAlign(filtered);
    (void)FreeAlign(up);
}

int RelightNet1Gray(StTone2Param& param, ZVMat& gray, ZVMat& net1InputRgb)
{
    QX_LOGV("Run RelightNet1Gray");
    const float m = param.maxGain;
    if (m >= 128.0f) {
        QX_LOGD("Skip RelightNet1Gray");
        return QX_SUCCESS;
    }
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    half* plane = static_cast<half*>(gray.rawData);
    double startMs = QXPIPE::NowMs();
    int ret = DeGammaIspF16(&param.gammaDef, plane, plane, W, H, W, kGammaBits);
    QX_PIPE_LOG_TIME("__DeGammaIspF16", startMs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("DeGammaIsp return %d", ret);
        return QX_ERR_UNSUPPORTED;
    }
    startMs = QXPIPE::NowMs();
    ret = RelightNet1Rgb2YOpt(net1InputRgb, gray, m * param.gain);
    QX_PIPE_LOG_TIME("__RelightNet1Rgb2YOpt", startMs);
    if (ret != QX_SUCCESS) {
        QX_LOGE("RelightNet1Rgb2YOpt is failed. ret:%d", ret);
        return ret;
    }
    startMs = QXPIPE::NowMs();
    ret = GammaCorrectIspF16(&param.gammaDef, plane, plane, W, H, W, kGammaBits);
    QX_PIPE_LOG_TIME("__GammaCorrectIspF16", startMs);
    if (ret != QX_SUCCESS) {
        return QX_ERR_UNSUPPORTED;
    }
    return QX_SUCCESS;
}

void ApplyNoiseGain(StTone2Param& param, half* rgb, half* gray, uint16_t* output)
{
    (void)output;
    QX_LOGV("%s() IN!", __FUNCTION__);
    StNoiseBackParam* noise = param.noiseBackParam;
    if (param.noiseBackOff != 0 || noise == nullptr || noise->enable != 1 || noise->noiseMap == nullptr ||
        rgb == nullptr || gray == nullptr) {
        QX_LOGD("%s(), line:%d, return! \n", __FUNCTION__, __LINE__);
        return;
    }
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    if (param.UseNewPipe != 0) {
        QX_LOGD("enter UseNewPipe.\n");
        (void)DeGammaIspF16(&param.gammaDef, gray, gray, W, H, W, kGammaBits);
    }
    const float gain = param.gain;
    const float hi = std::min(param.maxGain * gain, 10.0f);
    const float lo = param.minGain;
    const float lower = std::min(lo, hi);
    const float upper = std::max(lo, hi);
    const StTone2MaskInfo* mask = param.maskInfo;
    const bool useBody = mask != nullptr && mask->faceNum != 0 && mask->skinMaskValid == 1 &&
                         mask->bodyMask != nullptr && mask->bodyWidth > 0 && mask->bodyHeight > 0;
    const int bodyCount = std::min(std::max(noise->bodyPointNum, 0), 10);
    const int otherCount = std::min(std::max(noise->otherPointNum, 0), 10);
    half* map = noise->noiseMap;
    for (int i = 0; i < H; i++) {
        for (int j = 0; j < W; j++) {
            const int64_t p = static_cast<int64_t>(i) * W + j;
            const float r = static_cast<float>(rgb[3 * p]);
            const float g = static_cast<float>(rgb[3 * p + 1]);
            const float b = static_cast<float>(rgb[3 * p + 2]);
            const float luma = ToHalf(0.298828f * r + 0.586914f * g + 0.114258f * b);
            const float e = static_cast<float>(gray[p]) / (gain * luma);
            const float f = ToHalf(QXPIPE::ClampF(e, lower, upper));
            bool body = false;
            if (useBody) {
                unsigned int row = static_cast<unsigned int>(static_cast<float>(i) / static_cast<float>(H) *
                                                             static_cast<float>(mask->bodyHeight));
                unsigned int col = static_cast<unsigned int>(static_cast<float>(j) / static_cast<float>(W) *
                                                             static_cast<float>(mask->bodyWidth));
                row = std::min(row, static_cast<unsigned int>(mask->bodyHeight - 1));
                col = std::min(col, static_cast<unsigned int>(mask->bodyWidth - 1));
                body = mask->bodyMask[static_cast<uint64_t>(row) * static_cast<uint64_t>(mask->bodyWidth) + col] >= 51;
            }
            const float k = body ? Interp(noise->bodyGainX, noise->bodyGainY, bodyCount, f)
                                 : Interp(noise->otherGainX, noise->otherGainY, otherCount, f);
            map[p] = static_cast<half>(k * f * static_cast<float>(map[p]));
        }
    }
    QX_LOGV("%s() OUT!", __FUNCTION__);
}
