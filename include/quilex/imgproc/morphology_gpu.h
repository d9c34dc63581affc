#ifndef QUILEX_IMGPROC_MORPHOLOGY_GPU_H
#define QUILEX_IMGPROC_MORPHOLOGY_GPU_H

/* Grey erosion (minimum) and dilation (maximum) of an 8-bit plane of
 * image-allocator memory over the (2 radius + 1)^2 window clipped to the
 * plane, on the GPU. src and dst may be the same plane (the source is then
 * copied first). 0, -1000 allocation, -989 copy, or the GPU code. */
int EroMin(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
int DilMax(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
/* Dilation of a copy reduced by factor (block means), with the unscaled
 * radius, replicated back into dst (stride = the plane's). */
int DilMax(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius, int factor);

#endif
