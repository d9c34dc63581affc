/*
 * Paints mouth and eye regions, taken from per-face label maps, into a quarter-resolution skin
 * mask, and on request also builds a full-size eye mask with a list of eye boxes.
 * QuilexFillSkinMask checks the input and passes the faces one by one to FillOneFace, which lays
 * the labels out in an aligned scratch buffer, lets GetEyeMask read them, then shrinks them, runs
 * the morphology and writes the skin mask. The eye mask, the boxes and their count live in
 * StTone2Param and grow from face to face. An error ends the run with the earlier faces already
 * painted.
 */
#include "quilex/pipeline/skin_mask.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/morphology.h"
#include "quilex/imgproc/resize.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

// A recorded face takes two slots, one per eye label, so a list that starts empty has room for ten
// faces.
constexpr int kEyeBoxSlots = 20;
constexpr int kMaxFaceSide = 1 << 16; /* a face box beyond this is not an image's */
// The two eye labels stay separate because GetEyeBox makes a box for each, while IsEye joins them
// for the masks.
constexpr uint8_t kLabelEyeA = 4;
constexpr uint8_t kLabelEyeB = 5;

bool IsEye(uint8_t label)
{
    return label == kLabelEyeA || label == kLabelEyeB;
}

bool IsMouth(uint8_t label)
{
    return label == 10 || label == 11 || label == 12;
}

/* The face box widened to multiples of 4 and the sizes of the planes. */
struct AlignedBox {
    // Image coordinates, with x1 and y1 one past the last column and row; x0 and y0 are negative
    // when the face reaches over the left or top edge.
    int x0;
    int y0;
    int x1;
    int y1;
    int boxW;
    int boxH;
    int qW;
    int qH;
};

// Division truncates toward zero, which would move a negative edge inward, so negatives are
// rounded by magnitude: -5 gives (5 + 3) / 4 = 2 and thus -8, while 5 gives 4.
int64_t FloorTo4(int64_t v)
{
    return v >= 0 ? (v / 4) * 4 : -(((-v) + 3) / 4) * 4;
}

// Left and top are rounded down, right and bottom up: left 5 and right 10 give x0 4, x1 12, boxW 8
// and qW 2. When the widened box has no area or a side above kMaxFaceSide, the result is false and
// box is left untouched.
bool AlignFaceBox(const StTone2FaceInfo& face, AlignedBox& box)
{
    const int64_t x0 = FloorTo4(face.left);
    const int64_t y0 = FloorTo4(face.top);
    const int64_t x1 = FloorTo4(static_cast<int64_t>(face.right) + 3);
    const int64_t y1 = FloorTo4(static_cast<int64_t>(face.bottom) + 3);
    const int64_t w = std::max<int64_t>(x1 - x0, 0);
    const int64_t h = std::max<int64_t>(y1 - y0, 0);
    if (w == 0 || h == 0 || w > kMaxFaceSide || h > kMaxFaceSide) {
        return false;
    }
    box = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1),
           static_cast<int>(w), static_cast<int>(h), static_cast<int>(w / 4), static_cast<int>(h / 4)};
    return true;
}

// The fields of param are set only after the buffer is allocated and cleared, so a failure leaves
// param as it was. On success the buffer stays in param for the following faces and is not freed
// here.
int InitEyeMask(StTone2Param& param)
{
    /* Rows are written fullWidth bytes apart: the buffer holds at least
     * fullWidth x fullHeight bytes even when the stride is smaller. */
    const int64_t pitch = std::max(param.fullStride, param.fullWidth);
    const int64_t size = pitch * static_cast<int64_t>(param.fullHeight);
    // An image without area gives size 0 and takes the same error path as a failed allocation.
    uint8_t* mask = size > 0 ? static_cast<uint8_t*>(MallocAlign(static_cast<uint64_t>(size))) : nullptr;
    if (mask == nullptr) {
        QX_LOGE("MALLOC buffer failed in %s", "InitEyeMask");
        return QX_ERR_ALLOC;
    }
    if (memset_s(mask, static_cast<size_t>(size), 0, static_cast<size_t>(size)) != 0) {
        QX_LOGE("memset_s failed in %s", "InitEyeMask");
        (void)FreeAlign(mask);
        return QX_ERR_SECUREC;
    }
    param.eyeMask = mask;
    param.eyeMaskWidth = param.fullWidth;
    param.eyeMaskHeight = param.fullHeight;
    param.eyeMaskStride = param.fullStride;
    return QX_SUCCESS;
}

