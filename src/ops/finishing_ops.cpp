/* Finishing operators: 14-bit output, noise-map gain, gamma luma, YUV to
 * RGB. */
#include "quilex/ops/finishing_ops.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "quilex/half_convert.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

// Bit depth handed to the gamma calls in this file, so their integer tables cover the codes 0 to
// 16383.
constexpr int kGammaBits = 14;
// At most 10 points are passed with each gain curve, which makes 40 bytes four bytes a point. This
// size and the std::min(..., 10) at the kernel calls have to change together.
constexpr int32_t kCurveBytes = 40;
// The largest 14-bit and 18-bit codes, 2^14 - 1 and 2^18 - 1. A float holds integers of this size
// exactly, so nothing is lost in passing them to the kernels.
constexpr float kMax14 = 16383.0f;
constexpr float kMax18 = 262143.0f;
constexpr float kEps = 1e-5f;
// kMax18 / kMax14, that is 262143 / 16383 = 16.000916. It is slightly above 16 because both maxima
// are one below a power of two; change it with them.
constexpr float kMax18Over14 = 16.000916f;

// Pairs with MallocAlign: such memory goes back through FreeAlign, so the default delete[] of
// unique_ptr would not match it.
struct AlignFree {
    void operator()(void* p) const { FreeAlign(p); }
};
template <typename T>
using AlignBuffer = std::unique_ptr<T[], AlignFree>;

// Gives raw memory for count elements: no constructor runs and no element is set here. The result
// is null for a refused count as well as for a failed allocation, so callers test only the
// pointer.
template <typename T>
AlignBuffer<T> MakeUniqueArr(int64_t count)
{
    // Dividing the limit instead of multiplying the count keeps the test itself free of overflow.
    // For two-byte elements the largest count is 2147483647 / 2 = 1073741823; zero and negative
    // counts are refused too.
    if (count < 1 || count > INT32_MAX / static_cast<int64_t>(sizeof(T))) {
        QX_LOGE("sz is less than zero.");
        return AlignBuffer<T>(nullptr);
    }
    return AlignBuffer<T>(static_cast<T*>(MallocAlign(static_cast<uint64_t>(count) * sizeof(T))));
}

// The pointer is tested before enable is read, so after a true result callers may dereference
// noiseBackParam. It says nothing about noiseMap, which they check themselves.
bool NoiseBackOn(const StTone2Param& shot)
{
    return shot.noiseBackOff == 0 && shot.noiseBackParam != nullptr && shot.noiseBackParam->enable == 1;
}

/* The body mask of the shot, or a 4-byte stand-in (declared as 1 byte) when
 * the shot has none; the stand-in is freed with the object. */
class BodyMask {
public:
    bool Prepare(const StTone2MaskInfo* info)
    {
        if (info != nullptr && info->bodyMask != nullptr && info->bodyWidth > 0 && info->bodyHeight > 0) {
            // The shot's mask is borrowed, not copied, so it has to stay alive until the kernel is
            // done. substitute_ stays null, and the destructor therefore leaves the mask alone.
            data_ = info->bodyMask;
            bytes_ = info->bodyWidth * info->bodyHeight;
            width_ = info->bodyWidth;
            height_ = info->bodyHeight;
            faceNum_ = info->faceNum;
            valid_ = info->skinMaskValid;
            return true;
        }
        substitute_ = static_cast<uint8_t*>(MallocAlign(4));
        if (substitute_ == nullptr) {
            return false;
        }
        substitute_[0] = 0;
        // width_ and height_ keep their 0 on this path, so the kernel arguments describe an empty
        // mask while the buffer itself is not null.
        data_ = substitute_;
        bytes_ = 1;
        // The face count and the validity flag are taken from info even when its mask cannot be
        // used; they become 0 only when info itself is null.
        faceNum_ = info != nullptr ? info->faceNum : 0;
        valid_ = info != nullptr ? info->skinMaskValid : 0;
        return true;
    }
    ~BodyMask()
    {
        if (substitute_ != nullptr) {
            FreeAlign(substitute_);
        }
    }
    uint8_t* data_ = nullptr;
    int32_t bytes_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t faceNum_ = 0;
    uint32_t valid_ = 0;

private:
    uint8_t* substitute_ = nullptr;
};

