// The OpenCL buffer device interface on PoCL: allocation, wrap and detach
// with reference counts, validation and the failure paths.
#include <cstdlib>
#include <string>

#include "halide_test_util.h"

namespace {

using halide_test::ClApiGuard;
using halide_test::ClEnv;
using halide_test::Fmt;
using halide_test::HalideLog;
using halide_test::TestBuffer;

// Each test gets a fresh fixture with its own context, log and API guard. The tests call the
// device interface in two ways: through the public halide_device_* functions and straight through
// iface->impl. Return codes can differ between the two, so the route taken is part of what a test
// checks.
class OpenCLBufferTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure in SetUp keeps googletest from running the test body, so no test reaches
    // OpenCL with a context that was never filled.
    ASSERT_TRUE(ClEnv::Get().ok) << "no OpenCL device";
    ClEnv::Get().Fill(ctx);
  }
  // Returns an object with a reference count of 1 that belongs to the caller, who must release it.
  // A failed creation is recorded by EXPECT_EQ but does not stop the test, and the result is then
  // handed back as it is.
  cl_mem NewBuffer(size_t bytes)
  {
    cl_int err = CL_SUCCESS;
    cl_mem m = clCreateBuffer(ClEnv::Get().context, CL_MEM_READ_WRITE, bytes, nullptr, &err);
    EXPECT_EQ(err, CL_SUCCESS);
    return m;
  }
  Halide::Runtime::UserContext ctx;
  HalideLog log;
  ClApiGuard guard;
};

// The device field holds the address of an OpenCLDeviceHandle as an integer, and the cl_mem sits
// inside that handle. The field must be non-zero, since the handle is dereferenced unchecked. It
// does not suit buffers allocated with use_svm, where mem holds a host pointer or null.
cl_mem MemOf(const HalideBufferDesc& b)
{
  return static_cast<cl_mem>(reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.device))->mem);
}

TEST_F(OpenCLBufferTest, TableHoldsTheDeviceApiAndItsImplementation)
{
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_NE(iface, nullptr);
  // The same table must come back on each call, because the tests compare device_interface by
  // address to tell which interface owns a buffer.
  EXPECT_EQ(iface, halide_opencl_device_interface());
  // The outer table points at the public halide_* entry points, while the functions of this
  // backend sit behind impl.
  EXPECT_EQ(iface->device_malloc, &halide_device_malloc);
  EXPECT_EQ(iface->copy_to_device, &halide_copy_to_device);
  EXPECT_EQ(iface->wrap_native, &halide_device_wrap_native);
  EXPECT_EQ(iface->detach_native, &halide_device_detach_native);
  EXPECT_EQ(iface->reserved, nullptr);
  ASSERT_NE(iface->impl, nullptr);
  EXPECT_EQ(iface->impl->reserved0, nullptr);
  EXPECT_EQ(iface->impl->reserved1, nullptr);
  // This buffer has neither host memory nor a device allocation, so the results below show what
  // the implementation answers without any device work: 0 for release and the two copies, -1 for
  // the other operations.
  TestBuffer b(kHalideTypeHalf, {4});
  EXPECT_EQ(iface->impl->device_sync(&ctx, b.get()), -1);
  EXPECT_EQ(iface->impl->device_release(&ctx), 0);
  EXPECT_EQ(iface->impl->copy_to_host(&ctx, b.get()), 0);
  EXPECT_EQ(iface->impl->copy_to_device(&ctx, b.get()), 0);
  EXPECT_EQ(iface->impl->buffer_copy(&ctx, b.get(), iface, b.get()), -1);
  EXPECT_EQ(iface->impl->device_crop(&ctx, b.get(), b.get()), -1);
  EXPECT_EQ(iface->impl->device_slice(&ctx, b.get(), 0, 0, b.get()), -1);
  EXPECT_EQ(iface->impl->device_release_crop(&ctx, b.get()), -1);
  // Halide's own runtime would report a null buffer here: these are ours.
  EXPECT_EQ(halide_device_sync(nullptr, nullptr), -1);
}

