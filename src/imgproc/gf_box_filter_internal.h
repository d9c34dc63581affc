#ifndef QUILEX_SRC_IMGPROC_GF_BOX_FILTER_INTERNAL_H
#define QUILEX_SRC_IMGPROC_GF_BOX_FILTER_INTERNAL_H
/* The float box mean of BoxfilterIterF with the caller's scratch plane
 * (height x stride floats: the copy of the direct path or the integral
 * image), so that the guided filters allocate one for all their means. The
 * same results and messages as BoxfilterIterF; 0, -989 or -1000. */
int BoxfilterIterFScratch(const float* src, float* dst, float* scratch, int width, int height, int stride,
                          int radius);

#endif
