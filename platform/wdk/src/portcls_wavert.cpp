// portcls_wavert.cpp - the WaveRT port: the miniport's Init and description, and the port stream
// of a pin with the page lists of its cyclic buffer.
#include "portcls_wavert.h"

#include "internal.h"
#include "portcls_port.h"

#include <sim/wdk/wavert.h>

#include <atomic>

namespace sim::wdk::internal {

namespace {

// Larger requests fail as a machine without that much free memory would.
constexpr SIZE_T kMaximumPageListBytes = SIZE_T(64) << 20;

// Both counts span all port streams, while m_mutex belongs to one stream, so they have to be
// atomic. The page list count is also changed outside that lock.
std::atomic<size_t> g_livePageLists{0};
std::atomic<size_t> g_liveMappings{0};

}  // namespace

NTSTATUS InitWaveRTMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                            PRESOURCELIST resources, PPORTWAVERT port, PUNKNOWN* miniport,
                            const PCFILTER_DESCRIPTOR** descriptor) {
    PUNKNOWN probe = nullptr;
    if (!NT_SUCCESS(unknownMiniport->QueryInterface(IID_IMiniportWaveRT,
                                                    reinterpret_cast<PVOID*>(&probe)))) {
        // A miniport that is not a WaveRT miniport (the adapter's test doubles) is only held, and
        // its subdevice serves no filter.
        unknownMiniport->AddRef();
        *miniport = unknownMiniport;
        *descriptor = nullptr;
        return STATUS_SUCCESS;
    }
    // The query only tests for the interface. InitDescribedMiniport gets the original pointer and
    // the IID again, so this reference is dropped at once and the failure paths have nothing extra
    // to release.
    probe->Release();
    return InitDescribedMiniport<IMiniportWaveRT>(IID_IMiniportWaveRT, unknownMiniport,
                                                  unknownAdapter, resources, port, miniport,
                                                  descriptor);
}

CSimPortWaveRTStream::CSimPortWaveRTStream() : CUnknown(nullptr) {}

CSimPortWaveRTStream::~CSimPortWaveRTStream() {
    // Pages the driver did not free stay counted (the leak counters show them); the memory goes.
    for (const auto& [mdl, mapping] : m_pages) {
        // A mapping has to go before the pages it points to, and a list that was never mapped
        // holds null here.
        if (mapping != nullptr) {
            MmUnmapLockedPages(mapping, mdl);
        }
        MmFreePagesFromMdl(mdl);
        // MmFreePagesFromMdl returns the pages but not the MDL that describes them, so the MDL is
        // freed separately.
        IoFreeMdl(mdl);
    }
}

NTSTATUS CSimPortWaveRTStream::NonDelegatingQueryInterface(REFIID id, PVOID* out) {
    if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IPortWaveRTStream)) {
        *out = static_cast<IPortWaveRTStream*>(this);
    } else {
        *out = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    AddRef();
    return STATUS_SUCCESS;
}

// The reference points into the map, so a caller can record or clear the mapping through it. It
// stays valid until that entry is erased, and other insertions do not move it.
PVOID& CSimPortWaveRTStream::MappingOf(PMDL mdl) {
    auto it = m_pages.find(mdl);
    if (it == m_pages.end()) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(mdl), 0, 0, 0,
                 "a page list that this port stream did not allocate, or freed already");
    }
    return it->second;
}

PMDL CSimPortWaveRTStream::Allocate(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, SIZE_T bytes,
                                    bool contiguous) {
    PAGED_CODE();
    // The injected status is asked first, so an armed failure is taken even by a request of zero
    // bytes. A request of exactly 67108864 bytes still passes and one byte more returns null.
    if (!NT_SUCCESS(InjectedStatus("IPortWaveRTStream::AllocatePagesForMdl")) || bytes == 0 ||
        bytes > kMaximumPageListBytes) {
        return nullptr;
    }
    // All the pages or none: the miniport sizes its buffer from what it asked for.
    ULONG flags = MM_ALLOCATE_FULLY_REQUIRED;
    if (contiguous) {
        flags |= MM_ALLOCATE_REQUIRE_CONTIGUOUS_CHUNKS;
    }
    // With a skip of zero, the contiguous flag asks for one run covering the whole request instead
    // of several chunks.
    PHYSICAL_ADDRESS noSkip = {};
    PMDL mdl = MmAllocatePagesForMdlEx(low, high, noSkip, bytes, MmCached, flags);
    if (mdl == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A null mapping marks the list as unmapped, which the unmap and free checks depend on.
        m_pages.emplace(mdl, nullptr);
    }
    ++g_livePageLists;
    return mdl;
}

