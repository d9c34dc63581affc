/*
 * Describes an image or table in host memory and manages its buffer and its OpenCL object. The
 * buffer is allocated here, lent by the caller or taken from a zva_ibuf, and the external flag
 * records whether Release may free it. Copies are views without ownership, while moves hand over
 * both buffer and OpenCL object. The create calls set shape and data first; CreateClMem,
 * CreateClBuffer and the cache calls then work on that data through the shared OpenCL instance.
 */
#include "quilex/runtime/zvmat.h"

#include <climits>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/opencl.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {
// Bytes per element, indexed by the numeric value of MAT_DataType, so the two must keep the same
// order.
const int kElementSizes[10] = {1, 1, 2, 2, 4, 4, 8, 8, 2, 4};
}

int ZVMat::SizeOfMatData(MAT_DataType type) const
{
    // A negative type becomes a large unsigned index and so gets size 0, like one past the table.
    uint32_t index = static_cast<uint32_t>(type);
    return (index < 10) ? kElementSizes[index] : 0;
}

// Stride, not width, sets the row length, and it counts elements: 3 channels, 1080 rows, stride
// 1920 and 2 bytes give 12441600. The result must fit the 32-bit dataSize, and widening the first
// factor keeps the product from being computed in int.
bool ZVMat::ComputeSize(int64_t& size) const
{
    size = static_cast<int64_t>(channel) * height * stride * SizeOfMatData(dataType);
    if (size > INT32_MAX || size < INT32_MIN) {
        QX_LOGE("The buffer size is too large, c:%d, h:%d, w:%d, s:%d", channel, height, width, stride);
        return false;
    }
    return true;
}

ZVMat::ZVMat() = default;

ZVMat::ZVMat(void* data, int c, int h, int w, int s, MAT_DataType type)
    : dataType(type), channel(c), height(h), width(w), stride(s), external(true)
{
    int64_t size = 0;
    // On a size that does not fit, the shape stays set but no data is attached.
    if (!ComputeSize(size)) {
        return;
    }
    rawData = data;
    dataSize = static_cast<int32_t>(size);
    bufferOffset = static_cast<uint32_t>(GetMemShift(data));
}

// Records the shape without allocating; Create() does that later.
ZVMat::ZVMat(int c, int h, int w, int s, MAT_DataType type)
    : dataType(type), channel(c), height(h), width(w), stride(s)
{
}

// The view shares rawData but does not own it, so the source's buffer must outlive the view.
void ZVMat::CopyViewFrom(const ZVMat& other)
{
    rawData = other.rawData;
    dataSize = other.dataSize;
    dataType = other.dataType;
    channel = other.channel;
    height = other.height;
    width = other.width;
    stride = other.stride;
    bufferOffset = other.bufferOffset;
    // The OpenCL object stays with the source. If both held it, both would release it. The view
    // makes its own when needed.
    clMem = nullptr;
    ibuf = nullptr;
    external = true;
}

// The caller must have released its own buffer first, since the fields are simply overwritten.
void ZVMat::TakeFrom(ZVMat& other)
{
    rawData = other.rawData;
    dataSize = other.dataSize;
    clMem = other.clMem;
    ibuf = other.ibuf;
    dataType = other.dataType;
    channel = other.channel;
    height = other.height;
    width = other.width;
    stride = other.stride;
    bufferOffset = other.bufferOffset;
    external = other.external;
    // The source drops its pointers, so its destructor neither frees the buffer nor releases the
    // OpenCL object. Its shape fields keep their values.
    other.rawData = nullptr;
    other.clMem = nullptr;
    other.ibuf = nullptr;
    other.external = true;
}

ZVMat::ZVMat(const ZVMat& other)
{
    CopyViewFrom(other);
}

ZVMat& ZVMat::operator=(const ZVMat& other)
{
    // On self-assignment Release would drop the very buffer that is to be copied.
    if (this != &other) {
        Release();
        CopyViewFrom(other);
    }
    return *this;
}

ZVMat::ZVMat(ZVMat&& other) noexcept
{
    TakeFrom(other);
}

ZVMat& ZVMat::operator=(ZVMat&& other) noexcept
{
    if (this != &other) {
        Release();
        TakeFrom(other);
    }
    return *this;
}

ZVMat::~ZVMat()
{
    Release();
    rawData = nullptr;
    channel = 0;
    height = 0;
    width = 0;
    stride = 0;
}

// Allocates a buffer for the shape already stored, after dropping a buffer that is still attached.
int ZVMat::Create()
{
    if (channel <= 0 || height <= 0 || width <= 0 || stride <= 0) {
        QX_LOGE("The buffer size is not valibale, c:%d, h:%d, w:%d, s:%d", channel, height, width, stride);
        return QX_ERR_PARAM;
    }
    int64_t size = 0;
    if (!ComputeSize(size)) {
        return QX_ERR_PARAM;
    }
    if (rawData != nullptr) {
        QX_LOGW("The original buffer is not nullptr");
        Release();
    }
    dataSize = static_cast<int32_t>(size);
    rawData = MallocAlign(static_cast<uint64_t>(size));
    if (rawData == nullptr) {
        QX_LOGE("Malloc fail.");
        return QX_ERR_ALLOC;
    }
    // From here on Release frees rawData, which is right since MallocAlign supplied it.
    external = false;
    bufferOffset = 0;
    return QX_SUCCESS;
}

int ZVMat::Create(int c, int h, int w, int s, MAT_DataType type)
{
    channel = c;
    height = h;
    width = w;
    stride = s;
    dataType = type;
    return Create();
}

