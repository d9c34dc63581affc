/* Network-1 input packing, dynamic-range clip and gamma clip. */
#include "quilex/ops/net_pack_ops.h"

#include <cstdint>
#include <memory>
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

/* The positive status of a width that is not a multiple of 4. */
constexpr int kWidthNotMultipleOf4 = 1000;

// Lets HalfBuffer release its memory through FreeAlign, the counterpart of MallocAlign. The
// default delete[] must not be used on such memory.
struct AlignFree {
    void operator()(void* p) const { FreeAlign(p); }
};
using HalfBuffer = std::unique_ptr<half[], AlignFree>;

// Allocates count half values owned by the returned pointer. A count out of range and a failed
// allocation both give null, so one null test covers both.
HalfBuffer MakeUniqueArr(int64_t count)
{
    // The upper bound keeps the byte size within 32 bits: 1073741823 values take 2147483646 bytes.
    // Zero is refused as well, which catches images too small to be halved or quartered.
    if (count < 1 || count > INT32_MAX / 2) {
        QX_LOGE("sz is less than zero.");
        return HalfBuffer(nullptr);
    }
    return HalfBuffer(static_cast<half*>(MallocAlign(static_cast<uint64_t>(count) * sizeof(half))));
}

// Byte size of a x b x c half values, computed in 64 bits so that callers can compare it with a
// limit before narrowing. 16 x 8 x 3 gives 768.
int64_t Bytes(int64_t a, int64_t b, int64_t c)
{
    return a * b * c * 2;
}

/* A buffer over raw host data that the kernel addresses from the start of
 * its memory object. */
QRX::OpenCL::MemArg RawArg(void* data, int64_t bytes)
{
    // With mat left null the argument carries no matrix and so no offset; data must therefore be
    // the start of its buffer. The size is narrowed to 32 bits, so the caller keeps bytes within
    // that range.
    QRX::OpenCL::MemArg mem{};
    mem.data = data;
    mem.size = static_cast<int32_t>(bytes);
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = nullptr;
    return mem;
}

}  // namespace

