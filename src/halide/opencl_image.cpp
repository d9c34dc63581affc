// The OpenCL image device interface: device memory is a read-only one- or
// two-dimensional image built over a buffer object or over shared virtual
// memory, so that kernels read the buffer through the texture path.
#include <cstdlib>

#include "halide/cl_api.h"
#include "halide/log.h"
#include "halide/opencl_internal.h"
#include "quilex/halide/runtime.h"

using Halide::Runtime::Internal::OpenCL::MapSvmHost;
using Halide::Runtime::Internal::OpenCL::opencl_image_device_interface;
using Halide::Runtime::Internal::OpenCL::UnmapSvmHost;

namespace {

// Same conversion as in the buffer interface: the device field holds the handle's address, so it
// must be non-zero before the result is used.
OpenCLDeviceHandle* HandleOf(const HalideBufferDesc* buf)
{
  return reinterpret_cast<OpenCLDeviceHandle*>(static_cast<uintptr_t>(buf->device));
}

// Maps an element type to an OpenCL channel type: code 0 is signed, 1 unsigned and 2 floating
// point. The integer types chosen are the unnormalized ones, so kernels read the stored integers
// unchanged. An unsupported pair, such as 64-bit elements, returns false and leaves out unset.
bool ChannelDataType(const HalideTypeDesc& t, cl_channel_type* out)
{
  switch (t.code) {
    case 0:
      if (t.bits == 8) {
        *out = CL_SIGNED_INT8;
      } else if (t.bits == 16) {
        *out = CL_SIGNED_INT16;
      } else if (t.bits == 32) {
        *out = CL_SIGNED_INT32;
      } else {
        return false;
      }
      return true;
    case 1:
      if (t.bits == 8) {
        *out = CL_UNSIGNED_INT8;
      } else if (t.bits == 16) {
        *out = CL_UNSIGNED_INT16;
      } else if (t.bits == 32) {
        *out = CL_UNSIGNED_INT32;
      } else {
        return false;
      }
      return true;
    case 2:
      if (t.bits == 16) {
        *out = CL_HALF_FLOAT;
      } else if (t.bits == 32) {
        *out = CL_FLOAT;
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Vector lanes become the channels of one pixel: 2, 3 and 4 lanes map to RG, RGB and RGBA, and any
// other count to the single channel R.
cl_channel_order ChannelOrder(uint16_t lanes)
{
  switch (lanes) {
    case 2:
      return CL_RG;
    case 3:
      return CL_RGB;
    case 4:
      return CL_RGBA;
    default:
      return CL_R;
  }
}

// Tells image objects from plain buffer objects, so that an image is not built over another image.
bool IsImageType(cl_mem_object_type type)
{
  return type == CL_MEM_OBJECT_IMAGE2D || type == CL_MEM_OBJECT_IMAGE3D || type == CL_MEM_OBJECT_IMAGE1D ||
         type == CL_MEM_OBJECT_IMAGE1D_BUFFER;
}

}  // namespace

extern "C" {

const HalideDeviceInterface* halide_opencl_image_device_interface()
{
  return &opencl_image_device_interface;
}

// Gives the buffer an image, either over new memory or over the buffer object it already has. The
// order is: reuse an image, check type and layout, describe the image, obtain the backing memory,
// create the image, and only then replace the old handle. Until that last step the record keeps
// its previous device.
int halide_opencl_image_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  HALIDE_LOGD("CL: halide_opencl_image_device_malloc: %p\n", static_cast<void*>(buf));
  const size_t size = HalideBufferByteSize(buf);
  if (size == 0) {
    HALIDE_LOGE("halide buffer %p: size is 0", static_cast<void*>(buf));
    return -1;
  }
  OpenCLDeviceHandle* oldHandle = nullptr;
  // A device can be present because halide_device_malloc has just switched a buffer from the
  // buffer interface to this one. Its object must be valid and large enough before an image is
  // built over it.
  if (buf->device != 0) {
    if (!ValidateDevicePointer(ctx, buf, size)) {
      HALIDE_LOGE("halide buffer %p: is invalid", static_cast<void*>(buf));
      return -1;
    }
    // In this mode mem may be a plain pointer and not a cl_mem, so the object type cannot be
    // queried and the existing device is kept.
    if (ctx->use_svm) {
      return 0;
    }
    oldHandle = HandleOf(buf);
    cl_mem_object_type type = 0;
    const cl_int err = HalideCl().GetMemObjectInfo(static_cast<cl_mem>(oldHandle->mem), CL_MEM_TYPE, sizeof(type),
                                                   &type, nullptr);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("CL: get object type failed: %s", OpenCLErrToString(err).c_str());
      return err;
    }
    // Already an image, so a repeated call ends here with nothing created.
    if (IsImageType(type)) {
      HALIDE_LOGD("    skip clCreateImage, %p already image\n", oldHandle->mem);
      return 0;
    }
  }
  // Checked before the new handle exists, so this exit has nothing to free.
  for (int i = 0; i < buf->dimensions; ++i) {
    if (buf->dim[i].stride < 0) {
      HALIDE_LOGE("halide buffer %p: dim %d stride < 0", static_cast<void*>(buf), i);
      return -1;
    }
  }
  HALIDE_LOGD("    allocating %p\n", static_cast<void*>(buf));
  // From here on each failure has to free this handle; the buffer's old one is left alone.
  auto* handle = static_cast<OpenCLDeviceHandle*>(std::calloc(1, sizeof(OpenCLDeviceHandle)));
  if (handle == nullptr) {
    return -6;
  }

  cl_image_format format{};
  if (!ChannelDataType(buf->type, &format.image_channel_data_type)) {
    HALIDE_LOGE("Unhandled datatype for opencl texture object\n");
    std::free(handle);
    return -16;
  }
  const int lanes = buf->type.lanes;
  // Each pixel takes one element per lane, so the width tested here must divide evenly: 64 with 4
  // lanes passes, 66 leaves 2 over and is refused.
  if (buf->dimensions > 0 && lanes > 0) {
    const int width = buf->dim[0].roi_extent - buf->dim[0].roi_min;
    if (width % lanes != 0) {
      HALIDE_LOGE("    can't vectorize by %d, unsupported width = %d (%d %d)\n", lanes, width, buf->dim[0].roi_min,
                  buf->dim[0].roi_extent);
      std::free(handle);
      return -16;
    }
  }
  format.image_channel_order = ChannelOrder(buf->type.lanes);
  HALIDE_LOGD("      format=( %d, %d )\n", static_cast<int>(format.image_channel_data_type),
              static_cast<int>(format.image_channel_order));

  // An image row has no room for gaps, so each stride must equal the size of the dimensions inside
  // it. Extents 64 by 32 by 3 need strides 1, 64 and 2048. The product is taken in 64 bits so that
  // large extents do not overflow int.
  const bool dense = (buf->dimensions < 1 || buf->dim[0].stride == 1) &&
                     (buf->dimensions < 2 || buf->dim[1].stride == buf->dim[0].extent) &&
                     (buf->dimensions < 3 ||
                      static_cast<int64_t>(buf->dim[2].stride) ==
                          static_cast<int64_t>(buf->dim[1].extent) * buf->dim[1].stride);
  if (!dense) {
    HALIDE_LOGE("image buffer must be dense on inner dimension\n");
    std::free(handle);
    return -16;
  }

  cl_image_desc desc{};
  // Keeps the divisions below from dividing by zero when the type has no lanes.
  const int divisor = lanes > 0 ? lanes : 1;
  if (buf->dimensions == 1) {
    // A limit of 0 in the context means it is not known, and the check is skipped. The extent is
    // compared in elements, before it is divided by the lanes.
    if (ctx->image1d_max_size != 0 && ctx->image1d_max_size < static_cast<size_t>(buf->dim[0].extent)) {
      HALIDE_LOGE("unsupported image 1d size: max: {%lu}, required: {%lu}\n",
                  static_cast<unsigned long>(ctx->image1d_max_size), static_cast<unsigned long>(buf->dim[0].extent));
      std::free(handle);
      return -16;
    }
    desc.image_type = CL_MEM_OBJECT_IMAGE1D;
    // The width counts pixels, not elements: an extent of 256 with 4 lanes gives 64. The
    // two-dimensional case computes it the same way.
    desc.image_width = static_cast<size_t>(buf->dim[0].extent / divisor);
    desc.image_height = 1;
  } else if (buf->dimensions == 2) {
    // Context values of 0 fall back to 128 and 1024 bytes, so these two checks still run when the
    // device limits were not filled in.
    const size_t alignment = ctx->min_data_type_align_size != 0 ? ctx->min_data_type_align_size : 128;
    const size_t base = ctx->image_base_address_alignment != 0 ? ctx->image_base_address_alignment : 1024;
    if (alignment > size) {
      HALIDE_LOGE("unsupported image 2d size: CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE: %lu, size: %lu\n",
                  static_cast<unsigned long>(alignment), static_cast<unsigned long>(size));
      std::free(handle);
      return -16;
    }
    // With the fallback of 1024, a size of 8192 passes, while 8200 leaves 8 bytes over and is
    // refused.
    if (size % base != 0) {
      HALIDE_LOGE("unsupported image 2d size: CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT: %lu, size: %lu\n",
                  static_cast<unsigned long>(base), static_cast<unsigned long>(size));
      std::free(handle);
      return -16;
    }
    // The row stride stands for the width; the density check has already made it equal to the
    // extent of dimension 0. A limit of 0 skips its side of the test.
    if ((ctx->image2d_max_width != 0 && ctx->image2d_max_width < static_cast<size_t>(buf->dim[1].stride)) ||
        (ctx->image2d_max_height != 0 && ctx->image2d_max_height < static_cast<size_t>(buf->dim[1].extent))) {
      HALIDE_LOGE("unsupported image 2d size: max: {%lu, %lu}, required: {%lu, %lu}\n",
                  static_cast<unsigned long>(ctx->image2d_max_width),
                  static_cast<unsigned long>(ctx->image2d_max_height),
                  static_cast<unsigned long>(buf->dim[0].extent), static_cast<unsigned long>(buf->dim[1].extent));
      std::free(handle);
      return -16;
    }
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<size_t>(buf->dim[0].extent / divisor);
    desc.image_height = static_cast<size_t>(buf->dim[1].extent);
  } else if (buf->dimensions == 3) {
    HALIDE_LOGE("not supported to create 3D image from buffer\n");
    std::free(handle);
    return -16;
  } else {
    HALIDE_LOGE("image buffer must have 1-3 dimensions\n");
    std::free(handle);
    return -16;
  }
  desc.image_depth = 1;
  desc.image_array_size = 1;

  // The two modes supply the memory in different ways: a host pointer passed to clCreateImage for
  // shared virtual memory, or a buffer object placed in the descriptor.
  cl_mem_flags flags = CL_MEM_READ_ONLY;
  void* hostPtr = nullptr;
  cl_mem backing = nullptr;
  bool backingIsNew = false;
  if (ctx->use_svm) {
    HALIDE_LOGD("    use SVM");
    // Host memory that already exists is used as it is; only a buffer without any gets a new
    // shared allocation.
    if (buf->host == nullptr) {
      HALIDE_LOGD("    clSVMAlloc, size = %zu", size);
      void* svm = HalideCl().SVMAlloc(ctx->cl_context, CL_MEM_READ_ONLY, size, 128);
      if (svm == nullptr) {
        HALIDE_LOGE("CL: create svm buffer failed");
        std::free(handle);
        return -1;
      }
      buf->host = static_cast<uint8_t*>(svm);
    }
    // CL_MEM_USE_HOST_PTR makes the image use this memory as its storage, so the allocation has to
    // outlive the image.
    flags = CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR;
    hostPtr = buf->host;
  } else {
    HALIDE_LOGD("    use memory pool");
    if (oldHandle != nullptr) {
      // The image is built over the object the buffer already has, so its contents stay and no
      // second allocation is needed.
      backing = static_cast<cl_mem>(oldHandle->mem);
      if (backing == nullptr) {
        HALIDE_LOGE("wrong buf->device handle!!!");
        std::free(handle);
        return -30;
      }
    } else {
      HALIDE_LOGD("    mem pool malloc, size = %zu", size);
      cl_int err = CL_SUCCESS;
      backing = HalideCl().CreateBuffer(ctx->cl_context, CL_MEM_READ_ONLY, size, nullptr, &err);
      if (err != CL_SUCCESS || backing == nullptr) {
        // Turns a null object with a success code into a real error, so that the return below
        // cannot be mistaken for success.
        if (err == CL_SUCCESS) {
          err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
        }
        HALIDE_LOGE("CL: create cl_mem failed: %s", OpenCLErrToString(err).c_str());
        std::free(handle);
        return err;
      }
      // Remembers who owns the backing object. A new one must be released if the image cannot be
      // created, while an old one still belongs to the buffer's current handle.
      backingIsNew = true;
    }
    desc.buffer = backing;
  }
  HALIDE_LOGD("      desc=( %d, %d, %d, %d, %d, %d, %d, %p )\n", static_cast<int>(desc.image_type),
              static_cast<int>(desc.image_width), static_cast<int>(desc.image_height), 1, 1, 0, 0,
              static_cast<void*>(backing));

  cl_int err = CL_SUCCESS;
  cl_mem image = HalideCl().CreateImage(ctx->cl_context, flags, &format, &desc, hostPtr, &err);
  if (image == nullptr || err != CL_SUCCESS) {
    // As with the buffer object, a null image with a success code must not leave here as 0.
    if (err == CL_SUCCESS) {
      err = -16;
    }
    HALIDE_LOGE("clCreateImage failed: %s, image = %p\n", OpenCLErrToString(err).c_str(), static_cast<void*>(image));
    if (image != nullptr) {
      (void)HalideCl().ReleaseMemObject(image);
    }
    // Only an object created in this call is dropped; releasing the old one would leave the
    // buffer's handle pointing at freed memory.
    if (backingIsNew) {
      (void)HalideCl().ReleaseMemObject(backing);
    }
    std::free(handle);
    return err;
  }
  HALIDE_LOGD("%p device_handle: %p\n", static_cast<void*>(image), static_cast<void*>(handle));

  if (!ctx->use_svm) {
    // The image holds the backing object from now on; the reference of the
    // buffer's previous handle (or of the new object) is dropped.
    HALIDE_LOGD("    Release temporary memory object %p\n", static_cast<void*>(backing));
    err = HalideCl().ReleaseMemObject(backing);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("CL: release cl_mem failed: %s", OpenCLErrToString(err).c_str());
      (void)HalideCl().ReleaseMemObject(image);
      // The record has not been changed yet, so only the new handle is freed here and the buffer
      // keeps its previous device value.
      std::free(handle);
      return err;
    }
  }
  // The old handle's reference was dropped above, so only its struct is left. It is null when the
  // buffer had no device, and std::free accepts that.
  std::free(oldHandle);
  handle->offset = 0;
  handle->mem = image;
  // Device and interface change together, now that the image exists and the old handle is gone.
  buf->device = reinterpret_cast<uintptr_t>(handle);
  buf->device_interface = &opencl_image_device_interface;
  HALIDE_LOGD("    Allocated device buffer %p for buffer %p\n", static_cast<void*>(handle), static_cast<void*>(buf));
  if (ValidateDevicePointer(ctx, buf, size)) {
    return 0;
  }
  HALIDE_LOGE("halide buffer %p: is invalid", static_cast<void*>(buf));
  return -1;
}

// Releases the image and its handle and clears the device fields. A buffer without a device
// returns 0; a failed validation or a non-zero offset returns -1 and leaves the record unchanged.
int halide_opencl_image_device_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  if (buf->device == 0) {
    return 0;
  }
  // Size 0 checks only that the object still answers, whatever its size.
  if (!ValidateDevicePointer(ctx, buf, 0)) {
    return -1;
  }
  OpenCLDeviceHandle* handle = HandleOf(buf);
  cl_mem image = static_cast<cl_mem>(handle->mem);
  int result = 0;
  if (ctx->use_svm) {
    if (image != nullptr) {
      HALIDE_LOGD("CL: halide_opencl_image_device_free (userContext: %p, buf: %p) svm buf: %p image: %p",
                  static_cast<void*>(ctx), static_cast<void*>(buf), static_cast<void*>(buf->host),
                  static_cast<void*>(image));
      // The image uses the shared memory as its storage, so it has to be released before that
      // memory is freed. If the release fails, the memory is kept, since the image may still refer
      // to it.
      const cl_int err = HalideCl().ReleaseMemObject(image);
      if (err != CL_SUCCESS) {
        HALIDE_LOGE("CL: release cl_mem failed: %s", OpenCLErrToString(err).c_str());
        result = err;
      } else {
        HALIDE_LOGD("    clSVMFree %p", static_cast<void*>(buf->host));
        HalideCl().SVMFree(ctx->cl_context, buf->host);
        buf->host = nullptr;
      }
    }
  } else {
    if (handle->offset != 0) {
      HALIDE_LOGE("halide_opencl_device_free on buffer obtained from halide_device_crop");
      return -1;
    }
    HALIDE_LOGD("CL: halide_opencl_image_device_free (userContext: %p, buf: %p) image: %p", static_cast<void*>(ctx),
                static_cast<void*>(buf), static_cast<void*>(image));
    HALIDE_LOGD("    clReleaseMemObject %p", static_cast<void*>(image));
    // This one release is enough: the backing object's own reference was dropped when the image
    // was made, so it goes away with the image unless someone else still holds it.
    const cl_int err = HalideCl().ReleaseMemObject(image);
    if (err != CL_SUCCESS) {
      HALIDE_LOGE("CL: release cl_mem failed: %s", OpenCLErrToString(err).c_str());
      result = err;
    }
  }
  // Runs even after a failed release, so the record ends up without a device and the error is
  // reported through result.
  std::free(handle);
  buf->device = 0;
  buf->device_interface = nullptr;
  return result;
}

