/*
 * Does the pixel work of the scalers with NEON intrinsics: 2 x 2, 4 x 4 and 8 x 8 means, bilinear
 * enlargement, replication and column sums. A kernel walks a row in vector steps while a full step
 * fits and finishes with scalar code of the same formula and rounding, so a pixel's value does not
 * depend on which loop produced it. On x86 with AVX2 the 2 x 2 means start with a wider step and
 * leave the rest to the NEON form. Nothing is checked here: sizes, strides and factors have to be
 * valid on entry, and strides count elements.
 */
#include <cstdint>

#include "imgproc/scaling_neon.h"


#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"
#if !defined(__aarch64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

namespace QxImgproc {

namespace {

#if !defined(__aarch64__) && defined(__AVX2__)
/* x86 with AVX2: 32 outputs of a 2x2 mean per step from rows r0, r1, for x
 * below the last whole step of outW; returns where the 16-byte form takes
 * over. mean(a, b) gives the output in the low byte of each 16-bit lane
 * from the pairs of 16-bit lanes a (row 0) and b (row 1). */
template <typename Mean>
int Mean2x2Row32(const uint8_t* r0, const uint8_t* r1, uint8_t* d, int outW, Mean mean)
{
    // mean may leave anything in the high byte of a lane. The pack saturates 16-bit values to 8
    // bits, so without this mask such a lane would turn into 255 or 0.
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int x = 0;
    // A step reads 64 source bytes from each row for 32 outputs. The x returned is a multiple of
    // 32, and the caller's loops go on from there.
    for (; x + 32 <= outW; x += 32) {
        const uint8_t* a = r0 + 2 * x;
        const uint8_t* b = r1 + 2 * x;
        const __m256i lo = _mm256_and_si256(mean(QxNeon::Load32(a), QxNeon::Load32(b)), low);
        const __m256i hi = _mm256_and_si256(mean(QxNeon::Load32(a + 32), QxNeon::Load32(b + 32)), low);
        /* The pack works per 128-bit lane: put the 64-bit blocks in order. */
        QxNeon::Store32(d + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    return x;
}
#endif

}  // namespace

// Mean of 2 x 2 pixels with rounding along the rows and again between them. height has to be even,
// since row y + 1 is read for each y; an odd last column is dropped by width / 2.
void DownscaleX4AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
        /* Rounded halving of the pairs, then of the rows. */
        x = Mean2x2Row32(r0, r1, d, outW, [](__m256i a, __m256i b) {
            // The shift moves the odd byte of a lane under the even one, so the low byte becomes
            // (even + odd + 1) >> 1. The high byte averages the odd byte with 0 and means nothing;
            // Mean2x2Row32 masks it away.
            return _mm256_avg_epu8(_mm256_avg_epu8(a, _mm256_srli_epi16(a, 8)),
                                   _mm256_avg_epu8(b, _mm256_srli_epi16(b, 8)));
        });
#endif
        for (; x + 16 <= outW; x += 16) {
            // The load separates even and odd columns, so val[0] and val[1] hold the left and
            // right pixels of 16 pairs, and the rounded halving adds them without leaving 8 bits.
            uint8x16x2_t a = vld2q_u8(r0 + 2 * x);
            uint8x16x2_t b = vld2q_u8(r1 + 2 * x);
            uint8x16_t top = vrhaddq_u8(a.val[0], a.val[1]);
            uint8x16_t bottom = vrhaddq_u8(b.val[0], b.val[1]);
            vst1q_u8(d + x, vrhaddq_u8(top, bottom));
        }
        // Keeps the two rounding stages of the vector form; one combined rounding would make the
        // last columns differ by one in places.
        for (; x < outW; ++x) {
            int top = (r0[2 * x] + r0[2 * x + 1] + 1) >> 1;
            int bottom = (r1[2 * x] + r1[2 * x + 1] + 1) >> 1;
            d[x] = static_cast<uint8_t>((top + bottom + 1) >> 1);
        }
    }
}

// Mean of 2 x 2 pixels rounded once, on the full sum of four. height has to be even here too.
void DownscaleX4AvgIvpNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        int x = 0;
#if !defined(__aarch64__) && defined(__AVX2__)
        /* The sum of the four, rounded: (s + 2) >> 2. */
        x = Mean2x2Row32(r0, r1, d, outW, [](__m256i a, __m256i b) {
            const __m256i ones = _mm256_set1_epi8(1);
            // Multiplying by ones and adding neighbours gives pair sums of at most 510, within the
            // signed 16-bit range of this instruction. Four pixels reach 1020, and (1020 + 2) >> 2
            // = 255, so the high bytes are already 0.
            const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
            return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
        });
#endif
        for (; x + 16 <= outW; x += 16) {
            // Pairs of the upper row are widened to 16 bits and the pairs of the lower row are
            // added on top, leaving one 2 x 2 sum per lane.
            uint16x8_t lo = vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 2 * x)), vld1q_u8(r1 + 2 * x));
            uint16x8_t hi = vpadalq_u8(vpaddlq_u8(vld1q_u8(r0 + 2 * x + 16)), vld1q_u8(r1 + 2 * x + 16));
            // The rounding shift adds the 2. Results fit a byte, so taking the even bytes of both
            // vectors narrows them without loss and keeps their order.
            vst1q_u8(d + x, vuzp1q_u8(vreinterpretq_u8_u16(vrshrq_n_u16(lo, 2)),
                                      vreinterpretq_u8_u16(vrshrq_n_u16(hi, 2))));
        }
        for (; x < outW; ++x) {
            d[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
        }
    }
}

