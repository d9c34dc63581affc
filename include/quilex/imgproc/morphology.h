#ifndef QUILEX_IMGPROC_MORPHOLOGY_H
#define QUILEX_IMGPROC_MORPHOLOGY_H

/* Dilation and erosion of 8-bit planes over (2rx+1) x (2ry+1) windows clipped
 * to the plane. In the binary forms a pixel is set when it is non-zero. */
int DilationSp(unsigned char* plane, int width, int height, int stride, int rx, int ry);
int Dilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int* count);
int FastDilation(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
int Erosion(unsigned char* plane, int width, int height, int rx, int ry);
int ErosionStride(unsigned char* plane, int width, int height, int stride, int rx, int ry);
/* Separable dilation of the pixels equal to value. */
int ErosionDilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int value);
/* Grey dilation: the maximum over the window. */
int DilationMax(unsigned char* plane, int width, int height, int stride, int rx, int ry);

#endif
