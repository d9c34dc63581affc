// HalideOpenCLRun on PoCL with the probe kernels: scalar and buffer
// binding, sub-buffers at offsets, the local-memory argument, geometry,
// profiling and the failure paths.
#include <cstring>
#include <vector>

#include "halide_test_util.h"

namespace {

using halide_test::ClApiGuard;
using halide_test::ClEnv;
using halide_test::Fmt;
using halide_test::HalideLog;
using halide_test::TestBuffer;

// One clSetKernelArg call as the launch made it. The value itself is not kept, only whether there
// was one: a null value is how OpenCL is asked to reserve `size` bytes of local memory.
struct ArgCall {
  cl_uint index;
  size_t size;
  bool hasValue;
};
// The replacement functions below are free functions with OpenCL's own signatures, so what they
// see is kept in globals. These outlive a fixture object, which is why SetUp has to empty them
// before each test.
std::vector<ArgCall> g_args;
int g_createKernel = 0;
int g_releaseKernel = 0;
int g_releaseEvent = 0;
std::vector<cl_mem> g_subBuffers;
std::vector<cl_mem> g_released;
// Holds the region of the latest sub-buffer request only, and SetUp does not clear it. With two
// offset buffers in one launch it ends up describing the second.
cl_buffer_region g_region{};

// The call is recorded before it is forwarded, so an argument that OpenCL rejects is in the list
// too. The real result goes back to the launch, which therefore binds its arguments as usual.
cl_int RecordSetArg(cl_kernel k, cl_uint i, size_t size, const void* value)
{
  g_args.push_back({i, size, value != nullptr});
  return clSetKernelArg(k, i, size, value);
}
// Counts attempts, not kernels: a name the program does not have is counted here although it gives
// no kernel to release.
cl_kernel CountCreateKernel(cl_program p, const char* name, cl_int* err)
{
  ++g_createKernel;
  return clCreateKernel(p, name, err);
}
cl_int CountReleaseKernel(cl_kernel k)
{
  ++g_releaseKernel;
  return clReleaseKernel(k);
}
cl_int CountReleaseEvent(cl_event e)
{
  ++g_releaseEvent;
  return clReleaseEvent(e);
}
// The cast of `info` holds for region requests, the only kind of sub-buffer OpenCL defines. The
// new handle is noted without a retain, so after the launch it may only be compared, not used.
cl_mem RecordSubBuffer(cl_mem m, cl_mem_flags f, cl_buffer_create_type t, const void* info, cl_int* err)
{
  g_region = *static_cast<const cl_buffer_region*>(info);
  cl_mem s = clCreateSubBuffer(m, f, t, info, err);
  g_subBuffers.push_back(s);
  return s;
}
// SetUp does not install this one. A test puts it in place just before its launch, so that the
// list holds the launch's own releases and their order.
cl_int RecordRelease(cl_mem m)
{
  g_released.push_back(m);
  return clReleaseMemObject(m);
}

class OpenCLRunTest : public ::testing::Test {
protected:
  // The globals must be emptied here because gtest builds a new fixture for each test but leaves
  // them alone. A fatal failure in SetUp makes gtest skip the test body, so without a device no
  // test runs on an unfilled context.
  void SetUp() override
  {
    ASSERT_TRUE(ClEnv::Get().ok) << "no OpenCL device";
    ClEnv::Get().Fill(ctx);
    g_args.clear();
    g_createKernel = g_releaseKernel = g_releaseEvent = 0;
    g_subBuffers.clear();
    g_released.clear();
    HalideCl().SetKernelArg = RecordSetArg;
    HalideCl().CreateKernel = CountCreateKernel;
    HalideCl().ReleaseKernel = CountReleaseKernel;
    HalideCl().ReleaseEvent = CountReleaseEvent;
    HalideCl().CreateSubBuffer = RecordSubBuffer;
  }
  // The caller owns the one reference returned and must release it. The check is an EXPECT because
  // gtest's fatal assertions cannot be used in a function that returns a value.
  cl_mem NewBuffer(size_t bytes)
  {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(ClEnv::Get().context, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    return m;
  }
  // `count` is in 32-bit words but the offset is in bytes: 10 words from offset 0 read 40 bytes.
  // The read blocks, so the vector is filled by the time it is returned.
  std::vector<int32_t> Read(cl_mem m, size_t count, size_t offsetBytes = 0)
  {
    std::vector<int32_t> out(count);
    EXPECT_EQ(clEnqueueReadBuffer(ClEnv::Get().queue, m, CL_TRUE, offsetBytes, count * 4, out.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    return out;
  }
  // Belongs to one test, so a test may clear the program or switch on profiling or SVM without
  // undoing it for the next.
  Halide::Runtime::UserContext ctx;
  HalideLog log;
  ClApiGuard guard;
};

// The three parallel lists that HalideOpenCLRun takes, for the arguments of HalideProbeScalars. A
// size of 0 ends the list, so five arguments need six entries. The pointers lead to members of
// this same object: a copy would still point into the original.
struct ProbeArgs {
  // The values show up a wrong width or sign. The two negative ones need their sign kept, and 201
  // would come back as -55 if the byte were read as signed.
  int32_t a = -123456;
  float b = 2.5f;
  int16_t c = -300;
  uint8_t d = 201;
  size_t sizes[6] = {8, 4, 4, 2, 1, 0};
  void* args[6] = {};
  // Only entry 0 is a buffer; its argument is a buffer description, not the address of a plain
  // value.
  int8_t isBuffer[6] = {1, 0, 0, 0, 0, 0};
  explicit ProbeArgs(HalideBufferDesc* out)
  {
    args[0] = out;
    args[1] = &a;
    args[2] = &b;
    args[3] = &c;
    args[4] = &d;
  }
};

TEST_F(OpenCLRunTest, ProbeWritesBackItsScalarsAndGeometry)
{
  // 64 bytes are 16 words, more than the ten that are read back.
  cl_mem out = NewBuffer(64);
  TestBuffer ob(kHalideTypeUInt8, {64});
  ASSERT_EQ(halide_device_wrap_native(&ctx, ob.get(), reinterpret_cast<uint64_t>(out),
                                      halide_opencl_device_interface()),
            0);
  ProbeArgs p(ob.get());
  // The first three numbers are group counts, the next three are group sizes, and the 0 is the
  // local memory in bytes. OpenCL's global size is their product per axis: 2 * 4, 3 * 1 and 1 * 2,
  // which gives 8, 3 and 2.
  ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeScalars", 2, 3, 1, 4, 1, 2, 0, p.sizes, p.args, p.isBuffer), 0)
      << log.Dump();
  ASSERT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
  const std::vector<int32_t> v = Read(out, 10);
  int32_t bBits = 0;
  // Copies the float's bits, since the kernel's answer is read as integers: 2.5f compares as
  // 0x40200000.
  std::memcpy(&bBits, &p.b, 4);
  EXPECT_EQ(v[0], -123456);
  EXPECT_EQ(v[1], bBits);
  EXPECT_EQ(v[2], -300);
  EXPECT_EQ(v[3], 201);
  EXPECT_EQ(v[4], 8);  // blocks * threads
  EXPECT_EQ(v[5], 3);
  EXPECT_EQ(v[6], 2);
  EXPECT_EQ(v[7], 4);  // threads
  EXPECT_EQ(v[8], 1);
  EXPECT_EQ(v[9], 2);
  // Five arguments, then the 1-byte local-memory argument at index 5.
  ASSERT_EQ(g_args.size(), 6u);
  EXPECT_EQ(g_args[0].size, sizeof(cl_mem));
  EXPECT_EQ(g_args[3].size, 2u);
  EXPECT_EQ(g_args[5].index, 5u);
  EXPECT_EQ(g_args[5].size, 1u);
  EXPECT_FALSE(g_args[5].hasValue);
  // One kernel made, one released and one event released: a successful launch leaves none of its
  // own objects behind.
  EXPECT_EQ(g_createKernel, 1);
  EXPECT_EQ(g_releaseKernel, 1);
  EXPECT_EQ(g_releaseEvent, 1);
  EXPECT_TRUE(g_subBuffers.empty());  // offset 0: the object itself
  EXPECT_EQ(halide_device_detach_native(&ctx, ob.get()), 0);
  // After the detach only the reference from NewBuffer may be left, which the next line gives up.
  // A higher count would mean that the wrap or the launch still holds the object.
  EXPECT_EQ(ClEnv::SettledRefCount(out, 1u), 1u);
  clReleaseMemObject(out);
}

TEST_F(OpenCLRunTest, LocalMemoryArgumentSize)
{
  // A list whose first size is 0 is an empty one. The arrays still have to exist, because null
  // arrays are refused before their contents matter.
  size_t sizes[1] = {0};
  void* args[1] = {nullptr};
  int8_t marks[1] = {0};
  const struct {
    int bytes;
    // Sizes below 1 are raised to 1, so 0 and -7 both ask for one byte. OpenCL rejects a
    // local-memory argument of size 0, so passing it through would fail the launch.
    size_t expected;
  } cases[] = {{0, 1}, {1, 1}, {-7, 1}, {2, 2}, {256, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Emptied on each pass, so that the count of one below is about this launch alone.
    g_args.clear();
    ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, c.bytes, sizes, args, marks), 0);
    ASSERT_EQ(g_args.size(), 1u);  // an empty list: the local argument is index 0
    EXPECT_EQ(g_args[0].index, 0u);
    EXPECT_EQ(g_args[0].size, c.expected);
    EXPECT_FALSE(g_args[0].hasValue);
  }
  EXPECT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
}

TEST_F(OpenCLRunTest, HandleWithOffsetIsBoundAsASubBufferOfTheByteSize)
{
  // A sub-buffer has to start on a multiple of the device's base address alignment, so both
  // offsets used below are multiples of it.
  const size_t align = ClEnv::Get().baseAlignBytes;
  const size_t n = 32;
  cl_mem src = NewBuffer(align * 2 + n * 4);
  cl_mem dst = NewBuffer(align * 3 + n * 4);
  std::vector<int32_t> init((align * 2 + n * 4) / 4, 0);
  for (size_t i = 0; i < n; ++i) {
    // The data starts `align` bytes into the source and zeros surround it. With an alignment of
    // 128 it fills words 32 to 63, and a launch that ignored the offset would read zeros from word
    // 0 on.
    init[align / 4 + i] = static_cast<int32_t>(i * 3);
  }
  ASSERT_EQ(clEnqueueWriteBuffer(ctx.cl_queue, src, CL_TRUE, 0, init.size() * 4, init.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  TestBuffer sb(0x12000 | 1u, {static_cast<int>(n)});  // 32-bit unsigned
  // Replaces the element type given to the constructor. The sub-buffer's size follows from it: 32
  // elements of 4 bytes are 128 bytes.
  sb.buf.type = HalideTypeDesc{0, 32, 1};
  TestBuffer db(0, {static_cast<int>(n)});
  db.buf.type = HalideTypeDesc{0, 32, 1};
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_wrap_native(&ctx, sb.get(), reinterpret_cast<uint64_t>(src), iface), 0);
  ASSERT_EQ(halide_device_wrap_native(&ctx, db.get(), reinterpret_cast<uint64_t>(dst), iface), 0);
  // The `device` field holds the address of the handle as an integer. The offset is set by hand
  // after the wrap, and source and destination get different ones so that a mix-up would show.
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(sb.buf.device))->offset = align;
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(db.buf.device))->offset = align * 2;
  int32_t bias = 1000;
  size_t sizes[4] = {8, 8, 4, 0};
  void* args[4] = {sb.get(), db.get(), &bias, nullptr};
  int8_t marks[4] = {1, 1, 0, 0};
  HalideCl().ReleaseMemObject = RecordRelease;
  // 32 / 8 = 4 groups of 8 work items give 32 items, one for each word to copy.
  ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeCopy", static_cast<int>(n / 8), 1, 1, 8, 1, 1, 0, sizes, args, marks),
            0)
      << log.Dump();
  ASSERT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
  ASSERT_EQ(g_subBuffers.size(), 2u);
  // The destination is the second buffer argument, so its region is the one left in g_region.
  EXPECT_EQ(g_region.origin, align * 2);
  EXPECT_EQ(g_region.size, n * 4);
  // Both sub-buffers are released after the launch, newest first.
  ASSERT_EQ(g_released.size(), 2u);
  // Only the handle values are compared here; the objects behind them have been released.
  EXPECT_EQ(g_released[0], g_subBuffers[1]);
  EXPECT_EQ(g_released[1], g_subBuffers[0]);
  const std::vector<int32_t> out = Read(dst, n, align * 2);
  for (size_t i = 0; i < n; ++i) {
    // The kernel adds the bias to each word, so word 2 must be 2 * 3 + 1000 = 1006. An untouched
    // destination could not pass.
    EXPECT_EQ(out[i], static_cast<int32_t>(i * 3 + 1000)) << i;
  }
  HalideClApiReset();
  // The offsets set by hand are taken back before the detaches, so that each handle stands for its
  // whole memory object again.
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(sb.buf.device))->offset = 0;
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(db.buf.device))->offset = 0;
  EXPECT_EQ(halide_device_detach_native(&ctx, sb.get()), 0);
  EXPECT_EQ(halide_device_detach_native(&ctx, db.get()), 0);
  EXPECT_EQ(ClEnv::SettledRefCount(src, 1u), 1u);
  EXPECT_EQ(ClEnv::SettledRefCount(dst, 1u), 1u);
  clReleaseMemObject(src);
  clReleaseMemObject(dst);
}

