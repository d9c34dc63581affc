/*
 * Shrinks and enlarges strided 8-bit and 16-bit pixel planes by whole factors: block means on the
 * way down, bilinear mixes or plain replication on the way up. The entry points check pointers,
 * sizes and strides, then hand the plane to a vector kernel or to one of the block templates here,
 * which trust what they are given. Strides count elements, not bytes, and nothing here can tell
 * whether a buffer really holds the rows its height claims. Some entry points refuse a size that
 * is not a multiple of the factor, others cut it down to whole blocks.
 */
#include "quilex/imgproc/scaling.h"

#include <cstdint>
#include <cstring>

#include "imgproc/divider.h"
#include "imgproc/scaling_neon.h"
#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

/* Argument checks shared by the scalers: they refuse what would take a loop
 * outside its planes, and log the reason. */
#define QX_SCALE_REFUSE_IF(cond, ...) \
    do {                              \
        if (cond) {                   \
            QX_LOGE(__VA_ARGS__);     \
            return;                   \
        }                             \
    } while (0)

namespace {
/* Empty planes are valid and produce nothing. */
inline bool IsEmpty(int width, int height)
{
    // Asked after BadPlanes has passed, so an empty plane still needs non-null pointers and
    // strides that cover its width.
    return width == 0 || height == 0;
}

// True when the loops could leave a row. dstWidth is the output width the caller derives from its
// factor: 8 columns halved give 4, so a dstStride of 4 passes and 3 does not. Negative strides
// fail as well, because a width that passes is at least 0.
inline bool BadPlanes(const void* src, const void* dst, int width, int height, int srcStride, int dstStride,
                      int dstWidth)
{
    return src == nullptr || dst == nullptr || width < 0 || height < 0 || srcStride < width ||
           dstStride < dstWidth;
}
}  // namespace

namespace QxImgproc {

// Mean of 2 x 2 pixels with two rounding stages, first along the rows and then between them. Both
// stages round halves up, so the result can be one above the true rounded mean: rows (0, 0) and
// (0, 1) give top 0, bottom 1 and a final (0 + 1 + 1) >> 1 = 1, where DownscaleX4AvgIvpC gives 0.
// The two are therefore not interchangeable.
void DownscaleX4AvgC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y < height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        for (int x = 0; x < width; x += 2) {
            int top = (r0[x] + r0[x + 1] + 1) >> 1;
            int bottom = (r1[x] + r1[x + 1] + 1) >> 1;
            d[x / 2] = static_cast<uint8_t>((top + bottom + 1) >> 1);
        }
    }
}

// Mean of 2 x 2 pixels rounded once: (0 + 0 + 0 + 1 + 2) >> 2 = 0. The loops stop on equality, so
// width and height have to be even and not negative; an odd size would step over the bound instead
// of meeting it.
void DownscaleX4AvgIvpC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y != height; y += 2) {
        const uint8_t* r0 = src + static_cast<intptr_t>(y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 2) * dstStride;
        for (int x = 0; x != width; x += 2) {
            d[x / 2] = static_cast<uint8_t>((r0[x] + r0[x + 1] + r1[x] + r1[x + 1] + 2) >> 2);
        }
    }
}

// Mean of 4 x 4 pixels, rounded once over the whole block. Width and height have to be multiples
// of 4, as a started block is read in full.
void DownscaleX16AvgC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y < height; y += 4) {
        const uint8_t* r = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<intptr_t>(y / 4) * dstStride;
        for (int x = 0; x < width; x += 4) {
            int sum = 0;
            for (int m = 0; m < 4; ++m) {
                const uint8_t* p = r + static_cast<intptr_t>(m) * srcStride + x;
                sum += p[0] + p[1] + p[2] + p[3];
            }
            // The largest sum is 16 * 255 = 4080; with the 8 added it is 4088, and 4088 >> 4 =
            // 255, so the cast loses nothing.
            d[x / 4] = static_cast<uint8_t>((sum + 8) >> 4);
        }
    }
}

