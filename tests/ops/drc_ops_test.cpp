/* The DRC operators on the OpenCL device against plain CPU references of
 * the kernels' contracts (kernels/drc.cl). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/log_match.h"
#include "ops/plane_test.h"
#include "quilex/imgproc/resize.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/ops/drc_ops.h"
#include "quilex/runtime/logger.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

using quilex::test::RandomPlane;

// Runs eight image operators on the OpenCL device and compares their output planes with results
// computed on the CPU. Expected values come from the Ref functions below, from library CPU
// routines, or from formulas written inline in a test. A typical test fills random planes with
// fixed seeds, calls the operator, builds the reference from the same input and compares element
// by element. Comparison is exact except for the guided filter and the half resize, which get a
// small tolerance. The later tests cover refusals, failed launches and allocations, log lines and
// a run with no OpenCL instance; log checks match this source name together with a function name
// and message.
const char kFile[] = "drc_ops.cpp";

// The tests rely on this fixture for NewPlane, which makes operator planes with an optional start
// offset, for the cl_ handle, for the captured log in capture_ and for FailNextAllocations.
class DrcOpsTest : public quilex::test::PlaneTest {};

/* ---- CPU references ---- */

std::vector<uint16_t> RefBox3(const std::vector<uint16_t>& s, int w, int h, int stride)
{
    // Sized like the source and zeroed, so columns from w up to stride stay 0 in the result.
    std::vector<uint16_t> d(s.size(), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Coordinates are clamped, so border pixels repeat: at x = 0 the left
                    // neighbour is column 0 again. Each window therefore has nine samples and the
                    // divisor stays 9. Clamping to w - 1 rather than the stride also keeps padding
                    // out of the sums.
                    int yy = std::clamp(y + dy, 0, h - 1);
                    int xx = std::clamp(x + dx, 0, w - 1);
                    sum += s[static_cast<size_t>(yy) * stride + xx];
                }
            }
            // Adding 4 before dividing by 9 rounds to nearest: a sum of 13 gives 17 / 9 = 1, and
            // 14 gives 18 / 9 = 2. Nine samples of 65535 sum to 589815, well inside 32 bits.
            d[static_cast<size_t>(y) * stride + x] = static_cast<uint16_t>((sum + 4) / 9);
        }
    }
    return d;
}

// Turns a guide sample into a blend weight from 0 to 512. The shift by 6 maps 0..16383 onto the
// 256 table entries, and the min keeps larger guides on the last one. Table value 255 gives
// exactly 512, and 170 gives (87040 + 127) / 255 = 341.
uint32_t RefDarkWeight(const uint8_t* table, uint32_t guide)
{
    return (static_cast<uint32_t>(table[std::min(guide >> 6, 255u)]) * 512u + 127u) / 255u;
}

// Inputs and expected outputs of the dark blend in one place. RefDark rewrites p0 and acc in
// place, so device planes have to be filled from here before it runs.
struct DarkPlanes {
    std::vector<uint16_t> p0, p1, p2, p3;
    std::vector<uint8_t> mask;
    std::vector<uint32_t> acc;
};

// Blends p0 towards a target, with the weight taken from p2 through the dark table. The ndr form
// also uses mask and p3; the other form reads neither. Padding columns are not touched.
void RefDark(DarkPlanes& d, bool ndr, int w, int h, int stride, int mode)
{
    uint8_t table[256];
    BuildDrcDarkTable(table);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * stride + x;
            uint32_t wq = RefDarkWeight(table, d.p2[i]);
            uint32_t target = d.p1[i];
            if (ndr) {
                // The mask holds the blend back: 0 keeps the full weight and 255 removes it. With
                // wq = 512 and mask = 128 the result is (512 * 127 + 127) / 255 = 255.
                wq = (wq * (255u - d.mask[i]) + 127u) / 255u;
                // The target becomes the mean of p1 and p3, with halves rounded up: 4 and 7 give
                // 12 >> 1 = 6.
                target = (static_cast<uint32_t>(d.p1[i]) + d.p3[i] + 1u) >> 1;
            }
            // The two weights sum to 512, and 256 is half of that, for rounding. With p0 = 1000,
            // target = 3000 and wq = 128 the result is 768256 / 512 = 1500.
            uint32_t v = (static_cast<uint32_t>(d.p0[i]) * (512u - wq) + target * wq + 256u) / 512u;
            d.p0[i] = static_cast<uint16_t>(std::min(v, 16383u));
            // A nonzero mode adds to the running weight sum; mode 0 overwrites whatever was there.
            // The stored value is the weight after masking, not the raw table weight.
            d.acc[i] = mode != 0 ? d.acc[i] + wq : wq;
        }
    }
}

