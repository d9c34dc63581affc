/*
 * Declares the entry points and interface tables for two kinds of OpenCL storage, plain and image.
 * Each operation takes the user context first and returns an int. A buffer's device_interface
 * pointer tells the kinds apart: HalideOpenCLRun compares it with the address of the image table
 * before it chooses how to bind an argument. The SVM helpers form a pair, one placed after the
 * default allocation and the other before the default free.
 */
#ifndef QUILEX_SRC_HALIDE_OPENCL_INTERNAL_H
#define QUILEX_SRC_HALIDE_OPENCL_INTERNAL_H
/* Functions and tables shared by the two OpenCL device interfaces. */
#include "quilex/halide/buffer.h"

namespace Halide {
namespace Runtime {
namespace Internal {
namespace OpenCL {
// A const object at namespace scope has internal linkage in C++ unless it is declared extern.
// These tables need one shared definition, since HalideOpenCLRun identifies the image table by its
// address and a copy with equal contents would not match.
extern const HalideDeviceInterfaceImpl opencl_device_interface_impl;
extern const HalideDeviceInterface opencl_device_interface;
extern const HalideDeviceInterfaceImpl opencl_image_device_interface_impl;
extern const HalideDeviceInterface opencl_image_device_interface;

/* With shared virtual memory, the host side of `buf` is mapped for reading
 * and writing after the default allocation and unmapped before the default
 * free; nothing is done otherwise. A failure is logged with `failureFormat`,
 * whose one %s takes the error's name, and gives -1. */
int MapSvmHost(HalideUserContext* ctx, HalideBufferDesc* buf, const char* failureFormat)
    __attribute__((format(printf, 3, 0)));
// The attribute marks parameter 3 as a printf format, and its 0 says there are no variadic
// arguments here, so the compiler checks the string alone.
int UnmapSvmHost(HalideUserContext* ctx, HalideBufferDesc* buf, const char* failureFormat)
    __attribute__((format(printf, 3, 0)));
}  // namespace OpenCL
}  // namespace Internal
}  // namespace Runtime
}  // namespace Halide

extern "C" {
// C linkage gives unmangled names and rules out overloading, so the image set below needs its own
// names for the same parameter lists.
int halide_opencl_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_device_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_device_sync(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_device_release(HalideUserContext* ctx);
int halide_opencl_copy_to_host(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_copy_to_device(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_buffer_copy(HalideUserContext* ctx, HalideBufferDesc* src, const HalideDeviceInterface* dstIface,
                              HalideBufferDesc* dst);
// The source descriptor is const in crop and slice, so the result has to be described through dst.
int halide_opencl_device_crop(HalideUserContext* ctx, const HalideBufferDesc* src, HalideBufferDesc* dst);
int halide_opencl_device_slice(HalideUserContext* ctx, const HalideBufferDesc* src, int dimension, int position,
                               HalideBufferDesc* dst);
int halide_opencl_device_release_crop(HalideUserContext* ctx, HalideBufferDesc* buf);
// The native handle travels as a 64-bit integer, which is wide enough for a pointer on both 32-bit
// and 64-bit targets.
int halide_opencl_wrap_cl_mem(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t native);
int halide_opencl_detach_cl_mem(HalideUserContext* ctx, HalideBufferDesc* buf);

// The image set has no counterpart here for sync, release or detach_cl_mem.
int halide_opencl_image_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_device_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_copy_to_host(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_copy_to_device(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_buffer_copy(HalideUserContext* ctx, HalideBufferDesc* src,
                                    const HalideDeviceInterface* dstIface, HalideBufferDesc* dst);
int halide_opencl_image_device_crop(HalideUserContext* ctx, const HalideBufferDesc* src, HalideBufferDesc* dst);
int halide_opencl_image_device_slice(HalideUserContext* ctx, const HalideBufferDesc* src, int dimension,
                                     int position, HalideBufferDesc* dst);
int halide_opencl_image_device_release_crop(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_opencl_image_wrap_cl_mem(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t native);
}  // extern "C"

#endif
