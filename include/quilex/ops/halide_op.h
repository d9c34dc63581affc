#ifndef QUILEX_OPS_HALIDE_OP_H
#define QUILEX_OPS_HALIDE_OP_H
/* The Halide half of the GPU operator frame: matrices get their memory
 * objects, half buffers are laid over their host data with the shot's user
 * context, the memory objects are attached for one pipeline call, and small
 * tables travel as read-only half copies. Messages are logged from the
 * operator's own function through the macros.
 *
 *   QRX::OpenCL* cl = nullptr;
 *   QX_OP_GET_OPENCL(cl);
 *   QX_HALIDE_OP_ATTACH(cl, src);                      // flush, memory object
 *   Halide::Runtime::Buffer<half, 4> in(ctx, QxHalideHost(src), QxHalideExtents(src, QxHalideLayout::kRgb));
 *   Halide::Runtime::OpenCLDeviceMem<half> inMem;
 *   QX_HALIDE_OP_WRAP(inMem, in, src);
 *   ... pipeline(ctx, &in.buf, ...) ...; cl->FinishAndInvalidate(dst);
 *   // the OpenCLDeviceMem destructors detach; the memory objects stay with the matrices
 */
#include <vector>

#include "quilex/half.h"
#include "quilex/halide/host_buffer.h"
#include "quilex/ops/gpu_op.h"

/* How a matrix is seen by a pipeline: a plane {width, height} (strides 1,
 * width), an interleaved RGB image {3, width, height} (strides 1, 3, 3 width)
 * or a table {width} of one row. */
enum class QxHalideLayout { kPlane, kRgb, kTable };

std::vector<int> QxHalideExtents(const ZVMat& mat, QxHalideLayout layout);

inline half* QxHalideHost(ZVMat& mat)
{
    return static_cast<half*>(mat.rawData);
}

/* Converts n values into `storage` (n halves, kept by the caller until the
 * operator has finished), wraps `mat` over it and gives it a read-only copy
 * of its own (CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR); false on failure. */
bool QxHalideTable(const float* values, int n, half* storage, ZVMat& mat);

/* Makes sure the matrix has its memory object: one it holds already (an
 * earlier operator's launch attached it, or the operator was handed the same
 * matrix twice, in place) is used as it is, else CreateClMem makes it.
 * CreateClMem itself warns when asked for a second object; an operator that
 * only needs one never asks. With `flush` the CPU cache is flushed first in
 * either case, as CreateClMem with flush does. */
bool QxHalideEnsureClMem(ZVMat& mat, bool flush);

/* Flushes the matrix and makes sure it has its memory object; -990 from the
 * calling function on failure. */
#define QX_HALIDE_OP_ATTACH(cl, mat)                   \
    do {                                               \
        if (!(cl)->Flush(mat)) {                       \
            QX_LOGE("FLush cache is failed");          \
            return QX_ERR_GPU;                         \
        }                                              \
        if (!QxHalideEnsureClMem((mat), false)) {      \
            QX_LOGE("Create_CL_MEM is failed.");       \
            return QX_ERR_GPU;                         \
        }                                              \
    } while (0)

/* Attaches the matrix's memory object to the buffer; -990 from the calling
 * function on failure. */
#define QX_HALIDE_OP_WRAP(deviceMem, buffer, mat)                          \
    do {                                                                   \
        const int qxWrapRet = (deviceMem).Wrap((buffer), (mat).GetClMem()); \
        if (qxWrapRet != 0) {                                              \
            QX_LOGE("Memory wrap is failed. ret:%d", qxWrapRet);           \
            return QX_ERR_GPU;                                             \
        }                                                                  \
    } while (0)

#endif
