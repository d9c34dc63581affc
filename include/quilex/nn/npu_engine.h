#ifndef QUILEX_NN_NPU_ENGINE_H
#define QUILEX_NN_NPU_ENGINE_H
/* NPU engines: one model manager of the NN model runtime and the models
 * loaded into it. NpuEngine serves platform type 0, QualCommNpuEngine
 * platform type 1; GetNpuEngine makes the right one. The engines take no
 * lock: loading, unloading and destruction are serialised by their owner,
 * while runs and tensor creations may come from two threads at once. */
#include <semaphore.h>
#include <pthread.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nnx/nnx.h"
#include "quilex/runtime/zva_buffer.h"

/* One network and its tensors. Callers value-initialise it (every field
 * zero) before setting the fields they need. */
struct tagNetWorkParams {
    int32_t inHeight[3];   /* input heights: input 1, input 2, unused */
    int32_t inWidth[3];    /* input widths */
    int32_t inChannel[3];  /* input channel counts */
    int32_t outWidth;
    int32_t outHeight;
    int32_t outChannel;
    int32_t srcTensorNum;  /* number of input tensors */
    const char* modelName; /* model file name without extension */
    const char* modelPath; /* model directory, ending in "/" */
    int32_t patchType;     /* worker queue selector: 1 = NPU queue */
    std::string suffix;    /* model file extension without the dot */
    /* Tensors of a record handed to the worker thread. */
    NNTensorBuffer* inputTensors[2];
    NNTensorBuffer* outputTensor;
    NNTensorBuffer* spareTensor;
    int32_t mode;           /* shape selector of the multi-shape models */
    uint8_t managerFlag;    /* platform 0: copied into the manager configuration */
    uint8_t smallModel;     /* non-zero: "_small" is appended to the file name */
    uint8_t enableFp16;     /* platform 1: the manager's fp16 switch */
    int32_t userBufferType; /* platform 1: 1 = float user buffers */
};

class SynchThread;

class NpuEngine {
public:
    NpuEngine();
    virtual ~NpuEngine();

    /* Loads one model (creating the manager on first use): 0 or -991. */
    virtual int Initilize(tagNetWorkParams& params);
    /* Loads the two models of params[0] and params[1] in one call: 0 or -991. */
    virtual int Initilize2obj(tagNetWorkParams* params);
    /* Runs a model synchronously: 0, -995 (null tensor array) or -991. */
    virtual int RunModel(const char* modelName, NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs,
                         uint32_t outputNum);
    /* The same on the first loaded model; -991 when no model is loaded. */
    virtual int RunModel(NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs, uint32_t outputNum);
    /* A tensor of the shape, or null. */
    virtual NNTensorBuffer* CreateTensorBuffer(int batch, int channels, int height, int width, NNDataType type);
    /* Unloads every model (the manager stays): 0. */
    virtual int UnloadModel();

    /* Fills a model file description (name, path, framework tag, 1, frequency). */
    void SetModelDescriptionCAFFE(NNModelFileDesc& desc, const char* modelName, const char* filePath,
                                  NNFreqDef frequency);
    /* Input index to shape type: 0 and 1 map to themselves, others to 0. */
    int ConvertToShapeType(int index);

    int32_t workerError;           /* set by the worker thread on a failed run or wait */
    SynchThread* synchThread;      /* queues of the worker thread (never set by the library) */
    NNModelManager* modelManager;  /* created by the first load */
    std::vector<std::string> modelNames;
    zva_algo_mem_allocator_t memAllocator; /* copy of the host table taken at construction */

protected:
    /* Frequency of the default platform: 1 with the trim charger, else 4. */
    NNFreqDef DefaultFrequency();
};

class QualCommNpuEngine : public NpuEngine {
public:
    QualCommNpuEngine();
    ~QualCommNpuEngine() override;

    using NpuEngine::RunModel;
    int Initilize(tagNetWorkParams& params) override;
    int RunModel(NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs, uint32_t outputNum) override;
    NNTensorBuffer* CreateTensorBuffer(int batch, int channels, int height, int width, NNDataType type) override;

    /* Sends the five extension messages: 1 when all were accepted, else 0. */
    int SendExtMessage(int floatBuffers);
};

/* 0: NpuEngine, 1: QualCommNpuEngine, anything else: null (logged). */
NpuEngine* GetNpuEngine(int platformType);

/* Queues of the NPU worker thread. */
class SynchThread {
public:
    SynchThread();
    ~SynchThread();
    SynchThread(const SynchThread&) = delete;
    SynchThread& operator=(const SynchThread&) = delete;

    /* patchType 1 goes to the NPU queue, anything else to the second queue;
     * posts that queue's semaphore and returns sem_post's result. */
    int InputQueuePush(tagNetWorkParams* params);

    sem_t npuSem;
    sem_t cpuSem;
    sem_t outSem;
    pthread_mutex_t npuMutex;
    pthread_mutex_t cpuMutex;
    pthread_mutex_t outMutex;
    std::deque<tagNetWorkParams*> npuQueue;
    std::deque<tagNetWorkParams*> cpuQueue;
    std::deque<tagNetWorkParams*> outQueue;
};

/* Worker thread body (argument: the NpuEngine). Runs the records of the NPU
 * queue until the queue is found empty after a post or a run fails; returns
 * the text "SUCCESS" or "FAIL". */
void* ThreadForCallingNPU(void* engine);

/* Waits on the semaphore for up to 4 seconds: 0, or -994 on time-out. */
int CheckSemStatus(sem_t* sem);

#endif
