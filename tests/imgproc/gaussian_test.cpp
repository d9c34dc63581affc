/*
 * Tests the Gaussian blur family from the bottom up: the integer kernel generator, the separable
 * passes, the fixed-size members and the entry points that choose among them. Vector code is
 * compared byte for byte with the scalar passes, and those results are tied to OpenCV wherever
 * both treat the borders alike. Short kernels are blurred directly, while long ones go through
 * reduction, a shorter blur and enlargement. Other tests cover in-place and overlapping buffers,
 * planes smaller than the kernel, refused arguments and injected allocation failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gauss_test_util.h"
#include "hilog/log_capture.h"
#include "imgproc/gaussian_sep_internal.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/scaling.h"
#include "quilex/status.h"

using gauss_test::RandomPlane;
using gauss_test::RefSeparable;
using gauss_test::Wrap;

namespace {

// The three fixtures behave alike; separate names put the kernel, pass and entry tests into suites
// that can be run on their own.
class GaussKernelTest : public gauss_test::AllocatorFixture {};
class GaussSepTest : public gauss_test::AllocatorFixture {};
class GaussEntryTest : public gauss_test::AllocatorFixture {};

// Returns the full kernel of n taps. Code that needs half a kernel reads it from the front,
// outermost tap first and centre last, so the same vector serves both uses.
std::vector<uint16_t> Kernel(int n, float sigma)
{
    std::vector<uint16_t> k(static_cast<size_t>(n), 0);
    EXPECT_EQ(GetGaussianKernel(n, sigma, k.data()), 0);
    return k;
}

struct KernelCase {
    int n;
    float sigma;
    std::vector<uint16_t> taps;
};

// Fixes the exact taps. For n = 5 and sigma 3 the scaled weights round to 46, 54, 57, 54, 46,
// which total 257, so the centre gives up one and becomes 56. A negative sigma acts like 0.
TEST_F(GaussKernelTest, KnownKernels)
{
    const std::vector<KernelCase> cases = {
        {1, 0.0f, {256}},
        {3, 0.0f, {64, 128, 64}},
        {5, 0.0f, {16, 64, 96, 64, 16}},
        {7, 0.0f, {8, 28, 56, 72, 56, 28, 8}},
        {5, 3.0f, {46, 54, 56, 54, 46}},
        {11, 0.0f, {2, 7, 17, 31, 45, 52, 45, 31, 17, 7, 2}},
        {9, 0.0f, {4, 13, 30, 51, 60, 51, 30, 13, 4}},
        {13, 0.0f, {1, 4, 10, 19, 31, 41, 44, 41, 31, 19, 10, 4, 1}},
        {7, 2.0f, {18, 34, 49, 54, 49, 34, 18}},
        {3, -1.0f, {64, 128, 64}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kernel(c.n, c.sigma), c.taps) << "n " << c.n << " sigma " << c.sigma;
    }
}

/* Odd kernels are symmetric; an even kernel's correction lands on tap n/2. */
TEST_F(GaussKernelTest, EveryKernelIsSymmetricAndTotals256)
{
    // Even lengths are included although the blur members have odd ones, because the generator
    // accepts them.
    for (int n = 1; n <= 15; ++n) {
        for (float sigma : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 7.5f}) {
            auto k = Kernel(n, sigma);
            int total = 0;
            for (int i = 0; i < n; ++i) {
                total += k[static_cast<size_t>(i)];
                // For n = 6 the correction falls on tap 3, whose mirror is tap 2, so that pair is
                // skipped and the outer pairs are still compared.
                if ((n & 1) == 1 || (i != n / 2 && n - 1 - i != n / 2)) {
                    EXPECT_EQ(k[static_cast<size_t>(i)], k[static_cast<size_t>(n - 1 - i)]) << n << " " << sigma;
                }
            }
            // A total of 256 leaves flat areas unchanged, and it keeps a pass in 16 bits: 256 *
            // 255 + 128 = 65408.
            EXPECT_EQ(total, 256) << n << " " << sigma;
        }
    }
}

/* Odd lengths: the binomial rows are exact; the Gaussian taps are the
 * rounded weights of the reference kernel, off by at most one step except at
 * the centre, which absorbs up to n/2 steps of rounding difference. (Even
 * lengths are sampled differently by the reference and are not compared.) */
TEST_F(GaussKernelTest, MatchesOpenCvKernel)
{
    for (int n = 1; n <= 13; n += 2) {
        for (float sigma : {0.0f, 0.8f, 1.5f, 2.0f, 3.0f}) {
            auto k = Kernel(n, sigma);
            // OpenCV's weights total 1, so multiplying by 256 puts them on the scale of the
            // integer taps.
            cv::Mat ref = cv::getGaussianKernel(n, sigma, CV_64F);
            bool binomial = sigma <= 0.0f && (n & 1) == 1 && n <= 7;
            for (int i = 0; i < n; ++i) {
                double want = ref.at<double>(i) * 256.0;
                // n / 2 is an integer division: for n = 13 the centre may differ by 1 + 6, the
                // other taps by 1. The 0.5 added below allows for rounding the reference weight to
                // an integer.
                double tol = binomial ? 0.0 : (i == n / 2 ? 1.0 + n / 2 : 1.0);
                EXPECT_NEAR(k[static_cast<size_t>(i)], want, tol + 0.5) << "n " << n << " sigma " << sigma;
                if (binomial) {
                    // For these lengths the reference weights are exact multiples of 1 / 256, so
                    // the cast loses nothing and equality can be demanded.
                    EXPECT_EQ(k[static_cast<size_t>(i)], static_cast<uint16_t>(want));
                }
            }
        }
    }
}

