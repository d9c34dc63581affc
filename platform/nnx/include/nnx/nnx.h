#ifndef NNX_NNX_H
#define NNX_NNX_H
/* The NN model runtime (libnnx.so): a manager holds loaded models; tensors are
 * created on a manager and models run synchronously on them. Every call
 * returns 0 on success (or a handle, null on failure). The model file format
 * is described in MODEL_FORMAT.md beside this library.
 *
 * Thread safety: every function may be called from several threads at once on
 * one manager, including concurrent runs and tensor creations. Loading,
 * unloading and destroying a manager must not race with runs on it. */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NNModelManager NNModelManager;
typedef struct NNTensorBuffer NNTensorBuffer;

/* Element type of a tensor. */
typedef enum NNDataType {
    NN_DATA_FP16 = 0, /* IEEE binary16, 2 bytes */
    NN_DATA_FP32 = 1, /* IEEE binary32, 4 bytes */
} NNDataType;

/* Clock setting requested for a model. */
typedef enum NNFreqDef {
    NN_FREQ_LOW = 1,
    NN_FREQ_MEDIUM = 2,
    NN_FREQ_HIGH = 3,
    NN_FREQ_TURBO = 4,
} NNFreqDef;

/* Engine tags of the manager configuration (four letters, the first in the
 * most significant byte). */
#define NN_ENGINE_TAG_KOVA 0x4B4F5641u /* "KOVA" */
#define NN_ENGINE_TAG_NNX 0x4E4E5820u  /* "NNX " */
/* Framework tag of a model file description ("CAFE"). */
#define NN_FRAMEWORK_CAFE 0x43414645u

/* Buffer modes of the manager configuration. */
#define NN_BUFFER_MODE_DEFAULT 1u
#define NN_BUFFER_MODE_FLOAT_USER 2u
#define NN_BUFFER_MODE_ION 8u
#define NN_BUFFER_MODE_MS 256u

/* Tensor layouts (NpuTensorConfig.layout). */
#define NN_LAYOUT_NCHW 0u /* planes: C planes of H rows of W values */
#define NN_LAYOUT_NHWC 1u /* interleaved: H rows of W pixels of C values */

/* Status codes. */
#define NN_OK 0
#define NN_ERR_PARAM 1      /* null or malformed argument */
#define NN_ERR_FILE 2       /* model file missing or unreadable */
#define NN_ERR_FORMAT 3     /* model file not in the model format */
#define NN_ERR_NOT_LOADED 4 /* no model of that name on the manager */
#define NN_ERR_SHAPE 5      /* tensor count, shape or type differs from the model */
#define NN_ERR_MESSAGE 6    /* extension message refused */
#define NN_ERR_INJECTED 7   /* failure injected by the test hook */
#define NN_ERR_MEMORY 8     /* allocation failed */

/* Manager configuration, 112 bytes. Bytes not named here must be zero. */
typedef struct NpuManagerConfig {
    void* memAllocator[4];                 /* 0: copy of the host's allocator table (kept, not called) */
    uint32_t bufferMode;                   /* 32: NN_BUFFER_MODE_* */
    uint32_t coreCount;                    /* 36: NPU cores to use (0 = default) */
    uint32_t engineTag;                    /* 40: NN_ENGINE_TAG_* */
    uint32_t reserved0;                    /* 44 */
    uint32_t msFormat;                     /* 48: 1 = model files of the "ms" kind */
    uint32_t reserved1;                    /* 52 */
    uint8_t enableFp16;                    /* 56: compute in half precision */
    uint8_t managerFlag;                   /* 57: caller's flag, kept */
    uint8_t reserved2[6];                  /* 58 */
    void* (*mallocFn)(uint64_t size);      /* 64: tensor memory allocator, or null for the heap */
    int (*freeFn)(const void* addr);       /* 72: releases what mallocFn returned */
    uint8_t reserved3[32];                 /* 80 */
} NpuManagerConfig;

/* One model file to load, 192 bytes. */
typedef struct NNModelFileDesc {
    const char* modelName; /* 0: name the model is run by */
    const char* filePath;  /* 8: full path of the model file */
    const void* reserved0; /* 16 */
    uint32_t framework;    /* 24: NN_FRAMEWORK_CAFE */
    uint32_t modelCount;   /* 28: 1 */
    int32_t frequency;     /* 32: NNFreqDef */
    uint8_t reserved1[156];/* 36 */
} NNModelFileDesc;

