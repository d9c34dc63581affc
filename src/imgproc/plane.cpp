/*
 * Fills in and tears down picture descriptors whose planes lie back to back in one block of
 * memory. The allocating initialisers obtain that block themselves and mark the descriptor as
 * owner; the other initialiser attaches memory supplied by the caller and leaves the mark at 0.
 * The destroy functions read the mark to decide whether the block is theirs to free. The shape is
 * checked first, then stored, and the planes above 0 are linked last, because their addresses are
 * computed from plane 0 and the stored shape.
 */
#include "quilex/imgproc/plane.h"

#include <cstdint>
#include <type_traits>

#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

// A width or height of 0 passes; the plane count is capped because LinkPlanes uses it as the bound
// for indexing the plane array.
template <typename Pic>
bool ShapeValid(const Pic* pic, int width, int height, int planeNum)
{
    return pic != nullptr && width >= 0 && height >= 0 && planeNum >= 1 && planeNum <= QX_PIC_MAX_PLANES;
}

template <typename Pic>
void StoreShape(Pic* pic, int format, int width, int height, int planeNum)
{
    pic->format = format;
    pic->width = width;
    pic->height = height;
    pic->planeNum = planeNum;
}

/* Planes 1 ... planeNum - 1 follow plane 0 back to back. */
template <typename Pic>
void LinkPlanes(Pic* pic)
{
    // Counted in elements, not bytes, with the width as row pitch: a 4 x 3 picture gives 12, so
    // plane 1 starts 12 and plane 2 starts 24 elements after plane 0.
    const size_t planeSize = static_cast<size_t>(pic->width) * static_cast<size_t>(pic->height);
    for (int k = 1; k < pic->planeNum; ++k) {
        pic->plane[k] = pic->plane[0] + static_cast<size_t>(k) * planeSize;
    }
}

template <typename Pic>
void DestroyPic(Pic* pic)
{
    if (pic == nullptr) {
        return;
    }
    pic->format = 0;
    pic->width = 0;
    pic->height = 0;
    pic->planeNum = 0;
    // Only memory taken by the allocating initialisers is freed; attached memory stays with its
    // caller. Clearing the mark below means a second call on the same descriptor frees nothing.
    if (pic->owner == 1) {
        FreeAlign(pic->plane[0]);
        pic->plane[0] = nullptr;
    }
    pic->owner = 0;
}

}  // namespace

/* The allocation is a function-like macro so that the log line carries the
 * caller's own function name and line. */
#define QX_INIT_PIC(pic, format, width, height, planeNum)                                                  \
    do {                                                                                                   \
        if (!ShapeValid(pic, width, height, planeNum)) {                                                   \
            QX_LOGE("invalid picture: width %d, height %d, planes %d.", width, height, planeNum);          \
            return QX_ERR_PARAM;                                                                           \
        }                                                                                                  \
        StoreShape(pic, format, width, height, planeNum);                                                  \
        (pic)->owner = 1;                                                                                  \
        /* In 64 bits: a 32-bit count could wrap to a small block (MallocAlign refuses what the host  \
         * allocator cannot take). */                                                                      \
        const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *             \
                               static_cast<uint64_t>(planeNum);                                            \
        (pic)->plane[0] = static_cast<std::remove_reference_t<decltype((pic)->plane[0])>>(                 \
            MallocAlign(count * sizeof(*(pic)->plane[0])));                                                \
        if ((pic)->plane[0] == nullptr) {                                                                  \
            QX_LOGE("ERROR: %s(), line = %d, mem malloc error!", __FUNCTION__, __LINE__);                  \
            return QX_ERR_ALLOC;                                                                           \
        }                                                                                                  \
        LinkPlanes(pic);                                                                                   \
        return QX_SUCCESS;                                                                                 \
    } while (0)

extern "C" {

int InitPicU8(PicU8* pic, int format, int width, int height, int planeNum)
{
    // The macro returns on each of its paths, which is why no return follows it.
    QX_INIT_PIC(pic, format, width, height, planeNum);
}

int InitPicU16(PicU16* pic, int format, int width, int height, int planeNum)
{
    QX_INIT_PIC(pic, format, width, height, planeNum);
}

int InitPicWithMemU16(PicU16* pic, void* mem, uint32_t memSize, int format, int width, int height, int planeNum)
{
    if (!ShapeValid(pic, width, height, planeNum)) {
        QX_LOGE("invalid picture: width %d, height %d, planes %d.", width, height, planeNum);
        return QX_ERR_PARAM;
    }
    StoreShape(pic, format, width, height, planeNum);
    // Stored before the size check, so after a failure the descriptor still points at the caller's
    // memory, with owner 0 keeping DestroyPic from freeing it.
    pic->plane[0] = static_cast<uint16_t*>(mem);
    pic->owner = 0;
    // Bytes needed, at 2 per sample: 4 x 3 with 3 planes needs 72, so a memSize of 71 is refused.
    const uint64_t need = 2ULL * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                          static_cast<uint64_t>(planeNum);
    if (mem == nullptr || static_cast<uint64_t>(memSize) < need) {
        QX_LOGE("%s(),%dline, not enough memory !", __FUNCTION__, __LINE__);
        return QX_ERR_ALLOC;
    }
    LinkPlanes(pic);
    return QX_SUCCESS;
}

// Templates cannot have C linkage, hence one plain function per picture type around DestroyPic.
void DestroyPicU8(PicU8* pic)
{
    DestroyPic(pic);
}

void DestroyPicU16(PicU16* pic)
{
    DestroyPic(pic);
}

void DestroyPicS32(PicS32* pic)
{
    DestroyPic(pic);
}

}  // extern "C"