TEST_F(GaussKernelTest, EvenLengthUsesDefaultSigma)
{
    /* n = 6 with sigma 0 uses sigma 1.25. */
    EXPECT_EQ(Kernel(6, 0.0f), Kernel(6, 1.25f));
    // Both defaults agree with 0.3 * ((n - 1) / 2 - 1) + 0.8, the rule OpenCV uses: n = 9 gives
    // 0.3 * 3 + 0.8 = 1.7, and n = 6 above gives 0.3 * 1.5 + 0.8 = 1.25.
    EXPECT_EQ(Kernel(9, 0.0f), Kernel(9, 1.7f));
}

TEST_F(GaussKernelTest, ScratchAllocationFailure)
{
    hilog_test::Capture cap;
    // The 7s show that a failed call leaves the caller's kernel alone, so no half-written taps can
    // be taken for a result.
    std::vector<uint16_t> k(5, 7);
    CameraHostFailNextAllocs(1);
    EXPECT_EQ(GetGaussianKernel(5, 0.0f, k.data()), QX_ERR_ALLOC);
    EXPECT_EQ(k, std::vector<uint16_t>(5, 7));
    EXPECT_TRUE(cap.HasPart("GetGaussianKernel")) << testing::PrintToString(cap.Texts());
    EXPECT_TRUE(cap.HasPart("cf MALLOC failed!\n"));
}

TEST_F(GaussKernelTest, NonPositiveLengthWritesNothing)
{
    hilog_test::Capture cap;
    // Guard values: a refused length must not touch the array, not even its first tap.
    uint16_t k[2] = {9, 9};
    EXPECT_EQ(GetGaussianKernel(0, 0.0f, k), QX_ERR_PARAM);
    EXPECT_EQ(GetGaussianKernel(-3, 1.0f, k), QX_ERR_PARAM);
    EXPECT_EQ(GetGaussianKernel(3, 1.0f, nullptr), QX_ERR_PARAM);
    EXPECT_EQ(k[0], 9);
    EXPECT_EQ(k[1], 9);
}

/* ---- Separable passes ------------------------------------------------ */

struct Size {
    int w;
    int h;
};

// Includes sides shorter than the largest radius of 6, where mirrored positions must be clamped,
// and sides just below, on and above 16 and 32.
const std::vector<Size> kSizes = {{1, 1},  {2, 1},  {1, 3},   {3, 2},   {4, 4},   {5, 7},   {8, 8},
                                  {10, 9}, {12, 12}, {13, 5}, {15, 17}, {16, 16}, {17, 3},  {31, 33},
                                  {33, 31}, {47, 13}, {64, 2}, {100, 37}, {129, 11}};

TEST_F(GaussSepTest, NeonMatchesScalarBitExactly)
{
    // Half kernels, outermost tap first and centre last: {16, 64, 96} stands for 16 64 96 64 16.
    // The one ending in 100 totals 260 and the one of 250s totals 3250, so the results must also
    // agree when sums exceed 16 bits.
    const std::vector<std::vector<uint16_t>> kernels = {
        {16, 64, 96}, {16, 64, 100}, {8, 28, 56, 72}, {4, 13, 30, 51, 60}, {2, 7, 17, 31, 45, 52},
        {1, 4, 10, 19, 31, 41, 44}, {250, 250, 250, 250, 250, 250, 250}};
    uint32_t seed = 1;
    for (const auto& k : kernels) {
        // The radius follows from the length of the half kernel: three taps mean radius 2, seven
        // mean radius 6.
        const int r = static_cast<int>(k.size()) - 1;
        for (const auto& s : kSizes) {
            for (int pad : {0, 3, 17}) {
                const int ss = s.w + pad;
                const int ds = s.w + (pad == 0 ? 0 : pad + 5);
                auto src = RandomPlane<uint8_t>(ss, s.h, seed++, 255);
                // The two work planes start with different values, so a byte that neither pass
                // writes fails the comparison instead of matching by chance.
                std::vector<uint8_t> t1(static_cast<size_t>(s.w * s.h), 1), t2(t1.size(), 2);
                std::vector<uint8_t> d1(static_cast<size_t>(ds * s.h), 3), d2(d1);
                QXImg::SepGaussHorizontalScalar(src.data(), ss, t1.data(), s.w, s.h, k.data(), r);
                QXImg::SepGaussHorizontalNeon(src.data(), ss, t2.data(), s.w, s.h, k.data(), r);
                ASSERT_EQ(t1, t2) << "r " << r << " " << s.w << "x" << s.h << " pad " << pad;
                QXImg::SepGaussVerticalScalar(t1.data(), d1.data(), ds, s.w, s.h, k.data(), r);
                // Both vertical passes read t1, so a mismatch here belongs to the vertical code.
                QXImg::SepGaussVerticalNeon(t1.data(), d2.data(), ds, s.w, s.h, k.data(), r);
                ASSERT_EQ(d1, d2) << "r " << r << " " << s.w << "x" << s.h << " pad " << pad;
                for (int y = 0; y < s.h; ++y) {
                    for (int x = s.w; x < ds; ++x) {
                        ASSERT_EQ(d2[static_cast<size_t>(y * ds + x)], 3);
                    }
                }
            }
        }
    }
}

/* The vector rows (32- and 16-byte steps, scalar borders and tails) against
 * the scalar taps at every width up to three wide steps past the border
 * taps, rows at every byte offset, over random and extreme bytes and the
 * heaviest kernels (sums that wrap in 16 bits). */
