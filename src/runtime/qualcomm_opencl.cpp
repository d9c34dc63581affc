/*
 * Brings up an OpenCL runtime with Qualcomm context hints and answers cache requests for coherent
 * memory. Init must succeed before the rest is of use; it runs under a mutex and builds loader,
 * device, context and queue in that order. Work size, build and profiling calls pass straight to
 * the OpenCL base, while most cache calls just report success.
 */
#include "quilex/runtime/qualcomm_opencl.h"

#include "quilex/runtime/logger.h"

namespace QRX {

// The first failing step returns false and leaves initialised unset, so a later call can try
// again. Once it is set, further calls return true and ignore both arguments.
bool QualCommOpenCL::Init(OpenCLLoader* newLoader, bool enableProfiling)
{
    std::lock_guard<std::mutex> lock(initMutex);
    if (initialised) {
        return true;
    }
    if (newLoader == nullptr) {
        Logger::E("QUILEX_AP", "The input loader is nullptr.");
        return false;
    }
    // loader takes ownership of the pointer. Resetting it to the pointer it already holds would
    // delete the object still in use, which matters when a failed Init is retried with the same
    // loader.
    if (newLoader != loader.get()) {
        loader.reset(newLoader);
    }
    if (!loader->Load()) {
        Logger::E("QUILEX_AP", "%s, failed to load QualCommOpenCL library", __FUNCTION__);
        return false;
    }
    cl_platform_id platform = nullptr;
    if (!SelectDevice(__FUNCTION__, false, &platform)) {
        return false;
    }
    // The list holds name and value pairs and must end with 0.
    const cl_context_properties properties[] = {CL_CONTEXT_PERF_HINT_QCOM, CL_PERF_HINT_HIGH_QCOM,
                                                CL_CONTEXT_PRIORITY_HINT_QCOM, CL_PRIORITY_HINT_LOW_QCOM, 0};
    if (!CreateContext(__FUNCTION__, properties)) {
        return false;
    }
    profiling = enableProfiling;
    if (!CreateQueue(__FUNCTION__, false)) {
        return false;
    }
    initialised = true;
    return true;
}

bool QualCommOpenCL::GetLocalWorkSizes(const size_t* globalWorkSizes, size_t* localWorkSizes, size_t workDim,
                                       size_t fixedDim)
{
    return OpenCL::GetLocalWorkSizes(globalWorkSizes, localWorkSizes, workDim, fixedDim);
}

bool QualCommOpenCL::CheckLocalWorkSizes(const size_t* globalWorkSizes, const size_t* localWorkSizes, size_t workDim)
{
    return OpenCL::CheckLocalWorkSizes(globalWorkSizes, localWorkSizes, workDim);
}

std::vector<size_t> QualCommOpenCL::GetAvailableLocalWorkSizes(const size_t* globalWorkSizes, size_t workDim)
{
    return OpenCL::GetAvailableLocalWorkSizes(globalWorkSizes, workDim);
}

/* The allocator maps host memory I/O-coherent: no cache work is needed. */
bool QualCommOpenCL::Flush(const void*)
{
    return true;
}

// Unlike the overloads for plain pointers and ZVMat, this one does pass the request to the base
// class.
bool QualCommOpenCL::Flush(zva_ibuf& ibuf)
{
    return OpenCL::Flush(ibuf);
}

bool QualCommOpenCL::Invalidate(const void*)
{
    return true;
}

bool QualCommOpenCL::Invalidate(zva_ibuf&)
{
    return true;
}

bool QualCommOpenCL::Flush(ZVMat&)
{
    return true;
}

bool QualCommOpenCL::Invalidate(ZVMat&)
{
    return true;
}

bool QualCommOpenCL::BuildProgram(cl_program program)
{
    return OpenCL::BuildProgram(program);
}

void QualCommOpenCL::Profiling(const std::string& kernelName, const WorkGroup& workGroup, const size_t* globalSizes,
                               const size_t* localSizes, cl_event event)
{
    OpenCL::Profiling(kernelName, workGroup, globalSizes, localSizes, event);
}
}  // namespace QRX
