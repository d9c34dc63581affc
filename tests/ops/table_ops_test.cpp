/* Operators that apply a pointwise kernel through its table of the 65536
 * half values give exactly, bit for bit, what the kernel gives when it runs
 * over the image itself: every half bit pattern, in shuffled positions, in
 * planes of one and three channels. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ops/net_ops_test_util.h"
#include "quilex/ops/gpu_op.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/status.h"

namespace {

class TableOpsTest : public netops::NetOpsTest {
protected:
    /* Three copies of every half bit pattern, shuffled. */
    std::vector<half> EveryPattern(size_t n, unsigned seed)
    {
        std::vector<uint16_t> bits(n);
        for (size_t i = 0; i < n; ++i) {
            bits[i] = static_cast<uint16_t>(i);
        }
        std::mt19937 rng(seed);
        std::shuffle(bits.begin(), bits.end(), rng);
        std::vector<half> v(n);
        std::memcpy(v.data(), bits.data(), n * sizeof(uint16_t));
        return v;
    }
    /* The "GammaClip" kernel itself over rows of W values. */
    void DirectGammaClip(ZVMat& mat, int W, int rows, float gamma)
    {
        QRX::OpenCL::WorkGroup workGroup;
        ASSERT_TRUE(QxOpSetGlobal2D(cl_, workGroup, (W + 3) / 4, rows));
        QRX::OpenCL::Arg args[] = {QxOpMatArg(mat),  QxOpMatArg(mat), QxOpIntArg(0),           QxOpIntArg(0),
                                   QxOpIntArg(W),    QxOpIntArg(rows), QxOpIntArg(W),          QxOpFloatArg(gamma),
                                   QxOpIntArg((W + 3) / 4), QxOpIntArg(rows)};
        ASSERT_TRUE(cl_->Call("GammaClip", workGroup, args, sizeof(args) / sizeof(args[0])));
        ASSERT_TRUE(cl_->FinishAndInvalidate(mat.rawData));
    }
};

void ExpectSameBits(const half* got, const half* want, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint16_t g, w;
        std::memcpy(&g, got + i, 2);
        std::memcpy(&w, want + i, 2);
        ASSERT_EQ(g, w) << "value " << i << " of " << n;
    }
}

TEST_F(TableOpsTest, GammaClipThroughItsTableIsTheKernelBitForBit)
{
    const int W = 1024;
    const int H = 64;
    for (int channels : {1, 3}) {
        for (float gamma : {0.45f, 0.5f, 2.2f, 0.0f, -1.0f}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, gamma " + std::to_string(gamma));
            const size_t n = static_cast<size_t>(W) * H * channels;
            const std::vector<half> values = EveryPattern(n, static_cast<unsigned>(channels * 10));
            half* direct = host_.Copy(values);
            half* tabulated = host_.Copy(values);
            ZVMat directMat(direct, channels, H, W, W, MAT_F16);
            ZVMat tabulatedMat(tabulated, channels, H, W, W, MAT_F16);
            DirectGammaClip(directMat, W, H * channels, gamma);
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

TEST_F(TableOpsTest, LookupMapsBetweenMatricesAtTheirOffsetsAndRefusesShortOnes)
{
    /* A table that negates: the lookup reads the input's values and writes
     * the output's, each from its own offset, and nothing past count. */
    ZVMat table;
    ASSERT_EQ(QxOpFillHalfPatterns(table), QX_SUCCESS);
    uint16_t* t = static_cast<uint16_t*>(table.rawData);
    for (uint32_t i = 0; i < 65536u; ++i) {
        t[i] = static_cast<uint16_t>(i ^ 0x8000u);
    }
    const size_t count = 37;
    const std::vector<half> values = netops::RandomHalves(count, -2.0f, 2.0f, 3);
    half* in = host_.Copy(values, 64);
    half* out = host_.Halves(count + 5, nullptr, 128);
    ZVMat inMat(in, 1, 1, static_cast<int>(count), static_cast<int>(count), MAT_F16);
    ZVMat outMat(out, 1, 1, static_cast<int>(count + 5), static_cast<int>(count + 5), MAT_F16);
    ASSERT_EQ(QxOpLookupHalfTable(cl_, inMat, outMat, static_cast<int64_t>(count), table), QX_SUCCESS);
    ASSERT_TRUE(cl_->FinishAndInvalidate(out));
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(static_cast<float>(out[i]), -static_cast<float>(values[i])) << i;
    }
    for (size_t i = count; i < count + 5; ++i) {
        EXPECT_EQ(static_cast<float>(out[i]), -7.0f) << "written past count at " << i;
    }
    EXPECT_EQ(QxOpLookupHalfTable(cl_, inMat, outMat, static_cast<int64_t>(count) + 1, table), QX_ERR_PARAM);
    EXPECT_TRUE(Message("gpu_op.cpp", "QxOpLookupHalfTable", "38 values do not fit the matrices"));
}

}  // namespace
