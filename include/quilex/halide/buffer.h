#ifndef QUILEX_HALIDE_BUFFER_H
#define QUILEX_HALIDE_BUFFER_H
/* The records every call of the Halide layer passes around: the buffer record
 * with its dimension records, the OpenCL device handle, the per-call user
 * context and the device-interface tables. The layout is fixed (the
 * generated pipelines read the fields by offset). */
#include <cstddef>
#include <cstdint>

struct _cl_context;
struct _cl_command_queue;
struct _cl_program;

namespace Halide {
namespace Runtime {
struct UserContext;
}  // namespace Runtime
}  // namespace Halide

struct HalideDeviceInterface;

/* Element type: code 0 signed integer, 1 unsigned integer, 2 floating point. */
struct HalideTypeDesc {
  uint8_t code;
  uint8_t bits;
  uint16_t lanes;
};
static_assert(sizeof(HalideTypeDesc) == 4, "type record is one 32-bit word");

/* The type words as one 32-bit value (code + bits * 256 + lanes * 65536). */
enum : uint32_t {
  kHalideTypeHalf = 0x11002u,
  kHalideTypeFloat = 0x12002u,
  kHalideTypeUInt16 = 0x11001u,
  kHalideTypeInt16 = 0x11000u,
  kHalideTypeUInt8 = 0x10801u,
};

struct HalideDimDesc {
  int32_t min;
  int32_t extent;
  int32_t stride;
  int32_t roi_min;
  int32_t roi_extent;
  int32_t flags;
};
static_assert(sizeof(HalideDimDesc) == 24, "dimension record is six 32-bit ints");

enum : uint64_t {
  kHalideHostDirty = 1u,
  kHalideDevDirty = 2u,
};

struct HalideBufferDesc {
  uint64_t device;
  const HalideDeviceInterface* device_interface;
  uint8_t* host;
  uint64_t flags;
  HalideTypeDesc type;
  int32_t dimensions;
  HalideDimDesc* dim;
  void* reserved;
};
static_assert(sizeof(HalideBufferDesc) == 56, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, device_interface) == 8, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, host) == 16, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, flags) == 24, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, type) == 32, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, dimensions) == 36, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, dim) == 40, "buffer record layout");
static_assert(offsetof(HalideBufferDesc, reserved) == 48, "buffer record layout");

/* The type record as its 32-bit word. */
inline uint32_t HalideTypeWord(const HalideTypeDesc& t)
{
  return static_cast<uint32_t>(t.code) | (static_cast<uint32_t>(t.bits) << 8) |
         (static_cast<uint32_t>(t.lanes) << 16);
}

/* Byte size of the memory a buffer record covers; a record without
 * dimensions has one element. */
inline uint64_t HalideBufferByteSize(const HalideBufferDesc* buf)
{
  int64_t hi = 0;
  int64_t lo = 0;
  for (int32_t i = 0; i < buf->dimensions; ++i) {
    const int64_t span = static_cast<int64_t>(buf->dim[i].extent - 1) * buf->dim[i].stride;
    if (buf->dim[i].stride > 0) {
      hi += span;
    } else if (buf->dim[i].stride < 0) {
      lo += span;
    }
  }
  return static_cast<uint64_t>(hi - lo + 1) * ((buf->type.bits + 7u) / 8u);
}

/* Device memory of both OpenCL interfaces: a buffer object, an image object
 * or, in shared-virtual-memory mode, a shared-virtual-memory pointer. */
struct OpenCLDeviceHandle {
  uint64_t offset;
  void* mem;
};
static_assert(sizeof(OpenCLDeviceHandle) == 16, "device handle layout");

/* One kernel's smallest run time, a node of a user context's list. */
struct ProfilingRecord {
  char* name;
  uint64_t min_us;
  ProfilingRecord* next;
};

