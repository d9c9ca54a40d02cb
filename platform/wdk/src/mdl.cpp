// mdl.cpp - pages for MDLs and their system-space mapping. The pages of one MDL are one pool block
// (so sanitizers see overruns past the last page), numbered with made-up physical page numbers
// inside the caller's address range; a mapping is the block's own address.
#include "internal.h"
#include "process_internal.h"

#include <sim/wdk/mdl.h>

#include <map>
#include <mutex>

namespace sim::wdk::mdl {
namespace {

// Hands out page-backed MDLs, maps and unmaps them, and keeps a record per MDL so that misuse ends
// in a bug check. MmAllocatePagesForMdlEx enters an MDL in the map, mapping and unmapping change
// only that record and the MDL's header, and MmFreePagesFromMdl removes it. The order a caller
// must keep is allocate, map, unmap, free the pages, then IoFreeMdl. MDLs that describe pool
// memory are passed to the internal pool MDL routines instead. One mutex guards the map, the page
// number counter and the one-shot size limit.
constexpr ULONG kMdlTag = 0x206C644D;    // "Mdl "
constexpr ULONG kPagesTag = 0x67506D4D;  // "MmPg"

// The block belongs to the record from allocation until MmFreePagesFromMdl. The mapping is either
// the block's own address or, with user set, an address in a process.
struct Pages {
    PVOID block = nullptr;  // the pages, contiguous
    SIZE_T bytes = 0;
    PVOID mapping = nullptr;  // NULL while unmapped
    bool user = false;        // mapping is a user address in a process's address map
};

struct State {
    std::mutex mutex;
    std::map<PMDL, Pages> pages;  // guarded by mutex; MDLs with allocated pages
    PFN_NUMBER nextPfn = 0;       // guarded by mutex
    SIZE_T limit = 0;             // guarded by mutex; 0: none
};

State& S() {
    static State* s = new State;
    return *s;
}

// Being noreturn, it lets callers use the iterator after a failed lookup check without another
// branch.
[[noreturn]] void Violation(PMDL mdl, const char* reason) {
    internal::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(mdl), 0, 0, 0, reason);
}

void CheckIrql(KIRQL most, const char* routine) {
    if (KeGetCurrentIrql() > most) {
        internal::BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), most, 0, 0,
                           std::string(routine) + " above its IRQL");
    }
}

}  // namespace

size_t LivePageAllocations() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().pages.size();
}

uint64_t LivePageBytes() {
    std::lock_guard<std::mutex> lock(S().mutex);
    uint64_t total = 0;
    for (const auto& entry : S().pages) {
        total += entry.second.bytes;
    }
    return total;
}

// Mappings of pool MDLs are not counted, as they never enter this map.
size_t LiveMappings() {
    std::lock_guard<std::mutex> lock(S().mutex);
    size_t n = 0;
    for (const auto& entry : S().pages) {
        n += entry.second.mapping != nullptr ? 1 : 0;
    }
    return n;
}

// Caps one later allocation, rounded up to whole pages: 5000 becomes 8192 with 4 KB pages. Passing
// 0 removes a pending limit.
void LimitNextPageAllocation(SIZE_T bytes) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().limit = ROUND_TO_PAGES(bytes);
}

}  // namespace sim::wdk::mdl

namespace sim::wdk::internal {

void ResetMdl() {
    std::lock_guard<std::mutex> lock(mdl::S().mutex);
    mdl::S().pages.clear();  // the pool reset forgets their blocks
    mdl::S().nextPfn = 0;
    mdl::S().limit = 0;
}

}  // namespace sim::wdk::internal

using sim::wdk::mdl::S;

