// The layer the way a tone operator uses it: buffers over the host data of
// ZVMat images, their memory objects wrapped for one launch of a kernel of
// the engine's own program ("quilex.bin"), then finish, invalidate, detach.
#include <cstring>

#include "halide_test_util.h"
#include "quilex/halide/host_buffer.h"
#include "quilex/runtime/zvmat.h"
#include "support/opencl_fixture.h"

namespace {

using Halide::Runtime::Buffer;
using Halide::Runtime::OpenCLDeviceMem;
using halide_test::ClEnv;
using halide_test::HalideLog;

class HalideOperatorPathTest : public quilex::test::OpenCLTest {
protected:
  /* The probe kernel is one of the tests' own program. */
  std::string ProgramFile() const override { return QX_TEST_PROGRAM; }
};

TEST_F(HalideOperatorPathTest, WrappedMatsRunAKernelOfTheEnginesProgram)
{
  const int w = 64;
  const int h = 16;
  ZVMat src(1, h, w, w, MAT_F16);
  ZVMat dst(1, h, w, w, MAT_F16);
  ASSERT_EQ(src.Create(), 0);
  ASSERT_EQ(dst.Create(), 0);
  auto* in = static_cast<half*>(src.rawData);
  for (int i = 0; i < w * h; ++i) {
    in[i] = static_cast<half>(i % 251) / static_cast<half>(4);
  }
  ASSERT_TRUE(src.CreateClMem(true));
  ASSERT_TRUE(dst.CreateClMem(true));
  const cl_uint srcRefs = ClEnv::RefCount(src.GetClMem());
  const cl_uint dstRefs = ClEnv::RefCount(dst.GetClMem());

  Halide::Runtime::UserContext ctx;
  ctx.cl_context = cl_->GetContext();
  ctx.cl_queue = cl_->GetQueueGPU();
  ctx.cl_program = cl_->GetProgram();
  ASSERT_NE(ctx.cl_program, nullptr);
  HalideLog log;
  {
    Buffer<half, 4> inBuf(&ctx, in, {w, h});
    Buffer<half, 4> outBuf(&ctx, static_cast<half*>(dst.rawData), {w, h});
    OpenCLDeviceMem<half> inMem;
    OpenCLDeviceMem<half> outMem;
    ASSERT_EQ(inMem.Wrap(inBuf, src.GetClMem()), 0);
    ASSERT_EQ(outMem.Wrap(outBuf, dst.GetClMem()), 0);
    const HalideDeviceInterface* iface = halide_opencl_device_interface();
    ASSERT_EQ(halide_copy_to_device(&ctx, &inBuf.buf, iface), 0) << log.Dump();
    ASSERT_EQ(halide_copy_to_device(&ctx, &outBuf.buf, iface), 0) << log.Dump();
    // The probe copies 32-bit words: two halves each.
    int32_t bias = 0;
    size_t sizes[4] = {8, 8, 4, 0};
    void* args[4] = {&inBuf.buf, &outBuf.buf, &bias, nullptr};
    int8_t marks[4] = {1, 1, 0, 0};
    ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeCopy", w * h / 2 / 64, 1, 1, 64, 1, 1, 0, sizes, args, marks), 0)
        << log.Dump();
    outBuf.buf.flags |= kHalideDevDirty;
    ASSERT_TRUE(cl_->FinishAndInvalidate(dst));
    EXPECT_EQ(std::memcmp(dst.rawData, src.rawData, static_cast<size_t>(w) * h * 2), 0);
  }
  // The memory objects stay with their mats, with their references as before.
  EXPECT_EQ(ClEnv::RefCount(src.GetClMem()), srcRefs);
  EXPECT_EQ(ClEnv::RefCount(dst.GetClMem()), dstRefs);
}

}  // namespace
