/*
 * Puts the NPU model library behind an engine class that loads model files, makes tensor buffers
 * and runs models, and adds a worker that runs queued records on its own thread. GetNpuEngine
 * picks the base class or its subclass. The methods share modelManager, created on first need and
 * kept until the destructor, and modelNames, whose first entry is the model used by a run without
 * a name. A queued record goes through InputQueuePush to npuQueue, ThreadForCallingNPU runs it,
 * and HandToOutput passes it to outQueue; each queue has a mutex for its content and a semaphore
 * to wake its reader.
 */
#include "quilex/nn/npu_engine.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "nn/nn_timing.h"
#include "quilex/device_path.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/trim_charger.h"
#include "quilex/status.h"

namespace {

constexpr int32_t kRunTimeoutMs = 1000;
constexpr uint32_t kExtBufferModeFloat = NN_BUFFER_MODE_FLOAT_USER;

/* modelPath + modelName + ("_small") + "." + suffix, as the file the
 * device path names (under the host build's sysroot). */
std::string ModelFilePath(const tagNetWorkParams& p)
{
    // No separator is added, so modelPath has to end with one: "models/" and "face" with
    // smallModel 1 and suffix "bin" give "models/face_small.bin", which then goes through
    // DevicePath.
    std::string path = p.modelPath;
    path += p.modelName;
    if (p.smallModel != 0) {
        path += "_small";
    }
    path += ".";
    path += p.suffix;
    return QRX::DevicePath(path);
}

// Both pointers are turned into std::string during a load, which is undefined for null, so each
// load checks this first.
bool ParamsUsable(const tagNetWorkParams& p)
{
    return p.modelName != nullptr && p.modelPath != nullptr;
}

void CopyAllocator(NpuManagerConfig& cfg, const zva_algo_mem_allocator_t& table)
{
    (void)memcpy_s(cfg.memAllocator, sizeof(cfg.memAllocator), &table, sizeof(table));
}

/* The single-core manager of the first engine, over a copy of the host
 * allocator table. */
NpuManagerConfig KovaManagerConfig(const zva_algo_mem_allocator_t& table)
{
    NpuManagerConfig cfg{};
    CopyAllocator(cfg, table);
    cfg.bufferMode = 1;
    cfg.coreCount = 1;
    cfg.engineTag = NN_ENGINE_TAG_KOVA;
    return cfg;
}

}  // namespace

// CopyAllocator drops the result of memcpy_s, so a size mismatch has to be caught here at compile
// time.
static_assert(sizeof(zva_algo_mem_allocator_t) == sizeof(NpuManagerConfig::memAllocator),
              "the manager configuration holds a copy of the host allocator table");

// The host table is copied by value; without one, memAllocator keeps its value-initialised state.
NpuEngine::NpuEngine() : workerError(0), synchThread(nullptr), modelManager(nullptr), memAllocator()
{
    const zva_algo_mem_allocator_t* table = GetMemAllocator();
    if (table != nullptr) {
        memAllocator = *table;
    }
}

NpuEngine::~NpuEngine()
{
    if (modelManager != nullptr) {
        (void)NNModelUnload(modelManager);
        (void)NNModelManagerDestroy(modelManager);
        modelManager = nullptr;
    }
}

NNFreqDef NpuEngine::DefaultFrequency()
{
    // Read at each load that asks for the default, so a change of the flag affects only models
    // loaded later.
    bool trim = TrimCharger::GetTrimChargerFlag();
    NNFreqDef freq = trim ? NN_FREQ_LOW : NN_FREQ_TURBO;
    QX_LOGD("isTrimCharger:%s nnFreq:%d", trim ? "true" : "false", static_cast<int>(freq));
    return freq;
}

