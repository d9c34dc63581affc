// The OpenCL buffer device interface: device memory of a buffer record is an
// OpenCL buffer object (or, in shared-virtual-memory mode, a shared-virtual-
// memory allocation) behind an OpenCLDeviceHandle. No pixels are ever copied
// between host and device by this interface.
//
// Reference rule: a handle holds one reference of its memory object. An
// allocated object starts with it; a wrapped object is retained when it is
// wrapped, so detaching, freeing or re-binding a wrapped buffer drops only the
// reference the handle took and never its owner's.
#include <cstdlib>

#include "halide/cl_api.h"
#include "halide/log.h"
#include "halide/opencl_internal.h"
#include "quilex/halide/runtime.h"

using Halide::Runtime::Internal::OpenCL::MapSvmHost;
using Halide::Runtime::Internal::OpenCL::opencl_device_interface;
using Halide::Runtime::Internal::OpenCL::UnmapSvmHost;

// The record stores the handle's address as an integer. A device of 0 turns into a null pointer,
// so callers test the field before they use the result.
static OpenCLDeviceHandle* HandleOf(const HalideBufferDesc* buf)
{
  return reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(buf->device));
}

// In shared-virtual-memory mode a native handle is a plain pointer, which
// carries no reference count.
static bool HandleHoldsReference(const HalideUserContext* ctx)
{
  // A null context counts as buffer-object mode. The wrap and the detach both ask here, so they
  // agree on whether a reference was taken as long as the mode does not change between them.
  return ctx == nullptr || !ctx->use_svm;
}

// Checks that the buffer's memory object answers a query and is large enough; the image interface
// uses it too. No device, or shared-virtual-memory mode, passes without a check, since a plain
// pointer cannot be queried. The context may be null only if there is no device.
bool ValidateDevicePointer(HalideUserContext* ctx, HalideBufferDesc* buf, size_t size)
{
  if (buf->device == 0 || ctx->use_svm) {
    return true;
  }
  OpenCLDeviceHandle* handle = HandleOf(buf);
  cl_mem mem = static_cast<cl_mem>(handle->mem);
  size_t realSize = 0;
  const cl_int err = HalideCl().GetMemObjectInfo(mem, CL_MEM_SIZE, sizeof(realSize), &realSize, nullptr);
  if (err != CL_SUCCESS) {
    HALIDE_LOGE("CL: Bad device pointer %p: clGetMemObjectInfo returned %s", static_cast<void*>(mem),
                OpenCLErrToString(err).c_str());
    return false;
  }
  HALIDE_LOGD("CL: validate %p offset: %lu: asked for %zu, actual allocated %zu", static_cast<void*>(mem),
              static_cast<unsigned long>(handle->offset), size, realSize);
  // A size of 0 asks only whether the object is valid, as the free functions do. Otherwise the
  // offset counts as well: 4096 bytes at offset 256 need an object of at least 4352.
  if (size != 0 && realSize < handle->offset + size) {
    HALIDE_LOGE("Validating pointer with insufficient size");
    return false;
  }
  return true;
}

