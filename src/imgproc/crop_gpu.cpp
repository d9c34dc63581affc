/* GPU crop of an interleaved 16-bit colour image, high-bit interpolation of
 * a half image and the 16-bit plane resize. */
#include "quilex/imgproc/crop_gpu.h"

#include <sys/time.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"

using QRX::OpenCL;

namespace {

// Runs three OpenCL kernels on 16-bit images: a crop, an interpolation to a new size and a
// single-plane resize. The crop and the interpolation check their sizes, wrap both host images in
// KernelImage and go through RunFinished, so their output is in the caller's memory when they
// return success. The resize takes matrices instead, hands their buffer offsets to its kernel and
// returns as soon as the launch is accepted. Its caller therefore has to wait for the GPU before
// reading the result on the CPU.
constexpr int64_t kMaxBytes = INT32_MAX;

/* A host image handed to a kernel. The memory object of a registered buffer
 * starts where the buffer's allocation starts, and these kernels take no
 * offset, so an image that lies further inside its buffer goes through a
 * staging buffer of its own (copied in for inputs, out for outputs). */
class KernelImage {
public:
    /* False when a staging buffer cannot be obtained or filled (logged). */
    bool Prepare(void* data, int32_t bytes, bool input)
    {
        data_ = data;
        bytes_ = bytes;
        // A shift of zero means the image begins where its memory object begins, so the kernel can
        // use it directly and no copy is made in either direction.
        if (GetMemShift(data) == 0) {
            return true;
        }
        // The staging matrix is one row of `bytes` 8-bit samples, so its layout matches the
        // caller's image byte for byte, whatever the pixel type.
        if (stage_.Create(1, 1, bytes, bytes, MAT_U8) != QX_SUCCESS) {
            QX_LOGE("staging buffer of %d bytes failed", bytes);
            return false;
        }
        // Only inputs are filled. A staged output starts with unspecified contents and CopyOut
        // later copies all of it, so the kernel has to write every byte of the output image.
        if (input && memcpy_s(stage_.rawData, static_cast<size_t>(bytes), data, static_cast<size_t>(bytes)) != 0) {
            QX_LOGE("memcpy_s error!");
            return false;
        }
        // Set last, so that Address and Arg switch to the staging buffer only once it exists and
        // holds any input data.
        staged_ = true;
        return true;
    }
    const void* Address() const { return staged_ ? stage_.rawData : data_; }
    // The staged form carries a pointer to stage_, so this object must stay alive and in place
    // until the GPU has finished with the argument.
    OpenCL::MemArg Arg()
    {
        return staged_ ? OpenCL::MemArg{stage_.rawData, bytes_, CL_MEM_READ_WRITE, true, &stage_}
                       : OpenCL::MemArg{data_, bytes_, CL_MEM_READ_WRITE, true, nullptr};
    }
    /* After the GPU has finished: the output back into the caller's image. */
    bool CopyOut()
    {
        // Without staging the kernel wrote straight into the caller's image, so there is nothing
        // to copy.
        if (!staged_) {
            return true;
        }
        if (memcpy_s(data_, static_cast<size_t>(bytes_), stage_.rawData, static_cast<size_t>(bytes_)) != 0) {
            QX_LOGE("memcpy_s error!");
            return false;
        }
        return true;
    }

private:
    void* data_ = nullptr;
    int32_t bytes_ = 0;
    bool staged_ = false;
    ZVMat stage_;
};

// Multiplies three factors, each at least 1, into a byte count that must fit the int32_t sizes
// KernelImage carries. A 4000 x 3000 image at 6 bytes a pixel gives 72000000; 20000 x 20000 would
// need 2400000000 and is refused. On failure *bytes keeps its old value.
bool ByteSize(int64_t a, int64_t b, int64_t c, int32_t* bytes)
{
    int64_t v = a * b * c;
    if (a < 1 || b < 1 || c < 1 || v > kMaxBytes) {
        return false;
    }
    *bytes = static_cast<int32_t>(v);
    return true;
}

/* Runs one single-launch operator that finishes itself: flush the inputs,
 * launch, finish and invalidate the output, copy staged output back. */
RetStatus RunFinished(OpenCL* cl, const char* kernelName, OpenCL::WorkGroup& group, OpenCL::Arg* args,
                      size_t count, KernelImage& src, KernelImage& dst)
{
    // Both images are flushed before the launch, at the address the kernel will really use, which
    // is the staging buffer when there is one. The input's CPU writes must reach memory before the
    // GPU reads them.
    if (!cl->Flush(src.Address()) || !cl->Flush(dst.Address())) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    // A failed launch still drains the queue before returning, because the callers destroy their
    // staging buffers right afterwards.
    if (!cl->Call(kernelName, group, args, count)) {
        (void)cl->Finish();
        QX_LOGE("run %s failed!", kernelName);
        return QX_ERR_GPU;
    }
    // Waiting and invalidating have to come before CopyOut, which reads the output with the CPU
    // and could otherwise pick up unfinished or stale data.
    if (!cl->FinishAndInvalidate(dst.Address())) {
        QX_LOGE("FinishAndInvalidate is failed.kernelName:%s", kernelName);
        return QX_ERR_GPU;
    }
    return dst.CopyOut() ? QX_SUCCESS : QX_ERR_SECUREC;
}

} // namespace

