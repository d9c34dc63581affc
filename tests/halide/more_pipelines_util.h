#ifndef QUILEX_TESTS_HALIDE_MORE_PIPELINES_UTIL_H
#define QUILEX_TESTS_HALIDE_MORE_PIPELINES_UTIL_H
/* Shared helpers of the tests of pipelines_more.h: a PoCL context whose
 * program is built from kernels/halide_pipelines_more.cl, buffer records
 * over host bytes with wrapped OpenCL memory, a recorder of every kernel
 * launch (entry name, global and local sizes, argument count) that can make
 * launches fail, and half-float helpers. */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "halide/cl_api.h"
#include "halide_test_util.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/pipelines_more.h"
#include "quilex/halide/runtime.h"

namespace more_test {

/* The PoCL device with the program of the further pipelines. */
class Env {
public:
  static Env& Get()
  {
    static Env env;
    return env;
  }
  bool ok = false;
  std::string error;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;

private:
  Env()
  {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_uint n = 0;
    if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0) {
      error = "no OpenCL platform";
      return;
    }
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &n) != CL_SUCCESS || n == 0) {
      error = "no OpenCL device";
      return;
    }
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
      error = "clCreateContext failed";
      return;
    }
    queue = clCreateCommandQueueWithProperties(context, device, nullptr, &err);
    if (err != CL_SUCCESS) {
      error = "clCreateCommandQueueWithProperties failed";
      return;
    }
    const char* srcDir = std::getenv("QUILEX_SOURCE_DIR");
    std::ifstream f(std::string(srcDir != nullptr ? srcDir : ".") + "/kernels/halide_pipelines_more.cl");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string src = ss.str();
    const char* text = src.c_str();
    program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    if (err != CL_SUCCESS || src.empty()) {
      error = "the kernel source could not be read";
      return;
    }
    if (clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
      size_t len = 0;
      clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &len);
      std::string log(len, '\0');
      clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, len, &log[0], nullptr);
      error = "build failed: " + log;
      return;
    }
    ok = true;
  }
  ~Env()
  {
    if (program != nullptr) {
      clReleaseProgram(program);
    }
    if (queue != nullptr) {
      clReleaseCommandQueue(queue);
    }
    if (context != nullptr) {
      clReleaseContext(context);
    }
  }
};

/* One kernel argument as the launcher set it: its size and, for a scalar,
 * its value (sign-extended from its size; a half's bits; a buffer or the
 * local memory has none). */
struct ArgRecord {
  size_t size;
  int64_t value;
  bool hasValue;
};

/* One recorded launch. */
struct LaunchRecord {
  std::string name;
  size_t global[3];
  size_t local[3];
  cl_uint args;
  std::vector<ArgRecord> set;
};

inline std::vector<ArgRecord>& PendingArgs()
{
  static std::vector<ArgRecord> v;
  return v;
}
inline decltype(&::clSetKernelArg)& RealSetArg()
{
  static decltype(&::clSetKernelArg) f = nullptr;
  return f;
}
inline cl_int RecordingSetArg(cl_kernel k, cl_uint index, size_t size, const void* value)
{
  ArgRecord a{size, 0, false};
  if (value != nullptr && size != sizeof(cl_mem)) {
    a.hasValue = true;
    if (size == 4) {
      int32_t v = 0;
      std::memcpy(&v, value, 4);
      a.value = v;
    } else if (size == 2) {
      uint16_t v = 0;
      std::memcpy(&v, value, 2);
      a.value = v;
    } else if (size == 1) {
      uint8_t v = 0;
      std::memcpy(&v, value, 1);
      a.value = v;
    }
  }
  if (PendingArgs().size() <= index) {
    PendingArgs().resize(index + 1, ArgRecord{0, 0, false});
  }
  PendingArgs()[index] = a;
  return RealSetArg()(k, index, size, value);
}

inline std::vector<LaunchRecord>& Launches()
{
  static std::vector<LaunchRecord> v;
  return v;
}
/* Launches still to pass before the next one fails (-1: none fails). */
inline int& FailAfter()
{
  static int n = -1;
  return n;
}
inline decltype(&::clEnqueueNDRangeKernel)& RealEnqueue()
{
  static decltype(&::clEnqueueNDRangeKernel) f = nullptr;
  return f;
}