// Doubles both sides. Output pixels sit a quarter step from their nearest source pixel, hence
// weights 3 : 1 in each direction. The outer ring has no neighbour outside the plane: corners are
// copied, outer rows mix along the row alone and outer columns down the column alone. Width and
// height have to be at least 1, because the last row and column are read unconditionally.
void UpscaleX4BlinearC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    const int dw = 2 * width;
    auto edgeRow = [width, dw](const uint8_t* s, uint8_t* d) {
        d[0] = s[0];
        for (int i = 0; i + 1 < width; ++i) {
            int p = s[i];
            int q = s[i + 1];
            // For p = 10 and q = 20 the pair becomes (30 + 20 + 2) >> 2 = 13 and (10 + 60 + 2) >>
            // 2 = 18.
            d[2 * i + 1] = static_cast<uint8_t>((3 * p + q + 2) >> 2);
            d[2 * i + 2] = static_cast<uint8_t>((p + 3 * q + 2) >> 2);
        }
        d[dw - 1] = s[width - 1];
    };
    edgeRow(src, dst);
    // With a height of 1 both calls read the same source row and fill output rows 0 and 1 alike.
    edgeRow(src + static_cast<intptr_t>(height - 1) * srcStride, dst + static_cast<intptr_t>(2 * height - 1) * dstStride);
    for (int i = 1; i < height; ++i) {
        const uint8_t* up = src + static_cast<intptr_t>(i - 1) * srcStride;
        const uint8_t* lo = up + srcStride;
        // Output rows 2i - 1 and 2i lie between source rows i - 1 and i, so the loop fills rows 1
        // to 2 * height - 2 and leaves the two edge rows alone.
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * i - 1) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        d0[0] = static_cast<uint8_t>((3 * up[0] + lo[0] + 2) >> 2);
        d1[0] = static_cast<uint8_t>((up[0] + 3 * lo[0] + 2) >> 2);
        d0[dw - 1] = static_cast<uint8_t>((3 * up[width - 1] + lo[width - 1] + 2) >> 2);
        d1[dw - 1] = static_cast<uint8_t>((up[width - 1] + 3 * lo[width - 1] + 2) >> 2);
        for (int k = 0; k + 1 < width; ++k) {
            int a = up[k];
            int b = up[k + 1];
            int c = lo[k];
            int e = lo[k + 1];
            // The weights 9, 3, 3, 1 are the products of 3 : 1 across and 3 : 1 down and add up to
            // 16; the 9 goes to the nearest source pixel. With a = 100 and the others 20: (900 +
            // 60 + 60 + 20 + 8) >> 4 = 65.
            d0[2 * k + 1] = static_cast<uint8_t>((9 * a + 3 * b + 3 * c + e + 8) >> 4);
            d0[2 * k + 2] = static_cast<uint8_t>((9 * b + 3 * a + 3 * e + c + 8) >> 4);
            d1[2 * k + 1] = static_cast<uint8_t>((9 * c + 3 * e + 3 * a + b + 8) >> 4);
            d1[2 * k + 2] = static_cast<uint8_t>((9 * e + 3 * c + 3 * b + a + 8) >> 4);
        }
    }
}

// Writes each source pixel into a 2 x 2 square, filling two output rows in one pass; dst needs
// twice the width and height.
void UpscaleX4CopyC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<intptr_t>(y) * srcStride;
        uint8_t* d0 = dst + static_cast<intptr_t>(2 * y) * dstStride;
        uint8_t* d1 = d0 + dstStride;
        for (int x = 0; x < width; ++x) {
            d0[2 * x] = d0[2 * x + 1] = d1[2 * x] = d1[2 * x + 1] = s[x];
        }
    }
}

