#ifndef QUILEX_SRC_IMGPROC_WINDOW_EXTREME_H
#define QUILEX_SRC_IMGPROC_WINDOW_EXTREME_H
/* The window maximum (or minimum) of an 8-bit plane over (2rx+1) x (2ry+1)
 * windows clipped to the plane, streamed row by row: the morphology and the
 * rank filters build their results from it.
 *
 * Separable: each source row is reduced along the row into a ring of rows,
 * and the ring along the columns. Along a row the window extreme takes one
 * shifted maximum per tap for 3 taps, and above that a doubling ladder
 * (extremes of 2, 4, 8 ... neighbours, then two overlapping ones), so its
 * cost grows with the logarithm of the window: up to 31 taps the ladder is
 * streamed in registers (one load and store per vector), beyond it runs
 * through memory. Down the columns it takes one
 * maximum per row for up to 7 rows, and above that the van Herk / Gil-Werman
 * scheme: prefix extremes of blocks of 2ry+1 rows as they arrive, suffix
 * extremes of each block once it is complete, and one extreme of a suffix
 * and a prefix per output row, whatever the radius. Rows outside the plane
 * count as the identity of the extreme (0 for the maximum, 255 for the
 * minimum), which is what clipping the window means for them.
 *
 * Output row y is handed over as soon as source row y + ry has been read, so
 * a caller may write its result over the plane it reads: rows at or below y
 * are never read again. Memory: a few rows and a ring of min(2ry+1, ...) rows,
 * never a copy of the plane. */
#include <cstdint>

namespace QxImgproc {

/* Row kernels (NEON), len a multiple of 16; out may equal an input. */
void ExtremeOfTwo(const uint8_t* a, const uint8_t* b, uint8_t* out, int len, bool isMax);
/* out[x] = extreme of rows[0..n-1][x]. */
void ExtremeOfRows(const uint8_t* const* rows, int n, uint8_t* out, int len, bool isMax);
/* The same two for x in [from, to) only, to - from >= 16 (the last vector
 * overlapping the one before it). */
void ExtremeOfTwoRange(const uint8_t* a, const uint8_t* b, uint8_t* out, int from, int to, bool isMax);
void ExtremeOfRowsRange(const uint8_t* const* rows, int n, uint8_t* out, int from, int to, bool isMax);
/* out[x] = extreme of in[x .. x + taps - 1] (in holds len + taps + 15 bytes,
 * and len + 80 for 5 to 31 taps: the ladder in registers reads ahead). */
/* With wide (the default), 3 to 7 taps 32 bytes at a time on x86 with AVX2
 * (elsewhere wide does nothing); the bytes are the same. */
void ExtremeAlongRow(const uint8_t* in, uint8_t* out, int len, int taps, bool isMax, bool wide = true);
/* The same through the doubling ladder; in is overwritten (it holds
 * len + 2 * taps + 16 bytes). */
void ExtremeAlongRowLadder(uint8_t* in, uint8_t* out, int len, int taps, bool isMax);

class WindowExtreme {
public:
    /* Radii beyond the plane are clipped to it (the windows are clipped
     * anyway); negative radii count as 0. */
    WindowExtreme(int width, int height, int rx, int ry, bool isMax);
    ~WindowExtreme();
    WindowExtreme(const WindowExtreme&) = delete;
    WindowExtreme& operator=(const WindowExtreme&) = delete;

    /* False when the buffers could not be allocated (MallocAlign). */
    bool Ok() const { return mem_ != nullptr; }

    /* load(k, buf) gives the width input bytes of source row k, for k = 0 ..
     * height-1 in order: it returns either buf, having written them there,
     * or a pointer to them (valid until the next call); emit(y, ext) receives
     * row y of the window extremes, y = 0 .. height-1 in order (ext holds at
     * least width bytes). emit(y) comes after load(y + ry) and before
     * load(y + ry + 1). */
    template <typename Load, typename Emit>
    void Run(Load load, Emit emit)
    {
        const int last = height_ - 1 + 2 * ry_;
        for (int p = 0; p <= last; ++p) {
            const uint8_t* row = PaddedRow(p, load);
            const uint8_t* ext = Vertical(p, row);
            if (ext != nullptr) {
                emit(p - 2 * ry_, ext);
            }
        }
    }

    /* Down the columns, windows of up to this many rows take one extreme
     * per row (above, van Herk / Gil-Werman). */
    static constexpr int kDirectRows = 7;

    /* As Run, but emit(y, rows, n) receives the n rows whose column extremes
     * make output row y (in any order; n = 1 when that row is already
     * reduced), so that the caller can take the extremes as it uses them.
     * Windows of 5 to kDirectRows rows are handed over in pairs of output
     * rows sharing the extremes of their common rows: an even row y then
     * comes after load(y + ry + 1), with row y + 1. */
    template <typename Load, typename Emit>
    void RunRows(Load load, Emit emit)
    {
        const int last = height_ - 1 + 2 * ry_;
        for (int p = 0; p <= last; ++p) {
            const uint8_t* row = PaddedRow(p, load);
            if (ry_ > 0 && rows_ <= kDirectRows) {
                slot_[p % ring_] = row;
                const int y = p - 2 * ry_;
                if (y < 0) {
                    continue;
                }
                /* The padded rows of output y are y .. p. */
                const uint8_t* list[kDirectRows + 1];
                if (rows_ >= 5 && y % 2 == 1) {
                    for (int i = 0; i < rows_ - 1; ++i) {
                        list[i] = slot_[(p - 1 - i) % ring_];
                    }
                    ExtremeOfRows(list, rows_ - 1, out_, len_, isMax_);
                    const uint8_t* pair[2] = {out_, slot_[(p - rows_) % ring_]};
                    emit(y - 1, static_cast<const uint8_t* const*>(pair), 2);
                    pair[1] = row;
                    emit(y, static_cast<const uint8_t* const*>(pair), 2);
                } else if (rows_ < 5 || y == height_ - 1) {
                    for (int i = 0; i < rows_; ++i) {
                        list[i] = slot_[(p - i) % ring_];
                    }
                    emit(y, static_cast<const uint8_t* const*>(list), rows_);
                }
                continue;
            }
            if (ry_ == 0) {
                emit(p, &row, 1);
                continue;
            }
            const uint8_t* two[2];
            const int n = VerticalRows(p, row, two);
            if (n > 0) {
                emit(p - 2 * ry_, static_cast<const uint8_t* const*>(two), n);
            }
        }
    }

