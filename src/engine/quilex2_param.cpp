/* Per-shot parameter set-up and route choice. */
#include <cmath>
#include <cstdint>

#include "engine/tone_num.h"
#include "quilex/bounded/securec.h"
#include "quilex/engine/tone_setup.h"
#include "quilex/runtime/logger.h"
#include "quilex/status.h"

using qx_engine::LerpTone2;
using qx_engine::TruncToInt;

namespace {

// Fills one shot's parameter record from the tuning configuration and decides which networks the
// shot runs through. Tone2ParamSetup drives this: toneFlag picks the row of the per-scene tables,
// processMode picks the configuration block and colour net, and the light level places the shot
// between entries of the DRC and eye-relight tables. The helpers pass results through the record,
// so order matters: the exif limits must be loaded before the checks that use them. Those checks
// can take network 2 out of the route. Tone2CopyCommonCfg is a separate entry point whose result
// the pet check reads, so it has to run earlier.
constexpr int kProcessModeQuadraA = 2;
constexpr int kProcessModeQuadraB = 3;

/* Network-1 slot, colour scene and portrait flag by scene index. */
struct NetChoice {
    // Index into cfg->luminCfg. The color field indexes the row of cfg->colorCfg chosen by
    // ColorNetOfMode, and portrait is copied to portraitMode.
    int lumin;
    int color;
    uint8_t portrait;
};

// toneFlag is the index, so the row order must follow the scene numbers: value 3 gives the vivid
// portrait pair with portraitMode 1. Scenes may share a colour record, as Pelmoris, Tavrin and Pet
// do with the landmark one.
constexpr NetChoice kNetByScene[QX_TONE2_SCENE_NUM] = {
    {QX_LUMIN_LANDMARK, QX_COLOR_LANDMARK, 0},             /* Landscape */
    {QX_LUMIN_PORTRAIT, QX_COLOR_PORTRAIT, 1},             /* Portrait */
    {QX_LUMIN_VIVID_NIGHT, QX_COLOR_VIVID_NIGHT, 0},       /* VividNight */
    {QX_LUMIN_VIVID_PORTRAIT, QX_COLOR_VIVID_PORTRAIT, 1}, /* VividPortrait */
    {QX_LUMIN_VIVID_OTHERS, QX_COLOR_VIVID_OTHERS, 0},     /* VividOthers */
    {QX_LUMIN_PRO_NIGHT, QX_COLOR_PRO_NIGHT, 0},           /* ProNight */
    {QX_LUMIN_PRO_PORTRAIT, QX_COLOR_PRO_PORTRAIT, 1},     /* ProPortrait */
    {QX_LUMIN_PRO_OTHERS, QX_COLOR_PRO_OTHERS, 0},         /* ProOthers */
    {QX_LUMIN_SUPER_NIGHT, QX_COLOR_SUPER_NIGHT, 0},       /* SuperNight */
    {QX_LUMIN_PELMORIS, QX_COLOR_LANDMARK, 0},             /* Pelmoris */
    {QX_LUMIN_VIVID_FOOD, QX_COLOR_VIVID_OTHERS, 0},       /* VividFood */
    {QX_LUMIN_FOOD, QX_COLOR_PRO_OTHERS, 0},               /* Food */
    {QX_LUMIN_TAVRIN, QX_COLOR_LANDMARK, 0},               /* Tavrin */
    {QX_LUMIN_PET, QX_COLOR_LANDMARK, 0},                  /* Pet */
};

/* Colour net of a process mode, -1 for none (12 and above). */
int ColorNetOfMode(QxProcessMode mode)
{
    // The tests depend on their order, since each takes what the one before left over: mode 5
    // fails here and lands on the tele net, while the quadra modes 2 and 3 stay on the main net.
    if (mode <= 4) {
        return QX_COLOR_NET_MAIN;
    }
    if (mode <= 6) {
        return QX_COLOR_NET_TELE;
    }
    if (mode <= 8) {
        return QX_COLOR_NET_WIDE;
    }
    if (mode <= 10) {
        return QX_COLOR_NET_FORE;
    }
    if (mode == 11) {
        return QX_COLOR_NET_FORETELE;
    }
    return -1;
}

// Used as the colour record when the mode has no colour net. Its sizes are zero, so
// ColorCfgHasSizes rejects it and Tone2ParamSetup can fall back to network 1.
const StTone2ColorInnerCfgParams kZeroColorCfg = {};

/* Built-in slight-DRC values. */
constexpr int32_t kDefRadiu = 20;
constexpr float kDefEpsValue = 0.01f;
constexpr float kDefEnhanceRatio = 0.3f;
constexpr float kDefMaxGain = 128.0f;
/* The four gain limits when no entry applies: the two maxGain limits at the
 * built-in maxGain (they lower nothing), the soft-colour DRC's gain limit at
 * ratio 1 up to the built-in maxGain. Set on every call, so that neither a
 * zero-filled nor a reused record leaks into the shot. */
constexpr float kDefGainLimitRatio = 1.0f;
constexpr float kDefGainLimitEndValue = kDefMaxGain;

float Tone2Interp(int lightLev, int lev0, int lev1)
{
    // Subtracting in 64 bits avoids overflow for levels far apart. Both callers pass lev0 <=
    // lightLev < lev1, so the divisor is above zero and the fraction lies between 0 and 1: level
    // 150 between 100 and 300 gives 0.25.
    float num = static_cast<float>(static_cast<int64_t>(lightLev) - lev0);
    float den = static_cast<float>(static_cast<int64_t>(lev1) - lev0);
    return num / den;
}

}  // namespace

