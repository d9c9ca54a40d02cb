// wdk/rtl_memory.h - the run-time library's memory routines.
#pragma once

#include <ntdef.h>

#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
// Source and Destination may overlap here, because memmove handles that; RtlCopyMemory maps to
// memcpy, which requires separate blocks.
#define RtlMoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
// Length comes before Fill, the reverse of memset, so the macro swaps the two.
#define RtlFillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))
#define RtlSecureZeroMemory(Destination, Length) memset((Destination), 0, (Length))
// The negation turns memcmp's 0 for equal blocks into 1, so a Length of 0 also counts as equal.
#define RtlEqualMemory(Destination, Source, Length) (!memcmp((Destination), (Source), (Length)))

// The number of leading bytes in which the two blocks agree.
inline SIZE_T RtlCompareMemory(_In_ const VOID* Source1, _In_ const VOID* Source2,
                               _In_ SIZE_T Length) {
    const UCHAR* a = static_cast<const UCHAR*>(Source1);
    const UCHAR* b = static_cast<const UCHAR*>(Source2);
    SIZE_T i = 0;
    // The bound is tested first, so neither block is read at index Length. For bytes 1 2 3 against
    // 1 2 4 with Length 3, the loop stops at i = 2; a full match returns Length.
    while (i < Length && a[i] == b[i]) {
        ++i;
    }
    return i;
}
