// wdk/mdl.h - memory descriptor lists over whole pages: pages allocated for an MDL, their mapping
// into system space, and the MDL field accessors.
//
// Pages come from the layer's own page store (physical addresses below 4 GB unless the caller
// allows higher); an MDL that describes them is a pool block, freed with ExFreePool (or
// IoFreeMdl) once MmFreePagesFromMdl gave its pages back. Mapped and freed pages are checked:
// unmapping an address that is not the MDL's mapping, freeing pages still mapped or twice, and
// freeing an MDL whose pages are still allocated are bug checks.
#pragma once

#include <ntdef.h>

#ifndef PAGE_SIZE
#define PAGE_SIZE 0x1000
#endif
#define PAGE_SHIFT 12
#define ROUND_TO_PAGES(Size) (((ULONG_PTR)(Size) + PAGE_SIZE - 1) & ~(ULONG_PTR)(PAGE_SIZE - 1))
#define BYTES_TO_PAGES(Size) (((Size) >> PAGE_SHIFT) + (((Size) & (PAGE_SIZE - 1)) != 0))

typedef ULONG_PTR PFN_NUMBER, *PPFN_NUMBER;
typedef SHORT CSHORT;

typedef enum _MEMORY_CACHING_TYPE {
    MmNotMapped = -1,
    MmNonCached = FALSE,
    MmCached = TRUE,
    MmWriteCombined = 2,
    MmHardwareCoherentCached = 3,
    MmNonCachedUnordered = 4,
    MmUSWCCached = 5,
    MmMaximumCacheType = 6,
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;

// Added to a page priority.
#define MdlMappingNoWrite 0x80000000
#define MdlMappingNoExecute 0x40000000

// MmAllocatePagesForMdlEx flags.
#define MM_DONT_ZERO_ALLOCATION 0x00000001
#define MM_ALLOCATE_FROM_LOCAL_NODE_ONLY 0x00000002
#define MM_ALLOCATE_FULLY_REQUIRED 0x00000004
#define MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS 0x00000020

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008

// Followed by one PFN_NUMBER per page.
typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    struct _EPROCESS* Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#ifdef __cplusplus
static_assert(sizeof(MDL) == 48, "MDL is 48 bytes");
static_assert(offsetof(MDL, MappedSystemVa) == 24, "MappedSystemVa at 24");
#endif

#define MmGetMdlPfnArray(Mdl) ((PPFN_NUMBER)((PMDL)(Mdl) + 1))
#define MmGetMdlByteCount(Mdl) ((Mdl)->ByteCount)
#define MmGetMdlByteOffset(Mdl) ((Mdl)->ByteOffset)
#define MmGetMdlVirtualAddress(Mdl) ((PVOID)((PCHAR)((Mdl)->StartVa) + (Mdl)->ByteOffset))

EXTERN_C_START

// Allocates up to TotalBytes of whole pages whose physical addresses lie between LowAddress and
// HighAddress; the MDL may describe fewer bytes than asked for (check MmGetMdlByteCount). NULL
// when no page can be had. The pages are zeroed unless MM_DONT_ZERO_ALLOCATION is given; with
// MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS (SkipBytes zero) they are one physically contiguous run.
PMDL MmAllocatePagesForMdl(_In_ PHYSICAL_ADDRESS LowAddress, _In_ PHYSICAL_ADDRESS HighAddress,
                           _In_ PHYSICAL_ADDRESS SkipBytes, _In_ SIZE_T TotalBytes);
PMDL MmAllocatePagesForMdlEx(_In_ PHYSICAL_ADDRESS LowAddress, _In_ PHYSICAL_ADDRESS HighAddress,
                             _In_ PHYSICAL_ADDRESS SkipBytes, _In_ SIZE_T TotalBytes,
                             _In_ MEMORY_CACHING_TYPE CacheType, _In_ ULONG Flags);
// Gives the pages back; the MDL itself stays (free it with ExFreePool). The pages must be unmapped.
VOID MmFreePagesFromMdl(_Inout_ PMDL MemoryDescriptorList);

// Maps the MDL's pages contiguously; NULL on failure unless BugCheckOnFailure. One mapping at a
// time per MDL.
PVOID MmMapLockedPagesSpecifyCache(_Inout_ PMDL MemoryDescriptorList,
                                   _In_ KPROCESSOR_MODE AccessMode,
                                   _In_ MEMORY_CACHING_TYPE CacheType,
                                   _In_opt_ PVOID RequestedAddress, _In_ ULONG BugCheckOnFailure,
                                   _In_ ULONG Priority);
VOID MmUnmapLockedPages(_In_ PVOID BaseAddress, _Inout_ PMDL MemoryDescriptorList);

// Frees the MDL structure (its pages must be freed or not the MDL's own).
VOID IoFreeMdl(_In_ PMDL Mdl);

EXTERN_C_END

// The system-space address of the MDL's pages, mapping them when they are not mapped yet.
FORCEINLINE PVOID MmGetSystemAddressForMdlSafe(_Inout_ PMDL Mdl, _In_ ULONG Priority) {
    if ((Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) != 0) {
        return Mdl->MappedSystemVa;
    }
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, NULL, FALSE, Priority);
}
