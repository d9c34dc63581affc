#ifndef QUILEX_RUNTIME_OPENCL_API_H
#define QUILEX_RUNTIME_OPENCL_API_H
/* The OpenCL types and constants of the compute layer (OpenCL 2.0), plus the
 * vendor constants and extension types the layer uses that the standard
 * headers do not all carry. No OpenCL function is called through these
 * declarations: every entry point is resolved at run time (opencl_loader.h). */
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 200
#endif
#include <CL/cl.h>
#include <CL/cl_ext.h>

/* ARM printf context properties. */
#ifndef CL_PRINTF_CALLBACK_ARM
#define CL_PRINTF_CALLBACK_ARM 0x40B0
#endif
#ifndef CL_PRINTF_BUFFERSIZE_ARM
#define CL_PRINTF_BUFFERSIZE_ARM 0x40B1
#endif

/* ARM memory import. */
#ifndef CL_IMPORT_TYPE_ARM
#define CL_IMPORT_TYPE_ARM 0x40B2
#endif
#ifndef CL_IMPORT_TYPE_DMA_BUF_ARM
#define CL_IMPORT_TYPE_DMA_BUF_ARM 0x40B4
#endif
typedef cl_mem (*QxClImportMemoryArmFn)(cl_context context, cl_mem_flags flags,
                                        const cl_import_properties_arm* properties, void* memory, size_t size,
                                        cl_int* errcodeRet);

/* Qualcomm host pointers and context hints. */
#ifndef CL_MEM_EXT_HOST_PTR_QCOM
#define CL_MEM_EXT_HOST_PTR_QCOM (1u << 29)
#endif
#ifndef CL_MEM_ION_HOST_PTR_QCOM
#define CL_MEM_ION_HOST_PTR_QCOM 0x40A8
#endif
#ifndef CL_MEM_HOST_IOCOHERENT_QCOM
#define CL_MEM_HOST_IOCOHERENT_QCOM 0x40A9
#endif
#ifndef CL_CONTEXT_PERF_HINT_QCOM
#define CL_CONTEXT_PERF_HINT_QCOM 0x40C2
#endif
#ifndef CL_PERF_HINT_HIGH_QCOM
#define CL_PERF_HINT_HIGH_QCOM 0x40C3
#endif
#ifndef CL_CONTEXT_PRIORITY_HINT_QCOM
#define CL_CONTEXT_PRIORITY_HINT_QCOM 0x40C9
#endif
#ifndef CL_PRIORITY_HINT_LOW_QCOM
#define CL_PRIORITY_HINT_LOW_QCOM 0x40CC
#endif

#endif
