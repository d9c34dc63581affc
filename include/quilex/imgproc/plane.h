#ifndef QUILEX_IMGPROC_PLANE_H
#define QUILEX_IMGPROC_PLANE_H
#include <cstdint>

/* Multi-plane picture records. The planes lie back to back in one block:
 * plane k starts k * width * height elements after plane 0, with no padding.
 * owner is 1 when the record allocated the block (and frees it), 0 when the
 * block is borrowed. At most four planes. */
#define QX_PIC_MAX_PLANES 4

struct PicU8 {
    int owner;
    uint8_t* plane[QX_PIC_MAX_PLANES];
    int format;
    int width;
    int height;
    int planeNum;
};

struct PicU16 {
    int owner;
    uint16_t* plane[QX_PIC_MAX_PLANES];
    int format;
    int width;
    int height;
    int planeNum;
};

struct PicS32 {
    int owner;
    int32_t* plane[QX_PIC_MAX_PLANES];
    int format;
    int width;
    int height;
    int planeNum;
};

extern "C" {
/* Allocate planeNum planes of width x height elements with MallocAlign.
 * 0; -1000 (plane 0 null) when the allocation fails; -995 for a null record,
 * a plane count outside 1 to 4 or a negative size. */
int InitPicU8(PicU8* pic, int format, int width, int height, int planeNum);
int InitPicU16(PicU16* pic, int format, int width, int height, int planeNum);
/* Attach a caller-owned block of memSize bytes; -1000 when it is too small,
 * -995 as above. */
int InitPicWithMemU16(PicU16* pic, void* mem, uint32_t memSize, int format, int width, int height, int planeNum);
/* Clear the shape, free the block when the record owns it. */
void DestroyPicU8(PicU8* pic);
void DestroyPicU16(PicU16* pic);
void DestroyPicS32(PicS32* pic);
}

#endif
