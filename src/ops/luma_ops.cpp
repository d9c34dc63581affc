/* Luma and over-exposure operators. */
#include "quilex/ops/luma_ops.h"

#include "quilex/ops/gpu_op.h"

namespace {

// Tile size of CalcRgb2YNewOpt, which is also its work-group size: 32 * 16 = 512 items per group.
// Tile counts, global size and local size all derive from these two values.
constexpr int kTileWidth = 32;
constexpr int kTileHeight = 16;
constexpr uint64_t kTileLocalBytes = 2048;
/* The status for a width the relight kernel cannot cover (positive). */
constexpr int kWidthNotSupported = 1000;
constexpr int kRelightPixelsPerItem = 4;

// Stride must equal width because the kernels in this group are given a width but no pitch.
bool IsRgb(const ZVMat& m)
{
    return m.rawData != nullptr && m.dataType == MAT_F16 && m.Channel() == 3 && m.Width() > 0 && m.Height() > 0 &&
           m.Stride() == m.Width();
}

/* A one-channel half plane of w x h (rows w apart). */
bool IsPlaneOf(const ZVMat& m, int w, int h)
{
    return m.rawData != nullptr && m.dataType == MAT_F16 && m.Channel() == 1 && m.Width() == w &&
           m.Height() == h && m.Stride() == w;
}

bool SameRgb(const ZVMat& a, const ZVMat& b)
{
    return IsRgb(a) && IsRgb(b) && a.Width() == b.Width() && a.Height() == b.Height();
}

// Offset in the form most kernels here expect. CalcRgb2YNew takes HalfShift instead; mixing up the
// two would move the start of the image.
int ByteOffset(const ZVMat& m)
{
    return static_cast<int>(m.GetBufferOffset());
}

// The same offset counted in half elements: 64 bytes become 32.
int HalfShift(const ZVMat& m)
{
    return static_cast<int>(m.GetBufferOffset() / 2);
}

}  // namespace

