#ifndef QUILEX_OPS_GPU_OP_H
#define QUILEX_OPS_GPU_OP_H
/* The shared frame of the OpenCL-backed tone operators: the process-wide
 * instance, matrix and table arguments, two-dimensional work groups and the
 * timing line. Each operator keeps its own messages, logged from its own
 * function through the macros below.
 *
 *   QRX::OpenCL* cl = nullptr;
 *   QX_OP_GET_OPENCL(cl);                         // -990 when there is none
 *   QRX::OpenCL::WorkGroup wg;
 *   if (!QxOpSetGlobal2D(cl, wg, (w + 3) / 4, h)) { QX_LOGE("failed to set global work size"); ... }
 *   QRX::OpenCL::Arg args[] = {QxOpMatArg(src), QxOpIntArg(w), ...};
 *   if (!cl->Call(name, wg, args, n)) { QX_LOGE("run %s failed!", name); ... }
 */
#include <cstdint>
#include <sys/time.h>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/runtime/zvmat.h"
#include "quilex/status.h"

/* CL_MEM_READ_WRITE: the flags of a matrix argument. */
constexpr cl_mem_flags kQxOpMatFlags = 1;
/* CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR: the flags of a table argument. */
constexpr cl_mem_flags kQxOpTableFlags = 36;

/* A buffer argument over a matrix: its data, its byte size, read-write,
 * imported (no copy), and the matrix (which keeps the memory object). */
QRX::OpenCL::Arg QxOpMatArg(ZVMat& mat);
/* A small host table handed as a read-only copy made for the launch (dropped
 * by the next Finish). */
QRX::OpenCL::Arg QxOpTableArg(const void* data, int32_t bytes);
QRX::OpenCL::Arg QxOpIntArg(int value);
QRX::OpenCL::Arg QxOpFloatArg(float value);

/* For a plane handed to a kernel as a raw host pointer: false (logged under
 * `func`) when the camera-host buffer that holds `p` does not hold the
 * `bytes` bytes from p on that the kernel touches or, with `atStart` (a
 * kernel given no position), p is not the buffer's first byte: the memory
 * object of a raw pointer covers its whole host buffer from the first byte.
 * Memory of no host buffer passes here; its import fails the launch. */
bool QxOpHostHolds(const char* func, const void* p, int64_t bytes, bool atStart);
/* The bytes a kernel touches in `rows` rows of `width` elements, `stride`
 * elements apart, of `elemBytes` bytes each ((rows - 1) * stride + width). */
int64_t QxOpPlaneExtent(int rows, int width, int stride, int elemBytes);

/* Sets a two-dimensional range {columns, rows} (fixed dimension 0) and lets
 * the instance choose the local sizes; false when that fails. */
bool QxOpSetGlobal2D(QRX::OpenCL* cl, QRX::OpenCL::WorkGroup& workGroup, int columns, int rows);

/* Pointwise functions of one half value through their table: a function
 * that gives each value the same result wherever it stands is run once over
 * a 256 x 256 matrix holding each of the 65536 half bit patterns (made by
 * QxOpFillHalfPatterns), and QxOpLookupHalfTable then maps `rows` rows of
 * `width` values, `stride` apart, of `input` (from the matrix's start) into
 * the same places of `output` through the result ("HalfTableLookup",
 * launched, not finished): exactly what the function gives, for one launch
 * over 65536 values and a gather. 0, -1000, -995 or -990. */
int QxOpFillHalfPatterns(ZVMat& table);
int QxOpLookupHalfTable(QRX::OpenCL* cl, ZVMat& input, ZVMat& output, int width, int rows, int stride,
                        ZVMat& table);

/* The two steps for an operator whose kernel is such a function: fills
 * `table` (the caller's, alive until the queue is finished), calls
 * launch(table), which launches the kernel over the table's 256 rows of 256
 * values in place and returns whether the launch went out, and queues the
 * lookup. 0, -1000, -995 or -990, with launchFailed set when it was the
 * kernel's launch that failed. The queue is not finished. */
template <typename Launch>
int QxOpApplyThroughTable(QRX::OpenCL* cl, ZVMat& input, ZVMat& output, int width, int rows, int stride,
                          ZVMat& table, bool& launchFailed, Launch launch)
{
    launchFailed = false;
    const int ret = QxOpFillHalfPatterns(table);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    if (!cl->Flush(table)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    if (!launch(table)) {
        launchFailed = true;
        return QX_ERR_GPU;
    }
    return QxOpLookupHalfTable(cl, input, output, width, rows, stride, table);
}

/* Wall-clock start of an operator, and the milliseconds since (microsecond
 * difference / 1000 in single precision). */
struct timeval QxOpNow();
float QxOpElapsedMs(const struct timeval& start);

/* Takes the process-wide instance into `cl`; returns -990 from the calling
 * function when there is none. */
#define QX_OP_GET_OPENCL(cl)                        \
    do {                                            \
        (cl) = GetOpenCL();                         \
        if ((cl) == nullptr) {                      \
            QX_LOGE("GetOpenCLHandle fail.");       \
            return QX_ERR_GPU;                      \
        }                                           \
    } while (0)

/* The timing line of an operator at debug level. */
#define QX_OP_LOG_COST(label, start)                                              \
    QX_LOGD("[MORVA_TIME]===%-35s=== cost: %lf ms\n", (label),                    \
            static_cast<double>(QxOpElapsedMs(start)))

#endif