/* Steps 1 to 5 of the slight-DRC chooser. */
void RunTone2GetSlightDrcParams(StTone2Param* param, const StSlightDrcCfgParams& r)
{
    int lightLev = Tone2LightLevel(*param);
    QX_LOGD("GetEnhanceParam lightLev: %d\n", lightLev);

    // These defaults survive when the table is empty or the light level lies below its first
    // entry; otherwise the loop further down overwrites them.
    param->isCcmBlending = 0;
    param->minGain = 0.5f;
    param->maxGain = kDefMaxGain;
    param->globalCurve.k0 = 1.0f;
    param->globalCurve.k1 = 1.0f;
    param->clipParam[0] = 16.0f;
    param->clipParam[1] = 1.0f;
    param->maxGainCap = 128.0f;
    param->isClipOrNot = 0;
    param->blendParam[0] = 0.6f;
    param->blendParam[1] = 1.5f;
    param->noLongFrameMaxGain = kDefMaxGain;
    param->motionReduceExpoMaxGain = kDefMaxGain;
    param->stGainLimitRatio = kDefGainLimitRatio;
    param->stGainLimitEndValue = kDefGainLimitEndValue;

    int32_t radiu = kDefRadiu;
    float epsValue = kDefEpsValue;
    float enhanceRatio = kDefEnhanceRatio;
    // The count comes from the configuration, so it is capped at the table size before it is used
    // as an index limit.
    int count = r.count > QX_TONE2_TABLE_ENTRIES ? QX_TONE2_TABLE_ENTRIES : r.count;
    if (count < 1) {
        QX_LOGD("[HDR+] deshoot use default params\n");
    } else if (lightLev >= r.lightLev[0]) {
        // Walks up to the last entry whose level is not above lightLev, copying every entry on the
        // way. With levels 100, 300, 600 and lightLev 400, entry 0 is copied and passed, entry 1
        // is copied, and since 400 < 600 it is blended with entry 2 at t = 100 / 300. The levels
        // must ascend for this to work.
        for (int i = 0; i < count; i++) {
            radiu = r.enhance[i].radiu;
            epsValue = r.enhance[i].epsValue;
            enhanceRatio = r.enhance[i].enhanceRatio;
            param->globalCurve = r.globalCurve[i];
            param->minGain = r.gain[i].minGain;
            param->maxGain = r.gain[i].maxGain;
            param->maxGainCap = r.gain[i].maxGainCap;
            param->isClipOrNot = r.clip[i].isClipOrNot;
            param->clipParam[0] = r.clip[i].clipParam[0];
            param->clipParam[1] = r.clip[i].clipParam[1];
            param->isCcmBlending = r.ccmBlend[i].isCcmBlending;
            param->blendParam[0] = r.ccmBlend[i].blendParam[0];
            param->blendParam[1] = r.ccmBlend[i].blendParam[1];
            param->noLongFrameMaxGain = r.noLongFrameMaxGain[i];
            param->motionReduceExpoMaxGain = r.motionReduceExpoMaxGain[i];
            param->stGainLimitRatio = r.stGainLimitRatio[i];
            param->stGainLimitEndValue = r.stGainLimitEndValue[i];
            // On the last entry this also ends the loop, so light beyond the table keeps that
            // entry's values and nothing is extrapolated.
            if (i + 1 >= count || lightLev >= r.lightLev[i + 1]) {
                continue;
            }
            const int j = i + 1;
            // Not everything is blended: radiu, epsValue, isClipOrNot, isCcmBlending and
            // stGainLimitEndValue keep the values of the lower entry i.
            float t = Tone2Interp(lightLev, r.lightLev[i], r.lightLev[j]);
            param->globalCurve.k0 = LerpTone2(t, r.globalCurve[i].k0, r.globalCurve[j].k0);
            param->globalCurve.k1 = LerpTone2(t, r.globalCurve[i].k1, r.globalCurve[j].k1);
            param->minGain = LerpTone2(t, r.gain[i].minGain, r.gain[j].minGain);
            param->maxGain = LerpTone2(t, r.gain[i].maxGain, r.gain[j].maxGain);
            param->maxGainCap = LerpTone2(t, r.gain[i].maxGainCap, r.gain[j].maxGainCap);
            param->clipParam[0] = LerpTone2(t, r.clip[i].clipParam[0], r.clip[j].clipParam[0]);
            param->clipParam[1] = LerpTone2(t, r.clip[i].clipParam[1], r.clip[j].clipParam[1]);
            param->blendParam[0] = LerpTone2(t, r.ccmBlend[i].blendParam[0], r.ccmBlend[j].blendParam[0]);
            param->blendParam[1] = LerpTone2(t, r.ccmBlend[i].blendParam[1], r.ccmBlend[j].blendParam[1]);
            param->noLongFrameMaxGain = LerpTone2(t, r.noLongFrameMaxGain[i], r.noLongFrameMaxGain[j]);
            param->motionReduceExpoMaxGain =
                LerpTone2(t, r.motionReduceExpoMaxGain[i], r.motionReduceExpoMaxGain[j]);
            param->stGainLimitRatio = LerpTone2(t, r.stGainLimitRatio[i], r.stGainLimitRatio[j]);
            enhanceRatio = LerpTone2(t, r.enhance[i].enhanceRatio, r.enhance[j].enhanceRatio);
            break;
        }
    }

    param->radiu = radiu;
    param->epsValue = epsValue;
    param->enhanceRatio = enhanceRatio;
    // Turns the limit into one relative to the shot's gain, for defaults and table values alike; a
    // limit of 128 at gain 4 becomes 32. param->gain must be set before the call. Because the
    // field is rewritten earlier in every call, the division does not build up on a reused record.
    param->stGainLimitEndValue = param->stGainLimitEndValue / param->gain;
    QX_LOGD("Radiu: %d, epsValue: %f, enhanceRatio: %f, slightDrcParams.stGainLimitEndValue: %f", param->radiu,
            static_cast<double>(param->epsValue), static_cast<double>(param->enhanceRatio),
            static_cast<double>(param->stGainLimitEndValue));
}

