#include <cstdint>

#include "imgproc/color_format_neon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "imgproc/neon_lanes.h"
#include "quilex/half.h"
#include "quilex/neon.h"

namespace QxImgproc {

template <typename T>
void DeInterlaceNeon(const T* interleaved, T* planar, int width, int height, int stride, bool stream)
{
    const QxNeon::Channels3Tables tables;
    const QxNeon::Channels3& channels3 = tables.narrow;
#if !defined(__aarch64__) && defined(__AVX2__)
    const QxNeon::Channels3Wide& channels3Wide = tables.wide;
#endif
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        const intptr_t row = static_cast<intptr_t>(y) * stride;
        const uint16_t* s = reinterpret_cast<const uint16_t*>(interleaved + row * 3);
        uint16_t* p0 = reinterpret_cast<uint16_t*>(planar + row);
        uint16_t* p1 = p0 + planeSize;
        uint16_t* p2 = p1 + planeSize;
        /* 8 pixels from x on into the planes with streamed 16-byte stores. */
        auto stream8 = [&](int x) {
            const uint16x8x3_t v = channels3.Load(s + 3 * x);
            QxNeon::StoreStream(p0 + x, v.val[0]);
            QxNeon::StoreStream(p1 + x, v.val[1]);
            QxNeon::StoreStream(p2 + x, v.val[2]);
        };
        int x = 0;
        if (stream && QxNeon::StreamAligned(p0) && QxNeon::StreamAligned(p1) && QxNeon::StreamAligned(p2)) {
#if !defined(__aarch64__) && defined(__AVX2__)
            /* The planes lie planeSize elements apart; where that is a
             * multiple of 32 bytes they share their place in 32, and 8
             * pixels first bring all three to 32 bytes for whole-register
             * streams. */
            if (planeSize % 16 == 0) {
                if (reinterpret_cast<uintptr_t>(p0) % 32 != 0 && width >= 8) {
                    stream8(0);
                    x = 8;
                }
                /* 32 pixels a step, each of their three 64-byte input
                 * lines prefetched 3 KiB ahead (at 12 MP faster than
                 * 1.5, 2, 4 or 6 KiB, than one prefetch a step and than
                 * 64 pixels a step). */
                for (; x + 32 <= width; x += 32) {
                    const char* ahead = reinterpret_cast<const char*>(s + 3 * x) + 3072;
                    __builtin_prefetch(ahead);
                    __builtin_prefetch(ahead + 64);
                    __builtin_prefetch(ahead + 128);
                    for (int u = x; u < x + 32; u += 16) {
                        __m256i c[3];
                        channels3Wide.Load(s + 3 * u, c);
                        _mm256_stream_si256(reinterpret_cast<__m256i*>(p0 + u), c[0]);
                        _mm256_stream_si256(reinterpret_cast<__m256i*>(p1 + u), c[1]);
                        _mm256_stream_si256(reinterpret_cast<__m256i*>(p2 + u), c[2]);
                    }
                }
            }
#endif
            #pragma GCC unroll 2
            for (; x + 8 <= width; x += 8) {
                /* Prefetches (never faulting) keep one core's loads ahead of
                 * the streamed stores. */
                __builtin_prefetch(s + 3 * x + 3 * 256);
                stream8(x);
            }
        }
        QxNeon::SplitRow3(tables, s + 3 * x, p0 + x, p1 + x, p2 + x, width - x);
    }
    if (stream) {
        QxNeon::StreamFence();
    }
}

template <typename T>
void InterlaceNeon(const T* planar, T* interleaved, int width, int height, int stride, bool stream, bool wide)
{
    const QxNeon::Channels3Tables tables;
    const QxNeon::Channels3& channels3 = tables.narrow;
#if !defined(__aarch64__) && defined(__AVX2__)
    const QxNeon::Channels3Wide& channels3Wide = tables.wide;
#endif
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    for (int y = 0; y < height; ++y) {
        const intptr_t row = static_cast<intptr_t>(y) * stride;
        uint16_t* d = reinterpret_cast<uint16_t*>(interleaved + row * 3);
        const uint16_t* p0 = reinterpret_cast<const uint16_t*>(planar + row);
        const uint16_t* p1 = p0 + planeSize;
        const uint16_t* p2 = p1 + planeSize;
        int x = 0;
        if (stream && QxNeon::StreamAligned(d)) {
#if !defined(__aarch64__) && defined(__AVX2__)
            if (wide) {
                /* 8 pixels (48 bytes) first where that aligns the row to 32
                 * bytes for whole-register streams. */
                if (reinterpret_cast<uintptr_t>(d) % 32 != 0 && width >= 8) {
                    uint16x8x3_t v;
                    v.val[0] = vld1q_u16(p0);
                    v.val[1] = vld1q_u16(p1);
                    v.val[2] = vld1q_u16(p2);
                    channels3.StoreStream(d, v);
                    x = 8;
                }
                /* As in DeInterlaceNeon, one prefetch per plane and line. */
                for (; x + 32 <= width; x += 32) {
                    __builtin_prefetch(p0 + x + 256);
                    __builtin_prefetch(p1 + x + 256);
                    __builtin_prefetch(p2 + x + 256);
                    channels3Wide.Store<true>(d + 3 * x, p0 + x, p1 + x, p2 + x);
                    channels3Wide.Store<true>(d + 3 * x + 48, p0 + x + 16, p1 + x + 16, p2 + x + 16);
                }
            }
#endif
            #pragma GCC unroll 2
            for (; x + 8 <= width; x += 8) {
                /* As in DeInterlaceNeon. */
                __builtin_prefetch(p0 + x + 256);
                __builtin_prefetch(p1 + x + 256);
                __builtin_prefetch(p2 + x + 256);
                uint16x8x3_t v;
                v.val[0] = vld1q_u16(p0 + x);
                v.val[1] = vld1q_u16(p1 + x);
                v.val[2] = vld1q_u16(p2 + x);
                channels3.StoreStream(d + 3 * x, v);
            }
        }
        QxNeon::InterleaveRow3(tables, p0 + x, p1 + x, p2 + x, d + 3 * x, width - x, wide);
    }
    if (stream) {
        QxNeon::StreamFence();
    }
}

