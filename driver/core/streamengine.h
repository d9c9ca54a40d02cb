// streamengine.h - CStreamEngine, the base of every stream object: direction, name and endpoint
// kind, formats, topology nodes and the processing objects among them, the WaveRT subdevice with
// its physical connection to the Topology filter, the client lists and the sample path.
//
// Set-up (Init, AddFormat, AddNode, AddProcessor, SetName, SetTopology, InstallSubdevice,
// RemoveSubdevice, FindFormat) runs at PASSIVE_LEVEL. The engine spin lock guards the client
// lists, the object lists of the clients and ProcessBuffer (DISPATCH_LEVEL). The format, node and
// processor lists change only during set-up, before the stream runs. The destructor may block
// until the stream classes have taken their client records out of the lists.
//
// One thread at a time works on the WaveRT subdevice (install, removal, an endpoint-type switch).
// Another thread's re-evaluation or switch that arrives meanwhile is handed to the working thread,
// which runs it before it lets go, instead of waiting: callers may hold a terminal unit's lock,
// which the working thread needs to read the jacks. No lock is held while the engine calls into
// the nodes or Port Class.
#pragma once

#include "controlinterfaces.h"
#include "mutexlock.h"
#include "objectlist.h"
#include "streaminterfaces.h"

// Endpoint kinds (IStreamEngine::GetEndpointKind) that the engine tests for.
constexpr ULONG ENDPOINT_KIND_HP = 2;
constexpr ULONG ENDPOINT_KIND_SPDIF = 3;
constexpr ULONG ENDPOINT_KIND_HEADSET = 14;
constexpr ULONG ENDPOINT_KIND_FHP = 17;
constexpr ULONG ENDPOINT_KIND_REC = 20;

constexpr ULONG STREAM_DEFAULT_RENDER_PERIOD_MS = 10;  // Init with a period of 0
constexpr ULONG STREAM_DEFAULT_CAPTURE_PERIOD_MS = 5;  //
constexpr ULONG STREAM_WAVE_PIN = 1;                   // the WaveRT filter's bridge pin
constexpr ULONG STREAM_SCRATCH_BYTES = 16384;          // 512 frames of 8 float channels
constexpr ULONG STREAM_CHANNEL_BUFFER_BYTES = 2048;    // 512 floats
constexpr ULONG STREAM_MAX_JACKS = 64;                 // jacks read per terminal
constexpr LONG STREAM_CLIENT_WAIT_INTERVAL_MS = 50;    // destructor's wait for the clients
static_assert(STREAM_SCRATCH_BYTES == STREAM_BLOCK_FRAMES * STREAM_MAX_CHANNELS * sizeof(float),
              "the scratch holds one block of every channel");
static_assert(STREAM_CHANNEL_BUFFER_BYTES == STREAM_BLOCK_FRAMES * sizeof(float),
              "a channel buffer holds one block");

// Runs in an endpoint-type switch between the removal of the subdevice and its installation:
// renames the stream and waits what the device needs, given the removal's status. The switch
// ends with the subdevice evaluated again in every case; after a failure the stream keeps its
// old name.
typedef NTSTATUS (*PFN_SUBDEVICE_SWITCH_STEP)(_In_ PVOID Context, _In_ PSTREAMENGINE Stream,
                                              _In_ NTSTATUS RemoveStatus);

