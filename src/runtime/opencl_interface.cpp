/*
 * Brings up, replaces and tears down the single process-wide OpenCL instance. InitOpencl loads the
 * library, picks the Qualcomm or general pair of engine and allocator by vendor name, builds the
 * kernels and reads the tuned work sizes; only then does it publish the new instance. The global
 * pointer is not locked here, so callers have to keep initialisation, use and destruction apart.
 */
#include "quilex/runtime/opencl_interface.h"

#include <fstream>
#include <new>
#include <sstream>
#include <vector>

#include "quilex/device_path.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/qualcomm_opencl.h"
#include "quilex/runtime/test.h"

const char* g_openclProfilerProp = "persist.vendor.debug.morva.opencl_profiler_switch";

namespace {
QRX::OpenCL* g_openclInstance = nullptr;
}

QRX::OpenCL* GetOpenCL()
{
    return g_openclInstance;
}

void DestroyOpencl()
{
    delete g_openclInstance;
    g_openclInstance = nullptr;
}

// On failure the global pointer is untouched, so an earlier instance stays in use.
bool InitOpencl(const zva_algo_mem_allocator_t* memAllocator, const std::string& programPath,
                const std::string& tuningPath)
{
    if (memAllocator == nullptr) {
        QX_LOGE("memAllocator is nullptr.");
        return false;
    }
    QRX::OpenCLLoader* loader = new (std::nothrow) QRX::OpenCLLoader();
    if (loader == nullptr) {
        QX_LOGE("Create opencl->loader fail.");
        return false;
    }
    if (!loader->Load()) {
        QX_LOGE("Load opencl.so fail.");
        delete loader;
        return false;
    }
    QRX::OpenCL* cl = nullptr;
    QRX::Allocator* allocator = nullptr;
    if (loader->GetVendorName() == "QUALCOMM") {
        cl = new (std::nothrow) QRX::QualCommOpenCL();
        allocator = new (std::nothrow) QRX::ZvQualCommAllocator();
    } else {
        cl = new (std::nothrow) QRX::OpenCL();
        allocator = new (std::nothrow) QRX::ZvAllocator();
    }
    if (cl == nullptr || allocator == nullptr) {
        if (cl == nullptr) {
            QX_LOGE("Create opencl fail.");
        } else {
            QX_LOGE("Create allocator fail.");
        }
        delete cl;
        delete allocator;
        delete loader;
        return false;
    }
    int flag = 0;
    GetDebugFlag(&flag, g_openclProfilerProp);
    // Only the value 1 turns profiling on; flag starts at 0 so that an unset property leaves it
    // off.
    bool profiling = (flag == 1);
    if (!cl->Init(loader, profiling)) {
        QX_LOGE("cl->Init fail.");
        delete allocator;
        delete cl;
        return false;
    }
    if (!cl->SetAllocator(allocator, memAllocator)) {
        QX_LOGE("SetAllocator fail.");
        delete allocator;
        delete cl;
        return false;
    }
    if (!cl->BuildCLFile(programPath)) {
        QX_LOGE("BuildCLFile fail.");
        // Once SetAllocator has succeeded, the allocator goes with cl and is no longer deleted
        // separately.
        delete cl;
        return false;
    }
    // Missing or malformed tuning data costs speed only, so it does not fail the initialisation.
    if (!ReadOptimizedLocalWorkSz(tuningPath, cl)) {
        QX_LOGW("ReadOptimizedLocalWorkSz is failed. Use default one, opencl kernels may run slowly.");
    }
    /* A previous instance is not leaked: it goes once the new one is up. */
    QRX::OpenCL* previous = g_openclInstance;
    g_openclInstance = cl;
    if (previous != nullptr && previous != cl) {
        QX_LOGW("an OpenCL instance existed; it is replaced");
        delete previous;
    }
    return true;
}

// Stops at the first bad line and returns false, but entries inserted from earlier lines stay in
// cl.
bool ReadOptimizedLocalWorkSz(const std::string& path, QRX::OpenCL* cl)
{
    std::ifstream file(QRX::DevicePath(path));
    if (!file.is_open() || cl == nullptr) {
        QX_LOGW("Warning: Open optimized config file is failed, opencl will run slowly.");
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty()) {
            continue;
        }
        /* Exactly one comma: a trailing one ("K, 4,") is as wrong as two. */
        const size_t comma = line.find(',');
        if (comma == std::string::npos || line.find(',', comma + 1) != std::string::npos) {
            QX_LOGW("config is invalid. file:%s", path.c_str());
            return false;
        }
        const std::string pieces[2] = {line.substr(0, comma), line.substr(comma + 1)};
        std::istringstream numbers(pieces[1]);
        std::vector<int> sizes;
        int value = 0;
        // The loop ends at the end of the text or at the first piece that is not a number, and eof
        // tells the two apart. "K, 4 2" gives {4, 2} and is accepted; "K, 4 x" stops before the
        // end and is rejected, as is "K," with no sizes.
        while (numbers >> value) {
            sizes.push_back(value);
        }
        /* The numbers end the line (only white space may follow). */
        if (sizes.empty() || sizes.size() > 3 || !numbers.eof()) {
            QX_LOGW("invalid config file %s", path.c_str());
            return false;
        }
        std::string text;
        for (int v : sizes) {
            text += " " + std::to_string(v);
        }
        QX_LOGV("kernel %s local sizes:%s", pieces[0].c_str(), text.c_str());
        if (!cl->InsertOpenCLProfiling2DInfo(pieces[0], sizes)) {
            QX_LOGW("InsertOpenCLProfiling2DInfo is failed. kernelName:%s", pieces[0].c_str());
            return false;
        }
    }
    return true;
}
