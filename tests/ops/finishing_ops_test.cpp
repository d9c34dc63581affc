/* Finishing operators against their CPU references: 14-bit output with and
 * without the noise map, the noise-map gain, the gamma luma and YUV to RGB. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/ops/gamma.h"
#include "quilex/pipeline/finishing_stages.h"
#include "quilex/runtime/math_utils.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;
using netref::Ld;

// Clamping first keeps the scaled value between 0 and scale, which fits 16 bits for the 16383 used
// here. nearbyint rounds ties to even in the default mode: 0.5 * 16383 is 8191.5 and gives 8192.
uint16_t Rte14(float v, float scale)
{
    return static_cast<uint16_t>(std::nearbyint(std::clamp(v, 0.0f, 1.0f) * scale));
}

/* Largest difference of two 16-bit vectors. */
int MaxDiff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    // Vectors of different length start at 1048576, above the largest possible 16-bit difference
    // of 65535, so a size mismatch fails the tolerance of 1 even when the common part agrees.
    int worst = a.size() == b.size() ? 0 : 1 << 20;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    }
    return worst;
}

// Picks the noise curve of a pixel: true for the body curve, false for the other one. The pixel is
// scaled to the mask's own size and truncated to a cell. With W 13, Hh 6 and a 5 x 3 mask, pixel
// (6, 3) falls in column 2, row 1, which is byte 7.
bool UseBody(const StTone2MaskInfo* m, int x, int y, int W, int Hh)
{
    if (m == nullptr || m->faceNum == 0 || m->skinMaskValid != 1 || m->bodyMask == nullptr) {
        return false;
    }
    // The product is truncated, so a last-bit difference can select the neighbouring row. The
    // reciprocal is therefore formed first and the factors keep this order.
    const uint32_t row = static_cast<uint32_t>((static_cast<float>(y) * (1.0f / static_cast<float>(Hh))) *
                                               static_cast<float>(m->bodyHeight));
    const uint32_t col = static_cast<uint32_t>((static_cast<float>(x) * (1.0f / static_cast<float>(W))) *
                                               static_cast<float>(m->bodyWidth));
    // The threshold is strict: a mask byte of 50 still selects the other curve.
    return m->bodyMask[row * m->bodyWidth + col] > 50;
}

// After SetUpShot, p points into mask and nb of this same object, and mask points into body. A
// copied Shot would keep pointing at the original, so the tests build one in place and pass it by
// reference.
struct Shot {
    StTone2Param p{};
    StNoiseBackParam nb{};
    StTone2MaskInfo mask{};
    std::vector<uint8_t> body;
};

// Fills one valid parameter set with noise switched off. Tests change single fields afterwards, so
// values set here must stay consistent with the sizes W, Hh and S.
void SetUpShot(Shot& s, int W, int Hh, int S)
{
    s.p.fullWidth = W;
    s.p.fullHeight = Hh;
    s.p.fullStride = S;
    s.p.gain = 4.0f;
    s.p.minGain = 1.0f;
    s.p.maxGain = 8.0f;
    // The four weights add up to 1 and are exact in binary, so they add no rounding of their own
    // to the expected luma.
    s.p.rgb2yCof = {0.25f, 0.5f, 0.125f, 0.125f};
    s.p.noiseBackOff = 1;
    s.nb.enable = 1;
    s.nb.bodyPointNum = 3;
    s.nb.otherPointNum = 4;
    // The curves differ clearly where both have a point: at x = 1 the body gain is 0.5 and the
    // other gain 1.2, so taking the wrong curve shows up far beyond the tolerance.
    const int bx[3] = {0, 1, 3};
    const float by[3] = {1.0f, 0.5f, 0.75f};
    const int ox[4] = {0, 1, 2, 4};
    const float oy[4] = {0.9f, 1.2f, 0.6f, 0.8f};
    // Copies raw bytes, so the local arrays must have the element type of the destination. Entries
    // past the copied points stay zero from the initialiser, and the point counts above say how
    // many are in use.
    std::memcpy(s.nb.bodyGainX, bx, sizeof(bx));
    std::memcpy(s.nb.bodyGainY, by, sizeof(by));
    std::memcpy(s.nb.otherGainX, ox, sizeof(ox));
    std::memcpy(s.nb.otherGainY, oy, sizeof(oy));
    s.body.assign(5 * 3, 0);
    // A period of 3 on rows of 5 shifts the pattern from row to row: columns 0 and 3, then 1 and
    // 4, then 2. A wrong mask stride or swapped axes would pick other pixels.
    for (size_t i = 0; i < s.body.size(); ++i) {
        s.body[i] = (i % 3 == 0) ? 200 : 20;
    }
    // Taken after assign has sized the vector; resizing body later would leave this pointer
    // dangling.
    s.mask.bodyMask = s.body.data();
    s.mask.bodyWidth = 5;
    s.mask.bodyHeight = 3;
    s.mask.faceNum = 1;
    s.mask.skinMaskValid = 1;
    s.p.maskInfo = &s.mask;
    s.p.noiseBackParam = &s.nb;
}

