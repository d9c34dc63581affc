/* Vector forms of the resampling rules (resize_internal.h).
 *
 * value = lerp(lerp(P[r0][i0], P[r0][i1], fx), lerp(P[r1][i0], P[r1][i1], fx), fy)
 * with lerp(a, b, f) = a (1 - f) + f b (f b rounded, then one fused
 * multiply-add). The horizontal lerps of a source row depend only on that row
 * and on the column, so they are computed once per source row, four columns
 * per vector (the samples gathered by column), and kept while the following
 * destination rows read the same row; each destination row is then one
 * vertical lerp per pixel. The column indices and fractions come from tables
 * built with the scalar rule's own expressions, so every lane computes the
 * scalar rule's value. A column the rule blends only vertically has i1 = i0
 * and fx = 0, whose lerp is P[i0] itself (integer samples only). */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

#include "imgproc/neon_lanes.h"
#include "imgproc/resize_internal.h"
#include "quilex/neon.h"
#include "quilex/runtime/memory.h"

namespace QxImgproc {

namespace {

inline float32x4_t Gather(const uint8_t* row, const int32_t* idx, int c)
{
    const uint32_t v[4] = {row[idx[0] + c], row[idx[1] + c], row[idx[2] + c], row[idx[3] + c]};
    return vcvtq_f32_s32(vreinterpretq_s32_u32(vld1q_u32(v)));
}

inline float32x4_t Gather(const uint16_t* row, const int32_t* idx, int c)
{
    const uint32_t v[4] = {row[idx[0] + c], row[idx[1] + c], row[idx[2] + c], row[idx[3] + c]};
    return vcvtq_f32_s32(vreinterpretq_s32_u32(vld1q_u32(v)));
}

inline float32x4_t Gather(const half* row, const int32_t* idx, int c)
{
    uint16_t v[4];
    for (int l = 0; l < 4; ++l) {
        std::memcpy(&v[l], &row[idx[l] + c], sizeof(uint16_t));
    }
    return QxNeon::LoadHalf4(v);
}

inline float32x4_t Lerp4(float32x4_t a, float32x4_t b, float32x4_t f, float32x4_t g)
{
    return QxNeon::Fma(vmulq_f32(f, b), a, g);
}

#if !defined(__aarch64__) && defined(__AVX2__)
/* Lerp4 on 8 lanes: the same product, then the same fused multiply-add. */
inline __m256 Lerp8(__m256 a, __m256 b, __m256 f, __m256 g)
{
    return _mm256_fmadd_ps(a, g, _mm256_mul_ps(f, b));
}
#endif

/* The weights of i0 (and of the upper row): 1 - f, as the scalar rule. */
inline float32x4_t OneMinus(float32x4_t f)
{
    return vsubq_f32(vdupq_n_f32(1.0f), f);
}

inline float LerpScalar(float a, float b, float f)
{
    return std::fma(a, 1.0f - f, f * b);
}

/* The conversions of integer values in range (a blend of samples in range
 * stays there: truncation is the whole of the scalar rule's limit and
 * truncate) and of half values (rounded to nearest even, no clamp). */
template <typename T>
T StoreScalar(float v);

template <>
uint8_t StoreScalar<uint8_t>(float v)
{
    return static_cast<uint8_t>(static_cast<int>(std::max(std::min(v, 255.0f), 0.0f)));
}

template <>
uint16_t StoreScalar<uint16_t>(float v)
{
    return static_cast<uint16_t>(static_cast<int>(std::max(std::min(v, 65535.0f), 0.0f)));
}

template <>
half StoreScalar<half>(float v)
{
    return static_cast<half>(v);
}

inline uint32x4_t Truncate(float32x4_t v)
{
    return vreinterpretq_u32_s32(QxNeon::TruncInRange(v));
}

/* Destination values of columns [0, j) from the two horizontal rows; returns
 * j (n rounded down to a whole step). */
template <typename T>
int BlendRow(const float* h0, const float* h1, float fy, T* out, int n, bool wide);

/* 8-bit values: on x86 with AVX2 (and wide) 32 per step, truncated as
 * TruncInRange does and narrowed with saturation (which the values in range
 * never reach: the same bytes as taking the low ones); then 16 per step. */
template <>
int BlendRow<uint8_t>(const float* h0, const float* h1, float fy, uint8_t* out, int n, bool wide)
{
    int j = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
    if (wide) {
        const __m256 f = _mm256_set1_ps(fy);
        const __m256 g = _mm256_set1_ps(1.0f - fy);
        /* The packs work per 128-bit lane: 4-byte blocks of q0..q3 come out
         * as q0 q1 q2 q3 from the low halves, then from the high halves. */
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (; j + 32 <= n; j += 32) {
            __m256i q[4];
            for (int k = 0; k < 4; ++k) {
                const __m256 v = Lerp8(_mm256_loadu_ps(h0 + j + 8 * k), _mm256_loadu_ps(h1 + j + 8 * k), f, g);
                q[k] = _mm256_cvttps_epi32(v);
            }
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
            QxNeon::Store32(out + j, _mm256_permutevar8x32_epi32(bytes, order));
        }
    }
#else
    (void)wide;
#endif
    const float32x4_t f = vdupq_n_f32(fy);
    const float32x4_t g = vdupq_n_f32(1.0f - fy);
    for (; j + 16 <= n; j += 16) {
        const uint32x4_t q0 = Truncate(Lerp4(vld1q_f32(h0 + j), vld1q_f32(h1 + j), f, g));
        const uint32x4_t q1 = Truncate(Lerp4(vld1q_f32(h0 + j + 4), vld1q_f32(h1 + j + 4), f, g));
        const uint32x4_t q2 = Truncate(Lerp4(vld1q_f32(h0 + j + 8), vld1q_f32(h1 + j + 8), f, g));
        const uint32x4_t q3 = Truncate(Lerp4(vld1q_f32(h0 + j + 12), vld1q_f32(h1 + j + 12), f, g));
        const uint16x8_t lo = vuzp1q_u16(vreinterpretq_u16_u32(q0), vreinterpretq_u16_u32(q1));
        const uint16x8_t hi = vuzp1q_u16(vreinterpretq_u16_u32(q2), vreinterpretq_u16_u32(q3));
        vst1q_u8(out + j, vuzp1q_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)));
    }
    return j;
}

