// The device API: validates a buffer record, then forwards to the
// implementation table of a device interface.
#include "halide/log.h"
#include "quilex/halide/runtime.h"

namespace {

// Checks the record before an entry point works on it and returns 0 when it is consistent. Past
// this point device and device_interface are either both set or both empty, so the callers can
// test one and rely on the other. The routine name is used only for the null-pointer message.
int ValidateBuffer(HalideUserContext* ctx, const HalideBufferDesc* buf, const char* routine)
{
  if (buf == nullptr) {
    return halide_error_buffer_is_null(ctx, routine);
  }
  if (buf->device != 0 && buf->device_interface == nullptr) {
    return halide_error_no_device_interface(ctx);
  }
  if (buf->device_interface != nullptr && buf->device == 0) {
    return halide_error_device_interface_no_device(ctx);
  }
  // Both dirty bits together would mean that each side holds newer pixels than the other, so no
  // copy direction could be right. Only the low 32 bits of flags are looked at.
  const uint32_t low = static_cast<uint32_t>(buf->flags);
  if ((low & kHalideHostDirty) != 0 && (low & kHalideDevDirty) != 0) {
    return halide_error_host_and_device_dirty(ctx);
  }
  return 0;
}

}  // namespace

extern "C" {

// Forwards to the device_malloc entry of iface's table and folds any failure there into -16. A
// buffer that already has device memory is passed on as well; the implementation decides whether
// that memory can be kept.
int halide_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface)
{
  int ret = ValidateBuffer(ctx, buf, "halide_device_malloc");
  if (ret != 0) {
    return ret;
  }
  HALIDE_LOGD("halide_device_malloc: target device interface %p", static_cast<const void*>(iface));
  if (iface == nullptr) {
    return -1;
  }
  // Only the interface pointer changes here; the device handle stays and is left to the new
  // implementation. The image interface, for example, builds an image over an existing buffer
  // object.
  if (buf->device_interface != nullptr && buf->device_interface != iface) {
    HALIDE_LOGD("halide_device_malloc: switch interfaces");
    buf->device_interface = iface;
  }
  ret = iface->impl->device_malloc(ctx, buf);
  return ret != 0 ? -16 : 0;
}

// Releases device memory through the interface the buffer is bound to. A buffer with no interface
// is not an error, so a second call after a successful free returns 0.
int halide_device_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  int ret = ValidateBuffer(ctx, buf, "halide_device_free");
  if (ret != 0) {
    return ret;
  }
  if (buf->device_interface != nullptr) {
    ret = buf->device_interface->impl->device_free(ctx, buf);
    // The implementation has to zero buf->device once the handle is gone. A handle that is still
    // there means the free was refused and gives -1; -18 means the handle is gone but its release
    // reported an error.
    if (buf->device != 0) {
      return -1;
    }
    return ret != 0 ? -18 : 0;
  }
  // Without device memory there can be no newer device pixels. The constant is widened before it
  // is inverted, so the mask keeps the upper 32 bits of flags.
  buf->flags &= ~static_cast<uint64_t>(kHalideDevDirty);
  return 0;
}

// Refuses without touching its arguments or the interface table.
int halide_device_sync(HalideUserContext*, HalideBufferDesc*)
{
  return -1;
}

int halide_device_release(HalideUserContext* ctx, const HalideDeviceInterface* iface)
{
  if (iface == nullptr) {
    return -1;
  }
  return iface->impl->device_release(ctx);
}

// Does work only while the device-dirty bit is set; otherwise the host is already current and 0 is
// returned. The bit is cleared only after the implementation succeeds, so a failed copy can be
// tried again.
int halide_copy_to_host(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  const int ret = ValidateBuffer(ctx, buf, "halide_copy_to_host");
  if (ret != 0) {
    return ret;
  }
  if ((buf->flags & kHalideDevDirty) == 0) {
    return 0;
  }
  if ((buf->flags & kHalideHostDirty) != 0) {
    HALIDE_LOGE("copy_to_host %p dev_dirty and host_dirty are true", static_cast<void*>(buf));
    return -14;
  }
  if (buf->device_interface == nullptr) {
    HALIDE_LOGE("copy_to_host %p interface is nullptr", static_cast<void*>(buf));
    return -19;
  }
  if (buf->device_interface->impl->copy_to_host(ctx, buf) != 0) {
    HALIDE_LOGE("copy_to_host %p device copy_to_host returned an error", static_cast<void*>(buf));
    return -14;
  }
  buf->flags &= ~static_cast<uint64_t>(kHalideDevDirty);
  return 0;
}

