/* CalcGammaIspF16: a half-float plane through a half-float look-up table.
 *
 * Arguments: input, lut, output (buffers over whole host allocations), the
 * byte offsets of the three data inside them, height, width, stride (in
 * elements), maxIndex (the lut holds maxIndex + 1 entries spanning 0 ... 1),
 * the number of work items per row and of rows. One work item per 4
 * adjacent pixels of one row; pixels at or beyond `width` are not touched.
 *
 * Per pixel, in single precision:
 *     x   = input, 0 when it is not a number (tested on the bit pattern),
 *           clamped to [0, 1]
 *     pos = x * maxIndex,  i0 = (int)pos (at most maxIndex),
 *     i1  = min(i0 + 1, maxIndex),  f = pos - i0
 *     out = lut[i0] + f * (lut[i1] - lut[i0])
 * written with round-to-nearest-even. Inputs are 0 ... 1 in practice;
 * values above 1 (and +inf) take the last entry, negative ones the first.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxGammaLookup(__global const half* lut, float x, int maxIndex)
{
    if ((as_uint(x) & 0x7FFFFFFFu) > 0x7F800000u) {
        x = 0.0f;
    }
    x = fmin(fmax(x, 0.0f), 1.0f);
    const float pos = x * (float)maxIndex;
    const int i0 = min((int)pos, maxIndex);
    const int i1 = min(i0 + 1, maxIndex);
    const float f = pos - (float)i0;
    const float a = vload_half(i0, lut);
    const float b = vload_half(i1, lut);
    return a + f * (b - a);
}

__kernel void CalcGammaIspF16(__global const uchar* inputBase, __global const uchar* lutBase,
                              __global uchar* outputBase, int inputOffset, int lutOffset, int outputOffset,
                              int height, int width, int stride, int maxIndex, int groupsX, int groupsY)
{
    const int gx = (int)get_global_id(0);
    const int gy = (int)get_global_id(1);
    if (gx >= groupsX || gy >= groupsY || gy >= height || maxIndex < 0) {
        return;
    }
    __global const half* input = (__global const half*)(inputBase + inputOffset);
    __global const half* lut = (__global const half*)(lutBase + lutOffset);
    __global half* output = (__global half*)(outputBase + outputOffset);
    const int x0 = gx * 4;
    const long row = (long)gy * (long)stride;
    for (int k = 0; k < 4; ++k) {
        const int x = x0 + k;
        if (x >= width) {
            break;
        }
        const float v = vload_half(row + x, input);
        vstore_half_rte(QxGammaLookup(lut, v, maxIndex), row + x, output);
    }
}
