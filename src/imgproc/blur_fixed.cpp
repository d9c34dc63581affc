/* Blurs with built-in kernels: the [1 2 1] blurs on float and 16-bit planes,
 * the per-mille 7x7 blur of 8-bit planes and the Q10 13-tap blur of 16-bit
 * planes. Scalar passes here, vector passes in blur_fixed_neon.cpp. */
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imgproc/blur_fixed_internal.h"
#include "imgproc/neon_lanes.h"
#include "quilex/imgproc/blur_fixed.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace QXImg {

// Handles one element at a time in raster order. The 3x3 entry point falls back on this pass and
// its vertical partner when the temporary plane overlaps the source or the destination, because
// the result then depends on the order of reads and writes.
void Blur3F32HorizontalScalar(const float* src, int srcStride, float* tmp, int tmpStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const float* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        float* out = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        for (int x = 0; x < width; ++x) {
            // The end columns count their missing neighbour as the end sample itself, so a row
            // starting 8, 4 gives (3 * 8 + 4) / 4 = 7. Each end reads one neighbour, hence a width
            // of at least 2.
            out[x] = Blur3F32H(row, x, width);
        }
    }
}

void Blur3F32VerticalScalar(const float* tmp, int tmpStride, float* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        // The first and last rows stand in for the rows missing beyond them. With 4 in row 0 and 8
        // in row 1, output row 0 is ((4 + 8) / 2 + 4) / 2 = 5.
        const float* up = tmp + static_cast<ptrdiff_t>(y > 0 ? y - 1 : 0) * tmpStride;
        const float* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        const float* down = tmp + static_cast<ptrdiff_t>(y < height - 1 ? y + 1 : y) * tmpStride;
        float* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            out[x] = Blur3F32V(up[x], mid[x], down[x]);
        }
    }
}

void Blur3U16HorizontalScalar(const uint16_t* src, int srcStride, uint16_t* tmp, int tmpStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint16_t* out = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        for (int x = 0; x < width; ++x) {
            uint32_t v = row[x];
            uint32_t p = x > 0 ? row[x - 1] : v;
            uint32_t q = x < width - 1 ? row[x + 1] : v;
            // Two halvings, each rounding up, rather than one division by 4: neighbours 1 and 4
            // around 2 give 3, then (2 + 3 + 1) >> 1 = 3, although 9 / 4 is nearer 2. The vector
            // rows round the same way, so neither form can be changed alone.
            out[x] = Blur3U16(p, v, q);
        }
    }
}

void Blur3U16VerticalScalar(const uint16_t* tmp, int tmpStride, uint16_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        const uint16_t* up = y > 0 ? mid - tmpStride : mid;
        const uint16_t* down = y < height - 1 ? mid + tmpStride : mid;
        uint16_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            out[x] = Blur3U16(up[x], mid[x], down[x]);
        }
    }
}

// Rows are packed, with the width serving as the stride. The weights add up to 1000 (216 + 2 *
// (191 + 131 + 70)), so a flat area keeps its value.
void Blur7HorizontalScalar(const uint8_t* img, uint8_t* tmp, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = img + static_cast<ptrdiff_t>(y) * width;
        uint8_t* out = tmp + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            out[x] = Blur7Tap(row, 1, x, width);
        }
    }
}

void Blur7VerticalScalar(const uint8_t* tmp, uint8_t* img, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The same tap function runs down a column by stepping one width per sample. The three
            // rows at each end round down and the rest round to nearest: a sum of 1600 gives 1 in
            // an outer row and 2 in an inner one.
            img[static_cast<ptrdiff_t>(y) * width + x] = Blur7Tap(tmp + x, width, y, height);
        }
    }
}

// Runs the whole horizontal pass before any vertical work, which the 3x3 entry point needs when
// source and destination partly overlap.
void Blur3F32HorizontalNeon(const float* src, int srcStride, float* tmp, int tmpStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        Blur3F32RowH(src + static_cast<ptrdiff_t>(y) * srcStride, tmp + static_cast<ptrdiff_t>(y) * tmpStride, width);
    }
}

void Blur3F32VerticalNeon(const float* tmp, int tmpStride, float* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const float* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        // Edge rows pass the middle row again as the missing neighbour, so the row function needs
        // no edge case of its own.
        const float* up = y > 0 ? mid - tmpStride : mid;
        const float* down = y < height - 1 ? mid + tmpStride : mid;
        Blur3F32RowV(up, mid, down, dst + static_cast<ptrdiff_t>(y) * dstStride, width);
    }
}

