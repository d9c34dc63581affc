/* NEON passes of the built-in-kernel blurs. Float sums keep the scalar
 * order of operations (separate adds and multiplies, never fused); the
 * 16-bit [1 2 1] blur uses rounding halving adds; the per-mille 7x7 blur
 * keeps its sums in 16 bits as 8A + B and divides exactly (Blur7U); the
 * 13-tap blur sums in 32-bit lanes. */
#include <cstddef>
#include <cstdint>

#include "imgproc/blur_fixed_internal.h"
#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

namespace QXImg {

namespace {
/* 8 floats: one 8-lane register on x86 with AVX2, two of 4 lanes elsewhere. */
#if !defined(__aarch64__) && defined(__AVX2__)
using F32x8 = __m256;
#else
using F32x8 = float32x4x2_t;
#endif

/* ((a + b) * 0.5 + c) * 0.5 of the 8 floats at a, c and b (the same
 * operations in either form). */
inline F32x8 Blur3F32x8(const float* a, const float* c, const float* b)
{
#if !defined(__aarch64__) && defined(__AVX2__)
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 s = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(a), _mm256_loadu_ps(b)), half);
    return _mm256_mul_ps(_mm256_add_ps(s, _mm256_loadu_ps(c)), half);
#else
    const float32x4_t half = vdupq_n_f32(0.5f);
    F32x8 v;
    for (int h = 0; h < 2; ++h) {
        const float32x4_t s = vmulq_f32(vaddq_f32(vld1q_f32(a + 4 * h), vld1q_f32(b + 4 * h)), half);
        v.val[h] = vmulq_f32(vaddq_f32(s, vld1q_f32(c + 4 * h)), half);
    }
    return v;
#endif
}

/* kStream stores past the caches (out 16-byte aligned). */
template <bool kStream>
inline void Store8(float* out, const F32x8& v)
{
#if !defined(__aarch64__) && defined(__AVX2__)
    if (kStream) {
        _mm_stream_ps(out, _mm256_castps256_ps128(v));
        _mm_stream_ps(out + 4, _mm256_extractf128_ps(v, 1));
    } else {
        _mm256_storeu_ps(out, v);
    }
#else
    for (int h = 0; h < 2; ++h) {
        if (kStream) {
            QxNeon::StoreStream(reinterpret_cast<uint16_t*>(out + 4 * h), vreinterpretq_u16_f32(v.val[h]));
        } else {
            vst1q_f32(out + 4 * h, v.val[h]);
        }
    }
#endif
}

/* The vertical 3-tap float pass of one row; kStream stores the vector part
 * past the caches. */
template <bool kStream>
void Blur3F32RowVInto(const float* up, const float* mid, const float* down, float* out, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        Store8<kStream>(out + x, Blur3F32x8(up + x, mid + x, down + x));
    }
    for (; x < width; ++x) {
        out[x] = Blur3F32V(up[x], mid[x], down[x]);
    }
}
}  // namespace

void Blur3F32RowH(const float* row, float* out, int width)
{
    out[0] = Blur3F32H(row, 0, width);
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        Store8<false>(out + x, Blur3F32x8(row + x - 1, row + x, row + x + 1));
    }
    for (; x < width; ++x) {
        out[x] = Blur3F32H(row, x, width);
    }
}

void Blur3F32RowV(const float* up, const float* mid, const float* down, float* out, int width)
{
    Blur3F32RowVInto<false>(up, mid, down, out, width);
}

void Blur3F32RowVStream(const float* up, const float* mid, const float* down, float* out, int width)
{
    Blur3F32RowVInto<true>(up, mid, down, out, width);
}

void Blur3U16RowH(const uint16_t* row, uint16_t* out, int width)
{
    out[0] = Blur3U16(row[0], row[0], row[1]);
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        uint16x8_t p = vld1q_u16(row + x - 1);
        uint16x8_t v = vld1q_u16(row + x);
        uint16x8_t q = vld1q_u16(row + x + 1);
        vst1q_u16(out + x, vrhaddq_u16(v, vrhaddq_u16(p, q)));
    }
    for (; x < width; ++x) {
        uint32_t v = row[x];
        uint32_t q = x < width - 1 ? row[x + 1] : v;
        out[x] = Blur3U16(row[x - 1], v, q);
    }
}

