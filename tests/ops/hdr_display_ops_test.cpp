/* The HDR-display operators on the OpenCL device against plain CPU
 * references of the kernels' contracts (kernels/hdr_display.cl). The program
 * is built with relaxed maths, so float results are compared within one
 * rounding step of their output type. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/log_match.h"
#include "ops/plane_test.h"
#include "quilex/imgproc/resize.h"
#include "quilex/ops/hdr_display_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

using quilex::test::RandomPlane;

// The source file name that the log checks below expect in a message, next to the function and the
// text.
const char kFile[] = "hdr_display_ops.cpp";

// ExpectWeights fills these from f6 to f10 of a shot, and w5 from f1, the threshold that the layer
// uses too. w0 and w5 are divisors in RefWeight and must not be 0.
struct WeightArgs {
    float w0, w1, w2, w3, w4, w5;
};

/* The weight map value at (x, y); ring: 0 none (lite), 1 outwards, 2 inwards. */
float RefWeight(int x, int y, int w, int h, const WeightArgs& a, const HdrDisplayWeightMapParams& p, int ring)
{
    // Samples at the pixel centre and moves the origin to the middle of the map, so u and v lie
    // between -0.5 and 0.5 whatever the map's size.
    float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w) - 0.5f;
    float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h) - 0.5f;
    // r is 0 in the centre, close to 1 at the middle of an edge and close to 2 in a corner. Both
    // axes are normalised on their own, so lines of equal r are ellipses on a map that is not
    // square.
    float r = 4.0f * (u * u + v * v);
    // The base falls from the centre outwards and reaches 0 at r = w4. With a shot's defaults the
    // centre gives 1.1 / 1.2 = 0.917, so lite is about 0.3 + 0.6 * 0.917 = 0.85, below the cap w3
    // of 0.95.
    float base = std::clamp((a.w4 - r) / a.w0, 0.0f, 1.0f);
    float lite = std::min(std::max(a.w1 + (a.w2 - a.w1) * base, 0.0f), a.w3);
    if (ring == 0) {
        return lite;
    }
    // Both rings start at r = p1 and grow over a distance of w5 until they are full, the outward
    // one for larger r and the inward one for smaller r. The ring is added to the lite weight,
    // scaled by p2, and the sum is held between p3 and p4.
    float rg = std::clamp(ring == 1 ? (r - p.p1) / a.w5 : (p.p1 - r) / a.w5, 0.0f, 1.0f);
    return std::min(std::max(lite + p.p2 * rg, p.p3), p.p4);
}

// Reads a half as the kernels are expected to: a full exponent with a non-zero mantissa is a NaN
// and becomes 0, while infinities pass through unchanged.
float HalfNoNan(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return ((b & 0x7C00) == 0x7C00 && (b & 0x3FF) != 0) ? 0.0f : static_cast<float>(h);
}

class HdrDisplayOpsTest : public quilex::test::PlaneTest {};

/* One shot of RunHighDisplayOpt with its inputs and references. */
struct Shot {
    // Width, height and stride of the full-size planes, in pixels; rgb has three halves per pixel.
    // The stride exceeds the width by default, so tests of the half-gray branch, which reads its
    // planes packed at fw, set fs to fw.
    int fw = 96, fh = 64, fs = 100;
    // Size of the layer and of the weight map. The stride hs applies to the layer alone; the
    // weight map is packed at hw.
    int hw = 30, hh = 20, hs = 32;
    // f1 is both the threshold and the length of the ramp (e - f1) / f1: with 0.6 the ramp is 0 up
    // to e = 0.6, 0.5 at 0.9 and 1 from 1.2 on.
    float f1 = 0.6f, f2 = 0.05f, f3 = 0.0f, f4 = 1.0f, f5 = 1.5f;
    float f6 = 1.2f, f7 = 0.3f, f8 = 0.9f, f9 = 0.95f, f10 = 1.1f, f11 = 16383.0f;
    // These decide whether the HDR branch updates the counter: the tests expect it to count with 3
    // and 1, and to leave the counter alone with 1 and 1.
    int m1 = 3, m2 = 1;
    // 1 selects the half gray plane; the tests use 0 and 2 for the 16-bit one.
    int drcType = 1;
    // Different values select the HDR branch, whose weight map has a ring; equal values select the
    // lite map without one.
    int dark = 10, lite = 12;
    HdrDisplayWeightMapParams params{0.5f, 0.8f, 0.2f, 0.1f, 1.0f};
    std::vector<half> rgb, gray;
    std::vector<uint16_t> gray16;
};