// The descriptor keeps the address of mat besides its data pointer, so the matrix has to outlive
// the kernel call that takes it.
QRX::OpenCL::MemArg MatMem(ZVMat& mat)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = mat.rawData;
    mem.size = mat.GetDataSize();
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = &mat;
    return mem;
}

// For plain memory with no ZVMat behind it: mat is null, ion is false, and the caller states the
// size in bytes. The const_cast is needed because MemArg holds a non-const pointer, even for
// curves that are only input.
QRX::OpenCL::MemArg TableMem(const void* data, int32_t bytes)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = const_cast<void*>(data);
    mem.size = bytes;
    mem.flags = kQxOpTableFlags;
    mem.ion = false;
    mem.mat = nullptr;
    return mem;
}

// MatMem has no field for the offset, so each image matrix given to a kernel here is accompanied
// by this value as a separate int argument.
int Offset(const ZVMat& mat)
{
    return static_cast<int>(mat.GetBufferOffset());
}

}  // namespace

namespace {

/* The shot's forward gamma (GammaCorrectIspF16) and inverse gamma
 * (DeGammaIspF16), each applied to the table of the 65536 half values
 * (indexed by bit pattern): the forward one as floats, the inverse one as
 * halves and as floats, a NaN as 0 in the float forms (what the kernels make
 * of a half they read). */
struct GammaTables {
    ZVMat gamma;
    // GammaLumaThroughTables takes these halves, while the finish with tables takes the floats.
    // The floats are converted from the halves, so both describe the same curve.
    ZVMat degamma;
    ZVMat degammaFloats;
};

int HalvesAsFloats(const ZVMat& halves, ZVMat& floats)
{
    // One row of 65536 floats. The loop below indexes both buffers by the bit pattern alone, so
    // the half table has to be contiguous.
    if (floats.Create(1, 1, 65536, 65536, MAT_F32) != QX_SUCCESS) {
        QX_LOGE("Allocate buffer is failed");
        return QX_ERR_ALLOC;
    }
    const uint16_t* bits = static_cast<const uint16_t*>(halves.rawData);
    float* out = static_cast<float*>(floats.rawData);
    for (int i = 0; i < 65536; ++i) {
        // A half is not a number when its five exponent bits are all set and its mantissa is not
        // zero: 0x7E00 becomes 0, while 0x7C00, which is infinity, goes through ToFloat.
        const bool nan = (bits[i] & 0x7C00u) == 0x7C00u && (bits[i] & 0x03FFu) != 0u;
        out[i] = nan ? 0.0f : qxhalf::ToFloat(qxhalf::FromBits(bits[i]));
    }
    return QX_SUCCESS;
}

// Runs the ordinary image gamma over a plane that holds every half pattern, so that one lookup
// gives what a pass over the pixels would give. Each curve is applied in place. The half form of
// the forward curve is temporary and goes away at return. On failure t may be partly filled, and
// the caller returns without using it.
int MakeGammaTables(StTone2Param& shot, GammaTables& t)
{
    ZVMat gammaHalves;
    if (QxOpFillHalfPatterns(gammaHalves) != QX_SUCCESS || QxOpFillHalfPatterns(t.degamma) != QX_SUCCESS) {
        QX_LOGE("Allocate buffer is failed");
        return QX_ERR_ALLOC;
    }
    half* g = static_cast<half*>(gammaHalves.rawData);
    half* d = static_cast<half*>(t.degamma.rawData);
    const int tw = gammaHalves.Width();
    const int th = gammaHalves.Height();
    int ret = GammaCorrectIspF16(&shot.gammaDef, g, g, tw, th, tw, kGammaBits);
    if (ret != QX_SUCCESS) {
        QX_LOGE("GammaCorrectIspF16 Failed, ret = %d", ret);
        return ret;
    }
    ret = DeGammaIspF16(&shot.gammaDef, d, d, tw, th, tw, kGammaBits);
    if (ret != QX_SUCCESS) {
        QX_LOGE("DeGammaIspF16 Failed, ret = %d", ret);
        return ret;
    }
    // The float forms can be made only after both in-place passes; before them the buffers still
    // hold the plain bit patterns.
    ret = HalvesAsFloats(gammaHalves, t.gamma);
    return ret == QX_SUCCESS ? HalvesAsFloats(t.degamma, t.degammaFloats) : ret;
}

/* The luma of the gamma-corrected RGB, then its inverse gamma, in one pass:
 * "CalcInRgbGammaYTables" reads the RGB through the forward table and writes
 * the luma through the inverse one. The same values as the three passes
 * through a gamma-corrected copy of the image, which is never made. */
int GammaLumaThroughTables(QRX::OpenCL* cl, StTone2Param& shot, GammaTables& t, half* rgb, half* luma, int height,
                           int width)
{
    // The steps below record a failure in ret instead of returning, so FinishAndInvalidate at the
    // end runs in every case.
    int ret = QX_SUCCESS;
    // Both images are taken as unpadded: the stride is width, and width is the only row length the
    // kernel receives.
    ZVMat rgbMat(rgb, 3, height, width, width, MAT_F16);
    ZVMat lumaMat(luma, 1, height, width, width, MAT_F16);
    QRX::OpenCL::WorkGroup workGroup;
    const std::string kernelName = "CalcInRgbGammaYTables";
    // One work item per eight pixels, rounded up: a width of 4001 gives 501 items. The count is
    // repeated as a kernel argument and has to match the global size.
    const int items = (width + 7) / 8;
    if (!QxOpSetGlobal2D(cl, workGroup, items, height)) {
        QX_LOGE("failed to set global work size");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(rgbMat) || !cl->Flush(lumaMat) || !cl->Flush(t.gamma) || !cl->Flush(t.degamma)) {
        QX_LOGE("Flush cache is failed.");
        ret = QX_ERR_GPU;
    } else {
        const Rgb2yToneParam& w = shot.rgb2yCof;
        if (!cl->CallV(kernelName, workGroup, MatMem(rgbMat), MatMem(t.gamma), MatMem(t.degamma), MatMem(lumaMat),
                       Offset(rgbMat), Offset(lumaMat), width, w.rp, w.gp, w.bp, w.vp, items, height)) {
            QX_LOGE("run %s failed!", kernelName.c_str());
            ret = QX_ERR_GPU;
        }
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(luma))) {
        QX_LOGE("CalcInRgbGammaYOpt invalidate fail.");
        ret = QX_ERR_GPU;
    }
    return ret;
}

}  // namespace

