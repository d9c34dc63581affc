// The further pipelines' kernels as entries of the engine's program
// "quilex.bin": every entry with its argument count (the pipeline's kernel
// arguments and the local-memory one), and one pipeline run on it.
#include "more_pipelines_util.h"
#include "support/opencl_fixture.h"

namespace {

using more_test::Buf;

class GpuMoreProgram : public quilex::test::OpenCLTest {};

TEST_F(GpuMoreProgram, EveryEntryTakesItsArguments)
{
  // Each count is the number of values the pipeline sets plus one for local memory:
  // LacGainHalideGPU passes eight values and so has 9 here. A kernel whose parameters change needs
  // its row changed with it.
  struct Entry {
    const char* name;
    cl_uint args;
  };
  const Entry entries[] = {
      {"ClipGammaAndUpdateLuminanceByRgbHalideGPU", 7},
      {"ClipGammaAndUpdateLuminanceByRgbHalideGPU1", 7},
      {"ClipGammaAndUpdateLuminanceByRgbHalideGPU2", 7},
      {"ClipGammaAndUpdateLuminanceByRgbHalideGPU3", 5},
      {"ClipGammaAndUpdateLuminanceByRgbHalideGPU4", 6},
      {"ClipOutputHalideGPU", 7},
      {"ClipOutputHalideGPU1", 6},
      {"ClipmonoGammaHalideGPU", 7},
      {"ClipmonoGammaHalideGPU1", 7},
      {"ClipmonoGammaHalideGPU2", 7},
      {"ClipmonoGammaHalideGPU3", 5},
      {"CvtNchwToNhwcHalideGPU", 13},
      {"CvtNchwToNhwcHalideGPU1", 10},
      {"FuseDreBrightDarkHalideGPU", 9},
      {"FusionDgainHalideGPU", 10},
      {"GuidemonoHalideGPU", 11},
      {"KltComputeGradientsHalideGPU", 8},
      {"LacFusionGainHalideGPU", 12},
      {"LacGainHalideGPU", 9},
      {"NearestByOpcvMethodHalideGPU", 13},
      {"RunBrightnessNormalizeHalideGPU", 11},
      {"RybToRgbAndLuminanceHalideGPU", 7},
      {"RybToRgbAndLuminanceHalideGPU1", 7},
      {"RybToRgbAndLuminanceHalideGPU2", 5},
      {"SmoothClipOutputHalideGPU", 14},
      {"StageOneRgbImagePreProcessMaskHalideGPU", 12},
      {"StageOneRgbImagePreProcessMaskHalideGPU1", 9},
      {"StageTwoRgbImagePreProcessHalideGPU", 8},
      {"TransferModelHalideGPU", 8},
      {"TransferModelHalideGPU1", 7},
  };
  cl_program program = cl_->GetProgram();
  ASSERT_NE(program, nullptr);
  for (const Entry& e : entries) {
    // Creating the kernel by name fails if the program has no such entry, so this also checks that
    // the names are there.
    cl_int err = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program, e.name, &err);
    ASSERT_EQ(err, CL_SUCCESS) << e.name;
    cl_uint n = 0;
    EXPECT_EQ(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof(n), &n, nullptr), CL_SUCCESS);
    EXPECT_EQ(n, e.args) << e.name;
    // The last parameter is the launcher's local memory.
    cl_kernel_arg_address_qualifier q = 0;
    // An OpenCL implementation may keep no argument information for a program, and the query then
    // returns an error. The qualifier is compared only when it can be read, while the count above
    // is checked in either case.
    if (clGetKernelArgInfo(k, n - 1, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof(q), &q, nullptr) == CL_SUCCESS) {
      EXPECT_EQ(q, static_cast<cl_kernel_arg_address_qualifier>(CL_KERNEL_ARG_ADDRESS_LOCAL)) << e.name;
    }
    clReleaseKernel(k);
  }
}

TEST_F(GpuMoreProgram, APipelineRunsOnTheEnginesProgram)
{
  HalideUserContext ctx;
  ctx.cl_context = cl_->GetContext();
  ctx.cl_queue = cl_->GetQueueGPU();
  ctx.cl_program = cl_->GetProgram();
  const int w = 9;
  const int h = 5;
  Buf in(kHalideTypeUInt16, {w, h, 3});
  Buf out(kHalideTypeUInt16, {3, w, h});
  more_test::FillInt(in.as<uint16_t>(), in.Elements(), 5, 0, 65535);
  // The engine's context, not the one of the other tests.
  cl_int err = CL_SUCCESS;
  // An ASSERT macro returns from its function without a value, so the lambda returns nothing and
  // hands the buffer back through mem. The contents are copied at creation, which means the input
  // has to be filled before this call. The copy also covers 64 bytes past the elements, two bytes
  // each, so the host storage must reach that far.
  auto wrap = [&](Buf& b, cl_mem& mem) {
    mem = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, b.Elements() * 2 + 64,
                         b.as<uint8_t>(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem),
                                        halide_opencl_device_interface()),
              0);
  };
  cl_mem inMem = nullptr;
  cl_mem outMem = nullptr;
  wrap(in, inMem);
  wrap(out, outMem);
  // A gain of 2048 is exactly 2, so the result is twice the input: 32767 gives 65534, and from
  // 32768 upwards it stays at 65535.
  ASSERT_EQ(LacGainHalideGPU(&ctx, in.get(), 2048, out.get()), 0);
  ASSERT_EQ(clEnqueueReadBuffer(ctx.cl_queue, outMem, CL_TRUE, 0, out.Elements() * 2, out.as<uint8_t>(), 0, nullptr,
                                nullptr),
            CL_SUCCESS);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        const int64_t v = in.as<uint16_t>()[x + w * (y + h * (2 - k))];
        // No lower clamp is needed, since the input and the gain are never negative.
        ASSERT_EQ(out.as<uint16_t>()[k + 3 * (x + w * y)], std::min<int64_t>((v * 2048 + 512) >> 10, 65535));
      }
    }
  }
  // Detaching takes the wrapped handle out of the Halide buffer without freeing it. The test
  // created the memory objects, so it releases them itself, after both buffers have let go of
  // them.
  EXPECT_EQ(halide_device_detach_native(&ctx, in.get()), 0);
  EXPECT_EQ(halide_device_detach_native(&ctx, out.get()), 0);
  clReleaseMemObject(inMem);
  clReleaseMemObject(outMem);
}

}  // namespace
