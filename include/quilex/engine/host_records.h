#ifndef QUILEX_ENGINE_HOST_RECORDS_H
#define QUILEX_ENGINE_HOST_RECORDS_H
/* Records that the camera host owns and that the shot record reaches by value
 * or by pointer: face rectangles, masks, eye boxes, the ISP gamma curve, the
 * global tone curve, the statistics record and the noise-gain record. They are
 * shared with the host byte for byte: fields in order, each with its width,
 * gaps the library does not read kept as explicit byte arrays. */
#include <cstddef>
#include <cstdint>

#include "quilex/half.h"

struct zva_ibuf;

/* Slopes of the global tone curve at 0 and at 1 (k0, k1). */
struct QxStGlobalCurve {
    float k0;
    float k1;
};
static_assert(sizeof(QxStGlobalCurve) == 8, "QxStGlobalCurve layout");

/* The shot's ISP gamma curve: 2^tableBits samples of valueBits bits. */
struct GammaDef {
    int32_t tableBits;
    int32_t valueBits;
    int32_t count;
    int16_t* table;
};
static_assert(sizeof(GammaDef) == 24 && offsetof(GammaDef, table) == 16, "GammaDef layout");

/* One face box; right and bottom are exclusive. */
struct RoiBox {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

/* The host's face-rectangle list: only the first count boxes are used. */
struct RoiParams {
    int32_t count;
    RoiBox boxes[10];
};
static_assert(sizeof(RoiParams) == 164 && offsetof(RoiParams, boxes) == 4, "RoiParams layout");

/* One eye box in image pixels. */
struct StEyeBox {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(StEyeBox) == 16, "StEyeBox layout");

/* One face with its label map (4, 5: eyes; 10, 11, 12: mouth and lips). */
struct StTone2FaceInfo {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t labelRows;
    int32_t labelCols;
    uint8_t reserved[8];
    uint8_t* labelMap;
};
static_assert(sizeof(StTone2FaceInfo) == 40 && offsetof(StTone2FaceInfo, labelMap) == 32,
              "StTone2FaceInfo layout");

/* The host's mask record: body mask, quarter-resolution skin mask, faces. */
struct StTone2MaskInfo {
    uint8_t* bodyMask;
    int32_t bodyWidth;
    int32_t bodyHeight;
    uint8_t reserved0[8];
    uint8_t* skinMask;
    int32_t skinWidth;
    int32_t skinHeight;
    uint8_t reserved1[32];
    StTone2FaceInfo* faceInfo;
    uint32_t faceNum;
    uint32_t skinMaskValid;
};
static_assert(offsetof(StTone2MaskInfo, bodyWidth) == 8 && offsetof(StTone2MaskInfo, skinMask) == 24 &&
                  offsetof(StTone2MaskInfo, skinWidth) == 32 && offsetof(StTone2MaskInfo, faceInfo) == 72 &&
                  offsetof(StTone2MaskInfo, faceNum) == 80 && offsetof(StTone2MaskInfo, skinMaskValid) == 84 &&
                  sizeof(StTone2MaskInfo) == 88,
              "StTone2MaskInfo layout");

/* The AE-consistency verdict and measured differences of one shot. */
struct LockReAEStatInfo {
    int32_t aeLock;
    float diffTime;
    float diffIso;
    float diffExpo;
    float diffLum;
    float diffAeLv;
    float diffApertureValue;
    float reAeRatio;
};
static_assert(sizeof(LockReAEStatInfo) == 32, "LockReAEStatInfo layout");

/* The host's packed statistics record. The library writes only the named
 * members and leaves every other byte alone. */
#pragma pack(push, 1)
struct StTone2StatInfo {
    uint8_t reserved0[13];
    float gainIn;
    float skinMaskMean0;
    float skinMaskMean1;
    uint8_t reserved1[4];
    LockReAEStatInfo lockStat;
    float reAeRatio;
};
#pragma pack(pop)
static_assert(offsetof(StTone2StatInfo, gainIn) == 13 && offsetof(StTone2StatInfo, skinMaskMean0) == 17 &&
                  offsetof(StTone2StatInfo, skinMaskMean1) == 21 && offsetof(StTone2StatInfo, lockStat) == 29 &&
                  offsetof(StTone2StatInfo, reAeRatio) == 61 && sizeof(StTone2StatInfo) == 65,
              "StTone2StatInfo layout");

/* The host's noise-gain record (the members the library reads). */
struct StNoiseBackParam {
    int32_t enable;
    uint8_t reserved0[24];
    int32_t bodyPointNum;
    int32_t otherPointNum;
    uint8_t reserved1[400];
    int32_t bodyGainX[10];
    float bodyGainY[10];
    int32_t otherGainX[10];
    float otherGainY[10];
    uint8_t reserved2[4];
    half* noiseMap;
};
static_assert(offsetof(StNoiseBackParam, bodyPointNum) == 28 && offsetof(StNoiseBackParam, otherPointNum) == 32 &&
                  offsetof(StNoiseBackParam, bodyGainX) == 436 && offsetof(StNoiseBackParam, bodyGainY) == 476 &&
                  offsetof(StNoiseBackParam, otherGainX) == 516 && offsetof(StNoiseBackParam, otherGainY) == 556 &&
                  offsetof(StNoiseBackParam, noiseMap) == 600 && sizeof(StNoiseBackParam) == 608,
              "StNoiseBackParam layout");

/* Records of the host's soft-colour and HDR-display modules. The library only
 * passes pointers to them on; their members are declared with the modules'
 * hand-off code. */
struct SoftColorInfo;
struct HdrDisInfo;
struct HdrDisplayHandler;
struct HdrDisplayMeta;

#endif