// Guided filter with a 3 x 3 window. The first pass fits a line p = a * g + b around each pixel,
// and the second averages the neighbours' lines and applies them to the guide. eps is in squared
// sample units, so the caller scales it.
std::vector<uint16_t> RefGuided(const std::vector<uint16_t>& p, const std::vector<uint16_t>& g, int w, int h,
                                int stride, float eps)
{
    // The coefficients need planes of their own, because the second pass reads neighbours on both
    // sides and below, so the first pass must have finished.
    std::vector<float> a(p.size(), 0.0f);
    std::vector<float> b(p.size(), 0.0f);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sI = 0.0f, sP = 0.0f, sII = 0.0f, sIP = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    int xx = std::clamp(x + dx, 0, w - 1);
                    size_t j = static_cast<size_t>(yy) * stride + xx;
                    float vi = g[j];
                    float vp = p[j];
                    sI += vi;
                    sP += vp;
                    sII += vi * vi;
                    sIP += vi * vp;
                }
            }
            float mI = sI / 9.0f;
            float mP = sP / 9.0f;
            float var = sII / 9.0f - mI * mI;
            float cov = sIP / 9.0f - mI * mP;
            // Where the guide is flat, var and cov are near 0, so a goes to 0 and b to the local
            // mean, which smooths. A positive eps also keeps the division away from 0 / 0. Where
            // var is much larger than eps, a self-guided plane gets a near 1 and keeps its edges.
            float av = cov / (var + eps);
            size_t i = static_cast<size_t>(y) * stride + x;
            a[i] = av;
            b[i] = mP - av * mI;
        }
    }
    // Starting from a copy of p leaves the padding columns at their input values, which the test
    // compares as well.
    std::vector<uint16_t> q = p;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float sa = 0.0f, sb = 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    int xx = std::clamp(x + dx, 0, w - 1);
                    sa += a[static_cast<size_t>(yy) * stride + xx];
                    sb += b[static_cast<size_t>(yy) * stride + xx];
                }
            }
            size_t i = static_cast<size_t>(y) * stride + x;
            float v = (sa / 9.0f) * static_cast<float>(g[i]) + sb / 9.0f;
            // Rounding and clamping come before the integer conversion, since the fitted line can
            // overshoot the 16-bit range and converting such a float to uint16_t directly would be
            // undefined.
            v = std::clamp(std::nearbyint(v), 0.0f, 65535.0f);
            q[i] = static_cast<uint16_t>(static_cast<int>(v));
        }
    }
    return q;
}

// Bilinear resize of interleaved three-channel half data. Strides ss and ds count pixels, hence
// the factor 3 in the indexing. Output index i maps to source position i * scale with no
// half-pixel shift, so output 0 falls exactly on source 0.
std::vector<half> RefResizeRgb(const std::vector<half>& s, int sw, int sh, int ss, int dw, int dh, int ds)
{
    std::vector<half> d(static_cast<size_t>(dh) * ds * 3, static_cast<half>(0.0f));
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    for (int i = 0; i < dh; ++i) {
        float sy = static_cast<float>(i) * scaleY;
        // The min keeps a row below y0 for blending, and the outer max repairs the -1 this gives
        // for a one-row source. In that case y1 is also 0 and both rows are the same.
        int y0 = std::max(std::min(static_cast<int>(sy), sh - 2), 0);
        // The cap matters when enlarging. With 20 rows to 41, output row 40 maps to 19.51, y0 is
        // held at 18, and the fraction 1.51 becomes 1, which selects row 19 instead of
        // extrapolating past it.
        float fy = std::min(sy - static_cast<float>(y0), 1.0f);
        int y1 = std::min(y0 + 1, sh - 1);
        for (int j = 0; j < dw; ++j) {
            float sx = static_cast<float>(j) * scaleX;
            int x0 = std::max(std::min(static_cast<int>(sx), sw - 2), 0);
            float fx = std::min(sx - static_cast<float>(x0), 1.0f);
            int x1 = std::min(x0 + 1, sw - 1);
            for (int c = 0; c < 3; ++c) {
                // The check works on the raw bits: exponent all ones with a nonzero fraction. It
                // has to happen before blending, because NaN times a weight of 0 is still NaN and
                // would spread to neighbouring outputs. Infinities pass through unchanged.
                auto at = [&](int y, int x) {
                    const half v = s[(static_cast<size_t>(y) * ss + x) * 3 + c];
                    uint16_t bits;
                    std::memcpy(&bits, &v, 2);
                    /* Not a number reads as 0. */
                    return ((bits & 0x7C00) == 0x7C00 && (bits & 0x3FF) != 0) ? 0.0f : static_cast<float>(v);
                };
                float top = (1.0f - fx) * at(y0, x0) + fx * at(y0, x1);
                float bottom = (1.0f - fx) * at(y1, x0) + fx * at(y1, x1);
                d[(static_cast<size_t>(i) * ds + j) * 3 + c] = static_cast<half>((1.0f - fy) * top + fy * bottom);
            }
        }
    }
    return d;
}