// Derives one luma plane from two RGB images of equal size with the weights in shot, and waits for
// the result. The size is read from rgbB, and the check then holds rgbA and luma to it.
int CalcRgb2YOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int w = rgbB.Width();
    const int h = rgbB.Height();
    if (!SameRgb(rgbA, rgbB) || !IsPlaneOf(luma, w, h)) {
        QX_LOGE("invalid images: rgb %dx%d, luma %dx%d", w, h, luma.Width(), luma.Height());
        return QX_ERR_PARAM;
    }
    // Four columns per work item, rounded up: a width of 1921 gives 481 items.
    const int groupsX = (w + 3) / 4;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, groupsX, h)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(rgbA, rgbB, luma)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const char* kernel = "CalcRgb2Y";
    const Rgb2yToneParam& k = shot.rgb2yCof;
    // The order must match the kernel. UseNewPipe is reduced to 0 or 1, so any non-zero setting
    // means the same to it. The count passed to Call is computed from the array and follows when
    // entries change.
    QRX::OpenCL::Arg args[] = {
        QxOpMatArg(rgbA),
        QxOpMatArg(rgbB),
        QxOpMatArg(luma),
        QxOpIntArg(ByteOffset(rgbA)),
        QxOpIntArg(ByteOffset(rgbB)),
        QxOpIntArg(ByteOffset(luma)),
        QxOpIntArg(w),
        QxOpIntArg(h),
        QxOpIntArg(shot.UseNewPipe != 0 ? 1 : 0),
        QxOpFloatArg(k.rp),
        QxOpFloatArg(k.gp),
        QxOpFloatArg(k.bp),
        QxOpFloatArg(k.vp),
        QxOpIntArg(groupsX),
        QxOpIntArg(h),
    };
    if (!cl->Call(kernel, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(luma.rawData)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Produces the luma plane as above and also lowers *minimum to the smallest tile minimum. *minimum
// is both input and output, so the caller must set it first.
int CalcRgb2YNewOpt(StTone2Param& shot, ZVMat& rgbA, ZVMat& rgbB, ZVMat& luma, float* minimum)
{
    QX_LOGV("entering");
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        return QX_ERR_GPU;
    }
    const int w = rgbB.Width();
    const int h = rgbB.Height();
    if (minimum == nullptr || !SameRgb(rgbA, rgbB) || !IsPlaneOf(luma, w, h)) {
        QX_LOGE("invalid images: rgb %dx%d, luma %dx%d", w, h, luma.Width(), luma.Height());
        return QX_ERR_PARAM;
    }
    // Rounded up so that partial tiles at the right and bottom edges count: 100x40 gives 4 * 3 =
    // 12 tiles.
    const int tilesX = (w + kTileWidth - 1) / kTileWidth;
    const int tilesY = (h + kTileHeight - 1) / kTileHeight;
    const int tiles = tilesX * tilesY;
    QX_LOGV("workGroupsNumX:%d, Y:%d, Num:%d", tilesX, tilesY, tiles);

    ZVMat tileMin(1, 1, tiles, tiles, MAT_F32);
    const int created = tileMin.Create();
    if (created != 0) {
        QX_LOGE("Allocate buffer is failed.");
        return created;
    }
    const char* kernel = "CalcRgb2YNew";
    if (!cl->IsKernelLocalMemSizeValid(kTileLocalBytes)) {
        QX_LOGE("Local memory size is invalid for kernel:%s", kernel);
        return QX_ERR_GPU;
    }
    float* mins = static_cast<float*>(tileMin.rawData);
    // Each tile starts at 1.0, so one the kernel does not write counts as 1.0 in the final search.
    // This must come before the flush, which makes the values visible to the GPU.
    for (int i = 0; i < tiles; ++i) {
        mins[i] = 1.0f;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // The global size is a whole number of work groups. The 100x40 image runs as 128x48 items, so
    // some lie outside the image; the true width and height are therefore passed as well.
    if (!QxOpSetGlobal2D(cl, workGroup, tilesX * kTileWidth, tilesY * kTileHeight) ||
        !workGroup.SetLocal(cl, kTileWidth, kTileHeight)) {
        QX_LOGE("failed to set global work size or local workSize");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(rgbA) || !cl->Flush(rgbB, luma, tileMin)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const Rgb2yToneParam& k = shot.rgb2yCof;
    const int useNewPipe = shot.UseNewPipe != 0 ? 1 : 0;
    if (!cl->CallV(kernel, workGroup, QxOpMatArg(rgbA).mem, QxOpMatArg(rgbB).mem, QxOpMatArg(luma).mem,
                   QxOpMatArg(tileMin).mem, HalfShift(rgbA), HalfShift(rgbB), HalfShift(luma), w, h, useNewPipe,
                   k.rp, k.gp, k.bp, k.vp, w, h)) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    // The CPU reads both outputs, so both are invalidated. One finish covers them.
    if (!cl->FinishAndInvalidate(luma.rawData) || !cl->Invalidate(tileMin.rawData)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    // Starting from the caller's value means it can only go down: with 0.3 given and tiles of 0.5
    // and 0.2 the result is 0.2, while tiles of 0.5 alone leave 0.3.
    float smallest = *minimum;
    for (int i = 0; i < tiles; ++i) {
        if (mins[i] < smallest) {
            smallest = mins[i];
        }
    }
    *minimum = smallest;
    QX_LOGV("ending");
    return QX_SUCCESS;
}

// gray is the plane that is read back after the kernel, so its contents are changed in place; rgb
// serves as input.
int OverExposureProtectOpt(StTone2Param& shot, ZVMat& rgb, ZVMat& gray, float p0, float p1, float p2)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int w = gray.Width();
    const int h = gray.Height();
    // p2 is refused when zero because its reciprocal goes to the kernel. The size taken from gray
    // is valid for rgb too once this test has passed.
    if (!IsRgb(rgb) || !IsPlaneOf(gray, rgb.Width(), rgb.Height()) || !(p2 != 0.0f)) {
        QX_LOGE("invalid images: rgb %dx%d, gray %dx%d, p2 %f", rgb.Width(), rgb.Height(), w, h,
                static_cast<double>(p2));
        return QX_ERR_PARAM;
    }
    // Eight columns per item here, not four: 1921 gives 1928 / 8 = 241.
    const int groupsX = (w + 7) / 8;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, groupsX, h)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(gray) || !cl->Flush(rgb)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const char* kernel = "OverExposureProtect";
    const Rgb2yToneParam& k = shot.rgb2yCof;
    QRX::OpenCL::Arg args[] = {
        QxOpMatArg(rgb),
        QxOpMatArg(gray),
        QxOpIntArg(ByteOffset(rgb)),
        QxOpIntArg(ByteOffset(gray)),
        QxOpIntArg(w),
        QxOpIntArg(h),
        QxOpFloatArg(p0),
        QxOpFloatArg(p1),
        QxOpFloatArg(1.0f / p2),
        QxOpIntArg(shot.UseNewPipe != 0 ? 1 : 0),
        QxOpFloatArg(k.rp),
        QxOpFloatArg(k.gp),
        QxOpFloatArg(k.bp),
        QxOpFloatArg(k.vp),
        QxOpIntArg(groupsX),
        QxOpIntArg(h),
    };
    if (!cl->Call(kernel, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(gray.rawData)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Computes a gray plane from one RGB image with a single gain, and takes no weights from the
// caller.
int RelightNet1Rgb2YOpt(ZVMat& rgb, ZVMat& gray, float gain)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int w = rgb.Width();
    const int h = rgb.Height();
    // This comes before the image checks, so an unsupported width is reported with its own status
    // whatever else is wrong. A width of 0 passes here and is caught by IsRgb below.
    if (w % kRelightPixelsPerItem != 0) {
        QX_LOGE("width(%d) is not divided by pixsPerWorkItem(%d), not supportted now.", w, kRelightPixelsPerItem);
        return kWidthNotSupported;
    }
    if (!IsRgb(rgb) || !IsPlaneOf(gray, w, h)) {
        QX_LOGE("invalid images: rgb %dx%d, gray %dx%d", w, h, gray.Width(), gray.Height());
        return QX_ERR_PARAM;
    }
    // The width is a multiple of four by now, so rounding up changes nothing: 1920 gives 480.
    const int groupsX = (w + 3) / 4;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, groupsX, h)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(rgb) || !cl->Flush(gray)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const char* kernel = "RelightNet1GrayRgb2Y";
    QRX::OpenCL::Arg args[] = {
        QxOpMatArg(rgb),
        QxOpMatArg(gray),
        QxOpIntArg(ByteOffset(rgb)),
        QxOpIntArg(ByteOffset(gray)),
        QxOpIntArg(w),
        QxOpIntArg(h),
        QxOpFloatArg(gain),
        QxOpIntArg(groupsX),
        QxOpIntArg(h),
    };
    if (!cl->Call(kernel, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernel);
        return QX_ERR_GPU;
    }
    // Only gray was written by the GPU, so rgb needs no invalidation.
    if (!cl->FinishAndInvalidate(gray.rawData)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
