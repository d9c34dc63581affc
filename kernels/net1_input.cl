/* Network-1 input: colour correction, the over-exposure marks and the colour
 * clip of the host image. Half data is read with vload_half (a NaN bit
 * pattern counts as 0), written with vstore_half_rte; arithmetic in float.
 *
 * The four colour kernels: eight pixels of a row per work item, in vector
 * lanes, each lane with the arithmetic of one pixel (a row's last pixels,
 * fewer than eight, one by one). The input is
 * at the start of its memory object with rows `stride` pixels apart; output
 * (interleaved RGB) and marks (one plane) lie at their byte offsets with
 * rows `width` pixels apart. For an input pixel (R, G, B):
 *   3 x 3 matrix M (row-major):  c_o = (M[3o] R + M[3o+1] G) + M[3o+2] B;
 *   HD matrix (3 rows of 6) on the terms
 *     t = (R, G, B, sqrt(R G), sqrt(G B), sqrt(B R))  (R, G, B clamped at 0
 *     inside the roots):  c_o = sum over k = 0..5 of M[6o+k] t_k, in order;
 *   blending with the desaturation matrix D:
 *     w = clamp(blendRatio, 0, 1), and for blendMode 4 also
 *     w = w * (max - min) / max of (R, G, B) (0 when max <= 0);
 *     c_o = (1 - w) * c_o + w * ((D[3o] R + D[3o+1] G) + D[3o+2] B).
 * Output = max(c_o, 0). Marks = 1 when overExposureOpen is 1 and
 * max(out) * gain > protectValue, else 0.
 *
 * ClCalcNet1InputRGB: sixteen values of a row of 3 W values per work item;
 * out = min(out, 1 / gain) for gain > 0 (the level that the gain brings to
 * 1), unchanged otherwise. The input is not read.
 *
 * clClipInputByColorFloat16: one pixel per work item over the rounded-up
 * range (items outside width x height do nothing); rows `stride` pixels
 * apart. With f0 = t / o, f1 = o, f2 = 1 / o, f4 = t (the gain), f5 = u:
 *   m = max(R, G, B) * t; unchanged when m <= o; otherwise
 *   a = clamp((m * f2 - 1) / (f0 - 1) * u, 0, 1) (0 when f0 <= 1),
 *   q = C (R, G, B) with the clip matrix C (9 halves, row-major),
 *   Y = (0.298828125 q0 + 0.5869140625 q1) + 0.1142578125 q2,
 *   out_c = max(rgb_c + a * (Y - rgb_c), 0).
 * f3 is not read.
 */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxN1Load(__global const half* p, int i)
{
    const ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

inline __global half* QxN1At(__global half* base, int byteOffset)
{
    return (__global half*)((__global uchar*)base + byteOffset);
}

inline float3 QxN1Mat3(__constant float* m, float3 v)
{
    return (float3)((m[0] * v.x + m[1] * v.y) + m[2] * v.z, (m[3] * v.x + m[4] * v.y) + m[5] * v.z,
                    (m[6] * v.x + m[7] * v.y) + m[8] * v.z);
}

inline float3 QxN1HdMat(__constant float* m, float3 v)
{
    const float r = fmax(v.x, 0.0f);
    const float g = fmax(v.y, 0.0f);
    const float b = fmax(v.z, 0.0f);
    const float t[6] = {v.x, v.y, v.z, sqrt(r * g), sqrt(g * b), sqrt(b * r)};
    float c[3];
    for (int o = 0; o < 3; ++o) {
        float s = 0.0f;
        for (int k = 0; k < 6; ++k) {
            s = s + m[6 * o + k] * t[k];
        }
        c[o] = s;
    }
    return (float3)(c[0], c[1], c[2]);
}

inline float QxN1BlendWeight(float3 v, float blendRatio, uint blendMode)
{
    float w = clamp(blendRatio, 0.0f, 1.0f);
    if (blendMode == 4u) {
        const float mx = fmax(fmax(v.x, v.y), v.z);
        const float mn = fmin(fmin(v.x, v.y), v.z);
        w = mx > 0.0f ? w * ((mx - mn) / mx) : 0.0f;
    }
    return w;
}

/* Lane forms of the above, for eight pixels. */
inline float8 QxN1Sqrt8(float8 v)
{
#pragma float_control(precise, on)
    return sqrt(v);
}

inline float8 QxN1Divide8(float8 a, float8 b)
{
#pragma float_control(precise, on)
    return a / b;
}

inline void QxN1Mat3x8(__constant float* m, const float8* v, float8* c)
{
    for (int o = 0; o < 3; ++o) {
        c[o] = (m[3 * o] * v[0] + m[3 * o + 1] * v[1]) + m[3 * o + 2] * v[2];
    }
}

inline void QxN1HdMat8(__constant float* m, const float8* v, float8* c)
{
    const float8 r = fmax(v[0], 0.0f);
    const float8 g = fmax(v[1], 0.0f);
    const float8 b = fmax(v[2], 0.0f);
    const float8 t[6] = {v[0], v[1], v[2], QxN1Sqrt8(r * g), QxN1Sqrt8(g * b), QxN1Sqrt8(b * r)};
    for (int o = 0; o < 3; ++o) {
        float8 s = (float8)(0.0f);
        for (int k = 0; k < 6; ++k) {
            s = s + m[6 * o + k] * t[k];
        }
        c[o] = s;
    }
}

inline float8 QxN1BlendWeight8(const float8* v, float blendRatio, uint blendMode)
{
    float8 w = (float8)(clamp(blendRatio, 0.0f, 1.0f));
    if (blendMode == 4u) {
        const float8 mx = fmax(fmax(v[0], v[1]), v[2]);
        const float8 mn = fmin(fmin(v[0], v[1]), v[2]);
        const int8 lit = mx > 0.0f;
        /* Lanes without a positive channel divide by 1 and take 0. */
        w = select((float8)(0.0f), w * QxN1Divide8(mx - mn, select((float8)(1.0f), mx, lit)), lit);
    }
    return w;
}

/* mode: 0 plain 3 x 3, 1 HD, 2 3 x 3 blended, 3 HD blended. */
inline void QxN1PreparePixel(int mode, __global half* input, __global half* out, __global half* mk,
                             __constant float* ccm, __constant float* desat, float blendRatio, uint blendMode, int x,
                             int y, int width, int stride, int overExposureOpen, float gain, float protectValue)
{
    const int s = 3 * (y * stride + x);
    const float3 v = (float3)(QxN1Load(input, s), QxN1Load(input, s + 1), QxN1Load(input, s + 2));
    float3 c = (mode == 1 || mode == 3) ? QxN1HdMat(ccm, v) : QxN1Mat3(ccm, v);
    if (mode >= 2) {
        const float w = QxN1BlendWeight(v, blendRatio, blendMode);
        const float3 d = QxN1Mat3(desat, v);
        c = (float3)((1.0f - w) * c.x + w * d.x, (1.0f - w) * c.y + w * d.y, (1.0f - w) * c.z + w * d.z);
    }
    c = fmax(c, (float3)(0.0f));
    const int p = y * width + x;
    vstore_half_rte(c.x, 3 * p, out);
    vstore_half_rte(c.y, 3 * p + 1, out);
    vstore_half_rte(c.z, 3 * p + 2, out);
    const float m = fmax(fmax(c.x, c.y), c.z) * gain;
    vstore_half_rte((overExposureOpen == 1 && m > protectValue) ? 1.0f : 0.0f, p, mk);
}

inline float8 QxN1Load8(__global const half* p, int i)
{
    const float8 v = vload_half8(0, p + i);
    return select(v, (float8)(0.0f), (as_int8(v) & 0x7FFFFFFF) > 0x7F800000);
}

inline void QxN1Prepare(int mode, __global half* input, __global half* output, __global half* marks,
                        __constant float* ccm, __constant float* desat, float blendRatio, uint blendMode,
                        int outOffset, int marksOffset, int width, int height, int stride, int overExposureOpen,
                        float gain, float protectValue, int globalW, int globalH)
{
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH || y >= height) {
        return;
    }
    __global half* out = QxN1At(output, outOffset);
    __global half* mk = QxN1At(marks, marksOffset);
    const int x0 = 8 * gx;
    if (x0 + 8 > width) {
        for (int x = x0; x < width; ++x) {
            QxN1PreparePixel(mode, input, out, mk, ccm, desat, blendRatio, blendMode, x, y, width, stride,
                             overExposureOpen, gain, protectValue);
        }
        return;
    }
    const int s = 3 * (y * stride + x0);
    const float8 p0 = QxN1Load8(input, s);
    const float8 p1 = QxN1Load8(input, s + 8);
    const float8 p2 = QxN1Load8(input, s + 16);
    const float8 v[3] = {(float8)(p0.s0, p0.s3, p0.s6, p1.s1, p1.s4, p1.s7, p2.s2, p2.s5),
                         (float8)(p0.s1, p0.s4, p0.s7, p1.s2, p1.s5, p2.s0, p2.s3, p2.s6),
                         (float8)(p0.s2, p0.s5, p1.s0, p1.s3, p1.s6, p2.s1, p2.s4, p2.s7)};
    float8 c[3];
    if (mode == 1 || mode == 3) {
        QxN1HdMat8(ccm, v, c);
    } else {
        QxN1Mat3x8(ccm, v, c);
    }
    if (mode >= 2) {
        const float8 w = QxN1BlendWeight8(v, blendRatio, blendMode);
        float8 d[3];
        QxN1Mat3x8(desat, v, d);
        for (int o = 0; o < 3; ++o) {
            c[o] = (1.0f - w) * c[o] + w * d[o];
        }
    }
    for (int o = 0; o < 3; ++o) {
        c[o] = fmax(c[o], 0.0f);
    }
    const int p = y * width + x0;
    __global half* o = out + 3 * p;
    vstore_half8_rte((float8)(c[0].s0, c[1].s0, c[2].s0, c[0].s1, c[1].s1, c[2].s1, c[0].s2, c[1].s2), 0, o);
    vstore_half8_rte((float8)(c[2].s2, c[0].s3, c[1].s3, c[2].s3, c[0].s4, c[1].s4, c[2].s4, c[0].s5), 0, o + 8);
    vstore_half8_rte((float8)(c[1].s5, c[2].s5, c[0].s6, c[1].s6, c[2].s6, c[0].s7, c[1].s7, c[2].s7), 0, o + 16);
    const float8 m = fmax(fmax(c[0], c[1]), c[2]) * gain;
    const int8 marked = overExposureOpen == 1 ? m > protectValue : (int8)(0);
    vstore_half8_rte(select((float8)(0.0f), (float8)(1.0f), marked), 0, mk + p);
}

