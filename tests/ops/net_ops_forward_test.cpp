/* The network operators through the forwarding OpenCL library: the launch
 * geometry and argument count of every kernel, a device that refuses the
 * clip's fixed local size, failing finishes, and no OpenCL object left
 * behind; the luma reduction on devices and tuning files that change its
 * work groups. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "clforward/clforward.h"
#include "ops/net_ops_test_util.h"
#include "opencl_forward_util.h"
#include "quilex/ops/dil_ero_gpu.h"
#include "quilex/ops/finishing_ops.h"
#include "quilex/device_path.h"
#include "quilex/ops/guide_tone_ops.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/ops/net1_input_ops.h"
#include "quilex/ops/net2_input_ops.h"
#include "quilex/ops/net_pack_ops.h"
#include "quilex/ops/slice_ops.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"

namespace {

using netref::H;

// The object kinds whose live counts must be back at zero when a test ends.
const char* kKinds[] = {"context", "queue", "program", "kernel", "mem", "event"};

// The forwarding library takes the place of the OpenCL library, passes calls on and keeps a count
// and a text record of the last one per function. It can also lower device limits, add extensions
// and make a chosen call fail. Tests read counts before and after an operator, and teardown checks
// that each created object was released once.
class NetOpsForwardTest : public quilex::test::AllocatorTest {
protected:
    void SetUp() override
    {
        AllocatorTest::SetUp();
        // Clears counts, limits and planned failures of an earlier test before the library is
        // installed.
        qxfwd_reset();
        qx_fwd_test::InstallOpenCL(QXFWD_LIB);
    }
    void TearDown() override
    {
        // The buffers and the instance must go before the counts are read, because a live instance
        // still holds its context, queue and programs.
        host_.Clear();
        DestroyOpencl();
        for (const char* kind : kKinds) {
            EXPECT_EQ(qxfwd_live(kind), 0) << kind << " objects leaked";
        }
        EXPECT_EQ(qxfwd_bad_releases(), 0);
        AllocatorTest::TearDown();
    }
    // Kept apart from SetUp so that a test can set device limits, guards or the tuning file before
    // the instance is created. A failed ASSERT here leaves only this helper, not the calling test.
    void BringUp()
    {
        ASSERT_TRUE(InitOpencl(CameraHostAllocator(), quilex::test::OpenCLProgramPath(),
                               quilex::test::OpenCLTuningPath()));
    }
    /* Runs `op`, which must succeed with one launch of `args` arguments whose
     * range starts with `global`. */
    template <typename Op>
    void ExpectLaunch(const char* what, const std::string& global, int args, Op op)
    {
        // Counts run on through the whole test, so only the differences across the call are
        // compared.
        const int before = qxfwd_count("clSetKernelArg");
        const int launches = qxfwd_count("clEnqueueNDRangeKernel");
        ASSERT_EQ(op(), QX_SUCCESS) << what;
        EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel") - launches, 1) << what;
        EXPECT_EQ(qxfwd_count("clSetKernelArg") - before, args) << what;
        // The record begins with the argument index. For 15 arguments it must begin with "14:",
        // which together with the count shows that the last index was the last one set. A search
        // from position 0 that returns 0 is a prefix test.
        EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")).rfind(std::to_string(args - 1) + ":", 0), 0u) << what;
        const std::string last = qxfwd_last("clEnqueueNDRangeKernel");
        // The text " local=" closes the range, so an expected "5,29" cannot match a longer number
        // such as "5,290".
        EXPECT_EQ(last.rfind("dim=2 global=" + global + " local=", 0), 0u) << what << ": " << last;
    }
    /* Runs `op`, a pointwise operator applied through its table: two
     * launches, the operator's kernel (`args` arguments) over the 256 x 256
     * table of half bit patterns, then the lookup (nine arguments) whose
     * range starts with `lookup` (eight values of a row per item). */
    template <typename Op>
    void ExpectTabulated(const char* what, int args, const std::string& lookup, Op op)
    {
        const int before = qxfwd_count("clSetKernelArg");
        const int launches = qxfwd_count("clEnqueueNDRangeKernel");
        ASSERT_EQ(op(), QX_SUCCESS) << what;
        EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel") - launches, 2) << what;
        // Both launches set arguments: an operator with 8 of its own must show 17 in all.
        EXPECT_EQ(qxfwd_count("clSetKernelArg") - before, args + 9) << what;
        // The lookup is the second launch, so the last record describes it and not the filling of
        // the table.
        const std::string last = qxfwd_last("clEnqueueNDRangeKernel");
        EXPECT_EQ(last.rfind("dim=2 global=" + lookup + " local=", 0), 0u) << what << ": " << last;
    }
    netops::HostBuffers host_;
};