// Runs one kernel over rgb, with rgbGamma and luma as its other planes, all unpadded. Unlike
// GammaLumaThroughTables it uses no tables but needs the rgbGamma plane, so a null there is
// refused.
int CalcInRgbGammaYOpt(StTone2Param& shot, half* rgb, half* rgbGamma, half* luma, int height, int width)
{
    QX_LOGD("Enter %s", __FUNCTION__);
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    if (rgb == nullptr || rgbGamma == nullptr || luma == nullptr) {
        QX_LOGE("rgb, rgbGamma or luma is null");
        return QX_ERR_PARAM;
    }
    ZVMat rgbMat(rgb, 3, height, width, width, MAT_F16);
    ZVMat gammaMat(rgbGamma, 3, height, width, width, MAT_F16);
    ZVMat lumaMat(luma, 1, height, width, width, MAT_F16);
    int ret = QX_SUCCESS;
    QRX::OpenCL::WorkGroup workGroup;
    const std::string kernelName = "CalcInRgbGammaY";
    if (!QxOpSetGlobal2D(cl, workGroup, (width + 3) / 4, height)) {
        QX_LOGE("failed to set global work size");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(gammaMat) || !cl->Flush(lumaMat) || !cl->Flush(rgbMat)) {
        QX_LOGE("Flush cache is failed.");
        ret = QX_ERR_GPU;
    } else {
        const Rgb2yToneParam& w = shot.rgb2yCof;
        // UseNewPipe is reduced to exactly 0 or 1 for the kernel. The item count repeats the one
        // given to QxOpSetGlobal2D: width / 4 rounded up, so 4001 gives 1001.
        if (!cl->CallV(kernelName, workGroup, MatMem(rgbMat), MatMem(gammaMat), MatMem(lumaMat), Offset(rgbMat),
                       Offset(gammaMat), Offset(lumaMat), width, shot.UseNewPipe != 0 ? 1 : 0, w.rp, w.gp, w.bp, w.vp,
                       (width + 3) / 4, height)) {
            QX_LOGE("run %s failed!", kernelName.c_str());
            ret = QX_ERR_GPU;
        }
    }
    // Reached after a failure as well, and a failure here turns an earlier success into
    // QX_ERR_GPU.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(luma))) {
        QX_LOGE("CalcInRgbGammaYOpt invalidate fail.");
        ret = QX_ERR_GPU;
    }
    return ret;
}

