#ifndef QUILEX_RUNTIME_ZVMAT_H
#define QUILEX_RUNTIME_ZVMAT_H
#include <cstdint>

#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_api.h"

enum MAT_DataType : int32_t {
    MAT_U8 = 0,
    MAT_S8 = 1,
    MAT_U16 = 2,
    MAT_S16 = 3,
    MAT_U32 = 4,
    MAT_S32 = 5,
    MAT_U64 = 6,
    MAT_S64 = 7,
    MAT_F16 = 8,
    MAT_F32 = 9,
};

/* An image or small table in host memory as the GPU operators see it: shape
 * and element type, the memory (owned or borrowed), the host descriptor it was
 * built on, the attached OpenCL memory object and the byte offset of the data
 * inside its host buffer. The byte size is channel x height x stride x element
 * size; a matrix of more than 2 GiB is refused. */
class ZVMat {
public:
    ZVMat();
    ZVMat(void* data, int channel, int height, int width, int stride, MAT_DataType type);
    ZVMat(int channel, int height, int width, int stride, MAT_DataType type);
    /* A copy is a borrowed view: same data and shape, no memory object, no
     * descriptor, never owning. */
    ZVMat(const ZVMat& other);
    ZVMat& operator=(const ZVMat& other);
    /* A move hands everything over, ownership included. */
    ZVMat(ZVMat&& other) noexcept;
    ZVMat& operator=(ZVMat&& other) noexcept;
    ~ZVMat();

    int Create();
    int Create(int channel, int height, int width, int stride, MAT_DataType type);
    int Create(void* data, int channel, int height, int width, int stride, MAT_DataType type, bool isExternal);
    int Create(zva_ibuf* buf, int channel, int height, int width, int stride, MAT_DataType type);
    /* Borrows a small table that is no host buffer (on the stack, say) and
     * reaches the GPU only as a copy of its own (CreateClBuffer): one row of
     * `width` elements, buffer offset 0. Unlike Create over caller memory it
     * looks for no host buffer holding the data, which for such memory would
     * only find none and warn. */
    int CreateTable(void* data, int width, MAT_DataType type);
    void Release();

    bool CreateClMem(bool flush);
    bool CreateClBuffer(cl_mem_flags flags);
    cl_mem GetClMem() const { return clMem; }

    bool FlushCache();
    bool InvalidateCache();

    int Height() const { return height; }
    int Width() const { return width; }
    int Channel() const { return channel; }
    int Stride() const { return stride; }
    int GetDataSize() const { return dataSize; }
    unsigned int GetBufferOffset() const { return bufferOffset; }
    bool IsEmpty() const { return rawData == nullptr; }
    int SizeOfMatData(MAT_DataType type) const;

    void* rawData = nullptr;
    int32_t dataSize = 0;
    cl_mem clMem = nullptr;
    zva_ibuf* ibuf = nullptr;
    MAT_DataType dataType = static_cast<MAT_DataType>(-1);
    int32_t channel = 0;
    int32_t height = 0;
    int32_t width = 0;
    int32_t stride = 0;
    uint32_t bufferOffset = 0;
    bool external = false;

private:
    /* The byte size in 64 bits; false (and logged) when it does not fit. */
    bool ComputeSize(int64_t& size) const;
    /* Create over caller memory; the buffer offset is looked up in the host
     * buffers when `inHostBuffer`, else 0. */
    int UseData(void* data, int channel, int height, int width, int stride, MAT_DataType type, bool isExternal,
                bool inHostBuffer);
    void CopyViewFrom(const ZVMat& other);
    void TakeFrom(ZVMat& other);
};
#endif
