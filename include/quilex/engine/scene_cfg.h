/*
 * Defines the numeric settings that one scene contributes to a shot, from exposure protection and
 * DRC tables to validity checks, eye relight, vignetting and skin fusion. The members are 4-byte
 * integers, 4-byte floats or arrays of them, so the records have no padding and no pointers, and a
 * byte copy of one is complete by itself. The larger tables are split by field, with one index
 * selecting the same entry in each array. Static assertions fix sizes and offsets, so a field that
 * is inserted or widened stops the build instead of silently shifting the fields behind it.
 */
#ifndef QUILEX_ENGINE_SCENE_CFG_H
#define QUILEX_ENGINE_SCENE_CFG_H
/* Per-scene configuration records. An inner configuration holds one entry of
 * each per scene (14 scenes); the shot set-up copies the entries of the shot's
 * scene into the shot record byte for byte. Plain data with fixed widths:
 * fields keep their order and widths. */
#include <cstddef>
#include <cstdint>

#include "quilex/engine/host_records.h"

/* Sets the length of the per-scene arrays in the inner configuration. A new value moves the arrays
   behind the first one there, so the offset assertions of that record have to change with it. */
constexpr int QX_TONE2_SCENE_NUM = 14;       /* scenes of an inner configuration */
/* The 15-entry arrays of LutROI and StAutoCompCfgParams are written with a literal 15 and do not
   follow this constant. */
constexpr int QX_TONE2_TABLE_ENTRIES = 15;   /* entries of the paramN tables */
constexpr int QX_TONE2_EYE_RELIGHT_VALUES = 18;
constexpr int QX_TONE2_VIGNETTING_PARAM_NUM = 256;
/* A table without effect is therefore filled with 1023; clearing it to zero does not make it
   neutral. */
constexpr int QX_TONE2_VIGNETTING_NEUTRAL = 1023; /* gain 1.0 */

/* overExposureProtect: three numbers. */
struct StOverExposureProtectParam {
    int32_t isOpen;
    float smoothThres;
    float threshold;
};
static_assert(sizeof(StOverExposureProtectParam) == 12, "StOverExposureProtectParam layout");

struct StSlightDrcEnhance {
    int32_t radiu;
    float epsValue;
    float enhanceRatio;
};

/* The assertions on the enclosing table check where this group starts and its total size, not the
   order inside it. Swapping minGain and maxGain would still compile but would exchange their
   values in a byte copy. */
struct StSlightDrcGain {
    float minGain;
    float maxGain;
    float maxGainCap;
};

struct StSlightDrcClip {
    int32_t isClipOrNot;
    float clipParam[2];
};

struct StSlightDrcCcmBlend {
    int32_t isCcmBlending;
    float blendParam[2];
};