extern "C" {

const HalideDeviceInterface* halide_opencl_device_interface()
{
  return &opencl_device_interface;
}

// Gives the buffer device memory and binds it to this interface. Size and strides are checked
// before the handle is allocated, so those failures leave nothing to clean up.
int halide_opencl_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  HALIDE_LOGD("CL: halide_opencl_device_malloc (userContext: %p, buf: %p)", static_cast<void*>(ctx),
              static_cast<void*>(buf));
  const size_t size = HalideBufferByteSize(buf);
  if (size == 0) {
    HALIDE_LOGE("halide buffer %p: size is 0", static_cast<void*>(buf));
    return -1;
  }
  // Existing device memory is kept if it is large enough, which makes repeated calls harmless.
  // Memory that is too small is reported, not replaced.
  if (buf->device != 0) {
    if (ValidateDevicePointer(ctx, buf, size)) {
      return 0;
    }
    HALIDE_LOGE("halide buffer %p: is invalid", static_cast<void*>(buf));
    return -1;
  }
  for (int i = 0; i < buf->dimensions; ++i) {
    if (buf->dim[i].stride < 0) {
      HALIDE_LOGE("halide buffer %p: dim %d stride < 0", static_cast<void*>(buf), i);
      return -1;
    }
  }
  HALIDE_LOGD("    allocating %p", static_cast<void*>(buf));
  // calloc leaves offset 0 and mem null; the shared-virtual-memory branch relies on the null when
  // it has nothing to allocate.
  auto* handle = static_cast<OpenCLDeviceHandle*>(std::calloc(1, sizeof(OpenCLDeviceHandle)));
  if (handle == nullptr) {
    return -6;
  }
  if (ctx->use_svm) {
    // If the buffer already has host memory, none is allocated and handle->mem stays null. That
    // null later tells halide_opencl_device_free that the host pointer is not its own to release.
    if (buf->host == nullptr) {
      HALIDE_LOGD("    clSVMAlloc, size = %zu", size);
      void* svm = HalideCl().SVMAlloc(ctx->cl_context, CL_MEM_READ_WRITE, size, 128);
      if (svm == nullptr) {
        HALIDE_LOGE("CL: create svm buffer failed");
        std::free(handle);
        return -1;
      }
      buf->host = static_cast<uint8_t*>(svm);
      handle->mem = svm;
    }
  } else {
    HALIDE_LOGD("    clCreateBuffer, size = %zu", size);
    cl_int err = CL_SUCCESS;
    cl_mem mem = HalideCl().CreateBuffer(ctx->cl_context, CL_MEM_READ_WRITE, size, nullptr, &err);
    if (err != CL_SUCCESS || mem == nullptr) {
      // A null object with a success code would otherwise be returned as 0 and look like a
      // finished allocation.
      if (err == CL_SUCCESS) {
        err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
      }
      HALIDE_LOGE("CL: create cl_mem failed: %s", OpenCLErrToString(err).c_str());
      std::free(handle);
      return err;
    }
    handle->mem = mem;
  }
  // The record is filled in only after the memory exists, and both fields are set together because
  // ValidateBuffer rejects one without the other.
  buf->device = reinterpret_cast<uintptr_t>(handle);
  buf->device_interface = &opencl_device_interface;
  HALIDE_LOGD("    Allocated device buffer %p for buffer %p", static_cast<void*>(handle), static_cast<void*>(buf));
  if (ValidateDevicePointer(ctx, buf, size)) {
    return 0;
  }
  HALIDE_LOGE("halide buffer %p: is invalid", static_cast<void*>(buf));
  return -1;
}

// Releases the memory and the handle, then clears device and device_interface together. No device
// returns 0. A refusal before the release leaves the record as it was, which halide_device_free
// detects by the device still being set.
int halide_opencl_device_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  if (buf->device == 0) {
    return 0;
  }
  if (!ValidateDevicePointer(ctx, buf, 0)) {
    return -1;
  }
  OpenCLDeviceHandle* handle = HandleOf(buf);
  int result = 0;
  if (ctx->use_svm) {
    // Only memory allocated by this interface has a non-null mem here. The host pointer is the
    // same allocation, so it is freed once and cleared.
    if (handle->mem != nullptr) {
      HALIDE_LOGD("CL: halide_opencl_device_free (userContext: %p, buf: %p) svm buf: %p", static_cast<void*>(ctx),
                  static_cast<void*>(buf), static_cast<void*>(buf->host));
      HALIDE_LOGD("    clSVMFree %p", static_cast<void*>(buf->host));
      HalideCl().SVMFree(ctx->cl_context, buf->host);
      buf->host = nullptr;
    }
  } else {
    // An offset means the handle covers only part of a memory object, so releasing it through this
    // path is refused.
    if (handle->offset != 0) {
      HALIDE_LOGE("halide_opencl_device_free on buffer obtained from halide_device_crop");
      return -1;
    }
    cl_mem mem = static_cast<cl_mem>(handle->mem);
    HALIDE_LOGD("CL: halide_opencl_device_free (userContext: %p, buf: %p) cl_mem: %p", static_cast<void*>(ctx),
                static_cast<void*>(buf), static_cast<void*>(mem));
    HALIDE_LOGD("    clReleaseMemObject %p", static_cast<void*>(mem));
    const cl_int err = HalideCl().ReleaseMemObject(mem);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("CL: release cl_mem failed: %s", OpenCLErrToString(err).c_str());
    }
    // A failed release is passed on, but the handle is still freed and the record cleared below.
    // halide_device_free then sees device 0 with a non-zero result and answers -18.
    result = err;
  }
  std::free(handle);
  buf->device = 0;
  buf->device_interface = nullptr;
  return result;
}