/* The 14-bit output (rows S apart) and, with noise, the noise map. */
std::vector<uint16_t> Net1OnlyRef(const Shot& s, const std::vector<half>& rgb, const std::vector<half>& gray,
                                  const std::vector<half>* luma, std::vector<half>* noise, std::vector<uint16_t> out)
{
    const int W = s.p.fullWidth, Hh = s.p.fullHeight, S = s.p.fullStride;
    // Bounds on k, hence the division by 16. With gain 4, minGain 1 and maxGain 8, k runs from
    // 0.0625 to 2, a total gain of 1 to 32.
    const float lo = s.p.minGain * 0.0625f, hi = s.p.gain * s.p.maxGain * 0.0625f;
    for (int y = 0; y < Hh; ++y) {
        for (int x = 0; x < W; ++x) {
            const size_t p = static_cast<size_t>(y) * W + x;
            // A luma plane supplied by the caller replaces the weighted sum of rgb. Below, the
            // floor of 1e-5 keeps a black pixel from dividing by zero; its k then still ends
            // within lo and hi.
            const float Y = luma != nullptr ? Ld((*luma)[p])
                                            : (netref::kWr * Ld(rgb[3 * p]) + netref::kWg * Ld(rgb[3 * p + 1])) +
                                                  netref::kWb * Ld(rgb[3 * p + 2]);
            /* k: 14-bit output per 18-bit input unit; k * 16 is the total gain. */
            const float k = std::fmin(
                std::fmax((Ld(gray[p]) * 16383.0f) / (std::fmax(Y, 1e-5f) * 262143.0f), lo), hi);
            for (int c = 0; c < 3; ++c) {
                // One k serves the three channels, which keeps their ratios until one reaches the
                // 16383 cap. Negative input counts as 0. Input 0.5 with k = 0.0625 gives 8191.97
                // and is stored as 8192.
                const float v = std::fmin((std::fmax(Ld(rgb[3 * p + c]), 0.0f) * 262143.0f) * k, 16383.0f);
                // out is indexed with S while the inputs are packed at W. It was passed by value
                // with its fill, so the padding columns return unchanged and can be compared as
                // well.
                out[3 * (static_cast<size_t>(y) * S + x) + c] = static_cast<uint16_t>(std::nearbyint(v));
            }
            if (noise != nullptr) {
                const bool body = UseBody(&s.mask, x, y, W, Hh);
                // 16.000916 is 262143 / 16383, which undoes the scaling inside k. Away from the
                // bounds r is therefore gray / Y divided by the gain parameter.
                const float r = static_cast<float>(H(k * (16.000916f / s.p.gain)));
                // r is used twice: it selects the curve value f, and then the map is multiplied by
                // f and by r.
                const float f = body ? Interp(s.nb.bodyGainX, s.nb.bodyGainY, s.nb.bodyPointNum, r)
                                     : Interp(s.nb.otherGainX, s.nb.otherGainY, s.nb.otherPointNum, r);
                (*noise)[p] = H((f * r) * Ld((*noise)[p]));
            }
        }
    }
    return out;
}

class FinishingTest : public netops::NetOpsTest {
protected:
    // Reuses half storage for 16-bit output, which works because both element types are two bytes
    // wide. The fill lets a test tell written elements from untouched ones.
    uint16_t* U16(size_t n, uint16_t fill)
    {
        uint16_t* p = reinterpret_cast<uint16_t*>(host_.Halves(n));
        std::fill(p, p + n, fill);
        return p;
    }
};