// May return fewer pages than asked for unless MM_ALLOCATE_FULLY_REQUIRED is set, so the caller
// has to read the MDL's byte count. Invalid arguments, an empty range, an injected failure and
// pool exhaustion all give NULL.
extern "C" PMDL MmAllocatePagesForMdlEx(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                        PHYSICAL_ADDRESS, SIZE_T TotalBytes,
                                        MEMORY_CACHING_TYPE CacheType, ULONG Flags) {
    sim::wdk::mdl::CheckIrql(DISPATCH_LEVEL, "MmAllocatePagesForMdlEx");
    if (!NT_SUCCESS(sim::wdk::internal::InjectedStatus("MmAllocatePagesForMdlEx"))) {
        return nullptr;
    }
    if (TotalBytes == 0 || CacheType < MmNonCached || CacheType >= MmMaximumCacheType ||
        HighAddress.QuadPart < LowAddress.QuadPart) {
        return nullptr;
    }
    // Only whole pages inside the range; page 0 is never handed out (the firmware keeps it).
    PFN_NUMBER lowPfn = (PFN_NUMBER(LowAddress.QuadPart) + PAGE_SIZE - 1) >> PAGE_SHIFT;
    lowPfn = lowPfn == 0 ? 1 : lowPfn;
    // The low end rounds up and the high end rounds down. With 4 KB pages, 0x1800 to 0x4FFF gives
    // lowPfn 2 and endPfn 5, so pages 2 to 4 are usable; a high address of 0x4FFE would lose page
    // 4.
    PFN_NUMBER endPfn = (PFN_NUMBER(HighAddress.QuadPart) + 1) >> PAGE_SHIFT;
    if (endPfn <= lowPfn) {
        return nullptr;  // no whole page in the range
    }
    PFN_NUMBER highPfn = endPfn - 1;  // last usable page
    SIZE_T bytes = ROUND_TO_PAGES(TotalBytes);
    if (bytes < TotalBytes) {
        return nullptr;  // the rounding wrapped
    }
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (S().limit != 0 && S().limit < bytes) {
            bytes = S().limit;
        }
        // The limit is spent even when it did not shorten the request, but requests rejected above
        // leave it pending.
        S().limit = 0;
    }
    SIZE_T count = bytes >> PAGE_SHIFT;
    // With usable pages 2 to 4, a request for five pages is cut to three. Keeping count within the
    // range also keeps the numbers in one MDL distinct when they wrap below.
    if (count > highPfn - lowPfn + 1) {
        count = highPfn - lowPfn + 1;  // the range holds no more pages
        bytes = count << PAGE_SHIFT;
    }
    // Compared with the unrounded size: 5000 bytes cut to one 4096-byte page fails, while the full
    // 8192 passes.
    if ((Flags & MM_ALLOCATE_FULLY_REQUIRED) != 0 && bytes < TotalBytes) {
        return nullptr;
    }
    // The page number array follows the MDL header in the same pool block, so both are freed
    // together.
    SIZE_T mdlBytes = sizeof(MDL) + count * sizeof(PFN_NUMBER);
    auto* mdl =
        static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, mdlBytes, sim::wdk::mdl::kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, sim::wdk::mdl::kPagesTag);
    if (block == nullptr) {
        ExFreePool(mdl);
        return nullptr;
    }
    if ((Flags & MM_DONT_ZERO_ALLOCATION) == 0) {
        memset(block, 0, bytes);
    }
    memset(mdl, 0, sizeof(MDL));
    mdl->Size = CSHORT(mdlBytes);
    mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_ALLOCATED_FIXED_SIZE;
    mdl->ByteCount = ULONG(bytes);
    std::lock_guard<std::mutex> lock(S().mutex);
    PPFN_NUMBER pfns = MmGetMdlPfnArray(mdl);
    PFN_NUMBER span = highPfn - lowPfn + 1;
    // For a span of 8 with nextPfn at 6, three pages would take offsets 6, 7 and 0. Adding 2 moves
    // nextPfn to 8, so they take 0, 1 and 2 instead.
    if ((Flags & MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS) != 0 && S().nextPfn % span + count > span) {
        S().nextPfn += span - S().nextPfn % span;  // one run: start again at the range's bottom
    }
    for (SIZE_T i = 0; i < count; ++i) {
        pfns[i] = lowPfn + (S().nextPfn++ % span);
    }
    S().pages[mdl] = {block, bytes, nullptr};
    return mdl;
}

extern "C" PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                      PHYSICAL_ADDRESS SkipBytes, SIZE_T TotalBytes) {
    return MmAllocatePagesForMdlEx(LowAddress, HighAddress, SkipBytes, TotalBytes, MmCached, 0);
}

// Frees the pages but not the MDL, which is its own pool block and stays with the caller until
// IoFreeMdl.
extern "C" VOID MmFreePagesFromMdl(PMDL MemoryDescriptorList) {
    sim::wdk::mdl::CheckIrql(DISPATCH_LEVEL, "MmFreePagesFromMdl");
    PVOID block = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().pages.find(MemoryDescriptorList);
        if (it == S().pages.end()) {
            sim::wdk::mdl::Violation(MemoryDescriptorList,
                                     "MmFreePagesFromMdl of an MDL without allocated pages");
        }
        if (it->second.mapping != nullptr) {
            sim::wdk::mdl::Violation(MemoryDescriptorList, "MmFreePagesFromMdl of mapped pages");
        }
        block = it->second.block;
        S().pages.erase(it);
    }
    ExFreePool(block);
    MemoryDescriptorList->ByteCount = 0;
    MemoryDescriptorList->MdlFlags &= ~MDL_PAGES_LOCKED;
}

