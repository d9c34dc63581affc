/* Two-pass separable 8-bit Gaussians on the GPU: the workers on matrices and
 * the host-pointer wrappers of the 7- and 13-tap members. */
#include <cstdint>

#include "imgproc/gaussian_gpu_internal.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace QXImgGpu {

// Blurs 8-bit planes with two kernel launches, a horizontal pass from src into tmp and a vertical
// pass from tmp into dst. Each worker picks a table entry for its tap count and passes it to
// RunMember, which sets the work sizes and arguments and launches both passes without waiting. The
// host-pointer functions go through RunWrapper, which flushes the caches, wraps the pointers as
// matrices, calls a worker and then waits. Code that calls a worker directly has to finish the
// queue itself before the CPU reads dst, and keep the matrices alive until then.
QRX::OpenCL::MemArg MatArg(ZVMat* mat)
{
    return QRX::OpenCL::MemArg{mat->rawData, mat->GetDataSize(), CL_MEM_WRITE_ONLY, true, mat};
}

namespace {

/* What distinguishes the members. Local sizes of 0 mean: keep the proposed
 * ones. */
struct Member {
    // Radius: the filter has 2 * r + 1 taps, and r + 1 weights are read from the caller's kernel.
    int r;
    // Columns covered by one work item of the horizontal pass.
    int pixelsPerItem;
    const char* kernelH;
    const char* kernelV;
    // The horizontal pass rounds its row count up to this. It has to be a multiple of hLocalY when
    // a local size is fixed, or the global size would not divide into whole groups.
    int hRowMultiple;
    size_t hLocalX;
    size_t hLocalY;
    // True fixes 2 x 4 groups for the vertical pass and pads its tile counts to match.
    bool fixedVLocal;
};

constexpr Member kMember5 = {2, 10, "clGaussianR2H", "clGaussianR2V", 1, 0, 0, false};
constexpr Member kMember7 = {3, 10, "clGaussianR3H", "clGaussianR3V", 10, 1, 10, true};
constexpr Member kMember9 = {4, 10, "clGaussianR4H", "clGaussianR4V", 8, 1, 8, true};
constexpr Member kMember13 = {6, 8, "clGaussianR6H", "clGaussianR6V", 8, 1, 8, true};

// Sizes below 1 are refused while they are still signed. A zero lx alone decides that no local
// size is set; ly is then ignored.
bool SetSizes(QRX::OpenCL* cl, QRX::OpenCL::WorkGroup& group, int gx, int gy, size_t lx, size_t ly)
{
    if (gx < 1 || gy < 1 || !group.SetGlobal(cl, gx, gy)) {
        return false;
    }
    return lx == 0 || group.SetLocal(cl, lx, ly);
}

int RunMember(const Member& m, QRX::OpenCL* cl, ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height,
              int stride, const unsigned short* kernel)
{
    using QRX::OpenCL;
    // One stride serves src, dst and tmp, so all three planes need the same pitch.
    if (src == nullptr || dst == nullptr || tmp == nullptr || kernel == nullptr || src->IsEmpty() ||
        dst->IsEmpty() || tmp->IsEmpty() || width < 1 || height < 1 || stride < width) {
        QX_LOGE("invalid parameter! width:%d height:%d stride:%d", width, height, stride);
        return kGpuWorkerFail;
    }
    const int r = m.r;
    int half = 0;
    for (int j = 0; j < r; ++j) {
        half += kernel[j];
    }
    // Together with the loop this is half the sum of the symmetric kernel, the amount that rounds
    // to nearest when added before dividing by that sum. Weights 16, 64, 96, 64, 16 add up to 256,
    // and 16 + 64 + 48 = 128.
    half += kernel[r] >> 1;

    /* Horizontal pass. */
    const int itemsX = (width + m.pixelsPerItem - 1) / m.pixelsPerItem;
    {
        OpenCL::WorkGroup group;
        // The column count is rounded up to whole items: at 10 pixels each, 1920 columns take 192
        // items and 1921 take 193. With a row multiple of 10, a height of 1085 becomes 1090 rows
        // of items.
        if (!SetSizes(cl, group, itemsX, RoundUp(height, m.hRowMultiple), m.hLocalX, m.hLocalY)) {
            QX_LOGE("failed to set global work size");
            return kGpuWorkerFail;
        }
        // Ten leading arguments, r + 1 weights and three trailing ones: 20 at r = 6. A larger
        // radius needs a larger array here and in the vertical pass.
        OpenCL::Arg args[20];
        size_t n = 0;
        args[n++] = OpenCL::MakeArg(MatArg(src));
        args[n++] = OpenCL::MakeArg(MatArg(tmp));
        args[n++] = OpenCL::MakeArg(static_cast<int>(src->GetBufferOffset()));
        args[n++] = OpenCL::MakeArg(static_cast<int>(tmp->GetBufferOffset()));
        args[n++] = OpenCL::MakeArg(width);
        args[n++] = OpenCL::MakeArg(height);
        // Passed twice, as source pitch and as destination pitch.
        args[n++] = OpenCL::MakeArg(stride);
        args[n++] = OpenCL::MakeArg(stride);
        args[n++] = OpenCL::MakeArg(r);
        args[n++] = OpenCL::MakeArg(m.pixelsPerItem);
        // Only the weights up to the centre are passed, so the kernel must be symmetric; entries
        // after kernel[r] are not read.
        for (int j = 0; j <= r; ++j) {
            args[n++] = OpenCL::MakeArg(static_cast<unsigned short>(kernel[j]));
        }
        args[n++] = OpenCL::MakeArg(half);
        // The item count and the unpadded height tell the kernel where the real work ends, as the
        // global size may include padding rows.
        args[n++] = OpenCL::MakeArg(itemsX);
        args[n++] = OpenCL::MakeArg(height);
        if (!cl->Call(m.kernelH, group, args, n)) {
            QX_LOGE("run %s failed!", m.kernelH);
            return kGpuWorkerFail;
        }
    }

    /* Vertical pass over tiles of 8 columns x 3 rows. */
    const int tilesX = (width + 7) / 8;
    // Partial tiles count as whole ones: 1080 rows give 360 tiles, 1081 give 361.
    const int tilesY = (height + 2) / 3;
    {
        OpenCL::WorkGroup group;
        // Padding makes the counts divisible by the 2 x 4 groups, so 241 x 361 tiles run as 242 x
        // 364.
        bool ok = m.fixedVLocal ? SetSizes(cl, group, RoundUp(tilesX, 2), RoundUp(tilesY, 4), 2, 4)
                                : SetSizes(cl, group, tilesX, tilesY, 0, 0);
        if (!ok) {
            QX_LOGE("failed to set global work size");
            return kGpuWorkerFail;
        }
        // Nine leading arguments, up to seven weights and three trailing ones fill all 19 places
        // at r = 6.
        OpenCL::Arg args[19];
        size_t n = 0;
        args[n++] = OpenCL::MakeArg(MatArg(tmp));
        args[n++] = OpenCL::MakeArg(MatArg(dst));
        args[n++] = OpenCL::MakeArg(static_cast<int>(tmp->GetBufferOffset()));
        args[n++] = OpenCL::MakeArg(static_cast<int>(dst->GetBufferOffset()));
        args[n++] = OpenCL::MakeArg(width);
        args[n++] = OpenCL::MakeArg(height);
        args[n++] = OpenCL::MakeArg(stride);
        args[n++] = OpenCL::MakeArg(stride);
        args[n++] = OpenCL::MakeArg(r);
        for (int j = 0; j <= r; ++j) {
            args[n++] = OpenCL::MakeArg(static_cast<unsigned short>(kernel[j]));
        }
        args[n++] = OpenCL::MakeArg(half);
        // The tile counts before padding, so that the kernel can tell the extra items from real
        // tiles.
        args[n++] = OpenCL::MakeArg(tilesX);
        args[n++] = OpenCL::MakeArg(tilesY);
        // This launch reads the tmp that the horizontal launch fills, and no wait stands between
        // them, so the two have to take effect in call order.
        if (!cl->Call(m.kernelV, group, args, n)) {
            QX_LOGE("run %s failed!", m.kernelV);
            return kGpuWorkerFail;
        }
    }
    // Success means that both passes were launched, not that dst is ready.
    return QX_SUCCESS;
}

} // namespace