TEST_F(OpenCLBufferTest, CopyToDeviceAllocatesABufferOfTheByteSizeAndFreeReleasesIt)
{
  // 64 * 16 halves of 2 bytes each make the 2048 bytes expected below as the object's size and in
  // the log.
  std::vector<half> host(64 * 16);
  TestBuffer b(kHalideTypeHalf, {64, 16}, host.data());
  // Marks the host copy as newer, and the check for zero flags after the call shows that the copy
  // clears the mark. The buffer has no device yet, so the same call must also allocate one.
  b.buf.flags = kHalideHostDirty;
  ASSERT_EQ(halide_copy_to_device(&ctx, b.get(), halide_opencl_device_interface()), 0) << log.Dump();
  EXPECT_EQ(b.buf.flags, 0u);
  ASSERT_NE(b.buf.device, 0u);
  EXPECT_EQ(b.buf.device_interface, halide_opencl_device_interface());
  const auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
  EXPECT_EQ(handle->offset, 0u);
  cl_mem mem = MemOf(b.buf);
  size_t size = 0;
  ASSERT_EQ(clGetMemObjectInfo(mem, CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
  EXPECT_EQ(size, 2048u);
  cl_mem_flags flags = 0;
  clGetMemObjectInfo(mem, CL_MEM_FLAGS, sizeof(flags), &flags, nullptr);
  EXPECT_EQ(flags & CL_MEM_READ_WRITE, CL_MEM_READ_WRITE);
  EXPECT_TRUE(log.HasDebug("    clCreateBuffer, size = 2048")) << log.Dump();
  EXPECT_TRUE(log.HasDebug(Fmt("    Allocated device buffer %p for buffer %p", (void*)handle, (void*)b.get())));

  // A second copy validates the allocation and keeps it.
  log.Clear();
  ASSERT_EQ(halide_copy_to_device(&ctx, b.get(), halide_opencl_device_interface()), 0);
  EXPECT_EQ(MemOf(b.buf), mem);
  EXPECT_TRUE(log.HasDebug(Fmt("CL: validate %p offset: 0: asked for 2048, actual allocated 2048", (void*)mem)))
      << log.Dump();

  // The extra reference keeps the object alive past halide_device_free, so its count can still be
  // queried. The count goes from 2 to 1 in the free, and the last reference is dropped at the end
  // of the test.
  ASSERT_EQ(clRetainMemObject(mem), CL_SUCCESS);
  EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.device_interface, nullptr);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  EXPECT_TRUE(log.HasDebug(Fmt("    clReleaseMemObject %p", (void*)mem)));
  clReleaseMemObject(mem);
}

/* Under scripts/test-guard the layer's device buffers are guarded host
 * memory of the forwarding OpenCL library: one byte beyond the buffer's end
 * (QUILEX_GUARD=end) or before its start (start) is an inaccessible page. */
TEST_F(OpenCLBufferTest, GuardRunsPlaceDeviceBuffersAtAnInaccessiblePage)
{
  const char* mode = std::getenv("QUILEX_GUARD");
  if (std::getenv("QUILEX_GUARD_SYSROOT") == nullptr || mode == nullptr) {
    GTEST_SKIP() << "runs under scripts/test-guard";
  }
  // Any mode other than "end" is treated as "start".
  const bool end = std::string(mode) == "end";
  TestBuffer b(kHalideTypeHalf, {25, 3});  // 150 bytes
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), iface), 0);
  uint8_t* host = nullptr;
  // OpenCL reports a host pointer for buffers made with CL_MEM_USE_HOST_PTR, so a non-null answer
  // shows that the device buffer stands on host memory.
  ASSERT_EQ(clGetMemObjectInfo(MemOf(b.buf), CL_MEM_HOST_PTR, sizeof(host), &host, nullptr), CL_SUCCESS);
  ASSERT_NE(host, nullptr);
  // With 150 bytes in "end" mode, host + 150 must fall on a 4096-byte page boundary, so that the
  // first byte past the buffer opens the next page. In "start" mode host itself is the boundary,
  // and host - 1 lies in the page before.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(end ? host + 150 : host) % 4096, 0u);
  // The write runs in a child process, so the crash leaves this process able to free the buffer
  // afterwards.
  EXPECT_DEATH(host[end ? 150 : -1] = 1, "");
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
}

// Follows the reference count through two rounds. The owner holds 1, the wrap raises it to 2, and
// detach brings it back to 1. A second wrap makes it 2 again, and this time halide_device_free
// returns it to 1. The test's own reference is then the last one.
TEST_F(OpenCLBufferTest, WrapRetainsAndDetachReleasesOnlyItsOwnReference)
{
  cl_mem mem = NewBuffer(4096);
  ASSERT_EQ(ClEnv::RefCount(mem), 1u);
  // 64 * 32 halves are 4096 bytes, exactly the size of the object, so the later validation has
  // enough room.
  TestBuffer b(kHalideTypeHalf, {64, 32});
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem), iface), 0);
  EXPECT_EQ(MemOf(b.buf), mem);
  EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  // A wrapped object is validated, never reallocated.
  ASSERT_EQ(halide_copy_to_device(&ctx, b.get(), iface), 0);
  EXPECT_EQ(MemOf(b.buf), mem);
  EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.device_interface, nullptr);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);

  // Freeing a wrapped buffer drops the wrap's reference, not the owner's.
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem), iface), 0);
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  clReleaseMemObject(mem);
}

