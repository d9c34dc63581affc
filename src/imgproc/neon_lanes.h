#ifndef QUILEX_SRC_IMGPROC_NEON_LANES_H
#define QUILEX_SRC_IMGPROC_NEON_LANES_H
/* Widening of 16 bytes into two vectors of 8 unsigned 16-bit lanes and the
 * narrowing back, for arithmetic that needs more than 8 bits per lane.
 *
 * The split is a fixed permutation of the 16 lanes, chosen for what each
 * build executes: on ARM64 the low and high halves (UXTL/UXTL2, UADDL/UADDL2,
 * UZP2), in the emulated NEON of other hosts the even and odd bytes (masks
 * and shifts, which the emulation maps to single instructions, where its
 * half-vector widenings take several shuffles). Lane-wise arithmetic on split
 * vectors of the same split, narrowed back by Join*, puts every byte where it
 * was on either build; nothing may depend on which lanes share a vector. */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quilex/neon.h"
#if !defined(__aarch64__) && (defined(__F16C__) || defined(__SSE2__))
#include <immintrin.h>
#endif

/* 1 for the halves split (ARM64); a test may ask for it on another host to
 * check its lane bookkeeping there. */
#if !defined(QX_NEON_LANES_HALVES)
#if defined(__aarch64__)
#define QX_NEON_LANES_HALVES 1
#else
#define QX_NEON_LANES_HALVES 0
#endif
#endif

namespace QxNeon {
/* The two splits are different functions under one name: keep their
 * symbols apart. */
#if QX_NEON_LANES_HALVES
inline namespace Halves {
#else
inline namespace Parity {
#endif

struct U16Pair {
    uint16x8_t a;
    uint16x8_t b;
};

/* The same one level up: 8 unsigned 16-bit lanes as two vectors of 4
 * unsigned 32-bit lanes (halves on ARM64, even and odd lanes elsewhere). */
struct U32Pair {
    uint32x4_t a;
    uint32x4_t b;
};

#if QX_NEON_LANES_HALVES

inline U16Pair Split(uint8x16_t v)
{
    return {vmovl_u8(vget_low_u8(v)), vmovl_high_u8(v)};
}

/* x + y per lane, widened. */
inline U16Pair SplitAdd(uint8x16_t x, uint8x16_t y)
{
    return {vaddl_u8(vget_low_u8(x), vget_low_u8(y)), vaddl_high_u8(x, y)};
}

/* Bits 8 to 15 of every lane, back in place. */
inline uint8x16_t JoinHigh(uint16x8_t a, uint16x8_t b)
{
    return vuzp2q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
}

/* Bits 0 to 7 of every lane, back in place. */
inline uint8x16_t JoinLow(uint16x8_t a, uint16x8_t b)
{
    return vuzp1q_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b));
}

/* Signed lanes saturated to [0, 255], back in place. */
inline uint8x16_t JoinSaturate(int16x8_t a, int16x8_t b)
{
#if defined(__aarch64__)
    return vqmovun_high_s16(vqmovun_s16(a), b);
#else
    return vcombine_u8(vqmovun_s16(a), vqmovun_s16(b));
#endif
}

inline U32Pair Split32(uint16x8_t v)
{
    return {vmovl_u16(vget_low_u16(v)), vmovl_high_u16(v)};
}

inline U32Pair SplitAdd32(uint16x8_t x, uint16x8_t y)
{
    return {vaddl_u16(vget_low_u16(x), vget_low_u16(y)), vaddl_high_u16(x, y)};
}

/* Bits 0 to 15 of every lane, back in place. */
inline uint16x8_t JoinLow32(uint32x4_t a, uint32x4_t b)
{
    return vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
}

/* Bits kShift to kShift + 15 of every lane, back in place. */
template <int kShift>
inline uint16x8_t JoinShift32(uint32x4_t a, uint32x4_t b)
{
    if constexpr (kShift <= 16) {
        return vcombine_u16(vshrn_n_u32(a, kShift), vshrn_n_u32(b, kShift));
    } else {
        return vuzp1q_u16(vreinterpretq_u16_u32(vshrq_n_u32(a, kShift)),
                          vreinterpretq_u16_u32(vshrq_n_u32(b, kShift)));
    }
}

#else

inline U16Pair Split(uint8x16_t v)
{
    const uint16x8_t w = vreinterpretq_u16_u8(v);
    return {vandq_u16(w, vdupq_n_u16(0x00FF)), vshrq_n_u16(w, 8)};
}

inline U16Pair SplitAdd(uint8x16_t x, uint8x16_t y)
{
    const U16Pair p = Split(x);
    const U16Pair q = Split(y);
    return {vaddq_u16(p.a, q.a), vaddq_u16(p.b, q.b)};
}

inline uint8x16_t JoinHigh(uint16x8_t a, uint16x8_t b)
{
    return vreinterpretq_u8_u16(vorrq_u16(vandq_u16(b, vdupq_n_u16(0xFF00)), vshrq_n_u16(a, 8)));
}

inline uint8x16_t JoinLow(uint16x8_t a, uint16x8_t b)
{
    return vreinterpretq_u8_u16(vorrq_u16(vandq_u16(a, vdupq_n_u16(0x00FF)), vshlq_n_u16(b, 8)));
}

inline uint8x16_t JoinSaturate(int16x8_t a, int16x8_t b)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    const __m128i e = _mm_packus_epi16(simde_int16x8_to_m128i(a), simde_int16x8_to_m128i(a));
    const __m128i o = _mm_packus_epi16(simde_int16x8_to_m128i(b), simde_int16x8_to_m128i(b));
    return simde_uint8x16_from_m128i(_mm_unpacklo_epi8(e, o));
#else
    return vzip1q_u8(vcombine_u8(vqmovun_s16(a), vqmovun_s16(a)), vcombine_u8(vqmovun_s16(b), vqmovun_s16(b)));
#endif
}