/* Tensor configuration, 112 bytes. */
typedef struct NpuTensorConfig {
    int32_t batch;        /* 0: must be 1 */
    int32_t channel;      /* 4 */
    int32_t width;        /* 8 */
    int32_t height;       /* 12 */
    int32_t reserved0;    /* 16 */
    int32_t dataType;     /* 20: NNDataType */
    uint32_t layout;      /* 24: NN_LAYOUT_* */
    uint8_t reserved1[84];/* 28 */
} NpuTensorConfig;

#ifdef __cplusplus
static_assert(sizeof(NpuManagerConfig) == 112, "NpuManagerConfig is 112 bytes");
static_assert(offsetof(NpuManagerConfig, bufferMode) == 32, "bufferMode at 32");
static_assert(offsetof(NpuManagerConfig, coreCount) == 36, "coreCount at 36");
static_assert(offsetof(NpuManagerConfig, engineTag) == 40, "engineTag at 40");
static_assert(offsetof(NpuManagerConfig, msFormat) == 48, "msFormat at 48");
static_assert(offsetof(NpuManagerConfig, enableFp16) == 56, "enableFp16 at 56");
static_assert(offsetof(NpuManagerConfig, managerFlag) == 57, "managerFlag at 57");
static_assert(offsetof(NpuManagerConfig, mallocFn) == 64, "mallocFn at 64");
static_assert(offsetof(NpuManagerConfig, freeFn) == 72, "freeFn at 72");
static_assert(sizeof(NNModelFileDesc) == 192, "NNModelFileDesc is 192 bytes");
static_assert(offsetof(NNModelFileDesc, filePath) == 8, "filePath at 8");
static_assert(offsetof(NNModelFileDesc, framework) == 24, "framework at 24");
static_assert(offsetof(NNModelFileDesc, modelCount) == 28, "modelCount at 28");
static_assert(offsetof(NNModelFileDesc, frequency) == 32, "frequency at 32");
static_assert(sizeof(NpuTensorConfig) == 112, "NpuTensorConfig is 112 bytes");
static_assert(offsetof(NpuTensorConfig, channel) == 4, "channel at 4");
static_assert(offsetof(NpuTensorConfig, width) == 8, "width at 8");
static_assert(offsetof(NpuTensorConfig, height) == 12, "height at 12");
static_assert(offsetof(NpuTensorConfig, dataType) == 20, "dataType at 20");
static_assert(offsetof(NpuTensorConfig, layout) == 24, "layout at 24");
#endif

/* A new manager, or null when the configuration is refused (null, batch of
 * unknown engine tag) or memory runs out. */
NNModelManager* NNModelManagerCreateWithConfig(const NpuManagerConfig* config);

/* Sets an extension option: the value is formatted from fmt. Known keys:
 * "peakMemorySize" (decimal bytes), "useIonBuffer" (any), "userBufferType"
 * ("USERBUFFER_FLOAT" or "USERBUFFER_TF16"), "stepEquivalentTo0" and
 * "quantizedStepSize" (decimal numbers). Unknown keys and bad values are
 * refused with NN_ERR_MESSAGE. */
int NNSendExtMessage(NNModelManager* manager, const char* key, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Loads count model files (all or nothing). A name already loaded is replaced. */
int NNModelLoadFromFiles(NNModelManager* manager, const NNModelFileDesc* descs, uint32_t count);

/* Loads one model that can run with shapeCount input shapes (the stand-in
 * loads the file as NNModelLoadFromFiles does; shapeCount must be 1 to 3). */
int NNModelLoadMultiShapeFromDescription(NNModelManager* manager, const NNModelFileDesc* desc, uint32_t shapeCount);

/* A new zero-filled tensor, or null when the configuration is refused. */
NNTensorBuffer* NNTensorBufferCreateWithConfig(NNModelManager* manager, const NpuTensorConfig* config);

/* CPU address of the tensor's data (channel * height * width elements in its
 * layout and type), null for a null tensor. */
void* NNTensorBufferGetData(NNTensorBuffer* tensor);

/* Runs the named model on the tensors; the outputs hold the result when the
 * call returns 0. timeoutMs is the caller's bound on the run in milliseconds
 * (the stand-in records it; its runs finish in bounded time). */
int NNModelRun(NNModelManager* manager, const char* modelName, NNTensorBuffer** inputs, uint32_t inputCount,
               NNTensorBuffer** outputs, uint32_t outputCount, int32_t timeoutMs);

/* Unloads every model of the manager. */
int NNModelUnload(NNModelManager* manager);

/* Unloads and releases the manager. Tensors made on it stay valid until
 * NNTensorBufferDestroy. */
int NNModelManagerDestroy(NNModelManager* manager);

/* Releases a tensor (null is ignored). */
int NNTensorBufferDestroy(NNTensorBuffer* tensor);

#ifdef __cplusplus
}
#endif
#endif
