// wdk/portcls_wavert.h - the WaveRT port and miniport of Port Class: IPortWaveRT, the port's
// per-pin IPortWaveRTStream (the pages of the cyclic buffer), IMiniportWaveRT and the stream
// interfaces IMiniportWaveRTStream and IMiniportWaveRTStreamNotification. Included by
// <portcls.h>; slot orders are those of Windows.
//
// The port owns every page list it hands out until FreePagesFromMdl; a mapping lives until
// UnmapAllocatedPages. A miniport stream may call its port stream at PASSIVE_LEVEL only.
#pragma once

#include <wdm.h>

#include <ksmedia.h>

// MDL, PMDL and MEMORY_CACHING_TYPE come from the kernel's memory descriptor lists (wdk/mdl.h).

// The DMA description a WaveRT miniport gives (GetDeviceDescription).
typedef enum _INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal,
    Isa,
    Eisa,
    MicroChannel,
    TurboChannel,
    PCIBus,
    VMEBus,
    NuBus,
    PCMCIABus,
    CBus,
    MPIBus,
    MPSABus,
    ProcessorInternal,
    InternalPowerBus,
    PNPISABus,
    PNPBus,
    Vmcs,
    ACPIBus,
    MaximumInterfaceType
} INTERFACE_TYPE,
    *PINTERFACE_TYPE;
typedef enum _DMA_WIDTH { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth } DMA_WIDTH;
typedef enum _DMA_SPEED { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed } DMA_SPEED;

typedef struct _DEVICE_DESCRIPTION {
    ULONG Version;
    BOOLEAN Master;
    BOOLEAN ScatterGather;
    BOOLEAN DemandMode;
    BOOLEAN AutoInitialize;
    BOOLEAN Dma32BitAddresses;
    BOOLEAN IgnoreCount;
    BOOLEAN Reserved1;
    BOOLEAN Dma64BitAddresses;
    ULONG BusNumber;
    ULONG DmaChannel;
    INTERFACE_TYPE InterfaceType;
    DMA_WIDTH DmaWidth;
    DMA_SPEED DmaSpeed;
    ULONG MaximumLength;
    ULONG DmaPort;
} DEVICE_DESCRIPTION, *PDEVICE_DESCRIPTION;
static_assert(sizeof(DEVICE_DESCRIPTION) == 40, "DEVICE_DESCRIPTION is 40 bytes");

DEFINE_GUID(IID_IPortWaveRT, 0x339FF909, 0x68A9, 0x4310, 0xB0, 0x9B, 0x27, 0x4E, 0x96, 0xEE, 0x4C,
            0xBD);
DEFINE_GUID(IID_IPortWaveRTStream, 0x1809CE5A, 0x64BC, 0x4E62, 0xBD, 0x7D, 0x95, 0xBC, 0xE4, 0x3D,
            0xE3, 0x93);
DEFINE_GUID(IID_IMiniportWaveRT, 0x0F9FC4D6, 0x6061, 0x4F3C, 0xB1, 0xFC, 0x07, 0x5E, 0x35, 0xF7,
            0x96, 0x0A);
DEFINE_GUID(IID_IMiniportWaveRTStream, 0x000AC9AB, 0xFAAB, 0x4F3D, 0x94, 0x55, 0x6F, 0xF8, 0x30,
            0x6A, 0x74, 0xA0);
DEFINE_GUID(IID_IMiniportWaveRTStreamNotification, 0x23759128, 0x96F1, 0x423B, 0xAB, 0x4D, 0x81,
            0x63, 0x5B, 0xCF, 0x8C, 0xA1);
DEFINE_GUID(IID_IMiniportWaveRTInputStream, 0xCD8E756A, 0x5FC7, 0x4624, 0x98, 0x4B, 0x2A, 0xF0,
            0x29, 0x25, 0xB9, 0x1F);
DEFINE_GUID(IID_IMiniportWaveRTOutputStream, 0x831FC7BC, 0x6347, 0x44BC, 0xB4, 0x7B, 0xC0, 0xC6,
            0x57, 0xB5, 0xBF, 0x73);
DEFINE_GUID(IID_IMiniportAudioSignalProcessing, 0xB532678C, 0xBE50, 0x472D, 0x99, 0x73, 0x8A, 0x6F,
            0x16, 0x59, 0x49, 0x89);

// The WaveRT port adds nothing to IPort.
DECLARE_INTERFACE_(IPortWaveRT, IPort){};
typedef IPortWaveRT* PPORTWAVERT;

// The port's side of one pin: pages for the cyclic buffer and their mappings.
DECLARE_INTERFACE_(IPortWaveRTStream, IUnknown) {
    // Pages at physical addresses up to HighAddress, TotalBytes rounded up to whole pages; NULL
    // when the pages are not available.
    STDMETHOD_(PMDL, AllocatePagesForMdl)
    (_In_ PHYSICAL_ADDRESS HighAddress, _In_ SIZE_T TotalBytes) PURE;
    STDMETHOD_(PMDL, AllocateContiguousPagesForMdl)
    (_In_ PHYSICAL_ADDRESS LowAddress, _In_ PHYSICAL_ADDRESS HighAddress, _In_ SIZE_T TotalBytes)
        PURE;
    // A system-space mapping of the pages; NULL on failure.
    STDMETHOD_(PVOID, MapAllocatedPages)
    (_In_ PMDL MemoryDescriptorList, _In_ MEMORY_CACHING_TYPE CacheType) PURE;
    STDMETHOD_(VOID, UnmapAllocatedPages)
    (_In_ PVOID BaseAddress, _In_ PMDL MemoryDescriptorList) PURE;
    STDMETHOD_(VOID, FreePagesFromMdl)(_In_ PMDL MemoryDescriptorList) PURE;
    STDMETHOD_(ULONG, GetPhysicalPagesCount)(_In_ PMDL MemoryDescriptorList) PURE;
    STDMETHOD_(PHYSICAL_ADDRESS, GetPhysicalPageAddress)
    (_In_ PMDL MemoryDescriptorList, _In_ ULONG Index) PURE;
};
typedef IPortWaveRTStream* PPORTWAVERTSTREAM;

