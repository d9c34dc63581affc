/* GPU operators of the dynamic-range compression. */
#include "quilex/ops/drc_ops.h"

#include <climits>
#include <cstdint>

#include "quilex/imgproc/crop_gpu.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

using QRX::OpenCL;

// These are the OpenCL bit values of CL_MEM_READ_WRITE, CL_MEM_WRITE_ONLY and CL_MEM_READ_ONLY.
// They describe what the kernel may do with a plane, not the CPU.
constexpr cl_mem_flags kReadWrite = 1;
constexpr cl_mem_flags kWriteOnly = 2;
constexpr cl_mem_flags kReadOnly = 4;
constexpr int kDarkOne = 512;       /* 1.0 of the dark weights */
constexpr int kDarkMaxValue = 16383; /* the largest 14-bit code */

// Meant for a non-negative value and a positive multiple. RoundUp(72, 32) gives (72 + 31) / 32 *
// 32 = 96, and a value that is already a multiple, such as 96, stays as it is.
int RoundUp(int value, int multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

/* Byte size of `rows` rows of `stride` elements of `elemBytes` bytes; -1
 * when it does not fit a 32-bit count. */
int32_t PlaneBytes(int rows, int stride, int elemBytes)
{
    // A zero or negative product gives -1 as well, so callers need only test for a value below
    // zero. Two negative factors would make a positive product, which is why the callers also
    // check the plane with BadPlane.
    const int64_t n = static_cast<int64_t>(rows) * stride * elemBytes;
    return (n < 1 || n > INT32_MAX) ? -1 : static_cast<int32_t>(n);
}

// Width and stride are both in elements, or in pixels for the RGB planes, never in bytes. A stride
// equal to the width, meaning rows without padding, is accepted.
bool BadPlane(const void* p, int width, int height, int stride)
{
    return p == nullptr || width < 1 || height < 1 || stride < width;
}

/* An imported host plane without a matrix. */
OpenCL::Arg RawArg(const void* p, int32_t bytes, cl_mem_flags flags)
{
    // MemArg takes a non-const pointer, hence the cast; the flags carry the access the kernel is
    // given.
    return OpenCL::MakeArg(OpenCL::MemArg{const_cast<void*>(p), bytes, flags, true, nullptr});
}

// Unlike RawArg this hands over the matrix itself along with its data pointer, and the size comes
// from the matrix and not from a computed plane size.
OpenCL::Arg MatArg(ZVMat& m, cl_mem_flags flags)
{
    return OpenCL::MakeArg(OpenCL::MemArg{m.rawData, m.GetDataSize(), flags, true, &m});
}

// Goes to the kernels as a separate argument beside the memory object of a raw plane. For matrices
// GetBufferOffset takes this role.
int Pos(const void* p)
{
    return GetMemShift(p);
}

}  // namespace

// A falling ramp: full weight up to index 80, none from 140 on. The slope 17 / 4 equals 255 / 60,
// so the ramp meets both ends without a jump.
void BuildDrcDarkTable(uint8_t table[QX_DRC_DARK_TABLE_SIZE])
{
    for (int i = 0; i < QX_DRC_DARK_TABLE_SIZE; ++i) {
        if (i <= 80) {
            table[i] = 255;
        } else if (i < 140) {
            // Multiplying before dividing keeps the precision: index 81 gives 17 * 59 / 4 = 250,
            // index 110 gives 127 and index 139 gives 4. The largest result is below 256, so the
            // cast loses nothing.
            table[i] = static_cast<uint8_t>(17 * (140 - i) / 4);
        } else {
            table[i] = 0;
        }
    }
}

