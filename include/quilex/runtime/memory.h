#ifndef QUILEX_RUNTIME_MEMORY_H
#define QUILEX_RUNTIME_MEMORY_H
/* The library's image allocator: every image buffer comes from the camera
 * host's allocator and is recorded with its descriptor, so that any address
 * inside it can be traced back to its host buffer (cache maintenance, GPU
 * import). The host buffers a shot hands in are kept in a second list. */
#include <cstddef>
#include <cstdint>

#include "quilex/runtime/zva_buffer.h"

/* Copies the host's table (a later call overwrites it; null is ignored). */
void SetMemAllocator(const zva_algo_mem_allocator_t* allocator);
/* The process-wide copy, null before the first SetMemAllocator. */
zva_algo_mem_allocator_t* GetMemAllocator();

/* Allocation through the host (tag "MORVA_ALGO"); null on failure. */
void* DriverMemMalloc(int size);
/* Returns the registered buffer holding `ptr` to the host. */
void DriverMemFree(const void* ptr);

/* A buffer of `size` bytes from the host; null on failure or when the size
 * does not fit the host allocator's 32-bit count. */
void* MallocAlign(uint64_t size);
/* Frees the registered buffer holding `ptr` (any address inside it); null
 * and unknown addresses are ignored. Always 0. */
int FreeAlign(const void* ptr);

/* The host buffer holding `ptr`: the host's answer first, then the
 * registry, then the input list; null when none holds it. */
zva_ibuf* getIBufByAddr(const void* ptr);
/* Byte offset of `ptr` from the start of its buffer; 0 when none holds it. */
int GetMemShift(const void* ptr);
/* False when `ptr` lies in a buffer whose descriptor getIBufByAddr finds and
 * fewer than `bytes` bytes of that buffer follow `ptr`; true otherwise
 * (memory without a descriptor is taken as the host describes it). */
bool HostBufferHolds(const void* ptr, uint64_t bytes);

/* The host buffers of the current shot. */
void InsertInputList(zva_ibuf* ibuf, void* addr);
void ClearInputBufferList();

/* Logs every live registry entry at debug level. */
void ShowMemNotFree();

#endif
