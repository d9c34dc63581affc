/* Network-1 and network-2 input operators against the CPU references, with
 * the failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net2_input_ops.h"
#include "quilex/runtime/memory.h"
#include "quilex/status.h"

namespace {

using netops::MaxUlp;
using netops::RandomHalves;
using netops::Read;
using netref::H;

// Each group of three adds up to 1, and the negative entries can push a channel of a saturated
// colour below 0. The arrays are not const because the tests pass them through a plain float
// pointer.
float kCcm[9] = {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.05f, -0.55f, 1.5f};
// Eighteen coefficients for the HD variants; each run of six adds up to 1.
float kHdCcm[18] = {1.5f, -0.3f, -0.1f, 0.2f, -0.1f, -0.2f, -0.2f, 1.4f, -0.1f, -0.1f, 0.05f, -0.05f,
                    0.0f, -0.4f, 1.3f, 0.0f, 0.1f, 0.0f};
float kDesat[9] = {0.6f, 0.3f, 0.1f, 0.3f, 0.6f, 0.1f, 0.3f, 0.3f, 0.4f};

class Net1InputTest : public netops::NetOpsTest {};

// One variant of the colour step. blendMode reaches the operator only in modes 2 and 3, and with
// open false no pixel may be marked.
struct ColourCase {
    int mode; /* 0 plain, 1 HD, 2 blended, 3 HD blended */
    unsigned blendMode;
    bool open;
};

// Runs two operators in a row, the colour variant and then CalcNet1InputRGBOpt on its output, and
// compares the final RGB with the reference's colour step followed by LimitByGain.
TEST_F(Net1InputTest, ColourVariantsAndClosingKernelMatchTheReference)
{
    const ColourCase cases[] = {{0, 0, true}, {1, 0, true}, {2, 2, true}, {2, 4, false}, {3, 4, true}, {3, 2, true},
                                {0, 0, false}};
    // Width, height and stride in pixels. {7, 5, 9} and {33, 4, 40} have padding at the end of
    // each input row; the output and the marks are packed at the image width.
    const int sizes[][3] = {{7, 5, 9}, {16, 8, 16}, {1, 3, 1}, {33, 4, 40}};
    unsigned seed = 1;
    for (const ColourCase& c : cases) {
        for (const auto& sz : sizes) {
            const int W = sz[0], Hh = sz[1], S = sz[2];
            std::vector<half> in = RandomHalves(static_cast<size_t>(S) * Hh * 3, 0.0f, 0.6f, seed++);
            // Puts a not-a-number value in the green channel of the first pixel, so the special
            // case occurs at every size.
            in[1] = std::numeric_limits<half>::quiet_NaN();
            const size_t n = static_cast<size_t>(W) * Hh;
            half* ip = host_.Copy(in);
            // Output and marks start at non-zero offsets inside their buffers, which the kernels
            // have to honour. The input starts at offset 0 because the colour variants refuse
            // anything else.
            half* op = host_.Halves(n * 3, nullptr, 64);
            half* mp = host_.Halves(n, nullptr, 32);
            ZVMat input(ip, 3, Hh, W, S, MAT_F16);
            ZVMat output(op, 3, Hh, W, W, MAT_F16);
            ZVMat marks(mp, 1, Hh, W, W, MAT_F16);
            const float gain = 3.0f, protect = 1.2f, ratio = 0.6f;
            // The HD modes need the 18-value matrix, the others the 9-value one; mode and matrix
            // have to be switched together.
            float* ccm = (c.mode == 1 || c.mode == 3) ? kHdCcm : kCcm;
            int ret = QX_SUCCESS;
            switch (c.mode) {
                case 0:
                    ret = PrepareQuilex2Net1InputOpt(input, output, marks, ccm, c.open, gain, protect, W, Hh, S);
                    break;
                case 1:
                    ret = PrepareQuilex2Net1InputHdCcmOpt(input, output, marks, ccm, c.open, gain, protect, W, Hh, S);
                    break;
                case 2:
                    ret = PrepareQuilex2Net1InputCcmBlendingOpt(input, output, marks, ccm, kDesat, ratio, c.blendMode,
                                                                c.open, gain, protect, W, Hh, S);
                    break;
                default:
                    ret = PrepareQuilex2Net1InputHdCcmBlendingOpt(input, output, marks, ccm, kDesat, ratio,
                                                                  c.blendMode, c.open, gain, protect, W, Hh, S);
                    break;
            }
            ASSERT_EQ(ret, QX_SUCCESS) << c.mode << " " << W;
            ASSERT_EQ(CalcNet1InputRGBOpt(input, output, marks, gain), QX_SUCCESS);

            const netref::Net1Out ref = netref::Prepare(c.mode, in, ccm, kDesat, ratio, c.blendMode, c.open, gain,
                                                        protect, W, Hh, S);
            size_t where = 0;
            EXPECT_LE(MaxUlp(Read(op, n * 3), netref::LimitByGain(ref.rgb, gain), &where), 1)
                << "mode " << c.mode << " blend " << c.blendMode << " " << W << "x" << Hh << " at " << where;
            const std::vector<half> got = Read(mp, n);
            int marked = 0;
            for (size_t p = 0; p < n; ++p) {
                // A level this close to the threshold may fall on either side after half rounding,
                // so the mark of such a pixel is not compared. With protect = 1.2 this skips
                // levels between about 1.199 and 1.201.
                if (std::fabs(ref.markLevel[p] - protect) < 1e-3f) {
                    continue;
                }
                EXPECT_EQ(static_cast<float>(got[p]), static_cast<float>(ref.marks[p])) << p;
                marked += static_cast<float>(got[p]) > 0.0f ? 1 : 0;
            }
            if (!c.open) {
                EXPECT_EQ(marked, 0);
            }
            EXPECT_EQ(Read(ip, in.size()), in) << "the input is only read";
        }
    }
}