// Builds a repeatable shot from a seed. The planes are sized for the default stride of 100. A test
// that lowers fs to 96 reads the same values at a shorter row pitch, and RefLayer indexes with
// that pitch too, so both sides still see the same pixels.
Shot MakeShot(unsigned seed)
{
    Shot s;
    const size_t n = static_cast<size_t>(s.fh) * s.fs;
    std::vector<float> c = RandomPlane<float>(n * 3, 0.0f, 1.5f, seed);
    std::vector<float> g = RandomPlane<float>(n, 0.0f, 1.5f, seed + 1);
    s.rgb.resize(n * 3);
    s.gray.resize(n);
    for (size_t i = 0; i < n * 3; ++i) {
        s.rgb[i] = static_cast<half>(c[i]);
    }
    for (size_t i = 0; i < n; ++i) {
        s.gray[i] = static_cast<half>(g[i]);
    }
    // 16383 is also the default f11, so dividing by it brings this gray into [0, 1].
    s.gray16 = RandomPlane<uint16_t>(n, 0, 16383, seed + 2);
    /* A few not-a-number halves, which read as 0. */
    const uint16_t nanBits = 0x7D55;
    // 97 leaves a remainder of 1 when divided by 3, so the affected channel moves on each time:
    // channel 0 at pixel 0, 1 at pixel 97, 2 at pixel 194. The gray value of the same pixel is
    // replaced as well.
    for (size_t i = 0; i < n; i += 97) {
        std::memcpy(&s.rgb[i * 3 + i % 3], &nanBits, 2);
        std::memcpy(&s.gray[i], &nanBits, 2);
    }
    return s;
}

/* Reference layer of a shot given the (device) weight map. */
std::vector<int> RefLayer(const Shot& s, const std::vector<float>& weight)
{
    // The reference takes the weights that the device produced, so a rounding difference in the
    // weight map, which ExpectWeights judges, is not counted a second time as an error of the
    // layer.
    std::vector<int> out(static_cast<size_t>(s.hh) * s.hw);
    // The half-gray branch steps its rows by the width and ignores the stride; the 16-bit branch
    // uses the stride.
    const int stride = s.drcType == 1 ? s.fw : s.fs;
    const float sx = static_cast<float>(s.fw) / static_cast<float>(s.hw);
    const float sy = static_cast<float>(s.fh) / static_cast<float>(s.hh);
    for (int y = 0; y < s.hh; ++y) {
        for (int x = 0; x < s.hw; ++x) {
            // Takes the full-size pixel under the centre of the layer pixel, without filtering.
            // With 96 / 30 = 3.2, x = 0 reads column 1 (1.6 cut down) and x = 29 reads column 94;
            // the minimum guards the last column against rounding.
            int px = std::min(static_cast<int>((static_cast<float>(x) + 0.5f) * sx), s.fw - 1);
            int py = std::min(static_cast<int>((static_cast<float>(y) + 0.5f) * sy), s.fh - 1);
            size_t i = static_cast<size_t>(py) * stride + px;
            float m = std::max({HalfNoNan(s.rgb[i * 3]), HalfNoNan(s.rgb[i * 3 + 1]), HalfNoNan(s.rgb[i * 3 + 2])});
            float w = weight[static_cast<size_t>(y) * s.hw + x];
            float v;
            if (s.drcType == 1) {
                // The brightest of the three channels and the gray value drives the ramp, so one
                // bright channel is enough to pass the threshold.
                float e = std::max(m, HalfNoNan(s.gray[i]));
                float t = std::clamp((e - s.f1) / s.f1, 0.0f, 1.0f);
                v = std::min(std::max((s.f2 * t + s.f3) * w, s.f4), s.f5);
            } else {
                float e = std::max(m, static_cast<float>(s.gray16[i]) / s.f11);
                float t = std::clamp((e - s.f1) / s.f1, 0.0f, 1.0f);
                // Unlike the half-gray formula, this one has no offset f3 and no floor f4, so
                // pixels at or below the threshold give 0. With t = 1 and a weight of 0.85 the
                // value is 0.0425, which is stored as 11.
                v = std::min(t * s.f2 * w, s.f5);
            }
            // f5 may let v exceed 1, so the byte range is enforced after scaling: 1.5 would be
            // 382.5 and is stored as 255.
            out[static_cast<size_t>(y) * s.hw + x] = static_cast<int>(std::clamp(std::nearbyint(v * 255.0f), 0.0f, 255.0f));
        }
    }
    return out;
}