template void DeInterlaceNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int, bool);
template void DeInterlaceNeon<half>(const half*, half*, int, int, int, bool);
template void InterlaceNeon<uint16_t>(const uint16_t*, uint16_t*, int, int, int, bool, bool);
template void InterlaceNeon<half>(const half*, half*, int, int, int, bool, bool);

void Chroma444To422Neon(uint16_t* plane, int width, int height)
{
    const int outW = width / 2;
    for (int r = 0; r < height; ++r) {
        const uint16_t* in = plane + static_cast<intptr_t>(r) * width;
        uint16_t* out = plane + static_cast<intptr_t>(r) * outW;
        int k = 0;
        /* Every vector reads its 16 inputs before writing 8 outputs at or
         * below them, so the move is safe in place. */
        for (; k + 8 <= outW; k += 8) {
            uint16x8x2_t v = vld2q_u16(in + 2 * k);
            vst1q_u16(out + k, vrhaddq_u16(v.val[0], v.val[1]));
        }
        for (; k < outW; ++k) {
            out[k] = static_cast<uint16_t>((in[2 * k] + in[2 * k + 1] + 1) >> 1);
        }
    }
}

void Chroma422To420Neon(uint16_t* plane, int chromaWidth, int height)
{
    for (int i = 0; i < height / 2; ++i) {
        const uint16_t* a = plane + static_cast<intptr_t>(2 * i) * chromaWidth;
        const uint16_t* b = a + chromaWidth;
        uint16_t* out = plane + static_cast<intptr_t>(i) * chromaWidth;
        int x = 0;
        for (; x + 8 <= chromaWidth; x += 8) {
            vst1q_u16(out + x, vrhaddq_u16(vld1q_u16(a + x), vld1q_u16(b + x)));
        }
        for (; x < chromaWidth; ++x) {
            out[x] = static_cast<uint16_t>((a[x] + b[x] + 1) >> 1);
        }
    }
}

namespace {

using QxNeon::JoinLow;
using QxNeon::JoinLow32;
using QxNeon::Split;
using QxNeon::Split32;
using QxNeon::U16Pair;
using QxNeon::U32Pair;

inline int32x4_t S32(uint32x4_t v)
{
    return vreinterpretq_s32_u32(v);
}

/* RightSft(x, n): the magnitude shifted, the sign restored (negative
 * values round towards zero). */
template <int kShift>
inline int32x4_t RightShiftSym(int32x4_t x)
{
    const uint32x4_t neg = vreinterpretq_u32_s32(vshrq_n_s32(x, 31));
    return vshrq_n_s32(vaddq_s32(x, vreinterpretq_s32_u32(vshrq_n_u32(neg, 32 - kShift))), kShift);
}

inline int32x4_t Clamp32(int32x4_t v, int32x4_t lo, int32x4_t hi)
{
    return vminq_s32(vmaxq_s32(v, lo), hi);
}

/* m[0] a + m[1] b + m[2] c per lane. */
inline int32x4_t Dot3(const int32_t* m, int32x4_t a, int32x4_t b, int32x4_t c)
{
    return vmlaq_n_s32(vmlaq_n_s32(vmulq_n_s32(a, m[0]), b, m[1]), c, m[2]);
}

bool RowSumsBelow(const int32_t* m, int64_t limit)
{
    for (int k = 0; k < 3; ++k) {
        const int64_t s = std::llabs(static_cast<int64_t>(m[3 * k])) + std::llabs(static_cast<int64_t>(m[3 * k + 1])) +
                          std::llabs(static_cast<int64_t>(m[3 * k + 2]));
        if (s >= limit) {
            return false;
        }
    }
    return true;
}

}  // namespace

#if !defined(__aarch64__) && defined(__SSE4_1__)
/* x86: the correction of interleaved samples without separating the
 * channels, eight pixels (three vectors) per step. Output lanes 4q .. 4q + 3
 * (quad q) come from two neighbouring pixels, whose six samples lie in one
 * 16-byte window of the three vectors (one byte alignment at most); one byte
 * shuffle of the window gives each lane its pixel's (R, G) pair and another
 * its (B, 0) pair, and two multiply-adds by the lane's matrix row the same
 * 32-bit sums as the separated form (the weights of a lane repeat every
 * three quads). */
class InterleavedCorrect {
public:
    InterleavedCorrect(const int32_t* m, int bitDepth)
    {
        static const int kStart[6] = {0, 3, 6, 12, 15, 16}; /* first sample of each window */
        for (int q = 0; q < 6; ++q) {
            alignas(16) uint8_t rg[16];
            alignas(16) uint8_t b[16];
            for (int j = 0; j < 4; ++j) {
                const int e = 3 * ((4 * q + j) / 3) - kStart[q];
                for (int t = 0; t < 4; ++t) {
                    rg[4 * j + t] = static_cast<uint8_t>(2 * e + t);
                    b[4 * j + t] = t < 2 ? static_cast<uint8_t>(2 * (e + 2) + t) : 0x80;
                }
            }
            rg_[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(rg));
            b_[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
        }
        for (int q = 0; q < 3; ++q) {
            alignas(16) int16_t w01[8];
            alignas(16) int16_t w2[8];
            alignas(16) int32_t k[4];
            for (int j = 0; j < 4; ++j) {
                const int c = (4 * q + j) % 3;
                w01[2 * j] = static_cast<int16_t>(m[3 * c]);
                w01[2 * j + 1] = static_cast<int16_t>(m[3 * c + 1]);
                w2[2 * j] = static_cast<int16_t>(m[3 * c + 2]);
                w2[2 * j + 1] = 0;
                k[j] = 32768 * (m[3 * c] + m[3 * c + 1] + m[3 * c + 2]);
            }
            w01_[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(w01));
            w2_[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(w2));
            k_[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(k));
        }
        max_ = _mm_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
    }

    /* The 24 samples at p, corrected in place. */
    void Step(uint16_t* p) const
    {
        const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
        __m128i* v = reinterpret_cast<__m128i*>(p);
        const __m128i v0 = _mm_xor_si128(_mm_loadu_si128(v), flip);
        const __m128i v1 = _mm_xor_si128(_mm_loadu_si128(v + 1), flip);
        const __m128i v2 = _mm_xor_si128(_mm_loadu_si128(v + 2), flip);
        const __m128i win[6] = {v0,
                                _mm_alignr_epi8(v1, v0, 6),
                                _mm_alignr_epi8(v1, v0, 12),
                                _mm_alignr_epi8(v2, v1, 8),
                                _mm_alignr_epi8(v2, v1, 14),
                                v2};
        __m128i d[6];
#pragma GCC unroll 6
        for (int q = 0; q < 6; ++q) {
            const int r = q < 3 ? q : q - 3;
            const __m128i rg = _mm_madd_epi16(_mm_shuffle_epi8(win[q], rg_[q]), w01_[r]);
            const __m128i b = _mm_madd_epi16(_mm_shuffle_epi8(win[q], b_[q]), w2_[r]);
            d[q] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(rg, b), k_[r]), 10);
        }
#pragma GCC unroll 3
        for (int o = 0; o < 3; ++o) {
            _mm_storeu_si128(v + o, _mm_min_epu16(_mm_packus_epi32(d[2 * o], d[2 * o + 1]), max_));
        }
    }

