/* Operators that apply a pointwise kernel through its table of the 65536
 * half values give exactly, bit for bit, what the kernel gives when it runs
 * over the image itself: every half bit pattern, in shuffled positions, in
 * planes of one and three channels. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/host_buffer.h"
#include "quilex/halide/pipelines.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/gamma_lut_gpu.h"
#include "quilex/ops/guide_tone_halide_ops.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/status.h"

namespace {

using netops::Read;

// The tests share one shape: two copies of the same input, one worked on by the kernel itself
// through the helpers below, the other by the operator under test, then a comparison of the two
// outputs. The device cl_ and the host memory host_ come from the base fixture.
class TableOpsTest : public netops::NetOpsTest {
protected:
    /* Three copies of every half bit pattern, shuffled. */
    std::vector<half> EveryPattern(size_t n, unsigned seed)
    {
        std::vector<uint16_t> bits(n);
        for (size_t i = 0; i < n; ++i) {
            // The cast wraps the index at 65536, so n decides the coverage: 65536 values hold each
            // pattern once, 3 x 65536 hold each three times, and 999 hold the patterns 0 to 998.
            bits[i] = static_cast<uint16_t>(i);
        }
        // A fixed seed repeats the order from run to run, so the index printed by a failing
        // comparison can be looked up again.
        std::mt19937 rng(seed);
        std::shuffle(bits.begin(), bits.end(), rng);
        std::vector<half> v(n);
        // The bits are copied, not converted: a conversion from integer to half would give the
        // numbers 0, 1, 2 and so on instead of the patterns, and no NaN.
        std::memcpy(v.data(), bits.data(), n * sizeof(uint16_t));
        return v;
    }
    /* A kernel itself over `groups` work items of each of `rows` rows,
     * with the arguments the operator gave it before it went through the
     * table. */
    void Direct(const char* kernel, int groups, int rows, std::vector<QRX::OpenCL::Arg> args, const void* output)
    {
        // The argument list must match the kernel's own parameters in order and number. Callers
        // end it with the two global sizes, which therefore have to agree with `groups` and
        // `rows`. A failed ASSERT returns from this helper alone; the failure is recorded and the
        // calling test runs on.
        QRX::OpenCL::WorkGroup workGroup;
        ASSERT_TRUE(QxOpSetGlobal2D(cl_, workGroup, groups, rows));
        ASSERT_TRUE(cl_->Call(kernel, workGroup, args.data(), args.size()));
        // The kernel writes on the device, so the queue is finished and the host's view of the
        // output invalidated before the CPU compares it.
        ASSERT_TRUE(cl_->FinishAndInvalidate(output));
    }
    /* The "GammaClip" kernel itself over rows of W values. */
    void DirectGammaClip(ZVMat& mat, int W, int rows, float gamma)
    {
        QRX::OpenCL::WorkGroup workGroup;
        // The row is cut into groups of four values, rounded up so that a rest of one to three
        // still gets a work item: 1024 values give 256.
        ASSERT_TRUE(QxOpSetGlobal2D(cl_, workGroup, (W + 3) / 4, rows));
        // The matrix is passed twice because the kernel runs in place, reading and writing the
        // same plane.
        QRX::OpenCL::Arg args[] = {QxOpMatArg(mat),  QxOpMatArg(mat), QxOpIntArg(0),           QxOpIntArg(0),
                                   QxOpIntArg(W),    QxOpIntArg(rows), QxOpIntArg(W),          QxOpFloatArg(gamma),
                                   QxOpIntArg((W + 3) / 4), QxOpIntArg(rows)};
        ASSERT_TRUE(cl_->Call("GammaClip", workGroup, args, sizeof(args) / sizeof(args[0])));
        ASSERT_TRUE(cl_->FinishAndInvalidate(mat.rawData));
    }
};

void ExpectSameBits(const half* got, const half* want, size_t n)
{
    // The values are compared as 16-bit integers. As floats a NaN would differ from itself and -0
    // would equal +0, so equal outputs could fail and different ones pass. The ASSERT stops at the
    // first difference instead of printing thousands.
    for (size_t i = 0; i < n; ++i) {
        uint16_t g, w;
        std::memcpy(&g, got + i, 2);
        std::memcpy(&w, want + i, 2);
        ASSERT_EQ(g, w) << "value " << i << " of " << n;
    }
}

