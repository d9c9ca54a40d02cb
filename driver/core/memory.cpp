// memory.cpp - pool routines of the driver.
#include "memory.h"

// Hands out pool blocks that the caller can take as zeroed, whether or not the system clears them
// itself. ProbePoolZeroing stores the system's answer in this flag, and AllocatePoolZeroRequested
// reads it to decide whether to clear the block. Until the probe runs the flag is FALSE, so early
// allocations are cleared by hand.
BOOLEAN g_bPoolZeroingSupported = FALSE;

namespace {

constexpr ULONG kSystemPoolZeroingInformation = 227;

typedef NTSTATUS (*PFN_NT_QUERY_SYSTEM_INFORMATION)(ULONG SystemInformationClass,
                                                    PVOID SystemInformation,
                                                    ULONG SystemInformationLength,
                                                    PULONG ReturnLength);

}  // namespace

#pragma code_seg("INIT")
// The INIT section is discarded after driver initialization, so this must not be called later.
VOID ProbePoolZeroing() {
    PAGED_CODE();
    g_bPoolZeroingSupported = FALSE;
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"NtQuerySystemInformation");
    auto query =
        reinterpret_cast<PFN_NT_QUERY_SYSTEM_INFORMATION>(MmGetSystemRoutineAddress(&name));
    // The flag stays FALSE, and allocations go on clearing their own blocks.
    if (query == NULL) {
        return;
    }
    BOOLEAN supported = FALSE;
    NTSTATUS status = query(kSystemPoolZeroingInformation, &supported, sizeof(supported), NULL);
    if (NT_SUCCESS(status) && supported) {
        g_bPoolZeroingSupported = TRUE;
    }
}

#pragma code_seg()
PVOID AllocateZeroedPool(SIZE_T size, POOL_TYPE poolType, ULONG tag) {
    PVOID p = ExAllocatePoolWithTag(poolType, size, tag);
    if (p != NULL) {
        RtlZeroMemory(p, size);
    }
    return p;
}

PVOID AllocatePoolZeroRequested(SIZE_T size, POOL_TYPE poolType, ULONG tag) {
    PVOID p = ExAllocatePoolWithTag(POOL_TYPE(poolType | POOL_ZERO_ALLOCATION), size, tag);
    // Without system support the block can hold stale contents despite POOL_ZERO_ALLOCATION.
    if (p != NULL && !g_bPoolZeroingSupported) {
        RtlZeroMemory(p, size);
    }
    return p;
}

VOID FreePoolIfSet(PVOID p, ULONG tag) {
    if (p != NULL) {
        ExFreePoolWithTag(p, tag);
    }
}
