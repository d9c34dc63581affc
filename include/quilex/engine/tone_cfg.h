/*
 * Lays out the complete tone configuration as one block of 171480 bytes without pointers, which
 * the engine handle holds by value. Settings are reached through three separate index systems: a
 * scene index for the arrays of an inner configuration, a slot index for the network-1 records,
 * and a net and scene pair for the colour-net records. The enumerations give these indices, and
 * the name tables give the matching XML element names in the same order. An enumeration, its
 * count, its name table and the arrays it indexes must therefore change together, and the
 * assertions catch a change of size but not a change of order.
 */
#ifndef QUILEX_ENGINE_TONE_CFG_H
#define QUILEX_ENGINE_TONE_CFG_H
/* The parsed tone configuration held in the engine handle: the active and the
 * quadra inner configuration, the soft-gamma curve, the 17 network-1 records
 * and the 5 x 9 colour-net records. Plain data copied with byte copies. */
#include <cstddef>
#include <cstdint>

#include "quilex/engine/scene_cfg.h"

constexpr int QX_TONE2_LUMIN_SLOT_NUM = 17;
constexpr int QX_TONE2_COLOR_NET_NUM = 5;
constexpr int QX_TONE2_COLOR_SCENE_NUM = 9;
/* 257 samples enclose 256 intervals, so both ends of the curve have a sample of their own and the
   last index is 256. */
constexpr int QX_TONE2_SOFT_GAMMA_NUM = 257;
constexpr int QX_TONE2_SOFT_GAMMA_MAX = 1023;

/* Indices of the network-1 slots (luminCfg). */
enum QxTone2LuminSlot {
    /* Slot numbers are not scene numbers. Portrait is slot 6 here but scene 1 in QxTone2Scene and
       colour scene 1 in QxTone2ColorScene, while vivid portrait is 7, 3 and 2. Passing one kind of
       index for another often stays within the array and selects the wrong record. */
    QX_LUMIN_LANDMARK = 0,
    QX_LUMIN_PELMORIS = 1,
    QX_LUMIN_PET = 2,
    QX_LUMIN_FORE_SINGLE = 3,
    QX_LUMIN_FORE_SOFT = 4,
    QX_LUMIN_FORE_TELE = 5,
    QX_LUMIN_PORTRAIT = 6,
    QX_LUMIN_VIVID_PORTRAIT = 7,
    QX_LUMIN_VIVID_NIGHT = 8,
    QX_LUMIN_VIVID_OTHERS = 9,
    QX_LUMIN_VIVID_FOOD = 10,
    QX_LUMIN_PRO_PORTRAIT = 11,
    QX_LUMIN_PRO_NIGHT = 12,
    QX_LUMIN_PRO_OTHERS = 13,
    QX_LUMIN_FOOD = 14,
    QX_LUMIN_SUPER_NIGHT = 15,
    QX_LUMIN_TAVRIN = 16,
};

/* First index of colorCfg. */
enum QxTone2ColorNet {
    QX_COLOR_NET_MAIN = 0,
    QX_COLOR_NET_WIDE = 1,
    QX_COLOR_NET_TELE = 2,
    QX_COLOR_NET_FORE = 3,
    QX_COLOR_NET_FORETELE = 4,
};

/* Second index of colorCfg. */
enum QxTone2ColorScene {
    /* This list has 9 entries against 14 scenes: pelmoris, vivid food, food, tavrin and pet have
       no colour scene of their own. A scene index must be translated before it is used here, as
       values 9 to 13 lie outside the array. */
    QX_COLOR_LANDMARK = 0,
    QX_COLOR_PORTRAIT = 1,
    QX_COLOR_VIVID_PORTRAIT = 2,
    QX_COLOR_VIVID_NIGHT = 3,
    QX_COLOR_VIVID_OTHERS = 4,
    QX_COLOR_PRO_PORTRAIT = 5,
    QX_COLOR_PRO_NIGHT = 6,
    QX_COLOR_PRO_OTHERS = 7,
    QX_COLOR_SUPER_NIGHT = 8,
};

