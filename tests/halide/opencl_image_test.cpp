// The OpenCL image device interface: refusal paths on PoCL and the success
// path through a clCreateImage that builds images over buffers (PoCL itself
// has no 2-D images over buffers).
#include "halide_test_util.h"

namespace {

using halide_test::ClApiGuard;
using halide_test::ClEnv;
using halide_test::Fmt;
using halide_test::HalideLog;
using halide_test::TestBuffer;

// Keeps the arguments of the latest clCreateImage call and the number of calls since the last
// reset. The buffer inside desc is a plain copy of the pointer and holds no reference.
struct ImageCall {
  int calls = 0;
  cl_mem_flags flags = 0;
  cl_image_format format{};
  cl_image_desc desc{};
  void* hostPtr = nullptr;
};
ImageCall g_image;

// Runs when OpenCL destroys the image, and gives back the reference that ImageOverBuffer took on
// the underlying buffer.
void CL_CALLBACK ReleaseBacking(cl_mem, void* backing)
{
  clReleaseMemObject(static_cast<cl_mem>(backing));
}

/* An image over a buffer the way a vendor driver makes it: the image holds a
 * reference of its buffer. Here the image has storage of its own. */
cl_mem ImageOverBuffer(cl_context c, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* desc,
                       void* host, cl_int* err)
{
  // The arguments are recorded before anything is altered, so the tests see exactly what the code
  // under test passed in.
  ++g_image.calls;
  g_image.flags = flags;
  g_image.format = *format;
  g_image.desc = *desc;
  g_image.hostPtr = host;
  // Works on copies, because the real call must not receive the buffer and the caller's structures
  // are const. Clearing the buffer field makes it an ordinary image, which PoCL can create.
  cl_image_desc own = *desc;
  own.buffer = nullptr;
  cl_image_format fmt = *format;
  fmt.image_channel_data_type = CL_FLOAT;  // storage only
  cl_mem image = clCreateImage(c, CL_MEM_READ_ONLY, &fmt, &own, nullptr, err);
  // The reference is taken only once the image exists, so a failed creation leaves the buffer's
  // count unchanged. Each retain is paired with a callback that releases it when the image goes
  // away.
  if (image != nullptr && desc->buffer != nullptr) {
    clRetainMemObject(desc->buffer);
    clSetMemObjectDestructorCallback(image, ReleaseBacking, desc->buffer);
  }
  return image;
}

// Besides a fresh context, each test starts with an empty g_image, because that record is global
// and would otherwise carry calls over from an earlier test.
class OpenCLImageTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(ClEnv::Get().ok) << "no OpenCL device";
    ClEnv::Get().Fill(ctx);
    g_image = ImageCall();
  }
  // Goes straight to the implementation, so a test sees its return code without the public
  // halide_device_malloc in between.
  int Malloc(HalideBufferDesc* b) { return halide_opencl_image_device_interface()->impl->device_malloc(&ctx, b); }
  Halide::Runtime::UserContext ctx;
  HalideLog log;
  ClApiGuard guard;
  const HalideDeviceInterface* iface = halide_opencl_image_device_interface();
};

TEST_F(OpenCLImageTest, TableSharesTheBufferInterfaceFunctions)
{
  const HalideDeviceInterface* buffers = halide_opencl_device_interface();
  // The two tables must be distinct objects even though they share functions, since a buffer's
  // kind is told by the address of its interface.
  ASSERT_NE(iface, buffers);
  EXPECT_EQ(iface->device_malloc, buffers->device_malloc);
  EXPECT_EQ(iface->detach_native, buffers->detach_native);
  EXPECT_EQ(iface->impl->device_sync, buffers->impl->device_sync);
  EXPECT_EQ(iface->impl->device_release, buffers->impl->device_release);
  EXPECT_EQ(iface->impl->detach_native, buffers->impl->detach_native);
  TestBuffer b(kHalideTypeHalf, {4});
  EXPECT_EQ(iface->impl->copy_to_host(&ctx, b.get()), 0);
  EXPECT_EQ(iface->impl->copy_to_device(&ctx, b.get()), 0);
  EXPECT_EQ(iface->impl->buffer_copy(&ctx, b.get(), iface, b.get()), -1);
}

