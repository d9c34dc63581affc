/* Single-threaded 8-bit box mean with NEON: column sums moved down row by
 * row, and each row's window sums eight columns at a time (prefix sums of
 * the column sums entering and leaving), divided exactly through the
 * reciprocal of the area. */
#include <cstdint>

#include "imgproc/box_row_u8.h"
#include "imgproc/neon_lanes.h"
#include "quilex/bounded/securec.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/neon.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

using quilex::imgproc::BoxRowLeftU8;
using quilex::imgproc::BoxRowRightU8;

// Finds a multiplier and shift that stand in for a division by n: s grows until n <= 2^(s+1), and
// the multiplier is 2^(32+s) / n, rounded up unless n is a power of two. For n = 9 the loop stops
// at s = 3, and 2^35 / 9 = 3817748707.55 becomes 3817748708. n = 0 skips the division and gives 0
// for both.
void CalcBoxDivMagic(uint32_t n, uint32_t* magic, uint32_t* shift)
{
    uint32_t s = 0;
    if (n > 2) {
        while (s < 31 && static_cast<uint64_t>(n) > (1ull << (s + 1))) {
            ++s;
        }
    }
    uint64_t m = (n == 0) ? 0 : ((1ull << (32 + s)) / n);
    uint32_t m32 = static_cast<uint32_t>(m);
    // True when n lies strictly between 2^s and 2^(s+1), where the quotient above was truncated. A
    // power of two divides exactly and must not be bumped.
    if ((1ull << s) < n && static_cast<uint64_t>(n) != (1ull << (s + 1))) {
        m32 += 1;
    }
    *magic = m32;
    *shift = s;
}

namespace quilex {
namespace imgproc {

namespace {
inline uint16x8_t Widen(uint8x8_t v)
{
    /* Natural lane order: zero-extension by interleaving with zero. */
    return vreinterpretq_u16_u8(vzip1q_u8(vcombine_u8(v, v), vdupq_n_u8(0)));
}
}  // namespace

// The 16-bit sums cannot overflow while at most 255 rows are in them, since 255 * 255 = 65025;
// BoxfilterU8 keeps to that by capping the radius at 127. The scalar loop takes the last width % 8
// columns, so no access passes width.
void AddRowNeon(uint16_t* colSum, const unsigned char* row, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        vst1q_u16(colSum + x, vaddq_u16(vld1q_u16(colSum + x), Widen(vld1_u8(row + x))));
    }
    for (; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] + row[x]);
    }
}

// The row must have been added before: the subtraction is modulo 2^16 and would wrap, not stop at
// zero.
void SubRowNeon(uint16_t* colSum, const unsigned char* row, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        vst1q_u16(colSum + x, vsubq_u16(vld1q_u16(colSum + x), Widen(vld1_u8(row + x))));
    }
    for (; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] - row[x]);
    }
}

/* The window moves down: row `in` enters, row `out` leaves. */
void AddSubRowNeon(uint16_t* colSum, const unsigned char* in, const unsigned char* out, int width)
{
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint16x8_t c = vaddq_u16(vld1q_u16(colSum + x), Widen(vld1_u8(in + x)));
        vst1q_u16(colSum + x, vsubq_u16(c, Widen(vld1_u8(out + x))));
    }
    for (; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] + in[x] - out[x]);
    }
}

