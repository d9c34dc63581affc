/* NEON rows of the separable 8-bit Gaussian. The sums are formed in 16-bit
 * lanes: only bits 8 to 15 of each sum are kept, and those are the same in
 * 16-bit wrapping arithmetic as in the 32-bit scalar sum. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_sep_internal.h"
#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

namespace QXImg {

namespace {

using QxNeon::JoinHigh;
using QxNeon::Split;
using QxNeon::SplitAdd;
using QxNeon::U16Pair;

/* 16 outputs: R + k[r] c + sum_j k[r - j] (a_j + b_j), bits 8 to 15, where
 * at(j) is the vector j taps away (negative j before). */
template <int R, typename At>
inline uint8x16_t Taps16(At at, const uint16x8_t* k, uint16x8_t rnd)
{
    const U16Pair c = Split(at(0));
    uint16x8_t a = vmlaq_u16(rnd, c.a, k[R]);
    uint16x8_t b = vmlaq_u16(rnd, c.b, k[R]);
#pragma GCC unroll 8
    for (int j = 1; j <= R; ++j) {
        const U16Pair p = SplitAdd(at(-j), at(j));
        a = vmlaq_u16(a, p.a, k[R - j]);
        b = vmlaq_u16(b, p.b, k[R - j]);
    }
    return JoinHigh(a, b);
}

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: 32 outputs a step, the same 16-bit sums. The 16-bit lanes
 * of a 32-byte load at x + j hold bytes x + j + 2m (low) and x + j + 2m + 1
 * (high); lanes of even and of odd outputs are summed apart and joined as
 * JoinHigh joins them. */
struct Wide {
    __m256i k[7];
    __m256i rnd;
    __m256i low;
    Wide(const uint16_t* taps, int r, uint32_t rounding)
        : rnd(_mm256_set1_epi16(static_cast<short>(rounding))), low(_mm256_set1_epi16(0x00FF))
    {
        for (int j = 0; j <= r; ++j) {
            k[j] = _mm256_set1_epi16(static_cast<short>(taps[j]));
        }
    }
    __m256i Low(__m256i v) const { return _mm256_and_si256(v, low); }
    /* Bits 8 to 15 of the even sums e and the odd sums o, as bytes in place. */
    __m256i Join(__m256i e, __m256i o) const
    {
        return _mm256_or_si256(_mm256_andnot_si256(low, o), _mm256_srli_epi16(e, 8));
    }
};

using QxNeon::Load32;
using QxNeon::Store32;

inline __m256i MulAdd(__m256i acc, __m256i v, __m256i k)
{
    return _mm256_add_epi16(acc, _mm256_mullo_epi16(v, k));
}

/* 32 horizontal outputs at p: the even outputs take their taps j from the
 * low bytes of the load at p + j, the odd ones from the load at p + j + 1
 * (the high bytes of the load at p + R for the last). */
template <int R>
inline __m256i TapsH32(const uint8_t* p, const Wide& w)
{
    __m256i l[2 * R + 2];
#pragma GCC unroll 16
    for (int j = -R; j <= R; ++j) {
        l[j + R] = w.Low(Load32(p + j));
    }
    l[2 * R + 1] = _mm256_srli_epi16(Load32(p + R), 8);
    __m256i e = MulAdd(w.rnd, l[R], w.k[R]);
    __m256i o = MulAdd(w.rnd, l[R + 1], w.k[R]);
#pragma GCC unroll 8
    for (int j = 1; j <= R; ++j) {
        e = MulAdd(e, _mm256_add_epi16(l[R - j], l[R + j]), w.k[R - j]);
        o = MulAdd(o, _mm256_add_epi16(l[R + 1 - j], l[R + 1 + j]), w.k[R - j]);
    }
    return w.Join(e, o);
}

