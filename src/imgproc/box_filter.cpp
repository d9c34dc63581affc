/* Float and threaded 8-bit box means over windows clipped to the image. */
#include "quilex/imgproc/box_filter.h"

#include <pthread.h>

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "imgproc/box_row_u8.h"

namespace {

using quilex::imgproc::AddRowNeon;
using quilex::imgproc::AddSubRowNeon;
using quilex::imgproc::BoxRowNeon;
using quilex::imgproc::SubRowNeon;

/* Number of rows (or columns) of the clipped window at index i of n. */
inline int ClippedCount(int i, int n, int r)
{
    // Both ends are clamped to the image. With n = 10 and r = 3, index 1 covers 0 to 4 and counts
    // 5, and index 9 covers 6 to 9 and counts 4.
    int lo = (i - r < 0) ? 0 : i - r;
    int hi = (i + r > n - 1) ? n - 1 : i + r;
    return hi - lo + 1;
}

// Packs the two values a worker needs into the single pointer that pthread_create passes on. The
// instances live on the stack of BoxfilterU8Mid, which must therefore join its threads before it
// returns.
struct WorkerStart {
    BoxfilterU8MidParams* params;
    int index;
};

// The thread's return value carries nothing; each worker reports through its own workerStatus
// entry.
void* BoxfilterU8MidEntry(void* start)
{
    const WorkerStart* w = static_cast<const WorkerStart*>(start);
    BoxfilterU8MidThread(w->params, w->index);
    return nullptr;
}

// Filters the rows whose window lies fully inside the image, except the last such row. On entry
// colSum must hold the column sums for row radius; on success it holds those for row height -
// radius - 1, where the caller continues. The worker count of four is also built into the band
// split of BoxfilterU8MidThread, so both must change together.
int BoxfilterU8Mid(BoxfilterU8MidParams* params)
{
    size_t bytes = static_cast<size_t>(params->colSumLen) * sizeof(uint16_t);
    // Each worker gets its own slice of colSumLen sums, so the threads share no running state and
    // need no lock.
    params->workerSums = static_cast<uint16_t*>(MallocAlign(bytes * 4));
    if (params->workerSums == nullptr) {
        QX_LOGE("malloc failed\n");
        return QX_ERR_ALLOC;
    }
    /* A worker that cannot be started is reported (the ones started are
     * joined first): its band of the output is not written. */
    WorkerStart starts[4];
    pthread_t workers[4];
    int started = 0;
    int failure = 0;
    for (; started < 4; ++started) {
        starts[started] = WorkerStart{params, started};
        failure = pthread_create(&workers[started], nullptr, BoxfilterU8MidEntry, &starts[started]);
        if (failure != 0) {
            break;
        }
    }
    // Only the threads that were really started are joined. This has to come before workerSums is
    // freed, since the workers write to it.
    for (int i = 0; i < started; ++i) {
        (void)pthread_join(workers[i], nullptr);
    }
    if (failure != 0) {
        QX_LOGE("failed to start worker %d, error %d", started, failure);
        FreeAlign(params->workerSums);
        params->workerSums = nullptr;
        return QX_ERR_SECUREC;
    }
    int ret = QX_SUCCESS;
    // The last worker's sums have already moved one row past its band, to row height - radius - 1,
    // which is the first row the caller filters afterwards.
    if (memcpy_s(params->colSum, bytes, params->workerSums + 3 * params->colSumLen, bytes) != 0) {
        QX_LOGE("memcpy_s is failed.");
        ret = QX_ERR_SECUREC;
    }
    for (int i = 0; i < 4 && ret == QX_SUCCESS; ++i) {
        if (params->workerStatus[i] != 0) {
            /* A band that was not written must not pass for a result. */
            ret = QX_ERR_SECUREC;
        }
    }
    FreeAlign(params->workerSums);
    params->workerSums = nullptr;
    return ret;
}

}  // namespace

