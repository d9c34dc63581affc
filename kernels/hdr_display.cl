/* Kernels of the HDR-display layer.
 *
 * Weight maps (display size, half, pitch = width; 4 pixels per work item).
 *   With u = (x + 0.5) / width - 0.5, v likewise, r = 4 (u^2 + v^2) (0 at
 *   the centre, 2 in the corners):
 *     base = clamp((w4 - r) / w0, 0, 1)
 *     lite = min(max(w1 + (w2 - w1) base, 0), w3)
 *   CalcLiteDisplayWeightMap writes lite. The full maps add a ring:
 *     CalcHdrDisplayWeightMap1: ring = clamp((r - p1) / w5, 0, 1)
 *     CalcHdrDisplayWeightMap2: ring = clamp((p1 - r) / w5, 0, 1)
 *     value = min(max(lite + p2 ring, p3), p4)
 *   (w0 and w5 are handed as reciprocals; p0 only selects the kernel.)
 * Layers (one work item per layer pixel): the full-size sample under
 *   layer pixel (x, y) is px = min((int)((x + 0.5) sx), width - 1), py
 *   likewise; m = the largest of its three RGB values, g its gray value
 *   (a not-a-number half counts as 0), e = max(m, g).
 *     CalcHdrLayer:    t = clamp((e - a0) / a0, 0, 1),
 *                      v = min(max((a1 t + a2) w, a3), a4)
 *     CalcHdrLayerDrc: g = gray16 / b2, t = clamp((e - b0) / b0, 0, 1),
 *                      v = min(t b1 w, b3)
 *   with w the weight map at (x, y); the layer byte is rint(v 255) clamped
 *   to 0 ... 255. With flag non-zero the counter is raised by one for each
 *   non-zero layer byte; with flag 0 it is left alone.
 * ResizeImageSingleNewGrayImg: corner-aligned bilinear resize of a half
 *   plane: sy = i scaleY, y0 = min((int)sy, h - 2) (not below 0),
 *   fy = min(sy - y0, 1), columns likewise; float, rounded to half once (a
 *   not-a-number input counts as 0).
 * clCropAndResizeBilinearY: bilinear resize of a rw x rh rectangle of an
 *   8-bit plane (its first byte at srcPos) to W x H, pixel-centre aligned:
 *   fx = (x + 0.5) scaleX - 0.5 clamped to [0, rw - 1], rows likewise;
 *   rint of the float result, clamped to 0 ... 255.
 * Byte offsets locate planes inside their memory objects where given. */
#pragma OPENCL FP_CONTRACT OFF
#pragma clang fp reassociate(off)

inline float QxHdrLoad(__global const half* p, size_t i)
{
    ushort bits = ((__global const ushort*)p)[i];
    if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF) != 0) {
        return 0.0f;
    }
    return vload_half(i, p);
}

inline float QxHdrLite(int x, int y, int width, int height, float w4, float invW0, float w1, float w2, float w3,
                       float* r)
{
    float u = ((float)x + 0.5f) / (float)width - 0.5f;
    float v = ((float)y + 0.5f) / (float)height - 0.5f;
    *r = 4.0f * (u * u + v * v);
    float base = clamp((w4 - *r) * invW0, 0.0f, 1.0f);
    return fmin(fmax(w1 + (w2 - w1) * base, 0.0f), w3);
}

inline void QxHdrWeightMap(__global half* map, int width, int height, float w4, float invW0, float p1, float p2,
                           float invW5, float p3, float p4, float w1, float w2, float w3, int groups, int rows,
                           int ringOutwards)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height) {
        return;
    }
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        float r;
        float lite = QxHdrLite(x, y, width, height, w4, invW0, w1, w2, w3, &r);
        float ring = ringOutwards ? (r - p1) * invW5 : (p1 - r) * invW5;
        ring = clamp(ring, 0.0f, 1.0f);
        float value = fmin(fmax(lite + p2 * ring, p3), p4);
        vstore_half_rte(value, (size_t)y * (size_t)width + (size_t)x, map);
    }
}