// Moves no pixels; the 0 lets halide_copy_to_host mark the host as current. The copy in the other
// direction behaves the same way.
int halide_opencl_image_copy_to_host(HalideUserContext*, HalideBufferDesc*)
{
  return 0;
}

int halide_opencl_image_copy_to_device(HalideUserContext*, HalideBufferDesc*)
{
  return 0;
}

// No context check is needed here: the default allocation returns -1 for a null context, so
// MapSvmHost is not reached with one.
int halide_opencl_image_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  const int ret = halide_default_device_and_host_malloc(ctx, buf, &opencl_image_device_interface);
  if (ret != 0) {
    return ret;
  }
  return MapSvmHost(ctx, buf, "clEnqueueSVMMap failed: %s\n");
}

// The context is tested here because UnmapSvmHost reads it directly. The unmap precedes the free,
// which clears the host pointer the unmap needs.
int halide_opencl_image_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  if (UnmapSvmHost(ctx, buf, "clEnqueueSVMUnmap failed: %s\n") != 0) {
    return -1;
  }
  return halide_default_device_and_host_free(ctx, buf, &opencl_image_device_interface);
}

int halide_opencl_image_buffer_copy(HalideUserContext*, HalideBufferDesc*, const HalideDeviceInterface*,
                                    HalideBufferDesc*)
{
  return -1;
}

