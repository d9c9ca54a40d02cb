// portcls_wavert.cpp - the WaveRT port: the miniport's Init and description, and the port stream
// of a pin with the page lists of its cyclic buffer.
#include "portcls_wavert.h"

#include "internal.h"
#include "portcls_port.h"

#include <sim/wdk/wavert.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace sim::wdk::internal {

namespace {

constexpr SIZE_T kPageBytes = 4096;
// Larger requests fail as a machine without that much free memory would.
constexpr SIZE_T kMaximumPageListBytes = SIZE_T(64) << 20;
constexpr ULONG kPagesMagic = 0x50747257;  // "WrtP"
// Made-up physical addresses: every page list gets fresh page numbers from here on.
constexpr ULONGLONG kFirstPhysicalPage = 0x10000;

std::atomic<size_t> g_livePageLists{0};
std::atomic<size_t> g_liveMappings{0};
std::atomic<ULONGLONG> g_nextPhysicalPage{kFirstPhysicalPage};

}  // namespace

struct WaveRtPages {
    ULONG magic = kPagesMagic;
    UCHAR* memory = nullptr;
    SIZE_T bytes = 0;
    ULONGLONG firstPage = 0;  // physical page number of the first page
    ULONG mappings = 0;
};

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
    probe->Release();
    return InitDescribedMiniport<IMiniportWaveRT>(IID_IMiniportWaveRT, unknownMiniport,
                                                  unknownAdapter, resources, port, miniport,
                                                  descriptor);
}

CSimPortWaveRTStream::CSimPortWaveRTStream() : CUnknown(nullptr) {}

CSimPortWaveRTStream::~CSimPortWaveRTStream() {
    // Pages the driver did not free stay counted (the leak counters show them); the memory goes.
    for (WaveRtPages* pages : m_pages) {
        free(pages->memory);
        delete pages;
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

WaveRtPages* CSimPortWaveRTStream::Find(PMDL mdl) {
    auto* pages = reinterpret_cast<WaveRtPages*>(mdl);
    if (m_pages.count(pages) == 0) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(mdl), 0, 0, 0,
                 "a page list that this port stream did not allocate, or freed already");
    }
    return pages;
}

PMDL CSimPortWaveRTStream::Allocate(ULONGLONG low, ULONGLONG high, SIZE_T bytes, bool) {
    PAGED_CODE();
    if (!NT_SUCCESS(InjectedStatus("IPortWaveRTStream::AllocatePagesForMdl")) || bytes == 0 ||
        bytes > kMaximumPageListBytes) {
        return nullptr;
    }
    SIZE_T rounded = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
    ULONGLONG pageCount = rounded / kPageBytes;
    ULONGLONG first = g_nextPhysicalPage.fetch_add(pageCount);
    ULONGLONG lowPage = (low + kPageBytes - 1) / kPageBytes;
    if (first < lowPage) {
        first = lowPage;
    }
    if ((first + pageCount) * kPageBytes - 1 > high) {
        return nullptr;  // no pages below the caller's limit
    }
    void* memory = aligned_alloc(kPageBytes, rounded);
    if (memory == nullptr) {
        return nullptr;
    }
    memset(memory, 0, rounded);  // pages of MmAllocatePagesForMdl come zeroed
    auto* pages = new WaveRtPages;
    pages->memory = static_cast<UCHAR*>(memory);
    pages->bytes = rounded;
    pages->firstPage = first;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.insert(pages);
    }
    ++g_livePageLists;
    return reinterpret_cast<PMDL>(pages);
}

PMDL CSimPortWaveRTStream::AllocatePagesForMdl(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) {
    return Allocate(0, ULONGLONG(HighAddress.QuadPart), TotalBytes, false);
}

PMDL CSimPortWaveRTStream::AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS LowAddress,
                                                         PHYSICAL_ADDRESS HighAddress,
                                                         SIZE_T TotalBytes) {
    return Allocate(ULONGLONG(LowAddress.QuadPart), ULONGLONG(HighAddress.QuadPart), TotalBytes,
                    true);
}

PVOID CSimPortWaveRTStream::MapAllocatedPages(PMDL MemoryDescriptorList,
                                              MEMORY_CACHING_TYPE CacheType) {
    PAGED_CODE();
    if (CacheType < MmNonCached || CacheType >= MmMaximumCacheType) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(CacheType), 0, 0, 0,
                 "MapAllocatedPages with an invalid cache type");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    WaveRtPages* pages = Find(MemoryDescriptorList);
    if (!NT_SUCCESS(InjectedStatus("IPortWaveRTStream::MapAllocatedPages"))) {
        return nullptr;
    }
    ++pages->mappings;
    ++g_liveMappings;
    return pages->memory;
}

VOID CSimPortWaveRTStream::UnmapAllocatedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    PAGED_CODE();
    std::lock_guard<std::mutex> lock(m_mutex);
    WaveRtPages* pages = Find(MemoryDescriptorList);
    if (BaseAddress != pages->memory || pages->mappings == 0) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(BaseAddress),
                 ULONG_PTR(MemoryDescriptorList), 0, 0,
                 "UnmapAllocatedPages of an address that is not a mapping of these pages");
    }
    --pages->mappings;
    --g_liveMappings;
}

VOID CSimPortWaveRTStream::FreePagesFromMdl(PMDL MemoryDescriptorList) {
    PAGED_CODE();
    WaveRtPages* pages;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pages = Find(MemoryDescriptorList);
        if (pages->mappings != 0) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, ULONG_PTR(MemoryDescriptorList),
                     pages->mappings, 0, 0, "FreePagesFromMdl of pages that are still mapped");
        }
        m_pages.erase(pages);
    }
    free(pages->memory);
    delete pages;
    --g_livePageLists;
}

ULONG CSimPortWaveRTStream::GetPhysicalPagesCount(PMDL MemoryDescriptorList) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return ULONG(Find(MemoryDescriptorList)->bytes / kPageBytes);
}

PHYSICAL_ADDRESS CSimPortWaveRTStream::GetPhysicalPageAddress(PMDL MemoryDescriptorList,
                                                              ULONG Index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    WaveRtPages* pages = Find(MemoryDescriptorList);
    PHYSICAL_ADDRESS address = {};
    if (Index < pages->bytes / kPageBytes) {
        address.QuadPart = LONGLONG((pages->firstPage + Index) * kPageBytes);
    }
    return address;
}

bool CSimPortWaveRTStream::PagesOf(PMDL mdl, UCHAR** memory, SIZE_T* bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* pages = reinterpret_cast<WaveRtPages*>(mdl);
    if (m_pages.count(pages) == 0) {
        return false;
    }
    *memory = pages->memory;
    *bytes = pages->bytes;
    return true;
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