__kernel void CalcHdrDisplayWeightMap1(__global half* map, int width, int height, float w4, float invW0, float p0,
                                       float p1, float p2, float invW5, float p3, float p4, float w1, float w2,
                                       float w3, float w0, int groups, int rows)
{
    QxHdrWeightMap(map, width, height, w4, invW0, p1, p2, invW5, p3, p4, w1, w2, w3, groups, rows, 1);
}

__kernel void CalcHdrDisplayWeightMap2(__global half* map, int width, int height, float w4, float invW0, float p0,
                                       float p1, float p2, float invW5, float p3, float p4, float w1, float w2,
                                       float w3, float w0, int groups, int rows)
{
    QxHdrWeightMap(map, width, height, w4, invW0, p1, p2, invW5, p3, p4, w1, w2, w3, groups, rows, 0);
}

__kernel void CalcLiteDisplayWeightMap(__global half* map, int width, int height, float w4, float invW0, float w1,
                                       float w2, float w3, int groups, int rows)
{
    int gx = get_global_id(0);
    int y = get_global_id(1);
    if (gx >= groups || y >= rows || y >= height) {
        return;
    }
    for (int k = 0; k < 4; ++k) {
        int x = gx * 4 + k;
        if (x >= width) {
            break;
        }
        float r;
        float lite = QxHdrLite(x, y, width, height, w4, invW0, w1, w2, w3, &r);
        vstore_half_rte(lite, (size_t)y * (size_t)width + (size_t)x, map);
    }
}

inline size_t QxHdrSample(int x, int y, int width, int height, int stride, float sx, float sy)
{
    int px = min((int)(((float)x + 0.5f) * sx), width - 1);
    int py = min((int)(((float)y + 0.5f) * sy), height - 1);
    return (size_t)max(py, 0) * (size_t)stride + (size_t)max(px, 0);
}

inline float QxHdrRgbMax(__global const half* rgb, size_t i)
{
    return fmax(fmax(QxHdrLoad(rgb, i * 3), QxHdrLoad(rgb, i * 3 + 1)), QxHdrLoad(rgb, i * 3 + 2));
}

inline void QxHdrStore(__global uchar* layer, size_t i, float v, int flag, __global int* counter)
{
    int q = (int)clamp(rint(v * 255.0f), 0.0f, 255.0f);
    layer[i] = (uchar)q;
    if (flag != 0 && q != 0) {
        atomic_inc(counter);
    }
}

__kernel void CalcHdrLayer(__global const half* rgb, __global const half* gray, __global const half* weight,
                           __global uchar* layer, __global int* counter, int offRgb, int offGray, int offWeight,
                           int offLayer, int width, int height, int stride, int hdrWidth, int hdrHeight,
                           int layerStride, float sx, float sy, float a3, float a2, float a4, float a0, float invA0,
                           float a1, int flag, int columns, int rows)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= columns || y >= rows || x >= hdrWidth || y >= hdrHeight || width < 1 || height < 1) {
        return;
    }
    __global const half* c = (__global const half*)((__global const uchar*)rgb + offRgb);
    __global const half* g = (__global const half*)((__global const uchar*)gray + offGray);
    __global const half* w = (__global const half*)((__global const uchar*)weight + offWeight);
    __global uchar* l = layer + offLayer;
    size_t i = QxHdrSample(x, y, width, height, stride, sx, sy);
    float e = fmax(QxHdrRgbMax(c, i), QxHdrLoad(g, i));
    float t = clamp((e - a0) * invA0, 0.0f, 1.0f);
    float v = (a1 * t + a2) * QxHdrLoad(w, (size_t)y * (size_t)hdrWidth + (size_t)x);
    v = fmin(fmax(v, a3), a4);
    QxHdrStore(l, (size_t)y * (size_t)layerStride + (size_t)x, v, flag, counter);
}

