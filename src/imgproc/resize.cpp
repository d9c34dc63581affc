/*
 * Resizes 8-bit, 16-bit and half-float images by bilinear interpolation under three rules, which
 * differ in how a destination index maps to a source coordinate and in how the edges are treated.
 * The public functions check the sizes, pick a rule and call its vector form. For the edge-split
 * and saturating rules a scalar form does the whole image when the vector form returns false; the
 * four-case rule reports that as an allocation error. The scalar forms check no sizes, so that
 * must have been done before they run. Strides count pixels, not bytes.
 */
#include "quilex/imgproc/resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imgproc/color_format_neon.h"
#include "imgproc/resize_internal.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

/* a * (1 - f) + f * b: the product f * b is rounded, then a * (1 - f) is
 * added to it in one fused multiply-add. */
inline float Lerp(float a, float b, float f)
{
    // Blending 10 and 20 at 0.25 gives 5 + 7.5 = 12.5. With finite inputs, f = 0 returns a and f =
    // 1 returns b exactly.
    return std::fma(a, 1.0f - f, f * b);
}

inline float Bilinear(float p00, float p01, float p10, float p11, float fx, float fy)
{
    const float top = Lerp(p00, p01, fx);
    const float bottom = Lerp(p10, p11, fx);
    return Lerp(top, bottom, fy);
}

/* Integer outputs: limited to the maximum, then to 0, then truncated. */
template <typename T>
inline T Store(float v);

template <>
inline uint8_t Store<uint8_t>(float v)
{
    // The limits come before the conversion because a float outside the range of int cannot be
    // converted with a defined result. Truncation means 12.5 is stored as 12 and 254.9 as 254.
    v = std::min(v, 255.0f);
    v = std::max(v, 0.0f);
    return static_cast<uint8_t>(static_cast<int>(v));
}

template <>
inline uint16_t Store<uint16_t>(float v)
{
    v = std::min(v, 65535.0f);
    v = std::max(v, 0.0f);
    return static_cast<uint16_t>(static_cast<int>(v));
}

template <>
inline half Store<half>(float v)
{
    return static_cast<half>(v);
}

/* The sizes every resize needs: a source of at least 2 x 2, a destination of
 * at least 1 x 1, strides not below the widths. */
bool SizesValid(const void* src, const void* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                int dstHeight, int dstStride)
{
    // The 2 x 2 minimum lets the rules hold an index at width - 2 or height - 2 and still read the
    // element after it; a one-pixel source would give index -1.
    return src != nullptr && dst != nullptr && srcWidth >= 2 && srcHeight >= 2 && srcStride >= srcWidth &&
           dstWidth >= 1 && dstHeight >= 1 && dstStride >= dstWidth;
}

// The return leaves the calling function, so this suits only functions returning void; after a
// failed check dst is left untouched.
#define QX_RESIZE_CHECK(src, dst, sw, sh, ss, dw, dh, ds)                                                     \
    do {                                                                                                      \
        if (!SizesValid(src, dst, sw, sh, ss, dw, dh, ds)) {                                                  \
            QX_LOGE("invalid size: source %d x %d stride %d, destination %d x %d stride %d.", sw, sh, ss, dw, \
                    dh, ds);                                                                                  \
            return;                                                                                           \
        }                                                                                                     \
    } while (0)

}  // namespace

