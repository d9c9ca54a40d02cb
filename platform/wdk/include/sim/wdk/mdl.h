// sim/wdk/mdl.h - control API of the page allocations behind MDLs.
//
// Thread-safe. Pages are pool blocks (tag "MmPg", the MDL itself "Mdl "), so the pool's leak
// report names pages never freed. Failures are injected by routine name (sim/wdk/faults.h):
// "MmAllocatePagesForMdlEx" (also reached through MmAllocatePagesForMdl) returns NULL,
// "MmMapLockedPagesSpecifyCache" fails the mapping.
#pragma once

#include <wdm.h>

#include <cstddef>
#include <cstdint>

namespace sim::wdk::mdl {

// MDLs whose pages are allocated now, and the bytes they describe.
size_t LivePageAllocations();
uint64_t LivePageBytes();
// Mappings made and not unmapped.
size_t LiveMappings();
// The next page allocation gives at most this many bytes (whole pages), as a system short of
// memory does; 0: the whole request again.
void LimitNextPageAllocation(SIZE_T bytes);

}  // namespace sim::wdk::mdl