int halide_opencl_device_sync(HalideUserContext*, HalideBufferDesc*)
{
  return -1;
}

// No state is held per interface, so there is nothing to tear down.
int halide_opencl_device_release(HalideUserContext*)
{
  return 0;
}

// Reporting success lets halide_copy_to_host clear the device-dirty bit although nothing is moved.
// A caller that needs the pixels on the host has to transfer them itself.
int halide_opencl_copy_to_host(HalideUserContext*, HalideBufferDesc*)
{
  return 0;
}

// Likewise, the 0 returned here makes halide_copy_to_device clear the host-dirty bit without a
// transfer.
int halide_opencl_copy_to_device(HalideUserContext*, HalideBufferDesc*)
{
  return 0;
}

// Runs the shared default allocation, then maps the memory for host access where shared virtual
// memory is used. The map has to come second because device_malloc is what sets buf->host.
int halide_opencl_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  const int ret = halide_default_device_and_host_malloc(ctx, buf, &opencl_device_interface);
  if (ret != 0) {
    return ret;
  }
  return MapSvmHost(ctx, buf, "CL: clEnqueueSVMMap failed: %s");
}

int halide_opencl_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  // The unmap needs the host pointer, which the default free clears, so it has to come first. If
  // it fails, nothing is freed.
  if (UnmapSvmHost(ctx, buf, "CL: clEnqueueSVMUnmap failed: %s") != 0) {
    return -1;
  }
  return halide_default_device_and_host_free(ctx, buf, &opencl_device_interface);
}

int halide_opencl_buffer_copy(HalideUserContext*, HalideBufferDesc*, const HalideDeviceInterface*, HalideBufferDesc*)
{
  return -1;
}

int halide_opencl_device_crop(HalideUserContext*, const HalideBufferDesc*, HalideBufferDesc*)
{
  return -1;
}

int halide_opencl_device_slice(HalideUserContext*, const HalideBufferDesc*, int, int, HalideBufferDesc*)
{
  return -1;
}

int halide_opencl_device_release_crop(HalideUserContext*, HalideBufferDesc*)
{
  return -1;
}

// Binds an existing cl_mem, or a plain pointer in shared-virtual-memory mode, to a buffer without
// a device. The owner keeps its own reference and still has to release it.
int halide_opencl_wrap_cl_mem(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t native)
{
  if (buf->device != 0) {
    HALIDE_LOGE("device for buf %p already set to %p", static_cast<void*>(buf),
                reinterpret_cast<void*>(static_cast<uintptr_t>(buf->device)));
    return -1;
  }
  auto* handle = static_cast<OpenCLDeviceHandle*>(std::malloc(sizeof(OpenCLDeviceHandle)));
  if (handle == nullptr) {
    return -11;
  }
  cl_mem mem = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(native));
  // The retain comes before the record is changed, so on failure only the new handle needs freeing
  // and the buffer stays unbound.
  if (mem != nullptr && HandleHoldsReference(ctx)) {
    const cl_int err = HalideCl().RetainMemObject(mem);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("CL: retain cl_mem failed: %s", OpenCLErrToString(err).c_str());
      std::free(handle);
      return err;
    }
  }
  handle->offset = 0;
  handle->mem = mem;
  buf->device = reinterpret_cast<uintptr_t>(handle);
  buf->device_interface = &opencl_device_interface;
  return 0;
}

