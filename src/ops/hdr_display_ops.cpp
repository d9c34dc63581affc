/* GPU operators of the 8-bit HDR-display layer. */
#include "quilex/ops/hdr_display_ops.h"

#include <climits>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

using QRX::OpenCL;

/* CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR: a GPU copy of a host value. */
constexpr cl_mem_flags kGpuCopyFlags = 33;

OpenCL::Arg MatArg(ZVMat& m)
{
    return QxOpMatArg(m);
}

// The kernels take offsets as signed int arguments, so the unsigned buffer offset is narrowed here
// once for all operators in this group.
int Offset(const ZVMat& m)
{
    return static_cast<int>(m.GetBufferOffset());
}

/* The matrix holds `rows` rows of `cols` elements at pitch `pitch`. */
bool HoldsPlane(const ZVMat* m, int cols, int rows, int pitch, int elemBytes, int channels)
{
    // Requiring pitch >= cols also turns away the pitch of -1 that CalcHdrDrcLayer uses to mark a
    // stride too large for an int.
    if (m == nullptr || m->IsEmpty() || cols < 1 || rows < 1 || pitch < cols) {
        return false;
    }
    // The last row needs only its cols elements, not a full pitch. With 5 columns, 3 rows, pitch
    // 8, 2-byte elements and 3 channels this is (2 * 8 + 5) * 2 * 3 = 126 bytes. The 64-bit
    // arithmetic keeps large images from wrapping.
    const int64_t need =
        ((static_cast<int64_t>(rows) - 1) * pitch + cols) * static_cast<int64_t>(elemBytes) * channels;
    return need <= m->GetDataSize();
}

}  // namespace

