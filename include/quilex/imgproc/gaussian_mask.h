#ifndef QUILEX_IMGPROC_GAUSSIAN_MASK_H
#define QUILEX_IMGPROC_GAUSSIAN_MASK_H
/* 9x9 Gaussian blur of an 8-bit plane weighted by an 8-bit mask: a mask of
 * 255 lets a pixel count fully, 0 leaves it out, and each output is the
 * weighted mean of the pixels that counted. A tap's weight is
 * floor(k * m / 255). The vertical pass treats every zero of the horizontal
 * result as a hole, so dark pixels are skipped like masked ones. Planes must
 * be at least 8 x 8. */

/* Packed planes (pitch = width); ksize 8 or 9. 0, -995 (null plane or a
 * plane below 8 x 8), -999 (ksize), -1000, -989, or the kernel status. */
extern "C" int GaussianBlurWithMask(const unsigned char* src, unsigned char* dst, unsigned char* mask, int width,
                                    int height, int ksize, float sigma);

/* src and mask share srcStride; tmp is width x height bytes, packed; kernel
 * entries 0..4 are read (outermost first, centre at 4). Invalid arguments
 * are logged and nothing is written. */
void GaussianBlur9x9U8WithMask(const unsigned char* src, unsigned char* dst, unsigned char* tmp, unsigned char* mask,
                               int width, int height, int srcStride, int dstStride, const unsigned short* kernel);

/* One output byte from nine taps at offsets[0..8] from src / mask, with
 * kernel[0..8]; the tap weights are stored in weights[0..8]. */
void HorizontalFilterOfGaussKernelBig(unsigned short* weights, const unsigned char* src, unsigned char* dst,
                                      unsigned char* mask, unsigned short* kernel, int* offsets);
/* One outermost-column output: the centre tap at offsets[0] once and the four
 * inner taps at offsets[1..4] twice, with kernel[4], kernel[3] .. kernel[0];
 * weights[4..0] receive their weights. */
void HorizontalFilterOfGaussKernelSmall(unsigned short* weights, const unsigned char* src, unsigned char* dst,
                                        unsigned char* mask, unsigned short* kernel, int* offsets);

#endif
