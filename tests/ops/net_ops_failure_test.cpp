/* Failure paths of the network-input, slicing and finishing operators: a
 * kernel missing from the program (one renamed in a program built from
 * source), and a host whose cache flush fails. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "ops/net_ops_test_util.h"
#include "ops/renamed_kernel.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net2_input_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

using netops::RandomHalves;
using netops::Read;
using netref::H;

// Each test brings OpenCL up from a single kernel file with one kernel renamed, so a launch that
// needs the old name fails while the file's other kernels still work. The tests check the returned
// code, the message logged at each level and what became of the buffers.
class MissingKernelTest : public quilex::test::AllocatorTest {
protected:
    void TearDown() override
    {
        // Teardown undoes the bring-up in reverse: first the host buffers, then the OpenCL
        // instance, and the base fixture last.
        host_.Clear();
        DestroyOpencl();
        // The path stays empty when no renamed file was set up, and then there is nothing to
        // delete.
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
        AllocatorTest::TearDown();
    }
    /* Brings the instance up from one kernel file with `kernel` renamed. */
    void BringUpWithout(const std::string& file, const std::string& kernel)
    {
        // The helper receives path_ so that TearDown can find the file; it is deleted only after
        // the instance is gone.
        quilex::test::BringUpWithRenamedKernel(file, kernel, "net_ops_fail", path_);
    }
    bool Message(const std::string& file, const std::string& function, const std::string& message) const
    {
        return netops::HasMessage(capture_, file, function, message);
    }
    netops::HostBuffers host_;
    std::string path_;
};

TEST_F(MissingKernelTest, SliceLaunchFailure)
{
    /* This device has no images over buffers: the buffer form runs. */
    BringUpWithout("slice.cl", "clTone3DSliceV25Buffer");
    const std::vector<half> grid = netref::IdentityGrid(2, 2, 12, 2, 3, 3);
    const std::vector<half> rgb = RandomHalves(8 * 4 * 3, 0.0f, 1.0f, 1);
    half* g = host_.Copy(grid);
    half* img = host_.Copy(rgb);
    half* gu = host_.Halves(8 * 4);
    // The 24 channels are the 12 values of a cell times its depth of 2, so the 2 x 2 grid takes 96
    // halves.
    ZVMat gridMat(g, 24, 2, 2, 2, MAT_F16);
    ZVMat imgMat(img, 3, 4, 8, 8, MAT_F16);
    ZVMat guideMat(gu, 1, 4, 8, 8, MAT_F16);
    // The image is both input and output, so comparing it with rgb afterwards shows that the
    // failed launch wrote nothing.
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 2, 8, 4, true, gridMat, imgMat, guideMat, imgMat), QX_ERR_GPU);
    EXPECT_TRUE(Message("slice_ops.cpp", "Tone3DSliceByTFMethod1Opt", "run clTone3DSliceV25Buffer failed!"));
    EXPECT_EQ(Read(img, rgb.size()), rgb);
}

