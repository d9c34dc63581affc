// HalideOpenCLRun: creates a kernel of the context's program by name, binds
// the arguments (buffers as memory objects or shared-virtual-memory pointers,
// scalars by value) and one local-memory argument, enqueues a 3-D range and
// flushes the queue. With profiling on it waits and records the run time.
#include <cinttypes>
#include <vector>

#include "halide/cl_api.h"
#include "halide/log.h"
#include "halide/opencl_internal.h"
#include "quilex/halide/runtime.h"

using Halide::Runtime::Internal::OpenCL::opencl_image_device_interface;

// Reads the device's start and end timestamps, which OpenCL gives in nanoseconds, and returns
// whole microseconds: 1000000 to 3500999 gives 2500. The event must have completed on a queue with
// profiling enabled. A failed query, or an end before the start, yields 0, and the debug line is
// still written.
uint64_t ProfileKernelEvent(const char* name, cl_event event, const size_t* global, const size_t* local)
{
  cl_ulong start = 0;
  cl_ulong end = 0;
  const cl_int errStart =
      HalideCl().GetEventProfilingInfo(event, CL_PROFILING_COMMAND_START, sizeof(start), &start, nullptr);
  const cl_int errEnd = HalideCl().GetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
  uint64_t us = 0;
  if (errStart != CL_SUCCESS || errEnd != CL_SUCCESS) {
    HALIDE_LOGE("clGetEventProfilingInfo: %s",
                OpenCLErrToString(errStart != CL_SUCCESS ? errStart : errEnd).c_str());
  } else if (end >= start) {
    us = (end - start) / 1000u;
  }
  HALIDE_LOGD("%s GWS[%zu, %zu, %zu] LWS[%zu %zu %zu]: %llu us", name, global[0], global[1], global[2], local[0],
              local[1], local[2], static_cast<unsigned long long>(us));
  return us;
}

namespace {

// Owns what one launch creates, so that each early return in HalideOpenCLRun releases it. OpenCL
// defers the deletion of memory objects and kernels until the queued commands using them finish,
// so this may run while the kernel is still executing.
struct LaunchResources {
  cl_kernel kernel = nullptr;
  std::vector<cl_mem> subBuffers;
  ~LaunchResources()
  {
    for (auto it = subBuffers.rbegin(); it != subBuffers.rend(); ++it) {
      (void)HalideCl().ReleaseMemObject(*it);
    }
    if (kernel != nullptr) {
      (void)HalideCl().ReleaseKernel(kernel);
    }
  }
};

}  // namespace