/* 32 vertical outputs at column x; r[j] is the row j - R of the window. */
template <int R>
inline __m256i TapsV32(const uint8_t* const* r, int x, const Wide& w)
{
    const __m256i c = Load32(r[R] + x);
    __m256i e = MulAdd(w.rnd, w.Low(c), w.k[R]);
    __m256i o = MulAdd(w.rnd, _mm256_srli_epi16(c, 8), w.k[R]);
#pragma GCC unroll 8
    for (int j = 1; j <= R; ++j) {
        const __m256i a = Load32(r[R - j] + x);
        const __m256i b = Load32(r[R + j] + x);
        e = MulAdd(e, _mm256_add_epi16(w.Low(a), w.Low(b)), w.k[R - j]);
        o = MulAdd(o, _mm256_add_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), w.k[R - j]);
    }
    return w.Join(e, o);
}
#endif

template <int R>
void RowH(const uint8_t* row, uint8_t* out, int width, const uint16_t* k)
{
    const uint32_t rnd = SepRounding(k, R);
    uint16x8_t vk[R + 1];
    for (int j = 0; j <= R; ++j) {
        vk[j] = vdupq_n_u16(k[j]);
    }
    const uint16x8_t vr = vdupq_n_u16(static_cast<uint16_t>(rnd));
    int x = 0;
    for (; x < R && x < width; ++x) {
        out[x] = SepTapH(row, x, width, k, R, rnd);
    }
#if !defined(__aarch64__) && defined(__AVX2__)
    if (x + 32 <= width - R) {
        const Wide w(k, R, rnd);
        for (; x + 32 <= width - R; x += 32) {
            Store32(out + x, TapsH32<R>(row + x, w));
        }
    }
#endif
    for (; x + 16 <= width - R; x += 16) {
        const uint8_t* p = row + x;
        vst1q_u8(out + x, Taps16<R>([p](int j) { return vld1q_u8(p + j); }, vk, vr));
    }
    for (; x < width; ++x) {
        out[x] = SepTapH(row, x, width, k, R, rnd);
    }
}

template <int R>
void RowV(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* k)
{
    const uint32_t rnd = SepRounding(k, R);
    uint16x8_t vk[R + 1];
    for (int j = 0; j <= R; ++j) {
        vk[j] = vdupq_n_u16(k[j]);
    }
    const uint16x8_t vr = vdupq_n_u16(static_cast<uint16_t>(rnd));
    const uint8_t* r[2 * R + 1];
    for (int j = 0; j <= 2 * R; ++j) {
        r[j] = rows[j];
    }
    int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
    if (width >= 32) {
        const Wide w(k, R, rnd);
        for (; x + 32 <= width; x += 32) {
            Store32(out + x, TapsV32<R>(r, x, w));
        }
    }
#endif
    for (; x + 16 <= width; x += 16) {
        vst1q_u8(out + x, Taps16<R>([&r, x](int j) { return vld1q_u8(r[R + j] + x); }, vk, vr));
    }
    for (; x < width; ++x) {
        out[x] = SepTapV(r, x, k, R, rnd);
    }
}

} // namespace

void SepGaussRowHNeon(const uint8_t* row, uint8_t* out, int width, const uint16_t* k, int r)
{
    switch (r) {
        case 2: RowH<2>(row, out, width, k); break;
        case 3: RowH<3>(row, out, width, k); break;
        case 4: RowH<4>(row, out, width, k); break;
        case 5: RowH<5>(row, out, width, k); break;
        case 6: RowH<6>(row, out, width, k); break;
        default: {
            const uint32_t rnd = SepRounding(k, r);
            for (int x = 0; x < width; ++x) {
                out[x] = SepTapH(row, x, width, k, r, rnd);
            }
            break;
        }
    }
}

void SepGaussRowVNeon(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* k, int r)
{
    switch (r) {
        case 2: RowV<2>(rows, out, width, k); break;
        case 3: RowV<3>(rows, out, width, k); break;
        case 4: RowV<4>(rows, out, width, k); break;
        case 5: RowV<5>(rows, out, width, k); break;
        case 6: RowV<6>(rows, out, width, k); break;
        default: {
            const uint32_t rnd = SepRounding(k, r);
            for (int x = 0; x < width; ++x) {
                out[x] = SepTapV(rows, x, k, r, rnd);
            }
            break;
        }
    }
}

} // namespace QXImg
