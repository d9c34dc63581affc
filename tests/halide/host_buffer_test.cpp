// Buffer<half, 4> and OpenCLDeviceMem<half>: shapes, ownership and wrapping
// of a memory object that stays with its owner.
#include "halide_test_util.h"
#include "quilex/halide/host_buffer.h"
#include "support/new_fault.h"

namespace {

using Halide::Runtime::Buffer;
using Halide::Runtime::BufferDeviceRef;
using Halide::Runtime::OpenCLDeviceMem;
using halide_test::ClEnv;
using halide_test::Fmt;
using halide_test::HalideLog;

// Checks how a Buffer lays out its dimensions and how OpenCLDeviceMem attaches an existing cl_mem
// to it. The shape tests need no device: they compare strides and byte sizes and cover inline,
// heap and failed dimension storage. The device tests share a fixture that owns one memory object,
// and they follow its OpenCL reference count: 1 while only the fixture holds it, 2 while a buffer
// wraps it. Scopes and declaration order decide whether the wrapper or the buffer goes first,
// which is what several of these tests are about.
TEST(HalideHostBuffer, DenseShapeWithInlineDimensions)
{
  std::vector<half> data(12 * 5);
  Buffer<half, 4> b(nullptr, data.data(), {12, 5});
  EXPECT_EQ(b.buf.host, reinterpret_cast<uint8_t*>(data.data()));
  EXPECT_EQ(HalideTypeWord(b.buf.type), kHalideTypeHalf);
  EXPECT_EQ(b.buf.dimensions, 2);
  EXPECT_EQ(b.buf.dim, b.shape);
  const HalideDimDesc d0{0, 12, 1, 0, 12, 0};
  // The stride of a dimension is the product of the extents before it, so the second one steps by
  // 12 elements.
  const HalideDimDesc d1{0, 5, 12, 0, 5, 0};
  EXPECT_EQ(std::memcmp(&b.buf.dim[0], &d0, sizeof(d0)), 0);
  EXPECT_EQ(std::memcmp(&b.buf.dim[1], &d1, sizeof(d1)), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.device_interface, nullptr);
  EXPECT_EQ(b.buf.flags, 0u);
  EXPECT_EQ(b.buf.reserved, nullptr);
  EXPECT_EQ(b.alloc, nullptr);
  EXPECT_EQ(b.alloc_host, nullptr);
  EXPECT_EQ(b.dev_ref, nullptr);
  // 12 * 5 elements of 2 bytes each.
  EXPECT_EQ(HalideBufferByteSize(&b.buf), 120u);
}

// The second template argument, 4, is the number of dimensions that fit in the inline shape array;
// a fifth one forces a separate array.
TEST(HalideHostBuffer, FiveDimensionsUseAHeapArrayAndNoneUseTheInlineStorage)
{
  Buffer<half, 4> big(nullptr, nullptr, {2, 3, 4, 5, 6});
  EXPECT_EQ(big.buf.dimensions, 5);
  EXPECT_NE(big.buf.dim, big.shape);
  // 2 * 3 * 4 * 5 = 120 elements lie before each step of the last dimension.
  EXPECT_EQ(big.buf.dim[4].stride, 120);
  EXPECT_EQ(big.buf.dim[4].extent, 6);
  EXPECT_EQ(big.buf.dim[4].roi_extent, 6);
  Buffer<half, 4> empty(nullptr, nullptr, {});
  EXPECT_EQ(empty.buf.dimensions, 0);
  EXPECT_EQ(empty.buf.dim, empty.shape);
  // With no dimensions the product of extents is 1, so the buffer counts as a single 2-byte
  // element, not as empty.
  EXPECT_EQ(HalideBufferByteSize(&empty.buf), 2u);
  // The sanitizer build checks that the heap array is freed.
}

// The constructor has no return value to report the failure with, so the record itself must show
// it.
TEST(HalideHostBuffer, HeapArrayThatCannotBeAllocatedLeavesABufferWithoutDimensionsOrData)
{
  std::vector<half> host(720);
  const std::vector<int> extents = {2, 3, 4, 5, 6};
  // Armed with the byte size of the five-entry array, and only after host and extents have made
  // their own allocations.
  qx_test::FailLargeNew fault(extents.size() * sizeof(HalideDimDesc));
  Buffer<half, 4> big(nullptr, host.data(), extents);
  EXPECT_EQ(big.buf.dimensions, 0);
  EXPECT_EQ(big.buf.dim, nullptr);
  // The host pointer is dropped although valid data was passed in, so the record does not offer
  // memory whose shape is unknown.
  EXPECT_EQ(big.buf.host, nullptr);
}

// Holds what the device tests share. Members outlive the locals of a test body, so buffers and
// wrappers are destroyed before TearDown looks at the reference count, and ctx is still there when
// they are.
class HalideDeviceMemTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A fatal failure here skips the test body but not TearDown, which is why mem starts as null
    // and is checked there.
    ASSERT_TRUE(ClEnv::Get().ok) << "no OpenCL device";
    ClEnv::Get().Fill(ctx);
    cl_int err = CL_SUCCESS;
    mem = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE, 64 * 16 * 2, nullptr, &err);
    ASSERT_EQ(err, CL_SUCCESS);
  }
  void TearDown() override
  {
    if (mem != nullptr) {
      // Leak check for every test: a wrap that was not undone would leave the count at 2.
      EXPECT_EQ(ClEnv::RefCount(mem), 1u);
      clReleaseMemObject(mem);
    }
  }
  Halide::Runtime::UserContext ctx;
  cl_mem mem = nullptr;
  std::vector<half> host = std::vector<half>(64 * 16);
  HalideLog log;
};