// Starts from images that fit 8x4 and changes one argument at a time, so each refusal has a single
// cause.
TEST_F(Net1InputTest, ColourVariantsRefuseBadArguments)
{
    half* ip = host_.Halves(8 * 4 * 3);
    half* shifted = host_.Halves(8 * 4 * 3, nullptr, 64);
    half* op = host_.Halves(8 * 4 * 3);
    half* mp = host_.Halves(8 * 4);
    ZVMat input(ip, 3, 4, 8, 8, MAT_F16);
    ZVMat inputShifted(shifted, 3, 4, 8, 8, MAT_F16);
    ZVMat output(op, 3, 4, 8, 8, MAT_F16);
    ZVMat marks(mp, 1, 4, 8, 8, MAT_F16);
    EXPECT_EQ(PrepareQuilex2Net1InputOpt(input, output, marks, nullptr, true, 1.0f, 1.0f, 8, 4, 8), QX_ERR_PARAM);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "CheckColourArgs", "colour matrix is null"));
    EXPECT_EQ(PrepareQuilex2Net1InputCcmBlendingOpt(input, output, marks, kCcm, nullptr, 0.5f, 2, true, 1.0f, 1.0f, 8,
                                                    4, 8),
              QX_ERR_PARAM);
    // A stride of 7 is shorter than the width of 8, so rows would overlap. The next call asks for
    // 5 rows where the images have 4.
    EXPECT_EQ(PrepareQuilex2Net1InputOpt(input, output, marks, kCcm, true, 1.0f, 1.0f, 8, 4, 7), QX_ERR_PARAM);
    EXPECT_EQ(PrepareQuilex2Net1InputOpt(input, output, marks, kCcm, true, 1.0f, 1.0f, 8, 5, 8), QX_ERR_PARAM);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "CheckColourArgs", "input, output or marks is smaller than 8x5"));
    EXPECT_EQ(PrepareQuilex2Net1InputHdCcmOpt(inputShifted, output, marks, kHdCcm, true, 1.0f, 1.0f, 8, 4, 8),
              QX_ERR_PARAM);
    EXPECT_TRUE(
        Message("net1_input_ops.cpp", "CheckColourArgs", "input lies at offset 64 of its buffer, not supported"));
}