TEST_F(FinishingTest, Yuv2RgbScalesToFourteenBits)
{
    // The widths are a multiple of eight and one more than eight and sixteen, so rows that do not
    // divide evenly are covered too.
    for (int W : {9, 8, 17}) {
        const int Hh = 3, S = W + 3;
        const size_t n = static_cast<size_t>(W) * Hh;
        // The luma range reaches past 0 and 1 on purpose, so both ends of the clamp are exercised.
        std::vector<half> y = RandomHalves(n, -0.1f, 1.1f, 3 + W);
        std::vector<half> uv = RandomHalves(2 * n, -0.5f, 0.5f, 4 + W);
        // Puts a not-a-number into the first luma sample; the kernel has to agree with the
        // reference there as well.
        y[0] = std::numeric_limits<half>::quiet_NaN();
        half* yp = host_.Copy(y, 32);
        half* cp = host_.Copy(uv, 64);
        // 0xBEEF is 48879, above the largest valid output of 16383, so a pixel cannot produce it
        // by chance.
        uint16_t* out = U16(static_cast<size_t>(S) * Hh * 3, 0xBEEF);
        ZVMat lumaMat(yp, 1, Hh, W, W, MAT_F16);
        ZVMat chromaMat(cp, 2, Hh, W, W, MAT_F16);
        ZVMat outMat(out, 3, Hh, W, S, MAT_U16);
        ASSERT_EQ(ConvertYuv2RgbOpt(lumaMat, chromaMat, outMat, 16383.0f), QX_SUCCESS);
        std::vector<uint16_t> ref(static_cast<size_t>(S) * Hh * 3, 0xBEEF);
        for (int r = 0; r < Hh; ++r) {
            for (int x = 0; x < W; ++x) {
                const size_t p = static_cast<size_t>(r) * W + x;
                const float Y = Ld(y[p]), U = Ld(uv[2 * p]), V = Ld(uv[2 * p + 1]);
                // The full-range BT.601 matrix with chroma centred on 0. Y = 0.5 with V = 0.5
                // gives red 1.201, which Rte14 clamps to 16383.
                const float c[3] = {Y + 1.402f * V, (Y - 0.344136f * U) - 0.714136f * V, Y + 1.772f * U};
                for (int k = 0; k < 3; ++k) {
                    ref[3 * (static_cast<size_t>(r) * S + x) + k] = Rte14(c[k], 16383.0f);
                }
            }
        }
        EXPECT_LE(MaxDiff(std::vector<uint16_t>(out, out + ref.size()), ref), 1) << W;
        // The comparison above covers padding too but tolerates a difference of 1, so the first
        // element after row 0 is checked exactly.
        EXPECT_EQ(out[3 * W], 0xBEEF) << "row padding is not written";
    }
}

TEST_F(FinishingTest, Net1OnlyResultPlainAndWithNoiseMap)
{
    const int W = 13, Hh = 6, S = 16;
    const size_t n = static_cast<size_t>(W) * Hh;
    for (bool noiseOn : {false, true}) {
        Shot s;
        SetUpShot(s, W, Hh, S);
        s.p.noiseBackOff = noiseOn ? 0 : 1;
        std::vector<half> rgb = RandomHalves(3 * n, 0.0f, 0.4f, 7);
        std::vector<half> gray = RandomHalves(n, 0.0f, 0.6f, 8);
        std::vector<half> noise = RandomHalves(n, 0.1f, 2.0f, 9);
        // Element 4 is the green channel of pixel 1, so one not-a-number enters both the luma and
        // a colour channel.
        rgb[4] = std::numeric_limits<half>::quiet_NaN();
        half* rp = host_.Copy(rgb);
        half* gp = host_.Copy(gray);
        half* np = host_.Copy(noise);
        // The map is attached in both passes. With noise off, noiseRef stays equal to the input,
        // so the later comparison also shows that the map was left alone.
        s.nb.noiseMap = np;
        uint16_t* out = U16(static_cast<size_t>(S) * Hh * 3, 0xBEEF);
        ASSERT_EQ(CalcNet1OnlyResultOpt(s.p, rp, gp, out), QX_SUCCESS);
        std::vector<half> noiseRef = noise;
        const std::vector<uint16_t> ref = Net1OnlyRef(s, rgb, gray, nullptr, noiseOn ? &noiseRef : nullptr,
                                                      std::vector<uint16_t>(static_cast<size_t>(S) * Hh * 3, 0xBEEF));
        EXPECT_LE(MaxDiff(std::vector<uint16_t>(out, out + ref.size()), ref), 1) << noiseOn;
        EXPECT_LE(MaxUlp(Read(np, n), noiseRef), 1) << noiseOn;
        // Without the new pipe the gray plane is input only and must come back bit for bit.
        EXPECT_EQ(Read(gp, n), gray);
    }
}