DECLARE_INTERFACE_(IMiniportWaveRTStream, IUnknown) {
    STDMETHOD(SetFormat)(_In_ PKSDATAFORMAT DataFormat) PURE;
    STDMETHOD(SetState)(_In_ KSSTATE State) PURE;
    STDMETHOD(GetPosition)(_Out_ PKSAUDIO_POSITION Position) PURE;
    STDMETHOD(AllocateAudioBuffer)
    (_In_ ULONG RequestedSize, _Out_ PMDL * AudioBufferMdl, _Out_ ULONG * ActualSize,
     _Out_ ULONG * OffsetFromFirstPage, _Out_ MEMORY_CACHING_TYPE * CacheType) PURE;
    STDMETHOD_(VOID, FreeAudioBuffer)(_In_ PMDL AudioBufferMdl, _In_ ULONG BufferSize) PURE;
    STDMETHOD_(VOID, GetHWLatency)(_Out_ KSRTAUDIO_HWLATENCY * hwLatency) PURE;
    STDMETHOD(GetPositionRegister)(_Out_ KSRTAUDIO_HWREGISTER * Register) PURE;
    STDMETHOD(GetClockRegister)(_Out_ KSRTAUDIO_HWREGISTER * Register) PURE;
};
typedef IMiniportWaveRTStream* PMINIPORTWAVERTSTREAM;

DECLARE_INTERFACE_(IMiniportWaveRTStreamNotification, IMiniportWaveRTStream) {
    STDMETHOD(AllocateBufferWithNotification)
    (_In_ ULONG NotificationCount, _In_ ULONG RequestedSize, _Out_ PMDL * AudioBufferMdl,
     _Out_ ULONG * ActualSize, _Out_ ULONG * OffsetFromFirstPage,
     _Out_ MEMORY_CACHING_TYPE * CacheType) PURE;
    STDMETHOD_(VOID, FreeBufferWithNotification)
    (_In_ PMDL AudioBufferMdl, _In_ ULONG BufferSize) PURE;
    // The miniport sets a registered event (KeSetEvent, no wait) at each notification.
    STDMETHOD(RegisterNotificationEvent)(_In_ PKEVENT NotificationEvent) PURE;
    STDMETHOD(UnregisterNotificationEvent)(_In_ PKEVENT NotificationEvent) PURE;
};
typedef IMiniportWaveRTStreamNotification* PMINIPORTWAVERTSTREAMNOTIFICATION;

// Packet mode of a capture stream: the last packet captured, with the time of its first sample.
DECLARE_INTERFACE_(IMiniportWaveRTInputStream, IUnknown) {
    STDMETHOD(GetReadPacket)
    (_Out_ ULONG * PacketNumber, _Out_ DWORD * Flags, _Out_ ULONG64 * PerformanceCounterValue,
     _Out_ BOOL * MoreData) PURE;
};
typedef IMiniportWaveRTInputStream* PMINIPORTWAVERTINPUTSTREAM;

// Packet mode of a render stream: the client tells which packet it wrote, and asks how far the
// device got.
DECLARE_INTERFACE_(IMiniportWaveRTOutputStream, IUnknown) {
    STDMETHOD(SetWritePacket)
    (_In_ ULONG PacketNumber, _In_ DWORD Flags, _In_ ULONG EosPacketLength) PURE;
    STDMETHOD(GetOutputStreamPresentationPosition)
    (_Out_ KSAUDIO_PRESENTATION_POSITION * PresentationPosition) PURE;
    STDMETHOD(GetPacketCount)(_Out_ ULONG * PacketCount) PURE;
};
typedef IMiniportWaveRTOutputStream* PMINIPORTWAVERTOUTPUTSTREAM;

// The signal-processing modes a pin offers.
DECLARE_INTERFACE_(IMiniportAudioSignalProcessing, IUnknown) {
    // Modes NULL or *NumSignalProcessingModes too small: the count needed and
    // STATUS_BUFFER_TOO_SMALL.
    STDMETHOD(GetModes)
    (_In_ ULONG Pin, _Out_writes_opt_(*NumSignalProcessingModes) GUID * SignalProcessingModes,
     _Inout_ ULONG * NumSignalProcessingModes) PURE;
};
typedef IMiniportAudioSignalProcessing* PMINIPORTAUDIOSIGNALPROCESSING;

DECLARE_INTERFACE_(IMiniportWaveRT, IMiniport) {
    // Called by IPort::Init; the miniport keeps the port (a reference of its own).
    STDMETHOD(Init)
    (_In_ PUNKNOWN UnknownAdapter, _In_ PRESOURCELIST ResourceList, _In_ PPORTWAVERT Port) PURE;
    // The stream of a new pin instance, with one reference; Capture for a pin whose data flows
    // out of the filter.
    STDMETHOD(NewStream)
    (_Out_ PMINIPORTWAVERTSTREAM * Stream, _In_ PPORTWAVERTSTREAM PortStream, _In_ ULONG Pin,
     _In_ BOOLEAN Capture, _In_ PKSDATAFORMAT DataFormat) PURE;
    STDMETHOD(GetDeviceDescription)(_Out_ PDEVICE_DESCRIPTION DeviceDescription) PURE;
};
typedef IMiniportWaveRT* PMINIPORTWAVERT;
