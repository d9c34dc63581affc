/* The shot's kernels that work in vector lanes give exactly, bit for bit
 * (zeros of either sign counting as one), the values of their per-pixel
 * definitions below, evaluated in the kernels' order in single precision:
 * on odd widths (a row's last pixels outside the lanes), NaN inputs (read as
 * 0) and values outside 0 to 1. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/halide/buffer.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/ops/guide_tone_halide_ops.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net2_input_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/status.h"

namespace {

using netops::RandomHalves;
using netops::Read;
using netref::H;

/* A half as read by the kernels: a NaN is 0. */
float L(half h)
{
    const float v = static_cast<float>(h);
    // A NaN is the one value that differs from itself, so the comparison fails for it alone and
    // infinities pass through unchanged.
    return v == v ? v : 0.0f;
}

// The lower bound comes first, and fmax returns its other argument for a NaN, so a NaN would end
// as 0: -0.2 gives 0, 0.4 stays, 1.2 gives 1.
float Clamp01(float v)
{
    return std::fmin(std::fmax(v, 0.0f), 1.0f);
}

uint16_t Rte(float v)
{
    const float r = std::nearbyint(v);
    return static_cast<uint16_t>(r < 0.0f ? 0.0f : (r > 65535.0f ? 65535.0f : r));
}

/* Pixels of RGB in [-0.2, 1.2] with a NaN now and then. */
std::vector<half> Image(size_t values, unsigned seed)
{
    std::vector<half> v = RandomHalves(values, -0.2f, 1.2f, seed);
    // The step of 97 is no multiple of 3, so successive NaNs move through the channels of an RGB
    // image: indices 5, 102 and 199 are channels 2, 0 and 1. Starting at 5 puts one NaN even in
    // the smallest plane, 3x3 with 9 values.
    for (size_t i = 5; i < v.size(); i += 97) {
        v[i] = std::numeric_limits<half>::quiet_NaN();
    }
    return v;
}

// The size check comes first because the loop indexes both vectors by the length of got. A failed
// ASSERT returns from this helper alone, so the calling test reports the first wrong value of a
// buffer and goes on to its next case.
void ExpectSame(const std::vector<half>& got, const std::vector<half>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(netref::UlpDiff(got[i], want[i]), 0)
            << what << ": value " << i << " " << static_cast<float>(got[i]) << " != " << static_cast<float>(want[i]);
    }
}

// Integer outputs are compared by plain equality over the whole buffer, including the gap between
// a row's last pixel and the stride.
void ExpectSame(const std::vector<uint16_t>& got, const std::vector<uint16_t>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << what << ": value " << i;
    }
}

// Adds a 16-bit integer buffer to the fixture. The tests take host buffers from host_ and reach
// the queue through cl_, and they do not free the pointers they get.
class KernelExactTest : public netops::NetOpsTest {
protected:
    // Borrows storage for n halves, which have the same 16-bit size as uint16_t.
    uint16_t* U16(size_t n)
    {
        uint16_t* p = reinterpret_cast<uint16_t*>(host_.Halves(n));
        // Clearing gives the pixels between width and stride a known value. The expected vectors
        // are zero there too, so a kernel that writes a nonzero value into the gap fails the
        // comparison.
        std::memset(p, 0, n * sizeof(uint16_t));
        return p;
    }
};

struct Size {
    int W, H;
};
// Widths 37, 13 and 3 leave pixels over after groups of four, and 3 is narrower than one such
// group. The cases limited to multiples of 4 run on 8 and 64.
const Size kSizes[] = {{37, 5}, {8, 3}, {13, 2}, {64, 4}, {3, 3}};

std::string Name(const Size& s)
{
    return std::to_string(s.W) + "x" + std::to_string(s.H);
}