// A launch with nothing to do counts as a success: it returns 0, although a message goes to the
// error log. Each row spoils one of the six counts and leaves the others at 1, so each position is
// tested by itself.
TEST_F(OpenCLRunTest, ZeroOrNegativeCountsLaunchNothing)
{
  size_t sizes[1] = {0};
  void* args[1] = {nullptr};
  int8_t marks[1] = {0};
  const int counts[][6] = {{0, 1, 1, 1, 1, 1}, {1, -1, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1},
                           {1, 1, 1, 0, 1, 1}, {1, 1, 1, 1, -3, 1}, {1, 1, 1, 1, 1, 0}};
  for (const auto& c : counts) {
    // Without this the message from the first row would satisfy the check for all the later ones.
    log.Clear();
    EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", c[0], c[1], c[2], c[3], c[4], c[5], 0, sizes, args, marks), 0);
    EXPECT_TRUE(log.HasError("run 0 GPU threads"));
  }
  // Checked before the arrays and the program.
  ctx.cl_program = nullptr;
  // The null arrays and the null program would each give -1, as the Refusals test shows. The 0
  // here proves that the counts are looked at first.
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 0, 1, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(g_createKernel, 0);
}

// Each refusal returns -1 before a kernel is made. The program is cleared last because the change
// stays in ctx and would affect the calls after it.
TEST_F(OpenCLRunTest, Refusals)
{
  size_t sizes[1] = {0};
  void* args[1] = {nullptr};
  int8_t marks[1] = {0};
  EXPECT_EQ(HalideOpenCLRun(nullptr, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, 0, sizes, args, marks), -1);
  EXPECT_TRUE(log.HasError("user context is null"));
  EXPECT_EQ(HalideOpenCLRun(&ctx, nullptr, 1, 1, 1, 1, 1, 1, 0, sizes, args, marks), -1);
  EXPECT_TRUE(log.HasError("entry name is null"));
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, 0, nullptr, args, marks), -1);
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, 0, sizes, nullptr, marks), -1);
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, 0, sizes, args, nullptr), -1);
  EXPECT_TRUE(log.HasError("arg parameter is null"));
  ctx.cl_program = nullptr;
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 1, 1, 1, 1, 1, 1, 0, sizes, args, marks), -1);
  EXPECT_TRUE(log.HasError("cl program is null"));
  EXPECT_EQ(g_createKernel, 0);
}