// Mean of 4 x 4 pixels, eight outputs from 32 columns per step. height has to be a multiple of 4.
void DownscaleX16AvgNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int outW = width / 4;
    for (int y = 0; y < height; y += 4) {
        const uint8_t* r = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 4) * dstStride;
        int x = 0;
        for (; x + 8 <= outW; x += 8) {
            // A lane gathers 2 columns over 4 rows, at most 8 * 255 = 2040. Adding neighbouring
            // lanes gives one sum per block, at most 4080, so 16 bits are enough up to the
            // rounding shift.
            uint16x8_t a = vdupq_n_u16(0);
            uint16x8_t b = vdupq_n_u16(0);
            for (int m = 0; m < 4; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 4 * x;
                a = vpadalq_u8(a, vld1q_u8(p));
                b = vpadalq_u8(b, vld1q_u8(p + 16));
            }
            // The pairwise add puts the four blocks of a before the four of b, which is their
            // order in the row. The shift adds 8 before it narrows.
            vst1_u8(d + x, vrshrn_n_u16(vpaddq_u16(a, b), 4));
        }
        for (; x < outW; ++x) {
            int sum = 0;
            for (int m = 0; m < 4; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 4 * x;
                sum += p[0] + p[1] + p[2] + p[3];
            }
            d[x] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
}

