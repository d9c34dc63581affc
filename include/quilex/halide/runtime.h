/*
 * Gives C linkage to the runtime calls that pipelines and the Buffer wrapper rely on, so each name
 * stands for one signature and cannot be overloaded. Work moves through a buffer record: it
 * receives device memory from an interface, a kernel launch uses that memory, and later copy or
 * release calls go through the interface stored in the record. Apart from the two interface
 * getters and HalideExtractBinary, each function takes the context first. Device calls report
 * success as 0, whereas HalideExtractBinary returns 1 when it finds its payload.
 */
#ifndef QUILEX_HALIDE_RUNTIME_H
#define QUILEX_HALIDE_RUNTIME_H
/* The plain functions of the Halide layer: device API, error reporters, host
 * memory and text sinks, the OpenCL interfaces, the kernel launcher, the
 * container reader and the CPU pipeline. */
#include <cstddef>
#include <cstdint>

#include "quilex/halide/buffer.h"

extern "C" {

/* Device API. */
int halide_device_malloc(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
// Takes no interface because the record carries the one that made the allocation. Buffer::decref
// takes the matching interface entry when dev_ref is null or its ownership is kAllocated, and
// discards the result.
int halide_device_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_device_sync(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_device_release(HalideUserContext* ctx, const HalideDeviceInterface* iface);
int halide_copy_to_host(HalideUserContext* ctx, HalideBufferDesc* buf);
// Needs the interface as an argument, unlike the copy to host, because the buffer may not have
// device memory yet.
int halide_copy_to_device(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
int halide_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf, const HalideDeviceInterface* iface);
int halide_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf);
// A null dstInterface selects the host memory of dst as the destination, as in Halide's own
// runtime.
int halide_buffer_copy(HalideUserContext* ctx, HalideBufferDesc* src, const HalideDeviceInterface* dstInterface,
                       HalideBufferDesc* dst);
// The crop shares the memory of src, so src must outlive it. Buffer::decref keeps that order by
// releasing the crop before it deletes the source buffer.
int halide_device_crop(HalideUserContext* ctx, const HalideBufferDesc* src, HalideBufferDesc* dst);
// Fixes one dimension at a coordinate, so dst has one dimension fewer. With min 0 and stride 640,
// position 3 starts 3 * 640 = 1920 elements into src.
int halide_device_slice(HalideUserContext* ctx, const HalideBufferDesc* src, int dimension, int position,
                        HalideBufferDesc* dst);
int halide_device_release_crop(HalideUserContext* ctx, HalideBufferDesc* buf);
// The handle is an integer wide enough for a pointer; OpenCLDeviceMem::Wrap converts its memory
// object through uintptr_t to pass it here.
int halide_device_wrap_native(HalideUserContext* ctx, HalideBufferDesc* buf, uint64_t handle,
                              const HalideDeviceInterface* iface);
// Ends the attachment without releasing the native object. The device field must be zero
// afterwards: OpenCLDeviceMem deletes dev_ref next, and Buffer::decref treats a null dev_ref as
// kAllocated and would call device_free on a nonzero handle.
int halide_device_detach_native(HalideUserContext* ctx, HalideBufferDesc* buf);
// Returns void, so a failure during cleanup cannot reach the caller as a code.
void halide_device_free_as_destructor(HalideUserContext* ctx, HalideBufferDesc* buf);
void halide_device_and_host_free_as_destructor(HalideUserContext* ctx, HalideBufferDesc* buf);
void halide_device_host_nop_free(HalideUserContext* ctx, HalideBufferDesc* buf);
int halide_default_device_and_host_malloc(HalideUserContext* ctx, HalideBufferDesc* buf,
                                          const HalideDeviceInterface* iface);
// Counterpart of halide_default_device_and_host_malloc; host and device memory obtained together
// must also be given up together.
int halide_default_device_and_host_free(HalideUserContext* ctx, HalideBufferDesc* buf,
                                        const HalideDeviceInterface* iface);

/* Error reporters: each logs one message at error level and returns its code. */
int halide_error_bounds_inference_call_failed(HalideUserContext* ctx, const char* stage, int result);
int halide_error_extern_stage_failed(HalideUserContext* ctx, const char* stage, int result);
int halide_error_explicit_bounds_too_small(HalideUserContext* ctx, const char* funcName, const char* varName,
                                           int minBound, int maxBound, int minRequired, int maxRequired);
// Both types come as one 32-bit word instead of a HalideTypeDesc, so code, bits and lanes must be
// packed the same way on both sides.
int halide_error_bad_type(HalideUserContext* ctx, const char* name, uint32_t givenType, uint32_t expectedType);
int halide_error_bad_dimensions(HalideUserContext* ctx, const char* name, int32_t givenDims, int32_t expectedDims);
// The max values are inclusive: a dimension with min 0 and extent 8 is valid from 0 to 7, so
// touching 8 is out of bounds.
int halide_error_access_out_of_bounds(HalideUserContext* ctx, const char* name, int dimension, int minTouched,
                                      int maxTouched, int minValid, int maxValid);
int halide_error_buffer_allocation_too_large(HalideUserContext* ctx, const char* name, uint64_t size,
                                             uint64_t maxSize);
int halide_error_buffer_extents_negative(HalideUserContext* ctx, const char* name, int dimension, int extent);
// The product is 64 bits wide because extents that each fit an int can multiply past its range:
// 65536 * 32768 = 2147483648, one more than the int32 maximum.
int halide_error_buffer_extents_too_large(HalideUserContext* ctx, const char* name, int64_t product,
                                          int64_t maxSize);
int halide_error_constraints_make_required_region_smaller(HalideUserContext* ctx, const char* name, int dimension,
                                                          int constrainedMin, int constrainedMax, int requiredMin,
                                                          int requiredMax);
int halide_error_constraint_violated(HalideUserContext* ctx, const char* var, int val, const char* constrainedVar,
                                     int constrainedVal);
// The suffix names the widened type of the scalar. Signed, unsigned and floating values have
// separate reporters so that the printed value survives the conversion.
int halide_error_param_too_small_i64(HalideUserContext* ctx, const char* name, int64_t val, int64_t minVal);
int halide_error_param_too_small_u64(HalideUserContext* ctx, const char* name, uint64_t val, uint64_t minVal);
int halide_error_param_too_small_f64(HalideUserContext* ctx, const char* name, double val, double minVal);
int halide_error_param_too_large_i64(HalideUserContext* ctx, const char* name, int64_t val, int64_t maxVal);
int halide_error_param_too_large_u64(HalideUserContext* ctx, const char* name, uint64_t val, uint64_t maxVal);
int halide_error_param_too_large_f64(HalideUserContext* ctx, const char* name, double val, double maxVal);
int halide_error_out_of_memory(HalideUserContext* ctx);
int halide_error_buffer_argument_is_null(HalideUserContext* ctx, const char* name);
int halide_error_debug_to_file_failed(HalideUserContext* ctx, const char* func, const char* filename,
                                      int errorCode);
int halide_error_unaligned_host_ptr(HalideUserContext* ctx, const char* name, int alignment);
int halide_error_bad_fold(HalideUserContext* ctx, const char* funcName, const char* varName, const char* loopName);
int halide_error_bad_extern_fold(HalideUserContext* ctx, const char* funcName, int dim, int min, int extent,
                                 int validMin, int foldFactor);
// Folded storage reuses slots modulo the factor. With factor 4, coordinates 0 and 4 share a slot,
// so a loop that needs an extent of 5 would overwrite live data.
int halide_error_fold_factor_too_small(HalideUserContext* ctx, const char* funcName, const char* varName,
                                       int foldFactor, const char* loopName, int requiredExtent);
int halide_error_requirement_failed(HalideUserContext* ctx, const char* condition, const char* message);
int halide_error_specialize_fail(HalideUserContext* ctx, const char* message);
int halide_error_host_is_null(HalideUserContext* ctx, const char* name);
int halide_error_no_device_interface(HalideUserContext* ctx);
int halide_error_device_interface_no_device(HalideUserContext* ctx);
// With both dirty flags set, neither copy is known to be the newest, so copying in either
// direction could lose data.
int halide_error_host_and_device_dirty(HalideUserContext* ctx);
int halide_error_buffer_is_null(HalideUserContext* ctx, const char* routine);
int halide_error_device_dirty_with_no_device_support(HalideUserContext* ctx, const char* name);

/* Host memory (64-byte aligned) and the text sinks of the thread pool. */
void* halide_malloc(HalideUserContext* ctx, size_t size);
// Pass only pointers from halide_malloc: an aligned address need not be the start of the
// underlying block, so std::free is no substitute.
void halide_free(HalideUserContext* ctx, void* ptr);
void halide_error(HalideUserContext* ctx, const char* text);
void halide_print(HalideUserContext* ctx, const char* text);

/* The two OpenCL device interfaces. */
const HalideDeviceInterface* halide_opencl_device_interface();
// A device handle has meaning only to the interface stored beside it, so memory from this
// interface must not be released through the other one.
const HalideDeviceInterface* halide_opencl_image_device_interface();

/* Launches one kernel of the context's program by name (see opencl.h). */
int HalideOpenCLRun(HalideUserContext* ctx, const char* entryName, int blocksX, int blocksY, int blocksZ,
                    int threadsX, int threadsY, int threadsZ, int sharedMemBytes, size_t argSizes[], void* args[],
                    int8_t argIsBuffer[]);

/* Finds the payload named `name` in a "HALIDE" container (or takes a blob
 * without the container's magic as the payload). 1 found, 0 not found. */
int HalideExtractBinary(const uint8_t* blob, size_t blobSize, const char* name, const uint8_t** payload,
                        uint64_t* payloadSize);

/* The CPU pipeline: 14-bit interleaved RGB (uint16) to 8-bit YUV 4:2:0 with
 * interleaved chroma rows below the luma plane. */
int SimpleRgbToYuvHalideCPU(HalideUserContext* ctx, HalideBufferDesc* input, int width, int height,
                            HalideBufferDesc* output);

}  // extern "C"

#endif