inline U32Pair Split32(uint16x8_t v)
{
    const uint32x4_t w = vreinterpretq_u32_u16(v);
    return {vandq_u32(w, vdupq_n_u32(0xFFFF)), vshrq_n_u32(w, 16)};
}

inline U32Pair SplitAdd32(uint16x8_t x, uint16x8_t y)
{
    const U32Pair p = Split32(x);
    const U32Pair q = Split32(y);
    return {vaddq_u32(p.a, q.a), vaddq_u32(p.b, q.b)};
}

inline uint16x8_t JoinLow32(uint32x4_t a, uint32x4_t b)
{
    return vreinterpretq_u16_u32(vorrq_u32(vandq_u32(a, vdupq_n_u32(0xFFFF)), vshlq_n_u32(b, 16)));
}

template <int kShift>
inline uint16x8_t JoinShift32(uint32x4_t a, uint32x4_t b)
{
    if constexpr (kShift < 16) {
        return vreinterpretq_u16_u32(
            vbslq_u32(vdupq_n_u32(0xFFFF0000u), vshlq_n_u32(b, 16 - kShift), vshrq_n_u32(a, kShift)));
    } else if constexpr (kShift == 16) {
        return vreinterpretq_u16_u32(vorrq_u32(vandq_u32(b, vdupq_n_u32(0xFFFF0000u)), vshrq_n_u32(a, 16)));
    } else {
        return vreinterpretq_u16_u32(vorrq_u32(vshlq_n_u32(vshrq_n_u32(b, kShift), 16), vshrq_n_u32(a, kShift)));
    }
}

#endif

/* The bytes e0 o0 e1 o1 ... e15 o15 of split results e and o (every lane
 * below 256), as two vectors: what a row of pairs stores. */
inline uint8x16x2_t Interleave(const U16Pair& e, const U16Pair& o)
{
    const uint16x8_t wa = vorrq_u16(e.a, vshlq_n_u16(o.a, 8));
    const uint16x8_t wb = vorrq_u16(e.b, vshlq_n_u16(o.b, 8));
    uint8x16x2_t r;
#if QX_NEON_LANES_HALVES
    r.val[0] = vreinterpretq_u8_u16(wa);
    r.val[1] = vreinterpretq_u8_u16(wb);
#else
    r.val[0] = vreinterpretq_u8_u16(vzip1q_u16(wa, wb));
    r.val[1] = vreinterpretq_u8_u16(vzip2q_u16(wa, wb));
#endif
    return r;
}

/* The bytes o0[0] o1[0] o2[0] o3[0] o0[1] ... of four split results, as four
 * vectors: what a row of quadruples stores. */