/* ---- tests ---- */

TEST(DrcDarkTable, RampValues)
{
    uint8_t t[256];
    BuildDrcDarkTable(t);
    // The table is 255 up to index 80, falls along a ramp, and is 0 from 140 on. The ramp meets
    // both ends: 17 * 60 / 4 = 255 at 80 and 0 at 140. Integer division truncates, so index 81
    // gives 1003 / 4 = 250 and 139 gives 17 / 4 = 4.
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[80], 255);
    EXPECT_EQ(t[81], 250);
    EXPECT_EQ(t[100], 170);
    EXPECT_EQ(t[139], 4);
    EXPECT_EQ(t[140], 0);
    EXPECT_EQ(t[255], 0);
    for (int i = 81; i < 140; ++i) {
        EXPECT_EQ(t[i], 17 * (140 - i) / 4) << i;
    }
}

TEST_F(DrcOpsTest, DetailEnhanceResizesAndBoxFilters)
{
    struct Case {
        int sw, sh, ss, dw, dh, ds;
        float scale;
    };
    // Sources and targets with and without padding, shrinking and enlarging, down to a single
    // output pixel, with several values of the scale argument.
    const Case cases[] = {
        {64, 48, 64, 15, 9, 15, 0.0f},   /* 2 column groups, odd rows */
        {40, 30, 48, 14, 8, 16, 0.5f},   /* exactly one group */
        {33, 21, 40, 100, 61, 104, 0.25f}, /* upscale, 8 groups */
        {8, 8, 8, 1, 1, 1, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> src = RandomPlane<uint16_t>(static_cast<size_t>(c.sh) * c.ss, 0, 65535, c.sw);
        uint16_t* s = NewPlane<uint16_t>(src.size(), src);
        uint16_t* d = NewPlane<uint16_t>(static_cast<size_t>(c.dh) * c.ds);
        // Mind the argument order: the operator takes width, stride, height, while the CPU resize
        // below takes width, height, stride.
        ASSERT_EQ(DetailEnhanceSecondGpuProcess(s, d, c.sw, c.ss, c.sh, c.dw, c.ds, c.dh, c.scale), 0);
        std::vector<uint16_t> temp(static_cast<size_t>(c.dh) * c.ds, 0);
        // The reference is built in two steps, a CPU resize into temp and then the box filter. The
        // filter clamps to dw and dh, so the zero padding in temp has no effect on the compared
        // pixels.
        ResizeImageSingleNewU16(src.data(), temp.data(), c.sw, c.sh, c.ss, c.dw, c.dh, c.ds, c.scale);
        std::vector<uint16_t> ref = RefBox3(temp, c.dw, c.dh, c.ds);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                size_t i = static_cast<size_t>(y) * c.ds + x;
                ASSERT_EQ(d[i], ref[i]) << c.dw << "x" << c.dh << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(DrcOpsTest, DarkWeightNdrAndHdrForms)
{
    struct Case {
        int w, h, stride, mode;
        bool ndr;
    };
    // Covers overwriting (mode 0) and accumulating with modes 1 and 3, so a nonzero mode other
    // than 1 is checked too. The 1 x 1 case has no neighbours and no padding.
    const Case cases[] = {
        {37, 11, 40, 0, true}, {37, 11, 40, 1, true}, {64, 16, 64, 0, false}, {13, 5, 16, 3, false}, {1, 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.h) * c.stride;
        DarkPlanes ref;
        ref.p0 = RandomPlane<uint16_t>(n, 0, 16383, 1 + c.w);
        ref.p1 = RandomPlane<uint16_t>(n, 0, 16383, 2 + c.w);
        ref.p2 = RandomPlane<uint16_t>(n, 0, 16383, 3 + c.w);
        ref.p3 = RandomPlane<uint16_t>(n, 0, 16383, 4 + c.w);
        ref.mask = RandomPlane<uint8_t>(n, 0, 255, 5 + c.w);
        // acc starts with random values so that the two modes can be told apart: mode 0 must
        // discard them and the others must add to them.
        ref.acc = RandomPlane<uint32_t>(n, 0, 100000, 6 + c.w);
        uint16_t* p0 = NewPlane(n, ref.p0);
        uint16_t* p1 = NewPlane(n, ref.p1);
        uint16_t* p2 = NewPlane(n, ref.p2);
        // Null p3 and mask select the form without them. The extra offsets place these two planes
        // away from the start of their buffers.
        uint16_t* p3 = c.ndr ? NewPlane(n, ref.p3, 64) : nullptr;
        uint8_t* mask = c.ndr ? NewPlane(n, ref.mask, 3) : nullptr;
        uint32_t* acc = NewPlane(n, ref.acc);
        ASSERT_EQ(GetVemtoDarkGPU(p0, p1, p2, p3, mask, acc, c.w, c.h, c.stride, c.mode), 0);
        RefDark(ref, c.ndr, c.w, c.h, c.stride, c.mode);
        // Runs over the whole plane, padding included, so a kernel writing past the width would
        // show up as a mismatch.
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(p0[i], ref.p0[i]) << i;
            ASSERT_EQ(acc[i], ref.acc[i]) << i;
        }
    }
}

TEST_F(DrcOpsTest, MatrixOperatorsAtAnOffsetInsideTheirBuffers)
{
    const int w = 29, h = 7, pitch = 32;
    const size_t n = static_cast<size_t>(h) * pitch;
    std::vector<uint16_t> v1 = RandomPlane<uint16_t>(n, 0, 65535, 11);
    std::vector<uint16_t> v2 = RandomPlane<uint16_t>(n, 0, 65535, 12);
    std::vector<uint16_t> v3 = RandomPlane<uint16_t>(n, 0, 1200, 13);
    // Forces a zero divisor at column 5 of row 0, since the random data might not contain one. The
    // expected formulas for the luma and map operators then divide by 1.
    v3[5] = 0;
    uint16_t* p0 = NewPlane<uint16_t>(n, {}, 16);
    uint16_t* p1 = NewPlane(n, v1, 2);
    uint16_t* p2 = NewPlane(n, v2, 128);
    uint16_t* p3 = NewPlane(n, v3, 6);
    ZVMat m0(p0, 1, h, pitch, pitch, MAT_U16);
    ZVMat m1(p1, 1, h, pitch, pitch, MAT_U16);
    ZVMat m2(p2, 1, h, pitch, pitch, MAT_U16);
    ZVMat m3(p3, 1, h, pitch, pitch, MAT_U16);
    ASSERT_EQ(m1.GetBufferOffset(), 2u);
    // The matrix operators are bracketed by explicit cache steps: flush what the CPU wrote before
    // the launch, then finish and invalidate the output before the CPU reads p0.
    auto run = [&](auto op) {
        ASSERT_TRUE(cl_->Flush(m0, m1, m2, m3));
        ASSERT_EQ(op(), 0);
        ASSERT_TRUE(cl_->FinishAndInvalidate(m0));
    };

    // Nine gains for eight equal weight steps. With the shift of 10 used below, 1024 is a gain of
    // exactly 1.
    int table[9] = {1024, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800};
    const unsigned one = 1000;
    run([&] { return YVFusionGpuProcess(m0, m1, m2, m3, table, w, pitch, h, 10, 7, 60000, one); });
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * pitch + x;
            // v3 reaches 1200, above one, so the cap is exercised; it also keeps the table index
            // at 8 or below.
            int64_t wt = std::min<int64_t>(v3[i], one);
            int64_t fused = (static_cast<int64_t>(v1[i]) * (one - wt) + static_cast<int64_t>(v2[i]) * wt) / one;
            // For v1 = 10000, v2 = 20000 and weight 500, fused is 15000, the index is 500 * 8 /
            // 1000 = 4, and 15000 * 1400 >> 10 = 20507. Adding the offset 7 gives 20514, below the
            // cap of 60000.
            int64_t e = ((fused * table[wt * 8 / one]) >> 10) + 7;
            ASSERT_EQ(p0[i], std::clamp<int64_t>(e, 0, 60000)) << x << "," << y;
        }
    }

    run([&] { return CorrectDrcLumaGpu(m0, m1, m2, m3, w, h, pitch); });
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * pitch + x;
            uint64_t den = std::max<uint64_t>(v3[i], 1);
            // This is v1 * v2 / v3 rounded to nearest with halves up: 5 * 3 / 2 gives (30 + 2) / 4
            // = 8. The doubled product can pass 8.5 billion, so it needs 64 bits.
            uint64_t e = (2ull * v1[i] * v2[i] + den) / (2 * den);
            ASSERT_EQ(p0[i], std::min<uint64_t>(e, 65535)) << x << "," << y;
        }
    }

    run([&] { return CalcDrcMapGpu(m0, m1, m3, w, h, pitch, 4); });
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            size_t i = static_cast<size_t>(y) * pitch + x;
            uint64_t den = std::max<uint64_t>(v3[i], 1);
            // The numerator is shifted left by the last argument, here 4, and half the divisor is
            // added for rounding: v1 = 100 and v3 = 3 give 1601 / 3 = 533.
            uint64_t e = ((static_cast<uint64_t>(v1[i]) << 4) + den / 2) / den;
            ASSERT_EQ(p0[i], std::min<uint64_t>(e, 65535)) << x << "," << y;
        }
    }
    /* Columns past the width are left alone. */
    for (int y = 0; y < h; ++y) {
        for (int x = w; x < pitch; ++x) {
            ASSERT_EQ(p0[static_cast<size_t>(y) * pitch + x], 0) << x << "," << y;
        }
    }
}

