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

#include "imgproc/neon_lanes.h"
#include "imgproc/window_extreme.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/neon.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#define QX_MORPH_WIDE 1
#include <immintrin.h>
#else
#define QX_MORPH_WIDE 0
#endif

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

/* out[x] = rule(orig[x], ext[x]) over a row. A rule maps (orig, ext) to the
 * result in three forms giving the same bytes: one byte, 16 bytes (NEON) and,
 * on x86 with AVX2, 32 bytes. */

#if QX_MORPH_WIDE
using QxNeon::Load32;
using QxNeon::Store32;

/* The non-zero bytes of v. */
inline int NonZeroCount(__m256i v)
{
    const unsigned zero = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    return 32 - __builtin_popcount(zero);
}
#endif

/* The rule over a row whose window extremes are the extremes of kN rows,
 * taken as they are used (kN = 1: the extremes themselves): 32 pixels per
 * step where AVX2 is there, then 16, then the tail one by one. With kCount,
 * returns the number of non-zero results. */
template <bool kCount, bool kMax, int kN, typename Rule>
int ApplyRowsN(unsigned char* row, const uint8_t* const* rows, int width, Rule rule)
{
    const uint8_t* r[kN];
    for (int i = 0; i < kN; ++i) {
        r[i] = rows[i];
    }
    int n = 0;
    int x = 0;
#if QX_MORPH_WIDE
    for (; x + 32 <= width; x += 32) {
        __m256i e = Load32(r[0] + x);
#pragma GCC unroll 8
        for (int i = 1; i < kN; ++i) {
            e = kMax ? _mm256_max_epu8(e, Load32(r[i] + x)) : _mm256_min_epu8(e, Load32(r[i] + x));
        }
        const __m256i v = rule(Load32(row + x), e);
        Store32(row + x, v);
        if (kCount) {
            n += NonZeroCount(v);
        }
    }
#endif
    auto extV = [&r](int at) {
        uint8x16_t e = vld1q_u8(r[0] + at);
#pragma GCC unroll 8
        for (int i = 1; i < kN; ++i) {
            e = kMax ? vmaxq_u8(e, vld1q_u8(r[i] + at)) : vminq_u8(e, vld1q_u8(r[i] + at));
        }
        return e;
    };
    while (x + 16 <= width) {
        /* At most 255 steps per byte counter. */
        uint8x16_t acc = vdupq_n_u8(0);
        for (int steps = 0; steps < 255 && x + 16 <= width; ++steps, x += 16) {
            const uint8x16_t v = rule(vld1q_u8(row + x), extV(x));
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
        row[x] = rule(static_cast<uint8_t>(row[x]), e);
        n += kCount && row[x] != 0;
    }
    return n;
}

template <bool kCount, bool kMax, typename Rule>
int ApplyRows(unsigned char* row, const uint8_t* const* rows, int n, int width, Rule rule)
{
    static_assert(WindowExtreme::kDirectRows == 7, "one case per row count");
    switch (n) {
        case 1: return ApplyRowsN<kCount, kMax, 1>(row, rows, width, rule);
        case 2: return ApplyRowsN<kCount, kMax, 2>(row, rows, width, rule);
        case 3: return ApplyRowsN<kCount, kMax, 3>(row, rows, width, rule);
        case 4: return ApplyRowsN<kCount, kMax, 4>(row, rows, width, rule);
        case 5: return ApplyRowsN<kCount, kMax, 5>(row, rows, width, rule);
        case 6: return ApplyRowsN<kCount, kMax, 6>(row, rows, width, rule);
        default: return ApplyRowsN<kCount, kMax, 7>(row, rows, width, rule);
    }
}

/* The frame of every form: checks, the window extreme of the plane, the rule
 * applied to each row in place; *count (with kCount) the non-zero results. */
template <bool kCount, typename Rule>
int Morph(const char* func, unsigned char* plane, int width, int height, int stride, int rx, int ry, bool isMax,
          Rule rule, int* count)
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
        n += isMax ? ApplyRows<kCount, true>(row, rows, k, width, rule)
                   : ApplyRows<kCount, false>(row, rows, k, width, rule);
    });
    if (count != nullptr) {
        *count = n;
    }
    return QX_SUCCESS;
}

/* 0xFF where v is not 0. */
inline uint8x16_t NonZero(uint8x16_t v)
{
    return vtstq_u8(v, v);
}

#if QX_MORPH_WIDE
inline __m256i NonZero(__m256i v)
{
    return _mm256_xor_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
}
#endif

