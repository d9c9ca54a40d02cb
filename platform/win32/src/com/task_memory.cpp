// The COM task allocator.
#include <objbase.h>

#include <cstdlib>

#include "internal/counters.h"

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, which a caller would take for running out of memory, so 0 bytes
    // becomes 1.
    void* block = std::malloc(cb == 0 ? 1 : cb);
    if (block != nullptr) {
        ++sim::win32::internal::counters().task_allocations;
    }
    return block;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv == nullptr) {
        return CoTaskMemAlloc(cb);
    }
    // The block stays one counted allocation, so the counter is left alone.
    return std::realloc(pv, cb == 0 ? 1 : cb);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    if (pv == nullptr) {
        return;
    }
    --sim::win32::internal::counters().task_allocations;
    std::free(pv);
}
