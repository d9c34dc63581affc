/* The vignetting correction operators. */
#include "quilex/ops/vignetting_ops.h"

#include "quilex/ops/gpu_op.h"

// Launches the kernel that works out the guide from the frame. It neither flushes the matrices nor
// waits for the result; RunVignettingOpt does both around it.
int GetGuideOpt(ZVMat& frame, ZVMat& guide, int width, int height, int stride, float blendRatio)
{
    QX_LOGV("Run GetGuideOpt.");
    const struct timeval start = QxOpNow();
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);

    // Each work item covers four columns and two rows, rounded up so that edges are included:
    // 1000x751 gives 250 by 376 items.
    const int groupsX = (width + 3) / 4;
    const int groupsY = (height + 1) / 2;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, groupsX, groupsY)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const char* kernel = "ClGetGuide";
    // The buffer offsets travel as arguments, so frame and guide may start part way into their
    // buffers. The last two arguments must repeat the work size set above.
    QRX::OpenCL::Arg args[] = {
        QxOpMatArg(frame),
        QxOpMatArg(guide),
        QxOpIntArg(static_cast<int>(frame.GetBufferOffset())),
        QxOpIntArg(static_cast<int>(guide.GetBufferOffset())),
        QxOpIntArg(width),
        QxOpIntArg(height),
        QxOpIntArg(stride),
        QxOpFloatArg(blendRatio),
        QxOpIntArg(groupsX),
        QxOpIntArg(groupsY),
    };
    if (!cl->Call(kernel, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    QX_OP_LOG_COST("__GetGuideOpt", start);
    return QX_SUCCESS;
}

// Second step of the correction: reads the guide made by GetGuideOpt, so it has to be launched
// after it. Flushing and waiting are again left to the caller.
int Tone3DSlice1ChnUINT8Opt(ZVMat& frame, ZVMat& guide, ZVMat& grid, int unused, int gridW, int gridH, int gridD,
                            int inputW, int inputH, int inputS, float unusedRatio)
{
    (void)unused;
    (void)unusedRatio;
    QX_LOGV("Run Tone3DSlice1ChnUINT8Opt.");
    const struct timeval start = QxOpNow();
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);

    // Four columns but a single row per work item, unlike the guide's two rows.
    const int groupsX = (inputW + 3) / 4;
    const int groupsY = inputH;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, groupsX, groupsY)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const char* kernel = "ClTone3DSlice1ChnUINT8";
    QRX::OpenCL::Arg args[] = {
        QxOpMatArg(frame),
        QxOpMatArg(guide),
        QxOpMatArg(grid),
        QxOpIntArg(static_cast<int>(frame.GetBufferOffset())),
        QxOpIntArg(static_cast<int>(guide.GetBufferOffset())),
        QxOpIntArg(gridW),
        QxOpIntArg(gridH),
        QxOpIntArg(gridD),
        QxOpIntArg(inputW),
        QxOpIntArg(inputH),
        QxOpIntArg(inputS),
        QxOpIntArg(groupsX),
        QxOpIntArg(groupsY),
    };
    if (!cl->Call(kernel, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    QX_OP_LOG_COST("__Tone3DSlice1ChnUINT8Opt", start);
    return QX_SUCCESS;
}

int RunVignettingOpt(uint8_t* frame, uint8_t* guide, half* grid, int gridSize, int width, int height, int stride,
                     int gridW, int gridH, int gridD, int inputW, int inputH, int inputS, float blendRatio)
{
    QX_LOGV("Run RunVignettingOpt.");
    const struct timeval start = QxOpNow();
    // The frame has half as many rows again as the image is high, 1620 for a height of 1080, all
    // sharing one stride. The matrices wrap the caller's memory, which must stay valid until the
    // Finish below.
    ZVMat frameMat(frame, 1, (3 * height) / 2, width, stride, MAT_U8);
    ZVMat guideMat(guide, 1, height, stride, stride, MAT_U8);
    ZVMat gridMat(grid, 1, 1, gridSize, gridSize, MAT_F16);

    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // One flush covers both kernels, as neither operator does its own.
    if (!cl->Flush(frameMat, guideMat, gridMat)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }

    int ret = GetGuideOpt(frameMat, guideMat, width, height, stride, blendRatio);
    // Without a guide the slice would work on old data, so it is skipped, yet control still falls
    // through to the Finish.
    if (ret != QX_SUCCESS) {
        QX_LOGE("GetGuideOpt is failed. ret:%d", ret);
    } else {
        ret = Tone3DSlice1ChnUINT8Opt(frameMat, guideMat, gridMat, 0, gridW, gridH, gridD, inputW, inputH, inputS,
                                      0.0f);
        if (ret != QX_SUCCESS) {
            QX_LOGE("Tone3DSlice1ChnUINT8Opt is failed. ret:%d", ret);
        }
    }

    // Runs on failure too, so that work already queued is done with the caller's buffers before
    // the matrices go away. An error here replaces ret; otherwise the operator's own code is
    // returned. Only the frame is invalidated, not the guide.
    if (!cl->Finish() || !cl->Invalidate(frameMat)) {
        QX_LOGE("cl finish or Invalidate cache is failed.");
        return QX_ERR_GPU;
    }
    QX_OP_LOG_COST("__RunVignettingOpt", start);
    return ret;
}