inline uint8x16x4_t Interleave4(const U16Pair& o0, const U16Pair& o1, const U16Pair& o2, const U16Pair& o3)
{
    const uint16x8_t a01 = vorrq_u16(o0.a, vshlq_n_u16(o1.a, 8));
    const uint16x8_t a23 = vorrq_u16(o2.a, vshlq_n_u16(o3.a, 8));
    const uint16x8_t b01 = vorrq_u16(o0.b, vshlq_n_u16(o1.b, 8));
    const uint16x8_t b23 = vorrq_u16(o2.b, vshlq_n_u16(o3.b, 8));
    uint8x16x4_t r;
#if QX_NEON_LANES_HALVES
    r.val[0] = vreinterpretq_u8_u16(vzip1q_u16(a01, a23));
    r.val[1] = vreinterpretq_u8_u16(vzip2q_u16(a01, a23));
    r.val[2] = vreinterpretq_u8_u16(vzip1q_u16(b01, b23));
    r.val[3] = vreinterpretq_u8_u16(vzip2q_u16(b01, b23));
#else
    const uint32x4_t e0 = vreinterpretq_u32_u16(vzip1q_u16(a01, a23));
    const uint32x4_t e1 = vreinterpretq_u32_u16(vzip2q_u16(a01, a23));
    const uint32x4_t d0 = vreinterpretq_u32_u16(vzip1q_u16(b01, b23));
    const uint32x4_t d1 = vreinterpretq_u32_u16(vzip2q_u16(b01, b23));
    r.val[0] = vreinterpretq_u8_u32(vzip1q_u32(e0, d0));
    r.val[1] = vreinterpretq_u8_u32(vzip2q_u32(e0, d0));
    r.val[2] = vreinterpretq_u8_u32(vzip1q_u32(e1, d1));
    r.val[3] = vreinterpretq_u8_u32(vzip2q_u32(e1, d1));
#endif
    return r;
}

}  // inline namespace

/* a / b per lane, IEEE single precision. */
inline float32x4_t Divide(float32x4_t a, float32x4_t b)
{
#if defined(__aarch64__)
    return vdivq_f32(a, b);
#else
    /* The emulation lacks the ARM64 vector division: the lanes one by one,
     * which the compiler turns into its own vector division. */
    float x[4];
    float y[4];
    vst1q_f32(x, a);
    vst1q_f32(y, b);
    for (int i = 0; i < 4; ++i) {
        x[i] /= y[i];
    }
    return vld1q_f32(x);
#endif
}

/* Stores of large outputs that are not read again soon. x86 caches fetch a
 * line before a store fills it, unless the store is non-temporal (which
 * wants 16-byte alignment: StreamAligned); ARM64 cores notice streams of
 * whole-line writes themselves, so there these are plain stores. After the
 * last, StreamFence orders them before what follows. */

/* Outputs from this many bytes up are streamed: larger than the caches
 * they would otherwise fill. */
constexpr size_t kStreamBytes = size_t{32} << 20;

inline bool StreamAligned(const void* p)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
#else
    (void)p;
    return true;
#endif
}

inline void StoreStream(uint16_t* p, uint16x8_t v)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), simde_uint16x8_to_m128i(v));
#else
    vst1q_u16(p, v);
#endif
}

inline void StreamFence()
{
#if !defined(__aarch64__) && defined(__SSE2__)
    _mm_sfence();
#endif
}

/* The three channels of 8 interleaved pixels of 16-bit elements, and back
 * (what LD3 and ST3 do): on ARM64 those instructions, elsewhere three table
 * lookups over the three vectors, which the emulation maps to byte shuffles
 * where its structure loads move element by element. Construct one outside
 * a loop: it holds the lookup tables in registers. */
class Channels3 {
public:
    Channels3()
    {
#if !defined(__aarch64__)
        static const uint8_t kLoad[3][16] = {{0, 1, 6, 7, 12, 13, 18, 19, 24, 25, 30, 31, 36, 37, 42, 43},
                                             {2, 3, 8, 9, 14, 15, 20, 21, 26, 27, 32, 33, 38, 39, 44, 45},
                                             {4, 5, 10, 11, 16, 17, 22, 23, 28, 29, 34, 35, 40, 41, 46, 47}};
        static const uint8_t kStore[3][16] = {{0, 1, 16, 17, 32, 33, 2, 3, 18, 19, 34, 35, 4, 5, 20, 21},
                                              {36, 37, 6, 7, 22, 23, 38, 39, 8, 9, 24, 25, 40, 41, 10, 11},
                                              {26, 27, 42, 43, 12, 13, 28, 29, 44, 45, 14, 15, 30, 31, 46, 47}};
#if defined(__SSSE3__)
        /* One byte shuffle per source vector, 0x80 (a zero byte) where the
         * byte comes from another; the three results are or-ed. */
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 3; ++v) {
                alignas(16) uint8_t l[16];
                alignas(16) uint8_t st[16];
                for (int k = 0; k < 16; ++k) {
                    l[k] = kLoad[c][k] / 16 == v ? static_cast<uint8_t>(kLoad[c][k] % 16) : 0x80;
                    st[k] = kStore[c][k] / 16 == v ? static_cast<uint8_t>(kStore[c][k] % 16) : 0x80;
                }
                load_[c][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(l));
                store_[c][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(st));
            }
        }
#else
        load0_ = vld1q_u8(kLoad[0]);
        load1_ = vld1q_u8(kLoad[1]);
        load2_ = vld1q_u8(kLoad[2]);
        store0_ = vld1q_u8(kStore[0]);
        store1_ = vld1q_u8(kStore[1]);
        store2_ = vld1q_u8(kStore[2]);