TEST_F(NetOpsForwardTest, GeometryAndArgumentsOfEveryKernel)
{
    BringUp();
    /* Slicing of 37 x 29 in the buffer forms: eight pixels of a row per
     * item. */
    {
        half* g = host_.Copy(netref::IdentityGrid(16, 16, 12, 8, 3, 3));
        half* g2 = host_.Copy(netref::IdentityGrid(16, 16, 8, 8, 2, 2));
        half* img = host_.Halves(37 * 29 * 3);
        half* gu = host_.Halves(37 * 29);
        half* ch = host_.Halves(37 * 29 * 2);
        // The channel count is the values per cell times the depth: 12 * 8 = 96 here and 8 * 8 =
        // 64 for the second grid.
        ZVMat grid(g, 96, 16, 16, 16, MAT_F16);
        ZVMat grid2(g2, 64, 16, 16, 16, MAT_F16);
        ZVMat image(img, 3, 29, 37, 37, MAT_F16);
        ZVMat guide(gu, 1, 29, 37, 37, MAT_F16);
        ZVMat chroma(ch, 2, 29, 37, 37, MAT_F16);
        // 37 pixels at eight per item round up to 5 items, and each of the 29 rows is one step of
        // the second dimension.
        ExpectLaunch("method 1", "5,29", 15, [&] {
            return Tone3DSliceByTFMethod1Opt(16, 16, 12, 8, 37, 29, true, grid, image, guide, image);
        });
        ExpectLaunch("method 2", "5,29", 21, [&] {
            return Tone3DSliceByTFMethod2Opt(16, 16, 8, 8, 37, 29, grid2, image, guide, chroma);
        });
    }
    /* Network-1 input of 7 x 5 (stride 9): eight pixels per item. */
    {
        half* ip = host_.Halves(9 * 5 * 3);
        half* op = host_.Halves(7 * 5 * 3);
        half* mp = host_.Halves(7 * 5);
        // The input's stride of 9 is wider than its 7 pixels, so its buffer is sized by the
        // stride; the range must still follow the width and give 1 item for 7 pixels.
        ZVMat input(ip, 3, 5, 7, 9, MAT_F16);
        ZVMat output(op, 3, 5, 7, 7, MAT_F16);
        ZVMat marks(mp, 1, 5, 7, 7, MAT_F16);
        float ccm[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        float hd[18] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
        ExpectLaunch("3x3", "1,5", 15, [&] {
            return PrepareQuilex2Net1InputOpt(input, output, marks, ccm, true, 2.0f, 1.0f, 7, 5, 9);
        });
        ExpectLaunch("HD", "1,5", 15, [&] {
            return PrepareQuilex2Net1InputHdCcmOpt(input, output, marks, hd, true, 2.0f, 1.0f, 7, 5, 9);
        });
        // Blending takes a second matrix and two further parameters, three arguments more than the
        // plain forms.
        ExpectLaunch("blend", "1,5", 18, [&] {
            return PrepareQuilex2Net1InputCcmBlendingOpt(input, output, marks, ccm, ccm, 0.5f, 4, true, 2.0f, 1.0f, 7,
                                                         5, 9);
        });
        ExpectLaunch("HD blend", "1,5", 18, [&] {
            return PrepareQuilex2Net1InputHdCcmBlendingOpt(input, output, marks, hd, ccm, 0.5f, 2, false, 2.0f, 1.0f,
                                                           7, 5, 9);
        });
        // The lookup works on values, not pixels: 7 * 3 = 21 values per row at eight per item make
        // 3 items.
        ExpectTabulated("closing", 8, "3,5", [&] { return CalcNet1InputRGBOpt(input, output, marks, 2.0f); });
        std::vector<half> cm(9, H(0.0f));
        // The range is rounded up to whole groups of 8 x 2, so 7 x 5 becomes 8 x 6.
        ExpectLaunch("clip", "8,6", 14, [&] {
            return ClipInputByColorGPU(getIBufByAddr(ip), cm.data(), 9, 7, 5, 9, 2, 2, 0.5f, 0.25f, 4, 1);
        });
        // The local size must start right where the prefix "dim=2 global=8,6 " ends, which fixes
        // both the global and the local size in one comparison.
        EXPECT_EQ(std::string(qxfwd_last("clEnqueueNDRangeKernel")).find("local=8,2 "), std::string("dim=2 global=8,6 ").size())
            << qxfwd_last("clEnqueueNDRangeKernel");
    }
    /* Packing and clips. */
    {
        half* a = host_.Halves(32 * 16 * 3);
        half* b = host_.Halves(32 * 16 * 3);
        half* c = host_.Halves(16 * 8 * 3);
        half* d = host_.Halves(12 * 6 * 3);
        half* p = host_.Halves(32 * 16);
        ZVMat src(a, 3, 16, 32, 32, MAT_F16);
        ZVMat dst(c, 3, 8, 16, 16, MAT_F16);
        ZVMat net(d, 3, 6, 12, 12, MAT_F16);
        ZVMat other(b, 3, 16, 32, 32, MAT_F16);
        ZVMat plane(p, 1, 16, 32, 32, MAT_F16);
        // The mean runs over the destination: 16 pixels at four per item give 4 items, on 8 rows.
        ExpectLaunch("mean", "4,8", 12, [&] { return MeanDownSampleRGBOpt(&src, &dst); });
        // The resize uses one item per destination pixel, hence the full 12 x 6.
        ExpectLaunch("resize", "12,6", 14, [&] { return TONELinearReizeSimpleOpt(&dst, &net); });
        // A row has 32 * 3 = 96 values, which 6 items share at sixteen each.
        ExpectLaunch("low res", "6,16", 8, [&] { return CalcInputLowResOpt(src, other, 2.0f); });
        // The three channels count as extra rows here: 32 values at eight per item give 4 items,
        // and 16 * 3 rows give 48. The clip of 13 x 5 x 3 below follows the same rule with 2 items
        // and 15 rows.
        ExpectTabulated("gamma", 10, "4,48", [&] { return GammaClipOpt(GetOpenCL(), &src, &src, 3, 2.2f); });
        ExpectLaunch("guide", "8,16", 10, [&] { return AlignLumaTargetOpt(&src, &plane, 1.0f, 1.0f); });
        ExpectTabulated("clip DR", 8, "2,15", [&] { return ClipDROPT(a, b, 13, 5, 3, 2.0f, 0.5f); });
        ExpectTabulated("clip gamma", 10, "4,16", [&] { return ClipGammaGPU(plane, 0, 0, 1, 2.2f); });
        // Drains the launches above before the same buffers are used again by the complete
        // preparation.
        ASSERT_TRUE(GetOpenCL()->Finish());
        const int launches = qxfwd_count("clEnqueueNDRangeKernel");
        std::vector<half> netInput(12 * 6 * 3);
        ZVMat low(d, 3, 6, 12, 12, MAT_F16);
        ASSERT_EQ(PrepareNetInputOne(src, other, low, netInput.data(), plane, 32, 16, 12, 6, 2.2f, 1.0f, 1.0f,
                                     nullptr, 1.0f),
                  QX_SUCCESS);
        EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel") - launches, 7)
            << "two means, resize, low res, gamma table and lookup, guide";
    }
    /* Network-2 input of 9 x 3: four and eight pixels per item. */
    {
        half* a = host_.Halves(9 * 3 * 3);
        half* b = host_.Halves(9 * 3);
        half* c = host_.Halves(9 * 3 * 3);
        ZVMat rgb(a, 3, 3, 9, 9, MAT_F16);
        ZVMat plane(b, 1, 3, 9, 9, MAT_F16);
        ZVMat out(c, 3, 3, 9, 9, MAT_F16);
        // Nine pixels round up to 3 items at four per item, and in the next check to 2 items at
        // eight per item.
        ExpectLaunch("net2 rgb", "3,3", 10, [&] { return CalcToneNet2InputRgb(rgb, plane, out); });
        ExpectLaunch("net2 res", "2,3", 10, [&] { return CalcNet2InputResRgb(rgb, plane, out); });
    }
    /* Guide and tone. */
    {
        half* a = host_.Halves(16 * 4 * 3);
        half* b = host_.Halves(16 * 4);
        ZVMat rgb(a, 3, 4, 16, 16, MAT_F16);
        ZVMat plane(b, 1, 4, 16, 16, MAT_F16);
        // The three-channel image seen as one channel of 16 * 3 = 48 values per row, which is why
        // the tone lookup has 6 items and the single plane's lookup only 2.
        ZVMat flat(a, 1, 4, 48, 48, MAT_F16);
        std::vector<half> curve(4, H(0.1f));
        QxStGlobalCurve tone{0.5f, 2.0f};
        ExpectTabulated("s-curve", 10, "2,4", [&] { return SCurveGpu(plane, curve.data(), 4); });
        ExpectTabulated("tone", 12, "6,4", [&] { return GlobalToneMappingGpuInPlace(flat, tone); });
        ExpectLaunch("guided", "4,4", 9, [&] { return CalcGuiedOpt(rgb, plane, 1.0f); });
    }
    /* Finishing of 9 x 3. */
    {
        StTone2Param shot{};
        StNoiseBackParam nb{};
        shot.fullWidth = 9;
        shot.fullHeight = 3;
        shot.fullStride = 9;
        shot.gain = 2.0f;
        shot.maxGain = 2.0f;
        shot.noiseBackOff = 1;
        // The shot keeps a pointer to nb, so the map and the enable flag filled in below are seen
        // by the later calls.
        shot.noiseBackParam = &nb;
        half* rgb = host_.Halves(9 * 3 * 3);
        half* gray = host_.Halves(9 * 3);
        half* noise = host_.Halves(9 * 3);
        uint16_t* out = reinterpret_cast<uint16_t*>(host_.Halves(9 * 3 * 3));
        nb.noiseMap = noise;
        nb.enable = 1;
        ExpectLaunch("plain", "3,3", 19, [&] { return CalcNet1OnlyResultOpt(shot, rgb, gray, out); });
        // Clearing noiseBackOff switches the same operator to its noise variant, with 35 arguments
        // in place of 19 over the same range.
        shot.noiseBackOff = 0;
        ExpectLaunch("noise back", "3,3", 35, [&] { return CalcNet1OnlyResultOpt(shot, rgb, gray, out); });
        ExpectLaunch("noise gain", "3,3", 28, [&] { return ApplyNoiseGainGPU(shot, rgb, gray, out, 0.3f, 0.6f, 0.1f); });
        ExpectLaunch("gamma luma", "3,3", 14, [&] { return CalcInRgbGammaYOpt(shot, rgb, rgb, gray, 3, 9); });
        ZVMat luma(gray, 1, 3, 9, 9, MAT_F16);
        // A two-channel view over the three-channel buffer: it needs 54 of the 81 halves.
        ZVMat chroma(rgb, 2, 3, 9, 9, MAT_F16);
        ZVMat output(out, 3, 3, 9, 9, MAT_U16);
        ExpectLaunch("yuv", "2,3", 12, [&] { return ConvertYuv2RgbOpt(luma, chroma, output, 16383.0f); });
    }
}

/* The grid of both slicing operators goes as an image over the re-laid
 * grid's memory object exactly where the device has images over buffers (the
 * forwarded device offers them on request), in rows of 1024 halves, the last
 * one padded: CL_RGBA 256 texels wide for method 1, CL_RG 512 wide for method
 * 2, half, read-only. Both forms give the same bits. */
TEST_F(NetOpsForwardTest, SlicingReadsTheGridAsAnImageWhereTheDeviceHasImagesOverBuffers)
{
    BringUp();
    struct Case {
        int gw, gh, G, gd;
        const char* image; /* clCreateImage record of the image form */
    };
    // The row counts follow from 1024 halves per row. The first grid has 16 * 16 * 8 = 2048 cells,
    // and its 32 rows hold sixteen halves for each, although the input has twelve. The third needs
    // 2048 * 8 / 1024 = 16 rows. The small grids fit in one padded row.
    const Case cases[] = {
        {16, 16, 12, 8, "flags=0x4 order=0x10b5 dtype=0x10dd type=0x10f1 w=256 h=32 pitch=0 array=0 buffer=1"},
        {4, 3, 12, 5, "flags=0x4 order=0x10b5 dtype=0x10dd type=0x10f1 w=256 h=1 pitch=0 array=0 buffer=1"},
        {16, 16, 8, 8, "flags=0x4 order=0x10b2 dtype=0x10dd type=0x10f1 w=512 h=16 pitch=0 array=0 buffer=1"},
        {4, 3, 8, 5, "flags=0x4 order=0x10b2 dtype=0x10dd type=0x10f1 w=512 h=1 pitch=0 array=0 buffer=1"},
    };
    const int W = 37;
    // Inside this test H is the height and hides the netref::H conversion used elsewhere in the
    // file.
    const int H = 29;
    unsigned seed = 5;
    for (const Case& c : cases) {
        // The seed moves on with every buffer, so the grid, image and guide of each case hold
        // different data.
        const std::vector<half> grid =
            netops::RandomHalves(static_cast<size_t>(c.gw) * c.gh * c.G * c.gd, -1.0f, 1.0f, seed++);
        const std::vector<half> rgb = netops::RandomHalves(W * H * 3, 0.0f, 1.0f, seed++);
        const std::vector<half> guide = netops::RandomHalves(W * H, 0.0f, 1.0f, seed++);
        half* g = host_.Copy(grid);
        half* gu = host_.Copy(guide);
        ZVMat gridMat(g, c.G * c.gd, c.gh, c.gw, c.gw, MAT_F16);
        ZVMat guideMat(gu, 1, H, W, W, MAT_F16);
        auto slice = [&]() {
            // Method 1 writes its result over the image, so each run starts from a fresh copy;
            // otherwise the second form would read the output of the first.
            half* in = host_.Copy(rgb);
            ZVMat image(in, 3, H, W, W, MAT_F16);
            // Eight values per cell select method 2, with a separate two-channel output; the cases
            // with twelve go to method 1.
            if (c.G == 8) {
                half* ch = host_.Halves(W * H * 2);
                ZVMat chroma(ch, 2, H, W, W, MAT_F16);
                // EXPECT is needed because the lambda returns a value, and a fatal assertion can
                // only be used in a function returning void.
                EXPECT_EQ(Tone3DSliceByTFMethod2Opt(c.gw, c.gh, c.G, c.gd, W, H, gridMat, image, guideMat, chroma),
                          QX_SUCCESS);
                return netops::Read(ch, W * H * 2);
            }
            EXPECT_EQ(Tone3DSliceByTFMethod1Opt(c.gw, c.gh, c.G, c.gd, W, H, true, gridMat, image, guideMat, image),
                      QX_SUCCESS);
            return netops::Read(in, W * H * 3);
        };
        // The extension is switched between two runs of one instance, so the operator has to
        // choose the form at each call and not once at bring-up.
        qxfwd_set_extra_extensions(nullptr);
        const int images = qxfwd_count("clCreateImage");
        const std::vector<half> buffer = slice();
        EXPECT_EQ(qxfwd_count("clCreateImage"), images) << "no images over buffers: the buffer form";
        qxfwd_set_extra_extensions("cl_khr_image2d_from_buffer");
        const std::vector<half> image = slice();
        // Exactly one image is created by the image form, and its record is compared field by
        // field as text.
        EXPECT_EQ(qxfwd_count("clCreateImage"), images + 1);
        EXPECT_STREQ(qxfwd_last("clCreateImage"), c.image);
        EXPECT_EQ(netops::MaxUlp(image, buffer), 0) << c.gw << "x" << c.gh << " G " << c.G;
    }
    /* Images larger than the device's are not made. */
    size_t maxWidth = 0;
    size_t maxHeight = 0;
    QRX::OpenCL* cl = GetOpenCL();
    // The limits are asked of the device itself, so the boundary checks hold on whichever device
    // runs the test.
    ASSERT_EQ(cl->GetLoader()->clGetDeviceInfo(cl->GetDevice(), CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof(maxWidth),
                                               &maxWidth, nullptr), CL_SUCCESS);
    ASSERT_EQ(cl->GetLoader()->clGetDeviceInfo(cl->GetDevice(), CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof(maxHeight),
                                               &maxHeight, nullptr), CL_SUCCESS);
    const int highest = static_cast<int>(maxHeight);
    const int widest = static_cast<int>(maxWidth);
    // The extension is still on from the last case, so these three answers depend on size alone:
    // the largest height passes, and one more row or column is refused.
    EXPECT_TRUE(ToneGridImageSupported(cl, 512, highest));
    EXPECT_FALSE(ToneGridImageSupported(cl, 512, highest + 1));
    EXPECT_FALSE(ToneGridImageSupported(cl, widest + 1, 1));
    qxfwd_set_extra_extensions(nullptr);
    // A width of 512 and a height of 1 are small enough, so this refusal comes from the missing
    // extension.
    EXPECT_FALSE(ToneGridImageSupported(cl, 512, 1));
}

/* At most 15 work items per group: {8, 2} is refused and nothing runs. */
TEST_F(NetOpsForwardTest, ClipRefusesADeviceWithoutItsLocalSize)
{
    // The limit is one below the 8 * 2 = 16 items of the group. The zero leaves the limit per
    // dimension alone.
    qxfwd_set_limits(0, 15);
    BringUp();
    half* ip = host_.Halves(8 * 4 * 3);
    std::vector<half> cm(9, H(0.0f));
    EXPECT_EQ(ClipInputByColorGPU(getIBufByAddr(ip), cm.data(), 9, 8, 4, 8, 2, 2, 0.5f, 0.25f, 4, 1), QX_ERR_PARAM);
    EXPECT_TRUE(netops::HasMessage(capture_, "net1_input_ops.cpp", "ClipInputByColorGPU",
                                   "failed to set global work size"));
    EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 0);
}