// Each window sum is the difference of two running sums, so the cost does not grow with the
// radius. scratch holds width * height floats and is used twice, first for column sums and then
// for row sums, with dst keeping the vertical result in between. src is fully read before dst is
// written, so the two may be the same buffer, but scratch must be separate.
void BoxFilterF32Sum(const float* src, float* dst, int width, int height, int radius, float* scratch)
{
    const int r = radius;
    /* Column prefix sums. */
    for (int x = 0; x < width; ++x) {
        scratch[x] = src[x];
    }
    for (int y = 1; y < height; ++y) {
        const float* s = src + static_cast<size_t>(y) * width;
        const float* prev = scratch + static_cast<size_t>(y - 1) * width;
        float* c = scratch + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            c[x] = prev[x] + s[x];
        }
    }
    /* Vertical window sums, in three row stretches (height >= 2r+1, so the
     * top stretch never reaches past the last row). */
    for (int y = 0; y <= r; ++y) {
        // The window starts at row 0 here, so the running sum at its last row is already the
        // answer and nothing is subtracted.
        const float* hi = scratch + static_cast<size_t>(y + r) * width;
        float* v = dst + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            v[x] = hi[x];
        }
    }
    // With r = 2, row 5 needs rows 3 to 7, which is the running sum at row 7 minus the one at row
    // 2.
    for (int y = r + 1; y <= height - r - 1; ++y) {
        const float* hi = scratch + static_cast<size_t>(y + r) * width;
        const float* lo = scratch + static_cast<size_t>(y - r - 1) * width;
        float* v = dst + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            v[x] = hi[x] - lo[x];
        }
    }
    // The window is cut at the last row, so the upper term stays fixed at height - 1.
    for (int y = height - r; y < height; ++y) {
        const float* hi = scratch + static_cast<size_t>(height - 1) * width;
        const float* lo = scratch + static_cast<size_t>(y - r - 1) * width;
        float* v = dst + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            v[x] = hi[x] - lo[x];
        }
    }
    /* Row prefix sums, then horizontal window sums in three column stretches. */
    for (int y = 0; y < height; ++y) {
        const float* v = dst + static_cast<size_t>(y) * width;
        float* p = scratch + static_cast<size_t>(y) * width;
        p[0] = v[0];
        for (int x = 1; x < width; ++x) {
            p[x] = p[x - 1] + v[x];
        }
        // d is the same row as v, so the row's running sums must be complete in scratch before
        // this overwriting begins.
        float* d = dst + static_cast<size_t>(y) * width;
        for (int x = 0; x <= r; ++x) {
            d[x] = p[x + r];
        }
        for (int x = r + 1; x <= width - r - 1; ++x) {
            d[x] = p[x + r] - p[x - r - 1];
        }
        // With width 10 and r = 2, column 9 gets p[9] - p[6], the sum of columns 7 to 9.
        for (int x = width - r; x < width; ++x) {
            d[x] = p[width - 1] - p[x - r - 1];
        }
    }
}

// Turns the sums from BoxFilterF32Sum into means in place, so it must follow that call with the
// same radius. Dividing by the clipped area keeps the borders from darkening: with radius 2 a
// corner is divided by 3 * 3 = 9 and an inner pixel by 25.
void BoxFilterF32Avg(float* plane, int width, int height, int radius)
{
    for (int y = 0; y < height; ++y) {
        int rows = ClippedCount(y, height, radius);
        float* p = plane + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            int cols = ClippedCount(x, width, radius);
            p[x] = p[x] / static_cast<float>(rows * cols);
        }
    }
}

int BoxFilterF32(const float* src, float* dst, int width, int height, int radius)
{
    // A full window must fit in both directions, otherwise the first stretches in BoxFilterF32Sum
    // would index past the image.
    if (src == nullptr || dst == nullptr || radius < 0 || width < 2 * radius + 1 || height < 2 * radius + 1) {
        return QX_ERR_PARAM;
    }
    if (radius == 0) {
        /* The window is the pixel itself: running sums would round it. */
        const size_t bytes = static_cast<size_t>(width) * height * sizeof(float);
        if (src != dst && memcpy_s(dst, bytes, src, bytes) != 0) {
            QX_LOGE("memcpy_s is failed.");
            return QX_ERR_SECUREC;
        }
        return QX_SUCCESS;
    }
    float* scratch = static_cast<float*>(MallocAlign(static_cast<size_t>(width) * height * sizeof(float)));
    if (scratch == nullptr) {
        QX_LOGE("ERROR: %s(), line = %d, mem malloc error!", __FUNCTION__, __LINE__);
        return QX_ERR_ALLOC;
    }
    BoxFilterF32Sum(src, dst, width, height, radius, scratch);
    FreeAlign(scratch);
    BoxFilterF32Avg(dst, width, height, radius);
    return QX_SUCCESS;
}

void BoxfilterU8MidThread(BoxfilterU8MidParams* params, int index)
{
    const int r = params->radius;
    const int width = params->width;
    const int height = params->height;
    const int stride = params->stride;
    // The rows from r to height - r - 2 are split in four, and the last worker takes the
    // remainder. With height 20 and r = 2, q is 3, so the bands start at 2, 5, 8 and 11 and the
    // last one runs through row 16. For small heights q can be 0, which leaves the first three
    // bands empty.
    const int q = (height - 2 * r - 1) / 4;
    const int first = r + q * index;
    const int end = (index == 3) ? height - r - 1 : r + q * (index + 1);
    const size_t bytes = static_cast<size_t>(params->colSumLen) * sizeof(uint16_t);
    uint16_t* sums = params->workerSums + static_cast<size_t>(index) * params->colSumLen;
    // Marked as failed until the band is complete, so each early return below is seen by
    // BoxfilterU8Mid.
    params->workerStatus[index] = -1;
    // The first band starts at row r, whose sums the caller has already built. The other workers
    // start in the middle of the image and must add up the 2r + 1 rows of their first window
    // themselves.
    if (index == 0) {
        if (memcpy_s(sums, bytes, params->colSum, bytes) != 0) {
            QX_LOGE("memcpy_s is failed.");
            return;
        }
    } else {
        if (memset_s(sums, bytes, 0, bytes) != 0) {
            QX_LOGE("memset_s is failed.");
            return;
        }
        for (int y = first - r; y <= first + r; ++y) {
            AddRowNeon(sums, params->src + static_cast<size_t>(y) * stride, width);
        }
    }
    // The sums belong to row y when it is written and are then moved to row y + 1 by adding the
    // entering row and removing the leaving one. The last band stops before height - r - 1 because
    // that row has no row y + r + 1 to add.
    for (int y = first; y < end; ++y) {
        BoxRowNeon(sums, params->dst + static_cast<size_t>(y) * stride, width, r, static_cast<uint32_t>(2 * r + 1));
        AddSubRowNeon(sums, params->src + static_cast<size_t>(y + r + 1) * stride,
                      params->src + static_cast<size_t>(y - r) * stride, width);
    }
    params->workerStatus[index] = 0;
}

