/* The Halide half of the operator frame: an operator written on it runs a
 * kernel of the engine's program over wrapped matrices; shapes, tables and
 * the failure messages. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camerahost/camera_host_mem.h"
#include "quilex/halide/runtime.h"
#include "quilex/ops/halide_op.h"
#include "support/opencl_fixture.h"

namespace {

/* An operator on the frame: dst = src + bias, per 32-bit word (two halves),
 * through the probe kernel of the program. */
int ProbeCopyOp(void* userContext, ZVMat& src, ZVMat& dst, int bias)
{
    QRX::OpenCL* cl = nullptr;
    QX_OP_GET_OPENCL(cl);
    QX_HALIDE_OP_ATTACH(cl, src);
    QX_HALIDE_OP_ATTACH(cl, dst);
    Halide::Runtime::Buffer<half, 4> in(userContext, QxHalideHost(src), QxHalideExtents(src, QxHalideLayout::kPlane));
    Halide::Runtime::Buffer<half, 4> out(userContext, QxHalideHost(dst),
                                         QxHalideExtents(dst, QxHalideLayout::kPlane));
    Halide::Runtime::OpenCLDeviceMem<half> inMem;
    Halide::Runtime::OpenCLDeviceMem<half> outMem;
    QX_HALIDE_OP_WRAP(inMem, in, src);
    QX_HALIDE_OP_WRAP(outMem, out, dst);
    auto* ctx = static_cast<Halide::Runtime::UserContext*>(userContext);
    const HalideDeviceInterface* iface = halide_opencl_device_interface();
    if (halide_copy_to_device(ctx, &in.buf, iface) != 0 || halide_copy_to_device(ctx, &out.buf, iface) != 0) {
        QX_LOGE("copy to device failed");
        return QX_ERR_GPU;
    }
    size_t sizes[4] = {8, 8, 4, 0};
    void* args[4] = {&in.buf, &out.buf, &bias, nullptr};
    int8_t isBuffer[4] = {1, 1, 0, 0};
    const int words = src.Width() * src.Height() / 2;
    const int ret = HalideOpenCLRun(ctx, "HalideProbeCopy", words / 32, 1, 1, 32, 1, 1, 0, sizes, args, isBuffer);
    if (ret != 0) {
        QX_LOGE("Run probe pipeline failed. ret:%d", ret);
        return QX_ERR_GPU;
    }
    out.buf.flags |= kHalideDevDirty;
    if (!cl->FinishAndInvalidate(dst)) {
        QX_LOGE("probe FinishAndInvalidate failed");
        return QX_ERR_GPU;
    }
    return QX_SUCCESS;
}

class HalideOpFrameTest : public quilex::test::OpenCLTest {
protected:
    void SetUp() override
    {
        OpenCLTest::SetUp();
        ctx_.cl_context = cl_->GetContext();
        ctx_.cl_queue = cl_->GetQueueGPU();
        ctx_.cl_program = cl_->GetProgram();
    }
    /* The probe kernel is one of the tests' own program. */
    std::string ProgramFile() const override { return QX_TEST_PROGRAM; }
    Halide::Runtime::UserContext ctx_;
};

