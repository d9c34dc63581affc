#ifndef QUILEX_RUNTIME_DMV_LIBLOADER_H
#define QUILEX_RUNTIME_DMV_LIBLOADER_H
#include <cstdint>
#include <mutex>

#include "quilex/runtime/opencl_api.h"

/* The optional performance library "libdmv_be.so", shared by every OpenCL
 * loader of the process and counted by how many of them loaded it. Only its
 * command-queue constructor is used. */
typedef cl_command_queue (*DmvClCreateCommandQueueWithPropertiesFn)(cl_context context, cl_device_id device,
                                                                      const cl_queue_properties* properties,
                                                                      cl_int* errcodeRet);

class DmvLibLoader {
public:
    static DmvLibLoader& GetInstance();

    /* Opens the library on the first reference, or adds one. False only when
     * it cannot be opened; missing entry points stay null. */
    bool Load();
    /* Drops one reference; the last one closes the library. */
    bool UnLoad();
    /* True while at least one reference is held. */
    bool GetLoadStatus();

    DmvClCreateCommandQueueWithPropertiesFn dmvClCreateCommandQueueWithProperties = nullptr;
    void* dmvNpuVecCreateExecutor = nullptr;
    void* dmvNpuVecSetUserContextPerfmode = nullptr;

    DmvLibLoader(const DmvLibLoader&) = delete;
    DmvLibLoader& operator=(const DmvLibLoader&) = delete;

private:
    DmvLibLoader() = default;
    ~DmvLibLoader();

    std::mutex mutex_;
    int32_t refCount_ = 0;
    void* handle_ = nullptr;
};
#endif
