#ifndef QUILEX_IMGPROC_BLUR_FIXED_INTERNAL_H
#define QUILEX_IMGPROC_BLUR_FIXED_INTERNAL_H
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace QXImg {

/* [1 2 1]/4 float, one horizontal output of a row of width L >= 2. */
static inline float Blur3F32H(const float* row, int x, int L)
{
    if (x == 0) {
        return std::fma(3.0f, row[0], row[1]) * 0.25f;
    }
    if (x == L - 1) {
        return std::fma(3.0f, row[L - 1], row[L - 2]) * 0.25f;
    }
    return ((row[x - 1] + row[x + 1]) * 0.5f + row[x]) * 0.5f;
}

static inline float Blur3F32V(float up, float mid, float down)
{
    return ((up + down) * 0.5f + mid) * 0.5f;
}

static inline uint16_t Blur3U16(uint32_t p, uint32_t v, uint32_t q)
{
    return static_cast<uint16_t>((v + ((p + q + 1) >> 1) + 1) >> 1);
}

/* 7x7 per-mille blur, position p of a line of L >= 6 samples, step apart. */
static inline uint8_t Blur7Tap(const uint8_t* line, ptrdiff_t step, int p, int L)
{
    static const uint32_t w[4] = {216, 191, 131, 70};
    uint32_t s = w[0] * line[p * step];
    for (int d = 1; d <= 3; ++d) {
        int l = p - d;
        int r = p + d;
        if (l < 0) {
            l = r;
        }
        if (r > L - 1) {
            r = l;
        }
        s += w[d] * (static_cast<uint32_t>(line[l * step]) + line[r * step]);
    }
    bool outer = p <= 2 || p >= L - 3;
    return static_cast<uint8_t>(outer ? s / 1000u : (s + 500u) / 1000u);
}

/* One output of the 7x7 blur down a column: r[0..6] the rows 3 above to 3
 * below the output row (mirrored about it at the ends), outer rounding down. */
static inline uint8_t Blur7Column(const uint8_t* const* r, int x, bool outer)
{
    static const uint32_t w[4] = {216, 191, 131, 70};
    uint32_t s = w[0] * r[3][x];
    for (int d = 1; d <= 3; ++d) {
        s += w[d] * (static_cast<uint32_t>(r[3 - d][x]) + r[3 + d][x]);
    }
    return static_cast<uint8_t>(outer ? s / 1000u : (s + 500u) / 1000u);
}

/* 13-tap Q10 kernel by distance from the centre. */
static const uint32_t kR6U16[7] = {192, 192, 116, 71, 26, 10, 1};

static inline uint16_t Blur13Tap(const uint16_t* centre, ptrdiff_t step)
{
    uint32_t s = kR6U16[0] * centre[0];
    for (int d = 1; d <= 6; ++d) {
        s += kR6U16[d] * (static_cast<uint32_t>(centre[-d * step]) + centre[d * step]);
    }
    return static_cast<uint16_t>((s + 512u) >> 10);
}

/* Scalar and NEON forms of each pass (arguments trusted). */
void Blur3F32HorizontalScalar(const float* src, int srcStride, float* tmp, int tmpStride, int width, int height);
void Blur3F32VerticalScalar(const float* tmp, int tmpStride, float* dst, int dstStride, int width, int height);
void Blur3F32HorizontalNeon(const float* src, int srcStride, float* tmp, int tmpStride, int width, int height);
/* One row of each pass (NEON inner part, scalar ends and tails). */
void Blur3F32RowH(const float* row, float* out, int width);
void Blur3F32RowV(const float* up, const float* mid, const float* down, float* out, int width);
/* The same with the stores past the caches (out 16-byte aligned; a
 * QxNeon::StreamFence after the last row): for large planes. */
void Blur3F32RowVStream(const float* up, const float* mid, const float* down, float* out, int width);
void Blur3F32VerticalNeon(const float* tmp, int tmpStride, float* dst, int dstStride, int width, int height);

void Blur3U16HorizontalScalar(const uint16_t* src, int srcStride, uint16_t* tmp, int tmpStride, int width, int height);
void Blur3U16VerticalScalar(const uint16_t* tmp, int tmpStride, uint16_t* dst, int dstStride, int width, int height);
void Blur3U16HorizontalNeon(const uint16_t* src, int srcStride, uint16_t* tmp, int tmpStride, int width, int height);
void Blur3U16RowH(const uint16_t* row, uint16_t* out, int width);
void Blur3U16RowV(const uint16_t* up, const uint16_t* mid, const uint16_t* down, uint16_t* out, int width);
void Blur3U16VerticalNeon(const uint16_t* tmp, int tmpStride, uint16_t* dst, int dstStride, int width, int height);

void Blur7HorizontalScalar(const uint8_t* img, uint8_t* tmp, int width, int height);
void Blur7VerticalScalar(const uint8_t* tmp, uint8_t* img, int width, int height);
void Blur7HorizontalNeon(const uint8_t* img, uint8_t* tmp, int width, int height);
void Blur7VerticalNeon(const uint8_t* tmp, uint8_t* img, int width, int height);

/* Rows of the 7x7 blur (NEON inner positions, scalar ends and tails): the
 * horizontal pass of a row, and a vertical output row from rows[0..6] (3
 * above to 3 below, mirrored about it at the ends; outer rows round down). */
void Blur7RowH(const uint8_t* row, uint8_t* out, int width);
void Blur7RowV(const uint8_t* const* rows, bool outer, uint8_t* out, int width);
/* The same through rows of 16-bit lanes: Blur7RowHLanes also keeps the
 * outputs of its Blur7LaneBlocks(width) vector blocks in lanes
 * (kBlur7LaneBlock elements a block: the even outputs, then the odd ones),
 * and Blur7RowVLanes reads the blocks from lanes[0..6] and the other columns
 * from rows[0..6], both as Blur7RowV. The blocks are the widest vector step:
 * 32 outputs on x86 with AVX2, 16 elsewhere. */
#if !defined(__aarch64__) && defined(__AVX2__)
constexpr int kBlur7LaneBlock = 32;
#else
constexpr int kBlur7LaneBlock = 16;
#endif
int Blur7LaneBlocks(int width);
void Blur7RowHLanes(const uint8_t* row, uint8_t* out, uint16_t* lanes, int width);
void Blur7RowVLanes(const uint16_t* const* lanes, const uint8_t* const* rows, bool outer, uint8_t* out, int width);

void Blur13HorizontalScalar(const uint16_t* img, uint16_t* tmp, int width, int height, int stride);
void Blur13VerticalScalar(const uint16_t* tmp, uint16_t* img, int width, int height, int stride);
void Blur13HorizontalNeon(const uint16_t* img, uint16_t* tmp, int width, int height, int stride);
void Blur13VerticalNeon(const uint16_t* tmp, uint16_t* img, int width, int height, int stride);
/* Rows of the 13-tap blur: the horizontal pass of a row (its six outermost
 * elements at each end copied), and an output row from rows[0..12]. */
void Blur13RowH(const uint16_t* row, uint16_t* out, int width);
void Blur13RowV(const uint16_t* const* rows, uint16_t* out, int width);

} // namespace QXImg

#endif