TEST_F(TableOpsTest, GammaClipThroughItsTableIsTheKernelBitForBit)
{
    // 1024 x 64 is 65536, the number of half patterns, so one channel holds each pattern exactly
    // once. A smaller plane would leave patterns untested.
    const int W = 1024;
    const int H = 64;
    for (int channels : {1, 3}) {
        // Zero and a negative gamma are in the list so that the table is also held to the kernel's
        // results outside the usual range.
        for (float gamma : {0.45f, 0.5f, 2.2f, 0.0f, -1.0f}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, gamma " + std::to_string(gamma));
            const size_t n = static_cast<size_t>(W) * H * channels;
            // The seed depends on the channels alone, so the five gammas of one channel count see
            // the same input.
            const std::vector<half> values = EveryPattern(n, static_cast<unsigned>(channels * 10));
            half* direct = host_.Copy(values);
            half* tabulated = host_.Copy(values);
            ZVMat directMat(direct, channels, H, W, W, MAT_F16);
            ZVMat tabulatedMat(tabulated, channels, H, W, W, MAT_F16);
            // The planes lie one after another without padding, so three channels are run as one
            // plane of 3 x 64 = 192 rows.
            DirectGammaClip(directMat, W, H * channels, gamma);
            // Each channel count goes through a different operator. After GammaClipOpt the test
            // finishes the queue and invalidates the host memory itself; the output of
            // ClipGammaGPU is read as soon as it returns.
            if (channels == 1) {
                ASSERT_EQ(ClipGammaGPU(tabulatedMat, W, H, 1, gamma), QX_SUCCESS);
            } else {
                ASSERT_EQ(GammaClipOpt(cl_, &tabulatedMat, &tabulatedMat, channels, gamma), QX_SUCCESS);
                ASSERT_TRUE(cl_->FinishAndInvalidate(tabulated));
            }
            ExpectSameBits(tabulated, direct, n);
        }
    }
}

/* Every pointwise operator that goes through its table against its kernel
 * run over the plane itself. */
