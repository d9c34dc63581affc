/* Finishing steps on the luma plane of the network-1 result. */
#include "quilex/pipeline/finishing_stages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quilex/half_convert.h"
#include "quilex/imgproc/guided_filter.h"
#include "quilex/neon.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/parallel.h"
#include "quilex/status.h"
#include "stage_util.h"

namespace {

constexpr int kGammaBits = 14;

// Rounds to half precision and widens again, so that later float arithmetic starts from a value a
// half can hold: 0.1 becomes about 0.099976.
float ToHalf(float x)
{
    return qxhalf::ToFloat(qxhalf::ToHalf(x));
}

float ValueOf(half v)
{
    return qxhalf::ToFloat(v);
}

float ValueOf(float v)
{
    return v;
}

/* Corner-aligned bilinear sample of a plane at (sy, sx), neighbours limited
 * to the second-to-last row and column. */
template <typename T>
float Bilinear(const T* src, int width, int height, int stride, float sy, float sx)
{
    // The limit keeps row y0 + 1 inside the plane, so both sizes must be at least 2 and the
    // position must not be negative. With height 4 and sy = 3.5, y0 is 2 and the weight 1.5 is cut
    // to 1, which returns row 3 unchanged.
    const int y0 = std::min(static_cast<int>(sy), height - 2);
    const int x0 = std::min(static_cast<int>(sx), width - 2);
    const float fy = std::min(sy - static_cast<float>(y0), 1.0f);
    const float fx = std::min(sx - static_cast<float>(x0), 1.0f);
    const T* r0 = src + static_cast<int64_t>(y0) * stride;
    const T* r1 = r0 + stride;
    const float top = (1.0f - fx) * ValueOf(r0[x0]) + fx * ValueOf(r0[x0 + 1]);
    const float bottom = (1.0f - fx) * ValueOf(r1[x0]) + fx * ValueOf(r1[x0 + 1]);
    return (1.0f - fy) * top + fy * bottom;
}

/* Four lanes of Bilinear along one row pair: the columns sx (lanes) of rows
 * r0 and r1 = r0 + stride, the row weight fy; every lane evaluates
 * Bilinear's expression. */
template <typename T>
float32x4_t Bilinear4(const T* r0, const T* r1, int width, float fy, float32x4_t sx)
{
    // The conversion truncates toward zero like the integer cast in Bilinear, so both pick the
    // same left column.
    const int32x4_t x0 = vminq_s32(vcvtq_s32_f32(sx), vdupq_n_s32(width - 2));
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t fx = vminq_f32(vsubq_f32(sx, vcvtq_f32_s32(x0)), one);
    int32_t x[4];
    vst1q_s32(x, x0);
    float32x4_t a, b, c, d;
    // The four lanes can point at unrelated columns, so the samples are gathered one by one. Half
    // samples are gathered as raw bits and widened four at a time.
    if constexpr (std::is_same<T, half>::value) {
        uint16_t va[4], vb[4], vc[4], vd[4];
        for (int k = 0; k < 4; ++k) {
            va[k] = qxhalf::Bits(r0[x[k]]);
            vb[k] = qxhalf::Bits(r0[x[k] + 1]);
            vc[k] = qxhalf::Bits(r1[x[k]]);
            vd[k] = qxhalf::Bits(r1[x[k] + 1]);
        }
        a = qxhalf::ToFloat4(vld1_u16(va));
        b = qxhalf::ToFloat4(vld1_u16(vb));
        c = qxhalf::ToFloat4(vld1_u16(vc));
        d = qxhalf::ToFloat4(vld1_u16(vd));
    } else {
        float va[4], vb[4], vc[4], vd[4];
        for (int k = 0; k < 4; ++k) {
            va[k] = r0[x[k]];
            vb[k] = r0[x[k] + 1];
            vc[k] = r1[x[k]];
            vd[k] = r1[x[k] + 1];
        }
        a = vld1q_f32(va);
        b = vld1q_f32(vb);
        c = vld1q_f32(vc);
        d = vld1q_f32(vd);
    }
    // Multiplies and adds are kept apart and in Bilinear's order, because the last columns of a
    // row come from Bilinear and must follow the same arithmetic.
    const float32x4_t omfx = vsubq_f32(one, fx);
    const float32x4_t top = vaddq_f32(vmulq_f32(omfx, a), vmulq_f32(fx, b));
    const float32x4_t bottom = vaddq_f32(vmulq_f32(omfx, c), vmulq_f32(fx, d));
    return vaddq_f32(vmulq_f32(vdupq_n_f32(1.0f - fy), top), vmulq_f32(vdupq_n_f32(fy), bottom));
}

/* The row at sy of a plane: its two source rows and their weight, as in
 * Bilinear. */
template <typename T>
void SourceRows(const T* src, int height, int stride, float sy, const T*& r0, const T*& r1, float& fy)
{
    const int y0 = std::min(static_cast<int>(sy), height - 2);
    fy = std::min(sy - static_cast<float>(y0), 1.0f);
    r0 = src + static_cast<int64_t>(y0) * stride;
    r1 = r0 + stride;
}

/* Column positions j..j+3 times the scale, as Bilinear's callers form them. */
float32x4_t Positions4(float scale, int j)
{
    // Each position is a product with its own index, not a running sum, so rounding errors do not
    // build up along the row.
    const int32_t lanes[4] = {j, j + 1, j + 2, j + 3};
    return vmulq_f32(vdupq_n_f32(scale), vcvtq_f32_s32(vld1q_s32(lanes)));
}

/* Row i of the half-size copy of gray. */
void EnhanceDownRow(const half* gray, int width, int height, float downY, float downX, int hw, int i, float* out)
{
    const half* r0;
    const half* r1;
    float fy;
    // The row position is the same for the whole row, so the source rows are looked up once for
    // the vector loop. A height of 7 gives 3 half-size rows with scale 7/3, taken at 0, 2.33 and
    // 4.67.
    const float sy = downY * static_cast<float>(i);
    SourceRows(gray, height, width, sy, r0, r1, fy);
    int j = 0;
    for (; j + 4 <= hw; j += 4) {
        vst1q_f32(out + j, Bilinear4(r0, r1, width, fy, Positions4(downX, j)));
    }
    // Handles the last hw % 4 columns; Bilinear works out the row pair again from sy.
    for (; j < hw; j++) {
        out[j] = Bilinear(gray, width, height, width, sy, downX * static_cast<float>(j));
    }
}

/* y + ratio * (y - up) * y clamped to [0, 1] (NaN to 0), as half. */
half Enhanced(float y, float up, float ratio)
{
    // The extra factor y weakens the change in dark pixels. With y = 0.5, up = 0.4 and ratio = 2
    // the result is 0.5 + 2 * 0.1 * 0.5 = 0.6; with y = 0.1 and up = 0 it is only 0.12.
    return qxhalf::ToHalf(QXPIPE::ClampF(y + ratio * (y - up) * y, 0.0f, 1.0f));
}

/* Row i of gray enhanced in place: the filtered plane sampled back up to
 * full size (rounded to half) gives each pixel's smooth value. */
void EnhanceUpRow(const float* filtered, int hw, int hh, float upY, float upX, float ratio, int width, int i,
                  half* row)
{
    const float* r0;
    const float* r1;
    float fy;
    const float sy = upY * static_cast<float>(i);
    SourceRows(filtered, hh, hw, sy, r0, r1, fy);
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t ratioV = vdupq_n_f32(ratio);
    int j = 0;
    for (; j + 4 <= width; j += 4) {
        const float32x4_t up = qxhalf::ToFloat4(qxhalf::ToHalf4(Bilinear4(r0, r1, hw, fy, Positions4(upX, j))));
        uint16_t bits[4];
        // The halves are copied out and back as bytes, which avoids reading them through a pointer
        // of another type and asks for no alignment of the row.
        std::memcpy(bits, row + j, sizeof(bits));
        const float32x4_t y = qxhalf::ToFloat4(vld1_u16(bits));
        const float32x4_t v = vaddq_f32(y, vmulq_f32(vmulq_f32(ratioV, vsubq_f32(y, up)), y));
        // The order of the selects decides the NaN case: the inner one turns NaN into 1, but the
        // outer test against zero also fails and gives 0, as the scalar tail does.
        const float32x4_t clamped = vbslq_f32(vcgtq_f32(v, zero), vbslq_f32(vcltq_f32(v, one), v, one), zero);
        vst1_u16(bits, qxhalf::ToHalf4(clamped));
        std::memcpy(row + j, bits, sizeof(bits));
    }
    for (; j < width; j++) {
        const float up = ToHalf(Bilinear(filtered, hw, hh, hw, sy, upX * static_cast<float>(j)));
        row[j] = Enhanced(qxhalf::ToFloat(row[j]), up, ratio);
    }
}

}  // namespace