/* Scene index of the 14-entry arrays and of StTone2Param.toneFlag. */
enum QxTone2Scene {
    /* The value is also the position in every per-scene array, so renumbering a scene attaches it
       to the settings and the XML name of another one. */
    QX_SCENE_LANDSCAPE = 0,
    QX_SCENE_PORTRAIT = 1,
    QX_SCENE_VIVID_NIGHT = 2,
    QX_SCENE_VIVID_PORTRAIT = 3,
    QX_SCENE_VIVID_OTHERS = 4,
    QX_SCENE_PRO_NIGHT = 5,
    QX_SCENE_PRO_PORTRAIT = 6,
    QX_SCENE_PRO_OTHERS = 7,
    QX_SCENE_SUPER_NIGHT = 8,
    QX_SCENE_PELMORIS = 9,
    QX_SCENE_VIVID_FOOD = 10,
    QX_SCENE_FOOD = 11,
    QX_SCENE_TAVRIN = 12,
    QX_SCENE_PET = 13,
};

/* XML element names: scenes of the inner files by scene index, network-1
 * slots by luminCfg index, colour nets and colour scenes by colorCfg index. */
extern const char* const kTone2InnerSceneNames[QX_TONE2_SCENE_NUM];
/* The position carries the meaning: entry 6 has to name the element of the portrait slot.
   Reordering the strings alone would load settings into the wrong records without any build error. */
extern const char* const kTone2LuminSlotNames[QX_TONE2_LUMIN_SLOT_NUM];
extern const char* const kTone2ColorNetNames[QX_TONE2_COLOR_NET_NUM];
extern const char* const kTone2ColorSceneNames[QX_TONE2_COLOR_SCENE_NUM];

/* Tone/common: the common block, handed to the host whole. */
struct StTone2CommonCfgParams {
    float thRatioFace;
    float realityDistance;
    float enimalEyeEnhance[3];
    int32_t animalbypassNet2LV;
};
static_assert(offsetof(StTone2CommonCfgParams, enimalEyeEnhance) == 8 &&
                  offsetof(StTone2CommonCfgParams, animalbypassNet2LV) == 20 && sizeof(StTone2CommonCfgParams) == 24,
              "StTone2CommonCfgParams layout");

/* lockReAE: the AE-lock thresholds (integers divided by 1000). */
struct LockReAEParam {
    int32_t enAble;
    /* With the division by 1000, a configured 250 becomes 0.25. Code that compares against these
       fields must use the scaled value. */
    float thTime;
    float thIso;
    float thExpo;
    float thLum;
    /* Aperture comes before light value here, while LockReAEStatInfo stores diffAeLv before
       diffApertureValue. Pair thresholds and differences by name, never by position. */
    float thApertureValue;
    float thAeLv;
};
static_assert(sizeof(LockReAEParam) == 28, "LockReAEParam layout");

/* TONELUMIN/<slot>: one network-1 configuration. */
struct StTone2LuminInnerCfgParams {
    float gamma;
    int32_t inputRgbHeight;
    int32_t inputRgbWidth;
    int32_t inputRgbChannel;
    int32_t inputMaskChannel;
    int32_t bypassBlackMask;
    int32_t outputGridHeight;
    int32_t outputGridWidth;
    int32_t outputGridChannel;
    int32_t outputGridDepth;
    int32_t normGuide;
    int32_t enAbleClipDR;
    int32_t thDR;
    /* As C strings the texts need room for a terminator: at most 99 characters here and 63 in each
       of the three fields below. The directory is thus shorter than the 255 characters that the
       handle's xmlPath can take. */
    char modelDir[100];
    char modelVersion[64];
    char modelName[64];
    char zeroModelName[64];
    LockReAEParam lockReAE;
    int32_t fillMouthLipMask;
    int32_t fillEyeMask;
    int32_t dialationParam;
};
static_assert(offsetof(StTone2LuminInnerCfgParams, thDR) == 48 && offsetof(StTone2LuminInnerCfgParams, modelDir) == 52 &&
                  offsetof(StTone2LuminInnerCfgParams, modelVersion) == 152 &&
                  offsetof(StTone2LuminInnerCfgParams, modelName) == 216 &&
                  offsetof(StTone2LuminInnerCfgParams, zeroModelName) == 280 &&
                  offsetof(StTone2LuminInnerCfgParams, lockReAE) == 344 &&
                  offsetof(StTone2LuminInnerCfgParams, fillMouthLipMask) == 372 &&
                  offsetof(StTone2LuminInnerCfgParams, dialationParam) == 380 &&
                  sizeof(StTone2LuminInnerCfgParams) == 384,
              "StTone2LuminInnerCfgParams layout");