// Accepts only a crop that changes nothing: 0 if each dimension of dst matches src in all its
// fields, otherwise -40. Neither record is modified.
int halide_opencl_image_device_crop(HalideUserContext*, const HalideBufferDesc* src, HalideBufferDesc* dst)
{
  // With no dimensions there is nothing to compare and the two count as equal. Otherwise both
  // dimension arrays must be present before the loop reads them; a missing one is treated as a
  // mismatch.
  bool same = src->dimensions <= 0 || (src->dim != nullptr && dst->dim != nullptr);
  for (int i = 0; same && i < src->dimensions; ++i) {
    const HalideDimDesc& a = src->dim[i];
    const HalideDimDesc& b = dst->dim[i];
    same = a.min == b.min && a.extent == b.extent && a.stride == b.stride && a.roi_min == b.roi_min &&
           a.roi_extent == b.roi_extent && a.flags == b.flags;
  }
  if (same) {
    return 0;
  }
  HALIDE_LOGE("crop not supported on opencl image objects\n");
  return -40;
}

// An image covers the whole buffer and cannot be narrowed to a slice, so this reports -40 like the
// crop functions.
int halide_opencl_image_device_slice(HalideUserContext*, const HalideBufferDesc*, int, int, HalideBufferDesc*)
{
  HALIDE_LOGE("slice not supported on opencl image objects\n");
  return -40;
}