    /* As Run, but dest(y) may give the row into which the extremes of
     * columns from .. to - 1 of output row y are written directly (to - from
     * at least 16 and within the width); emit(y, nullptr) follows such a
     * write. When dest(y) is null, emit(y, ext) receives the row as in Run.
     * Windows of 5 to kDirectRows rows make pairs of output rows as in
     * RunRows (an even row y comes after load(y + ry + 1)). */
    template <typename Load, typename Dest, typename Emit>
    void RunInto(int from, int to, Load load, Dest dest, Emit emit)
    {
        const int last = height_ - 1 + 2 * ry_;
        for (int p = 0; p <= last; ++p) {
            const uint8_t* row = PaddedRow(p, load);
            const int y = p - 2 * ry_;
            if (ry_ > 0 && rows_ >= 5 && rows_ <= kDirectRows) {
                slot_[p % ring_] = row;
                if (y < 0 || (y % 2 == 0 && y != height_ - 1)) {
                    continue;
                }
                /* Output y alone (the last, even row) or with y - 1: the
                 * extremes of their common rows in out_, each output one
                 * more row. */
                const uint8_t* list[kDirectRows];
                const int common = y % 2 == 1 ? rows_ - 1 : rows_;
                for (int i = 0; i < common; ++i) {
                    list[i] = slot_[(p - (y % 2) - i) % ring_];
                }
                ExtremeOfRows(list, common, out_, len_, isMax_);
                for (int yy = y - (y % 2); yy <= y; ++yy) {
                    const uint8_t* other = yy < y ? slot_[(p - rows_) % ring_] : row;
                    if (common == rows_) {
                        other = out_;
                    }
                    uint8_t* d = dest(yy);
                    if (d != nullptr) {
                        ExtremeOfTwoRange(out_, other, d, from, to, isMax_);
                        emit(yy, static_cast<const uint8_t*>(nullptr));
                    } else {
                        ExtremeOfTwo(out_, other, prefix_, len_, isMax_);
                        emit(yy, static_cast<const uint8_t*>(prefix_));
                    }
                }
                continue;
            }
            uint8_t* d = y >= 0 ? dest(y) : nullptr;
            const uint8_t* ext = Vertical(p, row, d, from, to);
            if (ext != nullptr) {
                emit(y, d != nullptr ? nullptr : ext);
            }
        }
    }

private:
    /* Padded row p of the runs: the row extremes of plane row
     * p - ry, or the identity row above and below the plane. */
    template <typename Load>
    const uint8_t* PaddedRow(int p, Load& load)
    {
        const int k = p - ry_;
        return (k >= 0 && k < height_) ? Horizontal(p, load(k, in_ + rx_)) : identity_;
    }

    /* Extreme along the row src (in_ + rx_ or elsewhere), into the ring slot
     * of padded row p. */
    const uint8_t* Horizontal(int p, const uint8_t* src);
    /* Vertical step of padded row p; the extreme row of output p - 2ry when
     * that row is complete, else null. With d, columns from .. to - 1 of it
     * are written into d instead (and d returned). */
    const uint8_t* Vertical(int p, const uint8_t* row, uint8_t* d = nullptr, int from = 0, int to = 0);
    /* The van Herk step of padded row p (ry > 0, more than kDirectRows rows):
     * the number of rows (0, 1 or 2) put in two whose column extremes make
     * output row p - 2ry. */
    int VerticalRows(int p, const uint8_t* row, const uint8_t** two);

    int width_;
    int height_;
    int rx_;
    int ry_;
    bool isMax_;
    int len_;  /* width rounded up to whole vectors */
    int rows_; /* 2ry+1: the window rows */
    int ring_; /* rows in the ring: rows_, one more for the pairs of RunRows */
    uint8_t* mem_ = nullptr;
    uint8_t* in_ = nullptr;       /* source row with rx identity bytes before it */
    int inLen_ = 0;
    uint8_t* identity_ = nullptr; /* a row of the identity value */
    uint8_t* prefix_ = nullptr;   /* running prefix extreme of the current block */
    uint8_t* out_ = nullptr;
    uint8_t* slotMem_ = nullptr;  /* ring_ rows of len_ bytes */
    const uint8_t** slot_ = nullptr;   /* rows of the current block (or the last rows_ rows) */
    const uint8_t** suffix_ = nullptr; /* suffix extremes of the previous block */
    const uint8_t* prefixRow_ = nullptr;
};

}  // namespace QxImgproc

#endif