class HdrRunTest : public HdrDisplayOpsTest {
protected:
    /* Runs the shot; the half gray plane only for drcType 1, the 16-bit one
     * only otherwise (the other is passed as null). */
    int Run(Shot& s, int& counter, std::vector<float>* weightOut = nullptr, std::vector<uint8_t>* layerOut = nullptr)
    {
        const size_t n = static_cast<size_t>(s.fh) * s.fs;
        /* The half-gray layer takes positions: its planes may lie inside
         * their buffers. */
        half* rgb = NewPlane(n * 3, s.rgb, s.drcType == 1 ? 2 : 0);
        half* gray = s.drcType == 1 ? NewPlane(n, s.gray, 10) : nullptr;
        uint16_t* g16 = s.drcType == 1 ? nullptr : NewPlane(n, s.gray16);
        half* weight = NewPlane<half>(static_cast<size_t>(s.hw) * s.hh);
        // The layer is ordinary host memory, while the weight map comes from NewPlane;
        // FailurePaths shows that a weight map in host memory is refused. The fill value covers
        // the padding columns between hw and hs too.
        std::vector<uint8_t> layer(static_cast<size_t>(s.hh) * s.hs, 0xEE);
        int ret = RunHighDisplayOpt(rgb, gray, g16, weight, layer.data(), s.fw, s.fh, s.fs, s.hw, s.hh, s.hs, s.f1,
                                    s.m1, s.m2, s.f2, s.f3, s.f4, s.f5, counter, s.drcType, s.f6, s.f7, s.f8, s.f9,
                                    s.f10, s.dark, s.lite, s.f11, s.params);
        if (weightOut != nullptr) {
            weightOut->assign(static_cast<size_t>(s.hw) * s.hh, 0.0f);
            for (size_t i = 0; i < weightOut->size(); ++i) {
                (*weightOut)[i] = static_cast<float>(weight[i]);
            }
        }
        if (layerOut != nullptr) {
            *layerOut = layer;
        }
        return ret;
    }
};

void ExpectWeights(const Shot& s, const std::vector<float>& got, int ring)
{
    const WeightArgs a{s.f6, s.f7, s.f8, s.f9, s.f10, s.f1};
    for (int y = 0; y < s.hh; ++y) {
        for (int x = 0; x < s.hw; ++x) {
            // The expected weight is rounded to a half first, as the map stores halves.
            // Neighbouring halves differ by at most 1/1024 of their value in the normal range,
            // which gives the relative part of the tolerance; the absolute part covers weights
            // near 0.
            float e = static_cast<float>(static_cast<half>(RefWeight(x, y, s.hw, s.hh, a, s.params, ring)));
            ASSERT_NEAR(got[static_cast<size_t>(y) * s.hw + x], e, std::fabs(e) / 1024.0f + 1e-3f)
                << "ring " << ring << " at " << x << "," << y;
        }
    }
}

void ExpectLayer(const Shot& s, const std::vector<float>& weight, const std::vector<uint8_t>& layer)
{
    std::vector<int> ref = RefLayer(s, weight);
    for (int y = 0; y < s.hh; ++y) {
        for (int x = 0; x < s.hw; ++x) {
            // The layer is indexed with its stride, the reference is packed. One level of
            // difference is allowed because relaxed maths can tip a value over a rounding border.
            ASSERT_LE(std::abs(layer[static_cast<size_t>(y) * s.hs + x] - ref[static_cast<size_t>(y) * s.hw + x]), 1)
                << x << "," << y;
        }
    }
}

// Counts the visible columns and skips the padding up to hs, which still holds the non-zero fill
// value. The result is what the operator is expected to add to the caller's counter.
int NonZero(const Shot& s, const std::vector<uint8_t>& layer)
{
    int n = 0;
    for (int y = 0; y < s.hh; ++y) {
        for (int x = 0; x < s.hw; ++x) {
            n += layer[static_cast<size_t>(y) * s.hs + x] != 0 ? 1 : 0;
        }
    }
    return n;
}

TEST_F(HdrRunTest, HdrBranchWithHalfGrayCountsFromTheCallersValue)
{
    Shot s = MakeShot(1);
    s.fs = s.fw;
    // Starting from 5 and not 0 shows that the operator adds to the caller's counter and does not
    // overwrite it.
    int counter = 5;
    std::vector<float> weight;
    std::vector<uint8_t> layer;
    ASSERT_EQ(Run(s, counter, &weight, &layer), 0);
    /* p0 0.5 <= w0 1.2: the outward ring. */
    ExpectWeights(s, weight, 1);
    ExpectLayer(s, weight, layer);
    EXPECT_GT(NonZero(s, layer), 0);
    EXPECT_EQ(counter, 5 + NonZero(s, layer));
}

TEST_F(HdrRunTest, HalfGrayBranchIgnoresFullStride)
{
    Shot a = MakeShot(2);
    a.fs = a.fw;
    Shot b = a;
    b.fs = a.fw + 40; /* planes still packed at fullWidth: the stride is not used */
    // Growing the vectors keeps their first elements, and the branch reads just the first fh * fw
    // pixels, so both shots present the same image although their strides differ.
    b.rgb.resize(static_cast<size_t>(b.fh) * b.fs * 3);
    b.gray.resize(static_cast<size_t>(b.fh) * b.fs);
    int ca = 0, cb = 0;
    std::vector<float> wa, wb;
    std::vector<uint8_t> la, lb;
    ASSERT_EQ(Run(a, ca, &wa, &la), 0);
    ASSERT_EQ(Run(b, cb, &wb, &lb), 0);
    for (int y = 0; y < a.hh; ++y) {
        for (int x = 0; x < a.hw; ++x) {
            ASSERT_EQ(la[static_cast<size_t>(y) * a.hs + x], lb[static_cast<size_t>(y) * a.hs + x]) << x << "," << y;
        }
    }
    EXPECT_EQ(ca, cb);
}

