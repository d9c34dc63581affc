/*
 * Implements two demonstration modules whose static callbacks do per-pixel colour work on the CPU
 * and find their object again through a pointer stored in the record handed to them. Arming the
 * soft-colour module clears its counts and notes the original image; its CCM step then writes
 * corrected RGB and a marks plane, and its DRC step writes 14-bit RGB, each leaving a short report
 * in the shared result record. The HDR module turns a grey plane into a gain layer and keeps a
 * copy of its last parameters. Both callbacks of a shot share the object's counters without
 * locking, so calls on one object must not overlap.
 */
#include "demo_modules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kMaxOut = 16383.0f;
constexpr float kLumaEps = 1e-5f;
constexpr float kHdrKnee = 0.6f;

uint16_t To14Bit(float v)
{
    // Clamping first keeps the result within 0 to 16383, so the cast cannot wrap. 0.5 gives
    // 8191.5, which rounds to 8192.
    const float c = std::clamp(v, 0.0f, 1.0f) * kMaxOut;
    return static_cast<uint16_t>(std::lround(c));
}

uint16_t Saturate16(int64_t v)
{
    // Only the upper end is limited, since the callers pass counts that start at 0 and grow: 70000
    // becomes 65535 instead of wrapping to 4464.
    return static_cast<uint16_t>(std::min<int64_t>(v, 65535));
}

/* The colour correction of one pixel as the library's GPU operators do it. */
void CorrectPixel(const SoftColorCcmInput& in, const float v[3], float out[3])
{
    float c[3];
    for (int o = 0; o < 3; ++o) {
        if (in.hdCcmOn != 0) {
            // The clamped copies serve only the square roots, which would give NaN for a negative
            // product; the linear terms keep their sign. The matrix has six coefficients per
            // output row here, three in the plain case.
            const float r = std::max(v[0], 0.0f);
            const float g = std::max(v[1], 0.0f);
            const float b = std::max(v[2], 0.0f);
            const float t[6] = {v[0], v[1], v[2], std::sqrt(r * g), std::sqrt(g * b), std::sqrt(b * r)};
            float s = 0.0f;
            for (int k = 0; k < 6; ++k) {
                s += in.ccm[6 * o + k] * t[k];
            }
            c[o] = s;
        } else {
            c[o] = (in.ccm[3 * o] * v[0] + in.ccm[3 * o + 1] * v[1]) + in.ccm[3 * o + 2] * v[2];
        }
    }
    if (in.isCcmBlending != 0 && in.ccmBlendMatrix != nullptr) {
        float w = std::clamp(in.blendRatio, 0.0f, 1.0f);
        // At level 4 the weight also follows the pixel's saturation, so greys keep their corrected
        // colour. For (0.8, 0.4, 0.2) the factor is 0.6 / 0.8 = 0.75, and a ratio of 0.5 becomes
        // 0.375. The test on `mx` avoids dividing by zero on black.
        if (in.blendLevel == 4) {
            const float mx = std::max({v[0], v[1], v[2]});
            const float mn = std::min({v[0], v[1], v[2]});
            w = mx > 0.0f ? w * ((mx - mn) / mx) : 0.0f;
        }
        const float* d = in.ccmBlendMatrix;
        for (int o = 0; o < 3; ++o) {
            // The desaturation matrix works on the input `v`, not on the corrected colour, so both
            // sides of the blend start from the same pixel.
            const float desat = (d[3 * o] * v[0] + d[3 * o + 1] * v[1]) + d[3 * o + 2] * v[2];
            c[o] = (1.0f - w) * c[o] + w * desat;
        }
    }
    for (int o = 0; o < 3; ++o) {
        // Negative results are cut to 0, but values above 1 pass on, which leaves highlights for
        // the over-exposure test.
        out[o] = std::max(c[o], 0.0f);
    }
}

}  // namespace

DemoSoftColour::DemoSoftColour()
{
    info_.context.result = &result_;
    info_.context.ccmProcess = &DemoSoftColour::Ccm;
    info_.context.drcProcess = &DemoSoftColour::Drc;
    /* The module finds itself again through its own context data. */
    DemoSoftColour* self = this;
    // The address itself is copied into the context bytes, so the object must stay where it was
    // built; the deleted copy operations keep this true.
    std::memcpy(info_.context.moduleData1, &self, sizeof(self));
}

DemoSoftColour* DemoSoftColour::Of(SoftColorContext* context)
{
    DemoSoftColour* self = nullptr;
    std::memcpy(&self, context->moduleData1, sizeof(self));
    return self;
}

void DemoSoftColour::Arm(const half* original, int stride)
{
    info_.enable = 1;
    info_.status = 0;
    result_ = SoftColorResult{};
    // Only the pointer is kept, so the image must stay alive and unchanged until the CCM callback
    // has compared it. A null pointer switches the comparison off.
    original_ = original;
    originalStride_ = stride;
    ccmCalls_ = 0;
    drcCalls_ = 0;
    changedBeforeCcm_ = 0;
    marked_ = 0;
}

