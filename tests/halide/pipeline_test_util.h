#ifndef QUILEX_TESTS_HALIDE_PIPELINE_TEST_UTIL_H
#define QUILEX_TESTS_HALIDE_PIPELINE_TEST_UTIL_H
/* Shared helpers of the GPU pipeline tests: the process-wide OpenCL instance
 * brought up from the sysroot with a user context built from it (as the
 * shot set-up builds it), buffer records over OpenCL buffers, a record of
 * every kernel launch and half-float comparisons. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "halide/cl_api.h"
#include "halide_test_util.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/pipelines.h"
#include "quilex/halide/runtime.h"
#include "quilex/runtime/memory.h"
#include "support/opencl_fixture.h"

namespace pipeline_test {

/* One launch as the pipeline handed it to OpenCL. */
struct LaunchRecord {
  std::string name;
  size_t global[3] = {0, 0, 0};
  size_t local[3] = {0, 0, 0};
  std::vector<size_t> argSizes;  // every clSetKernelArg, the local-memory one last
  std::vector<uint64_t> argValues;  // the bytes of each scalar (0 for the others)
  bool enqueued = false;
};

inline std::vector<LaunchRecord>& Launches()
{
  static std::vector<LaunchRecord> v;
  return v;
}

inline cl_kernel RecordCreateKernel(cl_program p, const char* name, cl_int* err)
{
  LaunchRecord r;
  r.name = name;
  Launches().push_back(r);
  return clCreateKernel(p, name, err);
}
inline cl_int RecordSetArg(cl_kernel k, cl_uint i, size_t size, const void* value)
{
  if (!Launches().empty()) {
    Launches().back().argSizes.push_back(size);
    uint64_t v = 0;
    if (value != nullptr && size <= sizeof(v)) {
      std::memcpy(&v, value, size);
    }
    Launches().back().argValues.push_back(v);
  }
  return clSetKernelArg(k, i, size, value);
}
inline cl_int RecordEnqueue(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* offset, const size_t* global,
                            const size_t* local, cl_uint n, const cl_event* wait, cl_event* ev)
{
  if (!Launches().empty()) {
    LaunchRecord& r = Launches().back();
    for (int d = 0; d < 3; ++d) {
      r.global[d] = global[d];
      r.local[d] = local[d];
    }
    r.enqueued = true;
  }
  return clEnqueueNDRangeKernel(q, k, dims, offset, global, local, n, wait, ev);
}

/* While one lives, every buffer the layer allocates on the device is a
 * sub-buffer 4 KiB into a larger buffer filled with a marker byte, and
 * Intact() tells whether the marker bytes around each are still there. */
class MarkedDeviceAllocations {
public:
  static constexpr size_t kMargin = 4096;
  static constexpr uint8_t kMarker = 0xa5;

  explicit MarkedDeviceAllocations(cl_command_queue queue)
  {
    Queue() = queue;
    Parents().clear();
    HalideCl().CreateBuffer = Create;
  }
  ~MarkedDeviceAllocations()
  {
    HalideCl().CreateBuffer = &::clCreateBuffer;
    for (const Parent& p : Parents()) {
      clReleaseMemObject(p.mem);
    }
    Parents().clear();
  }
  MarkedDeviceAllocations(const MarkedDeviceAllocations&) = delete;
  MarkedDeviceAllocations& operator=(const MarkedDeviceAllocations&) = delete;

