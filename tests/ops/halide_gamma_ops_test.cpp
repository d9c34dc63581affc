/* The Halide-backed gamma, inverse gamma and interleave operators on the
 * OpenCL device, against plain CPU references, and their failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/ops/halide_gamma_ops.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

using quilex::test::AllocatorTest;
using quilex::test::OpenCLTest;
using quilex::test::RandomPlane;

// Gives the raw 16-bit pattern, so that NaNs can be compared and +0 told from -0, which a
// floating-point comparison cannot do.
uint16_t Bits(half h)
{
    uint16_t b;
    std::memcpy(&b, &h, 2);
    return b;
}

// Drops the sign bit; what lies above 0x7C00 has a full exponent and a non-zero mantissa. An
// infinity is exactly 0x7C00 and does not count as NaN.
bool IsNan(half h)
{
    return (Bits(h) & 0x7FFF) > 0x7C00;
}

// Neighbouring halves of one sign have consecutive bit patterns, so the difference counts
// representable steps: 0x3C00 (1.0) and 0x3C01 are 1 apart. Across signs it is no such count: +0
// and -0 are 32768 apart, so a zero of the wrong sign fails the tests' limits.
int UlpDistance(half a, half b)
{
    return std::abs(static_cast<int>(Bits(a)) - static_cast<int>(Bits(b)));
}

half* Data(ZVMat& m)
{
    return static_cast<half*>(m.rawData);
}

/* Values in [-0.1, 1.1] with a NaN, the infinities and the zeros. */
void Fill(ZVMat& m, unsigned seed)
{
    const size_t n = static_cast<size_t>(m.GetDataSize()) / 2;
    const std::vector<float> f = RandomPlane<float>(n, -0.1f, 1.1f, seed);
    half* d = Data(m);
    for (size_t i = 0; i < n; ++i) {
        d[i] = static_cast<half>(f[i]);
    }
    const half specials[] = {std::numeric_limits<half>::quiet_NaN(), std::numeric_limits<half>::infinity(),
                             -std::numeric_limits<half>::infinity(), static_cast<half>(0.0f),
                             static_cast<half>(-0.0f), static_cast<half>(1.0f)};
    // The stride of 131 spreads the special values over a large plane and the modulo wraps it in a
    // small one. With n = 3 the indices are 0, 2 and 1, so NaN and both infinities fit; i < n
    // stops there, before the zeros would overwrite them.
    for (size_t i = 0; i < sizeof(specials) / sizeof(specials[0]) && i < n; ++i) {
        d[(i * 131) % n] = specials[i];
    }
}

class HalideGammaOpsTest : public OpenCLTest {
protected:
    // The base SetUp has to run first because cl_ is read right after it. The operators take their
    // context, queue and program from ctx_; the Failures test shows that the pipelines fail when
    // the program is left out.
    void SetUp() override
    {
        OpenCLTest::SetUp();
        ctx_.cl_context = cl_->GetContext();
        ctx_.cl_queue = cl_->GetQueueGPU();
        ctx_.cl_program = cl_->GetProgram();
    }
    Halide::Runtime::UserContext ctx_;
};

struct Size {
    int width;
    int height;
};
// Mixes even sizes with odd widths and heights, down to a single pixel, so that remainders after
// whole work groups or vectors are covered as well.
const Size kSizes[] = {{64, 8}, {33, 5}, {7, 3}, {1, 1}, {96, 16}, {250, 17}};

