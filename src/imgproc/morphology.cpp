/* Dilation and erosion of 8-bit planes over rectangular windows clipped to the
 * plane. Every form is a window extreme (window_extreme.h) followed by a
 * per-pixel rule: "any pixel set" is a window maximum above 0, "any pixel
 * clear" a window minimum equal to 0, and the value dilation a window maximum
 * of the pixels equal to the value. The extremes are streamed a few rows
 * behind the rows they read, so the rules write the plane in place without a
 * copy of it. */
#include "quilex/imgproc/morphology.h"

#include <cstdint>
#include <cstring>

#include "imgproc/window_extreme.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/neon.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

using QxImgproc::WindowExtreme;

bool ValidPlane(const unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return plane != nullptr && width > 0 && height > 0 && stride >= width && rx >= 0 && ry >= 0;
}

/* Row k of the plane, read where it is. */
struct PlaneRows {
    const unsigned char* plane;
    int stride;
    const uint8_t* operator()(int k, uint8_t*) const { return plane + static_cast<size_t>(k) * stride; }
};

/* out[x] = rule(orig[x], ext[x]) over a row, 16 pixels per step, then the
 * tail one by one; vector(o, e) and scalar(o, e) give the same bytes. With
 * kCount, returns the number of non-zero results. */
template <bool kCount, typename Vector, typename Scalar>
int ApplyRow(unsigned char* row, const uint8_t* ext, int width, Vector vector, Scalar scalar)
{
    int n = 0;
    int x = 0;
    while (x + 16 <= width) {
        /* At most 255 steps per byte counter. */
        uint8x16_t acc = vdupq_n_u8(0);
        for (int steps = 0; steps < 255 && x + 16 <= width; ++steps, x += 16) {
            const uint8x16_t v = vector(vld1q_u8(row + x), vld1q_u8(ext + x));
            vst1q_u8(row + x, v);
            if (kCount) {
                acc = vsubq_u8(acc, vtstq_u8(v, v));
            }
        }
        if (kCount) {
            n += vaddlvq_u8(acc);
        }
    }
    for (; x < width; ++x) {
        row[x] = scalar(row[x], ext[x]);
        n += kCount && row[x] != 0;
    }
    return n;
}

/* ApplyRow with the extremes taken from n rows as they are used. */
template <bool kCount, bool kMax, int kN, typename Vector, typename Scalar>
int ApplyRowsN(unsigned char* row, const uint8_t* const* rows, int width, Vector vector, Scalar scalar)
{
    const uint8_t* r[kN];
    for (int i = 0; i < kN; ++i) {
        r[i] = rows[i];
    }
    auto extV = [&r](int x) {
        uint8x16_t e = vld1q_u8(r[0] + x);
#pragma GCC unroll 8
        for (int i = 1; i < kN; ++i) {
            e = kMax ? vmaxq_u8(e, vld1q_u8(r[i] + x)) : vminq_u8(e, vld1q_u8(r[i] + x));
        }
        return e;
    };
    int n = 0;
    int x = 0;
    while (x + 16 <= width) {
        /* At most 255 steps per byte counter. */
        uint8x16_t acc = vdupq_n_u8(0);
        for (int steps = 0; steps < 255 && x + 16 <= width; ++steps, x += 16) {
            const uint8x16_t v = vector(vld1q_u8(row + x), extV(x));
            vst1q_u8(row + x, v);
            if (kCount) {
                acc = vsubq_u8(acc, vtstq_u8(v, v));
            }
        }
        if (kCount) {
            n += vaddlvq_u8(acc);
        }
    }
    for (; x < width; ++x) {
        uint8_t e = r[0][x];
        for (int i = 1; i < kN; ++i) {
            e = kMax ? (r[i][x] > e ? r[i][x] : e) : (r[i][x] < e ? r[i][x] : e);
        }
        row[x] = scalar(row[x], e);
        n += kCount && row[x] != 0;
    }
    return n;
}

