/*
 * Checks the masked nine-tap Gaussian blur, where each pixel's weight is scaled by its mask byte
 * and the sum is divided by the weights that remain. Kernel9 takes the taps from the library and
 * Reference recomputes both passes pixel by pixel, so these comparisons test the filtering rather
 * than the kernel. Other tests set the vector vertical pass against the scalar one, check
 * hand-worked results of the per-pixel functions and inject allocation failures. Rejected calls
 * must leave the destination as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gauss_test_util.h"
#include "hilog/log_capture.h"
#include "imgproc/gaussian_mask_internal.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_mask.h"
#include "quilex/status.h"

using gauss_test::RandomPlane;
using gauss_test::Wrap;

namespace {

class GaussMaskTest : public gauss_test::AllocatorFixture {};

// Uses EXPECT because ASSERT needs a function returning void; a failed call is therefore recorded
// and the test carries on.
std::vector<uint16_t> Kernel9(float sigma)
{
    std::vector<uint16_t> k(9, 0);
    EXPECT_EQ(GetGaussianKernel(9, sigma, k.data()), 0);
    return k;
}

/* Plain per-pixel reference of the whole blur, straight from the weighted
 * mean definition with reflected windows. */
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, const std::vector<uint8_t>& mask, int w, int h,
                               int stride, const std::vector<uint16_t>& k)
{
    // Rebuilds the full kernel from its first five taps, centre last. Entries 5 to 8 of k are not
    // read, so a caller may pass a vector of just five taps.
    const uint16_t kf[9] = {k[0], k[1], k[2], k[3], k[4], k[3], k[2], k[1], k[0]};
    // Mirrors without repeating the edge: for L = 8, position -1 becomes 1 and position 8 becomes
    // 14 - 8 = 6. One reflection is enough because the window reaches 4 pixels and the sides used
    // here are at least 8.
    auto refl = [](int p, int L) { return p < 0 ? -p : (p > L - 1 ? 2 * (L - 1) - p : p); };
    std::vector<uint8_t> t(static_cast<size_t>(w * h)), out(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t s = 0;
            uint32_t n = 0;
            for (int i = 0; i < 9; ++i) {
                int c = refl(x - 4 + i, w);
                // The division truncates, so a small tap can vanish under a partial mask: 60 * 128
                // / 255 gives 30, but 4 * 63 / 255 gives 0.
                uint16_t wt = static_cast<uint16_t>(kf[i] * mask[static_cast<size_t>(y * stride + c)] / 255);
                s = static_cast<uint16_t>(s + wt);
                n += wt * src[static_cast<size_t>(y * stride + c)];
            }
            // Dividing by the surviving weights keeps masked neighbours from darkening the result;
            // s / 2 rounds to nearest. A window with no weight left gives 0, which also avoids
            // dividing by zero.
            t[static_cast<size_t>(y * w + x)] = s == 0 ? 0 : static_cast<uint8_t>((n + s / 2) / s);
        }
    }
    // The vertical pass does not look at the mask again. It takes a 0 in t as a hole, whether the
    // window was masked out or its mean was really 0.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint16_t s = 0;
            uint32_t n = 0;
            for (int i = 0; i < 9; ++i) {
                uint8_t v = t[static_cast<size_t>(refl(y - 4 + i, h) * w + x)];
                // A zero adds nothing to n in any case; what matters is that its tap also stays
                // out of s.
                uint16_t wt = v != 0 ? kf[i] : 0;
                s = static_cast<uint16_t>(s + wt);
                n += wt * v;
            }
            out[static_cast<size_t>(y * w + x)] = s == 0 ? 0 : static_cast<uint8_t>((n + s / 2) / s);
        }
    }
    return out;
}

TEST_F(GaussMaskTest, MatchesReferenceOverSizesAndStrides)
{
    uint32_t seed = 1;
    for (int w : {8, 9, 15, 16, 17, 24, 33, 50}) {
        for (int h : {8, 9, 13, 20}) {
            for (int pad : {0, 5}) {
                // Source and mask share the pitch ss while the destination has its own. With pad 5
                // the pitches are w + 5 and w + 10, so mixing them up shows as a mismatch.
                const int ss = w + pad;
                const int ds = w + pad * 2;
                auto src = RandomPlane<uint8_t>(ss, h, seed++, 255);
                auto mask = RandomPlane<uint8_t>(ss, h, seed++, 255);
                /* Some dark pixels and fully masked runs. */
                for (size_t i = 0; i < src.size(); i += 7) {
                    src[i] = 0;
                }
                // Stepping by 3 alternates the parity of i, so indices 0, 6, 12 are fully masked
                // and 3, 9, 15 fully open; the bytes between keep their random partial weights.
                for (size_t i = 0; i < mask.size(); i += 3) {
                    mask[i] = static_cast<uint8_t>(i % 2 == 0 ? 0 : 255);
                }
                auto k = Kernel9(0.0f);
                // The work plane is packed, w bytes per row. The 0xCD fill lets the loop below
                // detect writes into the destination's row padding.
                std::vector<uint8_t> tmp(static_cast<size_t>(w * h)), dst(static_cast<size_t>(ds * h), 0xCD);
                GaussianBlur9x9U8WithMask(src.data(), dst.data(), tmp.data(), mask.data(), w, h, ss, ds, k.data());
                auto want = Reference(src, mask, w, h, ss, k);
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < ds; ++x) {
                        uint8_t got = dst[static_cast<size_t>(y * ds + x)];
                        if (x < w) {
                            ASSERT_EQ(got, want[static_cast<size_t>(y * w + x)]) << w << "x" << h << " " << x << "," << y;
                        } else {
                            ASSERT_EQ(got, 0xCD);
                        }
                    }
                }
            }
        }
    }
}