/* The output carries the tone of gray onto the input colour: gray * 16383
 * while the total gain gray / Y lies between minGain and gain * maxGain,
 * and the gain stops at those bounds. */
TEST_F(FinishingTest, Net1OnlyResultReachesTheTargetLumaWithinTheGainBounds)
{
    const int W = 6, Hh = 1;
    Shot s;
    SetUpShot(s, W, Hh, W);
    s.p.gain = 4.0f;
    s.p.minGain = 0.5f;
    s.p.maxGain = 2.0f; /* total gain between 0.5 and 8 */
    const std::vector<half> rgb(3 * W, H(0.1f));
    // Against a luma near 0.1 these ask for gains of about 8, 4, 1, 0.5, 10 and 0.1. The last two
    // lie outside the bounds and stop at 8 and 0.5.
    const float targets[W] = {0.8f, 0.4f, 0.1f, 0.05f, 1.0f, 0.01f};
    std::vector<half> gray(W);
    for (int i = 0; i < W; ++i) {
        gray[i] = H(targets[i]);
    }
    half* rp = host_.Copy(rgb);
    half* gp = host_.Copy(gray);
    uint16_t* out = U16(3 * W, 0);
    ASSERT_EQ(CalcNet1OnlyResultOpt(s.p, rp, gp, out), QX_SUCCESS);
    // Uses the value actually stored in rgb, so the rounding of 0.1 is not charged to the kernel.
    const float in = static_cast<float>(H(0.1f));
    const float expected[W] = {static_cast<float>(gray[0]) * 16383.0f, static_cast<float>(gray[1]) * 16383.0f,
                               static_cast<float>(gray[2]) * 16383.0f, static_cast<float>(gray[3]) * 16383.0f,
                               in * 8.0f * 16383.0f, in * 0.5f * 16383.0f};
    for (int i = 0; i < W; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The bound acts on k, and 262143 is slightly more than 16 * 16383. Pixel 4 thus comes
            // out near 13103.95 against an expected 13103.20, which the tolerance of 2 absorbs.
            EXPECT_NEAR(out[3 * i + c], expected[i], 2.0) << "pixel " << i;
        }
    }
}

TEST_F(FinishingTest, Net1OnlyResultWithTheNewPipeUsesTheGammaLuma)
{
    const int W = 8, Hh = 4;
    const size_t n = static_cast<size_t>(W) * Hh;
    Shot s;
    SetUpShot(s, W, Hh, W);
    // A power curve from 10-bit input to 14-bit output that maps 0 to 0 and 1023 to 16383.
    std::vector<int32_t> table(1024);
    for (int i = 0; i < 1024; ++i) {
        table[i] = static_cast<int32_t>(std::lround(std::pow(i / 1023.0, 1.0 / 2.2) * 16383.0));
    }
    ASSERT_EQ(GammaDefInitFromRunInfo(table.data(), 1024, 10, 14, &s.p.gammaDef), 0);
    s.p.UseNewPipe = 1;
    std::vector<half> rgb = RandomHalves(3 * n, 0.0f, 0.9f, 21);
    std::vector<half> gray = RandomHalves(n, 0.0f, 0.9f, 22);
    half* rp = host_.Copy(rgb);
    half* gp = host_.Copy(gray);
    uint16_t* out = U16(n * 3, 0);
    ASSERT_EQ(CalcNet1OnlyResultOpt(s.p, rp, gp, out), QX_SUCCESS);

    /* The same steps one by one. */
    half* g2 = host_.Copy(gray);
    half* gammaRgb = host_.Halves(3 * n);
    half* luma = host_.Halves(n);
    // gp already holds the de-gammaed result of the call above, so the steps restart from the
    // fresh copy g2.
    ASSERT_EQ(DeGammaIspF16(&s.p.gammaDef, g2, g2, W, Hh, W, 14), 0);
    // The channels are interleaved and the curve works per sample, so the plane is passed as 3 * W
    // samples wide.
    ASSERT_EQ(GammaCorrectIspF16(&s.p.gammaDef, rp, gammaRgb, 3 * W, Hh, 3 * W, 14), 0);
    ASSERT_EQ(CalcInRgbGammaYOpt(s.p, rp, gammaRgb, luma, Hh, W), QX_SUCCESS);
    // The weighted luma is still gamma-encoded. It must be made linear before it divides the
    // linear gray, or the gain would mix two domains.
    ASSERT_EQ(DeGammaIspF16(&s.p.gammaDef, luma, luma, W, Hh, W, 14), 0);
    EXPECT_EQ(Read(gp, n), Read(g2, n)) << "the gray plane is de-gammaed in place";
    const std::vector<half> lumaV = Read(luma, n);
    const std::vector<uint16_t> ref =
        Net1OnlyRef(s, rgb, Read(g2, n), &lumaV, nullptr, std::vector<uint16_t>(n * 3, 0));
    EXPECT_LE(MaxDiff(std::vector<uint16_t>(out, out + ref.size()), ref), 1);
    GammaDefUninit(&s.p.gammaDef);
}