TEST_F(GaussSepTest, VectorRowsMatchScalarAtEveryWidthAndOffset)
{
    // The last kernel has thirteen taps of 255, total 3315; on white pixels the sum is 845325, far
    // beyond 16 bits, so the vector rows must drop the same high bits as the scalar taps.
    const std::vector<std::vector<uint16_t>> kernels = {
        {16, 64, 96}, {8, 28, 56, 72}, {4, 13, 30, 51, 60}, {2, 7, 17, 31, 45, 52}, {1, 4, 10, 19, 31, 41, 44},
        {255, 255, 255, 255, 255, 255, 255}};
    uint32_t seed = 500;
    for (const auto& k : kernels) {
        const int r = static_cast<int>(k.size()) - 1;
        const uint32_t rnd = QXImg::SepRounding(k.data(), r);
        for (int kind = 0; kind < 2; ++kind) {
            // The longest row has 2 * r border taps, three steps of 32 and 17 more bytes, which is
            // one step of 16 and a single leftover pixel.
            for (int w = 1; w <= 2 * r + 3 * 32 + 17; ++w) {
                // The offset changes with the width, so successive widths start at different
                // alignments and a run of 32 widths visits each offset once.
                const int off = w % 32;
                std::vector<uint8_t> buf = RandomPlane<uint8_t>(off + w, 2 * r + 1, seed++, 255);
                if (kind == 1) {
                    // The second kind keeps just 0 and 255, which drives the sums to their
                    // extremes where a signed or saturating step would give itself away.
                    for (auto& v : buf) {
                        v = v < 128 ? 0 : 255;
                    }
                }
                // Holds the 2 * 6 + 1 row pointers of the largest radius; smaller kernels fill the
                // front part.
                const uint8_t* rows[13];
                for (int j = 0; j <= 2 * r; ++j) {
                    // Rows are off + w bytes apart and the pixels begin after the offset, so the
                    // alignment can also differ from row to row.
                    rows[j] = buf.data() + static_cast<size_t>(j) * static_cast<size_t>(off + w) + off;
                }
                // The output starts at most 15 bytes in, which leaves at least 17 guard bytes
                // behind the row to reveal a vector store that runs past the end.
                std::vector<uint8_t> h(static_cast<size_t>(w) + 32, 7), v(h);
                QXImg::SepGaussRowHNeon(rows[0], h.data() + off % 16, w, k.data(), r);
                QXImg::SepGaussRowVNeon(rows, v.data() + off % 16, w, k.data(), r);
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(h[static_cast<size_t>(off % 16 + x)], QXImg::SepTapH(rows[0], x, w, k.data(), r, rnd))
                        << "r " << r << " width " << w << " x " << x;
                    ASSERT_EQ(v[static_cast<size_t>(off % 16 + x)], QXImg::SepTapV(rows, x, k.data(), r, rnd))
                        << "r " << r << " width " << w << " x " << x;
                }
                // The bytes before the row are guards as well; a store that starts too early would
                // change them.
                for (int x = 0; x < off % 16; ++x) {
                    ASSERT_EQ(h[static_cast<size_t>(x)], 7);
                    ASSERT_EQ(v[static_cast<size_t>(x)], 7);
                }
                for (size_t x = static_cast<size_t>(off % 16 + w); x < h.size(); ++x) {
                    ASSERT_EQ(h[x], 7);
                    ASSERT_EQ(v[x], 7);
                }
            }
        }
    }
}

/* The twice-rounded blur equals OpenCV's filter with the same integer kernel
 * and mirrored borders, on every plane at least radius + 1 long. */
TEST_F(GaussSepTest, MembersMatchOpenCvSeparableFilter)
{
    // The spelled-out pointer type also selects an overload: some members exist in a second form
    // that takes a ready kernel, and this signature picks the one with sigma and length.
    struct Member {
        int n;
        int (*fn)(const unsigned char*, unsigned char*, unsigned char*, int, int, int, int, float, int);
    };
    const std::vector<Member> members = {{5, GaussianBlur5x5U8},
                                         {7, GaussianBlur7x7U8},
                                         {9, GaussianBlur9x9U8},
                                         {11, GaussianBlur11x11U8},
                                         {13, GaussianBlur13x13U8}};
    uint32_t seed = 100;
    for (const auto& m : members) {
        for (float sigma : {0.0f, 1.3f, 3.0f}) {
            auto k = Kernel(m.n, sigma);
            for (const auto& s : kSizes) {
                // A side needs at least radius + 1 pixels, 3 for five taps, so that one mirror
                // step lands inside. On shorter sides the library clamps while OpenCV reflects
                // again, and the two would differ.
                if (s.w < m.n / 2 + 1 || s.h < m.n / 2 + 1) {
                    continue;
                }
                const int ss = s.w + 7;
                auto src = RandomPlane<uint8_t>(ss, s.h, seed++, 255);
                std::vector<uint8_t> tmp(static_cast<size_t>(s.w * s.h));
                std::vector<uint8_t> dst(static_cast<size_t>(s.w * s.h));
                // The length argument 5 suits each member here: the five-tap one accepts nothing
                // larger, and the longer ones still use their own number of taps.
                ASSERT_EQ(m.fn(src.data(), dst.data(), tmp.data(), s.w, s.h, ss, s.w, sigma, 5), 0);
                cv::Mat want = RefSeparable(Wrap(src, s.w, s.h, ss), k);
                EXPECT_EQ(gauss_test::MaxAbsDiff(want, Wrap(dst, s.w, s.h, s.w)), 0)
                    << m.n << " taps " << s.w << "x" << s.h;
            }
        }
    }
}

/* OpenCV's own 8-bit Gaussian rounds once over both passes and quantises its
 * kernel its own way: within 2 of ours. */
TEST_F(GaussSepTest, CloseToOpenCvGaussianBlur)
{
    const int w = 123;
    const int h = 77;
    auto src = RandomPlane<uint8_t>(w, h, 7, 255);
    cv::Mat in = Wrap(src, w, h, w);
    // The matrix wraps src without copying, so this smooths the vector itself, and both blurs
    // below start from the smoothed pixels.
    cv::GaussianBlur(in, in, cv::Size(3, 3), 0);  // smooth enough to compare
    for (int n : {5, 7, 9, 11, 13}) {
        for (float sigma : {0.0f, 2.0f}) {
            std::vector<uint8_t> out(static_cast<size_t>(w * h));
            ASSERT_EQ(GaussianBlur(src.data(), out.data(), w, h, n, sigma), 0);
            cv::Mat want;
            cv::GaussianBlur(Wrap(src, w, h, w), want, cv::Size(n, n), sigma, sigma, cv::BORDER_REFLECT_101);
            EXPECT_LE(gauss_test::MaxAbsDiff(want, Wrap(out, w, h, w)), 2) << n << " " << sigma;
        }
    }
}