TEST_F(MissingKernelTest, PackingStepFailureStillFinishesAndCopies)
{
    BringUpWithout("net_pack.cl", "TONELinearReizeSimpleRgb");
    const std::vector<half> image = RandomHalves(32 * 16 * 3, 0.0f, 1.0f, 2);
    half* img = host_.Copy(image);
    half* low = host_.Halves(8 * 4 * 3);
    half* gd = host_.Halves(32 * 16);
    ZVMat imageMat(img, 3, 16, 32, 32, MAT_F16);
    ZVMat lowMat(low, 3, 4, 8, 8, MAT_F16);
    ZVMat guideMat(gd, 1, 16, 32, 32, MAT_F16);
    std::vector<half> net(8 * 4 * 3, H(-2.0f));
    EXPECT_EQ(PrepareNetInputOne(imageMat, imageMat, lowMat, net.data(), guideMat, 32, 16, 8, 4, 2.2f, 1.0f, 1.0f,
                                 nullptr, 1.0f),
              QX_ERR_GPU);
    // The same -990 is reported on three levels, from the resize through the packing step to the
    // whole preparation, and it is also the returned QX_ERR_GPU.
    EXPECT_TRUE(Message("net_pack_ops.cpp", "TONELinearReizeSimpleOpt", "run TONELinearReizeSimpleRgb failed!"));
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ToneNetResizeRgbFinalOpt", "TONELinearReizeSimpleOpt is failed. ret:-990"));
    EXPECT_TRUE(Message("net_pack_ops.cpp", "PrepareNetInputOne", "ToneNetResizeRgbFinalOpt is failed. ret:-990"));
    // The packing step fails before it logs its own time, while the outer function still reaches
    // its timing line after the copy.
    EXPECT_FALSE(capture_.HasPart("[MORVA_TIME]===__ResizeRgbFinalOpt_inputRealBit"));
    EXPECT_TRUE(capture_.HasPart("[MORVA_TIME]===__PrepareNetInputOne")) << "the copy still runs";
}

TEST_F(MissingKernelTest, GammaClipLaunchFailure)
{
    BringUpWithout("net_pack.cl", "GammaClip");
    half* p = host_.Halves(16 * 2);
    ZVMat mat(p, 1, 2, 16, 16, MAT_F16);
    // The gamma clip takes two launches, one to fill a table and one to apply it. Here the first
    // is missing; GammaClipTableLookupFailure covers the second.
    EXPECT_EQ(ClipGammaGPU(mat, 0, 0, 1, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "GammaClipOpt", "run GammaClip failed!"));
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipGammaGPU", "ClipGammaHalideKernel is failed. ret:-990"));
}

TEST_F(MissingKernelTest, GammaClipTableLookupFailure)
{
    /* A program of net_pack.cl alone has "GammaClip" but no lookup. */
    BringUpWithout("net_pack.cl", "ClipDRGPU");
    const std::vector<half> plane = RandomHalves(16 * 2, 0.0f, 1.0f, 4);
    half* p = host_.Copy(plane);
    ZVMat mat(p, 1, 2, 16, 16, MAT_F16);
    EXPECT_EQ(ClipGammaGPU(mat, 0, 0, 1, 2.2f), QX_ERR_GPU);
    EXPECT_TRUE(Message("gpu_op.cpp", "QxOpLookupHalfTable", "run HalfTableLookup failed!"));
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipGammaGPU", "ClipGammaHalideKernel is failed. ret:-990"));
    // Only the lookup writes to the plane, so a failure there must leave the input bits unchanged.
    EXPECT_EQ(Read(p, plane.size()), plane) << "the plane is left as it was";
}

TEST_F(MissingKernelTest, ColourCorrectionLaunchFailure)
{
    BringUpWithout("net1_input.cl", "ClPrepareQuilex2Net1InputHdCcm");
    half* ip = host_.Halves(8 * 4 * 3);
    half* op = host_.Halves(8 * 4 * 3);
    half* mp = host_.Halves(8 * 4);
    ZVMat input(ip, 3, 4, 8, 8, MAT_F16);
    ZVMat output(op, 3, 4, 8, 8, MAT_F16);
    ZVMat marks(mp, 1, 4, 8, 8, MAT_F16);
    // Three rows of six coefficients: the ones at 0, 7 and 14 are places 0, 1 and 2 of their rows,
    // so each channel maps to itself.
    float hd[18] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(PrepareQuilex2Net1InputHdCcmOpt(input, output, marks, hd, true, 1.0f, 1.0f, 8, 4, 8), QX_ERR_GPU);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "RunColourVariant", "run ClPrepareQuilex2Net1InputHdCcm failed!"));
}