// One row of the refusal table. The tweak runs after the buffer and context are set up, so it can
// override either. A "%p" in the message stands for the buffer's address, which is known only at
// run time.
struct Refusal {
  const char* label;
  uint32_t type;
  std::vector<int> extents;
  std::function<void(TestBuffer&, Halide::Runtime::UserContext&)> tweak;
  int code;
  std::string message;
};

TEST_F(OpenCLImageTest, RefusalsLeaveTheBufferUntouched)
{
  // A callable that does nothing, needed because calling an empty std::function throws.
  const auto none = [](TestBuffer&, Halide::Runtime::UserContext&) {};
  // Type codes hold the kind in the low byte, the bits in the next and the lanes above: 0x31002 is
  // a 16-bit float with 3 lanes, and a width of 16 does not divide by 3. Dense strides for {8, 8,
  // 2} are 1, 8 and 64, so 65 leaves a gap. Sizes in the alignment messages are those of the whole
  // buffer: {4, 8} halves take 64 bytes, less than 128, while {8, 8} take 128, which passes that
  // check but falls short of 1024.
  const Refusal cases[] = {
      {"size 0", kHalideTypeHalf, {0, 4}, none, -1, "halide buffer %p: size is 0"},
      {"negative stride", kHalideTypeHalf, {64, 16}, [](TestBuffer& b, auto&) { b.dims[1].stride = -64; }, -1,
       "halide buffer %p: dim 1 stride < 0"},
      {"64-bit float", 0x14002u, {64, 16}, none, -16, "Unhandled datatype for opencl texture object\n"},
      {"1-bit", 0x10101u, {64, 16}, none, -16, "Unhandled datatype for opencl texture object\n"},
      {"lanes", 0x31002u, {16, 16}, [](TestBuffer& b, auto&) { b.dims[0].roi_extent = 16; }, -16,
       "    can't vectorize by 3, unsupported width = 16 (0 16)\n"},
      {"not dense 0", kHalideTypeHalf, {64, 16}, [](TestBuffer& b, auto&) { b.dims[0].stride = 2; }, -16,
       "image buffer must be dense on inner dimension\n"},
      {"not dense 1", kHalideTypeHalf, {64, 16}, [](TestBuffer& b, auto&) { b.dims[1].stride = 128; }, -16,
       "image buffer must be dense on inner dimension\n"},
      {"not dense 2", kHalideTypeHalf, {8, 8, 2}, [](TestBuffer& b, auto&) { b.dims[2].stride = 65; }, -16,
       "image buffer must be dense on inner dimension\n"},
      {"1d too long", kHalideTypeHalf, {512}, [](TestBuffer&, auto& c) { c.image1d_max_size = 256; }, -16,
       "unsupported image 1d size: max: {256}, required: {512}\n"},
      {"2d below minimum", kHalideTypeHalf, {4, 8}, none, -16,
       "unsupported image 2d size: CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE: 128, size: 64\n"},
      {"2d base alignment", kHalideTypeHalf, {8, 8}, none, -16,
       "unsupported image 2d size: CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT: 1024, size: 128\n"},
      {"2d given alignments", kHalideTypeHalf, {64, 16},
       [](TestBuffer&, auto& c) {
         // Raises the requirement to 4096, so the 2048 bytes that would meet the 128 and 1024 of
         // the rows above are now too few.
         c.min_data_type_align_size = 4096;
       },
       -16, "unsupported image 2d size: CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE: 4096, size: 2048\n"},
      {"2d too wide", kHalideTypeHalf, {64, 16},
       [](TestBuffer&, auto& c) {
         // The width of 64 exceeds 32 while the height of 16 fits within 100, so the width alone
         // causes this refusal.
         c.image2d_max_width = 32;
         c.image2d_max_height = 100;
       },
       -16, "unsupported image 2d size: max: {32, 100}, required: {64, 16}\n"},
      {"2d too high", kHalideTypeHalf, {64, 16}, [](TestBuffer&, auto& c) { c.image2d_max_height = 8; }, -16,
       "unsupported image 2d size: max: {0, 8}, required: {64, 16}\n"},
      {"3d dense", kHalideTypeHalf, {64, 16, 2}, none, -16, "not supported to create 3D image from buffer\n"},
      {"0 dims", kHalideTypeHalf, {}, none, -16, "image buffer must have 1-3 dimensions\n"},
      {"4 dims", kHalideTypeHalf, {4, 4, 4, 4}, none, -16, "image buffer must have 1-3 dimensions\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    // A new context for each row keeps one row's limits from reaching the next.
    Halide::Runtime::UserContext local;
    ClEnv::Get().Fill(local);
    TestBuffer b(c.type, c.extents);
    c.tweak(b, local);
    log.Clear();
    g_image = ImageCall();
    // With a working image function installed, a call count of 0 proves that the refusal came
    // before any attempt to create an image.
    HalideCl().CreateImage = ImageOverBuffer;
    EXPECT_EQ(iface->impl->device_malloc(&local, b.get()), c.code);
    // Only messages with a "%p" go through Fmt. The others are compared as written.
    const std::string message = c.message.find("%p") != std::string::npos ? Fmt(c.message.c_str(), (void*)b.get())
                                                                          : c.message;
    EXPECT_TRUE(log.HasError(message)) << log.Dump();
    EXPECT_EQ(b.buf.device, 0u);
    EXPECT_EQ(b.buf.device_interface, nullptr);
    EXPECT_EQ(g_image.calls, 0);
  }
}

TEST_F(OpenCLImageTest, NullContextIsRefused)
{
  TestBuffer b(kHalideTypeHalf, {64, 16});
  EXPECT_EQ(iface->impl->device_malloc(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_free(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_and_host_malloc(nullptr, b.get()), -1);
  EXPECT_EQ(iface->impl->device_and_host_free(nullptr, b.get()), -1);
  EXPECT_TRUE(log.HasError("user context is null"));
  // The refused combined allocation must not leave host memory behind in the buffer.
  EXPECT_EQ(b.buf.host, nullptr);
}

TEST_F(OpenCLImageTest, PoclRefusesAnImageOverABuffer)
{
  TestBuffer b(kHalideTypeHalf, {64, 16});
  const int ret = Malloc(b.get());
  // Success here means the OpenCL in use supports what this test expects to fail, so there is no
  // refusal to check.
  if (ret == 0) {
    GTEST_SKIP() << "this OpenCL makes images over buffers";
  }
  EXPECT_LT(ret, 0);
  bool logged = false;
  // Compares just the start of each text, since the error name after the prefix depends on the
  // OpenCL implementation.
  for (const std::string& t : log.Texts()) {
    logged = logged || t.rfind("clCreateImage failed: ", 0) == 0;
  }
  EXPECT_TRUE(logged) << log.Dump();
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(b.buf.device_interface, nullptr);
}

TEST_F(OpenCLImageTest, ImageOverANewBuffer)
{
  HalideCl().CreateImage = ImageOverBuffer;
  TestBuffer b(kHalideTypeHalf, {64, 16});
  // One call makes a buffer, builds the image over it and lets go of its own reference to the
  // buffer. That is why the count checked below is 1: the reference ImageOverBuffer took is the
  // one left.
  ASSERT_EQ(halide_device_malloc(&ctx, b.get(), iface), 0) << log.Dump();
  EXPECT_EQ(g_image.calls, 1);
  EXPECT_EQ(g_image.flags, static_cast<cl_mem_flags>(CL_MEM_READ_ONLY));
  EXPECT_EQ(g_image.format.image_channel_order, static_cast<cl_channel_order>(CL_R));
  EXPECT_EQ(g_image.format.image_channel_data_type, static_cast<cl_channel_type>(CL_HALF_FLOAT));
  EXPECT_EQ(g_image.desc.image_type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE2D));
  EXPECT_EQ(g_image.desc.image_width, 64u);
  EXPECT_EQ(g_image.desc.image_height, 16u);
  EXPECT_EQ(g_image.desc.image_depth, 1u);
  EXPECT_EQ(g_image.desc.image_array_size, 1u);
  EXPECT_EQ(g_image.desc.image_row_pitch, 0u);
  ASSERT_NE(g_image.desc.buffer, nullptr);
  EXPECT_EQ(g_image.hostPtr, nullptr);
  // The temporary buffer is held by the image only.
  EXPECT_EQ(ClEnv::RefCount(g_image.desc.buffer), 1u);
  size_t bytes = 0;
  clGetMemObjectInfo(g_image.desc.buffer, CL_MEM_SIZE, sizeof(bytes), &bytes, nullptr);
  // 64 * 16 halves of 2 bytes each.
  EXPECT_EQ(bytes, 2048u);
  EXPECT_EQ(b.buf.device_interface, iface);
  auto* handle = reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device));
  cl_mem image = static_cast<cl_mem>(handle->mem);
  // Asks OpenCL for the type of the stored object, which shows that the handle now holds the image
  // and not the buffer under it.
  cl_mem_object_type type = 0;
  clGetMemObjectInfo(image, CL_MEM_TYPE, sizeof(type), &type, nullptr);
  EXPECT_EQ(type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE2D));
  EXPECT_TRUE(log.HasDebug(Fmt("      format=( %d, %d )\n", CL_HALF_FLOAT, CL_R))) << log.Dump();
  EXPECT_TRUE(log.HasDebug("    use memory pool"));

  // Already an image: returned unchanged.
  log.Clear();
  // The copy finds an image already in the handle, so the number of creation calls stays at 1.
  EXPECT_EQ(halide_copy_to_device(&ctx, b.get(), iface), 0);
  EXPECT_EQ(g_image.calls, 1);
  EXPECT_TRUE(log.HasDebug(Fmt("    skip clCreateImage, %p already image\n", (void*)image))) << log.Dump();

  // Detaching an image buffer is refused.
  EXPECT_EQ(halide_device_detach_native(&ctx, b.get()), -1);
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);
}

