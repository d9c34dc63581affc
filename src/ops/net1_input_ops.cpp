/* Network-1 input operators: colour clip, colour correction, closing kernel. */
#include "quilex/ops/net1_input_ops.h"

#include <cstdint>
#include <string>

#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

// Nine four-byte floats, 36 bytes. This also sizes the blend matrix in both blending variants,
// whichever colour matrix they use.
constexpr int32_t kCcmBytes = 9 * 4;
// Eighteen floats, 72 bytes. A bare pointer carries no length, so the caller of an HdCcm entry
// point has to supply an array of that length.
constexpr int32_t kHdCcmBytes = 18 * 4;

// What sets the four colour entry points apart. The three fields must agree with the kernel's
// parameter list, because arguments are bound by position: ccmBytes sizes the colour table and
// blending decides whether three more arguments follow it.
struct ColourVariant {
    const char* kernel;
    int32_t ccmBytes;
    bool blending;
};

// Storage for a x b x c two-byte values. The int64_t parameters widen int arguments before the
// multiplication, so 20000 x 20000 x 3 gives 2400000000 instead of overflowing 32 bits.
int64_t Bytes(int64_t a, int64_t b, int64_t c)
{
    return a * b * c * 2;
}

/* The matrices must hold what the kernel touches: input rows `stride`
 * pixels apart starting its buffer, output and marks of width x height. */
bool CheckColourArgs(ZVMat& input, ZVMat& output, ZVMat& marks, const float* ccm, const float* blendMatrix,
                     bool blending, int width, int height, int stride)
{
    // A null blendMatrix is accepted only without blending, which is how the two plain entry
    // points call in.
    if (ccm == nullptr || (blending && blendMatrix == nullptr)) {
        QX_LOGE("colour matrix is null");
        return false;
    }
    // Has to come before the size computation, which relies on height - 1 not being negative and
    // on rows that do not overlap.
    if (width <= 0 || height <= 0 || stride < width) {
        QX_LOGE("invalid size: width %d, height %d, stride %d", width, height, stride);
        return false;
    }
    // The last row needs only its width, not a full stride. Width 100, height 10 and stride 128
    // give 9 * 128 + 100 = 1252 pixels, or 7512 bytes at three values each.
    const int64_t inputBytes = Bytes(static_cast<int64_t>(height - 1) * stride + width, 3, 1);
    if (input.rawData == nullptr || input.GetDataSize() < inputBytes || output.rawData == nullptr ||
        output.GetDataSize() < Bytes(width, height, 3) || marks.rawData == nullptr ||
        marks.GetDataSize() < Bytes(width, height, 1)) {
        QX_LOGE("input, output or marks is smaller than %dx%d", width, height);
        return false;
    }
    // RunColourVariant passes a constant 0 ahead of the output and marks offsets, so an input that
    // starts inside its buffer would be read from the wrong place. The other two matrices may have
    // an offset.
    if (input.GetBufferOffset() != 0) {
        QX_LOGE("input lies at offset %u of its buffer, not supported", input.GetBufferOffset());
        return false;
    }
    return true;
}