#endif
#endif
    }

    uint16x8x3_t Load(const uint16_t* p) const
    {
#if defined(__aarch64__)
        return vld3q_u16(p);
#elif defined(__SSSE3__)
        const __m128i* b = reinterpret_cast<const __m128i*>(p);
        const __m128i t[3] = {_mm_loadu_si128(b), _mm_loadu_si128(b + 1), _mm_loadu_si128(b + 2)};
        uint16x8x3_t r;
        r.val[0] = simde_uint16x8_from_m128i(Gather(t, load_[0]));
        r.val[1] = simde_uint16x8_from_m128i(Gather(t, load_[1]));
        r.val[2] = simde_uint16x8_from_m128i(Gather(t, load_[2]));
        return r;
#else
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
        uint8x16x3_t t;
        t.val[0] = vld1q_u8(b);
        t.val[1] = vld1q_u8(b + 16);
        t.val[2] = vld1q_u8(b + 32);
        uint16x8x3_t r;
        r.val[0] = vreinterpretq_u16_u8(vqtbl3q_u8(t, load0_));
        r.val[1] = vreinterpretq_u16_u8(vqtbl3q_u8(t, load1_));
        r.val[2] = vreinterpretq_u16_u8(vqtbl3q_u8(t, load2_));
        return r;
#endif
    }

    void Store(uint16_t* p, const uint16x8x3_t& v) const
    {
#if defined(__aarch64__)
        vst3q_u16(p, v);
#elif defined(__SSSE3__)
        const __m128i t[3] = {simde_uint16x8_to_m128i(v.val[0]), simde_uint16x8_to_m128i(v.val[1]),
                              simde_uint16x8_to_m128i(v.val[2])};
        __m128i* b = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(b, Gather(t, store_[0]));
        _mm_storeu_si128(b + 1, Gather(t, store_[1]));
        _mm_storeu_si128(b + 2, Gather(t, store_[2]));
#else
        uint8x16x3_t t;
        t.val[0] = vreinterpretq_u8_u16(v.val[0]);
        t.val[1] = vreinterpretq_u8_u16(v.val[1]);
        t.val[2] = vreinterpretq_u8_u16(v.val[2]);
        uint8_t* b = reinterpret_cast<uint8_t*>(p);
        const uint8x16_t o0 = vqtbl3q_u8(t, store0_);
        const uint8x16_t o1 = vqtbl3q_u8(t, store1_);
        const uint8x16_t o2 = vqtbl3q_u8(t, store2_);
        vst1q_u8(b, o0);
        vst1q_u8(b + 16, o1);
        vst1q_u8(b + 32, o2);
#endif
    }

    /* Store for an output that is not read again soon: see StoreStream. */
    void StoreStream(uint16_t* p, const uint16x8x3_t& v) const
    {
#if !defined(__aarch64__) && defined(__SSSE3__)
        const __m128i t[3] = {simde_uint16x8_to_m128i(v.val[0]), simde_uint16x8_to_m128i(v.val[1]),
                              simde_uint16x8_to_m128i(v.val[2])};
        __m128i* b = reinterpret_cast<__m128i*>(p);
        _mm_stream_si128(b, Gather(t, store_[0]));
        _mm_stream_si128(b + 1, Gather(t, store_[1]));
        _mm_stream_si128(b + 2, Gather(t, store_[2]));
#else
        Store(p, v);
#endif
    }

private:
#if !defined(__aarch64__)
#if defined(__SSSE3__)
    static __m128i Gather(const __m128i* t, const __m128i* m)
    {
        return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(t[0], m[0]), _mm_shuffle_epi8(t[1], m[1])),
                            _mm_shuffle_epi8(t[2], m[2]));
    }
    __m128i load_[3][3];
    __m128i store_[3][3];
#else
    uint8x16_t load0_;
    uint8x16_t load1_;
    uint8x16_t load2_;
    uint8x16_t store0_;
    uint8x16_t store1_;
    uint8x16_t store2_;
