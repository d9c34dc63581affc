#ifndef QUILEX_IMGPROC_BOX_FILTER_H
#define QUILEX_IMGPROC_BOX_FILTER_H
#include <cstdint>

/* Mean filters over a square window of radius r clipped to the image. */

/* Float box mean of a packed plane (stride = width): 0, -995 for a null plane or
 * a size below 2r+1, -1000 when the scratch plane cannot be allocated. */
int BoxFilterF32(const float* src, float* dst, int width, int height, int radius);
/* Window sums of src into dst through the scratch plane (width * height). */
void BoxFilterF32Sum(const float* src, float* dst, int width, int height, int radius, float* scratch);
/* Divides every element by its clipped window area. */
void BoxFilterF32Avg(float* plane, int width, int height, int radius);

/* The state the four workers of BoxFilterU8Acc share. */
struct BoxfilterU8MidParams {
    const unsigned char* src;
    unsigned char* dst;
    uint16_t* colSum;     /* main column sums, width + 8 entries */
    uint16_t* workerSums; /* four arrays of colSumLen entries, one per worker */
    int radius;
    int width;
    int height;
    int stride;
    int workerNum;
    int colSumLen;
    int workerStatus[4]; /* 0 when the worker wrote its whole band */
};

/* 8-bit box mean, rounded; the middle rows are split over four worker threads.
 * src may equal dst. 0, -995, -989 or -1000. */
int BoxFilterU8Acc(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
/* Worker body: computes the middle rows of band `index` (0..3). */
void BoxfilterU8MidThread(BoxfilterU8MidParams* params, int index);

/* Single-threaded NEON 8-bit box mean with separate strides; src may equal dst.
 * 0, -995, -989 or -1000. */
int BoxfilterU8(unsigned char* src, unsigned char* dst, int width, int height, int dstStride, int srcStride,
                int radius);
/* Multiplier and shift with ((x * magic) >> 32) >> shift == x / n for box areas n. */
void CalcBoxDivMagic(uint32_t n, uint32_t* magic, uint32_t* shift);

/* Box means of the guided-filter module. The iterative and direct forms
 * replicate the edge and divide by (2r+1)^2; the integral forms clip the window
 * and divide by the clipped area. src may equal dst. The 16-bit forms refuse a
 * radius outside 0..23169 (-995; BoxfilterMatS16 then writes nothing). */
int BoxfilterIterS16(short* src, short* dst, int width, int height, int stride, int radius);
int BoxfilterIterU16(unsigned short* src, unsigned short* dst, int width, int height, int stride, int radius);
void BoxfilterMatS16(short* src, short* dst, unsigned char* work, int width, int height, int stride, int radius);
int BoxfilterS16(short* src, short* dst, unsigned char* work, int width, int height, int stride, int radius,
                 int maxValue);
int BoxfilterU16(unsigned short* src, unsigned short* dst, unsigned char* work, int width, int height, int stride,
                 int radius, int maxValue);
int BoxfilterIterFIter(float* src, float* dst, int width, int height, int stride, int radius);
int BoxfilterIterF(float* src, float* dst, int width, int height, int stride, int radius);

#endif