namespace QxImgproc {

/* Edge-split rule: interior rows and columns bilinear, the last column
 * blended vertically, the last destination row taken along the last source
 * row. centre selects the pixel-centre mapping, else corner mapping. */
template <typename T>
void ResizeEdgeSplitScalar(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre)
{
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    const float maxU = static_cast<float>(sw - 1);
    const float maxV = static_cast<float>(sh - 1);
    // With 4 source and 8 destination columns, corner mapping puts column 3 at 1.5; centre mapping
    // puts it at 3.5 * 0.5 - 0.5 = 1.25. Column 0 would land at -0.25 and is held at 0.
    auto mapU = [&](int j) {
        if (!centre) {
            return static_cast<float>(j) * sx;
        }
        float u = (static_cast<float>(j) + 0.5f) * sx - 0.5f;
        u = std::max(u, 0.0f);
        return std::min(u, maxU);
    };
    auto mapV = [&](int i) {
        if (!centre) {
            return static_cast<float>(i) * sy;
        }
        float v = (static_cast<float>(i) + 0.5f) * sy - 0.5f;
        v = std::max(v, 0.0f);
        return std::min(v, maxV);
    };
    // Stops one row short; EdgeSplitLastRow fills the rest, and does the whole output when dh is
    // 1.
    for (int i = 0; i + 1 < dh; ++i) {
        const float v = mapV(i);
        const int iv = static_cast<int>(v);
        const int y0 = std::min(iv, sh - 2);
        const float fy = v - static_cast<float>(iv);
        const T* r0 = src + static_cast<intptr_t>(y0) * ss;
        const T* r1 = r0 + ss;
        T* d = dst + static_cast<intptr_t>(i) * ds;
        for (int j = 0; j + 1 < dw; ++j) {
            const float u = mapU(j);
            const int iu = static_cast<int>(u);
            const int x0 = std::min(iu, sw - 2);
            const float fx = u - static_cast<float>(iu);
            d[j] = Store<T>(Bilinear(static_cast<float>(r0[x0]), static_cast<float>(r0[x0 + 1]),
                                     static_cast<float>(r1[x0]), static_cast<float>(r1[x0 + 1]), fx, fy));
        }
        // The last column drops its horizontal fraction and blends only downwards, so no column to
        // the right of x is read: 4 to 8 in corner mapping gives 3.5, hence column 3.
        const int x = static_cast<int>(mapU(dw - 1));
        d[dw - 1] = Store<T>(Lerp(static_cast<float>(r0[x]), static_cast<float>(r1[x]), fy));
    }
    EdgeSplitLastRow(src, dst, sw, sh, ss, dw, dh, ds, centre);
}

template <typename T>
void EdgeSplitLastRow(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre)
{
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float maxU = static_cast<float>(sw - 1);
    const T* last = src + static_cast<intptr_t>(sh - 1) * ss;
    T* d = dst + static_cast<intptr_t>(dh - 1) * ds;
    // The vertical coordinate plays no part: the row is read along the last source row, and its
    // last pixel is blended horizontally, unlike the last column of the rows above.
    for (int j = 0; j < dw; ++j) {
        float u = static_cast<float>(j) * sx;
        if (centre) {
            // Has to stay the same arithmetic as mapU in ResizeEdgeSplitScalar, or the last row
            // would shift sideways against the rows above it.
            u = std::min(std::max((static_cast<float>(j) + 0.5f) * sx - 0.5f, 0.0f), maxU);
        }
        const int iu = static_cast<int>(u);
        const int x0 = std::min(iu, sw - 2);
        const float fx = u - static_cast<float>(iu);
        d[j] = Store<T>(Lerp(static_cast<float>(last[x0]), static_cast<float>(last[x0 + 1]), fx));
    }
}

/* Saturating-weight rule for one plane, or for the three channels of an
 * interleaved image (ch = 3: neighbours 3 elements apart). */
template <typename T>
void ResizeSaturatingScalar(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, float offset, int ch)
{
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    const intptr_t rowS = static_cast<intptr_t>(ss) * ch;
    /* Coordinates beyond the last column or row are held there before the
     * conversion: the index is limited and the fraction saturates anyway,
     * so the result is the same and the conversion stays in range. */
    const float maxU = static_cast<float>(sw - 1);
    const float maxV = static_cast<float>(sh - 1);
    for (int i = 0; i < dh; ++i) {
        // A positive offset moves the sampling point up, and a point above the first row is held
        // at 0.
        const float v = std::min(std::max(static_cast<float>(i) * sy - offset, 0.0f), maxV);
        const int y0 = std::min(static_cast<int>(v), sh - 2);
        // Measured from the limited index, so it can reach 1: with 4 source and 8 destination rows
        // and no offset, row 7 maps to 3.5, is held at 3, and takes y0 = 2 with weight 1, which is
        // exactly row 3.
        const float fy = std::min(v - static_cast<float>(y0), 1.0f);
        const T* r0 = src + y0 * rowS;
        const T* r1 = r0 + rowS;
        T* d = dst + static_cast<intptr_t>(i) * ds * ch;
        for (int j = 0; j < dw; ++j) {
            const float u = std::min(std::max(static_cast<float>(j) * sx - offset, 0.0f), maxU);
            const int x0 = std::min(static_cast<int>(u), sw - 2);
            const float fx = std::min(u - static_cast<float>(x0), 1.0f);
            const intptr_t a = static_cast<intptr_t>(x0) * ch;
            for (int c = 0; c < ch; ++c) {
                // The right neighbour of a channel lies ch elements on: for x0 = 1, ch = 3 and c =
                // 2 the elements are 5 and 8.
                d[j * ch + c] = Store<T>(Bilinear(static_cast<float>(r0[a + c]), static_cast<float>(r0[a + ch + c]),
                                                  static_cast<float>(r1[a + c]), static_cast<float>(r1[a + ch + c]),
                                                  fx, fy));
            }
        }
    }
}

/* Plane resize of ResizeImageU16: corner mapping with four edge cases; ch
 * channels interleaved (ss counting pixels), one of them resized. */
void ResizeFourCaseScalar(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch)
{
    // Each row depends on src alone, so rows can be computed singly through FourCaseRow. To resize
    // another channel the caller advances src and dst by its number.
    for (int i = 0; i < dh; ++i) {
        FourCaseRow(src, dst, sw, sh, ss, dw, dh, ds, ch, i);
    }
}

void FourCaseRow(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch, int i)
{
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    // Converts a pixel position to an element: row 1, column 2 at stride 4 with 3 channels is
    // element 18.
    auto at = [src, ss, ch](int y, int x) {
        return static_cast<float>(src[(static_cast<intptr_t>(y) * ss + x) * ch]);
    };
    uint16_t* d = dst + static_cast<intptr_t>(i) * ds * ch;
    // The last destination row ignores its vertical coordinate and blends along the last source
    // row, its last column included; with dh of 1 this is the whole output.
    if (i == dh - 1) {
        for (int j = 0; j < dw; ++j) {
            const float u = static_cast<float>(j) * sx;
            const int ix = static_cast<int>(u);
            const int x0 = std::min(ix, sw - 2);
            d[j * ch] = Store<uint16_t>(Lerp(at(sh - 1, x0), at(sh - 1, x0 + 1), u - static_cast<float>(ix)));
        }
        return;
    }
    const int lastX = static_cast<int>(sx * static_cast<float>(dw - 1));
    const float v = static_cast<float>(i) * sy;
    const int iy = static_cast<int>(v);
    const float fy = v - static_cast<float>(iy);
    const int y0 = std::min(iy, sh - 1);
    for (int j = 0; j + 1 < dw; ++j) {
        const float u = static_cast<float>(j) * sx;
        const int ix = static_cast<int>(u);
        const float fx = u - static_cast<float>(ix);
        const int x0 = std::min(ix, sw - 1);
        float value;
        // Enlarging 4 x 4 to 8 x 8 (scale 0.5): columns 0 to 5 have ix up to 2 and blend sideways,
        // column 6 has ix 3 and takes another case; rows divide the same way, with iy 3 first
        // reached at i = 6.
        if (ix < sw - 1 && iy < sh - 1) {
            value = Bilinear(at(y0, x0), at(y0, x0 + 1), at(y0 + 1, x0), at(y0 + 1, x0 + 1), fx, fy);
        } else if (iy < sh - 1) {
            value = Lerp(at(y0, sw - 1), at(y0 + 1, sw - 1), fy);
        } else if (ix < sw - 1) {
            value = Lerp(at(sh - 1, x0), at(sh - 1, x0 + 1), fx);
        } else {
            // Both at the edge: the last 2 x 2 block supplies the four neighbours, which keeps the
            // reads inside.
            value = Bilinear(at(sh - 2, sw - 2), at(sh - 2, sw - 1), at(sh - 1, sw - 2), at(sh - 1, sw - 1), fx, fy);
        }
        d[j * ch] = Store<uint16_t>(value);
    }
    // y0 may be the last row already; this leaves a row below to blend with.
    const int y1 = std::min(y0, sh - 2);
    d[(dw - 1) * ch] = Store<uint16_t>(Lerp(at(y1, lastX), at(y1 + 1, lastX), fy));
}

// The template bodies are in this file, so code elsewhere can link only to the element types
// listed here. A further type needs its own line, and a Store specialisation as well.
template void ResizeEdgeSplitScalar<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int, int, int, bool);
template void ResizeEdgeSplitScalar<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int, int, bool);
template void EdgeSplitLastRow<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int, int, int, bool);
template void EdgeSplitLastRow<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int, int, bool);
template void ResizeSaturatingScalar<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int, int, float,
                                               int);