namespace {

using QxNeon::Interleave;
using QxNeon::Interleave4;
using QxNeon::Split;
using QxNeon::U16Pair;

/* One destination row of pairs: (3p + q + 2) >> 2 and (p + 3q + 2) >> 2 for
 * every source pair, written from column 1 on. */
void UpscaleX4EdgeRowNeon(const uint8_t* s, uint8_t* d, int width)
{
    // The first pixel has no left neighbour and is copied, as the last one is below. width has to
    // be at least 1; with exactly 1 both output pixels are that copy.
    d[0] = s[0];
    int i = 0;
    // q is loaded one byte further on and reaches s[i + 16], so the bound is width - 1 rather than
    // width. With width 16 the scalar loop does the whole row.
    for (; i + 16 <= width - 1; i += 16) {
        const U16Pair p = Split(vld1q_u8(s + i));
        const U16Pair q = Split(vld1q_u8(s + i + 1));
        auto blend = [](uint16x8_t near, uint16x8_t far) {
            // 3 near + far is at most 1020, and the rounding shift supplies the + 2.
            return vrshrq_n_u16(vaddq_u16(vaddq_u16(near, vshlq_n_u16(near, 1)), far), 2);
        };
        // The values nearer p belong at columns 2i + 1 and those nearer q at 2i + 2, so the two
        // sets have to alternate in the output.
        const uint8x16x2_t o = Interleave({blend(p.a, q.a), blend(p.b, q.b)}, {blend(q.a, p.a), blend(q.b, p.b)});
        vst1q_u8(d + 2 * i + 1, o.val[0]);
        vst1q_u8(d + 2 * i + 17, o.val[1]);
    }
    for (; i + 1 < width; ++i) {
        int p = s[i];
        int q = s[i + 1];
        d[2 * i + 1] = static_cast<uint8_t>((3 * p + q + 2) >> 2);
        d[2 * i + 2] = static_cast<uint8_t>((p + 3 * q + 2) >> 2);
    }
    d[2 * width - 1] = s[width - 1];
}

/* 3 near + far, per lane. */
inline uint16x8_t Mix31(uint16x8_t near, uint16x8_t far)
{
    // Bytes give at most 4 * 255 = 1020, and a second pass over such results at most 4080, so two
    // passes in a row stay within 16 bits.
    return vaddq_u16(vaddq_u16(near, vshlq_n_u16(near, 1)), far);
}

/* The two destination rows between source rows up and lo: vertical mixes
 * first (3 up + lo and up + 3 lo), then the same 3 : 1 mixes along the row,
 * value = (sum + 8) >> 4. */
void UpscaleX4InnerRowsNeon(const uint8_t* up, const uint8_t* lo, uint8_t* d0, uint8_t* d1, int width)
{
    const int dw = 2 * width;
    // The outer columns have no neighbour to the side, so the vertical mix is the final value and
    // is divided by 4 instead of 16.
    d0[0] = static_cast<uint8_t>((3 * up[0] + lo[0] + 2) >> 2);
    d1[0] = static_cast<uint8_t>((up[0] + 3 * lo[0] + 2) >> 2);
    d0[dw - 1] = static_cast<uint8_t>((3 * up[width - 1] + lo[width - 1] + 2) >> 2);
    d1[dw - 1] = static_cast<uint8_t>((up[width - 1] + 3 * lo[width - 1] + 2) >> 2);
    int k = 0;
    // b and e start one column further on; the bound keeps their last byte at column width - 1.
    for (; k + 16 <= width - 1; k += 16) {
        const U16Pair a = Split(vld1q_u8(up + k));
        const U16Pair b = Split(vld1q_u8(up + k + 1));
        const U16Pair c = Split(vld1q_u8(lo + k));
        const U16Pair e = Split(vld1q_u8(lo + k + 1));
        // v0 and v1 are the vertical mixes of the left and right column, not yet shifted. Dividing
        // by 16 once at the end keeps this equal to the scalar form: 3 (3a + c) + (3b + e) = 9a +
        // 3b + 3c + e. Shifting after each direction would round twice.
        auto row = [](uint16x8_t v0, uint16x8_t v1) {
            return U16Pair{vrshrq_n_u16(Mix31(v0, v1), 4), vrshrq_n_u16(Mix31(v1, v0), 4)};
        };
        // ua and ub are the first and second eight columns of the upper row. la and lb repeat them
        // with up and lo exchanged, since the lower output row is nearer to lo.
        const auto ua = row(Mix31(a.a, c.a), Mix31(b.a, e.a));
        const auto ub = row(Mix31(a.b, c.b), Mix31(b.b, e.b));
        const auto la = row(Mix31(c.a, a.a), Mix31(e.a, b.a));
        const auto lb = row(Mix31(c.b, a.b), Mix31(e.b, b.b));
        // In these pairs a is the value nearer the left column and b the one nearer the right,
        // which is why the halves are regrouped before they are woven together.
        const uint8x16x2_t o0 = Interleave({ua.a, ub.a}, {ua.b, ub.b});
        const uint8x16x2_t o1 = Interleave({la.a, lb.a}, {la.b, lb.b});
        vst1q_u8(d0 + 2 * k + 1, o0.val[0]);
        vst1q_u8(d0 + 2 * k + 17, o0.val[1]);
        vst1q_u8(d1 + 2 * k + 1, o1.val[0]);
        vst1q_u8(d1 + 2 * k + 17, o1.val[1]);
    }
    // Does the columns that do not fill a step, with the two passes multiplied out.
    for (; k + 1 < width; ++k) {
        int a = up[k];
        int b = up[k + 1];
        int c = lo[k];
        int e = lo[k + 1];
        d0[2 * k + 1] = static_cast<uint8_t>((9 * a + 3 * b + 3 * c + e + 8) >> 4);
        d0[2 * k + 2] = static_cast<uint8_t>((9 * b + 3 * a + 3 * e + c + 8) >> 4);
        d1[2 * k + 1] = static_cast<uint8_t>((9 * c + 3 * e + 3 * a + b + 8) >> 4);
        d1[2 * k + 2] = static_cast<uint8_t>((9 * e + 3 * c + 3 * b + a + 8) >> 4);
    }
}
}  // namespace

