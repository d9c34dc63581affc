/* The network-2 guide and the global tone curve through the pipelines. */
#include "quilex/ops/guide_tone_halide_ops.h"

#include <cstdint>

#include "quilex/halide/pipelines.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/ops/halide_op.h"

namespace {

// Runs two Halide GPU pipelines on half-float planes: one makes a guide from a three-channel image
// and colour tables, the other applies a global tone curve. Both check the planes, wrap host
// memory and its OpenCL memory in Halide buffers, launch, then finish the queue and invalidate the
// result for the host. The guide pipeline works on the image itself, while the tone pipeline works
// on a table of half values that QxOpLookupHalfTable then applies to the plane.
constexpr int kCcmCount = 12;
// This count serves both shift and slopes. Each count sizes the local array, the conversion and
// the Halide extent together, so a change here must match the source tables and the pipeline.
constexpr int kCurveCount = 48;
constexpr int kMixCount = 4;

// Accepts only a non-empty, unpadded half matrix of exactly this shape. Because the stride must
// equal the width, callers can use the width as the row step.
bool IsHalf(const ZVMat& mat, int channels, int width, int height)
{
    return mat.rawData != nullptr && mat.dataType == MAT_F16 && mat.Channel() == channels && mat.Width() == width &&
           mat.Height() == height && mat.Stride() == width && width > 0 && height > 0;
}

}  // namespace

int TONE2GuideGenerateHalide(void* userContext, StTone2Param& shot, ZVMat& rgb, ZVMat& guide,
                             StTone2ColorInnerCfgParams* colour)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // The expected size comes from shot, not from the matrices, so rgb and guide must both match
    // it exactly.
    const int W = shot.fullWidth;
    const int H = shot.fullHeight;
    // The null test on colour has to come before its tables are read below.
    if (userContext == nullptr || colour == nullptr || !IsHalf(rgb, 3, W, H) || !IsHalf(guide, 1, W, H)) {
        QX_LOGE("invalid arguments: image %dx%d, rgb %dx%d, guide %dx%d", W, H, rgb.Width(), rgb.Height(),
                guide.Width(), guide.Height());
        return QX_ERR_PARAM;
    }
    half ccmHalf[kCcmCount];
    half shiftHalf[kCurveCount];
    half slopesHalf[kCurveCount];
    half mixHalf[kMixCount];
    ZVMat ccmMat;
    ZVMat shiftMat;
    ZVMat slopesMat;
    ZVMat mixMat;
    // The tables are converted to halves in turn, and the first failure stops the chain. Each
    // local array then backs the Halide buffer of the same name.
    if (!QxHalideTable(colour->ccm, kCcmCount, ccmHalf, ccmMat) ||
        !QxHalideTable(colour->shift, kCurveCount, shiftHalf, shiftMat) ||
        !QxHalideTable(colour->slopes, kCurveCount, slopesHalf, slopesMat) ||
        !QxHalideTable(colour->mix, kMixCount, mixHalf, mixMat)) {
        QX_LOGE("TONE CreateClBuffer error! : TONEGuideGenerate");
        return QX_ERR_GPU;
    }
    Halide::Runtime::Buffer<half, 4> rgbBuf(userContext, QxHalideHost(rgb), QxHalideExtents(rgb, QxHalideLayout::kRgb));
    Halide::Runtime::Buffer<half, 4> ccmBuf(userContext, ccmHalf, {kCcmCount});
    Halide::Runtime::Buffer<half, 4> shiftBuf(userContext, shiftHalf, {kCurveCount});
    Halide::Runtime::Buffer<half, 4> slopesBuf(userContext, slopesHalf, {kCurveCount});
    Halide::Runtime::Buffer<half, 4> mixBuf(userContext, mixHalf, {kMixCount});
    Halide::Runtime::Buffer<half, 4> guideBuf(userContext, QxHalideHost(guide),
                                              QxHalideExtents(guide, QxHalideLayout::kPlane));
    // Both image matrices need their OpenCL memory before the wraps below can bind it to the
    // Halide buffers.
    if (!QxHalideEnsureClMem(rgb, true) || !QxHalideEnsureClMem(guide, true)) {
        QX_LOGE("TONE CreateClMem error!");
        return QX_ERR_GPU;
    }
    Halide::Runtime::OpenCLDeviceMem<half> rgbMem;
    Halide::Runtime::OpenCLDeviceMem<half> ccmMem;
    Halide::Runtime::OpenCLDeviceMem<half> shiftMem;
    Halide::Runtime::OpenCLDeviceMem<half> slopesMem;
    Halide::Runtime::OpenCLDeviceMem<half> mixMem;
    Halide::Runtime::OpenCLDeviceMem<half> guideMem;
    // Each wrap joins a device handle, a Halide buffer and the matrix over the same data. A
    // mismatched trio would give the pipeline another table's memory.
    QX_HALIDE_OP_WRAP(rgbMem, rgbBuf, rgb);
    QX_HALIDE_OP_WRAP(ccmMem, ccmBuf, ccmMat);
    QX_HALIDE_OP_WRAP(shiftMem, shiftBuf, shiftMat);
    QX_HALIDE_OP_WRAP(slopesMem, slopesBuf, slopesMat);
    QX_HALIDE_OP_WRAP(mixMem, mixBuf, mixMat);
    QX_HALIDE_OP_WRAP(guideMem, guideBuf, guide);
    const int ret = GuideGenerateHalideGPU(static_cast<HalideUserContext*>(userContext), &rgbBuf.buf, &ccmBuf.buf,
                                           &shiftBuf.buf, &slopesBuf.buf, &mixBuf.buf, &guideBuf.buf);
    if (ret != 0) {
        QX_LOGE("GuideGenerateHalideGPU Failed!");
        return QX_ERR_GPU;
    }
    // Only the guide is invalidated, as it is the result that the host reads next.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(guide.rawData))) {
        QX_LOGE("TONE FinishAndInvalidate error!");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

