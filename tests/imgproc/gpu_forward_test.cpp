/* The GPU operators through the forwarding OpenCL library: the launch
 * geometry and argument counts of every kernel, devices whose limits refuse
 * the fixed local sizes, failing launches and finishes, and no OpenCL object
 * left behind. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clforward/clforward.h"
#include "gpu_test_util.h"
#include "imgproc/gaussian_gpu_internal.h"
#include "opencl_forward_util.h"
#include "quilex/imgproc/blur_gpu.h"
#include "quilex/imgproc/crop_gpu.h"
#include "quilex/imgproc/gaussian.h"
#include "quilex/imgproc/gaussian_gpu.h"
#include "quilex/ops/dil_ero_gpu.h"
#include "quilex/status.h"

using gpu_test::Buffer;

namespace {

// Names passed one by one to qxfwd_live in TearDown. A kind of OpenCL object not listed here would
// leak without failing any test.
const char* kKinds[] = {"context", "queue", "program", "kernel", "mem", "event"};

// Fixture for driving the operators against the forwarding library, whose qxfwd_ functions count
// calls, record the latest arguments, impose device limits and inject failures. A test may set
// limits first, then calls BringUp, arms any failures and runs the operators. TearDown applies the
// leak check to every test, so error paths are held to the same standard as successful runs.
class GpuForwardTest : public quilex::test::AllocatorTest {
protected:
    // The reset comes before each test because several expectations use absolute counts, such as
    // exactly 2 launches, and because limits or failures set by one test must not reach the next.
    void SetUp() override
    {
        AllocatorTest::SetUp();
        qxfwd_reset();
        qx_fwd_test::InstallOpenCL(QXFWD_LIB);
    }
    // DestroyOpencl has to run before the counts are read, since objects held by the runtime stay
    // live until then. Bad releases are checked separately because a live count of zero does not
    // rule them out.
    void TearDown() override
    {
        DestroyOpencl();
        for (const char* kind : kKinds) {
            EXPECT_EQ(qxfwd_live(kind), 0) << kind << " objects leaked";
        }
        EXPECT_EQ(qxfwd_bad_releases(), 0);
        AllocatorTest::TearDown();
    }
    // Kept out of SetUp so that a test can call qxfwd_set_limits before InitOpencl runs.
    void BringUp()
    {
        ASSERT_TRUE(InitOpencl(CameraHostAllocator(), quilex::test::OpenCLProgramPath(),
                               quilex::test::OpenCLTuningPath()));
    }
    // Text of the latest recorded launch, in the form "dim=2 global=16,52 local=1,4 event=0".
    // Returning std::string makes comparisons work on the text rather than on pointers.
    static std::string LastLaunch() { return qxfwd_last("clEnqueueNDRangeKernel"); }
};

using Worker = int (*)(ZVMat*, ZVMat*, ZVMat*, int, int, int, const unsigned short*);

// One row per blur size. The launch texts are matched as prefixes: a row ending in "local=" leaves
// the local size open, while the trailing space in "local=1,8 " pins it exactly, so that "1,80"
// would not match.
struct Geometry {
    Worker worker;
    int taps;
    const char* horizontal; /* expected prefix of the horizontal launch */
    const char* vertical;
    int argsH;
    int argsV;
    const char* kernelV;
};

