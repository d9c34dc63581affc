/* Launch failures of the gamma, skin-fusion and luma operators: the
 * instance is brought up from one kernel file with the operator's kernel
 * renamed, so the launch finds no kernel of that name. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "ops/renamed_kernel.h"
#include "quilex/ops/gamma.h"
#include "quilex/ops/gamma_lut_gpu.h"
#include "quilex/ops/luma_ops.h"
#include "quilex/ops/skin_fusion_ops.h"
#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl_interface.h"
#include "quilex/status.h"
#include "support/opencl_fixture.h"

namespace {

// Brings OpenCL up with one kernel renamed, calls the operators that launch it, and expects
// QX_ERR_GPU, the matching log line and output left as it was. BringUpWithout prepares the
// instance and records the kernel file in path_, while New keeps its buffers in buffers_, so
// TearDown can release both even when an assertion ends a test early. A test that goes on to
// another kernel has to call DestroyOpencl before the next bring-up.
class LaunchFailureTest : public quilex::test::AllocatorTest {
protected:
    // The buffers are freed first, then the instance goes, then the kernel file, and the base
    // class is torn down last.
    void TearDown() override
    {
        for (void* p : buffers_) {
            FreeAlign(p);
        }
        DestroyOpencl();
        // path_ is empty when the test has already removed its own file, as LumaKernels does.
        if (!path_.empty()) {
            std::remove(path_.c_str());
        }
        AllocatorTest::TearDown();
    }
    void BringUpWithout(const std::string& file, const std::string& kernel)
    {
        // The next bring-up gets path_ again, so the earlier file is removed while its name is
        // still known.
        if (!path_.empty()) {
            std::remove(path_.c_str()); /* the program built from it stays */
        }
        quilex::test::BringUpWithRenamedKernel(file, kernel, "gamma_ops_launch", path_);
    }
    template <typename T>
    T* New(size_t count, uint8_t fill)
    {
        T* p = static_cast<T*>(MallocAlign(count * sizeof(T)));
        EXPECT_NE(p, nullptr);
        // The fill works on bytes, not elements: 0x12 in a uint16_t buffer reads back as 0x1212.
        std::memset(p, fill, count * sizeof(T));
        buffers_.push_back(p);
        return p;
    }
    std::vector<void*> buffers_;
    std::string path_;
};

TEST_F(LaunchFailureTest, GammaLookup)
{
    BringUpWithout("gamma.cl", "CalcGammaIspF16");
    half* plane = New<half>(64, 0x30);
    half* lut = New<half>(16, 0);
    // The plane is source and destination at once, so anything written despite the failed launch
    // would show in the byte check below.
    EXPECT_EQ(CalcGammaIspF16Opt(plane, lut, plane, 4, 16, 16, 15), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("gamma_lut_gpu.cpp, CalcGammaIspF16Opt, "));
    EXPECT_TRUE(LogContains(", run CalcGammaIspF16 failed!"));
    // The error has to come from the launch itself, not from the finishing step after it.
    EXPECT_FALSE(LogContains("FinishAndInvalidate error"));
    for (int i = 0; i < 64 * 2; ++i) {
        ASSERT_EQ(reinterpret_cast<uint8_t*>(plane)[i], 0x30);
    }
    /* The appliers pass the failure on. */
    std::vector<int32_t> samples(1024);
    for (int k = 0; k < 1024; ++k) {
        samples[k] = k;
    }
    GammaDef def{};
    // Building the definition needs no kernel and must succeed, so the errors below come from the
    // launch.
    ASSERT_EQ(GammaDefInitFromRunInfo(samples.data(), 1024, 10, 10, &def), QX_SUCCESS);
    EXPECT_EQ(GammaCorrectIspF16(&def, plane, plane, 16, 4, 16, 14), QX_ERR_GPU);
    EXPECT_EQ(DeGammaIspF16(&def, plane, plane, 16, 4, 16, 14), QX_ERR_GPU);
    // The number logged is the code CalcGammaIspF16Opt returned, QX_ERR_GPU.
    EXPECT_TRUE(LogContains(", CalcGammaIspF16Opt is failed. ret:-990"));
    GammaDefUninit(&def);
}