TEST_F(HalideGammaOpsTest, GammaCorrectionMatchesThePowerFunction)
{
    int worst = 0;
    for (const Size& s : kSizes) {
        for (float gamma : {2.2f, 1.0f / 2.2f, 1.0f}) {
            ZVMat in(3, s.height, s.width, s.width, MAT_F16);
            ZVMat out(3, s.height, s.width, s.width, MAT_F16);
            ASSERT_EQ(in.Create(), 0);
            ASSERT_EQ(out.Create(), 0);
            Fill(in, static_cast<unsigned>(s.width));
            ASSERT_EQ(GammaCorrectionOpt(&ctx_, in, out, gamma), QX_SUCCESS) << s.width << "x" << s.height;
            const size_t n = static_cast<size_t>(3) * s.width * s.height;
            for (size_t i = 0; i < n; ++i) {
                const half x = Data(in)[i];
                // NaN is expected to act as 0. Negative inputs, -infinity among them, also end as
                // 0 below, while +infinity stays infinite for these gammas.
                const float xf = IsNan(x) ? 0.0f : static_cast<float>(x);
                // The test for xf > 0 keeps negative bases away from std::pow, which returns NaN
                // for them when the exponent is not an integer.
                const half want = static_cast<half>(xf > 0.0f ? std::pow(xf, gamma) : 0.0f);
                const int d = UlpDistance(Data(out)[i], want);
                worst = std::max(worst, d);
                ASSERT_LE(d, 2) << "input " << static_cast<float>(x) << " gamma " << gamma << " at " << i;
            }
        }
    }
    // The largest distance goes into the test report, so a drift towards the limit of 2 shows up
    // before the test fails.
    RecordProperty("worst_ulp", worst);
}

TEST_F(HalideGammaOpsTest, DeGammaLooksUpTheTable)
{
    for (const Size& s : kSizes) {
        // With maxIndex 3 the table is so coarse that interpolation differs clearly from squaring:
        // x = 0.5 gives p = 1.5, halfway between 1/9 and 4/9, so about 0.278 and not 0.25.
        for (int maxIndex : {1023, 16383, 3}) {
            // Adds 0 to 2 columns of padding: width 64 gets stride 65, 33 stays 33, and 7 becomes
            // 8.
            const int stride = s.width + (s.width % 3);
            ZVMat in(1, s.height, s.width, stride, MAT_F16);
            ZVMat out(1, s.height, s.width, stride, MAT_F16);
            // Indices run from 0 to maxIndex inclusive, so the table needs maxIndex + 1 entries.
            ZVMat lut(1, 1, maxIndex + 1, maxIndex + 1, MAT_F16);
            ASSERT_EQ(in.Create(), 0);
            ASSERT_EQ(out.Create(), 0);
            ASSERT_EQ(lut.Create(), 0);
            Fill(in, static_cast<unsigned>(s.height + maxIndex));
            for (int i = 0; i <= maxIndex; ++i) {
                const float x = static_cast<float>(i) / static_cast<float>(maxIndex);
                Data(lut)[i] = static_cast<half>(x * x);
            }
            ASSERT_EQ(DeGammaHalide(&ctx_, in, lut, out, maxIndex), QX_SUCCESS) << s.width << "x" << s.height;
            /* The whole stride x height plane is processed. */
            const size_t n = static_cast<size_t>(stride) * s.height;
            for (size_t i = 0; i < n; ++i) {
                const half x = Data(in)[i];
                float xf = IsNan(x) ? 0.0f : static_cast<float>(x);
                // Clamping first keeps the index inside the table: +infinity reads the last entry,
                // -infinity and NaN the first.
                xf = std::fmin(std::fmax(xf, 0.0f), 1.0f);
                const float p = xf * static_cast<float>(maxIndex);
                const int i0 = std::min(static_cast<int>(p), maxIndex);
                // At x = 1, p equals maxIndex and i0 is already the last entry. Holding i1 there
                // avoids a read past the table, and b - a becomes 0.
                const int i1 = std::min(i0 + 1, maxIndex);
                const float a = static_cast<float>(Data(lut)[i0]);
                const float b = static_cast<float>(Data(lut)[i1]);
                const half want = static_cast<half>(a + (p - static_cast<float>(i0)) * (b - a));
                ASSERT_LE(UlpDistance(Data(out)[i], want), 1)
                    << "input " << static_cast<float>(x) << " maxIndex " << maxIndex << " at " << i;
            }
        }
    }
}