/* 100 x 50 planes: the sizes of each member's two launches. */
TEST_F(GpuForwardTest, SeparableGeometryAndArguments)
{
    BringUp();
    // Global sizes are multiples of the fixed local ones. With groups of 1 x 8 the 50 rows become
    // 56, while groups of 1 x 10 leave 50 as it is; with groups of 2 x 4 a vertical range of 13 x
    // 17 becomes 14 x 20.
    const Geometry cases[] = {
        {QXImgGpu::GaussianBlur5x5U8GPU, 5, "dim=2 global=10,50 local=", "dim=2 global=13,17 local=", 16, 15,
         "clGaussianR2V"},
        {QXImgGpu::GaussianBlur7x7U8GPU, 7, "dim=2 global=10,50 local=1,10 ", "dim=2 global=14,20 local=2,4 ", 17,
         16, "clGaussianR3V"},
        {QXImgGpu::GaussianBlur9x9U8GPU, 9, "dim=2 global=10,56 local=1,8 ", "dim=2 global=14,20 local=2,4 ", 18, 17,
         "clGaussianR4V"},
        {QXImgGpu::GaussianBlur13x13U8GPU, 13, "dim=2 global=13,56 local=1,8 ", "dim=2 global=14,20 local=2,4 ", 20,
         19, "clGaussianR6V"},
    };
    Buffer<uint8_t> a(100 * 50);
    Buffer<uint8_t> b(100 * 50);
    Buffer<uint8_t> t(100 * 50);
    for (const Geometry& g : cases) {
        std::vector<uint16_t> k(static_cast<size_t>(g.taps));
        ASSERT_EQ(GetGaussianKernel(g.taps, 0.0f, k.data()), 0);
        ZVMat sm(a.data(), 1, 50, 100, 100, MAT_U8);
        ZVMat dm(b.data(), 1, 50, 100, 100, MAT_U8);
        ZVMat tm(t.data(), 1, 50, 100, 100, MAT_U8);
        /* The vertical launch fails: the last one recorded is the
         * horizontal one. */
        qxfwd_fail("clEnqueueNDRangeKernel", 2, CL_OUT_OF_RESOURCES);
        // The counter runs on across rows and calls, so only the difference from this value
        // belongs to the next call.
        int before = qxfwd_count("clSetKernelArg");
        EXPECT_EQ(g.worker(&sm, &dm, &tm, 100, 50, 100, k.data()), -30);
        EXPECT_TRUE(LogContains(std::string("run ") + g.kernelV + " failed!"));
        EXPECT_EQ(LastLaunch().rfind(g.horizontal, 0), 0u) << g.taps << ": " << LastLaunch();
        // The vertical arguments are included although that launch failed, because they are set
        // before it is enqueued. For 5 taps this is 16 + 15 = 31.
        EXPECT_EQ(qxfwd_count("clSetKernelArg") - before, g.argsH + g.argsV);
        // The injected failure is used up by now, so the same call succeeds, and it must set the
        // full number of arguments again.
        before = qxfwd_count("clSetKernelArg");
        EXPECT_EQ(g.worker(&sm, &dm, &tm, 100, 50, 100, k.data()), 0);
        EXPECT_EQ(LastLaunch().rfind(g.vertical, 0), 0u) << g.taps << ": " << LastLaunch();
        // The recorded text is the argument's index and its size in bytes: with 15 vertical
        // arguments the last one reads "14:4".
        EXPECT_EQ(qxfwd_last("clSetKernelArg"), std::to_string(g.argsV - 1) + ":4");
        EXPECT_EQ(qxfwd_count("clSetKernelArg") - before, g.argsH + g.argsV);
        // Drains the queue before the next row reuses the same three planes.
        ASSERT_TRUE(GetOpenCL()->Finish());
    }
}

/* A device whose work items stop at 8 per dimension refuses 1 x 10: the
 * 7-tap member fails before any launch; 1 x 8 and 2 x 4 still pass. */
TEST_F(GpuForwardTest, RefusedFixedLocalSizes)
{
    qxfwd_set_limits(8, 256);
    BringUp();
    Buffer<uint8_t> a(100 * 50);
    Buffer<uint8_t> b(100 * 50);
    Buffer<uint8_t> t(100 * 50);
    std::vector<uint16_t> k7(7), k13(13);
    ASSERT_EQ(GetGaussianKernel(7, 0.0f, k7.data()), 0);
    ASSERT_EQ(GetGaussianKernel(13, 0.0f, k13.data()), 0);
    ZVMat sm(a.data(), 1, 50, 100, 100, MAT_U8);
    ZVMat dm(b.data(), 1, 50, 100, 100, MAT_U8);
    ZVMat tm(t.data(), 1, 50, 100, 100, MAT_U8);
    EXPECT_EQ(QXImgGpu::GaussianBlur7x7U8GPU(&sm, &dm, &tm, 100, 50, 100, k7.data()), -30);
    EXPECT_TRUE(LogContains("failed to set global work size"));
    EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 0);
    // The pointer-based entry point reports the same refusal as QX_ERR_GPU, where the worker
    // itself returns -30.
    EXPECT_EQ(GaussianBlur7x7U8Opt(a.data(), b.data(), t.data(), 100, 50, 100, 100, k7.data()), QX_ERR_GPU);
    EXPECT_EQ(QXImgGpu::GaussianBlur13x13U8GPU(&sm, &dm, &tm, 100, 50, 100, k13.data()), 0);
    // Counted from the start of the test: both launches belong to the 13-tap blur, so the refused
    // 7-tap calls added none.
    EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 2);
    ASSERT_TRUE(GetOpenCL()->Finish());
}

