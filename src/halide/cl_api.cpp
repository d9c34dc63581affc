// The OpenCL entry-point table of the Halide layer.
#include "halide/cl_api.h"

namespace {

// Fills a table with the addresses of the linked OpenCL functions and keeps one mutable instance
// of it for the whole process. HalideCl hands out that instance by reference, so a replaced entry
// stays in force until HalideClApiReset.
HalideClApi RealApi()
{
  // Value-initialisation leaves any entry not assigned below null.
  HalideClApi api{};
  api.CreateKernel = &::clCreateKernel;
  api.SetKernelArg = &::clSetKernelArg;
  api.SetKernelArgSVMPointer = &::clSetKernelArgSVMPointer;
  api.CreateSubBuffer = &::clCreateSubBuffer;
  api.EnqueueNDRangeKernel = &::clEnqueueNDRangeKernel;
  api.Flush = &::clFlush;
  api.WaitForEvents = &::clWaitForEvents;
  api.GetEventProfilingInfo = &::clGetEventProfilingInfo;
  api.ReleaseEvent = &::clReleaseEvent;
  api.ReleaseKernel = &::clReleaseKernel;
  api.CreateBuffer = &::clCreateBuffer;
  api.ReleaseMemObject = &::clReleaseMemObject;
  api.RetainMemObject = &::clRetainMemObject;
  api.SVMAlloc = &::clSVMAlloc;
  api.SVMFree = &::clSVMFree;
  api.EnqueueSVMMap = &::clEnqueueSVMMap;
  api.EnqueueSVMUnmap = &::clEnqueueSVMUnmap;
  api.GetMemObjectInfo = &::clGetMemObjectInfo;
  api.CreateImage = &::clCreateImage;
  return api;
}

HalideClApi g_api = RealApi();

}  // namespace

HalideClApi& HalideCl()
{
  return g_api;
}

// Assigns into the same object, so references obtained earlier from HalideCl remain valid.
void HalideClApiReset()
{
  g_api = RealApi();
}