TEST_F(HalideOpFrameTest, OperatorRunsOverWrappedMatricesAndLeavesTheirMemoryObjects)
{
    const int w = 64;
    const int h = 8;
    ZVMat src(1, h, w, w, MAT_F16);
    ZVMat dst(1, h, w, w, MAT_F16);
    ASSERT_EQ(src.Create(), 0);
    ASSERT_EQ(dst.Create(), 0);
    std::vector<int32_t> words(static_cast<size_t>(w) * h / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<int32_t>(i * 977);
    }
    std::memcpy(src.rawData, words.data(), words.size() * 4);
    std::memset(dst.rawData, 0, words.size() * 4);

    ASSERT_EQ(ProbeCopyOp(&ctx_, src, dst, 5), QX_SUCCESS);
    const auto* out = static_cast<const int32_t*>(dst.rawData);
    for (size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(out[i], words[i] + 5) << i;
    }
    EXPECT_NE(src.GetClMem(), nullptr);
    EXPECT_NE(dst.GetClMem(), nullptr);
    /* A second call uses the memory objects the matrices hold, and an
     * operator handed one matrix twice (in place) gives it one object; the
     * warning of a second creation is not logged. */
    cl_mem before = src.GetClMem();
    capture_.Clear();
    ASSERT_EQ(ProbeCopyOp(&ctx_, src, dst, -1), QX_SUCCESS);
    EXPECT_EQ(src.GetClMem(), before);
    EXPECT_EQ(out[3], words[3] - 1);
    ZVMat inPlace(1, h, w, w, MAT_F16);
    ASSERT_EQ(inPlace.Create(), 0);
    std::memcpy(inPlace.rawData, words.data(), words.size() * 4);
    ASSERT_EQ(ProbeCopyOp(&ctx_, inPlace, inPlace, 2), QX_SUCCESS);
    EXPECT_NE(inPlace.GetClMem(), nullptr);
    EXPECT_EQ(static_cast<const int32_t*>(inPlace.rawData)[7], words[7] + 2);
    EXPECT_EQ(WarningsAndErrors(), std::vector<std::string>{});
}

TEST_F(HalideOpFrameTest, FailuresAreReportedFromTheOperator)
{
    ZVMat src(1, 4, 64, 64, MAT_F16);
    ZVMat dst(1, 4, 64, 64, MAT_F16);
    ASSERT_EQ(src.Create(), 0);
    ASSERT_EQ(dst.Create(), 0);
    CameraHostSetFlushFails(1);
    EXPECT_EQ(ProbeCopyOp(&ctx_, src, dst, 0), QX_ERR_GPU);
    CameraHostSetFlushFails(0);
    EXPECT_TRUE(LogContains("ProbeCopyOp, "));
    EXPECT_TRUE(LogContains("FLush cache is failed"));
    EXPECT_EQ(src.GetClMem(), nullptr);

    ZVMat empty;
    EXPECT_EQ(ProbeCopyOp(&ctx_, empty, dst, 0), QX_ERR_GPU) << "a matrix without data";

    DestroyOpencl();
    EXPECT_EQ(ProbeCopyOp(&ctx_, src, dst, 0), QX_ERR_GPU);
    EXPECT_TRUE(LogContains("GetOpenCLHandle fail."));
    ASSERT_TRUE(InitOpencl(CameraHostAllocator(), ProgramFile(), quilex::test::OpenCLTuningPath()));
}

TEST_F(HalideOpFrameTest, ShapesAndTables)
{
    ZVMat rgb(static_cast<void*>(nullptr), 3, 5, 7, 7, MAT_F16);
    EXPECT_EQ(QxHalideExtents(rgb, QxHalideLayout::kRgb), (std::vector<int>{3, 7, 5}));
    EXPECT_EQ(QxHalideExtents(rgb, QxHalideLayout::kPlane), (std::vector<int>{7, 5}));
    EXPECT_EQ(QxHalideExtents(rgb, QxHalideLayout::kTable), (std::vector<int>{7}));

    /* A table on the stack, which no host buffer holds: its read-only copy
     * needs no buffer offset, so none is looked for (and none warned about). */
    const float values[4] = {0.25f, 1.0f, 65504.0f, -2.5f};
    half storage[4];
    ZVMat table;
    capture_.Clear();
    ASSERT_TRUE(QxHalideTable(values, 4, storage, table));
    EXPECT_EQ(WarningsAndErrors(), std::vector<std::string>{});
    EXPECT_NE(table.GetClMem(), nullptr);
    EXPECT_EQ(table.rawData, static_cast<void*>(storage));
    EXPECT_EQ(table.GetDataSize(), 8);
    EXPECT_EQ(table.GetBufferOffset(), 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(static_cast<float>(storage[i]), values[i]);
    }
    ZVMat bad;
    EXPECT_FALSE(QxHalideTable(values, 0, storage, bad));
    EXPECT_FALSE(QxHalideTable(nullptr, 4, storage, bad));
}

}  // namespace