__kernel void ClPrepareQuilex2Net1Input(__global half* input, __global half* output, __global half* marks,
                                        __constant float* ccm, int inOffset, int outOffset, int marksOffset,
                                        int width, int height, int stride, int overExposureOpen, float gain,
                                        float protectValue, int globalW, int globalH)
{
    (void)inOffset;
    QxN1Prepare(0, input, output, marks, ccm, ccm, 0.0f, 0u, outOffset, marksOffset, width, height, stride,
                overExposureOpen, gain, protectValue, globalW, globalH);
}

__kernel void ClPrepareQuilex2Net1InputHdCcm(__global half* input, __global half* output, __global half* marks,
                                             __constant float* ccm, int inOffset, int outOffset, int marksOffset,
                                             int width, int height, int stride, int overExposureOpen, float gain,
                                             float protectValue, int globalW, int globalH)
{
    (void)inOffset;
    QxN1Prepare(1, input, output, marks, ccm, ccm, 0.0f, 0u, outOffset, marksOffset, width, height, stride,
                overExposureOpen, gain, protectValue, globalW, globalH);
}

__kernel void ClPrepareQuilex2Net1InputCcmBlending(__global half* input, __global half* output, __global half* marks,
                                                   __constant float* ccm, __constant float* desat, float blendRatio,
                                                   uint blendMode, int inOffset, int outOffset, int marksOffset,
                                                   int width, int height, int stride, int overExposureOpen,
                                                   float gain, float protectValue, int globalW, int globalH)
{
    (void)inOffset;
    QxN1Prepare(2, input, output, marks, ccm, desat, blendRatio, blendMode, outOffset, marksOffset, width, height,
                stride, overExposureOpen, gain, protectValue, globalW, globalH);
}