template <bool kCount, bool kMax, typename Vector, typename Scalar>
int ApplyRows(unsigned char* row, const uint8_t* const* rows, int n, int width, Vector vector, Scalar scalar)
{
    static_assert(WindowExtreme::kDirectRows == 7, "one case per row count");
    switch (n) {
        case 1: return ApplyRow<kCount>(row, rows[0], width, vector, scalar);
        case 2: return ApplyRowsN<kCount, kMax, 2>(row, rows, width, vector, scalar);
        case 3: return ApplyRowsN<kCount, kMax, 3>(row, rows, width, vector, scalar);
        case 4: return ApplyRowsN<kCount, kMax, 4>(row, rows, width, vector, scalar);
        case 5: return ApplyRowsN<kCount, kMax, 5>(row, rows, width, vector, scalar);
        case 6: return ApplyRowsN<kCount, kMax, 6>(row, rows, width, vector, scalar);
        default: return ApplyRowsN<kCount, kMax, 7>(row, rows, width, vector, scalar);
    }
}

/* The frame of every form: checks, the window extreme of the plane, the rule
 * applied to each row in place; *count (with kCount) the non-zero results. */
template <bool kCount, typename Vector, typename Scalar>
int Morph(const char* func, unsigned char* plane, int width, int height, int stride, int rx, int ry, bool isMax,
          Vector vector, Scalar scalar, int* count)
{
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("%s invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", func, width, height, stride, rx, ry);
        return QX_ERR_PARAM;
    }
    WindowExtreme extreme(width, height, rx, ry, isMax);
    if (!extreme.Ok()) {
        QX_LOGE_IN(func, "Memory Allocating Error!");
        return QX_ERR_ALLOC;
    }
    int n = 0;
    extreme.RunRows(PlaneRows{plane, stride}, [&](int y, const uint8_t* const* rows, int k) {
        unsigned char* row = plane + static_cast<size_t>(y) * stride;
        n += isMax ? ApplyRows<kCount, true>(row, rows, k, width, vector, scalar)
                   : ApplyRows<kCount, false>(row, rows, k, width, vector, scalar);
    });
    if (count != nullptr) {
        *count = n;
    }
    return QX_SUCCESS;
}

template <typename Vector, typename Scalar>
int Morph(const char* func, unsigned char* plane, int width, int height, int stride, int rx, int ry, bool isMax,
          Vector vector, Scalar scalar)
{
    return Morph<false>(func, plane, width, height, stride, rx, ry, isMax, vector, scalar, nullptr);
}

/* 0xFF where v is not 0. */
inline uint8x16_t NonZero(uint8x16_t v)
{
    return vtstq_u8(v, v);
}

}  // namespace

int DilationSp(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return Morph(
        __FUNCTION__, plane, width, height, stride, rx, ry, true, [](uint8x16_t, uint8x16_t e) { return NonZero(e); },
        [](uint8_t, uint8_t e) { return static_cast<uint8_t>(e != 0 ? 255 : 0); });
}

int Dilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    /* Every pixel the rule leaves non-zero counts. */
    return Morph<true>(
        __FUNCTION__, plane, width, height, stride, rx, ry, true,
        [](uint8x16_t o, uint8x16_t e) { return vbslq_u8(NonZero(o), o, NonZero(e)); },
        [](uint8_t o, uint8_t e) { return static_cast<uint8_t>(o != 0 ? o : (e != 0 ? 255 : 0)); }, count);
}

int ErosionStride(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return Morph(
        __FUNCTION__, plane, width, height, stride, rx, ry, false,
        [](uint8x16_t o, uint8x16_t e) { return vandq_u8(o, NonZero(e)); },
        [](uint8_t o, uint8_t e) { return static_cast<uint8_t>(e != 0 ? o : 0); });
}

int Erosion(unsigned char* plane, int width, int height, int rx, int ry)
{
    return Morph(
        __FUNCTION__, plane, width, height, width, rx, ry, false,
        [](uint8x16_t o, uint8x16_t e) { return vandq_u8(o, NonZero(e)); },
        [](uint8_t o, uint8_t e) { return static_cast<uint8_t>(e != 0 ? o : 0); });
}