template void ResizeSaturatingScalar<half>(const half*, half*, int, int, int, int, int, int, float, int);

}  // namespace QxImgproc

namespace {

/* The vector form of a rule, or its scalar form when the vector form's
 * tables are not obtained. */
template <typename T>
void EdgeSplit(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre)
{
    // The scalar form recomputes the full image, relying on nothing from the failed attempt.
    if (!QxImgproc::ResizeEdgeSplitNeon(src, dst, sw, sh, ss, dw, dh, ds, centre)) {
        QxImgproc::ResizeEdgeSplitScalar(src, dst, sw, sh, ss, dw, dh, ds, centre);
    }
}

template <typename T>
void Saturating(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, float offset, int ch)
{
    if (!QxImgproc::ResizeSaturatingNeon(src, dst, sw, sh, ss, dw, dh, ds, offset, ch)) {
        QxImgproc::ResizeSaturatingScalar(src, dst, sw, sh, ss, dw, dh, ds, offset, ch);
    }
}

}  // namespace

void ResizeImage(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                 int dstHeight, int dstStride)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    // Corner mapping; ResizeImageBlinear takes the same arguments and differs only in passing true
    // for pixel centres.
    EdgeSplit(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, false);
}

void ResizeImageSingleU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                          int dstWidth, int dstHeight, int dstStride)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    EdgeSplit(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, false);
}

