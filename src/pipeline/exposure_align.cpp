/*
 * Searches for the brightness ratio that brings a shot to the target luma of its light value,
 * working on a reduced copy of the image. CalcAlignLumaRatio drives the work: it samples the full
 * image or the tele reference down, looks up the targets, scales the face boxes and lets TryAE
 * refine the ratio by repeated measurement. The result is then limited and passed through the AE
 * consistency step, which may replace it with the previous shot's ratio. The param object is both
 * input and state: a run rewrites its boxes and some settings and, once alignment is enabled,
 * releases its reference image on each return path.
 */
#include "quilex/pipeline/exposure_align.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "quilex/bounded/securec.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/pipeline/ae_consistency.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "stage_util.h"

using QXPIPE::ClampF;
using QXPIPE::TruncToInt;

namespace {

constexpr int kBlocks = 16;
constexpr int kBlockCount = kBlocks * kBlocks;
// The light-value, target, gain and alpha lists are read up to index 14, so each needs at least 15
// entries.
constexpr int kLvPoints = 15;
constexpr int kMaxRoi = 10;
constexpr float kMaxRatio = 16.0f;

/* Per light-value class: contrast thresholds and weights, in percent. */
const int kBrightEnd[6] = {250, 250, 250, 250, 250, 250};
// Contrast raises the weight of bright blocks more from class to class, from 130 in class 0 to 180
// in class 5, while dark blocks stay at 110.
const int kBrightWeight[6] = {130, 140, 150, 160, 170, 180};
const int kDarkEnd[6] = {200, 200, 200, 200, 200, 200};
const int kBaseWeight[6] = {100, 100, 100, 100, 100, 100};
const int kDarkWeight[6] = {110, 110, 110, 110, 110, 110};

/* Centre-weighted spatial weight of block (row, column), in percent. */
int SpatialWeight(int row, int col)
{
    const bool rowEdge = row == 0 || row == kBlocks - 1;
    const bool colEdge = col == 0 || col == kBlocks - 1;
    // Just the four corners drop out of the mean; an edge block such as (0, 5) still gets 60.
    if (rowEdge && colEdge) {
        return 0;
    }
    // The inner square lies within the next one, so it has to be tested first; otherwise block (7,
    // 7) would get 90 instead of 120.
    if (row >= 6 && row <= 9 && col >= 6 && col <= 9) {
        return 120;
    }
    if (row >= 4 && row <= 11 && col >= 4 && col <= 11) {
        return 90;
    }
    return 60;
}

int LightValueClass(int aeLv)
{
    // Classes run from the highest light values (0) to the lowest (5). The comparisons are strict,
    // so 121 is class 0 and 120 is class 1.
    const int c = std::min(std::max(aeLv, 21), 140);
    if (c > 120) {
        return 0;
    }
    if (c > 100) {
        return 1;
    }
    if (c > 80) {
        return 2;
    }
    if (c > 60) {
        return 3;
    }
    if (c > 40) {
        return 4;
    }
    return 5;
}

/* Linear in v between (x0, y0) and (x1, y1), x0 < x1, from the smaller end. */
float SegmentFromSmaller(float v, float x0, float x1, float y0, float y1)
{
    // Both forms describe the same line, but each adds a non-negative offset to the smaller end.
    // For v = 3, x from 0 to 10 and y from 20 to 10, the second gives 10 + 10 * 7 / 10 = 17.
    if (y0 <= y1) {
        return y0 + (y1 - y0) * (v - x0) / (x1 - x0);
    }
    return y1 + (y0 - y1) * (x1 - v) / (x1 - x0);
}

/* Weighted mean of the block means around the reference luma L. */
float WeightedBlockMean(const uint8_t* blocks, float L, int cls)
{
    // The floor keeps the division below defined for a black image; the bright or dark decision
    // still uses L itself.
    const float lRef = std::max(L, 1.0f);
    float sum = 0.0f;
    float weightSum = 0.0f;
    for (int row = 0; row < kBlocks; ++row) {
        for (int col = 0; col < kBlocks; ++col) {
            const float b = blocks[row * kBlocks + col];
            float m;
            float end;
            float endWeight;
            // m is the contrast between block and reference in percent. With L = 100 and b = 175
            // it is 175, and in class 0 the weight becomes 100 + 30 * 75 / 150 = 115.
            if (b > L) {
                m = b * 100.0f / lRef;
                end = static_cast<float>(kBrightEnd[cls]);
                endWeight = static_cast<float>(kBrightWeight[cls]);
            } else {
                m = L * 100.0f / std::max(b, 1.0f);
                end = static_cast<float>(kDarkEnd[cls]);
                endWeight = static_cast<float>(kDarkWeight[cls]);
            }
            const float base = static_cast<float>(kBaseWeight[cls]);
            float weight;
            // Also catches values below 100, which occur on the dark side when L is under 1.
            if (m <= base) {
                weight = base;
            } else if (m >= end) {
                weight = endWeight;
            } else {
                weight = base + (endWeight - base) * (m - base) / (end - base);
            }
            // The contrast weight is scaled by position: 115 in the centre square becomes 115 *
            // 120 / 100 = 138.
            const float blockWeight = weight * static_cast<float>(SpatialWeight(row, col)) / 100.0f;
            sum += b * blockWeight;
            weightSum += blockWeight;
        }
    }
    return sum / std::max(weightSum, 1.0f);
}

struct SearchTargets {
    float target;
    float gainLimit;
    float alpha;
};

/* Target luma, gain limit and blend for the shot's light value; false when
 * the light-value table increases before the shot's segment. */
bool LookUpTargets(const StAutoCompCfgParams& cfg, int aeLv, SearchTargets& out)
{
    const int* lv = cfg.lvList;
    // The shot's light value is held within the table's end points, so values beyond them take the
    // end entries.
    const int lo = std::min(lv[0], lv[kLvPoints - 1]);
    const int hi = std::max(lv[0], lv[kLvPoints - 1]);
    const int v = std::min(std::max(aeLv, lo), hi);
    int seg = kLvPoints - 2;
    for (int k = 0; k < kLvPoints - 1; ++k) {
        if (lv[k] < lv[k + 1]) {
            QX_LOGW("Quilex2.0 LV table config error, use original refFrameEv.\n");
            return false;
        }
        // The table descends, so k + 1 is the lower end. A value on a shared point is taken by the
        // earlier segment.
        if (lv[k + 1] <= v && v <= lv[k]) {
            seg = k;
            break;
        }
    }
    const int k = seg;
    // Exact table points bypass the interpolation. This also keeps a segment with two equal light
    // values away from a division by zero.
    if (v == lv[k + 1]) {
        out.target = static_cast<float>(cfg.lvTargetList[k + 1]);
        out.gainLimit = cfg.gainLimitList[k + 1];
        out.alpha = cfg.alphaYV[k + 1];
    } else if (v == lv[k]) {
        out.target = static_cast<float>(cfg.lvTargetList[k]);
        out.gainLimit = cfg.gainLimitList[k];
        out.alpha = cfg.alphaYV[k];
    } else {
        const float x0 = static_cast<float>(lv[k + 1]);
        const float x1 = static_cast<float>(lv[k]);
        const float fv = static_cast<float>(v);
        out.target = SegmentFromSmaller(fv, x0, x1, static_cast<float>(cfg.lvTargetList[k + 1]),
                                        static_cast<float>(cfg.lvTargetList[k]));
        out.gainLimit = SegmentFromSmaller(fv, x0, x1, cfg.gainLimitList[k + 1], cfg.gainLimitList[k]);
        out.alpha = SegmentFromSmaller(fv, x0, x1, cfg.alphaYV[k + 1], cfg.alphaYV[k]);
    }
    out.gainLimit = std::min(out.gainLimit, kMaxRatio);
    // Written as a negated comparison so that a NaN, which std::min lets through here, also ends
    // at the lower limit. The limit must stay above zero because the caller divides by it.
    if (!(out.gainLimit > 0.1f)) {
        out.gainLimit = 0.1f;
    }
    out.alpha = std::min(out.alpha, 1.0f);
    // Same form for the blend, which leaves it within 0 to 1 as the mix in GetReferenceLuma needs.
    if (!(out.alpha > 0.0f)) {
        out.alpha = 0.0f;
    }
    return true;
}

/* Nearest-sample index of destination position i for a source of n samples
 * scaled by step = n / dstCount; the base index stays below n - 1. */
int NearestIndex(float step, int i, int n)
{
    const float pos = step * static_cast<float>(i);
    // Stopping at n - 2 keeps base + 1 a valid index, provided n is at least 2; the size check in
    // CalcAlignLumaRatio and the fixed reference size ensure that. With step 2.56 and i = 1 the
    // position is 2.56, so sample 3 is chosen.
    int base = std::min(TruncToInt(pos), n - 2);
    base = std::max(base, 0);
    const float frac = std::min(pos - static_cast<float>(base), 1.0f);
    return frac > 0.5f ? base + 1 : base;
}

void DownSampleNearest(const half* src, int srcW, int srcH, half* dst, int w, int h)
{
    // The two axes are scaled independently, so the aspect ratio may change. That is why the face
    // boxes need separate x and y factors later.
    const float stepY = static_cast<float>(srcH) / static_cast<float>(h);
    const float stepX = static_cast<float>(srcW) / static_cast<float>(w);
    for (int i = 0; i < h; ++i) {
        const int ri = NearestIndex(stepY, i, srcH);
        const half* srcRow = src + static_cast<size_t>(ri) * srcW * 3;
        half* dstRow = dst + static_cast<size_t>(i) * w * 3;
        for (int j = 0; j < w; ++j) {
            const int rj = NearestIndex(stepX, j, srcW);
            dstRow[j * 3] = srcRow[rj * 3];
            dstRow[j * 3 + 1] = srcRow[rj * 3 + 1];
            dstRow[j * 3 + 2] = srcRow[rj * 3 + 2];
        }
    }
}

/* The reference image and the shot record file are shared by every handle
 * of the process: the read, check and rewrite of the record run as one step. */
std::mutex g_consistencyMutex;

int64_t WallClockUs()
{
    // The stamp is stored in the record file and may be compared by a later process, so it has to
    // come from a clock that is shared between runs. It is in microseconds, which the check
    // divides by 1000000.
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

/* AE consistency of the searched ratio; returns the ratio after the lock. */
float ApplyAEConsistency(StTone2Param& param, float sceneLuma, float reachableLuma, float ratio)
{
    // Zeroed so that a missing record file leaves defined values to compare, and so that the
    // current shot starts as not locked.
    ShotConsist previous{};
    ShotConsist current{};
    current.timestampUs = WallClockUs();
    current.cameraId = param.cameraId;
    current.faceDetected = param.faceDetected;
    current.iso = param.iso;
    current.exposure = param.exposure;
    current.apertureValue = param.apertureValue;
    current.aeLv = param.aeLv;
    current.liteLevel = param.liteLevel;
    current.reachableLuma = reachableLuma;
    current.sceneLuma = sceneLuma;
    current.reAeRatio = ratio;
    current.ensureFace = param.ensureFace;

    LockReAEStatInfo stat{};
    const bool haveStat = param.statInfo != nullptr;
    // The existing statistics are loaded first because the check may return without filling them;
    // copying back then preserves the old values.
    if (haveStat) {
        (void)memcpy_s(&stat, sizeof(stat), &param.statInfo->lockStat, sizeof(stat));
    }
    {
        std::lock_guard<std::mutex> lock(g_consistencyMutex);
        ReadAEConsistencyParams(previous);
        CheckAEConsistency(current, previous, param.luminCfg.lockReAE, stat);
        param.aeLock = current.consistent;
        param.reAeRatio = current.reAeRatio;
        // The current shot is recorded whether or not it was locked, so the next shot is compared
        // with this one.
        WriteAEConsistencyParams(current);
    }
    if (haveStat) {
        (void)memcpy_s(&param.statInfo->lockStat, sizeof(stat), &stat, sizeof(stat));
        // This is the ratio after the lock, whereas lockStat receives the searched ratio when the
        // check gets as far as comparing.
        const float finalRatio = current.reAeRatio;
        (void)memcpy_s(&param.statInfo->reAeRatio, sizeof(float), &finalRatio, sizeof(float));
    }
    return current.reAeRatio;
}

void ReleaseReference(StTone2Param& param)
{
    // Clearing the pointer lets the exit paths call this again after an earlier release, as the
    // tele path does.
    if (param.reAeRefImage != nullptr) {
        (void)FreeAlign(param.reAeRefImage);
        param.reAeRefImage = nullptr;
    }
}

}  // namespace

float GetReferenceLuma(const half* rgb, uint8_t* lumaOut, uint8_t* blockOut, int w, int h, float ratio, float alpha)
{
    QX_LOGV("Run GetReferenceLuma");
    if (rgb == nullptr || lumaOut == nullptr || blockOut == nullptr || w < 1 || h < 1) {
        QX_LOGE("invalid argument of GetReferenceLuma");
        return 0.0f;
    }
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t p = 0; p < pixels; ++p) {
        // Channels are limited after the ratio is applied, so 0.4 at ratio 3 counts as 1.0. Luma
        // therefore does not grow in proportion to the ratio, which is why TryAE has to measure
        // again after each step.
        const float r = ClampF(static_cast<float>(rgb[p * 3]) * ratio, 0.0f, 1.0f);
        const float g = ClampF(static_cast<float>(rgb[p * 3 + 1]) * ratio, 0.0f, 1.0f);
        const float b = ClampF(static_cast<float>(rgb[p * 3 + 2]) * ratio, 0.0f, 1.0f);
        const float luma = 0.298828f * r + 0.586914f * g + 0.114258f * b;
        // Alpha 1 gives the weighted luma and alpha 0 the largest channel. Pure red at alpha 0.5
        // gives 0.649414, stored as 165.
        const float y = alpha * luma + (1.0f - alpha) * std::max(std::max(r, g), b);
        lumaOut[p] = static_cast<uint8_t>(ClampF(y * 255.0f, 0.0f, 255.0f));
    }
    (void)memset_s(blockOut, kBlockCount, 0, kBlockCount);
    // n is the block side in pixels: 100 x 80 gives n = 5 and an area of 80 x 80. If the shorter
    // side is under 16, n is 0, the blocks stay zero and the returned luma is 0.
    const int n = std::min(w, h) / kBlocks;
    if (n > 0) {
        MeanDownSampleU8(lumaOut, blockOut, kBlocks * n, kBlocks * n, w, kBlocks, n);
    }
    int sum = 0;
    for (int i = 0; i < kBlockCount; ++i) {
        sum += blockOut[i];
    }
    return static_cast<float>(sum) / static_cast<float>(kBlockCount);
}