private:
    __m128i rg_[6], b_[6], w01_[3], w2_[3], k_[3], max_;
};
#endif

int ColorCorrectNeon(uint16_t* img, const int32_t* m, int width, int height, int stride, int bitDepth,
                     bool interleaved)
{
    /* 32-bit sums are exact while every row of the matrix totals below 2^15
     * in magnitude (the samples are below 2^16). */
    if (!RowSumsBelow(m, 32768)) {
        return 0;
    }
    const uint16x8_t maxValue = vdupq_n_u16(static_cast<uint16_t>((1 << bitDepth) - 1));
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    /* Samples as signed lanes x - 32768; each row's sum gains 32768 times
     * the row total back (below 2^30 in magnitude), and every sum stays
     * below 2^31 in magnitude, so the 32-bit sums are exact. */
    QxNeon::Dot3Weights w[3];
    int32x4_t k[3];
    for (int r = 0; r < 3; ++r) {
        w[r] = QxNeon::MakeDot3Weights(static_cast<int16_t>(m[3 * r]), static_cast<int16_t>(m[3 * r + 1]),
                                       static_cast<int16_t>(m[3 * r + 2]));
        k[r] = vdupq_n_s32(32768 * (m[3 * r] + m[3 * r + 1] + m[3 * r + 2]));
    }
    const uint16x8_t flip = vdupq_n_u16(0x8000);
    auto correct = [&](uint16x8_t r, uint16x8_t g, uint16x8_t b, uint16x8_t* out) {
        const QxNeon::Dot3Inputs in = QxNeon::MakeDot3Inputs(vreinterpretq_s16_u16(veorq_u16(r, flip)),
                                                             vreinterpretq_s16_u16(veorq_u16(g, flip)),
                                                             vreinterpretq_s16_u16(veorq_u16(b, flip)));
        #pragma GCC unroll 3
        for (int o = 0; o < 3; ++o) {
            const int32x4x2_t d = QxNeon::Dot3(in, w[o], k[o]);
            out[o] = vminq_u16(QxNeon::NarrowShiftSaturate<10>(d.val[0], d.val[1]), maxValue);
        }
    };
    const QxNeon::Channels3 channels3;
#if !defined(__aarch64__) && defined(__SSE4_1__)
    const InterleavedCorrect interleavedCorrect(m, bitDepth);
#endif
    int done = width;
    for (int y = 0; y < height; ++y) {
        const intptr_t row = static_cast<intptr_t>(y) * stride;
        int x = 0;
        if (interleaved) {
            uint16_t* p = img + row * 3;
#if !defined(__aarch64__) && defined(__SSE4_1__)
            for (; x + 8 <= width; x += 8) {
                interleavedCorrect.Step(p + 3 * x);
            }
#endif
            for (; x + 8 <= width; x += 8) {
                uint16x8x3_t v = channels3.Load(p + 3 * x);
                uint16x8_t out[3];
                correct(v.val[0], v.val[1], v.val[2], out);
                v.val[0] = out[0];
                v.val[1] = out[1];
                v.val[2] = out[2];
                channels3.Store(p + 3 * x, v);
            }
        } else {
            uint16_t* p0 = img + row;
            uint16_t* p1 = p0 + planeSize;
            uint16_t* p2 = p1 + planeSize;
            for (; x + 8 <= width; x += 8) {
                uint16x8_t out[3];
                correct(vld1q_u16(p0 + x), vld1q_u16(p1 + x), vld1q_u16(p2 + x), out);
                vst1q_u16(p0 + x, out[0]);
                vst1q_u16(p1 + x, out[1]);
                vst1q_u16(p2 + x, out[2]);
            }
        }
        done = x;
    }
    return done;
}

namespace {

/* The 8-bit register conversions in single precision: with samples below
 * 2^8 and matrix rows below 2^16 in magnitude every sum is an integer below
 * 2^24, so the float sums are exact; RightSft(s, 9) is the truncation of
 * s / 512. f(k, lanes) gives the three inputs of lane group k (0..3) as
 * floats; out(o, v) the 32-bit results of output o. */
template <typename Inputs>
inline int32x4_t RegisterRow(const int32_t* m, const float32x4_t* in, int32x4_t offset, int32x4_t lo, int32x4_t hi)
{
    float32x4_t s = vmlaq_n_f32(vdupq_n_f32(256.0f), in[0], static_cast<float>(m[0]));
    s = vmlaq_n_f32(s, in[1], static_cast<float>(m[1]));
    s = vmlaq_n_f32(s, in[2], static_cast<float>(m[2]));
    const int32x4_t q = QxNeon::TruncInRange(vmulq_n_f32(s, 1.0f / 512.0f));
    return Clamp32(vaddq_s32(q, offset), lo, hi);
}

/* 16 bytes of each of three packed planes as four groups of 4 floats each,
 * in the split order of neon_lanes.h (JoinLow32 and JoinLow undo it). */
inline void Planes16(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, float32x4_t (*out)[3], int32x4_t sub)
{
    const uint8_t* p[3] = {p0, p1, p2};
    #pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const U16Pair w = Split(vld1q_u8(p[c]));
        const U32Pair lo = Split32(w.a);
        const U32Pair hi = Split32(w.b);
        const int32x4_t s = c == 0 ? vdupq_n_s32(0) : sub;
        out[0][c] = vcvtq_f32_s32(vsubq_s32(S32(lo.a), s));
        out[1][c] = vcvtq_f32_s32(vsubq_s32(S32(lo.b), s));
        out[2][c] = vcvtq_f32_s32(vsubq_s32(S32(hi.a), s));
        out[3][c] = vcvtq_f32_s32(vsubq_s32(S32(hi.b), s));
    }
}