// The descriptor stores the two pointers and copies no text, so modelName and filePath must stay
// alive until the load call has returned.
void NpuEngine::SetModelDescriptionCAFFE(NNModelFileDesc& desc, const char* modelName, const char* filePath,
                                         NNFreqDef frequency)
{
    (void)memset_s(&desc, sizeof(desc), 0, sizeof(desc));
    desc.modelName = modelName;
    desc.filePath = filePath;
    desc.framework = NN_FRAMEWORK_CAFE;
    desc.modelCount = 1;
    desc.frequency = frequency;
}

// Unsupported values fall back to 0: 5 is logged and returns 0, which the caller cannot tell from
// a valid index 0.
int NpuEngine::ConvertToShapeType(int index)
{
    if (index == 0 || index == 1) {
        return index;
    }
    QX_LOGE("Input index:%d is not supported.", index);
    return 0;
}

int NpuEngine::Initilize(tagNetWorkParams& params)
{
    QX_LOGI("modelManager:%p", static_cast<void*>(modelManager));
    if (!ParamsUsable(params)) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    if (modelManager == nullptr) {
        NpuManagerConfig cfg = KovaManagerConfig(memAllocator);
        cfg.managerFlag = params.managerFlag;
        modelManager = NNModelManagerCreateWithConfig(&cfg);
        if (modelManager == nullptr) {
            QX_LOGE("Create manager fail.");
            return QX_ERR_NPU_MANAGER;
        }
        QX_LOGI("modelManager:%p", static_cast<void*>(modelManager));
    }
    modelNames.emplace_back(params.modelName);
    std::string path = ModelFilePath(params);
    QX_LOGD("NPU model Path: %s", path.c_str());
    NNFreqDef freq = DefaultFrequency();

    NNModelFileDesc desc;
    SetModelDescriptionCAFFE(desc, params.modelName, path.c_str(), freq);
    double start = QXNN::NowMs();
    std::string name = params.modelName;
    // These two models load with a shape count chosen by mode. The first takes 2 for mode 7,
    // otherwise 3. The high one takes 3 for modes 7 and 8, 2 for modes 0 and 1, otherwise 1. Mode
    // 5 therefore gives 3 for the first and 1 for the second.
    if (name == "morva_uni_net_mulshape" || name == "morva_uni_net_high_mulshape") {
        uint32_t shapes;
        if (name == "morva_uni_net_mulshape") {
            shapes = params.mode == 7 ? 2 : 3;
        } else if (params.mode == 7 || params.mode == 8) {
            shapes = 3;
        } else if (params.mode == 0 || params.mode == 1) {
            shapes = 2;
        } else {
            shapes = 1;
        }
        QX_LOGD("mode:%d", params.mode);
        int ret = NNModelLoadMultiShapeFromDescription(modelManager, &desc, shapes);
        if (ret != 0) {
            return QX_ERR_NPU_MANAGER;
        }
        QX_NN_LOG_TIME("NNModelLoadMultiShapeFromDescription", start);
        return QX_SUCCESS;
    }
    int ret = NNModelLoadFromFiles(modelManager, &desc, 1);
    if (ret != 0) {
        QX_LOGE("%s LoadFromFiles Fail! ret=%d, \n", "Initilize", ret);
        return QX_ERR_NPU_MANAGER;
    }
    QX_NN_LOG_TIME("NNModelLoadFromFiles", start);
    return QX_SUCCESS;
}