void CalcMeanRoi(const uint8_t* luma, const RoiParams& rois, float& mean, float& area, int width, int height,
                 const half* weights, int newFaceAE)
{
    float sum = 0.0f;
    float total = 0.0f;
    // The weight plane is indexed exactly like the luma, so it must have the same width and
    // height.
    const bool weighted = newFaceAE == 1 && weights != nullptr;
    const int count = std::min(std::max(rois.count, 0), kMaxRoi);
    for (int n = 0; luma != nullptr && n < count; ++n) {
        const RoiBox& box = rois.boxes[n];
        // Boxes are clipped to the image, with right and bottom exclusive. A box outside it or
        // turned inside out adds nothing, while a pixel covered by two boxes counts twice.
        const int left = std::max(box.left, 0);
        const int top = std::max(box.top, 0);
        const int right = std::min(box.right, width);
        const int bottom = std::min(box.bottom, height);
        for (int y = top; y < bottom; ++y) {
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = left; x < right; ++x) {
                const float v = luma[row + x];
                if (weighted) {
                    const float wgt = weights[row + x];
                    sum += v * wgt;
                    total += wgt;
                } else {
                    sum += v;
                    total += 1.0f;
                }
            }
        }
    }
    // With nothing covered the mean is 0, but the area is one pixel's share rather than 0.
    // Otherwise 400 unweighted pixels of 100 x 80 give an area of 0.05.
    const float d = std::max(total, 1.0f);
    mean = sum / d;
    const float pixels = static_cast<float>(std::max(width, 1)) * static_cast<float>(std::max(height, 1));
    area = d / pixels;
}