void Blur3U16RowV(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        uint16x8_t p = vld1q_u16(up + x);
        uint16x8_t v = vld1q_u16(mid + x);
        uint16x8_t q = vld1q_u16(down + x);
        vst1q_u16(out + x, vrhaddq_u16(v, vrhaddq_u16(p, q)));
    }
    for (; x < width; ++x) {
        out[x] = Blur3U16(up[x], mid[x], down[x]);
    }
}

namespace {

using QxNeon::JoinLow;
using QxNeon::JoinShift32;
using QxNeon::Split;
using QxNeon::Split32;
using QxNeon::SplitAdd;
using QxNeon::SplitAdd32;
using QxNeon::U16Pair;
using QxNeon::U32Pair;

/* The constants of the 7x7 blur, held in registers (see InRegister). */
struct Blur7Consts {
    uint16x8_t w27, w23, w7, w3, w6, recip;
    uint16x8_t rnd;
    explicit Blur7Consts(uint16_t r)
        : w27(QxNeon::InRegister(vdupq_n_u16(27))), w23(QxNeon::InRegister(vdupq_n_u16(23))),
          w7(QxNeon::InRegister(vdupq_n_u16(7))), w3(QxNeon::InRegister(vdupq_n_u16(3))),
          w6(QxNeon::InRegister(vdupq_n_u16(6))), recip(QxNeon::InRegister(vdupq_n_u16(33555))),
          rnd(vdupq_n_u16(r))
    {
    }
};

/* 8 lanes of the 7x7 sum split as 8A + B with A = 27c + 23p1 + 16p2 + 8p3
 * and B = 7p1 + 3p2 + 6p3 (c the centre, pd the pair sums at distance d;
 * A < 2^15, B < 2^13), so that floor((sum + rnd) / 1000) =
 * floor(U / 125) with U = A + ((B + rnd) >> 3) < 2^15, all in 16 bits. */
inline uint16x8_t Blur7U(uint16x8_t c, uint16x8_t p1, uint16x8_t p2, uint16x8_t p3, const Blur7Consts& k)
{
    uint16x8_t a = vmulq_u16(c, k.w27);
    a = vmlaq_u16(a, p1, k.w23);
    a = vaddq_u16(a, vshlq_n_u16(p2, 4));
    a = vaddq_u16(a, vshlq_n_u16(p3, 3));
    uint16x8_t b = vmlaq_u16(k.rnd, p1, k.w7);
    b = vmlaq_u16(b, p2, k.w3);
    b = vmlaq_u16(b, p3, k.w6);
    return vsraq_n_u16(a, b, 3);
}

/* floor(u / 125) for u < 2^15: (u * 33555) >> 22, exact there since
 * 33555 * 125 - 2^22 = 71 < 2^22 / 2^15. */
inline uint16x8_t Div125(uint16x8_t u, const Blur7Consts& k)
{
    return vshrq_n_u16(QxNeon::MulHighU16(u, k.recip), 6);
}

/* 16 outputs of the 7x7 blur; at(d) is the vector d taps away. */
template <typename At>
inline uint8x16_t Blur7x16(At at, const Blur7Consts& k)
{
    const U16Pair c = Split(at(0));
    const U16Pair p1 = SplitAdd(at(-1), at(1));
    const U16Pair p2 = SplitAdd(at(-2), at(2));
    const U16Pair p3 = SplitAdd(at(-3), at(3));
    return JoinLow(Div125(Blur7U(c.a, p1.a, p2.a, p3.a, k), k), Div125(Blur7U(c.b, p1.b, p2.b, p3.b, k), k));
}

/* 8 outputs of the 13-tap blur in 32-bit lanes; the three centre taps share
 * their weight. */
template <typename At>
inline uint16x8_t Blur13x8(At at)
{
    U32Pair g = SplitAdd32(at(-1), at(1));
    const U32Pair c = Split32(at(0));
    uint32x4_t a = vaddq_u32(g.a, c.a);
    uint32x4_t b = vaddq_u32(g.b, c.b);
    a = vmlaq_n_u32(vdupq_n_u32(512), a, kR6U16[0]);
    b = vmlaq_n_u32(vdupq_n_u32(512), b, kR6U16[0]);
#pragma GCC unroll 8
    for (int d = 2; d <= 6; ++d) {
        g = SplitAdd32(at(-d), at(d));
        a = vmlaq_n_u32(a, g.a, kR6U16[d]);
        b = vmlaq_n_u32(b, g.b, kR6U16[d]);
    }
    return JoinShift32<10>(a, b);
}

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: the 7x7 sums of Blur7U and the division of Div125 for 16
 * lanes at a time. */
struct Blur7Wide {
    __m256i w27, w23, w7, w3, w6, recip, rnd, low;
    explicit Blur7Wide(uint16_t r)
        : w27(QxNeon::InRegister(_mm256_set1_epi16(27))), w23(QxNeon::InRegister(_mm256_set1_epi16(23))),
          w7(QxNeon::InRegister(_mm256_set1_epi16(7))), w3(QxNeon::InRegister(_mm256_set1_epi16(3))),
          w6(QxNeon::InRegister(_mm256_set1_epi16(6))),
          recip(QxNeon::InRegister(_mm256_set1_epi16(static_cast<short>(33555)))),
          rnd(_mm256_set1_epi16(static_cast<short>(r))), low(_mm256_set1_epi16(0x00FF))
    {
    }
};

/* floor((sum + rnd) / 1000) of 16 lanes, as Div125(Blur7U(...)). */
inline __m256i Blur7Div(__m256i c, __m256i p1, __m256i p2, __m256i p3, const Blur7Wide& k)
{
    __m256i a = _mm256_mullo_epi16(c, k.w27);
    a = _mm256_add_epi16(a, _mm256_mullo_epi16(p1, k.w23));
    a = _mm256_add_epi16(a, _mm256_slli_epi16(p2, 4));
    a = _mm256_add_epi16(a, _mm256_slli_epi16(p3, 3));
    __m256i b = _mm256_add_epi16(k.rnd, _mm256_mullo_epi16(p1, k.w7));
    b = _mm256_add_epi16(b, _mm256_mullo_epi16(p2, k.w3));
    b = _mm256_add_epi16(b, _mm256_mullo_epi16(p3, k.w6));
    const __m256i u = _mm256_add_epi16(a, _mm256_srli_epi16(b, 3));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(u, k.recip), 6);
}

