#ifndef QUILEX_HALIDE_HOST_BUFFER_H
#define QUILEX_HALIDE_HOST_BUFFER_H
/* Host-side wrappers for calling generated pipelines: Buffer<T, D>, a buffer
 * record over caller-owned host data with inline storage for D dimensions
 * and reference-counted device ownership, and OpenCLDeviceMem<T>, which
 * attaches an existing OpenCL memory object to such a buffer for one call.
 * The memory object itself always stays with its owner. */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <vector>

#include "quilex/half.h"
#include "quilex/halide/buffer.h"
#include "quilex/halide/runtime.h"

namespace Halide {
namespace Runtime {

/* Header of a host allocation shared by buffers. */
struct BufferHostAlloc {
  std::function<void(void*)> deallocate;
  std::atomic<int32_t> ref_count;
};

/* Ownership of a buffer's device memory. */
struct BufferDeviceRef {
  enum Ownership : int32_t {
    kAllocated = 0,
    kWrappedNative = 1,
    kUnmanaged = 2,
    kAllocatedDeviceAndHost = 3,
    kCropped = 4,
  };
  std::atomic<int32_t> count{1};
  int32_t ownership = kAllocated;
};

template <typename T> struct TypeOf;
template <> struct TypeOf<half> {
  static constexpr HalideTypeDesc value{2, 16, 1};
};
template <> struct TypeOf<float> {
  static constexpr HalideTypeDesc value{2, 32, 1};
};
template <> struct TypeOf<uint16_t> {
  static constexpr HalideTypeDesc value{1, 16, 1};
};
template <> struct TypeOf<uint8_t> {
  static constexpr HalideTypeDesc value{1, 8, 1};
};

template <typename T, int D> class Buffer;

/* A device reference of a crop: followed by the source buffer. */
template <typename T, int D> struct BufferDeviceRefCrop : BufferDeviceRef {
  Buffer<T, D>* source = nullptr;
};

template <typename T, int D> class Buffer {
public:
  HalideBufferDesc buf{};
  HalideDimDesc shape[D]{};
  BufferHostAlloc* alloc = nullptr;
  void* alloc_host = nullptr;
  BufferDeviceRef* dev_ref = nullptr;
  UserContext* ctx = nullptr;

  /* A dense buffer over host data owned by the caller, innermost dimension
   * first; more than D dimensions live in a heap array. When that array
   * cannot be allocated the buffer has no dimensions and no host data, and
   * every pipeline refuses it. */
  Buffer(void* context, T* host, const std::vector<int>& extents)
  {
    ctx = static_cast<UserContext*>(context);
    buf.type = TypeOf<T>::value;
    if (extents.size() <= static_cast<size_t>(D)) {
      buf.dim = shape;
    } else {
      buf.dim = new (std::nothrow) HalideDimDesc[extents.size()]();
      if (buf.dim == nullptr) {
        return;
      }
    }
    buf.host = reinterpret_cast<uint8_t*>(host);
    buf.dimensions = static_cast<int32_t>(extents.size());
    int32_t stride = 1;
    for (size_t k = 0; k < extents.size(); ++k) {
      buf.dim[k].min = 0;
      buf.dim[k].extent = extents[k];
      buf.dim[k].stride = stride;
      buf.dim[k].roi_min = 0;
      buf.dim[k].roi_extent = extents[k];
      buf.dim[k].flags = 0;
      stride = static_cast<int32_t>(static_cast<uint32_t>(stride) * static_cast<uint32_t>(extents[k]));
    }
  }

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  ~Buffer()
  {
    decref(false);
    FreeDims();
  }

  /* Drops this buffer's share of the host allocation (unless deviceOnly)
   * and of the device memory; the last share releases it by its ownership. */
  void decref(bool deviceOnly)
  {
    if (!deviceOnly && alloc != nullptr && alloc_host != nullptr) {
      if (alloc->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::function<void(void*)> fn = std::move(alloc->deallocate);
        alloc->~BufferHostAlloc();
        std::free(alloc);
        if (fn) {
          fn(alloc_host);
        }
      }
      buf.host = nullptr;
      alloc = nullptr;
      alloc_host = nullptr;
      buf.flags &= ~static_cast<uint64_t>(kHalideHostDirty);
    }
    if (dev_ref == nullptr || dev_ref->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      if (buf.device != 0 && buf.device_interface != nullptr) {
        const HalideDeviceInterface* iface = buf.device_interface;
        const int32_t ownership = dev_ref == nullptr ? BufferDeviceRef::kAllocated : dev_ref->ownership;
        switch (ownership) {
          case BufferDeviceRef::kAllocated:
            (void)iface->device_free(ctx, &buf);
            break;
          case BufferDeviceRef::kWrappedNative:
            (void)iface->detach_native(ctx, &buf);
            break;
          case BufferDeviceRef::kAllocatedDeviceAndHost:
            (void)iface->device_and_host_free(ctx, &buf);
            break;
          case BufferDeviceRef::kCropped:
            (void)iface->device_release_crop(ctx, &buf);
            break;
          default:
            break;
        }
      }
      if (dev_ref != nullptr) {
        if (dev_ref->ownership == BufferDeviceRef::kCropped) {
          auto* crop = static_cast<BufferDeviceRefCrop<T, D>*>(dev_ref);
          delete crop->source;
          delete crop;
        } else {
          delete dev_ref;
        }
      }
    }
    dev_ref = nullptr;
    buf.device_interface = nullptr;
    buf.device = 0;
  }

  HalideBufferDesc* raw_buffer() { return &buf; }

private:
  void FreeDims()
  {
    if (buf.dim != nullptr && buf.dim != shape) {
      delete[] buf.dim;
    }
    buf.dim = nullptr;
  }
};

/* Attaches an OpenCL memory object (the buffer-memory interface) to one
 * buffer at a time; detaches it again when re-used or destroyed. */
template <typename T> class OpenCLDeviceMem {
public:
  Buffer<T, 4>* buffer = nullptr;

  OpenCLDeviceMem() = default;
  OpenCLDeviceMem(const OpenCLDeviceMem&) = delete;
  OpenCLDeviceMem& operator=(const OpenCLDeviceMem&) = delete;

  ~OpenCLDeviceMem() { (void)Release(); }

  /* 0, or the code of the failing detach or wrap. */
  int Wrap(Buffer<T, 4>& target, void* clMem)
  {
    const int ret = Release();
    if (ret != 0) {
      return ret;
    }
    const HalideDeviceInterface* iface = halide_opencl_device_interface();
    if (target.dev_ref == nullptr) {
      target.dev_ref = new BufferDeviceRef();
      target.dev_ref->ownership = BufferDeviceRef::kWrappedNative;
    }
    const int result = iface->wrap_native(target.ctx, &target.buf,
                                          static_cast<uint64_t>(reinterpret_cast<uintptr_t>(clMem)), iface);
    if (result == 0) {
      buffer = &target;
    }
    return result;
  }

private:
  int Release()
  {
    if (buffer == nullptr) {
      return 0;
    }
    Buffer<T, 4>* held = buffer;
    buffer = nullptr;
    if (held->buf.host == nullptr) {
      return 0;
    }
    int ret = 0;
    if (held->buf.device_interface != nullptr) {
      ret = held->buf.device_interface->detach_native(held->ctx, &held->buf);
    }
    delete held->dev_ref;
    held->dev_ref = nullptr;
    return ret;
  }
};

}  // namespace Runtime
}  // namespace Halide

#endif