TEST_F(Net1InputTest, ColourClipPullsClippingPixelsTowardsTheirLuma)
{
    const int W = 21, Hh = 5, S = 24; /* width not a multiple of 8, height odd */
    std::vector<half> img = RandomHalves(static_cast<size_t>(S) * Hh * 3, 0.0f, 1.0f, 91);
    img[0] = std::numeric_limits<half>::quiet_NaN();
    half* p = host_.Copy(img);
    // The clip works on the buffer object behind the address rather than on a ZVMat, and changes
    // the image in place.
    zva_ibuf* ibuf = getIBufByAddr(p);
    ASSERT_NE(ibuf, nullptr);
    std::vector<half> cm(9);
    for (int i = 0; i < 9; ++i) {
        // The matrix is rounded to half before use, and the reference gets the same rounded
        // values; 1.6, for one, is not exact in half.
        cm[i] = H(kCcm[i]);
    }
    const float o = 2.0f, t = 4.0f, u = 1.5f;
    // With o = 2 and t = 4 the array is {2, 2, 0.5, 0.25, 4, 1.5}. Kernel and reference receive
    // these same six numbers, so neither derives its own reciprocals.
    const float f[6] = {static_cast<float>(H(t / o)), o, static_cast<float>(H(1.0f / o)), static_cast<float>(H(1.0f / t)),
                        t, u};
    ASSERT_EQ(ClipInputByColorGPU(ibuf, cm.data(), 9, W, Hh, S, f[0], f[1], f[2], f[3], f[4], f[5]), QX_SUCCESS);
    std::vector<half> ref = img;
    // The reference starts as a full copy of the image, padding included, so the comparison also
    // covers the 3 padding pixels of each row.
    netref::ClipByColor(ref, cm.data(), W, Hh, S, f);
    /* Pixels in the row padding stay as they were. */
    size_t where = 0;
    EXPECT_LE(MaxUlp(Read(p, img.size()), ref, &where), 1) << where;
    // Counts changed elements by their bits. Without it, a kernel and a reference that both left
    // the image alone would pass.
    int changed = 0;
    for (size_t i = 0; i < img.size(); ++i) {
        changed += netref::Bits(ref[i]) != netref::Bits(img[i]) ? 1 : 0;
    }
    EXPECT_GT(changed, 20) << "the case clips some pixels";

    // Refusals: a matrix of 8 values instead of 9, then a height of 64, which needs 24 * 64 * 3 =
    // 4608 elements where the buffer holds 360, then no buffer at all.
    EXPECT_EQ(ClipInputByColorGPU(ibuf, cm.data(), 8, W, Hh, S, f[0], f[1], f[2], f[3], f[4], f[5]), QX_ERR_PARAM);
    EXPECT_EQ(ClipInputByColorGPU(ibuf, cm.data(), 9, W, 64, S, f[0], f[1], f[2], f[3], f[4], f[5]), QX_ERR_PARAM);
    EXPECT_EQ(ClipInputByColorGPU(nullptr, cm.data(), 9, W, Hh, S, f[0], f[1], f[2], f[3], f[4], f[5]),
              QX_ERR_PARAM);
}

class Net2InputTest : public netops::NetOpsTest {};