TEST_F(HalideGammaOpsTest, InterlaceCopiesEveryPlaneBitForBit)
{
    // The sizes 7x3 and 1x1 of kSizes are left out because the pipeline refuses them, as the next
    // test checks. 4x22 lies just above the limits: 4 pixels wide and 4 * 22 * 3 = 264 elements.
    const Size sizes[] = {{64, 8}, {33, 5}, {96, 16}, {250, 17}, {4, 22}};
    for (const Size& s : sizes) {
        ZVMat planar(3, s.height, s.width, s.width, MAT_F16);
        ZVMat rgb(3, s.height, s.width, s.width, MAT_F16);
        ASSERT_EQ(planar.Create(), 0);
        ASSERT_EQ(rgb.Create(), 0);
        Fill(planar, static_cast<unsigned>(s.width * 7));
        ASSERT_EQ(RgbImgInterlaceHalide(&ctx_, planar, rgb), QX_SUCCESS) << s.width << "x" << s.height;
        const size_t plane = static_cast<size_t>(s.width) * s.height;
        for (size_t p = 0; p < plane; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                // Channel c of pixel p moves from c * plane + p to p * 3 + c: at 33x5, element 165
                // of the planar image lands at index 1. Comparing bits lets a NaN match itself and
                // tells the two zeros apart.
                ASSERT_EQ(Bits(Data(rgb)[p * 3 + c]), Bits(Data(planar)[c * plane + p])) << p << "," << c;
            }
        }
    }
}

/* The generated interleave works in blocks of 256 elements and tiles of
 * 4 x 4 pixels: it refuses images smaller than that, and the operator
 * reports it. */
TEST_F(HalideGammaOpsTest, InterlaceOfATinyImageIsRefusedByThePipeline)
{
    for (const Size& s : {Size{7, 3}, Size{1, 1}}) {
        ZVMat planar(3, s.height, s.width, s.width, MAT_F16);
        ZVMat rgb(3, s.height, s.width, s.width, MAT_F16);
        ASSERT_EQ(planar.Create(), 0);
        ASSERT_EQ(rgb.Create(), 0);
        // Cleared for each size, so the message has to come from this call and not from the
        // previous pass.
        capture_.Clear();
        EXPECT_EQ(RgbImgInterlaceHalide(&ctx_, planar, rgb), QX_ERR_GPU);
        EXPECT_TRUE(LogContains(", InterlaceDataMultiChHalideGPU Failed! ret:"));
    }
}