TEST_F(DrcOpsTest, GuidedFilterMatchesTheReference)
{
    struct Case {
        int w, h, stride;
        double eps;
        bool selfGuided;
    };
    // Separate and self-guided inputs with different eps values. In the 3 x 2 plane each window
    // reaches over an edge, so clamping affects every pixel.
    const Case cases[] = {{45, 13, 48, 0.01, false}, {64, 32, 64, 0.0001, true}, {3, 2, 4, 1.0, false}};
    for (const Case& c : cases) {
        const size_t n = static_cast<size_t>(c.h) * c.stride;
        std::vector<uint16_t> img = RandomPlane<uint16_t>(n, 0, 65535, 21 + c.w);
        std::vector<uint16_t> gd = c.selfGuided ? img : RandomPlane<uint16_t>(n, 0, 65535, 22 + c.w);
        uint16_t* image = NewPlane(n, img);
        uint16_t* guide = NewPlane(n, gd, 8);
        ASSERT_EQ(GuidedFilterV3Gpu(image, guide, c.w, c.h, c.stride, 0, c.eps, 0), 0);
        // The operator takes eps for samples scaled to 0..1, while the reference works on raw
        // 16-bit values, so eps grows by 65535 squared: 0.01 becomes about 42.9 million.
        std::vector<uint16_t> ref = RefGuided(img, gd, c.w, c.h, c.stride, static_cast<float>(c.eps * 65535.0 * 65535.0));
        for (size_t i = 0; i < n; ++i) {
            // The filter works in place, so image now holds the output. One step of difference is
            // accepted because float sums may round differently on the device.
            ASSERT_LE(std::abs(static_cast<int>(image[i]) - static_cast<int>(ref[i])), 1) << c.w << " at " << i;
        }
    }
}

