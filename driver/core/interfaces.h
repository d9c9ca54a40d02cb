// interfaces.h - the driver's own COM interfaces and the records they exchange.
//
// Operations are listed in the order of each interface's table of functions. Interfaces that later
// parts of the driver extend declare here only the operations the core calls; further operations
// are appended after them.
#pragma once

#include <portcls.h>
#include <ksmedia.h>

#include "common.h"
#include "nodekinds.h"

// {200AFF7F-71A4-4FFC-BF4F-61F2B8A522B5}
DEFINE_GUID(IID_ITopologyNode, 0x200AFF7F, 0x71A4, 0x4FFC, 0xBF, 0x4F, 0x61, 0xF2, 0xB8, 0xA5, 0x22,
            0xB5);
// {7284B608-74F9-4B95-A5BB-EC6DDD0B6F58}
DEFINE_GUID(IID_IAdapterCommon, 0x7284B608, 0x74F9, 0x4B95, 0xA5, 0xBB, 0xEC, 0x6D, 0xDD, 0x0B,
            0x6F, 0x58);
// {3D64C291-9F42-43E5-A468-2C5DC9BB2353}
DEFINE_GUID(IID_IStreamEngine, 0x3D64C291, 0x9F42, 0x43E5, 0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23,
            0x53);
// {D31296ED-008B-4C8C-A239-4E6B322E9626}
DEFINE_GUID(IID_IStreamLink, 0xD31296ED, 0x008B, 0x4C8C, 0xA2, 0x39, 0x4E, 0x6B, 0x32, 0x2E, 0x96,
            0x26);
// {524FA5C2-9FBF-4FC8-B8D2-DC302DEDB0DF}
DEFINE_GUID(IID_ISelectorControl, 0x524FA5C2, 0x9FBF, 0x4FC8, 0xB8, 0xD2, 0xDC, 0x30, 0x2D, 0xED,
            0xB0, 0xDF);
// {1C704CEB-6111-4878-A9AF-0575E1C79F76}
DEFINE_GUID(IID_ISubdeviceInfo, 0x1C704CEB, 0x6111, 0x4878, 0xA9, 0xAF, 0x05, 0x75, 0xE1, 0xC7,
            0x9F, 0x76);
// {DB4D55AC-CB0E-4611-8CEB-16E32336876D}
DEFINE_GUID(IID_IAsioPrivate, 0xDB4D55AC, 0xCB0E, 0x4611, 0x8C, 0xEB, 0x16, 0xE3, 0x23, 0x36, 0x87,
            0x6D);
// Device interface classes of the adapter.
// {CCFD0E60-07D0-4D46-919B-698DDC9A983C}
DEFINE_GUID(GUID_DEVINTERFACE_PrivateEnum, 0xCCFD0E60, 0x07D0, 0x4D46, 0x91, 0x9B, 0x69, 0x8D, 0xDC,
            0x9A, 0x98, 0x3C);
// {8E00FE68-D6FF-4744-B1DA-8685D3EFBD6E}
DEFINE_GUID(GUID_DEVINTERFACE_PrivateAsio, 0x8E00FE68, 0xD6FF, 0x4744, 0xB1, 0xDA, 0x86, 0x85, 0xD3,
            0xEF, 0xBD, 0x6E);

//=============================================================================
// Records
//=============================================================================

// Per-direction, per-endpoint-kind capabilities; also travels to user mode (32 bytes,
// little-endian).
struct EndpointCapabilities {
    ULONG FeatureBits;   // bytes 0-3: feature word set by the HAL
    ULONG Reserved1[3];  // bytes 4-15
    ULONG FeatureBits2;  // bytes 16-19
    ULONG Reserved2;     // bytes 20-23
    ULONG Flags;         // bytes 24-27: ENDPOINT_CAPS_FLAG_*
    ULONG Reserved3;     // bytes 28-31
};
static_assert(sizeof(EndpointCapabilities) == 32, "EndpointCapabilities is 32 bytes");
static_assert(offsetof(EndpointCapabilities, FeatureBits2) == 16, "FeatureBits2 at 16");
static_assert(offsetof(EndpointCapabilities, Flags) == 24, "Flags at 24");
constexpr ULONG ENDPOINT_CAPS_FLAG_ASIO = 0x2;  // the stream can serve ASIO

