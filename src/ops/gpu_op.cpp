/* Argument packing, work groups and timing shared by the GPU operators. */
#include "quilex/ops/gpu_op.h"

#include <cstddef>
#include <string>

#include "quilex/runtime/memory.h"

// Packs operator arguments, sizes launches and maps half planes through a table of all 65536 half
// values, with timing and buffer-size checks beside them. For the table path, QxOpFillHalfPatterns
// writes the bit patterns, an operator's kernel replaces them with results, and
// QxOpLookupHalfTable then maps the plane through them. The lookup launches its kernel without
// finishing the queue, so a caller must finish and invalidate before the host reads the output.
QRX::OpenCL::Arg QxOpMatArg(ZVMat& mat)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = mat.rawData;
    mem.size = mat.GetDataSize();
    mem.flags = kQxOpMatFlags;
    mem.ion = true;
    mem.mat = &mat;
    return QRX::OpenCL::MakeArg(mem);
}

// The size is in bytes, not entries: a curve of n halves is passed as n * 2. The const is cast
// away only to fit the field of MemArg.
QRX::OpenCL::Arg QxOpTableArg(const void* data, int32_t bytes)
{
    QRX::OpenCL::MemArg mem{};
    mem.data = const_cast<void*>(data);
    mem.size = bytes;
    mem.flags = kQxOpTableFlags;
    mem.ion = false;
    mem.mat = nullptr;
    return QRX::OpenCL::MakeArg(mem);
}

QRX::OpenCL::Arg QxOpIntArg(int value)
{
    return QRX::OpenCL::MakeArg(value);
}

QRX::OpenCL::Arg QxOpFloatArg(float value)
{
    return QRX::OpenCL::MakeArg(value);
}

// Counts are work items, not pixels. The sign is tested before the conversion to size_t, where -1
// would turn into a huge count.
bool QxOpSetGlobal2D(QRX::OpenCL* cl, QRX::OpenCL::WorkGroup& workGroup, int columns, int rows)
{
    if (columns <= 0 || rows <= 0) {
        return false;
    }
    return workGroup.SetGlobal(cl, static_cast<size_t>(columns), static_cast<size_t>(rows));
}

// Entry i holds the half whose bits are i, so a value's own bits are its index. For example 1.0 is
// 0x3C00 = 15360, which lies at row 60, column 0 of the 256 x 256 table.
int QxOpFillHalfPatterns(ZVMat& table)
{
    if (table.Create(1, 256, 256, 256, MAT_F16) != QX_SUCCESS) {
        QX_LOGE("the table of %d values cannot be allocated", 65536);
        return QX_ERR_ALLOC;
    }
    uint16_t* bits = static_cast<uint16_t*>(table.rawData);
    // The counter is wider than 16 bits because a uint16_t would wrap from 65535 to 0 and the loop
    // would not end.
    for (uint32_t i = 0; i < 65536u; ++i) {
        bits[i] = static_cast<uint16_t>(i);
    }
    return QX_SUCCESS;
}

int QxOpLookupHalfTable(QRX::OpenCL* cl, ZVMat& input, ZVMat& output, int width, int rows, int stride,
                        ZVMat& table)
{
    // Buffer offsets come in bytes and are halved into counts of 2-byte values for the kernel.
    const int64_t inShift = input.GetBufferOffset() / 2;
    const int64_t outShift = output.GetBufferOffset() / 2;
    // The last row needs only its width, not a full stride: 3 rows of 10 values, 16 apart, span 2
    // * 16 + 10 = 42 values, or 84 bytes. The limit of INT32_MAX / 2 keeps the byte count within
    // 32 bits.
    const int64_t span = static_cast<int64_t>(rows - 1) * stride + width;
    if (width <= 0 || rows <= 0 || stride < width || span > INT32_MAX / 2 || input.GetDataSize() < span * 2 ||
        output.GetDataSize() < span * 2) {
        QX_LOGE("%d rows of %d values (%d apart) do not fit the matrices", rows, width, stride);
        return QX_ERR_PARAM;
    }
    QRX::OpenCL::WorkGroup workGroup;
    // One work item covers up to eight values, rounded up: a width of 10 gives 2 items. The true
    // width is passed as well, since the last item may be partly filled.
    const int items = (width + 7) / 8;
    if (!QxOpSetGlobal2D(cl, workGroup, items, rows)) {
        QX_LOGE("failed to set global work size");
        return QX_ERR_GPU;
    }
    if (!cl->Flush(input) || !cl->Flush(table)) {
        QX_LOGE("Flush cache is failed.");
        return QX_ERR_GPU;
    }
    const std::string kernelName = "HalfTableLookup";
    QRX::OpenCL::Arg args[] = {QxOpMatArg(input),
                               QxOpMatArg(output),
                               QxOpMatArg(table),
                               QxOpIntArg(static_cast<int>(inShift)),
                               QxOpIntArg(static_cast<int>(outShift)),
                               QxOpIntArg(width),
                               QxOpIntArg(stride),
                               QxOpIntArg(rows),
                               QxOpIntArg(items)};
    if (!cl->Call(kernelName, workGroup, args, sizeof(args) / sizeof(args[0]))) {
        QX_LOGE("run %s failed!", kernelName.c_str());
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

struct timeval QxOpNow()
{
    struct timeval now {};
    (void)gettimeofday(&now, nullptr);
    return now;
}

float QxOpElapsedMs(const struct timeval& start)
{
    const struct timeval now = QxOpNow();
    // The microsecond part may be negative and still comes out right: from 1.9 s to 2.1 s is
    // 1000000 - 800000 = 200000 us, or 200 ms. The subtraction is done in integers because a float
    // cannot hold epoch seconds to the microsecond.
    const long long us = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000000LL +
                         (static_cast<long long>(now.tv_usec) - start.tv_usec);
    return static_cast<float>(us) / 1000.0f;
}

bool QxOpHostHolds(const char* func, const void* p, int64_t bytes, bool atStart)
{
    zva_ibuf* ibuf = p != nullptr ? getIBufByAddr(p) : nullptr;
    if (ibuf == nullptr) {
        return true; /* the import refuses it (with its own message) */
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(ibuf->getAddr(ibuf));
    const int64_t offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - start);
    const int64_t size = static_cast<int64_t>(ibuf->getSize(ibuf));
    // A pointer inside the buffer is accepted unless atStart is set; at offset 4096 of 8192 bytes,
    // up to 4096 bytes fit.
    if ((atStart && offset != 0) || bytes < 0 || offset + bytes > size) {
        QX_LOGE_IN(func, "%p at offset %lld of a host buffer of %lld bytes cannot hold %lld bytes%s", p,
                   static_cast<long long>(offset), static_cast<long long>(size), static_cast<long long>(bytes),
                   atStart ? " from the buffer's start" : "");
        return false;
    }
    return true;
}

// Bytes from the first element to the end of the last row, without that row's padding. The stride
// counts elements, and the product is formed in 64 bits. An empty plane gives 0.
int64_t QxOpPlaneExtent(int rows, int width, int stride, int elemBytes)
{
    if (rows < 1 || width < 1) {
        return 0;
    }
    return ((static_cast<int64_t>(rows) - 1) * stride + width) * elemBytes;
}