/* slightDrcParams/param0 ... param14, 19 numbers each, stored group by group. */
struct StSlightDrcCfgParams {
    /* One paramN is spread over the arrays below at index N. For param3 the light level is
       lightLev[3], the enhance group starts at byte 64 + 3 * 12 = 100 and the gain group at byte
       364 + 3 * 12 = 400. The 19 numbers are 1 light level, 3 + 2 + 3 + 3 + 3 in the groups and 4
       single floats. */
    int32_t count;
    int32_t lightLev[QX_TONE2_TABLE_ENTRIES];
    StSlightDrcEnhance enhance[QX_TONE2_TABLE_ENTRIES];
    QxStGlobalCurve globalCurve[QX_TONE2_TABLE_ENTRIES];
    StSlightDrcGain gain[QX_TONE2_TABLE_ENTRIES];
    StSlightDrcClip clip[QX_TONE2_TABLE_ENTRIES];
    StSlightDrcCcmBlend ccmBlend[QX_TONE2_TABLE_ENTRIES];
    float noLongFrameMaxGain[QX_TONE2_TABLE_ENTRIES];
    float motionReduceExpoMaxGain[QX_TONE2_TABLE_ENTRIES];
    float stGainLimitRatio[QX_TONE2_TABLE_ENTRIES];
    float stGainLimitEndValue[QX_TONE2_TABLE_ENTRIES];
};
static_assert(offsetof(StSlightDrcCfgParams, lightLev) == 4 && offsetof(StSlightDrcCfgParams, enhance) == 64 &&
                  offsetof(StSlightDrcCfgParams, globalCurve) == 244 && offsetof(StSlightDrcCfgParams, gain) == 364 &&
                  offsetof(StSlightDrcCfgParams, clip) == 544 && offsetof(StSlightDrcCfgParams, ccmBlend) == 724 &&
                  offsetof(StSlightDrcCfgParams, noLongFrameMaxGain) == 904 &&
                  offsetof(StSlightDrcCfgParams, motionReduceExpoMaxGain) == 964 &&
                  offsetof(StSlightDrcCfgParams, stGainLimitRatio) == 1024 &&
                  offsetof(StSlightDrcCfgParams, stGainLimitEndValue) == 1084 &&
                  sizeof(StSlightDrcCfgParams) == 1144,
              "StSlightDrcCfgParams layout");

/* use_auto_compensation/faceAE_lut: the face-ROI re-exposure tables. */
struct LutROI {
    int32_t contrastLut[15];
    int32_t cmpLvLut[6];
    /* Flat storage, so row r and column c are found at r * 15 + c: row 2, column 3 is entry 33,
       and the last entry is 5 * 15 + 14 = 89. */
    int32_t cmpLut[90]; /* 6 rows (cmpLvLut knots) of 15 (contrastLut knots) */
    int32_t areaLut[11];
    int32_t ratioAreaLut[11];
};
static_assert(offsetof(LutROI, cmpLvLut) == 60 && offsetof(LutROI, cmpLut) == 84 && offsetof(LutROI, areaLut) == 444 &&
                  offsetof(LutROI, ratioAreaLut) == 488 && sizeof(LutROI) == 532,
              "LutROI layout");

/* use_auto_compensation: the exposure-search settings. */
struct StAutoCompCfgParams {
    int32_t paramUse;
    int32_t niter;
    int32_t useRoi;
    int32_t newFaceAE;
    int32_t limitExpo[2]; /* [0] light-level divisor limit, [1] ISO limit */
    int32_t lvList[15];
    float alphaYV[15];
    int32_t lvTargetList[15];
    float gainLimitList[15];
    float gainMin;
    LutROI lutROI;
    /* A result kept among settings. Copying a scene's entry over this record replaces it too, so
       that copy has to come before the exposure search. */
    float shotAlphaYV; /* per shot, written by the exposure search */
};
static_assert(offsetof(StAutoCompCfgParams, limitExpo) == 16 && offsetof(StAutoCompCfgParams, lvList) == 24 &&
                  offsetof(StAutoCompCfgParams, alphaYV) == 84 && offsetof(StAutoCompCfgParams, lvTargetList) == 144 &&
                  offsetof(StAutoCompCfgParams, gainLimitList) == 204 && offsetof(StAutoCompCfgParams, gainMin) == 264 &&
                  offsetof(StAutoCompCfgParams, lutROI) == 268 && offsetof(StAutoCompCfgParams, shotAlphaYV) == 800 &&
                  sizeof(StAutoCompCfgParams) == 804,
              "StAutoCompCfgParams layout");

/* The shot-validity checks. */
struct StExifCfgParams {
    int32_t useP3Ccm;
    int32_t isCheckExif;
    int32_t isCheckMaskValid;
    float maskLowPixValueRatio;
    float maskPixValueLowTh;
    float maskPixValueHighTh;
    float rgThresh[2];
    float lvThresh[2];
    float awbCurveLower[4];
    float awbCurveUpper[4];
};
static_assert(offsetof(StExifCfgParams, maskLowPixValueRatio) == 12 && offsetof(StExifCfgParams, rgThresh) == 24 &&
                  offsetof(StExifCfgParams, lvThresh) == 32 && offsetof(StExifCfgParams, awbCurveLower) == 40 &&
                  offsetof(StExifCfgParams, awbCurveUpper) == 56 && sizeof(StExifCfgParams) == 72,
              "StExifCfgParams layout");