// Makes sure device memory exists, then copies if the host is newer. Allocation comes before the
// dirty test, so even a buffer with a clean host leaves here with device memory.
int halide_copy_to_device(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface)
{
  int ret = ValidateBuffer(ctx, buf, "halide_copy_to_device");
  if (ret != 0) {
    return ret;
  }
  // A null iface means the interface the buffer is already bound to; if there is none either, no
  // implementation can be chosen.
  if (iface == nullptr) {
    iface = buf->device_interface;
    if (iface == nullptr) {
      return halide_error_no_device_interface(ctx);
    }
  }
  if (buf->device != 0 && buf->device_interface != iface) {
    HALIDE_LOGD("halide_copy_to_device: switch interfaces");
    buf->device_interface = iface;
  }
  ret = halide_device_malloc(ctx, buf, iface);
  if (ret != 0) {
    HALIDE_LOGE("halide_copy_to_device %p: call to halide_device_malloc failed", static_cast<void*>(buf));
    return ret;
  }
  if ((buf->flags & kHalideHostDirty) == 0) {
    HALIDE_LOGD("halide_copy_to_device %p skipped (host is not dirty)", static_cast<void*>(buf));
    return 0;
  }
  if ((buf->flags & kHalideDevDirty) != 0) {
    HALIDE_LOGE("halide_copy_to_device %p: dev_dirty is true error", static_cast<void*>(buf));
    return -15;
  }
  HALIDE_LOGD("halide_copy_to_device %p calling copy_to_device()", static_cast<void*>(buf));
  if (iface->impl->copy_to_device(ctx, buf) != 0) {
    HALIDE_LOGE("halide_copy_to_device %p: device copy_to_device returned an error", static_cast<void*>(buf));
    return -15;
  }
  // Cleared only on success, so after a failed copy the host still counts as the newer side.
  buf->flags &= ~static_cast<uint64_t>(kHalideHostDirty);
  return 0;
}

// Allocates both sides through the table entry. Unlike halide_device_malloc, it refuses a buffer
// bound to another interface with -42 instead of rebinding it.
int halide_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface)
{
  const int ret = ValidateBuffer(ctx, buf, "halide_device_and_host_malloc");
  if (ret != 0) {
    return ret;
  }
  HALIDE_LOGD("halide_device_and_host_malloc: target device interface %p", static_cast<const void*>(iface));
  if (iface == nullptr) {
    return -1;
  }
  if (buf->device_interface != nullptr && buf->device_interface != iface) {
    HALIDE_LOGE("halide_device_and_host_malloc doesn't support switching interfaces");
    return -42;
  }
  if (iface->impl->device_and_host_malloc(ctx, buf) != 0) {
    HALIDE_LOGE("allocating host and device memory failed");
    return -16;
  }
  return 0;
}

// With an interface bound, its implementation frees both sides, judged by the same device test as
// in halide_device_free. Without one, only host memory can remain.
int halide_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  int ret = ValidateBuffer(ctx, buf, "halide_device_and_host_free");
  if (ret != 0) {
    return ret;
  }
  if (buf->device_interface != nullptr) {
    ret = buf->device_interface->impl->device_and_host_free(ctx, buf);
    if (buf->device != 0) {
      return -1;
    }
    return ret != 0 ? -18 : 0;
  }
  if (buf->host != nullptr) {
    // halide_free reads a pointer stored just before the block, so this host pointer must come
    // from halide_malloc. Clearing it keeps a second call from freeing it again.
    halide_free(ctx, buf->host);
    buf->host = nullptr;
  }
  buf->flags &= ~static_cast<uint64_t>(kHalideDevDirty);
  return 0;
}

int halide_buffer_copy(HalideUserContext*, HalideBufferDesc*, const HalideDeviceInterface*, HalideBufferDesc*)
{
  return -1;
}

