/* Grid slicing operators: the grid is re-laid on the CPU into rows of 1024
 * halves, given its own memory object and read by the kernel as a read-only
 * half image over that object where the device has images over buffers, as
 * the plain buffer elsewhere. */
#include "quilex/ops/slice_ops.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "quilex/bounded/securec.h"
#include "quilex/half_convert.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

// Within 12 to 15 channels, gridChans / 3 is 4 or 5, so there are at least the twelve coefficients
// that the buffer form copies.
constexpr int kMinGridChans1 = 12;
constexpr int kMaxGridChans1 = 15;

// Multiplies in 64 bits so that callers can compare the result with INT32_MAX before narrowing it.
int64_t Product(int64_t a, int64_t b, int64_t c, int64_t d)
{
    return a * b * c * d;
}

/* A buffer over the data of a matrix that the kernel addresses from the start
 * of its memory object: read-write, imported, no matrix attached. */
QRX::OpenCL::MemArg RawBufferArg(ZVMat& mat, int64_t bytes)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = mat.rawData;
    // The cast loses nothing for the matrices passed here: CheckSliceSizes has already refused
    // images of more than INT32_MAX bytes.
    mem.size = static_cast<int32_t>(bytes);
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = nullptr;
    return mem;
}

// Unlike RawBufferArg, this declares the matrix's whole data size and attaches the matrix itself
// to the argument.
QRX::OpenCL::MemArg MatBufferArg(ZVMat& mat)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = mat.rawData;
    mem.size = mat.GetDataSize();
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = &mat;
    return mem;
}

/* Sizes positive and every matrix large enough for what the kernel touches.
 * The kernels take no offsets, so every matrix must start its buffer. */
