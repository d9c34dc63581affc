/*
 * Adjusts local luma detail around the eyes in a 16-bit, three-channel image. For each eye box
 * EyeRelight crops the mask and the colours with a margin, EyeRelightBox derives luma, smoothed
 * luma and a dark level from the crop, and the detail step turns these into a correction of the
 * colours before the crop is copied back. The boxes are handled in turn on the same image, so an
 * overlapping box works on the result of the one before, and an error leaves earlier boxes already
 * changed.
 */
#include "quilex/pipeline/eye_relight.h"

#include <algorithm>
#include <cmath>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/crop.h"
#include "quilex/imgproc/crop_gpu.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/guided_filter.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "eye_relight_internal.h"
#include "stage_util.h"

namespace {

constexpr int kMaxCode = 16383;
constexpr int kCropMargin = 8;
constexpr int kEyeBoxSlots = 20;

/* A buffer of the image allocator, released with the object. */
template <typename T>
struct AlignedBuffer {
    T* data = nullptr;
    // A constructor cannot return an error here, so users must test data for null before using the
    // buffer.
    explicit AlignedBuffer(size_t count) : data(static_cast<T*>(MallocAlign(count * sizeof(T)))) {}
    ~AlignedBuffer() { (void)FreeAlign(data); }
    // Copying is disabled because two owners would free the same memory.
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

uint16_t ClampCode(float v)
{
    // The negated test also turns NaN into 0. Both limits are checked as floats because converting
    // an out-of-range float to uint16_t is undefined.
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= static_cast<float>(kMaxCode)) {
        return kMaxCode;
    }
    return static_cast<uint16_t>(v);
}

}  // namespace

namespace QXPIPE {

void EyeRelightDetailScalar(const float* p, const uint16_t* luma, const uint16_t* smooth, const uint8_t* dark,
                            const uint8_t* mask, uint16_t* rgb, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const float e = dark[i];
        const float m = mask[i];
        // The detail signal is signed: positive where the pixel is brighter than its smoothed
        // surroundings, negative where it is darker.
        float f = static_cast<float>(luma[i]) - static_cast<float>(smooth[i]);
        const float f1 = p[1] * f;
        // Amounts to f * (p[0] + p[1]) * m / 255. With f = 100, p[0] = 0.5 and p[1] = 1.5, a full
        // mask gives 200, and a zero mask gives no correction.
        f = std::fma(f, p[0], f1) * m / 255.0f;
        // The gain for bright detail follows two ramps over the dark level, from p[6] to p[7] and
        // on to p[8]. If p[4] lies above p[3], it stays at p[7] between them.
        const float bright = e <= p[3] ? EyeRelightRamp(e, p[2], p[3], p[6], p[7])
                                       : EyeRelightRamp(e, p[4], p[5], p[7], p[8]);
        const float darken = EyeRelightRamp(e, p[9], p[10], p[11], p[12]);
        const float detail = EyeRelightRamp(f, p[13], p[14], p[15], p[16]);
        const float delta = f * (f > 0.0f ? bright : darken) * detail;
        // The same amount goes to all three channels, so their differences survive unless one of
        // them is clamped.
        for (int c = 0; c < 3; ++c) {
            const float v = (static_cast<float>(rgb[i * 3 + c]) + delta) + 0.5f;
            rgb[i * 3 + c] = ClampCode(std::trunc(v));
        }
    }
}

}  // namespace QXPIPE

