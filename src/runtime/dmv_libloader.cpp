/*
 * Keeps one process-wide, reference-counted handle to the performance library and the function
 * pointers looked up in it. The first Load opens the library and fills the pointers, later ones
 * only raise the count. Each UnLoad lowers the count, and the last one clears the pointers before
 * closing the handle. The mutex guards the count, so Load and UnLoad calls must be paired.
 */
#include "quilex/runtime/dmv_libloader.h"

#include <dlfcn.h>

#include <string>

#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"

namespace {
/* The performance library is looked up by its bare name on the device; a host
 * build finds it in the sysroot's platform folder. */
std::string DmvLibraryPath()
{
#if defined(QUILEX_HOST_BUILD)
    return QRX::DevicePath("/vendor/lib64/libdmv_be.so");
#else
    return "libdmv_be.so";
#endif
}

const char* DlErrorText()
{
    // dlerror returns null when no error is pending, and null must not reach a %s.
    const char* text = dlerror();
    return (text != nullptr) ? text : "";
}
}  // namespace

DmvLibLoader& DmvLibLoader::GetInstance()
{
    static DmvLibLoader instance;
    return instance;
}

DmvLibLoader::~DmvLibLoader()
{
    if (refCount_ > 0) {
        QX_LOGE("The resource is not released and is about to be forcibly released!");
        // A count of 1 makes UnLoad take its closing branch at once, however many loads are
        // outstanding.
        refCount_ = 1;
        UnLoad();
    }
}

bool DmvLibLoader::Load()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (refCount_ >= 1) {
        ++refCount_;
        return true;
    }
    void* handle = dlopen(DmvLibraryPath().c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        QX_LOGE("dlopen is failed. dlerror:%s", DlErrorText());
        return false;
    }
    handle_ = handle;
    struct Entry {
        const char* name;
        void** slot;
    };
    void* queueCtor = nullptr;
    const Entry entries[] = {
        {"DmvClCreateCommandQueueWithProperties", &queueCtor},
        {"DmvNpuVecCreateExecutor", &dmvNpuVecCreateExecutor},
        {"DmvNpuVecSetUserContextPerfmode", &dmvNpuVecSetUserContextPerfmode},
    };
    for (const Entry& e : entries) {
        // Clears an older error, so that the text logged below belongs to this lookup.
        dlerror();
        *e.slot = dlsym(handle_, e.name);
        // A missing symbol is only logged: Load still succeeds and that pointer stays null, so
        // callers must test a pointer before calling it.
        if (*e.slot == nullptr) {
            QX_LOGE("dlsym %s is failed. dlerror:%s", e.name, DlErrorText());
        }
    }
    dmvClCreateCommandQueueWithProperties = reinterpret_cast<DmvClCreateCommandQueueWithPropertiesFn>(queueCtor);
    refCount_ = 1;
    return true;
}

bool DmvLibLoader::UnLoad()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (refCount_ <= 0) {
        return true;
    }
    if (refCount_ > 1) {
        --refCount_;
        return true;
    }
    dmvClCreateCommandQueueWithProperties = nullptr;
    dmvNpuVecCreateExecutor = nullptr;
    dmvNpuVecSetUserContextPerfmode = nullptr;
    if (handle_ != nullptr) {
        if (dlclose(handle_) != 0) {
            QX_LOGE("dlclose is failed. dlerror:%s", DlErrorText());
            return false;
        }
        handle_ = nullptr;
    }
    refCount_ = 0;
    return true;
}

bool DmvLibLoader::GetLoadStatus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refCount_ > 0;
}