TEST_F(FinishingTest, GammaLumaFromEitherImage)
{
    const int W = 10, Hh = 3;
    const size_t n = static_cast<size_t>(W) * Hh;
    std::vector<half> rgb = RandomHalves(3 * n, 0.0f, 1.0f, 31);
    std::vector<half> rgbGamma = RandomHalves(3 * n, 0.0f, 1.0f, 32);
    for (int newPipe : {0, 1}) {
        Shot s;
        SetUpShot(s, W, Hh, W);
        s.p.UseNewPipe = static_cast<uint8_t>(newPipe);
        half* a = host_.Copy(rgb);
        half* b = host_.Copy(rgbGamma);
        half* l = host_.Halves(n);
        ASSERT_EQ(CalcInRgbGammaYOpt(s.p, a, b, l, Hh, W), QX_SUCCESS);
        // The two images come from different seeds, so reading the wrong one for a given
        // UseNewPipe fails the comparison.
        const std::vector<half>& src = newPipe ? rgbGamma : rgb;
        std::vector<half> ref(n);
        const Rgb2yToneParam& w = s.p.rgb2yCof;
        for (size_t p = 0; p < n; ++p) {
            // The fourth weight applies to the largest channel. For (0.8, 0.4, 0.2) the sum is 0.2
            // + 0.2 + 0.025 + 0.1 = 0.525.
            const float r = Ld(src[3 * p]), g = Ld(src[3 * p + 1]), bb = Ld(src[3 * p + 2]);
            ref[p] = H(std::clamp(((w.rp * r + w.gp * g) + w.bp * bb) + w.vp * std::fmax(std::fmax(r, g), bb), 0.0f,
                                  1.0f));
        }
        EXPECT_LE(MaxUlp(Read(l, n), ref), 1) << newPipe;
    }
}