// Writes outputs from column r on in blocks of eight; s must be the window sum of column r. The
// result is the window sum of column *next, the first one not written, so the caller can carry on
// from there. If no block fits, these are s and r unchanged.
uint32_t BoxRowInteriorNeon(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount,
                            uint32_t s, int* next)
{
    // With radius 127 the area is at most 65025, and the largest sum plus half the area is
    // 16613887, still below 2^24, so the dividends convert to float exactly.
    const uint32_t area = static_cast<uint32_t>(2 * r + 1) * rowCount;
    const float32x4_t a = vdupq_n_f32(static_cast<float>(area));
    const float32x4_t rcp = vdupq_n_f32(1.0f / static_cast<float>(area));
    const float32x4_t halfUnit = vdupq_n_f32(0.5f);
    /* (S + A/2) / A of integers below 2^24 from the single-precision
     * reciprocal: for radii up to 63 (areas below 2^14) the truncated
     * product with (S + A/2 + 0.5) is exact (checked over every sum and
     * area); larger areas correct the truncated quotient by its remainder. */
    const bool nearby = r <= 63;
    auto divide = [&](uint32x4_t v) {
        const float32x4_t t = vcvtq_f32_s32(vreinterpretq_s32_u32(v));
        if (nearby) {
            return vreinterpretq_u16_s32(QxNeon::TruncInRange(vmulq_f32(vaddq_f32(t, halfUnit), rcp)));
        }
        // The rounded reciprocal can leave the truncated quotient one off. If t = 33282 and a =
        // 16641 gave q = 1, the remainder 16641 would reach a and q would become 2; a negative
        // remainder lowers q instead.
        float32x4_t q = vrndq_f32(vmulq_f32(t, rcp));
        const float32x4_t rem = vsubq_f32(t, vmulq_f32(q, a));
        q = vbslq_f32(vcltq_f32(rem, vdupq_n_f32(0.0f)), vsubq_f32(q, vdupq_n_f32(1.0f)), q);
        q = vbslq_f32(vcgeq_f32(rem, a), vaddq_f32(q, vdupq_n_f32(1.0f)), q);
        return vreinterpretq_u16_s32(QxNeon::TruncInRange(q));
    };
    const uint32x4_t zero = vdupq_n_u32(0);
    const uint16x8_t zero16 = vdupq_n_u16(0);
    /* S + A/2 in every lane, carried from block to block in a register. */
    uint32x4_t base = vdupq_n_u32(s + area / 2u);
    int x = r;
    /* Eight outputs x .. x + 7 need column sums up to x + 7 + r + 1. */
    for (; x + 8 <= width - r - 1; x += 8) {
        const uint16x8_t cin = vld1q_u16(colSum + x + r + 1);
        const uint16x8_t cout = vld1q_u16(colSum + x - r);
        /* d[k] = in[k] - out[k] (modulo 2^32), window sums S + exclusive
         * prefix sums of d. */
        const uint32x4_t dLo = vsubq_u32(vreinterpretq_u32_u16(vzip1q_u16(cin, zero16)),
                                         vreinterpretq_u32_u16(vzip1q_u16(cout, zero16)));
        const uint32x4_t dHi = vsubq_u32(vreinterpretq_u32_u16(vzip2q_u16(cin, zero16)),
                                         vreinterpretq_u32_u16(vzip2q_u16(cout, zero16)));
        // Two shift-and-add steps build a running sum inside the register: differences 1, 2, 3, 4
        // become 1, 3, 5, 7 and then 1, 3, 6, 10. The upper half then adds the last lane of the
        // lower half.
        uint32x4_t pLo = vaddq_u32(dLo, vextq_u32(zero, dLo, 3));
        pLo = vaddq_u32(pLo, vextq_u32(zero, pLo, 2));
        uint32x4_t pHi = vaddq_u32(dHi, vextq_u32(zero, dHi, 3));
        pHi = vaddq_u32(pHi, vextq_u32(zero, pHi, 2));
        pHi = vaddq_u32(pHi, vdupq_laneq_u32(pLo, 3));
        // Taking d off again makes the sums exclusive (0, 1, 3, 6), because output x still uses
        // the sum before its own step. Quotients are at most 255, so narrowing to 16 and then 8
        // bits loses nothing.
        const uint16x8_t q16 = vuzp1q_u16(divide(vaddq_u32(base, vsubq_u32(pLo, dLo))),
                                          divide(vaddq_u32(base, vsubq_u32(pHi, dHi))));
        vst1_u8(out + x, vmovn_u16(q16));
        base = vaddq_u32(base, vdupq_laneq_u32(pHi, 3));
    }
    *next = x;
    return vgetq_lane_u32(base, 0) - area / 2u;
}

void BoxRowNeon(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t rowCount)
{
    uint32_t s = BoxRowLeftU8(colSum, out, r, rowCount);
    int x = r;
    s = quilex::imgproc::BoxRowInteriorNeon(colSum, out, width, r, rowCount, s, &x);
    const uint16_t area = static_cast<uint16_t>((2 * r + 1) * rowCount);
    // Finishes the up to seven interior columns that fill no block and leaves s at column width -
    // r - 1, where BoxRowRightU8 expects it. When width is 2 * r + 1 nothing runs here and s is
    // already that sum.
    for (; x <= width - r - 2; ++x) {
        out[x] = static_cast<unsigned char>((s + area / 2u) / area);
        s += colSum[x + r + 1];
        s -= colSum[x - r];
    }
    BoxRowRightU8(colSum, out, width, r, rowCount, s);
}

}  // namespace imgproc
}  // namespace quilex

