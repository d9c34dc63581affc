/* Guide shaping and global tone operators on OpenCL. */
#include "quilex/ops/guide_tone_ops.h"

#include <cstdint>
#include <string>

#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

// Applies two kinds of value curve to half planes in place, and computes a one-value plane from an
// image with three halves per pixel. The curve operators run their kernel over a table through
// QxOpApplyThroughTable, which then maps the image, so the kernel's cost does not grow with the
// image; CalcGuiedOpt launches over the pixels directly. All of them flush host data before the
// launch, and finish and invalidate before the host reads the result. Rows are taken as packed,
// with the width as the stride.
int SCurveGpu(ZVMat& image, half* curve, int n)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = image.Width();
    const int H = image.Height();
    // A width of 1922, for instance, is refused rather than rounded up to 1924.
    if (W % 4 != 0) {
        QX_LOGE("width not divided by 4 is not supportted.");
        return QX_ERR_PARAM;
    }
    // The curve must hold n halves, since n * 2 bytes of it are handed to the kernel. The image
    // size is computed in 64 bits so that a large W * H cannot overflow.
    if (curve == nullptr || n < 1 || image.GetDataSize() < static_cast<int64_t>(W) * H * 2) {
        QX_LOGE("invalid curve (%d values) or image", n);
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(image)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    /* The curve is a function of each value alone: "SCurvIter" runs once
     * over the 65536 half values, and the plane is mapped through the
     * result. */
    const std::string kernelName = "SCurvIter";
    ZVMat table;
    bool launchFailed = false;
    // The image is both source and target, which works because each value is replaced at its own
    // position and no neighbour is read.
    int ret = QxOpApplyThroughTable(cl, image, image, W, H, W, table, launchFailed, [&](ZVMat& t) {
        QRX::OpenCL::WorkGroup workGroup;
        const int tw = t.Width();
        const int th = t.Height();
        // The table is passed twice, as input and output, with both offsets 0. The sizes are those
        // of the table, not the image: 256 columns give (256 + 3) / 4 = 64 work items per row.
        QRX::OpenCL::Arg args[] = {QxOpMatArg(t),  QxOpMatArg(t),  QxOpTableArg(curve, n * 2),
                                   QxOpIntArg(0),  QxOpIntArg(0),  QxOpIntArg(tw),
                                   QxOpIntArg(th), QxOpIntArg(n),  QxOpIntArg((tw + 3) / 4),
                                   QxOpIntArg(th)};
        return QxOpSetGlobal2D(cl, workGroup, (tw + 3) / 4, th) &&
               cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]));
    });
    // The flag singles out a failed kernel launch for the log; ret carries the error in either
    // case.
    if (launchFailed) {
        QX_LOGE("run %s failed!", kernelName.c_str());
    }
    // This runs after a failure too. Success here keeps an earlier error in ret, while a failure
    // replaces it with QX_ERR_GPU.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(image.rawData))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        ret = QX_ERR_GPU;
    }
    return ret;
}

