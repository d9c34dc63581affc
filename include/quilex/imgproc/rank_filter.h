#ifndef QUILEX_IMGPROC_RANK_FILTER_H
#define QUILEX_IMGPROC_RANK_FILTER_H

/* The value at position n / 2 after partial sorting (the array is reordered). */
unsigned char Median(unsigned char* values, int n);
/* Separable 3x3 median; the outer rows and columns are copied. 0 or -989. */
int MedianFilter3x3(unsigned char* src, unsigned char* dst, unsigned char* scratch, int width, int height,
                    int stride);
/* Window maximum / minimum of radius r (window never clipped: the border band is copied). */
void MaxFilter(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
int MaxFilter(unsigned char* plane, int width, int height, int stride, int radius);
void MinFilter(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius);
/* 256-bin histogram over every step-th row and column. 0, -989, or -995 for a step below 1. */
int HistStat(unsigned char* src, unsigned int* hist, int width, int height, int stride, int step);
/* HistStat followed by the running sums. */
int HistStatSum(unsigned char* src, unsigned int* hist, int width, int height, int stride, int step);
void StatHistogramCDF(unsigned int* src, unsigned int* dst);

#endif