// Queues one kernel that fills the half weight map and returns without finishing the queue. The
// caller has to finish it before the CPU reads the map, as RunHighDisplayOpt does after the layer
// kernel.
int CalcHdrWeightMapOpt(ZVMat& weightMap, int width, int height, float w0, float w1, float w2, float w3, float w4,
                        float w5, const HdrDisplayWeightMapParams& params, QRX::OpenCL* cl)
{
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    // The argument list below has no slot for an offset or a pitch, so the map must start its
    // buffer and have packed rows of 2-byte elements.
    if (!HoldsPlane(&weightMap, width, height, width, 2, 1) || weightMap.GetBufferOffset() != 0) {
        QX_LOGE("invalid weight map. width:%d height:%d offset:%u", width, height, weightMap.GetBufferOffset());
        return QX_ERR_PARAM;
    }
    // One work item stands for four columns of a row. The division rounds up so that a remainder
    // is still covered: a width of 10 gives 13 / 4 = 3 items, where plain division would give 2.
    const int groups = (width + 3) / 4;
    OpenCL::WorkGroup group;
    if (!QxOpSetGlobal2D(cl, group, groups, height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    /* Not-a-number thresholds take the second map. */
    const char* name = (params.p0 <= w0) ? "CalcHdrDisplayWeightMap1" : "CalcHdrDisplayWeightMap2";
    // Both kernels receive this same list, so a change of order or count has to suit both of them.
    // w0 is passed as it is and as a reciprocal, w5 only as a reciprocal. The last two entries
    // repeat the global size set above.
    OpenCL::Arg args[17] = {
        MatArg(weightMap),         QxOpIntArg(width),         QxOpIntArg(height),        QxOpFloatArg(w4),
        QxOpFloatArg(1.0f / w0),   QxOpFloatArg(params.p0),   QxOpFloatArg(params.p1),   QxOpFloatArg(params.p2),
        QxOpFloatArg(1.0f / w5),   QxOpFloatArg(params.p3),   QxOpFloatArg(params.p4),   QxOpFloatArg(w1),
        QxOpFloatArg(w2),          QxOpFloatArg(w3),          QxOpFloatArg(w0),          QxOpIntArg(groups),
        QxOpIntArg(height),
    };
    if (!cl->Call(name, group, args, 17)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// The shorter variant for the case where the HDR branch is off. It takes no threshold parameters
// and has a single kernel, and w0 reaches that kernel only as a reciprocal. Like the full variant,
// it queues the work and leaves the waiting to the caller.
int CalcHdrWeightMapLiteOpt(ZVMat& weightMap, int width, int height, float w0, float w1, float w2, float w3,
                            float w4, QRX::OpenCL* cl)
{
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    // The same demands as in the full variant: packed rows, 2 bytes per element and no offset,
    // since none of these could be told to the kernel.
    if (!HoldsPlane(&weightMap, width, height, width, 2, 1) || weightMap.GetBufferOffset() != 0) {
        QX_LOGE("invalid weight map. width:%d height:%d offset:%u", width, height, weightMap.GetBufferOffset());
        return QX_ERR_PARAM;
    }
    const int groups = (width + 3) / 4;
    OpenCL::WorkGroup group;
    if (!QxOpSetGlobal2D(cl, group, groups, height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const char* name = "CalcLiteDisplayWeightMap";
    // The count given to Call must match this array. The final pair is again the global size, for
    // example 4 and the height when the width is 13.
    OpenCL::Arg args[10] = {
        MatArg(weightMap), QxOpIntArg(width), QxOpIntArg(height), QxOpFloatArg(w4), QxOpFloatArg(1.0f / w0),
        QxOpFloatArg(w1),  QxOpFloatArg(w2),  QxOpFloatArg(w3),   QxOpIntArg(groups), QxOpIntArg(height),
    };
    if (!cl->Call(name, group, args, 10)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Queues the kernel that builds the 8-bit layer from half RGB, half gray and the weight map. The
// inputs share one size and stride, while the layer and the weight map share the smaller or larger
// HDR size. Nothing is waited for here, so the buffers must stay valid until the caller finishes
// the queue.
int CalcHdrLayer(ZVMat* rgb, ZVMat* gray, ZVMat* layer, ZVMat* weightMap, int width, int height, int stride,
                 int hdrWidth, float a0, float a1, float a2, float a3, float a4, int hdrHeight, int layerStride,
                 int m1, int m2, ZVMat* counter, int isHdrBranch, QRX::OpenCL* cl)
{
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    // Each plane is checked with its own element size: 2 bytes for the half planes and 1 for the
    // layer. The weight map has no stride argument, so its rows must be packed. The counter must
    // already have its CL buffer, because its memory object is passed directly.
    if (!HoldsPlane(rgb, width, height, stride, 2, 3) || !HoldsPlane(gray, width, height, stride, 2, 1) ||
        !HoldsPlane(layer, hdrWidth, hdrHeight, layerStride, 1, 1) ||
        !HoldsPlane(weightMap, hdrWidth, hdrHeight, hdrWidth, 2, 1) || counter == nullptr ||
        counter->GetClMem() == nullptr) {
        QX_LOGE("invalid parameter. full %dx%d(%d) layer %dx%d(%d)", width, height, stride, hdrWidth, hdrHeight,
                layerStride);
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    // One work item per layer pixel, so no rounding is needed, unlike in the weight map operators.
    if (!QxOpSetGlobal2D(cl, group, hdrWidth, hdrHeight)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    // The flag is 0 only when the HDR branch is on and m1 does not exceed m2. With m1 = 3 and m2 =
    // 5 it is 0 on the HDR branch and 1 off it; with m1 = 6 it is 1 either way.
    const int flag = (m1 > m2 || isHdrBranch == 0) ? 1 : 0;
    const char* name = "CalcHdrLayer";
    // The order is fixed by the kernel and differs from the parameter order: a3, a2 and a4 come
    // before a0 and a1. The scales are input pixels per layer pixel, and the casts come before the
    // division: 1000 columns onto 400 gives 2.5, where integer division would give 2. The four
    // offsets let planes start inside a larger buffer.
    OpenCL::Arg args[26] = {
        MatArg(*rgb),
        MatArg(*gray),
        MatArg(*weightMap),
        MatArg(*layer),
        OpenCL::MakeArg(counter->GetClMem()),
        QxOpIntArg(Offset(*rgb)),
        QxOpIntArg(Offset(*gray)),
        QxOpIntArg(Offset(*weightMap)),
        QxOpIntArg(Offset(*layer)),
        QxOpIntArg(width),
        QxOpIntArg(height),
        QxOpIntArg(stride),
        QxOpIntArg(hdrWidth),
        QxOpIntArg(hdrHeight),
        QxOpIntArg(layerStride),
        QxOpFloatArg(static_cast<float>(width) / static_cast<float>(hdrWidth)),
        QxOpFloatArg(static_cast<float>(height) / static_cast<float>(hdrHeight)),
        QxOpFloatArg(a3),
        QxOpFloatArg(a2),
        QxOpFloatArg(a4),
        QxOpFloatArg(a0),
        QxOpFloatArg(1.0f / a0),
        QxOpFloatArg(a1),
        QxOpIntArg(flag),
        QxOpIntArg(hdrWidth),
        QxOpIntArg(hdrHeight),
    };
    if (!cl->Call(name, group, args, 26)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// The counterpart of CalcHdrLayer for 16-bit integer gray. It has its own kernel with a shorter
// argument list and takes its strides unsigned. It also only queues the work, leaving the finish
// and the counter read-back to the caller.
int CalcHdrDrcLayer(ZVMat* rgb, ZVMat* gray16, ZVMat* layer, ZVMat* weightMap, int fullWidth, int fullHeight,
                    unsigned int fullStride, int hdrWidth, float b0, float b1, float b2, float b3, int hdrHeight,
                    unsigned int layerStride, int m1, int m2, ZVMat* counter, int isHdrBranch, QRX::OpenCL* cl)
{
    QX_LOGV("calcHdrLayerDrc. hdrplayWidth:%d hdrplayHeight%d, hdrlayerStride:%d", hdrWidth, hdrHeight,
            static_cast<int>(layerStride));
    QX_LOGV("calcHdrLayerDrc. fullWidth:%d fullHeight:%d, fullStride:%d", fullWidth, fullHeight,
            static_cast<int>(fullStride));
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    // A stride that does not fit an int becomes -1, which HoldsPlane refuses because it is below
    // any valid column count. This way the check below needs no separate test for it.
    const int stride = fullStride > INT_MAX ? -1 : static_cast<int>(fullStride);
    const int lstride = layerStride > INT_MAX ? -1 : static_cast<int>(layerStride);
    // The 16-bit gray has the same element size as a half, so the byte counts match those of the
    // half variant. The layer is again 1 byte per element.
    if (!HoldsPlane(rgb, fullWidth, fullHeight, stride, 2, 3) ||
        !HoldsPlane(gray16, fullWidth, fullHeight, stride, 2, 1) ||
        !HoldsPlane(layer, hdrWidth, hdrHeight, lstride, 1, 1) ||
        !HoldsPlane(weightMap, hdrWidth, hdrHeight, hdrWidth, 2, 1) || counter == nullptr ||
        counter->GetClMem() == nullptr) {
        QX_LOGE("invalid parameter. full %dx%d(%d) layer %dx%d(%d)", fullWidth, fullHeight, stride, hdrWidth,
                hdrHeight, lstride);
        return QX_ERR_PARAM;
    }
    /* The kernel addresses every plane from the start of its buffer. */
    if (Offset(*rgb) != 0 || Offset(*gray16) != 0 || Offset(*layer) != 0 || Offset(*weightMap) != 0) {
        QX_LOGE("planes must start their buffers. offsets:%d %d %d %d", Offset(*rgb), Offset(*gray16),
                Offset(*layer), Offset(*weightMap));
        return QX_ERR_PARAM;
    }
    OpenCL::WorkGroup group;
    if (!QxOpSetGlobal2D(cl, group, hdrWidth, hdrHeight)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    // The same rule as in CalcHdrLayer; the two must stay in step if the meaning of the flag
    // changes.
    const int flag = (m1 > m2 || isHdrBranch == 0) ? 1 : 0;
    const char* name = "CalcHdrLayerDrc";
    // No offset slots appear here, which is why all offsets had to be zero. b0 goes in twice,
    // plain and as a reciprocal, and b2 only as a reciprocal, so a b2 of 4 arrives as 0.25. The
    // strides passed are the checked int copies, not the unsigned parameters.
    OpenCL::Arg args[21] = {
        MatArg(*rgb),
        MatArg(*gray16),
        MatArg(*weightMap),
        MatArg(*layer),
        OpenCL::MakeArg(counter->GetClMem()),
        QxOpIntArg(fullWidth),
        QxOpIntArg(fullHeight),
        QxOpIntArg(stride),
        QxOpIntArg(hdrWidth),
        QxOpIntArg(hdrHeight),
        QxOpIntArg(lstride),
        QxOpFloatArg(static_cast<float>(fullWidth) / static_cast<float>(hdrWidth)),
        QxOpFloatArg(static_cast<float>(fullHeight) / static_cast<float>(hdrHeight)),
        QxOpFloatArg(b3),
        QxOpFloatArg(b0),
        QxOpFloatArg(1.0f / b0),
        QxOpFloatArg(b1),
        QxOpFloatArg(1.0f / b2),
        QxOpIntArg(flag),
        QxOpIntArg(hdrWidth),
        QxOpIntArg(hdrHeight),
    };
    if (!cl->Call(name, group, args, 21)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Runs the whole chain: the weight map first, then the layer that reads it, then one wait for
// both. The layer is built in a temporary image and copied out at the end. The counter travels to
// the GPU and back. A drcType of 1 uses the half gray plane, and other values use the 16-bit one.
int RunHighDisplayOpt(half* rgb, half* gray, unsigned short* gray16, half* weightMap, unsigned char* layer,
                      int fullWidth, int fullHeight, int fullStride, int hdrplayWidth, int hdrplayHeight,
                      int hdrlayerStride, float f1, int m1, int m2, float f2, float f3, float f4, float f5,
                      int& counter, int drcType, float f6, float f7, float f8, float f9, float f10,
                      int bitWidthDark, int liteBitWidth, float f11, const HdrDisplayWeightMapParams& params)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    // Equal widths count as the lite case: 8 against 10 selects the HDR branch, 10 against 10 does
    // not. The result picks the weight map kernel here and later feeds the flag of the layer
    // kernel.
    const bool isHdrBranch = bitWidthDark < liteBitWidth;
    QX_LOGV("isHdrBranch:%s bitWidthDark:%d liteBitWidth:%d drcType:%d", isHdrBranch ? "true" : "false",
            bitWidthDark, liteBitWidth, drcType);
    // Computed in 64 bits so that the limit in the next test sees the true product rather than a
    // wrapped one.
    const int64_t layerBytes = static_cast<int64_t>(hdrplayHeight) * hdrlayerStride;
    // Only the gray plane of the chosen path has to be present; the other may be null. fullStride
    // is likewise checked only when drcType is not 1, because that path treats its inputs as
    // packed and never uses it.
    if (rgb == nullptr || weightMap == nullptr || layer == nullptr || (drcType == 1 ? gray == nullptr : gray16 == nullptr) ||
        fullWidth < 1 || fullHeight < 1 || (drcType != 1 && fullStride < fullWidth) || hdrplayWidth < 1 ||
        hdrplayHeight < 1 || hdrlayerStride < hdrplayWidth || layerBytes > INT32_MAX) {
        QX_LOGE("invalid parameter. full %dx%d(%d) layer %dx%d(%d) drcType:%d", fullWidth, fullHeight, fullStride,
                hdrplayWidth, hdrplayHeight, hdrlayerStride, drcType);
        return QX_ERR_PARAM;
    }

    // This wraps the caller's own array with packed rows, so the kernel result ends up there
    // without a copy.
    ZVMat weight(weightMap, 1, hdrplayHeight, hdrplayWidth, hdrplayWidth, MAT_F16);
    if (!cl->Flush(weight)) {
        QX_LOGE("Cl Flush is failed.");
        return QX_ERR_GPU;
    }
    // Both variants share f6 to f10 as w0 to w4. The full one also gets f1 as w5, the same value
    // that later goes to the layer kernel as its first factor.
    int ret = isHdrBranch ? CalcHdrWeightMapOpt(weight, hdrplayWidth, hdrplayHeight, f6, f7, f8, f9, f10, f1, params, cl)
                          : CalcHdrWeightMapLiteOpt(weight, hdrplayWidth, hdrplayHeight, f6, f7, f8, f9, f10, cl);
    if (ret != 0) {
        QX_LOGE("CalcHdrWeightMap is failed.");
        return QX_ERR_ALLOC;
    }
    // The layer kernel writes here, with the same stride as the caller's layer, so that the final
    // copy can be a single block. A failure before that copy leaves the caller's layer untouched.
    ZVMat temp(1, hdrplayHeight, hdrplayWidth, hdrlayerStride, MAT_U8);
    // The weight map kernel is already queued and may still be writing to the caller's array. For
    // this reason the exits from here up to the layer kernel finish the queue before returning.
    if (temp.Create() != 0) {
        QX_LOGE("Allocate buffer is failed.");
        (void)cl->Finish();
        return QX_ERR_ALLOC;
    }
    // The buffer is created as a copy of the host value, so the kernel starts from the caller's
    // counter. For the same reason GPU updates do not show up in the variable until it is read
    // back explicitly.
    ZVMat count(&counter, 1, 1, 1, 1, MAT_S32);
    if (!count.CreateClBuffer(kGpuCopyFlags)) {
        QX_LOGE("CreateClBuffer is failed.");
        (void)cl->Finish();
        return QX_ERR_GPU;
    }

    // Both branches wrap the inputs, flush them together with the temporary layer and queue one
    // kernel. They differ in the gray type, the pitch and the factors passed on.
    if (drcType == 1) {
        ZVMat rgbMat(rgb, 3, fullHeight, fullWidth, fullWidth, MAT_F16);
        ZVMat grayMat(gray, 1, fullHeight, fullWidth, fullWidth, MAT_F16);
        if (!cl->Flush(rgbMat, grayMat, temp)) {
            QX_LOGE("Flush cache is failed.");
            (void)cl->Finish();
            return QX_ERR_GPU;
        }
        // f1 to f5 become a0 to a4 in order. fullWidth stands in for the stride, matching the
        // packed wrappers above.
        ret = CalcHdrLayer(&rgbMat, &grayMat, &temp, &weight, fullWidth, fullHeight, fullWidth, hdrplayWidth, f1, f2,
                           f3, f4, f5, hdrplayHeight, hdrlayerStride, m1, m2, &count, isHdrBranch ? 1 : 0, cl);
    } else {
        ZVMat rgbMat(rgb, 3, fullHeight, fullWidth, fullStride, MAT_F16);
        ZVMat grayMat(gray16, 1, fullHeight, fullWidth, fullStride, MAT_U16);
        if (!cl->Flush(rgbMat, grayMat, temp)) {
            QX_LOGE("Flush cache is failed.");
            (void)cl->Finish();
            return QX_ERR_GPU;
        }
        // Here f1, f2, f11 and f5 become b0 to b3. f3 and f4 play no part on this path.
        ret = CalcHdrDrcLayer(&rgbMat, &grayMat, &temp, &weight, fullWidth, fullHeight,
                              static_cast<unsigned int>(fullStride), hdrplayWidth, f1, f2, f11, f5, hdrplayHeight,
                              static_cast<unsigned int>(hdrlayerStride), m1, m2, &count, isHdrBranch ? 1 : 0, cl);
    }
    if (ret != 0) {
        QX_LOGE("CalcHdrLayer is failed.");
        (void)cl->Finish();
        return ret;
    }
    /* The weight map is an output too: it is invalidated with the layer. */
    if (!cl->FinishAndInvalidate(static_cast<const void*>(temp.rawData)) || !cl->Invalidate(weight) ||
        !cl->clEnqueueReadBuffer(CL_TRUE, 0, sizeof(int), &counter, count.GetClMem(), 0, nullptr, nullptr)) {
        QX_LOGE("FinishAndInvalidate error. flagCache =%d", 0);
        return QX_ERR_GPU;
    }
    // The queue has been finished and the cache invalidated by now, so the CPU reads what the GPU
    // wrote. The count includes row padding: 100 rows at a stride of 64 copy 6400 bytes, so
    // padding in the caller's layer is overwritten too.
    const size_t n = static_cast<size_t>(layerBytes);
    const int err = memcpy_s(layer, n, temp.rawData, n);
    if (err != 0) {
        QX_LOGE("safe function is failed. err:%d", err);
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}

// Resizes one half plane into another of any size. Unlike the layer helpers it is complete in
// itself: it flushes, queues, waits and invalidates, so the CPU can read dst on success.
int ResizeImageSingleNewGray(ZVMat& src, ZVMat& dst)
{
    OpenCL* cl = GetOpenCL();
    if (cl == nullptr) {
        QX_LOGE("GetOpenCLHandle fail.");
        return QX_ERR_GPU;
    }
    const int sw = src.Width();
    const int sh = src.Height();
    const int ss = src.Stride();
    const int dw = dst.Width();
    const int dh = dst.Height();
    const int ds = dst.Stride();
    // HoldsPlane also rejects empty images and sizes below one, so the divisions by dw and dh
    // further down cannot divide by zero.
    if (src.dataType != MAT_F16 || dst.dataType != MAT_F16 || src.Channel() != 1 || dst.Channel() != 1 ||
        !HoldsPlane(&src, sw, sh, ss, 2, 1) || !HoldsPlane(&dst, dw, dh, ds, 2, 1)) {
        QX_LOGE("invalid parameter. %dx%d(%d) -> %dx%d(%d)", sw, sh, ss, dw, dh, ds);
        return QX_ERR_PARAM;
    }
    // dst is flushed as well as src. A dirty cache line of dst written back later could otherwise
    // overwrite pixels the GPU has produced.
    if (!cl->Flush(src, dst)) {
        QX_LOGE("Cl Flush is failed.");
        return QX_ERR_GPU;
    }
    OpenCL::WorkGroup group;
    if (!QxOpSetGlobal2D(cl, group, dw, dh)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    const char* name = "ResizeImageSingleNewGrayImg";
    // The scales are source over destination, so going from 640 to 320 columns passes 2.0. Both
    // strides and offsets are handed over, which allows padded images and images inside a larger
    // buffer.
    OpenCL::Arg args[14] = {
        MatArg(src),
        MatArg(dst),
        QxOpIntArg(sw),
        QxOpIntArg(sh),
        QxOpIntArg(ss),
        QxOpIntArg(dw),
        QxOpIntArg(dh),
        QxOpIntArg(ds),
        QxOpFloatArg(static_cast<float>(sw) / static_cast<float>(dw)),
        QxOpFloatArg(static_cast<float>(sh) / static_cast<float>(dh)),
        QxOpIntArg(Offset(src)),
        QxOpIntArg(Offset(dst)),
        QxOpIntArg(dw),
        QxOpIntArg(dh),
    };
    if (!cl->Call(name, group, args, 14)) {
        QX_LOGE("run %s failed!", name);
        return QX_ERR_GPU;
    }
    if (!cl->FinishAndInvalidate(static_cast<const void*>(dst.rawData))) {
        QX_LOGE("Cl finish or Invalidate cache is failed.");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

namespace {

/* The layer as a kernel argument: its descriptor, or its GPU copy. */
OpenCL::Arg LayerArg(const QxHdrDisplayMeta& layer, const ZVMat& mat)
{
    // A described layer is passed by its descriptor, with the size in bytes as height times
    // stride; CropAndResizeHdrLayer has already limited that product to an int. Without a
    // descriptor, mat must have received its CL buffer beforehand.
    if (layer.ibuf != nullptr) {
        OpenCL::Arg a{};
        a.type = OpenCL::IBuf;
        a.mem = OpenCL::MemArg{layer.ibuf, layer.height * layer.stride, CL_MEM_READ_WRITE, true, nullptr};
        return a;
    }
    return OpenCL::MakeArg(mat.GetClMem());
}

// First of two steps: stretches the 8-bit layer to w x h in temp. It only queues the kernel. The
// scales are layer size over target size, so 100 columns stretched to 400 give 0.25.
int ResizeBlinearU8GPU(OpenCL& cl, const OpenCL::Arg& layerArg, ZVMat& temp, const QxHdrDisplayMeta& layer, int w,
                       int h)
{
    const float wScale = static_cast<float>(layer.width) / static_cast<float>(w);
    const float hScale = static_cast<float>(layer.height) / static_cast<float>(h);
    QX_LOGV("inWidth:%d inHeight:%d inStride:%d outWidth:%d outHeight:%d outStride:%d isSrcIbuf:%s", layer.width,
            layer.height, layer.stride, w, h, w, layer.ibuf != nullptr ? "true" : "false");
    QX_LOGV("wScale:%f hScale:%f", static_cast<double>(wScale), static_cast<double>(hScale));
    OpenCL::WorkGroup group;
    // Rows are the first dimension here and groups of four columns the second, the reverse of the
    // other operators. A 10x6 target runs as 6 by 3 items, and the last two arguments keep that
    // order.
    if (!QxOpSetGlobal2D(&cl, group, h, (w + 3) / 4)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    const char* name = "clResizeImageU8";
    // The third w is the pitch of temp, whose rows are packed. The literal 0 is the offset of the
    // layer, which starts its buffer. hScale comes before wScale here, while the crop kernel takes
    // them the other way round.
    OpenCL::Arg args[14] = {
        layerArg,
        MatArg(temp),
        QxOpIntArg(layer.width),
        QxOpIntArg(layer.height),
        QxOpIntArg(layer.stride),
        QxOpIntArg(w),
        QxOpIntArg(h),
        QxOpIntArg(w),
        QxOpIntArg(0),
        QxOpIntArg(Offset(temp)),
        QxOpFloatArg(hScale),
        QxOpFloatArg(wScale),
        QxOpIntArg(h),
        QxOpIntArg((w + 3) / 4),
    };
    if (!cl.Call(name, group, args, 14)) {
        QX_LOGE("%s is failed.", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

// Second step: samples the rectangle of temp and writes it back over the layer at the layer's own
// size. The layer is thus the source of the first kernel and the target of this one, so the two
// cannot be swapped.
int CropAndResizeBilinearY(OpenCL& cl, ZVMat& temp, const OpenCL::Arg& layerArg, const QxHdrDisplayMeta& layer,
                           const TagRect& rect, int w)
{
    const float wScale = static_cast<float>(rect.width) / static_cast<float>(layer.width);
    const float hScale = static_cast<float>(rect.height) / static_cast<float>(layer.height);
    QX_LOGV("wScale:%f hScale:%f", static_cast<double>(wScale), static_cast<double>(hScale));
    QX_LOGV("inWidth:%d inHeight:%d outWidth:%d outHeight:%d", rect.width, rect.height, layer.width, layer.height);
    OpenCL::WorkGroup group;
    if (!QxOpSetGlobal2D(&cl, group, layer.width, layer.height)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_PARAM;
    }
    const char* name = "clCropAndResizeBilinearY";
    // The crop is expressed as a start offset into temp. With w = 100, top = 2 and left = 3 it
    // adds 2 * 100 + 3 = 203, which works because each pixel is one byte. The pitch stays w, not
    // the rectangle width.
    OpenCL::Arg args[12] = {
        MatArg(temp),
        layerArg,
        QxOpIntArg(Offset(temp) + rect.top * w + rect.left),
        QxOpIntArg(0),
        QxOpIntArg(rect.width),
        QxOpIntArg(rect.height),
        QxOpIntArg(w),
        QxOpIntArg(layer.stride),
        QxOpFloatArg(wScale),
        QxOpFloatArg(hScale),
        QxOpIntArg(layer.width),
        QxOpIntArg(layer.height),
    };
    if (!cl.Call(name, group, args, 12)) {
        QX_LOGE("%s is failed.", name);
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

}  // namespace

// Replaces the layer in place: it is enlarged to tmpWidth x tmpHeight, then the part inside rect
// is scaled back to the layer's size. rect is given in coordinates of the enlarged image.
int CropAndResizeHdrLayer(QxHdrDisplayMeta* layer, int tmpWidth, int tmpHeight, TagRect& rect, QRX::OpenCL& cl)
{
    if (layer == nullptr || layer->data == nullptr) {
        QX_LOGE("hdr layer is null.");
        return QX_ERR_PARAM;
    }
    QX_LOGD("hdrlayerWidth:%d hdrlayerHeight:%d hdrlayerStride:%d", layer->width, layer->height, layer->stride);
    const int64_t layerBytes = static_cast<int64_t>(layer->height) * layer->stride;
    if (layer->width < 1 || layer->height < 1 || layer->stride < layer->width || layerBytes > INT32_MAX) {
        QX_LOGE("invalid hdr layer. width:%d height:%d stride:%d", layer->width, layer->height, layer->stride);
        return QX_ERR_PARAM;
    }
    const bool hasIbuf = layer->ibuf != nullptr;
    /* The kernels address a described layer from the start of its buffer. */
    if (hasIbuf && (layer->ibuf->getAddr == nullptr || layer->ibuf->getAddr(layer->ibuf) != layer->data ||
                    layer->ibuf->getSize == nullptr || layer->ibuf->getSize(layer->ibuf) < layerBytes)) {
        QX_LOGE("hdr layer %p does not start its buffer.", static_cast<void*>(layer->data));
        return QX_ERR_PARAM;
    }
    // With a descriptor this wrapper gets no CL buffer, since the kernels use the descriptor
    // itself. Otherwise the GPU works on a copy of the layer, which has to be read back at the
    // end.
    ZVMat layerMat(layer->data, 1, layer->height, layer->width, layer->stride, MAT_U8);
    if (hasIbuf) {
        if (!cl.Invalidate(*layer->ibuf)) {
            QX_LOGE("invalide cache is failed.");
            return QX_ERR_GPU;
        }
    } else if (!layerMat.CreateClBuffer(kGpuCopyFlags)) {
        QX_LOGE("CreateClBuffer is failed.");
        return QX_ERR_GPU;
    }
    QX_LOGV("ishdrIbufValid:%s dstClMem:%p", hasIbuf ? "true" : "false", static_cast<void*>(layerMat.GetClMem()));

    /* A negative width with a negative height is no size either. */
    const int64_t count = (tmpWidth < 1 || tmpHeight < 1) ? 0 : static_cast<int64_t>(tmpWidth) * tmpHeight;
    // This only logs. The count of 0 then fails the allocation condition below, so a bad size
    // leaves with QX_ERR_ALLOC.
    if (count < 1) {
        QX_LOGE("sz is less than zero.");
    }
    void* tempData = (count >= 1 && count <= INT32_MAX) ? MallocAlign(static_cast<uint64_t>(count)) : nullptr;
    if (tempData == nullptr) {
        QX_LOGE("Allocate buffer is failed.");
        return QX_ERR_ALLOC;
    }
    int ret = QX_SUCCESS;
    {
        // The inner block ends the life of temp before FreeAlign releases the memory it wraps. The
        // steps form one else-if chain instead of returning, so that every outcome reaches that
        // release.
        ZVMat temp(tempData, 1, tmpHeight, tmpWidth, tmpWidth, MAT_U8);
        const OpenCL::Arg layerArg = LayerArg(*layer, layerMat);
        // The rectangle test subtracts instead of adding, so large values cannot overflow: in a
        // 100-wide image a 40-wide crop may start at 60 at the latest.
        if (!cl.Flush(temp)) {
            QX_LOGE("Flush cache is failed.");
            ret = QX_ERR_GPU;
        } else if (rect.left < 0 || rect.top < 0 || rect.width < 1 || rect.height < 1 ||
                   rect.left > tmpWidth - rect.width || rect.top > tmpHeight - rect.height) {
            QX_LOGE("crop rect {%d, %d, %d, %d} leaves the %dx%d image.", rect.left, rect.top, rect.width,
                    rect.height, tmpWidth, tmpHeight);
            ret = QX_ERR_PARAM;
        } else if ((ret = ResizeBlinearU8GPU(cl, layerArg, temp, *layer, tmpWidth, tmpHeight)) != 0) {
            QX_LOGE("ResizeBlinearU8GPU is failed.");
        } else if ((ret = CropAndResizeBilinearY(cl, temp, layerArg, *layer, rect, tmpWidth)) != 0) {
            QX_LOGE("run CropAndResizeYUV failed,error code:%d !\n", ret);
            /* The queued resize still reads the temporary image. */
            (void)cl.Finish();
        } else {
            // A described layer shares its memory with the GPU, so dropping stale cache lines is
            // enough. The copied layer has to be read back into layer->data, padding included.
            const bool done = hasIbuf ? cl.FinishAndInvalidate(*layer->ibuf)
                                      : cl.FinishAndReadBuffer(layer->data, static_cast<size_t>(layerBytes),
                                                               layerMat.GetClMem());
            if (!done) {
                QX_LOGE("Finish and invalidate cache or read buffer is failed.");
                ret = QX_ERR_GPU;
            }
        }
    }
    FreeAlign(tempData);
    return ret;
}