  size_t Count() const { return Parents().size(); }
  /* How far before and after each sub-buffer bytes changed ("" when none). */
  std::string Intact() const
  {
    std::string damage;
    clFinish(Queue());
    for (size_t k = 0; k < Parents().size(); ++k) {
      const Parent& p = Parents()[k];
      std::vector<uint8_t> bytes(p.size + 2 * kMargin);
      clEnqueueReadBuffer(Queue(), p.mem, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr);
      long before = 0;
      long after = 0;
      for (size_t i = 0; i < kMargin; ++i) {
        before = (before == 0 && bytes[i] != kMarker) ? static_cast<long>(kMargin - i) : before;
        after = bytes[kMargin + p.size + i] != kMarker ? static_cast<long>(i + 1) : after;
      }
      if (before != 0 || after != 0) {
        damage += "allocation " + std::to_string(k) + " of " + std::to_string(p.size) + " bytes: " +
                  std::to_string(before) + " bytes before, " + std::to_string(after) + " bytes after; ";
      }
    }
    return damage;
  }

private:
  struct Parent {
    cl_mem mem;
    size_t size;
  };
  static std::vector<Parent>& Parents()
  {
    static std::vector<Parent> parents;
    return parents;
  }
  static cl_command_queue& Queue()
  {
    static cl_command_queue queue;
    return queue;
  }
  static cl_mem Create(cl_context context, cl_mem_flags flags, size_t size, void* host, cl_int* err)
  {
    if (host != nullptr) {
      return clCreateBuffer(context, flags, size, host, err);
    }
    std::vector<uint8_t> marked(size + 2 * kMargin, kMarker);
    cl_mem parent = clCreateBuffer(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, marked.size(), marked.data(), err);
    if (parent == nullptr) {
      return nullptr;
    }
    Parents().push_back(Parent{parent, size});
    const cl_buffer_region region = {kMargin, size};
    return clCreateSubBuffer(parent, flags, CL_BUFFER_CREATE_TYPE_REGION, &region, err);
  }
};

/* Half bits as an ordered integer, so that neighbouring values differ by 1. */
inline int OrderedHalf(half h)
{
  uint16_t b = 0;
  std::memcpy(&b, &h, 2);
  return (b & 0x8000) != 0 ? -static_cast<int>(b & 0x7fff) : static_cast<int>(b);
}
inline int HalfUlps(half a, half b)
{
  const int d = OrderedHalf(a) - OrderedHalf(b);
  return d < 0 ? -d : d;
}
inline uint16_t HalfBits(half h)
{
  uint16_t b = 0;
  std::memcpy(&b, &h, 2);
  return b;
}
inline half HalfFromBits(uint16_t b)
{
  half h;
  std::memcpy(&h, &b, 2);
  return h;
}
/* A half value as float; NaN reads as 0 (the kernels' rule). */
inline float Load(half h)
{
  const uint16_t b = HalfBits(h);
  return (b & 0x7fff) > 0x7c00 ? 0.0f : static_cast<float>(h);
}

/* A buffer record of half values with explicit extents and strides (and
 * optional minimums) over its own host data; Attach gives it an OpenCL
 * buffer holding that data through the buffer interface's wrap operation. */
class DevBuf {
public:
  DevBuf(std::vector<int> extents, std::vector<int> strides = {}, std::vector<int> mins = {})
  {
    dims_.resize(extents.size());
    int dense = 1;
    int64_t hi = 0;
    for (size_t d = 0; d < extents.size(); ++d) {
      const int stride = strides.empty() ? dense : strides[d];
      const int mn = mins.empty() ? 0 : mins[d];
      dims_[d] = HalideDimDesc{mn, extents[d], stride, mn, extents[d], 0};
      dense *= extents[d];
      if (extents[d] > 0) {
        hi += static_cast<int64_t>(extents[d] - 1) * stride;
      }
    }
    data.assign(static_cast<size_t>(hi + 1), static_cast<half>(0.0f));
    buf.type = HalideTypeDesc{2, 16, 1};
    buf.dimensions = static_cast<int32_t>(dims_.size());
    buf.dim = dims_.empty() ? nullptr : dims_.data();
    buf.host = reinterpret_cast<uint8_t*>(data.data());
  }
  ~DevBuf() { Detach(); }
  DevBuf(const DevBuf&) = delete;
  DevBuf& operator=(const DevBuf&) = delete;

  HalideBufferDesc* get() { return &buf; }
  HalideDimDesc& dim(int d) { return dims_[d]; }

  /* Element at the given coordinates (mins subtracted). */
  size_t Offset(std::initializer_list<int> coords) const
  {
    size_t off = 0;
    int d = 0;
    for (int c : coords) {
      off += static_cast<size_t>((c - dims_[d].min) * dims_[d].stride);
      ++d;
    }
    return off;
  }
  half& at(std::initializer_list<int> coords) { return data[Offset(coords)]; }