TEST_F(GpuForwardTest, ResizeNeedsAnEightByEightGroup)
{
    // A group of 8 x 8 holds 64 items, above the limit of 32 set here.
    qxfwd_set_limits(0, 32);
    BringUp();
    Buffer<uint16_t> a(64 * 64);
    Buffer<uint16_t> b(100 * 61);
    ZVMat s(a.data(), 1, 64, 64, 64, MAT_U16);
    ZVMat d(b.data(), 1, 61, 100, 100, MAT_U16);
    EXPECT_EQ(ResizeImageSingleNewU16GPU(s, d, 64, 64, 64, 100, 61, 100, 0.0f), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("failed to set local work size"));
    EXPECT_EQ(qxfwd_count("clEnqueueNDRangeKernel"), 0);
}

TEST_F(GpuForwardTest, OperatorGeometry)
{
    BringUp();
    /* Reductions of 256 x 100: 16 x 52 items by 2, 16 x 28 by 4. */
    Buffer<uint8_t> src(256 * 100);
    Buffer<uint8_t> dst(256 * 100);
    ZVMat s(src.data(), 1, 100, 256, 256, MAT_U8);
    ZVMat d(dst.data(), 1, 50, 128, 128, MAT_U8);
    // The row counts are rounded up to the local height of 4: 100 / 2 = 50 becomes 52, and below
    // 100 / 4 = 25 becomes 28.
    ASSERT_EQ(DownscaleAvgGPU(s, d, 256, 100, 256, 2), 0);
    EXPECT_EQ(LastLaunch(), "dim=2 global=16,52 local=1,4 event=0");
    ASSERT_EQ(DownscaleAvgGPU(s, d, 256, 100, 256, 4), 0);
    EXPECT_EQ(LastLaunch(), "dim=2 global=16,28 local=1,4 event=0");
    EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")), "11:4");
    /* Enlargement of 64 x 25 by 4 into 256 x 100. */
    ZVMat r(dst.data(), 1, 25, 64, 64, MAT_U8);
    // The roles are swapped here: r, over the dst buffer, is the input and s receives the enlarged
    // image.
    ASSERT_EQ(UpscaleBlinearGPU(r, s, 64, 25, 64, 256, 4), 0);
    EXPECT_EQ(LastLaunch(), "dim=2 global=32,28 local=1,4 event=0");

    /* The 16-bit resize to 100 x 61. */
    Buffer<uint16_t> a(64 * 64);
    Buffer<uint16_t> b(100 * 61);
    ZVMat rs(a.data(), 1, 64, 64, 64, MAT_U16);
    ZVMat rd(b.data(), 1, 61, 100, 100, MAT_U16);
    ASSERT_EQ(ResizeImageSingleNewU16GPU(rs, rd, 64, 64, 64, 100, 61, 100, 0.0f), 0);
    // Both sides are rounded up to multiples of 8: 100 becomes 104 and 61 becomes 64.
    EXPECT_EQ(LastLaunch(), "dim=2 global=104,64 local=8,8 event=0");
    EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")), "12:4");

    /* The colour crop of the edge case: one item per destination pixel. */
    Buffer<uint16_t> img(64 * 48 * 3);
    Buffer<uint16_t> box(33 * 17 * 3);
    ASSERT_EQ(CropColorOPT(img.data(), box.data(), 48, 64, TagRect{10, 20, 33, 17}), 0);
    // Only the global size is compared; the local size is left open.
    EXPECT_EQ(LastLaunch().rfind("dim=2 global=33,17 local=", 0), 0u) << LastLaunch();
    EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")), "7:4");

    /* The interpolation: 16 arguments, the last two 2 and 4 bytes. */
    Buffer<half> hs(45 * 31 * 3);
    Buffer<uint16_t> hd(20 * 9 * 3);
    int32_t coef[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int before = qxfwd_count("clSetKernelArg");
    ASSERT_EQ(OutputHighBitDataOPT(hs.data(), hd.data(), coef, 20, 9, 31, 45, 45, 0, 1, 0, 0), 0);
    // The count and the last index are checked together: 16 calls ending at index 15 fit each
    // argument being set once.
    EXPECT_EQ(qxfwd_count("clSetKernelArg") - before, 16);
    EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")), "15:4");
    EXPECT_EQ(LastLaunch().rfind("dim=2 global=20,9 local=", 0), 0u) << LastLaunch();

    /* Erosion of 37 x 23: 40 x 24 items in groups of 4 x 8. */
    Buffer<uint8_t> m0(40 * 23);
    Buffer<uint8_t> m1(40 * 23);
    ASSERT_EQ(DilOrEroGpu(m0.data(), m1.data(), 37, 23, 40, 2, 1), 0);
    // 37 rounds up to 40 in steps of 4, and 23 to 24 in steps of 8, so the range is larger than
    // the image.
    EXPECT_EQ(LastLaunch(), "dim=2 global=40,24 local=4,8 event=0");
    EXPECT_EQ(std::string(qxfwd_last("clSetKernelArg")), "9:4");
}

TEST_F(GpuForwardTest, FailingLaunchesAndFinishes)
{
    BringUp();
    Buffer<uint16_t> img(64 * 48 * 3);
    Buffer<uint16_t> box(8 * 8 * 3);
    // Failures are armed after BringUp, so the count starts with the operator's own calls. Each
    // one fires once, which lets the next call get past clFinish and reach the launch failure
    // armed below.
    qxfwd_fail("clFinish", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(CropColorOPT(img.data(), box.data(), 48, 64, TagRect{0, 0, 8, 8}), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("FinishAndInvalidate is failed.kernelName:CropColorRGBGPU"));
    qxfwd_fail("clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(CropColorOPT(img.data(), box.data(), 48, 64, TagRect{0, 0, 8, 8}), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run CropColorRGBGPU failed!"));

    Buffer<uint8_t> a(32 * 16);
    Buffer<uint8_t> b(32 * 16);
    qxfwd_fail("clFinish", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(DilOrEroGpu(a.data(), b.data(), 32, 16, 32, 1, 0), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("clFinish return error."));

    Buffer<half> hs(8 * 8 * 3);
    Buffer<uint16_t> hd(8 * 8 * 3);
    int32_t coef[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Fails before any launch. The following call gets its buffer and fails at the launch instead,
    // so TearDown also shows whether that later exit leaves a mem object behind.
    qxfwd_fail("clCreateBuffer", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(OutputHighBitDataOPT(hs.data(), hd.data(), coef, 8, 8, 8, 8, 8, 0, 1, 0, 0), QX_ERR_GPU);
    qxfwd_fail("clEnqueueNDRangeKernel", 1, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(OutputHighBitDataOPT(hs.data(), hd.data(), coef, 8, 8, 8, 8, 8, 0, 1, 0, 0), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run InterpMonoGPU failed!"));

    /* The large-kernel blur: a failing enlargement after the reduction and
     * the blur. */
    Buffer<uint8_t> src(96 * 48);
    Buffer<uint8_t> dst(96 * 48);
    ZVMat s(src.data(), 1, 48, 96, 96, MAT_U8);
    ZVMat d(dst.data(), 1, 48, 96, 96, MAT_U8);
    U8GaussianBlurParams p;
    p.width = 96;
    p.height = 48;
    p.srcStride = 96;
    p.dstStride = 96;
    p.kLength = 26;
    p.sigma = 2.0f;
    // The fourth launch is the enlargement: one launch for the reduction, two for the horizontal
    // and vertical blur, then this one.
    qxfwd_fail("clEnqueueNDRangeKernel", 4, CL_OUT_OF_RESOURCES);
    EXPECT_EQ(GaussianBlurStrideGPU(s, d, p), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("run clUpscaleX4BilinearU8 failed!"));
    // Both levels log the failure: the kernel's own message above, and this one naming the
    // operator.
    EXPECT_TRUE(LogContains("run UpscaleBlinearGPU failed!\n"));
    // The parameters are changed through the call: kLength goes from 26 to 0 even though the blur
    // failed, so a caller reusing p has to set it again.
    EXPECT_EQ(p.kLength, 0);
    // The three launches accepted before the failure may still be using src and dst, so the queue
    // is drained before those buffers go out of scope.
    ASSERT_TRUE(GetOpenCL()->Finish());
}

} // namespace