template <>
int BlendRow<uint16_t>(const float* h0, const float* h1, float fy, uint16_t* out, int n, bool /*wide*/)
{
    const float32x4_t f = vdupq_n_f32(fy);
    const float32x4_t g = vdupq_n_f32(1.0f - fy);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const uint32x4_t a = Truncate(Lerp4(vld1q_f32(h0 + j), vld1q_f32(h1 + j), f, g));
        const uint32x4_t b = Truncate(Lerp4(vld1q_f32(h0 + j + 4), vld1q_f32(h1 + j + 4), f, g));
        vst1q_u16(out + j, vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b)));
    }
    return j;
}

template <>
int BlendRow<half>(const float* h0, const float* h1, float fy, half* out, int n, bool /*wide*/)
{
    const float32x4_t f = vdupq_n_f32(fy);
    const float32x4_t g = vdupq_n_f32(1.0f - fy);
    uint16_t* bits = reinterpret_cast<uint16_t*>(out);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        QxNeon::StoreHalf4(bits + j, Lerp4(vld1q_f32(h0 + j), vld1q_f32(h1 + j), f, g));
    }
    return j;
}

/* The table-lookup step of a plane's horizontal row: for kGroups groups of 4
 * columns, the samples i0 and i1 picked from each group's window of 16 or 32
 * bytes of the row (starting at element bases[k] of group k) by the group's
 * lookup tables, converted to single precision, and lerped into out. The
 * tables of group pairs lie together (lanes per pair: the i0 bytes of both
 * groups, then their i1 bytes), so one group's tables start at 64 (g / 2) +
 * 16 (g % 2) and a pair's 32-byte tables at 64 (g / 2). Integer samples land
 * in 32-bit lanes, half samples in the low four 16-bit lanes of 16 bytes. */
template <typename B>
B* GroupLanes(B* lanes, int g)
{
    return lanes + 64 * (g >> 1) + 16 * (g & 1);
}