// The wrapper is declared after the buffer and so is destroyed first, while the buffer it has to
// detach still exists.
TEST_F(HalideDeviceMemTest, WrapAttachesAndDestructionDetachesWithoutReleasingTheOwner)
{
  {
    Buffer<half, 4> b(&ctx, host.data(), {64, 16});
    OpenCLDeviceMem<half> wrapper;
    ASSERT_EQ(wrapper.Wrap(b, mem), 0);
    EXPECT_EQ(wrapper.buffer, &b);
    ASSERT_NE(b.dev_ref, nullptr);
    EXPECT_EQ(b.dev_ref->count.load(), 1);
    EXPECT_EQ(b.dev_ref->ownership, BufferDeviceRef::kWrappedNative);
    EXPECT_EQ(b.buf.device_interface, halide_opencl_device_interface());
    // The 64-bit device field carries the address of a handle, not the cl_mem itself.
    const auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
    EXPECT_EQ(handle->offset, 0u);
    EXPECT_EQ(handle->mem, mem);
    // One reference belongs to the fixture, the other was taken by the wrap.
    EXPECT_EQ(ClEnv::RefCount(mem), 2u);
    // A pipeline's copy to the device finds the wrapped object valid.
    EXPECT_EQ(halide_copy_to_device(&ctx, &b.buf, halide_opencl_device_interface()), 0);
  }
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
}

// With a null host pointer the wrapper's destructor leaves the attachment alone, and the buffer's
// destructor has to undo it.
TEST_F(HalideDeviceMemTest, WrapperOfABufferWithoutHostLeavesTheDetachToTheBuffer)
{
  {
    Buffer<half, 4> b(&ctx, nullptr, {64, 16});
    {
      OpenCLDeviceMem<half> wrapper;
      ASSERT_EQ(wrapper.Wrap(b, mem), 0);
      EXPECT_EQ(ClEnv::RefCount(mem), 2u);
    }
    // The wrapper only forgot the buffer: device and device reference stay.
    ASSERT_NE(b.dev_ref, nullptr);
    EXPECT_EQ(b.dev_ref->ownership, BufferDeviceRef::kWrappedNative);
    EXPECT_NE(b.buf.device, 0u);
    EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  }
  // The buffer's decref detached the handle (ownership 1).
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
}