// Inner part of a 4x enlargement: output rows 2 to 4 * height - 3 and columns 2 to 4 * width - 3.
// The two-pixel frame around it stays untouched and belongs to EdgeProcess. A plane one pixel wide
// or high has no inner part, and the loops then write nothing.
void UpscaleX16BlinearInteriorC(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride,
                                int dstStride)
{
    for (int j = 0; j + 1 < height; ++j) {
        const uint8_t* up = src + static_cast<intptr_t>(j) * srcStride;
        const uint8_t* lo = up + srcStride;
        for (int m = 0; m < 4; ++m) {
            // Samples sit at odd eighths between two source rows, so the weights run 7 : 1, 5 : 3,
            // 3 : 5, 1 : 7 for m = 0 to 3. The column weights below follow the same series.
            const int wu = 7 - 2 * m;
            const int wl = 1 + 2 * m;
            uint8_t* d = dst + static_cast<intptr_t>(4 * j + 2 + m) * dstStride;
            for (int i = 0; i + 1 < width; ++i) {
                for (int n = 0; n < 4; ++n) {
                    const int wa = 7 - 2 * n;
                    const int wb = 1 + 2 * n;
                    int v = wu * (wa * up[i] + wb * up[i + 1]) + wl * (wa * lo[i] + wb * lo[i + 1]);
                    // Row and column weights each add up to 8, so the total weight is 64 and 32 is
                    // the rounding half. With up[i] = 64, the rest 0 and m = n = 0: v = 49 * 64 =
                    // 3136, and (3136 + 32) >> 6 = 49.
                    d[4 * i + 2 + n] = static_cast<uint8_t>((v + 32) >> 6);
                }
            }
        }
    }
}

}  // namespace QxImgproc

using namespace QxImgproc;

// Checked entry to the two-stage 2 x 2 mean.
void DownscaleX4Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    // Odd sizes are refused because the kernel takes rows in pairs: with an odd height its last
    // pair would reach one row past the plane.
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / 2) ||
                           (width % 2) != 0 || (height % 2) != 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    if (IsEmpty(width, height)) {
        return;
    }
    DownscaleX4AvgNeon(src, dst, width, height, srcStride, dstStride);
}

// Takes the same planes as DownscaleX4Avg but uses the mean that is rounded once, so some outputs
// are one lower.
void DownscaleX4AvgIvp(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / 2) ||
                           (width % 2) != 0 || (height % 2) != 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    if (IsEmpty(width, height)) {
        return;
    }
    DownscaleX4AvgIvpNeon(src, dst, width, height, srcStride, dstStride);
}

// Both sides have to be multiples of 4, since the kernel reads four rows for every output row it
// starts.
void DownscaleX16Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / 4) ||
                           (width % 4) != 0 || (height % 4) != 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    if (IsEmpty(width, height)) {
        return;
    }
    DownscaleX16AvgNeon(src, dst, width, height, srcStride, dstStride);
}