TEST_F(TableOpsTest, PointwiseOperatorsThroughTheirTablesAreTheirKernelsBitForBit)
{
    const int W = 1024;
    const int H = 64;
    const size_t n = static_cast<size_t>(W) * H;
    // Each block below takes fresh copies of these values, since several of the operators
    // overwrite their input and would otherwise feed the next block.
    const std::vector<half> values = EveryPattern(n, 5);
    auto same = [&](const char* what, half* got, half* want, size_t count) {
        SCOPED_TRACE(what);
        ExpectSameBits(got, want, count);
    };
    {
        // Four halves of two bytes each make the 8 given with the table argument below, while the
        // operator is told the count, 4.
        std::vector<half> curve = {netref::H(0.3f), netref::H(-0.2f), netref::H(0.7f), netref::H(0.05f)};
        half* direct = host_.Copy(values);
        half* tabulated = host_.Copy(values);
        ZVMat d(direct, 1, H, W, W, MAT_F16);
        ZVMat t(tabulated, 1, H, W, W, MAT_F16);
        Direct("SCurvIter", W / 4, H,
               {QxOpMatArg(d), QxOpMatArg(d), QxOpTableArg(curve.data(), 8), QxOpIntArg(0), QxOpIntArg(0),
                QxOpIntArg(W), QxOpIntArg(H), QxOpIntArg(4), QxOpIntArg(W / 4), QxOpIntArg(H)},
               direct);
        ASSERT_EQ(SCurveGpu(t, curve.data(), 4), QX_SUCCESS);
        same("s-curve", tabulated, direct, n);
    }
    {
        QxStGlobalCurve curve{0.45f, 1.7f};
        // For this curve a is 0.45 + 1.7 - 2 = 0.15 and b is 3 - 0.9 - 1.7 = 0.4. The sum a + b +
        // k0 is 1 for any k0 and k1, so the cubic a x^3 + b x^2 + k0 x would run from 0 to 1 with
        // slope k0 at 0 and k1 at 1. The operator gets only the curve and has to arrive at the
        // same numbers.
        const float a = curve.k0 + curve.k1 - 2.0f;
        const float b = 3.0f - 2.0f * curve.k0 - curve.k1;
        half* direct = host_.Copy(values);
        half* tabulated = host_.Copy(values);
        ZVMat d(direct, 1, H, W, W, MAT_F16);
        ZVMat t(tabulated, 1, H, W, W, MAT_F16);
        Direct("GlobalToneMappingGpu", W / 4, H,
               {QxOpMatArg(d), QxOpMatArg(d), QxOpIntArg(0), QxOpIntArg(0), QxOpIntArg(W), QxOpIntArg(H),
                QxOpIntArg(W), QxOpFloatArg(a), QxOpFloatArg(b), QxOpFloatArg(curve.k0), QxOpIntArg(W / 4),
                QxOpIntArg(H)},
               direct);
        ASSERT_EQ(GlobalToneMappingGpuInPlace(t, curve), QX_SUCCESS);
        same("global tone", tabulated, direct, n);
    }
    {
        /* The clip reads one plane and writes another. */
        half* in = host_.Copy(values);
        half* direct = host_.Halves(n);
        half* tabulated = host_.Halves(n);
        ZVMat inMat(in, 1, H, W, W, MAT_F16);
        ZVMat d(direct, 1, H, W, W, MAT_F16);
        Direct("ClipDRGPU", W / 4, H,
               {QxOpMatArg(inMat), QxOpMatArg(d), QxOpIntArg(W), QxOpIntArg(H), QxOpFloatArg(1.7f),
                QxOpFloatArg(0.8f), QxOpIntArg(W / 4), QxOpIntArg(H)},
               direct);
        // The operator is given 64 / 3 = 21 rows in each of 3 planes, 63 rows in all, while the
        // direct run covers 64. The comparison therefore stops after 63 x 1024 = 64512 values.
        ASSERT_EQ(ClipDROPT(in, tabulated, W, H / 3, 3, 1.7f, 0.8f), QX_SUCCESS);
        same("dynamic-range clip", tabulated, direct, static_cast<size_t>(W) * (H / 3) * 3);
    }
    {
        /* The limit works in place on the network-1 input RGB (W / 3 pixels
         * a row). */
        half* direct = host_.Copy(values);
        half* tabulated = host_.Copy(values);
        // The marks need one value a pixel: 341 x 64 = 21824, which fits into the 65536 / 3 =
        // 21845 allocated. The operator asks for this plane but the direct kernel call has no such
        // argument, so it is not compared.
        half* marks = host_.Halves(n / 3);
        ZVMat d(direct, 3, H, W / 3, W / 3, MAT_F16);
        ZVMat t(tabulated, 3, H, W / 3, W / 3, MAT_F16);
        ZVMat m(marks, 1, H, W / 3, W / 3, MAT_F16);
        // 1024 / 3 rounds down to 341 pixels, so a row has 1023 values, not 1024, and rows follow
        // each other at that distance. In groups of sixteen, rounded up, that makes 64 work items
        // a row.
        const int rowValues = 3 * (W / 3);
        Direct("ClCalcNet1InputRGB", (rowValues + 15) / 16, H,
               {QxOpMatArg(d), QxOpMatArg(d), QxOpIntArg(0), QxOpIntArg(0), QxOpIntArg(rowValues),
                QxOpFloatArg(1.3f), QxOpIntArg((rowValues + 15) / 16), QxOpIntArg(H)},
               direct);
        ASSERT_EQ(CalcNet1InputRGBOpt(t, t, m, 1.3f), QX_SUCCESS);
        same("network-1 limit", tabulated, direct, static_cast<size_t>(rowValues) * H);
    }
    {
        /* The look-up table of a 14-bit gamma, on rows with padding. */
        const int maxIndex = 16383;
        std::vector<half> lut(maxIndex + 1);
        for (int i = 0; i <= maxIndex; ++i) {
            // The curve is a square root from 0 at index 0 to 1 at index 16383; index 4096 gives
            // about 0.5. The table needs maxIndex + 1 entries because the last index is itself
            // valid.
            lut[i] = netref::H(std::sqrt(static_cast<float>(i) / maxIndex));
        }
        half* table = host_.Copy(lut);
        // Rows are 1000 values wide but 1024 apart, which leaves 24 values of padding after each.
        const int width = W - 24;
        half* in = host_.Copy(values);
        // Both outputs start as copies of the input, so their padding holds the same known bits.
        // The comparison over all n values then also shows that the operator leaves the padding as
        // the direct kernel does.
        half* direct = host_.Copy(values);
        half* tabulated = host_.Copy(values);
        ZVMat inMat(in, 1, H, width, W, MAT_F16);
        ZVMat lutMat(table, 1, 1, maxIndex + 1, maxIndex + 1, MAT_F16);
        ZVMat d(direct, 1, H, width, W, MAT_F16);
        Direct("CalcGammaIspF16", (width + 3) / 4, H,
               {QxOpMatArg(inMat), QxOpMatArg(lutMat), QxOpMatArg(d), QxOpIntArg(0), QxOpIntArg(0), QxOpIntArg(0),
                QxOpIntArg(H), QxOpIntArg(width), QxOpIntArg(W), QxOpIntArg(maxIndex), QxOpIntArg((width + 3) / 4),
                QxOpIntArg(H)},
               direct);
        ASSERT_EQ(CalcGammaIspF16Opt(in, table, tabulated, H, width, W, maxIndex), QX_SUCCESS);
        same("gamma look-up", tabulated, direct, n);
    }
}