int GaussianBlur5x5U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel)
{
    // The trace reads three weights, so a null kernel skips it; RunMember then rejects that
    // kernel.
    if (kernel != nullptr) {
        QX_LOGD("kernel5x5[0]:%d kernel5x5[1]:%d, kernel5x5[2]:%d", kernel[0], kernel[1], kernel[2]);
    }
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return kGpuWorkerFail;
    }
    return RunMember(kMember5, cl, src, dst, tmp, width, height, stride, kernel);
}

int GaussianBlur7x7U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel)
{
    QX_LOGD("Enter GaussianBlur7x7U8GPU");
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return kGpuWorkerFail;
    }
    int s = RunMember(kMember7, cl, src, dst, tmp, width, height, stride, kernel);
    if (s == QX_SUCCESS) {
        QX_LOGD("Exit GaussianBlur7x7U8GPU");
    }
    return s;
}

int GaussianBlur9x9U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                         const unsigned short* kernel)
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return kGpuWorkerFail;
    }
    return RunMember(kMember9, cl, src, dst, tmp, width, height, stride, kernel);
}

// Reads kernel[0] to kernel[6], the outermost weight first and the centre last.
int GaussianBlur13x13U8GPU(ZVMat* src, ZVMat* dst, ZVMat* tmp, int width, int height, int stride,
                           const unsigned short* kernel)
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return kGpuWorkerFail;
    }
    return RunMember(kMember13, cl, src, dst, tmp, width, height, stride, kernel);
}

} // namespace QXImgGpu

