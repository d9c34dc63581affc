/*
 * Works out crop rectangles and cuts them out of images. One group of functions only does
 * arithmetic: it derives a centred rectangle from a zoom factor, forces a given rectangle into the
 * image, or scales a rectangle to another image size. The other group copies pixels, for a single
 * plane or for an NV12 frame in place. The copying functions test the rectangle again and reject
 * one that does not fit instead of correcting it. They gather a partial crop in a temporary buffer
 * before writing the result, so every exit after the allocation has to free it.
 */
#include "quilex/imgproc/crop.h"

#include <algorithm>
#include <cstdint>

#include "quilex/bounded/securec.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"

namespace {

// Size step in pixels: 32 for platform type 1, 16 for every other value.
inline int AlignUnit(SOCPlatFormType type)
{
    return static_cast<int>(type) == 1 ? 32 : 16;
}

/* (int)(size / zoom), without converting a quotient that cannot fit: a
 * quotient at or beyond the size is the size itself. */
inline int ZoomedSize(int size, float zoom)
{
    // Callers have already ensured zoom > 0 and size >= 0. A zoom of 1 or less gives q >= size and
    // so returns the full size; 1920 at zoom 1.5 gives 1280.
    const float q = static_cast<float>(size) / zoom;
    return q >= static_cast<float>(size) ? size : static_cast<int>(q);
}

// The edges are compared by subtraction because left + width could overflow int. The earlier tests
// for width and height >= 1 keep the subtraction in range for a positive image size.
inline bool RectInside(const TagRect& r, int imgHeight, int imgWidth)
{
    return r.left >= 0 && r.top >= 0 && r.width >= 1 && r.height >= 1 && r.left <= imgWidth - r.width &&
           r.top <= imgHeight - r.height;
}

}  // namespace

void GetCropRect(int imgHeight, int imgWidth, float zoom, TagRect* rect)
{
    // Written as !(zoom > 0) so that a NaN zoom is rejected too. On this path rect keeps its old
    // contents.
    if (rect == nullptr || !(zoom > 0.0f) || imgHeight < 0 || imgWidth < 0) {
        QX_LOGE("invalid argument: rect %p, zoom %f, image %d x %d.", static_cast<void*>(rect),
                static_cast<double>(zoom), imgWidth, imgHeight);
        return;
    }
    const int unit = AlignUnit(GetPlatformType());
    // Adding half a unit before the division below rounds to the nearest multiple, and the min
    // keeps that from passing the image edge. With unit 16, height 1080 at zoom 1 stays 1080 after
    // the min, becomes 67 * 16 = 1072, and top is 4. An image side smaller than the unit ends up
    // as 0.
    int width = std::min(ZoomedSize(imgWidth, zoom) + unit / 2, imgWidth);
    int height = std::min(ZoomedSize(imgHeight, zoom) + unit / 2, imgHeight);
    width = width / unit * unit;
    height = height / unit * unit;
    rect->width = width;
    rect->height = height;
    rect->left = (imgWidth - width) / 2;
    rect->top = (imgHeight - height) / 2;
}

// Like GetCropRect, but rounds to even sizes instead of platform units, and upwards, so that the
// crop does not lose the fraction cut off by the zoom division.
void GetCropRectWide(int imgHeight, int imgWidth, float zoom, TagRect* rect)
{
    if (rect == nullptr || !(zoom > 0.0f) || imgHeight < 0 || imgWidth < 0) {
        QX_LOGE("invalid argument: rect %p, zoom %f, image %d x %d.", static_cast<void*>(rect),
                static_cast<double>(zoom), imgWidth, imgHeight);
        return;
    }
    auto wide = [zoom](int size) {
        const int q = ZoomedSize(size, zoom);
        // q + 1 followed by the halving below rounds an odd q up and leaves an even q alone: 1129
        // becomes 1130, and 1280 becomes 1281, then 1280. As q < size here, q + 1 cannot exceed
        // the image; a full odd size still drops to the even number below.
        return q >= size ? size : q + 1;
    };
    const int width = wide(imgWidth) / 2 * 2;
    const int height = wide(imgHeight) / 2 * 2;
    rect->width = width;
    rect->height = height;
    rect->left = (imgWidth - width) / 2;
    rect->top = (imgHeight - height) / 2;
}

// Corrects rect in place and returns true if anything was changed. The offsets come first because
// the size tests use the corrected values. A size is rounded to the unit only when the rectangle
// sticks out; one that fits is left unaligned.
bool CheckCropParam(int imgHeight, int imgWidth, TagRect& rect, SOCPlatFormType platformType)
{
    const int unit = AlignUnit(platformType);
    bool changed = false;
    if (rect.top < 0) {
        QX_LOGW("Warning:Crop top offet is negative.\n");
        rect.top = 0;
        changed = true;
    }
    if (rect.left < 0) {
        QX_LOGW("Warning:Crop left offet is negative.\n");
        rect.left = 0;
        changed = true;
    }
    // Summed in 64 bits so that large values cannot wrap. With image width 1920, left 1000, width
    // 1000 and unit 16, the remaining 920 becomes 57 * 16 = 912.
    if (static_cast<int64_t>(rect.left) + rect.width > imgWidth) {
        QX_LOGW("Warning:Crop width is greater than source width.\n");
        rect.width = ((imgWidth - rect.left) / unit) * unit;
        changed = true;
    }
    if (static_cast<int64_t>(rect.top) + rect.height > imgHeight) {
        QX_LOGW("Warning:Crop height is greater than source height.\n");
        rect.height = ((imgHeight - rect.top) / unit) * unit;
        changed = true;
    }
    return changed;
}