// Chooses one of three kernels: the noise-back one when noise back is on, otherwise the tables one
// for the new pipe and the plain one for the old pipe. rgb and gray are unpadded, while rows of
// output lie fullStride apart. In the new pipe gray is overwritten with its inverse gamma, so a
// caller that still needs the old values has to keep a copy.
int CalcNet1OnlyResultOpt(StTone2Param& shot, half* rgb, half* gray, uint16_t* output)
{
    QX_LOGV("ENTER %s", __FUNCTION__);
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const bool noiseBack = NoiseBackOn(shot);
    const int W = shot.fullWidth;
    const int H = shot.fullHeight;
    const int S = shot.fullStride;
    // Widened before the multiplication so that a large frame cannot overflow int; when a luma
    // plane is needed, MakeUniqueArr refuses a count that is too big.
    const int64_t pixels = static_cast<int64_t>(W) * H;
    if (rgb == nullptr || gray == nullptr || output == nullptr || S < W ||
        (noiseBack && shot.noiseBackParam->noiseMap == nullptr)) {
        QX_LOGE("invalid arguments: width %d, stride %d", W, S);
        return QX_ERR_PARAM;
    }
    /* The new pipe without the noise map forms the luma inside the finish
     * (ClCalcNet1OnlyResultTables): no luma plane is made. */
    const bool tablesInFinish = shot.UseNewPipe != 0 && !noiseBack;
    // Declared at function scope because lumaMat only wraps this memory, which the kernel may use
    // until FinishAndInvalidate has returned.
    AlignBuffer<half> gammaLuma;
    if (!tablesInFinish) {
        gammaLuma = MakeUniqueArr<half>(pixels);
        if (gammaLuma == nullptr) {
            QX_LOGE("Allocate buffer is failed");
            return QX_ERR_ALLOC;
        }
    }
    GammaTables tables;
    if (shot.UseNewPipe != 0) {
        QX_LOGD("enter UseNewPipe");
        // Has to come before grayMat is flushed and the finish is launched, since the kernel takes
        // gray after the inverse gamma.
        int ret = DeGammaIspF16(&shot.gammaDef, gray, gray, W, H, W, kGammaBits);
        if (ret != QX_SUCCESS) {
            QX_LOGE("DeGammaIspF16 Failed, ret = %d", ret);
            return ret;
        }
        ret = MakeGammaTables(shot, tables);
        // With noise back on, the finish reads this luma plane, so it has to be complete first;
        // the function waits for its own kernel before it returns.
        if (ret == QX_SUCCESS && !tablesInFinish) {
            ret = GammaLumaThroughTables(cl, shot, tables, rgb, gammaLuma.get(), H, W);
        }
        if (ret != QX_SUCCESS) {
            return ret;
        }
    }
    // The tables kernel gets one work item per eight pixels, the other two one per four: a width
    // of 4000 gives 500 or 1000 items.
    const int items = tablesInFinish ? (W + 7) / 8 : (W + 3) / 4;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, items, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    ZVMat rgbMat(rgb, 3, H, W, W, MAT_F16);
    ZVMat grayMat(gray, 1, H, W, W, MAT_F16);
    /* The kernel writes rows S pixels apart: the matrix covers them all. */
    ZVMat outMat(output, 3, H, W, S, MAT_U16);
    // Stays empty when the finish works from the tables; it is then neither flushed nor passed.
    ZVMat lumaMat;
    if (!tablesInFinish) {
        lumaMat = ZVMat(gammaLuma.get(), 1, H, W, W, MAT_F16);
    }
    // The output is flushed too: a dirty CPU cache line written back after the kernel has run
    // would overwrite its result. Only matrices the chosen kernel takes are flushed, and the noise
    // map follows in its own branch.
    if (!cl->Flush(rgbMat) || !cl->Flush(grayMat) || !cl->Flush(outMat) ||
        (tablesInFinish ? !cl->Flush(tables.gamma) || !cl->Flush(tables.degammaFloats) : !cl->Flush(lumaMat))) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    // Both limits carry a factor of 1/16: with minGain 1, gain 2 and maxGain 4, lo is 0.0625 and
    // hi is 2 * 4 / 16 = 0.5. ApplyNoiseGainGPU passes its limits without this factor.
    const float lo = shot.minGain * 0.0625f;
    const float hi = shot.gain * shot.maxGain * 0.0625f;
    const int useNewPipe = shot.UseNewPipe != 0 ? 1 : 0;
    int ret = QX_SUCCESS;
    bool launched = false;
    // noiseMat and mask live until the function ends, not just the branch, because the kernel may
    // use their memory until FinishAndInvalidate returns.
    ZVMat noiseMat;
    BodyMask mask;
    std::string kernelName;
    if (noiseBack) {
        kernelName = "ClCalcNet1OnlyResultNoiseBack";
        StNoiseBackParam* nb = shot.noiseBackParam;
        noiseMat = ZVMat(nb->noiseMap, 1, H, W, W, MAT_F16);
        if (!cl->Flush(noiseMat)) {
            QX_LOGE("Flush cache is failed.");
            return QX_ERR_GPU;
        }
        if (!mask.Prepare(shot.maskInfo)) {
            QX_LOGE("Failed to malloc bodymask");
            return QX_ERR_ALLOC;
        }
        // Arguments match the kernel by position: five images, four curves and the mask, then the
        // five offsets in image order. The point counts are capped so that they stay within
        // kCurveBytes. gain is a divisor here: 2 gives 16.000916 / 2 = 8.000458.
        launched = cl->CallV(kernelName, workGroup, MatMem(rgbMat), MatMem(grayMat), MatMem(outMat), MatMem(lumaMat),
                             MatMem(noiseMat), TableMem(nb->bodyGainX, kCurveBytes),
                             TableMem(nb->bodyGainY, kCurveBytes), TableMem(nb->otherGainX, kCurveBytes),
                             TableMem(nb->otherGainY, kCurveBytes), TableMem(mask.data_, mask.bytes_), Offset(rgbMat),
                             Offset(grayMat), Offset(outMat), Offset(lumaMat), Offset(noiseMat),
                             1.0f / static_cast<float>(H), 1.0f / static_cast<float>(W),
                             std::min(nb->bodyPointNum, 10), std::min(nb->otherPointNum, 10), mask.height_,
                             mask.width_, mask.faceNum_, mask.valid_, W, H, S, kMax14, kMax18, kEps, lo, hi,
                             kMax18Over14 / shot.gain, useNewPipe, items, H);
    } else if (tablesInFinish) {
        kernelName = "ClCalcNet1OnlyResultTables";
        QX_LOGV("run %s!", kernelName.c_str());
        const Rgb2yToneParam& w = shot.rgb2yCof;
        // The luma weights are passed because the luma is formed in this kernel. There is no
        // useNewPipe argument, as the branch is taken only in the new pipe.
        launched = cl->CallV(kernelName, workGroup, MatMem(rgbMat), MatMem(grayMat), MatMem(outMat),
                             MatMem(tables.gamma), MatMem(tables.degammaFloats), Offset(rgbMat), Offset(grayMat),
                             Offset(outMat), W, H, S, kMax14, kMax18, kEps, lo, hi, w.rp, w.gp, w.bp, w.vp, items, H);
    } else {
        kernelName = "ClCalcNet1OnlyResult";
        QX_LOGV("run %s!", kernelName.c_str());
        // Only the old pipe without noise back gets here, so useNewPipe is 0 in this call.
        launched = cl->CallV(kernelName, workGroup, MatMem(rgbMat), MatMem(grayMat), MatMem(outMat), MatMem(lumaMat),
                             Offset(rgbMat), Offset(grayMat), Offset(outMat), Offset(lumaMat), W, H, S, kMax14,
                             kMax18, kEps, lo, hi, useNewPipe, items, H);
    }
    if (!launched) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        ret = QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(output))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        ret = QX_ERR_GPU;
    }
    // Has to follow the finish above: cache lines dropped while the kernel still ran could be
    // filled again with old data.
    if (noiseBack && !cl->Invalidate(noiseMat)) {
        QX_LOGE("Invalidate cache for noiseMap fail.");
        ret = QX_ERR_GPU;
    }
    QX_LOGV(" exit %s", __FUNCTION__);
    return ret;
}