TEST_F(OpenCLRunTest, UnknownKernelName)
{
  size_t sizes[1] = {0};
  void* args[1] = {nullptr};
  int8_t marks[1] = {0};
  // The launch hands OpenCL's own code to its caller: -46 is CL_INVALID_KERNEL_NAME.
  EXPECT_EQ(HalideOpenCLRun(&ctx, "NoSuchKernel", 1, 1, 1, 1, 1, 1, 0, sizes, args, marks), -46);
  EXPECT_TRUE(log.HasError("clCreateKernel: NoSuchKernel, Invalid kernel name")) << log.Dump();
  // The kernel was not created, so there is nothing to release.
  EXPECT_EQ(g_releaseKernel, 0);
}

// The buffer has not been wrapped or given device memory, so there is no memory object to bind.
// This is found out while binding argument 0, after the kernel was made, hence the one release
// expected at the end.
TEST_F(OpenCLRunTest, BufferWithoutDeviceIsRefused)
{
  TestBuffer ob(kHalideTypeUInt8, {64});
  ProbeArgs p(ob.get());
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeScalars", 1, 1, 1, 1, 1, 1, 0, p.sizes, p.args, p.isBuffer),
            CL_INVALID_MEM_OBJECT);
  EXPECT_TRUE(log.HasError("clSetKernelArg: 0, Invalid mem object")) << log.Dump();
  EXPECT_EQ(g_releaseKernel, 1);
}