int GetIdx(int value, const int* table, int count)
{
    if (table == nullptr || count <= 1) {
        return 0;
    }
    const int lo = std::min(table[0], table[count - 1]);
    const int hi = std::max(table[0], table[count - 1]);
    value = std::min(std::max(value, lo), hi);
    // Expects an ascending table and returns the first matching segment: for 0, 10, 20 the value
    // 10 gives 0. With two or more entries the index stays below count - 1, so callers may read
    // the entry after it.
    for (int i = 0; i < count - 1; ++i) {
        if (table[i] <= value && value <= table[i + 1]) {
            return i;
        }
    }
    return 0;
}

int LinearinterXY(int x, int y, int x0, int x1, int y0, int y1, int f00, int f10, int f01, int f11)
{
    // Clamping to the cell means the result is interpolated, never extrapolated, whichever way
    // round the corners are given.
    x = std::min(std::max(x, std::min(x0, x1)), std::max(x0, x1));
    y = std::min(std::max(y, std::min(y0, y1)), std::max(y0, y1));
    /* Formed in 64 bits so that large tables cannot overflow; equal to the
     * 32-bit result whenever that one is in range. */
    const int64_t dx1 = static_cast<int64_t>(x1) - x;
    const int64_t dx0 = static_cast<int64_t>(x) - x0;
    const int64_t dy1 = static_cast<int64_t>(y1) - y;
    const int64_t dy0 = static_cast<int64_t>(y) - y0;
    const int64_t top = static_cast<int64_t>(f00) * dx1 + static_cast<int64_t>(f10) * dx0;
    const int64_t bottom = static_cast<int64_t>(f01) * dx1 + static_cast<int64_t>(f11) * dx0;
    // Both divisions come last so that fractions are not lost early. At the middle of a 10 x 10
    // cell with corners 100, 200, 300 and 400, top is 1500, bottom 3500 and sum 25000, which gives
    // 250.
    const int64_t sum = top * dy1 + bottom * dy0;
    const int64_t xSpan = static_cast<int64_t>(x1) - x0;
    const int64_t ySpan = static_cast<int64_t>(y1) - y0;
    // Equal table points make a span of 0, and the result is then 0. In ReCalcROI that means a
    // face factor of 1.
    const int64_t t = xSpan == 0 ? 0 : sum / xSpan;
    const int64_t r = ySpan == 0 ? 0 : t / ySpan;
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(r, INT32_MIN), INT32_MAX));
}