extern "C" PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                              MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                              ULONG BugCheckOnFailure, ULONG) {
    // A user-mode mapping has the lower IRQL ceiling.
    sim::wdk::mdl::CheckIrql(AccessMode == KernelMode ? DISPATCH_LEVEL : APC_LEVEL,
                             "MmMapLockedPagesSpecifyCache");
    // The outcome is only noted here, so an MDL without pages or one already mapped is still a bug
    // check when the call was going to fail anyway.
    bool failed = !NT_SUCCESS(sim::wdk::internal::InjectedStatus("MmMapLockedPagesSpecifyCache")) ||
                  RequestedAddress != nullptr || CacheType < MmNonCached ||
                  CacheType >= MmMaximumCacheType;
    if (sim::wdk::internal::IsPoolMdl(MemoryDescriptorList)) {
        PVOID poolMapping = nullptr;
        if (!failed) {
            sim::wdk::internal::MapPoolMdl(MemoryDescriptorList, AccessMode, &poolMapping);
        } else if (BugCheckOnFailure) {
            sim::wdk::internal::BugCheck(0x3F /* NO_MORE_SYSTEM_PTES */, 0, 0, 0, 0,
                                         "MmMapLockedPagesSpecifyCache failed");
        }
        return poolMapping;
    }
    // Held through MapPagesIntoCurrentProcess below, so that routine must not call MdlPages, which
    // locks the same mutex.
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().pages.find(MemoryDescriptorList);
    if (it == S().pages.end()) {
        sim::wdk::mdl::Violation(MemoryDescriptorList,
                                 "MmMapLockedPagesSpecifyCache of an MDL without pages");
    }
    if (it->second.mapping != nullptr) {
        sim::wdk::mdl::Violation(MemoryDescriptorList, "MDL pages mapped twice");
    }
    if (failed) {
        if (BugCheckOnFailure) {
            sim::wdk::internal::BugCheck(0x3F /* NO_MORE_SYSTEM_PTES */, 0, 0, 0, 0,
                                         "MmMapLockedPagesSpecifyCache failed");
        }
        return nullptr;
    }
    PVOID userAddress = nullptr;
    // When the process mapping is not made, the call falls through and a user-mode caller gets the
    // block's own address, with user left false and the header's system address unset.
    if (AccessMode == UserMode &&
        sim::wdk::internal::MapPagesIntoCurrentProcess(MemoryDescriptorList, it->second.block,
                                                       it->second.bytes, &userAddress)) {
        it->second.mapping = userAddress;
        it->second.user = true;
        return userAddress;
    }
    it->second.mapping = it->second.block;
    if (AccessMode == KernelMode) {
        MemoryDescriptorList->MappedSystemVa = it->second.block;
        MemoryDescriptorList->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    }
    return it->second.block;
}

extern "C" VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    sim::wdk::mdl::CheckIrql(DISPATCH_LEVEL, "MmUnmapLockedPages");
    if (sim::wdk::internal::UnmapPoolMdl(BaseAddress, MemoryDescriptorList)) {
        return;
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().pages.find(MemoryDescriptorList);
    // The test for NULL is separate because a NULL BaseAddress would otherwise match an unmapped
    // record.
    if (it == S().pages.end() || it->second.mapping == nullptr ||
        it->second.mapping != BaseAddress) {
        sim::wdk::mdl::Violation(MemoryDescriptorList,
                                 "MmUnmapLockedPages of an address the MDL does not map");
    }
    // User mappings never set the system address or its flag, so the header is left alone.
    if (it->second.user) {
        sim::wdk::internal::UnmapPagesFromCurrentProcess(BaseAddress, MemoryDescriptorList);
        it->second.mapping = nullptr;
        it->second.user = false;
        return;
    }
    it->second.mapping = nullptr;
    MemoryDescriptorList->MappedSystemVa = nullptr;
    MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

// Lends out the block without a reference, so the pointer is good only until MmFreePagesFromMdl.
// For an unknown MDL it returns false and leaves the outputs untouched.
bool sim::wdk::internal::MdlPages(PMDL mdl, UCHAR** memory, SIZE_T* bytes) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().pages.find(mdl);
    if (it == S().pages.end()) {
        return false;
    }
    *memory = static_cast<UCHAR*>(it->second.block);
    *bytes = it->second.bytes;
    return true;
}

// Frees only the MDL. Pages still recorded are a bug check, since their record is keyed by the
// MDL's address and would outlive it.
extern "C" VOID IoFreeMdl(PMDL Mdl) {
    sim::wdk::internal::ForgetPoolMdl(Mdl);
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (S().pages.count(Mdl) != 0) {
            sim::wdk::mdl::Violation(Mdl, "IoFreeMdl of an MDL whose pages are allocated");
        }
    }
    ExFreePool(Mdl);
}
