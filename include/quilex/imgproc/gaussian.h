#ifndef QUILEX_IMGPROC_GAUSSIAN_H
#define QUILEX_IMGPROC_GAUSSIAN_H
/* Gaussian blurs of single 8-bit planes.
 *
 * Kernels are symmetric integer kernels whose taps total 256 (weights in
 * units of 1/256). Every blur is separable: a horizontal pass into a packed
 * 8-bit work plane, then a vertical pass into the destination, each rounded
 * to a byte; borders mirror without repeating the edge sample (position -1
 * reads sample 1). Planes shorter than a kernel's radius clamp the mirrored
 * position into the line, so any plane of at least 1 x 1 has a defined blur.
 *
 * Status codes: 0 success, -995 invalid argument (null plane, size below 1,
 * pitch below the width, a reduced-size blur of a size that is not a
 * multiple of its factor), -999 kernel size out of range, -1000 allocation
 * failure, -989 a bounded copy or clear failed. */

/* Fills k[0..n-1] with the n-tap kernel of standard deviation sigma; a sigma
 * of 0 or below asks for the default of the length (binomial rows for odd
 * n up to 7). Returns 0, -1000 when the scratch array is not obtained, -995
 * for n below 1 or a null k (k is then not written). */
int GetGaussianKernel(int n, float sigma, unsigned short* k);

/* Chooses the separable member by ksize (<= 5, 7, 9, 11, 13 taps) and passes
 * its arguments through; -999 for ksize >= 14. tmp holds width x height bytes. */
int GaussianBlurKernelChoose(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                             int srcStride, int dstStride, float sigma, int ksize);

/* The separable members: each generates its own n-tap kernel from sigma.
 * GaussianBlur5x5U8 rejects ksize > 5 with -999; the others ignore ksize. */
int GaussianBlur5x5U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize);
int GaussianBlur7x7U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize);
int GaussianBlur9x9U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                      int srcStride, int dstStride, float sigma, int ksize);
int GaussianBlur11x11U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                        int srcStride, int dstStride, float sigma, int ksize);
int GaussianBlur13x13U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                        int srcStride, int dstStride, float sigma, int ksize);

/* The same blurs with a ready half kernel k[0..r] (outermost tap first,
 * centre last; r = 2, 4, 5). Each output byte is bits 8 to 15 of the sum, so
 * a kernel totalling more than 256 wraps instead of saturating. Invalid
 * arguments are logged and nothing is written. */
void GaussianBlur5x5U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                       int srcStride, int dstStride, const unsigned short* kernel);
void GaussianBlur9x9U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                       int srcStride, int dstStride, const unsigned short* kernel);
void GaussianBlur11x11U8(const unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                         int srcStride, int dstStride, const unsigned short* kernel);

/* Optimised blur with separate source and destination pitches: kLength up
 * to 13 blurs directly, 14 to 55 blurs a copy reduced by 2 (up to 27) or 4
 * and enlarges it back (sizes must then be multiples of the factor). */
int GaussianBlurStrideOpt(unsigned char* src, unsigned char* dst, int width, int height, int srcStride, int dstStride,
                          int kLength, float sigma);

/* 2x and 4x bilinear enlargements of an 8-bit plane; width and height are
 * the source's. 0 or -995. */
int UpscaleX4U8BlinearACC(const unsigned char* pIn, unsigned char* pOut, int width, int height, int strideIn,
                          int strideOut);
int UpscaleX16U8BlinearACC(const unsigned char* imgSrc, unsigned char* imgDst, int width, int height, int strideIn,
                           int strideOut);

#ifdef __cplusplus
extern "C" {
#endif

/* Entry point: kernel sizes up to 13 blur directly, 14 to 55 on a plane
 * reduced by 2 or 4 per axis. Packed planes (pitch = width); src may equal dst. */
int GaussianBlur(const unsigned char* src, unsigned char* dst, int width, int height, int ksize, float sigma);
int GaussianBlurSmallKernel(const unsigned char* src, unsigned char* dst, int width, int height, int ksize,
                            float sigma);
int GaussianBlurBigKernel(const unsigned char* src, unsigned char* dst, int width, int height, int ksize,
                          float sigma);
/* As GaussianBlur for planes whose rows (source and destination alike) are
 * stride bytes apart; bytes beyond width in each row are left as they were. */
int GaussianBlurStride(const unsigned char* src, unsigned char* dst, int width, int height, int stride, int ksize,
                       float sigma);

#ifdef __cplusplus
}
#endif

#endif
