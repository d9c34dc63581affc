#ifndef QUILEX_IMGPROC_BLUR_FIXED_H
#define QUILEX_IMGPROC_BLUR_FIXED_H
/* Separable blurs with built-in kernels. Strides count elements. Each runs a
 * horizontal pass into a temporary plane, then a vertical pass; no function
 * writes beyond the first width elements of a row. Arguments that would make
 * a pass leave its planes (null planes, sizes below a blur's minimum, strides
 * below the width) are logged and nothing is written. */

extern "C" {

/* [1 2 1]/4 in both directions on a float plane, replicated borders; the
 * horizontal edge outputs are (3 s0 + s1) / 4 with a fused multiply-add.
 * width and height >= 2. dst may equal src; tmp holds height rows. */
void GaussainBlur3x3F32(float* src, float* dst, float* tmp, int width, int height, int srcStride, int dstStride,
                        int tmpStride);
/* [1 2 1]/4 on an unsigned 16-bit plane: (v + ((p + q + 1) >> 1) + 1) >> 1,
 * a neighbour outside the plane replaced by v. width and height >= 2. */
void GaussianBlur3x3U16(unsigned short* src, unsigned short* dst, unsigned short* tmp, int width, int height,
                        int srcStride, int dstStride, int tmpStride);
/* 7x7 blur (per-mille kernel 70 131 191 216 191 131 70) of an 8-bit plane in
 * place, pitch = width, borders mirrored about the output pixel; the three
 * outermost positions of a line round down, the others to nearest.
 * width and height >= 6; tmp holds width x height bytes. */
void GaussianFilter7x7Sigma20(unsigned char* img, unsigned char* tmp, int width, int height);
/* 13x13 blur (Q10 kernel 1 10 26 71 116 192 192 192 116 71 26 10 1) of an
 * unsigned 16-bit plane in place where the whole window fits: the six
 * outermost rows keep their values, the six outermost columns are blurred
 * vertically only. 0; -1000 when the temporary plane cannot be had; -995 for
 * a width below 6, a stride below the width or a null plane. */
int GaussianFilterR6U16(unsigned short* img, int width, int height, int stride);

} // extern "C"

#endif