template <typename T>
float32x4_t Samples(uint8x16_t v)
{
    if constexpr (std::is_same<T, half>::value) {
        return QxNeon::HalfBitsToFloat4(vget_low_u16(vreinterpretq_u16_u8(v)));
    } else {
        return vcvtq_f32_s32(vreinterpretq_s32_u8(v));
    }
}

/* One group in 128-bit NEON vectors. */
struct NarrowStep {
    static constexpr int kGroups = 1;
    static constexpr int kAhead = 0;
    struct Tables {
        uint8x16_t a, b;
        float32x4_t f, g;
    };
    static Tables Load(const uint8_t* lanes, const float* fx)
    {
        const float32x4_t f = vld1q_f32(fx);
        return {vld1q_u8(lanes), vld1q_u8(lanes + 32), f, OneMinus(f)};
    }
    template <typename T>
    static void Run(const uint8_t* row, const int32_t* bases, const Tables& t, int window, float* out)
    {
        const uint8_t* w = row + static_cast<intptr_t>(bases[0]) * static_cast<intptr_t>(sizeof(T));
        uint8x16_t a;
        uint8x16_t b;
        if (window == 16) {
            const uint8x16_t v = vld1q_u8(w);
            a = QxNeon::Lookup16(v, t.a);
            b = QxNeon::Lookup16(v, t.b);
        } else {
            uint8x16x2_t v;
            v.val[0] = vld1q_u8(w);
            v.val[1] = vld1q_u8(w + 16);
            a = QxNeon::Lookup32(v, t.a);
            b = QxNeon::Lookup32(v, t.b);
        }
        vst1q_f32(out, Lerp4(Samples<T>(a), Samples<T>(b), t.f, t.g));
    }
};

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: a pair of groups in 256-bit registers, group g in the low
 * 128-bit lane and g + 1 in the high one (the byte shuffles work per lane):
 * per lane the same lookups as Lookup16 and Lookup32. */
struct WideStep {
    static constexpr int kGroups = 2;
    /* A single plane's row is read faster than the hardware brings it in:
     * each step fetches the row 512 bytes ahead of its window. */
    static constexpr int kAhead = 512;
    struct Tables {
        __m256i a, b;
        __m256 f, g;
    };
    static Tables Load(const uint8_t* lanes, const float* fx)
    {
        const __m256 f = _mm256_loadu_ps(fx);
        return {_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)),
                _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes + 32)), f,
                _mm256_sub_ps(_mm256_set1_ps(1.0f), f)};
    }
    static __m256i Windows(const uint8_t* lo, const uint8_t* hi)
    {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
    }
    /* Bytes 16-31 of a 32-byte window where bit 4 of the index is set. */
    static __m256i Lookup32(__m256i first, __m256i second, __m256i idx)
    {
        return _mm256_blendv_epi8(_mm256_shuffle_epi8(first, idx), _mm256_shuffle_epi8(second, idx),
                                  _mm256_slli_epi32(idx, 3));
    }
    template <typename T>
    static __m256 Samples(__m256i v)
    {
        if constexpr (std::is_same<T, half>::value) {
            /* The low 8 bytes of each lane, side by side. */
            return _mm256_cvtph_ps(_mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)));
        } else {
            return _mm256_cvtepi32_ps(v);
        }
    }
    template <typename T>
    static void Run(const uint8_t* row, const int32_t* bases, const Tables& t, int window, float* out)
    {
        const intptr_t e = static_cast<intptr_t>(sizeof(T));
        const uint8_t* w0 = row + static_cast<intptr_t>(bases[0]) * e;
        const uint8_t* w1 = row + static_cast<intptr_t>(bases[1]) * e;
        __m256i a;
        __m256i b;
        if (window == 16) {
            const __m256i v = Windows(w0, w1);
            a = _mm256_shuffle_epi8(v, t.a);
            b = _mm256_shuffle_epi8(v, t.b);
        } else {
            const __m256i first = Windows(w0, w1);
            const __m256i second = Windows(w0 + 16, w1 + 16);
            a = Lookup32(first, second, t.a);
            b = Lookup32(first, second, t.b);
        }
        _mm256_storeu_ps(out, Lerp8(Samples<T>(a), Samples<T>(b), t.f, t.g));
    }
};
#else
using WideStep = NarrowStep; /* wide does nothing here */
#endif