namespace {

/* a * x^3 + b * x^2 + c * x + d as the white-point bounds are evaluated. */
float Tone2Cubic(const float coef[4], float x)
{
    // The cubic and square terms are computed in double, the linear product is rounded to float
    // first, and the sum is rounded once at the end. Rearranging this changes the last bits and
    // can flip a comparison at a bound. Coefficients 1, 2, 3, 4 at x = 2 give 8 + 8 + 6 + 4 = 26.
    double r = static_cast<double>(coef[0]) * std::pow(static_cast<double>(x), 3.0) +
               static_cast<double>(coef[1]) * std::pow(static_cast<double>(x), 2.0);
    r = r + static_cast<double>(coef[2] * x);
    r = r + static_cast<double>(coef[3]);
    return static_cast<float>(r);
}

bool ColorCfgHasSizes(const StTone2ColorInnerCfgParams& c)
{
    // A single zero or negative size is enough to make the record unusable for network 2.
    return c.inputRgbHeight > 0 && c.inputRgbWidth > 0 && c.inputRgbChannel > 0 && c.outputGridHeight > 0 &&
           c.outputGridWidth > 0 && c.outputGridChannel > 0 && c.outputGridDepth > 0;
}

}  // namespace

// Computes iso * 100 / lightLevDivisor, truncated toward zero: iso 50 with divisor 3 gives 5000 /
// 3 = 1666. A zero divisor yields level 0, which the tables then treat like any other level. The
// product is formed unsigned because signed overflow is undefined in C++; iso 21474837 wraps to
// -2147483596.
int Tone2LightLevel(const StTone2Param& param)
{
    if (param.lightLevDivisor == 0) {
        return 0;
    }
    /* 32-bit arithmetic as on the device: the product wraps, INT_MIN / -1 too. */
    int32_t prod = static_cast<int32_t>(static_cast<uint32_t>(param.iso) * 100u);
    // The quotient 2147483648 does not fit in 32 bits and the division would be undefined, so the
    // wrapped result is returned directly.
    if (prod == INT32_MIN && param.lightLevDivisor == -1) {
        return INT32_MIN;
    }
    return prod / param.lightLevDivisor;
}

// Hands out a pointer into cfg and copies nothing, so cfg must stay alive and unchanged while
// inner is in use. There is no failing path here; the caller checks the code all the same.
int UpdateTone2InnerCfgXml(StTone2CfgParams* cfg, QxProcessMode processMode, const StTone2InnerCfgParams** inner)
{
    QX_LOGV("%s() IN!\n", __FUNCTION__);
    if (processMode == kProcessModeQuadraA || processMode == kProcessModeQuadraB) {
        *inner = &cfg->quadraInner;
    } else {
        *inner = &cfg->activeInner;
    }
    return QX_SUCCESS;
}