#endif
#endif
};

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: 32 bytes from or to any address. */
inline __m256i Load32(const void* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline void Store32(void* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

/* x86 with AVX2: the same moves for 16 pixels in 256-bit registers, each
 * 128-bit lane holding 8 pixels of a channel. The 24 interleaved elements
 * of 8 pixels form three blocks of 8; a channel has one element at each
 * place over the three blocks (places 0, 3, 6 of block 0, 1, 4, 7 of
 * block 1 and 2, 5 of block 2 for channel 0, the blocks rotated for the
 * others). One byte shuffle per channel moves its elements to or from
 * those places, two 16-bit blends per block or channel pick them. The
 * interleaved side moves as 16-byte blocks (streamed stores want only
 * 16-byte alignment). */
class Channels3Wide {
public:
    Channels3Wide()
    {
        static const int kPlace[3][8] = {{0, 3, 6, 1, 4, 7, 2, 5}, {1, 4, 7, 2, 5, 0, 3, 6}, {2, 5, 0, 3, 6, 1, 4, 7}};
        for (int c = 0; c < 3; ++c) {
            alignas(32) uint8_t to[32];
            alignas(32) uint8_t from[32];
            for (int k = 0; k < 32; k += 2) {
                const int e = (k % 16) / 2;
                const int lane = k - k % 16;
                to[lane + 2 * kPlace[c][e]] = static_cast<uint8_t>(2 * e);
                to[lane + 2 * kPlace[c][e] + 1] = static_cast<uint8_t>(2 * e + 1);
                from[k] = static_cast<uint8_t>(2 * kPlace[c][e]);
                from[k + 1] = static_cast<uint8_t>(2 * kPlace[c][e] + 1);
            }
            to_[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(to));
            from_[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(from));
        }
    }

    /* 48 interleaved elements at p into 16 of each channel, channel k in
     * c[k] (for callers that choose the store). */
    void Load(const uint16_t* p, __m256i* c) const
    {
        const __m128i* b = reinterpret_cast<const __m128i*>(p);
        const __m256i o0 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b)), _mm_loadu_si128(b + 3), 1);
        const __m256i o1 =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 1)), _mm_loadu_si128(b + 4), 1);
        const __m256i o2 =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(b + 2)), _mm_loadu_si128(b + 5), 1);
        c[0] = _mm256_shuffle_epi8(Pick(o0, o1, o2), from_[0]);
        c[1] = _mm256_shuffle_epi8(Pick(o2, o0, o1), from_[1]);
        c[2] = _mm256_shuffle_epi8(Pick(o1, o2, o0), from_[2]);
    }

    /* 48 interleaved elements at p into 16 of each channel. */
    void Load(const uint16_t* p, uint16_t* c0, uint16_t* c1, uint16_t* c2) const
    {
        __m256i c[3];
        Load(p, c);
        Put(c0, c[0]);
        Put(c1, c[1]);
        Put(c2, c[2]);
    }

    /* 16 elements of each channel into 48 interleaved at p. */
    template <bool kStream>
    void Store(uint16_t* p, const uint16_t* c0, const uint16_t* c1, const uint16_t* c2) const
    {
        const __m256i a = _mm256_shuffle_epi8(Get(c0), to_[0]);
        const __m256i b = _mm256_shuffle_epi8(Get(c1), to_[1]);
        const __m256i c = _mm256_shuffle_epi8(Get(c2), to_[2]);
        const __m256i o0 = Pick(a, b, c);
        const __m256i o1 = Pick(c, a, b);
        const __m256i o2 = Pick(b, c, a);
        if (kStream && reinterpret_cast<uintptr_t>(p) % 32 == 0) {
            __m256i* out = reinterpret_cast<__m256i*>(p);
            _mm256_stream_si256(out, _mm256_permute2x128_si256(o0, o1, 0x20));
            _mm256_stream_si256(out + 1, _mm256_permute2x128_si256(o2, o0, 0x30));
            _mm256_stream_si256(out + 2, _mm256_permute2x128_si256(o1, o2, 0x31));
            return;
        }
        __m128i* out = reinterpret_cast<__m128i*>(p);
        Put16<kStream>(out, _mm256_castsi256_si128(o0));
        Put16<kStream>(out + 1, _mm256_castsi256_si128(o1));
        Put16<kStream>(out + 2, _mm256_castsi256_si128(o2));
        Put16<kStream>(out + 3, _mm256_extracti128_si256(o0, 1));
        Put16<kStream>(out + 4, _mm256_extracti128_si256(o1, 1));
        Put16<kStream>(out + 5, _mm256_extracti128_si256(o2, 1));
    }