// Works in two steps: CalcRgb2YNewOpt compares the RGB planes before and after the network and
// supplies gainCorrect, then OverExposureProtectOpt gets parameters derived from it. The three
// planes must be packed, with width as their stride. A failure of either step is returned as it
// is.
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
    // The small term keeps the quotient finite when gainCorrect is 0: c is then about 10000, still
    // within the range of a half.
    const float c = ToHalf(1.0f / (gainCorrect + 0.0001f));
    QX_LOGD("minGrayOverExpo:%f, gainCorrect:%f, count:%d", static_cast<double>(gainCorrect),
            static_cast<double>(c), 0);
    const float s = ToHalf(param.overExposureProtectParam.smoothThres);
    // The second step needs c * s clearly below 1. With s = 0.75 and c = 1.5 the difference is
    // -0.125, so protection is switched off in param for later stages and the call still succeeds.
    if (1.0f - c * s <= 0.001f) {
        param.overExposureProtectParam.isOpen = 0;
        QX_LOGD("gainCorrect*smoothThres is very big, set overExposureProtectParam.isopen = %d",
                param.overExposureProtectParam.isOpen);
    } else {
        // With s = 0.5 and c = 1.5 the last three arguments are 0.5, 0.5 * 0.5 = 0.25 and 0.5.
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

// Raises local contrast of gray in place by pushing each pixel away from its smoothed value. The
// plane must be packed, with width as its stride. Each early return leaves it unchanged, and the
// caller gets no status.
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
    // Bilinear needs two rows and two columns in the half-size plane as well, so the smallest
    // image accepted is 4 x 4.
    if (gray == nullptr || hw < 2 || hh < 2) {
        QX_LOGE("ImageEnhance: image %dx%d too small", width, height);
        return;
    }
    // Widened before the multiply so that the sample count cannot overflow an int.
    const uint64_t halfCount = static_cast<uint64_t>(hw) * static_cast<uint64_t>(hh);
    float* down = static_cast<float*>(MallocAlign(halfCount * sizeof(float)));
    if (down == nullptr) {
        QX_LOGE("TONE2 Error: MALLOC failed.\n");
        return;
    }
    /* Rows are independent in each pass: they run on the task runtime's
     * workers. The filter smooths the half-size plane in place, and the
     * result is sampled back up row by row and used at once, so no
     * full-size copy of it is made. */
    const float downY = static_cast<float>(height) / static_cast<float>(hh);
    // The scales use the truncated half size, so an odd width is still spread over all hw columns:
    // 7 / 3 rather than 2.
    const float downX = static_cast<float>(width) / static_cast<float>(hw);
    // Each row index writes only its own row of down, while gray is only read. The filter that
    // follows needs the whole plane, so this pass has to be finished before it starts.
    ParallelRows(0, hh, [=](int first, int last) {
        for (int i = first; i < last; i++) {
            EnhanceDownRow(gray, width, height, downY, downX, hw, i, down + static_cast<int64_t>(i) * hw);
        }
    });
    (void)GuidedfilterSelfF(down, down, hw, hh, hw, param.radiu, param.epsValue);
    const float upY = static_cast<float>(hh) / static_cast<float>(height);
    const float upX = static_cast<float>(hw) / static_cast<float>(width);
    const float ratio = param.enhanceRatio;
    // A row of gray is read and written only by its own index, so working in place does not
    // disturb the other rows. The down buffer is freed right after this call, so no row may still
    // be running when it returns.
    ParallelRows(0, height, [=](int first, int last) {
        for (int i = first; i < last; i++) {
            EnhanceUpRow(down, hw, hh, upY, upX, ratio, width, i, gray + static_cast<int64_t>(i) * width);
        }
    });
    (void)FreeAlign(down);
}