// -1 matches no argument. The value stays set after a test but has an effect only while
// FailAtIndex is installed.
cl_int g_failIndex = -1;
// The arguments before the chosen one are really bound, so the launch fails half way through the
// list, as it would with a real driver error.
cl_int FailAtIndex(cl_kernel k, cl_uint i, size_t size, const void* value)
{
  if (static_cast<cl_int>(i) == g_failIndex) {
    return CL_INVALID_ARG_SIZE;
  }
  return clSetKernelArg(k, i, size, value);
}
// Nothing is queued and the event output is not written, so the launch has no event to release
// after this failure.
cl_int FailEnqueue(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                   const cl_event*, cl_event*)
{
  return CL_INVALID_WORK_GROUP_SIZE;
}
// Flushes for real before reporting the error. The kernel has been queued by then and an event
// exists, which the launch has to release.
cl_int FailFlush(cl_command_queue q)
{
  clFlush(q);
  return CL_OUT_OF_RESOURCES;
}
// Waits for real first, so the kernel has finished with its buffer when the launch sees the error.
cl_int FailWait(cl_uint n, const cl_event* e)
{
  clWaitForEvents(n, e);
  return CL_INVALID_EVENT;
}
// Writes through `err` without a check, so the launch must pass a pointer for the error code.
cl_mem FailSubBuffer(cl_mem, cl_mem_flags, cl_buffer_create_type, const void*, cl_int* err)
{
  *err = CL_MISALIGNED_SUB_BUFFER_OFFSET;
  return nullptr;
}

