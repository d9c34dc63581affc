#ifndef QUILEX_RUNTIME_QUALCOMM_OPENCL_H
#define QUILEX_RUNTIME_QUALCOMM_OPENCL_H
#include "quilex/runtime/opencl.h"

namespace QRX {
/* The instance of Qualcomm GPUs: performance and priority hints on the
 * context, the standard queue constructor, and no CPU cache work (the
 * allocator imports host memory I/O-coherent). */
class QualCommOpenCL : public OpenCL {
public:
    QualCommOpenCL() = default;
    ~QualCommOpenCL() override = default;

    bool Init(OpenCLLoader* newLoader, bool enableProfiling) override;
    bool GetLocalWorkSizes(const size_t* globalWorkSizes, size_t* localWorkSizes, size_t workDim,
                           size_t fixedDim) override;
    bool CheckLocalWorkSizes(const size_t* globalWorkSizes, const size_t* localWorkSizes, size_t workDim) override;
    std::vector<size_t> GetAvailableLocalWorkSizes(const size_t* globalWorkSizes, size_t workDim) override;
    bool Flush(const void* address) override;
    bool Flush(zva_ibuf& ibuf) override;
    bool Invalidate(const void* address) override;
    bool Invalidate(zva_ibuf& ibuf) override;
    bool Flush(ZVMat& mat) override;
    bool Invalidate(ZVMat& mat) override;
    bool BuildProgram(cl_program program) override;
    void Profiling(const std::string& kernelName, const WorkGroup& workGroup, const size_t* globalSizes,
                   const size_t* localSizes, cl_event event) override;
    using OpenCL::Flush;
    using OpenCL::Invalidate;
};
}  // namespace QRX
#endif