inline uint8x16_t Bytes16(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d)
{
    return JoinLow(JoinLow32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)),
                   JoinLow32(vreinterpretq_u32_s32(c), vreinterpretq_u32_s32(d)));
}

}  // namespace

namespace {

/* The 8-bit register conversions in 16-bit lanes. A row's sum
 * s = K + c0 x0 + c1 x1 + c2 x2 over inputs x in [0, 255] splits as
 * s = 32 A + Bs with c = 32 a + b and K = 32 Ka + Kb (b and Kb in [0, 31]):
 * A = Ka + sum a x and Bs = Kb + sum b x, in [0, 23746]. Then
 * floor(s / 32) = A + (Bs >> 5) and floor(s / 512) = floor(s / 32) >> 4;
 * RightSft(s, 9) of a negative s is floor((s + 511) / 512), the same with
 * 511 added to Bs. The lanes wrap modulo 2^16 and every value that is
 * shifted or kept lies in the 16-bit range (MakeRow16 checks it from the
 * bounds of the inputs), so the results are exact. */
struct Row16 {
    int16x8_t a[3];
    int16x8_t b[3];
    int16x8_t ka;
    int16x8_t kb;
    int16x8_t offset;
    bool negative;
};

int64_t FloorDiv32(int64_t v)
{
    return v >= 0 ? v / 32 : -((-v + 31) / 32);
}

/* The split of row c with constant k and output offset, or false when a
 * value could leave the 16-bit lanes. */
bool MakeRow16(const int32_t* c, int64_t k, int64_t offset, Row16* row)
{
    const int64_t ka = FloorDiv32(k);
    int64_t aMin = ka;
    int64_t aMax = ka;
    int64_t sMin = k;
    int16_t a[3];
    int16_t b[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t ai = FloorDiv32(c[i]);
        (ai < 0 ? aMin : aMax) += 255 * ai;
        sMin += c[i] < 0 ? 255 * static_cast<int64_t>(c[i]) : 0;
        if (ai < -32768 || ai > 32767) {
            return false;
        }
        a[i] = static_cast<int16_t>(ai);
        b[i] = static_cast<int16_t>(c[i] - 32 * ai);
    }
    /* A + (Bs + 511) / 32 at most aMax + 758; the output RightSft plus the
     * offset within a few thousand of the offset. */
    if (aMin < -32768 || aMax > 32767 - 758 || offset < -16384 || offset > 16384) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        row->a[i] = vdupq_n_s16(a[i]);
        row->b[i] = vdupq_n_s16(b[i]);
    }
    row->ka = vdupq_n_s16(static_cast<int16_t>(ka));
    row->kb = vdupq_n_s16(static_cast<int16_t>(k - 32 * ka));
    row->offset = vdupq_n_s16(static_cast<int16_t>(offset));
    row->negative = sMin < 0;
    return true;
}

/* offset + RightSft(s, 9) for 8 lanes of inputs x0, x1, x2. */
inline int16x8_t Row16Lanes(const Row16& row, int16x8_t x0, int16x8_t x1, int16x8_t x2)
{
    int16x8_t a = vmlaq_s16(row.ka, x0, row.a[0]);
    a = vmlaq_s16(a, x1, row.a[1]);
    a = vmlaq_s16(a, x2, row.a[2]);
    int16x8_t bs = vmlaq_s16(row.kb, x0, row.b[0]);
    bs = vmlaq_s16(bs, x1, row.b[1]);
    bs = vmlaq_s16(bs, x2, row.b[2]);
    int16x8_t t = vsraq_n_s16(a, bs, 5);
    if (row.negative) {
        const int16x8_t neg = vshrq_n_s16(t, 15);
        t = vsraq_n_s16(a, vaddq_s16(bs, vandq_s16(neg, vdupq_n_s16(511))), 5);
    }
    return vaddq_s16(vshrq_n_s16(t, 4), row.offset);
}

/* The three outputs of the 16-pixel blocks of three packed planes; returns
 * the pixels done. The rows and pointers are copied into locals, which the
 * byte stores cannot alias. */
size_t Planes16Rows(const Row16* rows, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* const* out,
                    size_t n)
{
    const Row16 r[3] = {rows[0], rows[1], rows[2]};
    uint8_t* const o[3] = {out[0], out[1], out[2]};
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const U16Pair x0 = Split(vld1q_u8(p0 + k));
        const U16Pair x1 = Split(vld1q_u8(p1 + k));
        const U16Pair x2 = Split(vld1q_u8(p2 + k));
        #pragma GCC unroll 3
        for (int c = 0; c < 3; ++c) {
            const int16x8_t lo = Row16Lanes(r[c], vreinterpretq_s16_u16(x0.a), vreinterpretq_s16_u16(x1.a),
                                            vreinterpretq_s16_u16(x2.a));
            const int16x8_t hi = Row16Lanes(r[c], vreinterpretq_s16_u16(x0.b), vreinterpretq_s16_u16(x1.b),
                                            vreinterpretq_s16_u16(x2.b));
            vst1q_u8(o[c] + k, QxNeon::JoinSaturate(lo, hi));
        }
    }
    return k;
}

}  // namespace