/* TONECOLOR/<net>/<scene>: one colour-net (network-2) configuration. */
struct StTone2ColorInnerCfgParams {
    int32_t inputRgbHeight;
    int32_t inputRgbWidth;
    int32_t inputRgbChannel;
    int32_t outputGridHeight;
    int32_t outputGridWidth;
    int32_t outputGridChannel;
    int32_t outputGridDepth;
    float whitenA[16];
    float whitenB[4];
    float ccm[12];
    float shift[48];
    float slopes[48];
    float mix[4];
    /* The four text fields have the same sizes as in StTone2LuminInnerCfgParams but start at byte
       556 instead of 52, so the two record types cannot be read through one another. */
    char modelDir[100];
    char modelVersion[64];
    char modelName[64];
    char zeroModelName[64];
};
static_assert(offsetof(StTone2ColorInnerCfgParams, whitenA) == 28 && offsetof(StTone2ColorInnerCfgParams, whitenB) == 92 &&
                  offsetof(StTone2ColorInnerCfgParams, ccm) == 108 && offsetof(StTone2ColorInnerCfgParams, shift) == 156 &&
                  offsetof(StTone2ColorInnerCfgParams, slopes) == 348 && offsetof(StTone2ColorInnerCfgParams, mix) == 540 &&
                  offsetof(StTone2ColorInnerCfgParams, modelDir) == 556 &&
                  offsetof(StTone2ColorInnerCfgParams, modelVersion) == 656 &&
                  offsetof(StTone2ColorInnerCfgParams, modelName) == 720 &&
                  offsetof(StTone2ColorInnerCfgParams, zeroModelName) == 784 &&
                  sizeof(StTone2ColorInnerCfgParams) == 848,
              "StTone2ColorInnerCfgParams layout");