// Shared body of the four colour entry points: check, flush, bind, launch. It neither finishes the
// queue nor invalidates caches, so QX_SUCCESS means only that the launch was accepted.
// CalcNet1InputRGBOpt does both later and takes input and marks for that purpose.
int RunColourVariant(const ColourVariant& variant, ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm,
                     float* blendMatrix, float blendRatio, unsigned int blendMode, bool overExposureOpen, float gain,
                     float protectValue, int width, int height, int stride)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (!CheckColourArgs(input, output, marks, ccm, blendMatrix, variant.blending, width, height, stride)) {
        return QX_ERR_PARAM;
    }
    /* Eight pixels of a row per work item. */
    const int items = (width + 7) / 8;
    QRX::OpenCL::WorkGroup workGroup;
    // Rounding up gives a partial group its own item: width 100 makes 13 items, the last with 4
    // pixels left. The kernel therefore needs the true width as well as the item count.
    if (!QxOpSetGlobal2D(cl, workGroup, items, height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    // Host writes still in the cache have to reach memory before the launch, or the kernel could
    // work on old data.
    if (!cl->Flush(input, output, marks)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    // Blending fills 18 slots and the plain variants 15. A new kernel argument needs room here and
    // the same position in the kernels.
    QRX::OpenCL::Arg args[19];
    size_t n = 0;
    args[n++] = QxOpMatArg(input);
    args[n++] = QxOpMatArg(output);
    args[n++] = QxOpMatArg(marks);
    args[n++] = QxOpTableArg(ccm, variant.ccmBytes);
    // The blend arguments sit in the middle of the list and push the later ones back by three
    // places, which is why slots are counted with n instead of fixed indices.
    if (variant.blending) {
        args[n++] = QxOpTableArg(blendMatrix, kCcmBytes);
        args[n++] = QxOpFloatArg(blendRatio);
        args[n++] = QRX::OpenCL::MakeArg(blendMode);
    }
    args[n++] = QxOpIntArg(0);
    args[n++] = QxOpIntArg(static_cast<int>(output.GetBufferOffset()));
    args[n++] = QxOpIntArg(static_cast<int>(marks.GetBufferOffset()));
    args[n++] = QxOpIntArg(width);
    args[n++] = QxOpIntArg(height);
    args[n++] = QxOpIntArg(stride);
    args[n++] = QxOpIntArg(overExposureOpen ? 1 : 0);
    args[n++] = QxOpFloatArg(gain);
    args[n++] = QxOpFloatArg(protectValue);
    // The last two arguments repeat the global size given to QxOpSetGlobal2D, so both places have
    // to change together.
    args[n++] = QxOpIntArg(items);
    args[n++] = QxOpIntArg(height);
    if (!cl->Call(variant.kernel, workGroup, args, n)) {
        QX_LOGE("run %s failed!", variant.kernel);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

}  // namespace

int PrepareQuilex2Net1InputOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, bool overExposureOpen,
                               float gain, float protectValue, int width, int height, int stride)
{
    // With blending false, the null matrix and the zero ratio and mode below never reach the
    // kernel.
    static const ColourVariant variant{"ClPrepareQuilex2Net1Input", kCcmBytes, false};
    return RunColourVariant(variant, input, output, marks, ccm, nullptr, 0.0f, 0, overExposureOpen, gain,
                            protectValue, width, height, stride);
}

// Takes the same route as PrepareQuilex2Net1InputOpt, but 72 bytes are taken from ccm instead of
// 36.
int PrepareQuilex2Net1InputHdCcmOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, bool overExposureOpen,
                                    float gain, float protectValue, int width, int height, int stride)
{
    static const ColourVariant variant{"ClPrepareQuilex2Net1InputHdCcm", kHdCcmBytes, false};
    return RunColourVariant(variant, input, output, marks, ccm, nullptr, 0.0f, 0, overExposureOpen, gain,
                            protectValue, width, height, stride);
}

// Here blendMatrix is required: null ends in QX_ERR_PARAM before anything is flushed or launched.
int PrepareQuilex2Net1InputCcmBlendingOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm, float* blendMatrix,
                                          float blendRatio, unsigned int blendMode, bool overExposureOpen, float gain,
                                          float protectValue, int width, int height, int stride)
{
    static const ColourVariant variant{"ClPrepareQuilex2Net1InputCcmBlending", kCcmBytes, true};
    return RunColourVariant(variant, input, output, marks, ccm, blendMatrix, blendRatio, blendMode,
                            overExposureOpen, gain, protectValue, width, height, stride);
}

// Only ccm grows to eighteen floats; blendMatrix stays at nine.
int PrepareQuilex2Net1InputHdCcmBlendingOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float* ccm,
                                            float* blendMatrix, float blendRatio, unsigned int blendMode,
                                            bool overExposureOpen, float gain, float protectValue, int width,
                                            int height, int stride)
{
    static const ColourVariant variant{"ClPrepareQuilex2Net1InputHdCcmBlending", kHdCcmBytes, true};
    return RunColourVariant(variant, input, output, marks, ccm, blendMatrix, blendRatio, blendMode,
                            overExposureOpen, gain, protectValue, width, height, stride);
}

