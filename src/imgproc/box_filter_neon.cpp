/* Single-threaded 8-bit box mean with NEON: the interior of the middle rows
 * divides by the full window area through a multiply by its reciprocal. */
#include <cstdint>

#include "imgproc/box_row_u8.h"
#include "quilex/bounded/securec.h"
#include "quilex/imgproc/box_filter.h"
#include "quilex/neon.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

using quilex::imgproc::BoxRowLeftU8;
using quilex::imgproc::BoxRowRightU8;
using quilex::imgproc::BoxRowU8;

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
    if ((1ull << s) < n && static_cast<uint64_t>(n) != (1ull << (s + 1))) {
        m32 += 1;
    }
    *magic = m32;
    *shift = s;
}

namespace {

void AddRowNeon(uint16_t* colSum, const unsigned char* row, int width)
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        for (int k = 0; k < 32; k += 8) {
            vst1q_u16(colSum + x + k, vaddw_u8(vld1q_u16(colSum + x + k), vld1_u8(row + x + k)));
        }
    }
    for (; x + 8 <= width; x += 8) {
        vst1q_u16(colSum + x, vaddw_u8(vld1q_u16(colSum + x), vld1_u8(row + x)));
    }
    for (; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] + row[x]);
    }
}

void SubRowNeon(uint16_t* colSum, const unsigned char* row, int width)
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        for (int k = 0; k < 32; k += 8) {
            vst1q_u16(colSum + x + k, vsubw_u8(vld1q_u16(colSum + x + k), vld1_u8(row + x + k)));
        }
    }
    for (; x + 8 <= width; x += 8) {
        vst1q_u16(colSum + x, vsubw_u8(vld1q_u16(colSum + x), vld1_u8(row + x)));
    }
    for (; x < width; ++x) {
        colSum[x] = static_cast<uint16_t>(colSum[x] - row[x]);
    }
}

/* (sum * magic) >> 32 >> shift for four sums, as 16-bit values. */
inline uint16x4_t DivideByMagic(uint32x4_t sums, uint32x2_t magic, int32x4_t negShift)
{
    uint32x2_t lo = vshrn_n_u64(vmull_u32(vget_low_u32(sums), magic), 32);
    uint32x2_t hi = vshrn_n_u64(vmull_u32(vget_high_u32(sums), magic), 32);
    return vqmovn_u32(vshlq_u32(vcombine_u32(lo, hi), negShift));
}

/* Inclusive prefix sums of four lanes. */
inline uint32x4_t PrefixSum(uint32x4_t v)
{
    const uint32x4_t zero = vdupq_n_u32(0);
    v = vaddq_u32(v, vextq_u32(zero, v, 3));
    return vaddq_u32(v, vextq_u32(zero, v, 2));
}

/* A middle row (window of 2r+1 rows): borders by the row rule, the interior by
 * the reciprocal of the full area F = (2r+1)^2. */
void MiddleRow(const uint16_t* colSum, unsigned char* out, int width, int r, uint32_t magic, uint32_t shift)
{
    const uint32_t rowCount = static_cast<uint32_t>(2 * r + 1);
    uint32_t s = BoxRowLeftU8(colSum, out, r, rowCount);
    int x = r;
    const uint32_t full = rowCount * rowCount;
    const uint32_t half = full / 2u;
    const int interiorEnd = width - r - 1; /* one past the last interior column */
    s += half;
    if (width - 2 * r >= 16) {
        const uint32x2_t vmagic = vdup_n_u32(magic);
        const int32x4_t negShift = vdupq_n_s32(-static_cast<int32_t>(shift));
        for (; x + 8 <= interiorEnd; x += 8) {
            uint16x8_t in = vld1q_u16(colSum + x + r + 1);
            uint16x8_t outgoing = vld1q_u16(colSum + x - r);
            uint32x4_t dLo = vsubl_u16(vget_low_u16(in), vget_low_u16(outgoing));
            uint32x4_t dHi = vsubl_u16(vget_high_u16(in), vget_high_u16(outgoing));
            uint32x4_t pLo = PrefixSum(dLo);
            uint32x4_t pHi = vaddq_u32(PrefixSum(dHi), vdupq_n_u32(vgetq_lane_u32(pLo, 3)));
            uint32x4_t base = vdupq_n_u32(s);
            uint32x4_t sumLo = vaddq_u32(base, vsubq_u32(pLo, dLo));
            uint32x4_t sumHi = vaddq_u32(base, vsubq_u32(pHi, dHi));
            uint16x8_t q16;
            if (full == 1) {
                q16 = vcombine_u16(vqmovn_u32(sumLo), vqmovn_u32(sumHi));
            } else {
                q16 = vcombine_u16(DivideByMagic(sumLo, vmagic, negShift), DivideByMagic(sumHi, vmagic, negShift));
            }
            vst1_u8(out + x, vqmovn_u16(q16));
            s += vgetq_lane_u32(pHi, 3);
        }
    }
    for (; x < interiorEnd; ++x) {
        out[x] = static_cast<unsigned char>(s / full);
        s += colSum[x + r + 1];
        s -= colSum[x - r];
    }
    BoxRowRightU8(colSum, out, width, r, rowCount, s - half);
}

}  // namespace

int BoxfilterU8(unsigned char* src, unsigned char* dst, int width, int height, int dstStride, int srcStride,
                int radius)
{
    const int r = radius;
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
    uint32_t magic = 0;
    uint32_t shift = 0;
    CalcBoxDivMagic(static_cast<uint32_t>((2 * r + 1) * (2 * r + 1)), &magic, &shift);

    auto srcRow = [in, srcStride](int y) { return in + static_cast<size_t>(y) * srcStride; };
    auto dstRow = [dst, dstStride](int y) { return dst + static_cast<size_t>(y) * dstStride; };
    for (int y = 0; y <= r; ++y) {
        AddRowNeon(colSum, srcRow(y), width);
    }
    for (int y = 0; y < r; ++y) {
        BoxRowU8(colSum, dstRow(y), width, r, static_cast<uint32_t>(r + 1 + y));
        AddRowNeon(colSum, srcRow(y + r + 1), width);
    }
    for (int y = r; y <= height - r - 2; ++y) {
        MiddleRow(colSum, dstRow(y), width, r, magic, shift);
        AddRowNeon(colSum, srcRow(y + r + 1), width);
        SubRowNeon(colSum, srcRow(y - r), width);
    }
    for (int y = height - r - 1; y < height; ++y) {
        BoxRowU8(colSum, dstRow(y), width, r, static_cast<uint32_t>(height + r - y));
        SubRowNeon(colSum, srcRow(y - r), width);
    }
    FreeAlign(copy);
    FreeAlign(colSum);
    return QX_SUCCESS;
}
