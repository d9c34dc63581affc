#ifndef QUILEX_IMGPROC_GAUSSIAN_SEP_INTERNAL_H
#define QUILEX_IMGPROC_GAUSSIAN_SEP_INTERNAL_H
/* The separable 8-bit Gaussian engine shared by the sigma members, the
 * given-kernel overloads and the optimised blur. A kernel is handed over as
 * its half k[0..r], outermost tap first, centre last. */
#include <cstddef>
#include <cstdint>

namespace QXImg {

/* Position p of a line of L samples, mirrored about the end samples without
 * repeating them, then clamped into the line (the clamp only matters for
 * lines shorter than the radius + 1). */
static inline int SepMirror(int p, int L)
{
    if (p < 0) {
        p = -p;
    } else if (p > L - 1) {
        p = 2 * (L - 1) - p;
    }
    if (p < 0) {
        p = 0;
    } else if (p > L - 1) {
        p = L - 1;
    }
    return p;
}

/* Half the tap total in 16-bit arithmetic. */
static inline uint32_t SepRounding(const uint16_t* k, int r)
{
    uint32_t s = 0;
    for (int j = 0; j < r; ++j) {
        s += k[j];
    }
    s += static_cast<uint32_t>(k[r] >> 1);
    return s & 0x7FFFu;
}

/* One horizontal output at column x of a row of width L. */
static inline uint8_t SepTapH(const uint8_t* row, int x, int L, const uint16_t* k, int r, uint32_t R)
{
    uint32_t s = R + static_cast<uint32_t>(k[r]) * row[x];
    for (int j = 1; j <= r; ++j) {
        uint32_t pair = static_cast<uint32_t>(row[SepMirror(x - j, L)]) + row[SepMirror(x + j, L)];
        s += static_cast<uint32_t>(k[r - j]) * pair;
    }
    return static_cast<uint8_t>(s >> 8);
}

/* One vertical output at column x; rows[j] is the row j - r of the window. */
static inline uint8_t SepTapV(const uint8_t* const* rows, int x, const uint16_t* k, int r, uint32_t R)
{
    uint32_t s = R + static_cast<uint32_t>(k[r]) * rows[r][x];
    for (int j = 1; j <= r; ++j) {
        uint32_t pair = static_cast<uint32_t>(rows[r - j][x]) + rows[r + j][x];
        s += static_cast<uint32_t>(k[r - j]) * pair;
    }
    return static_cast<uint8_t>(s >> 8);
}

/* Whole passes, scalar. tmp is packed (pitch = width). */
void SepGaussHorizontalScalar(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height,
                              const uint16_t* k, int r);
void SepGaussVerticalScalar(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k,
                            int r);

/* Whole passes, NEON inner positions with scalar borders and tails. */
void SepGaussHorizontalNeon(const uint8_t* src, int srcStride, uint8_t* tmp, int width, int height, const uint16_t* k,
                            int r);
void SepGaussVerticalNeon(const uint8_t* tmp, uint8_t* dst, int dstStride, int width, int height, const uint16_t* k,
                          int r);

/* One row of each pass (NEON inner positions, scalar borders and tails):
 * the horizontal pass of a row of width samples, and the vertical output
 * row from rows[0..2r], the work-plane rows r above to r below it. */
void SepGaussRowHNeon(const uint8_t* row, uint8_t* out, int width, const uint16_t* k, int r);
void SepGaussRowVNeon(const uint8_t* const* rows, uint8_t* out, int width, const uint16_t* k, int r);

/* Both passes, tmp a work plane of width x height (pitch width) that holds
 * the horizontal pass afterwards. The passes are interleaved row by row
 * (each work row is made just before the first output row that needs it),
 * which keeps the work rows in the cache and lets dst be src; a dst that
 * overlaps src otherwise gets the whole horizontal pass first, and a work
 * plane that overlaps either plane the scalar passes. Arguments are trusted. */
void SepGaussBlur(const uint8_t* src, uint8_t* dst, uint8_t* tmp, int width, int height, int srcStride, int dstStride,
                  const uint16_t* k, int r);

/* Bytes of the row ring of SepGaussBlurRing. */
size_t SepGaussRingBytes(int width, int r);
/* Both passes interleaved through a ring of 2r+1 work rows (ring holds
 * SepGaussRingBytes): the same bytes as SepGaussBlur without a work plane.
 * dst may be src; it must not overlap src otherwise. */
void SepGaussBlurRing(const uint8_t* src, uint8_t* dst, uint8_t* ring, int width, int height, int srcStride,
                      int dstStride, const uint16_t* k, int r);

/* True when the byte ranges of two planes (height rows of stride bytes, the
 * last of width) overlap. */
bool SepPlanesOverlap(const void* a, int aStride, const void* b, int bStride, int width, int height);

/* Argument check shared by the members: false for null planes, sizes below
 * 1 and pitches below the width. The caller logs. */
static inline bool SepGaussArgsValid(const void* src, const void* dst, const void* tmp, int width, int height,
                                     int srcStride, int dstStride)
{
    return src != nullptr && dst != nullptr && tmp != nullptr && width >= 1 && height >= 1 && srcStride >= width &&
           dstStride >= width;
}

} // namespace QXImg

#endif