void Blur3U16HorizontalNeon(const uint16_t* src, int srcStride, uint16_t* tmp, int tmpStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        Blur3U16RowH(src + static_cast<ptrdiff_t>(y) * srcStride, tmp + static_cast<ptrdiff_t>(y) * tmpStride, width);
    }
}

void Blur3U16VerticalNeon(const uint16_t* tmp, int tmpStride, uint16_t* dst, int dstStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* mid = tmp + static_cast<ptrdiff_t>(y) * tmpStride;
        const uint16_t* up = y > 0 ? mid - tmpStride : mid;
        const uint16_t* down = y < height - 1 ? mid + tmpStride : mid;
        Blur3U16RowV(up, mid, down, dst + static_cast<ptrdiff_t>(y) * dstStride, width);
    }
}

/* Both [1 2 1] passes interleaved: tmp row y + 1 is made just before dst
 * row y needs it (the rows stay in the cache); dst row y is written after
 * src row y + 1 has been read and is not read again, so dst may be src. */
template <typename T, typename RowH, typename RowV>
void Blur3Interleaved(const T* src, int srcStride, T* tmp, int tmpStride, T* dst, int dstStride, int width,
                      int height, RowH rowH, RowV rowV)
{
    auto tmpRow = [tmp, tmpStride](int y) { return tmp + static_cast<ptrdiff_t>(y) * tmpStride; };
    // Row 0 has no earlier iteration to produce it, so it is filtered ahead of the loop; from
    // there each iteration makes only the row below.
    rowH(src, tmpRow(0), width);
    for (int y = 0; y < height; ++y) {
        if (y + 1 < height) {
            rowH(src + static_cast<ptrdiff_t>(y + 1) * srcStride, tmpRow(y + 1), width);
        }
        const T* mid = tmpRow(y);
        // At this point the temporary plane holds the filtered rows y - 1, y and y + 1. The
        // vertical step reads only from there, which is why overwriting the source row in place
        // does no harm.
        rowV(y > 0 ? tmpRow(y - 1) : mid, mid, y + 1 < height ? tmpRow(y + 1) : mid,
             dst + static_cast<ptrdiff_t>(y) * dstStride, width);
    }
}

/* Rows l - 3 .. l + 3 of a line of L rows for output row p, taps outside
 * the line mirrored about the output row; true for the outer rows. */
static bool Blur7Rows(const uint8_t* plane, int width, int p, int L, const uint8_t** rows)
{
    // The order of the two tests matters, as each replaces an index by its mirror image. For 6
    // rows and p = 1, distance 2 gives l = -1, replaced by 3, and r = 3. With only 5 rows, p = 2
    // would miss on both sides at distance 3 and leave index 5, so callers must supply at least 6.
    for (int d = 0; d <= 3; ++d) {
        int l = p - d;
        int r = p + d;
        if (l < 0) {
            l = r;
        }
        if (r > L - 1) {
            r = l;
        }
        rows[3 - d] = plane + static_cast<ptrdiff_t>(l) * width;
        rows[3 + d] = plane + static_cast<ptrdiff_t>(r) * width;
    }
    // Must stay the same test as in Blur7Tap, or the scalar and vector passes would round
    // different rows down.
    return p <= 2 || p >= L - 3;
}

void Blur7HorizontalNeon(const uint8_t* img, uint8_t* tmp, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        Blur7RowH(img + static_cast<ptrdiff_t>(y) * width, tmp + static_cast<ptrdiff_t>(y) * width, width);
    }
}

void Blur7VerticalNeon(const uint8_t* tmp, uint8_t* img, int width, int height)
{
    // Holds pointers into the temporary plane, not copies. Near the ends the same row appears
    // twice, once for each side of the kernel.
    const uint8_t* rows[7];
    for (int y = 0; y < height; ++y) {
        const bool outer = Blur7Rows(tmp, width, y, height, rows);
        Blur7RowV(rows, outer, img + static_cast<ptrdiff_t>(y) * width, width);
    }
}

void Blur13HorizontalScalar(const uint16_t* img, uint16_t* tmp, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = img + static_cast<ptrdiff_t>(y) * stride;
        uint16_t* out = tmp + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // The six columns at each end lack a full set of taps and are copied, so a row
            // narrower than 13 passes through unchanged. At width 13 only x = 6 is filtered.
            bool edge = x < 6 || x > width - 7;
            out[x] = edge ? row[x] : Blur13Tap(row + x, 1);
        }
    }
}

void Blur13HorizontalNeon(const uint16_t* img, uint16_t* tmp, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        Blur13RowH(img + static_cast<ptrdiff_t>(y) * stride, tmp + static_cast<ptrdiff_t>(y) * stride, width);
    }
}