// Adds one face's eyes to the shared mask and box list. label is the full-size plane of the
// aligned box, with rows boxW bytes apart.
int GetEyeMask(StTone2Param& param, const AlignedBox& box, const uint8_t* label)
{
    const int64_t imagePixels = std::max<int64_t>(static_cast<int64_t>(param.fullWidth) * param.fullHeight, 1);
    // The share of the image that the box covers decides whether the face counts: 200 x 200 in
    // 4000 x 3000 is about 0.0033, so a threshold of 0.01 would leave it out, still with a success
    // result.
    const float faceRatio = static_cast<float>(static_cast<int64_t>(box.boxW) * box.boxH) /
                            static_cast<float>(imagePixels);
    if (faceRatio < param.eyeRelightParam[QX_TONE2_EYE_RELIGHT_VALUES - 1]) {
        QX_LOGI("face too low, bbox: %d %d %d %d", box.x0, box.y0, box.x1, box.y1);
        return QX_SUCCESS;
    }
    // Mask and count must agree: a count of zero goes with no mask yet, a positive count with the
    // mask of earlier faces. Whoever resets one between runs has to reset the other.
    if (param.eyeBoxNum < 0 || (param.eyeBoxNum == 0 && param.eyeMask != nullptr) ||
        (param.eyeBoxNum > 0 && param.eyeMask == nullptr)) {
        return QX_ERR_UNSUPPORTED;
    }
    if (param.eyeMask == nullptr) {
        const int ret = InitEyeMask(param);
        if (ret != QX_SUCCESS) {
            return ret;
        }
    }
    // Clips the box to the image so that no write leaves the mask. With y0 = -8 the loop starts at
    // plane row 8, which is image row 0.
    const int yBegin = std::max(0, -box.y0);
    const int yEnd = std::min(box.boxH, param.fullHeight - box.y0);
    const int xBegin = std::max(0, -box.x0);
    const int xEnd = std::min(box.boxW, param.fullWidth - box.x0);
    for (int y = yBegin; y < yEnd; ++y) {
        const uint8_t* row = label + static_cast<size_t>(y) * box.boxW;
        uint8_t* dst = param.eyeMask + static_cast<size_t>(box.y0 + y) * static_cast<size_t>(param.fullWidth) + box.x0;
        for (int x = xBegin; x < xEnd; ++x) {
            if (IsEye(row[x])) {
                dst[x] = 255;
            }
        }
    }
    // Both new slots must exist, so the count may be 18 at most. The mask is painted before this
    // test, so a face that finds the list full still has its eye pixels there.
    if (param.eyeBoxNum <= kEyeBoxSlots - 2) {
        const StEyeBox faceBox = {box.x0, box.y0, box.x1, box.y1};
        GetEyeBox(faceBox, label, kLabelEyeA, &param.eyeBoxes[param.eyeBoxNum]);
        GetEyeBox(faceBox, label, kLabelEyeB, &param.eyeBoxes[param.eyeBoxNum + 1]);
        param.eyeBoxNum += 2;
    } else {
        QX_LOGW("eye box list full (%d), face %d %d %d %d gets no eye boxes", param.eyeBoxNum, box.x0, box.y0,
                box.x1, box.y1);
    }
    QX_LOGD("Exit GetEyeMask %p", static_cast<void*>(param.eyeMask));
    return QX_SUCCESS;
}

// Works in place on two tightly packed planes. The eye plane is processed only if the mouth plane
// succeeded, and the first non-zero code is returned.
int ErosDilatMouthEye(uint8_t* mouth, uint8_t* eye, int width, int height, int k)
{
    int ret = ErosionDilation(mouth, width, height, width, k, k, 255);
    if (ret == 0) {
        ret = ErosionDilation(eye, width, height, width, k, k, 255);
    }
    if (ret != 0) {
        QX_LOGE("erosion_dilation returned %d", ret);
    }
    return ret;
}

// Frees the scratch buffer on each return path of FillOneFace. It must not be copied, since both
// copies would free the same pointer.
struct FaceBuffer {
    uint8_t* data = nullptr;
    ~FaceBuffer() { (void)FreeAlign(data); }
};