// Makes all four edges even and clips them to the image. The far edges are computed from the
// already rounded left and top, so left 5 with width 11 gives edges 4 and 14, hence width 10. rect
// is overwritten even when the result is empty and QX_ERR_PARAM is returned.
int CheckCropParam2(int imgHeight, int imgWidth, TagRect& rect)
{
    /* Round down to even (towards minus infinity), then clamp at 0. */
    auto evenDown = [](int64_t v) { return v - (v & 1); };
    const int64_t left = std::max<int64_t>(evenDown(rect.left), 0);
    const int64_t top = std::max<int64_t>(evenDown(rect.top), 0);
    const int64_t right = evenDown(std::min<int64_t>(left + rect.width, imgWidth));
    const int64_t bottom = evenDown(std::min<int64_t>(top + rect.height, imgHeight));
    rect.left = static_cast<int32_t>(left);
    rect.top = static_cast<int32_t>(top);
    rect.width = static_cast<int32_t>(right - left);
    rect.height = static_cast<int32_t>(bottom - top);
    if (rect.width < 1 || rect.height < 1) {
        QX_LOGE("ROI region is wrong, yROI.width:%d, yROI.height:%d", rect.width, rect.height);
        return QX_ERR_PARAM;
    }
    return QX_SUCCESS;
}

// Scales the size of srcRect by the ratio of the two image sizes and centres it in the
// destination. The source offset is not carried over; it only selects the case below. Going from
// 4000 x 3000 to 2000 x 1500, a 1000 x 800 crop becomes 500 x 400 at left 750, top 550.
void ResizeCropRegion(TagZoomRect& srcRect, int srcWidth, int srcHeight, TagZoomRect& dstRect, int dstWidth,
                      int dstHeight)
{
    // A rectangle starting at the origin yields an all-zero result, whatever its size.
    if (srcRect.left == 0 && srcRect.top == 0) {
        dstRect = TagZoomRect{0, 0, 0, 0};
        return;
    }
    if (srcWidth <= 0 || srcHeight <= 0) {
        QX_LOGE("invalid source size %d x %d.", srcWidth, srcHeight);
        dstRect = TagZoomRect{0, 0, 0, 0};
        return;
    }
    const float widthRatio = static_cast<float>(dstWidth) / static_cast<float>(srcWidth);
    const float heightRatio = static_cast<float>(dstHeight) / static_cast<float>(srcHeight);
    const int width = static_cast<int>(widthRatio * static_cast<float>(srcRect.width));
    const int height = static_cast<int>(heightRatio * static_cast<float>(srcRect.height));
    dstRect.width = width;
    dstRect.height = height;
    dstRect.left = (dstWidth - width) / 2;
    dstRect.top = (dstHeight - height) / 2;
    QX_LOGV("widthRatio: %f, heightRatio: %f, crop left: %d, top: %d, width: %d, height: %d",
            static_cast<double>(widthRatio), static_cast<double>(heightRatio), dstRect.left, dstRect.top,
            dstRect.width, dstRect.height);
}

// Writes the crop tightly packed, with rect.width elements per row, so dst must have room for
// rect.width * rect.height elements; its capacity is not passed in.
template <typename T>
RetStatus CropMono(const T* src, T* dst, int imgHeight, int imgWidth, TagRect rect)
{
    if (src == nullptr || dst == nullptr || imgHeight <= 0 || imgWidth <= 0) {
        QX_LOGE("invalid image: src %p, dst %p, %d x %d.", static_cast<const void*>(src), static_cast<void*>(dst),
                imgWidth, imgHeight);
        return QX_ERR_PARAM;
    }
    const size_t size = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) * sizeof(T);
    // For a full-size rectangle, left and top are not read and the odd-size test further down does
    // not apply.
    if (rect.width == imgWidth && rect.height == imgHeight) {
        return memcpy_s(dst, size, src, size) == EOK ? QX_SUCCESS : QX_ERR_SECUREC;
    }
    if (!RectInside(rect, imgHeight, imgWidth)) {
        QX_LOGE("crop rectangle (%d, %d, %d, %d) is outside the image %d x %d.", rect.left, rect.top, rect.width,
                rect.height, imgWidth, imgHeight);
        return QX_ERR_PARAM;
    }
    T* work = static_cast<T*>(MallocAlign(size));
    if (work == nullptr) {
        QX_LOGE("MALLOC failed.");
        return QX_ERR_ALLOC;
    }
    if (memset_s(work, size, 0, size) != EOK) {
        FreeAlign(work);
        return QX_ERR_SECUREC;
    }
    // Only partial crops get here, so odd images can be copied whole but not cropped.
    if ((imgWidth % 2) != 0 || (imgHeight % 2) != 0) {
        QX_LOGE("odd image size %d x %d.", imgWidth, imgHeight);
        FreeAlign(work);
        return QX_ERR_PARAM;
    }
    const size_t rowBytes = static_cast<size_t>(rect.width) * sizeof(T);
    for (int i = 0; i < rect.height; ++i) {
        // The row offset is computed in pointer width, as row * imgWidth may exceed int in large
        // images.
        const T* s = src + static_cast<intptr_t>(rect.top + i) * imgWidth + rect.left;
        if (memcpy_s(work + static_cast<intptr_t>(i) * rect.width, rowBytes, s, rowBytes) != EOK) {
            FreeAlign(work);
            return QX_ERR_SECUREC;
        }
    }
    const int ret = memcpy_s(dst, size, work, size);
    FreeAlign(work);
    return ret == EOK ? QX_SUCCESS : QX_ERR_SECUREC;
}

