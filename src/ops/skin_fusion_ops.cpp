/* The skin-fusion operators: mask resize and blend on the GPU. */
#include "quilex/ops/skin_fusion_ops.h"

#include <climits>
#include <cmath>

#include "quilex/ops/gpu_op.h"

namespace {

/* CL_MEM_READ_WRITE, CL_MEM_WRITE_ONLY, CL_MEM_READ_ONLY. */
constexpr cl_mem_flags kReadWrite = 1;
constexpr cl_mem_flags kWriteOnly = 2;
constexpr cl_mem_flags kReadOnly = 4;
/* The declared size of the resize's planes; the import covers the host
 * buffer that holds them. */
constexpr int32_t kResizeDeclaredBytes = 256;

/* A raw host pointer of a camera-host buffer, imported by the launch. */
QRX::OpenCL::Arg HostArg(void* data, int64_t bytes, cl_mem_flags flags)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = data;
    // Sizes past INT32_MAX are capped, because the plain cast would wrap and could hand the launch
    // a negative size.
    mem.size = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    mem.flags = flags;
    mem.ion = true;
    mem.mat = nullptr;
    return QRX::OpenCL::MakeArg(mem);
}

// Rows may be padded but not overlap, hence stride >= width. The positive sizes also keep the
// resize's scale divisions away from zero. Whether the buffer really holds the plane is a separate
// question, left to QxOpHostHolds.
bool ValidPlane(const ImageData& plane)
{
    return plane.data != nullptr && plane.width > 0 && plane.height > 0 && plane.stride >= plane.width;
}

// Maps a decay setting onto a 0 to 16383 level through a 2.2 power curve, truncating: 0 gives 0,
// 128 gives 3596, 255 gives 16383. Inputs above 255 are not clamped to 16383; they keep growing
// until the INT_MAX cap below.
int DecayLevel(int32_t d)
{
    const double power = std::pow(static_cast<double>(d) / 255.0, static_cast<double>(2.2f)) * 16383.0;
    // A negative d makes pow return NaN, since the exponent is not a whole number. Casting NaN to
    // int is undefined, so it becomes level 0 here.
    if (std::isnan(power) || power <= 0.0) {
        return 0;
    }
    return power >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(power);
}

/* Takes the instance, sets the resize's work group {dh, (dw + 3) / 4} and
 * flushes the destination, then the source. */
bool QX_CheckAndFlushOneChnLinearResize(QRX::OpenCL** clOut, QRX::OpenCL::WorkGroup& workGroup,
                                        const ImageData& source, const ImageData& destination)
{
    // The caller's pointer is set only after both flushes succeed, so on a false return *clOut
    // keeps its old value.
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("cl is nullptr.");
        return false;
    }
    // Rows come first and groups of four pixels second, the last group partly filled when the
    // width is no multiple of four: width 10 gives (10 + 3) / 4 = 3 groups.
    if (!QxOpSetGlobal2D(cl, workGroup, destination.height, (destination.width + 3) / 4)) {
        QX_LOGE("failed to set global work size");
        return false;
    }
    if (!cl->Flush(destination.data)) {
        QX_LOGE("Flush cache of %p is failed.", static_cast<void*>(destination.data));
        return false;
    }
    if (!cl->Flush(source.data)) {
        QX_LOGE("Flush cache of %p is failed.", static_cast<void*>(source.data));
        return false;
    }
    *clOut = cl;
    return true;
}

}  // namespace

// Turns two decay settings into a start level, an end level and the span between them. Equal
// levels give a span of 1 instead of 0, which also happens for different settings that truncate
// alike: decay 0 and 1 both reach level 0. Decay {0, 255} gives 0, 16383 and 16383.0. The span is
// negative when the second level is lower, and is subtracted in 64 bits so it can't overflow.
void SkinFusionRamp(const int32_t decay[2], int* nX1, int* nX2, float* fX2X1)
{
    *nX1 = DecayLevel(decay[0]);
    *nX2 = DecayLevel(decay[1]);
    *fX2X1 = *nX1 == *nX2 ? 1.0f : static_cast<float>(static_cast<int64_t>(*nX2) - *nX1);
}