void ChooseTone2NetParams(StTone2CfgParams* cfg, StTone2Param* param)
{
    param->portraitMode = 0;
    const QxProcessMode mode = param->processMode;
    const int net = ColorNetOfMode(mode);
    const StTone2ColorInnerCfgParams* colors = net >= 0 ? cfg->colorCfg[net] : nullptr;

    int lumin;
    int colorScene;
    // Modes 9 to 11 ignore toneFlag and use the portrait colour record, yet portraitMode stays at
    // the 0 set above, because only the scene table sets it.
    bool foreMode = mode >= 9 && mode <= 11;
    if (foreMode) {
        if (mode == 11) {
            lumin = QX_LUMIN_FORE_TELE;
        } else {
            lumin = param->foreSoftFlag == 1 ? QX_LUMIN_FORE_SOFT : QX_LUMIN_FORE_SINGLE;
        }
        colorScene = QX_COLOR_PORTRAIT;
    } else if (param->toneFlag < QX_TONE2_SCENE_NUM) {
        lumin = kNetByScene[param->toneFlag].lumin;
        colorScene = kNetByScene[param->toneFlag].color;
        param->portraitMode = kNetByScene[param->toneFlag].portrait;
    } else {
        // Reached for a toneFlag outside the table when this function is called directly;
        // Tone2ParamSetup rejects such a value before it gets here.
        lumin = QX_LUMIN_LANDMARK;
        colorScene = QX_COLOR_LANDMARK;
    }
    const StTone2ColorInnerCfgParams* color = colors != nullptr ? &colors[colorScene] : &kZeroColorCfg;

    // The copies are made in order and the second is skipped if the first fails. A failure is only
    // logged, so the caller gets no sign that the records were not replaced.
    if (memcpy_s(&param->luminCfg, sizeof(param->luminCfg), &cfg->luminCfg[lumin], sizeof(StTone2LuminInnerCfgParams)) !=
            0 ||
        memcpy_s(&param->colorCfg, sizeof(param->colorCfg), color, sizeof(StTone2ColorInnerCfgParams)) != 0) {
        QX_LOGW("ChooseTone2NetParams memcpy_s error! \n");
        return;
    }
    if (foreMode) {
        return;
    }
    QX_LOGD("[Quilex2.0 Router:] toneFlag:%d, potraitMode:%d, Net1Model:%s, Net2Model:%s", param->toneFlag,
            param->portraitMode, param->luminCfg.modelName, param->colorCfg.modelName);
}

// Loads the limits that IsTone2ExifValid and IsMaskValid compare against, and the useP3Ccm flag by
// which InvMatrix33 selects its matrix. An out-of-range toneFlag leaves the earlier values in
// place.
void GetTone2ExifParams(StTone2Param* param, const StTone2InnerCfgParams* inner)
{
    if (param->toneFlag >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", param->toneFlag, QX_TONE2_SCENE_NUM - 1);
        return;
    }
    /* The check block of the shot record has the layout of StExifCfgParams. */
    const StExifCfgParams& e = inner->exif[param->toneFlag];
    param->useP3Ccm = e.useP3Ccm;
    param->isCheckExif = e.isCheckExif;
    param->isCheckMaskValid = e.isCheckMaskValid;
    param->maskLowPixValueRatio = e.maskLowPixValueRatio;
    param->maskPixValueLowTh = e.maskPixValueLowTh;
    param->maskPixValueHighTh = e.maskPixValueHighTh;
    for (int i = 0; i < 2; i++) {
        param->rgThresh[i] = e.rgThresh[i];
        param->lvThresh[i] = e.lvThresh[i];
    }
    // Four cubic coefficients per curve, highest power first, as Tone2Cubic expects them.
    for (int i = 0; i < 4; i++) {
        param->awbCurveLower[i] = e.awbCurveLower[i];
        param->awbCurveUpper[i] = e.awbCurveUpper[i];
    }
}

// Takes the table's maxGain and then applies up to three limits, each of which can only lower it,
// so the smallest active one wins. From maxGain 64, an active cap of 48 gives 48, a no-long-frame
// limit of 32 gives 32, and a motion limit of 40 then changes nothing.
void GetTone2SlightDrcParams(StTone2Param* param, const StTone2InnerCfgParams* inner)
{
    if (param->toneFlag >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", param->toneFlag, QX_TONE2_SCENE_NUM - 1);
        return;
    }
    RunTone2GetSlightDrcParams(param, inner->slightDrc[param->toneFlag]);
    if (param->maxGainCapOn != 0 && param->maxGainCap < param->maxGain) {
        param->maxGain = param->maxGainCap;
    }
    if (param->noLongFrame != 0) {
        if (param->noLongFrameMaxGain < param->maxGain) {
            param->maxGain = param->noLongFrameMaxGain;
        }
        QX_LOGD("no long frame quilex max gain: %f \n", static_cast<double>(param->maxGain));
    }
    if (param->motionReduceExpo != 0) {
        if (param->motionReduceExpoMaxGain < param->maxGain) {
            param->maxGain = param->motionReduceExpoMaxGain;
        }
        QX_LOGD("motion reduce expo quilex max gain: %f \n", static_cast<double>(param->maxGain));
    }
}