float EyeRelightRamp(float x, float x0, float x1, float y0, float y1)
{
    // Values outside the ramp take its end levels. These returns also keep x0 == x1 away from the
    // division, where the ramp becomes a step.
    if (x <= x0) {
        return y0;
    }
    if (x >= x1) {
        return y1;
    }
    // A falling ramp is built up from its lower end: x = 25 between 0 and 100, with y from 2 to 1,
    // gives 1 + 1 * 75 / 100 = 1.75.
    if (y1 < y0) {
        return y1 + (y0 - y1) * (x1 - x) / (x1 - x0);
    }
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

int EyeRelightBox(const float* params, uint8_t* eyeMaskCrop, uint16_t* rgbCrop, int cropW, int cropH)
{
    QX_LOGI("Enter EyeRelightBox");
    if (params == nullptr || eyeMaskCrop == nullptr || rgbCrop == nullptr || cropW < 1 || cropH < 1) {
        QX_LOGE("invalid argument of EyeRelightBox: %d x %d", cropW, cropH);
        return QX_ERR_PARAM;
    }
    const size_t pixels = static_cast<size_t>(cropW) * static_cast<size_t>(cropH);
    AlignedBuffer<uint16_t> luma(pixels);
    AlignedBuffer<uint16_t> smooth(pixels);
    AlignedBuffer<uint8_t> dark(pixels);
    if (luma.data == nullptr || smooth.data == nullptr || dark.data == nullptr) {
        QX_LOGE("EyeRelight Error: MALLOC failed.\n");
        return QX_ERR_ALLOC;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const float c0 = rgbCrop[i * 3];
        const float c1 = rgbCrop[i * 3 + 1];
        const float c2 = rgbCrop[i * 3 + 2];
        // The red weight falls on channel 2 and the blue weight on channel 0, so the colours are
        // stored blue first. The fused steps round once each, so reordering them can change the
        // last bit.
        float t = c1 * 0.586914f;
        t = std::fma(c2, 0.298828f, t);
        t = std::fma(c0, 0.114258f, t);
        luma.data[i] = ClampCode(std::trunc(t));
    }
    /* Dark level: the smallest luma of the pixel and its four neighbours,
     * the neighbours outside the crop left out (on the outer ring). */
    for (int y = 0; y < cropH; ++y) {
        for (int x = 0; x < cropW; ++x) {
            const size_t i = static_cast<size_t>(y) * cropW + x;
            uint16_t m = luma.data[i];
            if (x > 0) {
                m = std::min(m, luma.data[i - 1]);
            }
            if (x + 1 < cropW) {
                m = std::min(m, luma.data[i + 1]);
            }
            if (y > 0) {
                m = std::min(m, luma.data[i - cropW]);
            }
            if (y + 1 < cropH) {
                m = std::min(m, luma.data[i + cropW]);
            }
            // Dropping six bits brings a 14-bit code to 8 bits: the largest, 16383, becomes 255.
            dark.data[i] = static_cast<uint8_t>(m >> 6);
        }
    }
    // The mask is blurred in place so that the correction fades out at its border. The caller's
    // buffer is changed, so it has to be a scratch crop and not the full mask.
    int ret = GaussianBlur(eyeMaskCrop, eyeMaskCrop, cropW, cropH, 11, 0.0f);
    if (ret == 0) {
        ret = GaussianBlur(dark.data, dark.data, cropW, cropH, 3, 0.0f);
    }
    if (ret != 0) {
        QX_LOGE("GaussianBlur returned %d", ret);
        return ret;
    }
    // The result goes to a separate buffer because the detail step needs the original luma as
    // well; the detail is the difference of the two.
    ret = GuidedfilterSelfU16(smooth.data, luma.data, cropW, cropH, cropW, 14, 3, 0.01, 0);
    if (ret != 0) {
        QX_LOGE("GuidedfilterSelfU16 returned %d", ret);
        return ret;
    }
    QXPIPE::EyeRelightDetailNeon(params, luma.data, smooth.data, dark.data, eyeMaskCrop, rgbCrop, pixels);
    return QX_SUCCESS;
}

int EyeRelight(StTone2Param& param, uint16_t* outputRgb)
{
    QX_LOGD("%s() IN! \n", "EyeRelight");
    // Boxes beyond the 20 slots are ignored. A count of zero or less skips the loops and returns
    // success.
    const int boxNum = std::min(param.eyeBoxNum, kEyeBoxSlots);
    StEyeBox boxes[kEyeBoxSlots] = {};
    for (int i = 0; i < boxNum; ++i) {
        boxes[i] = param.eyeBoxes[i];
    }
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    /* The result's rows are fullStride pixels apart (fullWidth when the
     * stride is not set wider); the eye mask's rows fullWidth bytes. */
    const int pitch = std::max(param.fullStride, W);
    // The pointers and sizes are checked only when there is a box to process, so a call without
    // boxes may pass a null image.
    if (boxNum > 0 && (outputRgb == nullptr || param.eyeMask == nullptr || W < 1 || H < 1)) {
        QX_LOGE("invalid input of EyeRelight: image %p, eye mask %p, %d x %d", static_cast<void*>(outputRgb),
                static_cast<void*>(param.eyeMask), W, H);
        return QX_ERR_PARAM;
    }
    for (int n = 0; n < boxNum; ++n) {
        const StEyeBox& box = boxes[n];
        // The four limits are inclusive, hence W - 1 and H - 1 here and the + 1 in the crop size.
        // A box from 100 to 139 grows to 92 to 147, which is 56 pixels wide.
        const int left = std::max(box.left - kCropMargin, 0);
        const int top = std::max(box.top - kCropMargin, 0);
        const int right = std::min(box.right + kCropMargin, W - 1);
        const int bottom = std::min(box.bottom + kCropMargin, H - 1);
        // Skips boxes that fall outside the image or keep fewer than two pixels in either
        // direction; the remaining boxes are still processed.
        if (right - left < 1 || bottom - top < 1) {
            continue;
        }
        const int cropW = right - left + 1;
        const int cropH = bottom - top + 1;
        const size_t pixels = static_cast<size_t>(cropW) * static_cast<size_t>(cropH);
        AlignedBuffer<uint8_t> maskCrop(pixels);
        AlignedBuffer<uint16_t> rgbCrop(pixels * 3);
        if (maskCrop.data == nullptr || rgbCrop.data == nullptr) {
            QX_LOGE("EyeRelight Error: MALLOC failed.\n");
            return QX_ERR_ALLOC;
        }
        const TagRect rect = {left, top, cropW, cropH};
        int ret = CropMono<unsigned char>(param.eyeMask, maskCrop.data, H, W, rect);
        if (ret != QX_SUCCESS) {
            QX_LOGE("crop eyeMask error.");
            return ret;
        }
        QX_LOGV("Do crop! \n");
        double startMs = QXPIPE::NowMs();
        // The image is cropped with its pitch and the mask above with W; swapping them would shear
        // the crop whenever the two differ.
        ret = CropColorOPT(outputRgb, rgbCrop.data, H, pitch, rect);
        QX_PIPE_LOG_TIME("__CropColor", startMs);
        if (ret != QX_SUCCESS) {
            QX_LOGE("crop bgrData error.");
            return ret;
        }
        startMs = QXPIPE::NowMs();
        if (EyeRelightBox(param.eyeRelightParam, maskCrop.data, rgbCrop.data, cropW, cropH) != QX_SUCCESS) {
            QX_LOGE("EyeRelightBox error.");
            return QX_ERR_ALLOC;
        }
        QX_PIPE_LOG_TIME("EyeRelightBox", startMs);
        const size_t imageValues = static_cast<size_t>(pitch) * static_cast<size_t>(H) * 3;
        const size_t rowValues = static_cast<size_t>(cropW) * 3;
        for (int r = 0; r < cropH; ++r) {
            // The index is widened before multiplying so that large images do not overflow an int.
            // With pitch 100, row 12 and left 5 it is (1200 + 5) * 3 = 3615.
            const size_t offset = (static_cast<size_t>(top + r) * pitch + left) * 3;
            if (memcpy_s(outputRgb + offset, (imageValues - offset) * sizeof(uint16_t), rgbCrop.data + r * rowValues,
                         rowValues * sizeof(uint16_t)) != 0) {
                QX_LOGE("memcpy_s error.");
                return QX_ERR_SECUREC;
            }
        }
    }
    QX_LOGV("Run EyeRelight success! \n");
    return QX_SUCCESS;
}
