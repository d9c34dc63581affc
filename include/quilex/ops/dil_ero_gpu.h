#ifndef QUILEX_OPS_DIL_ERO_GPU_H
#define QUILEX_OPS_DIL_ERO_GPU_H

/* Grey erosion (erode non-zero: minimum) or dilation (maximum) of an 8-bit
 * plane over the (2 radius + 1)^2 window clipped to the plane, on the GPU;
 * src and dst are different image buffers of height rows of stride bytes.
 * Waits for the GPU. 0; -995 without an OpenCL instance, for bad sizes or
 * refused work sizes; -990 for a failed cache step, launch or finish. */
int DilOrEroGpu(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius, int erode);

#endif
