#ifndef QUILEX_IMGPROC_GAUSSIAN_GPU_H
#define QUILEX_IMGPROC_GAUSSIAN_GPU_H

/* Separable 7- and 13-tap Gaussians of one 8-bit plane on the GPU, on host
 * buffers from the image allocator. Source, work plane and destination are
 * all addressed with `stride`: the destination is written with that pitch
 * and `tmp` must hold `height` rows of it. `kernel` is the half kernel
 * k[0..r] (outermost tap first, centre last). The seventh argument (a
 * destination pitch in the CPU members) is not read. The CPU caches are
 * cleaned before the launch and the call waits for the GPU.
 * 0; -995 for a null buffer or a bad size, -994 without an OpenCL instance,
 * -990 when the GPU passes fail. */
int GaussianBlur7x7U8Opt(unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                         int stride, int unused, const unsigned short* kernel);
int GaussianBlur13x13U8Opt(unsigned char* src, unsigned char* dst, unsigned char* tmp, int width, int height,
                           int stride, int unused, const unsigned short* kernel);

#endif