/* At most 31 work items per group: the erosion's and dilation's fixed {4, 8}
 * is refused, which is a work-size failure (-995), and nothing runs. */
TEST_F(NetOpsForwardTest, ErosionRefusesADeviceWithoutItsLocalSize)
{
    // One below the 4 * 8 = 32 items that the fixed group needs.
    qxfwd_set_limits(0, 31);
    BringUp();
    uint8_t* a = reinterpret_cast<uint8_t*>(host_.Halves(32 * 16));
    uint8_t* b = reinterpret_cast<uint8_t*>(host_.Halves(32 * 16));
    // Both directions share the fixed local size, so each must be refused with the same code.
    for (int erode : {0, 1}) {
        EXPECT_EQ(DilOrEroGpu(a, b, 32, 16, 32, 1, erode), QX_ERR_PARAM) << erode;
        EXPECT_TRUE(netops::HasMessage(capture_, "dil_ero_gpu.cpp", "DilOrEroGpu", "failed to set global work size"));
    }
    // Checked after both calls, so neither the dilation nor the erosion has launched anything.
    EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 0);
}

/* The luma reduction needs 2048 bytes of local memory and groups of
 * {32, 16}: a device without them is refused (-990) before anything runs. */
TEST_F(NetOpsForwardTest, LumaReductionRefusesADeviceWithoutItsLocalMemoryOrSize)
{
    struct Case {
        const char* what;
        size_t localMem, maxItem, maxGroup;
        const char* message;
    };
    // Each case breaks one requirement and leaves the others at zero, meaning unchanged: 2047 is
    // one byte short, 16 per dimension is below the group's width of 32, and 256 per group is
    // below 32 * 16 = 512.
    const Case cases[] = {
        {"2047 bytes of local memory", 2047, 0, 0, "Local memory size is invalid for kernel:CalcRgb2YNew"},
        {"at most 16 items per dimension", 0, 16, 0, "failed to set global work size or local workSize"},
        {"at most 256 items per group", 0, 0, 256, "failed to set global work size or local workSize"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the limits of the previous case and restarts the launch count, so the zero
        // expected below belongs to this case alone.
        qxfwd_reset();
        qxfwd_set_local_mem(c.localMem);
        qxfwd_set_limits(c.maxItem, c.maxGroup);
        BringUp();
        ZVMat rgb(3, 20, 40, 40, MAT_F16);
        ZVMat luma(1, 20, 40, 40, MAT_F16);
        ASSERT_EQ(rgb.Create(), 0);
        ASSERT_EQ(luma.Create(), 0);
        StTone2Param shot{};
        // The starting value doubles as a marker: a refused call must leave it at 1.0.
        float minimum = 1.0f;
        EXPECT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb, luma, &minimum), QX_ERR_GPU);
        EXPECT_TRUE(netops::HasMessage(capture_, "luma_ops.cpp", "CalcRgb2YNewOpt", c.message));
        EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 0);
        EXPECT_EQ(minimum, 1.0f);
        // Each case needs its own instance, since the next one is brought up under other limits.
        DestroyOpencl();
    }
}

