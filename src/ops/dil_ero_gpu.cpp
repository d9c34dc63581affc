/* The GPU erosion and dilation of one 8-bit plane. */
#include "quilex/ops/dil_ero_gpu.h"

#include <climits>
#include <cstdint>

#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

int DilOrEroGpu(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius, int erode)
{
    using QRX::OpenCL;
    QX_LOGD("DilMax r = %d", radius);
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create cl fail.");
        return QX_ERR_PARAM;
    }
    const int64_t bytes = static_cast<int64_t>(stride) * height;
    if (src == nullptr || dst == nullptr || src == dst || width < 1 || height < 1 || stride < width ||
        bytes > INT32_MAX) {
        QX_LOGE("invalid parameter! src:%p dst:%p width:%d height:%d stride:%d", static_cast<void*>(src),
                static_cast<void*>(dst), width, height, stride);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    if (!group.SetGlobal(cl, (width + 3) / 4 * 4, (height + 7) / 8 * 8)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    if (!group.SetLocal(cl, 4, 8)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    /* The GPU reads what the CPU wrote last: clean (not invalidate) both
     * planes' caches before the launch. */
    if (!cl->Flush(static_cast<const void*>(src)) || !cl->Flush(static_cast<const void*>(dst))) {
        QX_LOGE("DilMaxGpu Invalidate fail.");
        return QX_ERR_GPU;
    }
    const int64_t extent = QxOpPlaneExtent(height, width, stride, 1);
    if (!QxOpHostHolds(__FUNCTION__, src, extent, false) || !QxOpHostHolds(__FUNCTION__, dst, extent, false)) {
        return QX_ERR_PARAM;
    }
    const int32_t size = static_cast<int32_t>(bytes);
    const int srcOffset = GetMemShift(src);
    const int dstOffset = GetMemShift(dst);
    /* Memory objects are kept per address whatever their flags: both planes
     * are bound read-write, so that a plane read here and written by a later
     * call never gets a read-only object. */
    const char* name = erode != 0 ? "clEroMin" : "clDilMax";
    OpenCL::Arg args[10] = {
        OpenCL::MakeArg(OpenCL::MemArg{src, size, CL_MEM_READ_WRITE, true, nullptr}),
        OpenCL::MakeArg(OpenCL::MemArg{dst, size, CL_MEM_READ_WRITE, true, nullptr}),
        OpenCL::MakeArg(srcOffset),
        OpenCL::MakeArg(dstOffset),
        OpenCL::MakeArg(width),
        OpenCL::MakeArg(height),
        OpenCL::MakeArg(stride),
        OpenCL::MakeArg(width),
        OpenCL::MakeArg(height),
        OpenCL::MakeArg(radius),
    };
    if (!cl->Call(name, group, args, 10)) {
        QX_LOGE("run %s failed!", "DilMaxGpu");
        return QX_ERR_GPU;
    }
    if (!cl->Finish()) {
        QX_LOGE("clFinish return error.");
        return QX_ERR_GPU;
    }
    if (!cl->Invalidate(static_cast<const void*>(dst))) {
        QX_LOGE("DilMaxGpu Invalidate fail.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
