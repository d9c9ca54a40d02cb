// dsp_memory.cpp
//
// The kit's four memory hooks on the non-paged pool (see dsp_memory.h).
#include "dsp_memory.h"

#include <ippcore.h>

#include "effects_defs.h"

#pragma code_seg()
PVOID DspMalloc(size_t size) {
    return ExAllocatePoolWithTag(NonPagedPoolNx, size, DSP_KIT_POOLTAG);
}

#pragma code_seg()
PVOID DspAllocArray(size_t count, size_t size) {
    if (size != 0 && count > static_cast<size_t>(-1) / size) {
        return NULL;  // count x size would wrap around
    }
    return ExAllocatePoolWithTag(NonPagedPoolNx, count * size, DSP_KIT_POOLTAG);
}

#pragma code_seg()
PVOID DspRealloc(PVOID block, size_t size) {
    return NULL;
}

#pragma code_seg()
VOID DspFree(PVOID block) {
    if (block != NULL) {
        ExFreePoolWithTag(block, DSP_KIT_POOLTAG);
    }
}

// The hook table that the kit reads.
extern "C" {
void* (*i_malloc)(size_t size) = DspMalloc;
void* (*i_calloc)(size_t count, size_t size) = DspAllocArray;
void* (*i_realloc)(void* block, size_t size) = DspRealloc;
void (*i_free)(void* block) = DspFree;
}