/* Column tables, horizontal rows of two source rows (cached by row) and
 * channel rows for interleaving, in one allocation. */
template <typename T>
class Engine {
public:
    /* wide: the 256-bit steps on x86 with AVX2 (elsewhere it does nothing). */
    Engine(const T* src, int sw, int ss, int dw, int ch, bool wide)
        : src_(src), rowElems_(static_cast<intptr_t>(ss) * ch), sw_(sw), dw_(dw), ch_(ch), wide_(wide)
    {
        pad_ = ((dw + 15) & ~15) + 16;
        const size_t p = static_cast<size_t>(pad_);
        const size_t groups = p / 4;
        const size_t bytes = p * (2 * sizeof(int32_t) + sizeof(float)) + 2 * p * ch * sizeof(float) +
                             (ch > 1 ? p * ch * sizeof(T) : 0) + groups * (sizeof(int32_t) + 32) + 64 +
                             (ch > 1 ? (static_cast<size_t>(sw) + 16) * ch * sizeof(T) : 0);
        mem_ = static_cast<uint8_t*>(MallocAlign(bytes));
        if (mem_ == nullptr) {
            return;
        }
        i0 = reinterpret_cast<int32_t*>(mem_);
        i1 = i0 + p;
        fx = reinterpret_cast<float*>(i1 + p);
        h_[0] = fx + p;
        h_[1] = h_[0] + p * ch;
        chan_ = reinterpret_cast<T*>(h_[1] + p * ch);
        uint8_t* t = reinterpret_cast<uint8_t*>(chan_) + (ch > 1 ? p * ch * sizeof(T) : 0);
        t += (64 - reinterpret_cast<uintptr_t>(t) % 64) % 64;
        lanes_ = t;
        base_ = reinterpret_cast<int32_t*>(t + groups * 32);
        planes_ = reinterpret_cast<T*>(base_ + groups);
    }
    ~Engine() { FreeAlign(mem_); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool Ok() const { return mem_ != nullptr; }

    /* Sets column j (j < dw): pixel indices and fraction. */
    void Column(int j, int a, int b, float f)
    {
        i0[j] = a;
        i1[j] = b;
        fx[j] = f;
    }

    /* Pads the tables past dw with copies of the last column, and prepares
     * the gathers of single planes from source rows of sw elements: each
     * group of 4 columns reads a window of 16 or 32 bytes of the row and
     * picks its samples with a table lookup, when every group's samples
     * fit such a window. */
    void FinishColumns(int sw)
    {
        for (int j = dw_; j < pad_; ++j) {
            i0[j] = i0[dw_ - 1];
            i1[j] = i1[dw_ - 1];
            fx[j] = 0.0f;
        }
        window_ = 0;
        const int e = static_cast<int>(sizeof(T));
        int span = 0;
        for (int g = 0; g < pad_ / 4; ++g) {
            const int lo = *std::min_element(i0 + 4 * g, i0 + 4 * g + 4);
            const int hi = *std::max_element(i1 + 4 * g, i1 + 4 * g + 4);
            span = std::max(span, hi - lo + 1);
        }
        const int window = span * e <= 16 ? 16 : (span * e <= 32 ? 32 : 0);
        if (window == 0 || sw * e < window) {
            return;
        }
        const int elems = window / e;
        for (int g = 0; g < pad_ / 4; ++g) {
            const int lo = *std::min_element(i0 + 4 * g, i0 + 4 * g + 4);
            const int base = std::min(lo, sw - elems);
            base_[g] = base;
            uint8_t* a = GroupLanes(lanes_, g);
            uint8_t* b = a + 32;
            std::memset(a, 0xFF, 16);
            std::memset(b, 0xFF, 16);
            for (int l = 0; l < 4; ++l) {
                const int k0 = i0[4 * g + l] - base;
                const int k1 = i1[4 * g + l] - base;
                const int at = std::is_same<T, half>::value ? 2 * l : 4 * l;
                for (int byte = 0; byte < e; ++byte) {
                    a[at + byte] = static_cast<uint8_t>(k0 * e + byte);
                    b[at + byte] = static_cast<uint8_t>(k1 * e + byte);
                }
            }
        }
        window_ = window;
    }

    /* Destination row out (dw pixels of ch elements) from source rows r0, r1. */
    void Row(int r0, int r1, float fy, T* out)
    {
        int s0 = Find(r0);
        int s1 = Find(r1);
        if (s0 < 0) {
            s0 = s1 == 0 ? 1 : 0;
            Compute(s0, r0);
        }
        if (s1 < 0) {
            s1 = s0 == 0 ? 1 : 0;
            Compute(s1, r1);
        }
        for (int c = 0; c < ch_; ++c) {
            const float* h0 = h_[s0] + static_cast<size_t>(c) * pad_;
            const float* h1 = h_[s1] + static_cast<size_t>(c) * pad_;
            T* target = ch_ == 1 ? out : chan_ + static_cast<size_t>(c) * pad_;
            int j = BlendRow<T>(h0, h1, fy, target, dw_, wide_);
            for (; j < dw_; ++j) {
                target[j] = StoreScalar<T>(LerpScalar(h0[j], h1[j], fy));
            }
        }
        if (ch_ > 1) {
            Interleave(out);
        }
    }

    int32_t* i0 = nullptr;
    int32_t* i1 = nullptr;
    float* fx = nullptr; /* weights of i1; those of i0 are 1 - fx */

private:
    int Find(int r) const { return row_[0] == r ? 0 : (row_[1] == r ? 1 : -1); }

    void Compute(int slot, int r)
    {
        const T* row = src_ + r * rowElems_;
        if (window_ != 0) {
            /* Interleaved channels are split first: the lookups read planes. */
            const T* planes[3] = {row, nullptr, nullptr};
            if (ch_ == 3) {
                Split3(row);
                for (int c = 0; c < 3; ++c) {
                    planes[c] = planes_ + static_cast<size_t>(c) * (sw_ + 16);
                }
            }
            /* Three-channel rows: the next two rows are fetched while the
             * lookups compute (the rows that follow are most often the next
             * needed; prefetches never fault, past the image too). A single
             * plane's lookups are slower with it; the wide step fetches the
             * plane's row a little ahead of its windows instead. */
            const size_t rowBytes = static_cast<size_t>(rowElems_) * sizeof(T);
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + rowBytes;
            if (wide_ && ch_ == 3) {
                Lookups<3, WideStep>(planes, h_[slot], ahead, 2 * rowBytes);
            } else if (wide_) {
                Lookups<1, WideStep>(planes, h_[slot], ahead, 2 * rowBytes);
            } else if (ch_ == 3) {
                Lookups<3, NarrowStep>(planes, h_[slot], ahead, 2 * rowBytes);
            } else {
                Lookups<1, NarrowStep>(planes, h_[slot], ahead, 2 * rowBytes);
            }
            row_[slot] = r;
            return;
        }
        const int32_t* ia = i0;
        const int32_t* ib = i1;
        const float* fxs = fx;
        const int pad = pad_;
        const int ch = ch_;
        for (int c = 0; c < ch; ++c) {
            float* h = h_[slot] + static_cast<size_t>(c) * pad;
            for (int j = 0; j < pad; j += 4) {
                int32_t ea[4];
                int32_t eb[4];
                for (int l = 0; l < 4; ++l) {
                    ea[l] = ia[j + l] * ch;
                    eb[l] = ib[j + l] * ch;
                }
                const float32x4_t a = Gather(row, ea, c);
                const float32x4_t b = Gather(row, eb, c);
                const float32x4_t f = vld1q_f32(fxs + j);
                vst1q_f32(h + j, Lerp4(a, b, f, OneMinus(f)));
            }
        }
        row_[slot] = r;
    }

    /* The horizontal rows of kCh planes through the table lookups, into h,
     * h + pad, ...: the tables of Step's groups of columns loaded once for
     * all (pad is a whole number of both steps). */
    template <int kCh, typename Step>
    void Lookups(const T* const* rows, float* h, uintptr_t ahead, size_t aheadBytes) const
    {
        /* Locals: h could alias the tables for all the compiler knows. */
        const uint8_t* planes[kCh];
        for (int c = 0; c < kCh; ++c) {
            planes[c] = reinterpret_cast<const uint8_t*>(rows[c]);
        }
        const uint8_t* lanes = lanes_;
        const int32_t* bases = base_;
        const float* fxs = fx;
        const int pad = pad_;
        const int window = window_;
        for (int j = 0, g = 0; j < pad; j += 4 * Step::kGroups, g += Step::kGroups) {
            const typename Step::Tables t = Step::Load(GroupLanes(lanes, g), fxs + j);
            /* Two lines of the rows ahead per group. */
            const size_t line = static_cast<size_t>(g) * 128;
            if (kCh == 3 && line < aheadBytes) {
                for (int k = 0; k < 2 * Step::kGroups; ++k) {
                    __builtin_prefetch(reinterpret_cast<const void*>(ahead + line + 64 * k));
                }
            }
            if (kCh == 1 && Step::kAhead > 0) {
                __builtin_prefetch(planes[0] + static_cast<intptr_t>(bases[g]) * static_cast<intptr_t>(sizeof(T)) +
                                   Step::kAhead);
            }
#pragma GCC unroll 3
            for (int c = 0; c < kCh; ++c) {
                Step::template Run<T>(planes[c], bases + g, t, window, h + static_cast<size_t>(c) * pad + j);
            }
        }
    }

    /* Three planar rows of sw elements from an interleaved row. */
    void Split3(const T* row)
    {
        const uint16_t* in = reinterpret_cast<const uint16_t*>(row);
        uint16_t* p0 = reinterpret_cast<uint16_t*>(planes_);
        uint16_t* p1 = p0 + sw_ + 16;
        uint16_t* p2 = p1 + sw_ + 16;
        QxNeon::SplitRow3(channels3_, in, p0, p1, p2, sw_);
    }

    void Interleave(T* out)
    {
        const uint16_t* p0 = reinterpret_cast<const uint16_t*>(chan_);
        const uint16_t* p1 = p0 + pad_;
        const uint16_t* p2 = p1 + pad_;
        QxNeon::InterleaveRow3(channels3_, p0, p1, p2, reinterpret_cast<uint16_t*>(out), dw_);
    }

    const T* src_;
    intptr_t rowElems_;
    int sw_;
    int dw_;
    int ch_;
    bool wide_;
    int pad_ = 0;
    uint8_t* mem_ = nullptr;
    float* h_[2] = {nullptr, nullptr};
    int row_[2] = {-1, -1};
    T* chan_ = nullptr;
    uint8_t* lanes_ = nullptr; /* lookup bytes per pair of groups of 4 columns (GroupLanes) */
    int32_t* base_ = nullptr;  /* per group: the element the window starts at */
    int window_ = 0;           /* 16 or 32 bytes; 0: gathers lane by lane */
    T* planes_ = nullptr;      /* split rows of interleaved channels */
    const QxNeon::Channels3Tables channels3_; /* lane tables of the interleaved moves */
};

} // namespace