PMDL CSimPortWaveRTStream::AllocatePagesForMdl(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) {
    PHYSICAL_ADDRESS low = {};
    return Allocate(low, HighAddress, TotalBytes, false);
}

PMDL CSimPortWaveRTStream::AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS LowAddress,
                                                         PHYSICAL_ADDRESS HighAddress,
                                                         SIZE_T TotalBytes) {
    return Allocate(LowAddress, HighAddress, TotalBytes, true);
}

PVOID CSimPortWaveRTStream::MapAllocatedPages(PMDL MemoryDescriptorList,
                                              MEMORY_CACHING_TYPE CacheType) {
    PAGED_CODE();
    if (CacheType < MmNonCached || CacheType >= MmMaximumCacheType) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(CacheType), 0, 0, 0,
                 "MapAllocatedPages with an invalid cache type");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ownership is checked before the injected failure, so a foreign list is a bug check even when
    // a failure is armed.
    PVOID& mapping = MappingOf(MemoryDescriptorList);
    if (!NT_SUCCESS(InjectedStatus("IPortWaveRTStream::MapAllocatedPages"))) {
        return nullptr;
    }
    PVOID address =
        MmMapLockedPagesSpecifyCache(MemoryDescriptorList, KernelMode, CacheType, nullptr, FALSE,
                                     NormalPagePriority | MdlMappingNoExecute);
    if (address == nullptr) {
        return nullptr;
    }
    // The address is recorded only after the mapping succeeded, so a failed call leaves the list
    // free to be released without an unmap.
    mapping = address;
    ++g_liveMappings;
    return address;
}

VOID CSimPortWaveRTStream::UnmapAllocatedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    PAGED_CODE();
    std::lock_guard<std::mutex> lock(m_mutex);
    PVOID& mapping = MappingOf(MemoryDescriptorList);
    // Null needs its own test: the stored mapping of an unmapped list is null too, and the
    // comparison alone would accept it.
    if (BaseAddress == nullptr || BaseAddress != mapping) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(BaseAddress),
                 ULONG_PTR(MemoryDescriptorList), 0, 0,
                 "UnmapAllocatedPages of an address that is not a mapping of these pages");
    }
    MmUnmapLockedPages(BaseAddress, MemoryDescriptorList);
    mapping = nullptr;
    --g_liveMappings;
}

VOID CSimPortWaveRTStream::FreePagesFromMdl(PMDL MemoryDescriptorList) {
    PAGED_CODE();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (MappingOf(MemoryDescriptorList) != nullptr) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(MemoryDescriptorList), 0, 0, 0,
                     "FreePagesFromMdl of pages that are still mapped");
        }
        // The entry goes while the lock is held and the pages after it, so no other call can find
        // the list once its memory is being released.
        m_pages.erase(MemoryDescriptorList);
    }
    MmFreePagesFromMdl(MemoryDescriptorList);
    IoFreeMdl(MemoryDescriptorList);
    --g_livePageLists;
}

ULONG CSimPortWaveRTStream::GetPhysicalPagesCount(PMDL MemoryDescriptorList) {
    std::lock_guard<std::mutex> lock(m_mutex);
    MappingOf(MemoryDescriptorList);  // one of this stream's lists
    // BYTES_TO_PAGES rounds up, so 5000 bytes count as 2 pages of 4096.
    return ULONG(BYTES_TO_PAGES(MmGetMdlByteCount(MemoryDescriptorList)));
}

PHYSICAL_ADDRESS CSimPortWaveRTStream::GetPhysicalPageAddress(PMDL MemoryDescriptorList,
                                                              ULONG Index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    MappingOf(MemoryDescriptorList);
    PHYSICAL_ADDRESS address = {};
    if (Index < BYTES_TO_PAGES(MmGetMdlByteCount(MemoryDescriptorList))) {
        // The frame number is widened before the shift so that high address bits survive; frame 3
        // becomes 0x3000. An index past the end skips this and returns address 0 instead of a bug
        // check.
        address.QuadPart = LONGLONG(MmGetMdlPfnArray(MemoryDescriptorList)[Index]) << PAGE_SHIFT;
    }
    return address;
}

bool CSimPortWaveRTStream::PagesOf(PMDL mdl, UCHAR** memory, SIZE_T* bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike MappingOf, an unknown list is an ordinary false here, and the MDL is not touched
    // before the lookup has found it.
    return m_pages.count(mdl) != 0 && MdlPages(mdl, memory, bytes);
}

}  // namespace sim::wdk::internal

namespace sim::wdk::portcls {

size_t LiveWaveRtPageLists() {
    return internal::g_livePageLists.load();
}

size_t LiveWaveRtMappings() {
    return internal::g_liveMappings.load();
}

}  // namespace sim::wdk::portcls