// Works in two GPU passes: the source is resized into a temporary plane with the geometry of the
// destination, then a box filter reads that plane and writes dst. Strides are in 16-bit elements.
// The call returns after the GPU has finished.
int DetailEnhanceSecondGpuProcess(unsigned short* src, unsigned short* dst, int srcWidth, int srcStride,
                                  int srcHeight, int dstWidth, int dstStride, int dstHeight, float scale)
{
    if (BadPlane(src, srcWidth, srcHeight, srcStride) || BadPlane(dst, dstWidth, dstHeight, dstStride) ||
        PlaneBytes(srcHeight, srcStride, 2) < 0 || PlaneBytes(dstHeight, dstStride, 2) < 0) {
        QX_LOGE("invalid parameter. src:%p dst:%p %dx%d(%d) -> %dx%d(%d)", static_cast<void*>(src),
                static_cast<void*>(dst), srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
        return QX_ERR_PARAM;
    }
    // Takes the destination's stride as well as its size, because the filter kernel receives a
    // single stride for both of its planes.
    ZVMat temp(1, dstHeight, dstWidth, dstStride, MAT_U16);
    int ret = temp.Create();
    if (ret != 0) {
        QX_LOGE("DrcMap Create is failed. ret:%d", ret);
        return ret;
    }
    // Wraps the caller's memory so that the resize and the filter can take it as matrices; the
    // pixels stay in the caller's planes.
    ZVMat dstMat(dst, 1, dstHeight, dstWidth, dstStride, MAT_U16);
    ZVMat srcMat(src, 1, srcHeight, srcWidth, srcStride, MAT_U16);

    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(static_cast<const void*>(src)) || !cl->Flush(static_cast<const void*>(dst)) || !cl->Flush(temp)) {
        QX_LOGE("DetailEnhanceSecondGpuProcess Flush fail.");
        return QX_ERR_GPU;
    }
    // Both host planes are checked before the first launch, so a rejected plane causes no GPU work
    // at all.
    if (!QxOpHostHolds(__FUNCTION__, src, QxOpPlaneExtent(srcHeight, srcWidth, srcStride, 2), false) ||
        !QxOpHostHolds(__FUNCTION__, dst, QxOpPlaneExtent(dstHeight, dstWidth, dstStride, 2), false)) {
        return QX_ERR_PARAM;
    }
    ret = ResizeImageSingleNewU16GPU(srcMat, temp, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride,
                                     scale);
    // From here on a failure path calls Finish before it returns: temp ends with this function,
    // and the queued resize may still be using it.
    if (ret != 0) {
        QX_LOGE("ResizeImageSingleNewU16GPU is failed. ret:%d", ret);
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // One work item stands for 14 columns and 2 rows. A destination of 1000 x 751 gives 72 groups
    // and 376 rows, rounded up to a global size of 96 x 376 for the local size 32 x 4.
    const int rows = (dstHeight + 1) / 2;
    const int groups = (dstWidth + 13) / 14;
    // With uniform work-groups OpenCL needs a global size that is a multiple of the local size.
    // The rounded size may start items beyond the image, so the kernel is also given the unrounded
    // groups and rows.
    unsigned long globalX = static_cast<unsigned long>(RoundUp(groups, 32));
    unsigned long globalY = static_cast<unsigned long>(RoundUp(rows, 4));
    unsigned long localX = 32;
    unsigned long localY = 4;
    OpenCL::WorkGroup group;
    if (!group.SetGlobal<unsigned long&, unsigned long&>(cl, globalX, globalY)) {
        QX_LOGE("failed to set global work size");
        (void)cl->Finish();
        return QX_ERR_PARAM;
    }
    if (!group.SetLocal<unsigned long&, unsigned long&>(cl, localX, localY)) {
        QX_LOGE("failed to set local work size");
        (void)cl->Finish();
        return QX_ERR_PARAM;
    }
    const char* name = "clBoxfilterU16R1H14V2";
    // The temporary plane is now only read. No wait is needed between the resize and this launch
    // on the CPU side, since the CPU does not look at temp in between.
    if (!cl->CallV(name, group, OpenCL::MemArg{temp.rawData, temp.GetDataSize(), kReadOnly, true, &temp},
                   OpenCL::MemArg{dstMat.rawData, dstMat.GetDataSize(), kReadWrite, true, &dstMat},
                   static_cast<int>(temp.GetBufferOffset()), static_cast<int>(dstMat.GetBufferOffset()), dstWidth,
                   dstHeight, dstStride, groups, rows)) {
        QX_LOGE("run %s failed!", name);
        (void)cl->Finish();
        return QX_ERR_GPU;
    }
    // Waiting comes first and dropping the cached copy of dst second; the other way round, the CPU
    // could cache old data again while the kernel is still writing.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(dst))) {
        QX_LOGE("clFinish return error.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Whether plane3 is null selects the kernel. With it, mask is required and the dark table is bound
// too; without it, mask is ignored. The results are in plane32 and plane0, the two planes bound
// read-write and made visible to the CPU at the end. All planes share one width, height and
// stride, the stride counted in elements.
int GetVemtoDarkGPU(unsigned short* plane0, unsigned short* plane1, unsigned short* plane2, unsigned short* plane3,
                    unsigned char* mask, unsigned int* plane32, int width, int height, int stride, int mode)
{
    QX_LOGD("Enter %s", "GetVemtoDarkGPU");
    uint8_t table[QX_DRC_DARK_TABLE_SIZE];
    BuildDrcDarkTable(table);
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    // These are computed before the arguments are checked, which does no harm because the results
    // are not used until the test below has passed. That test looks only at bytes32, the largest
    // of the three.
    const int32_t bytes16 = PlaneBytes(height, stride, 2);
    const int32_t bytes8 = PlaneBytes(height, stride, 1);
    const int32_t bytes32 = PlaneBytes(height, stride, 4);
    if (BadPlane(plane0, width, height, stride) || plane1 == nullptr || plane2 == nullptr || plane32 == nullptr ||
        (plane3 != nullptr && mask == nullptr) || bytes32 < 0) {
        QX_LOGE("invalid parameter. width:%d height:%d stride:%d", width, height, stride);
        return QX_ERR_PARAM;
    }
    // One work item stands for 8 columns: a width of 1000 gives 125 groups, rounded up to 128. No
    // local size is set here, and the kernels get the unrounded group count and height as their
    // last arguments.
    const int groups = (width + 7) / 8;
    OpenCL::WorkGroup group;
    if (!group.SetGlobal(cl, RoundUp(groups, 16), RoundUp(height, 2))) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    bool ok = cl->Invalidate(static_cast<const void*>(plane2));
    if (plane3 != nullptr) {
        ok = ok && cl->Invalidate(static_cast<const void*>(plane3)) && cl->Invalidate(static_cast<const void*>(mask));
    }
    ok = ok && cl->Invalidate(static_cast<const void*>(plane1)) && cl->Invalidate(static_cast<const void*>(plane32)) &&
         cl->Invalidate(static_cast<const void*>(plane0));
    if (!ok) {
        QX_LOGE("GetVemtoDarkGPU Invalidate fail.");
        return QX_ERR_GPU;
    }
    const int64_t extent16 = QxOpPlaneExtent(height, width, stride, 2);
    bool held = QxOpHostHolds(__FUNCTION__, plane0, extent16, false) &&
                QxOpHostHolds(__FUNCTION__, plane1, extent16, false) &&
                QxOpHostHolds(__FUNCTION__, plane2, extent16, false) &&
                QxOpHostHolds(__FUNCTION__, plane32, QxOpPlaneExtent(height, width, stride, 4), false);
    // The optional planes are checked only when they will be bound; in the other case a null mask
    // must not lead to a rejection.
    if (plane3 != nullptr) {
        held = held && QxOpHostHolds(__FUNCTION__, plane3, extent16, false) &&
               QxOpHostHolds(__FUNCTION__, mask, QxOpPlaneExtent(height, width, stride, 1), false);
    }
    if (!held) {
        return QX_ERR_PARAM;
    }
    bool launched = false;
    const char* name = nullptr;
    if (plane3 != nullptr) {
        // Memory objects come first, then their offsets in the same order: plane2, plane3, mask,
        // table, plane1, plane32, plane0. The literal 0 is the offset of the table, which is
        // passed from its start. Moving one argument means moving its partner as well.
        name = "clGetVemtoDarkNDR";
        launched = cl->CallV(name, group, RawArg(plane2, bytes16, kReadOnly).mem, RawArg(plane3, bytes16, kReadOnly).mem,
                             RawArg(mask, bytes8, kReadOnly).mem,
                             OpenCL::MemArg{table, QX_DRC_DARK_TABLE_SIZE, kQxOpTableFlags, false, nullptr},
                             RawArg(plane1, bytes16, kReadOnly).mem, RawArg(plane32, bytes32, kReadWrite).mem,
                             RawArg(plane0, bytes16, kReadWrite).mem, Pos(plane2), Pos(plane3), Pos(mask), 0,
                             Pos(plane1), Pos(plane32), Pos(plane0), width, height, stride, mode, kDarkOne,
                             kDarkMaxValue, groups, height);
    } else {
        // The same pairing as above without plane3, mask and table: the planes 2, 1, 32, 0,
        // followed by their offsets in that order.
        name = "clGetVemtoDarkHDR";
        launched = cl->CallV(name, group, RawArg(plane2, bytes16, kReadOnly).mem, RawArg(plane1, bytes16, kReadOnly).mem,
                             RawArg(plane32, bytes32, kReadWrite).mem, RawArg(plane0, bytes16, kReadWrite).mem,
                             Pos(plane2), Pos(plane1), Pos(plane32), Pos(plane0), width, height, stride, mode,
                             kDarkOne, kDarkMaxValue, groups, height);
    }
    if (!launched) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    // One wait covers the launch, so the second output needs only its cache dropped. The order
    // matters, as plane0 must not be invalidated before the kernel is done.
    if (!cl->FinishAndInvalidate(static_cast<const void*>(plane32)) ||
        !cl->Invalidate(static_cast<const void*>(plane0))) {
        QX_LOGE("clFinish return error.");
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "GetVemtoDarkGPU");
    return QX_SUCCESS;
}

namespace {

/* Work sizes of the three matrix operators: {(width + 3) / 4 rounded up to
 * 8, height rounded up to 2}, local {8, 2}. */
int SetMatrixGroup(OpenCL* cl, OpenCL::WorkGroup& group, int width, int height)
{
    // One work item stands for 4 columns and 1 row. A plane of 1000 x 751 gives 250 items across,
    // rounded up to 256, by 752 rows. The callers pass the unrounded numbers to the kernel.
    if (!group.SetGlobal(cl, RoundUp((width + 3) / 4, 8), RoundUp(height, 2))) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    if (!group.SetLocal(cl, 8, 2)) {
        QX_LOGE("failed to set local work size");
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

/* The matrices hold 16-bit planes of at least height rows of `pitch`. */
bool BadMatrices(std::initializer_list<ZVMat*> mats, int width, int height, int pitch)
{
    if (width < 1 || height < 1 || pitch < width) {
        return true;
    }
    // The last row needs only its width, not a full pitch. For width 100, height 3 and pitch 128
    // that is 2 * 128 * 2 + 100 * 2 = 712 bytes, where three full rows would take 768.
    const int64_t need = (static_cast<int64_t>(height) - 1) * pitch * 2 + static_cast<int64_t>(width) * 2;
    for (ZVMat* m : mats) {
        if (m->IsEmpty() || m->GetDataSize() < need) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Here c0 is the row pitch in 16-bit elements, shared by the four matrices, while c1 to c4 go to
// the kernel unchecked. The function launches the kernel without a Finish or any cache call, so
// the caller has to see to both before the CPU reads a result.
int YVFusionGpuProcess(ZVMat& m0, ZVMat& m1, ZVMat& m2, ZVMat& m3, int* table, int width, int c0, int height,
                       int c1, int c2, int c3, unsigned int c4)
{
    QX_LOGD("Enter %s", "YVFusionGpuProcess");
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    // The table must hold at least nine ints, since 9 * 4 bytes are passed below; only its pointer
    // can be checked here.
    if (table == nullptr || BadMatrices({&m0, &m1, &m2, &m3}, width, height, c0)) {
        QX_LOGE("invalid parameter. width:%d height:%d pitch:%d", width, height, c0);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    int ret = SetMatrixGroup(cl, group, width, height);
    if (ret != 0) {
        return ret;
    }
    const char* name = "kernel_YVFusion";
    // The matrices are all bound read-write, so the flags do not tell which of them the kernel
    // changes.
    if (!cl->CallV(name, group, MatArg(m0, kReadWrite).mem, MatArg(m1, kReadWrite).mem, MatArg(m2, kReadWrite).mem,
                   MatArg(m3, kReadWrite).mem, OpenCL::MemArg{table, 9 * 4, kQxOpTableFlags, false, nullptr}, width,
                   height, c0, static_cast<int>(m0.GetBufferOffset()), static_cast<int>(m1.GetBufferOffset()),
                   static_cast<int>(m2.GetBufferOffset()), static_cast<int>(m3.GetBufferOffset()), c1, c2, c3, c4,
                   (width + 3) / 4, height)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "YVFusionGpuProcess");
    return QX_SUCCESS;
}

// Follows the same steps as YVFusionGpuProcess without the table and extra parameters. It too
// returns after the launch, with waiting and cache handling left to the caller.
int CorrectDrcLumaGpu(ZVMat& m0, ZVMat& m1, ZVMat& m2, ZVMat& m3, int width, int height, int c0)
{
    QX_LOGD("Enter %s", "CorrectDrcLumaGpu");
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    if (BadMatrices({&m0, &m1, &m2, &m3}, width, height, c0)) {
        QX_LOGE("invalid parameter. width:%d height:%d pitch:%d", width, height, c0);
        return QX_ERR_PARAM;
    }
    // The group is filled by SetMatrixGroup, whose error code is returned as it is; nothing has
    // been launched by then.
    OpenCL::WorkGroup group;
    int ret = SetMatrixGroup(cl, group, width, height);
    if (ret != 0) {
        return ret;
    }
    const char* name = "kernel_CorrectDrcLuma";
    if (!cl->CallV(name, group, MatArg(m0, kReadWrite).mem, MatArg(m1, kReadWrite).mem, MatArg(m2, kReadWrite).mem,
                   MatArg(m3, kReadWrite).mem, width, height, c0, static_cast<int>(m0.GetBufferOffset()),
                   static_cast<int>(m1.GetBufferOffset()), static_cast<int>(m2.GetBufferOffset()),
                   static_cast<int>(m3.GetBufferOffset()), (width + 3) / 4, height)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "CorrectDrcLumaGpu");
    return QX_SUCCESS;
}

// The three-matrix form of the same pattern. c0 is the pitch and is checked against the width; c1
// is handed to the kernel as given. Here too the caller must wait for the result.
int CalcDrcMapGpu(ZVMat& m0, ZVMat& m1, ZVMat& m2, int width, int height, int c0, int c1)
{
    QX_LOGD("Enter %s", "CalcDrcMapGpu");
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    if (BadMatrices({&m0, &m1, &m2}, width, height, c0)) {
        QX_LOGE("invalid parameter. width:%d height:%d pitch:%d", width, height, c0);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    int ret = SetMatrixGroup(cl, group, width, height);
    if (ret != 0) {
        return ret;
    }
    const char* name = "kernel_CalcDrcMap";
    if (!cl->CallV(name, group, MatArg(m0, kReadWrite).mem, MatArg(m1, kReadWrite).mem, MatArg(m2, kReadWrite).mem,
                   width, height, c0, static_cast<int>(m0.GetBufferOffset()), static_cast<int>(m1.GetBufferOffset()),
                   static_cast<int>(m2.GetBufferOffset()), c1, (width + 3) / 4, height)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "CalcDrcMapGpu");
    return QX_SUCCESS;
}

// Filters image in place with the help of guide, which is only read. The first pass writes two
// float planes, a and b, and the second combines them with guide into image. The caller gets
// control back after the GPU has finished and both work planes are freed.
int GuidedFilterV3Gpu(unsigned short* image, unsigned short* guide, int width, int height, int stride, int unused0,
                      double eps, int unused1)
{
    (void)unused0;
    (void)unused1;
    // Scales eps by the square of the largest 16-bit code, which suits a term compared with
    // squared pixel values: an eps of 0.01 becomes about 42.9 million. The product is formed in
    // double and narrowed once.
    const float epsilon = static_cast<float>(eps * 65535.0 * 65535.0);
    const int64_t n = static_cast<int64_t>(height) * stride;
    // The limit is set for the float planes at 4 bytes per element, which covers the 16-bit planes
    // of half that size too.
    if (BadPlane(image, width, height, stride) || guide == nullptr || n * 4 > INT32_MAX) {
        QX_LOGE("invalid parameter. width:%d height:%d stride:%d", width, height, stride);
        return QX_ERR_PARAM;
    }
    const int32_t bytes16 = static_cast<int32_t>(n * 2);
    const int32_t bytes32 = static_cast<int32_t>(n * 4);
    if (bytes32 < 1) {
        QX_LOGE("sz is less than zero.");
    }
    float* a = static_cast<float*>(MallocAlign(static_cast<uint64_t>(bytes32)));
    // The second buffer is requested only if the first was obtained. The failure branch below can
    // therefore free a alone, because b is null whenever it is reached.
    float* b = a != nullptr ? static_cast<float*>(MallocAlign(static_cast<uint64_t>(bytes32))) : nullptr;
    if (a == nullptr || b == nullptr) {
        QX_LOGE("RefineGainMapGpu malloc failed: %s", "GuidedFilterV3Gpu");
        FreeAlign(a);
        return QX_ERR_ALLOC;
    }
    // From here on errors are collected in ret and not returned at once, so that every path
    // reaches the two frees at the end.
    int ret = QX_SUCCESS;
    OpenCL* cl = GetOpenCL();
    OpenCL::WorkGroup group;
    // The first check that fails sets ret and skips the rest, and both launches below test ret, so
    // nothing is queued after an error.
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        ret = QX_ERR_GPU;
    } else if (!group.SetGlobal(cl, (width + 3) / 4, height)) {
        QX_LOGE("failed to set global work size");
        ret = QX_ERR_PARAM;
    } else if (!cl->Invalidate(static_cast<const void*>(image)) || !cl->Invalidate(static_cast<const void*>(guide)) ||
               !cl->Invalidate(static_cast<const void*>(a)) || !cl->Invalidate(static_cast<const void*>(b))) {
        QX_LOGE("RefineGainMapGpu Invalidate fail.");
        ret = QX_ERR_GPU;
    } else if (!QxOpHostHolds(__FUNCTION__, image, QxOpPlaneExtent(height, width, stride, 2), false) ||
               !QxOpHostHolds(__FUNCTION__, guide, QxOpPlaneExtent(height, width, stride, 2), false)) {
        ret = QX_ERR_PARAM;
    }
    /* The image is bound read-write in both passes: its memory object is
     * shared by the two launches, and the second one writes it. */
    const char* name = "kernel_boxfilter_iter_f_part4";
    // First pass: reads image and guide and fills a and b. It is the only one of the two that
    // takes epsilon.
    if (ret == QX_SUCCESS &&
        !cl->CallV(name, group, RawArg(image, bytes16, kReadWrite).mem, RawArg(guide, bytes16, kReadOnly).mem,
                   RawArg(a, bytes32, kReadWrite).mem, RawArg(b, bytes32, kReadWrite).mem, epsilon, width, height,
                   stride, Pos(image), Pos(guide), Pos(a), Pos(b))) {
        QX_LOGE("run %s failed!", name);
        ret = QX_ERR_GPU;
    }
    // Second pass: a and b become read-only inputs and image is the target. Note that guide comes
    // before image here, in the memory objects as well as in the offsets, the reverse of the first
    // pass.
    name = "kernel_boxfilter_iter_f_part5";
    if (ret == QX_SUCCESS &&
        !cl->CallV(name, group, RawArg(guide, bytes16, kReadOnly).mem, RawArg(image, bytes16, kReadWrite).mem,
                   RawArg(a, bytes32, kReadOnly).mem, RawArg(b, bytes32, kReadOnly).mem, width, height, stride,
                   Pos(guide), Pos(image), Pos(a), Pos(b))) {
        QX_LOGE("run %s failed!", name);
        ret = QX_ERR_GPU;
    }
    // The work planes are freed just below, so the success path has to wait for both passes here.
    // If only the second launch failed, the first may still be queued, and the Finish of the error
    // path does the waiting.
    if (ret == QX_SUCCESS && !cl->FinishAndInvalidate(static_cast<const void*>(image))) {
        QX_LOGE("clFinish return error.");
        ret = QX_ERR_GPU;
    }
    if (ret != QX_SUCCESS && cl != nullptr) {
        /* The work buffers may still be in use by queued work. */
        (void)cl->Finish();
    }
    FreeAlign(a);
    FreeAlign(b);
    if (ret == QX_SUCCESS) {
        QX_LOGD("Exit %s", "GuidedFilterV3Gpu");
    }
    return ret;
}

// Both strides are in pixels of three half values, so one pixel takes 3 * 2 = 6 bytes: 50 rows
// with a stride of 128 make 50 * 128 * 6 = 38400 bytes.
int ResizeImageRgbGpu(half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight,
                      int dstStride)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpencl is failed.");
        return QX_ERR_GPU;
    }
    const int32_t srcBytes = PlaneBytes(srcHeight, srcStride, 3 * 2);
    const int32_t dstBytes = PlaneBytes(dstHeight, dstStride, 3 * 2);
    if (BadPlane(src, srcWidth, srcHeight, srcStride) || BadPlane(dst, dstWidth, dstHeight, dstStride) ||
        srcBytes < 0 || dstBytes < 0) {
        QX_LOGE("invalid parameter. src:%p dst:%p %dx%d(%d) -> %dx%d(%d)", static_cast<void*>(src),
                static_cast<void*>(dst), srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    // One work item per destination pixel. There is no rounding because no local size is set.
    if (!group.SetGlobal(cl, dstWidth, dstHeight)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    if (!cl->Invalidate(static_cast<const void*>(src))) {
        QX_LOGE("RefineGainMapGpu Invalidate fail.");
        return QX_ERR_GPU;
    }
    // The extent is asked for in single values of 2 bytes, hence width and stride times three,
    // while PlaneBytes above counted whole pixels of 6 bytes.
    if (!QxOpHostHolds(__FUNCTION__, src, QxOpPlaneExtent(srcHeight, srcWidth * 3, srcStride * 3, 2), false) ||
        !QxOpHostHolds(__FUNCTION__, dst, QxOpPlaneExtent(dstHeight, dstWidth * 3, dstStride * 3, 2), false)) {
        return QX_ERR_PARAM;
    }
    const char* name = "ResizeImageSingleNewF16";
    // The two ratios are source size over destination size, taken separately for each axis: 4000
    // columns reduced to 1000 give 4.0. Both sizes are at least 1 here, so there is no division by
    // zero.
    if (!cl->CallV(name, group, RawArg(src, srcBytes, kReadOnly).mem, RawArg(dst, dstBytes, kReadWrite).mem, srcWidth,
                   srcHeight, srcStride, dstWidth, dstHeight, dstStride,
                   static_cast<float>(srcWidth) / static_cast<float>(dstWidth),
                   static_cast<float>(srcHeight) / static_cast<float>(dstHeight), Pos(src), Pos(dst))) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(dst))) {
        QX_LOGE("clFinish return error.");
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "ResizeImageRgbGpu");
    return QX_SUCCESS;
}

// Shrinks a 16-bit plane by a whole factor on both axes. The destination size is not a parameter:
// it is derived from the source, and dst must have room for that many rows of dstStride elements.
int MeanDownSampleGpu(unsigned short* src, unsigned short* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int factor)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCL failed!");
        return QX_ERR_GPU;
    }
    if (factor < 1 || BadPlane(src, srcWidth, srcHeight, srcStride) || dst == nullptr ||
        PlaneBytes(srcHeight, srcStride, 2) < 0) {
        QX_LOGE("invalid parameter. factor:%d width:%d height:%d stride:%d", factor, srcWidth, srcHeight, srcStride);
        return QX_ERR_PARAM;
    }
    // The division drops a remainder, and the test below accepts it only if dividing back gives
    // the factor again. With factor 4, a width of 4003 gives 1000 and 4003 / 1000 = 4, which
    // passes; a width of 10 gives 2 and 10 / 2 = 5, which is refused. Sizes below 1 are caught
    // first, before they could be divisors.
    const int dstWidth = srcWidth / factor;
    const int dstHeight = srcHeight / factor;
    /* The kernel takes the block size from the two sizes. */
    if (dstWidth < 1 || dstHeight < 1 || dstStride < dstWidth || srcWidth / dstWidth != factor ||
        srcHeight / dstHeight != factor || PlaneBytes(dstHeight, dstStride, 2) < 0) {
        QX_LOGE("invalid parameter. factor:%d width:%d height:%d dstStride:%d", factor, srcWidth, srcHeight,
                dstStride);
        return QX_ERR_PARAM;
    }
    // One work item stands for 8 destination columns and 1 row: 1000 x 751 gives 125 groups, and
    // the global size becomes 126 x 752 to suit the local size 2 x 2.
    const int groups = (dstWidth + 7) / 8;
    OpenCL::WorkGroup group;
    if (!group.SetGlobal(cl, RoundUp(groups, 2), RoundUp(dstHeight, 2)) || !group.SetLocal(cl, 2, 2)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    if (!cl->Flush(static_cast<const void*>(src)) || !cl->Flush(static_cast<const void*>(dst))) {
        QX_LOGE("DilMaxGpu Invalidate fail.");
        return QX_ERR_GPU;
    }
    if (!QxOpHostHolds(__FUNCTION__, src, QxOpPlaneExtent(srcHeight, srcWidth, srcStride, 2), false) ||
        !QxOpHostHolds(__FUNCTION__, dst, QxOpPlaneExtent(dstHeight, dstWidth, dstStride, 2), false)) {
        return QX_ERR_PARAM;
    }
    // The factor itself is not an argument; the kernel sees only the two sizes. The destination is
    // bound write-only, so its old content is not available to the kernel. Groups and rows are
    // passed unrounded.
    if (!cl->CallV("clMeanDownSampleX4U16", group, RawArg(src, PlaneBytes(srcHeight, srcStride, 2), kReadOnly).mem,
                   RawArg(dst, PlaneBytes(dstHeight, dstStride, 2), kWriteOnly).mem, Pos(src), Pos(dst), srcWidth,
                   srcHeight, srcStride, dstWidth, dstHeight, dstStride, groups, dstHeight)) {
        QX_LOGE("run %s failed!", "MeanDownSampleGpu");
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(dst))) {
        QX_LOGE("clFinish return error.");
        return QX_ERR_GPU;
    }
    QX_LOGD("Exit %s", "MeanDownSampleGpu");
    return QX_SUCCESS;
}