bool CheckSliceSizes(int gw, int gh, int gridChans, int gd, int width, int height, ZVMat& grid,
                     ZVMat* const* images, const int* channels, int imageCount)
{
    // Positive sizes are needed beyond this check as well: the launches divide by width and
    // height, and the re-laid grid's length must not be zero.
    if (gw <= 0 || gh <= 0 || gridChans <= 0 || gd <= 0 || width <= 0 || height <= 0) {
        QX_LOGE("invalid sizes: grid %dx%dx%dx%d, image %dx%d", gw, gh, gridChans, gd, width, height);
        return false;
    }
    // Two bytes per half: a 16x12 grid of 12 channels and 8 bins needs 16 * 12 * 12 * 8 * 2 =
    // 36864 bytes. The grid's buffer offset is not tested because the CPU reads it through rawData
    // and the kernel sees only the re-laid copy.
    const int64_t gridBytes = Product(gw, gh, gridChans, gd) * 2;
    if (grid.rawData == nullptr || grid.GetDataSize() < gridBytes) {
        QX_LOGE("grid of %d bytes is smaller than %lld bytes", grid.GetDataSize(),
                static_cast<long long>(gridBytes));
        return false;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // images and channels are parallel arrays, so entry i of one describes entry i of the other.
    // The INT32_MAX limit is what lets the argument helpers store byte sizes as int32_t.
    for (int i = 0; i < imageCount; ++i) {
        const int64_t bytes = pixels * channels[i] * 2;
        if (images[i]->rawData == nullptr || images[i]->GetDataSize() < bytes || bytes > INT32_MAX) {
            QX_LOGE("image %d of %d bytes is smaller than %lld bytes", i, images[i]->GetDataSize(),
                    static_cast<long long>(bytes));
            return false;
        }
        // An image that starts part way into its buffer would be read or written at the wrong
        // place, as no offset argument exists to correct for it.
        if (images[i]->GetBufferOffset() != 0) {
            QX_LOGE("image %d lies at offset %u of its buffer, not supported", i, images[i]->GetBufferOffset());
            return false;
        }
    }
    return true;
}

/* The re-laid grid: `length` halves in whole rows of kToneGridRowHalves, the
 * part of the last row past the grid zeroed. */
int CreateGridReMat(ZVMat& gridReMat, int64_t length)
{
    // Rounds up to whole rows: 1500 halves take (1500 + 1023) / 1024 = 2 rows, leaving a tail of
    // 548 halves to clear.
    const int64_t rows = (length + kToneGridRowHalves - 1) / kToneGridRowHalves;
    // The tests run left to right, so Create is reached only with a positive length whose padded
    // size still fits an int.
    if (length <= 0 || rows > INT32_MAX / kToneGridRowHalves ||
        gridReMat.Create(1, static_cast<int>(rows), kToneGridRowHalves, kToneGridRowHalves, MAT_F16) != QX_SUCCESS) {
        return QX_ERR_ALLOC;
    }
    const size_t tail = static_cast<size_t>(rows * kToneGridRowHalves - length) * sizeof(half);
    if (tail > 0 && memset_s(static_cast<half*>(gridReMat.rawData) + length, tail, 0, tail) != 0) {
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

/* The grid argument of the image form: the re-laid grid's memory object seen
 * as a read-only two-dimensional half image of texels of `texelHalves`. */
QRX::OpenCL::ClImageArg GridImageArg(ZVMat& gridReMat, cl_channel_order order, int texelHalves)
{
    // Describes an image without storage of its own: hostPtr stays null and inputBuf supplies the
    // memory. CreateClMem must therefore have run on gridReMat, and the matrix has to live until
    // the kernel has finished.
    QRX::OpenCL::ClImageArg image{};
    image.hostPtr = nullptr;
    image.inputBuf = gridReMat.GetClMem();
    image.imageFormat = {order, CL_HALF_FLOAT};
    image.imageType = CL_MEM_OBJECT_IMAGE2D;
    // Image width counts texels, not halves: 1024 / 4 = 256 for CL_RGBA and 1024 / 2 = 512 for
    // CL_RG. Both make a row of 2048 bytes, which is the pitch OpenCL works out when rowPitch is
    // 0.
    image.width = kToneGridRowHalves / texelHalves;
    image.height = gridReMat.Height();
    image.rowPitch = 0;
    image.flags = CL_MEM_READ_ONLY;
    image.arraySize = 0;
    return image;
}

/* The buffer forms' grid: per bin z and cell c a block of sixteen floats at
 * (z * gw * gh + c) * 16, float slot(k) of it channel k < used of the
 * network's grid (cell c, channel k, bin z at (c * gridChans + k) * gd + z)
 * as a float, a NaN as 0 (what the image forms read of it), the other floats
 * 0. */
template <typename Slot>
int CreateFloatGrid(ZVMat& gridF, const ZVMat& grid, int gw, int gh, int gridChans, int gd, int used, Slot slot)
{
    constexpr int kBlock = 16;
    const int64_t cells = static_cast<int64_t>(gw) * gh;
    const int64_t length = cells * gd * kBlock;
    // Dividing INT32_MAX by 4 keeps the byte size of the floats within an int. If used exceeded
    // gridChans, the loop would run on into the next cell's channels, so that is refused too.
    if (length <= 0 || length > INT32_MAX / 4 || used > gridChans ||
        gridF.Create(1, 1, static_cast<int>(length), static_cast<int>(length), MAT_F32) != QX_SUCCESS) {
        return QX_ERR_ALLOC;
    }
    const uint16_t* bits = static_cast<const uint16_t*>(grid.rawData);
    float* out = static_cast<float*>(gridF.rawData);
    // Cleared first because the loops below write only the slots that slot(k) names; the rest of
    // each block must read as 0.
    std::fill(out, out + length, 0.0f);
    for (int64_t c = 0; c < cells; ++c) {
        for (int k = 0; k < used; ++k) {
            // In the source the gd bins of one channel lie side by side, so this points at bin 0
            // and z steps through the others.
            const uint16_t* in = bits + (c * gridChans + k) * gd;
            for (int z = 0; z < gd; ++z) {
                // A half is NaN when its exponent bits are all set and its mantissa is not zero:
                // 0x7E00 becomes 0, while the infinity 0x7C00 is converted as usual.
                const bool nan = (in[z] & 0x7C00u) == 0x7C00u && (in[z] & 0x03FFu) != 0u;
                // With 192 cells, bin 1, cell 2 and slot 5 land at (192 + 2) * 16 + 5 = 3109.
                out[(z * cells + c) * kBlock + slot(k)] = nan ? 0.0f : qxhalf::ToFloat(qxhalf::FromBits(in[z]));
            }
        }
    }
    // The memory object is made last, once the floats are in place.
    return gridF.CreateClMem(true) ? QX_SUCCESS : QX_ERR_GPU;
}

/* The image form's grid: re-laid by `relay` into rows of kToneGridRowHalves
 * halves, with its memory object. */
template <typename ReLay>
int CreateImageGrid(ZVMat& gridReMat, int64_t length, ReLay relay)
{
    // The order matters: the matrix is created with its tail cleared, relay then fills the front,
    // and only after that is the memory object made. relay must stay within the first length
    // halves.
    const int created = CreateGridReMat(gridReMat, length);
    if (created != QX_SUCCESS) {
        QX_LOGE("gridReMat Create Failed!");
        return created;
    }
    relay(static_cast<half*>(gridReMat.rawData));
    if (!gridReMat.CreateClMem(true)) {
        QX_LOGE("gridReMat Create clmem is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

/* The buffer forms slice eight pixels of a row per work item. */
constexpr int kBufferPixelsPerItem = 8;

// sizeof(T) is passed as the size of the answer, so T has to be the OpenCL type that belongs to
// name, such as cl_uint or size_t.
template <typename T>
bool DeviceValue(QRX::OpenCL* cl, cl_device_info name, T& value)
{
    return cl->GetLoader()->clGetDeviceInfo(cl->GetDevice(), name, sizeof(T), &value, nullptr) == CL_SUCCESS;
}

// Asks for the list's size, then for the list. Any failed query counts as the extension being
// absent.
bool DeviceHasExtension(QRX::OpenCL* cl, const std::string& name)
{
    size_t size = 0;
    if (cl->GetLoader()->clGetDeviceInfo(cl->GetDevice(), CL_DEVICE_EXTENSIONS, 0, nullptr, &size) != CL_SUCCESS ||
        size == 0) {
        return false;
    }
    std::string list(size, '\0');
    if (cl->GetLoader()->clGetDeviceInfo(cl->GetDevice(), CL_DEVICE_EXTENSIONS, size, &list[0], nullptr) !=
        CL_SUCCESS) {
        return false;
    }
    // Spaces around both strings make only whole names match, so a longer name that merely begins
    // with the wanted one is not taken for it. Going through c_str() drops the terminating zero
    // the driver wrote into the list.
    return (" " + std::string(list.c_str()) + " ").find(" " + name + " ") != std::string::npos;
}

}  // namespace

// width is in texels and rows in image rows. Every doubt, from a missing loader to a failed query,
// answers false, and the callers then take the buffer form of their kernel.
bool ToneGridImageSupported(QRX::OpenCL* cl, int width, int rows)
{
    if (cl == nullptr || cl->GetLoader() == nullptr || cl->GetLoader()->clGetDeviceInfo == nullptr ||
        cl->GetDevice() == nullptr) {
        return false;
    }
    cl_bool images = CL_FALSE;
    size_t maxWidth = 0;
    size_t maxHeight = 0;
    // The sign tests come before the casts to size_t, where a negative size would turn into a huge
    // one.
    if (!DeviceValue(cl, CL_DEVICE_IMAGE_SUPPORT, images) || images != CL_TRUE ||
        !DeviceValue(cl, CL_DEVICE_IMAGE2D_MAX_WIDTH, maxWidth) ||
        !DeviceValue(cl, CL_DEVICE_IMAGE2D_MAX_HEIGHT, maxHeight) || width <= 0 || rows <= 0 ||
        static_cast<size_t>(width) > maxWidth || static_cast<size_t>(rows) > maxHeight) {
        return false;
    }
    /* Images over buffers: core in OpenCL 2.0, where the pitch alignment is
     * not 0; an extension before; optional (alignment 0 without) after. */
    cl_uint pitchAlignment = 0;
    // A device that does not know this query is treated like one reporting 0, which leaves the
    // decision to the extension list.
    if (!DeviceValue(cl, CL_DEVICE_IMAGE_PITCH_ALIGNMENT, pitchAlignment)) {
        pitchAlignment = 0;
    }
    if (pitchAlignment == 0) {
        return DeviceHasExtension(cl, "cl_khr_image2d_from_buffer");
    }
    // The alignment is in pixels and the rows are packed, so the width itself must be a multiple:
    // at alignment 512 a 256-texel row fails and the buffer form is used, while a 512-texel row
    // passes.
    return width % static_cast<int>(pitchAlignment) == 0;
}

// Each three channels take four halves, and channels beyond a multiple of three are dropped. A
// 16x12 grid with 12 channels and 8 bins gives 16 * 12 * 16 * 8 = 24576. Negative sizes and
// lengths above INT32_MAX give 0.
int ToneGridReLengthMethod1(int gw, int gh, int gridChans, int gd)
{
    if (gw < 0 || gh < 0 || gridChans < 0 || gd < 0) {
        return 0;
    }
    const int64_t length = Product(gw, gh, (gridChans / 3) * 4, gd);
    return length > INT32_MAX ? 0 : static_cast<int>(length);
}

// Moves the bin from the innermost to the outermost position, so all cells of bin 0 come first,
// then bin 1, binStride halves apart. out must hold ToneGridReLengthMethod1 halves.
void ReLayToneGridMethod1(const half* grid, half* out, int gw, int gh, int gridChans, int gd)
{
    const int g = (gridChans / 3) * 4;
    const int used = (gridChans / 3) * 3;
    const int64_t cells = static_cast<int64_t>(gw) * gh;
    const int64_t binStride = cells * g;
    for (int64_t c = 0; c < cells; ++c) {
        for (int k = 0; k < used; ++k) {
            const int64_t src = (c * gridChans + k) * gd;
            const int64_t i = c * used + k;
            // Spreads threes over groups of four: coefficient 5 goes to 5 % 3 + 4 * (5 / 3) = 6.
            // With 12 used channels, cell 1 starts at i = 12 and lands at 16, which is g.
            const int64_t dst = (i % 3) + 4 * (i / 3);
            for (int j = 0; j < gd; ++j) {
                out[dst + j * binStride] = grid[src + j];
            }
        }
    }
}

// A plain transpose from bin-innermost to bin-outermost, keeping every channel and adding no
// padding. With n = 2304 and 8 bins, channel position 5 of bin 3 moves from 43 to 5 + 3 * 2304 =
// 6917.
void ReLayToneGridMethod2(const half* grid, half* out, int gw, int gh, int gridChans, int gd)
{
    const int64_t n = static_cast<int64_t>(gw) * gh * gridChans;
    for (int64_t i = 0; i < n; ++i) {
        for (int j = 0; j < gd; ++j) {
            out[i + j * n] = grid[i * gd + j];
        }
    }
}

// Checks the sizes, picks the image or buffer kernel, re-lays the grid to suit it, flushes,
// launches and waits. The result is in output when it returns QX_SUCCESS.
int Tone3DSliceByTFMethod1Opt(int gw, int gh, int gridChans, int gd, int width, int height, bool flag, ZVMat& grid,
                              ZVMat& output, ZVMat& guide, ZVMat& input)
{
    QX_LOGV("TONE %s process!", __FUNCTION__);
    if (gridChans < kMinGridChans1 || gridChans > kMaxGridChans1) {
        QX_LOGE("3DSliceStageTwo outputChans != 3");
        return QX_ERR_UNSUPPORTED;
    }
    const int g = (gridChans / 3) * 4;
    const int length = ToneGridReLengthMethod1(gw, gh, gridChans, gd);
    QX_LOGV("3DSliceStageTwo gridReLength = %d", length);
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    ZVMat* images[] = {&output, &guide, &input};
    const int channels[] = {3, 1, 3};
    if (!CheckSliceSizes(gw, gh, gridChans, gd, width, height, grid, images, channels, 3)) {
        return QX_ERR_PARAM;
    }

    const int64_t gridLength = static_cast<int64_t>(g) * gw * gh * gd;
    // The rows asked about are those CreateGridReMat will make, and the width is that of four-half
    // texels; both must agree with the GridImageArg call in the launch.
    const bool image = ToneGridImageSupported(
        cl, kToneGridRowHalves / 4, static_cast<int>((gridLength + kToneGridRowHalves - 1) / kToneGridRowHalves));
    // Only the matrix of the chosen form gets created. Both are declared at this level so that the
    // grid outlives the launch and the wait at the end.
    ZVMat gridReMat;
    ZVMat gridF;
    // The buffer form places coefficients in the same groups of four, k = 4 going to slot 5, and
    // leaves each fourth slot 0.
    const int made = image ? CreateImageGrid(gridReMat, gridLength,
                                             [&](half* out) {
                                                 ReLayToneGridMethod1(static_cast<const half*>(grid.rawData), out, gw,
                                                                      gh, gridChans, gd);
                                             })
                           : CreateFloatGrid(gridF, grid, gw, gh, gridChans, gd, 12,
                                             [](int k) { return 4 * (k / 3) + k % 3; });
    if (made != QX_SUCCESS) {
        // CreateImageGrid logs its own failures, so only the buffer form needs a message here.
        if (!image) {
            QX_LOGE("gridReMat Create Failed!");
        }
        return made;
    }
    // One work item per pixel for the image kernel, one per eight pixels for the other: a width of
    // 1001 gives 126 items, the last covering a single pixel.
    const int items = image ? width : (width + kBufferPixelsPerItem - 1) / kBufferPixelsPerItem;

    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, items, height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = image ? "clTone3DSliceV25" : "clTone3DSliceV25Buffer";
    if (!cl->Flush(static_cast<const void*>(output.rawData)) || !cl->Flush(static_cast<const void*>(guide.rawData)) ||
        !cl->Flush(static_cast<const void*>(input.rawData))) {
        QX_LOGE("Flush cache is failed. kernel:%s", kernelName.c_str());
        return QX_ERR_GPU;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // Generic because the grid argument is a ClImageArg in one form and a MemArg in the other,
    // while the rest of the list is shared. The two ratios are grid cells per pixel, and the
    // closing items and height repeat the work size.
    auto launch = [&](auto gridArg) {
        return cl->CallV(kernelName, workGroup, gridArg, MatBufferArg(output), RawBufferArg(guide, pixels * 2),
                         MatBufferArg(input), gw, gh, gridChans, gd, width, height,
                         static_cast<float>(gw) / static_cast<float>(width),
                         static_cast<float>(gh) / static_cast<float>(height), flag ? 1 : 0, items, height);
    };
    if (!(image ? launch(GridImageArg(gridReMat, CL_RGBA, 4)) : launch(MatBufferArg(gridF)))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    // Besides refreshing the CPU's view of output, the wait ends the kernel's use of the grid
    // matrix before it is destroyed on return.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(output.rawData))) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

int Tone3DSliceByTFMethod2Opt(int gw, int gh, int gridChans, int gd, int width, int height, ZVMat& grid, ZVMat& rgb,
                              ZVMat& guide, ZVMat& chroma)
{
    // Computed before any check, so length falls back to 0 for the log line when the product is
    // out of range. length64 itself is used only after CheckSliceSizes has passed.
    const int64_t length64 = Product(gw, gh, gridChans, gd);
    const int length = (length64 > 0 && length64 <= INT32_MAX) ? static_cast<int>(length64) : 0;
    QX_LOGD("3DSliceStageTwo gridReLength = %d gw:%d gh:%d gd:%d gridChans:%d", length, gw, gh, gd, gridChans);
    /* The kernel writes gridChans / 4 output channels (four coefficients
     * each), one to four of them, and nothing at all for other counts. */
    if (gridChans < 4 || gridChans > 16) {
        QX_LOGE("3DSliceStageTwo gridChans %d is outside 4 to 16", gridChans);
        return QX_ERR_PARAM;
    }
    // Leftover channels do not add an output: 12 to 15 give 3, and 16 gives 4. The chroma matrix
    // is checked against this count.
    const int outChans = gridChans / 4;
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    ZVMat* images[] = {&rgb, &guide, &chroma};
    const int channels[] = {3, 1, outChans};
    if (!CheckSliceSizes(gw, gh, gridChans, gd, width, height, grid, images, channels, 3)) {
        return QX_ERR_PARAM;
    }

    const bool image = ToneGridImageSupported(
        cl, kToneGridRowHalves / 2, static_cast<int>((length64 + kToneGridRowHalves - 1) / kToneGridRowHalves));
    ZVMat gridReMat;
    ZVMat gridF;
    // All channels are copied here, each to the slot of its own number. The upper limit of 16
    // channels is what keeps them inside CreateFloatGrid's sixteen-float blocks.
    const int made = image ? CreateImageGrid(gridReMat, length64,
                                             [&](half* out) {
                                                 ReLayToneGridMethod2(static_cast<const half*>(grid.rawData), out, gw,
                                                                      gh, gridChans, gd);
                                             })
                           : CreateFloatGrid(gridF, grid, gw, gh, gridChans, gd, gridChans, [](int k) { return k; });
    if (made != QX_SUCCESS) {
        if (!image) {
            QX_LOGE("gridReMat Create Failed!");
        }
        return made;
    }
    const int items = image ? width : (width + kBufferPixelsPerItem - 1) / kBufferPixelsPerItem;
    QRX::OpenCL::WorkGroup workGroup;
    if (!QxOpSetGlobal2D(cl, workGroup, items, height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const std::string kernelName = image ? "clImgTone3DSliceRebuild" : "clImgTone3DSliceRebuildBuffer";
    if (!cl->Flush(rgb) || !cl->Flush(guide) || !cl->Flush(chroma)) {
        QX_LOGE("Flush cache is failed. kernel:%s", kernelName.c_str());
        return QX_ERR_GPU;
    }
    const int64_t pixels = static_cast<int64_t>(width) * height;
    // gridChans * gd and gridChans * gd * gw are the steps from cell to cell and row to row in the
    // network's layout: 96 and 1536 for 12 channels, 8 bins and a grid 16 wide.
    auto launch = [&](auto gridArg) {
        return cl->CallV(kernelName, workGroup, gridArg, RawBufferArg(rgb, pixels * 3 * 2),
                         RawBufferArg(guide, pixels * 2), MatBufferArg(chroma), gw, gh, gridChans, gd, width, height,
                         3, 3, gridChans / 4, 0.5f, 0.0001f, static_cast<float>(gw) / static_cast<float>(width),
                         static_cast<float>(gh) / static_cast<float>(height), gridChans * gd, gridChans * gd * gw,
                         items, height);
    };
    if (!(image ? launch(GridImageArg(gridReMat, CL_RG, 2)) : launch(MatBufferArg(gridF)))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    /* The chroma planes are the output: their CPU cache is invalidated too. */
    if (!cl->FinishAndInvalidate(static_cast<const void*>(rgb.rawData)) || !cl->Invalidate(chroma)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}
