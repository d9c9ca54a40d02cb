// sim/wdk/lookaside.h - control API of the lookaside lists: the live lists with their counts.
//
// Thread-safe. Failures are injected by routine name (sim/wdk/faults.h):
// "ExAllocateFromNPagedLookasideList" makes allocations return NULL even when the list keeps an
// entry; the pool's own failures (sim/wdk/pool.h) reach allocations the list cannot serve.
#pragma once

#include <wdm.h>

#include <cstdint>
#include <vector>

namespace sim::wdk::lookaside {

struct ListRecord {
    PNPAGED_LOOKASIDE_LIST list = nullptr;
    ULONG tag = 0;
    ULONG size = 0;
    uint64_t allocations = 0;  // successful allocations
    uint64_t failures = 0;     // allocations that returned NULL
    uint64_t frees = 0;
    uint64_t poolAllocations = 0;  // allocations the kept entries could not serve
    size_t kept = 0;               // entries on the list now
    // Entries handed out and not freed to the list yet.
    uint64_t outstanding() const { return allocations - frees; }
};

// Lists initialised and not deleted since the last reset, oldest first.
std::vector<ListRecord> LiveLists();
// Initialisations since the last reset.
uint64_t ListsCreated();

}  // namespace sim::wdk::lookaside