// Runs both kernels on the same random RGB and plane data. The width list holds values on both
// sides of 4 and 8, down to a single column.
TEST_F(Net2InputTest, BothKernelsMatchTheReferenceOnWidthsThatAreNotMultiples)
{
    unsigned seed = 200;
    for (int W : {9, 4, 8, 13, 1}) {
        const int Hh = 3;
        const size_t n = static_cast<size_t>(W) * Hh;
        std::vector<half> rgb = RandomHalves(n * 3, -0.05f, 1.2f, seed++);
        std::vector<half> plane = RandomHalves(n, -0.05f, 1.1f, seed++);
        // The first pixel is black apart from a blue that is not a number, so the special value is
        // not mixed with other colour.
        rgb[0] = H(0.0f);
        rgb[1] = H(0.0f);
        rgb[2] = std::numeric_limits<half>::quiet_NaN();
        for (int kind = 0; kind < 2; ++kind) {
            // Each of the three buffers gets a different offset, so a kernel that confused them
            // would read or write the wrong place.
            half* a = host_.Copy(rgb, 16);
            half* b = host_.Copy(plane, 48);
            /* One pixel beyond the output must stay as it was. */
            half* c = host_.Halves(n * 3 + 3, nullptr, 8);
            ZVMat rgbMat(a, 3, Hh, W, W, MAT_F16);
            ZVMat planeMat(b, 1, Hh, W, W, MAT_F16);
            ZVMat outMat(c, 3, Hh, W, W, MAT_F16);
            const int ret =
                kind == 0 ? CalcToneNet2InputRgb(rgbMat, planeMat, outMat) : CalcNet2InputResRgb(rgbMat, planeMat, outMat);
            ASSERT_EQ(ret, QX_SUCCESS);
            const std::vector<half> ref = kind == 0 ? netref::Net2Rgb(rgb, plane) : netref::Net2Res(rgb, plane);
            size_t where = 0;
            EXPECT_LE(MaxUlp(Read(c, n * 3), ref, &where), 1) << "kind " << kind << " width " << W << " at " << where;
            // The test never writes to c itself, so -7 is the value the buffer came with, and it
            // must survive just past the last output element.
            EXPECT_EQ(static_cast<float>(c[n * 3]), -7.0f);
        }
    }
}

// The size check goes by total elements, not shape. The output needs 3 * 3 * 9 = 81 and small has
// 27, so it is refused; as a plane it needs only 3 * 9 = 27 and is accepted. That second call also
// uses rgbMat as input and output at once.
TEST_F(Net2InputTest, SmallOutputIsRefused)
{
    half* a = host_.Halves(9 * 3 * 3);
    half* b = host_.Halves(9 * 3);
    ZVMat rgbMat(a, 3, 3, 9, 9, MAT_F16);
    ZVMat planeMat(b, 1, 3, 9, 9, MAT_F16);
    ZVMat small(b, 3, 1, 9, 9, MAT_F16);
    EXPECT_EQ(CalcToneNet2InputRgb(rgbMat, planeMat, small), QX_ERR_PARAM);
    EXPECT_EQ(CalcNet2InputResRgb(rgbMat, small, rgbMat), QX_SUCCESS) << "a 3-channel plane is large enough";
}

class NetInputNoInstanceTest : public netops::NetOpsNoInstanceTest {};

// One 3-channel image serves as every argument, as only the error code and message matter here.
// For the first call the message names RunColourVariant, not the operator that was called.
TEST_F(NetInputNoInstanceTest, EveryOperatorNeedsTheInstance)
{
    half* a = host_.Halves(8 * 4 * 3);
    ZVMat m(a, 3, 4, 8, 8, MAT_F16);
    EXPECT_EQ(PrepareQuilex2Net1InputOpt(m, m, m, kCcm, true, 1.0f, 1.0f, 8, 4, 8), QX_ERR_GPU);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "RunColourVariant", "GetOpenCLHandle fail."));
    EXPECT_EQ(PrepareQuilex2Net1InputHdCcmBlendingOpt(m, m, m, kHdCcm, kDesat, 0.5f, 4, true, 1.0f, 1.0f, 8, 4, 8),
              QX_ERR_GPU);
    EXPECT_EQ(CalcNet1InputRGBOpt(m, m, m, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "CalcNet1InputRGBOpt", "GetOpenCLHandle fail."));
    // The image memory stands in for the matrix: the call needs a pointer and the count 9, and it
    // fails before a result is expected.
    EXPECT_EQ(ClipInputByColorGPU(getIBufByAddr(a), reinterpret_cast<half*>(a), 9, 8, 4, 8, 2, 2, 0.5f, 0.25f, 4, 1),
              QX_ERR_GPU);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "ClipInputByColorGPU", "GetOpenCL is failed."));
    EXPECT_EQ(CalcToneNet2InputRgb(m, m, m), QX_ERR_GPU);
    EXPECT_EQ(CalcNet2InputResRgb(m, m, m), QX_ERR_GPU);
    EXPECT_TRUE(Message("net2_input_ops.cpp", "RunNet2Input", "GetOpenCLHandle fail."));
}

}  // namespace