void GetTone2EyeRelightParams(StTone2Param* param, const StTone2InnerCfgParams* inner)
{
    if (param->toneFlag >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", param->toneFlag, QX_TONE2_SCENE_NUM - 1);
        return;
    }
    const StEyeRelightCfgParams& e = inner->eyeRelight[param->toneFlag];
    // The row starts as entry 0, so light below the first level uses that entry, unlike the
    // slight-DRC table, which falls back to built-in values.
    float row[QX_TONE2_EYE_RELIGHT_VALUES];
    for (int k = 0; k < QX_TONE2_EYE_RELIGHT_VALUES; k++) {
        row[k] = e.eyeRelightParam[0][k];
    }
    int lightLev = Tone2LightLevel(*param);
    QX_LOGD("GetEyeRelightParams lightLev: %d \n", lightLev);
    // When switched off, only the enable flag is written; eyeRelightParam keeps its previous
    // content and must not be read without checking the flag.
    if (e.eyeRelightNum < 1 || e.eyeRelightEnable == 0) {
        QX_LOGD("[HDR+] close Eye Relight\n");
        param->eyeRelightEnable = 0;
        return;
    }
    param->eyeRelightEnable = e.eyeRelightEnable;
    int num = e.eyeRelightNum > QX_TONE2_TABLE_ENTRIES ? QX_TONE2_TABLE_ENTRIES : e.eyeRelightNum;
    for (int i = 0; i < num; i++) {
        if (e.lightLev[i] > lightLev) {
            continue;
        }
        for (int k = 0; k < QX_TONE2_EYE_RELIGHT_VALUES; k++) {
            row[k] = e.eyeRelightParam[i][k];
        }
        if (i + 1 < num && lightLev < e.lightLev[i + 1]) {
            float t = Tone2Interp(lightLev, e.lightLev[i], e.lightLev[i + 1]);
            // The last value of the row is left out of the blend and stays that of the lower entry
            // i.
            for (int k = 0; k < QX_TONE2_EYE_RELIGHT_VALUES - 1; k++) {
                row[k] = LerpTone2(t, e.eyeRelightParam[i][k], e.eyeRelightParam[i + 1][k]);
            }
            break;
        }
    }
    if (memcpy_s(param->eyeRelightParam, sizeof(param->eyeRelightParam), row, sizeof(row)) != 0) {
        QX_LOGW("GetTone2EyeRelightParams memcpy_s error! \n");
    }
}

void GetTone2SkinFusionParams(StTone2Param* param, const StTone2InnerCfgParams* inner)
{
    if (param->toneFlag >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", param->toneFlag, QX_TONE2_SCENE_NUM - 1);
        return;
    }
    const StSkinFusionCfgParams& k = inner->skinFusion[param->toneFlag];
    // A bypass pair of {1, 5} turns fusion off at liteLevel 4, while level 5 follows the
    // configured switch. With any first value other than 1, the level has no influence.
    if (k.liteBypass[0] == 1 && param->liteLevel < k.liteBypass[1]) {
        param->skinFusionEnable = 0;
    } else {
        param->skinFusionEnable = k.skinFusionEnable;
    }
    param->liteBypass[0] = k.liteBypass[0];
    param->liteBypass[1] = k.liteBypass[1];
    param->fusionDecay[0] = k.fusionDecay[0];
    param->fusionDecay[1] = k.fusionDecay[1];
    param->skinFusionNum = k.skinFusionNum;
    // The three tables are copied at full length whatever skinFusionNum says. A failed copy skips
    // the ones after it.
    constexpr size_t n = sizeof(int32_t) * QX_TONE2_TABLE_ENTRIES;
    int rc = memcpy_s(param->skinSatThres, sizeof(param->skinSatThres), k.skinSatThres, n);
    if (rc == 0) {
        rc = memcpy_s(param->skinSatTarget, sizeof(param->skinSatTarget), k.skinSatTarget, n);
    }
    if (rc == 0) {
        rc = memcpy_s(param->skinRatioLimit, sizeof(param->skinRatioLimit), k.skinRatioLimit, n);
    }
    if (rc != 0) {
        QX_LOGE("Call memcpy_s failed with %d!", rc);
    }
}