// Sent as the first argument of ExNotifyCallback on a HAL's callback object.
struct NodeChangeNotice {
    ULONG NoticeType;  // 1
    ULONG EventType;   // 1: a control value changed
    ULONG NodeId;
    ULONG Unused;
    ULONGLONG Reserved;  // 0
};
static_assert(sizeof(NodeChangeNotice) == 24, "NodeChangeNotice is 24 bytes");

// Selectors with more sources than this get no stream links.
constexpr ULONG MAX_SELECTOR_WIRING_SOURCES = 10;

// Names of the endpoint kinds, indexed by IStreamEngine::GetEndpointKind.
extern const char* const g_EndpointKindNames[MAX_ENDPOINT_KINDS];

// Creation functions of the Port Class pattern; the WaveRT miniport's adds the stream index.
typedef NTSTATUS (*PFNCREATEINSTANCE)(_Out_ PUNKNOWN* Unknown, _In_ REFCLSID ClassId,
                                      _In_opt_ PUNKNOWN OuterUnknown, _In_ POOL_TYPE PoolType);
typedef NTSTATUS (*PFNCREATEWAVERTMINIPORT)(_Out_ PUNKNOWN* Unknown, _In_ REFCLSID ClassId,
                                            _In_opt_ PUNKNOWN OuterUnknown, _In_ POOL_TYPE PoolType,
                                            _In_ ULONG StreamIndex);

//=============================================================================
// Interfaces
//=============================================================================

DECLARE_INTERFACE_(ITopologyNode, IUnknown) {
    STDMETHOD_(ULONG, GetId)() PURE;
    STDMETHOD_(ULONG, GetKind)() PURE;
    STDMETHOD_(ULONG, GetSourceCount)() PURE;
    // Count: in the capacity of Ids, out the number copied.
    STDMETHOD(GetSources)(_Inout_ PULONG Count, _Out_writes_to_(*Count, *Count) PULONG Ids) PURE;
    STDMETHOD(ApplyValues)() PURE;
    STDMETHOD(ReadValues)() PURE;
    STDMETHOD(Start)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(SetSources)(_In_ ULONG Count, _In_reads_opt_(Count) const ULONG* Ids) PURE;
};
typedef ITopologyNode* PTOPOLOGYNODE;

DECLARE_INTERFACE_(IStreamEngine, IUnknown) {
    STDMETHOD_(ULONG, GetDirection)() PURE;  // 0 render, non-zero capture
    // 0 to MAX_ENDPOINT_KINDS - 1, or ENDPOINT_KIND_INVALID when the engine has no node list.
    STDMETHOD_(ULONG, GetEndpointKind)() PURE;
    STDMETHOD(SetName)(_In_z_ PCWSTR Name) PURE;
    STDMETHOD(GetName)(_Out_writes_(STREAM_NAME_OUT_CHARS) PWSTR Name) PURE;
    STDMETHOD_(ULONG, GetFormatCount)() PURE;
    STDMETHOD(GetFormat)(_In_ ULONG Index, _Out_writes_bytes_(40) PVOID Format) PURE;
    STDMETHOD_(ULONG, GetNodeCount)() PURE;
    STDMETHOD(GetNode)(_In_ ULONG Index, _Out_ PTOPOLOGYNODE * Node) PURE;
    STDMETHOD(SetMiniportCreator)
    (_In_ PFNCREATEWAVERTMINIPORT Creator, _In_ REFCLSID PortClassId) PURE;
    STDMETHOD(SetTopology)(_In_ PUNKNOWN TopologyPort, _In_ PUNKNOWN TopologyMiniport) PURE;
    STDMETHOD(InstallSubdevice)
    (_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp, _In_ PUNKNOWN AdapterUnknown) PURE;
    STDMETHOD(RemoveSubdevice)
    (_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PVOID Unused1, _In_opt_ PVOID Unused2) PURE;
    // Format: a WAVEFORMATEX, followed by the rest of a WAVEFORMATEXTENSIBLE when its tag is
    // WAVE_FORMAT_EXTENSIBLE; on a plain match its first 16 bytes are rewritten.
    STDMETHOD(FindFormat)(_Inout_ PWAVEFORMATEX Format) PURE;
    STDMETHOD(RegisterCallback)
    (_In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context, _Out_ PVOID * Registration) PURE;
    STDMETHOD(UnregisterCallback)(_In_ PVOID Registration) PURE;
    STDMETHOD(Reserved)() PURE;                  // returns 0
    STDMETHOD_(ULONG, GetInitParameter)() PURE;  // the transfer period in milliseconds
    STDMETHOD(ProcessBuffer)
    (_Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount) PURE;
    STDMETHOD(ProcessBufferUnlocked)
    (_Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount) PURE;
    STDMETHOD(RunProcessors)(_Inout_ PVOID Data, _In_ ULONG Frames, _In_ ULONG FormatTag) PURE;
    STDMETHOD(ProcessBufferType1)
    (_Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount) PURE;
    STDMETHOD(RunType1Objects)(_In_ ULONG Frames) PURE;
    STDMETHOD(ProcessBufferType2)
    (_Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount) PURE;
    STDMETHOD(RunType2Objects)(_In_ ULONG Frames) PURE;
    // Direction 0 render, 1 capture; period in milliseconds per transfer, 0 for the default.
    STDMETHOD(Init)(_In_ ULONG Direction, _In_ ULONG Period) PURE;
};
typedef IStreamEngine* PSTREAMENGINE;