TEST_F(HdrRunTest, ThresholdEqualToW0TakesTheFirstFullMap)
{
    Shot s = MakeShot(3);
    s.fs = s.fw;
    // p0 is compared with f6, which is w0 of the weight map. Equality still belongs to the outward
    // ring; the slightly larger p0 further down switches to the inward one.
    s.params.p0 = s.f6;
    int counter = 0;
    std::vector<float> weight;
    ASSERT_EQ(Run(s, counter, &weight), 0);
    ExpectWeights(s, weight, 1);
    s.params.p0 = s.f6 + 0.01f;
    ASSERT_EQ(Run(s, counter, &weight), 0);
    ExpectWeights(s, weight, 2);
}

TEST_F(HdrRunTest, EqualBitWidthsTakeTheLiteMapAndCount)
{
    Shot s = MakeShot(4);
    s.fs = s.fw;
    // Equal bit widths alone choose the lite branch; the expected map is therefore the one without
    // a ring, although the ring parameters are still set.
    s.dark = 12;
    s.lite = 12;
    s.m1 = 0;
    s.m2 = 9; /* the lite branch counts whatever m1 and m2 say */
    int counter = 5;
    std::vector<float> weight;
    std::vector<uint8_t> layer;
    ASSERT_EQ(Run(s, counter, &weight, &layer), 0);
    ExpectWeights(s, weight, 0);
    ExpectLayer(s, weight, layer);
    EXPECT_EQ(counter, 5 + NonZero(s, layer));
}

TEST_F(HdrRunTest, HdrBranchWithoutFlagLeavesTheCounter)
{
    Shot s = MakeShot(5);
    s.fs = s.fw;
    s.m1 = 1;
    s.m2 = 1;
    int counter = 5;
    std::vector<float> weight;
    std::vector<uint8_t> layer;
    ASSERT_EQ(Run(s, counter, &weight, &layer), 0);
    ExpectLayer(s, weight, layer);
    // The layer has non-zero pixels to count, so the unchanged counter below is due to m1 and m2
    // and not to an empty layer.
    EXPECT_GT(NonZero(s, layer), 0);
    EXPECT_EQ(counter, 5);
}

TEST_F(HdrRunTest, SixteenBitGrayBranchUsesFullStride)
{
    Shot s = MakeShot(6);
    s.drcType = 0;
    // The 4 padding pixels per row make a wrong pitch visible: row 1 starts at pixel 100, and
    // stepping by the width would drift 4 pixels further with every row.
    s.fs = 100;
    int counter = 5;
    std::vector<float> weight;
    std::vector<uint8_t> layer;
    ASSERT_EQ(Run(s, counter, &weight, &layer), 0);
    ExpectWeights(s, weight, 1);
    ExpectLayer(s, weight, layer);
    EXPECT_EQ(counter, 5 + NonZero(s, layer));
}

TEST_F(HdrRunTest, SixteenBitBranchRefusesPlanesInsideTheirBuffers)
{
    Shot s = MakeShot(7);
    s.drcType = 2;
    const size_t n = static_cast<size_t>(s.fh) * s.fs;
    // Only the colour plane lies inside its buffer; the gray plane and the weight map are placed
    // as this branch needs them, so the refusal comes from the colour plane.
    half* rgb = NewPlane(n * 3, s.rgb, 2);
    uint16_t* g16 = NewPlane(n, s.gray16);
    half* weight = NewPlane<half>(static_cast<size_t>(s.hw) * s.hh);
    std::vector<uint8_t> layer(static_cast<size_t>(s.hh) * s.hs, 0xEE);
    int counter = 5;
    EXPECT_EQ(RunHighDisplayOpt(rgb, nullptr, g16, weight, layer.data(), s.fw, s.fh, s.fs, s.hw, s.hh, s.hs, s.f1,
                                s.m1, s.m2, s.f2, s.f3, s.f4, s.f5, counter, s.drcType, s.f6, s.f7, s.f8, s.f9,
                                s.f10, s.dark, s.lite, s.f11, s.params),
              QX_ERR_PARAM);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt", "CalcHdrLayer is failed."));
    // The failed layer step must leave both the caller's counter and the layer as they were.
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(layer[0], 0xEE);
}