// Needs a width and height of at least 1. For height 3 the edge calls write rows 0 and 5, and the
// loop writes rows 1 and 2, then 3 and 4.
void UpscaleX4BlinearNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    UpscaleX4EdgeRowNeon(src, dst, width);
    UpscaleX4EdgeRowNeon(src + static_cast<intptr_t>(height - 1) * srcStride,
                         dst + static_cast<intptr_t>(2 * height - 1) * dstStride, width);
    for (int i = 1; i < height; ++i) {
        const uint8_t* up = src + static_cast<intptr_t>(i - 1) * srcStride;
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * i - 1) * dstStride;
        UpscaleX4InnerRowsNeon(up, up + srcStride, d0, d0 + dstStride, width);
    }
}

void UpscaleX4CopyNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * y) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        int x = 0;
        for (; x + 16 <= width; x += 16) {
            uint8x16_t v = vld1q_u8(s + x);
            // Storing two equal vectors interleaved doubles each byte: 5, 9 becomes 5, 5, 9, 9.
            // The same pair goes to both output rows.
            uint8x16x2_t twice;
            twice.val[0] = v;
            twice.val[1] = v;
            vst2q_u8(d0 + 2 * x, twice);
            vst2q_u8(d1 + 2 * x, twice);
        }
        for (; x < width; ++x) {
            d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
        }
    }
}

