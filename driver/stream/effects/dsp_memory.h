// dsp_memory.h
//
// The driver's memory hooks for the signal-processing kit (the kit reads them through the four
// function pointers of <ippcore.h>, which dsp_memory.cpp defines). Every block the kit allocates
// comes from the non-paged pool with the tag "IPP ", so the kit's work memory may be touched at
// DISPATCH_LEVEL.
#ifndef DRIVER_STREAM_EFFECTS_DSP_MEMORY_H_
#define DRIVER_STREAM_EFFECTS_DSP_MEMORY_H_

#include <wdm.h>

// ExAllocatePoolWithTag(NonPagedPoolNx, size, "IPP "); NULL when the pool is exhausted.
_IRQL_requires_max_(DISPATCH_LEVEL) PVOID DspMalloc(_In_ size_t size);
// count x size bytes, not zeroed; NULL when the product overflows or the pool is exhausted.
_IRQL_requires_max_(DISPATCH_LEVEL) PVOID DspAllocArray(_In_ size_t count, _In_ size_t size);
// Reallocation is not offered: always NULL, the block stays as it was.
_IRQL_requires_max_(DISPATCH_LEVEL) PVOID DspRealloc(_In_opt_ PVOID block, _In_ size_t size);
_IRQL_requires_max_(DISPATCH_LEVEL) VOID DspFree(_In_opt_ PVOID block);

#endif  // DRIVER_STREAM_EFFECTS_DSP_MEMORY_H_