// params must point to two records, and both are checked before anything is created or recorded.
// The pair loads in a single library call, and on an engine with no names yet params[0] becomes
// the default model for RunModel.
int NpuEngine::Initilize2obj(tagNetWorkParams* params)
{
    QX_LOGD("modelManager:%p", static_cast<void*>(modelManager));
    if (params == nullptr || !ParamsUsable(params[0]) || !ParamsUsable(params[1])) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    if (modelManager == nullptr) {
        NpuManagerConfig cfg = KovaManagerConfig(memAllocator);
        modelManager = NNModelManagerCreateWithConfig(&cfg);
        if (modelManager == nullptr) {
            QX_LOGE("Create manager fail.");
            return QX_ERR_NPU_MANAGER;
        }
        QX_LOGD("modelManager:%p", static_cast<void*>(modelManager));
    }
    modelNames.emplace_back(params[0].modelName);
    modelNames.emplace_back(params[1].modelName);
    std::string path0 = ModelFilePath(params[0]);
    std::string path1 = ModelFilePath(params[1]);
    QX_LOGD("NPU model Path: %s ptrModelPath0:%s", path1.c_str(), path0.c_str());
    NNFreqDef freq = DefaultFrequency();

    NNModelFileDesc desc[2];
    SetModelDescriptionCAFFE(desc[0], params[0].modelName, path0.c_str(), freq);
    SetModelDescriptionCAFFE(desc[1], params[1].modelName, path1.c_str(), freq);
    double start = QXNN::NowMs();
    int ret = NNModelLoadFromFiles(modelManager, desc, 2);
    if (ret != 0) {
        QX_LOGE("%s LoadFromFiles Fail! ret=%d, \n", "Initilize2obj", ret);
        return QX_ERR_NPU_MANAGER;
    }
    QX_NN_LOG_TIME("NNModelLoadFromFiles", start);
    return QX_SUCCESS;
}

int NpuEngine::RunModel(const char* modelName, NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs,
                        uint32_t outputNum)
{
    if (inputs == nullptr || outputs == nullptr) {
        QX_LOGE("Input null tensor.");
        return QX_ERR_PARAM;
    }
    int ret = NNModelRun(modelManager, modelName, inputs, inputNum, outputs, outputNum, kRunTimeoutMs);
    if (ret != 0) {
        QX_LOGE("Morva::RunModel fail: errcode: %d", ret);
        return QX_ERR_NPU_MANAGER;
    }
    return QX_SUCCESS;
}

int NpuEngine::RunModel(NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs, uint32_t outputNum)
{
    if (inputs == nullptr || outputs == nullptr) {
        QX_LOGE("Input null tensor.");
        return QX_ERR_PARAM;
    }
    if (modelNames.empty()) {
        /* Nothing is loaded (a run after UnloadModel): there is no first model. */
        QX_LOGE("No model is loaded.");
        return QX_ERR_NPU_MANAGER;
    }
    return NpuEngine::RunModel(modelNames.front().c_str(), inputs, inputNum, outputs, outputNum);
}

NNTensorBuffer* NpuEngine::CreateTensorBuffer(int batch, int channels, int height, int width, NNDataType type)
{
    if (modelManager == nullptr) {
        QX_LOGE("modelManager:%p is nullptr", static_cast<void*>(modelManager));
        return nullptr;
    }
    NpuTensorConfig cfg{};
    cfg.batch = batch;
    cfg.channel = channels;
    cfg.width = width;
    cfg.height = height;
    cfg.dataType = type;
    return NNTensorBufferCreateWithConfig(modelManager, &cfg);
}

// The manager survives, so a later load or tensor request reuses it. The library's result is
// ignored and the call returns QX_SUCCESS regardless; clearing modelNames makes a run without a
// name fail until names are recorded again.
int NpuEngine::UnloadModel()
{
    if (modelManager != nullptr) {
        (void)NNModelUnload(modelManager);
    }
    modelNames.clear();
    return QX_SUCCESS;
}

QualCommNpuEngine::QualCommNpuEngine() = default;

QualCommNpuEngine::~QualCommNpuEngine() = default;