int DilationMax(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", width, height, stride, rx, ry);
        return QX_ERR_PARAM;
    }
    WindowExtreme extreme(width, height, rx, ry, true);
    if (!extreme.Ok()) {
        QX_LOGE("Memory Allocating Error!");
        return QX_ERR_ALLOC;
    }
    auto row = [&](int y) { return plane + static_cast<size_t>(y) * stride; };
    if (width < 16) {
        extreme.Run(PlaneRows{plane, stride},
                    [&](int y, const uint8_t* ext) { std::memcpy(row(y), ext, static_cast<size_t>(width)); });
        return QX_SUCCESS;
    }
    /* The extremes go straight into the rows they replace. */
    extreme.RunInto(0, width, PlaneRows{plane, stride}, row, [](int, const uint8_t*) {});
    return QX_SUCCESS;
}

/* The horizontal pass (a pixel becomes value when the value lies in its row
 * window) followed by the vertical pass on its result is the same as one
 * window maximum of the mask "pixel equals value": a pixel becomes value
 * when the mask is set anywhere in its window. */
int ErosionDilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int value)
{
    QX_LOGD("Enter %s.", __FUNCTION__);
    int ret = QX_SUCCESS;
    if (!ValidPlane(plane, width, height, stride, rx, ry)) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, rx:%d, ry:%d", width, height, stride, rx, ry);
        ret = QX_ERR_PARAM;
    } else {
        WindowExtreme extreme(width, height, rx, ry, true);
        if (!extreme.Ok()) {
            QX_LOGE("malloc memory error!");
            ret = QX_ERR_ALLOC;
        } else {
            const uint8_t v = static_cast<uint8_t>(value);
            const uint8x16_t vv = vdupq_n_u8(v);
            auto mask = [&](int k, uint8_t* buf) {
                const unsigned char* row = plane + static_cast<size_t>(k) * stride;
                int x = 0;
                for (; x + 16 <= width; x += 16) {
                    vst1q_u8(buf + x, vceqq_u8(vld1q_u8(row + x), vv));
                }
                for (; x < width; ++x) {
                    buf[x] = row[x] == v ? 0xFF : 0;
                }
                return static_cast<const uint8_t*>(buf);
            };
            extreme.RunRows(mask, [&](int y, const uint8_t* const* rows, int n) {
                ApplyRows<false, true>(
                    plane + static_cast<size_t>(y) * stride, rows, n, width,
                    [vv](uint8x16_t o, uint8x16_t e) { return vbslq_u8(e, vv, o); },
                    [v](uint8_t o, uint8_t e) { return e != 0 ? v : o; });
            });
        }
    }
    QX_LOGD("Exit %s.", __FUNCTION__);
    return ret;
}

int FastDilation(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    constexpr int kFactor = 8;
    if (src == nullptr || dst == nullptr || width < kFactor || height < kFactor || stride < width || radius < 0) {
        QX_LOGE("invalid parameter, w:%d, h:%d, s:%d, r:%d", width, height, stride, radius);
        return QX_ERR_PARAM;
    }
    const int w = width / kFactor;
    const int h = height / kFactor;
    const int s = (w + 127) / 128 * 128;
    unsigned char* reduced = static_cast<unsigned char*>(MallocAlign(static_cast<size_t>(s) * h));
    if (reduced == nullptr) {
        QX_LOGE("Memory Allocating Error!");
        return QX_ERR_ALLOC;
    }
    MeanDownSampleU8(src, reduced, width, height, stride, s, kFactor);
    int ret = DilationSp(reduced, w, h, s, radius / kFactor + 1, radius / kFactor + 1);
    if (ret == QX_SUCCESS) {
        UpSampleU8(reduced, dst, w, h, s, stride, kFactor);
    }
    FreeAlign(reduced);
    return ret;
}