// Attaches memory from the caller. With isExternal false this object takes it over and Release
// passes it to FreeAlign, so it must then come from the matching allocator.
int ZVMat::UseData(void* data, int c, int h, int w, int s, MAT_DataType type, bool isExternal, bool inHostBuffer)
{
    if (rawData != nullptr) {
        QX_LOGW("The original buffer is not nullptr.");
        Release();
    }
    channel = c;
    height = h;
    width = w;
    stride = s;
    dataType = type;
    // Set after Release, which needs the former value to decide whether to free the former buffer.
    external = isExternal;
    int64_t size = 0;
    if (!ComputeSize(size)) {
        dataSize = 0;
        bufferOffset = 0;
        return QX_ERR_PARAM;
    }
    rawData = data;
    dataSize = static_cast<int32_t>(size);
    bufferOffset = inHostBuffer ? static_cast<uint32_t>(GetMemShift(data)) : 0;
    return QX_SUCCESS;
}

int ZVMat::Create(void* data, int c, int h, int w, int s, MAT_DataType type, bool isExternal)
{
    return UseData(data, c, h, w, s, type, isExternal, true);
}

// A table is one row of w elements in one channel, stays owned by the caller and gets buffer
// offset 0.
int ZVMat::CreateTable(void* data, int w, MAT_DataType type)
{
    return UseData(data, 1, 1, w, w, type, true, false);
}

int ZVMat::Create(zva_ibuf* buf, int c, int h, int w, int s, MAT_DataType type)
{
    if (rawData != nullptr) {
        QX_LOGW("The original buffer is not nullptr.");
        Release();
    }
    channel = c;
    height = h;
    width = w;
    stride = s;
    dataType = type;
    // The memory belongs to buf, so Release just forgets the pointers; buf must stay alive while
    // this object uses it.
    external = true;
    bufferOffset = 0;
    int64_t size = 0;
    if (!ComputeSize(size)) {
        dataSize = 0;
        return QX_ERR_PARAM;
    }
    ibuf = buf;
    rawData = (buf != nullptr) ? buf->getAddr(buf) : nullptr;
    dataSize = static_cast<int32_t>(size);
    return QX_SUCCESS;
}

void ZVMat::Release()
{
    // The OpenCL object goes before the host memory, because it may have been made over that
    // memory.
    if (clMem != nullptr) {
        QRX::OpenCL* cl = GetOpenCL();
        if (cl == nullptr || !cl->ReleaseMemObj(clMem)) {
            QX_LOGW("rawData:%p, Release %p fail.", rawData, static_cast<void*>(clMem));
        }
        // Cleared even when the release failed, so that it is not tried a second time.
        clMem = nullptr;
    }
    if (!external && rawData != nullptr) {
        FreeAlign(rawData);
    }
    rawData = nullptr;
    ibuf = nullptr;
}

// Makes the OpenCL object over the attached data, or keeps the one already there.
bool ZVMat::CreateClMem(bool flush)
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr || rawData == nullptr) {
        QX_LOGE("cl = %p, rawData = %p", static_cast<void*>(cl), rawData);
        return false;
    }
    // Flushing comes before the test for an existing object, so a repeated call with flush set
    // still requests a flush.
    if (flush) {
        bool flushed = (ibuf != nullptr) ? cl->Flush(*ibuf) : cl->Flush(static_cast<const void*>(rawData));
        if (!flushed) {
            QX_LOGE("Flush %p fail.", rawData);
            return false;
        }
    }
    if (clMem != nullptr) {
        QX_LOGW("Warning: Create cl mem already.");
        return true;
    }
    if (ibuf != nullptr) {
        // For a zva_ibuf the size comes from the buffer itself, not from dataSize, which covers
        // just the image.
        clMem = cl->GetMemObj(ibuf, static_cast<int32_t>(ibuf->getSize(ibuf)), CL_MEM_READ_WRITE);
    } else {
        clMem = cl->GetMemObj(rawData, dataSize, CL_MEM_READ_WRITE, true);
    }
    if (clMem == nullptr) {
        QX_LOGE("GetMemObj for %p fail.", rawData);
        return false;
    }
    return true;
}

// Here the caller picks the memory flags. No flush takes place and rawData is not checked for
// null.
bool ZVMat::CreateClBuffer(cl_mem_flags flags)
{
    if (clMem != nullptr) {
        QX_LOGW("Warning: Create cl mem already.");
        return true;
    }
    QRX::OpenCL* cl = GetOpenCL();
    clMem = (cl != nullptr) ? cl->GetMemObj(rawData, dataSize, flags, false) : nullptr;
    if (clMem == nullptr) {
        QX_LOGE("Create cl mem fail, errcode: %p", rawData);
        return false;
    }
    return true;
}

bool ZVMat::FlushCache()
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr || rawData == nullptr) {
        QX_LOGE("cl = %p, rawData = %p", static_cast<void*>(cl), rawData);
        return false;
    }
    // The zva_ibuf overload takes precedence whenever such a buffer is attached; the two may act
    // differently.
    return (ibuf != nullptr) ? cl->Flush(*ibuf) : cl->Flush(static_cast<const void*>(rawData));
}

bool ZVMat::InvalidateCache()
{
    QRX::OpenCL* cl = GetOpenCL();
    if (cl == nullptr || rawData == nullptr) {
        QX_LOGE("cl = %p, rawData = %p", static_cast<void*>(cl), rawData);
        return false;
    }
    return (ibuf != nullptr) ? cl->Invalidate(*ibuf) : cl->Invalidate(static_cast<const void*>(rawData));
}