__kernel void ClPrepareQuilex2Net1InputHdCcmBlending(__global half* input, __global half* output,
                                                     __global half* marks, __constant float* ccm,
                                                     __constant float* desat, float blendRatio, uint blendMode,
                                                     int inOffset, int outOffset, int marksOffset, int width,
                                                     int height, int stride, int overExposureOpen, float gain,
                                                     float protectValue, int globalW, int globalH)
{
    (void)inOffset;
    QxN1Prepare(3, input, output, marks, ccm, desat, blendRatio, blendMode, outOffset, marksOffset, width, height,
                stride, overExposureOpen, gain, protectValue, globalW, globalH);
}

__kernel void ClCalcNet1InputRGB(__global half* input, __global half* output, int inOffset, int outOffset,
                                 int rowValues, float gain, int globalW, int globalH)
{
    (void)input;
    (void)inOffset;
    const int gx = get_global_id(0);
    const int y = get_global_id(1);
    if (gx >= globalW || y >= globalH) {
        return;
    }
    __global half* out = QxN1At(output, outOffset);
    for (int i = 0; i < 16; ++i) {
        const int x = 16 * gx + i;
        if (x >= rowValues) {
            return;
        }
        const int k = y * rowValues + x;
        float v = QxN1Load(out, k);
        if (gain > 0.0f) {
            v = fmin(v, 1.0f / gain);
        }
        vstore_half_rte(v, k, out);
    }
}