TEST_F(GaussSepTest, ImpulseAtCornerAndInside)
{
    // Position 0 tests the mirrored corner; position 4 leaves room for the whole 5 x 5 response in
    // the 8 x 8 plane.
    for (int pos : {0, 4}) {
        std::vector<uint8_t> src(64, 0), tmp(64), dst(64, 9);
        src[static_cast<size_t>(pos * 8 + pos)] = 255;
        ASSERT_EQ(GaussianBlur5x5U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, 5), 0);
        // The first pass turns 255 into 96, 64 and 16, and the second gives for example (96 * 96 +
        // 128) / 256 = 36 and (16 * 64 + 128) / 256 = 4. The corner has the same values because
        // mirroring does not repeat the edge pixel; repeating it would count the impulse twice.
        const uint8_t corner[3][3] = {{36, 24, 6}, {24, 16, 4}, {6, 4, 1}};
        for (int dy = 0; dy < 3; ++dy) {
            for (int dx = 0; dx < 3; ++dx) {
                EXPECT_EQ(dst[static_cast<size_t>((pos + dy) * 8 + pos + dx)], corner[dy][dx]) << pos;
                if (pos > 0) {
                    EXPECT_EQ(dst[static_cast<size_t>((pos - dy) * 8 + pos - dx)], corner[dy][dx]) << pos;
                }
            }
        }
        // For the corner impulse the response ends two pixels away, so the rest of the plane must
        // have been overwritten with 0.
        if (pos == 0) {
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    if (x > 2 || y > 2) {
                        EXPECT_EQ(dst[static_cast<size_t>(y * 8 + x)], 0);
                    }
                }
            }
        }
    }
}

TEST_F(GaussSepTest, ConstantPlaneUnchangedAtMinimumSizes)
{
    struct M {
        int r;
        int (*fn)(const unsigned char*, unsigned char*, unsigned char*, int, int, int, int, float, int);
    };
    for (const M& m : {M{2, GaussianBlur5x5U8}, M{3, GaussianBlur7x7U8}, M{4, GaussianBlur9x9U8},
                       M{5, GaussianBlur11x11U8}, M{6, GaussianBlur13x13U8}}) {
        // The side is twice the radius, 4 for five taps and 12 for thirteen. A window is wider
        // than the plane there, so each line depends on mirrored pixels.
        const int n = 2 * m.r;
        std::vector<uint8_t> src(static_cast<size_t>(n * n), 173), tmp(src.size()), dst(src.size());
        // A pass over 173 gives (173 * 256 + 128) / 256 = 173 with the fraction dropped, so
        // neither pass drifts. The length argument of 0 does not alter the kernel.
        ASSERT_EQ(m.fn(src.data(), dst.data(), tmp.data(), n, n, n, n, 0.0f, 0), 0);
        EXPECT_EQ(dst, src) << n;
    }
}

TEST_F(GaussSepTest, FiveTapMemberRejectsLongKernel)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64, 1), tmp(64), dst(64, 5);
    // Six is the first length the five-tap member refuses. The calls below show that the seven-tap
    // member accepts 99 and that a negative length passes here too.
    EXPECT_EQ(GaussianBlur5x5U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, 6), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(cap.HasPart("kernel length should be <= 5!\n"));
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 5));
    EXPECT_EQ(GaussianBlur7x7U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, 99), 0);
    EXPECT_EQ(GaussianBlur5x5U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, -4), 0);
}

TEST_F(GaussSepTest, MemberKernelFailureIsPassedUp)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64, 1), tmp(64), dst(64, 5);
    // The work plane belongs to the caller, so the first allocation in this call is the
    // generator's scratch. The member has to log the failure under its own name and return the
    // code without filtering.
    CameraHostFailNextAllocs(1);
    EXPECT_EQ(GaussianBlur9x9U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, 9), QX_ERR_ALLOC);
    EXPECT_TRUE(cap.HasPart("GaussianBlur9x9U8, "));
    EXPECT_TRUE(cap.HasPart("GaussianBlur9x9U8 error!\n"));
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 5));
}