TEST_F(TableOpsTest, HalideToneCurveThroughItsTableIsThePipelineBitForBit)
{
    // The pipeline borrows the context, queue and program of cl_. Its work lands on the same
    // queue, which is why cl_->FinishAndInvalidate below can wait for it.
    Halide::Runtime::UserContext ctx;
    ctx.cl_context = cl_->GetContext();
    ctx.cl_queue = cl_->GetQueueGPU();
    ctx.cl_program = cl_->GetProgram();
    /* 1024 x 64 takes the pipeline's tiled kernel, 1000 x 66 its one-pixel
     * kernel. */
    const int sizes[2][2] = {{1024, 64}, {1000, 66}};
    for (const auto& size : sizes) {
        const int W = size[0];
        const int H = size[1];
        const size_t n = static_cast<size_t>(W) * H;
        // The larger size has 66000 values, so the patterns 0 to 463 appear twice and the others
        // once.
        const std::vector<half> values = EveryPattern(n, 6);
        QxStGlobalCurve curve{0.45f, 1.7f};
        half* direct = host_.Copy(values);
        half* tabulated = host_.Copy(values);
        ZVMat d(direct, 1, H, W, W, MAT_F16);
        ZVMat t(tabulated, 1, H, W, W, MAT_F16);
        // The device memory has to exist before the two Wrap calls below can hand it to the Halide
        // buffers.
        ASSERT_TRUE(d.CreateClMem(false));
        // Input and output describe the same host pointer and wrap the same device memory, so the
        // pipeline runs in place, as the operator does with `t` for both its arguments. The
        // wrappers are declared after the buffers and so are destroyed before them.
        Halide::Runtime::Buffer<half, 4> in(&ctx, direct, {W, H});
        Halide::Runtime::Buffer<half, 4> out(&ctx, direct, {W, H});
        Halide::Runtime::OpenCLDeviceMem<half> inMem;
        Halide::Runtime::OpenCLDeviceMem<half> outMem;
        ASSERT_EQ(inMem.Wrap(in, d.GetClMem()), 0);
        ASSERT_EQ(outMem.Wrap(out, d.GetClMem()), 0);
        ASSERT_EQ(ToneMappingHalideGPU(reinterpret_cast<HalideUserContext*>(&ctx), &in.buf, W, H, &out.buf,
                                       curve.k0 + curve.k1 - 2.0f, 3.0f - 2.0f * curve.k0 - curve.k1, curve.k0),
                  0);
        ASSERT_TRUE(cl_->FinishAndInvalidate(direct));
        ASSERT_EQ(GlobalToneMappingHalide(&ctx, t, t, curve), QX_SUCCESS);
        SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
        ExpectSameBits(tabulated, direct, n);
    }
}