private:
    /* x at places 0, 3, 6, y at 1, 4, 7, z at 2, 5. */
    static __m256i Pick(__m256i x, __m256i y, __m256i z)
    {
        return _mm256_blend_epi16(_mm256_blend_epi16(x, y, 0x92), z, 0x24);
    }

    static __m256i Get(const uint16_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    static void Put(uint16_t* p, __m256i v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    template <bool kStream>
    static void Put16(__m128i* p, __m128i v)
    {
        if (kStream) {
            _mm_stream_si128(p, v);
        } else {
            _mm_storeu_si128(p, v);
        }
    }

    __m256i to_[3];
    __m256i from_[3];
};
#endif

/* The lane tables of both three-channel moves, built once for as many rows
 * as a caller moves (building them costs as much as moving a short row). */
struct Channels3Tables {
    Channels3 narrow;
#if !defined(__aarch64__) && defined(__AVX2__)
    Channels3Wide wide;
#endif
};

/* Rows of n pixels: interleaved in, three channel rows out, and back. With
 * wide, 16 pixels at a time where Channels3Wide exists; the elements are
 * the same. */
inline void SplitRow3(const Channels3Tables& t, const uint16_t* in, uint16_t* c0, uint16_t* c1, uint16_t* c2, int n,
                      bool wide = true)
{
    int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
    if (wide) {
        for (; x + 16 <= n; x += 16) {
            t.wide.Load(in + 3 * x, c0 + x, c1 + x, c2 + x);
        }
    }
#else
    (void)wide;
#endif
    for (; x + 8 <= n; x += 8) {
        const uint16x8x3_t v = t.narrow.Load(in + 3 * x);
        vst1q_u16(c0 + x, v.val[0]);
        vst1q_u16(c1 + x, v.val[1]);
        vst1q_u16(c2 + x, v.val[2]);
    }
    for (; x < n; ++x) {
        c0[x] = in[3 * x];
        c1[x] = in[3 * x + 1];
        c2[x] = in[3 * x + 2];
    }
}

inline void InterleaveRow3(const Channels3Tables& t, const uint16_t* c0, const uint16_t* c1, const uint16_t* c2,
                           uint16_t* out, int n, bool wide = true)
{
    int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
    if (wide) {
        for (; x + 16 <= n; x += 16) {
            t.wide.Store<false>(out + 3 * x, c0 + x, c1 + x, c2 + x);
        }
    }
#else
    (void)wide;
#endif
    for (; x + 8 <= n; x += 8) {
        uint16x8x3_t v;
        v.val[0] = vld1q_u16(c0 + x);
        v.val[1] = vld1q_u16(c1 + x);
        v.val[2] = vld1q_u16(c2 + x);
        t.narrow.Store(out + 3 * x, v);
    }
    for (; x < n; ++x) {
        out[3 * x] = c0[x];
        out[3 * x + 1] = c1[x];
        out[3 * x + 2] = c2[x];
    }
}

/* acc + b * c per lane, fused (rounded once). */
inline float32x4_t Fma(float32x4_t acc, float32x4_t b, float32x4_t c)
{
#if defined(__aarch64__) || defined(__FMA__)
    return vfmaq_f32(acc, b, c);
#else
    /* Without the host's fused multiply-add the emulation would round
     * twice: the lanes one by one. */
    float r[4];
    float x[4];
    float y[4];
    vst1q_f32(r, acc);
    vst1q_f32(x, b);
    vst1q_f32(y, c);
    for (int i = 0; i < 4; ++i) {
        r[i] = std::fma(x[i], y[i], r[i]);
    }
    return vld1q_f32(r);
#endif
}

inline float64x2_t Fma(float64x2_t acc, float64x2_t b, float64x2_t c)
{
#if defined(__aarch64__) || defined(__FMA__)
    return vfmaq_f64(acc, b, c);
#else
    double r[2];
    double x[2];
    double y[2];
    vst1q_f64(r, acc);
    vst1q_f64(x, b);
    vst1q_f64(y, c);
    for (int i = 0; i < 2; ++i) {
        r[i] = std::fma(x[i], y[i], r[i]);
    }
    return vld1q_f64(r);
#endif
}

/* Four half values (their bits) widened to single precision, and four
 * single-precision values rounded to half (to nearest, ties to even). The
 * emulation converts half in software lane by lane: the host's own
 * conversion instructions do the same where it has them. */
inline float32x4_t LoadHalf4(const uint16_t* p)
{
#if defined(__aarch64__)
    return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
#elif defined(__F16C__)
    return simde_float32x4_from_m128(_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
#else
    return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
#endif
}

inline float32x4_t HalfBitsToFloat4(uint16x4_t bits)
{
#if defined(__aarch64__) || !defined(__F16C__)
    return vcvt_f32_f16(vreinterpret_f16_u16(bits));
#else
    return simde_float32x4_from_m128(_mm_cvtph_ps(simde_uint16x8_to_m128i(vcombine_u16(bits, bits))));
#endif
}

/* Truncation towards zero of values known to lie in the 32-bit range (what
 * FCVTZS does; the emulation's form also handles the values outside the
 * range, which these never are). */
inline int32x4_t TruncInRange(float32x4_t v)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    return simde_int32x4_from_m128i(_mm_cvttps_epi32(simde_float32x4_to_m128(v)));
#else
    return vcvtq_s32_f32(v);
#endif
}

inline void StoreHalf4(uint16_t* p, float32x4_t v)
{
#if defined(__aarch64__)
    vst1_u16(p, vreinterpret_u16_f16(vcvt_f16_f32(v)));
#elif defined(__F16C__)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                     _mm_cvtps_ph(simde_float32x4_to_m128(v), _MM_FROUND_TO_NEAREST_INT));
#else
    vst1_u16(p, vreinterpret_u16_f16(vcvt_f16_f32(v)));
#endif
}

/* Rounding half away from zero to 32-bit integers, for |x| < 2^22 (what
 * FCVTAS does): elsewhere x plus the largest float below one half with the
 * sign of x, truncated, which rounds the same in that range. */
inline int32x4_t RoundHalfAwayToInt(float32x4_t x)
{
#if defined(__aarch64__)
    return vcvtaq_s32_f32(x);
#else
    const uint32x4_t sign = vandq_u32(vreinterpretq_u32_f32(x), vdupq_n_u32(0x80000000u));
    const float32x4_t h = vreinterpretq_f32_u32(vorrq_u32(sign, vreinterpretq_u32_f32(vdupq_n_f32(0.49999997f))));
    return TruncInRange(vaddq_f32(x, h));
#endif
}

/* Double to single precision rounded to odd (what ARM64's FCVTXN does):
 * truncated, its last bit set when inexact. Rounding that to half then
 * rounds the double once. */
inline float32x2_t NarrowRoundOdd(float64x2_t d)
{
#if defined(__aarch64__)
    return vcvtx_f32_f64(d);
#else
    const float32x2_t f = vcvt_f32_f64(d);
    const float64x2_t back = vcvt_f64_f32(f);
    const uint32x2_t over = vmovn_u64(vcagtq_f64(back, d));
    const uint32x2_t inexact = vmvn_u32(vmovn_u64(vceqq_f64(back, d)));
    uint32x2_t bits = vsub_u32(vreinterpret_u32_f32(f), vand_u32(over, vdup_n_u32(1)));
    bits = vorr_u32(bits, vand_u32(inexact, vdup_n_u32(1)));
    return vreinterpret_f32_u32(bits);
#endif
}

/* The rounding doubling multiply-high of 16-bit lanes (SQRDMULH) for lanes
 * that are never both -32768, so that it cannot saturate. */
inline int16x8_t MulHighRound(int16x8_t a, int16x8_t b)
{
#if !defined(__aarch64__) && defined(__SSSE3__)
    return simde_int16x8_from_m128i(_mm_mulhrs_epi16(simde_int16x8_to_m128i(a), simde_int16x8_to_m128i(b)));
#else
    return vqrdmulhq_s16(a, b);
#endif
}

/* Bytes e0 o0 e1 o1 ... from 16-bit lanes e and o below 256, on every
 * target (the byte order of a 16-bit lane split into its low and high
 * bytes, whatever the target's split layout). */
inline uint8x16_t JoinEvenOdd(uint16x8_t e, uint16x8_t o)
{
#if defined(__aarch64__)
    return vreinterpretq_u8_u16(vsliq_n_u16(e, o, 8));
#else
    return vreinterpretq_u8_u16(vorrq_u16(e, vshlq_n_u16(o, 8)));
#endif
}

/* A table lookup (TBL) whose indices are below 16 or have their top bit
 * set (giving 0): one byte shuffle on x86, where the emulation first forces
 * the indices from 16 up to the top. */
inline uint8x16_t Lookup16(uint8x16_t table, uint8x16_t idx)
{
#if !defined(__aarch64__) && defined(__SSSE3__)
    return simde_uint8x16_from_m128i(_mm_shuffle_epi8(simde_uint8x16_to_m128i(table), simde_uint8x16_to_m128i(idx)));
#else
    return vqtbl1q_u8(table, idx);
#endif
}

/* The same over a 32-byte table (TBL of two registers), indices below 32
 * or with the top bit set. */
inline uint8x16_t Lookup32(const uint8x16x2_t& table, uint8x16_t idx)
{
#if !defined(__aarch64__) && defined(__SSE4_1__)
    const __m128i i = simde_uint8x16_to_m128i(idx);
    const __m128i lo = _mm_shuffle_epi8(simde_uint8x16_to_m128i(table.val[0]), i);
    const __m128i hi = _mm_shuffle_epi8(simde_uint8x16_to_m128i(table.val[1]), i);
    return simde_uint8x16_from_m128i(_mm_blendv_epi8(lo, hi, _mm_slli_epi32(i, 3)));
#else
    return vqtbl2q_u8(table, idx);
#endif
}

/* Whether every lane of a comparison mask (lanes all ones or zero) is set
 * (UMINV; a sign-bit mask elsewhere, where the emulation reduces lane by
 * lane). */
inline bool AllLanes(uint32x4_t mask)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    return _mm_movemask_ps(_mm_castsi128_ps(simde_uint32x4_to_m128i(mask))) == 0xF;
#else
    return vminvq_u32(mask) != 0;
#endif
}