int BoxFilterU8Acc(unsigned char* src, unsigned char* dst, int width, int height, int stride, int radius)
{
    // The radius limit keeps the 16-bit column sums from overflowing: 255 rows of value 255 add up
    // to 65025.
    if (src == nullptr || dst == nullptr || radius < 0 || radius > 127 || width <= 0 || height <= 0 ||
        stride < width) {
        QX_LOGE("invalid parameter\n");
        return QX_ERR_PARAM;
    }
    const int r = radius;
    const size_t planeBytes = static_cast<size_t>(height) * stride;
    // An image too small for the window is copied unfiltered and still reported as success. The
    // copy covers height * stride bytes, so both buffers must hold the last row at full stride.
    if (width < 2 * r + 1 || height < 2 * r + 4) {
        if (src != dst && memcpy_s(dst, planeBytes, src, planeBytes) != 0) {
            QX_LOGE("memcpy_s is failed.");
            return QX_ERR_SECUREC;
        }
        return QX_SUCCESS;
    }
    const int colSumLen = width + 8;
    const size_t sumBytes = static_cast<size_t>(colSumLen) * sizeof(uint16_t);
    uint16_t* colSum = static_cast<uint16_t*>(MallocAlign(sumBytes));
    if (colSum == nullptr) {
        QX_LOGE("malloc failed. size:%lu\n", static_cast<unsigned long>(sumBytes));
        return QX_ERR_ALLOC;
    }
    unsigned char* copy = nullptr;
    const unsigned char* in = src;
    // Filtering in place needs a copy, because later rows and other workers still read source rows
    // that the output would already have overwritten.
    if (src == dst) {
        copy = static_cast<unsigned char*>(MallocAlign(planeBytes));
        if (copy == nullptr) {
            QX_LOGE("malloc failed size:%lu\n", static_cast<unsigned long>(planeBytes));
            FreeAlign(colSum);
            return QX_ERR_ALLOC;
        }
        if (memcpy_s(copy, planeBytes, src, planeBytes) != 0) {
            QX_LOGE("memcpy_s is failed.");
            FreeAlign(copy);
            FreeAlign(colSum);
            return QX_ERR_SECUREC;
        }
        in = copy;
    }
    if (memset_s(colSum, sumBytes, 0, sumBytes) != 0) {
        QX_LOGE("memset_s is failed.");
        FreeAlign(copy);
        FreeAlign(colSum);
        return QX_ERR_SECUREC;
    }
    // Adds rows 0 to r, the clipped window of row 0.
    for (int y = 0; y <= r; ++y) {
        AddRowNeon(colSum, in + static_cast<size_t>(y) * stride, width);
    }
    // The window grows by one row per step, so with r = 2 rows 0 and 1 average over 3 and 4 rows.
    // After the loop colSum covers rows 0 to 2r, the state the first worker expects for row r.
    for (int y = 0; y < r; ++y) {
        BoxRowNeon(colSum, dst + static_cast<size_t>(y) * stride, width, r, static_cast<uint32_t>(r + 1 + y));
        AddRowNeon(colSum, in + static_cast<size_t>(y + r + 1) * stride, width);
    }
    BoxfilterU8MidParams params{};
    params.src = in;
    params.dst = dst;
    params.colSum = colSum;
    params.radius = r;
    params.width = width;
    params.height = height;
    params.stride = stride;
    params.workerNum = 4;
    params.colSumLen = colSumLen;
    int ret = BoxfilterU8Mid(&params);
    // The window now shrinks from the top: with height 20 and r = 2, rows 17, 18 and 19 use 5, 4
    // and 3 rows. The leaving row is subtracted only after the current row has been written.
    for (int y = height - r - 1; y < height; ++y) {
        BoxRowNeon(colSum, dst + static_cast<size_t>(y) * stride, width, r, static_cast<uint32_t>(height + r - y));
        SubRowNeon(colSum, in + static_cast<size_t>(y - r) * stride, width);
    }
    FreeAlign(copy);
    FreeAlign(colSum);
    // An error from the threaded stage is returned only after the bottom rows were processed, so
    // on failure dst may already be partly overwritten.
    return ret;
}