template <typename T>
bool ResizeEdgeSplitNeon(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, bool centre,
                         bool wide)
{
    Engine<T> e(src, sw, ss, dw, 1, wide);
    if (!e.Ok()) {
        return false;
    }
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    const float maxU = static_cast<float>(sw - 1);
    const float maxV = static_cast<float>(sh - 1);
    auto map = [centre](int k, float scale, float limit) {
        if (!centre) {
            return static_cast<float>(k) * scale;
        }
        float u = (static_cast<float>(k) + 0.5f) * scale - 0.5f;
        u = std::max(u, 0.0f);
        return std::min(u, limit);
    };
    for (int j = 0; j + 1 < dw; ++j) {
        const float u = map(j, sx, maxU);
        const int iu = static_cast<int>(u);
        const int x0 = std::min(iu, sw - 2);
        e.Column(j, x0, x0 + 1, u - static_cast<float>(iu));
    }
    const int last = static_cast<int>(map(dw - 1, sx, maxU));
    e.Column(dw - 1, last, last, 0.0f);
    e.FinishColumns(sw);
    for (int i = 0; i + 1 < dh; ++i) {
        const float v = map(i, sy, maxV);
        const int iv = static_cast<int>(v);
        const int y0 = std::min(iv, sh - 2);
        e.Row(y0, y0 + 1, v - static_cast<float>(iv), dst + static_cast<intptr_t>(i) * ds);
    }
    EdgeSplitLastRow(src, dst, sw, sh, ss, dw, dh, ds, centre);
    return true;
}