TEST_F(HalideDeviceMemTest, RewrapDetachesTheHeldBufferFirst)
{
  cl_int err = CL_SUCCESS;
  // 2048 bytes match the 64 * 16 halves of 2 bytes in the buffers below.
  cl_mem second = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE, 2048, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  Buffer<half, 4> a(&ctx, host.data(), {64, 16});
  Buffer<half, 4> c(&ctx, host.data(), {64, 16});
  {
    // Ends the wrapper before the final checks, while a and c live on to be inspected.
    OpenCLDeviceMem<half> wrapper;
    ASSERT_EQ(wrapper.Wrap(a, mem), 0);
    ASSERT_EQ(wrapper.Wrap(c, second), 0);
    EXPECT_EQ(a.buf.device, 0u);
    EXPECT_EQ(a.dev_ref, nullptr);
    EXPECT_EQ(ClEnv::RefCount(mem), 1u);
    EXPECT_EQ(ClEnv::RefCount(second), 2u);
    EXPECT_EQ(wrapper.buffer, &c);
  }
  EXPECT_EQ(c.buf.device, 0u);
  EXPECT_EQ(ClEnv::RefCount(second), 1u);
  clReleaseMemObject(second);
}

TEST_F(HalideDeviceMemTest, FailingDetachIsReturnedAndNoNewWrapIsAttempted)
{
  Buffer<half, 4> a(&ctx, host.data(), {64, 16});
  Buffer<half, 4> c(&ctx, host.data(), {64, 16});
  OpenCLDeviceMem<half> wrapper;
  ASSERT_EQ(wrapper.Wrap(a, mem), 0);
  // Re-bound to the image interface, whose detach refuses.
  a.buf.device_interface = halide_opencl_image_device_interface();
  // The -1 comes from detaching a. Wrap returns before it touches c, so c has neither a device nor
  // a device reference.
  EXPECT_EQ(wrapper.Wrap(c, mem), -1);
  EXPECT_EQ(c.buf.device, 0u);
  EXPECT_EQ(c.dev_ref, nullptr);
  // The wrapper forgets a even though the detach failed, so the handle is now left for the test to
  // remove.
  EXPECT_EQ(wrapper.buffer, nullptr);
  // Clean up the handle the failed detach left behind.
  a.buf.device_interface = halide_opencl_device_interface();
  // Works only with the buffer interface restored above, because the detach goes through the
  // interface stored in the record. It drops the extra reference that TearDown would otherwise
  // find.
  EXPECT_EQ(halide_device_detach_native(&ctx, &a.buf), 0);
}

TEST_F(HalideDeviceMemTest, WrapOfABufferThatHasADeviceFails)
{
  Buffer<half, 4> b(&ctx, host.data(), {64, 16});
  ASSERT_EQ(halide_device_malloc(&ctx, &b.buf, halide_opencl_device_interface()), 0);
  const uint64_t device = b.buf.device;
  OpenCLDeviceMem<half> wrapper;
  // Wrap must not replace an existing device allocation, since the handle to it would be lost.
  EXPECT_EQ(wrapper.Wrap(b, mem), -16);
  EXPECT_TRUE(log.HasError(Fmt("device for buf %p already set to %p", (void*)&b.buf, (void*)device)));
  EXPECT_EQ(wrapper.buffer, nullptr);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  // b's own allocation is freed by its destructor (ownership 1 detaches the
  // handle it owns: the allocation's one reference).
}

// Both dirty bits at once contradict each other, and the code matches the one of
// halide_error_host_and_device_dirty. The unchanged reference count shows that the refusal leaves
// no reference behind.
TEST_F(HalideDeviceMemTest, InconsistentRecordIsRefusedWithTheDeviceApiCode)
{
  Buffer<half, 4> b(&ctx, host.data(), {64, 16});
  b.buf.flags = kHalideHostDirty | kHalideDevDirty;
  OpenCLDeviceMem<half> wrapper;
  EXPECT_EQ(wrapper.Wrap(b, mem), -37);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
}

}  // namespace