namespace Halide {
namespace Runtime {

/* The per-call context: built once per shot, passed first to every call of
 * the layer. The profiling list belongs to the context and is freed by its
 * destructor only. */
struct UserContext {
  void* allocator = nullptr;
  uint64_t reserved0 = 0;
  uint64_t reserved1 = 0;
  bool profiling = false;
  uint64_t reserved2 = 0;
  _cl_context* cl_context = nullptr;
  size_t image1d_max_size = 0;
  size_t image2d_max_width = 0;
  size_t image2d_max_height = 0;
  size_t reserved3[3] = {0, 0, 0};
  size_t min_data_type_align_size = 0;
  size_t image_base_address_alignment = 0;
  _cl_command_queue* cl_queue = nullptr;
  _cl_program* cl_program = nullptr;
  bool use_svm = false;
  ProfilingRecord* profiling_list = nullptr;

  UserContext() = default;
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;
  ~UserContext();

  /* Keeps the smallest run time seen per kernel name. */
  void set_profiling_data(const char* name, uint64_t us);
};

static_assert(offsetof(UserContext, reserved1) == 16, "user context layout");
static_assert(offsetof(UserContext, profiling) == 24, "user context layout");
static_assert(offsetof(UserContext, cl_context) == 40, "user context layout");
static_assert(offsetof(UserContext, image1d_max_size) == 48, "user context layout");
static_assert(offsetof(UserContext, min_data_type_align_size) == 96, "user context layout");
static_assert(offsetof(UserContext, cl_queue) == 112, "user context layout");
static_assert(offsetof(UserContext, cl_program) == 120, "user context layout");
static_assert(offsetof(UserContext, use_svm) == 128, "user context layout");
static_assert(offsetof(UserContext, profiling_list) == 136, "user context layout");
static_assert(sizeof(UserContext) == 144, "user context layout");

}  // namespace Runtime
}  // namespace Halide

using HalideUserContext = Halide::Runtime::UserContext;

/* Per-interface implementation table; every entry takes the context first. */
struct HalideDeviceInterfaceImpl {
  void* reserved0;
  void* reserved1;
  int (*device_malloc)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_free)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_sync)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_release)(HalideUserContext* ctx);
  int (*copy_to_host)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*copy_to_device)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_and_host_malloc)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_and_host_free)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*buffer_copy)(HalideUserContext* ctx, HalideBufferDesc* src, const HalideDeviceInterface* dstInterface,
                     HalideBufferDesc* dst);
  int (*device_crop)(HalideUserContext* ctx, const HalideBufferDesc* src, HalideBufferDesc* dst);
  int (*device_slice)(HalideUserContext* ctx, const HalideBufferDesc* src, int dimension, int position,
                      HalideBufferDesc* dst);
  int (*device_release_crop)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*wrap_native)(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t handle);
  int (*detach_native)(HalideUserContext* ctx, HalideBufferDesc* buf);
};
static_assert(sizeof(HalideDeviceInterfaceImpl) == 16 * sizeof(void*), "16 slots");

/* The table of a device interface: the plain device API plus its impl. */
struct HalideDeviceInterface {
  int (*device_malloc)(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
  int (*device_free)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_sync)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*device_release)(HalideUserContext* ctx, const HalideDeviceInterface* iface);
  int (*copy_to_host)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*copy_to_device)(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
  int (*device_and_host_malloc)(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
  int (*device_and_host_free)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*buffer_copy)(HalideUserContext* ctx, HalideBufferDesc* src, const HalideDeviceInterface* dstInterface,
                     HalideBufferDesc* dst);
  int (*device_crop)(HalideUserContext* ctx, const HalideBufferDesc* src, HalideBufferDesc* dst);
  int (*device_slice)(HalideUserContext* ctx, const HalideBufferDesc* src, int dimension, int position,
                      HalideBufferDesc* dst);
  int (*device_release_crop)(HalideUserContext* ctx, HalideBufferDesc* buf);
  int (*wrap_native)(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t handle,
                     const HalideDeviceInterface* iface);
  int (*detach_native)(HalideUserContext* ctx, HalideBufferDesc* buf);
  void* reserved;
  const HalideDeviceInterfaceImpl* impl;
};
static_assert(sizeof(HalideDeviceInterface) == 16 * sizeof(void*), "16 slots");

#endif
