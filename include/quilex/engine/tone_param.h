/*
 * Carries one shot from the host through the parameter set-up and the pipeline in a single record,
 * and checks the binary layout of that record while compiling. Settings read from the XML files
 * arrive through Tone2ParamSetup, which copies the parts of StTone2CfgParams that suit the process
 * mode and scene into blocks held here by value, while images, masks and statistics are reached
 * through pointers. The static_asserts after the struct turn a shifted field or a resized embedded
 * type into a compile error, so a layout change has to be made together with the host.
 */
#ifndef QUILEX_ENGINE_TONE_PARAM_H
#define QUILEX_ENGINE_TONE_PARAM_H
/* StTone2Param: the record that describes one still capture. The host fills
 * it field by field, so its layout is fixed: fields in this order, each with
 * its width, the stretches the library neither reads nor writes as explicit
 * host byte arrays, natural alignment (which adds no padding here).
 * Who fills what: the host (image, camera and control fields), the common
 * configuration copy (commonCfg), the shot set-up (the configuration copies
 * and the route) and the pipeline stages (their results). */
#include <cstddef>
#include <cstdint>

#include "quilex/engine/host_records.h"
#include "quilex/engine/tone_cfg.h"
#include "quilex/half.h"

/* Process mode: 2 and 3 select the quadra inner configuration; 0-4 MAIN,
 * 5-6 TELE, 7-8 WIDE, 9-10 FORE, 11 FORETELE colour net, 12 and above none. */
typedef int32_t QxProcessMode;

/* The struct itself gives its fields no default values, so a field that nobody writes keeps
   whatever its memory held before. The hostReserved arrays belong to the host and are no spare
   room for new library fields. */