int GlobalToneMappingGpuInPlace(ZVMat& image, QxStGlobalCurve& curve)
{
    QX_LOGV("entering");
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // With both slopes 1, a and b below are 0 and the linear factor is 1, so the image is already
    // the result. The comparison is exact: a slope of 0.999 still runs the kernel.
    if (curve.k0 == 1.0f && curve.k1 == 1.0f) {
        QX_LOGW("Do not need to run globalToneMapping.");
        return QX_SUCCESS;
    }
    const int W = image.Width();
    const int H = image.Height();
    if (W % 4 != 0) {
        QX_LOGE("width is not divided by 4, is not supported.");
        return QX_ERR_PARAM;
    }
    const float k0 = curve.k0;
    // The three factors sum to 1 whatever the slopes, which keeps 0 and 1 fixed. For k0 = 1.5 and
    // k1 = 1, a = 0.5, b = -1 and the linear factor is 1.5.
    const float a = curve.k0 + curve.k1 - 2.0f;
    const float b = 3.0f - 2.0f * curve.k0 - curve.k1;
    QX_LOGV("width:%d", W);
    QX_LOGV("height:%d", H);
    QX_LOGV("a:%f", static_cast<double>(a));
    QX_LOGV("b:%f", static_cast<double>(b));
    QX_LOGV("c:%f", static_cast<double>(k0));
    if (image.GetDataSize() < static_cast<int64_t>(W) * H * 2) {
        QX_LOGE("image is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(image)) {
        QX_LOGE("FLush cache is failed");
        return QX_ERR_GPU;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // Refuses an empty plane, since a width of 0 passes the test for multiples of 4. The kernel
    // launch takes its size from tableGroup instead.
    if (!QxOpSetGlobal2D(cl, workGroup, (W + 3) / 4, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    /* The curve is a function of each value alone: "GlobalToneMappingGpu"
     * runs once over the 65536 half values, and the plane is mapped through
     * the result. */
    const std::string kernelName = "GlobalToneMappingGpu";
    ZVMat table;
    bool launchFailed = false;
    const int ret = QxOpApplyThroughTable(cl, image, image, W, H, W, table, launchFailed, [&](ZVMat& t) {
        QRX::OpenCL::WorkGroup tableGroup;
        const int tw = t.Width();
        const int th = t.Height();
        // Argument order is the kernel's parameter order, so a, b and k0 must stay in this
        // sequence. The table's width appears twice, the second time as the row stride.
        QRX::OpenCL::Arg args[] = {QxOpMatArg(t),    QxOpMatArg(t),   QxOpIntArg(0),           QxOpIntArg(0),
                                   QxOpIntArg(tw),   QxOpIntArg(th),  QxOpIntArg(tw),          QxOpFloatArg(a),
                                   QxOpFloatArg(b),  QxOpFloatArg(k0), QxOpIntArg((tw + 3) / 4), QxOpIntArg(th)};
        return QxOpSetGlobal2D(cl, tableGroup, (tw + 3) / 4, th) &&
               cl->Call(kernelName, tableGroup, args, sizeof(args) / sizeof(args[0]));
    });
    // Any failure is returned as QX_ERR_GPU, after the queue has been finished so that no work on
    // the table or image is left pending.
    if (ret != QX_SUCCESS) {
        (void)cl->Finish();
        if (launchFailed) {
            QX_LOGE("run %s failed!", kernelName.c_str());
        }
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(image.rawData))) {
        QX_LOGE("clFinish and invalid cache is failed.");
        return QX_ERR_GPU;
    }
    QX_LOGV("ending");
    return QX_SUCCESS;
}

// Computes one half per pixel from the three in input, with value handed to the kernel unchanged.
// Unlike the curve operators it needs a separate output and accepts widths that are not multiples
// of 4.
int CalcGuiedOpt(ZVMat& input, ZVMat& output, float value)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = input.Width();
    const int H = input.Height();
    const int64_t pixels = static_cast<int64_t>(W) * H;
    // Three halves take 6 bytes per pixel and one takes 2: a 1920 x 1080 image needs 12441600
    // bytes of input and 4147200 of output.
    if (input.GetDataSize() < pixels * 6 || output.GetDataSize() < pixels * 2) {
        QX_LOGE("input or output is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // One work item stands for four columns, rounded up: a width of 1030 gives 258 items, the last
    // with only two real columns. W is passed to the kernel as well, so it can tell where the row
    // ends.
    if (!QxOpSetGlobal2D(cl, workGroup, (W + 3) / 4, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(input) || !cl->Flush(output)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "CalcGuided";
    // Offsets are passed here just as GetBufferOffset returns them, in bytes, whereas
    // QxOpLookupHalfTable halves them first. The two kernels' offset arguments are therefore not
    // interchangeable.
    QRX::OpenCL::Arg args[] = {QxOpMatArg(input),
                               QxOpMatArg(output),
                               QxOpIntArg(static_cast<int>(input.GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(output.GetBufferOffset())),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpFloatArg(value),
                               QxOpIntArg((W + 3) / 4),
                               QxOpIntArg(H)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    // The output may be read by the host only after this succeeds; until then the kernel may still
    // be running or the host cache may hold old values.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(output.rawData))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