// Writes rows 2 to 4 * height - 3 and columns 2 to 4 * width - 3 of the enlarged plane, four rows
// per pair of source rows. The caller has to fill the frame around them.
void UpscaleX16BlinearInteriorNeon(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                   int dstStride)
{
    for (int j = 0; j + 1 < height; ++j) {
        const uint8_t* up = src + static_cast<intptr_t>(j) * srcStride;
        const uint8_t* lo = up + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(4 * j + 2) * dstStride;
        int i = 0;
        // b and e read up to column i + 16, which the bound keeps inside the row. The four loads
        // are made once and serve all four output rows.
        for (; i + 16 <= width - 1; i += 16) {
            const U16Pair a = Split(vld1q_u8(up + i));
            const U16Pair b = Split(vld1q_u8(up + i + 1));
            const U16Pair c = Split(vld1q_u8(lo + i));
            const U16Pair e = Split(vld1q_u8(lo + i + 1));
            for (int m = 0; m < 4; ++m) {
                const uint16_t wu = static_cast<uint16_t>(7 - 2 * m);
                const uint16_t wl = static_cast<uint16_t>(1 + 2 * m);
                /* Column weights 7 - 2n and 1 + 2n: o0 = 7 v0 + v1, then
                 * each next one 2 (v0 - v1) less (exact modulo 2^16, and
                 * every result is below 2^14). */
                auto quad = [](uint16x8_t v0, uint16x8_t v1, uint16x8_t* o) {
                    // Example with v0 = 80 and v1 = 160, the mixes of flat columns 10 and 20: s
                    // starts at 560 + 160 = 720 and step is -160 modulo 2^16, so s runs 720, 880,
                    // 1040, 1200. The rounding shift turns these into 11, 14, 16, 19.
                    const uint16x8_t step = vshlq_n_u16(vsubq_u16(v0, v1), 1);
                    uint16x8_t s = vmlaq_n_u16(v1, v0, 7);
                    for (int n = 0; n < 4; ++n) {
                        o[n] = vrshrq_n_u16(s, 6);
                        s = vsubq_u16(s, step);
                    }
                };
                uint16x8_t oa[4];
                uint16x8_t ob[4];
                // The vertical mixes come first and are not shifted: the row weights add up to 8,
                // so they reach 8 * 255 = 2040 at most, and the column weights bring the total to
                // 64.
                quad(vmlaq_n_u16(vmulq_n_u16(c.a, wl), a.a, wu), vmlaq_n_u16(vmulq_n_u16(e.a, wl), b.a, wu), oa);
                quad(vmlaq_n_u16(vmulq_n_u16(c.b, wl), a.b, wu), vmlaq_n_u16(vmulq_n_u16(e.b, wl), b.b, wu), ob);
                // o[n] holds sample n of each gap between source columns. The row needs samples 0
                // to 3 of one gap side by side, hence the four-way weave.
                const uint8x16x4_t o = Interleave4({oa[0], ob[0]}, {oa[1], ob[1]}, {oa[2], ob[2]}, {oa[3], ob[3]});
                // The first gap starts at output column 2; the 16 gaps of a step cover 64 bytes
                // from here.
                uint8_t* out = d + static_cast<intptr_t>(m) * dstStride + 4 * i + 2;
                for (int v = 0; v < 4; ++v) {
                    vst1q_u8(out + 16 * v, o.val[v]);
                }
            }
        }
        // Continues at the column where the vector loop stopped, for the same four rows. A plane
        // up to 16 columns wide is done here entirely.
        for (int m = 0; m < 4; ++m) {
            const int wu = 7 - 2 * m;
            const int wl = 1 + 2 * m;
            uint8_t* row = d + static_cast<intptr_t>(m) * dstStride;
            for (int k = i; k + 1 < width; ++k) {
                for (int n = 0; n < 4; ++n) {
                    const int wa = 7 - 2 * n;
                    const int wb = 1 + 2 * n;
                    int v = wu * (wa * up[k] + wb * up[k + 1]) + wl * (wa * lo[k] + wb * lo[k + 1]);
                    row[4 * k + 2 + n] = static_cast<uint8_t>((v + 32) >> 6);
                }
            }
        }
    }
}

// Mean of 8 x 8 pixels. Sizes are block counts, so the caller decides what happens to leftover
// rows and columns.
void BlockMean8x8Neon(const uint8_t* src, uint8_t* dst, int blocksX, int blocksY, int srcStride, int dstStride)
{
    for (int by = 0; by < blocksY; ++by) {
        const uint8_t* r = src + static_cast<intptr_t>(8 * by) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(by) * dstStride;
        int bx = 0;
        for (; bx + 8 <= blocksX; bx += 8) {
            // Each accumulator covers 16 columns, which is two blocks. A lane gathers 2 columns
            // over 8 rows, at most 16 * 255 = 4080.
            uint16x8_t a0 = vdupq_n_u16(0);
            uint16x8_t a1 = a0;
            uint16x8_t a2 = a0;
            uint16x8_t a3 = a0;
            for (int m = 0; m < 8; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 8 * bx;
                a0 = vpadalq_u8(a0, vld1q_u8(p));
                a1 = vpadalq_u8(a1, vld1q_u8(p + 16));
                a2 = vpadalq_u8(a2, vld1q_u8(p + 32));
                a3 = vpadalq_u8(a3, vld1q_u8(p + 48));
            }
            // Two rounds of pairwise adds take 2 columns per lane to 4 and then to 8, leaving one
            // sum per block in row order. The largest, 64 * 255 + 32 = 16352, still fits 16 bits.
            const uint16x8_t sum = vpaddq_u16(vpaddq_u16(a0, a1), vpaddq_u16(a2, a3));
            vst1_u8(d + bx, vshrn_n_u16(vaddq_u16(sum, vdupq_n_u16(32)), 6));
        }
        for (; bx < blocksX; ++bx) {
            uint32_t sum = 0;
            for (int m = 0; m < 8; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + 8 * bx;
                for (int n = 0; n < 8; ++n) {
                    sum += p[n];
                }
            }
            d[bx] = static_cast<uint8_t>((sum + 32) >> 6);
        }
    }
}