TEST_F(DrcOpsTest, ResizeRgbHalfMatchesTheReference)
{
    struct Case {
        int sw, sh, ss, dw, dh, ds, srcOffset;
    };
    // Includes one-row and one-column sources, where the second sample index collapses onto the
    // first, and source planes that start at an offset.
    const Case cases[] = {
        {64, 48, 64, 32, 24, 32, 0}, {30, 20, 33, 61, 41, 64, 6}, {17, 1, 17, 5, 3, 5, 0}, {1, 9, 1, 4, 4, 4, 12},
    };
    for (const Case& c : cases) {
        const size_t ns = static_cast<size_t>(c.sh) * c.ss * 3;
        std::vector<float> f = RandomPlane<float>(ns, -1.0f, 4.0f, c.sw + c.sh);
        std::vector<half> sv(ns);
        for (size_t i = 0; i < ns; ++i) {
            sv[i] = static_cast<half>(f[i]);
        }
        const uint16_t nanBits = 0x7E01;
        // Plants NaN samples in the source. Element 0 is read with full weight by the first output
        // pixel, so its first channel must come out as 0 there.
        std::memcpy(&sv[ns / 2], &nanBits, 2);
        std::memcpy(&sv[0], &nanBits, 2);
        half* s = NewPlane(ns, sv, static_cast<size_t>(c.srcOffset));
        half* d = NewPlane<half>(static_cast<size_t>(c.dh) * c.ds * 3);
        ASSERT_EQ(ResizeImageRgbGpu(s, d, c.sw, c.sh, c.ss, c.dw, c.dh, c.ds), 0);
        std::vector<half> ref = RefResizeRgb(sv, c.sw, c.sh, c.ss, c.dw, c.dh, c.ds);
        for (int y = 0; y < c.dh; ++y) {
            for (int k = 0; k < c.dw * 3; ++k) {
                size_t i = static_cast<size_t>(y) * c.ds * 3 + k;
                /* The program is built with relaxed maths (contractions
                 * allowed): one rounding step of the result's half. */
                const float a = static_cast<float>(d[i]);
                const float b = static_cast<float>(ref[i]);
                // A half has 10 fraction bits, so |b| / 1024 is about one step: at b = 2 it allows
                // 1/512, the spacing there. The constant covers results near 0. A NaN from the
                // device fails too, since a comparison with NaN is false.
                ASSERT_LE(std::fabs(a - b), std::fabs(b) / 1024.0f + 1e-5f)
                    << c.sw << "->" << c.dw << " row " << y << " elem " << k;
            }
        }
    }
}

