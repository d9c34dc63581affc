/* Network-2 input operators. */
#include "quilex/ops/net2_input_ops.h"

#include <cstdint>

#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

// Shared body of both network-2 operators. The size comes from rgbIn, and the other two matrices
// must be large enough for it. The call is synchronous: it flushes, launches, finishes and then
// invalidates rgbOut, the one matrix meant for the host to read afterwards.
int RunNet2Input(const char* kernelName, int pixelsPerItem, ZVMat& rgbIn, ZVMat& plane, ZVMat& rgbOut)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = rgbIn.Width();
    const int H = rgbIn.Height();
    const int64_t pixels = static_cast<int64_t>(W) * H;
    // Two-byte values without row padding: 100 x 50 needs 30000 bytes for each RGB matrix and
    // 10000 for plane.
    if (rgbIn.GetDataSize() < pixels * 6 || plane.GetDataSize() < pixels * 2 || rgbOut.GetDataSize() < pixels * 6) {
        QX_LOGE("plane or output is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    // Rounded up so that the end of a row is covered: W = 10 gives 3 items at four pixels each and
    // 2 at eight. pixelsPerItem must be positive.
    const int columns = (W + pixelsPerItem - 1) / pixelsPerItem;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, columns, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    // rgbOut is flushed too, since dirty cache lines written back later could overwrite the
    // kernel's results.
    if (!cl->Flush(rgbIn) || !cl->Flush(plane) || !cl->Flush(rgbOut)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    QRX::OpenCL::Arg args[] = {QxOpMatArg(rgbIn),
                               QxOpMatArg(plane),
                               QxOpMatArg(rgbOut),
                               QxOpIntArg(static_cast<int>(rgbIn.GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(plane.GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(rgbOut.GetBufferOffset())),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpIntArg(columns),
                               QxOpIntArg(H)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(rgbOut.rawData))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

}  // namespace

// The 4 has to match the pixels that one work item of this kernel handles.
int CalcToneNet2InputRgb(ZVMat& rgbIn, ZVMat& plane, ZVMat& rgbOut)
{
    return RunNet2Input("ToneNet2InputRgbGamma2", 4, rgbIn, plane, rgbOut);
}

// Same path with eight pixels per work item, so the number must change along with the kernel name.
int CalcNet2InputResRgb(ZVMat& rgbIn, ZVMat& plane, ZVMat& rgbOut)
{
    return RunNet2Input("ToneNet2InputResRgbAndDeGamma2", 8, rgbIn, plane, rgbOut);
}