/* lite_bypass_tone: two integers (required). */
struct StLiteByPassToneParam {
    int32_t liteByPassTone[2];
};
static_assert(sizeof(StLiteByPassToneParam) == 8, "StLiteByPassToneParam layout");

/* ccm_blend_desatMatrix: 3 x 3, row after row. */
struct StCcmBlendMatrix {
    /* Row r, column c is entry 3 * r + c, for example row 1, column 2 is entry 5. */
    float ccmBlendDesatMatrix[9];
};
static_assert(sizeof(StCcmBlendMatrix) == 36, "StCcmBlendMatrix layout");

/* eyeRelight/enable and eyeRelight/param0 ... param14, 19 numbers each. */
struct StEyeRelightCfgParams {
    int32_t eyeRelightEnable;
    int32_t eyeRelightNum;
    int32_t lightLev[QX_TONE2_TABLE_ENTRIES];
    /* Holds the 18 numbers that follow the light level in a paramN, which makes up the 19. Value 5
       of param2 is eyeRelightParam[2][5], at byte 68 + (2 * 18 + 5) * 4 = 232. */
    float eyeRelightParam[QX_TONE2_TABLE_ENTRIES][QX_TONE2_EYE_RELIGHT_VALUES];
};
static_assert(offsetof(StEyeRelightCfgParams, lightLev) == 8 && offsetof(StEyeRelightCfgParams, eyeRelightParam) == 68 &&
                  sizeof(StEyeRelightCfgParams) == 1148,
              "StEyeRelightCfgParams layout");

/* vignetting/: 32 radius bins x 8 depths, 1023 = gain 1.0. */
struct StVignettingCfgParams {
    int32_t enable;
    float blendRatio;
    /* The length must stay 32 * 8 = 256 to hold one gain for each pair of radius bin and depth. */
    int32_t param[QX_TONE2_VIGNETTING_PARAM_NUM];
};
static_assert(offsetof(StVignettingCfgParams, param) == 8 && sizeof(StVignettingCfgParams) == 1032,
              "StVignettingCfgParams layout");

/* rgb2yuv_param: luma weights and the fourth coefficient, each 0 ... 1. */
struct Rgb2yToneParam {
    /* Weights that sum to 1 keep grey unchanged: 0.25, 0.5 and 0.25 applied to 200, 200, 200 give
       50 + 100 + 50 = 200. The fourth coefficient is not part of that sum. */
    float rp;
    float gp;
    float bp;
    float vp;
};
static_assert(sizeof(Rgb2yToneParam) == 16, "Rgb2yToneParam layout");

/* fusionNet1RgbSkin/. */
struct StSkinFusionCfgParams {
    int32_t skinFusionEnable;
    int32_t liteBypass[2];
    int32_t fusionDecay[2];
    int32_t skinFusionNum;
    int32_t skinSatThres[QX_TONE2_TABLE_ENTRIES];
    float skinSatTarget[QX_TONE2_TABLE_ENTRIES];
    float skinRatioLimit[QX_TONE2_TABLE_ENTRIES];
};
static_assert(offsetof(StSkinFusionCfgParams, skinFusionNum) == 20 && offsetof(StSkinFusionCfgParams, skinSatThres) == 24 &&
                  offsetof(StSkinFusionCfgParams, skinSatTarget) == 84 &&
                  offsetof(StSkinFusionCfgParams, skinRatioLimit) == 144 && sizeof(StSkinFusionCfgParams) == 204,
              "StSkinFusionCfgParams layout");

#endif