int DemoSoftColour::Ccm(SoftColorCcmInput* input, void* imagePair, SoftColorContext* context)
{
    DemoSoftColour* self = Of(context);
    const SoftColorImagePair* pair = static_cast<const SoftColorImagePair*>(imagePair);
    // Nothing is counted or written before these checks pass. The stride counts pixels, so one
    // below the width would make rows overlap.
    if (self == nullptr || input == nullptr || pair == nullptr || input->image == nullptr || input->ccm == nullptr ||
        pair->rgb == nullptr || pair->plane == nullptr || input->width <= 0 || input->height <= 0 ||
        input->stride < input->width) {
        return -1;
    }
    ++self->ccmCalls_;
    const int W = input->width;
    const int H = input->height;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const half* p = input->image + 3 * (static_cast<int64_t>(y) * input->stride + x);
            if (self->original_ != nullptr) {
                const half* q = self->original_ + 3 * (static_cast<int64_t>(y) * self->originalStride_ + x);
                // The comparison is bitwise over the three channels: a pixel counts once however
                // many channels differ, and +0 and -0 count as different.
                if (std::memcmp(p, q, 3 * sizeof(half)) != 0) {
                    ++self->changedBeforeCcm_;
                }
            }
            const float v[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
            float c[3];
            CorrectPixel(*input, v, c);
            // The output planes are packed in rows of `W` pixels, whatever the stride of the
            // input.
            const int64_t at = static_cast<int64_t>(y) * W + x;
            for (int k = 0; k < 3; ++k) {
                pair->rgb[3 * at + k] = static_cast<half>(c[k]);
            }
            const float brightest = std::max({c[0], c[1], c[2]});
            // The test uses the corrected colour, not the input. With a gain of 2 and a threshold
            // of 1.5, a brightest channel of 0.8 is marked (1.6) and one of 0.75 is not.
            const bool mark = input->overExposureIsOpen == 1 && brightest * input->gain > input->overExposureThreshold;
            pair->plane[at] = static_cast<half>(mark ? 1.0f : 0.0f);
            self->marked_ += mark ? 1 : 0;
        }
    }
    self->result_.ccmFlag = 1;
    self->result_.ccmValue0 = Saturate16(self->changedBeforeCcm_);
    self->result_.ccmValue1 = Saturate16(self->marked_);
    return 0;
}

int DemoSoftColour::Drc(SoftColorDrcInput* input, void** output, SoftColorContext* context)
{
    DemoSoftColour* self = Of(context);
    if (self == nullptr || input == nullptr || output == nullptr || *output == nullptr || input->rgb == nullptr ||
        input->gray == nullptr || input->width <= 0 || input->height <= 0) {
        return -1;
    }
    ++self->drcCalls_;
    float wr = 0.299f;
    float wg = 0.587f;
    float wb = 0.114f;
    if (input->rgb2yCof != nullptr) {
        wr = input->rgb2yCof->rp;
        wg = input->rgb2yCof->gp;
        wb = input->rgb2yCof->bp;
    }
    // std::clamp needs its lower bound first, so the two limits are sorted in case they arrive
    // swapped.
    const float lo = std::min(input->minGain, input->maxGain);
    const float hi = std::max(input->minGain, input->maxGain);
    uint16_t* out = static_cast<uint16_t*>(*output);
    const int64_t count = static_cast<int64_t>(input->width) * input->height;
    for (int64_t i = 0; i < count; ++i) {
        const float r = std::max(static_cast<float>(input->rgb[3 * i]), 0.0f);
        const float g = std::max(static_cast<float>(input->rgb[3 * i + 1]), 0.0f);
        const float b = std::max(static_cast<float>(input->rgb[3 * i + 2]), 0.0f);
        const float y = wr * r + wg * g + wb * b;
        // The floor on the luma avoids a division by zero. A black pixel may get the largest gain
        // but stays black, as the gain multiplies zeros.
        const float k = std::clamp(static_cast<float>(input->gray[i]) / std::max(y, kLumaEps), lo, hi);
        const float c[3] = {r * k, g * k, b * k};
        const float l = wr * c[0] + wg * c[1] + wb * c[2];
        for (int ch = 0; ch < 3; ++ch) {
            // Each channel moves towards the luma by a quarter of its distance: with l = 0.4 a
            // channel of 0.8 becomes 0.7.
            out[3 * i + ch] = To14Bit(l + kSoftColour * (c[ch] - l));
        }
    }
    self->result_.drcFlag = 1;
    // The strength is reported in thousandths, so 0.75 becomes 750.
    self->result_.drcValue0 = static_cast<uint16_t>(std::lround(kSoftColour * 1000.0f));
    return 0;
}

DemoHdrDisplay::DemoHdrDisplay()
{
    info_.enable = 1;
    info_.loaded = 1;
    info_.process = &DemoHdrDisplay::Process;
    // `Process` is static and gets its object back from this pointer, so the object must not move.
    meta_.data = this;
}

void DemoHdrDisplay::Arm()
{
    info_.lastResult = 0;
    calls_ = 0;
    seen_ = HdrDisplayHandler{};
}

int DemoHdrDisplay::Process(HdrDisplayHandler* handler, HdrDisplayMeta* meta)
{
    DemoHdrDisplay* self = meta != nullptr ? static_cast<DemoHdrDisplay*>(meta->data) : nullptr;
    if (self == nullptr || handler == nullptr || handler->grayPlane == nullptr || handler->layerBuf == nullptr ||
        handler->width <= 0 || handler->height <= 0) {
        return -1;
    }
    ++self->calls_;
    // This copies the record only; the buffers its pointers name are not duplicated and may be
    // gone when the record is read later.
    self->seen_ = *handler;
    half* layer = static_cast<half*>(handler->layerBuf);
    const int64_t count = static_cast<int64_t>(handler->width) * handler->height;
    for (int64_t i = 0; i < count; ++i) {
        const float t = std::clamp((static_cast<float>(handler->grayPlane[i]) - kHdrKnee) / (1.0f - kHdrKnee), 0.0f,
                                   1.0f);
        // The smoothstep curve is flat at both ends, so the layer has no visible edge at the knee.
        // A luma of 0.8 gives t = 0.5, s = 0.5 and a layer value of 2.5.
        const float s = t * t * (3.0f - 2.0f * t);
        layer[i] = static_cast<half>(1.0f + (kHdrPeak - 1.0f) * s);
    }
    return 0;
}