TEST_F(DrcOpsTest, MeanDownSampleMatchesTheCpuForm)
{
    struct Case {
        int sw, sh, ss, ds, factor;
    };
    // Sizes that do not divide evenly are included: 103 x 62 by 4 gives 25 x 15, and the leftover
    // columns and rows produce no output.
    const Case cases[] = {{100, 60, 100, 25, 4}, {103, 62, 104, 32, 4}, {48, 33, 50, 16, 3}, {9, 5, 9, 9, 1},
                          {80, 40, 80, 40, 2}};
    for (const Case& c : cases) {
        const size_t ns = static_cast<size_t>(c.sh) * c.ss;
        std::vector<uint16_t> sv = RandomPlane<uint16_t>(ns, 0, 65535, c.sw * 7 + c.factor);
        const int dw = c.sw / c.factor;
        const int dh = c.sh / c.factor;
        uint16_t* s = NewPlane(ns, sv, 10);
        uint16_t* d = NewPlane<uint16_t>(static_cast<size_t>(dh) * c.ds, {}, 4);
        ASSERT_EQ(MeanDownSampleGpu(s, d, c.sw, c.sh, c.ss, c.ds, c.factor), 0);
        std::vector<uint16_t> ref(static_cast<size_t>(dh) * c.ds, 0);
        MeanDownSample(sv.data(), ref.data(), c.sw, c.sh, c.ss, c.ds, c.factor);
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < c.ds; ++x) {
                size_t i = static_cast<size_t>(y) * c.ds + x;
                // Columns from dw up to the stride must still be 0 on the device plane, whatever
                // the CPU routine leaves in its own padding.
                ASSERT_EQ(d[i], x < dw ? ref[i] : 0) << c.sw << "/" << c.factor << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(DrcOpsTest, MeanDownSampleRefusesFactorsItCannotHonour)
{
    std::vector<uint16_t> sv(64 * 64, 1);
    uint16_t* s = NewPlane(sv.size(), sv);
    uint16_t* d = NewPlane<uint16_t>(sv.size());
    // Each row is width, height, factor. Zero and negative factors are no valid block size, and
    // the last two rows have a factor larger than a side, so no whole block fits.
    const int factors[][3] = {{64, 64, 0}, {64, 64, -4}, {7, 64, 4}, {64, 3, 4}, {64, 64, 65}};
    for (const auto& f : factors) {
        EXPECT_EQ(MeanDownSampleGpu(s, d, f[0], f[1], 64, 64, f[2]), QX_ERR_PARAM) << f[0] << " " << f[1] << " " << f[2];
    }
    EXPECT_TRUE(capture_.HasPart("invalid parameter. factor:"));
    EXPECT_EQ(d[0], 0);
}

TEST_F(DrcOpsTest, PlanesOutsideImageBuffersFailTheCacheStepOrTheLaunch)
{
    // Ordinary vector memory, unknown to the image allocator. Three elements per pixel leave room
    // for the RGB call further down.
    std::vector<uint16_t> a(64 * 16 * 3, 5);
    std::vector<uint16_t> b(64 * 16 * 3, 0);
    std::vector<uint32_t> acc(64 * 16, 0);
    /* Cache steps refuse memory the image allocator does not know. */
    EXPECT_EQ(MeanDownSampleGpu(a.data(), b.data(), 64, 16, 64, 16, 4), QX_ERR_GPU);
    EXPECT_EQ(GetVemtoDarkGPU(b.data(), a.data(), a.data(), nullptr, nullptr, acc.data(), 64, 16, 64, 0), QX_ERR_GPU);
    EXPECT_EQ(GuidedFilterV3Gpu(b.data(), a.data(), 64, 16, 64, 0, 0.01, 0), QX_ERR_GPU);
    // The messages are matched word for word, and two of them name a different operator than the
    // function that logs them, so the function name has to be checked separately.
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "MeanDownSampleGpu", "DilMaxGpu Invalidate fail."));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "GetVemtoDarkGPU", "GetVemtoDarkGPU Invalidate fail."));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "GuidedFilterV3Gpu", "RefineGainMapGpu Invalidate fail."));
    EXPECT_EQ(b[0], 0);

    /* The launch cannot import them. */
    half* src = NewPlane<half>(64 * 16 * 3);
    EXPECT_EQ(ResizeImageRgbGpu(src, reinterpret_cast<half*>(b.data()), 64, 16, 64, 32, 8, 32), QX_ERR_GPU);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "ResizeImageRgbGpu", "run ResizeImageSingleNewF16 failed!"));
    uint16_t* p = NewPlane<uint16_t>(64 * 16);
    ZVMat good(p, 1, 16, 64, 64, MAT_U16);
    ZVMat bad(b.data(), 1, 16, 64, 64, MAT_U16);
    int table[9] = {};
    // The unusable plane takes a different position in each of these three calls: third input,
    // output, then first input.
    EXPECT_EQ(YVFusionGpuProcess(good, good, good, bad, table, 64, 64, 16, 0, 0, 0, 1), QX_ERR_GPU);
    EXPECT_EQ(CorrectDrcLumaGpu(bad, good, good, good, 64, 16, 64), QX_ERR_GPU);
    EXPECT_EQ(CalcDrcMapGpu(good, bad, good, 64, 16, 64, 0), QX_ERR_GPU);
    // Drains the queue before b is read again and before the vectors go out of scope.
    ASSERT_TRUE(cl_->Finish());
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "YVFusionGpuProcess", "run kernel_YVFusion failed!"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CorrectDrcLumaGpu", "run kernel_CorrectDrcLuma failed!"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "CalcDrcMapGpu", "run kernel_CalcDrcMap failed!"));
    EXPECT_EQ(b[0], 0);
}

