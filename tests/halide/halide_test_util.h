#ifndef QUILEX_TESTS_HALIDE_TEST_UTIL_H
#define QUILEX_TESTS_HALIDE_TEST_UTIL_H
/* Shared helpers of the Halide layer tests: log capture of the layer's
 * messages, a PoCL context with the probe program, buffer records. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halide/cl_api.h"
#include "hilog/log_capture.h"
#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/runtime.h"

namespace halide_test {

constexpr int kHilogDebug = 3;
constexpr int kHilogError = 6;

/* Records the Halide layer's messages while it lives. */
class HalideLog {
public:
  bool Has(int level, const std::string& text) const
  {
    for (const hilog_test::Record& r : cap_.Records()) {
      if (r.tag == "QRXCompute.Halide" && r.level == level && r.text == text) {
        return true;
      }
    }
    return false;
  }
  bool HasError(const std::string& text) const { return Has(kHilogError, text); }
  bool HasDebug(const std::string& text) const { return Has(kHilogDebug, text); }
  size_t Count() const { return cap_.Count(); }
  std::vector<std::string> Texts() const { return cap_.Texts(); }
  std::string Dump() const
  {
    std::string s;
    for (const std::string& t : cap_.Texts()) {
      s += t + "\n";
    }
    return s;
  }
  void Clear() { cap_.Clear(); }

private:
  hilog_test::Capture cap_{true};
};

inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

/* A buffer record with its own dimension storage. */
struct TestBuffer {
  HalideBufferDesc buf{};
  std::vector<HalideDimDesc> dims;

  TestBuffer(uint32_t typeWord, std::vector<int> extents, void* host = nullptr)
  {
    buf.type.code = static_cast<uint8_t>(typeWord & 0xff);
    buf.type.bits = static_cast<uint8_t>((typeWord >> 8) & 0xff);
    buf.type.lanes = static_cast<uint16_t>(typeWord >> 16);
    buf.host = static_cast<uint8_t*>(host);
    int stride = 1;
    for (int e : extents) {
      dims.push_back(HalideDimDesc{0, e, stride, 0, e, 0});
      stride *= e;
    }
    buf.dimensions = static_cast<int32_t>(dims.size());
    buf.dim = dims.empty() ? nullptr : dims.data();
  }
  HalideBufferDesc* get() { return &buf; }
};

/* The PoCL platform with a profiling queue and the probe program. */
class ClEnv {
public:
  static ClEnv& Get()
  {
    static ClEnv env;
    return env;
  }
  bool ok = false;
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_uint baseAlignBytes = 128;

  void Fill(Halide::Runtime::UserContext& ctx) const
  {
    ctx.cl_context = context;
    ctx.cl_queue = queue;
    ctx.cl_program = program;
  }

  static cl_uint RefCount(cl_mem mem)
  {
    cl_uint n = 0;
    clGetMemObjectInfo(mem, CL_MEM_REFERENCE_COUNT, sizeof(n), &n, nullptr);
    return n;
  }

  // The reference count once the driver has let go of the commands that used
  // the object: the driver drops a finished command's reference a moment after
  // the command completes, on its own thread. Waits at most about two seconds
  // for the count to come down to `expected`, then returns it.
  static cl_uint SettledRefCount(cl_mem mem, cl_uint expected)
  {
    for (int i = 0; i < 200 && RefCount(mem) > expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return RefCount(mem);
  }

private:
  ClEnv()
  {
    cl_uint n = 0;
    if (clGetPlatformIDs(1, &platform, &n) != CL_SUCCESS || n == 0) {
      return;
    }
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, &n) != CL_SUCCESS || n == 0) {
      return;
    }
    cl_int err = CL_SUCCESS;
    context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) {
      return;
    }
    const cl_queue_properties props[] = {CL_QUEUE_PROPERTIES, CL_QUEUE_PROFILING_ENABLE, 0};
    queue = clCreateCommandQueueWithProperties(context, device, props, &err);
    if (err != CL_SUCCESS) {
      return;
    }
    cl_uint bits = 0;
    clGetDeviceInfo(device, CL_DEVICE_MEM_BASE_ADDR_ALIGN, sizeof(bits), &bits, nullptr);
    if (bits >= 8) {
      baseAlignBytes = bits / 8;
    }
    const char* srcDir = std::getenv("QUILEX_SOURCE_DIR");
    std::ifstream f(std::string(srcDir != nullptr ? srcDir : ".") + "/tests/kernels/halide_probe.cl");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string src = ss.str();
    const char* text = src.c_str();
    program = clCreateProgramWithSource(context, 1, &text, nullptr, &err);
    if (err != CL_SUCCESS) {
      return;
    }
    if (clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
      return;
    }
    ok = true;
  }
  ~ClEnv()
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

/* Restores the real OpenCL entry points when a test ends. */
class ClApiGuard {
public:
  ClApiGuard() = default;
  ~ClApiGuard() { HalideClApiReset(); }
};

}  // namespace halide_test

#endif