// Begins with a buffer wrapped through the buffer interface and then copies through the image
// interface, which turns it into an image in place. The count of mem is 1 for the owner, 2 after
// the wrap and still 2 after the change, because the image gains a reference and the wrap loses
// its own. Freeing destroys the image, whose callback brings the count back to 1.
TEST_F(OpenCLImageTest, ImageOverAWrappedBufferKeepsTheOwnersReference)
{
  HalideCl().CreateImage = ImageOverBuffer;
  cl_int err = CL_SUCCESS;
  cl_mem mem = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE, 4096, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  TestBuffer b(0x41002u, {16, 64});  // half, 4 lanes
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem), halide_opencl_device_interface()),
            0);
  EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  ASSERT_EQ(halide_copy_to_device(&ctx, b.get(), iface), 0) << log.Dump();
  EXPECT_EQ(g_image.desc.buffer, mem);
  EXPECT_EQ(g_image.format.image_channel_order, static_cast<cl_channel_order>(CL_RGBA));
  // The 4 lanes become the four channels of one RGBA pixel, so an extent of 16 gives 16 / 4 = 4
  // pixels.
  EXPECT_EQ(g_image.desc.image_width, 4u);
  EXPECT_EQ(b.buf.device_interface, iface);
  // The wrap's reference went to the image; the owner's stays.
  EXPECT_EQ(ClEnv::RefCount(mem), 2u);
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  clReleaseMemObject(mem);
}

