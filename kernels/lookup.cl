/* HalfTableLookup: maps half values through a table of 65536 halves indexed
 * by the value's bit pattern (a pointwise function of one half, tabulated):
 * out = table[bits(in)], for `rows` rows of `width` values, `stride` values
 * apart, from the half shifts inShift and outShift. Eight values of a row per
 * work item (items past the row write nothing); input and output may be the
 * same buffer. */
__kernel void HalfTableLookup(__global const ushort* input, __global ushort* output, __global const ushort* table,
                              int inShift, int outShift, int width, int stride, int rows, int items)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    const int first = 8 * gx;
    if (gx >= items || y >= rows || first >= width) {
        return;
    }
    __global const ushort* in = input + inShift + (size_t)y * (size_t)stride;
    __global ushort* out = output + outShift + (size_t)y * (size_t)stride;
    if (first + 8 <= width) {
        for (int i = first; i < first + 8; ++i) {
            out[i] = table[in[i]];
        }
        return;
    }
    for (int i = first; i < width; ++i) {
        out[i] = table[in[i]];
    }
}
