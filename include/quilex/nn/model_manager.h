#ifndef QUILEX_NN_MODEL_MANAGER_H
#define QUILEX_NN_MODEL_MANAGER_H
/* The per-shot model manager: owns the shot's NPU engine and the models
 * loaded into it, and loads and unloads them on task-runtime threads so that
 * loading overlaps other work. One owner thread calls the queue and wait
 * functions; the load and unload bodies run under the manager's lock. */
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quilex/nn/npu_engine.h"

namespace VQF {
template <class T>
class CTask;
}

class QuilexModelManager {
public:
    /* One model to load. */
    struct ModelDes {
        std::string modelName; /* model file name without extension */
        std::string modelPath; /* model directory, ending in "/" */
        std::string suffix;    /* file extension without the dot */
        int32_t kind = 0;      /* 0: half-float model, non-zero: float user buffers */
    };

    QuilexModelManager() = default;
    QuilexModelManager(const QuilexModelManager&) = delete;
    QuilexModelManager& operator=(const QuilexModelManager&) = delete;
    /* Waits for the queued tasks, unloads the models and deletes the engine. */
    ~QuilexModelManager();

    /* Queues a load of the list: 0, or -1000 when the task cannot be made. */
    int ModelInitAsync(const std::vector<ModelDes>& list);
    /* Queues an unload: 0, or -1000. */
    int ModelUnitAsync();
    /* Waits for the queued tasks; returns the status of the last load or unload. */
    int WaitForAsyncTask();
    /* The same work on the calling thread. */
    int ModelInitSync(const std::vector<ModelDes>& list);
    int ModelUnitSync();
    /* The shot's engine (null before the first load). */
    NpuEngine* GetNpuEnginePtr();

    /* The load and the unload themselves (they set lastResult). */
    void ModelInit();
    void ModelUinit();

    NpuEngine* npuEngine = nullptr;
    std::shared_ptr<VQF::CTask<void>> modelInitTask;
    std::shared_ptr<VQF::CTask<void>> modelunInitTask;
    std::vector<ModelDes> modelList;
    int32_t lastResult = 0;
    bool intThreadRunning = false;
    bool uinitThreadRunning = false;
    std::mutex lock;
};

/* Task bodies: ModelInit and ModelUinit on the manager. */
void ModelInitAsyncTask(QuilexModelManager* manager);
void ModelUnitAsyncTask(QuilexModelManager* manager);

#endif