TEST_F(OpenCLRunTest, EveryFailureReleasesWhatTheLaunchCreated)
{
  cl_mem out = NewBuffer(64);
  TestBuffer ob(kHalideTypeUInt8, {64});
  ASSERT_EQ(halide_device_wrap_native(&ctx, ob.get(), reinterpret_cast<uint64_t>(out),
                                      halide_opencl_device_interface()),
            0);
  ProbeArgs p(ob.get());
  // `events` is the number of event releases expected. It is 1 only for the flush case, because an
  // event exists only once the enqueue has succeeded.
  struct Case {
    const char* label;
    std::function<void()> inject;
    int code;
    const char* message;
    int events;
  };
  const Case cases[] = {
      {"scalar arg", [] { g_failIndex = 2; HalideCl().SetKernelArg = FailAtIndex; }, CL_INVALID_ARG_SIZE,
       "clSetKernelArg: 2, Invalid arg size", 0},
      {"buffer arg", [] { g_failIndex = 0; HalideCl().SetKernelArg = FailAtIndex; }, CL_INVALID_ARG_SIZE,
       "clSetKernelArg: 0, Invalid arg size", 0},
      {"local arg", [] { g_failIndex = 5; HalideCl().SetKernelArg = FailAtIndex; }, CL_INVALID_ARG_SIZE,
       "clSetKernelArg: 5, Invalid arg size", 0},
      {"enqueue", [] { HalideCl().EnqueueNDRangeKernel = FailEnqueue; }, CL_INVALID_WORK_GROUP_SIZE,
       "clEnqueueNDRangeKernel: Invalid work group size", 0},
      {"flush", [] { HalideCl().Flush = FailFlush; }, CL_OUT_OF_RESOURCES, "clFlush: Out of resources", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The real functions go back before each injection; otherwise the failure from the case before
    // would strike first and hide the new one.
    HalideCl().SetKernelArg = RecordSetArg;
    HalideCl().EnqueueNDRangeKernel = &clEnqueueNDRangeKernel;
    HalideCl().Flush = &clFlush;
    g_createKernel = g_releaseKernel = g_releaseEvent = 0;
    log.Clear();
    c.inject();
    EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeScalars", 1, 1, 1, 1, 1, 1, 0, p.sizes, p.args, p.isBuffer), c.code);
    EXPECT_TRUE(log.HasError(c.message)) << log.Dump();
    EXPECT_EQ(g_createKernel, 1);
    EXPECT_EQ(g_releaseKernel, 1);
    EXPECT_EQ(g_releaseEvent, c.events);
  }
  // The last case left its failing flush in place, and the launch below must get past the flush to
  // reach the wait.
  HalideCl().SetKernelArg = RecordSetArg;
  HalideCl().EnqueueNDRangeKernel = &clEnqueueNDRangeKernel;
  HalideCl().Flush = &clFlush;

  // A failing wait in profiling mode releases the event too.
  ctx.profiling = true;
  g_releaseKernel = g_releaseEvent = 0;
  HalideCl().WaitForEvents = FailWait;
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeScalars", 1, 1, 1, 1, 1, 1, 0, p.sizes, p.args, p.isBuffer),
            CL_INVALID_EVENT);
  EXPECT_TRUE(log.HasError("clWaitForEvents: Invalid event"));
  EXPECT_EQ(g_releaseEvent, 1);
  EXPECT_EQ(g_releaseKernel, 1);
  // The wait failed before any time could be read, so no record was added to the list.
  EXPECT_EQ(ctx.profiling_list, nullptr);
  ctx.profiling = false;

  // A sub-buffer that cannot be made ends the launch.
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(ob.buf.device))->offset = 3;
  // The offset just set is not 0, which makes the launch ask for a sub-buffer. Its value does not
  // matter, as the replacement refuses every request.
  HalideCl().CreateSubBuffer = FailSubBuffer;
  g_releaseKernel = 0;
  EXPECT_EQ(HalideOpenCLRun(&ctx, "HalideProbeScalars", 1, 1, 1, 1, 1, 1, 0, p.sizes, p.args, p.isBuffer),
            CL_MISALIGNED_SUB_BUFFER_OFFSET);
  EXPECT_TRUE(log.HasError("clCreateSubBuffer: 0, Misaligned sub buffer offset")) << log.Dump();
  EXPECT_EQ(g_releaseKernel, 1);
  reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(ob.buf.device))->offset = 0;

  // The flush case did start its kernel. It has to be finished before the count, as queued work
  // can still hold a reference to the buffer.
  ASSERT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
  EXPECT_EQ(halide_device_detach_native(&ctx, ob.get()), 0);
  EXPECT_EQ(ClEnv::SettledRefCount(out, 1u), 1u);
  clReleaseMemObject(out);
}