struct StTone2Param {
    int32_t toneMode;          /* route: 1 network 1 only, 2 networks 1 and 2 */
    QxProcessMode processMode;
    int32_t roiBaseWidth;
    int32_t roiBaseHeight;
    int32_t fullWidth;
    int32_t fullHeight;
    int32_t fullStride;        /* row pitch of outputRgb in pixels */
    int32_t hdrDisplayHostValue1;
    uint8_t hostReserved9[4];
    float gain;
    uint8_t hostReserved11[8];
    half* netResultF16;
    zva_ibuf* netResultF16IBuf;
    uint16_t* outputRgb;
    int32_t faceDetected;
    uint8_t hostReserved16[12];
    uint8_t portraitMode;
    /* Ends exactly where the next pointer must start: 89 + 103 = 192, a multiple of 8. As a C
       string it has room for 102 characters and the terminator. */
    char modelSuffix[103];
    SoftColorInfo* softColorInfo;
    half* reAeRefImage;
    uint8_t teleFovReAE;
    uint8_t hostReserved22[7];
    int32_t hostSceneId;
    int32_t useSoftGamma;
    /* The pins give this table 257 entries: 224 + 257 * 2 = 738, and the 6 host bytes after it
       lead to liteByPassTone at 744. */
    uint16_t softGamma[QX_TONE2_SOFT_GAMMA_NUM];
    uint8_t hostReserved26[6];
    int32_t liteByPassTone[2];
    int32_t macroBypassHdr;
    uint8_t hostReserved29[4];
    StTone2MaskInfo* maskInfo;
    /* The two network blocks are held by value, not as pointers into StTone2CfgParams, so the
       values stored in them stay with this shot when the configuration is used for another mode. */
    StTone2LuminInnerCfgParams luminCfg;
    StTone2ColorInnerCfgParams colorCfg;
    float gamma;
    float ccm[9];
    float cam2std[9];
    float awbGain[3];
    int32_t aeLv;
    uint8_t hostReserved38[4];
    int32_t iso;
    /* Divides iso * 100 in Tone2LightLevel: iso 800 with a divisor of 50 gives 80000 / 50 = 1600.
       A divisor of 0 gives level 0 instead of a division. */
    int32_t lightLevDivisor;
    int32_t exposure;
    float apertureValue;
    GammaDef gammaDef;
    /* slight-DRC block */
    int32_t radiu;
    float epsValue;
    float enhanceRatio;
    QxStGlobalCurve globalCurve;
    float minGain;
    float maxGain;
    float maxGainCap;
    int32_t isClipOrNot;
    float clipParam[2];
    int32_t isCcmBlending;
    float blendParam[2];
    float noLongFrameMaxGain;
    float motionReduceExpoMaxGain;
    float stGainLimitRatio;
    float stGainLimitEndValue;
    StAutoCompCfgParams reAeParams;
    /* check block: StExifCfgParams field by field */
    int32_t useP3Ccm;
    int32_t isCheckExif;
    int32_t isCheckMaskValid;
    float maskLowPixValueRatio;
    float maskPixValueLowTh;
    float maskPixValueHighTh;
    float rgThresh[2];
    float lvThresh[2];
    float awbCurveLower[4];
    /* Last field of the check block, which runs from useP3Ccm at 3012 to 3084, 72 bytes. Because
       one copy fills the block, a field added, removed or reordered here needs the same change in
       StExifCfgParams; the size check cannot notice two swapped fields of equal width. */
    float awbCurveUpper[4];
    StOverExposureProtectParam overExposureProtectParam;
    StTone2StatInfo* statInfo;
    int32_t underExposureBypassHdrAelv;
    float ccmBlendDesatMatrix[9];
    /* eye-relight block */
    int32_t eyeRelightEnable;
    float eyeRelightParam[QX_TONE2_EYE_RELIGHT_VALUES];
    uint8_t hostReserved76[4];
    /* Twenty boxes of 16 bytes lie inside the record (3224 + 320 = 3544), so index 20 would
       already fall on eyeBoxNum. */
    StEyeBox eyeBoxes[20];
    int32_t eyeBoxNum;
    int32_t eyeMaskWidth;
    int32_t eyeMaskHeight;
    int32_t eyeMaskStride;
    uint8_t* eyeMask;
    /* skin-fusion block */
    int32_t skinFusionEnable;
    int32_t liteBypass[2];
    int32_t fusionDecay[2];
    int32_t skinFusionNum;
    /* The three tables share one length, 15 entries by the pins: 3592 + 2 * 60 = 3712 is where the
       third one starts. */
    int32_t skinSatThres[QX_TONE2_TABLE_ENTRIES];
    float skinSatTarget[QX_TONE2_TABLE_ENTRIES];
    float skinRatioLimit[QX_TONE2_TABLE_ENTRIES];
    uint8_t nAvgSkinSat;
    uint8_t nNet1AvgSat;
    uint8_t skinSatTgt;
    uint8_t hostReserved89[1];
    float fSkinFusionRatio;
    RoiParams roiParams;
    uint8_t keepRouteType;
    uint8_t hostReserved93[7];
    /* Unsigned, so a negative value stored by the host turns into a large one and the set-up's
       test for 14 or more rejects it too: -1 becomes 255 and gives -995. */
    uint8_t toneFlag;          /* scene index 0-13 */
    uint8_t toneFlagOut;
    uint8_t hostReserved96[2];
    int32_t useYuvNet2;
    int32_t cameraId;
    float hdCcm[18];
    uint8_t hdCcmOn;
    uint8_t hostReserved101[7];
    float reAeRatio;
    uint8_t hostReserved103[56];
    half* hdrDisplayBuf;
    zva_ibuf* hdrDisplayBufIbuf;
    HdrDisplayMeta* hdrDisplayMeta;
    uint8_t* skinMaskOut;
    int32_t hdrDisplayHostValue2;
    int32_t useYProtSunset;
    int32_t liteLevel;
    int32_t aeLock;
    half* net1MaskPlane;
    int32_t modelKind;
    uint8_t softColorCcmFlag;
    uint8_t softColorDrcFlag;
    uint16_t softColorCcmValue0;
    uint16_t softColorCcmValue1;
    uint16_t softColorDrcValue0;
    uint16_t softColorDrcValue1;
    uint8_t hostReserved116[2];
    /* Comes from the bayer configuration in every process mode, because Tone2CopyCommonCfg reads
       the active slot and not the quadra one. */
    StTone2CommonCfgParams commonCfg;
    int32_t ensureFace;
    int32_t use3dLut;
    int32_t foreSoftFlag;
    int32_t keepRouteFlag;
    int32_t keepRouteMode;
    uint8_t hdrDisplayOff;
    uint8_t noiseBackOff;
    uint8_t hostReserved125[2];
    StNoiseBackParam* noiseBackParam;
    zva_ibuf* noiseMapIbuf;
    uint8_t maxGainCapOn;
    uint8_t hostReserved129[1];
    uint8_t UseNewPipe;
    uint8_t hostReserved131[1];
    Rgb2yToneParam rgb2yCof;
    uint8_t hostReserved133[4];
    char* timeString;
    HdrDisInfo* hdrDisInfo;
    HdrDisplayHandler* hdrDisplayHandler;
    uint8_t noLongFrame;
    uint8_t motionReduceExpo;
    uint8_t hostReserved139[2];
    int32_t net1UseBfCcm;
};

/* Each use checks one byte offset and names the field in the error text. Fields between two pins
   are held only by their total width, so their order rests on the declaration above. */
