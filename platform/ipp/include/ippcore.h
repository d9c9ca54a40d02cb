// ippcore.h
//
// The kit's memory hooks. The kit allocates its work memory (ippsMalloc_*) only through these
// four function pointers, which the program that links the kit defines in its own data (a
// kernel-mode driver points them at its pool). A program that calls an allocating kit
// function must define all four; the kit defines none of them.
//
// Thread-safety: the hooks are read on every allocation and must be set before the first one.
#ifndef PLATFORM_IPP_INCLUDE_IPPCORE_H_
#define PLATFORM_IPP_INCLUDE_IPPCORE_H_

#include "ippdefs.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocates size bytes; returns NULL when no memory is left.
extern void* (*i_malloc)(size_t size);
// Allocates count x size bytes; returns NULL when no memory is left.
extern void* (*i_calloc)(size_t count, size_t size);
// Resizes an allocation; the kit never relies on it succeeding.
extern void* (*i_realloc)(void* block, size_t size);
// Frees what i_malloc or i_calloc returned; NULL is never passed.
extern void (*i_free)(void* block);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_IPP_INCLUDE_IPPCORE_H_