/* The contents of one inner file (element Tone). */
struct StTone2InnerCfgParams {
    /* Has to stay the first member, just as activeInner has to stay first in StTone2CfgParams;
       together they put the common block at byte 0 of the whole configuration. */
    StTone2CommonCfgParams commonCfg;
    /* From here on one scene index selects the entry in each array. For vivid portrait, index 3,
       the DRC table is slightDrc[3], at byte 192 + 3 * 1144 = 3624. */
    StOverExposureProtectParam overExposureProtect[QX_TONE2_SCENE_NUM];
    StSlightDrcCfgParams slightDrc[QX_TONE2_SCENE_NUM];
    StAutoCompCfgParams autoComp[QX_TONE2_SCENE_NUM];
    StExifCfgParams exif[QX_TONE2_SCENE_NUM];
    StLiteByPassToneParam liteByPassTone[QX_TONE2_SCENE_NUM];
    int32_t underExposureBypassHdrAelv[QX_TONE2_SCENE_NUM];
    StCcmBlendMatrix ccmBlendDesatMatrix[QX_TONE2_SCENE_NUM];
    StEyeRelightCfgParams eyeRelight[QX_TONE2_SCENE_NUM];
    StVignettingCfgParams vignetting[QX_TONE2_SCENE_NUM];
    /* Seven integer arrays of 14 * 4 = 56 bytes each start here. The assertions name only the
       first, at 59664, and the last, at 59664 + 6 * 56 = 60000, so exchanging two of the five in
       between would still compile. */
    int32_t toneDim[QX_TONE2_SCENE_NUM];
    int32_t useYuvNet2[QX_TONE2_SCENE_NUM];
    int32_t useYProtSunset[QX_TONE2_SCENE_NUM];
    int32_t macroBypassHdr[QX_TONE2_SCENE_NUM];
    int32_t use3dLut[QX_TONE2_SCENE_NUM];
    int32_t useNewPipe[QX_TONE2_SCENE_NUM];
    int32_t net1UseBfCcm[QX_TONE2_SCENE_NUM];
    Rgb2yToneParam rgb2yToneParam[QX_TONE2_SCENE_NUM];
    StSkinFusionCfgParams skinFusion[QX_TONE2_SCENE_NUM];
};
static_assert(offsetof(StTone2InnerCfgParams, overExposureProtect) == 24 &&
                  offsetof(StTone2InnerCfgParams, slightDrc) == 192 &&
                  offsetof(StTone2InnerCfgParams, autoComp) == 16208 &&
                  offsetof(StTone2InnerCfgParams, exif) == 27464 &&
                  offsetof(StTone2InnerCfgParams, liteByPassTone) == 28472 &&
                  offsetof(StTone2InnerCfgParams, underExposureBypassHdrAelv) == 28584 &&
                  offsetof(StTone2InnerCfgParams, ccmBlendDesatMatrix) == 28640 &&
                  offsetof(StTone2InnerCfgParams, eyeRelight) == 29144 &&
                  offsetof(StTone2InnerCfgParams, vignetting) == 45216 &&
                  offsetof(StTone2InnerCfgParams, toneDim) == 59664 &&
                  offsetof(StTone2InnerCfgParams, net1UseBfCcm) == 60000 &&
                  offsetof(StTone2InnerCfgParams, rgb2yToneParam) == 60056 &&
                  offsetof(StTone2InnerCfgParams, skinFusion) == 60280 &&
                  sizeof(StTone2InnerCfgParams) == 63136,
              "StTone2InnerCfgParams layout");

/* The whole parsed configuration. Its first 24 bytes are the common block of
 * the active inner configuration. */
struct StTone2CfgParams {
    StTone2InnerCfgParams activeInner;
    /* Has the same type as activeInner, so either can be copied over the other as a single block
       of 63136 bytes. */
    StTone2InnerCfgParams quadraInner;
    int32_t useSoftGamma;
    /* Takes 257 * 2 = 514 bytes and ends at 126790. Two padding bytes follow to align luminCfg at
       126792, so comparing two configurations byte by byte can report a difference that is in no
       field. */
    uint16_t softGamma[QX_TONE2_SOFT_GAMMA_NUM];
    StTone2LuminInnerCfgParams luminCfg[QX_TONE2_LUMIN_SLOT_NUM];
    /* The net comes first, then the colour scene. Tele with vivid night is colorCfg[2][3], record
       2 * 9 + 3 = 21, at byte 133320 + 21 * 848 = 151128. Exchanged indices such as [3][2] still
       name a valid record, but that of another net and scene. */
    StTone2ColorInnerCfgParams colorCfg[QX_TONE2_COLOR_NET_NUM][QX_TONE2_COLOR_SCENE_NUM];
};
static_assert(offsetof(StTone2CfgParams, quadraInner) == 63136 && offsetof(StTone2CfgParams, useSoftGamma) == 126272 &&
                  offsetof(StTone2CfgParams, softGamma) == 126276 && offsetof(StTone2CfgParams, luminCfg) == 126792 &&
                  offsetof(StTone2CfgParams, colorCfg) == 133320 && sizeof(StTone2CfgParams) == 171480,
              "StTone2CfgParams layout");

#endif