int halide_opencl_image_device_release_crop(HalideUserContext*, HalideBufferDesc*)
{
  HALIDE_LOGE("crop not supported on opencl image objects\n");
  return -40;
}

// Returns -1 before anything is bound; through halide_device_wrap_native the caller sees -16.
int halide_opencl_image_wrap_cl_mem(HalideUserContext*, HalideBufferDesc*, uint64_t)
{
  HALIDE_LOGE("halide_opencl_image_wrap_cl_mem not implemented");
  return -1;
}

}  // extern "C"

namespace Halide {
namespace Runtime {
namespace Internal {
namespace OpenCL {

// Positional like the buffer interface's table. Sync, release and detach are the buffer
// interface's own functions, so a change to them affects images as well.
const HalideDeviceInterfaceImpl opencl_image_device_interface_impl = {
    nullptr,
    nullptr,
    halide_opencl_image_device_malloc,
    halide_opencl_image_device_free,
    halide_opencl_device_sync,
    halide_opencl_device_release,
    halide_opencl_image_copy_to_host,
    halide_opencl_image_copy_to_device,
    halide_opencl_image_device_and_host_malloc,
    halide_opencl_image_device_and_host_free,
    halide_opencl_image_buffer_copy,
    halide_opencl_image_device_crop,
    halide_opencl_image_device_slice,
    halide_opencl_image_device_release_crop,
    halide_opencl_image_wrap_cl_mem,
    halide_opencl_detach_cl_mem,
};

// Uses the same generic entry points as the buffer interface and differs only in the
// implementation table. The address of this object identifies the interface, because the entry
// points compare interface pointers.
const HalideDeviceInterface opencl_image_device_interface = {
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
    &opencl_image_device_interface_impl,
};

}  // namespace OpenCL
}  // namespace Internal
}  // namespace Runtime
}  // namespace Halide