TEST_F(OpenCLRunTest, ProfilingWaitsAndKeepsTheSmallestTimePerKernel)
{
  ctx.profiling = true;
  size_t sizes[1] = {0};
  void* args[1] = {nullptr};
  int8_t marks[1] = {0};
  for (int i = 0; i < 3; ++i) {
    // The global size is 4 * 2, 2 * 1 and 1 * 1, which is the 8, 2, 1 looked for in the log below.
    // Three launches of one kernel must leave a single record.
    ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeEmpty", 4, 2, 1, 2, 1, 1, 0, sizes, args, marks), 0);
  }
  ASSERT_NE(ctx.profiling_list, nullptr);
  EXPECT_STREQ(ctx.profiling_list->name, "HalideProbeEmpty");
  EXPECT_EQ(ctx.profiling_list->next, nullptr);
  bool found = false;
  for (const std::string& t : log.Texts()) {
    // The measured time differs from run to run, so only the text before it and the unit after it
    // are compared. `rfind` with position 0 tests whether the text starts with the prefix.
    if (t.rfind("HalideProbeEmpty GWS[8, 2, 1] LWS[2 1 1]: ", 0) == 0 && t.size() > 3 &&
        t.compare(t.size() - 3, 3, " us") == 0) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << log.Dump();
  EXPECT_EQ(g_releaseEvent, 3);
}

std::vector<const void*> g_svmArgs;
cl_int RecordSvmArg(cl_kernel k, cl_uint i, const void* p)
{
  g_svmArgs.push_back(p);
  return clSetKernelArgSVMPointer(k, i, p);
}

TEST_F(OpenCLRunTest, SharedVirtualMemoryBuffersArePassedAsPointers)
{
  // Has to be set before the two device allocations, which look at it to choose SVM memory.
  ctx.use_svm = true;
  const int n = 64;
  TestBuffer src(kHalideTypeUInt8, {n});
  src.buf.type = HalideTypeDesc{0, 32, 1};
  TestBuffer dst(kHalideTypeUInt8, {n});
  dst.buf.type = HalideTypeDesc{0, 32, 1};
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_malloc(&ctx, src.get(), iface), 0) << log.Dump();
  ASSERT_EQ(halide_device_malloc(&ctx, dst.get(), iface), 0) << log.Dump();
  ASSERT_NE(src.buf.host, nullptr);
  // Coarse-grained SVM may be touched by the CPU only while it is mapped. The unmap after the loop
  // hands the values to the device before the launch.
  ASSERT_EQ(clEnqueueSVMMap(ctx.cl_queue, CL_TRUE, CL_MAP_WRITE, src.buf.host, n * 4, 0, nullptr, nullptr),
            CL_SUCCESS);
  for (int i = 0; i < n; ++i) {
    reinterpret_cast<int32_t*>(src.buf.host)[i] = i * 7;
  }
  ASSERT_EQ(clEnqueueSVMUnmap(ctx.cl_queue, src.buf.host, 0, nullptr, nullptr), CL_SUCCESS);
  g_svmArgs.clear();
  HalideCl().SetKernelArgSVMPointer = RecordSvmArg;
  int32_t bias = -5;
  size_t sizes[4] = {8, 8, 4, 0};
  void* args[4] = {src.get(), dst.get(), &bias, nullptr};
  int8_t marks[4] = {1, 1, 0, 0};
  // 64 / 16 = 4 groups of 16 items cover the 64 words.
  ASSERT_EQ(HalideOpenCLRun(&ctx, "HalideProbeCopy", n / 16, 1, 1, 16, 1, 1, 0, sizes, args, marks), 0) << log.Dump();
  ASSERT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
  // The two buffers arrive in argument order as plain host pointers. The bias is absent from this
  // list, since it is not bound as a pointer.
  EXPECT_EQ(g_svmArgs, (std::vector<const void*>{src.buf.host, dst.buf.host}));
  ASSERT_EQ(clEnqueueSVMMap(ctx.cl_queue, CL_TRUE, CL_MAP_READ, dst.buf.host, n * 4, 0, nullptr, nullptr),
            CL_SUCCESS);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(reinterpret_cast<int32_t*>(dst.buf.host)[i], i * 7 - 5) << i;
  }
  ASSERT_EQ(clEnqueueSVMUnmap(ctx.cl_queue, dst.buf.host, 0, nullptr, nullptr), CL_SUCCESS);
  // The unmap is only queued, so the queue has to be emptied before the memory is freed.
  ASSERT_EQ(clFinish(ctx.cl_queue), CL_SUCCESS);
  EXPECT_EQ(halide_device_free(&ctx, src.get()), 0);
  EXPECT_EQ(halide_device_free(&ctx, dst.get()), 0);
  EXPECT_EQ(src.buf.host, nullptr);
}

