/* The vignetting entry: the radial correction grid and the road that hands
 * frame, guide plane and grid to the GPU operators. */
#include "quilex/pipeline/vignetting.h"

#include <cmath>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/ops/vignetting_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

// Distances from the grid centre, in cells, at which the correction values are given. They must
// rise strictly: the search in CalcVignettingGrid takes the first radius that is large enough, and
// two equal neighbours would make its weights divide by zero. The last one, 43.84375, is the
// corner distance sqrt(31 * 31 + 31 * 31) in half precision.
const half kVignettingRadius[QX_VIGNETTING_BINS] = {
    static_cast<half>(0.0f),       static_cast<half>(1.4140625f), static_cast<half>(2.828125f),
    static_cast<half>(4.2421875f), static_cast<half>(5.65625f),   static_cast<half>(7.0703125f),
    static_cast<half>(8.484375f),  static_cast<half>(9.8984375f), static_cast<half>(11.3125f),
    static_cast<half>(12.7265625f), static_cast<half>(14.140625f), static_cast<half>(15.5546875f),
    static_cast<half>(16.96875f),  static_cast<half>(18.390625f), static_cast<half>(19.796875f),
    static_cast<half>(21.21875f),  static_cast<half>(22.625f),    static_cast<half>(24.046875f),
    static_cast<half>(25.453125f), static_cast<half>(26.875f),    static_cast<half>(28.28125f),
    static_cast<half>(29.703125f), static_cast<half>(31.109375f), static_cast<half>(32.53125f),
    static_cast<half>(33.9375f),   static_cast<half>(35.34375f),  static_cast<half>(36.78125f),
    static_cast<half>(38.1875f),   static_cast<half>(39.59375f),  static_cast<half>(41.0f),
    static_cast<half>(42.4375f),   static_cast<half>(43.84375f),
};

namespace {

constexpr int kHalfGrid = QX_VIGNETTING_GRID_W / 2; /* 32 cells per quadrant side */
constexpr int kCentre = kHalfGrid - 1;              /* 31 */
constexpr size_t kRowElems = static_cast<size_t>(QX_VIGNETTING_GRID_W) * QX_VIGNETTING_GRID_D;
constexpr size_t kRowBytes = kRowElems * sizeof(half); /* 1,024 bytes */

// Cells are stored row by row with their QX_VIGNETTING_GRID_D values side by side, so the returned
// pointer can be indexed by depth.
inline half* Cell(half* grid, int y, int x)
{
    return grid + (static_cast<size_t>(y) * QX_VIGNETTING_GRID_W + static_cast<size_t>(x)) * QX_VIGNETTING_GRID_D;
}

}  // namespace

// Computes one quadrant and mirrors it, first across the columns and then across the rows. param
// holds QX_VIGNETTING_GRID_D integers per radius, and grid needs room for the full grid.
int CalcVignettingGrid(const int32_t* param, half* grid)
{
    for (int y = 0; y < kHalfGrid; ++y) {
        for (int x = 0; x < kHalfGrid; ++x) {
            // The squared distance is at most 1922, and half precision holds whole numbers up to
            // 2048 exactly, so only the root is rounded.
            const int d2 = (y - kCentre) * (y - kCentre) + (x - kCentre) * (x - kCentre);
            const half h = static_cast<half>(std::sqrt(static_cast<float>(static_cast<half>(static_cast<float>(d2)))));
            // The last bin is the fallback when no inner radius reaches h. Starting the search at
            // 1 keeps bin - 1 valid, also in the centre where h is 0.
            int bin = QX_VIGNETTING_BINS - 1;
            for (int k = 1; k < QX_VIGNETTING_BINS - 1; ++k) {
                if (kVignettingRadius[k] >= h) {
                    bin = k;
                    break;
                }
            }
            // Linear weights between the two enclosing radii. A cell two columns from the centre
            // has h = 2 and bin 2, so a = 0.828, b = 0.586, wU = 0.414 and wL = 0.586: the nearer
            // radius weighs more.
            const half a = static_cast<half>(static_cast<float>(kVignettingRadius[bin]) - static_cast<float>(h));
            const half b = static_cast<half>(static_cast<float>(h) - static_cast<float>(kVignettingRadius[bin - 1]));
            const float s = static_cast<float>(a) + static_cast<float>(b);
            const half wU = static_cast<half>(static_cast<float>(b) / s);
            const half wL = static_cast<half>(static_cast<float>(a) / s);
            half* cell = Cell(grid, y, x);
            half* mirror = Cell(grid, y, QX_VIGNETTING_GRID_W - 1 - x);
            for (int d = 0; d < QX_VIGNETTING_GRID_D; ++d) {
                const float upper = static_cast<float>(param[QX_VIGNETTING_GRID_D * bin + d]) * static_cast<float>(wU);
                // The fused step rounds the lower product and the sum once. Dividing by 1023 maps
                // an integer of 1023 to 1.0; with 1023 below and 2046 above, the example's weights
                // give about 1.414.
                const float value = std::fma(static_cast<float>(param[QX_VIGNETTING_GRID_D * (bin - 1) + d]),
                                             static_cast<float>(wL), upper) /
                                    1023.0f;
                cell[d] = static_cast<half>(value);
                // With 64 columns, column 0 also fills column 63, and the centre column 31 fills
                // 32, so the two middle columns are equal.
                mirror[d] = cell[d];
            }
        }
    }
    // The upper rows must be complete, mirrored half included, before they are copied whole to the
    // opposite rows.
    for (int y = 0; y < kHalfGrid; ++y) {
        if (memcpy_s(grid + static_cast<size_t>(QX_VIGNETTING_GRID_H - 1 - y) * kRowElems, kRowBytes,
                     grid + static_cast<size_t>(y) * kRowElems, kRowBytes) != 0) {
            QX_LOGE("CalcVignettingGrid memcpy_s error!");
            return QX_ERR_SECUREC;
        }
    }
    return QX_SUCCESS;
}