TEST_F(OpenCLImageTest, OneDimensionalImage)
{
  HalideCl().CreateImage = ImageOverBuffer;
  TestBuffer b(kHalideTypeFloat, {256});
  // Set equal to the width to show that the limit is inclusive: 256 pixels pass here, while 512
  // against the same limit are refused in the table above.
  ctx.image1d_max_size = 256;
  ASSERT_EQ(Malloc(b.get()), 0) << log.Dump();
  EXPECT_EQ(g_image.desc.image_type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE1D));
  EXPECT_EQ(g_image.desc.image_width, 256u);
  // A 1-D image is still described with a height of 1, not 0.
  EXPECT_EQ(g_image.desc.image_height, 1u);
  EXPECT_EQ(g_image.format.image_channel_data_type, static_cast<cl_channel_type>(CL_FLOAT));
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
}

cl_mem FailCreateImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*, cl_int* err)
{
  *err = CL_INVALID_IMAGE_FORMAT_DESCRIPTOR;
  return nullptr;
}

TEST_F(OpenCLImageTest, FailedImageCreationReleasesItsNewBuffer)
{
  HalideCl().CreateImage = FailCreateImage;
  TestBuffer b(kHalideTypeHalf, {64, 16});
  // The OpenCL code comes back unchanged through impl, and the buffer must be left without a
  // device.
  EXPECT_EQ(Malloc(b.get()), CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
  EXPECT_TRUE(log.HasError("clCreateImage failed: Invalid image format descriptor, image = (nil)\n")) << log.Dump();
  EXPECT_EQ(b.buf.device, 0u);
}

TEST_F(OpenCLImageTest, HandleWithoutMemoryObject)
{
  TestBuffer b(kHalideTypeHalf, {64, 16});
  // Zeroed memory gives a handle with offset 0 and a null mem. The test owns this handle and frees
  // it at the end, which relies on the refused call leaving it in place.
  auto* handle = static_cast<OpenCLDeviceHandle*>(calloc(1, sizeof(OpenCLDeviceHandle)));
  b.buf.device = reinterpret_cast<uintptr_t>(handle);
  b.buf.device_interface = halide_opencl_device_interface();
  ctx.use_svm = true;  // skips the size query
  EXPECT_EQ(Malloc(b.get()), 0);
  ctx.use_svm = false;
  // Stands in for the object query, since there is no real object to ask. It reports 4096 bytes,
  // more than the 2048 needed, so the size validation passes, and a buffer type, so the handle
  // does not count as an image already. The code then gets as far as the missing memory object.
  cl_int (*info)(cl_mem, cl_mem_info, size_t, void*, size_t*) = [](cl_mem, cl_mem_info p, size_t, void* v, size_t*) {
    // The result is written with the type that belongs to the query, as the two outputs differ in
    // size.
    if (p == CL_MEM_SIZE) {
      *static_cast<size_t*>(v) = 4096;
    } else {
      *static_cast<cl_mem_object_type*>(v) = CL_MEM_OBJECT_BUFFER;
    }
    return CL_SUCCESS;
  };
  HalideCl().GetMemObjectInfo = info;
  EXPECT_EQ(Malloc(b.get()), -30);
  EXPECT_TRUE(log.HasError("wrong buf->device handle!!!"));
  EXPECT_EQ(b.buf.device, reinterpret_cast<uintptr_t>(handle));
  free(handle);
}

TEST_F(OpenCLImageTest, CropSliceAndWrap)
{
  TestBuffer a(kHalideTypeHalf, {64, 16});
  TestBuffer same(kHalideTypeHalf, {64, 16});
  TestBuffer other(kHalideTypeHalf, {32, 16});
  // A crop to the same shape is accepted and logs nothing, whereas narrowing the width from 64 to
  // 32 is refused with -40.
  EXPECT_EQ(iface->impl->device_crop(&ctx, a.get(), same.get()), 0);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(iface->impl->device_crop(&ctx, a.get(), other.get()), -40);
  EXPECT_TRUE(log.HasError("crop not supported on opencl image objects\n"));
  // Crop and release of a crop log the same text, so the log is emptied to make sure the next
  // match comes from the release.
  log.Clear();
  EXPECT_EQ(iface->impl->device_release_crop(&ctx, a.get()), -40);
  EXPECT_TRUE(log.HasError("crop not supported on opencl image objects\n"));
  EXPECT_EQ(iface->impl->device_slice(&ctx, a.get(), 1, 0, other.get()), -40);
  EXPECT_TRUE(log.HasError("slice not supported on opencl image objects\n"));
  // The value is a made-up handle, which is enough because the wrap is expected to be refused.
  EXPECT_EQ(halide_device_wrap_native(&ctx, a.get(), 0x1234, iface), -16);
  EXPECT_TRUE(log.HasError("halide_opencl_image_wrap_cl_mem not implemented"));
}

}  // namespace