int FillOneFace(StTone2Param& param, const StTone2FaceInfo& face, uint8_t* skin)
{
    const StTone2MaskInfo& maskInfo = *param.maskInfo;
    const uint8_t mouthSwitch = static_cast<uint8_t>(param.luminCfg.fillMouthLipMask);
    const uint8_t eyeSwitch = static_cast<uint8_t>(param.luminCfg.fillEyeMask);
    AlignedBox box{};
    if (!AlignFaceBox(face, box)) {
        QX_LOGW("face box %d %d %d %d skipped", face.left, face.top, face.right, face.bottom);
        return QX_SUCCESS;
    }
    const size_t labelSize = static_cast<size_t>(box.boxW) * box.boxH;
    const size_t quarterSize = static_cast<size_t>(box.qW) * box.qH;
    // One zeroed block holds four planes in a row: the full-size labels, the shrunken labels, the
    // mouth mask and the eye mask. An 8 x 8 box needs 64 + 3 * 4 = 76 bytes.
    const size_t size = labelSize + 3 * quarterSize;
    FaceBuffer buf;
    buf.data = static_cast<uint8_t*>(MallocAlign(size));
    if (buf.data == nullptr) {
        QX_LOGE("MALLOC buffer failed in %s", "FillOneFace");
        return QX_ERR_ALLOC;
    }
    if (memset_s(buf.data, size, 0, size) != 0) {
        QX_LOGE("memset_s failed in %s", "FillOneFace");
        return QX_ERR_SECUREC;
    }
    uint8_t* label = buf.data;
    uint8_t* quarter = label + labelSize;
    uint8_t* mouth = quarter + quarterSize;
    uint8_t* eye = mouth + quarterSize;

    /* The label map's first pixel lies at (left, top) inside the aligned box;
     * positions past the plane's end land on its last byte. */
    if (face.labelMap != nullptr) {
        // Both offsets lie between 0 and 3, as the box was only widened to the next multiple of 4;
        // left 5 with x0 4 gives 1.
        const size_t offX = static_cast<size_t>(face.left - box.x0);
        const size_t offY = static_cast<size_t>(face.top - box.y0);
        for (int m = 0; m < face.labelRows; ++m) {
            const uint8_t* src = face.labelMap + static_cast<size_t>(m) * static_cast<size_t>(face.labelCols);
            for (int c = 0; c < face.labelCols; ++c) {
                const size_t pos = (static_cast<size_t>(m) + offY) * box.boxW + offX + static_cast<size_t>(c);
                label[std::min(pos, labelSize - 1)] = src[c];
            }
        }
    }

    if (param.eyeRelightEnable != 0) {
        const int ret = GetEyeMask(param, box, label);
        if (ret != QX_SUCCESS) {
            QX_LOGE("GetEyeMask returned %d", ret);
            return ret;
        }
    }
    if (quarterSize == 0) {
        return QX_SUCCESS;
    }
    ResizeImage(label, quarter, box.boxW, box.boxH, box.boxW, box.qW, box.qH, box.qW);
    for (size_t i = 0; i < quarterSize; ++i) {
        if (mouthSwitch != 0 && IsMouth(quarter[i])) {
            mouth[i] = 255;
        }
        if (eyeSwitch != 0 && IsEye(quarter[i])) {
            eye[i] = 255;
        }
    }

    /* The face's rows and columns of the skin mask, clipped to the mask. */
    const int rowBegin = std::max(face.top / 4, 0);
    // Rounding the far edge up keeps a partly covered last row: top 5 and bottom 10 give rows 1
    // and 2, with rowEnd 13 / 4 = 3.
    const int rowEnd = std::min(static_cast<int>((static_cast<int64_t>(face.bottom) + 3) / 4), maskInfo.skinHeight);
    const int colBegin = std::max(face.left / 4, 0);
    const int colEnd = std::min(static_cast<int>((static_cast<int64_t>(face.right) + 3) / 4), maskInfo.skinWidth);
    uint64_t sum = 0;
    uint32_t count = 0;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const uint8_t* row = skin + static_cast<size_t>(r) * static_cast<size_t>(maskInfo.skinWidth);
        for (int c = colBegin; c < colEnd; ++c) {
            sum += row[c];
            count += row[c] != 0 ? 1 : 0;
        }
    }
    // The mean covers just the non-zero skin pixels, so 0, 100 and 200 give 150. It has to be
    // taken before the painting below changes those pixels. With no skin at all the divisor 1
    // makes it 0.
    const int mean = static_cast<int>(static_cast<float>(sum) / static_cast<float>(std::max<uint32_t>(count, 1)));
    // A switch of 1 blends the region in with the face's mean; other non-zero values paint it with
    // 255.
    const uint8_t mouthValue = static_cast<uint8_t>(mouthSwitch == 1 ? mean : 255);
    const uint8_t eyeValue = static_cast<uint8_t>(eyeSwitch == 1 ? mean : 255);
    QX_LOGV("bboxAlignD16: %d, %d, %d, %d", face.left / 4, static_cast<int>((static_cast<int64_t>(face.right) + 3) / 4),
            face.top / 4, static_cast<int>((static_cast<int64_t>(face.bottom) + 3) / 4));

    const unsigned divisor = std::max(static_cast<unsigned>(param.luminCfg.dialationParam), 1u);
    // The kernel grows with the face: a 40 x 40 quarter plane and a divisor of 8 give k = 5. Small
    // faces or large divisors would truncate to 0, hence the floor of 1.
    int k = static_cast<int>(std::sqrt(static_cast<double>(quarterSize)) / static_cast<double>(divisor));
    k = std::max(k, 1);
    const int ret = ErosDilatMouthEye(mouth, eye, box.qW, box.qH, k);
    if (ret != 0) {
        QX_LOGE("erosion_dilation returned %d", ret);
        return ret;
    }

    // Exact also for negative origins, as x0 and y0 are multiples of 4: y0 = -8 gives -2, so mask
    // row 0 reads plane row 2.
    const int q0Row = box.y0 / 4;
    const int q0Col = box.x0 / 4;
    for (int r = rowBegin; r < rowEnd; ++r) {
        const int qr = r - q0Row;
        if (qr < 0 || qr >= box.qH) {
            continue;
        }
        uint8_t* row = skin + static_cast<size_t>(r) * static_cast<size_t>(maskInfo.skinWidth);
        for (int c = colBegin; c < colEnd; ++c) {
            const int qc = c - q0Col;
            if (qc < 0 || qc >= box.qW) {
                continue;
            }
            const size_t qi = static_cast<size_t>(qr) * box.qW + qc;
            if (mouthSwitch != 0 && mouth[qi] != 0) {
                row[c] = mouthValue;
            }
            // Eyes are written after the mouth, so where the two grown regions overlap the eye
            // value stays.
            if (eyeSwitch != 0 && eye[qi] != 0) {
                row[c] = eyeValue;
            }
        }
    }
    return QX_SUCCESS;
}

}  // namespace