TEST_F(GaussSepTest, InvalidArgumentsAreRejected)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64, 1), tmp(64), dst(64, 5);
    // Each call spoils one argument and leaves the others valid, so an error points to the check
    // for that argument: a null plane, a zero or negative side, or a pitch of 7 for a width of 8.
    EXPECT_EQ(GaussianBlur5x5U8(nullptr, dst.data(), tmp.data(), 8, 8, 8, 8, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur7x7U8(src.data(), dst.data(), nullptr, 8, 8, 8, 8, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur9x9U8(src.data(), dst.data(), tmp.data(), 0, 8, 8, 8, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur11x11U8(src.data(), dst.data(), tmp.data(), 8, -1, 8, 8, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur13x13U8(src.data(), dst.data(), tmp.data(), 8, 8, 7, 8, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur13x13U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 7, 0.0f, 5), QX_ERR_PARAM);
    EXPECT_TRUE(cap.HasPart("invalid parameter!"));
    const uint16_t k[3] = {16, 64, 96};
    GaussianBlur5x5U8(src.data(), dst.data(), tmp.data(), 8, 8, 8, 8, static_cast<const unsigned short*>(nullptr));
    // The array holds three taps while nine-tap filtering reads five, so the pitch of 4 must be
    // refused before the kernel is used.
    GaussianBlur9x9U8(src.data(), dst.data(), tmp.data(), 8, 8, 4, 8, k);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 5));
}

/* Planes shorter than a member's minimum (down to 1 x 1) are blurred with
 * the mirrored position clamped into the line. */
TEST_F(GaussSepTest, SmallPlanesClampTheMirror)
{
    /* 1 x 1: every tap reads the one pixel. */
    std::vector<uint8_t> one = {77}, t1(1), d1(1);
    ASSERT_EQ(GaussianBlur11x11U8(one.data(), d1.data(), t1.data(), 1, 1, 1, 1, 0.0f, 11), 0);
    EXPECT_EQ(d1[0], 77);
    /* 2 x 1 with 5 taps [16 64 96 64 16]. x = 0 reads positions -2..2 as
     * samples 1 (clamped from 2), 1, 0, 1, 0: 128 + 96*10 + 64*(20+20) +
     * 16*(20+10) = 4128 -> 16. x = 1 reads -1..3 as 1, 0, 1, 0, 0 (clamped
     * from -1): 128 + 96*20 + 64*(10+10) + 16*(20+10) = 3808 -> 14. One row:
     * the vertical pass keeps the values. */
    std::vector<uint8_t> two = {10, 20}, t2(2), d2(2);
    // Both planes are inspected, because with a single row the second pass multiplies one value by
    // the whole kernel: (16 * 256 + 128) / 256 = 16.
    ASSERT_EQ(GaussianBlur5x5U8(two.data(), d2.data(), t2.data(), 2, 1, 2, 2, 0.0f, 5), 0);
    EXPECT_EQ(t2, (std::vector<uint8_t>{16, 14}));
    EXPECT_EQ(d2, (std::vector<uint8_t>{16, 14}));
    /* Between radius + 1 and 2r the plain mirror rule holds (OpenCV agrees). */
    auto k = Kernel(13, 0.0f);
    // With radius 6 the height of 7 is exactly radius + 1 and the width of 9 is still less than
    // 12, so one reflection always lands inside the plane.
    auto src = RandomPlane<uint8_t>(9, 7, 3, 255);
    std::vector<uint8_t> tmp(63), dst(63);
    ASSERT_EQ(GaussianBlur13x13U8(src.data(), dst.data(), tmp.data(), 9, 7, 9, 9, 0.0f, 13), 0);
    EXPECT_EQ(gauss_test::MaxAbsDiff(RefSeparable(Wrap(src, 9, 7, 9), k), Wrap(dst, 9, 7, 9)), 0);
}

TEST_F(GaussSepTest, GivenKernelOverloadsMatchSigmaMembers)
{
    const int w = 41;
    const int h = 23;
    const int ss = 48;
    const int ds = 50;
    auto src = RandomPlane<uint8_t>(ss, h, 11, 255);
    for (float sigma : {0.0f, 2.5f}) {
        // Destinations a and b start equal and are compared whole, so their 9 padding bytes per
        // row must stay equal as well.
        std::vector<uint8_t> tmp(static_cast<size_t>(w * h)), a(static_cast<size_t>(ds * h), 0), b(a);
        auto k5 = Kernel(5, sigma);
        ASSERT_EQ(GaussianBlur5x5U8(src.data(), a.data(), tmp.data(), w, h, ss, ds, sigma, 3), 0);
        // The full kernel is passed although its first three taps suffice; for a symmetric kernel
        // the rest repeats them in reverse.
        GaussianBlur5x5U8(src.data(), b.data(), tmp.data(), w, h, ss, ds, k5.data());
        EXPECT_EQ(a, b);
        auto k9 = Kernel(9, sigma);
        ASSERT_EQ(GaussianBlur9x9U8(src.data(), a.data(), tmp.data(), w, h, ss, ds, sigma, 9), 0);
        GaussianBlur9x9U8(src.data(), b.data(), tmp.data(), w, h, ss, ds, k9.data());
        EXPECT_EQ(a, b);
        auto k11 = Kernel(11, sigma);
        ASSERT_EQ(GaussianBlur11x11U8(src.data(), a.data(), tmp.data(), w, h, ss, ds, sigma, 11), 0);
        GaussianBlur11x11U8(src.data(), b.data(), tmp.data(), w, h, ss, ds, k11.data());
        EXPECT_EQ(a, b);
    }
}

/* A kernel totalling more than 256 keeps bits 8 to 15 of the unclamped sum. */
TEST_F(GaussSepTest, HeavyKernelWrapsModulo256)
{
    const uint16_t k[3] = {16, 64, 100};  // total 260, R = 130
    std::vector<uint8_t> src(16 * 4, 255), tmp(16 * 4), dst(16 * 4);
    GaussianBlur5x5U8(src.data(), dst.data(), tmp.data(), 16, 4, 16, 16, k);
    /* 130 + 260 * 255 = 66430 -> bits 8..15 = 3; then 130 + 260 * 3 = 910 -> 3. */
    EXPECT_EQ(tmp[5], 3);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 3));
}

TEST_F(GaussSepTest, OverlappingWorkPlaneTakesScalarPath)
{
    /* The work plane inside the destination's row padding: the result must
     * still be the scalar passes' result, without reading outside. */
    const int w = 20;
    const int h = 10;
    auto src = RandomPlane<uint8_t>(w, h, 5, 255);
    std::vector<uint8_t> big(static_cast<size_t>(w * h * 3));
    std::vector<uint8_t> expect(static_cast<size_t>(w * h)), t(expect.size());
    const uint16_t k[3] = {16, 64, 96};
    QXImg::SepGaussHorizontalScalar(src.data(), w, t.data(), w, h, k, 2);
    QXImg::SepGaussVerticalScalar(t.data(), expect.data(), w, w, h, k, 2);
    /* dst at big, tmp overlapping its second half: the scalar passes write
     * tmp then dst; compare with running the same scalar passes in place. */
    uint8_t* dst = big.data();
    // The work plane begins at byte 100, so its row 0 shares memory with destination row 5. The
    // outcome can therefore depend on the order of reads and writes.
    uint8_t* tmp = big.data() + w * h / 2;
    // Copied before the blur so that the expected run starts from the same bytes; the comparison
    // covers the whole buffer, including the parts neither plane uses.
    std::vector<uint8_t> big2(big);
    GaussianBlur5x5U8(src.data(), dst, tmp, w, h, w, w, k);
    // Repeats the two passes with the same overlap, so the expected bytes contain the effects of
    // the shared memory.
    QXImg::SepGaussHorizontalScalar(src.data(), w, big2.data() + w * h / 2, w, h, k, 2);
    QXImg::SepGaussVerticalScalar(big2.data() + w * h / 2, big2.data(), w, w, h, k, 2);
    EXPECT_EQ(big, big2);
}

