#ifndef QUILEX_ENGINE_HOST_MODULES_H
#define QUILEX_ENGINE_HOST_MODULES_H
/* Records of the host's soft-colour and HDR-display modules, reached from the
 * shot record. The library neither loads these modules nor fills their own
 * records: it reads the members named here, calls the callbacks and fills
 * the HDR-display parameter block. The stretches marked "module data" are
 * the modules' own; their sizes are fixed here so that host and library
 * agree on one layout. */
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quilex/engine/host_records.h"
#include "quilex/engine/scene_cfg.h"
#include "quilex/half.h"
#include "quilex/runtime/zva_buffer.h"
#include "vqf/vqf.h"

/* Input of the module's CCM callback: the host's full-resolution RGB and the
 * colour settings of the shot. The library zeroes the record and fills the
 * fields below; the reserved tail stays zero. */
struct SoftColorCcmInput {
    half* image;
    int32_t width;
    int32_t height;
    int32_t stride;
    float gain;
    uint8_t hdCcmOn;
    float* ccm; /* 3 x 3, or 3 rows of 6 with hdCcmOn */
    int32_t overExposureIsOpen;
    float overExposureThreshold;
    int32_t isCcmBlending;
    float blendRatio;
    int32_t blendLevel;
    float* ccmBlendMatrix;
    uint8_t reserved[64];
};
static_assert(offsetof(SoftColorCcmInput, hdCcmOn) == 24 && offsetof(SoftColorCcmInput, ccm) == 32 &&
                  offsetof(SoftColorCcmInput, blendLevel) == 56 && offsetof(SoftColorCcmInput, ccmBlendMatrix) == 64 &&
                  sizeof(SoftColorCcmInput) == 136,
              "SoftColorCcmInput layout");

/* The two planes handed to the CCM callback: the network-1 input RGB
 * (3 interleaved channels) and its one-channel companion plane. */
struct SoftColorImagePair {
    half* rgb;
    half* plane;
};

/* Input of the module's DRC callback. Zeroed, then filled as below. */
struct SoftColorDrcInput {
    half* rgb;  /* the network-1 input RGB, 3 interleaved channels */
    int32_t width;
    int32_t height;
    half* gray; /* the luma plane of the network-1 result */
    float minGain;
    float maxGain;
    int32_t useYuvNet2;
    uint8_t toneFlag;
    uint8_t useNewPipe;
    GammaDef* gammaDef;
    Rgb2yToneParam* rgb2yCof;
    float gainLimitRatio;
    float gainLimitEndValue;
    uint8_t reserved[64];
};
static_assert(offsetof(SoftColorDrcInput, gray) == 16 && offsetof(SoftColorDrcInput, toneFlag) == 36 &&
                  offsetof(SoftColorDrcInput, gammaDef) == 40 && offsetof(SoftColorDrcInput, gainLimitRatio) == 56 &&
                  sizeof(SoftColorDrcInput) == 128,
              "SoftColorDrcInput layout");

/* The module's result record (read only). */
struct SoftColorResult {
    uint8_t moduleData[4];
    uint8_t ccmFlag;
    uint8_t drcFlag;
    uint16_t ccmValue1;
    uint16_t ccmValue0;
    uint16_t drcValue1;
    uint16_t drcValue0;
};
static_assert(offsetof(SoftColorResult, ccmFlag) == 4 && offsetof(SoftColorResult, ccmValue1) == 6 &&
                  offsetof(SoftColorResult, drcValue0) == 12 && sizeof(SoftColorResult) == 14,
              "SoftColorResult layout");

struct SoftColorContext;

/* CCM callback: (input, image pair, context) -> 0 on success. */
typedef int (*SoftColorCcmProcess)(SoftColorCcmInput* input, void* imagePair, SoftColorContext* context);
/* DRC callback: (input, address of the output-image pointer, context) -> 0 on success. */
typedef int (*SoftColorDrcProcess)(SoftColorDrcInput* input, void** output, SoftColorContext* context);