/* The network-1 finish of the new pipe forms the gamma luma through the
 * tables of the gamma and the inverse gamma: the output is that of the
 * steps one by one through a gamma-corrected copy of the image. */
TEST_F(TableOpsTest, Network1FinishOfTheNewPipeIsItsStepsOneByOne)
{
    // 37 is not a multiple of four, so the last of its (37 + 3) / 4 = 10 work items a row covers
    // one value only; 64 divides evenly into 16.
    for (int W : {37, 64}) {
        const int H = 9;
        const size_t n = static_cast<size_t>(W) * H;
        StTone2Param shot{};
        shot.fullWidth = W;
        shot.fullHeight = H;
        shot.fullStride = W;
        shot.gain = 4.0f;
        shot.minGain = 1.0f;
        shot.maxGain = 8.0f;
        shot.noiseBackOff = 1;
        shot.UseNewPipe = 1;
        shot.rgb2yCof = {0.3f, 0.55f, 0.1f, 0.05f};
        std::vector<int32_t> table(1024);
        for (int i = 0; i < 1024; ++i) {
            // A 10-bit index maps to a 14-bit value: 0 gives 0 and 1023 gives 16383. These widths
            // must agree with the 10 and 14 passed to the init below.
            table[i] = static_cast<int32_t>(std::lround(std::pow(i / 1023.0, 1.0 / 2.2) * 16383.0));
        }
        ASSERT_EQ(GammaDefInitFromRunInfo(table.data(), 1024, 10, 14, &shot.gammaDef), 0);
        const std::vector<half> rgb = EveryPattern(3 * n, 7);
        const std::vector<half> gray = netops::RandomHalves(n, 0.0f, 1.0f, 8);
        half* rp = host_.Copy(rgb);
        half* gp = host_.Copy(gray);
        uint16_t* out = reinterpret_cast<uint16_t*>(host_.Halves(3 * n));
        ASSERT_EQ(CalcNet1OnlyResultOpt(shot, rp, gp, out), QX_SUCCESS);

        // The operator has already changed `gp` in place, so the steps start from a new copy of
        // the gray plane. `rp` is shared: the steps read the same RGB memory the operator read.
        half* g2 = host_.Copy(gray);
        half* gammaRgb = host_.Halves(3 * n);
        half* luma = host_.Halves(n);
        uint16_t* want = reinterpret_cast<uint16_t*>(host_.Halves(3 * n));
        ASSERT_EQ(DeGammaIspF16(&shot.gammaDef, g2, g2, W, H, W, 14), 0);
        // The three planes are handled as one of 3 * W values a row, which works because the curve
        // is the same for each value and the planes have no padding.
        ASSERT_EQ(GammaCorrectIspF16(&shot.gammaDef, rp, gammaRgb, 3 * W, H, 3 * W, 14), 0);
        ASSERT_EQ(CalcInRgbGammaYOpt(shot, rp, gammaRgb, luma, H, W), QX_SUCCESS);
        // The order matters: the luma is formed from the RGB and its gamma-corrected copy first
        // and only then taken back through the inverse gamma. The kernel below needs this plane
        // and the de-gammaed gray finished.
        ASSERT_EQ(DeGammaIspF16(&shot.gammaDef, luma, luma, W, H, W, 14), 0);
        ZVMat rgbMat(rp, 3, H, W, W, MAT_F16);
        ZVMat grayMat(g2, 1, H, W, W, MAT_F16);
        ZVMat outMat(want, 3, H, W, W, MAT_U16);
        ZVMat lumaMat(luma, 1, H, W, W, MAT_F16);
        QRX::OpenCL::WorkGroup workGroup;
        ASSERT_TRUE(QxOpSetGlobal2D(cl_, workGroup, (W + 3) / 4, H));
        // The two gain arguments come to 1 x 0.0625 = 0.0625 and 4 x 8 x 0.0625 = 2 for this shot.
        // The last two arguments repeat the global size set above.
        ASSERT_TRUE(cl_->CallV("ClCalcNet1OnlyResult", workGroup, QxOpMatArg(rgbMat).mem, QxOpMatArg(grayMat).mem,
                               QxOpMatArg(outMat).mem, QxOpMatArg(lumaMat).mem, 0, 0, 0, 0, W, H, W, 16383.0f,
                               262143.0f, 1e-5f, shot.minGain * 0.0625f, shot.gain * shot.maxGain * 0.0625f, 1,
                               (W + 3) / 4, H));
        ASSERT_TRUE(cl_->FinishAndInvalidate(want));
        EXPECT_EQ(Read(gp, n), Read(g2, n)) << "the gray plane is de-gammaed in place";
        for (size_t i = 0; i < 3 * n; ++i) {
            ASSERT_EQ(out[i], want[i]) << "value " << i << " of " << W << "x" << H;
        }
        // Each pass of the width loop sets up its own gamma definition, so each one releases it.
        GammaDefUninit(&shot.gammaDef);
    }
}