// Takes its three weights from the caller instead of rgb2yCof, does not touch output, and names
// the noise map as the buffer to read back.
int ApplyNoiseGainGPU(StTone2Param& shot, half* rgb, half* gray, uint16_t* output, float wR, float wG, float wB)
{
    (void)output;
    QX_LOGV("Enter %s", __FUNCTION__);
    // Decided before the pointer checks, so with noise back off the call succeeds even for null
    // planes and leaves gray as it was.
    if (!NoiseBackOn(shot)) {
        QX_LOGD(" %s(), line:%d, return! \n", __FUNCTION__, __LINE__);
        return QX_SUCCESS;
    }
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    StNoiseBackParam* nb = shot.noiseBackParam;
    if (rgb == nullptr || gray == nullptr || nb->noiseMap == nullptr) {
        QX_LOGE("rgb, gray or noiseMap is null");
        return QX_ERR_PARAM;
    }
    BodyMask mask;
    if (!mask.Prepare(shot.maskInfo)) {
        QX_LOGE("Failed to malloc bodymask");
        return QX_ERR_ALLOC;
    }
    const int W = shot.fullWidth;
    const int H = shot.fullHeight;
    QX_LOGV("width = %d, height = %d, stride = %d", W, H, shot.fullStride);
    ZVMat net1InputRGBMat(rgb, 3, H, W, W, MAT_F16);
    ZVMat net1ResGrayMat(gray, 1, H, W, W, MAT_F16);
    ZVMat noiseMapMat(nb->noiseMap, 1, H, W, W, MAT_F16);
    // Overwrites gray in place. net1ResGrayMat wraps the same memory, so the flush below has to
    // come after this step for the kernel to see the new values.
    if (shot.UseNewPipe != 0) {
        QX_LOGD("enter UseNewPipe.");
        (void)DeGammaIspF16(&shot.gammaDef, gray, gray, W, H, W, kGammaBits);
    }
    // The upper gain limit passed to this kernel is maxGain * gain, but at most 10: maxGain 8 with
    // gain 2 gives 16, and 10 is sent.
    const std::string kernelName = "ApplyNoiseGain";
    QX_LOGV("run kernel %s .", kernelName.c_str());
    int ret = QX_SUCCESS;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (W + 3) / 4, H)) {
        QX_LOGE("failed to set global work size");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(net1InputRGBMat)) {
        QX_LOGE("Flush net1InputRGBMat cache is failed.");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(net1ResGrayMat)) {
        QX_LOGE("Flush net1ResGrayMat cache is failed.");
        ret = QX_ERR_GPU;
    } else if (!cl->Flush(noiseMapMat)) {
        QX_LOGE("Flush noiseMapMat cache is failed.");
        ret = QX_ERR_GPU;
    } else if (!cl->CallV(kernelName, workGroup, MatMem(net1InputRGBMat), MatMem(net1ResGrayMat), MatMem(noiseMapMat),
                          TableMem(nb->bodyGainX, kCurveBytes), TableMem(nb->bodyGainY, kCurveBytes),
                          TableMem(nb->otherGainX, kCurveBytes), TableMem(nb->otherGainY, kCurveBytes),
                          TableMem(mask.data_, mask.bytes_), Offset(net1InputRGBMat), Offset(net1ResGrayMat),
                          Offset(noiseMapMat), 1.0f / static_cast<float>(H), 1.0f / static_cast<float>(W),
                          std::min(nb->bodyPointNum, 10), std::min(nb->otherPointNum, 10), mask.height_, mask.width_,
                          mask.faceNum_, mask.valid_, W, wR, wG, wB, shot.minGain,
                          std::min(shot.maxGain * shot.gain, 10.0f), shot.gain, (W + 3) / 4, H)) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        ret = QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(nb->noiseMap))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        ret = QX_ERR_GPU;
    }
    QX_LOGV("EXIT %s", __FUNCTION__);
    return ret;
}

