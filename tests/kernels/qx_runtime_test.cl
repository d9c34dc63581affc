/* Kernels of the compute layer's own checks: each one exercises one part of
 * the launcher (argument kinds and sizes, buffer offsets, work sizes, half
 * access, images). */
#pragma OPENCL FP_CONTRACT OFF

/* Copies every scalar argument, bit for bit, and one element of a buffer
 * into out: out[0] int, out[1] uint, out[2] float bits, out[3] ushort,
 * out[4..5] the two halves of the long, out[6] in[index], out[7] the second
 * ushort, out[8] the trailing int. */
__kernel void QxProbeArgs(__global uint* out, int i, uint u, float f, ushort us, long l, __global const uint* in,
                          int index, ushort us2, int last)
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0) {
        return;
    }
    out[0] = as_uint(i);
    out[1] = u;
    out[2] = as_uint(f);
    out[3] = (uint)us;
    out[4] = (uint)((ulong)l & 0xffffffffUL);
    out[5] = (uint)((ulong)l >> 32);
    out[6] = (in != 0) ? in[index] : 0xffffffffu;
    out[7] = (uint)us2;
    out[8] = as_uint(last);
}

/* dst[y * width + x + dstOffset] = src[y * width + x + srcOffset] + add, for
 * uint elements; offsets in elements from the start of each memory object. */
__kernel void QxAddU32(__global const uint* src, int srcOffset, __global uint* dst, int dstOffset, int width,
                       int height, uint add)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height) {
        return;
    }
    int i = y * width + x;
    dst[i + dstOffset] = src[i + srcOffset] + add;
}

/* Half plane scaled by a float: read and written as half, computed in float. */
__kernel void QxScaleF16(__global const half* src, int srcOffset, __global half* dst, int dstOffset, int count,
                         float scale)
{
    int i = get_global_id(0);
    if (i >= count) {
        return;
    }
    float v = vload_half(i + srcOffset, src);
    vstore_half_rte(v * scale, i + dstOffset, dst);
}

/* Records the local and global sizes the launch ran with. */
__kernel void QxWorkSizes(__global uint* out)
{
    if (get_global_id(0) == 0 && get_global_id(1) == 0) {
        out[0] = (uint)get_local_size(0);
        out[1] = (uint)get_local_size(1);
        out[2] = (uint)get_global_size(0);
        out[3] = (uint)get_global_size(1);
    }
}

/* Copies an image of float4 texels (read with integer coordinates) to a
 * buffer of floats, four per texel. */
__kernel void QxReadImage(__read_only image2d_t image, __global float* out, int width, int height)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height) {
        return;
    }
    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;
    float4 t = read_imagef(image, s, (int2)(x, y));
    vstore4(t, y * width + x, out);
}