void ResizeImageBlinear(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                        int dstWidth, int dstHeight, int dstStride)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    EdgeSplit(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, true);
}

void ResizeImageSingleNewU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                             int dstWidth, int dstHeight, int dstStride, float offset)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    // A NaN would pass through the min and max in ResizeSaturatingScalar and reach the conversion
    // to int, whose result is then undefined. Infinities are refused too.
    if (!std::isfinite(offset)) {
        QX_LOGE("invalid offset %f.", static_cast<double>(offset));
        return;
    }
    Saturating(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, offset, 1);
}

void ResizeImageRgbU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                       int dstWidth, int dstHeight, int dstStride, bool interleaved)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    if (interleaved) {
        // srcStride and dstStride count three-channel pixels here; the scalar form multiplies them
        // by the channel count.
        Saturating(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, 0.0f, 3);
        return;
    }
    // Planes lie stride times height elements apart, row padding included: 4 rows at stride 8 put
    // them at 0, 32 and 64.
    const intptr_t srcPlane = static_cast<intptr_t>(srcHeight) * srcStride;
    const intptr_t dstPlane = static_cast<intptr_t>(dstHeight) * dstStride;
    for (int c = 0; c < 3; ++c) {
        ResizeImageSingleNewU16(src + c * srcPlane, dst + c * dstPlane, srcWidth, srcHeight, srcStride, dstWidth,
                                dstHeight, dstStride, 0.0f);
    }
}

void ResizeImageSingleNew(const half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                          int dstHeight, int dstStride)
{
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    Saturating(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride, 0.0f, 1);
}

void ResizeImageRgb(const half* src, half* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                    int dstHeight, int dstStride)
{
    // Checked once for the three planes, since Saturating does not check and all share the same
    // sizes.
    QX_RESIZE_CHECK(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride);
    const intptr_t srcPlane = static_cast<intptr_t>(srcHeight) * srcStride;
    const intptr_t dstPlane = static_cast<intptr_t>(dstHeight) * dstStride;
    for (int c = 0; c < 3; ++c) {
        Saturating(src + c * srcPlane, dst + c * dstPlane, srcWidth, srcHeight, srcStride, dstWidth, dstHeight,
                         dstStride, 0.0f, 1);
    }
}

int ResizeImageU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride, int dstWidth,
                   int dstHeight, int dstStride, int channels)
{
    if (channels != 1 && channels != 3) {
        return QX_ERR_PARAM;
    }
    // Written out rather than through QX_RESIZE_CHECK because this function must return a code.
    if (!SizesValid(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride)) {
        QX_LOGE("invalid size: source %d x %d stride %d, destination %d x %d stride %d.", srcWidth, srcHeight,
                srcStride, dstWidth, dstHeight, dstStride);
        return QX_ERR_PARAM;
    }
    /* Each channel of the interleaved image is resized where it lies, with
     * the four-case rule of its plane; the padding between the destination
     * width and stride is left as it was. */
    if (!QxImgproc::ResizeFourCaseNeon(src, dst, srcWidth, srcHeight, srcStride, dstWidth, dstHeight, dstStride,
                                       channels)) {
        // No scalar fallback here: the caller gets the error and must not count on dst.
        return QX_ERR_ALLOC;
    }
    return QX_SUCCESS;
}
