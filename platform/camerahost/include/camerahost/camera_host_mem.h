#ifndef CAMERAHOST_CAMERA_HOST_MEM_H
#define CAMERAHOST_CAMERA_HOST_MEM_H
/* The camera host's image memory: an allocator table and buffer descriptors
 * backed by memfd shared memory. Buffers are carved out of shared
 * allocations (real file descriptors) at 4 KiB-aligned offsets, several per
 * allocation; a buffer larger than the pool size gets an allocation of its
 * own. get_ibuf finds the descriptor of any address inside a live buffer.
 * Counters and fault injection serve the tests. Thread-safe.
 *
 * Guard modes, for catching steps outside a buffer: every buffer gets a
 * shared allocation of its own, mapped between two inaccessible pages, and
 * sits either at the allocation's end (its last byte is followed by an
 * inaccessible page; the start has the alignment of the largest power of two
 * that divides the size) or at its start (its first byte follows an
 * inaccessible page). The environment variable QUILEX_GUARD chooses the mode
 * at the first call: "end", "start", anything else or unset: off (pools). A
 * mapping of the allocation's descriptor made the same way (one inaccessible
 * page before and after the getShareSize bytes) has the same guards. */
#include <stddef.h>
#include <stdint.h>

#include "quilex/runtime/zva_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of one shared pool (buffers up to this size share pools). */
#define CAMERA_HOST_POOL_SIZE (4u * 1024u * 1024u)
#define CAMERA_HOST_ALIGN 4096u

typedef struct {
    uint64_t allocs;        /* successful mem_alloc calls */
    uint64_t allocFailures; /* mem_alloc calls that returned null */
    uint64_t frees;         /* mem_free calls that released a buffer */
    uint64_t badFrees;      /* mem_free calls on an address that is no live buffer start */
    uint64_t flushes;       /* flush calls (also failed ones) */
    uint64_t invalidates;   /* invalidate calls (also failed ones) */
    uint64_t getIbufCalls;  /* get_ibuf calls */
    uint64_t liveBuffers;   /* buffers allocated and not freed */
    uint64_t livePools;     /* shared allocations (open file descriptors) */
} CameraHostStats;

typedef enum {
    CAMERA_HOST_GUARD_OFF = 0,
    CAMERA_HOST_GUARD_END = 1,   /* buffer end touches an inaccessible page */
    CAMERA_HOST_GUARD_START = 2, /* buffer start follows an inaccessible page */
} CameraHostGuard;

/* The allocator table (all four entries set; the last is a cookie). */
const zva_algo_mem_allocator_t* CameraHostAllocator(void);

void CameraHostGetStats(CameraHostStats* stats);
/* Zeroes the call counters (live counts stay). */
void CameraHostResetCounters(void);

/* Fault injection. */
/* The next `count` mem_alloc calls fail (return null). */
void CameraHostFailNextAllocs(int count);
/* While set, get_ibuf answers null for every address. */
void CameraHostSetMissingIbuf(int missing);
/* While set, flush (and invalidate) report failure (bit 0 clear). */
void CameraHostSetFlushFails(int fails);
void CameraHostSetInvalidateFails(int fails);
/* The guard mode of buffers allocated from now on (the environment's until
 * changed); buffers keep the placement they were allocated with. */
CameraHostGuard CameraHostGetGuard(void);
void CameraHostSetGuard(CameraHostGuard guard);

/* Clears every injected fault. */
void CameraHostClearFaults(void);

/* The tag of the last mem_alloc / mem_free call ("" before any). */
const char* CameraHostLastAllocTag(void);
const char* CameraHostLastFreeTag(void);
/* Attribute words of the last mem_alloc call. */
zva_mem_attr_t CameraHostLastAllocAttr(void);
/* Flush / invalidate count of one buffer (0 for an unknown descriptor). */
uint64_t CameraHostBufferFlushes(const zva_ibuf* ibuf);
uint64_t CameraHostBufferInvalidates(const zva_ibuf* ibuf);

#ifdef __cplusplus
}
#endif
#endif