using QxNeon::Load32;
using QxNeon::Store32;

/* Bytes e0 o0 e1 o1 ... of lanes e and o below 256 (JoinEvenOdd). */
inline __m256i JoinEvenOdd32(__m256i e, __m256i o)
{
    return _mm256_or_si256(e, _mm256_slli_epi16(o, 8));
}

/* 16 outputs of the 13-tap blur as Blur13x8 forms 8: the even and the odd
 * 16-bit lanes summed apart in 32-bit lanes, bits 10 to 25 joined back. */
template <typename At>
inline __m256i Blur13x16(At at)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i rnd = _mm256_set1_epi32(512);
    auto even = [low](__m256i v) { return _mm256_and_si256(v, low); };
    auto odd = [](__m256i v) { return _mm256_srli_epi32(v, 16); };
    __m256i l = at(-1);
    __m256i r = at(1);
    const __m256i c = at(0);
    __m256i a = _mm256_add_epi32(_mm256_add_epi32(even(l), even(r)), even(c));
    __m256i b = _mm256_add_epi32(_mm256_add_epi32(odd(l), odd(r)), odd(c));
    const __m256i w0 = _mm256_set1_epi32(static_cast<int>(kR6U16[0]));
    a = _mm256_add_epi32(rnd, _mm256_mullo_epi32(a, w0));
    b = _mm256_add_epi32(rnd, _mm256_mullo_epi32(b, w0));
#pragma GCC unroll 8
    for (int d = 2; d <= 6; ++d) {
        l = at(-d);
        r = at(d);
        const __m256i w = _mm256_set1_epi32(static_cast<int>(kR6U16[d]));
        a = _mm256_add_epi32(a, _mm256_mullo_epi32(_mm256_add_epi32(even(l), even(r)), w));
        b = _mm256_add_epi32(b, _mm256_mullo_epi32(_mm256_add_epi32(odd(l), odd(r)), w));
    }
    return _mm256_blend_epi16(_mm256_srli_epi32(a, 10), _mm256_slli_epi32(b, 6), 0xAA);
}
#endif

} // namespace

