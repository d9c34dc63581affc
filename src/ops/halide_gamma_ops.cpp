/* Gamma, inverse gamma and interleaving through the generated pipelines. */
#include "quilex/ops/halide_gamma_ops.h"

#include "quilex/halide/pipelines.h"
#include "quilex/ops/halide_op.h"

namespace {

/* An interleaved half RGB image of at least one pixel. */
bool IsRgb(const ZVMat& mat)
{
    // Stride must equal width, so a padded image is refused. The kRgb extents built from such an
    // image are {3, width, height} and have no place for a pitch, so padding would shift each row
    // after the first.
    return mat.rawData != nullptr && mat.dataType == MAT_F16 && mat.Channel() == 3 && mat.Width() > 0 &&
           mat.Height() > 0 && mat.Stride() == mat.Width();
}

// Compares the shape alone, not the data type or the memory. Callers test both images with IsRgb
// first, which has already fixed the type to half.
bool SameShape(const ZVMat& a, const ZVMat& b)
{
    return a.Channel() == b.Channel() && a.Width() == b.Width() && a.Height() == b.Height() &&
           a.Stride() == b.Stride();
}

}  // namespace

// Wraps both images as Halide buffers over their own memory, runs the gamma pipeline on the GPU
// and waits for the result. Input and output need equal shapes, because each buffer takes its
// extents from its own image.
int GammaCorrectionOpt(void* userContext, ZVMat& input, ZVMat& output, float gamma)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (userContext == nullptr || !IsRgb(input) || !IsRgb(output) || !SameShape(input, output)) {
        QX_LOGE("invalid images: input %dx%d, output %dx%d", input.Width(), input.Height(), output.Width(),
                output.Height());
        return QX_ERR_PARAM;
    }
    // Both images need a CL memory object before they are wrapped below. Passing true also has the
    // helper flush an image whose object already exists, so the GPU sees what the CPU wrote.
    if (!QxHalideEnsureClMem(input, true) || !QxHalideEnsureClMem(output, true)) {
        QX_LOGE("Create_CL_MEM is failed.");
        return QX_ERR_GPU;
    }
    Halide::Runtime::Buffer<half, 4> in(userContext, QxHalideHost(input), QxHalideExtents(input, QxHalideLayout::kRgb));
    Halide::Runtime::Buffer<half, 4> out(userContext, QxHalideHost(output),
                                         QxHalideExtents(output, QxHalideLayout::kRgb));
    // Locals are destroyed in reverse order, so these device wrappers, declared after the Halide
    // buffers, go away before them. Keep that order.
    Halide::Runtime::OpenCLDeviceMem<half> inMem;
    Halide::Runtime::OpenCLDeviceMem<half> outMem;
    QX_HALIDE_OP_WRAP(inMem, in, input);
    QX_HALIDE_OP_WRAP(outMem, out, output);
    const int ret = GammaCorrectionHalideGPU(static_cast<HalideUserContext*>(userContext), &in.buf, &out.buf, gamma);
    if (ret != 0) {
        QX_LOGE("GammaCorrectionHalideGPU failed. ret:%d", ret);
        return QX_ERR_GPU;
    }
    // A zero return from the pipeline does not show that the GPU work has ended. The queue is
    // drained here, and only the output is invalidated, since it is the image the GPU wrote.
    if (!cl->FinishAndInvalidate(output.rawData)) {
        QX_LOGE("Finish is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Maps a half plane through a table of maxIndex + 1 half entries. The plane is taken as stride by
// height, so padding samples at the row ends go through the table as well.
int DeGammaHalide(void* userContext, ZVMat& input, ZVMat& lut, ZVMat& output, int maxIndex)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // The table needs two bytes for each entry: a maxIndex of 1023 asks for 1024 * 2 = 2048 bytes.
    // The sum is done in 64 bits so that a large maxIndex cannot wrap around and pass.
    if (userContext == nullptr || input.rawData == nullptr || output.rawData == nullptr || lut.rawData == nullptr ||
        input.dataType != MAT_F16 || output.dataType != MAT_F16 || lut.dataType != MAT_F16 ||
        input.Stride() <= 0 || input.Height() <= 0 || maxIndex < 0 ||
        static_cast<int64_t>(lut.GetDataSize()) < (static_cast<int64_t>(maxIndex) + 1) * 2 ||
        output.GetDataSize() < input.GetDataSize()) {
        QX_LOGE("invalid planes: stride %d, height %d, maxIndex %d", input.Stride(), input.Height(), maxIndex);
        return QX_ERR_PARAM;
    }
    QX_HALIDE_OP_ATTACH(cl, input);
    QX_HALIDE_OP_ATTACH(cl, output);
    // The table gets a buffer made with the same flags as in QxHalideTable, while the two images
    // go through the attach macro.
    if (!lut.CreateClBuffer(kQxOpTableFlags)) {
        QX_LOGE("TONE CreateClBuffer error!");
        return QX_ERR_GPU;
    }
    const int stride = input.Stride();
    const int height = input.Height();
    Halide::Runtime::Buffer<half, 4> in(userContext, QxHalideHost(input), {stride, height});
    Halide::Runtime::Buffer<half, 4> out(userContext, QxHalideHost(output), {stride, height});
    Halide::Runtime::Buffer<half, 4> table(userContext, QxHalideHost(lut), {maxIndex + 1});
    Halide::Runtime::OpenCLDeviceMem<half> inMem;
    Halide::Runtime::OpenCLDeviceMem<half> outMem;
    Halide::Runtime::OpenCLDeviceMem<half> tableMem;
    QX_HALIDE_OP_WRAP(inMem, in, input);
    QX_HALIDE_OP_WRAP(outMem, out, output);
    QX_HALIDE_OP_WRAP(tableMem, table, lut);
    const int ret = DegammaHalideGPU(static_cast<HalideUserContext*>(userContext), &in.buf, &table.buf, stride, height,
                                     maxIndex, &out.buf);
    if (ret != 0) {
        QX_LOGE("DegammaHalideGPU failed. ret:%d", ret);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(output.rawData)) {
        QX_LOGE("clFinish and invalid cache is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Turns three separate planes into interleaved pixels. IsRgb cannot tell the two layouts apart, so
// only the argument position says which image is planar; swapped arguments would pass the checks.
int RgbImgInterlaceHalide(void* userContext, ZVMat& planar, ZVMat& interleaved)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (userContext == nullptr || !IsRgb(planar) || !IsRgb(interleaved) || !SameShape(planar, interleaved)) {
        QX_LOGE("invalid images: planar %dx%d, interleaved %dx%d", planar.Width(), planar.Height(),
                interleaved.Width(), interleaved.Height());
        return QX_ERR_PARAM;
    }
    QX_HALIDE_OP_ATTACH(cl, planar);
    QX_HALIDE_OP_ATTACH(cl, interleaved);
    const int width = planar.Width();
    const int height = planar.Height();
    // The first extent varies fastest, so this order describes planes. For a 4x2 image, channel 2
    // of pixel (1, 0) is read at 1 + 2 * 8 = 17 and belongs at 2 + 1 * 3 = 5 in the output, whose
    // extents start with the channel.
    Halide::Runtime::Buffer<half, 4> in(userContext, QxHalideHost(planar), {width, height, 3});
    Halide::Runtime::Buffer<half, 4> out(userContext, QxHalideHost(interleaved),
                                         QxHalideExtents(interleaved, QxHalideLayout::kRgb));
    Halide::Runtime::OpenCLDeviceMem<half> inMem;
    Halide::Runtime::OpenCLDeviceMem<half> outMem;
    QX_HALIDE_OP_WRAP(inMem, in, planar);
    QX_HALIDE_OP_WRAP(outMem, out, interleaved);
    const int ret = InterlaceDataMultiChHalideGPU(static_cast<HalideUserContext*>(userContext), &in.buf, &out.buf);
    if (ret != 0) {
        QX_LOGE("InterlaceDataMultiChHalideGPU Failed! ret:%d", ret);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(interleaved.rawData)) {
        QX_LOGE("FinishAndInvalidate is failed");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