/* A 64 x 16 plane 64 elements into a buffer of 64 x 16 elements: the kernels
 * would run 64 elements past the buffer. Each operator refuses it (-995)
 * and writes nothing. */
TEST_F(DrcOpsTest, PlanesTheirHostBuffersDoNotHoldAreRefused)
{
    const int w = 64;
    const int h = 16;
    uint16_t* whole = NewPlane<uint16_t>(w * h);
    // Only 1024 - 64 = 960 elements remain from here to the end of the buffer, while a full 64 x
    // 16 plane needs 1024.
    uint16_t* tail = NewPlane<uint16_t>(w * h) + w;
    uint32_t* acc = NewPlane<uint32_t>(w * h);
    uint8_t* mask = NewPlane<uint8_t>(w * h);
    half* rgb = NewPlane<half>(w * h * 3);
    EXPECT_EQ(DetailEnhanceSecondGpuProcess(tail, whole, w, w, h, w, w, h, 0.0f), QX_ERR_PARAM);
    EXPECT_EQ(DetailEnhanceSecondGpuProcess(whole, tail, w, w, h, w, w, h, 0.0f), QX_ERR_PARAM);
    EXPECT_EQ(GetVemtoDarkGPU(tail, whole, whole, nullptr, nullptr, acc, w, h, w, 0), QX_ERR_PARAM);
    EXPECT_EQ(GetVemtoDarkGPU(whole, whole, whole, tail, mask, acc, w, h, w, 0), QX_ERR_PARAM);
    EXPECT_EQ(GuidedFilterV3Gpu(whole, tail, w, h, w, 0, 0.01, 0), QX_ERR_PARAM);
    // Six rows of 64 pixels would fit if channels were ignored (384), but three channels need 1152
    // elements and only 960 are left. The check must therefore count channels.
    EXPECT_EQ(ResizeImageRgbGpu(reinterpret_cast<half*>(tail), rgb, w, 6, w, w, h, w), QX_ERR_PARAM);
    EXPECT_EQ(MeanDownSampleGpu(tail, whole, w, h, w, w / 4, 4), QX_ERR_PARAM);
    // The refusal has to come before any launch or write, so the planes passed as outputs must
    // still be zero.
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(whole[i], 0) << i;
        ASSERT_EQ(acc[i], 0u) << i;
    }
}

TEST_F(DrcOpsTest, BadArgumentsAreRefused)
{
    uint16_t* p = NewPlane<uint16_t>(64 * 16);
    uint32_t* acc = NewPlane<uint32_t>(64 * 16);
    ZVMat m(p, 1, 16, 64, 64, MAT_U16);
    // Shares memory with m but describes just 2 rows, too few for the 16 requested below.
    ZVMat small(p, 1, 2, 64, 64, MAT_U16);
    EXPECT_EQ(DetailEnhanceSecondGpuProcess(p, nullptr, 64, 64, 16, 8, 8, 8, 0.0f), QX_ERR_PARAM);
    // The source stride of 60 is shorter than the width of 64.
    EXPECT_EQ(DetailEnhanceSecondGpuProcess(p, p, 64, 60, 16, 8, 8, 8, 0.0f), QX_ERR_PARAM);
    // p3 and mask belong together: passing one without the other is an error, while leaving both
    // out is allowed.
    EXPECT_EQ(GetVemtoDarkGPU(p, p, p, p, nullptr, acc, 64, 16, 64, 0), QX_ERR_PARAM);
    EXPECT_EQ(GetVemtoDarkGPU(p, p, p, nullptr, nullptr, nullptr, 64, 16, 64, 0), QX_ERR_PARAM);
    EXPECT_EQ(YVFusionGpuProcess(m, m, m, m, nullptr, 64, 64, 16, 0, 0, 0, 1), QX_ERR_PARAM);
    EXPECT_EQ(CorrectDrcLumaGpu(m, m, m, small, 64, 16, 64), QX_ERR_PARAM);
    EXPECT_EQ(CalcDrcMapGpu(m, m, m, 64, 16, 32, 0), QX_ERR_PARAM);
    EXPECT_EQ(GuidedFilterV3Gpu(p, p, 0, 16, 64, 0, 0.01, 0), QX_ERR_PARAM);
    EXPECT_EQ(ResizeImageRgbGpu(nullptr, reinterpret_cast<half*>(p), 8, 8, 8, 4, 4, 4), QX_ERR_PARAM);
    EXPECT_GE(logmatch::CountMessage(capture_, "invalid parameter. width:64 height:16 pitch:32"), 1);
}