TEST_F(MissingKernelTest, FinishingLaunchFailureStillFinishes)
{
    BringUpWithout("finishing.cl", "ClCalcNet1OnlyResult");
    StTone2Param shot{};
    shot.fullWidth = 8;
    shot.fullHeight = 2;
    shot.fullStride = 8;
    shot.gain = 1.0f;
    // With noiseBackOff set, the operator picks ClCalcNet1OnlyResult, the kernel renamed above,
    // and the null noiseBackParam is not needed.
    shot.noiseBackOff = 1;
    half* rgb = host_.Halves(8 * 2 * 3);
    half* gray = host_.Halves(8 * 2);
    uint16_t* out = reinterpret_cast<uint16_t*>(host_.Halves(8 * 2 * 3));
    zva_ibuf* ibuf = getIBufByAddr(out);
    // The count is taken before the call, so the later comparison sees only invalidations made by
    // the failing operator.
    const uint64_t before = CameraHostBufferInvalidates(ibuf);
    EXPECT_EQ(CalcNet1OnlyResultOpt(shot, rgb, gray, out), QX_ERR_GPU);
    EXPECT_TRUE(Message("finishing_ops.cpp", "CalcNet1OnlyResultOpt", "run ClCalcNet1OnlyResult failed!"));
    EXPECT_GT(CameraHostBufferInvalidates(ibuf), before) << "the output is still finished and invalidated";
}

class FlushFailureTest : public netops::NetOpsTest {
protected:
    void TearDown() override
    {
        // The switch belongs to the camera host, not to the fixture, so it is reset before the
        // base teardown and the next test.
        CameraHostSetFlushFails(0);
        netops::NetOpsTest::TearDown();
    }
};

TEST_F(FlushFailureTest, OperatorsStopBeforeLaunching)
{
    const std::vector<half> rgb = RandomHalves(8 * 4 * 3, 0.0f, 1.0f, 3);
    half* a = host_.Copy(rgb);
    half* b = host_.Copy(rgb);
    half* plane = host_.Halves(8 * 4);
    ZVMat am(a, 3, 4, 8, 8, MAT_F16);
    ZVMat bm(b, 3, 4, 8, 8, MAT_F16);
    ZVMat pm(plane, 1, 4, 8, 8, MAT_F16);
    const zva_ibuf* bbuf = getIBufByAddr(b);
    const uint64_t bFlushes = CameraHostBufferFlushes(bbuf);
    // The failure stays on for all four operators below. Buffers are filled and the flush count is
    // read before it is set.
    CameraHostSetFlushFails(1);
    EXPECT_EQ(CalcToneNet2InputRgb(am, pm, bm), QX_ERR_GPU);
    EXPECT_TRUE(Message("net2_input_ops.cpp", "RunNet2Input", "Flush cache is failed."));
    float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(PrepareQuilex2Net1InputOpt(am, bm, pm, ccm, true, 1.0f, 1.0f, 8, 4, 8), QX_ERR_GPU);
    EXPECT_TRUE(Message("net1_input_ops.cpp", "RunColourVariant", "Flush cache is failed."));
    // Both calls so far pass the matrix over a first. Its flush fails, so the one over b is never
    // reached and its count stands still.
    EXPECT_EQ(CameraHostBufferFlushes(bbuf), bFlushes) << "the variadic flush stopped at the first matrix";
    EXPECT_EQ(ClipDROPT(a, b, 8, 4, 3, 1.0f, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(Message("net_pack_ops.cpp", "ClipDROPT", "Flush cache is failed."));
    QxStGlobalCurve curve{0.5f, 2.0f};
    // The same 8 x 4 pixels of three channels, seen as one channel of 24 values per row.
    ZVMat flat(a, 1, 4, 24, 24, MAT_F16);
    EXPECT_EQ(GlobalToneMappingGpuInPlace(flat, curve), QX_ERR_GPU);
    EXPECT_TRUE(Message("guide_tone_ops.cpp", "GlobalToneMappingGpuInPlace", "FLush cache is failed"));
    // Three of the operators have b as an output or input, so unchanged contents show that none of
    // them launched a kernel that wrote there.
    EXPECT_EQ(Read(b, rgb.size()), rgb);
}

}  // namespace