TEST_F(TableOpsTest, LookupMapsRowsBetweenMatricesAtTheirOffsetsAndRefusesShortOnes)
{
    /* A table that negates: the lookup reads the input's rows and writes the
     * output's, each from its own offset, and nothing between the rows or
     * past the last. */
    ZVMat table;
    ASSERT_EQ(QxOpFillHalfPatterns(table), QX_SUCCESS);
    uint16_t* t = static_cast<uint16_t*>(table.rawData);
    for (uint32_t i = 0; i < 65536u; ++i) {
        // Flipping the top bit changes only the sign: 0x3C00, which is 1, becomes 0xBC00, which is
        // -1. All 65536 entries are overwritten, so only the table's storage is taken from the
        // fill above.
        t[i] = static_cast<uint16_t>(i ^ 0x8000u);
    }
    const int width = 19;
    const int stride = 23;
    const int rows = 3;
    const size_t span = static_cast<size_t>(rows) * stride;
    const std::vector<half> values = netops::RandomHalves(span, -2.0f, 2.0f, 3);
    half* in = host_.Copy(values, 64);
    // The five extra values after the last row catch writes past the end. Input and output sit at
    // different offsets, 64 and 128, so using one matrix's offset for the other would show.
    half* out = host_.Halves(span + 5, nullptr, 128);
    ZVMat inMat(in, 1, rows, width, stride, MAT_F16);
    ZVMat outMat(out, 1, rows, width, stride, MAT_F16);
    ASSERT_EQ(QxOpLookupHalfTable(cl_, inMat, outMat, width, rows, stride, table), QX_SUCCESS);
    ASSERT_TRUE(cl_->FinishAndInvalidate(out));
    for (size_t i = 0; i < span + 5; ++i) {
        // Of each 23 values the first 19 are mapped: index 18 is the last of row 0, 19 to 22 are
        // the gap and 23 starts row 1. Unmapped values must still be the -7 the buffer was filled
        // with, which no input between -2 and 2 can produce.
        const bool mapped = i < span && static_cast<int>(i % stride) < width;
        EXPECT_EQ(static_cast<float>(out[i]), mapped ? -static_cast<float>(values[i]) : -7.0f) << i;
    }
    // Three rows 23 apart reach 2 x 23 + 19 = 65 values, but this input has one row of 19. The
    // output matrix is large enough, so the refusal comes from the input alone.
    ZVMat shortMat(in, 1, 1, width, width, MAT_F16);
    EXPECT_EQ(QxOpLookupHalfTable(cl_, shortMat, outMat, width, rows, stride, table), QX_ERR_PARAM);
    EXPECT_TRUE(Message("gpu_op.cpp", "QxOpLookupHalfTable", "3 rows of 19 values (23 apart) do not fit the matrices"));
}

}  // namespace