// Returns -1 without consulting the table, even for an interface whose table has a crop entry.
int halide_device_crop(HalideUserContext*, const HalideBufferDesc*, HalideBufferDesc*)
{
  return -1;
}

int halide_device_slice(HalideUserContext*, const HalideBufferDesc*, int, int, HalideBufferDesc*)
{
  return -1;
}

int halide_device_release_crop(HalideUserContext*, HalideBufferDesc*)
{
  return -1;
}

// Binds an existing native object to the buffer. A buffer that already has a device under the same
// interface reaches the implementation, whose refusal comes back as -16.
int halide_device_wrap_native(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t handle,
                              const HalideDeviceInterface* iface)
{
  const int ret = ValidateBuffer(ctx, buf, "halide_device_wrap_native");
  if (ret != 0) {
    return ret;
  }
  if (iface == nullptr) {
    return -1;
  }
  if (buf->device_interface != nullptr && buf->device_interface != iface) {
    HALIDE_LOGE("halide_device_wrap_native doesn't support switching interfaces");
    return -42;
  }
  buf->device_interface = iface;
  return iface->impl->wrap_native(ctx, buf, handle) != 0 ? -16 : 0;
}

// Unbinds a native object through the interface that holds it. No interface means nothing is
// attached and gives 0; a device still set afterwards gives -1, and another failure gives -33.
int halide_device_detach_native(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  int ret = ValidateBuffer(ctx, buf, "halide_device_detach_native");
  if (ret != 0) {
    return ret;
  }
  if (buf->device_interface == nullptr) {
    return 0;
  }
  ret = buf->device_interface->impl->detach_native(ctx, buf);
  if (buf->device != 0) {
    return -1;
  }
  return ret != 0 ? -33 : 0;
}

// The void return drops the status; callers that need to know whether the free worked must call
// halide_device_free.
void halide_device_free_as_destructor(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  (void)halide_device_free(ctx, buf);
}

void halide_device_and_host_free_as_destructor(HalideUserContext* ctx, HalideBufferDesc* buf)
{
  (void)halide_device_and_host_free(ctx, buf);
}

// Has the same signature as the two functions above but frees nothing, for places that need a
// callback while the memory stays.
void halide_device_host_nop_free(HalideUserContext*, HalideBufferDesc*)
{
}

// Shared body for the device_and_host_malloc entries of the interfaces. It calls back into
// halide_device_malloc, which reaches the device_malloc entry of iface. The context is tested
// first because its use_svm decides who allocates the host side.
int halide_default_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf,
                                          const HalideDeviceInterface* iface)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  const int ret = ValidateBuffer(ctx, buf, "halide_default_device_and_host_malloc");
  if (ret != 0) {
    return ret;
  }
  // In shared-virtual-memory mode one allocation serves both sides, and device_malloc fills in
  // buf->host. Otherwise host memory comes first, replacing whatever buf->host held.
  if (!ctx->use_svm) {
    buf->host = static_cast<uint8_t*>(halide_malloc(ctx, HalideBufferByteSize(buf)));
    if (buf->host == nullptr) {
      return -1;
    }
  }
  const int result = halide_device_malloc(ctx, buf, iface);
  // Undoes the host allocation made above, so a failure leaves no host memory behind.
  if (!ctx->use_svm && result != 0) {
    halide_free(ctx, buf->host);
    buf->host = nullptr;
  }
  return result;
}

// Counterpart of the default malloc. Device memory goes first through halide_device_free; in
// shared-virtual-memory mode that step also deals with the host pointer, so halide_free must not
// see it.
int halide_default_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface*)
{
  if (ctx == nullptr) {
    HALIDE_LOGE("%s", "user context is null");
    return -1;
  }
  const int ret = ValidateBuffer(ctx, buf, "halide_default_device_and_host_free");
  if (ret != 0) {
    return ret;
  }
  const int result = halide_device_free(ctx, buf);
  if (!ctx->use_svm && buf->host != nullptr) {
    halide_free(ctx, buf->host);
    buf->host = nullptr;
  }
  // Both dirty bits are dropped even if the device free failed; its result is still returned.
  buf->flags &= ~static_cast<uint64_t>(kHalideHostDirty | kHalideDevDirty);
  return result;
}

}  // extern "C"