__kernel void CalcHdrLayerDrc(__global const half* rgb, __global const ushort* gray, __global const half* weight,
                              __global uchar* layer, __global int* counter, int width, int height, int stride,
                              int hdrWidth, int hdrHeight, int layerStride, float sx, float sy, float b3, float b0,
                              float invB0, float b1, float invB2, int flag, int columns, int rows)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= columns || y >= rows || x >= hdrWidth || y >= hdrHeight || width < 1 || height < 1) {
        return;
    }
    size_t i = QxHdrSample(x, y, width, height, stride, sx, sy);
    float e = fmax(QxHdrRgbMax(rgb, i), (float)gray[i] * invB2);
    float t = clamp((e - b0) * invB0, 0.0f, 1.0f);
    float v = fmin(t * b1 * QxHdrLoad(weight, (size_t)y * (size_t)hdrWidth + (size_t)x), b3);
    QxHdrStore(layer, (size_t)y * (size_t)layerStride + (size_t)x, v, flag, counter);
}

__kernel void ResizeImageSingleNewGrayImg(__global const half* src, __global half* dst, int srcWidth, int srcHeight,
                                          int srcStride, int dstWidth, int dstHeight, int dstStride, float scaleX,
                                          float scaleY, int srcOffset, int dstOffset, int columns, int rows)
{
    int j = get_global_id(0);
    int i = get_global_id(1);
    if (j >= columns || i >= rows || j >= dstWidth || i >= dstHeight) {
        return;
    }
    __global const half* s = (__global const half*)((__global const uchar*)src + srcOffset);
    __global half* d = (__global half*)((__global uchar*)dst + dstOffset);
    float sy = (float)i * scaleY;
    int y0 = max(min((int)sy, srcHeight - 2), 0);
    float fy = min(sy - (float)y0, 1.0f);
    int y1 = min(y0 + 1, srcHeight - 1);
    float sxf = (float)j * scaleX;
    int x0 = max(min((int)sxf, srcWidth - 2), 0);
    float fx = min(sxf - (float)x0, 1.0f);
    int x1 = min(x0 + 1, srcWidth - 1);
    size_t r0 = (size_t)y0 * (size_t)srcStride;
    size_t r1 = (size_t)y1 * (size_t)srcStride;
    float top = (1.0f - fx) * QxHdrLoad(s, r0 + x0) + fx * QxHdrLoad(s, r0 + x1);
    float bottom = (1.0f - fx) * QxHdrLoad(s, r1 + x0) + fx * QxHdrLoad(s, r1 + x1);
    vstore_half_rte((1.0f - fy) * top + fy * bottom, (size_t)i * (size_t)dstStride + (size_t)j, d);
}

__kernel void clCropAndResizeBilinearY(__global const uchar* src, __global uchar* dst, int srcPos, int dstPos,
                                       int rectWidth, int rectHeight, int srcStride, int dstStride, float scaleX,
                                       float scaleY, int width, int height)
{
    int x = get_global_id(0);
    int y = get_global_id(1);
    if (x >= width || y >= height || rectWidth < 1 || rectHeight < 1) {
        return;
    }
    __global const uchar* s = src + srcPos;
    float fx = clamp(((float)x + 0.5f) * scaleX - 0.5f, 0.0f, (float)(rectWidth - 1));
    float fy = clamp(((float)y + 0.5f) * scaleY - 0.5f, 0.0f, (float)(rectHeight - 1));
    int x0 = (int)fx;
    int y0 = (int)fy;
    int x1 = min(x0 + 1, rectWidth - 1);
    int y1 = min(y0 + 1, rectHeight - 1);
    float ax = fx - (float)x0;
    float ay = fy - (float)y0;
    __global const uchar* r0 = s + (size_t)y0 * (size_t)srcStride;
    __global const uchar* r1 = s + (size_t)y1 * (size_t)srcStride;
    float top = (1.0f - ax) * (float)r0[x0] + ax * (float)r0[x1];
    float bottom = (1.0f - ax) * (float)r1[x0] + ax * (float)r1[x1];
    float v = (1.0f - ay) * top + ay * bottom;
    dst[dstPos + (size_t)y * (size_t)dstStride + (size_t)x] = (uchar)clamp(rint(v), 0.0f, 255.0f);
}