float ReCalcROI(float baseRatio, float meanLuma, float faceLuma, int aeLv, float faceArea, const LutROI& lut)
{
    const int lvLo = std::min(lut.cmpLvLut[0], lut.cmpLvLut[5]);
    const int lvHi = std::max(lut.cmpLvLut[0], lut.cmpLvLut[5]);
    const int lv = std::min(std::max(aeLv, lvLo), lvHi);

    const float kLo = static_cast<float>(std::min(lut.contrastLut[0], lut.contrastLut[14]));
    const float kHi = static_cast<float>(std::max(lut.contrastLut[0], lut.contrastLut[14]));
    // Overall luma as a percentage of face luma: 120 against 80 gives 150, so larger values mean a
    // darker face. The floor lets a black face run to the table's upper end instead of dividing by
    // zero.
    const float contrast = meanLuma / std::max(faceLuma, 0.001f) * 100.0f;
    const int k = TruncToInt(ClampF(contrast, kLo, kHi));

    const int u = GetIdx(lv, lut.cmpLvLut, 6);
    const int f = GetIdx(k, lut.contrastLut, 15);
    // The area table is in ten-thousandths of the image, so a face share of 0.05 is looked up as
    // 500.
    const float areaPoints = faceArea * 10000.0f;
    const int e = GetIdx(TruncToInt(areaPoints), lut.areaLut, 11);
    const float phi = LinearInterF(areaPoints, static_cast<float>(lut.areaLut[e]), static_cast<float>(lut.areaLut[e + 1]),
                                   static_cast<float>(lut.ratioAreaLut[e]), static_cast<float>(lut.ratioAreaLut[e + 1])) /
                      100.0f;
    // cmpLut holds one row of 15 contrast entries per light-value point. For u = 2 and f = 3 the
    // four corners are entries 33, 48, 34 and 49.
    const int comp = LinearinterXY(lv, k, lut.cmpLvLut[u], lut.cmpLvLut[u + 1], lut.contrastLut[f],
                                   lut.contrastLut[f + 1], lut.cmpLut[15 * u + f], lut.cmpLut[15 * (u + 1) + f],
                                   lut.cmpLut[15 * u + f + 1], lut.cmpLut[15 * (u + 1) + f + 1]);
    // comp counts thousandths of a power of two: 1000 doubles the ratio, -1000 halves it and 0
    // leaves it alone.
    const float faceFactor = std::pow(2.0f, static_cast<float>(comp) / 1000.0f);
    const float roiRatio = faceFactor * baseRatio;
    // phi is the share given to the face result. With phi 0.25, base ratio 2 and face factor 2
    // this is 0.25 * 4 + 0.75 * 2 = 2.5.
    const double result =
        static_cast<double>(phi * roiRatio) + static_cast<double>((1.0f - phi) * baseRatio);
    QX_LOGD("reAE faceRatio: %f; baseAE: %f; RoiAE: %f; final: %f", static_cast<double>(phi),
            static_cast<double>(baseRatio), static_cast<double>(roiRatio), result);
    return static_cast<float>(result);
}