namespace {
/* Mean of the whole f x f blocks, (sum + half) / (f * f): the column sums of
 * each row of blocks (32-bit, vectors), then f of them per block. Factors
 * whose column sums could leave 32 bits, or no row buffer, take the blocks
 * one by one. */
template <typename T>
void BlockMean(const T* src, T* dst, int width, int height, int srcStride, int dstStride, int f, uint64_t half)
{
    // Whole blocks alone count: width 20 with f = 6 gives 3 blocks, and columns 18 and 19 are
    // dropped. half is the rounding addend, f * f / 2, and f has to be positive.
    const int bw = width / f;
    const int bh = height / f;
    const uint64_t area = static_cast<uint64_t>(f) * static_cast<uint64_t>(f);
    const QxImgproc::Divider divide(area);
    const size_t cols = static_cast<size_t>(bw) * static_cast<size_t>(f);
    // At f = 4096 a column of 16-bit samples sums to at most 65535 * 4096 = 268431360, which fits
    // 32 bits. A width below f makes cols 0, so nothing is allocated and the lower loops have no
    // block to visit. A null buffer is no error either; those loops then do the work.
    uint32_t* sums = f <= 4096 && cols > 0 ? static_cast<uint32_t*>(MallocAlign(cols * sizeof(uint32_t))) : nullptr;
    if (sums != nullptr) {
        for (int y = 0; y < bh; ++y) {
            QxImgproc::ColumnSumsNeon(src + static_cast<intptr_t>(y) * f * srcStride, srcStride, f,
                                      static_cast<int>(cols), sums);
            T* d = dst + static_cast<intptr_t>(y) * dstStride;
            const uint32_t* c = sums;
            // c keeps moving by f across the whole row, so block x reads the column sums x * f to
            // x * f + f - 1.
            for (int x = 0; x < bw; ++x, c += f) {
                uint64_t sum = 0;
                for (int n = 0; n < f; ++n) {
                    sum += c[n];
                }
                // The block sum is 64 bits wide because f sums of up to 32 bits are added. This
                // quotient has to equal the plain division used further down, or the output would
                // depend on whether the buffer could be had.
                d[x] = static_cast<T>(divide(sum + half));
            }
        }
        FreeAlign(sums);
        return;
    }
    // Same means without the buffer, adding up the f * f samples of one block at a time.
    for (int y = 0; y < bh; ++y) {
        T* d = dst + static_cast<intptr_t>(y) * dstStride;
        for (int x = 0; x < bw; ++x) {
            uint64_t sum = 0;
            for (int m = 0; m < f; ++m) {
                const T* s = src + static_cast<intptr_t>(y * f + m) * srcStride + static_cast<intptr_t>(x) * f;
                for (int n = 0; n < f; ++n) {
                    sum += s[n];
                }
            }
            d[x] = static_cast<T>((sum + half) / area);
        }
    }
}

/* f x f replication: each destination row group is one replicated row and
 * its copies. */
template <typename T, typename Row>
void BlockReplicate(const T* src, T* dst, int width, int height, int srcStride, int dstStride, int f, Row row)
{
    // row expands one source row into width * f elements at d0. The copies below need rows that do
    // not overlap, which holds because callers require dstStride to be at least width * f.
    // rowBytes leaves out the padding, so elements between the row and the stride keep their old
    // values.
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(f) * sizeof(T);
    for (int y = 0; y < height; ++y) {
        T* d0 = dst + static_cast<intptr_t>(y) * f * dstStride;
        row(src + static_cast<intptr_t>(y) * srcStride, d0, width, f);
        for (int m = 1; m < f; ++m) {
            std::memcpy(d0 + static_cast<intptr_t>(m) * dstStride, d0, rowBytes);
        }
    }
}
}  // namespace

// Any width and height pass, as BlockMean drops partial blocks; below 6 nothing is written. 18 is
// half of the 36 pixels in a block, so halves round up.
void DownscaleX36Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / 6),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    BlockMean(src, dst, width, height, srcStride, dstStride, 6, 18);
}

// The kernel takes block counts rather than pixel sizes, so the divisions by 8 are what drops
// partial blocks.
void DownscaleX64Avg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / 8),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    BlockMean8x8Neon(src, dst, width / 8, height / 8, srcStride, dstStride);
}

// Variant that reports a status and takes no destination stride. A zero size is an error here,
// whereas the downscalers returning void accept it as an empty plane.
int DownscaleAvg(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int factor)
{
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || srcStride < width) {
        QX_LOGE("invalid plane: width %d, height %d, stride %d.", width, height, srcStride);
        return QX_ERR_PARAM;
    }
    switch (factor) {
        case 1: {
            const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
            int ret = memcpy_s(dst, size, src, size);
            // Anything but EOK from the bounded copy is turned into QX_ERR_SECUREC.
            if (ret != EOK) {
                QX_LOGE("ostrum function failed, err = %d\n", ret);
                return QX_ERR_SECUREC;
            }
            return QX_SUCCESS;
        }
        case 2:
            // The size check belongs to factors 2 and 4, whose kernels step by whole groups of
            // rows; 6 and 8 accept a remainder and drop it.
            if ((width % 2) != 0 || (height % 2) != 0) {
                QX_LOGE("size %d x %d is not a multiple of the factor %d.", width, height, factor);
                return QX_ERR_PARAM;
            }
            // The output rows are packed, with half the width as stride. This is the mean rounded
            // in two stages, so it can differ by one from MeanDownSampleU8 with factor 2.
            DownscaleX4AvgNeon(src, dst, width, height, srcStride, width / 2);
            return QX_SUCCESS;
        case 4:
            if ((width % 4) != 0 || (height % 4) != 0) {
                QX_LOGE("size %d x %d is not a multiple of the factor %d.", width, height, factor);
                return QX_ERR_PARAM;
            }
            // The width is a multiple of 4 by now, so the stride is exactly width / 4: 16 gives 19
            // / 4 = 4.
            DownscaleX16AvgNeon(src, dst, width, height, srcStride, (width + 3) / 4);
            return QX_SUCCESS;
        case 6:
            // A width or height below 6 holds no whole block; the call then succeeds with nothing
            // written.
            BlockMean(src, dst, width, height, srcStride, width / 6, 6, 18);
            return QX_SUCCESS;
        case 8:
            BlockMean8x8Neon(src, dst, width / 8, height / 8, srcStride, width / 8);
            return QX_SUCCESS;
        default:
            QX_LOGE("unsupported factor %d.", factor);
            return QX_ERR_PARAM;
    }
}