class CStreamEngine : public IStreamEngine, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    CStreamEngine(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber);
    ~CStreamEngine() override;

    // IStreamEngine
    STDMETHODIMP_(ULONG) GetDirection() override { return m_ulDirection; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(ULONG) GetEndpointKind() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetName(_In_z_ PCWSTR Name) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetName(_Out_writes_(STREAM_NAME_OUT_CHARS) PWSTR Name) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(ULONG) GetFormatCount() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetFormat(_In_ ULONG Index, _Out_writes_bytes_(40) PVOID Format) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(ULONG) GetNodeCount() override;
    // Borrowed pointer: no reference is added.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetNode(_In_ ULONG Index, _Out_ PTOPOLOGYNODE* Node) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetMiniportCreator(_In_ PFNCREATEWAVERTMINIPORT Creator,
                           _In_ REFCLSID PortClassId) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetTopology(_In_ PUNKNOWN TopologyPort, _In_ PUNKNOWN TopologyMiniport) override;
    // Adds the WaveRT subdevice and its physical connection when the endpoint is connected and
    // removes them when it is not; call again after a jack change. While another thread works on
    // the subdevice, that thread evaluates again before it finishes and this call succeeds.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        InstallSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp,
                         _In_ PUNKNOWN AdapterUnknown) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        RemoveSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PVOID Unused1,
                        _In_opt_ PVOID Unused2) override;  // waits for a working thread
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        FindFormat(_Inout_ PWAVEFORMATEX Format) override;
    STDMETHODIMP_(NTSTATUS)
    RegisterCallback(_In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context,
                     _Out_ PVOID* Registration) override;
    STDMETHODIMP_(NTSTATUS) UnregisterCallback(_In_ PVOID Registration) override;
    STDMETHODIMP_(NTSTATUS) Reserved() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(ULONG) GetInitParameter() override { return m_ulTransferPeriod; }
    _IRQL_requires_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        ProcessBuffer(_Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        ProcessBufferUnlocked(_Inout_updates_bytes_(ByteCount) PVOID Buffer,
                              _In_ ULONG ByteCount) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        RunProcessors(_Inout_ PVOID Data, _In_ ULONG Frames, _In_ ULONG FormatTag) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        ProcessBufferType1(_Inout_updates_bytes_(ByteCount) PVOID Buffer,
                           _In_ ULONG ByteCount) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        RunType1Objects(_In_ ULONG Frames) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        ProcessBufferType2(_Inout_updates_bytes_(ByteCount) PVOID Buffer,
                           _In_ ULONG ByteCount) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        RunType2Objects(_In_ ULONG Frames) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_ ULONG Direction, _In_ ULONG Period) override;

    // Set-up by the HAL and the stream classes.
    // Appends a copy of the 40-byte record (and a second copy to the stereo list for 2 channels).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AddFormat(_In_ const WAVEFORMATEXTENSIBLE* Format);
    // Keeps one reference; a node with an id already present is not added again. A node that
    // offers IStreamProcessor also becomes a processor.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AddNode(_In_ PTOPOLOGYNODE Node);
    // Keeps one reference; an object already in the processor list is not added again.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AddProcessor(_In_ PSTREAMPROCESSOR Processor);
    // The float scratch and the channel buffers of the sample path; allocates what is missing.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AllocateWorkBuffers();
    // Removes the subdevice, runs Step and installs it again by the endpoint's state; a
    // re-evaluation during the switch leaves the subdevice removed until the switch installs it.
    // While another thread works on the subdevice, that thread runs the switch (Context must
    // outlive it) and this call succeeds.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SwitchSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_ PUNKNOWN AdapterUnknown,
                        _In_ PFN_SUBDEVICE_SWITCH_STEP Step, _In_ PVOID Context);
    ULONG GetInterfaceNumber() const { return m_ulInterfaceNumber; }
    BOOLEAN IsSubdeviceInstalled() const { return m_pWavePort != NULL ? TRUE : FALSE; }

    // Client lists (records owned by the stream classes; compared by key). Each operation takes
    // the engine spin lock for its whole work.
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS AddRegistration(_In_ PSTREAM_CLIENT_HEAD Record);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD FindRegistration(_In_ PVOID Key);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD RemoveRegistration(_In_ PVOID Key);
    // Inserts before the first record of a smaller rank; a record of equal rank is refused with
    // STATUS_INVALID_PARAMETER.
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS InsertRanked(_In_ PSTREAM_CLIENT_HEAD Record);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD PeekRanked();
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD FindRanked(_In_ PVOID Key);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD RemoveRanked(_In_ PVOID Key);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        InsertActiveRanked(_In_ PSTREAM_CLIENT_HEAD Record);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD PeekActiveRanked();
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD RemoveActiveRanked(_In_ PVOID Key);
    // Processing objects a client hands over (one reference each).
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS AddType1Object(_In_ PCLIENTBLOCKPROCESSOR Object);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS AddType2Object(_In_ PCLIENTBLOCKPROCESSOR Object);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        RemoveType1Object(_In_ PCLIENTBLOCKPROCESSOR Object);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        RemoveType2Object(_In_ PCLIENTBLOCKPROCESSOR Object);

  protected:
    // IsEndpointConnected: a terminal of the stream's kind reports no jacks or a plugged one.
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN IsEndpointConnected();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        InstallWaveSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp,
                             _In_ REFCLSID PortClassId, _In_ REFCLSID MiniportClassId,
                             _In_ PFNCREATEWAVERTMINIPORT Creator, _In_ PUNKNOWN AdapterUnknown,
                             _Out_ PPORT* OutPort);
    // The ends of the physical connection: render wave -> Topology, capture Topology -> wave.
    VOID ConnectionEnds(_Out_ PUNKNOWN* From, _Out_ PULONG FromPin, _Out_ PUNKNOWN* To,
                        _Out_ PULONG ToPin);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        UnregisterWaveSubdevice(_In_ PDEVICE_OBJECT DeviceObject);
    // Under m_SubdeviceLock: TRUE when this thread now works on the subdevice.
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN ClaimSubdevice();
    // The work on the subdevice, by the thread that claimed it.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        EvaluateSubdevice(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp,
                          _In_ PUNKNOWN AdapterUnknown);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS TakeSubdeviceBack(_In_ PDEVICE_OBJECT DeviceObject);
    // Runs the switches and re-evaluations asked for until none is left, then lets go of the
    // subdevice. The result is the first failure, else STATUS_SUCCESS.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        RunSubdeviceWork(_In_ PDEVICE_OBJECT DeviceObject, _In_opt_ PIRP Irp);
    // The list GetFormatCount and GetFormat offer, or NULL before Init.
    _IRQL_requires_(PASSIVE_LEVEL) PCOBJECTLIST OfferedFormats();
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        ProcessBufferCore(_Inout_updates_bytes_(ByteCount) PUCHAR Buffer, _In_ ULONG ByteCount,
                          _In_ BOOLEAN UseSpinLock, _In_ BOOLEAN WithClientObjects);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        ProcessPcmBlock(_Inout_ PUCHAR Block, _In_ ULONG Frames, _In_ BOOLEAN WithClientObjects);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        ConvertPcmToFloat(_In_ const UCHAR* Block, _In_ ULONG Frames);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        ConvertFloatToPcm(_Out_ PUCHAR Block, _In_ ULONG Frames);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        RunClientObjects(_In_ PCOBJECTLIST List, _In_ BOOLEAN SecondKind, _Inout_ PVOID Data,
                         _In_ ULONG Frames);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        ProcessWholeBuffer(_In_ PCOBJECTLIST List, _In_ BOOLEAN SecondKind,
                           _Inout_updates_bytes_(ByteCount) PVOID Buffer, _In_ ULONG ByteCount);
    // Client-list helpers; each takes the engine spin lock.
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        InsertByRank(_In_ PCOBJECTLIST List, _In_ PSTREAM_CLIENT_HEAD Record);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD
        FindByKey(_In_ PCOBJECTLIST List, _In_ PVOID Key, _In_ BOOLEAN Unlink);
    _IRQL_requires_max_(DISPATCH_LEVEL) PSTREAM_CLIENT_HEAD FirstRecord(_In_ PCOBJECTLIST List);
    // The interface, with a reference, or NULL when the object does not offer it.
    template <class I>
    static I* QueryObject(_In_ PUNKNOWN Object, _In_ REFIID Id) {
        PVOID out = NULL;
        return NT_SUCCESS(Object->QueryInterface(Id, &out)) ? static_cast<I*>(out) : NULL;
    }
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        AddClientObject(_In_ PCOBJECTLIST List, _In_ PCLIENTBLOCKPROCESSOR Object);
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        RemoveClientObject(_In_ PCOBJECTLIST List, _In_ PCLIENTBLOCKPROCESSOR Object);
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN ClientListsEmpty();
    _IRQL_requires_(PASSIVE_LEVEL) VOID FreeLists();

    // The format tag of m_CurrentWaveFormat (the SubFormat's tag for WAVE_FORMAT_EXTENSIBLE).
    ULONG CurrentFormatTag() const;

    ULONG m_ulInterfaceNumber;  // bInterfaceNumber of the AudioStreaming interface
    ULONG m_ulDirection;        // 0 render, 1 capture
    ULONG m_ulTransferPeriod;   // milliseconds per transfer of the WaveRT client
    PWSTR m_pwszName;           // STREAM_NAME_BUFFER_BYTES, PagedPool "StrN"
    PPORT m_pWavePort;          // one reference while the subdevice is installed
    GUID m_PortClassId;
    PFNCREATEWAVERTMINIPORT m_pfnMiniportCreator;
    PUNKNOWN m_pTopologyPort;                 // one reference
    PSUBDEVICEINFO m_pTopologySubdeviceInfo;  // no reference: the Topology port keeps it alive
    ULONG m_ulTopologyPin;
    BOOLEAN m_bConnectionRegistered;   // the physical connection of the installed subdevice exists
    PCOBJECTLIST m_pProcessorList;     // IStreamProcessor, one reference each
    PCOBJECTLIST m_pNodeList;          // ITopologyNode, one reference each
    PCOBJECTLIST m_pFormatList;        // WAVEFORMATEXTENSIBLE copies, NonPagedPoolNx "StrF"
    PCOBJECTLIST m_pRegistrationList;  // client records
    PCOBJECTLIST m_pRankedList;        // client records, largest rank first
    PCOBJECTLIST m_pActiveRankedList;  // client records, largest rank first
    PCOBJECTLIST m_pType1ObjectList;   // IClientBlockProcessor, one reference each
    PCOBJECTLIST m_pType2ObjectList;   // IClientBlockProcessor, one reference each
    PCOBJECTLIST m_pStereoFormatList;  // copies of the 2-channel formats
    float* m_pfScratch;                // STREAM_SCRATCH_BYTES, interleaved floats
    float** m_ppfChannelBuffers;       // STREAM_MAX_CHANNELS blocks of STREAM_BLOCK_FRAMES
    CMutexLock m_Lock;                 // the stream lock of the stream classes
    KSPIN_LOCK m_EngineSpinLock;       // client lists, client objects, the sample path
    PCALLBACK_OBJECT m_pCallbackObject;        // "\Callback\StreamEngineAddr%p", referenced
    WAVEFORMATEXTENSIBLE m_CurrentWaveFormat;  // set by the stream classes when they open

    // Who works on the subdevice (see the top of this file).
    CMutexLock m_SubdeviceLock;                 // the fields below; held only to read or set them
    BOOLEAN m_bSubdeviceBusy;                   // a thread works on the subdevice
    BOOLEAN m_bReEvaluatePending;               // an evaluation asked for while busy
    BOOLEAN m_bSwitchPending;                   // a switch asked for while busy
    PFN_SUBDEVICE_SWITCH_STEP m_pfnSwitchStep;  // of the latest switch asked for
    PVOID m_pSwitchContext;
    PUNKNOWN m_pWorkAdapter;  // of the latest request (no reference: the adapter outlives us)
    KEVENT m_SubdeviceIdle;   // signalled while no thread works on the subdevice
};
typedef CStreamEngine* PCSTREAMENGINE;