bool Rgb2YuvU8Neon(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* y, uint8_t* u, uint8_t* v,
                   size_t n, const int32_t* c, const int32_t* offset, size_t* done)
{
    uint8_t* out[3] = {y, u, v};
    Row16 rows[3];
    if (MakeRow16(c, 256, offset[0], &rows[0]) && MakeRow16(c + 3, 256, int64_t{offset[1]} + 128, &rows[1]) &&
        MakeRow16(c + 6, 256, int64_t{offset[2]} + 128, &rows[2])) {
        *done = Planes16Rows(rows, r, g, b, out, n);
        return true;
    }
    if (!RowSumsBelow(c, 65536)) {
        return false;
    }
    const int32x4_t lo = vdupq_n_s32(0);
    const int32x4_t hi = vdupq_n_s32(255);
    const int32x4_t off[3] = {vdupq_n_s32(offset[0]), vdupq_n_s32(offset[1] + 128), vdupq_n_s32(offset[2] + 128)};
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        float32x4_t in[4][3];
        Planes16(r + k, g + k, b + k, in, vdupq_n_s32(0));
        #pragma GCC unroll 3
        for (int o = 0; o < 3; ++o) {
            const int32_t* m = c + 3 * o;
            vst1q_u8(out[o] + k, Bytes16(RegisterRow<void>(m, in[0], off[o], lo, hi),
                                         RegisterRow<void>(m, in[1], off[o], lo, hi),
                                         RegisterRow<void>(m, in[2], off[o], lo, hi),
                                         RegisterRow<void>(m, in[3], off[o], lo, hi)));
        }
    }
    *done = k;
    return true;
}

bool Yuv2RgbU8Neon(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* r, uint8_t* g, uint8_t* b,
                   size_t n, const int32_t* c, size_t* done)
{
    uint8_t* out[3] = {r, g, b};
    /* With u = U - 128 and v = V - 128 the sums are K + c0 Y + c1 U + c2 V
     * with K = 256 - 128 (c1 + c2). */
    Row16 rows[3];
    auto k = [c](int o) { return 256 - 128 * (int64_t{c[3 * o + 1]} + c[3 * o + 2]); };
    if (MakeRow16(c, k(0), 0, &rows[0]) && MakeRow16(c + 3, k(1), 0, &rows[1]) &&
        MakeRow16(c + 6, k(2), 0, &rows[2])) {
        *done = Planes16Rows(rows, y, u, v, out, n);
        return true;
    }
    if (!RowSumsBelow(c, 65536)) {
        return false;
    }
    const int32x4_t lo = vdupq_n_s32(0);
    const int32x4_t hi = vdupq_n_s32(255);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        float32x4_t in[4][3];
        Planes16(y + i, u + i, v + i, in, vdupq_n_s32(128));
        #pragma GCC unroll 3
        for (int o = 0; o < 3; ++o) {
            const int32_t* m = c + 3 * o;
            vst1q_u8(out[o] + i, Bytes16(RegisterRow<void>(m, in[0], lo, lo, hi),
                                         RegisterRow<void>(m, in[1], lo, lo, hi),
                                         RegisterRow<void>(m, in[2], lo, lo, hi),
                                         RegisterRow<void>(m, in[3], lo, lo, hi)));
        }
    }
    *done = i;
    return true;
}

int Yuv2RgbU16Neon(const uint16_t* y, const uint16_t* u, const uint16_t* v, uint16_t* r, uint16_t* g, uint16_t* b,
                   int width, int height, int stride, int bitDepth, const int32_t* c)
{
    /* Exact 32-bit sums: samples below 2^16, matrix rows below 2^14. */
    if (!RowSumsBelow(c, int64_t{1} << 14)) {
        return 0;
    }
    const int32x4_t lo = vdupq_n_s32(0);
    const int32x4_t hi = vdupq_n_s32((1 << bitDepth) - 1);
    const int32x4_t rnd = vdupq_n_s32(256);
    const int32x4_t mid = vdupq_n_s32(1 << (bitDepth - 1));
#if !defined(__aarch64__) && defined(__AVX2__)
    /* x86 with AVX2: 16 pixels per step in 32-bit lanes, the same integer
     * sums, symmetric shift and clamp. */
    const __m256i lo8 = _mm256_setzero_si256();
    const __m256i hi8 = _mm256_set1_epi32((1 << bitDepth) - 1);
    const __m256i rnd8 = _mm256_set1_epi32(256);
    const __m256i mid8 = _mm256_set1_epi32(1 << (bitDepth - 1));
    __m256i m8[9];
    for (int i = 0; i < 9; ++i) {
        m8[i] = _mm256_set1_epi32(c[i]);
    }
    auto widen = [](const uint16_t* p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
#endif
    int x = 0;
    for (int row = 0; row < height; ++row) {
        const intptr_t o = static_cast<intptr_t>(row) * stride;
        uint16_t* out[3] = {r + o, g + o, b + o};
        x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
        for (; x + 16 <= width; x += 16) {
            __m256i Y[2];
            __m256i U[2];
            __m256i V[2];
            for (int h = 0; h < 2; ++h) {
                Y[h] = widen(y + o + x + 8 * h);
                U[h] = _mm256_sub_epi32(widen(u + o + x + 8 * h), mid8);
                V[h] = _mm256_sub_epi32(widen(v + o + x + 8 * h), mid8);
            }
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                auto one = [&](int h) {
                    const __m256i s = _mm256_add_epi32(
                        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(Y[h], m8[3 * k]),
                                                          _mm256_mullo_epi32(U[h], m8[3 * k + 1])),
                                         _mm256_mullo_epi32(V[h], m8[3 * k + 2])),
                        rnd8);
                    /* RightSft(s, 9): negative sums round towards zero. */
                    const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(s, 31), 32 - 9);
                    const __m256i q = _mm256_srai_epi32(_mm256_add_epi32(s, bias), 9);
                    return _mm256_min_epi32(_mm256_max_epi32(q, lo8), hi8);
                };
                /* The pack works per 128-bit lane: put the 64-bit blocks in
                 * order. */
                QxNeon::Store32(out[k] + x, _mm256_permute4x64_epi64(_mm256_packus_epi32(one(0), one(1)), 0xD8));
            }
        }