namespace {

/* The horizontal pass of a row; with lanes, the 16-bit even and odd outputs
 * of each vector block are kept there too (see Blur7RowHLanes). */
template <bool kLanes>
inline void Blur7RowHImpl(const uint8_t* row, uint8_t* out, uint16_t* lanes, int width)
{
    int x = 0;
    for (; x < 3 && x < width; ++x) {
        out[x] = Blur7Tap(row, 1, x, width);
    }
    /* Inner positions are 3 .. width - 4. Along a row the 16-bit lanes of
     * the loads at x + j hold bytes x + j + 2m (low) and x + j + 2m + 1
     * (high): the low bytes of the loads at j = -3 .. 3 and the high bytes
     * of the one at 3 are the taps of the even and the odd outputs, without
     * splitting each load. */
#if !defined(__aarch64__) && defined(__AVX2__)
    /* The same 32 outputs at a time, a lane block each. */
    if (x + 32 <= width - 3) {
        const Blur7Wide k(500);
        for (; x + 32 <= width - 3; x += 32) {
            const uint8_t* p = row + x;
            auto w = [p, &k](int j) { return _mm256_and_si256(Load32(p + j), k.low); };
            const __m256i wm3 = w(-3);
            const __m256i wm2 = w(-2);
            const __m256i wm1 = w(-1);
            const __m256i w0 = w(0);
            const __m256i w1 = w(1);
            const __m256i w2 = w(2);
            const __m256i l3 = Load32(p + 3);
            const __m256i w3 = _mm256_and_si256(l3, k.low);
            const __m256i w4 = _mm256_srli_epi16(l3, 8);
            const __m256i even = Blur7Div(w0, _mm256_add_epi16(wm1, w1), _mm256_add_epi16(wm2, w2),
                                          _mm256_add_epi16(wm3, w3), k);
            const __m256i odd = Blur7Div(w1, _mm256_add_epi16(w0, w2), _mm256_add_epi16(wm1, w3),
                                         _mm256_add_epi16(wm2, w4), k);
            Store32(out + x, JoinEvenOdd32(even, odd));
            if constexpr (kLanes) {
                Store32(lanes + (x - 3), even);
                Store32(lanes + (x - 3) + 16, odd);
            }
        }
    }
#endif
    const Blur7Consts k(500);
    const uint16x8_t low = vdupq_n_u16(0x00FF);
    for (; x + 16 <= width - 3; x += 16) {
        const uint8_t* p = row + x;
        auto w = [p, low](int j) { return vandq_u16(vreinterpretq_u16_u8(vld1q_u8(p + j)), low); };
        const uint16x8_t wm3 = w(-3);
        const uint16x8_t wm2 = w(-2);
        const uint16x8_t wm1 = w(-1);
        const uint16x8_t w0 = w(0);
        const uint16x8_t w1 = w(1);
        const uint16x8_t w2 = w(2);
        const uint16x8_t l3 = vreinterpretq_u16_u8(vld1q_u8(p + 3));
        const uint16x8_t w3 = vandq_u16(l3, low);
        const uint16x8_t w4 = vshrq_n_u16(l3, 8);
        const uint16x8_t even =
            Div125(Blur7U(w0, vaddq_u16(wm1, w1), vaddq_u16(wm2, w2), vaddq_u16(wm3, w3), k), k);
        const uint16x8_t odd = Div125(Blur7U(w1, vaddq_u16(w0, w2), vaddq_u16(wm1, w3), vaddq_u16(wm2, w4), k), k);
        vst1q_u8(out + x, QxNeon::JoinEvenOdd(even, odd));
        if constexpr (kLanes && kBlur7LaneBlock == 16) {
            vst1q_u16(lanes + (x - 3), even);
            vst1q_u16(lanes + (x - 3) + 8, odd);
        }
    }
    for (; x < width; ++x) {
        out[x] = Blur7Tap(row, 1, x, width);
    }
}

/* 16 vertical outputs from seven rows of 16-bit lanes. */
inline uint16x8_t Blur7LanesV(const uint16_t* const* l, int i, const Blur7Consts& k)
{
    auto at = [l, i](int d) { return vld1q_u16(l[3 + d] + i); };
    return Div125(Blur7U(at(0), vaddq_u16(at(-1), at(1)), vaddq_u16(at(-2), at(2)), vaddq_u16(at(-3), at(3)), k), k);
}

} // namespace

int Blur7LaneBlocks(int width)
{
    return width >= 6 ? (width - 6) / kBlur7LaneBlock : 0;
}

void Blur7RowH(const uint8_t* row, uint8_t* out, int width)
{
    Blur7RowHImpl<false>(row, out, nullptr, width);
}

void Blur7RowHLanes(const uint8_t* row, uint8_t* out, uint16_t* lanes, int width)
{
    Blur7RowHImpl<true>(row, out, lanes, width);
}

