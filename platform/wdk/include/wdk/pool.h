// wdk/pool.h - the executive pool with tags.
//
// Every block carries its tag; the layer keeps the live blocks by tag for the leak report
// (sim/wdk/pool.h). Blocks that are not zeroed hold garbage (never zero bytes), so code that relies
// on fresh memory being zero fails its tests. POOL_ZERO_ALLOCATION zeroes the block only on a
// system that reports pool zeroing (system information class 227, see wdk/sysinfo.h).
#pragma once

#include <ntdef.h>

// A fixed underlying type, because drivers add flags (POOL_ZERO_ALLOCATION) to the enumerators.
typedef enum _POOL_TYPE : int {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    DontUseThisType = 3,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolCacheAlignedMustS = 6,
    MaxPoolType = 7,
    NonPagedPoolBase = 0,
    NonPagedPoolBaseMustSucceed = 2,
    NonPagedPoolBaseCacheAligned = 4,
    NonPagedPoolBaseCacheAlignedMustS = 6,
    NonPagedPoolSession = 32,
    PagedPoolSession = 33,
    NonPagedPoolMustSucceedSession = 34,
    DontUseThisTypeSession = 35,
    NonPagedPoolCacheAlignedSession = 36,
    PagedPoolCacheAlignedSession = 37,
    NonPagedPoolCacheAlignedMustSSession = 38,
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516,
    NonPagedPoolSessionNx = 544,
} POOL_TYPE;

// Flags that may be added to a POOL_TYPE.
#define POOL_QUOTA_FAIL_INSTEAD_OF_RAISE 8
#define POOL_RAISE_IF_ALLOCATION_FAILURE 16
#define POOL_COLD_ALLOCATION 256
#define POOL_NX_ALLOCATION 512
#define POOL_ZERO_ALLOCATION 1024

EXTERN_C_START

// Returns NULL when the pool cannot satisfy the request. Paged pool needs IRQL <= APC_LEVEL,
// non-paged pool IRQL <= DISPATCH_LEVEL.
_Must_inspect_result_ PVOID ExAllocatePoolWithTag(_In_ POOL_TYPE PoolType,
                                                  _In_ SIZE_T NumberOfBytes, _In_ ULONG Tag);
// The tag must be the one the block was allocated with.
VOID ExFreePoolWithTag(_In_ PVOID P, _In_ ULONG Tag);
VOID ExFreePool(_In_ PVOID P);

EXTERN_C_END