__kernel void clClipInputByColorFloat16(__global half* image, __global half* clipMatrix, int offset, int stride,
                                        int width, int height, float f0, float f1, float f2, float f3, float f4,
                                        float f5, int globalW, int globalH)
{
    (void)f3;
    (void)offset;
    (void)globalW;
    (void)globalH;
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height) {
        return;
    }
    const int s = 3 * (y * stride + x);
    const float r = QxN1Load(image, s);
    const float g = QxN1Load(image, s + 1);
    const float b = QxN1Load(image, s + 2);
    const float m = fmax(fmax(r, g), b) * f4;
    if (!(m > f1)) {
        return;
    }
    const float d = f0 - 1.0f;
    const float a = d > 0.0f ? clamp((m * f2 - 1.0f) / d * f5, 0.0f, 1.0f) : 0.0f;
    float q[3];
    for (int o = 0; o < 3; ++o) {
        q[o] = (QxN1Load(clipMatrix, 3 * o) * r + QxN1Load(clipMatrix, 3 * o + 1) * g) +
               QxN1Load(clipMatrix, 3 * o + 2) * b;
    }
    const float luma = (0.298828125f * q[0] + 0.5869140625f * q[1]) + 0.1142578125f * q[2];
    vstore_half_rte(fmax(r + a * (luma - r), 0.0f), s, image);
    vstore_half_rte(fmax(g + a * (luma - g), 0.0f), s + 1, image);
    vstore_half_rte(fmax(b + a * (luma - b), 0.0f), s + 2, image);
}
