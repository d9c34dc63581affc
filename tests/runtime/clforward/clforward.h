#ifndef QUILEX_TESTS_CLFORWARD_H
#define QUILEX_TESTS_CLFORWARD_H
/* Control of the forwarding OpenCL library of the tests. It stands in the
 * place of "libOpenCL.so" in a test sysroot, forwards every call to the real
 * ICD loader, and on request reports another vendor and a GPU device, offers
 * the vendor extensions (ARM import, Qualcomm ION host pointers, images over
 * buffers), records the calls and fails a chosen one.
 *
 * Guard modes (the environment variable QUILEX_GUARD: "end" or "start"; off
 * otherwise): the memory of every buffer the caller lets the driver allocate
 * (clCreateBuffer without CL_MEM_USE_HOST_PTR) is host memory mapped so that
 * the buffer's last byte is followed by an inaccessible page ("end") or its
 * first byte follows one ("start"); imports map their descriptor between two
 * inaccessible pages. The driver runs kernels on the CPU, so a kernel that
 * steps outside a buffer faults. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Forgets every setting, record and tracked object. */
void qxfwd_reset(void);
/* The platform vendor to report (null: the real one). */
void qxfwd_set_vendor(const char* vendor);
/* Non-zero: the devices are reported as GPUs. */
void qxfwd_set_gpu(int gpu);
/* Extensions appended to the device's list. */
void qxfwd_set_extra_extensions(const char* extensions);
/* Non-zero values replace the device's work-item and work-group limits. */
void qxfwd_set_limits(size_t maxItemSize, size_t maxGroupSize);
/* Non-zero: the device's local-memory size reported instead of its own. */
void qxfwd_set_local_mem(size_t bytes);
/* Non-zero: a platform without devices is listed before the real ones. */
void qxfwd_set_decoy_platform(int decoy);
/* Non-zero: clGetExtensionFunctionAddressForPlatform offers clImportMemoryARM. */
void qxfwd_offer_import(int offer);
/* The nth call (1 = the next) of the named entry point fails with status
 * (an object-returning call returns null). */
void qxfwd_fail(const char* name, int nth, int status);

/* The guard mode (reset to the environment's by qxfwd_reset). */
enum { QXFWD_GUARD_OFF = 0, QXFWD_GUARD_END = 1, QXFWD_GUARD_START = 2 };
void qxfwd_set_guard(int guard);
int qxfwd_guard(void);

/* Number of calls of an entry point since the last reset. */
int qxfwd_count(const char* name);
/* What the last call of an entry point recorded ("" when none). */
const char* qxfwd_last(const char* name);
/* Objects of a kind ("context", "queue", "program", "kernel", "mem",
 * "event") created through the library and not yet released. */
int qxfwd_live(const char* kind);
/* Releases of objects that were not alive (double releases). */
int qxfwd_bad_releases(void);
#ifdef __cplusplus
}
#endif
#endif