void Blur13VerticalNeon(const uint16_t* tmp, uint16_t* img, int width, int height, int stride)
{
    const uint16_t* rows[13];
    // Output rows without six rows on both sides are not written and keep what the image already
    // holds. For fewer than 13 rows the loop body does not run.
    for (int y = 6; y <= height - 7; ++y) {
        for (int d = -6; d <= 6; ++d) {
            rows[d + 6] = tmp + static_cast<ptrdiff_t>(y + d) * stride;
        }
        Blur13RowV(rows, img + static_cast<ptrdiff_t>(y) * stride, width);
    }
}

void Blur13VerticalScalar(const uint16_t* tmp, uint16_t* img, int width, int height, int stride)
{
    for (int y = 6; y <= height - 7; ++y) {
        const uint16_t* centre = tmp + static_cast<ptrdiff_t>(y) * stride;
        uint16_t* out = img + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Passing the stride as the step turns the tap function into a column filter. The
            // weights add up to 1024, so even thirteen samples of 65535 plus the rounding term fit
            // in 32 bits.
            out[x] = Blur13Tap(centre + x, stride);
        }
    }
}

} // namespace QXImg

namespace {

// Pairs FreeAlign with the MallocAlign buffers held below; the default deleter would use delete[]
// on memory that did not come from new[].
struct AlignDeleter {
    void operator()(void* p) const { FreeAlign(p); }
};

// Returns null for sizes below 1, and callers must test the result before use. The elements are
// neither constructed nor cleared, so this suits plain types that are written before they are
// read.
template <typename T>
std::unique_ptr<T[], AlignDeleter> MakeUniqueArr(int sz)
{
    if (sz < 1) {
        QX_LOGE("sz is less than zero.");
        return nullptr;
    }
    return std::unique_ptr<T[], AlignDeleter>(
        static_cast<T*>(MallocAlign(static_cast<uint64_t>(sz) * sizeof(T))));
}

// Treats both as half-open byte ranges, so planes that merely touch do not overlap: 100 to 110 and
// 110 to 120 give false. Lengths are in bytes, not elements.
bool RangesOverlap(const void* a, size_t aLen, const void* b, size_t bLen)
{
    uintptr_t a0 = reinterpret_cast<uintptr_t>(a);
    uintptr_t b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + bLen && b0 < a0 + aLen;
}

// The last row counts only its width, since the padding after it may not belong to the plane: 3
// float rows of width 4 and stride 8 span (2 * 8 + 4) * 4 = 80 bytes. Height must be at least 1.
// Padding between rows does count, so two planes side by side in one buffer are reported as
// overlapping.
template <typename T>
size_t PlaneBytes(int width, int height, int stride)
{
    return (static_cast<size_t>(height - 1) * static_cast<size_t>(stride) + static_cast<size_t>(width)) * sizeof(T);
}

} // namespace