namespace {

using Worker = int (*)(ZVMat*, ZVMat*, ZVMat*, int, int, int, const unsigned short*);

/* The wrappers: clean the CPU caches, wrap the buffers, run the worker and
 * wait for the GPU. Cleaning (not invalidating) before the GPU reads keeps
 * the CPU's latest writes to the source on a non-coherent device. */
int RunWrapper(Worker worker, const char* workerName, unsigned char* src, unsigned char* dst, unsigned char* tmp,
               int width, int height, int stride, const unsigned short* kernel)
{
    if (src == nullptr || dst == nullptr || tmp == nullptr) {
        QX_LOGE("input Nullptr buffer:%p,%p,%p.", static_cast<void*>(src), static_cast<void*>(dst),
                static_cast<void*>(tmp));
        return QX_ERR_PARAM;
    }
    // Checked before any cache is flushed or matrix built, so a refused call leaves the buffers
    // alone.
    if (kernel == nullptr || width < 1 || height < 1 || stride < width) {
        QX_LOGE("invalid parameter! kernel:%p width:%d height:%d stride:%d", static_cast<const void*>(kernel),
                width, height, stride);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("create param failed!");
        return QX_ERR_TENSOR;
    }
    (void)cl->Flush(static_cast<const void*>(tmp));
    (void)cl->Flush(static_cast<const void*>(src));
    (void)cl->Flush(static_cast<const void*>(dst));
    int result = QX_SUCCESS;
    {
        // The matrices wrap the caller's planes as one channel of 8-bit samples. The wait for the
        // GPU sits inside this scope, so after a successful launch they outlive the work that uses
        // them.
        ZVMat srcMat(src, 1, height, width, stride, MAT_U8);
        ZVMat dstMat(dst, 1, height, width, stride, MAT_U8);
        ZVMat tmpMat(tmp, 1, height, width, stride, MAT_U8);
        int s = worker(&srcMat, &dstMat, &tmpMat, width, height, stride, kernel);
        if (s != 0) {
            QX_LOGE("%s fail. err code:%d", workerName, s);
            // The worker's own code appears only in the log; the caller sees QX_ERR_GPU. On
            // success only dst is invalidated for the CPU, so tmp should be treated as scratch
            // whose contents mean nothing afterwards.
            result = QX_ERR_GPU;
        } else {
            (void)cl->FinishAndInvalidate(static_cast<const void*>(dst));
        }
    }
    return result;
}

} // namespace

// Needs four weights, kernel[0] to the centre kernel[3], and a tmp plane with the same stride and
// height as src. The argument `unused` has no effect.
int GaussianBlur7x7U8Opt(unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                         int stride, int unused, const unsigned short* kernel)
{
    (void)unused;
    return RunWrapper(QXImgGpu::GaussianBlur7x7U8GPU, "GaussianBlur7x7U8GPU", src, dst, tmp, width, height, stride,
                      kernel);
}

// As the 7-tap function, but with seven weights, the centre being kernel[6].
int GaussianBlur13x13U8Opt(unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                           int stride, int unused, const unsigned short* kernel)
{
    (void)unused;
    return RunWrapper(QXImgGpu::GaussianBlur13x13U8GPU, "GaussianBlur13x13U8GPU", src, dst, tmp, width, height,
                      stride, kernel);
}