#endif
        for (; x + 8 <= width; x += 8) {
            const U32Pair Y = Split32(vld1q_u16(y + o + x));
            const U32Pair U = Split32(vld1q_u16(u + o + x));
            const U32Pair V = Split32(vld1q_u16(v + o + x));
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                auto one = [&](uint32x4_t yy, uint32x4_t uu, uint32x4_t vv) {
                    const int32x4_t s = vaddq_s32(
                        Dot3(c + 3 * k, S32(yy), vsubq_s32(S32(uu), mid), vsubq_s32(S32(vv), mid)), rnd);
                    return vreinterpretq_u32_s32(Clamp32(RightShiftSym<9>(s), lo, hi));
                };
                vst1q_u16(out[k] + x, JoinLow32(one(Y.a, U.a, V.a), one(Y.b, U.b, V.b)));
            }
        }
    }
    return x;
}

int Rgb2YuvU16Neon(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* y, uint16_t* u, uint16_t* v,
                   int width, int height, int stride, int bitDepth, const int32_t* offset)
{
    const int maxValue = (1 << bitDepth) - 1;
    const int mid = 1 << (bitDepth - 1);
    const int32x4_t lo = vdupq_n_s32(0);
    const int32x4_t hi = vdupq_n_s32(maxValue);
    const int32x4_t off[3] = {vdupq_n_s32(offset[0]), vdupq_n_s32(mid + offset[1]), vdupq_n_s32(mid + offset[2])};
    int x = 0;
    for (int row = 0; row < height; ++row) {
        const intptr_t o = static_cast<intptr_t>(row) * stride;
        for (x = 0; x + 8 <= width; x += 8) {
            const U32Pair R = Split32(vld1q_u16(r + o + x));
            const U32Pair G = Split32(vld1q_u16(g + o + x));
            const U32Pair B = Split32(vld1q_u16(b + o + x));
            const float32x4_t fr[2] = {vcvtq_f32_s32(S32(R.a)), vcvtq_f32_s32(S32(R.b))};
            const float32x4_t fg[2] = {vcvtq_f32_s32(S32(G.a)), vcvtq_f32_s32(S32(G.b))};
            const float32x4_t fb[2] = {vcvtq_f32_s32(S32(B.a)), vcvtq_f32_s32(S32(B.b))};
            /* Y: (int)(y + 0.5) of a non-negative y; U and V: half away
             * from zero. Both are the rounding half away. */
            auto one = [&](float32x4_t f, int32x4_t add) {
                const int32x4_t q = QxNeon::RoundHalfAwayToInt(f);
                return vreinterpretq_u32_s32(Clamp32(vaddq_s32(q, add), lo, hi));
            };
            auto yOf = [&](int h) {
                return one(QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(fg[h], 0.587f), fr[h], vdupq_n_f32(0.299f)), fb[h],
                                       vdupq_n_f32(0.114f)),
                           off[0]);
            };
            auto uOf = [&](int h) {
                return one(QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(fg[h], -0.331264f), fr[h], vdupq_n_f32(-0.168736f)),
                                       fb[h], vdupq_n_f32(0.5f)),
                           off[1]);
            };
            auto vOf = [&](int h) {
                return one(QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(fg[h], -0.418688f), fr[h], vdupq_n_f32(0.5f)), fb[h],
                                       vdupq_n_f32(-0.081312f)),
                           off[2]);
            };
            vst1q_u16(y + o + x, JoinLow32(yOf(0), yOf(1)));
            vst1q_u16(u + o + x, JoinLow32(uOf(0), uOf(1)));
            vst1q_u16(v + o + x, JoinLow32(vOf(0), vOf(1)));
        }
    }
    return x;
}

int Rgb2YuvHalfNeon(const half* rgb, half* yuv, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(rgb);
    uint16_t* out = reinterpret_cast<uint16_t*>(yuv);
    int x = 0;
    for (int row = 0; row < height; ++row) {
        const intptr_t o = static_cast<intptr_t>(row) * stride;
        for (x = 0; x + 4 <= width; x += 4) {
            const float32x4_t R = QxNeon::LoadHalf4(in + o + x);
            const float32x4_t G = QxNeon::LoadHalf4(in + planeSize + o + x);
            const float32x4_t B = QxNeon::LoadHalf4(in + 2 * planeSize + o + x);
            const float32x4_t Y =
                QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(G, 0.587f), R, vdupq_n_f32(0.299f)), B, vdupq_n_f32(0.114f));
            const float32x4_t U = QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(G, -0.331264f), R, vdupq_n_f32(-0.168736f)),
                                              B, vdupq_n_f32(0.5f));
            const float32x4_t V = QxNeon::Fma(QxNeon::Fma(vmulq_n_f32(G, -0.418688f), R, vdupq_n_f32(0.5f)), B,
                                              vdupq_n_f32(-0.081312f));
            QxNeon::StoreHalf4(out + o + x, Y);
            QxNeon::StoreHalf4(out + planeSize + o + x, U);
            QxNeon::StoreHalf4(out + 2 * planeSize + o + x, V);
        }
    }
    return x;
}

namespace {
/* a + b in single precision; *exact keeps the lanes whose sum was exact
 * (Knuth's two-sum error is zero). */
inline float32x4_t ExactSum(float32x4_t a, float32x4_t b, uint32x4_t* exact)
{
    const float32x4_t s = vaddq_f32(a, b);
    const float32x4_t bb = vsubq_f32(s, a);
    const float32x4_t err = vaddq_f32(vsubq_f32(a, vsubq_f32(s, bb)), vsubq_f32(b, bb));
    *exact = vandq_u32(*exact, vceqq_f32(err, vdupq_n_f32(0.0f)));
    return s;
}
}  // namespace