// Writes to sums[x] the total of column x over rows rows; old contents are overwritten, so the
// buffer needs no clearing but must hold n entries. BlockMean then adds up runs of these totals.
void ColumnSumsNeon(const uint8_t* src, int stride, int rows, int n, uint32_t* sums)
{
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        // One accumulator per four columns. The strip is followed down through the rows before
        // moving right, so the totals stay in registers until they are complete.
        uint32x4_t a[4] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
        for (int m = 0; m < rows; ++m) {
            const uint8x16_t v = vld1q_u8(src + static_cast<intptr_t>(m) * stride + x);
            // Bytes are widened to 16 bits and then added into 32-bit lanes, because a tall block
            // would overflow 16 bits: 258 rows of 255 make 65790.
            const uint16x8_t lo = vmovl_u8(vget_low_u8(v));
            const uint16x8_t hi = vmovl_high_u8(v);
            a[0] = vaddw_u16(a[0], vget_low_u16(lo));
            a[1] = vaddw_high_u16(a[1], lo);
            a[2] = vaddw_u16(a[2], vget_low_u16(hi));
            a[3] = vaddw_high_u16(a[3], hi);
        }
        for (int k = 0; k < 4; ++k) {
            vst1q_u32(sums + x + 4 * k, a[k]);
        }
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int m = 0; m < rows; ++m) {
            s += src[static_cast<intptr_t>(m) * stride + x];
        }
        sums[x] = s;
    }
}

// Overload for 16-bit samples, picked by the sample type of BlockMean. 32 bits hold up to 65537
// rows of 65535; the limit on f in BlockMean stays far below that.
void ColumnSumsNeon(const uint16_t* src, int stride, int rows, int n, uint32_t* sums)
{
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        uint32x4_t a0 = vdupq_n_u32(0);
        uint32x4_t a1 = vdupq_n_u32(0);
        for (int m = 0; m < rows; ++m) {
            const uint16x8_t v = vld1q_u16(src + static_cast<intptr_t>(m) * stride + x);
            a0 = vaddw_u16(a0, vget_low_u16(v));
            a1 = vaddw_high_u16(a1, v);
        }
        vst1q_u32(sums + x, a0);
        vst1q_u32(sums + x + 4, a1);
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int m = 0; m < rows; ++m) {
            s += src[static_cast<intptr_t>(m) * stride + x];
        }
        sums[x] = s;
    }
}

