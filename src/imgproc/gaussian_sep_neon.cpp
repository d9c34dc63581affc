/* NEON rows of the separable 8-bit Gaussian. The sums are formed in 16-bit
 * lanes: only bits 8 to 15 of each sum are kept, and those are the same in
 * 16-bit wrapping arithmetic as in the 32-bit scalar sum. */
#include <cstddef>
#include <cstdint>

#include "imgproc/gaussian_sep_internal.h"
#include "imgproc/neon_lanes.h"
#include "quilex/neon.h"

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