namespace {

struct SearchBuffers {
    half* lowRgb = nullptr;
    uint8_t* luma = nullptr;
    uint8_t* blocks = nullptr;
    // Releases the buffers on whichever return CalcAlignLumaRatio takes. Pass the struct by
    // reference, since a copy would free the same pointers again.
    ~SearchBuffers()
    {
        (void)FreeAlign(lowRgb);
        (void)FreeAlign(luma);
        (void)FreeAlign(blocks);
    }
};

/* The iterative search of the ratio. */
float TryAE(StTone2Param& param, SearchBuffers& buf, int w, int h, const SearchTargets& t, int cls)
{
    StAutoCompCfgParams& cfg = param.reAeParams;
    float ratio = 1.0f;
    for (int n = 0; n < cfg.niter; ++n) {
        // Each pass starts from the unchanged low-resolution image with the whole ratio so far, so
        // clipping does not build up between passes.
        const float L = GetReferenceLuma(buf.lowRgb, buf.luma, buf.blocks, w, h, ratio, t.alpha);
        const float M = WeightedBlockMean(buf.blocks, L, cls);
        // A measured mean of 50 against a target of 100 asks for a further factor of 2.
        float step = t.target / std::max(M, 0.001f);
        if (cfg.useRoi == 1) {
            float faceLuma = 0.0f;
            float faceArea = 0.0f;
            // The face mean comes from the luma just computed for this ratio, so it must follow
            // GetReferenceLuma within the pass.
            CalcMeanRoi(buf.luma, param.roiParams, faceLuma, faceArea, w, h, param.net1MaskPlane, cfg.newFaceAE);
            step = ReCalcROI(step, M, faceLuma, param.aeLv, faceArea, cfg.lutROI);
        }
        const float next = ratio * step;
        QX_LOGD("tryAE iter: %d, %f", n, static_cast<double>(next));
        const float q = next / ratio;
        ratio = next;
        // Stops once a step changes the ratio by less than one percent. The ratio was updated
        // before this test, so that last small step is kept.
        if (q > 0.99f && q < 1.01f) {
            break;
        }
    }
    return ratio;
}

}  // namespace