/* The module context handed to both callbacks. */
struct SoftColorContext {
    SoftColorResult* result; /* may be null */
    uint8_t moduleData0[16];
    SoftColorCcmProcess ccmProcess;
    SoftColorDrcProcess drcProcess;
    uint8_t moduleData1[64];
};
static_assert(offsetof(SoftColorContext, ccmProcess) == 24 && offsetof(SoftColorContext, drcProcess) == 32 &&
                  sizeof(SoftColorContext) == 104,
              "SoftColorContext layout");

/* The host's soft-colour module record. */
struct SoftColorInfo {
    int32_t enable; /* non-zero: the soft-colour path is taken */
    uint8_t moduleData0[4];
    int32_t status; /* last CCM failure or last DRC result */
    uint8_t moduleData1[12];
    SoftColorContext context;
    uint8_t moduleData2[64];
    std::shared_ptr<VQF::CTask<void>> initTask;
    bool intThreadRunning;
    std::shared_ptr<VQF::CTask<void>> uninitTask;
    bool uinitThreadRunning;
};
static_assert(offsetof(SoftColorInfo, status) == 8 && offsetof(SoftColorInfo, context) == 24 &&
                  offsetof(SoftColorInfo, initTask) == 192,
              "SoftColorInfo layout");

/* Meta record of the HDR-display module: the library tests only its data
 * pointer and hands the record on. */
struct HdrDisplayMeta {
    void* data;
};

/* The HDR-display parameter block that the library fills every shot. */
struct HdrDisplayInfo {
    half* netInputRGB;
    zva_ibuf* netInputIbuf;
};

struct HdrDisplayHandler {
    char configPath[255];
    zva_algo_mem_allocator_t* memAllocator;
    int32_t width;
    int32_t height;
    int32_t stride;
    HdrDisplayInfo hdrDisplayInfo;
    float gain;
    int32_t lightLevDivisor;
    int32_t iso;
    float reAeRatio;
    void* layerBuf;
    zva_ibuf* layerIbuf;
    float minGain;
    float maxGain;
    int32_t constantOne; /* always 1 */
    int32_t hostValue1;
    int32_t aeLv;
    uint8_t zero[8];
    uint8_t notWritten[8];
    half* grayPlane;
    zva_ibuf* grayIbuf;
    int32_t hostValue2;
    int32_t skinMaskValid;
    int32_t hdrDisInfoValue;
};
static_assert(offsetof(HdrDisplayHandler, memAllocator) == 256 && offsetof(HdrDisplayHandler, hdrDisplayInfo) == 280 &&
                  offsetof(HdrDisplayHandler, gain) == 296 && offsetof(HdrDisplayHandler, layerBuf) == 312 &&
                  offsetof(HdrDisplayHandler, minGain) == 328 && offsetof(HdrDisplayHandler, zero) == 348 &&
                  offsetof(HdrDisplayHandler, grayPlane) == 368 && offsetof(HdrDisplayHandler, hdrDisInfoValue) == 392,
              "HdrDisplayHandler layout");

/* HDR-display process function: 0 on success. */
typedef int (*HdrDisplayProcess)(HdrDisplayHandler* handler, HdrDisplayMeta* meta);

/* The host's HDR-display module record. */
struct HdrDisInfo {
    int32_t enable;      /* non-zero: module on */
    uint8_t loaded;      /* non-zero: process available */
    uint8_t moduleData0[11];
    HdrDisplayProcess process;
    uint8_t moduleData1[64];
    int32_t hdrDisInfoValue; /* passed on in the parameter block */
    int32_t lastResult;      /* the last value process returned */
};
static_assert(offsetof(HdrDisInfo, loaded) == 4 && offsetof(HdrDisInfo, process) == 16 &&
                  offsetof(HdrDisInfo, hdrDisInfoValue) == 88 && sizeof(HdrDisInfo) == 96,
              "HdrDisInfo layout");

#endif