// Accepts a frame only if its geometry is sound, its size fits an int and its buffer is large
// enough. param itself must not be null.
int CheckVignettingFrame(const StVignettingParam* param)
{
    if (param->frame == nullptr || param->width <= 0 || param->height <= 0 || param->stride < param->width) {
        QX_LOGE("Vignetting Error: bad frame: frame[%p], width = %d, height = %d, stride = %d",
                static_cast<const void*>(param->frame), param->width, param->height, param->stride);
        return QX_ERR_PARAM;
    }
    // The frame takes one and a half planes of stride x height, counted in 64 bits: height 3000
    // and stride 4000 give 4500 * 4000 = 18,000,000 bytes. An odd height rounds down, so 5 rows
    // count as 7.
    const int64_t frameBytes = static_cast<int64_t>(param->height) * 3 / 2 * static_cast<int64_t>(param->stride);
    if (frameBytes > INT32_MAX) {
        QX_LOGE("Vignetting Error: frame of %d x %d, stride %d, is too large", param->width, param->height,
                param->stride);
        return QX_ERR_PARAM;
    }
    if (!HostBufferHolds(param->frame, static_cast<uint64_t>(frameBytes))) {
        QX_LOGE("Vignetting Error: frame of %d x %d, stride %d, does not fit its buffer", param->width,
                param->height, param->stride);
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

// Builds the grid, allocates the guide plane and runs the GPU operators. When disabled it returns
// success before looking at the frame.
int RunVignetting(StVignettingParam* param)
{
    if (param->enable == 0) {
        QX_LOGD("Vignetting is not enable!");
        return QX_SUCCESS;
    }
    int ret = CheckVignettingFrame(param);
    if (ret != QX_SUCCESS) {
        return ret;
    }
    // A rejected frame is never registered. From here on the function must reach
    // ClearInputBufferList, which is why later failures set ret instead of returning.
    InsertInputList(param->frameIbuf, param->frame);

    const int width = param->width;
    const int height = param->height;
    const int stride = param->stride;
    /* The frame check bounds stride x height by the frame size, so the
     * product fits an int. */
    const int guideBytes = static_cast<int>(static_cast<int64_t>(stride) * height);
    // Both buffers are requested before either is tested, so a single cleanup at the end covers a
    // failure of one or both.
    half* grid = static_cast<half*>(MallocAlign(static_cast<uint64_t>(QX_VIGNETTING_GRID_SIZE) * sizeof(half)));
    uint8_t* guide = static_cast<uint8_t*>(MallocAlign(static_cast<uint64_t>(guideBytes)));
    if (grid == nullptr || guide == nullptr) {
        QX_LOGE("Vignetting Error: MALLOC failed.\n");
        ret = QX_ERR_ALLOC;
    } else if (CalcVignettingGrid(param->param, grid) != QX_SUCCESS) {
        QX_LOGE("Run CalcVignettingGrid error!");
        ret = QX_ERR_SECUREC;
    } else {
        QX_LOGV("RunVignetting: gridSize = %d", QX_VIGNETTING_GRID_SIZE);
        QX_LOGV("RunVignetting: width = %d", width);
        QX_LOGV("RunVignetting: height = %d", height);
        QX_LOGV("RunVignetting: stride = %d", stride);
        QX_LOGV("RunVignetting: sliceParam.gridW = %d", QX_VIGNETTING_GRID_W);
        QX_LOGV("RunVignetting: sliceParam.gridH = %d", QX_VIGNETTING_GRID_H);
        QX_LOGV("RunVignetting: sliceParam.gridD = %d", QX_VIGNETTING_GRID_D);
        QX_LOGV("RunVignetting: sliceParam.inputW = %d", width);
        QX_LOGV("RunVignetting: sliceParam.inputH = %d", height);
        QX_LOGV("RunVignetting: sliceParam.inputS = %d", stride);
        QX_LOGV("RunVignetting: sliceParam.blendRatio = %f", static_cast<double>(param->blendRatio));
        // The grid size is a count of half values, not bytes. Width, height and stride are passed
        // twice, first for the frame and then as the slice's input size.
        ret = RunVignettingOpt(param->frame, guide, grid, QX_VIGNETTING_GRID_SIZE, width, height, stride,
                               QX_VIGNETTING_GRID_W, QX_VIGNETTING_GRID_H, QX_VIGNETTING_GRID_D, width, height,
                               stride, param->blendRatio);
        if (ret != QX_SUCCESS) {
            QX_LOGE("Run RunVignettingOpt error!");
        }
    }
    (void)FreeAlign(grid);
    (void)FreeAlign(guide);
    ClearInputBufferList();
    return ret;
}