extern "C" int HalideOpenCLRun(HalideUserContext* ctx, const char* entryName, int blocksX, int blocksY, int blocksZ,
                               int threadsX, int threadsY, int threadsZ, int sharedMemBytes, size_t argSizes[],
                               void* args[], int8_t argIsBuffer[])
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  if (entryName == nullptr) {
    HALIDE_LOGE("%s", "entry name is null");
    return -1;
  }
  // An empty range counts as success: it is logged and gives 0. This comes before the argument
  // arrays are checked, so null arrays are accepted when there is nothing to run.
  if (blocksX < 1 || blocksY < 1 || blocksZ < 1 || threadsX < 1 || threadsY < 1 || threadsZ < 1) {
    HALIDE_LOGE("%s", "run 0 GPU threads");
    return 0;
  }
  if (argSizes == nullptr || args == nullptr || argIsBuffer == nullptr) {
    HALIDE_LOGE("%s", "arg parameter is null");
    return -1;
  }
  if (ctx->cl_program == nullptr) {
    HALIDE_LOGE("%s", "cl program is null");
    return -1;
  }

  LaunchResources res;
  cl_int err = CL_SUCCESS;
  res.kernel = HalideCl().CreateKernel(ctx->cl_program, entryName, &err);
  if (err != CL_SUCCESS || res.kernel == nullptr) {
    // A null kernel reported with CL_SUCCESS is turned into an error code, as returning err
    // unchanged would tell the caller that the launch worked.
    if (err == CL_SUCCESS) {
      err = CL_INVALID_KERNEL;
    }
    HALIDE_LOGE("clCreateKernel: %s, %s", entryName, OpenCLErrToString(err).c_str());
    res.kernel = nullptr;
    return err;
  }

  cl_uint n = 0;
  // A zero size ends the list, so n finishes as the argument count. Sizes {8, 8, 4, 0} bind
  // arguments 0 to 2 and leave n at 3, the index used for local memory below.
  for (; argSizes[n] != 0; ++n) {
    if (argIsBuffer[n] == 0) {
      err = HalideCl().SetKernelArg(res.kernel, n, argSizes[n], args[n]);
      if (err != CL_SUCCESS) {
        HALIDE_LOGE("clSetKernelArg: %d, %s", static_cast<int>(n), OpenCLErrToString(err).c_str());
        return err;
      }
      continue;
    }
    auto* buf = static_cast<HalideBufferDesc*>(args[n]);
    // With shared virtual memory the kernel gets the host pointer itself. Image buffers still take
    // the memory object path below, even when use_svm is set.
    if (ctx->use_svm && buf->device_interface != &opencl_image_device_interface) {
      err = HalideCl().SetKernelArgSVMPointer(res.kernel, n, buf->host);
      if (err != CL_SUCCESS) {
        HALIDE_LOGE("clSetKernelArgSVMPointer: %d, %s", static_cast<int>(n), OpenCLErrToString(err).c_str());
        return err;
      }
      continue;
    }
    if (buf->device == 0) {
      HALIDE_LOGE("clSetKernelArg: %d, %s", static_cast<int>(n), OpenCLErrToString(CL_INVALID_MEM_OBJECT).c_str());
      return CL_INVALID_MEM_OBJECT;
    }
    const auto* handle = reinterpret_cast<const OpenCLDeviceHandle*>(static_cast<uintptr_t>(buf->device));
    cl_mem mem = static_cast<cl_mem>(handle->mem);
    // A memory object argument carries no offset, so a buffer that starts inside a larger
    // allocation is bound through a sub-buffer. OpenCL requires the origin to meet the device's
    // base address alignment, otherwise the creation fails and its code is returned.
    if (handle->offset != 0) {
      cl_buffer_region region{};
      region.origin = handle->offset;
      region.size = HalideBufferByteSize(buf);
      cl_mem sub = HalideCl().CreateSubBuffer(mem, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &err);
      if (err != CL_SUCCESS || sub == nullptr) {
        if (err == CL_SUCCESS) {
          err = CL_INVALID_MEM_OBJECT;
        }
        HALIDE_LOGE("clCreateSubBuffer: %d, %s", static_cast<int>(n), OpenCLErrToString(err).c_str());
        return err;
      }
      // Handing the sub-buffer to res before it is bound means it is released even if SetKernelArg
      // fails.
      res.subBuffers.push_back(sub);
      mem = sub;
    }
    err = HalideCl().SetKernelArg(res.kernel, n, sizeof(cl_mem), &mem);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("clSetKernelArg: %d, %s", static_cast<int>(n), OpenCLErrToString(err).c_str());
      return err;
    }
  }

  // OpenCL rejects a local argument of size zero, so 0, 1 and negative values all become 1 byte,
  // while 2 and above pass unchanged. The null value pointer below is how a local-memory argument
  // is declared.
  const size_t localBytes = sharedMemBytes < 2 ? 1u : static_cast<size_t>(sharedMemBytes);
  err = HalideCl().SetKernelArg(res.kernel, n, localBytes, nullptr);
  if (err != CL_SUCCESS) {
    HALIDE_LOGE("clSetKernelArg: %d, %s", static_cast<int>(n), OpenCLErrToString(err).c_str());
    return err;
  }

  // OpenCL takes the global size in work items, not groups, so blocks are multiplied by threads:
  // 240 blocks of 8 threads give 1920.
  const size_t global[3] = {
      static_cast<size_t>(static_cast<uint32_t>(blocksX) * static_cast<uint32_t>(threadsX)),
      static_cast<size_t>(static_cast<uint32_t>(blocksY) * static_cast<uint32_t>(threadsY)),
      static_cast<size_t>(static_cast<uint32_t>(blocksZ) * static_cast<uint32_t>(threadsZ)),
  };
  const size_t local[3] = {static_cast<size_t>(threadsX), static_cast<size_t>(threadsY),
                           static_cast<size_t>(threadsZ)};
  cl_event event = nullptr;
  err = HalideCl().EnqueueNDRangeKernel(ctx->cl_queue, res.kernel, 3, nullptr, global, local, 0, nullptr, &event);
  if (err != CL_SUCCESS) {
    HALIDE_LOGE("clEnqueueNDRangeKernel: %s", OpenCLErrToString(err).c_str());
    return err;
  }
  // Flushing submits the work without waiting for it. Without profiling, a return of 0 therefore
  // means submitted, not finished.
  err = HalideCl().Flush(ctx->cl_queue);
  if (err != CL_SUCCESS) {
    HALIDE_LOGE("clFlush: %s", OpenCLErrToString(err).c_str());
    (void)HalideCl().ReleaseEvent(event);
    return err;
  }
  if (!ctx->profiling) {
    (void)HalideCl().ReleaseEvent(event);
    return 0;
  }
  // The timestamps are available only once the command has completed, so profiling makes the call
  // block here.
  err = HalideCl().WaitForEvents(1, &event);
  if (err != CL_SUCCESS) {
    HALIDE_LOGE("clWaitForEvents: %s", OpenCLErrToString(err).c_str());
    (void)HalideCl().ReleaseEvent(event);
    return err;
  }
  const uint64_t us = ProfileKernelEvent(entryName, event, global, local);
  // The time is recorded even when the timestamp query failed, in which case it is 0.
  ctx->set_profiling_data(entryName, us);
  (void)HalideCl().ReleaseEvent(event);
  return 0;
}