/* A tuning-file entry may give "CalcRgb2YNew" any local size. Whatever it
 * is, every group's minimum lands inside the buffer of one float per 32 x 16
 * tile and the smallest headroom is found. The brightest pixel lies in the
 * last tile row, where groups smaller than a tile wrote past the buffer (all
 * buffers end at an inaccessible page here), and at item 2 of a 24 x 16
 * group, which a halving of 384 items lost. */
TEST_F(NetOpsForwardTest, LumaReductionWithAnyLocalSizeOfTheTuningFile)
{
    // 70 x 37 leaves partial tiles on both sides: 3 x 3 tiles of 32 x 16, so nine floats. The last
    // tile row begins at row 32.
    const int w = 70;
    const int h = 37;
    // The empty entry leaves the file without a line, which gives the default of 32 x 16. The
    // others are smaller than a tile, larger than it, or cut across its borders.
    const char* entries[] = {"", "16 8", "8 2", "24 16", "64 16", "32 32", "1 1", "96 1"};
    for (const char* entry : entries) {
        SCOPED_TRACE(testing::Message() << "local size \"" << entry << "\"");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before BringUp reads it. Truncation drops the entry of the previous round.
        std::ofstream(QRX::DevicePath(quilex::test::OpenCLTuningPath()), std::ios::trunc)
            << (*entry != '\0' ? std::string("CalcRgb2YNew, ") + entry + "\n" : std::string());
        qxfwd_reset();
        qxfwd_set_guard(QXFWD_GUARD_END);
        // Lives to the end of the round, so the host buffers created in it are guarded as well as
        // the OpenCL ones.
        quilex::test::CameraHostGuardScope guard(CAMERA_HOST_GUARD_END);
        BringUp();
        {
            // The inner block ends the life of both matrices before DestroyOpencl runs.
            ZVMat rgb(3, h, w, w, MAT_F16);
            ZVMat luma(1, h, w, w, MAT_F16);
            ASSERT_EQ(rgb.Create(), 0);
            ASSERT_EQ(luma.Create(), 0);
            half* p = static_cast<half*>(rgb.rawData);
            for (int i = 0; i < w * h * 3; ++i) {
                // The background stays between 0.25 and 0.75, below both bright pixels, so it can
                // never decide the minimum.
                p[i] = H(0.25f + 0.5f * static_cast<float>((i * 37) % 101) / 101.0f);
            }
            // Row 32, column 50. With groups 24 wide the third begins at column 48, which makes
            // this item 2 of its group. Halving 384 items reaches 3 and then 1, and item 2 would
            // drop out there.
            const int brightest = 32 * w + 50;
            // A runner-up in the first tile. If the brightest pixel were lost, the minimum would
            // come out as 1 / 2 = 0.5 and not as 0.25.
            const int second = 3 * w + 5;
            for (int c = 0; c < 3; ++c) {
                p[brightest * 3 + c] = H(4.0f);
                p[second * 3 + c] = H(2.0f);
            }
            StTone2Param shot{};
            shot.UseNewPipe = 1;
            // The weights add up to 1, so a pixel with three equal channels keeps its value as
            // luma: 4.0 gives a headroom of 1 / 4 = 0.25.
            shot.rgb2yCof = Rgb2yToneParam{0.25f, 0.5f, 0.25f, 0.0f};
            float minimum = 1.0f;
            ASSERT_EQ(CalcRgb2YNewOpt(shot, rgb, rgb, luma, &minimum), QX_SUCCESS);
            std::string local = *entry != '\0' ? entry : "32 16";
            // The tuning file separates the two sizes with a space and the launch record with a
            // comma.
            local[local.find(' ')] = ',';
            EXPECT_NE(std::string(qxfwd_last("clEnqueueNDRangeKernel")).find(" local=" + local + " "), std::string::npos);
            EXPECT_EQ(minimum, 0.25f);
            const half* y = static_cast<const half*>(luma.rawData);
            for (int i = 0; i < w * h; ++i) {
                const float sum = 0.25f * static_cast<float>(p[i * 3]) + 0.5f * static_cast<float>(p[i * 3 + 1]) +
                                  0.25f * static_cast<float>(p[i * 3 + 2]);
                // The luma plane is clipped at 1, so the two bright pixels read 1.0 although the
                // minimum is taken from their unclipped values.
                ASSERT_NEAR(static_cast<float>(y[i]), std::fmin(sum, 1.0f), 1e-3f) << i;
            }
        }
        DestroyOpencl();
    }
    // Without this the last entry, "96 1", would stay in force for later tests that use the same
    // tuning path.
    std::remove(QRX::DevicePath(quilex::test::OpenCLTuningPath()).c_str());
}