// The first half checks the weighted luma with and without its upper limit; the second checks the
// relight operator, which works in place on the grey plane.
TEST_F(KernelExactTest, LumaPlanesAndTheRelightLimit)
{
    unsigned seed = 1;
    for (const Size& s : kSizes) {
        const size_t n = static_cast<size_t>(s.W) * s.H;
        const std::vector<half> rgb = Image(3 * n, seed++);
        for (int newPipe : {0, 1}) {
            StTone2Param shot{};
            shot.UseNewPipe = static_cast<uint8_t>(newPipe);
            shot.rgb2yCof = {0.3f, 0.55f, 0.1f, 0.05f};
            half* in = host_.Copy(rgb);
            half* out = host_.Halves(n);
            ZVMat rgbMat(in, 3, s.H, s.W, s.W, MAT_F16);
            ZVMat lumaMat(out, 1, s.H, s.W, s.W, MAT_F16);
            // The same image is passed for both RGB arguments, so this case does not show which
            // one the operator reads. The gamma luma case further down uses two different images
            // for that.
            ASSERT_EQ(CalcRgb2YOpt(shot, rgbMat, rgbMat, lumaMat), QX_SUCCESS);
            std::vector<half> want(n);
            for (size_t p = 0; p < n; ++p) {
                const float r = L(rgb[3 * p]), g = L(rgb[3 * p + 1]), b = L(rgb[3 * p + 2]);
                const Rgb2yToneParam& k = shot.rgb2yCof;
                // The order of the sum is part of the expectation: products are added left to
                // right, with the weighted maximum of the channels last. Regrouping could change
                // the last bit and fail the exact comparison.
                const float y = std::fmax(k.rp * r + k.gp * g + k.bp * b + k.vp * std::fmax(std::fmax(r, g), b), 0.0f);
                // The lower bound of 0 holds for both pipes, the upper bound of 1 for the new one.
                // The weights add up to 1, so a grey pixel of 1.2 gives about 1.2 in the old pipe
                // and 1 in the new.
                want[p] = H(newPipe != 0 ? std::fmin(y, 1.0f) : y);
            }
            ExpectSame(Read(out, n), want, "luma " + Name(s) + " new pipe " + std::to_string(newPipe));
        }
        const std::vector<half> gray = Image(n, seed++);
        half* in = host_.Copy(rgb);
        half* g = host_.Copy(gray);
        ZVMat rgbMat(in, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat grayMat(g, 1, s.H, s.W, s.W, MAT_F16);
        if (s.W % 4 == 0) {
            // The grey matrix is both input and output. The result is read back from g, while the
            // expected values come from the vector gray, which still holds the input.
            ASSERT_EQ(RelightNet1Rgb2YOpt(rgbMat, grayMat, 1.7f), QX_SUCCESS);
            std::vector<half> want(n);
            for (size_t p = 0; p < n; ++p) {
                // The weights are 306, 601 and 117 over 1024. They are exact in binary and add up
                // to 1, so a grey pixel keeps its value up to rounding.
                const float y = (0.298828125f * L(rgb[3 * p]) + 0.5869140625f * L(rgb[3 * p + 1])) +
                                0.1142578125f * L(rgb[3 * p + 2]);
                // The scaled luma is a ceiling for the grey value. With y = 0.5 the ceiling is
                // 0.85: a grey of 0.9 drops to 0.85 and one of 0.2 stays.
                want[p] = H(Clamp01(std::fmin(L(gray[p]), 1.7f * y)));
            }
            ExpectSame(Read(g, n), want, "relight " + Name(s));
        }
    }
}

TEST_F(KernelExactTest, GuideAndHalfSizeMeans)
{
    unsigned seed = 20;
    for (const Size& s : kSizes) {
        if (s.W % 4 != 0) {
            continue;
        }
        const size_t n = static_cast<size_t>(s.W) * s.H;
        const std::vector<half> rgb = Image(3 * n, seed++);
        half* in = host_.Copy(rgb);
        half* out = host_.Halves(n);
        ZVMat rgbMat(in, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat guideMat(out, 1, s.H, s.W, s.W, MAT_F16);
        ASSERT_EQ(AlignLumaTargetOpt(&rgbMat, &guideMat, 1.3f, 0.8f), QX_SUCCESS);
        // The result may be read by the host after the queue has finished and the buffer's host
        // view has been invalidated, so this must come before Read.
        ASSERT_TRUE(cl_->FinishAndInvalidate(out)) << "the operator leaves the queue to its caller";
        std::vector<half> want(n);
        for (size_t p = 0; p < n; ++p) {
            const float y = (0.298828125f * L(rgb[3 * p]) + 0.5869140625f * L(rgb[3 * p + 1])) +
                            0.1142578125f * L(rgb[3 * p + 2]);
            // Two separate multiplications in this order, since a single factor of 1.04 could
            // round differently. A luma of 0.5 becomes 0.65 and then 0.52.
            want[p] = H(Clamp01((y * 1.3f) * 0.8f));
        }
        ExpectSame(Read(out, n), want, "guide " + Name(s));
    }
    // Both sides are even because an output pixel covers a 2x2 block of input. The output widths
    // are 37, 9, 11 and 8, so odd widths are covered on the output side.
    for (const Size& s : {Size{74, 6}, Size{18, 4}, Size{22, 8}, Size{16, 2}}) {
        const int W2 = s.W / 2, H2 = s.H / 2;
        const std::vector<half> rgb = Image(static_cast<size_t>(s.W) * s.H * 3, seed++);
        half* in = host_.Copy(rgb);
        half* out = host_.Halves(static_cast<size_t>(W2) * H2 * 3);
        ZVMat src(in, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat dst(out, 3, H2, W2, W2, MAT_F16);
        ASSERT_EQ(MeanDownSampleRGBOpt(&src, &dst), QX_SUCCESS);
        ASSERT_TRUE(cl_->FinishAndInvalidate(out));
        std::vector<half> want(static_cast<size_t>(W2) * H2 * 3);
        // Reads one channel through L, so a NaN enters the mean as 0 and still counts as one of
        // the four samples.
        auto at = [&](int y, int x, int c) { return L(rgb[3 * (static_cast<size_t>(y) * s.W + x) + c]); };
        for (int y = 0; y < H2; ++y) {
            for (int x = 0; x < W2; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Pairs within a row are added first, then the two rows. For 0.2 and 0.4 above
                    // 0.6 and 0.8 this is (0.6 + 1.4) * 0.25 = 0.5. Another grouping could round
                    // differently.
                    want[3 * (static_cast<size_t>(y) * W2 + x) + c] =
                        H(((at(2 * y, 2 * x, c) + at(2 * y, 2 * x + 1, c)) +
                           (at(2 * y + 1, 2 * x, c) + at(2 * y + 1, 2 * x + 1, c))) *
                          0.25f);
                }
            }
        }
        ExpectSame(Read(out, want.size()), want, "mean " + Name(s));
    }
}

// Runs four operators against one reference: a 3x3 or a 3x6 matrix, either alone or blended with a
// second 3x3 matrix, and with a plane of marks for bright pixels.
TEST_F(KernelExactTest, ColourCorrectionOfTheNetwork1Input)
{
    const float ccm[9] = {1.1f, -0.05f, -0.05f, -0.1f, 1.2f, -0.1f, 0.02f, -0.3f, 1.28f};
    // Three rows of six coefficients, one row per output channel: the three channels first, then
    // the roots of the products RG, GB and BR.
    const float hd[18] = {0.9f, 0.05f, 0.0f, 0.1f, -0.02f, 0.03f, 0.0f, 1.1f, -0.1f,
                          0.02f, 0.04f, -0.06f, 0.05f, -0.2f, 1.2f, -0.03f, 0.05f, 0.02f};
    // Each row adds up to 1, so this matrix leaves a grey pixel grey.
    const float desat[9] = {0.5f, 0.4f, 0.1f, 0.3f, 0.6f, 0.1f, 0.3f, 0.3f, 0.4f};
    unsigned seed = 40;
    for (const Size& s : kSizes) {
        // Input rows are three pixels longer than the image while the output rows are tight. An
        // operator that took the width for the input stride would read wrong pixels from the
        // second row on.
        const int S = s.W + 3;
        const std::vector<half> image = Image(static_cast<size_t>(S) * s.H * 3, seed++);
        const size_t n = static_cast<size_t>(s.W) * s.H;
        // Variants 1 and 3 use the 3x6 matrix, variants 2 and 3 blend.
        for (int variant = 0; variant < 4; ++variant) {
            for (unsigned mode : {2u, 4u}) {
                const bool hdOn = variant == 1 || variant == 3;
                const bool blend = variant >= 2;
                // The operators without blending take no mode, so a second pass would repeat the
                // first. This leaves six runs for each size.
                if (!blend && mode == 4u) {
                    continue;
                }
                half* in = host_.Copy(image);
                half* out = host_.Halves(3 * n);
                half* marks = host_.Halves(n);
                ZVMat inMat(in, 3, s.H, s.W, S, MAT_F16);
                ZVMat outMat(out, 3, s.H, s.W, s.W, MAT_F16);
                ZVMat marksMat(marks, 1, s.H, s.W, s.W, MAT_F16);
                // The operators get copies, while the reference below reads the constant
                // originals, so a change made through the arguments could not leak into the
                // expected values.
                float c9[9], c18[18], d9[9];
                std::memcpy(c9, ccm, sizeof(c9));
                std::memcpy(c18, hd, sizeof(c18));
                std::memcpy(d9, desat, sizeof(d9));
                int ret;
                if (variant == 0) {
                    ret = PrepareQuilex2Net1InputOpt(inMat, outMat, marksMat, c9, true, 1.5f, 0.9f, s.W, s.H, S);
                } else if (variant == 1) {
                    ret = PrepareQuilex2Net1InputHdCcmOpt(inMat, outMat, marksMat, c18, true, 1.5f, 0.9f, s.W, s.H, S);
                } else if (variant == 2) {
                    ret = PrepareQuilex2Net1InputCcmBlendingOpt(inMat, outMat, marksMat, c9, d9, 0.6f, mode, true, 1.5f,
                                                                0.9f, s.W, s.H, S);
                } else {
                    ret = PrepareQuilex2Net1InputHdCcmBlendingOpt(inMat, outMat, marksMat, c18, d9, 0.6f, mode, true,
                                                                  1.5f, 0.9f, s.W, s.H, S);
                }
                ASSERT_EQ(ret, QX_SUCCESS);
                // Both outputs are invalidated after the queue has finished, before the host reads
                // either of them.
                ASSERT_TRUE(cl_->Finish() && cl_->Invalidate(outMat, marksMat));
                std::vector<half> want(3 * n), wantMarks(n);
                for (int y = 0; y < s.H; ++y) {
                    for (int x = 0; x < s.W; ++x) {
                        const size_t si = 3 * (static_cast<size_t>(y) * S + x);
                        const float v[3] = {L(image[si]), L(image[si + 1]), L(image[si + 2])};
                        float c[3];
                        if (hdOn) {
                            // Negative channels are cut to 0 under the roots alone; the linear
                            // terms keep their sign. Without the cut, one negative factor would
                            // give a NaN and two would give a positive root. For (0.25, 1, -0.1)
                            // the roots are 0.5, 0 and 0.
                            const float r = std::fmax(v[0], 0.0f), g = std::fmax(v[1], 0.0f), b = std::fmax(v[2], 0.0f);
                            const float t[6] = {v[0], v[1], v[2], std::sqrt(r * g), std::sqrt(g * b), std::sqrt(b * r)};
                            for (int o = 0; o < 3; ++o) {
                                float acc = 0.0f;
                                for (int k = 0; k < 6; ++k) {
                                    acc = acc + hd[6 * o + k] * t[k];
                                }
                                c[o] = acc;
                            }
                        } else {
                            for (int o = 0; o < 3; ++o) {
                                c[o] = (ccm[3 * o] * v[0] + ccm[3 * o + 1] * v[1]) + ccm[3 * o + 2] * v[2];
                            }
                        }
                        if (blend) {
                            float w = Clamp01(0.6f);
                            if (mode == 4u) {
                                const float mx = std::fmax(std::fmax(v[0], v[1]), v[2]);
                                const float mn = std::fmin(std::fmin(v[0], v[1]), v[2]);
                                // Mode 4 scales the weight by the pixel's saturation: (0.8, 0.4,
                                // 0.2) has 0.6 / 0.8 = 0.75, so 0.6 becomes 0.45. The test on mx
                                // avoids dividing by 0 and leaves such pixels unblended. A
                                // negative minimum takes the ratio above 1, and the weight is not
                                // clamped again.
                                w = mx > 0.0f ? w * ((mx - mn) / mx) : 0.0f;
                            }
                            for (int o = 0; o < 3; ++o) {
                                // The second matrix is applied to the input pixel, not to the
                                // colour already corrected in c.
                                const float d = (desat[3 * o] * v[0] + desat[3 * o + 1] * v[1]) + desat[3 * o + 2] * v[2];
                                c[o] = (1.0f - w) * c[o] + w * d;
                            }
                        }
                        const size_t p = static_cast<size_t>(y) * s.W + x;
                        for (int o = 0; o < 3; ++o) {
                            // There is no upper bound here, so values above 1 reach the output.
                            // The cut comes before the mark is worked out, which therefore sees
                            // the bounded channels.
                            c[o] = std::fmax(c[o], 0.0f);
                            want[3 * p + o] = H(c[o]);
                        }
                        // The mark uses the single precision values, before they are rounded to
                        // halves. A maximum of 0.7 gives 1.05, above 0.9, and is marked 1; 0.5
                        // gives 0.75 and is marked 0. Equality does not mark.
                        wantMarks[p] = H(std::fmax(std::fmax(c[0], c[1]), c[2]) * 1.5f > 0.9f ? 1.0f : 0.0f);
                    }
                }
                const std::string what = "variant " + std::to_string(variant) + " mode " + std::to_string(mode) + " " +
                                         Name(s);
                ExpectSame(Read(out, 3 * n), want, "colour " + what);
                ExpectSame(Read(marks, n), wantMarks, "marks " + what);
            }
        }
    }
}

// Four independent blocks share the RGB image and the plane of one size. The operators get fresh
// copies, so no block depends on what an earlier one wrote.
TEST_F(KernelExactTest, Network2InputAndTheFinishes)
{
    unsigned seed = 60;
    for (const Size& s : kSizes) {
        const size_t n = static_cast<size_t>(s.W) * s.H;
        const std::vector<half> rgb = Image(3 * n, seed++);
        const std::vector<half> plane = Image(n, seed++);
        {
            half* in = host_.Copy(rgb);
            half* pl = host_.Copy(plane);
            half* out = host_.Halves(3 * n);
            ZVMat inMat(in, 3, s.H, s.W, s.W, MAT_F16);
            ZVMat plMat(pl, 1, s.H, s.W, s.W, MAT_F16);
            ZVMat outMat(out, 3, s.H, s.W, s.W, MAT_F16);
            ASSERT_EQ(CalcToneNet2InputRgb(inMat, plMat, outMat), QX_SUCCESS);
            std::vector<half> want(3 * n);
            for (size_t p = 0; p < n; ++p) {
                const float c[3] = {L(rgb[3 * p]), L(rgb[3 * p + 1]), L(rgb[3 * p + 2])};
                const float yin = (0.298828125f * c[0] + 0.5869140625f * c[1]) + 0.1142578125f * c[2];
                const float luma = L(plane[p]);
                for (int k = 0; k < 3; ++k) {
                    // Multiplies by the reciprocal instead of dividing, because the two can differ
                    // in the last bit. A grey pixel has a ratio near 1 and so yields luma in all
                    // channels. At or below 0.0001 the ratio is dropped and luma is used directly,
                    // which also keeps zero and negative yin out of the division.
                    const float v = yin > 0.0001f ? std::sqrt(std::fmax(c[k], 0.0f) * (1.0f / yin)) * luma : luma;
                    want[3 * p + k] = H(Clamp01(v));
                }
            }
            ExpectSame(Read(out, 3 * n), want, "network-2 input " + Name(s));
        }
        {
            /* YUV to 14 bits, rows of the output S pixels apart. */
            const int S = s.W + 2;
            // The chroma is signed and holds no NaN; the NaNs of this case come from the luma
            // plane.
            const std::vector<half> uv = RandomHalves(2 * n, -0.5f, 0.5f, seed++);
            half* yp = host_.Copy(plane);
            half* cp = host_.Copy(uv);
            uint16_t* out = U16(static_cast<size_t>(S) * s.H * 3);
            ZVMat yMat(yp, 1, s.H, s.W, s.W, MAT_F16);
            ZVMat cMat(cp, 2, s.H, s.W, s.W, MAT_F16);
            ZVMat oMat(out, 3, s.H, s.W, S, MAT_U16);
            ASSERT_EQ(ConvertYuv2RgbOpt(yMat, cMat, oMat, 16383.0f), QX_SUCCESS);
            std::vector<uint16_t> want(static_cast<size_t>(S) * s.H * 3, 0);
            for (int y = 0; y < s.H; ++y) {
                for (int x = 0; x < s.W; ++x) {
                    const size_t p = static_cast<size_t>(y) * s.W + x;
                    const float Y = L(plane[p]), U = L(uv[2 * p]), V = L(uv[2 * p + 1]);
                    const float c[3] = {Y + 1.402f * V, (Y - 0.344136f * U) - 0.714136f * V, Y + 1.772f * U};
                    for (int k = 0; k < 3; ++k) {
                        // Clamping before scaling keeps the result within 0 to 16383. With Y =
                        // 0.5, U = 0 and V = 0.25, the first channel is 0.8505, which scales to
                        // 13933.74 and rounds to 13934.
                        want[3 * (static_cast<size_t>(y) * S + x) + k] = Rte(Clamp01(c[k]) * 16383.0f);
                    }
                }
            }
            ExpectSame(std::vector<uint16_t>(out, out + want.size()), want, "YUV " + Name(s));
        }
        {
            /* The network-1 finish: the luma of rgb, the gain bounds, the
             * output scale max18 * k. */
            const int S = s.W + 1;
            StTone2Param shot{};
            shot.fullWidth = s.W;
            shot.fullHeight = s.H;
            // The operator takes bare pointers, so the geometry travels in shot. This stride
            // belongs to the output; both inputs are tightly packed.
            shot.fullStride = S;
            shot.gain = 4.0f;
            shot.minGain = 1.0f;
            shot.maxGain = 8.0f;
            shot.noiseBackOff = 1;
            const std::vector<half> gray = RandomHalves(n, 0.0f, 1.0f, seed++);
            half* rp = host_.Copy(rgb);
            half* gp = host_.Copy(gray);
            uint16_t* out = U16(static_cast<size_t>(S) * s.H * 3);
            ASSERT_EQ(CalcNet1OnlyResultOpt(shot, rp, gp, out), QX_SUCCESS);
            std::vector<uint16_t> want(static_cast<size_t>(S) * s.H * 3, 0);
            // With these settings the bounds are 0.0625 and 4 * 8 * 0.0625 = 2.
            const float lo = shot.minGain * 0.0625f, hi = shot.gain * shot.maxGain * 0.0625f;
            for (int y = 0; y < s.H; ++y) {
                for (int x = 0; x < s.W; ++x) {
                    const size_t p = static_cast<size_t>(y) * s.W + x;
                    const float r = L(rgb[3 * p]), g = L(rgb[3 * p + 1]), b = L(rgb[3 * p + 2]);
                    const float Y = (0.298828125f * r + 0.5869140625f * g) + 0.1142578125f * b;
                    // The floor of 1e-5 keeps black and negative lumas from dividing by zero or
                    // turning the gain negative. For a grey of 0.5 and Y = 1 the quotient is about
                    // 0.031, which the lower bound raises to 0.0625. With Y = 0.25 it is about
                    // 0.125 and stays.
                    const float k =
                        std::fmin(std::fmax((L(gray[p]) * 16383.0f) / (std::fmax(Y, 1e-5f) * 262143.0f), lo), hi);
                    const float scale = 262143.0f * k;
                    const float c[3] = {r, g, b};
                    for (int ch = 0; ch < 3; ++ch) {
                        // Negative channels are cut before scaling and the cap comes after it, so
                        // a channel that the gain pushes past the range saturates at 16383.
                        want[3 * (static_cast<size_t>(y) * S + x) + ch] =
                            Rte(std::fmin(std::fmax(c[ch], 0.0f) * scale, 16383.0f));
                    }
                }
            }
            ExpectSame(std::vector<uint16_t>(out, out + want.size()), want, "network-1 finish " + Name(s));
        }
        {
            /* The gamma-corrected luma, from either image. */
            const std::vector<half> gammaRgb = Image(3 * n, seed++);
            for (int newPipe : {0, 1}) {
                StTone2Param shot{};
                shot.UseNewPipe = static_cast<uint8_t>(newPipe);
                shot.rgb2yCof = {0.3f, 0.55f, 0.1f, 0.05f};
                half* a = host_.Copy(rgb);
                half* b = host_.Copy(gammaRgb);
                half* l = host_.Halves(n);
                // The height comes before the width in this call.
                ASSERT_EQ(CalcInRgbGammaYOpt(shot, a, b, l, s.H, s.W), QX_SUCCESS);
                // The two images differ, so reading the wrong one for the chosen pipe shows up as
                // a mismatch.
                const std::vector<half>& src = newPipe == 1 ? gammaRgb : rgb;
                std::vector<half> want(n);
                for (size_t p = 0; p < n; ++p) {
                    const float r = L(src[3 * p]), g = L(src[3 * p + 1]), bl = L(src[3 * p + 2]);
                    const Rgb2yToneParam& k = shot.rgb2yCof;
                    // Both pipes are clamped at both ends here, unlike the plain luma of the first
                    // test, where the old pipe has no upper limit.
                    want[p] = H(Clamp01(((k.rp * r + k.gp * g) + k.bp * bl) + k.vp * std::fmax(std::fmax(r, g), bl)));
                }
                ExpectSame(Read(l, n), want, "gamma luma " + Name(s) + " new pipe " + std::to_string(newPipe));
            }
        }
    }
}

// Checks the guide as a chain: a 3x4 colour matrix, a curve of 16 pieces per channel, and a
// weighted sum of the three results plus an offset.
TEST_F(KernelExactTest, Network2Guide)
{
    Halide::Runtime::UserContext ctx;
    ctx.cl_context = cl_->GetContext();
    ctx.cl_queue = cl_->GetQueueGPU();
    ctx.cl_program = cl_->GetProgram();
    StTone2ColorInnerCfgParams colour{};
    // One noise vector feeds all parameters from separate ranges: the matrix from 0, the shifts
    // from 12, the slopes from 60 and the mix from 100.
    const std::vector<float> noise = quilex::test::RandomPlane<float>(112, -0.3f, 0.3f, 7);
    for (int i = 0; i < 12; ++i) {
        // Indices 0, 5 and 10 are the diagonal of three rows of four, so this is an identity with
        // noise; the fourth entry of a row is an offset.
        colour.ccm[i] = (i % 5 == 0 ? 1.0f : 0.0f) + noise[i];
    }
    for (int i = 0; i < 48; ++i) {
        colour.shift[i] = static_cast<float>(i % 16) / 16.0f + noise[12 + i] * 0.1f;
        // The modulo and the division run left to right, so i = 47 reads index 60 + 23 = 83 and
        // neighbouring slopes come in equal pairs. Some slopes can be negative, which lets the
        // curve fall as well as rise.
        colour.slopes[i] = 0.1f + noise[60 + i % 48 / 2];
    }
    for (int i = 0; i < 4; ++i) {
        colour.mix[i] = 0.3f + noise[100 + i];
    }
    // Rounds a parameter to half precision and back, because the expected values use the
    // coefficients at that precision. Using the original floats would change the low bits of the
    // result.
    auto r = [](float v) { return static_cast<float>(H(v)); };
    unsigned seed = 80;
    for (const Size& s : {Size{64, 2}, Size{200, 5}, Size{72, 3}}) {
        const size_t n = static_cast<size_t>(s.W) * s.H;
        StTone2Param shot{};
        shot.fullWidth = s.W;
        shot.fullHeight = s.H;
        const std::vector<half> rgb = Image(3 * n, seed++);
        half* in = host_.Copy(rgb);
        half* out = host_.Halves(n);
        ZVMat rgbMat(in, 3, s.H, s.W, s.W, MAT_F16);
        ZVMat guideMat(out, 1, s.H, s.W, s.W, MAT_F16);
        ASSERT_EQ(TONE2GuideGenerateHalide(&ctx, shot, rgbMat, guideMat, &colour), QX_SUCCESS);
        std::vector<half> want(n);
        for (size_t p = 0; p < n; ++p) {
            const float c3[3] = {L(rgb[3 * p]), L(rgb[3 * p + 1]), L(rgb[3 * p + 2])};
            float curve[3];
            for (int ch = 0; ch < 3; ++ch) {
                const float v = r(colour.ccm[4 * ch]) * c3[0] + r(colour.ccm[4 * ch + 1]) * c3[1] +
                                r(colour.ccm[4 * ch + 2]) * c3[2] + r(colour.ccm[4 * ch + 3]);
                float acc = 0.0f;
                for (int k = 0; k < 16; ++k) {
                    // A piece adds nothing until v passes its shift and then grows with its slope,
                    // so the curve at v is the sum of the pieces already passed. The terms are
                    // added in index order to match the rounding.
                    acc = acc + r(colour.slopes[16 * ch + k]) * std::fmax(v - r(colour.shift[16 * ch + k]), 0.0f);
                }
                curve[ch] = acc;
            }
            // The fourth mix value is a plain offset, added last, and the clamp applies once to
            // the finished sum; the curves themselves are not bounded.
            want[p] = H(Clamp01(r(colour.mix[0]) * curve[0] + r(colour.mix[1]) * curve[1] +
                                r(colour.mix[2]) * curve[2] + r(colour.mix[3])));
        }
        ExpectSame(Read(out, n), want, "network-2 guide " + Name(s));
    }
}

}  // namespace