TEST_F(HdrRunTest, FailurePaths)
{
    Shot s = MakeShot(8);
    s.fs = s.fw;
    const size_t n = static_cast<size_t>(s.fh) * s.fs;
    half* rgb = NewPlane(n * 3, s.rgb);
    half* gray = NewPlane(n, s.gray);
    half* weight = NewPlane<half>(static_cast<size_t>(s.hw) * s.hh);
    std::vector<uint8_t> layer(static_cast<size_t>(s.hh) * s.hs, 0xEE);
    std::vector<half> hostWeight(static_cast<size_t>(s.hw) * s.hh);
    int counter = 5;
    // Keeps the arguments fixed except the weight map and the gray plane, so each case below
    // differs from a good call in one plane or in the injected fault. The log text then tells
    // which stage gave up.
    auto run = [&](half* w, half* g) {
        return RunHighDisplayOpt(rgb, g, nullptr, w, layer.data(), s.fw, s.fh, s.fs, s.hw, s.hh, s.hs, s.f1, s.m1,
                                 s.m2, s.f2, s.f3, s.f4, s.f5, counter, 1, s.f6, s.f7, s.f8, s.f9, s.f10, s.dark,
                                 s.lite, s.f11, s.params);
    };
    // A vector's memory is not one of the host buffers that NewPlane hands out, so the flush of
    // the weight map fails.
    EXPECT_EQ(run(hostWeight.data(), gray), QX_ERR_GPU);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt", "Cl Flush is failed."));

    /* A weight map inside its buffer: its kernel takes no position. */
    half* inner = NewPlane<half>(static_cast<size_t>(s.hw) * s.hh, {}, 64);
    EXPECT_EQ(run(inner, gray), QX_ERR_ALLOC);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt", "CalcHdrWeightMap is failed."));

    // Both planes are good again here; the single injected allocation failure is what stops the
    // call.
    FailNextAllocations(1);
    EXPECT_EQ(run(weight, gray), QX_ERR_ALLOC);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt", "Allocate buffer is failed."));

    std::vector<half> hostGray(n);
    EXPECT_EQ(run(weight, hostGray.data()), QX_ERR_GPU);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt", "Flush cache is failed."));

    EXPECT_EQ(run(weight, nullptr), QX_ERR_PARAM);
    // Checked once after all five failures: none of them may have changed the counter or the
    // layer.
    EXPECT_EQ(counter, 5);
    EXPECT_EQ(layer[0], 0xEE);
}

TEST_F(HdrDisplayOpsTest, ResizeGrayMatchesTheCpuResize)
{
    struct Case {
        int sw, sh, ss, dw, dh, ds, srcOffset;
    };
    // A reduction by two, an enlargement with odd sizes, padding on both sides and a source inside
    // its buffer, and a resize that changes the height alone.
    const Case cases[] = {{64, 48, 64, 32, 24, 32, 0}, {30, 20, 33, 61, 41, 64, 6}, {256, 200, 256, 256, 256, 256, 0}};
    for (const Case& c : cases) {
        const size_t ns = static_cast<size_t>(c.sh) * c.ss;
        std::vector<float> f = RandomPlane<float>(ns, 0.0f, 2.0f, c.sw);
        std::vector<half> sv(ns);
        for (size_t i = 0; i < ns; ++i) {
            sv[i] = static_cast<half>(f[i]);
        }
        half* sp = NewPlane(ns, sv, static_cast<size_t>(c.srcOffset));
        half* dp = NewPlane<half>(static_cast<size_t>(c.dh) * c.ds, {}, 4);
        ZVMat src(sp, 1, c.sh, c.sw, c.ss, MAT_F16);
        ZVMat dst(dp, 1, c.dh, c.dw, c.ds, MAT_F16);
        ASSERT_EQ(ResizeImageSingleNewGray(src, dst), 0);
        std::vector<half> ref(static_cast<size_t>(c.dh) * c.ds, static_cast<half>(0.0f));
        ResizeImageSingleNew(sv.data(), ref.data(), c.sw, c.sh, c.ss, c.dw, c.dh, c.ds);
        // Compares the visible columns and leaves the padding of the destination out.
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                size_t i = static_cast<size_t>(y) * c.ds + x;
                float e = static_cast<float>(ref[i]);
                // The inputs lie in [0, 2], so e is not negative and can scale the tolerance
                // directly; the small constant covers values near 0.
                ASSERT_NEAR(static_cast<float>(dp[i]), e, e / 1024.0f + 1e-5f) << x << "," << y;
            }
        }
    }
    /* Not a number reads as 0. */
    std::vector<half> nans(64);
    const uint16_t nanBits = 0x7E00;
    for (half& v : nans) {
        std::memcpy(&v, &nanBits, 2);
    }
    ZVMat nanSrc(NewPlane(64, nans), 1, 8, 8, 8, MAT_F16);
    half* nanOut = NewPlane<half>(16);
    ZVMat nanDst(nanOut, 1, 4, 4, 4, MAT_F16);
    ASSERT_EQ(ResizeImageSingleNewGray(nanSrc, nanDst), 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(static_cast<float>(nanOut[i]), 0.0f) << i;
    }
    ZVMat u8(NewPlane<uint8_t>(64), 1, 8, 8, 8, MAT_U8);
    ZVMat f16(NewPlane<half>(64), 1, 8, 8, 8, MAT_F16);
    // The buffers and sizes match, so the 8-bit source type is the reason for this refusal. The
    // next one has the right types but a destination in plain host memory.
    EXPECT_EQ(ResizeImageSingleNewGray(u8, f16), QX_ERR_PARAM);
    std::vector<half> host(64);
    ZVMat h16(host.data(), 1, 8, 8, 8, MAT_F16);
    EXPECT_EQ(ResizeImageSingleNewGray(f16, h16), QX_ERR_GPU);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ResizeImageSingleNewGray", "Cl Flush is failed."));
}