int CalcAlignLumaRatio(StTone2Param& param, const half* image, float& ratio)
{
    StAutoCompCfgParams& cfg = param.reAeParams;
    // Set before any return, so the early exits hand back a neutral ratio.
    ratio = 1.0f;
    if (cfg.paramUse == 0) {
        return QX_SUCCESS;
    }
    QX_LOGD("%s() IN!", __FUNCTION__);
    const double startMs = QXPIPE::NowMs();
    const int w = param.luminCfg.inputRgbWidth;
    const int h = param.luminCfg.inputRgbHeight;
    const int W = param.fullWidth;
    const int H = param.fullHeight;
    const bool tele = param.teleFovReAE != 0;
    /* Refused before anything is read: a size the sampling cannot use. */
    if (w < 1 || h < 1 || w > 8192 || h > 8192 || (tele && param.reAeRefImage == nullptr) ||
        (!tele && (image == nullptr || W < 2 || H < 2))) {
        QX_LOGE("invalid input of %s: low size %d x %d, image %p %d x %d, tele %d, reference %p", __FUNCTION__, w, h,
                static_cast<const void*>(image), W, H, static_cast<int>(param.teleFovReAE),
                static_cast<void*>(param.reAeRefImage));
        ReleaseReference(param);
        return QX_ERR_PARAM;
    }
    SearchBuffers buf;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    buf.lowRgb = static_cast<half*>(MallocAlign(pixels * 3 * sizeof(half)));
    buf.luma = static_cast<uint8_t*>(MallocAlign(pixels));
    buf.blocks = static_cast<uint8_t*>(MallocAlign(kBlockCount));
    if (buf.lowRgb == nullptr || buf.luma == nullptr || buf.blocks == nullptr) {
        QX_LOGE("MALLOC buffer failed in %s", __FUNCTION__);
        ReleaseReference(param);
        return QX_ERR_ALLOC;
    }

    int srcW = W;
    int srcH = H;
    if (tele) {
        constexpr int kRef = 256;
        // Passing the gain through half precision makes the upper limit a value the half pixels
        // can hold exactly.
        const float g = static_cast<float>(static_cast<half>(param.gain));
        half* ref = param.reAeRefImage;
        // The clamp works in place on a fixed 256 x 256 x 3 layout, so the reference image must
        // hold at least that many values.
        for (size_t i = 0; i < static_cast<size_t>(kRef) * kRef * 3; ++i) {
            const float v = ref[i];
            ref[i] = static_cast<half>(ClampF(v, 0.0f, g));
        }
        DownSampleNearest(ref, kRef, kRef, buf.lowRgb, w, h);
        ReleaseReference(param);
        // In tele mode the face boxes are measured against the ROI base size instead of the full
        // image, so the scale factors below must use it.
        srcW = param.roiBaseWidth;
        srcH = param.roiBaseHeight;
    } else {
        DownSampleNearest(image, W, H, buf.lowRgb, w, h);
    }
    QX_PIPE_LOG_TIME("__resizeInterlace", startMs);

    SearchTargets targets{};
    // A rejected light-value table is not an error to the caller: it gets success and the neutral
    // ratio.
    if (!LookUpTargets(cfg, param.aeLv, targets)) {
        ReleaseReference(param);
        return QX_SUCCESS;
    }
    cfg.shotAlphaYV = targets.alpha;
    const int lvClip = std::min(std::max(param.aeLv, 21), 140);
    const int cls = LightValueClass(param.aeLv);

    const int roiCount = std::min(std::max(param.roiParams.count, 0), kMaxRoi);
    const float scaleX = static_cast<float>(w) / static_cast<float>(srcW);
    const float scaleY = static_cast<float>(h) / static_cast<float>(srcH);
    for (int n = 0; n < roiCount; ++n) {
        RoiBox& box = param.roiParams.boxes[n];
        // The boxes are overwritten with low-resolution coordinates: 1600 in a width of 4096
        // becomes 100 at width 256. They must be filled again before another run, or they would be
        // scaled twice.
        box.left = TruncToInt(static_cast<float>(box.left) * scaleX);
        box.right = TruncToInt(static_cast<float>(box.right) * scaleX);
        box.top = TruncToInt(static_cast<float>(box.top) * scaleY);
        box.bottom = TruncToInt(static_cast<float>(box.bottom) * scaleY);
    }

    QX_LOGV("Run TryAE");
    // Without a detected face the boxes are ignored. The flag is cleared in param itself and stays
    // cleared for later runs until it is set again.
    if (param.faceDetected == 0) {
        cfg.useRoi = 0;
    }
    const double searchMs = QXPIPE::NowMs();
    const float R = TryAE(param, buf, w, h, targets, cls);
    QX_PIPE_LOG_TIME("__GetReferenceLuma", searchMs);

    const float T = targets.target;
    const float G = targets.gainLimit;
    // Dividing the target by the found ratio gives the luma the scene has without gain: T = 120
    // and R = 3 give B = 40.
    const float B = T / R;
    // The reachable luma is the target unless that needs more than the gain limit. With T = 120
    // and B = 40, G = 2 gives V = 80 and X = 2, while G = 4 gives V = 120 and X = 3.
    const float V = B < T / G ? G * B : T;
    float X = V / std::max(B, 1.0f);
    // For high ISO with a low divisor, a lift of more than two is replaced by a gentler one. V =
    // 120 and B = 40 then give 40 / 60 + 1, about 1.67, instead of 3.
    if (param.iso >= cfg.limitExpo[1] && param.lightLevDivisor <= cfg.limitExpo[0] &&
        static_cast<double>(V) * 0.5 > static_cast<double>(B)) {
        X = static_cast<float>(static_cast<double>(B) / (static_cast<double>(V) * 0.5) + 1.0);
    }
    // The limits are put in order so the clamp stays valid even if the configured minimum is above
    // 16.
    const float lo = cfg.gainMin < kMaxRatio ? cfg.gainMin : kMaxRatio;
    const float hi = cfg.gainMin < kMaxRatio ? kMaxRatio : cfg.gainMin;
    X = ClampF(X, lo, hi);
    QX_LOGD("reAE ratioMin = %f, ratioMax = %f.", static_cast<double>(cfg.gainMin), static_cast<double>(G));
    param.reAeRatio = X;

    // The consistency step can replace X and also rewrites param.reAeRatio, so from here on the
    // returned value is the one to use.
    ratio = ApplyAEConsistency(param, B, V, X);
    QX_LOGD("aeLock = %d, AeLv = %d, lvClip = %d, reAE ratio = %f, tele FOV reAE = %d.", param.aeLock, param.aeLv,
            lvClip, static_cast<double>(ratio), static_cast<int>(param.teleFovReAE));
    // Does nothing after the tele path, but frees a reference image that was supplied and not
    // needed.
    ReleaseReference(param);
    QX_PIPE_LOG_TIME("__CalcAlignLumaRatio", startMs);
    return QX_SUCCESS;
}