TEST_F(NetOpsForwardTest, FailingFinishes)
{
    BringUp();
    half* a = host_.Halves(16 * 4 * 3);
    half* b = host_.Halves(16 * 4 * 3);
    // The number picks which of the coming clFinish calls fails, counted from here; 1 is the very
    // next one. The failure happens once, so the explicit Finish after each operator succeeds.
    qxfwd_fail("clFinish", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(ClipDROPT(a, b, 16, 4, 3, 1.0f, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(netops::HasMessage(capture_, "net_pack_ops.cpp", "ClipDROPT",
                                   "FinishAndInvalidate is failed.kernelName:ClipDRGPU"));
    ASSERT_TRUE(GetOpenCL()->Finish()) << "the real queue is drained before the buffers go";
    // The same two buffers serve all the following operators under different views. That is enough
    // because only codes and messages are checked, not pixels.
    ZVMat input(a, 3, 4, 16, 16, MAT_F16);
    ZVMat output(b, 3, 4, 16, 16, MAT_F16);
    ZVMat marks(a, 1, 4, 16, 16, MAT_F16);
    qxfwd_fail("clFinish", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(CalcNet1InputRGBOpt(input, output, marks, 1.0f), QX_ERR_GPU);
    EXPECT_TRUE(netops::HasMessage(capture_, "net1_input_ops.cpp", "CalcNet1InputRGBOpt",
                                   "FinishAndInvalidate error. flagCache =0"));
    ASSERT_TRUE(GetOpenCL()->Finish());
    half* g = host_.Copy(netref::IdentityGrid(2, 2, 12, 2, 3, 3));
    ZVMat grid(g, 24, 2, 2, 2, MAT_F16);
    ZVMat guide(a, 1, 4, 16, 16, MAT_F16);
    qxfwd_fail("clFinish", 1, CL_OUT_OF_RESOURCES);
    // The launch itself succeeds here; the error comes from the finish alone and must still reach
    // the caller.
    EXPECT_EQ(Tone3DSliceByTFMethod1Opt(2, 2, 12, 2, 16, 4, true, grid, output, guide, output), QX_ERR_GPU);
    EXPECT_TRUE(netops::HasMessage(capture_, "slice_ops.cpp", "Tone3DSliceByTFMethod1Opt",
                                   "FinishAndInvalidate error. flagCache =0"));
    ASSERT_TRUE(GetOpenCL()->Finish());
    std::vector<half> net(4 * 4 * 3);
    ZVMat low(b, 3, 4, 4, 4, MAT_F16);
    /* The first finish is the gamma step's (its table goes). */
    qxfwd_fail("clFinish", 2, CL_OUT_OF_RESOURCES);
    // The second finish is the one at the end of the preparation, so the message comes from
    // PrepareNetInputOne itself and not from one of its steps.
    EXPECT_EQ(PrepareNetInputOne(input, input, low, net.data(), guide, 16, 4, 4, 4, 2.2f, 1.0f, 1.0f, nullptr, 1.0f),
              QX_ERR_GPU);
    EXPECT_TRUE(netops::HasMessage(capture_, "net_pack_ops.cpp", "PrepareNetInputOne",
                                   "cl finish or Invalidate cache is failed."));
    ASSERT_TRUE(GetOpenCL()->Finish());
}

}  // namespace
