/* The look-up-table gamma of a half-float plane on the GPU. */
#include "quilex/ops/gamma_lut_gpu.h"

#include "quilex/ops/gpu_op.h"

int CalcGammaIspF16Opt(half* input, half* lut, half* output, int height, int width, int stride, int maxIndex)
{
    QX_LOGD("Enter %s", __FUNCTION__);
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (input == nullptr || lut == nullptr || output == nullptr || height <= 0 || width <= 0 || stride < width ||
        maxIndex < 0) {
        QX_LOGE("invalid arguments: height %d, width %d, stride %d, maxIndex %d", height, width, stride, maxIndex);
        return QX_ERR_PARAM;
    }
    ZVMat inputMat(input, 1, height, width, stride, MAT_F16);
    ZVMat lutMat(lut, 1, 1, maxIndex + 1, maxIndex + 1, MAT_F16);
    ZVMat outputMat(output, 1, height, width, stride, MAT_F16);

    int ret = QX_SUCCESS;
    const char* kernel = "CalcGammaIspF16";
    ZVMat table;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (width + 3) / 4, height)) {
        QX_LOGE("failed to set global work size");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(inputMat, lutMat, outputMat)) {
        QX_LOGE("Flush cache is failed.");
        ret = QX_ERR_GPU;
    } else {
        /* The look-up is a function of each value alone: the kernel runs
         * once over the 65536 half values, and the plane is mapped through
         * the result. */
        bool launchFailed = false;
        ret = QxOpApplyThroughTable(cl, inputMat, outputMat, width, height, stride, table, launchFailed, [&](ZVMat& t) {
            QRX::OpenCL::WorkGroup tableGroup;
            const int tw = t.Width();
            const int th = t.Height();
            QRX::OpenCL::Arg args[] = {
                QxOpMatArg(t),
                QxOpMatArg(lutMat),
                QxOpMatArg(t),
                QxOpIntArg(0),
                QxOpIntArg(static_cast<int>(lutMat.GetBufferOffset())),
                QxOpIntArg(0),
                QxOpIntArg(th),
                QxOpIntArg(tw),
                QxOpIntArg(tw),
                QxOpIntArg(maxIndex),
                QxOpIntArg((tw + 3) / 4),
                QxOpIntArg(th),
            };
            return QxOpSetGlobal2D(cl, tableGroup, (tw + 3) / 4, th) &&
                   cl->Call(kernel, tableGroup, args, sizeof(args) / sizeof(args[0]));
        });
        if (launchFailed) {
            QX_LOGE("run %s failed!", kernel);
        }
    }
    /* Runs after every failure too: the queue may hold this operator's
     * earlier work, and the memory objects made for it are released. */
    if (!cl->FinishAndInvalidate(output)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        ret = QX_ERR_GPU;
    }
    return ret;
}