namespace QxImgproc {
/* Frame of a 4x upscale: the two outer rows and columns, sampled at quarter
 * steps placed at multiples of 4 and truncated. */
static inline int EdgeSample(int a, int b, int phase)
{
    // For a = 10 and b = 13 phases 0 to 3 give 10, 43 >> 2 = 10, 23 >> 1 = 11 and 49 >> 2 = 12.
    // The default branch stands for phase 3, so callers have to pass pos % 4.
    switch (phase) {
        case 0:
            return a;
        case 1:
            return (3 * a + b) >> 2;
        case 2:
            return (a + b) >> 1;
        default:
            return (a + 3 * b) >> 2;
    }
}
}  // namespace QxImgproc

// Fills the frame that UpscaleX16BlinearInteriorNeon leaves open, two pixels deep on each side.
// The two lines of a side are equal, so one sample is computed and stored twice.
void EdgeProcess(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, 4 * width) || width == 0 ||
                           height == 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    const int dw = 4 * width;
    const int dh = 4 * height;
    // Sample at output column pos of a row. Column 4 * width - 3 would blend the last pixel with
    // one past the row, so it takes the last pixel as it is.
    auto rowE = [width](const uint8_t* s, int pos) {
        if (pos == 4 * width - 3) {
            return static_cast<int>(s[width - 1]);
        }
        const int i = pos / 4;
        const int phase = pos % 4;
        // Phase 0 is handled before the call because s[i + 1] would be read as an argument even
        // though its weight is 0; at pos = 4 * width - 4 that is past the row.
        return phase == 0 ? static_cast<int>(s[i]) : EdgeSample(s[i], s[i + 1], phase);
    };
    // Sample at output row y of source column c. The last four output rows repeat the last source
    // row, which keeps p[srcStride] inside the plane.
    auto colF = [src, srcStride, height](int c, int y) {
        if (y >= 4 * height - 4) {
            return static_cast<int>(src[static_cast<intptr_t>(height - 1) * srcStride + c]);
        }
        const int i = y / 4;
        const int phase = y % 4;
        const uint8_t* p = src + static_cast<intptr_t>(i) * srcStride + c;
        return phase == 0 ? static_cast<int>(p[0]) : EdgeSample(p[0], p[srcStride], phase);
    };
    const uint8_t* lastRow = src + static_cast<intptr_t>(height - 1) * srcStride;
    uint8_t* d0 = dst;
    uint8_t* d1 = dst + dstStride;
    uint8_t* e0 = dst + static_cast<intptr_t>(dh - 2) * dstStride;
    uint8_t* e1 = e0 + dstStride;
    // Stops at dw - 3 because the two right columns, corners included, come from the last loop.
    for (int pos = 0; pos <= dw - 3; ++pos) {
        d0[pos] = d1[pos] = static_cast<uint8_t>(rowE(src, pos));
        e0[pos] = e1[pos] = static_cast<uint8_t>(rowE(lastRow, pos));
    }
    // The left columns skip the two top and two bottom rows, which the loop above has filled.
    for (int y = 2; y <= dh - 3; ++y) {
        uint8_t* d = dst + static_cast<intptr_t>(y) * dstStride;
        d[0] = d[1] = static_cast<uint8_t>(colF(0, y));
    }
    for (int y = 0; y < dh; ++y) {
        uint8_t* d = dst + static_cast<intptr_t>(y) * dstStride;
        d[dw - 2] = d[dw - 1] = static_cast<uint8_t>(colF(width - 1, y));
    }
}