/* ---- Entry points ---------------------------------------------------- */

TEST_F(GaussEntryTest, DirectPathUsesTheMemberKernel)
{
    const int w = 37;
    const int h = 29;
    auto src = RandomPlane<uint8_t>(w, h, 21, 255);
    /* ksize 3 (and 0, -2) with sigma 0 blurs with the 5-tap binomial kernel. */
    for (int ks : {3, 0, -2, 5}) {
        std::vector<uint8_t> out(static_cast<size_t>(w * h));
        ASSERT_EQ(GaussianBlur(src.data(), out.data(), w, h, ks, 0.0f), 0);
        EXPECT_EQ(gauss_test::MaxAbsDiff(RefSeparable(Wrap(src, w, h, w), {16, 64, 96, 64, 16}), Wrap(out, w, h, w)),
                  0)
            << ks;
    }
    // Pairs of requested length and kernel used: an even length goes up to the next odd one.
    const std::vector<std::pair<int, int>> sizes = {{6, 7}, {7, 7}, {8, 9}, {9, 9}, {10, 11}, {11, 11}, {12, 13},
                                                    {13, 13}};
    for (auto [ks, n] : sizes) {
        std::vector<uint8_t> out(static_cast<size_t>(w * h));
        ASSERT_EQ(GaussianBlur(src.data(), out.data(), w, h, ks, 1.5f), 0);
        EXPECT_EQ(gauss_test::MaxAbsDiff(RefSeparable(Wrap(src, w, h, w), Kernel(n, 1.5f)), Wrap(out, w, h, w)), 0)
            << ks;
    }
}

/* The reduced path: reduce, blur with ksize / f taps and sigma / 2, enlarge. */
TEST_F(GaussEntryTest, ReducedPathComposesScaling)
{
    const int w = 96;
    const int h = 64;
    auto src = RandomPlane<uint8_t>(w, h, 31, 255);
    // The shorter blur has ksize / f taps, made odd by adding one: 16 / 2 = 8 gives 9 and 40 / 4 =
    // 10 gives 11, while 27 / 2 and 55 / 4 both truncate to 13.
    const std::vector<std::pair<int, int>> cases = {{14, 7}, {16, 9}, {27, 13}, {28, 7}, {40, 11}, {55, 13}};
    for (auto [ks, n] : cases) {
        for (float sigma : {0.0f, 4.0f}) {
            // The switch lies between 27 and 28; by 2 the longest length still fits the 13-tap
            // member, and 28 / 4 starts again at 7 taps.
            const int f = ks <= 27 ? 2 : 4;
            const int dw = w / f;
            const int dh = h / f;
            std::vector<uint8_t> ds(static_cast<size_t>(dw * dh)), bl(ds.size()), want(static_cast<size_t>(w * h));
            if (f == 2) {
                // The names count pixels, not sides: X4 halves both sides and X16 quarters them.
                DownscaleX4Avg(src.data(), ds.data(), w, h, w, dw);
            } else {
                DownscaleX16Avg(src.data(), ds.data(), w, h, w, dw);
            }
            cv::Mat b = RefSeparable(Wrap(ds, dw, dh, dw), Kernel(n, sigma / 2.0f));
            std::memcpy(bl.data(), b.data, bl.size());
            if (f == 2) {
                UpscaleX4Blinear(bl.data(), want.data(), dw, dh, dw, w);
            } else {
                UpscaleX16Blinear(bl.data(), want.data(), dw, dh, dw, w);
            }
            // The fill of 1 shows up if the enlargement leaves some output pixel unwritten.
            std::vector<uint8_t> out(static_cast<size_t>(w * h), 1);
            ASSERT_EQ(GaussianBlur(src.data(), out.data(), w, h, ks, sigma), 0);
            EXPECT_EQ(out, want) << ks << " " << sigma;
            /* In place gives the same. */
            std::vector<uint8_t> inplace(src);
            ASSERT_EQ(GaussianBlur(inplace.data(), inplace.data(), w, h, ks, sigma), 0);
            EXPECT_EQ(inplace, want) << ks;
        }
    }
}

TEST_F(GaussEntryTest, KernelSizeLimits)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64 * 64, 3), dst(64 * 64, 8);
    // 56 is the first length refused: divided by 4 it gives 14, more than the 13 taps of the
    // largest member.
    EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 64, 64, 56, 0.0f), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(cap.HasPart("kernel size is too small or too large!\n"));
    // The two path functions split the range at 13 and 14, and each refuses the value nearest to
    // it on the other side.
    EXPECT_EQ(GaussianBlurBigKernel(src.data(), dst.data(), 64, 64, 13, 0.0f), QX_ERR_UNSUPPORTED);
    EXPECT_EQ(GaussianBlurSmallKernel(src.data(), dst.data(), 64, 64, 14, 0.0f), QX_ERR_UNSUPPORTED);
    EXPECT_TRUE(cap.HasPart("kernel size is out of range!\n"));
    std::vector<uint8_t> tmp(64 * 64);
    cap.Clear();
    // The chooser returns the code without logging, hence the cleared capture and the count of
    // zero below.
    EXPECT_EQ(GaussianBlurKernelChoose(src.data(), dst.data(), tmp.data(), 64, 64, 64, 64, 0.0f, 14),
              QX_ERR_UNSUPPORTED);
    EXPECT_EQ(cap.Count(), 0u);
    EXPECT_EQ(dst, std::vector<uint8_t>(64 * 64, 8));
    /* A constant plane is unchanged on both paths. */
    for (int ks : {3, 13, 14, 55}) {
        ASSERT_EQ(GaussianBlur(src.data(), dst.data(), 64, 64, ks, 0.0f), 0);
        EXPECT_EQ(dst, src) << ks;
    }
}