TEST_F(OpenCLBufferTest, WrapOfABufferWithADeviceIsRefused)
{
  cl_mem a = NewBuffer(256);
  cl_mem c = NewBuffer(256);
  TestBuffer b(kHalideTypeHalf, {128});
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(a), iface), 0);
  // Kept to prove that the refused second wrap leaves the handle itself in place, not just the
  // cl_mem inside it.
  const uint64_t device = b.buf.device;
  EXPECT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(c), iface), -16);
  EXPECT_TRUE(log.HasError(Fmt("device for buf %p already set to %p", (void*)b.get(), (void*)device)));
  EXPECT_EQ(b.buf.device, device);
  EXPECT_EQ(MemOf(b.buf), a);
  // A count of 1 shows that the refused object was not left with an extra reference.
  EXPECT_EQ(ClEnv::RefCount(c), 1u);
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), 0);
  EXPECT_EQ(ClEnv::RefCount(a), 1u);
  clReleaseMemObject(a);
  clReleaseMemObject(c);
}

TEST_F(OpenCLBufferTest, WrappedObjectTooSmallFailsValidation)
{
  cl_mem mem = NewBuffer(1024);
  TestBuffer b(kHalideTypeHalf, {64, 16});  // 2048 bytes
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem), iface), 0);
  // The wrap itself succeeds, and the size is checked when the buffer is used: the object has 1024
  // bytes where the shape needs 2048.
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), iface), -16);
  EXPECT_TRUE(log.HasError("Validating pointer with insufficient size")) << log.Dump();
  EXPECT_TRUE(log.HasError(Fmt("halide buffer %p: is invalid", (void*)b.get())));
  // Detaching still works after the failed validation, so the wrap's reference is given back and
  // the count returns to 1.
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), 0);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  clReleaseMemObject(mem);
}

TEST_F(OpenCLBufferTest, MallocRefusals)
{
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  TestBuffer empty(kHalideTypeHalf, {0, 16});
  // An extent of 0 makes the byte size 0 * 16 = 0. Calling through impl shows the implementation's
  // own code, -1, whereas the negative stride below goes through the public function and comes
  // back as -16.
  EXPECT_EQ(halide_opencl_device_interface()->impl->device_malloc(&ctx, empty.get()), -1);
  EXPECT_TRUE(log.HasError(Fmt("halide buffer %p: size is 0", (void*)empty.get())));
  EXPECT_EQ(empty.buf.device, 0u);

  TestBuffer negative(kHalideTypeHalf, {8, 8});
  negative.dims[1].stride = -8;
  EXPECT_EQ(halide_device_malloc(&ctx, negative.get(), iface), -16);
  EXPECT_TRUE(log.HasError(Fmt("halide buffer %p: dim 1 stride < 0", (void*)negative.get())));
  EXPECT_EQ(negative.buf.device, 0u);

  TestBuffer b(kHalideTypeHalf, {8});
  // Each of the four allocation and free functions must refuse a null context. The buffer has no
  // device here, yet device_free still reports -1, while with a valid context the same call is a
  // successful no-op.
  EXPECT_EQ(iface->impl->device_malloc(nullptr, b.get()), -1);
  EXPECT_TRUE(log.HasError("user context is null"));
  EXPECT_EQ(iface->impl->device_free(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_and_host_malloc(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_and_host_free(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_free(&ctx, b.get()), 0);  // no device
}

cl_mem FailingCreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int* err)
{
  *err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
  return nullptr;
}

// Leaves the output arguments unwritten, so the caller has to go by the return code.
cl_int FailingMemInfo(cl_mem, cl_mem_info, size_t, void*, size_t*)
{
  return CL_INVALID_MEM_OBJECT;
}

// Lets the test tell a single release attempt from none or a repeated one.
cl_int g_releaseCalls = 0;
cl_int FailingRelease(cl_mem m)
{
  ++g_releaseCalls;
  // Releases the object for real before reporting an error, so the simulated failure does not leak
  // it. The call goes to the OpenCL function directly and not through the replaced table entry.
  clReleaseMemObject(m);
  return CL_INVALID_MEM_OBJECT;
}

// Replaces one OpenCL entry at a time and puts the table back before the next stage, so that each
// error can come from one source. The middle stage needs a real allocation, which the last stage
// then frees.
TEST_F(OpenCLBufferTest, OpenCLFailuresAreReportedWithTheirNames)
{
  const HalideDeviceInterface* iface = halide_opencl_device_interface();
  TestBuffer b(kHalideTypeHalf, {8});
  HalideCl().CreateBuffer = FailingCreateBuffer;
  // Through impl the OpenCL error code is passed on unchanged.
  EXPECT_EQ(iface->impl->device_malloc(&ctx, b.get()), CL_MEM_OBJECT_ALLOCATION_FAILURE);
  EXPECT_TRUE(log.HasError("CL: create cl_mem failed: Mem object allocation failure")) << log.Dump();
  EXPECT_EQ(b.buf.device, 0u);
  HalideClApiReset();

  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), iface), 0);
  cl_mem mem = MemOf(b.buf);
  HalideCl().GetMemObjectInfo = FailingMemInfo;
  // The buffer already has a device, so this call validates the existing object instead of
  // creating one, and the failing query turns that into -16.
  EXPECT_EQ(halide_device_malloc(&ctx, b.get(), iface), -16);
  EXPECT_TRUE(log.HasError(Fmt("CL: Bad device pointer %p: clGetMemObjectInfo returned Invalid mem object", (void*)mem)))
      << log.Dump();
  EXPECT_EQ(halide_device_free(&ctx, b.get()), -1);  // validation fails: nothing released
  EXPECT_NE(b.buf.device, 0u);
  HalideClApiReset();

  HalideCl().ReleaseMemObject = FailingRelease;
  // Unlike a failed validation, a failed release still clears the device field. The buffer is then
  // left without a handle, and the count of 1 shows that the release was tried once.
  EXPECT_EQ(iface->impl->device_free(&ctx, b.get()), CL_INVALID_MEM_OBJECT);
  EXPECT_EQ(g_releaseCalls, 1);
  EXPECT_TRUE(log.HasError("CL: release cl_mem failed: Invalid mem object"));
  EXPECT_EQ(b.buf.device, 0u);
}