// Takes the gamma off the gray plane, relights it from the network input RGB, and puts the gamma
// back, with the same table and bit depth in both directions. A failed gamma step is reported as
// QX_ERR_UNSUPPORTED, while a failed relight keeps its own code.
int RelightNet1Gray(StTone2Param& param, ZVMat& gray, ZVMat& net1InputRgb)
{
    QX_LOGV("Run RelightNet1Gray");
    const float m = param.maxGain;
    // A gain limit of 128 or more turns the step off: the plane stays untouched and the result
    // counts as success.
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
    // The limit passed on includes the overall gain: maxGain 8 and gain 2 give 16.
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

// Scales the noise map in place by the gain that toning gave each pixel, times a factor looked up
// from that gain on the body curve or the other curve. A second call on the same map would scale
// it again.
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
    // The conversion is done in gray itself, so with UseNewPipe the caller's plane stays in its
    // converted form afterwards.
    if (param.UseNewPipe != 0) {
        QX_LOGD("enter UseNewPipe.\n");
        (void)DeGammaIspF16(&param.gammaDef, gray, gray, W, H, W, kGammaBits);
    }
    const float gain = param.gain;
    const float hi = std::min(param.maxGain * gain, 10.0f);
    const float lo = param.minGain;
    // The cap at 10 or a small maxGain can push hi below minGain, so the two are sorted before
    // they serve as clamp limits: lo = 1 and hi = 0.5 give the range 0.5 to 1.
    const float lower = std::min(lo, hi);
    const float upper = std::max(lo, hi);
    const StTone2MaskInfo* mask = param.maskInfo;
    // If one of these conditions fails, the mask is not read and all pixels use the other curve.
    const bool useBody = mask != nullptr && mask->faceNum != 0 && mask->skinMaskValid == 1 &&
                         mask->bodyMask != nullptr && mask->bodyWidth > 0 && mask->bodyHeight > 0;
    // Counts are forced into 0 to 10 before Interp uses them: -1 becomes 0 and 25 becomes 10.
    const int bodyCount = std::min(std::max(noise->bodyPointNum, 0), 10);
    const int otherCount = std::min(std::max(noise->otherPointNum, 0), 10);
    half* map = noise->noiseMap;
    for (int i = 0; i < H; i++) {
        for (int j = 0; j < W; j++) {
            const int64_t p = static_cast<int64_t>(i) * W + j;
            const float r = static_cast<float>(rgb[3 * p]);
            const float g = static_cast<float>(rgb[3 * p + 1]);
            const float b = static_cast<float>(rgb[3 * p + 2]);
            // The weights add up to 1, so a pixel with equal channels keeps its value as luma.
            const float luma = ToHalf(0.298828f * r + 0.586914f * g + 0.114258f * b);
            // The gain beyond the overall one: gray 0.6 with gain 2 and luma 0.1 gives 0.6 / 0.2 =
            // 3.
            const float e = static_cast<float>(gray[p]) / (gain * luma);
            const float f = ToHalf(QXPIPE::ClampF(e, lower, upper));
            bool body = false;
            if (useBody) {
                // Maps the pixel to a mask cell by its relative position: row 1500 of 3000 falls
                // on row 128 of a 256-row mask. The limits below catch a product that rounds up to
                // the mask size.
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
            // With k = 0.5 and f = 3 the stored noise value grows by 1.5.
            map[p] = static_cast<half>(k * f * static_cast<float>(map[p]));
        }
    }
    QX_LOGV("%s() OUT!", __FUNCTION__);
}