RetStatus CropColorOPT(uint16_t* src, uint16_t* dst, int srcHeight, int srcWidth, TagRect rect)
{
    QX_LOGD("%s() IN!\n", __FUNCTION__);
    QX_LOGD("srcW = %d, srcH = %d, dstW = %d, dstH = %d, top = %d, left = %d.", srcWidth, srcHeight, rect.width,
            rect.height, rect.top, rect.left);
    struct timeval start {};
    gettimeofday(&start, nullptr);
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL is failed.");
        return QX_ERR_GPU;
    }
    int32_t srcBytes = 0;
    int32_t dstBytes = 0;
    // Each pixel takes 6 bytes, three 16-bit channels. The ByteSize calls come first, so all four
    // sizes are at least 1 when the rectangle is compared. Subtracting instead of adding left and
    // width keeps the test free of overflow: in a 100 wide source a 40 wide crop may start at 0 to
    // 60, and a crop wider than the source gives a negative limit that no valid left meets.
    if (src == nullptr || dst == nullptr || !ByteSize(6, srcWidth, srcHeight, &srcBytes) ||
        !ByteSize(6, rect.width, rect.height, &dstBytes) || rect.left < 0 || rect.top < 0 ||
        rect.left > srcWidth - rect.width || rect.top > srcHeight - rect.height) {
        QX_LOGE("invalid parameter! src:%p dst:%p image %d x %d, rect {%d, %d, %d, %d}", static_cast<void*>(src),
                static_cast<void*>(dst), srcWidth, srcHeight, rect.left, rect.top, rect.width, rect.height);
        return QX_ERR_PARAM;
    }
    QX_LOGV("Set GlobalSize");
    OpenCL::WorkGroup group;
    // One work item for each pixel of the crop, not of the source.
    if (!group.SetGlobal(cl, rect.width, rect.height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    KernelImage in;
    KernelImage out;
    if (!in.Prepare(src, srcBytes, true) || !out.Prepare(dst, dstBytes, false)) {
        return QX_ERR_ALLOC;
    }
    // The order is the kernel's parameter order: width before height for both sizes, but top
    // before left.
    OpenCL::Arg args[8] = {
        OpenCL::MakeArg(in.Arg()),      OpenCL::MakeArg(out.Arg()),       OpenCL::MakeArg(srcWidth),
        OpenCL::MakeArg(srcHeight),     OpenCL::MakeArg(rect.width),      OpenCL::MakeArg(rect.height),
        OpenCL::MakeArg(rect.top),      OpenCL::MakeArg(rect.left),
    };
    RetStatus s = RunFinished(cl, "CropColorRGBGPU", group, args, 8, in, out);
    if (s != QX_SUCCESS) {
        return s;
    }
    struct timeval end {};
    gettimeofday(&end, nullptr);
    // The microsecond difference may be negative and is balanced by the seconds: from 10 s 900000
    // us to 11 s 100000 us is 1000000 - 800000 = 200000 us, or 200 ms. The span includes the wait
    // for the GPU and any staging copies.
    double ms = static_cast<double>((end.tv_sec - start.tv_sec) * 1000000L + (end.tv_usec - start.tv_usec)) / 1000.0;
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", "CropColorOPT", ms);
    return QX_SUCCESS;
}

RetStatus OutputHighBitDataOPT(half* src, uint16_t* dst, int32_t* coefTable, int dstWidth, int dstHeight,
                               int srcHeight, int srcWidth, int srcStride, uint32_t extraU32, uint16_t extraU16,
                               int extraInt1, int extraInt2)
{
    QX_LOGV("%s() IN!\n", __FUNCTION__);
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL is failed.");
        return QX_ERR_GPU;
    }
    int32_t srcBytes = 0;
    int32_t dstBytes = 0;
    // srcStride counts pixels, not bytes, and the source must hold srcHeight full strides, the
    // last row included, because that whole size is bound and possibly copied.
    if (src == nullptr || dst == nullptr || coefTable == nullptr || srcWidth < 1 || srcStride < srcWidth ||
        !ByteSize(6, srcStride, srcHeight, &srcBytes) || !ByteSize(6, dstWidth, dstHeight, &dstBytes)) {
        QX_LOGE("invalid parameter! src:%p dst:%p table:%p source %d x %d stride %d, destination %d x %d",
                static_cast<void*>(src), static_cast<void*>(dst), static_cast<void*>(coefTable), srcWidth,
                srcHeight, srcStride, dstWidth, dstHeight);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    if (!group.SetGlobal(cl, dstWidth, dstHeight)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    KernelImage in;
    KernelImage out;
    if (!in.Prepare(src, srcBytes, true) || !out.Prepare(dst, dstBytes, false)) {
        return QX_ERR_ALLOC;
    }
    // The ratios are source size over destination size. The shifts are the constant term of a
    // mapping between pixel centres, since (x + 0.5) * ratio - 0.5 equals x * ratio + (ratio - 1)
    // / 2. Enlarging 1000 to 2000 columns gives ratio 0.5 and shift -0.25.
    const float ratioX = 1.0f / (static_cast<float>(dstWidth) / static_cast<float>(srcWidth));
    const float ratioY = 1.0f / (static_cast<float>(dstHeight) / static_cast<float>(srcHeight));
    const float shiftX = (ratioX - 1.0f) * 0.5f;
    const float shiftY = (ratioY - 1.0f) * 0.5f;
    /* The table is copied into a memory object of this call's own, released
     * when the call ends. */
    cl_mem table = cl->GetMemObj(coefTable, 36, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, false);
    if (table == nullptr) {
        QX_LOGE("run %s failed!", "InterpMonoGPU");
        return QX_ERR_GPU;
    }
    // The trailing parameters are not passed in signature order: extraInt2 precedes extraInt1, and
    // extraU16 precedes extraU32.
    OpenCL::Arg args[16] = {
        OpenCL::MakeArg(in.Arg()),   OpenCL::MakeArg(out.Arg()), OpenCL::MakeArg(table),
        OpenCL::MakeArg(extraInt2),  OpenCL::MakeArg(extraInt1), OpenCL::MakeArg(srcHeight),
        OpenCL::MakeArg(srcWidth),   OpenCL::MakeArg(srcStride), OpenCL::MakeArg(dstWidth),
        OpenCL::MakeArg(dstHeight),  OpenCL::MakeArg(ratioX),    OpenCL::MakeArg(ratioY),
        OpenCL::MakeArg(shiftX),     OpenCL::MakeArg(shiftY),    OpenCL::MakeArg(static_cast<unsigned short>(extraU16)),
        OpenCL::MakeArg(static_cast<unsigned int>(extraU32)),
    };
    // RunFinished waits for the kernel, so the table can be released right after it, on success
    // and failure alike.
    RetStatus s = RunFinished(cl, "InterpMonoGPU", group, args, 16, in, out);
    (void)cl->ReleaseMemObj(table);
    return s;
}

RetStatus ResizeImageSingleNewU16GPU(ZVMat& src, ZVMat& dst, int srcWidth, int srcHeight, int srcStride,
                                     int dstWidth, int dstHeight, int dstStride, float offset)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    /* The resize reads a source of at least 2 x 2; both planes must hold
     * their rows at the pitches given. */
    const int64_t srcNeed = (static_cast<int64_t>(srcHeight) - 1) * srcStride + srcWidth;
    const int64_t dstNeed = (static_cast<int64_t>(dstHeight) - 1) * dstStride + dstWidth;
    // The needs are in samples, hence the factor 2 for bytes. The last row counts only its width:
    // 640 x 480 at stride 704 needs 479 * 704 + 640 = 337856 samples, or 675712 bytes.
    if (src.IsEmpty() || dst.IsEmpty() || srcWidth < 2 || srcHeight < 2 || srcStride < srcWidth || dstWidth < 1 ||
        dstHeight < 1 || dstStride < dstWidth || 2 * srcNeed > src.GetDataSize() ||
        2 * dstNeed > dst.GetDataSize()) {
        QX_LOGE("invalid size: source %d x %d stride %d, destination %d x %d stride %d.", srcWidth, srcHeight,
                srcStride, dstWidth, dstHeight, dstStride);
        return QX_ERR_PARAM;
    }
    if (!std::isfinite(offset)) {
        QX_LOGE("invalid offset %f.", static_cast<double>(offset));
        return QX_ERR_PARAM;
    }
    // The global size is rounded up to a multiple of 8 because it has to divide evenly into the 8
    // x 8 groups set below: 1920 stays 1920, 1921 becomes 1928. The extra items lie outside the
    // destination, whose true size is passed separately.
    const size_t gx = (static_cast<unsigned int>(dstWidth) + 7u) & ~7u;
    const size_t gy = (static_cast<unsigned int>(dstHeight) + 7u) & ~7u;
    OpenCL::WorkGroup group;
    if (!group.SetGlobal(cl, gx, gy)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!group.SetLocal(cl, 8, 8)) {
        QX_LOGE("failed to set local work size");
        return QX_ERR_GPU;
    }
    // The matrices are bound whole and their buffer offsets follow as the last two arguments, so
    // this kernel needs no staging. The scale factors are source over destination, 2.0 when 1280
    // columns shrink to 640.
    OpenCL::Arg args[13] = {
        OpenCL::MakeArg(OpenCL::MemArg{src.rawData, src.GetDataSize(), CL_MEM_READ_WRITE, true, &src}),
        OpenCL::MakeArg(OpenCL::MemArg{dst.rawData, dst.GetDataSize(), CL_MEM_READ_WRITE, true, &dst}),
        OpenCL::MakeArg(srcWidth),
        OpenCL::MakeArg(srcHeight),
        OpenCL::MakeArg(srcStride),
        OpenCL::MakeArg(dstWidth),
        OpenCL::MakeArg(dstHeight),
        OpenCL::MakeArg(dstStride),
        OpenCL::MakeArg(static_cast<float>(srcWidth) / static_cast<float>(dstWidth)),
        OpenCL::MakeArg(static_cast<float>(srcHeight) / static_cast<float>(dstHeight)),
        OpenCL::MakeArg(offset),
        OpenCL::MakeArg(static_cast<int>(src.GetBufferOffset())),
        OpenCL::MakeArg(static_cast<int>(dst.GetBufferOffset())),
    };
    // Nothing is flushed, finished or invalidated here; cache handling and waiting are left to the
    // caller.
    if (!cl->Call("ResizeImageSingleNewU16", group, args, 13)) {
        QX_LOGE("run %s failed!", "ResizeImageSingleNewU16");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