#define QX_PIN(field, off) static_assert(offsetof(StTone2Param, field) == (off), "StTone2Param." #field)
QX_PIN(processMode, 4);
QX_PIN(fullWidth, 16);
QX_PIN(fullStride, 24);
QX_PIN(gain, 36);
QX_PIN(netResultF16, 48);
/* Two pointers lie between 48 and 64, so the layout holds only where a pointer has 8 bytes; a
   32-bit build stops here. */
QX_PIN(outputRgb, 64);
QX_PIN(faceDetected, 72);
QX_PIN(portraitMode, 88);
QX_PIN(modelSuffix, 89);
QX_PIN(softColorInfo, 192);
QX_PIN(teleFovReAE, 208);
QX_PIN(hostSceneId, 216);
QX_PIN(useSoftGamma, 220);
QX_PIN(softGamma, 224);
QX_PIN(liteByPassTone, 744);
QX_PIN(maskInfo, 760);
QX_PIN(luminCfg, 768);
/* Also guards the size of StTone2LuminInnerCfgParams, 1152 - 768 = 384 bytes. If that type grows
   in its own header, this is the first pin to fail. */
QX_PIN(colorCfg, 1152);
QX_PIN(gamma, 2000);
QX_PIN(ccm, 2004);
QX_PIN(cam2std, 2040);
QX_PIN(awbGain, 2076);
QX_PIN(aeLv, 2088);
QX_PIN(iso, 2096);
QX_PIN(apertureValue, 2108);
QX_PIN(gammaDef, 2112);
QX_PIN(radiu, 2136);
QX_PIN(globalCurve, 2148);
QX_PIN(isCcmBlending, 2180);
QX_PIN(stGainLimitEndValue, 2204);
QX_PIN(reAeParams, 2208);
QX_PIN(useP3Ccm, 3012);
QX_PIN(awbCurveUpper, 3068);
QX_PIN(overExposureProtectParam, 3084);
QX_PIN(statInfo, 3096);
QX_PIN(underExposureBypassHdrAelv, 3104);
QX_PIN(ccmBlendDesatMatrix, 3108);
QX_PIN(eyeRelightEnable, 3144);
QX_PIN(eyeRelightParam, 3148);
QX_PIN(eyeBoxes, 3224);
QX_PIN(eyeBoxNum, 3544);
QX_PIN(eyeMask, 3560);
QX_PIN(skinFusionEnable, 3568);
QX_PIN(skinSatThres, 3592);
QX_PIN(skinRatioLimit, 3712);
QX_PIN(nAvgSkinSat, 3772);
QX_PIN(fSkinFusionRatio, 3776);
QX_PIN(roiParams, 3780);
QX_PIN(keepRouteType, 3944);
QX_PIN(toneFlag, 3952);
QX_PIN(toneFlagOut, 3953);
QX_PIN(useYuvNet2, 3956);
QX_PIN(cameraId, 3960);
QX_PIN(hdCcm, 3964);
QX_PIN(hdCcmOn, 4036);
QX_PIN(reAeRatio, 4044);
QX_PIN(hdrDisplayBuf, 4104);
QX_PIN(skinMaskOut, 4128);
QX_PIN(hdrDisplayHostValue2, 4136);
QX_PIN(liteLevel, 4144);
QX_PIN(net1MaskPlane, 4152);
QX_PIN(modelKind, 4160);
QX_PIN(softColorCcmValue0, 4166);
QX_PIN(softColorDrcValue1, 4172);
QX_PIN(commonCfg, 4176);
QX_PIN(ensureFace, 4200);
QX_PIN(foreSoftFlag, 4208);
QX_PIN(keepRouteMode, 4216);
QX_PIN(hdrDisplayOff, 4220);
QX_PIN(noiseBackOff, 4221);
QX_PIN(noiseBackParam, 4224);
QX_PIN(maxGainCapOn, 4240);
QX_PIN(UseNewPipe, 4242);
QX_PIN(rgb2yCof, 4244);
QX_PIN(timeString, 4264);
QX_PIN(hdrDisInfo, 4272);
QX_PIN(hdrDisplayHandler, 4280);
QX_PIN(noLongFrame, 4288);
QX_PIN(motionReduceExpo, 4289);
QX_PIN(net1UseBfCcm, 4292);
#undef QX_PIN
/* Catches a field appended after the last pin, which would move no offset: net1UseBfCcm ends at
   4292 + 4 = 4296, a multiple of 8, so there is no tail padding to hide one. */
static_assert(sizeof(StTone2Param) == 4296, "StTone2Param size");
/* The check block receives one StExifCfgParams by a single copy. */
static_assert(offsetof(StTone2Param, awbCurveUpper) + sizeof(float[4]) - offsetof(StTone2Param, useP3Ccm) ==
                  sizeof(StExifCfgParams),
              "StTone2Param check block");

#endif