/* The high halves of the 32-bit products of unsigned 16-bit lanes. */
inline uint16x8_t MulHighU16(uint16x8_t a, uint16x8_t b)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    return simde_uint16x8_from_m128i(_mm_mulhi_epu16(simde_uint16x8_to_m128i(a), simde_uint16x8_to_m128i(b)));
#else
    return vuzp2q_u16(vreinterpretq_u16_u32(vmull_u16(vget_low_u16(a), vget_low_u16(b))),
                      vreinterpretq_u16_u32(vmull_high_u16(a, b)));
#endif
}

/* Sums k + c0 x0 + c1 x1 + c2 x2 of signed 16-bit lanes in 32-bit lanes
 * (widening multiply-accumulates, SMLAL; elsewhere multiply-adds of lane
 * pairs). The inputs are prepared once for several weight rows. Every
 * product and the final sum must fit in 32 bits (sums wrap). */
struct Dot3Inputs {
#if !defined(__aarch64__) && defined(__SSE2__)
    __m128i p01lo, p01hi, p2lo, p2hi;
#else
    int16x8_t x0, x1, x2;
#endif
};

struct Dot3Weights {
#if !defined(__aarch64__) && defined(__SSE2__)
    __m128i w01, w2;
#else
    int16_t c0, c1, c2;
#endif
};