using quilex::imgproc::AddRowNeon;
using quilex::imgproc::AddSubRowNeon;
using quilex::imgproc::BoxRowNeon;
using quilex::imgproc::SubRowNeon;

int BoxfilterU8(unsigned char* src, unsigned char* dst, int width, int height, int dstStride, int srcStride,
                int radius)
{
    const int r = radius;
    // The radius is bounded before 2 * r + 1 is formed, and a full window must fit both ways,
    // which also refuses an empty image.
    if (src == nullptr || dst == nullptr || width < 0 || height < 0 || r < 0 || r > 127 || width < 2 * r + 1 ||
        height < 2 * r + 1 || srcStride < width || dstStride < width) {
        QX_LOGE("Error:Bad Parameter in %s,please check it\n", __FUNCTION__);
        return QX_ERR_PARAM;
    }
    const size_t sumBytes = static_cast<size_t>(width + 8) * sizeof(uint16_t);
    uint16_t* colSum = static_cast<uint16_t*>(MallocAlign(sumBytes));
    if (colSum == nullptr) {
        QX_LOGE("Error:malloc failed in %s,size = %u KB", __FUNCTION__, static_cast<unsigned>(sumBytes / 1024));
        return QX_ERR_ALLOC;
    }
    unsigned char* copy = nullptr;
    const unsigned char* in = src;
    // In place, output row y would overwrite source rows that are still to be subtracted from the
    // column sums, so the rows are read from a copy.
    if (src == dst) {
        QX_LOGD("Notation %s: pSrc == pDst", __FUNCTION__);
        const size_t planeBytes = static_cast<size_t>(height) * srcStride;
        copy = static_cast<unsigned char*>(MallocAlign(planeBytes));
        if (copy == nullptr) {
            QX_LOGE("Error:malloc failed in %s, size=%u KB", __FUNCTION__, static_cast<unsigned>(planeBytes / 1024));
            FreeAlign(colSum);
            return QX_ERR_ALLOC;
        }
        int err = memcpy_s(copy, planeBytes, src, planeBytes);
        if (err != 0) {
            QX_LOGE("Function:%s, memcpy_s failed, err = %d\n", __FUNCTION__, err);
            FreeAlign(copy);
            FreeAlign(colSum);
            return QX_ERR_SECUREC;
        }
        in = copy;
    }
    int err = memset_s(colSum, sumBytes, 0, sumBytes);
    if (err != 0) {
        QX_LOGE("Function:%s, memset_s failed, err = %d\n", __FUNCTION__, err);
        FreeAlign(copy);
        FreeAlign(colSum);
        return QX_ERR_SECUREC;
    }
    auto srcRow = [in, srcStride](int y) { return in + static_cast<size_t>(y) * srcStride; };
    auto dstRow = [dst, dstStride](int y) { return dst + static_cast<size_t>(y) * dstStride; };
    // Rows 0..r form the clipped window of output row 0. With height 10 and r = 2, the three loops
    // below write rows 0..1 from 3 and 4 source rows, rows 2..6 from 5, and rows 7..9 from 5, 4
    // and 3.
    for (int y = 0; y <= r; ++y) {
        AddRowNeon(colSum, srcRow(y), width);
    }
    for (int y = 0; y < r; ++y) {
        BoxRowNeon(colSum, dstRow(y), width, r, static_cast<uint32_t>(r + 1 + y));
        AddRowNeon(colSum, srcRow(y + r + 1), width);
    }
    for (int y = r; y <= height - r - 2; ++y) {
        BoxRowNeon(colSum, dstRow(y), width, r, static_cast<uint32_t>(2 * r + 1));
        AddSubRowNeon(colSum, srcRow(y + r + 1), srcRow(y - r), width);
    }
    for (int y = height - r - 1; y < height; ++y) {
        BoxRowNeon(colSum, dstRow(y), width, r, static_cast<uint32_t>(height + r - y));
        SubRowNeon(colSum, srcRow(y - r), width);
    }
    FreeAlign(copy);
    FreeAlign(colSum);
    return QX_SUCCESS;
}