extern "C" {

// Picks one of four routes by how the planes overlap and how large the destination is. Invalid
// arguments are logged and leave the destination untouched; the caller gets no other sign of it.
void GaussainBlur3x3F32(float* src, float* dst, float* tmp, int width, int height, int srcStride, int dstStride,
                        int tmpStride)
{
    if (src == nullptr || dst == nullptr || tmp == nullptr || width < 2 || height < 2 || srcStride < width ||
        dstStride < width || tmpStride < width) {
        QX_LOGE("invalid parameter! width:%d height:%d srcStride:%d dstStride:%d tmpStride:%d", width, height,
                srcStride, dstStride, tmpStride);
        return;
    }
    size_t tmpLen = PlaneBytes<float>(width, height, tmpStride);
    if (RangesOverlap(tmp, tmpLen, src, PlaneBytes<float>(width, height, srcStride)) ||
        RangesOverlap(tmp, tmpLen, dst, PlaneBytes<float>(width, height, dstStride))) {
        // The vector rows load several inputs before storing their outputs, so on shared memory
        // they could read other values than an element-by-element pass does.
        QXImg::Blur3F32HorizontalScalar(src, srcStride, tmp, tmpStride, width, height);
        QXImg::Blur3F32VerticalScalar(tmp, tmpStride, dst, dstStride, width, height);
        return;
    }
    // An exact in-place call is left to the interleaved route. Any other overlap is not: with the
    // destination two rows into the source, writing output row 0 would destroy source row 2 before
    // it was filtered. Finishing the horizontal pass first avoids that.
    if ((src != dst || srcStride != dstStride) &&
        RangesOverlap(src, PlaneBytes<float>(width, height, srcStride), dst, PlaneBytes<float>(width, height, dstStride))) {
        QXImg::Blur3F32HorizontalNeon(src, srcStride, tmp, tmpStride, width, height);
        QXImg::Blur3F32VerticalNeon(tmp, tmpStride, dst, dstStride, width, height);
        return;
    }
    /* A destination beyond the caches is streamed past them (every row
     * 16-byte aligned): nothing reads it again soon. */
    if (PlaneBytes<float>(width, height, dstStride) >= QxNeon::kStreamBytes && QxNeon::StreamAligned(dst) &&
        dstStride % 4 == 0) {
        // A stride that is a multiple of 4 floats is a multiple of 16 bytes, so an aligned first
        // row makes all later rows aligned too.
        QXImg::Blur3Interleaved(src, srcStride, tmp, tmpStride, dst, dstStride, width, height, QXImg::Blur3F32RowH,
                                QXImg::Blur3F32RowVStream);
        // Streamed stores are weakly ordered, so the fence has to come before the return to keep
        // them ahead of what the caller stores next.
        QxNeon::StreamFence();
        return;
    }
    QXImg::Blur3Interleaved(src, srcStride, tmp, tmpStride, dst, dstStride, width, height, QXImg::Blur3F32RowH,
                            QXImg::Blur3F32RowV);
}

// Follows the same overlap rules as the float version, in the same order, but has no streamed
// route.
void GaussianBlur3x3U16(unsigned short* src, unsigned short* dst, unsigned short* tmp, int width, int height,
                        int srcStride, int dstStride, int tmpStride)
{
    if (src == nullptr || dst == nullptr || tmp == nullptr || width < 2 || height < 2 || srcStride < width ||
        dstStride < width || tmpStride < width) {
        QX_LOGE("invalid parameter! width:%d height:%d srcStride:%d dstStride:%d tmpStride:%d", width, height,
                srcStride, dstStride, tmpStride);
        return;
    }
    size_t tmpLen = PlaneBytes<uint16_t>(width, height, tmpStride);
    if (RangesOverlap(tmp, tmpLen, src, PlaneBytes<uint16_t>(width, height, srcStride)) ||
        RangesOverlap(tmp, tmpLen, dst, PlaneBytes<uint16_t>(width, height, dstStride))) {
        QXImg::Blur3U16HorizontalScalar(src, srcStride, tmp, tmpStride, width, height);
        QXImg::Blur3U16VerticalScalar(tmp, tmpStride, dst, dstStride, width, height);
        return;
    }
    if ((src != dst || srcStride != dstStride) && RangesOverlap(src, PlaneBytes<uint16_t>(width, height, srcStride),
                                                                dst, PlaneBytes<uint16_t>(width, height, dstStride))) {
        QXImg::Blur3U16HorizontalNeon(src, srcStride, tmp, tmpStride, width, height);
        QXImg::Blur3U16VerticalNeon(tmp, tmpStride, dst, dstStride, width, height);
        return;
    }
    QXImg::Blur3Interleaved(src, srcStride, tmp, tmpStride, dst, dstStride, width, height, QXImg::Blur3U16RowH,
                            QXImg::Blur3U16RowV);
}

// Blurs in place; tmp must hold width * height bytes and its old contents are lost.
void GaussianFilter7x7Sigma20(unsigned char* img, unsigned char* tmp, int width, int height)
{
    // Six is the smallest length at which a tap mirrored from one end still lands inside the line.
    if (img == nullptr || tmp == nullptr || width < 6 || height < 6) {
        QX_LOGE("invalid parameter! img:%p tmp:%p width:%d height:%d", static_cast<void*>(img),
                static_cast<void*>(tmp), width, height);
        return;
    }
    size_t len = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (RangesOverlap(tmp, len, img, len)) {
        QXImg::Blur7HorizontalScalar(img, tmp, width, height);
        QXImg::Blur7VerticalScalar(tmp, img, width, height);
        return;
    }
    /* The passes interleaved: tmp row y + 3 is made just before img row y
     * needs it, so that the rows stay in the cache; img row y is written
     * after img row y + 3 has been read and is not read again. The vertical
     * pass takes the horizontal outputs of the vector blocks from a ring of
     * seven rows of 16-bit lanes, kept beside tmp, when it can be had. */
    const int laneRow = QXImg::kBlur7LaneBlock * QXImg::Blur7LaneBlocks(width);
    std::unique_ptr<uint16_t[], AlignDeleter> ring;
    // Rows too narrow for a vector block need no ring: with blocks of 16, width 21 gives none and
    // width 22 gives one. A failed allocation is not an error either, as the byte rows in tmp can
    // serve every column.
    if (laneRow > 0) {
        ring.reset(static_cast<uint16_t*>(MallocAlign(static_cast<uint64_t>(7 * laneRow) * sizeof(uint16_t))));
    }
    // Seven consecutive rows fall into seven different slots. Row 7 replaces row 0 when output row
    // 4 is due, which needs only rows 1 to 7.
    auto slot = [&ring, laneRow](int row) { return ring.get() + static_cast<ptrdiff_t>(row % 7) * laneRow; };
    const uint8_t* rows[7];
    const uint16_t* lanes[7];
    int next = 0;
    for (int y = 0; y < height; ++y) {
        // Output row 0 triggers filtered rows 0 to 3, later ones add one row each, and the last
        // three add none.
        const int need = y + 3 < height - 1 ? y + 3 : height - 1;
        for (; next <= need; ++next) {
            const uint8_t* in = img + static_cast<ptrdiff_t>(next) * width;
            uint8_t* out = tmp + static_cast<ptrdiff_t>(next) * width;
            if (ring != nullptr) {
                // Fills the byte row as well as the lanes, because the vertical step takes the
                // columns outside the blocks from tmp.
                QXImg::Blur7RowHLanes(in, out, slot(next), width);
            } else {
                QXImg::Blur7RowH(in, out, width);
            }
        }
        const bool outer = QXImg::Blur7Rows(tmp, width, y, height, rows);
        uint8_t* out = img + static_cast<ptrdiff_t>(y) * width;
        if (ring != nullptr) {
            for (int i = 0; i < 7; ++i) {
                // Recovers the row number from the pointer, so the lanes follow the mirroring
                // already chosen by Blur7Rows. At width 100 an offset of 500 means row 5, in slot
                // 5. The division is exact because the rows of tmp are packed.
                lanes[i] = slot(static_cast<int>((rows[i] - tmp) / width));
            }
            QXImg::Blur7RowVLanes(lanes, rows, outer, out, width);
        } else {
            QXImg::Blur7RowV(rows, outer, out, width);
        }
    }
}

// Blurs in place. In the rows that change, the six columns at each end are filtered vertically
// only, as the horizontal step copies them.
int GaussianFilterR6U16(unsigned short* img, int width, int height, int stride)
{
    const int64_t count = static_cast<int64_t>(stride) * height;
    // Keeps the low 32 bits of the plane size, which decides the error code. A height of 0 gives
    // 0, skips the parameter check and ends as QX_ERR_ALLOC. A stride of 65537 with height 65536
    // wraps to 65536, differs from count and gives QX_ERR_PARAM.
    const int sz = static_cast<int>(static_cast<uint32_t>(count));
    if (sz >= 1 && (img == nullptr || width < 6 || stride < width || count != sz)) {
        QX_LOGE("invalid parameter! img:%p width:%d height:%d stride:%d", static_cast<void*>(img), width, height,
                stride);
        return QX_ERR_PARAM;
    }
    /* The temporary plane is internal: a ring of the 13 horizontal rows an
     * output row needs does. Its size is checked as the plane's. */
    auto ring = MakeUniqueArr<uint16_t>(sz < 1 ? sz : 13 * width);
    // Nothing has been written to the image yet, so it is unchanged on this return.
    if (ring == nullptr) {
        QX_LOGE("Allocate buffer is failed.");
        return QX_ERR_ALLOC;
    }
    /* Only rows 6 .. height - 7 change, from the horizontal rows 6 above to
     * 6 below; with fewer than 13 rows nothing does. Output row y is
     * written after source row y + 6 has been read and is not read again. */
    auto slot = [&ring, width](int k) { return ring.get() + static_cast<ptrdiff_t>(k % 13) * width; };
    const uint16_t* rows[13];
    // Each turn filters source row k into the ring and then finishes output row k - 6. The first
    // output comes at k = 12, from rows 0 to 12, and the last is row height - 7.
    for (int k = 0; k < height && height >= 13; ++k) {
        QXImg::Blur13RowH(img + static_cast<ptrdiff_t>(k) * stride, slot(k), width);
        const int y = k - 6;
        if (y >= 6) {
            for (int d = -6; d <= 6; ++d) {
                // The ring then holds exactly rows y - 6 to y + 6; the next turn overwrites the
                // oldest, which no later output needs.
                rows[d + 6] = slot(y + d);
            }
            QXImg::Blur13RowV(rows, img + static_cast<ptrdiff_t>(y) * stride, width);
        }
    }
    // Also returned for images of fewer than 13 rows, which are left as they were.
    return QX_SUCCESS;
}

} // extern "C"