int GlobalToneMappingHalide(void* userContext, ZVMat& input, ZVMat& output, QxStGlobalCurve& curve)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // Slopes of exactly 1 mean an identity curve, and the function returns success without writing
    // output. This comes before the plane checks, so such a call succeeds even with unsuitable
    // planes.
    if (curve.k0 == 1.0f && curve.k1 == 1.0f) {
        return QX_SUCCESS;
    }
    const int W = input.Width();
    const int H = output.Height();
    // Each plane is compared with its own size here, so IsHalf tests only the type, the single
    // channel, the packing and that the plane is not empty. The last two comparisons make the
    // planes equal in size.
    if (userContext == nullptr || !IsHalf(input, 1, W, input.Height()) || !IsHalf(output, 1, output.Width(), H) ||
        output.Width() != W || input.Height() != H) {
        QX_LOGE("invalid planes: input %dx%d, output %dx%d", W, input.Height(), output.Width(), H);
        return QX_ERR_PARAM;
    }
    QX_HALIDE_OP_ATTACH(cl, input);
    QX_HALIDE_OP_ATTACH(cl, output);
    /* The curve is a function of each value alone: the pipeline runs once
     * over the 65536 half values, in place, and the plane is mapped through
     * the result. */
    ZVMat table;
    // The fill also allocates the table, so it must come before the attach and before the host
    // pointer is taken.
    if (QxOpFillHalfPatterns(table) != QX_SUCCESS) {
        QX_LOGE("the table cannot be allocated");
        return QX_ERR_ALLOC;
    }
    QX_HALIDE_OP_ATTACH(cl, table);
    const int tw = table.Width();
    const int th = table.Height();
    // As factors of x^3 and x^2, with k0 for x, these give a cubic through (0, 0) and (1, 1) with
    // slope k0 at 0 and k1 at 1. For k0 = 2 and k1 = 0.5, a = 0.5 and b = -1.5, and 0.5 - 1.5 + 2
    // = 1.
    const float a = curve.k0 + curve.k1 - 2.0f;
    const float b = 3.0f - 2.0f * curve.k0 - curve.k1;
    // Both buffers view the same table, so each bit pattern is overwritten by its curve value at
    // the same index.
    Halide::Runtime::Buffer<half, 4> in(userContext, QxHalideHost(table), {tw, th});
    Halide::Runtime::Buffer<half, 4> out(userContext, QxHalideHost(table), {tw, th});
    Halide::Runtime::OpenCLDeviceMem<half> inMem;
    Halide::Runtime::OpenCLDeviceMem<half> outMem;
    QX_HALIDE_OP_WRAP(inMem, in, table);
    QX_HALIDE_OP_WRAP(outMem, out, table);
    int ret = ToneMappingHalideGPU(static_cast<HalideUserContext*>(userContext), &in.buf, tw, th, &out.buf, a, b,
                                   curve.k0);
    // The table is local to this function, so the queue is finished before an early return
    // releases it.
    if (ret != 0) {
        QX_LOGE("ToneMappingHalideGPU is failed. ret:%d", ret);
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // W serves as the stride because IsHalf has refused padded rows. Any failure of the lookup,
    // even a parameter error, is returned as QX_ERR_GPU.
    ret = QxOpLookupHalfTable(cl, input, output, W, H, W, table);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ToneMappingHalideGPU is failed. ret:%d", ret);
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(output.rawData))) {
        QX_LOGE("clFinish and invalid cache is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