TEST_F(HalideGammaOpsTest, Failures)
{
    ZVMat rgb(3, 4, 8, 8, MAT_F16);
    ZVMat rgb2(3, 4, 8, 8, MAT_F16);
    ZVMat other(3, 4, 4, 4, MAT_F16);
    ZVMat plane(1, 4, 8, 8, MAT_F16);
    ZVMat lut(1, 1, 16, 16, MAT_F16);
    ASSERT_EQ(rgb.Create(), 0);
    ASSERT_EQ(rgb2.Create(), 0);
    ASSERT_EQ(other.Create(), 0);
    ASSERT_EQ(plane.Create(), 0);
    ASSERT_EQ(lut.Create(), 0);
    EXPECT_EQ(GammaCorrectionOpt(&ctx_, rgb, other, 2.2f), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid images: input 8x4, output 4x4"));
    EXPECT_EQ(GammaCorrectionOpt(&ctx_, plane, plane, 2.2f), QX_ERR_PARAM);
    EXPECT_EQ(GammaCorrectionOpt(nullptr, rgb, rgb2, 2.2f), QX_ERR_PARAM);
    EXPECT_EQ(RgbImgInterlaceHalide(&ctx_, rgb, other), QX_ERR_PARAM);
    EXPECT_TRUE(LogContains("invalid images: planar 8x4, interleaved 4x4"));
    EXPECT_EQ(DeGammaHalide(&ctx_, plane, lut, plane, 16), QX_ERR_PARAM); /* the lut holds 16, not 17 */
    EXPECT_TRUE(LogContains("invalid planes: stride 8, height 4, maxIndex 16"));
    EXPECT_EQ(DeGammaHalide(&ctx_, plane, lut, plane, -1), QX_ERR_PARAM);
    EXPECT_EQ(DeGammaHalide(&ctx_, rgb, lut, plane, 15), QX_ERR_PARAM); /* output smaller than input */

    // The parameter errors above were logged by the same operators. Clearing them means the
    // function names looked for below must come from the injected flush failures.
    capture_.Clear();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(DeGammaHalide(&ctx_, plane, lut, plane, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, DeGammaHalide, "));
    EXPECT_TRUE(LogContains(", FLush cache is failed"));
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(RgbImgInterlaceHalide(&ctx_, rgb, rgb2), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, RgbImgInterlaceHalide, "));
    CameraHostClearFaults();
    CameraHostSetFlushFails(1);
    EXPECT_EQ(GammaCorrectionOpt(&ctx_, rgb, rgb2, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, GammaCorrectionOpt, "));
    EXPECT_TRUE(LogContains(", Create_CL_MEM is failed."));
    CameraHostClearFaults();
    /* The completion fails after the pipeline ran. */
    capture_.Clear();
    // This one setting stays in force for the three operators below, until CameraHostClearFaults.
    CameraHostSetInvalidateFails(1);
    EXPECT_EQ(GammaCorrectionOpt(&ctx_, rgb, rgb2, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", Finish is failed."));
    EXPECT_EQ(DeGammaHalide(&ctx_, plane, lut, plane, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", clFinish and invalid cache is failed."));
    // The interleave needs a larger image to get as far as its completion: rgb has 8 * 4 * 3 = 96
    // elements, which the pipeline refuses, whereas 32 * 8 * 3 = 768 passes the limit of 256.
    ZVMat big(3, 8, 32, 32, MAT_F16);
    ZVMat big2(3, 8, 32, 32, MAT_F16);
    ASSERT_EQ(big.Create(), 0);
    ASSERT_EQ(big2.Create(), 0);
    EXPECT_EQ(RgbImgInterlaceHalide(&ctx_, big, big2), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", FinishAndInvalidate is failed"));
    CameraHostClearFaults();

    /* A context without the program: the pipelines fail. */
    Halide::Runtime::UserContext noProgram;
    noProgram.cl_context = cl_->GetContext();
    noProgram.cl_queue = cl_->GetQueueGPU();
    capture_.Clear();
    EXPECT_EQ(GammaCorrectionOpt(&noProgram, rgb, rgb2, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", GammaCorrectionHalideGPU failed. ret:"));
    EXPECT_EQ(DeGammaHalide(&noProgram, plane, lut, plane, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", DegammaHalideGPU failed. ret:"));
    EXPECT_EQ(RgbImgInterlaceHalide(&noProgram, rgb, rgb2), QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", InterlaceDataMultiChHalideGPU Failed! ret:"));
}

class HalideGammaNoGpuTest : public AllocatorTest {};

TEST_F(HalideGammaNoGpuTest, AllFailWithoutAnInstance)
{
    Halide::Runtime::UserContext ctx;
    ZVMat a(3, 2, 4, 4, MAT_F16);
    ZVMat b(3, 2, 4, 4, MAT_F16);
    ZVMat lut(1, 1, 1024, 1024, MAT_F16);
    ASSERT_EQ(a.Create(), 0);
    ASSERT_EQ(b.Create(), 0);
    ASSERT_EQ(lut.Create(), 0);
    // Marks the output with a known byte, so that the loop at the end can show that the failed
    // calls wrote nothing into it.
    std::memset(b.rawData, 0x3C, static_cast<size_t>(b.GetDataSize()));
    EXPECT_EQ(GammaCorrectionOpt(&ctx, a, b, 2.2f), QX_ERR_GPU);
    EXPECT_EQ(DeGammaHalide(&ctx, a, lut, b, 1023), QX_ERR_GPU);
    EXPECT_EQ(RgbImgInterlaceHalide(&ctx, a, b), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, GammaCorrectionOpt, "));
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, DeGammaHalide, "));
    EXPECT_TRUE(LogContains("halide_gamma_ops.cpp, RgbImgInterlaceHalide, "));
    EXPECT_TRUE(LogContains(", GetOpenCLHandle fail."));
    // The failure comes before a memory object is made for the input matrix.
    EXPECT_EQ(a.GetClMem(), nullptr);
    const uint8_t* bytes = static_cast<const uint8_t*>(b.rawData);
    for (int i = 0; i < b.GetDataSize(); ++i) {
        ASSERT_EQ(bytes[i], 0x3C);
    }
}

}  // namespace