/* The entry point blurs through a ring of nine intermediate rows, in place
 * too; a kernel heavier than 256 takes the wide rows. */
TEST_F(GaussMaskTest, RingEntryInPlaceAndHeavyKernelsMatchTheReference)
{
    uint32_t seed = 300;
    for (int w : {8, 23, 40, 100}) {
        for (int h : {8, 12, 31}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h);
            auto src = RandomPlane<uint8_t>(w, h, seed++, 255);
            auto mask = RandomPlane<uint8_t>(w, h, seed++, 255);
            for (size_t i = 0; i < src.size(); i += 5) {
                src[i] = 0;
                // The factor 7 spreads the masked pixels away from most of the dark ones: in an 8
                // x 8 plane i = 5 masks pixel 35 and i = 10 masks pixel 70 % 64 = 6.
                mask[(i * 7) % mask.size()] = 0;
            }
            const auto k = Kernel9(1.1f);
            const auto want = Reference(src, mask, w, h, w, k);
            std::vector<uint8_t> dst(src.size(), 0xCD), same(src);
            ASSERT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), w, h, 9, 1.1f), 0);
            // With source and destination in one buffer, an output row may replace a source row
            // only after that row has been used.
            ASSERT_EQ(GaussianBlurWithMask(same.data(), same.data(), mask.data(), w, h, 9, 1.1f), 0);
            EXPECT_EQ(dst, want);
            EXPECT_EQ(same, want);
            // Five taps that mirror to a total of 2 * 280 + 120 = 680. The weighted sum can reach
            // 680 * 255 = 173400, too large for 16 bits, whereas a total of 256 stays at 65280.
            const std::vector<uint16_t> heavy = {40, 60, 80, 100, 120};
            std::vector<uint8_t> tmp(src.size()), out(src.size());
            GaussianBlur9x9U8WithMask(src.data(), out.data(), tmp.data(), mask.data(), w, h, w, w, heavy.data());
            EXPECT_EQ(out, Reference(src, mask, w, h, w, heavy));
        }
    }
}

TEST_F(GaussMaskTest, NeonVerticalMatchesScalar)
{
    const uint16_t kf[9] = {4, 13, 30, 51, 60, 51, 30, 13, 4};
    // Seven non-zero pixels weigh 63000 and still fit in 16 bits; eight weigh 72000, which wraps
    // to 6464. Both passes have to wrap alike.
    const uint16_t heavy[9] = {9000, 9000, 9000, 9000, 9000, 9000, 9000, 9000, 9000};  // sums wrap
    uint32_t seed = 9;
    for (const uint16_t* k : {kf, heavy}) {
        // Widths on and next to multiples of 8, and below 8, cover whole vector groups as well as
        // leftover columns.
        for (int w : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40}) {
            for (int h : {8, 11}) {
                auto t = RandomPlane<uint8_t>(w, h, seed++, 3);  // many zeros
                // Both outputs start with the same fill and are compared whole, so the three
                // padding bytes of each row take part too.
                std::vector<uint8_t> a(static_cast<size_t>((w + 3) * h), 1), b(a);
                QXImg::MaskVerticalScalar(t.data(), a.data(), w, h, w + 3, k);
                QXImg::MaskVerticalNeon(t.data(), b.data(), w, h, w + 3, k);
                ASSERT_EQ(a, b) << w << "x" << h;
            }
        }
    }
}

// A mask of 255 leaves each tap unchanged, as k * 255 / 255 = k, and without zero pixels no weight
// drops out. The divisor is then 256 in both passes and the result must equal the unmasked blur.
TEST_F(GaussMaskTest, FullMaskIsTheOrdinaryBlur)
{
    const int w = 40;
    const int h = 30;
    // The maximum of 254 leaves room for the + 1 below, giving values from 1 to 255.
    auto src = RandomPlane<uint8_t>(w, h, 3, 254);
    for (auto& v : src) {
        v = static_cast<uint8_t>(v + 1);  // no zeros
    }
    std::vector<uint8_t> mask(src.size(), 255), dst(src.size());
    // Lengths 8 and 9 are both compared with the nine-tap kernel, so an even 8 has to be handled
    // as 9.
    for (int ks : {8, 9}) {
        ASSERT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), w, h, ks, 0.0f), 0);
        EXPECT_EQ(gauss_test::MaxAbsDiff(gauss_test::RefSeparable(Wrap(src, w, h, w), Kernel9(0.0f)),
                                         Wrap(dst, w, h, w)),
                  0);
    }
}