// Unbinds the buffer without freeing the owner's memory. No device returns 0, so a second call
// does no harm; a buffer bound to a different interface is refused and left as it is.
int halide_opencl_detach_cl_mem(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (buf->device == 0) {
    return 0;
  }
  if (buf->device_interface != &opencl_device_interface) {
    return -1;
  }
  OpenCLDeviceHandle* handle = HandleOf(buf);
  // Drops the reference the handle holds (taken by the wrap); the owner's
  // reference stays.
  if (handle->mem != nullptr && handle->offset == 0 && HandleHoldsReference(ctx)) {
    (void)HalideCl().ReleaseMemObject(static_cast<cl_mem>(handle->mem));
  }
  std::free(handle);
  buf->device = 0;
  buf->device_interface = nullptr;
  return 0;
}

}  // extern "C"

namespace Halide {
namespace Runtime {
namespace Internal {
namespace OpenCL {

// Maps the whole buffer for reading and writing by the host; a no-op outside shared-virtual-memory
// mode. The failure format must contain exactly one %s, which takes the error text.
int MapSvmHost(HalideUserContext* ctx, HalideBufferDesc* buf, const char* failureFormat)
{
  if (ctx->use_svm) {
    // CL_TRUE makes the map blocking, so the host may use the memory as soon as this returns
    // success.
    const cl_int err = HalideCl().EnqueueSVMMap(ctx->cl_queue, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, buf->host,
                                                HalideBufferByteSize(buf), 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE(failureFormat, OpenCLErrToString(err).c_str());
      return -1;
    }
  }
  return 0;
}

// Hands the mapped memory back to the device. buf->host must be the pointer that was mapped, so
// this has to run before it is cleared. The format rule is the same as for MapSvmHost.
int UnmapSvmHost(HalideUserContext* ctx, HalideBufferDesc* buf, const char* failureFormat)
{
  if (ctx->use_svm) {
    const cl_int err = HalideCl().EnqueueSVMUnmap(ctx->cl_queue, buf->host, 0, nullptr, nullptr);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE(failureFormat, OpenCLErrToString(err).c_str());
      return -1;
    }
  }
  return 0;
}

// Entries are positional and must follow the field order of HalideDeviceInterfaceImpl; entries
// with the same signature could be swapped without a compile error.
const HalideDeviceInterfaceImpl opencl_device_interface_impl = {
    nullptr,
    nullptr,
    halide_opencl_device_malloc,
    halide_opencl_device_free,
    halide_opencl_device_sync,
    halide_opencl_device_release,
    halide_opencl_copy_to_host,
    halide_opencl_copy_to_device,
    halide_opencl_device_and_host_malloc,
    halide_opencl_device_and_host_free,
    halide_opencl_buffer_copy,
    halide_opencl_device_crop,
    halide_opencl_device_slice,
    halide_opencl_device_release_crop,
    halide_opencl_wrap_cl_mem,
    halide_opencl_detach_cl_mem,
};

// The public table points at the generic entry points, which validate the record and then come
// back through the implementation table in the last field.
const HalideDeviceInterface opencl_device_interface = {
    halide_device_malloc,
    halide_device_free,
    halide_device_sync,
    halide_device_release,
    halide_copy_to_host,
    halide_copy_to_device,
    halide_device_and_host_malloc,
    halide_device_and_host_free,
    halide_buffer_copy,
    halide_device_crop,
    halide_device_slice,
    halide_device_release_crop,
    halide_device_wrap_native,
    halide_device_detach_native,
    nullptr,
    &opencl_device_interface_impl,
};

}  // namespace OpenCL
}  // namespace Internal
}  // namespace Runtime
}  // namespace Halide
