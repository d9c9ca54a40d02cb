// memory.h - the driver's pool routines: the zeroing allocation with a tag, the free-if-set, and
// the probe that tells whether the system zeroes POOL_ZERO_ALLOCATION blocks itself.
#pragma once

#include "common.h"

// Set at driver entry when the system reports pool zeroing (system information class 227).
extern BOOLEAN g_bPoolZeroingSupported;

// Resolves NtQuerySystemInformation and asks for pool zeroing information; sets the flag.
_IRQL_requires_(PASSIVE_LEVEL) VOID ProbePoolZeroing();

// ExAllocatePoolWithTag, then the whole block cleared. NULL when the pool has no block.
_IRQL_requires_max_(DISPATCH_LEVEL) PVOID
    AllocateZeroedPool(_In_ SIZE_T size, _In_ POOL_TYPE poolType, _In_ ULONG tag);

// An allocation that asks the system to zero (POOL_ZERO_ALLOCATION) and clears the block itself
// only while the system does not.
_IRQL_requires_max_(DISPATCH_LEVEL) PVOID
    AllocatePoolZeroRequested(_In_ SIZE_T size, _In_ POOL_TYPE poolType, _In_ ULONG tag);

// ExFreePoolWithTag with the tag the block was allocated with, when p is not NULL.
_IRQL_requires_max_(DISPATCH_LEVEL) VOID FreePoolIfSet(_In_opt_ PVOID p, _In_ ULONG tag);

// Allocates a zeroed block with AllocateZeroedPool and constructs a CUnknown-based object in it
// (the class's placement operator new); NULL when the pool has no block.
template <class T, class... Args>
T* NewPoolObject(POOL_TYPE poolType, ULONG tag, Args... args) {
    void* memory = AllocateZeroedPool(sizeof(T), poolType, tag);
    return memory != NULL ? new (memory) T(args...) : NULL;
}
