#pragma once
/* Movable memory blocks: what the libraries hand out (a stream read into memory) and accept (a
 * stream written from memory). A block is a 16-byte-aligned header that points at its data, so the
 * client and every library can check and free a block whoever allocated it: all use malloc.
 * TvGlobalIsValid reads only the 16 bytes at a 16-byte-aligned address, which never cross a page,
 * so testing an arbitrary caller buffer is safe. */
#include <stdlib.h>
#include <string.h>

#include "TovrinTypes.h"

#define TV_GMEM_FIXED 0x0000u
#define TV_GMEM_MOVEABLE 0x0002u
#define TV_GMEM_ZEROINIT 0x0040u

struct TvGlobalBlock {
    uint64_t magic; /* TV_GMEM_MAGIC ^ (uintptr_t)data */
    void* data;
    uint64_t size;
    uint32_t locks;
    uint32_t reserved;
};

#define TV_GMEM_MAGIC 0x54764d656d426c6bull

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_GMEM_NO_ASAN __attribute__((no_sanitize_address))
#endif
#endif
#if !defined(TV_GMEM_NO_ASAN) && defined(__SANITIZE_ADDRESS__)
#define TV_GMEM_NO_ASAN __attribute__((no_sanitize_address))
#endif
#ifndef TV_GMEM_NO_ASAN
#define TV_GMEM_NO_ASAN
#endif

static inline TV_GMEM_NO_ASAN TV_BOOL TvGlobalIsValid(const void* p)
{
    if (!p || ((uintptr_t)p & 15u) != 0)
        return TV_FALSE;
    const volatile uint64_t* w = (const volatile uint64_t*)p;
    return (w[0] ^ w[1]) == TV_GMEM_MAGIC ? TV_TRUE : TV_FALSE;
}

static inline TV_HGLOBAL TvGlobalAlloc(unsigned flags, size_t size)
{
    struct TvGlobalBlock* b = NULL;
    if (posix_memalign((void**)&b, 16, sizeof(struct TvGlobalBlock)) != 0)
        return NULL;
    void* data = (flags & TV_GMEM_ZEROINIT) ? calloc(size ? size : 1, 1) : malloc(size ? size : 1);
    if (!data) {
        free(b);
        return NULL;
    }
    b->data = data;
    b->size = size;
    b->locks = 0;
    b->reserved = 0;
    b->magic = TV_GMEM_MAGIC ^ (uint64_t)(uintptr_t)data;
    return b;
}

static inline size_t TvGlobalSize(TV_HGLOBAL h) { return TvGlobalIsValid(h) ? (size_t)h->size : 0; }

static inline void* TvGlobalLock(TV_HGLOBAL h)
{
    if (!TvGlobalIsValid(h))
        return NULL;
    ++h->locks;
    return h->data;
}

static inline TV_BOOL TvGlobalUnlock(TV_HGLOBAL h)
{
    if (!TvGlobalIsValid(h) || h->locks == 0)
        return TV_FALSE;
    return --h->locks != 0 ? TV_TRUE : TV_FALSE;
}

/* New size; with TV_GMEM_ZEROINIT the grown tail is zeroed. NULL on failure (block unchanged). */
static inline TV_HGLOBAL TvGlobalReAlloc(TV_HGLOBAL h, size_t size, unsigned flags)
{
    if (!TvGlobalIsValid(h))
        return NULL;
    void* data = realloc(h->data, size ? size : 1);
    if (!data)
        return NULL;
    if ((flags & TV_GMEM_ZEROINIT) && size > h->size)
        memset((char*)data + h->size, 0, size - h->size);
    h->data = data;
    h->size = size;
    h->magic = TV_GMEM_MAGIC ^ (uint64_t)(uintptr_t)data;
    return h;
}

/* NULL when freed, the handle itself when it was not a block. */
static inline TV_HGLOBAL TvGlobalFree(TV_HGLOBAL h)
{
    if (!TvGlobalIsValid(h))
        return h;
    h->magic = 0;
    free(h->data);
    free(h);
    return NULL;
}