  /* Copies the host data into a new OpenCL buffer and wraps it. */
  void Attach(Halide::Runtime::UserContext& ctx)
  {
    cl_int err = CL_SUCCESS;
    mem_ = clCreateBuffer(ctx.cl_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, data.size() * sizeof(half),
                          data.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ctx_ = &ctx;
    ASSERT_EQ(halide_device_wrap_native(&ctx, &buf, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mem_)),
                                        halide_opencl_device_interface()),
              0);
  }
  /* Waits for the queue and reads the OpenCL buffer back into the host data. */
  void Read()
  {
    ASSERT_NE(mem_, nullptr);
    ASSERT_EQ(clFinish(ctx_->cl_queue), CL_SUCCESS);
    ASSERT_EQ(clEnqueueReadBuffer(ctx_->cl_queue, mem_, CL_TRUE, 0, data.size() * sizeof(half), data.data(), 0,
                                  nullptr, nullptr),
              CL_SUCCESS);
  }
  /* Drops the device side: a wrapped buffer is detached and released; memory
   * a pipeline allocated itself is freed. */
  void Detach()
  {
    if (ctx_ == nullptr && buf.device == 0) {
      return;
    }
    if (buf.device != 0 && buf.device_interface != nullptr) {
      if (mem_ != nullptr) {
        (void)halide_device_detach_native(ctx_, &buf);
      } else {
        (void)halide_device_free(ctx_, &buf);
      }
    }
    if (mem_ != nullptr) {
      clReleaseMemObject(mem_);
      mem_ = nullptr;
    }
    ctx_ = nullptr;
  }
  /* Remembers the context of a pipeline-allocated device buffer. */
  void Own(Halide::Runtime::UserContext& ctx) { ctx_ = &ctx; }

  std::vector<half> data;
  HalideBufferDesc buf{};

private:
  std::vector<HalideDimDesc> dims_;
  cl_mem mem_ = nullptr;
  Halide::Runtime::UserContext* ctx_ = nullptr;
};

/* The OpenCL instance of the sysroot, a user context built from it and the
 * launch record. Fails when no OpenCL device can be brought up. */
class PipelineTest : public quilex::test::OpenCLTest {
protected:
  void SetUp() override
  {
    quilex::test::OpenCLTest::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    ctx.allocator = GetMemAllocator();
    // The word after the second pointer-sized member: 0, then 1, as two
    // 32-bit members.
    const uint32_t words[2] = {0, 1};
    std::memcpy(&ctx.reserved1, words, sizeof(words));
    ctx.cl_context = cl_->GetContext();
    ctx.cl_queue = cl_->GetQueueGPU();
    ctx.cl_program = cl_->GetProgram();
    ASSERT_NE(ctx.cl_program, nullptr);
    Launches().clear();
    HalideCl().CreateKernel = RecordCreateKernel;
    HalideCl().SetKernelArg = RecordSetArg;
    HalideCl().EnqueueNDRangeKernel = RecordEnqueue;
  }
  void TearDown() override
  {
    HalideClApiReset();
    quilex::test::OpenCLTest::TearDown();
  }

  /* The only launch of the run, checked by name, blocks and threads. */
  void ExpectLaunch(size_t i, const std::string& name, std::vector<size_t> blocks, std::vector<size_t> threads,
                    size_t args)
  {
    ASSERT_GT(Launches().size(), i);
    const LaunchRecord& r = Launches()[i];
    EXPECT_EQ(r.name, name);
    ASSERT_TRUE(r.enqueued) << name;
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(r.local[d], threads[d]) << name << " dimension " << d;
      EXPECT_EQ(r.global[d], blocks[d] * threads[d]) << name << " dimension " << d;
    }
    EXPECT_EQ(r.argSizes.size(), args + 1) << name << ": kernel arguments plus the local-memory one";
  }

  Halide::Runtime::UserContext ctx;
  halide_test::HalideLog log;
};

/* Deterministic pseudo-random values in [lo, hi], rounded to half. */
class Rng {
public:
  explicit Rng(uint32_t seed) : s_(seed) {}
  float Next(float lo, float hi)
  {
    s_ = s_ * 1664525u + 1013904223u;
    const float u = static_cast<float>(s_ >> 8) / 16777216.0f;
    return static_cast<float>(static_cast<half>(lo + (hi - lo) * u));
  }

private:
  uint32_t s_;
};

}  // namespace pipeline_test

#endif