void GetTone2OverExpoProtectParam(StTone2Param& param, const StTone2InnerCfgParams* inner)
{
    if (param.toneFlag >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", param.toneFlag, QX_TONE2_SCENE_NUM - 1);
        return;
    }
    param.overExposureProtectParam = inner->overExposureProtect[param.toneFlag];
}

// Rejects a matrix that is practically zero or far too large, by the sum of its nine absolute
// values. The identity sums to 3 and passes; an all-zero matrix sums to 0 and fails.
int CheckTone2Cam2Std(StTone2Param& param)
{
    float sum = 0.0f;
    for (int i = 0; i < 9; i++) {
        sum += std::fabs(param.cam2std[i]);
    }
    QX_LOGV("[Tone2] cam2stdSum: %f", static_cast<double>(sum));
    /* Written as a range test so that a NaN fails it. */
    if (!(sum >= 0.0001 && sum <= 90.0)) {
        QX_LOGW("[Tone2] cam2std params error");
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

// Despite its name, this returns a white point, not an inverse matrix. The reciprocal
// white-balance gains, scaled to green, go through the chosen matrix, and the three results are
// divided by their sum. Gains 2, 1, 4 give weights 0.5, 1, 0.25; with an identity matrix the
// output is about 0.286, 0.571, 0.143.
void InvMatrix33(const StTone2Param& param, float out[3])
{
    const float g = 1.0f / param.awbGain[1];
    const float w0 = (1.0f / param.awbGain[0]) / g;
    const float w1 = g / g;
    const float w2 = (1.0f / param.awbGain[2]) / g;
    float p[3];
    if (param.useP3Ccm != 0) {
        const float* m = param.ccm;
        for (int i = 0; i < 3; i++) {
            p[i] = std::fma(m[3 * i + 2], w2, std::fma(m[3 * i], w0, m[3 * i + 1] * w1));
        }
    } else {
        const float* m = param.cam2std;
        const float d = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                        m[2] * (m[3] * m[7] - m[4] * m[6]);
        float a = 1.0f;
        if (d != 0.0f) {
            const float inv = 1.0f / d;
            // s0 - s1 - s2 is the sum of the middle row of the inverse of cam2std, and a is its
            // reciprocal. Since a divides the whole matrix and the output is normalised
            // afterwards, a finite non-zero a cancels out except for rounding.
            const float s0 = (m[0] * m[8] - m[2] * m[6]) * inv;
            const float s1 = (m[3] * m[8] - m[5] * m[6]) * inv;
            const float s2 = (m[0] * m[5] - m[2] * m[3]) * inv;
            a = 1.0f / (s0 - s1 - s2);
        } else {
            // A singular matrix does not stop the calculation; a stays 1 and the matrix is used
            // unscaled.
            QX_LOGE("detA == 0, %s \n", "InvMatrix33");
        }
        for (int i = 0; i < 3; i++) {
            p[i] = std::fma(m[3 * i + 2] / a, w2, std::fma(m[3 * i] / a, w0, (m[3 * i + 1] / a) * w1));
        }
    }
    // If all three results are zero, this is 0 / 0, and the NaN makes the range tests in
    // IsTone2ExifValid fail.
    const float sum = p[0] + p[1] + p[2];
    out[0] = p[0] / sum;
    out[1] = p[1] / sum;
    out[2] = p[2] / sum;
}

// Checks aeLv and the first white-point component against inclusive limits, then requires the
// second to lie between two cubic curves evaluated at the first. The third component needs no
// test, as the three add up to one. The result is a status code, so compare it with QX_SUCCESS
// rather than using it as a truth value.
int IsTone2ExifValid(StTone2Param& param)
{
    QX_LOGV("run IsExifValid.");
    const float lv = static_cast<float>(param.aeLv);
    float wp[3];
    InvMatrix33(param, wp);
    const float x = wp[0];
    const float y = wp[1];
    /* Range tests, so that a NaN anywhere fails the check. */
    bool valid = lv <= param.lvThresh[1] && lv >= param.lvThresh[0] && x <= param.rgThresh[1] &&
                 x >= param.rgThresh[0];
    if (valid) {
        const float lower = Tone2Cubic(param.awbCurveLower, x);
        const float upper = Tone2Cubic(param.awbCurveUpper, x);
        valid = y >= lower && y <= upper;
    }
    return valid ? QX_SUCCESS : QX_ERR_PARAM;
}

int IsMaskValid(StTone2Param& param)
{
    const StTone2MaskInfo* mask = param.maskInfo;
    if (mask == nullptr) {
        QX_LOGE("[MaskValid:] maskInfo is null");
        return QX_ERR_PARAM;
    }
    // Flags 3 and 6 are the vivid and pro portrait rows of kNetByScene. This test and the null
    // test apply even when isCheckMaskValid is 0.
    if (param.useYuvNet2 != 0 && (param.toneFlag == 3 || param.toneFlag == 6) && mask->skinMaskValid == 0) {
        return QX_ERR_PARAM;
    }
    const int32_t lowTh = TruncToInt(param.maskPixValueLowTh);
    const int32_t highTh = TruncToInt(param.maskPixValueHighTh);
    QX_LOGD("[MaskValid:] isCheckMaskValid:%d, maskPixValueLowTh:%d, maskPixValueHighTh:%d, maskLowPixValueRatio:%f",
            param.isCheckMaskValid, lowTh, highTh, static_cast<double>(param.maskLowPixValueRatio));
    if (param.isCheckMaskValid == 0) {
        return QX_SUCCESS;
    }
    const int32_t w = mask->skinWidth;
    const int32_t h = mask->skinHeight;
    // A null pixel pointer is accepted only when a dimension is zero, because the loop below then
    // reads nothing.
    if (w < 0 || h < 0 || (mask->skinMask == nullptr && w != 0 && h != 0)) {
        QX_LOGE("[MaskValid:] bad skin mask %p of %d x %d", static_cast<const void*>(mask->skinMask), w, h);
        return QX_ERR_PARAM;
    }
    const uint64_t total = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    uint64_t count = 0;
    uint32_t maxValue = 0;
    for (uint64_t i = 0; i < total; i++) {
        const uint32_t v = mask->skinMask[i];
        if (v > static_cast<uint32_t>(lowTh)) {
            count++;
        }
        if (v > maxValue) {
            maxValue = v;
        }
    }
    // For an empty mask this is 0 / 0, and a NaN is never below the required ratio, so the
    // comparison of maxValue 0 with highTh decides alone.
    const float ratio = static_cast<float>(count) / static_cast<float>(static_cast<int64_t>(w) * h);
    QX_LOGD("[MaskValid:] maxValue:%d, ratio:%f", static_cast<int>(maxValue), static_cast<double>(ratio));
    // Both conditions must hold: enough pixels above lowTh, and a brightest pixel that reaches
    // highTh. In a 100 x 100 mask, 600 such pixels give 0.06, which satisfies a required ratio of
    // 0.05.
    if (ratio < param.maskLowPixValueRatio || maxValue < static_cast<uint32_t>(highTh)) {
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

// Reads activeInner whatever the process mode, so quadra shots get the same common block as the
// others.
int Tone2CopyCommonCfg(const StTone2CfgParams* cfg, StTone2Param* param)
{
    if (memcpy_s(&param->commonCfg, sizeof(param->commonCfg), &cfg->activeInner.commonCfg,
                 sizeof(StTone2CommonCfgParams)) != 0) {
        QX_LOGE("memcpy_s is failed.");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

int Tone2CopyVignettingCfg(const StTone2CfgParams* cfg, StVignettingParam* vig)
{
    if (vig->scene >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("vignetting scene %d is out of range (0 to %d)", vig->scene, QX_TONE2_SCENE_NUM - 1);
        return QX_ERR_PARAM;
    }
    // The copy goes to the start of *vig with the size of the configuration type, so
    // StVignettingParam must begin with that layout.
    if (memcpy_s(vig, sizeof(StVignettingCfgParams), &cfg->activeInner.vignetting[vig->scene],
                 sizeof(StVignettingCfgParams)) != 0) {
        QX_LOGE("memcpy_s is failed.");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

int Tone2ParamSetup(StTone2CfgParams* cfg, StTone2Param* param)
{
    const int32_t hostSceneId = param->hostSceneId;
    // Kept in a local because toneFlag may be set to 0 near the end, while the table reads and the
    // pet test need the scene the shot came in with.
    const int s = param->toneFlag;
    if (s >= QX_TONE2_SCENE_NUM) {
        QX_LOGE("toneFlag %d is out of range (0 to %d)", s, QX_TONE2_SCENE_NUM - 1);
        return QX_ERR_PARAM;
    }
    const StTone2InnerCfgParams* inner = nullptr;
    int ret = UpdateTone2InnerCfgXml(cfg, param->processMode, &inner);
    if (ret != QX_SUCCESS) {
        QX_LOGE("run MorvaTone2 UpdateMorvaTone2Xml process error, ret = %d \n", ret);
        return ret;
    }

    param->UseNewPipe = static_cast<uint8_t>(inner->useNewPipe[s]);
    param->liteByPassTone[0] = inner->liteByPassTone[s].liteByPassTone[0];
    param->liteByPassTone[1] = inner->liteByPassTone[s].liteByPassTone[1];
    param->underExposureBypassHdrAelv = inner->underExposureBypassHdrAelv[s];
    param->macroBypassHdr = inner->macroBypassHdr[s];
    param->useSoftGamma = cfg->useSoftGamma;

    // Must come before the gamma line, which reads the luminCfg copied here.
    ChooseTone2NetParams(cfg, param);
    param->gamma = param->luminCfg.gamma;
    for (int i = 0; i < QX_TONE2_SOFT_GAMMA_NUM; i++) {
        uint16_t v = cfg->softGamma[i];
        param->softGamma[i] = v > QX_TONE2_SOFT_GAMMA_MAX ? QX_TONE2_SOFT_GAMMA_MAX : v;
    }
    GetTone2ExifParams(param, inner);

    for (int i = 0; i < 9; i++) {
        param->ccmBlendDesatMatrix[i] = inner->ccmBlendDesatMatrix[s].ccmBlendDesatMatrix[i];
    }
    param->toneMode = inner->toneDim[s];
    // IsMaskValid reads this flag further down, so it has to be loaded before the checks.
    param->useYuvNet2 = inner->useYuvNet2[s];
    param->use3dLut = inner->use3dLut[s];
    param->net1UseBfCcm = inner->net1UseBfCcm[s];
    param->useYProtSunset = inner->useYProtSunset[s];
    param->rgb2yCof = inner->rgb2yToneParam[s];
    QX_LOGD("QUILEX rgb2yCof.rp: %f, rgb2yCof.gp: %f, rgb2yCof.bp: %f, rgb2yCof.vp: %f",
            static_cast<double>(param->rgb2yCof.rp), static_cast<double>(param->rgb2yCof.gp),
            static_cast<double>(param->rgb2yCof.bp), static_cast<double>(param->rgb2yCof.vp));

    GetTone2SlightDrcParams(param, inner);
    GetTone2EyeRelightParams(param, inner);
    GetTone2SkinFusionParams(param, inner);

    if (memcpy_s(&param->reAeParams, sizeof(StAutoCompCfgParams), &inner->autoComp[s], sizeof(StAutoCompCfgParams)) !=
        0) {
        QX_LOGE("memcpy_s is failed.");
        return QX_ERR_SECUREC;
    }
    GetTone2OverExpoProtectParam(*param, inner);
    // The normal outcome; a failed check below replaces it.
    param->toneFlagOut = static_cast<uint8_t>(s);

    if (param->isCheckExif != 0) {
        // Evaluation stops at the first failure, so the pixel scan in IsMaskValid runs only after
        // the cheaper matrix and white-point checks have passed.
        bool invalid = CheckTone2Cam2Std(*param) != QX_SUCCESS || IsTone2ExifValid(*param) != QX_SUCCESS ||
                       IsMaskValid(*param) != QX_SUCCESS ||
                       (s == QX_SCENE_PET && param->aeLv < param->commonCfg.animalbypassNet2LV);
        if (invalid) {
            param->toneMode = 1;
            param->useYuvNet2 = 0;
            // The reported scene becomes 1 or 0, the portrait and landscape rows of kNetByScene.
            // toneFlag itself is not changed here.
            param->toneFlagOut = param->ensureFace != 0 ? 1 : 0;
            // Only the name and version in the colour record are replaced, to mark the bypass; its
            // sizes stay as they were.
            if (sprintf_s(param->colorCfg.modelName, sizeof(param->colorCfg.modelName), "%s",
                          "QUILEX2_exif_invalid") < 0 ||
                sprintf_s(param->colorCfg.modelVersion, sizeof(param->colorCfg.modelVersion), "%s", " ") < 0) {
                QX_LOGE("sprintf_s is failed.");
                return QX_ERR_SECUREC;
            }
            QX_LOGD("TONE2 exif invalid bypass net2.\n");
        }
    }

    if (param->ensureFace == 0 && param->keepRouteFlag == 0 && param->keepRouteMode != 1 &&
        param->keepRouteType != 3 &&
        (hostSceneId == 7 || hostSceneId == 13 || hostSceneId == 14 || hostSceneId == 15)) {
        param->toneMode = 1;
        param->useYuvNet2 = 0;
        // The networks and tables were already chosen for the original scene and are not loaded
        // again. toneFlagOut also keeps its value, so the two flags can differ from here on.
        param->toneFlag = 0;
    }

    /* Network 2 cannot run on a colour record without sizes. */
    if (param->toneMode == 2 && param->useYuvNet2 == 0 && !ColorCfgHasSizes(param->colorCfg)) {
        QX_LOGW("colour record %s has no network-2 sizes, route falls back to network 1",
                param->colorCfg.modelName);
        // This test comes last because the steps above may already have moved the route to mode 1.
        // Shots with useYuvNet2 set are not affected by it.
        param->toneMode = 1;
    }

    QX_LOGD("[Quilex2.0 Router] toneMode:%d, useYuvNet2:%d", param->toneMode, param->useYuvNet2);
    return QX_SUCCESS;
}