// Launches a reduction of a three-channel image to at most half its width and height. It does not
// flush, finish or invalidate, so the caller does so around it, as PrepareNetInputOne does, and
// must keep both matrices alive until the queue has finished.
int MeanDownSampleRGBOpt(ZVMat* source, ZVMat* destination)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (source == nullptr || destination == nullptr) {
        QX_LOGE("source or destination is null");
        return QX_ERR_PARAM;
    }
    const int W = source->Width();
    const int H = source->Height();
    // An odd width or height cannot be split into whole 2 x 2 blocks.
    if (W % 2 != 0 || H % 2 != 0) {
        QX_LOGE("width:%d or height%d is invalide", W, H);
        return QX_ERR_PARAM;
    }
    const int W2 = destination->Width();
    const int H2 = destination->Height();
    // The destination may be smaller than half the source but not larger, so two source columns
    // and rows exist for each destination pixel. Sizes are counted with full strides, the last row
    // included.
    if (W2 > W / 2 || H2 > H / 2 || destination->Stride() < W2 || source->Stride() < W ||
        destination->GetDataSize() < Bytes(destination->Stride(), H2, 3) ||
        source->GetDataSize() < Bytes(source->Stride(), H, 3)) {
        QX_LOGE("destination %dx%d does not fit source %dx%d", W2, H2, W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // Four destination pixels per item, rounded up: W2 = 250 gives 63 items, the last with two
    // pixels left.
    if (!QxOpSetGlobal2D(cl, workGroup, (W2 + 3) / 4, H2)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "clMeanDownSampleRGBFp16";
    QRX::OpenCL::Arg args[] = {QxOpMatArg(*source),
                               QxOpMatArg(*destination),
                               QxOpIntArg(static_cast<int>(source->GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(destination->GetBufferOffset())),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpIntArg(source->Stride()),
                               QxOpIntArg(W2),
                               QxOpIntArg(H2),
                               QxOpIntArg(destination->Stride()),
                               QxOpIntArg((W2 + 3) / 4),
                               QxOpIntArg(H2)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Resizes to whatever size destination has, with no fixed ratio. Like MeanDownSampleRGBOpt it only
// launches; flushing and finishing are up to the caller.
int TONELinearReizeSimpleOpt(ZVMat* source, ZVMat* destination)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (source == nullptr || destination == nullptr || source->Width() < 1 || source->Height() < 1) {
        QX_LOGE("source or destination is empty");
        return QX_ERR_PARAM;
    }
    const int W = source->Width();
    const int H = source->Height();
    const int W2 = destination->Width();
    const int H2 = destination->Height();
    QRX::OpenCL::WorkGroup workGroup;
    // One work item per destination pixel, so no rounding is needed here, unlike in the kernels
    // that take several pixels at a time.
    if (!QxOpSetGlobal2D(cl, workGroup, W2, H2)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "TONELinearReizeSimpleRgb";
    // The two float arguments are source size over destination size, the distance in the source
    // between neighbouring destination pixels: 250 columns resized to 100 give 2.5.
    QRX::OpenCL::Arg args[] = {QxOpMatArg(*source),
                               QxOpMatArg(*destination),
                               QxOpIntArg(static_cast<int>(source->GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(destination->GetBufferOffset())),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpIntArg(source->Stride()),
                               QxOpIntArg(W2),
                               QxOpIntArg(H2),
                               QxOpIntArg(destination->Stride()),
                               QxOpFloatArg(static_cast<float>(W) / static_cast<float>(W2)),
                               QxOpFloatArg(static_cast<float>(H) / static_cast<float>(H2)),
                               QxOpIntArg(W2),
                               QxOpIntArg(H2)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Shrinks in three steps: two halvings, then a linear resize to the final size. Averaging first
// keeps detail that a single large linear step would skip over. halfSize and quarter are the
// caller's scratch matrices and must live until the queue has finished. Both halvings need even
// sizes, so with exact halves the source must be divisible by 4: 1000 becomes 500 and then 250,
// while 1002 becomes 501 and is refused at the second step.
int ToneNetResizeRgbFinalOpt(ZVMat* source, ZVMat* destination, ZVMat* halfSize, ZVMat* quarter)
{
    int ret = MeanDownSampleRGBOpt(source, halfSize);
    if (ret == QX_SUCCESS) {
        ret = MeanDownSampleRGBOpt(halfSize, quarter);
    }
    // Covers both halvings, since the second is skipped when the first fails and ret then still
    // holds the first error.
    if (ret != QX_SUCCESS) {
        QX_LOGE("MeanDownSampleRGBOpt is failed. ret:%d", ret);
        return ret;
    }
    ret = TONELinearReizeSimpleOpt(quarter, destination);
    if (ret != QX_SUCCESS) {
        QX_LOGE("TONELinearReizeSimpleOpt is failed. ret:%d", ret);
    }
    return ret;
}

// Writes a version of input adjusted by scale to output, which needs the same size. It only
// launches, so the contents of input must stay unchanged until the kernel has read them.
int CalcInputLowResOpt(ZVMat& input, ZVMat& output, float scale)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = input.Width();
    const int H = input.Height();
    if (input.GetDataSize() < Bytes(W, H, 3) || output.GetDataSize() < Bytes(W, H, 3)) {
        QX_LOGE("input or output is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // Channels are not told apart: a row is 3 W values, taken 16 at a time. W = 250 gives 750
    // values and 47 items, the last with 14 values left.
    if (!QxOpSetGlobal2D(cl, workGroup, (3 * W + 15) / 16, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "ClCalcInputLowRes";
    QRX::OpenCL::Arg args[] = {QxOpMatArg(input),
                               QxOpMatArg(output),
                               QxOpIntArg(static_cast<int>(input.GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(output.GetBufferOffset())),
                               QxOpIntArg(3 * W),
                               QxOpFloatArg(scale),
                               QxOpIntArg((3 * W + 15) / 16),
                               QxOpIntArg(H)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Clips and applies gamma through a table of all half values. Input and output may be the same
// matrix, which is how both callers here use it. It drains the queue before returning but does no
// cache maintenance, so the caller flushes before and invalidates after.
int GammaClipOpt(QRX::OpenCL* instance, ZVMat* input, ZVMat* output, int chNum, float gamma)
{
    QX_LOGV("%s() IN!", __FUNCTION__);
    QX_LOGV("Gamma:%f", static_cast<double>(gamma));
    QX_LOGV("chNum:%d", chNum);
    if (instance == nullptr || input == nullptr || output == nullptr) {
        QX_LOGE("instance, input or output is null");
        return QX_ERR_PARAM;
    }
    const int W = input->Width();
    const int H = input->Height();
    // This status is positive, so callers have to compare with QX_SUCCESS and not test for
    // negative values. ClipGammaGPU passes it on, while PrepareNetInputOne turns it into
    // QX_ERR_GPU.
    if (W % 4 != 0) {
        QX_LOGE("width(%d) is not divided by 4, not supported now.", W);
        return kWidthNotMultipleOf4;
    }
    QX_LOGV("width:%d", W);
    QX_LOGV("height:%d", H);
    // The offset is in bytes; halving it gives the shift in half values.
    QX_LOGV("srcShift:%d", static_cast<int>(input->GetBufferOffset() / 2));
    QX_LOGV("dstShift:%d", static_cast<int>(output->GetBufferOffset() / 2));
    // Channels are planes stacked one after another, so the size grows with chNum, and at least
    // one is required.
    if (chNum < 1 || input->GetDataSize() < Bytes(W, H, chNum) || output->GetDataSize() < Bytes(W, H, chNum)) {
        QX_LOGE("input or output is smaller than %d rows of %d values", chNum * H, W);
        return QX_ERR_PARAM;
    }
    /* The clip and the power are a function of each value alone: "GammaClip"
     * runs once over the 65536 half values, and the rows (W values apart)
     * are mapped through the result. */
    const std::string kernelName = "GammaClip";
    ZVMat table;
    bool launchFailed = false;
    // The stacked planes are mapped as one tall image with W values per row: three planes of 64 x
    // 48 become 144 rows of 64. The callback fills the table in place, with the table bound as
    // both source and destination.
    int ret = QxOpApplyThroughTable(instance, *input, *output, W, H * chNum, W, table, launchFailed, [&](ZVMat& t) {
        QRX::OpenCL::WorkGroup workGroup;
        const int tw = t.Width();
        const int th = t.Height();
        QRX::OpenCL::Arg args[] = {QxOpMatArg(t),  QxOpMatArg(t),  QxOpIntArg(0),      QxOpIntArg(0),
                                   QxOpIntArg(tw), QxOpIntArg(th), QxOpIntArg(tw),     QxOpFloatArg(gamma),
                                   QxOpIntArg((tw + 3) / 4),       QxOpIntArg(th)};
        return QxOpSetGlobal2D(instance, workGroup, (tw + 3) / 4, th) &&
               instance->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]));
    });
    if (launchFailed) {
        QX_LOGE("run %s failed!", kernelName.c_str());
    }
    // Finish runs whatever the outcome, because table is destroyed on return and queued work may
    // still be reading it. A failure here is reported only if there was no earlier error, so the
    // first cause is kept.
    if (!instance->Finish() && ret == QX_SUCCESS) {
        ret = QX_ERR_GPU;
    }
    return ret;
}

// Synchronous wrapper that runs GammaClipOpt in place with the cache handling it leaves out. Width
// and height come from the matrix itself; the two size parameters have no effect.
int ClipGammaGPU(ZVMat& image, int unusedWidth, int unusedHeight, int chNum, float gamma)
{
    (void)unusedWidth;
    (void)unusedHeight;
    QX_LOGV("entering");
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const struct timeval start = QxOpNow();
    // Pixels written by the host must reach memory before the table is applied on the GPU.
    if (!cl->Flush(image)) {
        QX_LOGE("FLush cache is failed");
        return QX_ERR_GPU;
    }
    QX_OP_LOG_COST("__FlushCache", start);
    const int ret = GammaClipOpt(cl, &image, &image, chNum, gamma);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ClipGammaHalideKernel is failed. ret:%d", ret);
        return ret;
    }
    // GammaClipOpt has already finished the queue; this step is needed so that the host does not
    // read pixels cached before the clip.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(image.rawData))) {
        QX_LOGE("FinishAndInvalidate is failed");
        return QX_ERR_GPU;
    }
    QX_LOGV("ending");
    return QX_SUCCESS;
}

// Reduces three channels to one output value per pixel. It only launches, so output is ready once
// the caller has finished the queue.
int AlignLumaTargetOpt(ZVMat* input, ZVMat* output, float a, float b)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (input == nullptr || output == nullptr) {
        QX_LOGE("input or output is null");
        return QX_ERR_PARAM;
    }
    const int W = input->Width();
    const int H = input->Height();
    // After this test W splits evenly into items of four pixels: 64 gives 16. Unlike GammaClipOpt,
    // a bad width returns QX_ERR_PARAM here.
    if (W % 4 != 0) {
        QX_LOGE("width is invalide, width:%d", W);
        return QX_ERR_PARAM;
    }
    // Three values per pixel are read and one is written: 64 x 48 needs 18432 and 6144 bytes.
    if (input->GetDataSize() < Bytes(W, H, 3) || output->GetDataSize() < Bytes(W, H, 1)) {
        QX_LOGE("input or output is smaller than %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (W + 3) / 4, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "clAlignLumaTarget";
    QRX::OpenCL::Arg args[] = {QxOpMatArg(*input),
                               QxOpMatArg(*output),
                               QxOpIntArg(static_cast<int>(input->GetBufferOffset())),
                               QxOpIntArg(static_cast<int>(output->GetBufferOffset())),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpFloatArg(a),
                               QxOpFloatArg(b),
                               QxOpIntArg((W + 3) / 4),
                               QxOpIntArg(H)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Prepares three results in one run. clipped is resized to the network size, lowRes is derived
// from that, the resized pixels are gamma-clipped in place and guide is computed from image. The
// pixels are then copied to netInput, which must have room for netW * netH * 3 half values. netW
// and the width of image must be multiples of 4, as GammaClipOpt and AlignLumaTargetOpt demand.
// userContext is ignored.
int PrepareNetInputOne(ZVMat& image, ZVMat& clipped, ZVMat& lowRes, half* netInput, ZVMat& guide, int W, int H,
                       int netW, int netH, float gamma, float alignA, float lowResScale, void* userContext,
                       float alignB)
{
    (void)userContext;
    const struct timeval start = QxOpNow();
    const int64_t netCount = static_cast<int64_t>(netW) * netH * 3;
    // The three buffers are declared before the matrices that wrap them and so are destroyed after
    // them. W or H below 4 makes the quarter count zero, which ends in QX_ERR_ALLOC. An image of
    // 1000 x 752 needs 564000 values for the half size and 141000 for the quarter.
    HalfBuffer netBuf = MakeUniqueArr(netCount);
    HalfBuffer halfBuf = MakeUniqueArr(static_cast<int64_t>(W / 2) * (H / 2) * 3);
    HalfBuffer quarterBuf = MakeUniqueArr(static_cast<int64_t>(W / 4) * (H / 4) * 3);
    if (netBuf == nullptr || halfBuf == nullptr || quarterBuf == nullptr) {
        QX_LOGE("Allocate buffer is failed");
        return QX_ERR_ALLOC;
    }
    // The order is channels, height, width, stride. A stride equal to the width leaves no gaps
    // between rows, which the single copy at the end depends on.
    ZVMat netMat(netBuf.get(), 3, netH, netW, netW, MAT_F16);
    ZVMat halfMat(halfBuf.get(), 3, H / 2, W / 2, W / 2, MAT_F16);
    ZVMat quarterMat(quarterBuf.get(), 3, H / 4, W / 4, W / 4, MAT_F16);
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    // One flush before the first launch serves the whole chain, since the steps below do not flush
    // for themselves. The scratch matrices are included so that dirty cache lines cannot later
    // overwrite GPU results.
    if (!cl->Flush(image, halfMat, quarterMat, netMat, clipped, lowRes, guide)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    if (!netMat.CreateClMem(false)) {
        QX_LOGE("Create_CL_MEM is failed.");
        return QX_ERR_GPU;
    }
    // The steps below run only while the previous ones succeed, and ret keeps the first error.
    int ret = ToneNetResizeRgbFinalOpt(&clipped, &netMat, &halfMat, &quarterMat);
    if (ret != QX_SUCCESS) {
        QX_LOGE("ToneNetResizeRgbFinalOpt is failed. ret:%d", ret);
    } else {
        QX_OP_LOG_COST("__ResizeRgbFinalOpt_inputRealBit", start);
        // Must come before the gamma clip, which overwrites netMat: lowRes is meant to hold the
        // resized pixels without gamma.
        ret = CalcInputLowResOpt(netMat, lowRes, lowResScale);
        if (ret != QX_SUCCESS) {
            QX_LOGE("CalcInputLowResOpt is failed. ret:%d", ret);
        } else if (GammaClipOpt(cl, &netMat, &netMat, 3, gamma) != QX_SUCCESS) {
            QX_LOGE("GammaClipOpt Failed!");
            ret = QX_ERR_GPU;
        } else {
            // Reads image and not clipped or netMat, so it does not depend on the steps before it;
            // it is skipped only when one of them failed.
            ret = AlignLumaTargetOpt(&image, &guide, alignA, alignB);
            if (ret != QX_SUCCESS) {
                QX_LOGE("AlignLumaTargetOpt is failed.");
            }
        }
    }
    // Reached after a failed step too: kernels already launched may still be using the scratch
    // buffers, which are freed on return. A failure here replaces ret with QX_ERR_GPU.
    if (!cl->Finish() || !cl->Invalidate(image, lowRes, netMat, guide)) {
        QX_LOGE("cl finish or Invalidate cache is failed.");
        return QX_ERR_GPU;
    }
    // The copy also runs when an earlier step failed, and ret is returned afterwards, so the
    // contents of netInput count only with QX_SUCCESS.
    if (memcpy_s(netInput, static_cast<size_t>(netCount) * sizeof(half), netBuf.get(),
                 static_cast<size_t>(netCount) * sizeof(half)) != 0) {
        QX_LOGE("SafeFunc is failed.");
        return QX_ERR_SECUREC;
    }
    QX_OP_LOG_COST("__PrepareNetInputOne", start);
    return ret;
}

// Clips raw half arrays on the GPU and waits for the result. The arrays are wrapped as matrices
// and mapped through a table. On success both are invalidated, so the host can read them at once.
int ClipDROPT(half* input, half* output, int width, int height, int channels, float clipLevel, float scale)
{
    QX_LOGD("%s() IN!\n", __FUNCTION__);
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL is failed.");
        return QX_ERR_GPU;
    }
    // Channels are stacked planes, and the clip treats them alike, so they count as extra rows: 3
    // channels of height 100 make 300.
    const int rows = channels * height;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (width + 3) / 4, rows)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    const int64_t bytes = Bytes(width, channels, height);
    // A nonzero shift means that the pointer lies inside a larger buffer; only buffer starts are
    // accepted. The byte count must also fit in 32 bits: width 1024, 3 channels and height 2048
    // take 12582912.
    if (input == nullptr || output == nullptr || bytes > INT32_MAX || GetMemShift(input) != 0 ||
        GetMemShift(output) != 0) {
        QX_LOGE("input %p or output %p is not at the start of a buffer", static_cast<void*>(input),
                static_cast<void*>(output));
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(static_cast<const void*>(input)) || !cl->Flush(static_cast<const void*>(output))) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    if (!QxOpHostHolds(__FUNCTION__, input, bytes, true) || !QxOpHostHolds(__FUNCTION__, output, bytes, true)) {
        return QX_ERR_PARAM;
    }
    /* The clip is a function of each value alone: "ClipDRGPU" runs once over
     * the 65536 half values, and the rows are mapped through the result. */
    const std::string kernelName = "ClipDRGPU";
    // QxOpApplyThroughTable works on matrices, so the arrays are described as one channel of width
    // x rows. The stride equals the width, which matches the byte count checked above.
    ZVMat inputMat(input, 1, rows, width, width, MAT_F16);
    ZVMat outputMat(output, 1, rows, width, width, MAT_F16);
    ZVMat table;
    bool launchFailed = false;
    const int ret = QxOpApplyThroughTable(cl, inputMat, outputMat, width, rows, width, table, launchFailed,
                                          [&](ZVMat& t) {
                                              QRX::OpenCL::WorkGroup tableGroup;
                                              const int tw = t.Width();
                                              const int th = t.Height();
                                              // Both RawArg values describe the same table, so the
                                              // kernel replaces each entry with its clipped value.
                                              // 65536 entries take 131072 bytes; the 2LL makes the
                                              // product 64-bit before RawArg narrows it.
                                              return QxOpSetGlobal2D(cl, tableGroup, (tw + 3) / 4, th) &&
                                                     cl->CallV(kernelName, tableGroup, RawArg(t.rawData, 2LL * tw * th),
                                                               RawArg(t.rawData, 2LL * tw * th), tw, th, clipLevel,
                                                               scale, (tw + 3) / 4, th);
                                          });
    // The queue is drained before returning, because table and the two wrapping matrices are
    // destroyed on the way out.
    if (ret != QX_SUCCESS) {
        (void)cl->Finish();
        if (launchFailed) {
            QX_LOGE("run %s failed!", kernelName.c_str());
        }
        return QX_ERR_GPU;
    }
    // Both calls are made before either result is tested, so a failure on output does not skip
    // input. The one that finishes the queue comes first, because caches may be invalidated only
    // after the GPU has stopped writing.
    const bool finished = cl->FinishAndInvalidate(static_cast<const void*>(output));
    const bool invalidated = cl->Invalidate(static_cast<const void*>(input));
    if (!finished || !invalidated) {
        QX_LOGE("FinishAndInvalidate is failed.kernelName:%s", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