TEST_F(GaussMaskTest, ZeroMaskAndWeakMask)
{
    const int w = 12;
    const int h = 10;
    auto src = RandomPlane<uint8_t>(w, h, 4, 255);
    std::vector<uint8_t> zero(src.size(), 0), one(src.size(), 1), dst(src.size(), 9);
    ASSERT_EQ(GaussianBlurWithMask(src.data(), dst.data(), zero.data(), w, h, 9, 0.0f), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), 0));
    /* Every Q8 tap is below 255, so a mask of 1 contributes nothing. */
    ASSERT_EQ(GaussianBlurWithMask(src.data(), dst.data(), one.data(), w, h, 9, 0.0f), 0);
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), 0));
}

TEST_F(GaussMaskTest, DarkRowsAreHoles)
{
    const int w = 16;
    const int h = 20;
    std::vector<uint8_t> src(static_cast<size_t>(w * h), 0), mask(src.size(), 255), dst(src.size());
    for (int i = 0; i < w * 8; ++i) {
        src[static_cast<size_t>(i)] = 200;  // rows 0..7
    }
    ASSERT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), w, h, 9, 0.0f), 0);
    for (int y = 0; y < h; ++y) {
        // The window reaches four rows, so row 11 still sees row 7 through the tap of weight 4: (4
        // * 200 + 2) / 4 = 200. Row 12 sees rows 8 to 16, all holes, and becomes 0.
        uint8_t want = y < 12 ? 200 : 0;
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(dst[static_cast<size_t>(y * w + x)], want) << y;
        }
    }
    /* In place gives the same. */
    std::vector<uint8_t> inplace(src);
    ASSERT_EQ(GaussianBlurWithMask(inplace.data(), inplace.data(), mask.data(), w, h, 9, 0.0f), 0);
    EXPECT_EQ(inplace, dst);
}

TEST_F(GaussMaskTest, PerPixelFunctions)
{
    unsigned char src[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    unsigned char mask[9] = {255, 255, 255, 255, 255, 255, 255, 255, 0};
    unsigned short k[9] = {4, 13, 30, 51, 60, 51, 30, 13, 4};
    int off[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    unsigned short wts[9];
    unsigned char out = 0;
    HorizontalFilterOfGaussKernelBig(wts, src, &out, mask, k, off);
    /* Last tap masked: S = 252, N = 40+260+900+2040+3000+3060+2100+1040 = 12440;
     * (12440 + 126) / 252 = 49. */
    EXPECT_EQ(wts[8], 0);
    EXPECT_EQ(wts[4], 60);
    EXPECT_EQ(out, 49);
    // The offsets start at the centre and go outwards, so src[0] gets tap 4 and src[4] gets tap 0.
    // Each tap off the centre counts twice, as at a mirrored border.
    int off5[5] = {0, 1, 2, 3, 4};
    unsigned char m2[5] = {255, 128, 255, 255, 255};
    HorizontalFilterOfGaussKernelSmall(wts, src, &out, m2, k, off5);
    /* w4 = 60, w3 = 51*128/255 = 25, w2 = 30, w1 = 13, w0 = 4:
     * S = 60 + 2*72 = 204; N = 600 + 2*(500 + 900 + 520 + 200) = 4840;
     * (4840 + 102) / 204 = 24. */
    EXPECT_EQ(wts[3], 25);
    EXPECT_EQ(out, 24);
}

TEST_F(GaussMaskTest, Failures)
{
    std::vector<uint8_t> src(100, 5), mask(100, 255), dst(100, 7);
    {
        hilog_test::Capture cap;
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), 10, 10, 7, 0.0f), QX_ERR_UNSUPPORTED);
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), 10, 10, 10, 0.0f), QX_ERR_UNSUPPORTED);
        EXPECT_TRUE(cap.HasPart("not support parameter in GaussianBlurWithMask\n"));
    }
    {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(1);
        // Length 7 is refused above, yet here the allocation error is expected: the buffer is
        // requested before the length is judged.
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), 10, 10, 7, 0.0f), QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart("ERROR: GaussianBlurWithMask(), line = "));
        EXPECT_TRUE(cap.HasPart("mem malloc error!"));
    }
    {
        hilog_test::Capture cap;
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), 7, 10, 9, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), mask.data(), 10, 1, 9, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlurWithMask(src.data(), dst.data(), nullptr, 10, 10, 9, 0.0f), QX_ERR_PARAM);
        EXPECT_TRUE(cap.HasPart("planes must be at least 8 x 8"));
        std::vector<uint8_t> tmp(100);
        const unsigned short k[5] = {4, 13, 30, 51, 60};
        // Width 5 is below the minimum of 8. This call reports nothing the test reads, so the
        // untouched destination checked below is the evidence.
        GaussianBlur9x9U8WithMask(src.data(), dst.data(), tmp.data(), mask.data(), 5, 10, 10, 10, k);
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(100, 7));
}

} // namespace