TEST_F(OpenCLBufferTest, CropHandlesAreNeverFreed)
{
  TestBuffer b(kHalideTypeHalf, {8});
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), halide_opencl_device_interface()), 0);
  auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
  // A non-zero offset is what marks a handle as coming from a crop. Setting it by hand imitates
  // one without a real crop, and putting it back to 0 lets the normal free succeed.
  handle->offset = 128;
  EXPECT_EQ(halide_opencl_device_interface()->impl->device_free(&ctx, b.get()), -1);
  EXPECT_TRUE(log.HasError("halide_opencl_device_free on buffer obtained from halide_device_crop"));
  handle->offset = 0;
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
}

TEST_F(OpenCLBufferTest, DetachRefusesImageBuffers)
{
  TestBuffer b(kHalideTypeHalf, {8});
  // The handle lives on the stack, so a detach that wrongly went ahead and freed it would corrupt
  // memory. The last check confirms that the buffer still points at it.
  OpenCLDeviceHandle handle{0, nullptr};
  b.buf.device = reinterpret_cast<uintptr_t>(&handle);
  b.buf.device_interface = halide_opencl_image_device_interface();
  // The buffer interface's own function is called on a buffer recorded as an image, and must
  // refuse it just as the public call does.
  EXPECT_EQ(halide_opencl_device_interface()->impl->detach_native(&ctx, b.get()), -1);
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), -1);
  EXPECT_EQ(b.buf.device, reinterpret_cast<uintptr_t>(&handle));
}

// Stays null unless the replaced SVMFree is called with a non-null pointer.
void* g_svmFreed = nullptr;
void RecordSvmFree(cl_context, void* p)
{
  g_svmFreed = p;
}

// With use_svm set and host memory supplied by the caller, the handle carries a null mem. Freeing
// must drop the handle and leave the vector's memory alone, which the unchanged host pointer and
// the untouched g_svmFreed confirm.
TEST_F(OpenCLBufferTest, SharedVirtualMemoryWithCallerHostFreesOnlyTheHandle)
{
  ctx.use_svm = true;
  std::vector<uint8_t> host(64);
  TestBuffer b(kHalideTypeUInt8, {64}, host.data());
  HalideCl().SVMFree = RecordSvmFree;
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), halide_opencl_device_interface()), 0);
  const auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
  EXPECT_EQ(handle->mem, nullptr);
  EXPECT_EQ(b.buf.host, host.data());
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(g_svmFreed, nullptr);
  EXPECT_EQ(b.buf.host, host.data());
  EXPECT_EQ(b.buf.device, 0u);
}