/* The skin-mask resize of the program (clResizeImageU8), exactly. */
std::vector<uint8_t> RefResizeU8(const uint8_t* s, int sw, int sh, int ss, int dw, int dh)
{
    // Splits num / den into a whole source index and a weight in 1/256 steps, in integers so that
    // the result is exact. Callers pass ((2x + 1) * sw - dw) / (2 dw), which equals (x + 0.5) * sw
    // / dw - 0.5. For 64 to 48 pixels, x = 0 gives 16 / 96: index 0 and weight 43.
    auto split = [](long num, long den, int* w) {
        // The first samples can fall before the first pixel centre when enlarging; they are moved
        // onto pixel 0.
        num = std::max(num, 0L);
        long q = num / den;
        long r = num - q * den;
        *w = static_cast<int>((r * 256 + den / 2) / den);
        // Rounding can lift the weight to a full 256, which means the next pixel: with r = 1023
        // and den = 1024 it does. The index is carried on and the weight starts again at 0.
        if (*w == 256) {
            *w = 0;
            return static_cast<int>(q) + 1;
        }
        return static_cast<int>(q);
    };
    std::vector<uint8_t> d(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        int wy;
        // The limit comes after the split because the carry may step past the last row. At the
        // bottom edge y1 equals y0, so the last row is blended with itself.
        int y0 = std::min(split(static_cast<long>(2 * y + 1) * sh - dh, 2L * dh, &wy), sh - 1);
        int y1 = std::min(y0 + 1, sh - 1);
        for (int x = 0; x < dw; ++x) {
            int wx;
            int x0 = std::min(split(static_cast<long>(2 * x + 1) * sw - dw, 2L * dw, &wx), sw - 1);
            int x1 = std::min(x0 + 1, sw - 1);
            uint32_t top = static_cast<uint32_t>(256 - wx) * s[y0 * ss + x0] + static_cast<uint32_t>(wx) * s[y0 * ss + x1];
            uint32_t bot = static_cast<uint32_t>(256 - wx) * s[y1 * ss + x0] + static_cast<uint32_t>(wx) * s[y1 * ss + x1];
            // The weights of an axis add up to 256, so v is the pixel value times 65536. Its
            // largest value, 255 * 65536, fits into 32 bits.
            uint32_t v = static_cast<uint32_t>(256 - wy) * top + static_cast<uint32_t>(wy) * bot;
            uint32_t q = v >> 16;
            uint32_t rem = v & 0xFFFFu;
            // Rounds to nearest with ties to even: 2.5 (0x28000) gives 2, and 3.5 (0x38000) gives
            // 4.
            if (rem > 0x8000u || (rem == 0x8000u && (q & 1u) != 0u)) {
                q++;
            }
            d[static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>(std::min(q, 255u));
        }
    }
    return d;
}

// Reference for the second step: enlarges or reduces the rectangle r of the packed image t, which
// is w pixels wide, to W x H with bilinear weights.
std::vector<int> RefCrop(const std::vector<uint8_t>& t, int w, const TagRect& r, int W, int H)
{
    std::vector<int> d(static_cast<size_t>(W) * H);
    const float sx = static_cast<float>(r.width) / static_cast<float>(W);
    const float sy = static_cast<float>(r.height) / static_cast<float>(H);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Clamping to the rectangle and not to the image keeps pixels outside the crop from
            // blending in at its border. With a width of 40 going to 64, x = 0 falls at -0.1875
            // and is moved to 0, and x = 63 falls at 39.1875 and is moved to 39.
            float fx = std::clamp((static_cast<float>(x) + 0.5f) * sx - 0.5f, 0.0f, static_cast<float>(r.width - 1));
            float fy = std::clamp((static_cast<float>(y) + 0.5f) * sy - 0.5f, 0.0f, static_cast<float>(r.height - 1));
            int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
            int x1 = std::min(x0 + 1, r.width - 1), y1 = std::min(y0 + 1, r.height - 1);
            float ax = fx - x0, ay = fy - y0;
            auto at = [&](int yy, int xx) { return static_cast<float>(t[(r.top + yy) * w + r.left + xx]); };
            float top = (1.0f - ax) * at(y0, x0) + ax * at(y0, x1);
            float bot = (1.0f - ax) * at(y1, x0) + ax * at(y1, x1);
            d[static_cast<size_t>(y) * W + x] =
                static_cast<int>(std::clamp(std::nearbyint((1.0f - ay) * top + ay * bot), 0.0f, 255.0f));
        }
    }
    return d;
}