// The template body is in this source file, so other files can link only to the element types
// instantiated here.
template RetStatus CropMono<unsigned char>(const unsigned char* src, unsigned char* dst, int imgHeight,
                                           int imgWidth, TagRect rect);

// Crops an NV12 frame inside its own buffer. Afterwards the packed luma rows start at nv12 and the
// chroma rows follow directly; bytes beyond the new total keep their old values.
int CropYuv(uint8_t* nv12, int width, int height, TagRect rect)
{
    if (nv12 == nullptr || width <= 0 || height <= 0) {
        QX_LOGE("invalid frame: %p, %d x %d.", static_cast<void*>(nv12), width, height);
        return QX_ERR_PARAM;
    }
    // A height below 2 would leave no chroma row after halving.
    if (!RectInside(rect, height, width) || rect.height < 2) {
        QX_LOGE("crop rectangle (%d, %d, %d, %d) is outside the frame %d x %d.", rect.left, rect.top, rect.width,
                rect.height, width, height);
        return QX_ERR_PARAM;
    }
    /* The chroma rectangle: half the rows, starting on a U byte. */
    const TagRect uvRect{rect.left & ~1, rect.top / 2, rect.width, rect.height / 2};
    const int uvHeight = height / 2;
    const bool yWhole = rect.width == width && rect.height == height;
    const bool uvWhole = uvRect.width == width && uvRect.height == uvHeight;
    // A partial crop needs an even width, an even height and an even number of chroma rows, so the
    // height must be a multiple of 4: 1080 passes with 540 chroma rows, 1082 fails with 541. A
    // full-size rectangle skips these tests.
    if ((!yWhole && ((width % 2) != 0 || (height % 2) != 0)) ||
        (!uvWhole && ((width % 2) != 0 || (uvHeight % 2) != 0))) {
        QX_LOGE("odd frame size %d x %d.", width, height);
        return QX_ERR_PARAM;
    }
    if (yWhole && uvWhole) {
        return QX_SUCCESS;
    }
    const size_t ySize = static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height);
    const size_t uvSize = static_cast<size_t>(uvRect.width) * static_cast<size_t>(uvRect.height);
    const size_t total = ySize + uvSize;
    uint8_t* work = static_cast<uint8_t*>(MallocAlign(total));
    if (work == nullptr) {
        QX_LOGE("MALLOC failed.");
        return QX_ERR_ALLOC;
    }
    if (memset_s(work, total, 0, total) != EOK) {
        FreeAlign(work);
        return QX_ERR_SECUREC;
    }
    // Serves both planes: a chroma row has half as many samples across but two bytes for each, so
    // it is as long as a luma row.
    const size_t w = static_cast<size_t>(rect.width);
    for (int i = 0; i < rect.height; ++i) {
        const uint8_t* s = nv12 + static_cast<size_t>(rect.top + i) * width + rect.left;
        if (memcpy_s(work + i * w, w, s, w) != EOK) {
            FreeAlign(work);
            return QX_ERR_SECUREC;
        }
    }
    // The chroma plane is expected right after width * height luma bytes, without row padding.
    const uint8_t* uv = nv12 + static_cast<size_t>(width) * height;
    for (int i = 0; i < uvRect.height; ++i) {
        const uint8_t* s = uv + static_cast<size_t>(uvRect.top + i) * width + uvRect.left;
        if (memcpy_s(work + ySize + i * w, w, s, w) != EOK) {
            FreeAlign(work);
            return QX_ERR_SECUREC;
        }
    }
    // Written back only once both planes are complete, since the packed output overlaps source
    // rows that would still have to be read.
    const int ret = memcpy_s(nv12, total, work, total);
    FreeAlign(work);
    if (ret != EOK) {
        QX_LOGE("mommoves error");
        return QX_ERR_SECUREC;
    }
    return QX_SUCCESS;
}