TEST_F(GaussEntryTest, ReducedPathRejectsPartialBlocks)
{
    hilog_test::Capture cap;
    std::vector<uint8_t> src(64 * 64, 3), dst(64 * 64, 8);
    // Length 20 reduces by 2 and fails on the odd width; length 30 reduces by 4 and fails on the
    // height 62, and then on a width of 2 that holds no whole block.
    EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 63, 64, 20, 0.0f), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 64, 62, 30, 0.0f), QX_ERR_PARAM);
    EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 2, 4, 30, 0.0f), QX_ERR_PARAM);
    EXPECT_EQ(dst, std::vector<uint8_t>(64 * 64, 8));
    EXPECT_TRUE(cap.HasPart("sizes must be multiples of 4"));
    /* The smallest whole plane works: 2 x 2 reduces to 1 x 1. */
    std::vector<uint8_t> s2 = {10, 20, 30, 40}, d2(4);
    // After reduction a single pixel remains, so the seven-tap blur works entirely on clamped
    // positions and the enlargement has no neighbour to interpolate with. Only success is checked.
    EXPECT_EQ(GaussianBlur(s2.data(), d2.data(), 2, 2, 14, 0.0f), 0);
}

TEST_F(GaussEntryTest, EntryFailuresAreLoggedAndPassedUp)
{
    std::vector<uint8_t> src(32 * 32, 3), dst(32 * 32, 8);
    {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(1);
        EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 32, 32, 5, 0.0f), QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart("puc_buff MALLOC failed!\n"));
    }
    {
        /* Kernel scratch not obtained: the generator and the member log. */
        hilog_test::Capture cap;
        std::vector<uint8_t> tmp(32 * 32);
        CameraHostFailNextAllocs(1);
        // The caller supplies the work plane, so the injected failure reaches the kernel scratch
        // instead of a work buffer.
        EXPECT_EQ(GaussianBlurKernelChoose(src.data(), dst.data(), tmp.data(), 32, 32, 32, 32, 0.0f, 13),
                  QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart("cf MALLOC failed!\n"));
        EXPECT_TRUE(cap.HasPart("GaussianBlur13x13U8 error!\n"));
        // The chooser is called directly, so the message of the function above it must be absent.
        EXPECT_FALSE(cap.HasPart("GaussianBlurSmallKernel error!"));
    }
    {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(1);
        EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 32, 32, 20, 0.0f), QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart("puc_org_img_ds MALLOC failed!\n"));
    }
    {
        hilog_test::Capture cap;
        CameraHostFailNextAllocs(1);
        // The wrapper's own buffer is the first allocation, so the failure appears under the
        // wrapper's name and the inner blur does not run.
        EXPECT_EQ(GaussianBlurStride(src.data(), dst.data(), 16, 32, 32, 5, 0.0f), QX_ERR_ALLOC);
        EXPECT_TRUE(cap.HasPart("MALLOC failed: GaussianBlurStride \n"));
    }
    {
        hilog_test::Capture cap;
        // Length 60 is refused by the inner blur; the wrapper logs the numeric code and hands it
        // back unchanged. The next call has a pitch of 15 for a width of 16.
        EXPECT_EQ(GaussianBlurStride(src.data(), dst.data(), 16, 32, 32, 60, 0.0f), QX_ERR_UNSUPPORTED);
        EXPECT_TRUE(cap.HasPart("return error,ret:-999\n"));
        EXPECT_EQ(GaussianBlurStride(src.data(), dst.data(), 16, 32, 15, 5, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlur(nullptr, dst.data(), 16, 32, 5, 0.0f), QX_ERR_PARAM);
        EXPECT_EQ(GaussianBlur(src.data(), dst.data(), 0, 32, 5, 0.0f), QX_ERR_PARAM);
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(32 * 32, 8));
}

TEST_F(GaussEntryTest, StrideWrapperMatchesPackedBlur)
{
    const int w = 45;
    const int h = 36;
    const int stride = 64;
    auto src = RandomPlane<uint8_t>(stride, h, 41, 255);
    std::vector<uint8_t> packed(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        // Squeezes out the row padding, so the packed blur sees the same pixels and shows what the
        // pitched one must produce.
        std::memcpy(&packed[static_cast<size_t>(y * w)], &src[static_cast<size_t>(y * stride)], w);
    }
    for (int ks : {5, 9, 13}) {
        std::vector<uint8_t> want(packed.size());
        ASSERT_EQ(GaussianBlur(packed.data(), want.data(), w, h, ks, 0.0f), 0);
        std::vector<uint8_t> dst(static_cast<size_t>(stride * h), 0xAB);
        ASSERT_EQ(GaussianBlurStride(src.data(), dst.data(), w, h, stride, ks, 0.0f), 0);
        std::vector<uint8_t> inplace(src);
        ASSERT_EQ(GaussianBlurStride(inplace.data(), inplace.data(), w, h, stride, ks, 0.0f), 0);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < stride; ++x) {
                size_t i = static_cast<size_t>(y * stride + x);
                if (x < w) {
                    ASSERT_EQ(dst[i], want[static_cast<size_t>(y * w + x)]);
                    ASSERT_EQ(inplace[i], want[static_cast<size_t>(y * w + x)]);
                } else {
                    ASSERT_EQ(dst[i], 0xAB);
                    // In place, the padding still has to hold the random source bytes, so copying
                    // the result back may touch just the first w bytes of a row.
                    ASSERT_EQ(inplace[i], src[i]);
                }
            }
        }
    }
    /* stride == width equals the packed blur, also on the reduced path. */
    std::vector<uint8_t> a(static_cast<size_t>(48 * 36)), b(a.size());
    auto p = RandomPlane<uint8_t>(48, 36, 42, 255);
    ASSERT_EQ(GaussianBlur(p.data(), a.data(), 48, 36, 30, 0.0f), 0);
    // Length 30 reduces by 4, and 48 x 36 leaves a whole 12 x 9 plane, so the wrapper is also
    // checked where scaling takes part.
    ASSERT_EQ(GaussianBlurStride(p.data(), b.data(), 48, 36, 48, 30, 0.0f), 0);
    EXPECT_EQ(a, b);
}

