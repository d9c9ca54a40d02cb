// wdk/lookaside.h - non-paged lookaside lists: fixed-size pool entries kept on a short free list.
//
// An entry freed to the list is kept (up to the list's depth) and handed out again by the next
// allocation; past the depth it goes back to the pool. The list record lives in the caller's
// memory (non-paged); every call runs at IRQL <= DISPATCH_LEVEL.
#pragma once

#include <ntdef.h>
#include <wdk/pool.h>

typedef PVOID ALLOCATE_FUNCTION(_In_ POOL_TYPE PoolType, _In_ SIZE_T NumberOfBytes, _In_ ULONG Tag);
typedef ALLOCATE_FUNCTION* PALLOCATE_FUNCTION;
typedef VOID FREE_FUNCTION(_In_ PVOID Buffer);
typedef FREE_FUNCTION* PFREE_FUNCTION;

// Cache-aligned, as on Windows x64.
typedef struct DECLSPEC_ALIGN(64) _GENERAL_LOOKASIDE {
    union {
        SINGLE_LIST_ENTRY SingleListHead;
        ULONGLONG ListHead[2];
    };
    USHORT Depth;
    USHORT MaximumDepth;
    ULONG TotalAllocates;
    union {
        ULONG AllocateMisses;
        ULONG AllocateHits;
    };
    ULONG TotalFrees;
    union {
        ULONG FreeMisses;
        ULONG FreeHits;
    };
    POOL_TYPE Type;
    ULONG Tag;
    ULONG Size;
    PALLOCATE_FUNCTION Allocate;
    PFREE_FUNCTION Free;
    LIST_ENTRY ListEntry;
    ULONG LastTotalAllocates;
    union {
        ULONG LastAllocateMisses;
        ULONG LastAllocateHits;
    };
    ULONG Future[2];
} GENERAL_LOOKASIDE, *PGENERAL_LOOKASIDE;

typedef struct _NPAGED_LOOKASIDE_LIST {
    GENERAL_LOOKASIDE L;
} NPAGED_LOOKASIDE_LIST, *PNPAGED_LOOKASIDE_LIST;

#ifdef __cplusplus
static_assert(sizeof(GENERAL_LOOKASIDE) == 128, "GENERAL_LOOKASIDE is 128 bytes");
static_assert(offsetof(GENERAL_LOOKASIDE, Type) == 36, "Type at 36");
static_assert(offsetof(GENERAL_LOOKASIDE, Allocate) == 48, "Allocate at 48");
static_assert(offsetof(GENERAL_LOOKASIDE, ListEntry) == 64, "ListEntry at 64");
static_assert(sizeof(NPAGED_LOOKASIDE_LIST) == 128, "NPAGED_LOOKASIDE_LIST is 128 bytes");
#endif

EXTERN_C_START

// Allocate and Free may be NULL (the pool's own routines); Flags must be 0; Depth is ignored
// (the system chooses it).
VOID ExInitializeNPagedLookasideList(_Out_ PNPAGED_LOOKASIDE_LIST Lookaside,
                                     _In_opt_ PALLOCATE_FUNCTION Allocate,
                                     _In_opt_ PFREE_FUNCTION Free, _In_ ULONG Flags,
                                     _In_ SIZE_T Size, _In_ ULONG Tag, _In_ USHORT Depth);
// Frees every entry the list keeps; entries still handed out stay the caller's pool blocks.
VOID ExDeleteNPagedLookasideList(_Inout_ PNPAGED_LOOKASIDE_LIST Lookaside);
// NULL when the list keeps no entry and the pool cannot give one. The entry is not zeroed.
PVOID ExAllocateFromNPagedLookasideList(_Inout_ PNPAGED_LOOKASIDE_LIST Lookaside);
VOID ExFreeToNPagedLookasideList(_Inout_ PNPAGED_LOOKASIDE_LIST Lookaside, _In_ PVOID Entry);

EXTERN_C_END