inline cl_int RecordingEnqueue(cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* offset,
                               const size_t* global, const size_t* local, cl_uint nEvents, const cl_event* waitList,
                               cl_event* event)
{
  LaunchRecord r{};
  char name[128] = {};
  clGetKernelInfo(k, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
  r.name = name;
  clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof(r.args), &r.args, nullptr);
  for (cl_uint i = 0; i < 3; ++i) {
    r.global[i] = i < dims ? global[i] : 1;
    r.local[i] = (local != nullptr && i < dims) ? local[i] : 0;
  }
  r.set = PendingArgs();
  PendingArgs().clear();
  Launches().push_back(r);
  if (FailAfter() == 0) {
    FailAfter() = -1;
    return CL_OUT_OF_RESOURCES;
  }
  if (FailAfter() > 0) {
    --FailAfter();
  }
  return RealEnqueue()(q, k, dims, offset, global, local, nEvents, waitList, event);
}

inline size_t ElemSize(uint32_t typeWord) { return ((typeWord >> 8) & 0xff) / 8; }

/* A buffer record over its own host bytes. Dense strides unless given. */
class Buf {
public:
  Buf(uint32_t typeWord, std::vector<int> extents, std::vector<int> strides = {}) : elem_(ElemSize(typeWord))
  {
    buf_.type.code = static_cast<uint8_t>(typeWord & 0xff);
    buf_.type.bits = static_cast<uint8_t>((typeWord >> 8) & 0xff);
    buf_.type.lanes = static_cast<uint16_t>(typeWord >> 16);
    int stride = 1;
    for (size_t d = 0; d < extents.size(); ++d) {
      const int s = d < strides.size() ? strides[d] : stride;
      dims_.push_back(HalideDimDesc{0, extents[d], s, 0, extents[d], 0});
      stride = s * extents[d];
    }
    buf_.dimensions = static_cast<int32_t>(dims_.size());
    buf_.dim = dims_.empty() ? nullptr : dims_.data();
    Resize();
  }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf()
  {
    if (buf_.device != 0) {
      if (wrapped_) {
        (void)halide_device_detach_native(ctx_, &buf_);
      } else {
        (void)halide_device_free(ctx_, &buf_);
      }
    }
    if (mem_ != nullptr) {
      clReleaseMemObject(mem_);
    }
  }

  HalideBufferDesc* get() { return &buf_; }
  HalideDimDesc& dim(int d) { return dims_[d]; }
  /* Recomputes the host size after dimension edits (span of all strides). */
  void Resize()
  {
    int64_t hi = 0;
    for (const HalideDimDesc& d : dims_) {
      if (d.extent > 0 && d.stride > 0) {
        hi += static_cast<int64_t>(d.extent - 1) * d.stride;
      }
    }
    bytes_.assign(static_cast<size_t>(hi + 1) * elem_ + 64, 0);
    buf_.host = bytes_.data();
  }
  void DropHost() { buf_.host = nullptr; }
  template <typename T> T* as() { return reinterpret_cast<T*>(bytes_.data()); }
  size_t Elements() const { return (bytes_.size() - 64) / elem_; }

  /* Gives the buffer device memory holding a copy of its bytes. */
  void Wrap(HalideUserContext* ctx)
  {
    ctx_ = ctx;
    cl_int err = CL_SUCCESS;
    mem_ = clCreateBuffer(Env::Get().context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes_.size(),
                          bytes_.data(), &err);
    ASSERT_EQ(err, CL_SUCCESS);
    ASSERT_EQ(halide_device_wrap_native(ctx, &buf_, reinterpret_cast<uint64_t>(mem_), halide_opencl_device_interface()),
              0);
    wrapped_ = true;
  }
  /* Device memory allocated by the pipeline is freed with this context. */
  void UseContext(HalideUserContext* ctx) { ctx_ = ctx; }
  /* Waits for the queue and reads the device memory back. */
  void Read()
  {
    ASSERT_NE(mem_, nullptr);
    ASSERT_EQ(clFinish(Env::Get().queue), CL_SUCCESS);
    ASSERT_EQ(clEnqueueReadBuffer(Env::Get().queue, mem_, CL_TRUE, 0, bytes_.size(), bytes_.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
  }
  bool Dirty() const { return (buf_.flags & kHalideDevDirty) != 0; }

private:
  size_t elem_;
  std::vector<uint8_t> bytes_;
  std::vector<HalideDimDesc> dims_;
  HalideBufferDesc buf_{};
  cl_mem mem_ = nullptr;
  bool wrapped_ = false;
  HalideUserContext* ctx_ = nullptr;
};

/* Fixture: the user context on the PoCL program, the launch recorder and the
 * Halide log capture. */
class MorePipelineTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    Env& env = Env::Get();
    ASSERT_TRUE(env.ok) << "OpenCL is required: " << env.error;
    ctx_.cl_context = env.context;
    ctx_.cl_queue = env.queue;
    ctx_.cl_program = env.program;
    RealEnqueue() = HalideCl().EnqueueNDRangeKernel;
    HalideCl().EnqueueNDRangeKernel = RecordingEnqueue;
    RealSetArg() = HalideCl().SetKernelArg;
    HalideCl().SetKernelArg = RecordingSetArg;
    Launches().clear();
    PendingArgs().clear();
    FailAfter() = -1;
  }
  void TearDown() override
  {
    HalideClApiReset();
    FailAfter() = -1;
  }

