#ifndef QUILEX_IMGPROC_GUIDED_FILTER_H
#define QUILEX_IMGPROC_GUIDED_FILTER_H

/* Four integers stored by PickUpGfParam; nothing in the library reads them. */
struct GfInputParam {
    int param0;
    int param1;
    int param2;
    int param3;
};

/* Self-guided filter of a 16-bit plane of `bits` (0..15) significant bits, in
 * fixed point on the data reduced to 12 bits. radius 0..7, sizes up to 65536.
 * 0, -995, -1000 or a box filter's code. The last argument is not used. */
int GuidedfilterSelfU16(unsigned short* dst, unsigned short* src, int width, int height, int stride, int bits,
                        int radius, double eps, int reserved);
/* Float guided filter of src with the guide; eps > 0. 0, -995, -1000 or a box filter's code. */
int GuidedfilterF(float* dst, float* guide, float* src, int width, int height, int stride, int radius, float eps);
/* Float self-guided filter; eps > 0. 0, -995, -1000 or a box filter's code. */
int GuidedfilterSelfF(float* dst, float* src, int width, int height, int stride, int radius, float eps);
void PickUpGfParam(GfInputParam* param, int param0, int param1, int param2, int param3);

#endif