TEST_F(FinishingTest, NoiseGainFollowsTheCpuRule)
{
    /* The kernel against the library's CPU noise gain on the same shot. */
    const int W = 14, Hh = 6;
    const size_t n = static_cast<size_t>(W) * Hh;
    const float w[3] = {0.298828f, 0.586914f, 0.114258f};
    for (int variant = 0; variant < 4; ++variant) {
        Shot s;
        SetUpShot(s, W, Hh, W);
        s.p.noiseBackOff = 0;
        if (variant == 1) {
            s.mask.bodyWidth = 0; /* no body mask: the stand-in byte */
        }
        if (variant == 2) {
            s.mask.skinMaskValid = 0;
        }
        if (variant == 3) {
            /* minGain 9 above min(maxGain x gain, 10) = 2: the bounds swap. */
            s.p.minGain = 9.0f;
            s.p.maxGain = 0.5f;
        }
        std::vector<half> rgb = RandomHalves(3 * n, 0.0f, 0.5f, 41 + variant);
        std::vector<half> gray = RandomHalves(n, 0.0f, 1.0f, 44 + variant);
        std::vector<half> noise = RandomHalves(n, 0.5f, 3.0f, 47 + variant);
        /* Pixels whose gain x luma is +0, -0 or negative, with a gray above,
         * at and below 0: the CPU rule divides and clamps the quotient. */
        const float lumas[][3] = {{0.0f, 0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f}, {-0.25f, -0.5f, -0.125f}};
        const float grays[] = {0.5f, 0.0f, -0.25f};
        size_t edge = 0;
        // Three lumas times three grays fill pixels 0 to 8; the other 75 pixels keep their random
        // values.
        for (const auto& l : lumas) {
            for (float g : grays) {
                for (int c = 0; c < 3; ++c) {
                    rgb[3 * edge + c] = H(l[c]);
                }
                gray[edge++] = H(g);
            }
        }
        half* rp = host_.Copy(rgb);
        half* gp = host_.Copy(gray);
        half* np = host_.Copy(noise);
        s.nb.noiseMap = np;
        // Far too small for a real image: the call must update the noise map without producing
        // output here, and the two end values are checked for that.
        uint16_t out[4] = {1, 2, 3, 4};
        ASSERT_EQ(ApplyNoiseGainGPU(s.p, rp, gp, out, w[0], w[1], w[2]), QX_SUCCESS);
        EXPECT_EQ(out[0], 1);
        EXPECT_EQ(out[3], 4);

        std::vector<half> cpuMap = noise;
        std::vector<half> cpuRgb = rgb;
        std::vector<half> cpuGray = gray;
        // Redirects the CPU run to its own copy of the map. Without this it would apply the gain a
        // second time to the device result in np.
        s.nb.noiseMap = cpuMap.data();
        ApplyNoiseGain(s.p, cpuRgb.data(), cpuGray.data(), nullptr);
        const std::vector<half> gpuMap = Read(np, n);
        for (size_t p = 0; p < edge; ++p) {
            // Comparing as float makes +0 and -0 equal, while other differences on these edge
            // pixels fail without a tolerance.
            EXPECT_EQ(static_cast<float>(gpuMap[p]), static_cast<float>(cpuMap[p]))
                << "variant " << variant << ", edge pixel " << p;
        }
        size_t where = 0;
        EXPECT_LE(MaxUlp(gpuMap, cpuMap, &where), 1) << variant << " at " << where;
    }
}

TEST_F(FinishingTest, NoiseGainOffLeavesTheMapAlone)
{
    Shot s;
    SetUpShot(s, 8, 2, 8);
    std::vector<half> noise = RandomHalves(16, 0.5f, 3.0f, 50);
    half* np = host_.Copy(noise);
    s.nb.noiseMap = np;
    s.p.noiseBackOff = 1;
    // np also serves as rgb and gray although it holds 16 values and an 8 x 2 rgb image needs 48,
    // so the call has to return before it reads them.
    EXPECT_EQ(ApplyNoiseGainGPU(s.p, np, np, nullptr, 0.3f, 0.6f, 0.1f), QX_SUCCESS);
    s.p.noiseBackOff = 0;
    // With noiseBackOff cleared, enable alone must stop the work. The value 2 shows that it takes
    // exactly 1, not just non-zero.
    s.nb.enable = 2;
    EXPECT_EQ(ApplyNoiseGainGPU(s.p, np, np, nullptr, 0.3f, 0.6f, 0.1f), QX_SUCCESS);
    EXPECT_EQ(Read(np, 16), noise);
}

class FinishingNoInstanceTest : public netops::NetOpsNoInstanceTest {};

TEST_F(FinishingNoInstanceTest, EveryOperatorNeedsTheInstance)
{
    Shot s;
    SetUpShot(s, 8, 2, 8);
    half* p = host_.Halves(64);
    uint16_t out[48];
    EXPECT_EQ(CalcNet1OnlyResultOpt(s.p, p, p, out), QX_ERR_GPU);
    EXPECT_TRUE(Message("finishing_ops.cpp", "CalcNet1OnlyResultOpt", "GetOpenCLHandle fail."));
    EXPECT_EQ(CalcInRgbGammaYOpt(s.p, p, p, p, 2, 8), QX_ERR_GPU);
    // Noise has to be on here, since a switched-off call returns success without work and would
    // not report the absent instance.
    s.p.noiseBackOff = 0;
    s.nb.noiseMap = p;
    EXPECT_EQ(ApplyNoiseGainGPU(s.p, p, p, out, 0.3f, 0.6f, 0.1f), QX_ERR_GPU);
    EXPECT_TRUE(Message("finishing_ops.cpp", "ApplyNoiseGainGPU", "GetOpenCLHandle fail."));
    ZVMat m(p, 1, 2, 8, 8, MAT_F16);
    EXPECT_EQ(ConvertYuv2RgbOpt(m, m, m, 16383.0f), QX_ERR_GPU);
}

}  // namespace