/* The rules, each in its three forms. */

/* Dilation to 255: set where the window has a set pixel. */
struct SetWhereAnyRule {
    uint8_t operator()(uint8_t, uint8_t e) const { return static_cast<uint8_t>(e != 0 ? 255 : 0); }
    uint8x16_t operator()(uint8x16_t, uint8x16_t e) const { return NonZero(e); }
#if QX_MORPH_WIDE
    __m256i operator()(__m256i, __m256i e) const { return NonZero(e); }
#endif
};

/* Set pixels kept, clear ones set to 255 where the window has a set pixel. */
struct KeepOrSetRule {
    uint8_t operator()(uint8_t o, uint8_t e) const { return static_cast<uint8_t>(o != 0 ? o : (e != 0 ? 255 : 0)); }
    uint8x16_t operator()(uint8x16_t o, uint8x16_t e) const { return vbslq_u8(NonZero(o), o, NonZero(e)); }
#if QX_MORPH_WIDE
    /* o where o is set, else 0xFF or 0 from e. */
    __m256i operator()(__m256i o, __m256i e) const { return _mm256_blendv_epi8(NonZero(e), o, NonZero(o)); }
#endif
};

/* Erosion: pixels kept only where the window has no clear pixel. */
struct KeepWhereAllRule {
    uint8_t operator()(uint8_t o, uint8_t e) const { return static_cast<uint8_t>(e != 0 ? o : 0); }
    uint8x16_t operator()(uint8x16_t o, uint8x16_t e) const { return vandq_u8(o, NonZero(e)); }
#if QX_MORPH_WIDE
    __m256i operator()(__m256i o, __m256i e) const
    {
        return _mm256_andnot_si256(_mm256_cmpeq_epi8(e, _mm256_setzero_si256()), o);
    }
#endif
};

/* The value dilation: value where the window of the mask (0xFF where a
 * pixel equals the value, else 0) is set, else the pixel. */
struct ValueWhereMaskRule {
    uint8_t v;
    uint8_t operator()(uint8_t o, uint8_t e) const { return e != 0 ? v : o; }
    uint8x16_t operator()(uint8x16_t o, uint8x16_t e) const { return vbslq_u8(e, vdupq_n_u8(v), o); }
#if QX_MORPH_WIDE
    __m256i operator()(__m256i o, __m256i e) const
    {
        return _mm256_blendv_epi8(o, _mm256_set1_epi8(static_cast<char>(v)), e);
    }
#endif
};

}  // namespace

int DilationSp(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return Morph<false>(__FUNCTION__, plane, width, height, stride, rx, ry, true, SetWhereAnyRule{}, nullptr);
}

int Dilation(unsigned char* plane, int width, int height, int stride, int rx, int ry, int* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    /* Every pixel the rule leaves non-zero counts. */
    return Morph<true>(__FUNCTION__, plane, width, height, stride, rx, ry, true, KeepOrSetRule{}, count);
}

int ErosionStride(unsigned char* plane, int width, int height, int stride, int rx, int ry)
{
    return Morph<false>(__FUNCTION__, plane, width, height, stride, rx, ry, false, KeepWhereAllRule{}, nullptr);
}

int Erosion(unsigned char* plane, int width, int height, int rx, int ry)
{
    return Morph<false>(__FUNCTION__, plane, width, height, width, rx, ry, false, KeepWhereAllRule{}, nullptr);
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
            auto mask = [&](int k, uint8_t* buf) {
                const unsigned char* row = plane + static_cast<size_t>(k) * stride;
                int x = 0;
#if QX_MORPH_WIDE
                const __m256i wv = _mm256_set1_epi8(static_cast<char>(v));
                for (; x + 32 <= width; x += 32) {
                    Store32(buf + x, _mm256_cmpeq_epi8(Load32(row + x), wv));
                }
#endif
                const uint8x16_t vv = vdupq_n_u8(v);
                for (; x + 16 <= width; x += 16) {
                    vst1q_u8(buf + x, vceqq_u8(vld1q_u8(row + x), vv));
                }
                for (; x < width; ++x) {
                    buf[x] = row[x] == v ? 0xFF : 0;
                }
                return static_cast<const uint8_t*>(buf);
            };
            extreme.RunRows(mask, [&](int y, const uint8_t* const* rows, int n) {
                ApplyRows<false, true>(plane + static_cast<size_t>(y) * stride, rows, n, width,
                                       ValueWhereMaskRule{v});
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
