#ifndef QUILEX_RUNTIME_ZVA_BUFFER_H
#define QUILEX_RUNTIME_ZVA_BUFFER_H
/* The camera host's memory interface: the allocator table the host hands to
 * the library and the descriptor of each host buffer. Both are tables of host
 * functions; the library only calls them. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zva_ibuf zva_ibuf;

/* Attribute record passed to mem_alloc: two 32-bit words (the library passes
 * 0, then 1). */
typedef struct {
    uint32_t word0;
    uint32_t word1;
} zva_mem_attr_t;

/* Descriptor of one host buffer; every entry is called with the descriptor
 * itself. Entries 1, 6, 7 and 8 are the host's own. */
struct zva_ibuf {
    void* (*getAddr)(zva_ibuf* self);           /* 0: CPU address of the buffer start */
    void* (*reserved1)(zva_ibuf* self);         /* 1 */
    uint32_t (*getSize)(zva_ibuf* self);        /* 2: byte size */
    int (*getShareFD)(zva_ibuf* self);          /* 3: fd of the shared allocation, <= 0: none */
    int (*invalidate)(zva_ibuf* self);          /* 4: CPU-cache invalidate, bit 0 set = done */
    int (*flush)(zva_ibuf* self);               /* 5: CPU-cache clean, bit 0 set = done */
    void* (*reserved6)(zva_ibuf* self);         /* 6 */
    void* (*reserved7)(zva_ibuf* self);         /* 7 */
    void* (*reserved8)(zva_ibuf* self);         /* 8 */
    uint32_t (*getShareOffset)(zva_ibuf* self); /* 9: offset inside the shared allocation */
    uint32_t (*getShareSize)(zva_ibuf* self);   /* 10: size of the whole shared allocation */
    int32_t (*getShareId)(zva_ibuf* self);      /* 11: key of the shared allocation */
};

/* The host's allocator table (32 bytes). */
typedef struct {
    void* (*mem_alloc)(uint32_t size, const char* tag, zva_mem_attr_t* attr);
    void (*mem_free)(void* addr, const char* tag, void* reserved);
    zva_ibuf* (*get_ibuf)(const void* addr);
    void* reserved;
} zva_algo_mem_allocator_t;

#ifdef __cplusplus
}
#endif
#endif