inline Dot3Inputs MakeDot3Inputs(int16x8_t x0, int16x8_t x1, int16x8_t x2)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    const __m128i a = simde_int16x8_to_m128i(x0);
    const __m128i b = simde_int16x8_to_m128i(x1);
    const __m128i c = simde_int16x8_to_m128i(x2);
    const __m128i z = _mm_setzero_si128();
    return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(c, z), _mm_unpackhi_epi16(c, z)};
#else
    return {x0, x1, x2};
#endif
}

inline Dot3Weights MakeDot3Weights(int16_t c0, int16_t c1, int16_t c2)
{
#if !defined(__aarch64__) && defined(__SSE2__)
    return {_mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(c1)) << 16) |
                                                static_cast<uint16_t>(c0))),
            _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(c2)))};
#else
    return {c0, c1, c2};
#endif
}

/* Lanes 0-3 in val[0], 4-7 in val[1]. */
inline int32x4x2_t Dot3(const Dot3Inputs& in, const Dot3Weights& w, int32x4_t k)
{
    int32x4x2_t r;
#if !defined(__aarch64__) && defined(__SSE2__)
    const __m128i kk = simde_int32x4_to_m128i(k);
    r.val[0] = simde_int32x4_from_m128i(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(in.p01lo, w.w01), _mm_madd_epi16(in.p2lo, w.w2)), kk));
    r.val[1] = simde_int32x4_from_m128i(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(in.p01hi, w.w01), _mm_madd_epi16(in.p2hi, w.w2)), kk));
#else
    r.val[0] = vmlal_n_s16(vmlal_n_s16(vmlal_n_s16(k, vget_low_s16(in.x0), w.c0), vget_low_s16(in.x1), w.c1),
                           vget_low_s16(in.x2), w.c2);
    r.val[1] = vmlal_high_n_s16(vmlal_high_n_s16(vmlal_high_n_s16(k, in.x0, w.c0), in.x1, w.c1), in.x2, w.c2);
#endif
    return r;
}

/* Lanes 0-3 of lo and 4-7 of hi, shifted right arithmetically by kShift and
 * saturated to [0, 65535] (SQSHRUN). */
template <int kShift>
inline uint16x8_t NarrowShiftSaturate(int32x4_t lo, int32x4_t hi)
{
#if !defined(__aarch64__) && defined(__SSE4_1__)
    return simde_uint16x8_from_m128i(_mm_packus_epi32(_mm_srai_epi32(simde_int32x4_to_m128i(lo), kShift),
                                                      _mm_srai_epi32(simde_int32x4_to_m128i(hi), kShift)));
#elif defined(__aarch64__)
    return vqshrun_high_n_s32(vqshrun_n_s32(lo, kShift), hi, kShift);
#else
    return vcombine_u16(vqshrun_n_s32(lo, kShift), vqshrun_n_s32(hi, kShift));
#endif
}

/* A constant vector the compiler no longer sees as one: products with it
 * stay single multiplies instead of being rewritten as chains of shifts and
 * additions. */
template <typename V>
inline V InRegister(V v)
{
#if defined(__aarch64__)
    __asm__("" : "+w"(v));
#elif defined(__SSE2__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

}  // namespace QxNeon

#endif