// The frame size comes from luma alone; chroma and output are only checked to be large enough for
// it. Each failed step returns at once, so the finish is reached only after a successful launch.
int ConvertYuv2RgbOpt(ZVMat& luma, ZVMat& chroma, ZVMat& output, float scale)
{
    QX_LOGI("come here.");
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    const int W = luma.Width();
    const int H = luma.Height();
    const int64_t pixels = static_cast<int64_t>(W) * H;
    // Luma needs two bytes a pixel, chroma four, and output three planes of two-byte values at its
    // own stride. For 4000x3000 that is 24000000 and 48000000 bytes, and with an output stride of
    // 4032 it is 4032 * 3000 * 6 = 72576000 bytes.
    if (luma.GetDataSize() < pixels * 2 || chroma.GetDataSize() < pixels * 4 || output.Stride() < W ||
        output.GetDataSize() < static_cast<int64_t>(output.Stride()) * H * 3 * 2) {
        QX_LOGE("chroma or output does not fit %dx%d", W, H);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, (W + 7) / 8, H)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(luma) || !cl->Flush(chroma) || !cl->Flush(output)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "Quilex2Yuv2Rgb";
    // Chroma comes before luma here, the reverse of this function's parameters, and the offsets
    // keep the same order. Only the stride of output is passed.
    QRX::OpenCL::Arg args[] = {QxOpMatArg(chroma),
                               QxOpMatArg(luma),
                               QxOpMatArg(output),
                               QxOpIntArg(Offset(chroma)),
                               QxOpIntArg(Offset(luma)),
                               QxOpIntArg(Offset(output)),
                               QxOpIntArg(W),
                               QxOpIntArg(H),
                               QxOpIntArg(output.Stride()),
                               QxOpFloatArg(scale),
                               QxOpIntArg((W + 7) / 8),
                               QxOpIntArg(H)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(output.rawData))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