// The frame and the interior do not overlap and together cover the output. With a width or height
// of 1 the interior is empty and the frame is the whole result.
void UpscaleX16Blinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, 4 * width) || width == 0 ||
                           height == 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    EdgeProcess(src, dst, width, height, srcStride, dstStride);
    UpscaleX16BlinearInteriorNeon(src, dst, width, height, srcStride, dstStride);
}

// An empty plane is refused rather than skipped, because the kernel reads the last row and column
// without testing for them.
void UpscaleX4Blinear(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, 2 * width) || width == 0 ||
                           height == 0,
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    UpscaleX4BlinearNeon(src, dst, width, height, srcStride, dstStride);
}

// Empty planes pass the check and need no early return, as the kernel's loops then do not run.
void UpscaleX4Copy(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, 2 * width),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    UpscaleX4CopyNeon(src, dst, width, height, srcStride, dstStride);
}

// Fourfold replication of 16-bit samples; both strides count samples, so a caller holding byte
// strides has to halve them.
void UpscaleX16CopyUint16(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride)
{
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, 4 * width),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    BlockReplicate(src, dst, width, height, srcStride, dstStride, 4, ReplicateRowU16Neon);
}

void MeanDownSample(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride,
                    int factor)
{
    // Comes before the plane check because that check divides by factor. A factor of 0 or less
    // returns without a log entry.
    if (factor <= 0) {
        return;
    }
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / factor),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    if (factor == 2 || factor == 4 || factor == 8) {
        BlockMeanU16Pow2Neon(src, dst, width / factor, height / factor, srcStride, dstStride, factor);
        return;
    }
    const uint64_t area = static_cast<uint64_t>(factor) * static_cast<uint64_t>(factor);
    // area / 2 rounds to nearest for odd factors too: with factor 3 it is 4, so a sum of 13 gives
    // 17 / 9 = 1 and 14 gives 18 / 9 = 2. Factor 1 has area 1 and half 0 and reproduces the
    // samples.
    BlockMean(src, dst, width, height, srcStride, dstStride, factor, area / 2);
}

void MeanDownSampleU8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride,
                      int factor)
{
    if (factor <= 0) {
        return;
    }
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, width / factor),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    /* The power-of-two factors are the fixed-factor means of whole blocks. */
    switch (factor) {
        case 2:
            // Rounding down to a multiple of 2 keeps the kernel from starting a row pair it cannot
            // finish: height 5 becomes 4. The mean rounded once is the one that agrees with
            // BlockMean's (sum + half) / area.
            DownscaleX4AvgIvpNeon(src, dst, width / 2 * 2, height / 2 * 2, srcStride, dstStride);
            return;
        case 4:
            DownscaleX16AvgNeon(src, dst, width / 4 * 4, height / 4 * 4, srcStride, dstStride);
            return;
        case 8:
            BlockMean8x8Neon(src, dst, width / 8, height / 8, srcStride, dstStride);
            return;
        default:
            break;
    }
    const uint64_t area = static_cast<uint64_t>(factor) * static_cast<uint64_t>(factor);
    BlockMean(src, dst, width, height, srcStride, dstStride, factor, area / 2);
}

void UpSample(const uint16_t* src, uint16_t* dst, int width, int height, int srcStride, int dstStride, int factor)
{
    if (factor <= 0) {
        return;
    }
    // The factor is known to be positive here, so factor * width is the width of the enlarged row
    // that dstStride has to hold.
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, factor * width),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    BlockReplicate(src, dst, width, height, srcStride, dstStride, factor, ReplicateRowU16Neon);
}

void UpSampleU8(const uint8_t* src, uint8_t* dst, int width, int height, int srcStride, int dstStride, int factor)
{
    if (factor <= 0) {
        return;
    }
    QX_SCALE_REFUSE_IF(BadPlanes(src, dst, width, height, srcStride, dstStride, factor * width),
                       "invalid plane: width %d, height %d, strides %d, %d.", width, height, srcStride, dstStride);
    // Differs from UpSample in the sample type and the row function; the row copies are shared.
    BlockReplicate(src, dst, width, height, srcStride, dstStride, factor, ReplicateRowU8Neon);
}