// Finds the extent of one label in image coordinates, adds a margin of 10 and cuts it back to the
// face box. For matches in columns 30 to 50 of a face from 24 to 56, left is max(20, 24) = 24 and
// right min(60, 56) = 56. A null plane or an absent label gives an all-zero box.
void GetEyeBox(const StEyeBox& faceBox, const uint8_t* labelPlane, uint8_t value, StEyeBox* eyeBox)
{
    if (eyeBox == nullptr) {
        return;
    }
    const int boxW = faceBox.right - faceBox.left;
    int minI = INT_MAX;
    int maxI = INT_MIN;
    int minJ = INT_MAX;
    int maxJ = INT_MIN;
    int num = 0;
    for (int i = faceBox.top; labelPlane != nullptr && i < faceBox.bottom; ++i) {
        const uint8_t* row = labelPlane + static_cast<size_t>(i - faceBox.top) * static_cast<size_t>(boxW);
        for (int j = faceBox.left; j < faceBox.right; ++j) {
            if (row[j - faceBox.left] == value) {
                minI = std::min(minI, i);
                maxI = std::max(maxI, i);
                minJ = std::min(minJ, j);
                maxJ = std::max(maxJ, j);
                ++num;
            }
        }
    }
    if (num == 0) {
        *eyeBox = {0, 0, 0, 0};
    } else {
        eyeBox->left = std::max(minJ - 10, faceBox.left);
        eyeBox->top = std::max(minI - 10, faceBox.top);
        eyeBox->right = std::min(maxJ + 10, faceBox.right);
        eyeBox->bottom = std::min(maxI + 10, faceBox.bottom);
    }
    QX_LOGD("eye box:  left: %d, top: %d, right: %d, bottom: %d, num: %d", eyeBox->left, eyeBox->top, eyeBox->right,
            eyeBox->bottom, num);
}

int QuilexFillSkinMask(StTone2Param* param, uint8_t* skinMask)
{
    if (param == nullptr) {
        QX_LOGE("param is null");
        return QX_ERR_PARAM;
    }
    const StTone2LuminInnerCfgParams& cfg = param->luminCfg;
    QX_LOGD("fillMouthLipMask = %d, fillEyeMask = %d, dialationParam = %d", cfg.fillMouthLipMask, cfg.fillEyeMask,
            cfg.dialationParam);
    // This exit comes before the pointer checks, so null masks are accepted when both fills are
    // off. It also means that no eye mask is built then, whatever eyeRelightEnable says.
    if (cfg.fillMouthLipMask == 0 && cfg.fillEyeMask == 0) {
        return QX_SUCCESS;
    }
    const StTone2MaskInfo* maskInfo = param->maskInfo;
    if (skinMask == nullptr || maskInfo == nullptr || (maskInfo->faceNum > 0 && maskInfo->faceInfo == nullptr)) {
        QX_LOGE("invalid mask input: skin mask %p, mask record %p", static_cast<void*>(skinMask),
                static_cast<const void*>(maskInfo));
        return QX_ERR_PARAM;
    }
    // Faces run in list order on the same mask, so a later face that overlaps an earlier one
    // computes its mean from pixels already painted.
    for (uint32_t i = 0; i < maskInfo->faceNum; ++i) {
        const int ret = FillOneFace(*param, maskInfo->faceInfo[i], skinMask);
        if (ret != QX_SUCCESS) {
            QX_LOGE("FillOneFace returned %d", ret);
            return ret;
        }
    }
    return QX_SUCCESS;
}