template <typename T>
bool ResizeSaturatingNeon(const T* src, T* dst, int sw, int sh, int ss, int dw, int dh, int ds, float offset, int ch,
                          bool wide)
{
    Engine<T> e(src, sw, ss, dw, ch, wide);
    if (!e.Ok()) {
        return false;
    }
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    const float maxU = static_cast<float>(sw - 1);
    const float maxV = static_cast<float>(sh - 1);
    for (int j = 0; j < dw; ++j) {
        const float u = std::min(std::max(static_cast<float>(j) * sx - offset, 0.0f), maxU);
        const int x0 = std::min(static_cast<int>(u), sw - 2);
        e.Column(j, x0, x0 + 1, std::min(u - static_cast<float>(x0), 1.0f));
    }
    e.FinishColumns(sw);
    for (int i = 0; i < dh; ++i) {
        const float v = std::min(std::max(static_cast<float>(i) * sy - offset, 0.0f), maxV);
        const int y0 = std::min(static_cast<int>(v), sh - 2);
        e.Row(y0, y0 + 1, std::min(v - static_cast<float>(y0), 1.0f),
              dst + static_cast<intptr_t>(i) * ds * ch);
    }
    return true;
}

bool ResizeFourCaseNeon(const uint16_t* src, uint16_t* dst, int sw, int sh, int ss, int dw, int dh, int ds, int ch,
                        bool wide)
{
    Engine<uint16_t> e(src, sw, ss, dw, ch, wide);
    if (!e.Ok()) {
        return false;
    }
    const float sx = static_cast<float>(sw) / static_cast<float>(dw);
    const float sy = static_cast<float>(sh) / static_cast<float>(dh);
    /* Rows inside the source (iy < sh - 1): columns inside blend both ways,
     * columns at or past the last one only vertically there, the last
     * column vertically at (int)(sx (dw - 1)). */
    for (int j = 0; j + 1 < dw; ++j) {
        const float u = static_cast<float>(j) * sx;
        const int ix = static_cast<int>(u);
        if (ix < sw - 1) {
            e.Column(j, ix, ix + 1, u - static_cast<float>(ix));
        } else {
            e.Column(j, sw - 1, sw - 1, 0.0f);
        }
    }
    const int lastX = static_cast<int>(sx * static_cast<float>(dw - 1));
    e.Column(dw - 1, lastX, lastX, 0.0f);
    e.FinishColumns(sw);
    for (int i = 0; i < dh; ++i) {
        const float v = static_cast<float>(i) * sy;
        const int iy = static_cast<int>(v);
        if (i == dh - 1 || iy >= sh - 1) {
            for (int c = 0; c < ch; ++c) {
                FourCaseRow(src + c, dst + c, sw, sh, ss, dw, dh, ds, ch, i);
            }
            continue;
        }
        e.Row(iy, iy + 1, v - static_cast<float>(iy), dst + static_cast<intptr_t>(i) * ds * ch);
    }
    return true;
}

template bool ResizeEdgeSplitNeon<uint8_t>(const uint8_t*, uint8_t*, int, int, int, int, int, int, bool, bool);
template bool ResizeEdgeSplitNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int, int, bool, bool);
template bool ResizeSaturatingNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int, int, int, int, float, int,
                                             bool);
template bool ResizeSaturatingNeon<half>(const half*, half*, int, int, int, int, int, int, float, int, bool);

} // namespace QxImgproc
