#ifndef QUILEX_RUNTIME_OPENCL_INTERFACE_H
#define QUILEX_RUNTIME_OPENCL_INTERFACE_H
#include <string>

#include "quilex/runtime/memory.h"
#include "quilex/runtime/opencl.h"

/* The system-property key that turns kernel profiling on ("1..."). */
extern const char* g_openclProfilerProp;

/* Brings the process-wide instance up: loads "libOpenCL.so", picks the
 * variant by the platform vendor, creates context and queue, builds the
 * program file and reads the optional work-size tuning file (a device path).
 * An instance already published is replaced, and destroyed, once the new one
 * is up; on failure it stays. */
bool InitOpencl(const zva_algo_mem_allocator_t* memAllocator, const std::string& programPath,
                const std::string& tuningPath);
/* The process-wide instance, or null. */
QRX::OpenCL* GetOpenCL();
/* Destroys the instance; nothing when there is none. */
void DestroyOpencl();
/* Reads "kernel, sizes..." lines into the instance's tuning table. */
bool ReadOptimizedLocalWorkSz(const std::string& path, QRX::OpenCL* cl);
#endif