int QX_OneChnLinearResizeSimpleInterlaceOPT(ImageData source, ImageData destination)
{
    if (!ValidPlane(source) || !ValidPlane(destination)) {
        QX_LOGE("invalid planes: source %dx%d pitch %d, destination %dx%d pitch %d", source.width, source.height,
                source.stride, destination.width, destination.height, destination.stride);
        return QX_ERR_PARAM;
    }
    // Source pixels per destination pixel: shrinking 1920 columns to 960 gives 2.0. The ValidPlane
    // checks above rule out a zero divisor.
    const float wScale = static_cast<float>(source.width) / static_cast<float>(destination.width);
    const float hScale = static_cast<float>(source.height) / static_cast<float>(destination.height);
    QX_LOGV("wScale:%f hScale:%f", static_cast<double>(wScale), static_cast<double>(hScale));

    QRX::OpenCL* cl = nullptr;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QX_CheckAndFlushOneChnLinearResize(&cl, workGroup, source, destination)) {
        QX_LOGE("Call QX_CheckAndFlushOneChnLinearResize failed.");
        return QX_ERR_GPU;
    }
    /* The kernel addresses both planes from the start of their memory
     * objects, which start at their host buffers' first bytes. */
    if (!QxOpHostHolds(__FUNCTION__, source.data, QxOpPlaneExtent(source.height, source.width, source.stride, 1),
                       true) ||
        !QxOpHostHolds(__FUNCTION__, destination.data,
                       QxOpPlaneExtent(destination.height, destination.width, destination.stride, 1), true)) {
        return QX_ERR_PARAM;
    }
    // The clock starts after the flushes and checks, so the logged cost covers the launch and the
    // wait for it.
    const struct timeval start = QxOpNow();
    // Must equal the second work-group dimension set in QX_CheckAndFlushOneChnLinearResize,
    // because the kernel also receives the work size as its last two arguments.
    const int groupsX = (destination.width + 3) / 4;
    // Arguments are matched to the kernel's parameters by position. Note that hScale goes in
    // before wScale.
    QRX::OpenCL::Arg args[] = {
        HostArg(source.data, kResizeDeclaredBytes, kReadOnly),
        HostArg(destination.data, kResizeDeclaredBytes, kWriteOnly),
        QxOpIntArg(source.width),
        QxOpIntArg(source.height),
        QxOpIntArg(source.stride),
        QxOpIntArg(destination.width),
        QxOpIntArg(destination.height),
        QxOpIntArg(destination.stride),
        QxOpIntArg(0),
        QxOpIntArg(0),
        QxOpFloatArg(hScale),
        QxOpFloatArg(wScale),
        QxOpIntArg(destination.height),
        QxOpIntArg(groupsX),
    };
    // If the launch fails, the queue is still drained before returning. The result of that Finish
    // is dropped because the launch error is already being reported.
    if (!cl->Call("clResizeImageU8", workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("OneChnLinearResizeSimpleInterlaceOPT clResizeImageU8YUV is failed.");
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // Waits for the GPU, then drops the CPU's cached copy of the destination, which could
    // otherwise hide the new pixels from the caller. The source is only read and needs no such
    // step.
    if (!cl->FinishAndInvalidate(destination.data)) {
        QX_LOGE("ClFinishAndInvalidate is failed.");
        return QX_ERR_GPU;
    }
    QX_OP_LOG_COST("__OneChnLinearResizeSimpleInterlaceOPT", start);
    return QX_SUCCESS;
}

// Blends on the GPU into output, one work item per mask pixel. The mask sets the size of the
// blend, while shot supplies the output row pitch and the two decay settings behind the ramp.
int SkinFusionOPT(half* net1Rgb, uint16_t* output, ImageData mask, float ratio, StTone2Param& shot)
{
    int nX1 = 0;
    int nX2 = 0;
    float fX2X1 = 1.0f;
    SkinFusionRamp(shot.fusionDecay, &nX1, &nX2, &fX2X1);
    QX_LOGD("nX1=%d, nX2=%d, fX2X1=%.1f", nX1, nX2, static_cast<double>(fX2X1));

    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL fail!");
        return QX_ERR_GPU;
    }
    /* The output is the shot's: rows fullStride pixels apart. */
    const int outStride = shot.fullStride;
    // The mask must be packed without row padding: its byte count below is width * height and the
    // kernel is given no mask pitch. Output rows may be longer than the mask's but not shorter.
    if (net1Rgb == nullptr || output == nullptr || !ValidPlane(mask) || mask.stride != mask.width ||
        outStride < mask.width) {
        QX_LOGE("invalid planes: mask %dx%d pitch %d, output pitch %d", mask.width, mask.height, mask.stride,
                outStride);
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(net1Rgb) || !cl->Flush(output) || !cl->Flush(mask.data)) {
        QX_LOGE("flush fail!");
        return QX_ERR_GPU;
    }
    /* The kernel addresses all three from the start of their memory objects. */
    const int64_t maskBytes = static_cast<int64_t>(mask.width) * mask.height;
    // Both colour buffers hold three 16-bit values per pixel, so a 4x2 mask needs 4 * 2 * 3 * 2 =
    // 48 bytes of net1Rgb. Only the output has a row pitch, scaled by three to count values
    // instead of pixels.
    if (!QxOpHostHolds(__FUNCTION__, net1Rgb, maskBytes * 3 * 2, true) ||
        !QxOpHostHolds(__FUNCTION__, output, QxOpPlaneExtent(mask.height, mask.width * 3, outStride * 3, 2), true) ||
        !QxOpHostHolds(__FUNCTION__, mask.data, maskBytes, true)) {
        return QX_ERR_PARAM;
    }
    const int w = mask.width;
    const int h = mask.height;
    QRX::OpenCL::WorkGroup workGroup;
    // Width comes first here, the reverse of the resize's work group.
    if (!QxOpSetGlobal2D(cl, workGroup, w, h)) {
        QX_LOGE("SetGlobal fail!");
        return QX_ERR_GPU;
    }
    const int64_t pixels = static_cast<int64_t>(w) * h;
    // nX2 is not passed; it reaches the kernel only through the span fX2X1. The output is declared
    // read-write and sized by whole padded rows.
    QRX::OpenCL::Arg args[] = {
        HostArg(net1Rgb, pixels * 3 * 2, kReadOnly),
        HostArg(output, static_cast<int64_t>(outStride) * h * 3 * 2, kReadWrite),
        HostArg(mask.data, pixels, kReadOnly),
        QxOpFloatArg(ratio),
        QxOpIntArg(w),
        QxOpIntArg(h),
        QxOpIntArg(outStride),
        QxOpIntArg(h),
        QxOpIntArg(nX1),
        QxOpFloatArg(fX2X1),
    };
    if (!cl->Call("skinFusionGPU", workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("skinFusionGPU is failed.");
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // The output is the one buffer the CPU reads back, so it alone is invalidated once the queue
    // is done.
    if (!cl->FinishAndInvalidate(output)) {
        QX_LOGE("ClFinishAndInvalidate is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