cl_int FailProfilingInfo(cl_event, cl_profiling_info, size_t, void*, size_t*)
{
  return CL_PROFILING_INFO_NOT_AVAILABLE;
}

TEST_F(OpenCLRunTest, ProfileKernelEventStartsFromZeroAndChecksTheQueries)
{
  HalideCl().GetEventProfilingInfo = FailProfilingInfo;
  const size_t g[3] = {1, 2, 3};
  const size_t l[3] = {1, 1, 1};
  // The null event is acceptable because the replaced query does not look at it. With both queries
  // failing the time stays at its starting value of 0, and the line with the sizes is logged all
  // the same.
  EXPECT_EQ(ProfileKernelEvent("k", nullptr, g, l), 0u);
  EXPECT_TRUE(log.HasError("clGetEventProfilingInfo: Profiling info not available")) << log.Dump();
  EXPECT_TRUE(log.HasDebug("k GWS[1, 2, 3] LWS[1 1 1]: 0 us")) << log.Dump();
}

// Covers both ends of the table, 0 and -70, then two codes it has no name for: -20, from a gap
// inside the range, and -71, one step beyond the end.
TEST(HalideOpenCLErrors, NamesComeFromTheSharedTable)
{
  EXPECT_EQ(OpenCLErrToString(0), "Success");
  EXPECT_EQ(OpenCLErrToString(-46), "Invalid kernel name");
  EXPECT_EQ(OpenCLErrToString(-70), "Invalid device queue");
  EXPECT_EQ(OpenCLErrToString(-20), "Unknown error code");
  EXPECT_EQ(OpenCLErrToString(-71), "Unknown error code");
}

