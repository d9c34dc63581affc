#ifndef QUILEX_SRC_HALIDE_CL_API_H
#define QUILEX_SRC_HALIDE_CL_API_H
/* The OpenCL entry points of the Halide layer. Every OpenCL call of the layer
 * goes through this table, which starts out holding the real functions of
 * the linked OpenCL library; tests replace single entries to make a chosen
 * call fail and restore them with HalideClApiReset. */
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#include <CL/cl.h>

#include "quilex/runtime/cl_errors.h"

#include <cstdint>
#include <string>

struct HalideClApi {
  decltype(&::clCreateKernel) CreateKernel;
  decltype(&::clSetKernelArg) SetKernelArg;
  decltype(&::clSetKernelArgSVMPointer) SetKernelArgSVMPointer;
  decltype(&::clCreateSubBuffer) CreateSubBuffer;
  decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel;
  decltype(&::clFlush) Flush;
  decltype(&::clWaitForEvents) WaitForEvents;
  decltype(&::clGetEventProfilingInfo) GetEventProfilingInfo;
  decltype(&::clReleaseEvent) ReleaseEvent;
  decltype(&::clReleaseKernel) ReleaseKernel;
  decltype(&::clCreateBuffer) CreateBuffer;
  decltype(&::clReleaseMemObject) ReleaseMemObject;
  decltype(&::clRetainMemObject) RetainMemObject;
  decltype(&::clSVMAlloc) SVMAlloc;
  decltype(&::clSVMFree) SVMFree;
  decltype(&::clEnqueueSVMMap) EnqueueSVMMap;
  decltype(&::clEnqueueSVMUnmap) EnqueueSVMUnmap;
  decltype(&::clGetMemObjectInfo) GetMemObjectInfo;
  decltype(&::clCreateImage) CreateImage;
};

/* The table in use (mutable, for tests) and a way back to the real one. */
HalideClApi& HalideCl();
void HalideClApiReset();

/* The text of an OpenCL error code, "Unknown error code" for others: the
 * library's one table of OpenCL status names. */
using QRX::OpenCLErrToString;

/* Run time of one finished kernel in microseconds (0 when the event has no
 * usable profiling times); logged at debug level. */
uint64_t ProfileKernelEvent(const char* name, cl_event event, const size_t* global, const size_t* local);

struct HalideBufferDesc;
namespace Halide {
namespace Runtime {
struct UserContext;
}  // namespace Runtime
}  // namespace Halide

/* True when the buffer's device memory can hold offset + size bytes. */
bool ValidateDevicePointer(Halide::Runtime::UserContext* ctx, HalideBufferDesc* buf, size_t size);

#endif