TEST_F(DrcOpsTest, GuidedFilterWorkBufferFailure)
{
    uint16_t* image = NewPlane<uint16_t>(64 * 8);
    uint16_t* guide = NewPlane<uint16_t>(64 * 8);
    // Set after both planes exist, so that the failure hits the work buffer the filter allocates
    // itself.
    FailNextAllocations(1);
    EXPECT_EQ(GuidedFilterV3Gpu(image, guide, 64, 8, 64, 0, 0.01, 0), QX_ERR_ALLOC);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "GuidedFilterV3Gpu", "RefineGainMapGpu malloc failed: GuidedFilterV3Gpu"));
}

TEST_F(DrcOpsTest, EnterAndExitLines)
{
    // Set before the calls, since the Enter and Exit lines checked below depend on the logger
    // level.
    QRX::Logger::SetLevel(31);
    const size_t n = 16 * 4;
    uint16_t* p0 = NewPlane<uint16_t>(n);
    uint16_t* p1 = NewPlane<uint16_t>(n);
    uint16_t* p2 = NewPlane<uint16_t>(n);
    uint32_t* acc = NewPlane<uint32_t>(n);
    ASSERT_EQ(GetVemtoDarkGPU(p0, p1, p2, nullptr, nullptr, acc, 16, 4, 16, 0), 0);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "GetVemtoDarkGPU", "Enter GetVemtoDarkGPU"));
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "GetVemtoDarkGPU", "Exit GetVemtoDarkGPU"));
    ASSERT_EQ(MeanDownSampleGpu(p1, p2, 16, 4, 16, 16, 2), 0);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "MeanDownSampleGpu", "Exit MeanDownSampleGpu"));
}

/* Without an OpenCL instance. */
class DrcOpsNoGpuTest : public quilex::test::AllocatorTest {};

TEST_F(DrcOpsNoGpuTest, EveryOperatorReportsTheMissingInstance)
{
    ASSERT_EQ(GetOpenCL(), nullptr);
    // Sizes are in bytes: 64 x 8 pixels, 2 bytes per sample and 3 channels, enough for the RGB
    // resize as well as the single-channel calls.
    uint16_t* a = static_cast<uint16_t*>(MallocAlign(64 * 8 * 2 * 3));
    uint16_t* b = static_cast<uint16_t*>(MallocAlign(64 * 8 * 2 * 3));
    uint32_t* acc = static_cast<uint32_t*>(MallocAlign(64 * 8 * 4));
    ZVMat m(a, 1, 8, 64, 64, MAT_U16);
    int table[9] = {};
    EXPECT_EQ(DetailEnhanceSecondGpuProcess(a, b, 64, 64, 8, 32, 32, 4, 0.0f), QX_ERR_GPU);
    EXPECT_EQ(GetVemtoDarkGPU(a, b, b, nullptr, nullptr, acc, 64, 8, 64, 0), QX_ERR_GPU);
    EXPECT_EQ(YVFusionGpuProcess(m, m, m, m, table, 64, 64, 8, 0, 0, 0, 1), QX_ERR_GPU);
    EXPECT_EQ(CorrectDrcLumaGpu(m, m, m, m, 64, 8, 64), QX_ERR_GPU);
    EXPECT_EQ(CalcDrcMapGpu(m, m, m, 64, 8, 64, 0), QX_ERR_GPU);
    EXPECT_EQ(GuidedFilterV3Gpu(a, b, 64, 8, 64, 0, 0.01, 0), QX_ERR_GPU);
    EXPECT_EQ(ResizeImageRgbGpu(reinterpret_cast<half*>(a), reinterpret_cast<half*>(b), 64, 8, 64, 32, 4, 32),
              QX_ERR_GPU);
    EXPECT_EQ(MeanDownSampleGpu(a, b, 64, 8, 64, 16, 4), QX_ERR_GPU);
    // Eight operators are called but seven log this line. MeanDownSampleGpu words its message
    // differently, which the next check covers.
    EXPECT_EQ(logmatch::CountMessage(capture_, "GetOpencl is failed."), 7);
    EXPECT_TRUE(logmatch::Logged(capture_, kFile, "MeanDownSampleGpu", "GetOpenCL failed!"));
    // These blocks come straight from MallocAlign, so the test returns them itself.
    FreeAlign(a);
    FreeAlign(b);
    FreeAlign(acc);
}

}  // namespace