// Returns 1 on success and 0 on failure, the reverse of the status codes used by the load and run
// methods. It is sent right after a manager is created and stops at the first setting refused,
// leaving the later ones unsent; both callers go on regardless.
int QualCommNpuEngine::SendExtMessage(int floatBuffers)
{
    struct Message {
        const char* key;
        const char* value;
        const char* failure;
    };
    const Message messages[] = {
        {"peakMemorySize", "36700160", "failed to set peakMemorySize"},
        {"useIonBuffer", "", "failed to set useIonBuffer"},
        {"userBufferType", floatBuffers == 1 ? "USERBUFFER_FLOAT" : "USERBUFFER_TF16", "failed to set userBufferType"},
        {"stepEquivalentTo0", "0", "failed to set stepEquivalentTo0"},
        {"quantizedStepSize", "0.000015259022", "failed to set quantizedStepSize"},
    };
    for (const Message& m : messages) {
        if (NNSendExtMessage(modelManager, m.key, "%s", m.value) != 0) {
            QX_LOGE("%s", m.failure);
            return 0;
        }
    }
    return 1;
}

int QualCommNpuEngine::Initilize(tagNetWorkParams& params)
{
    QX_LOGV("modelManager:%p", static_cast<void*>(modelManager));
    double start = QXNN::NowMs();
    if (!ParamsUsable(params)) {
        QX_LOGE("Input params is invalid.");
        return QX_ERR_PARAM;
    }
    // The first load, or an earlier CreateTensorBuffer, fixes these settings; later models use the
    // same manager whatever their own suffix or buffer type.
    if (modelManager == nullptr) {
        bool ms = params.suffix == "ms";
        NpuManagerConfig cfg{};
        CopyAllocator(cfg, memAllocator);
        // userBufferType 1 wins over the suffix: with 1 and "ms" the mode is the float one, though
        // msFormat is still 1. With 0, "ms" gives NN_BUFFER_MODE_MS and "bin" gives
        // NN_BUFFER_MODE_ION.
        cfg.bufferMode = params.userBufferType == 1 ? kExtBufferModeFloat : (ms ? NN_BUFFER_MODE_MS : NN_BUFFER_MODE_ION);
        cfg.engineTag = NN_ENGINE_TAG_NNX;
        cfg.msFormat = ms ? 1 : 0;
        cfg.enableFp16 = params.enableFp16;
        cfg.mallocFn = MallocAlign;
        cfg.freeFn = FreeAlign;
        QX_LOGD("config.enableFp16:%d", cfg.enableFp16);
        modelManager = NNModelManagerCreateWithConfig(&cfg);
        if (modelManager == nullptr) {
            QX_LOGE("Create manager fail.");
            return QX_ERR_NPU_MANAGER;
        }
        (void)SendExtMessage(params.userBufferType);
        QX_LOGD("modelManager:%p", static_cast<void*>(modelManager));
    }
    QX_NN_LOG_TIME("NNModelManagerCreateWithConfig", start);

    modelNames.emplace_back(params.modelName);
    std::string path = ModelFilePath(params);
    QX_LOGD("NPU model Path: %s", path.c_str());
    NNModelFileDesc desc;
    SetModelDescriptionCAFFE(desc, params.modelName, path.c_str(), NN_FREQ_TURBO);
    start = QXNN::NowMs();
    int ret = NNModelLoadFromFiles(modelManager, &desc, 1);
    if (ret != 0) {
        QX_LOGE("%s LoadFromFiles Fail! ret=%d, \n", "Initilize", ret);
        return QX_ERR_NPU_MANAGER;
    }
    QX_NN_LOG_TIME("NNModelLoadFromFiles", start);
    return QX_SUCCESS;
}

int QualCommNpuEngine::RunModel(NNTensorBuffer** inputs, uint32_t inputNum, NNTensorBuffer** outputs,
                                uint32_t outputNum)
{
    return NpuEngine::RunModel(inputs, inputNum, outputs, outputNum);
}