int Yuv2RgbHalfNeon(const half* yuv, half* rgb, int width, int height, int stride)
{
    const intptr_t planeSize = static_cast<intptr_t>(height) * stride;
    const uint16_t* in = reinterpret_cast<const uint16_t*>(yuv);
    uint16_t* out = reinterpret_cast<uint16_t*>(rgb);
    /* Double precision, as the scalar rule: every intermediate is exact, and
     * the double result is rounded to half once (through single precision
     * rounded to odd). */
    auto channel = [](float64x2_t y, float64x2_t u, float64x2_t v, int k) {
        if (k == 0) {
            return QxNeon::Fma(vaddq_f64(vmulq_n_f64(u, 0.00390625), y), v, vdupq_n_f64(1.404296875));
        }
        if (k == 1) {
            return QxNeon::Fma(vaddq_f64(y, vmulq_n_f64(u, -0.34375)), v, vdupq_n_f64(-0.712890625));
        }
        return QxNeon::Fma(vaddq_f64(vmulq_n_f64(u, 1.7734375), y), v, vdupq_n_f64(-0.001953125));
    };
    /* The same in single precision where it is exact: the products of half
     * samples with these constants (of at most 10 significant bits) are
     * exact, and so is each sum whose two-sum error is zero; such a result
     * is the double one, rounded to half once. */
    const float32x4_t cu[3] = {vdupq_n_f32(0.00390625f), vdupq_n_f32(-0.34375f), vdupq_n_f32(1.7734375f)};
    const float32x4_t cv[3] = {vdupq_n_f32(1.404296875f), vdupq_n_f32(-0.712890625f), vdupq_n_f32(-0.001953125f)};
    /* Four pixels at o + x. */
    auto four = [&](intptr_t o, int x) {
        const float32x4_t Y = QxNeon::LoadHalf4(in + o + x);
        const float32x4_t U = QxNeon::LoadHalf4(in + planeSize + o + x);
        const float32x4_t V = QxNeon::LoadHalf4(in + 2 * planeSize + o + x);
        uint32x4_t exact = vdupq_n_u32(0xFFFFFFFFu);
        float32x4_t f[3];
        #pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const float32x4_t s = ExactSum(vmulq_f32(U, cu[k]), Y, &exact);
            f[k] = ExactSum(vmulq_f32(V, cv[k]), s, &exact);
        }
        if (QxNeon::AllLanes(exact)) {
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                QxNeon::StoreHalf4(out + k * planeSize + o + x, f[k]);
            }
            return;
        }
        const float64x2_t y0 = vcvt_f64_f32(vget_low_f32(Y));
        const float64x2_t y1 = vcvt_f64_f32(vget_high_f32(Y));
        const float64x2_t u0 = vcvt_f64_f32(vget_low_f32(U));
        const float64x2_t u1 = vcvt_f64_f32(vget_high_f32(U));
        const float64x2_t v0 = vcvt_f64_f32(vget_low_f32(V));
        const float64x2_t v1 = vcvt_f64_f32(vget_high_f32(V));
        for (int k = 0; k < 3; ++k) {
            const float32x4_t d = vcombine_f32(QxNeon::NarrowRoundOdd(channel(y0, u0, v0, k)),
                                               QxNeon::NarrowRoundOdd(channel(y1, u1, v1, k)));
            QxNeon::StoreHalf4(out + k * planeSize + o + x, d);
        }
    };
#if !defined(__aarch64__) && defined(__AVX2__)
    /* x86 with AVX2: the single-precision form 8 pixels at a time; eight
     * pixels with an inexact sum go through the four-pixel form. */
    const __m256 cu8[3] = {_mm256_set1_ps(0.00390625f), _mm256_set1_ps(-0.34375f), _mm256_set1_ps(1.7734375f)};
    const __m256 cv8[3] = {_mm256_set1_ps(1.404296875f), _mm256_set1_ps(-0.712890625f),
                           _mm256_set1_ps(-0.001953125f)};
    auto load8 = [](const uint16_t* p) { return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); };
    auto exactSum8 = [](__m256 a, __m256 b, __m256* exact) {
        const __m256 sum = _mm256_add_ps(a, b);
        const __m256 bb = _mm256_sub_ps(sum, a);
        const __m256 err = _mm256_add_ps(_mm256_sub_ps(a, _mm256_sub_ps(sum, bb)), _mm256_sub_ps(b, bb));
        *exact = _mm256_and_ps(*exact, _mm256_cmp_ps(err, _mm256_setzero_ps(), _CMP_EQ_OQ));
        return sum;
    };
#endif
    int x = 0;
    for (int row = 0; row < height; ++row) {
        const intptr_t o = static_cast<intptr_t>(row) * stride;
        x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
        for (; x + 8 <= width; x += 8) {
            const __m256 Y = load8(in + o + x);
            const __m256 U = load8(in + planeSize + o + x);
            const __m256 V = load8(in + 2 * planeSize + o + x);
            __m256 exact = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
            __m256 f[3];
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                f[k] = exactSum8(_mm256_mul_ps(V, cv8[k]), exactSum8(_mm256_mul_ps(U, cu8[k]), Y, &exact), &exact);
            }
            if (_mm256_movemask_ps(exact) != 0xFF) {
                four(o, x);
                four(o, x + 4);
                continue;
            }
            #pragma GCC unroll 3
            for (int k = 0; k < 3; ++k) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * planeSize + o + x),
                                 _mm256_cvtps_ph(f[k], _MM_FROUND_TO_NEAREST_INT));
            }
        }
#endif
        for (; x + 4 <= width; x += 4) {
            four(o, x);
        }
    }
    return x;
}

void ShiftPlaneNeon(uint16_t* p, size_t n, int shift)
{
    size_t k = 0;
    if (shift > 0) {
        for (; k + 8 <= n; k += 8) {
            vst1q_u16(p + k, vshlq_n_u16(vld1q_u16(p + k), 2));
        }
        for (; k < n; ++k) {
            p[k] = static_cast<uint16_t>(p[k] << 2);
        }
    } else {
        for (; k + 8 <= n; k += 8) {
            vst1q_u16(p + k, vshrq_n_u16(vld1q_u16(p + k), 2));
        }
        for (; k < n; ++k) {
            p[k] = static_cast<uint16_t>(p[k] >> 2);
        }
    }
}

void To8BitNeon(uint16_t* p, size_t n)
{
    size_t k = 0;
    const uint16x8_t cap = vdupq_n_u16(255);
    for (; k + 8 <= n; k += 8) {
        vst1q_u16(p + k, vminq_u16(vrshrq_n_u16(vld1q_u16(p + k), 2), cap));
    }
    for (; k < n; ++k) {
        p[k] = static_cast<uint16_t>(std::min((p[k] + 2) >> 2, 255));
    }
}

