/* Row kernels and ring of the streamed window extreme (window_extreme.h). */
#include "imgproc/window_extreme.h"

#include <cstddef>
#include <cstring>

#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif
#include "quilex/runtime/memory.h"

namespace QxImgproc {

namespace {

template <bool kMax>
inline uint8x16_t Ext(uint8x16_t a, uint8x16_t b)
{
    return kMax ? vmaxq_u8(a, b) : vminq_u8(a, b);
}

/* The vectors at from, from + 16, ... below to, and one ending at to when
 * to - from is not a multiple of 16 (to - from >= 16 then). */
template <typename F>
inline void Vectors(int from, int to, F f)
{
    int x = from;
    for (; x + 16 <= to; x += 16) {
        f(x);
    }
    if (x < to) {
        f(to - 16);
    }
}

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: the column extremes 32 bytes at a time (the same bytes as
 * the 16-byte lanes); returns where the 16-byte vectors take over. */
template <bool kMax>
inline __m256i Ext32(__m256i a, __m256i b)
{
    return kMax ? _mm256_max_epu8(a, b) : _mm256_min_epu8(a, b);
}

using QxNeon::Load32;
using QxNeon::Store32;

template <bool kMax, int kRows>
int OfRows32(const uint8_t* const* r, uint8_t* out, int from, int to)
{
    int x = from;
    for (; x + 32 <= to; x += 32) {
        __m256i v = Load32(r[0] + x);
#pragma GCC unroll 8
        for (int i = 1; i < kRows; ++i) {
            v = Ext32<kMax>(v, Load32(r[i] + x));
        }
        Store32(out + x, v);
    }
    /* Less than 32 bytes left: one 16-byte vector more at most, and the
     * last one overlapping (at least 16 bytes were done or remain). */
    return x == to || to - x >= 16 || x == from ? x : to - 16;
}
#endif

template <bool kMax>
void OfTwo(const uint8_t* a, const uint8_t* b, uint8_t* out, int from, int to)
{
#if !defined(__aarch64__) && defined(__AVX2__)
    const uint8_t* r[2] = {a, b};
    from = OfRows32<kMax, 2>(r, out, from, to);
    if (from >= to) {
        return;
    }
#endif
    Vectors(from, to, [a, b, out](int x) { vst1q_u8(out + x, Ext<kMax>(vld1q_u8(a + x), vld1q_u8(b + x))); });
}

template <bool kMax, int kRows>
void OfRows(const uint8_t* const* rows, uint8_t* out, int from, int to)
{
    /* The row pointers in locals: out could alias the pointer array for all
     * the compiler knows. */
    const uint8_t* r[kRows];
    for (int i = 0; i < kRows; ++i) {
        r[i] = rows[i];
    }
#if !defined(__aarch64__) && defined(__AVX2__)
    from = OfRows32<kMax, kRows>(r, out, from, to);
    if (from >= to) {
        return;
    }
#endif
    Vectors(from, to, [&r, out](int x) {
        uint8x16_t v = vld1q_u8(r[0] + x);
#pragma GCC unroll 8
        for (int i = 1; i < kRows; ++i) {
            v = Ext<kMax>(v, vld1q_u8(r[i] + x));
        }
        vst1q_u8(out + x, v);
    });
}

template <bool kMax>
void OfRowsAny(const uint8_t* const* rows, int n, uint8_t* out, int from, int to)
{
    switch (n) {
        case 1: std::memcpy(out + from, rows[0] + from, static_cast<size_t>(to - from)); break;
        case 2: OfRows<kMax, 2>(rows, out, from, to); break;
        case 3: OfRows<kMax, 3>(rows, out, from, to); break;
        case 4: OfRows<kMax, 4>(rows, out, from, to); break;
        case 5: OfRows<kMax, 5>(rows, out, from, to); break;
        case 6: OfRows<kMax, 6>(rows, out, from, to); break;
        case 7: OfRows<kMax, 7>(rows, out, from, to); break;
        default:
            OfRows<kMax, 7>(rows, out, from, to);
            for (int r = 7; r < n; ++r) {
                OfTwo<kMax>(out, rows[r], out, from, to);
            }
            break;
    }
}

template <bool kMax, int kTaps>
void AlongRow(const uint8_t* in, uint8_t* out, int len)
{
    for (int x = 0; x < len; x += 16) {
        uint8x16_t v = vld1q_u8(in + x);
#pragma GCC unroll 8
        for (int t = 1; t < kTaps; ++t) {
            v = Ext<kMax>(v, vld1q_u8(in + x + t));
        }
        vst1q_u8(out + x, v);
    }
}

/* Lanes n .. n + 15 of the 32 lanes a, b (0 <= n <= 16). */
template <int kN>
inline uint8x16_t Shifted(uint8x16_t a, uint8x16_t b)
{
    if constexpr (kN == 0) {
        (void)b;
        return a;
    } else if constexpr (kN == 16) {
        (void)a;
        return b;
    } else {
        return vextq_u8(a, b, kN);
    }
}

/* Levels of the doubling ladder below kTaps: extremes of 2, 4, ... 2^L
 * neighbours, 2^L <= kTaps. */
constexpr int LadderLevels(int taps)
{
    int l = 0;
    while ((2 << l) <= taps) {
        ++l;
    }
    return l;
}

/* The doubling ladder in registers, streamed along the row: level j + 1 of
 * vector k is the extreme of level j at k and level j shifted by 2^j lanes
 * (from vectors k and k + 1), and the output of vector k the extreme of the
 * top level at k and shifted by kTaps - 2^L. Each level runs one vector
 * behind the level below, so every vector costs one load, L + 1 lane shifts
 * and L + 1 extremes, whatever the taps. Reads in[0 .. len + 16 L + 15]
 * (len a multiple of 16). */
template <bool kMax, int kTaps>
void AlongRowInRegisters(const uint8_t* in, uint8_t* out, int len)
{
    constexpr int kL = LadderLevels(kTaps);
    static_assert(kL >= 1 && kL <= 4, "one to four levels");
    constexpr int kFar = kTaps - (1 << kL);
    /* sJ: level J of the vector L - J ahead of the next output (unused
     * levels stay 0). */
    uint8x16_t s0 = vdupq_n_u8(0);
    uint8x16_t s1 = s0;
    uint8x16_t s2 = s0;
    uint8x16_t s3 = s0;
    uint8x16_t s4 = s0;
    /* One step: the levels of the next vectors, the output of vector k. */
    auto step = [&](int k) __attribute__((always_inline)) {
        const uint8x16_t n0 = vld1q_u8(in + 16 * (k + kL + 1));
        const uint8x16_t n1 = Ext<kMax>(s0, Shifted<1>(s0, n0));
        uint8x16_t n2 = n1;
        uint8x16_t n3 = n1;
        uint8x16_t n4 = n1;
        if constexpr (kL >= 2) {
            n2 = Ext<kMax>(s1, Shifted<2>(s1, n1));
        }
        if constexpr (kL >= 3) {
            n3 = Ext<kMax>(s2, Shifted<4>(s2, n2));
        }
        if constexpr (kL >= 4) {
            n4 = Ext<kMax>(s3, Shifted<8>(s3, n3));
        }
        const uint8x16_t top = kL == 1 ? s1 : kL == 2 ? s2 : kL == 3 ? s3 : s4;
        const uint8x16_t next = kL == 1 ? n1 : kL == 2 ? n2 : kL == 3 ? n3 : n4;
        const uint8x16_t o = Ext<kMax>(top, Shifted<kFar>(top, next));
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = n4;
        return o;
    };
    /* The first L + 1 steps fill the levels (their outputs lie before in). */
    for (int k = -(kL + 1); k < 0; ++k) {
        (void)step(k);
    }
    for (int k = 0; 16 * k < len; ++k) {
        vst1q_u8(out + 16 * k, step(k));
    }
}

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: 3, 5 or 7 taps 32 bytes at a time from shifted loads,
 * over the whole vectors of 32 below len (reading no further than the
 * 16-byte kernels); returns the bytes done. */
template <bool kMax, int kTaps>
int AlongRow32(const uint8_t* in, uint8_t* out, int len)
{
    int x = 0;
    for (; x + 32 <= len; x += 32) {
        __m256i v = Load32(in + x);
#pragma GCC unroll 8
        for (int t = 1; t < kTaps; ++t) {
            v = Ext32<kMax>(v, Load32(in + x + t));
        }
        Store32(out + x, v);
    }
    return x;
}
#endif

template <bool kMax>
void AlongRowAny(const uint8_t* in, uint8_t* out, int len, int taps, bool wide)
{
#if !defined(__aarch64__) && defined(__AVX2__)
    if (wide && (taps == 3 || taps == 5 || taps == 7)) {
        const int done = taps == 3   ? AlongRow32<kMax, 3>(in, out, len)
                         : taps == 5 ? AlongRow32<kMax, 5>(in, out, len)
                                     : AlongRow32<kMax, 7>(in, out, len);
        in += done;
        out += done;
        len -= done;
        if (len == 0) {
            return;
        }
    }
#else
    (void)wide;
#endif
    switch (taps) {
        case 1: std::memcpy(out, in, static_cast<size_t>(len)); break;
        case 3: AlongRow<kMax, 3>(in, out, len); break;
        case 5: AlongRowInRegisters<kMax, 5>(in, out, len); break;
        case 7: AlongRowInRegisters<kMax, 7>(in, out, len); break;
        case 9: AlongRowInRegisters<kMax, 9>(in, out, len); break;
        case 11: AlongRowInRegisters<kMax, 11>(in, out, len); break;
        case 13: AlongRowInRegisters<kMax, 13>(in, out, len); break;
        case 15: AlongRowInRegisters<kMax, 15>(in, out, len); break;
        case 17: AlongRowInRegisters<kMax, 17>(in, out, len); break;
        case 19: AlongRowInRegisters<kMax, 19>(in, out, len); break;
        case 21: AlongRowInRegisters<kMax, 21>(in, out, len); break;
        case 23: AlongRowInRegisters<kMax, 23>(in, out, len); break;
        case 25: AlongRowInRegisters<kMax, 25>(in, out, len); break;
        case 27: AlongRowInRegisters<kMax, 27>(in, out, len); break;
        case 29: AlongRowInRegisters<kMax, 29>(in, out, len); break;
        case 31: AlongRowInRegisters<kMax, 31>(in, out, len); break;
        default:
            for (int x = 0; x < len; x += 16) {
                uint8x16_t v = vld1q_u8(in + x);
                for (int t = 1; t < taps; ++t) {
                    v = Ext<kMax>(v, vld1q_u8(in + x + t));
                }
                vst1q_u8(out + x, v);
            }
            break;
    }
}

/* Level m of the ladder holds at i the extreme of in[i .. i + m - 1]; level
 * 2m is built in place from level m. The window of `taps` is then covered by
 * two windows of the largest level K <= taps, at x and x + taps - K. */
template <bool kMax>
void Ladder(uint8_t* in, uint8_t* out, int len, int taps)
{
    const int n = (len + taps + 15) & ~15;
    int m = 1;
    while (2 * m <= taps) {
        for (int i = 0; i < n; i += 16) {
            vst1q_u8(in + i, Ext<kMax>(vld1q_u8(in + i), vld1q_u8(in + i + m)));
        }
        m *= 2;
    }
    const int far = taps - m;
    for (int x = 0; x < len; x += 16) {
        vst1q_u8(out + x, Ext<kMax>(vld1q_u8(in + x), vld1q_u8(in + x + far)));
    }
}

}  // namespace

void ExtremeOfTwo(const uint8_t* a, const uint8_t* b, uint8_t* out, int len, bool isMax)
{
    isMax ? OfTwo<true>(a, b, out, 0, len) : OfTwo<false>(a, b, out, 0, len);
}

void ExtremeOfRows(const uint8_t* const* rows, int n, uint8_t* out, int len, bool isMax)
{
    isMax ? OfRowsAny<true>(rows, n, out, 0, len) : OfRowsAny<false>(rows, n, out, 0, len);
}

void ExtremeOfTwoRange(const uint8_t* a, const uint8_t* b, uint8_t* out, int from, int to, bool isMax)
{
    isMax ? OfTwo<true>(a, b, out, from, to) : OfTwo<false>(a, b, out, from, to);
}

void ExtremeOfRowsRange(const uint8_t* const* rows, int n, uint8_t* out, int from, int to, bool isMax)
{
    isMax ? OfRowsAny<true>(rows, n, out, from, to) : OfRowsAny<false>(rows, n, out, from, to);
}

void ExtremeAlongRow(const uint8_t* in, uint8_t* out, int len, int taps, bool isMax, bool wide)
{
    isMax ? AlongRowAny<true>(in, out, len, taps, wide) : AlongRowAny<false>(in, out, len, taps, wide);
}

void ExtremeAlongRowLadder(uint8_t* in, uint8_t* out, int len, int taps, bool isMax)
{
    isMax ? Ladder<true>(in, out, len, taps) : Ladder<false>(in, out, len, taps);
}

namespace {
/* Along a row: shifted extremes up to 7 taps, the ladder in registers up to
 * kRowTapsMax, the ladder through memory beyond. */
constexpr int kRowTapsMax = 31;

/* Bytes ExtremeAlongRow reads from the start of its last output vector. */
int RowReach(int taps)
{
    if (taps <= 3) {
        return taps + 15;
    }
    int l = 0;
    while ((2 << l) <= taps) {
        ++l;
    }
    return 16 * (l + 2);
}

inline int Clip(int r, int n)
{
    r = r < 0 ? 0 : r;
    return r > n - 1 ? n - 1 : r;
}
}  // namespace

WindowExtreme::WindowExtreme(int width, int height, int rx, int ry, bool isMax)
    : width_(width), height_(height), rx_(Clip(rx, width)), ry_(Clip(ry, height)), isMax_(isMax)
{
    if (width < 1 || height < 1) {
        return;
    }
    len_ = (width + 15) & ~15;
    rows_ = 2 * ry_ + 1;
    ring_ = ry_ > 0 && rows_ <= kDirectRows ? rows_ + 1 : rows_;
    const int taps = 2 * rx_ + 1;
    inLen_ = rx_ + len_ + 2 * taps + 32 + (taps <= kRowTapsMax ? RowReach(taps) : 0);
    const size_t row = static_cast<size_t>(len_);
    const size_t bytes = static_cast<size_t>(inLen_) + row * (3 + static_cast<size_t>(ring_)) +
                         2 * sizeof(const uint8_t*) * static_cast<size_t>(rows_) + 16;
    mem_ = static_cast<uint8_t*>(MallocAlign(bytes));
    if (mem_ == nullptr) {
        return;
    }
    uint8_t* p = mem_;
    identity_ = p;
    p += row;
    prefix_ = p;
    p += row;
    out_ = p;
    p += row;
    slotMem_ = p;
    p += row * static_cast<size_t>(ring_);
    in_ = p;
    p += inLen_;
    p += (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
    slot_ = reinterpret_cast<const uint8_t**>(p);
    suffix_ = slot_ + rows_;
    const uint8_t fill = isMax_ ? 0 : 255;
    std::memset(identity_, fill, row);
    std::memset(in_, fill, static_cast<size_t>(inLen_));
}

WindowExtreme::~WindowExtreme()
{
    FreeAlign(mem_);
}

const uint8_t* WindowExtreme::Horizontal(int p, const uint8_t* src)
{
    const uint8_t fill = isMax_ ? 0 : 255;
    const int taps = 2 * rx_ + 1;
    uint8_t* slot = slotMem_ + static_cast<size_t>(p % ring_) * static_cast<size_t>(len_);
    uint8_t* data = in_ + rx_;
    if (taps > kRowTapsMax) {
        /* The ladder works in place over the padded row (and its pads). */
        if (src != data) {
            std::memcpy(data, src, static_cast<size_t>(width_));
        }
        std::memset(in_, fill, static_cast<size_t>(rx_));
        std::memset(data + width_, fill, static_cast<size_t>(inLen_ - rx_ - width_));
        ExtremeAlongRowLadder(in_, slot, len_, taps, isMax_);
        return slot;
    }
    /* Vectors whose window lies inside the row read it where it is; the
     * others read the padded copy of the ends of the row (the pads stay the
     * identity: nothing else writes them). */
    const int reach = RowReach(taps);
    const int first = (rx_ + 15) & ~15;               /* first vector read in place */
    const int last = width_ + rx_ - reach;            /* last start of a vector read in place */
    const int end = last < 0 ? 0 : (last & ~15) + 16; /* one past it */
    if (src == data || first >= end) {
        if (src != data) {
            std::memcpy(data, src, static_cast<size_t>(width_));
        }
        ExtremeAlongRow(in_, slot, len_, taps, isMax_);
        return slot;
    }
    const int headBytes = first + rx_ + 15 < width_ ? first + rx_ + 15 : width_;
    std::memcpy(data, src, static_cast<size_t>(headBytes));
    const int tailFrom = end - rx_;
    std::memcpy(data + tailFrom, src + tailFrom, static_cast<size_t>(width_ - tailFrom));
    ExtremeAlongRow(in_, slot, first, taps, isMax_);
    ExtremeAlongRow(src + first - rx_, slot + first, end - first, taps, isMax_);
    ExtremeAlongRow(in_ + end, slot + end, len_ - end, taps, isMax_);
    return slot;
}

int WindowExtreme::VerticalRows(int p, const uint8_t* row, const uint8_t** two)
{
    /* van Herk / Gil-Werman over blocks of rows_ padded rows. */
    const int j = p % rows_;
    slot_[j] = row;
    if (j == 0) {
        prefixRow_ = row;
    } else {
        ExtremeOfTwo(prefixRow_, row, prefix_, len_, isMax_);
        prefixRow_ = prefix_;
    }
    if (j == rows_ - 1) {
        /* Block complete: its suffix extremes, in place of its rows (row i
         * of the block is next written when row i + 1 of these suffixes has
         * had its last use). */
        suffix_[j] = slot_[j];
        for (int i = j - 1; i >= 0; --i) {
            uint8_t* s = slotMem_ + static_cast<size_t>(i) * static_cast<size_t>(len_);
            ExtremeOfTwo(slot_[i], suffix_[i + 1], s, len_, isMax_);
            suffix_[i] = s;
        }
        two[0] = prefixRow_;
        return 1;
    }
    if (p < rows_) {
        return 0;
    }
    two[0] = suffix_[j + 1];
    two[1] = prefixRow_;
    return 2;
}

const uint8_t* WindowExtreme::Vertical(int p, const uint8_t* row, uint8_t* d, int from, int to)
{
    /* A complete row r: copied into d when there is one. */
    auto give = [d, from, to](const uint8_t* r) -> const uint8_t* {
        if (d == nullptr) {
            return r;
        }
        std::memcpy(d + from, r + from, static_cast<size_t>(to - from));
        return d;
    };
    if (ry_ == 0) {
        return give(row);
    }
    if (rows_ <= kDirectRows) {
        slot_[p % rows_] = row;
        if (p < rows_ - 1) {
            return nullptr;
        }
        if (d != nullptr) {
            ExtremeOfRowsRange(slot_, rows_, d, from, to, isMax_);
            return d;
        }
        ExtremeOfRows(slot_, rows_, out_, len_, isMax_);
        return out_;
    }
    const uint8_t* two[2];
    switch (VerticalRows(p, row, two)) {
        case 0: return nullptr;
        case 1: return give(two[0]);
        default: break;
    }
    if (d != nullptr) {
        ExtremeOfTwoRange(two[0], two[1], d, from, to, isMax_);
        return d;
    }
    ExtremeOfTwo(two[0], two[1], out_, len_, isMax_);
    return out_;
}

}  // namespace QxImgproc