TEST_F(LaunchFailureTest, SkinFusionKernels)
{
    BringUpWithout("skin_fusion.cl", "clResizeImageU8");
    uint8_t* a = New<uint8_t>(64, 7);
    uint8_t* b = New<uint8_t>(256, 9);
    EXPECT_EQ(QX_OneChnLinearResizeSimpleInterlaceOPT(ImageData{a, 8, 8, 8, 0}, ImageData{b, 16, 16, 16, 0}),
              QX_ERR_GPU);
    EXPECT_TRUE(LogContains(", OneChnLinearResizeSimpleInterlaceOPT clResizeImageU8YUV is failed."));
    // 9 is the fill value of the destination, so the resize wrote nothing here.
    EXPECT_EQ(b[0], 9);
    // The first program lacks only the resize kernel; it has to go before one without
    // skinFusionGPU is built. Clearing the log keeps the first failure out of the later checks.
    DestroyOpencl();
    capture_.Clear();
    BringUpWithout("skin_fusion.cl", "skinFusionGPU");
    half* net1 = New<half>(64 * 3, 0);
    uint16_t* out = New<uint16_t>(64 * 3, 0x12);
    StTone2Param shot{};
    shot.fullStride = 8;
    EXPECT_EQ(SkinFusionOPT(net1, out, ImageData{a, 8, 8, 8, 0}, 1.0f, shot), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("skin_fusion_ops.cpp, SkinFusionOPT, "));
    EXPECT_TRUE(LogContains(", skinFusionGPU is failed."));
    EXPECT_EQ(out[0], 0x1212);
}

TEST_F(LaunchFailureTest, LumaKernels)
{
    struct Case {
        const char* kernel;
        std::function<int(ZVMat&, ZVMat&)> run;
    };
    // Both are captured by reference. minimum starts at 1.0 and must still be 1.0 at the end,
    // which shows that the failed CalcRgb2YNewOpt stored no result.
    StTone2Param shot{};
    float minimum = 1.0f;
    const Case cases[] = {
        {"CalcRgb2Y", [&](ZVMat& rgb, ZVMat& gray) { return CalcRgb2YOpt(shot, rgb, rgb, gray); }},
        {"CalcRgb2YNew", [&](ZVMat& rgb, ZVMat& gray) { return CalcRgb2YNewOpt(shot, rgb, rgb, gray, &minimum); }},
        {"OverExposureProtect",
         [&](ZVMat& rgb, ZVMat& gray) { return OverExposureProtectOpt(shot, rgb, gray, 0.8f, 0.1f, 0.2f); }},
        {"RelightNet1GrayRgb2Y", [&](ZVMat& rgb, ZVMat& gray) { return RelightNet1Rgb2YOpt(rgb, gray, 2.0f); }},
    };
    for (const Case& c : cases) {
        BringUpWithout("luma.cl", c.kernel);
        // Cleared after the bring-up, so neither its messages nor those of the previous case can
        // satisfy the check.
        capture_.Clear();
        {
            // The inner block destroys both matrices before DestroyOpencl runs.
            ZVMat rgb(3, 4, 8, 8, MAT_F16);
            ZVMat gray(1, 4, 8, 8, MAT_F16);
            ASSERT_EQ(rgb.Create(), 0);
            ASSERT_EQ(gray.Create(), 0);
            EXPECT_EQ(c.run(rgb, gray), QX_ERR_GPU) << c.kernel;
            EXPECT_TRUE(LogContains(std::string(", run ") + c.kernel + " failed!")) << c.kernel;
        }
        DestroyOpencl();
        std::remove(path_.c_str());
        // An empty path keeps the next BringUpWithout and TearDown from removing the same file
        // again.
        path_.clear();
    }
    EXPECT_EQ(minimum, 1.0f);
}

}  // namespace