/* The entry points blur through a ring of work rows interleaved with the
 * output rows: every member size, in place and not, plane sizes around the
 * vector width and below the radius, against the scalar passes. */
TEST_F(GaussEntryTest, RingOfWorkRowsMatchesTheScalarPasses)
{
    // Heights such as 1, 3 and 4 are below some radii, so one source row fills several window
    // positions at once. The widths fall short of, on and just past multiples of 16.
    const std::vector<Size> sizes = {{1, 1}, {1, 20}, {20, 1}, {3, 5}, {15, 4}, {16, 13}, {17, 14}, {33, 7},
                                     {47, 30}, {64, 3}, {100, 41}};
    uint32_t seed = 900;
    for (int ks : {5, 7, 9, 11, 13}) {
        const std::vector<uint16_t> k = Kernel(ks, 1.4f);
        const int r = ks / 2;
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << ks << " taps " << s.w << "x" << s.h);
            auto src = RandomPlane<uint8_t>(s.w, s.h, seed++, 255);
            std::vector<uint8_t> tmp(src.size()), want(src.size());
            // The expected image comes from two complete passes over a full work plane, so rows
            // reused too early in the ring would show as differences.
            QXImg::SepGaussHorizontalScalar(src.data(), s.w, tmp.data(), s.w, s.h, k.data(), r);
            QXImg::SepGaussVerticalScalar(tmp.data(), want.data(), s.w, s.w, s.h, k.data(), r);
            std::vector<uint8_t> out(src.size(), 7), inPlace(src);
            ASSERT_EQ(GaussianBlur(src.data(), out.data(), s.w, s.h, ks, 1.4f), 0);
            // In place, each output row replaces a source row, and the rows further down still
            // have to be filtered from original pixels.
            ASSERT_EQ(GaussianBlur(inPlace.data(), inPlace.data(), s.w, s.h, ks, 1.4f), 0);
            EXPECT_EQ(out, want);
            EXPECT_EQ(inPlace, want);
            /* The optimised blur's CPU members take the same route. */
            if (ks != 7 && ks != 13) {
                std::vector<uint8_t> opt(src.size(), 9);
                ASSERT_EQ(GaussianBlurStrideOpt(src.data(), opt.data(), s.w, s.h, s.w, s.w, ks, 1.4f), 0);
                EXPECT_EQ(opt, want);
            }
        }
    }
}

/* A destination that overlaps the source a few rows further on still sees
 * the whole source read first. */
TEST_F(GaussEntryTest, DestinationOverlappingTheSourceGetsTheWholeSourceRead)
{
    const int w = 40;
    const int h = 30;
    // Thirteen taps reach 6 rows, so shifts 1 and 3 lie inside the window and 9 beyond it.
    for (int shift : {1, 3, 9}) {
        auto src = RandomPlane<uint8_t>(w, h, 70 + shift, 255);
        std::vector<uint8_t> want(src.size());
        // The expected image is made with separate buffers, where the order of reading and writing
        // cannot matter.
        ASSERT_EQ(GaussianBlur(src.data(), want.data(), w, h, 13, 0.0f), 0);
        std::vector<uint8_t> buf(static_cast<size_t>(w * (h + shift)));
        std::memcpy(buf.data(), src.data(), src.size());
        // The output starts shift rows below the source, so writing output row 0 destroys source
        // row shift, which the output rows up to shift + 6 still need.
        ASSERT_EQ(GaussianBlur(buf.data(), buf.data() + shift * w, w, h, 13, 0.0f), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + shift * w, buf.end()), want) << shift;
        // The source is written again because the call above overwrote part of it. It now lies
        // behind the destination, which tests the opposite overlap.
        std::memcpy(buf.data() + shift * w, src.data(), src.size());
        // Output row y replaces source row y - shift. With shift 1 and radius 2 that row is still
        // needed for output row y + 1.
        ASSERT_EQ(GaussianBlurStride(buf.data() + shift * w, buf.data(), w, h, w, 5, 0.0f), 0);
        std::vector<uint8_t> want5(src.size());
        ASSERT_EQ(GaussianBlur(src.data(), want5.data(), w, h, 5, 0.0f), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + w * h), want5) << shift;
    }
}

/* The eye-relighting use: blurring small crops in place with sizes 11 and 3. */
TEST_F(GaussEntryTest, SmallCropsInPlace)
{
    for (Size s : std::vector<Size>{{1, 1}, {2, 3}, {5, 4}, {9, 9}, {3, 17}}) {
        auto p = RandomPlane<uint8_t>(s.w, s.h, 77, 255);
        for (int ks : {11, 3}) {
            std::vector<uint8_t> a(p), out(p.size()), tmp(p.size());
            ASSERT_EQ(GaussianBlur(a.data(), a.data(), s.w, s.h, ks, 0.0f), 0);
            const uint16_t* k = nullptr;
            // Length 3 is blurred with the five-tap kernel, so the expected passes use radius 2,
            // and radius 5 for length 11.
            std::vector<uint16_t> kk = Kernel(ks == 11 ? 11 : 5, 0.0f);
            k = kk.data();
            // The scalar passes serve as the reference because most of these crops are too small
            // for one mirror step at radius 5, where OpenCV would treat the border differently.
            QXImg::SepGaussHorizontalScalar(p.data(), s.w, tmp.data(), s.w, s.h, k, ks == 11 ? 5 : 2);
            QXImg::SepGaussVerticalScalar(tmp.data(), out.data(), s.w, s.w, s.h, k, ks == 11 ? 5 : 2);
            EXPECT_EQ(a, out) << s.w << "x" << s.h << " " << ks;
        }
    }
}

} // namespace
