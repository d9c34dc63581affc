/*
 * Loads and unloads a list of neural-network models on a single engine, in the caller's thread or
 * as a session task. Both routes end in ModelInit or ModelUinit, which hold lock for their whole
 * run and leave their outcome in lastResult. The asynchronous calls report only whether a task
 * could be made, so the result of the work itself comes from WaitForAsyncTask. The first load
 * creates the engine; an unload keeps it, and the destructor deletes it.
 */
#include "quilex/nn/model_manager.h"

#include <functional>
#include <new>

#include "nn/nn_timing.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/platform_info.h"
#include "quilex/runtime/session.h"
#include "quilex/status.h"

namespace {

/* A task of the process-wide session running body, or null. */
std::shared_ptr<VQF::CTask<void>> MakeTask(std::function<void()> body)
{
    std::shared_ptr<VQF::ISession>& session = GetMySession();
    if (!session) {
        return nullptr;
    }
    return std::shared_ptr<VQF::CTask<void>>(new (std::nothrow) VQF::CTask<void>(session, std::move(body)));
}

}  // namespace

void ModelInitAsyncTask(QuilexModelManager* manager)
{
    manager->ModelInit();
}

void ModelUnitAsyncTask(QuilexModelManager* manager)
{
    manager->ModelUinit();
}

// The tasks hold a raw this pointer, so both must finish before any member goes. The unload runs
// while npuEngine still exists, and the list is cleared again because ModelUinit returns early on
// a failed unload.
QuilexModelManager::~QuilexModelManager()
{
    (void)WaitForAsyncTask();
    ModelUinit();
    modelList.clear();
    modelInitTask.reset();
    modelunInitTask.reset();
    delete npuEngine;
    npuEngine = nullptr;
}

int QuilexModelManager::ModelInitAsync(const std::vector<ModelDes>& list)
{
    {
        /* A load of an earlier request may still read the list. */
        std::lock_guard<std::mutex> guard(lock);
        modelList = list;
    }
    modelInitTask = MakeTask([this] { ModelInitAsyncTask(this); });
    if (!modelInitTask) {
        QX_LOGE("ModelInitTask Init is failed.");
        return QX_ERR_ALLOC;
    }
    modelInitTask->Submit();
    // Means submitted and not yet waited for; the task itself does not clear it.
    intThreadRunning = true;
    return QX_SUCCESS;
}

int QuilexModelManager::ModelUnitAsync()
{
    modelunInitTask = MakeTask([this] { ModelUnitAsyncTask(this); });
    if (!modelunInitTask) {
        QX_LOGE("modelunInitTask Init is failed.");
        return QX_ERR_ALLOC;
    }
    modelunInitTask->Submit();
    uinitThreadRunning = true;
    return QX_SUCCESS;
}

int QuilexModelManager::WaitForAsyncTask()
{
    QX_LOGV("intThreadRunning:%s uinitThreadRunning:%s", intThreadRunning ? "true" : "false",
            uinitThreadRunning ? "true" : "false");
    if (modelInitTask && intThreadRunning) {
        modelInitTask->WaitFinish();
        intThreadRunning = false;
    }
    if (modelunInitTask && uinitThreadRunning) {
        modelunInitTask->WaitFinish();
        uinitThreadRunning = false;
    }
    // Taken only after the waits: the tasks need this mutex in ModelInit and ModelUinit, so
    // waiting with it held would deadlock.
    std::lock_guard<std::mutex> guard(lock);
    return lastResult;
}

int QuilexModelManager::ModelInitSync(const std::vector<ModelDes>& list)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        modelList = list;
    }
    ModelInit();
    std::lock_guard<std::mutex> guard(lock);
    return lastResult;
}

int QuilexModelManager::ModelUnitSync()
{
    ModelUinit();
    std::lock_guard<std::mutex> guard(lock);
    return lastResult;
}

NpuEngine* QuilexModelManager::GetNpuEnginePtr()
{
    std::lock_guard<std::mutex> guard(lock);
    return npuEngine;
}

void QuilexModelManager::ModelInit()
{
    std::lock_guard<std::mutex> guard(lock);
    double start = QXNN::NowMs();
    int platform = static_cast<int>(GetPlatformType());
    if (npuEngine == nullptr) {
        npuEngine = GetNpuEngine(platform);
        if (npuEngine == nullptr) {
            QX_LOGE("Create npu engine fail.");
            lastResult = QX_ERR_ALLOC;
            return;
        }
    }
    QX_LOGD("modelList.size : %d", static_cast<int>(modelList.size()));
    // Platform 0 loads exactly two models in one call; with one or three, or on another platform,
    // they load one at a time below.
    if (platform == 0 && modelList.size() == 2) {
        tagNetWorkParams params[2] = {};
        for (size_t i = 0; i < 2; ++i) {
            // Borrowed pointers into modelList, valid because lock stays held through the call.
            params[i].modelName = modelList[i].modelName.c_str();
            params[i].modelPath = modelList[i].modelPath.c_str();
            params[i].suffix = modelList[i].suffix;
            QX_LOGD("modelName:%s modelPath:%s", params[i].modelName, params[i].modelPath);
        }
        lastResult = npuEngine->Initilize2obj(params);
        if (lastResult != 0) {
            QX_LOGE("Initilize is failed. retVal:%d", lastResult);
        } else {
            QX_NN_LOG_TIME("__npuEngineInit", start);
        }
        return;
    }
    for (const ModelDes& model : modelList) {
        tagNetWorkParams params{};
        params.modelName = model.modelName.c_str();
        params.modelPath = model.modelPath.c_str();
        params.suffix = model.suffix;
        // Kind 0 gives enableFp16 1 and userBufferType 0; any other kind, say 2, gives 0 and 1.
        params.enableFp16 = model.kind == 0 ? 1 : 0;
        params.userBufferType = model.kind != 0 ? 1 : 0;
        QX_LOGD("modelName:%s modelPath:%s", params.modelName, params.modelPath);
        lastResult = npuEngine->Initilize(params);
        if (lastResult != 0) {
            QX_LOGE("Initilize is failed. retVal:%d", lastResult);
            // The first failure ends the loop: if the second of three models fails, the first is
            // not unloaded here and the third is not tried.
            return;
        }
        // start is taken once, so the logged time runs from the beginning of ModelInit and
        // includes the models loaded before this one.
        QX_NN_LOG_TIME("__npuEngineInit", start);
    }
}

void QuilexModelManager::ModelUinit()
{
    std::lock_guard<std::mutex> guard(lock);
    double start = QXNN::NowMs();
    if (npuEngine != nullptr) {
        lastResult = npuEngine->UnloadModel();
        if (lastResult != 0) {
            QX_LOGE("UnloadModel is failed. ret:%d", lastResult);
            return;
        }
    }
    modelList.clear();
    QX_NN_LOG_TIME("__unloadModel", start);
}
