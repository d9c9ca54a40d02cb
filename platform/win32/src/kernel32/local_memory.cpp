// LocalAlloc / LocalFree: the buffers FormatMessageW allocates.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "internal/counters.h"

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    void* block = std::malloc(uBytes == 0 ? 1 : uBytes);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((uFlags & LMEM_ZEROINIT) != 0) {
        std::memset(block, 0, uBytes);
    }
    ++sim::win32::internal::counters().local_allocations;
    return block;
}

// Null is accepted and leaves the counter alone, keeping it in step with blocks handed out. A null
// result is LocalFree's success value.
HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    if (hMem != nullptr) {
        --sim::win32::internal::counters().local_allocations;
        std::free(hMem);
    }
    return nullptr;
}
