/* HalfTableLookup: maps `count` half values through a table of 65536
 * halves indexed by the value's bit pattern (a pointwise function of one
 * half, tabulated): out[i] = table[bits(in[i])]. Values from the half
 * shifts inShift and outShift; eight values per work item (items past
 * `count` write nothing). Input and output may be the same buffer. */
__kernel void HalfTableLookup(__global const ushort* input, __global ushort* output, __global const ushort* table,
                              int inShift, int outShift, int count, int items)
{
    const int gx = get_global_id(0);
    if (gx >= items) {
        return;
    }
    __global const ushort* in = input + inShift;
    __global ushort* out = output + outShift;
    const int first = 8 * gx;
    if (first + 8 <= count) {
        const ushort8 v = vload8(gx, in);
        const ushort8 r = (ushort8)(table[v.s0], table[v.s1], table[v.s2], table[v.s3], table[v.s4], table[v.s5],
                                    table[v.s6], table[v.s7]);
        vstore8(r, gx, out);
        return;
    }
    for (int i = first; i < count; ++i) {
        out[i] = table[in[i]];
    }
}
