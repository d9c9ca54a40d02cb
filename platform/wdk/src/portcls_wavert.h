// portcls_wavert.h - the WaveRT port's pieces (not part of the layer's API): the miniport's Init
// and description as IPort::Init asks for them, and the port stream of one pin with the page
// lists of its cyclic buffer.
//
// Page lists are this layer's own allocation (whole 4096-byte pages, with made-up physical page
// addresses below the caller's limit); the driver sees them only as PMDL handles that it hands
// back to the same port stream. Thread-safe: a port stream's lists are guarded by its mutex.
#pragma once

#include <portcls.h>

#include <mutex>
#include <set>

namespace sim::wdk::internal {

// QueryInterface for IMiniportWaveRT, its Init with the port, then its description; on success
// the miniport (referenced, as IMiniportWaveRT) and the description. A miniport without
// IMiniportWaveRT is only held (referenced as given, no description).
NTSTATUS InitWaveRTMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                            PRESOURCELIST resources, PPORTWAVERT port, PUNKNOWN* miniport,
                            const PCFILTER_DESCRIPTOR** descriptor);

struct WaveRtPages;

class CSimPortWaveRTStream : public IPortWaveRTStream, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CSimPortWaveRTStream();
    ~CSimPortWaveRTStream() override;

    PMDL AllocatePagesForMdl(PHYSICAL_ADDRESS HighAddress, SIZE_T TotalBytes) override;
    PMDL AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS LowAddress, PHYSICAL_ADDRESS HighAddress,
                                       SIZE_T TotalBytes) override;
    PVOID MapAllocatedPages(PMDL MemoryDescriptorList, MEMORY_CACHING_TYPE CacheType) override;
    VOID UnmapAllocatedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) override;
    VOID FreePagesFromMdl(PMDL MemoryDescriptorList) override;
    ULONG GetPhysicalPagesCount(PMDL MemoryDescriptorList) override;
    PHYSICAL_ADDRESS GetPhysicalPageAddress(PMDL MemoryDescriptorList, ULONG Index) override;

    // The memory behind a page list of this stream and its size in bytes (whole pages); false
    // when the list is not one of this stream's.
    bool PagesOf(PMDL mdl, UCHAR** memory, SIZE_T* bytes);

  private:
    WaveRtPages* Find(PMDL mdl);  // requires m_mutex
    PMDL Allocate(ULONGLONG low, ULONGLONG high, SIZE_T bytes, bool contiguous);

    std::mutex m_mutex;
    std::set<WaveRtPages*> m_pages;  // guarded by m_mutex
};

}  // namespace sim::wdk::internal
