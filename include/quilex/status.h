#ifndef QUILEX_STATUS_H
#define QUILEX_STATUS_H
/* Status codes returned by the library's functions. A callee's negative code
 * is passed up unchanged. */
typedef int RetStatus;

#define QX_SUCCESS 0
#define QX_ERR_SECUREC (-989)      /* a bounded copy, set or print failed */
#define QX_ERR_GPU (-990)          /* OpenCL or GPU failure */
#define QX_ERR_NPU_MANAGER (-991)  /* NPU model manager, load or run failure */
#define QX_ERR_TENSOR (-994)       /* tensor data unavailable, run failure, semaphore time-out */
#define QX_ERR_PARAM (-995)        /* invalid parameter */
#define QX_ERR_XML (-998)          /* a required XML file or key is missing */
#define QX_ERR_UNSUPPORTED (-999)  /* unsupported parameter or internal failure */
#define QX_ERR_ALLOC (-1000)       /* allocation or creation failure */
#endif