// For "a" the times are 50, 30 and 90, so 30 stays: a larger time does not replace a smaller one.
// "b" goes from 7 to 5. Neither repeat adds a record, which the null after the second entry
// proves.
TEST(HalideUserContext, ProfilingDataKeepsOneRecordPerNameWithTheSmallestTime)
{
  Halide::Runtime::UserContext ctx;
  ctx.set_profiling_data("a", 50);
  ctx.set_profiling_data("b", 7);
  ctx.set_profiling_data("a", 30);
  ctx.set_profiling_data("a", 90);
  ctx.set_profiling_data("b", 5);
  ASSERT_NE(ctx.profiling_list, nullptr);
  EXPECT_STREQ(ctx.profiling_list->name, "b");  // newest name at the head
  EXPECT_EQ(ctx.profiling_list->min_us, 5u);
  ASSERT_NE(ctx.profiling_list->next, nullptr);
  EXPECT_STREQ(ctx.profiling_list->next->name, "a");
  EXPECT_EQ(ctx.profiling_list->next->min_us, 30u);
  EXPECT_EQ(ctx.profiling_list->next->next, nullptr);
  // The destructor frees the list (the sanitizer build checks for leaks).
}

TEST(HalideUserContext, StartsZeroed)
{
  Halide::Runtime::UserContext ctx;
  EXPECT_EQ(ctx.allocator, nullptr);
  EXPECT_EQ(ctx.reserved0, 0u);
  EXPECT_EQ(ctx.reserved1, 0u);
  EXPECT_FALSE(ctx.profiling);
  EXPECT_EQ(ctx.cl_context, nullptr);
  EXPECT_EQ(ctx.image1d_max_size, 0u);
  EXPECT_EQ(ctx.image2d_max_width, 0u);
  EXPECT_EQ(ctx.image2d_max_height, 0u);
  EXPECT_EQ(ctx.min_data_type_align_size, 0u);
  EXPECT_EQ(ctx.image_base_address_alignment, 0u);
  EXPECT_EQ(ctx.cl_queue, nullptr);
  EXPECT_EQ(ctx.cl_program, nullptr);
  EXPECT_FALSE(ctx.use_svm);
  EXPECT_EQ(ctx.profiling_list, nullptr);
  // The 2^32 word reads as the two 32-bit members 0 and 1.
  ctx.reserved1 = 4294967296ull;
  uint32_t halves[2];
  // Pins the position of reserved1 at byte 16 of the context. On a little-endian host the low half
  // of 2^32 comes first, so the two words read 0 and then 1.
  std::memcpy(halves, reinterpret_cast<const uint8_t*>(&ctx) + 16, sizeof(halves));
  EXPECT_EQ(halves[0], 0u);
  EXPECT_EQ(halves[1], 1u);
}

}  // namespace