// Limits output in place, then waits for the GPU and invalidates all three matrices so that the
// host can read them. No value of input or marks is used in the computation.
int CalcNet1InputRGBOpt(ZVMat& input, ZVMat& output, ZVMat& marks, float gain)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = output.Width();
    const int H = output.Height();
    if (output.rawData == nullptr || output.GetDataSize() < Bytes(W, H, 3)) {
        QX_LOGE("output is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (3 * W + 15) / 16, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    /* The limit is a function of each value alone: "ClCalcNet1InputRGB" runs
     * once over the 65536 half values (in place), and the rows of 3 W values
     * are mapped through the result. */
    const std::string kernelName = "ClCalcNet1InputRGB";
    ZVMat table;
    bool launchFailed = false;
    // The limit ignores channels, so a row counts as one run of 3 W values: 300 for W = 100. The
    // callback binds the table as both source and destination.
    const int ret = QxOpApplyThroughTable(cl, output, output, 3 * W, H, 3 * W, table, launchFailed, [&](ZVMat& t) {
        QRX::OpenCL::WorkGroup tableGroup;
        const int tw = t.Width();
        const int th = t.Height();
        QRX::OpenCL::Arg args[] = {QxOpMatArg(t),
                                   QxOpMatArg(t),
                                   QxOpIntArg(0),
                                   QxOpIntArg(0),
                                   QxOpIntArg(tw),
                                   QxOpFloatArg(gain),
                                   QxOpIntArg((tw + 15) / 16),
                                   QxOpIntArg(th)};
        return QxOpSetGlobal2D(cl, tableGroup, (tw + 15) / 16, th) &&
               cl->Call(kernelName, tableGroup, args, sizeof(args) / sizeof(args[0]));
    });
    if (ret != QX_SUCCESS) {
        // launchFailed tells a failed kernel launch from the helper's other errors. The queue is
        // drained in both cases, so no queued work is left running on the caller's matrices.
        if (launchFailed) {
            QX_LOGE("run %s failed!", kernelName.c_str());
        }
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // Finish has to come first: invalidating while the GPU still writes could let old data back
    // into the cache.
    if (!cl->Finish() || !cl->Invalidate(input, output, marks)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Clips image in place and is complete in itself, from flush to invalidate, so the host can read
// the pixels after QX_SUCCESS. clipMatrix must hold clipMatrixCount half values, at least nine.
int ClipInputByColorGPU(zva_ibuf* image, half* clipMatrix, int clipMatrixCount, int width, int height, int stride,
                        float f0, float f1, float f2, float f3, float f4, float f5)
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL is failed.");
        return QX_ERR_GPU;
    }
    // Counts a full stride for the last row too, unlike CheckColourArgs: 1000 rows of stride 1024
    // need 6144000 bytes.
    const int64_t bytes = static_cast<int64_t>(height) * stride * 3 * 2;
    // The pointer tests must precede the call through getSize. The INT32_MAX bound keeps the later
    // cast to a 32-bit size exact.
    if (image == nullptr || clipMatrix == nullptr || clipMatrixCount < 9 || width <= 0 || height <= 0 ||
        stride < width || bytes > INT32_MAX || image->getSize == nullptr ||
        static_cast<int64_t>(image->getSize(image)) < bytes) {
        QX_LOGE("invalid arguments: width %d, height %d, stride %d, clip values %d", width, height, stride,
                clipMatrixCount);
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(*image)) {
        QX_LOGE("Flushcache fail.");
        return QX_ERR_GPU;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // With an explicit local size of 8 x 2, the global size is rounded up to whole groups: 100 x
    // 75 becomes 104 x 76. The true width and height are passed as well, so the kernel can tell
    // the padding items apart.
    if (!QxOpSetGlobal2D(cl, workGroup, (width + 7) / 8 * 8, (height + 1) / 2 * 2) || !workGroup.SetLocal(cl, 8, 2)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    const std::string kernelName = "clClipInputByColorFloat16";
    // Filled by hand because image is a zva_ibuf and not a ZVMat: data points to the descriptor,
    // not to pixels.
    QRX::OpenCL::MemArg imageMem{};
    imageMem.data = image;
    imageMem.size = static_cast<int32_t>(bytes);
    imageMem.flags = kQxOpMatFlags;
    imageMem.ion = true;
    imageMem.mat = nullptr;
    QRX::OpenCL::Arg imageArg = QRX::OpenCL::MakeArg(imageMem);
    // Set after MakeArg, so that the argument is marked as a buffer descriptor.
    imageArg.type = QRX::OpenCL::IBuf;
    // The clip table is sized at two bytes per half value: nine values make 18 bytes.
    QRX::OpenCL::Arg args[] = {imageArg,
                               QxOpTableArg(clipMatrix, clipMatrixCount * 2),
                               QxOpIntArg(0),
                               QxOpIntArg(stride),
                               QxOpIntArg(width),
                               QxOpIntArg(height),
                               QxOpFloatArg(f0),
                               QxOpFloatArg(f1),
                               QxOpFloatArg(f2),
                               QxOpFloatArg(f3),
                               QxOpFloatArg(f4),
                               QxOpFloatArg(f5),
                               QxOpIntArg(width),
                               QxOpIntArg(height)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(*image)) {
        QX_LOGE("clFinish return error. kernelName:%s", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