// Rounded means of f x f blocks, with sizes given as block counts. f has to be 2, 4 or 8: shift
// becomes 6 for whatever is not 2 or 4, and the four-block step has room for four accumulators.
void BlockMeanU16Pow2Neon(const uint16_t* src, uint16_t* dst, int blocksX, int blocksY, int srcStride,
                          int dstStride, int f)
{
    // The shift is the base-2 logarithm of f * f: 4, 16 and 64 give 2, 4 and 6.
    const int shift = f == 2 ? 2 : (f == 4 ? 4 : 6);
    const uint32x4_t half = vdupq_n_u32(static_cast<uint32_t>(f * f / 2));
    // The immediate right shift needs a constant known at compile time, so the shift by a variable
    // is written as a left shift with a negative count.
    const int32x4_t right = vdupq_n_s32(-shift);
    for (int by = 0; by < blocksY; ++by) {
        const uint16_t* r = src + static_cast<intptr_t>(f * by) * srcStride;
        uint16_t* d = dst + static_cast<intptr_t>(by) * dstStride;
        int bx = 0;
        if (f == 2) {
#if !defined(__aarch64__) && defined(__AVX2__)
            /* x86 with AVX2: sixteen blocks per step, the sums in 32-bit
             * lanes (even plus odd elements of both rows). */
            const __m256i low = _mm256_set1_epi32(0xFFFF);
            const __m256i two32 = _mm256_set1_epi32(2);
            auto sums = [&](const uint16_t* p, const uint16_t* q) {
                const __m256i a = QxNeon::Load32(p);
                const __m256i b = QxNeon::Load32(q);
                // The mask keeps the even element of a 32-bit lane and the shift brings down the
                // odd one. Four samples add up to 262140 at most, which would not fit 16 bits.
                const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(a, low), _mm256_srli_epi32(a, 16)),
                                                   _mm256_add_epi32(_mm256_and_si256(b, low), _mm256_srli_epi32(b, 16)));
                return _mm256_srli_epi32(_mm256_add_epi32(s, two32), 2);
            };
            for (; bx + 16 <= blocksX; bx += 16) {
                const uint16_t* p = r + 2 * bx;
                const uint16_t* q = p + srcStride;
                /* The pack works per 128-bit lane: put the 64-bit blocks in
                 * order. */
                const __m256i packed = _mm256_packus_epi32(sums(p, q), sums(p + 16, q + 16));
                // A mean is at most (262140 + 2) >> 2 = 65535, so the saturating pack clips
                // nothing. Its blocks come out as 0, 2, 1, 3 and 0xD8 puts them back.
                QxNeon::Store32(d + bx, _mm256_permute4x64_epi64(packed, 0xD8));
            }
#endif
            /* Eight 2 x 2 blocks per step. */
            const uint32x4_t two = vdupq_n_u32(2);
            // Also picks up eight blocks that the wider step left over.
            for (; bx + 8 <= blocksX; bx += 8) {
                const uint16_t* p = r + 2 * bx;
                const uint16_t* q = p + srcStride;
                const uint32x4_t s0 = vpadalq_u16(vpaddlq_u16(vld1q_u16(p)), vld1q_u16(q));
                const uint32x4_t s1 = vpadalq_u16(vpaddlq_u16(vld1q_u16(p + 8)), vld1q_u16(q + 8));
                // The means fit 16 bits, so the even 16-bit elements of both vectors are the
                // complete results in order.
                vst1q_u16(d + bx, vuzp1q_u16(vreinterpretq_u16_u32(vshrq_n_u32(vaddq_u32(s0, two), 2)),
                                             vreinterpretq_u16_u32(vshrq_n_u32(vaddq_u32(s1, two), 2))));
            }
        }
        /* Four blocks per step: pairwise sums of 2f columns per row, then
         * pairwise again down to one sum per block. */
        for (; bx + 4 <= blocksX; bx += 4) {
            uint32x4_t acc[4] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
            // f = 2, 4, 8 use 1, 2, 4 accumulators for 8, 16, 32 columns; the others stay zero and
            // are not read.
            const int vectors = f / 2; /* 8 elements each: 4 f columns */
            for (int m = 0; m < f; ++m) {
                const uint16_t* p = r + static_cast<intptr_t>(m) * srcStride + f * bx;
                for (int v = 0; v < vectors; ++v) {
                    acc[v] = vpadalq_u16(acc[v], vld1q_u16(p + 8 * v));
                }
            }
            uint32x4_t sum;
            // A lane holds two columns at this point. That is a whole block for f = 2, while f = 4
            // needs one more pairwise add and f = 8 needs two.
            if (f == 2) {
                sum = acc[0];
            } else if (f == 4) {
                sum = vpaddq_u32(acc[0], acc[1]);
            } else {
                sum = vpaddq_u32(vpaddq_u32(acc[0], acc[1]), vpaddq_u32(acc[2], acc[3]));
            }
            // Adds half the area, shifts right and narrows. Even for f = 8 the sum is at most 64 *
            // 65535 = 4194240, far inside 32 bits.
            vst1_u16(d + bx, vmovn_u32(vshlq_u32(vaddq_u32(sum, half), right)));
        }
        for (; bx < blocksX; ++bx) {
            uint32_t sum = 0;
            for (int m = 0; m < f; ++m) {
                const uint16_t* p = r + static_cast<intptr_t>(m) * srcStride + f * bx;
                for (int n = 0; n < f; ++n) {
                    sum += p[n];
                }
            }
            d[bx] = static_cast<uint16_t>((sum + static_cast<uint32_t>(f * f / 2)) >> shift);
        }
    }
}