TEST_F(HdrDisplayOpsTest, CropAndResizeWithAndWithoutDescriptor)
{
    struct Case {
        int W, H, S, w, h;
        TagRect rect;
        bool ibuf;
    };
    // Layers with and without a descriptor, padded rows, a crop of the whole intermediate image,
    // and a crop of its last single pixel, which must fill the entire layer with one value.
    const Case cases[] = {
        {64, 40, 64, 48, 30, {4, 3, 40, 24}, true},
        {64, 40, 72, 48, 30, {4, 3, 40, 24}, false},
        {33, 17, 36, 50, 21, {0, 0, 50, 21}, false},
        {20, 12, 20, 10, 6, {9, 5, 1, 1}, true},
    };
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.H) * c.S;
        std::vector<uint8_t> src = RandomPlane<uint8_t>(n, 0, 255, c.W + c.S);
        std::vector<uint8_t> hostCopy;
        uint8_t* data;
        if (c.ibuf) {
            data = NewPlane(n, src);
        } else {
            // The operator writes its result back into the layer, so it works on a copy and src
            // stays as the input for the reference and the padding check.
            hostCopy = src;
            data = hostCopy.data();
        }
        QxHdrDisplayMeta layer{data, c.ibuf ? getIBufByAddr(data) : nullptr, c.W, c.H, c.S};
        TagRect rect = c.rect;
        ASSERT_EQ(CropAndResizeHdrLayer(&layer, c.w, c.h, rect, *cl_), 0) << c.W << " ibuf " << c.ibuf;
        // Follows the operator's two steps: the layer is resized to w x h, then the rectangle of
        // that image is scaled back to the layer's own size.
        std::vector<uint8_t> temp = RefResizeU8(src.data(), c.W, c.H, c.S, c.w, c.h);
        std::vector<int> ref = RefCrop(temp, c.w, c.rect, c.W, c.H);
        for (int y = 0; y < c.H; ++y) {
            for (int x = 0; x < c.W; ++x) {
                ASSERT_LE(std::abs(data[static_cast<size_t>(y) * c.S + x] - ref[static_cast<size_t>(y) * c.W + x]), 1)
                    << c.W << " ibuf " << c.ibuf << " at " << x << "," << y;
            }
            // Columns between the width and the stride must keep their original bytes.
            for (int x = c.W; x < c.S; ++x) {
                ASSERT_EQ(data[static_cast<size_t>(y) * c.S + x], src[static_cast<size_t>(y) * c.S + x]);
            }
        }
    }
}

TEST_F(HdrDisplayOpsTest, CropAndResizeRefusals)
{
    std::vector<uint8_t> src = RandomPlane<uint8_t>(32 * 16, 0, 255, 3);
    uint8_t* data = NewPlane(src.size(), src);
    QxHdrDisplayMeta layer{data, getIBufByAddr(data), 32, 16, 32};
    TagRect rect{0, 0, 8, 8};
    EXPECT_EQ(CropAndResizeHdrLayer(&layer, 0, 16, rect, *cl_), QX_ERR_ALLOC);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CropAndResizeHdrLayer", "sz is less than zero."));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CropAndResizeHdrLayer", "Allocate buffer is failed."));
    // The product of the two sizes is positive, 16, so this case shows that each size has to be
    // judged by its sign and not by the area.
    EXPECT_EQ(CropAndResizeHdrLayer(&layer, -4, -4, rect, *cl_), QX_ERR_ALLOC);
    FailNextAllocations(1);
    EXPECT_EQ(CropAndResizeHdrLayer(&layer, 16, 8, rect, *cl_), QX_ERR_ALLOC);
    // Against an intermediate image of 16x8: a negative left edge, a width of 17, a right edge at
    // 9 + 8 = 17, a bottom edge at 1 + 8 = 9, and an empty width.
    const TagRect outside[] = {{-1, 0, 8, 8}, {0, 0, 17, 8}, {9, 0, 8, 8}, {0, 1, 8, 8}, {0, 0, 0, 4}};
    for (const TagRect& r : outside) {
        TagRect rr = r;
        EXPECT_EQ(CropAndResizeHdrLayer(&layer, 16, 8, rr, *cl_), QX_ERR_PARAM);
    }
    // The layer is input and output at once, so unchanged bytes after these refusals show that no
    // step wrote to it.
    EXPECT_EQ(std::memcmp(data, src.data(), src.size()), 0) << "nothing was launched";
    EXPECT_EQ(CropAndResizeHdrLayer(nullptr, 16, 8, rect, *cl_), QX_ERR_PARAM);
    /* A described layer that does not start its buffer. */
    uint8_t* inner = NewPlane(src.size(), src, 16);
    QxHdrDisplayMeta innerLayer{inner, getIBufByAddr(inner), 32, 16, 32};
    // The address is inside a known buffer, so the descriptor is found; the refusal that follows
    // is about the offset and not about a missing descriptor.
    ASSERT_NE(innerLayer.ibuf, nullptr);
    EXPECT_EQ(CropAndResizeHdrLayer(&innerLayer, 16, 8, rect, *cl_), QX_ERR_PARAM);
    EXPECT_TRUE(capture_.HasPart("does not start its buffer."));
    EXPECT_EQ(std::memcmp(inner, src.data(), src.size()), 0);
}