// Unlike the base class, which returns null without a manager, this creates one, so tensors can be
// made before the first load. A later Initilize then finds that manager and skips its own
// configuration. NN_DATA_FP32 sets enableFp16 and selects the float user buffer; other types do
// neither.
NNTensorBuffer* QualCommNpuEngine::CreateTensorBuffer(int batch, int channels, int height, int width, NNDataType type)
{
    if (modelManager == nullptr) {
        NpuManagerConfig cfg{};
        cfg.bufferMode = NN_BUFFER_MODE_MS;
        cfg.engineTag = NN_ENGINE_TAG_NNX;
        cfg.msFormat = 1;
        cfg.enableFp16 = type == NN_DATA_FP32 ? 1 : 0;
        cfg.mallocFn = MallocAlign;
        cfg.freeFn = FreeAlign;
        modelManager = NNModelManagerCreateWithConfig(&cfg);
        if (modelManager == nullptr) {
            QX_LOGE("Create manager fail.");
            return nullptr;
        }
        (void)SendExtMessage(type == NN_DATA_FP32 ? 1 : 0);
        QX_LOGI("modelManager:%p", static_cast<void*>(modelManager));
    }
    NpuTensorConfig cfg{};
    cfg.batch = batch;
    cfg.channel = channels;
    cfg.width = width;
    cfg.height = height;
    cfg.dataType = type;
    cfg.layout = NN_LAYOUT_NHWC;
    return NNTensorBufferCreateWithConfig(modelManager, &cfg);
}

// The caller owns the engine and deletes it. Null means an unknown platform type or a failed
// allocation; only the log tells which.
NpuEngine* GetNpuEngine(int platformType)
{
    NpuEngine* engine = nullptr;
    if (platformType == 0) {
        engine = new (std::nothrow) NpuEngine();
    } else if (platformType == 1) {
        engine = new (std::nothrow) QualCommNpuEngine();
    } else {
        QX_LOGE("Platform type(%d) is invalid.", platformType);
        return nullptr;
    }
    if (engine == nullptr) {
        QX_LOGE("malloc for npu engine fail.");
    }
    return engine;
}

/* ---- NPU worker-queue facility ---- */

SynchThread::SynchThread()
{
    (void)sem_init(&npuSem, 0, 0);
    (void)sem_init(&cpuSem, 0, 0);
    (void)sem_init(&outSem, 0, 0);
    (void)pthread_mutex_init(&npuMutex, nullptr);
    (void)pthread_mutex_init(&cpuMutex, nullptr);
    (void)pthread_mutex_init(&outMutex, nullptr);
}

// No thread may still wait on the semaphores or hold the mutexes. The queues hold raw pointers, so
// leftover records are not freed.
SynchThread::~SynchThread()
{
    (void)sem_destroy(&npuSem);
    (void)sem_destroy(&cpuSem);
    (void)sem_destroy(&outSem);
    (void)pthread_mutex_destroy(&npuMutex);
    (void)pthread_mutex_destroy(&cpuMutex);
    (void)pthread_mutex_destroy(&outMutex);
}

// patchType 1 goes to the NPU queue, everything else to the CPU queue, including a null record.
// Only the pointer is queued, so the record must stay alive until its last reader is done. The
// push comes before the post, so a woken reader finds it. Returns the result of sem_post, 0 or -1.
int SynchThread::InputQueuePush(tagNetWorkParams* params)
{
    if (params != nullptr && params->patchType == 1) {
        pthread_mutex_lock(&npuMutex);
        npuQueue.push_back(params);
        pthread_mutex_unlock(&npuMutex);
        return sem_post(&npuSem);
    }
    pthread_mutex_lock(&cpuMutex);
    cpuQueue.push_back(params);
    pthread_mutex_unlock(&cpuMutex);
    return sem_post(&cpuSem);
}

int CheckSemStatus(sem_t* sem)
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_REALTIME, &ts);
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so a retry after a signal keeps the
    // same deadline: interrupted after 3 seconds, it waits 1 more.
    ts.tv_sec += 4;
    int ret;
    do {
        ret = sem_timedwait(sem, &ts);
    } while (ret != 0 && errno == EINTR);
    if (ret != 0) {
        int value = 0;
        (void)sem_getvalue(sem, &value);
        QX_LOGE("sem_timedwait error, pthread will return, semvalue = %d\n", value);
        return QX_ERR_TENSOR;
    }
    return QX_SUCCESS;
}