namespace {
/* v repeated f times per element (f = 2, 4 or 8): f vectors. */
template <typename V, typename Zip1, typename Zip2>
int RepeatLanes(V v, int f, V* out, Zip1 zip1, Zip2 zip2)
{
    // Starts with one vector and doubles every lane per pass, which also doubles the number of
    // vectors; f = 8 takes three passes. out needs room for f vectors, and the count returned
    // equals f.
    out[0] = v;
    int n = 1;
    for (int g = 1; g < f; g *= 2) {
        // Runs backwards because the results go into the same array: from two vectors, i = 1 fills
        // out[2] and out[3] before i = 0 fills out[0] and out[1]. In ascending order out[1] would
        // be overwritten before it is read.
        for (int i = n - 1; i >= 0; --i) {
            const V w = out[i];
            // Zipping a vector with itself repeats its lanes, the lower half here and the upper
            // half in the next line: 1, 2, 3, 4 gives 1, 1, 2, 2 and 3, 3, 4, 4.
            out[2 * i] = zip1(w, w);
            out[2 * i + 1] = zip2(w, w);
        }
        n *= 2;
    }
    return n;
}
}  // namespace

// Repeats each byte f times along one row, writing width * f bytes to d. Other factors, such as 3
// or 6, skip the vector part and run through the scalar loop alone.
void ReplicateRowU8Neon(const uint8_t* s, uint8_t* d, int width, int f)
{
    int x = 0;
    if (f == 2 || f == 4 || f == 8) {
        uint8x16_t parts[8];
        for (; x + 16 <= width; x += 16) {
            const int n = RepeatLanes(
                vld1q_u8(s + x), f, parts, [](uint8x16_t a, uint8x16_t b) { return vzip1q_u8(a, b); },
                [](uint8x16_t a, uint8x16_t b) { return vzip2q_u8(a, b); });
            for (int i = 0; i < n; ++i) {
                // Sixteen source bytes become 16 * f, so the output for x starts at x * f and the
                // parts follow 16 bytes apart.
                vst1q_u8(d + static_cast<intptr_t>(x) * f + 16 * i, parts[i]);
            }
        }
    }
    for (; x < width; ++x) {
        for (int n = 0; n < f; ++n) {
            d[static_cast<intptr_t>(x) * f + n] = s[x];
        }
    }
}

// The 16-bit form of the row function above, with eight samples per vector; offsets count samples,
// so the parts are 8 apart.
void ReplicateRowU16Neon(const uint16_t* s, uint16_t* d, int width, int f)
{
    int x = 0;
    if (f == 2 || f == 4 || f == 8) {
        uint16x8_t parts[8];
        for (; x + 8 <= width; x += 8) {
            const int n = RepeatLanes(
                vld1q_u16(s + x), f, parts, [](uint16x8_t a, uint16x8_t b) { return vzip1q_u16(a, b); },
                [](uint16x8_t a, uint16x8_t b) { return vzip2q_u16(a, b); });
            for (int i = 0; i < n; ++i) {
                vst1q_u16(d + static_cast<intptr_t>(x) * f + 8 * i, parts[i]);
            }
        }
    }
    // Takes the samples that do not fill a vector, or the whole row when f has no vector form.
    for (; x < width; ++x) {
        for (int n = 0; n < f; ++n) {
            d[static_cast<intptr_t>(x) * f + n] = s[x];
        }
    }
}

}  // namespace QxImgproc