TEST_F(HdrDisplayOpsTest, LogLines)
{
    QRX::Logger::SetLevel(31);
    // A layer of one value stays the same through both resizes, which lets the loop below check
    // the result without a reference.
    std::vector<uint8_t> host(16 * 8, 7);
    QxHdrDisplayMeta layer{host.data(), nullptr, 16, 8, 16};
    TagRect rect{0, 0, 8, 4};
    ASSERT_EQ(CropAndResizeHdrLayer(&layer, 8, 4, rect, *cl_), 0);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CropAndResizeHdrLayer",
                                 "hdrlayerWidth:16 hdrlayerHeight:8 hdrlayerStride:16"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ResizeBlinearU8GPU",
                                 "inWidth:16 inHeight:8 inStride:16 outWidth:8 outHeight:4 outStride:8 isSrcIbuf:false"));
    // The scales are input over output: 16 / 8 = 2 for the first step, and 8 / 16 = 0.5 for the
    // crop that goes back to the layer's size.
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ResizeBlinearU8GPU", "wScale:2.000000 hScale:2.000000"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CropAndResizeBilinearY", "wScale:0.500000 hScale:0.500000"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CropAndResizeBilinearY",
                                 "inWidth:8 inHeight:4 outWidth:16 outHeight:8"));
    for (uint8_t v : host) {
        EXPECT_EQ(v, 7);
    }

    Shot s = MakeShot(9);
    s.fs = s.fw;
    const size_t n = static_cast<size_t>(s.fh) * s.fs;
    half* rgb = NewPlane(n * 3, s.rgb);
    half* gray = NewPlane(n, s.gray);
    half* weight = NewPlane<half>(static_cast<size_t>(s.hw) * s.hh);
    std::vector<uint8_t> out(static_cast<size_t>(s.hh) * s.hs);
    int counter = 0;
    // Passes 12 for both bit widths in place of the shot's own 10 and 12, so the line must report
    // the lite branch.
    ASSERT_EQ(RunHighDisplayOpt(rgb, gray, nullptr, weight, out.data(), s.fw, s.fh, s.fs, s.hw, s.hh, s.hs, s.f1, s.m1,
                                s.m2, s.f2, s.f3, s.f4, s.f5, counter, 1, s.f6, s.f7, s.f8, s.f9, s.f10, 12, 12,
                                s.f11, s.params),
              0);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "RunHighDisplayOpt",
                                 "isHdrBranch:false bitWidthDark:12 liteBitWidth:12 drcType:1"));
}

class HdrDisplayNoGpuTest : public quilex::test::AllocatorTest {};

TEST_F(HdrDisplayNoGpuTest, MissingInstance)
{
    ASSERT_EQ(GetOpenCL(), nullptr);
    int counter = 5;
    HdrDisplayWeightMapParams p{};
    std::vector<half> a(64 * 3);
    std::vector<uint8_t> l(64);
    EXPECT_EQ(RunHighDisplayOpt(a.data(), a.data(), nullptr, a.data(), l.data(), 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0,
                                counter, 1, 0, 0, 0, 0, 0, 0, 0, 0, p),
              QX_ERR_GPU);
    ZVMat m(a.data(), 1, 8, 8, 8, MAT_F16);
    EXPECT_EQ(ResizeImageSingleNewGray(m, m), QX_ERR_GPU);
    EXPECT_EQ(CalcHdrWeightMapLiteOpt(m, 8, 8, 1, 1, 1, 1, 1, nullptr), QX_ERR_GPU);
    // One message for each of the three calls above, so the missing instance is reported once per
    // operator.
    EXPECT_EQ(logmatch::CountMessage(capture_, "GetOpenCLHandle fail."), 3);
    EXPECT_EQ(counter, 5);
}

}  // namespace