namespace {

void HandToOutput(SynchThread* s, tagNetWorkParams* p)
{
    pthread_mutex_lock(&s->outMutex);
    s->outQueue.push_back(p);
    pthread_mutex_unlock(&s->outMutex);
    (void)sem_post(&s->outSem);
}

}  // namespace

// Thread entry point; arg is an engine whose synchThread is already set. It serves npuQueue until
// a stop post, a timeout or an error, and returns a static string that stays valid after the
// thread ends.
void* ThreadForCallingNPU(void* arg)
{
    static char kFail[] = "FAIL";
    static char kSuccess[] = "SUCCESS";
    QX_LOGD("Enter %s\n", __FUNCTION__);
    NpuEngine* engine = static_cast<NpuEngine*>(arg);
    if (engine == nullptr || engine->synchThread == nullptr) {
        QX_LOGE("npu thread param pointer is NULL");
        return kFail;
    }
    SynchThread* s = engine->synchThread;
    double idleStart = QXNN::NowMs();
    for (;;) {
        int semRet = CheckSemStatus(&s->npuSem);
        if (semRet != 0) {
            QX_LOGE(" SEM_WAIT overtime, sem_ret = %d", semRet);
            // The post that follows has no record behind it: it wakes a thread waiting on outSem,
            // which would otherwise wait for a result that this worker will not deliver.
            engine->workerError = 1;
            (void)sem_post(&s->outSem);
            break;
        }
        pthread_mutex_lock(&s->npuMutex);
        // A post with no record is the stop signal. Queued records go first: after two records and
        // one bare post, the third wait finds the queue empty and ends the loop.
        if (s->npuQueue.empty()) {
            pthread_mutex_unlock(&s->npuMutex);
            QX_LOGD("NPU task stop.");
            break;
        }
        tagNetWorkParams* p = s->npuQueue.front();
        // The record stays at the front and npuSem is posted again, which gives back the count
        // this wait took.
        if (p == nullptr || p->patchType != 1) {
            size_t n = s->npuQueue.size();
            pthread_mutex_unlock(&s->npuMutex);
            (void)sem_post(&s->npuSem);
            QX_LOGE("Input patch type error.%lu", static_cast<unsigned long>(n));
            engine->workerError = 1;
            break;
        }
        s->npuQueue.pop_front();
        pthread_mutex_unlock(&s->npuMutex);
        QX_NN_LOG_TIME("__NPU_IDLE_TIME", idleStart);
        QX_LOGD("ptrParams->srcTensorNum:%d", p->srcTensorNum);
        double runStart = QXNN::NowMs();
        int ret = QX_ERR_PARAM; /* a record holds at most two input tensors */
        // With a count such as 3 the run is skipped and ret stays QX_ERR_PARAM, which takes the
        // failure path below.
        if (p->srcTensorNum >= 0 && p->srcTensorNum <= 2) {
            ret = engine->RunModel(p->inputTensors, static_cast<uint32_t>(p->srcTensorNum), &p->outputTensor, 1);
        }
        QX_NN_LOG_TIME("__NPU_RUN", runStart);
        if (ret != 0) {
            QX_LOGE("RunModel in func %s return error, ret = %d", __FUNCTION__, ret);
            engine->workerError = 1;
            // A failed record is handed over too, so the output side gets it back; workerError is
            // set before the hand-over so that a reader woken by it can see the failure.
            HandToOutput(s, p);
            break;
        }
        HandToOutput(s, p);
        idleStart = QXNN::NowMs();
    }
    QX_LOGD("Exit %s\n", __FUNCTION__);
    return engine->workerError != 0 ? kFail : kSuccess;
}