void Chroma420To422Neon(uint16_t* plane, int chromaWidth, int height)
{
    for (int d = height - 1; d >= 0; --d) {
        const uint16_t* a = plane + static_cast<intptr_t>(d / 2) * chromaWidth;
        uint16_t* out = plane + static_cast<intptr_t>(d) * chromaWidth;
        if ((d % 2) == 0 || d == height - 1) {
            if (out != a) {
                std::memmove(out, a, static_cast<size_t>(chromaWidth) * sizeof(uint16_t));
            }
            continue;
        }
        const uint16_t* b = a + chromaWidth;
        int x = 0;
        for (; x + 8 <= chromaWidth; x += 8) {
            vst1q_u16(out + x, vrhaddq_u16(vld1q_u16(a + x), vld1q_u16(b + x)));
        }
        for (; x < chromaWidth; ++x) {
            out[x] = static_cast<uint16_t>((a[x] + b[x] + 1) >> 1);
        }
    }
}

void Chroma422To444Neon(uint16_t* plane, int width, int height)
{
    const int inW = width / 2;
    /* Pairs k < K (output columns 2k and 2k + 1, the second below the last
     * column) follow one rule: in[k] and the mean of in[k] and in[k + 1]. */
    const int pairs = width > 0 ? (width - 1) / 2 : 0;
    for (int r = height - 1; r >= 0; --r) {
        const uint16_t* in = plane + static_cast<intptr_t>(r) * inW;
        uint16_t* out = plane + static_cast<intptr_t>(r) * width;
        /* From the end backwards: every step reads its inputs before it
         * writes, and writes only above what later steps read. */
        for (int c = width - 1; c >= 2 * pairs; --c) {
            out[c] = in[c / 2];
        }
        int k = pairs;
        for (; k >= 8; k -= 8) {
            const uint16x8_t p = vld1q_u16(in + k - 8);
            const uint16x8_t q = vld1q_u16(in + k - 7);
            const uint16x8_t avg = vrhaddq_u16(p, q);
            vst1q_u16(out + 2 * k - 16, vzip1q_u16(p, avg));
            vst1q_u16(out + 2 * k - 8, vzip2q_u16(p, avg));
        }
        for (--k; k >= 0; --k) {
            out[2 * k + 1] = static_cast<uint16_t>((in[k] + in[k + 1] + 1) >> 1);
            out[2 * k] = in[k];
        }
    }
}

namespace {
/* 16-bit lanes of the even and the odd bytes of v, in order (the U and V of
 * interleaved chroma). */
inline uint16x8_t EvenBytes(uint8x16_t v)
{
    return vandq_u16(vreinterpretq_u16_u8(v), vdupq_n_u16(0x00FF));
}

inline uint16x8_t OddBytes(uint8x16_t v)
{
    return vshrq_n_u16(vreinterpretq_u16_u8(v), 8);
}

/* RightSft(m * c + k, 10) of the 8 chroma samples c, as 16-bit lanes in order. */
inline int16x8_t ChromaTerm(uint16x8_t c, int32_t m, int32_t k)
{
    const U32Pair w = Split32(c);
    const int32x4_t a = RightShiftSym<10>(vmlaq_n_s32(vdupq_n_s32(k), S32(w.a), m));
    const int32x4_t b = RightShiftSym<10>(vmlaq_n_s32(vdupq_n_s32(k), S32(w.b), m));
    return vreinterpretq_s16_u16(JoinLow32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}

inline int16x8_t ChromaTerm2(uint16x8_t c, int32_t m, uint16x8_t d, int32_t n, int32_t k)
{
    const U32Pair w = Split32(c);
    const U32Pair z = Split32(d);
    const int32x4_t a = RightShiftSym<10>(vmlaq_n_s32(vmlaq_n_s32(vdupq_n_s32(k), S32(w.a), m), S32(z.a), n));
    const int32x4_t b = RightShiftSym<10>(vmlaq_n_s32(vmlaq_n_s32(vdupq_n_s32(k), S32(w.b), m), S32(z.b), n));
    return vreinterpretq_s16_u16(JoinLow32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}

/* 16 bytes of Y plus (or minus) the chroma term of each pair, saturated. */
inline uint8x16_t AddTerm(uint8x16_t y, int16x8_t term, bool minus)
{
    const uint8x16_t zero = vdupq_n_u8(0);
    const int16x8_t lo = vreinterpretq_s16_u8(vzip1q_u8(y, zero));
    const int16x8_t hi = vreinterpretq_s16_u8(vzip2q_u8(y, zero));
    const int16x8_t t0 = vzip1q_s16(term, term);
    const int16x8_t t1 = vzip2q_s16(term, term);
    const int16x8_t a = minus ? vsubq_s16(lo, t0) : vaddq_s16(lo, t0);
    const int16x8_t b = minus ? vsubq_s16(hi, t1) : vaddq_s16(hi, t1);
    return vcombine_u8(vqmovun_s16(a), vqmovun_s16(b));
}
}  // namespace

unsigned Nv12RowsNeon(const uint8_t* const* luma, int rows, const uint8_t* uv, uint8_t* const* r, uint8_t* const* g,
                      uint8_t* const* b, unsigned width)
{
    unsigned x = 0;
    for (; x + 16 <= width; x += 16) {
        const uint8x16_t c = vld1q_u8(uv + x);
        const uint16x8_t U = EvenBytes(c);
        const uint16x8_t V = OddBytes(c);
        /* (V - 128) 1403 + 512 = 1403 V - 179072, and so on. */
        const int16x8_t cr = ChromaTerm(V, 1403, 512 - 128 * 1403);
        const int16x8_t cg = ChromaTerm2(U, 345, V, 714, 512 - 128 * (345 + 714));
        const int16x8_t cb = ChromaTerm(U, 1774, 512 - 128 * 1774);
        for (int i = 0; i < rows; ++i) {
            const uint8x16_t y = vld1q_u8(luma[i] + x);
            vst1q_u8(r[i] + x, AddTerm(y, cr, false));
            vst1q_u8(g[i] + x, AddTerm(y, cg, true));
            vst1q_u8(b[i] + x, AddTerm(y, cb, false));
        }
    }
    return x;
}

}  // namespace QxImgproc