DECLARE_INTERFACE_(IStreamLink, IUnknown) {
    STDMETHOD(OnStreamStateChanging)(_In_ ULONG NewSelection, _In_ ULONG OldSelection) PURE;
    STDMETHOD(SetStreamState)(_In_ ULONG Selection) PURE;
    STDMETHOD(SetStreamId)(_In_ ULONG InputNumber) PURE;
};
typedef IStreamLink* PSTREAMLINK;

DECLARE_INTERFACE_(ISelectorControl, IUnknown) {
    STDMETHOD(GetSelection)(_Out_ PULONG Selection) PURE;
    STDMETHOD(SetSelection)(_In_ ULONG Selection) PURE;
    STDMETHOD(GetInputCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(AddListener)(_In_ PUNKNOWN Listener) PURE;
};
typedef ISelectorControl* PSELECTORCONTROL;

DECLARE_INTERFACE_(ISubdeviceInfo, IUnknown) {
    STDMETHOD(MapId)(_Inout_ PULONG Id) PURE;
    STDMETHOD(GetName)(_Out_ PCWSTR * Name) PURE;
};
typedef ISubdeviceInfo* PSUBDEVICEINFO;

// The private ASIO operations of the USB device object, each for the caller's file object. The
// device-control dispatch (asiodispatch.h) has applied each request's size rules; *Length
// parameters carry the buffer's size in and the bytes wanted or written out.
DECLARE_INTERFACE_(IAsioPrivate, IUnknown) {
    STDMETHOD(Open)(_In_ PFILE_OBJECT FileObject) PURE;
    STDMETHOD(Reserved)(_In_ PFILE_OBJECT FileObject) PURE;  // always STATUS_UNSUCCESSFUL
    STDMETHOD(Close)(_In_ PFILE_OBJECT FileObject) PURE;
    STDMETHOD(GetDriverName)
    (_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_opt_(*Length) PVOID Buffer,
     _Inout_ PULONG Length) PURE;
    STDMETHOD(GetChannels)
    (_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_(OutputLength) PVOID Buffer,
     _In_ ULONG OutputLength) PURE;
    STDMETHOD(GetChannelInfo)
    (_In_ PFILE_OBJECT FileObject, _Inout_updates_bytes_(OutputLength) PVOID Buffer,
     _In_ ULONG OutputLength) PURE;
    STDMETHOD(SetResetEvent)(_In_ PFILE_OBJECT FileObject, _In_ const ULONGLONG* Handle) PURE;
    STDMETHOD(ClearResetEvent)(_In_ PFILE_OBJECT FileObject) PURE;
    STDMETHOD(IsInUse)(_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_opt_(4) PVOID Buffer) PURE;
    STDMETHOD(GetSampleTypes)
    (_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_opt_(*Length) PVOID Buffer,
     _Inout_ PULONG Length) PURE;
    STDMETHOD(GetLatencyOptions)
    (_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_opt_(*Length) PVOID Buffer,
     _Inout_ PULONG Length) PURE;
    STDMETHOD(SetSampleType)(_In_ PFILE_OBJECT FileObject, _In_ ULONG SampleType) PURE;
    STDMETHOD(SetLatency)(_In_ PFILE_OBJECT FileObject, _In_ ULONG LatencyIndex) PURE;
    STDMETHOD(GetLatencies)(_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_(8) PVOID Buffer) PURE;
    STDMETHOD(GetSampleRate)(_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_(4) PVOID Buffer) PURE;
    STDMETHOD(CanSampleRate)(_In_ PFILE_OBJECT FileObject, _In_reads_bytes_(4) PVOID Buffer) PURE;
    STDMETHOD(SetSampleRate)(_In_ PFILE_OBJECT FileObject, _In_reads_bytes_(4) PVOID Buffer) PURE;
    STDMETHOD(GetBufferSize)
    (_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_(16) PVOID Buffer) PURE;
    // Input and Output may be one buffer: the request is read whole before Output is written.
    STDMETHOD(CreateBuffers)
    (_In_ PFILE_OBJECT FileObject, _In_reads_bytes_(InputLength) PVOID Input,
     _In_ ULONG InputLength, _Out_writes_bytes_(*OutputLength) PVOID Output,
     _Inout_ PULONG OutputLength) PURE;
    STDMETHOD(DisposeBuffers)(_In_ PFILE_OBJECT FileObject) PURE;
    STDMETHOD(Start)(_In_ PFILE_OBJECT FileObject, _In_ const ULONGLONG* Handle) PURE;
    // May keep the request pending (STATUS_PENDING); it is then completed later.
    STDMETHOD(Stop)(_In_ PFILE_OBJECT FileObject, _In_ PIRP Irp) PURE;
    STDMETHOD(CanSetIoFormat)(_In_ PFILE_OBJECT FileObject, _In_reads_bytes_(4) PVOID Buffer) PURE;
    STDMETHOD(SetIoFormat)(_In_ PFILE_OBJECT FileObject, _In_reads_bytes_(4) PVOID Buffer) PURE;
    STDMETHOD(GetIoFormat)(_In_ PFILE_OBJECT FileObject, _Out_writes_bytes_(4) PVOID Buffer) PURE;
    // IRP_MJ_CLEANUP in the process that closed the file's last handle: stops the streams and
    // disposes the buffers there, and cancels the file's held Stop.
    STDMETHOD(Cleanup)(_In_ PFILE_OBJECT FileObject) PURE;
};
typedef IAsioPrivate* PASIOPRIVATE;

DECLARE_INTERFACE_(IAdapterCommon, IUnknown) {
    STDMETHOD(GetStreamInfo)(_In_ ULONG StreamIndex, _Out_ EndpointCapabilities * Caps) PURE;
    STDMETHOD(GetComponentId)(_Out_ PVOID ComponentId) PURE;
    STDMETHOD_(ULONG, GetStreamCount)() PURE;
    // Borrowed pointer: no reference is added; it stays valid while the adapter lives.
    STDMETHOD(GetStream)(_In_ ULONG Index, _Out_ PSTREAMENGINE * Stream) PURE;
    STDMETHOD_(ULONG, GetNodeCount)() PURE;
    // Borrowed pointer, as GetStream.
    STDMETHOD(GetNode)(_In_ ULONG Index, _Out_ PTOPOLOGYNODE * Node) PURE;
    STDMETHOD_(PDEVICE_OBJECT, GetDeviceObject)() PURE;
    STDMETHOD(Init)
    (_In_opt_ PRESOURCELIST ResourceList, _In_ PDEVICE_OBJECT DeviceObject,
     _In_ PDEVICE_OBJECT LowerDeviceObject, _In_ PDEVICE_OBJECT PhysicalDeviceObject) PURE;
    STDMETHOD(Start)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(RegisterCallback)
    (_In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context, _Out_ PVOID * Registration) PURE;
    STDMETHOD(UnregisterCallback)(_In_ PVOID Registration) PURE;
    STDMETHOD(ExitIdle)(_In_opt_ PIRP Irp) PURE;
    STDMETHOD(SetModeValue)(_In_ ULONG Value) PURE;
    STDMETHOD_(ULONG, GetModeValue)() PURE;
    STDMETHOD(ProbHW)() PURE;
    STDMETHOD(IdentifyChip)() PURE;
    STDMETHOD(InitTopology)() PURE;
    STDMETHOD(GetEndpointCaps)
    (_In_ ULONG Direction, _In_ ULONG EndpointKind, _Out_ EndpointCapabilities * Caps) PURE;
};
typedef IAdapterCommon* PADAPTERCOMMON;
