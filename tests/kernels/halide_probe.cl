// Probe kernels of the Halide layer's launch tests: they write back their
// scalar arguments and their launch geometry, or copy a buffer, so a test can
// see exactly what the launcher bound.
#pragma OPENCL FP_CONTRACT OFF

// out[0..2]: the scalars; out[3..8]: global and local sizes; out[9]: count.
__kernel void HalideProbeScalars(__global int* out, int a, float b, short c, uchar d, __local uchar* scratch)
{
  if (get_global_id(0) == 0 && get_global_id(1) == 0 && get_global_id(2) == 0) {
    scratch[0] = d;
    out[0] = a;
    out[1] = as_int(b);
    out[2] = (int)c;
    out[3] = (int)scratch[0];
    out[4] = (int)get_global_size(0);
    out[5] = (int)get_global_size(1);
    out[6] = (int)get_global_size(2);
    out[7] = (int)get_local_size(0);
    out[8] = (int)get_local_size(1);
    out[9] = (int)get_local_size(2);
  }
}

// dst[i] = src[i] + bias for every global id i of dimension 0.
__kernel void HalideProbeCopy(__global const int* src, __global int* dst, int bias, __local uchar* scratch)
{
  (void)scratch;
  size_t i = get_global_id(0);
  dst[i] = src[i] + bias;
}

// Takes the local-memory argument only.
__kernel void HalideProbeEmpty(__local uchar* scratch)
{
  scratch[0] = 0;
}