void Blur7RowVLanes(const uint16_t* const* lanes, const uint8_t* const* rows, bool outer, uint8_t* out, int width)
{
    const int blocks = Blur7LaneBlocks(width);
    if (width < 16 || blocks == 0) {
        Blur7RowV(rows, outer, out, width);
        return;
    }
    const uint16_t* l[7];
    const uint8_t* r[7];
    for (int i = 0; i < 7; ++i) {
        l[i] = lanes[i];
        r[i] = rows[i];
    }
    const Blur7Consts k(outer ? 0 : 500);
    /* The blocks from the lanes, the columns around them from the byte
     * rows, 16 at a time (overlapping the blocks; the outputs are the same). */
    auto bytes = [&r, &k, out](int x) {
        vst1q_u8(out + x, Blur7x16([&r, x](int d) { return vld1q_u8(r[3 + d] + x); }, k));
    };
    bytes(0);
#if !defined(__aarch64__) && defined(__AVX2__)
    const Blur7Wide kw(outer ? 0 : 500);
    auto lanesV = [&l, &kw](int i) {
        auto at = [&l, i](int d) { return Load32(l[3 + d] + i); };
        return Blur7Div(at(0), _mm256_add_epi16(at(-1), at(1)), _mm256_add_epi16(at(-2), at(2)),
                        _mm256_add_epi16(at(-3), at(3)), kw);
    };
    for (int b = 0; b < blocks; ++b) {
        const int i = kBlur7LaneBlock * b;
        Store32(out + 3 + i, JoinEvenOdd32(lanesV(i), lanesV(i + 16)));
    }
#else
    for (int b = 0; b < blocks; ++b) {
        const int i = kBlur7LaneBlock * b;
        vst1q_u8(out + 3 + i, QxNeon::JoinEvenOdd(Blur7LanesV(l, i, k), Blur7LanesV(l, i + 8, k)));
    }
#endif
    for (int x = 3 + kBlur7LaneBlock * blocks; x < width - 16; x += 16) {
        bytes(x);
    }
    bytes(width - 16);
}

void Blur7RowV(const uint8_t* const* rows, bool outer, uint8_t* out, int width)
{
    const uint8_t* r[7];
    for (int i = 0; i < 7; ++i) {
        r[i] = rows[i];
    }
    const Blur7Consts k(outer ? 0 : 500);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        vst1q_u8(out + x, Blur7x16([&r, x](int d) { return vld1q_u8(r[3 + d] + x); }, k));
    }
    for (; x < width; ++x) {
        out[x] = Blur7Column(r, x, outer);
    }
}

void Blur13RowH(const uint16_t* row, uint16_t* out, int width)
{
    int x = 0;
    for (; x < 6 && x < width; ++x) {
        out[x] = row[x];
    }
#if !defined(__aarch64__) && defined(__AVX2__)
    for (; x + 16 <= width - 6; x += 16) {
        const uint16_t* p = row + x;
        Store32(out + x, Blur13x16([p](int d) { return Load32(p + d); }));
    }
#endif
    for (; x + 8 <= width - 6; x += 8) {
        const uint16_t* p = row + x;
        vst1q_u16(out + x, Blur13x8([p](int d) { return vld1q_u16(p + d); }));
    }
    for (; x < width; ++x) {
        out[x] = x > width - 7 ? row[x] : Blur13Tap(row + x, 1);
    }
}

void Blur13RowV(const uint16_t* const* rows, uint16_t* out, int width)
{
    const uint16_t* r[13];
    for (int i = 0; i < 13; ++i) {
        r[i] = rows[i];
    }
    int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
    for (; x + 16 <= width; x += 16) {
        Store32(out + x, Blur13x16([&r, x](int d) { return Load32(r[6 + d] + x); }));
    }
#endif
    for (; x + 8 <= width; x += 8) {
        vst1q_u16(out + x, Blur13x8([&r, x](int d) { return vld1q_u16(r[6 + d] + x); }));
    }
    for (; x < width; ++x) {
        uint32_t s = kR6U16[0] * r[6][x];
        for (int d = 1; d <= 6; ++d) {
            s += kR6U16[d] * (static_cast<uint32_t>(r[6 - d][x]) + r[6 + d][x]);
        }
        out[x] = static_cast<uint16_t>((s + 512u) >> 10);
    }
}

} // namespace QXImg