  /* Expects exactly the launches named with their sizes (global = blocks x
   * threads) and argument counts (pipeline arguments plus the local one). */
  void ExpectLaunch(size_t i, const char* name, std::vector<size_t> blocks, std::vector<size_t> threads,
                    cl_uint args)
  {
    ASSERT_GT(Launches().size(), i) << name;
    const LaunchRecord& r = Launches()[i];
    EXPECT_EQ(r.name, name);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(r.global[d], blocks[d] * threads[d]) << name << " dimension " << d;
      EXPECT_EQ(r.local[d], threads[d]) << name << " dimension " << d;
    }
    EXPECT_EQ(r.args, args) << name;
  }

  /* Expects launch i's argument list: kBuffer for a buffer, else a scalar of
   * that value (4 bytes unless the size list says otherwise), then the
   * local-memory argument. */
  static constexpr int64_t kBuffer = INT64_MIN;
  void ExpectArgs(size_t i, std::vector<int64_t> values, std::vector<size_t> sizes = {})
  {
    ASSERT_GT(Launches().size(), i);
    const std::vector<ArgRecord>& set = Launches()[i].set;
    ASSERT_EQ(set.size(), values.size() + 1) << Launches()[i].name;
    for (size_t n = 0; n < values.size(); ++n) {
      if (values[n] == kBuffer) {
        EXPECT_EQ(set[n].size, sizeof(cl_mem)) << Launches()[i].name << " argument " << n;
        EXPECT_FALSE(set[n].hasValue) << Launches()[i].name << " argument " << n;
        continue;
      }
      const size_t size = n < sizes.size() && sizes[n] != 0 ? sizes[n] : 4;
      EXPECT_EQ(set[n].size, size) << Launches()[i].name << " argument " << n;
      EXPECT_EQ(set[n].value, values[n]) << Launches()[i].name << " argument " << n;
    }
    EXPECT_FALSE(set.back().hasValue) << Launches()[i].name << ": the local-memory argument";
  }

  HalideUserContext ctx_;
  halide_test::HalideLog log_;
};

/* Deterministic half values in [lo, hi]. */
inline void FillHalf(half* p, size_t n, uint32_t seed, float lo = -0.25f, float hi = 1.25f)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<half>(dist(gen));
  }
}
template <typename T> void FillInt(T* p, size_t n, uint32_t seed, int lo, int hi)
{
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  for (size_t i = 0; i < n; ++i) {
    p[i] = static_cast<T>(dist(gen));
  }
}

inline uint16_t Bits(half h)
{
  uint16_t b = 0;
  std::memcpy(&b, &h, sizeof(b));
  return b;
}
inline half FromBits(uint16_t b)
{
  half h;
  std::memcpy(&h, &b, sizeof(b));
  return h;
}
/* A half read as the kernels read it: a NaN is 0. */
inline float Load(half h)
{
  const uint16_t b = Bits(h);
  if ((b & 0x7c00) == 0x7c00 && (b & 0x03ff) != 0) {
    return 0.0f;
  }
  return static_cast<float>(h);
}
/* Ordered integer of a half, for distances in units of the last place. */
inline int Ordered(half h)
{
  const int b = Bits(h);
  return (b & 0x8000) != 0 ? -(b & 0x7fff) : b;
}
/* At most one unit of the last place apart (for results of pow). */
inline bool NearHalf(half a, half b) { return std::abs(Ordered(a) - Ordered(b)) <= 1; }

/* The bits of a float or of its half rounding, as the launcher passes them. */
inline int64_t FloatBits(float f)
{
  int32_t b = 0;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}
inline int64_t HalfBits(float f) { return Bits(static_cast<half>(f)); }

inline std::string Oob(const char* label, bool before, int at, int bound, int d)
{
  return halide_test::Fmt(before ? "%s is accessed at %d, which is before the min (%d) in dimension %d"
                                 : "%s is accessed at %d, which is beyond the max (%d) in dimension %d",
                          label, at, bound, d);
}
inline std::string Violated(const char* field, int val, const char* text, int req)
{
  return halide_test::Fmt("Constraint violated: %s (%d) == %s (%d)", field, val, text, req);
}
inline std::string NullArg(const char* name) { return halide_test::Fmt("Buffer argument %s is null", name); }

}  // namespace more_test

#endif