TEST_F(OpenCLBufferTest, SharedVirtualMemoryAllocationAndFree)
{
  ctx.use_svm = true;
  TestBuffer b(kHalideTypeUInt8, {256});
  ASSERT_EQ(halide_device_and_host_malloc(&ctx, b.get(), halide_opencl_device_interface()), 0) << log.Dump();
  ASSERT_NE(b.buf.host, nullptr);
  const auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
  // Here the allocation supplies the host memory, so host and mem are the same pointer, and the
  // matching free has to clear both host and device.
  EXPECT_EQ(handle->mem, b.buf.host);
  b.buf.host[255] = 7;  // mapped for the host
  EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), 0) << log.Dump();
  EXPECT_EQ(b.buf.host, nullptr);
  EXPECT_EQ(b.buf.device, 0u);
}

cl_int FailingSvmMap(cl_command_queue, cl_bool, cl_map_flags, void*, size_t, cl_uint, const cl_event*, cl_event*)
{
  return CL_OUT_OF_RESOURCES;
}

cl_int FailingSvmUnmap(cl_command_queue, void*, cl_uint, const cl_event*, cl_event*)
{
  return CL_OUT_OF_RESOURCES;
}

// Runs the same sequence on both interfaces: a failed map, a failed unmap, then a clean free. The
// expected texts differ between the interfaces in their prefix and trailing newline, so they are
// kept per case.
TEST_F(OpenCLBufferTest, SharedVirtualMemoryMapFailuresOfBothInterfaces)
{
  struct Case {
    const HalideDeviceInterface* iface;
    const char* mapFailure;
    const char* unmapFailure;
  };
  const Case cases[] = {
      {halide_opencl_device_interface(), "CL: clEnqueueSVMMap failed: Out of resources",
       "CL: clEnqueueSVMUnmap failed: Out of resources"},
      {halide_opencl_image_device_interface(), "clEnqueueSVMMap failed: Out of resources\n",
       "clEnqueueSVMUnmap failed: Out of resources\n"},
  };
  ctx.use_svm = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapFailure);
    TestBuffer b(kHalideTypeHalf, {512, 4});  // rows of 1024 bytes, as images over shared memory need
    HalideCl().EnqueueSVMMap = FailingSvmMap;
    EXPECT_EQ(c.iface->impl->device_and_host_malloc(&ctx, b.get()), -1);
    EXPECT_TRUE(log.HasError(c.mapFailure)) << log.Dump();
    // Puts back the real function for this entry, so that only the unmap fails in the next step.
    HalideCl().EnqueueSVMMap = ::clEnqueueSVMMap;
    EXPECT_NE(b.buf.device, 0u);  // the allocation itself stands

    HalideCl().EnqueueSVMUnmap = FailingSvmUnmap;
    EXPECT_EQ(c.iface->impl->device_and_host_free(&ctx, b.get()), -1);
    EXPECT_TRUE(log.HasError(c.unmapFailure)) << log.Dump();
    EXPECT_NE(b.buf.device, 0u);  // nothing freed
    HalideCl().EnqueueSVMUnmap = ::clEnqueueSVMUnmap;
    // Succeeds because the failed attempt before it kept the device handle, so a caller may try
    // the free again.
    EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), 0) << log.Dump();
    EXPECT_EQ(b.buf.device, 0u);
  }
}

TEST_F(OpenCLBufferTest, DeviceAndHostMallocInBufferModeGivesAlignedHostMemory)
{
  // 16 * 4 floats of 4 bytes give the 256 bytes expected of the device object.
  TestBuffer b(kHalideTypeFloat, {16, 4});
  ASSERT_EQ(halide_device_and_host_malloc(&ctx, b.get(), halide_opencl_device_interface()), 0);
  ASSERT_NE(b.buf.host, nullptr);
  // Without use_svm the host memory is separate from the cl_mem, and it must start on a 64-byte
  // boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.buf.host) % 64, 0u);
  size_t size = 0;
  clGetMemObjectInfo(MemOf(b.buf), CL_MEM_SIZE, sizeof(size), &size, nullptr);
  EXPECT_EQ(size, 256u);
  EXPECT_EQ(halide_device_and_host_free(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.host, nullptr);
}

}  // namespace