// The success path through the tests' forwarding OpenCL library, whose
// clCreateImage makes 2-D images over buffers that have host memory.
#include <dlfcn.h>

namespace {

/* Loaded once and kept: its recording state lives as long as the process. */
class ForwardingLibrary {
public:
  // RTLD_LOCAL keeps the library's OpenCL symbols from being used to resolve those of other
  // libraries, so its functions are reached through Get alone. RTLD_NOW makes unresolved symbols
  // fail here and not at a later call.
  ForwardingLibrary() : handle_(dlopen(CLFORWARD_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  // Returns null both when the library did not load and when the name is missing, so a result must
  // be checked before it is called. The caller has to supply the right function type, as the cast
  // cannot verify it.
  template <class F> F Get(const char* name) const
  {
    return handle_ != nullptr ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
  }
  bool ok() const { return handle_ != nullptr; }

private:
  void* handle_;
};

TEST_F(OpenCLImageTest, ImageOverAWrappedHostBufferThroughTheForwardingLibrary)
{
  // Constructed on first use and never closed, so function pointers taken from it remain valid for
  // the rest of the process.
  static ForwardingLibrary fwd;
  ASSERT_TRUE(fwd.ok()) << dlerror();
  auto reset = fwd.Get<void (*)()>("qxfwd_reset");
  auto count = fwd.Get<int (*)(const char*)>("qxfwd_count");
  auto last = fwd.Get<const char* (*)(const char*)>("qxfwd_last");
  auto createImage = fwd.Get<decltype(&clCreateImage)>("clCreateImage");
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(createImage, nullptr);
  // Clears the recorded calls, so the count of exactly 1 checked below belongs to this test.
  reset();
  HalideCl().CreateImage = createImage;

  const int w = 64;
  const int h = 16;
  // aligned_alloc expects a size that is a multiple of the alignment, so a full 4096 bytes are
  // taken although the pixels fill just 2048.
  void* host = aligned_alloc(4096, 4096);
  ASSERT_NE(host, nullptr);
  auto* px = static_cast<half*>(host);
  for (int i = 0; i < w * h; ++i) {
    // Gives multiples of 0.125 from 0 to 12, which a half stores exactly. Since 97 is not a
    // multiple of the width, neighbouring rows differ: row 0 starts at 0, row 1 at 64 / 8 = 8 and
    // row 2 at 31 / 8 = 3.875. A wrong row pitch would therefore show up in the comparison.
    px[i] = static_cast<half>(i % 97) / static_cast<half>(8);
  }
  cl_int err = CL_SUCCESS;
  cl_mem mem = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, w * h * 2, host, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  TestBuffer b(kHalideTypeHalf, {w, h});
  ASSERT_EQ(halide_device_wrap_native(&ctx, b.get(), reinterpret_cast<uint64_t>(mem), halide_opencl_device_interface()),
            0);
  ASSERT_EQ(halide_copy_to_device(&ctx, b.get(), iface), 0) << log.Dump();
  EXPECT_EQ(count("clCreateImage"), 1);
  // The recorded hex values are the OpenCL constants CL_MEM_READ_ONLY, CL_R, CL_HALF_FLOAT and
  // CL_MEM_OBJECT_IMAGE2D.
  EXPECT_STREQ(last("clCreateImage"), "flags=0x4 order=0x10b0 dtype=0x10dd type=0x10f1 w=64 h=16 pitch=0 array=1 buffer=1");
  EXPECT_EQ(b.buf.device_interface, iface);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);  // the wrap's reference went with the replaced handle

  // The image reads the buffer's pixels.
  cl_mem image = static_cast<cl_mem>(reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(b.buf.device))->mem);
  std::vector<half> back(w * h);
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {static_cast<size_t>(w), static_cast<size_t>(h), 1};
  // The blocking read fills back before the call returns, so it can be compared at once. A 2-D
  // image is read with a depth of 1 in the region.
  ASSERT_EQ(clEnqueueReadImage(ctx.cl_queue, image, CL_TRUE, origin, region, 0, 0, back.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(std::memcmp(back.data(), host, w * h * 2), 0);

  // The image goes first, then the buffer it reads from, and the host memory last, because mem was
  // created with CL_MEM_USE_HOST_PTR and uses that memory until it is released.
  EXPECT_EQ(halide_device_free(&ctx, b.get()), 0);
  EXPECT_EQ(b.buf.device, 0u);
  EXPECT_EQ(ClEnv::RefCount(mem), 1u);
  clReleaseMemObject(mem);
  HalideClApiReset();
  free(host);
}

}  // namespace
