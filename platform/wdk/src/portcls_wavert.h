// portcls_wavert.h - the WaveRT port's pieces (not part of the layer's API): the miniport's Init
// and description as IPort::Init asks for them, and the port stream of one pin with the page
// lists of its cyclic buffer.
//
// Page lists are MDLs from the kernel's page allocator (MmAllocatePagesForMdlEx, all the pages
// or none, one contiguous run when asked for), mapped with MmMapLockedPagesSpecifyCache; the
// port stream checks that an MDL handed back is one of its own. Thread-safe: a port stream's
// lists are guarded by its mutex.
#pragma once

#include <portcls.h>

#include <mutex>
#include <map>

namespace sim::wdk::internal {

// QueryInterface for IMiniportWaveRT, its Init with the port, then its description; on success
// the miniport (referenced, as IMiniportWaveRT) and the description. A miniport without
// IMiniportWaveRT is only held (referenced as given, no description).
NTSTATUS InitWaveRTMiniport(PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                            PRESOURCELIST resources, PPORTWAVERT port, PUNKNOWN* miniport,
                            const PCFILTER_DESCRIPTOR** descriptor);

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
    // The system-space mapping of one of this stream's lists (NULL while unmapped); a list that
    // is not one of them is a bug check. Requires m_mutex.
    PVOID& MappingOf(PMDL mdl);
    PMDL Allocate(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high, SIZE_T bytes, bool contiguous);

    std::mutex m_mutex;
    std::map<PMDL, PVOID> m_pages;  // guarded by m_mutex; each list and its mapping
};

}  // namespace sim::wdk::internal
