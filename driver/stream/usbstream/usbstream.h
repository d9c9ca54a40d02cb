// usbstream.h - CUSBStream, the stream object of one USB Audio Class AudioStreaming interface,
// its interfaces IUSBStream and IUSBStreamDrm, the client record and notification its clients
// see, and the class 1.0 render and capture classes.
//
// Model: the stream owns every transfer of its interface. Open creates 50 transfer contexts (IRP,
// URB and data buffer each, from three lookaside lists) and selects the alternate setting; Run
// submits the client's number of transfers in flight, and from then on every successful
// completion builds and submits the next one itself, so that number stays in flight until Stop
// sets the state back to open and waits for the all-back event. A failed transfer is not
// resubmitted: the work flag (2) and the work event hand the stream to its thread. Close selects
// zero bandwidth and frees the contexts.
//
// States (m_StreamState): 0 closed, 1 open, 2 running; Open 0->1, Run 1->2, Stop 2->1, Close 1->0.
// The stream lock (the engine's CMutexLock) serialises the client operations, Open, Close, Run,
// Stop and the thread's passes, all at PASSIVE_LEVEL. Building a transfer runs under the
// submission spin lock; completions run at DISPATCH_LEVEL, never take the stream lock and touch
// only interlocked members, the slots (slot spin lock) and the callback object.
#pragma once

#include <wdm.h>

#include <usbdi.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <peak_limiter.h>
#include <streamengine.h>
#include <usbinterfaces.h>

// {7C4D1930-875A-418C-A0A4-3A30456A8996}
DEFINE_GUID(IID_IUSBStream, 0x7C4D1930, 0x875A, 0x418C, 0xA0, 0xA4, 0x3A, 0x30, 0x45, 0x6A, 0x89,
            0x96);
// {AA68946D-7D26-4137-9A5D-71E1EDB6C0CC}
DEFINE_GUID(IID_IUSBStreamDrm, 0xAA68946D, 0x7D26, 0x4137, 0x9A, 0x5D, 0x71, 0xE1, 0xED, 0xB6, 0xC0,
            0xCC);

//=============================================================================
// Pool tags
//=============================================================================
constexpr ULONG POOL_TAG_USB_STREAM = MakePoolTag("USBS");         // object, format nodes, clients
constexpr ULONG POOL_TAG_USB_URB = MakePoolTag("URB ");            // lookaside lists, select URBs
constexpr ULONG POOL_TAG_USB_STREAM10_RING = MakePoolTag("US10");  // class 1.0 ring buffer

//=============================================================================
// Transfers: slots, limits of one transfer, start frames
//=============================================================================
constexpr ULONG USB_STREAM_TRANSFER_SLOTS = 50;       // contexts made by Open
constexpr ULONG USB_STREAM_TRANSFERS_IN_FLIGHT = 50;  // after construction
constexpr ULONG USB_STREAM_MS_PER_TRANSFER = 10;      // after construction
// What a client may ask for (AddClient refuses anything outside; Open checks again).
constexpr ULONG USB_STREAM_MIN_TRANSFERS_IN_FLIGHT = 1;
constexpr ULONG USB_STREAM_MAX_TRANSFERS_IN_FLIGHT = USB_STREAM_TRANSFER_SLOTS;
constexpr ULONG USB_STREAM_MIN_MS_PER_TRANSFER = 1;
// The USB stack takes at most 255 packets in one isochronous URB at full speed and 1024 at high
// speed, where a data endpoint has at most 8 packets a millisecond (bInterval 1).
constexpr ULONG USB_ISO_MAX_PACKETS_PER_URB_FULL_SPEED = 255;
constexpr ULONG USB_ISO_MAX_PACKETS_PER_URB_HIGH_SPEED = 1024;
constexpr ULONG USB_HIGH_SPEED_MAX_PACKETS_PER_MS = 8;
constexpr ULONG USB_STREAM_MAX_MS_PER_TRANSFER =
    USB_ISO_MAX_PACKETS_PER_URB_HIGH_SPEED / USB_HIGH_SPEED_MAX_PACKETS_PER_MS;  // 128 ms
static_assert(USB_STREAM_MAX_MS_PER_TRANSFER <= USB_ISO_MAX_PACKETS_PER_URB_FULL_SPEED,
              "the longest transfer fits one full-speed URB (1 packet per ms)");
// The high-speed data endpoints the stream drives: bInterval 1 to 4 (8, 4, 2, 1 packets per ms).
constexpr UCHAR USB_HIGH_SPEED_MIN_BINTERVAL = 1;
constexpr UCHAR USB_HIGH_SPEED_MAX_BINTERVAL = 4;
// Explicit start frames: the first transfers after Run start no earlier than this far ahead.
constexpr ULONG USB_STREAM_START_FRAME_LEAD = 10;

constexpr KPRIORITY USB_STREAM_THREAD_START_PRIORITY = 31;
constexpr KPRIORITY USB_STREAM_THREAD_PRIORITY = 24;

// m_StreamState
constexpr LONG USB_STREAM_STATE_CLOSED = 0;
constexpr LONG USB_STREAM_STATE_OPEN = 1;
constexpr LONG USB_STREAM_STATE_RUNNING = 2;

// The work flag: what the stream thread is asked to do.
constexpr LONG USB_STREAM_WORK_NONE = 0;
constexpr LONG USB_STREAM_WORK_SUBMIT = 1;  // a submission is wanted (or claimed by a completion)
constexpr LONG USB_STREAM_WORK_ERROR = 2;   // a transfer failed

//=============================================================================
// Clients and notifications
//=============================================================================
// A client of the stream (NonPagedPoolNx "USBS", zeroed). The head's Key is the registration
// handle of the client's callback; every client operation names the client by it.
struct USB_STREAM_CLIENT {
    STREAM_CLIENT_HEAD Head;      // Rank (larger wins: WaveRT 3, ASIO 5), Key
    ULONG MsPerTransfer;          // as the client asked
    ULONG TransfersInFlight;      // as the client asked
    WAVEFORMATEXTENSIBLE Format;  // the client's 40-byte format
    ULONG Direction;              // the stream's direction at registration: 0 render, 1 capture
    UCHAR Running;                // 1 from StartClient until StopClient
};
typedef USB_STREAM_CLIENT* PUSB_STREAM_CLIENT;

constexpr ULONG USB_CLIENT_RANK_WAVERT = 3;
constexpr ULONG USB_CLIENT_RANK_ASIO = 5;

// StreamNotification::Code
constexpr ULONG USB_STREAM_NOTIFY_BYTES_DONE = 1;  // First: bytes of the client's data done
constexpr ULONG USB_STREAM_NOTIFY_START = 2;       // First: ms per transfer (| RECONFIGURE),
                                                   // Second: transfers in flight
constexpr ULONG USB_STREAM_NOTIFY_FILL = 3;        // render: fill Buffer (zeroed) with Bytes
constexpr ULONG USB_STREAM_NOTIFY_CAPTURED = 4;    // capture: Bytes of data at Buffer
constexpr ULONG USB_STREAM_NOTIFY_RECONFIGURE = 0x80000000;  // in First of code 2

// Argument 1 of every ExNotifyCallback on the stream's callback object (argument 2 is NULL); it
// lives on the notifier's stack for the call. Every client's callback sees every notification and
// acts only on its own record. After a code-3 call the stream processes Buffer and Bytes as the
// record holds them on return.
struct StreamNotification {
    PUSB_STREAM_CLIENT Client;  // codes 1, 3, 4: the running client
    ULONG Code;
    ULONG Reserved1;
    union {
        PVOID Buffer;  // codes 3 and 4
        struct {
            ULONG First;   // codes 1 and 2
            ULONG Second;  // code 2
        } Values;
    };
    ULONG Bytes;  // codes 3 and 4
    ULONG Reserved2;
};
typedef StreamNotification* PStreamNotification;
static_assert(sizeof(StreamNotification) == 32, "the notification record is 32 bytes on x64");

//=============================================================================
// Transfer contexts
//=============================================================================
class CUSBStream;

// One reusable transfer (from the context lookaside list).
struct USB_TRANSFER_CONTEXT {
    PIRP Irp;            // from IUSBDevice::AllocateIrp; reused with IoReuseIrp
    PURB Urb;            // from the URB list: room for the stream's packets per transfer
    CUSBStream* Stream;  // the owner
    ULONG Bytes;         // client bytes the last submission carried
    PUCHAR Buffer;       // from the data list: the transfer buffer
    ULONG Index;         // slot 0 to 49
};
typedef USB_TRANSFER_CONTEXT* PUSB_TRANSFER_CONTEXT;

//=============================================================================
// Interfaces
//=============================================================================
// The stream's operations, in the order of the table of functions.
DECLARE_INTERFACE_(IUSBStream, IUnknown) {
    // Client operations (each under the stream lock, PASSIVE_LEVEL).
    STDMETHOD(AddClient)
    (_In_ ULONG Rank, _In_ const WAVEFORMATEXTENSIBLE* Format, _In_ ULONG MsPerTransfer,
     _In_ ULONG TransfersInFlight, _In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context,
     _Out_ PUSB_STREAM_CLIENT* Client) PURE;
    STDMETHOD(RemoveClient)(_In_ PVOID Key) PURE;
    STDMETHOD(StartClient)
    (_In_ PVOID Key, _In_ ULONG StartFrame, _Out_ PULONG MsPerTransfer,
     _In_opt_ PCLIENTBLOCKPROCESSOR Processor) PURE;
    STDMETHOD(StopClient)(_In_ PVOID Key, _In_opt_ PCLIENTBLOCKPROCESSOR Processor) PURE;
    STDMETHOD(AcquireClient)
    (_In_ PVOID Key, _Out_ PULONG MsPerTransfer, _Out_ PULONG CurrentFrame) PURE;
    STDMETHOD(ReleaseClient)(_In_ PVOID Key) PURE;
    // Transfers and recovery.
    STDMETHOD(SelectAlternateSetting)
    (_In_ UCHAR AlternateSetting, _In_opt_ PUSB_STREAM_CLIENT Client) PURE;
    STDMETHOD(FreeTransfers)() PURE;
    STDMETHOD(AbortPipe)() PURE;
    STDMETHOD(RecoverFromError)() PURE;
    STDMETHOD(SelectZeroBandwidth)() PURE;
    STDMETHOD(RestartStreaming)() PURE;
    STDMETHOD(SubmitNextTransfer)() PURE;
    STDMETHOD(SendStartUrb)() PURE;
    STDMETHOD(TransferComplete)
    (_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp, _In_ PUSB_TRANSFER_CONTEXT Context) PURE;
    STDMETHOD_(VOID, StreamThread)() PURE;
    // States.
    STDMETHOD(Open)(_In_ PUSB_STREAM_CLIENT Client, _Out_ PULONG CurrentFrame) PURE;
    STDMETHOD(Close)() PURE;
    STDMETHOD(Run)(_In_ ULONG StartFrame, _In_ UCHAR ExplicitFrames) PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD_(BOOLEAN, IsAlternateSettingValid)
    (_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) PURE;
};
typedef IUSBStream* PUSBSTREAM;

DECLARE_INTERFACE_(IUSBStreamDrm, IUnknown) {
    STDMETHOD(SetContentId)(_In_ ULONG ContentId) PURE;
};
typedef IUSBStreamDrm* PUSBSTREAMDRM;

//=============================================================================
// The stream object
//=============================================================================
// Holds a stream lock (the engine's CMutexLock) for one operation, PASSIVE_LEVEL.
class CStreamLockScope {
  public:
    explicit CStreamLockScope(CMutexLock& Lock) : m_Lock(Lock) { m_Lock.Lock(); }
    ~CStreamLockScope() { m_Lock.Unlock(); }
    CStreamLockScope(const CStreamLockScope&) = delete;
    CStreamLockScope& operator=(const CStreamLockScope&) = delete;

  private:
    CMutexLock& m_Lock;
};

// One format the owner added, with the alternate setting that carries it.
struct USB_STREAM_FORMAT_NODE {
    UCHAR AlternateSetting;
    WAVEFORMATEXTENSIBLE Format;
};
typedef USB_STREAM_FORMAT_NODE* PUSB_STREAM_FORMAT_NODE;

class CUSBStream : public IUSBStream, public IUSBStreamDrm, public CStreamEngine {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBStream(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
               _In_ ULONG TerminalNodeId);
    ~CUSBStream() override;
    // The last reference brings every transfer home before any destructor runs, so that no
    // completion calls into an object whose classes are being taken apart.
    ULONG NonDelegatingRelease() override;

    // Direction 0 render, 1 capture; Owner is the creating HAL's IAdapterCommon (no reference).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG Direction, _In_ PADAPTERCOMMON Owner, _In_ ULONG Period);
    using CStreamEngine::Init;
    // Adds a copy of the 40-byte record with its alternate setting.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AddFormat(_In_ const WAVEFORMATEXTENSIBLE* Format, _In_ UCHAR AlternateSetting);
    // The alternate setting of the first format node that matches Format (an extensible format
    // only with cbSize 22, on all 40 bytes); STATUS_INVALID_PARAMETER when none does or
    // AlternateSetting is NULL.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        FindAlternateSetting(_In_ const WAVEFORMATEX* Format, _Out_ PUCHAR AlternateSetting);
    // Packets a millisecond of the alternate setting's isochronous data endpoint: 8 >> (bInterval
    // - 1) at high speed, 1 at full speed; 0 when the device, the setting or the endpoint is
    // missing or a high-speed bInterval lies outside 1 to 4.
    _IRQL_requires_(PASSIVE_LEVEL) ULONG GetPacketsPerMs(_In_ UCHAR AlternateSetting);
    // The bus's current frame number; 0 when the device cannot be reached.
    _IRQL_requires_max_(DISPATCH_LEVEL) ULONG QueryCurrentFrame();

    // IUSBStream: the client operations.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AddClient(_In_ ULONG Rank, _In_ const WAVEFORMATEXTENSIBLE* Format,
                  _In_ ULONG MsPerTransfer, _In_ ULONG TransfersInFlight,
                  _In_ PCALLBACK_FUNCTION Callback, _In_opt_ PVOID Context,
                  _Out_ PUSB_STREAM_CLIENT* Client) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) RemoveClient(_In_ PVOID Key) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        StartClient(_In_ PVOID Key, _In_ ULONG StartFrame, _Out_ PULONG MsPerTransfer,
                    _In_opt_ PCLIENTBLOCKPROCESSOR Processor) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        StopClient(_In_ PVOID Key, _In_opt_ PCLIENTBLOCKPROCESSOR Processor) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AcquireClient(_In_ PVOID Key, _Out_ PULONG MsPerTransfer,
                      _Out_ PULONG CurrentFrame) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReleaseClient(_In_ PVOID Key) override;

    // IUSBStream: transfers and recovery. The base answers STATUS_NOT_IMPLEMENTED where a
    // class must provide the operation.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectAlternateSetting(_In_ UCHAR AlternateSetting,
                               _In_opt_ PUSB_STREAM_CLIENT Client) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) FreeTransfers() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) AbortPipe() override;
    // On the stream thread, the stream lock held: waits for every transfer, checks the port,
    // selects zero bandwidth, notifies the running client (code 2, reconfigure) and restarts;
    // cycles the port when the selection or the restart fails. STATUS_DEVICE_NOT_CONNECTED when
    // the device is gone.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) RecoverFromError() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SelectZeroBandwidth() override;
    // Selects the running client's setting again and submits its transfers in flight from the
    // current frame + 2.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) RestartStreaming() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) SubmitNextTransfer() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) SendStartUrb() override;
    // Returns STATUS_MORE_PROCESSING_REQUIRED: the IRP stays with the stream.
    _IRQL_requires_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        TransferComplete(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                         _In_ PUSB_TRANSFER_CONTEXT Context) override;
    STDMETHODIMP_(VOID) StreamThread() override;

    // IUSBStream: states (each under the stream lock, PASSIVE_LEVEL). The base Open answers
    // STATUS_UNSUCCESSFUL; the classes open.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Open(_In_ PUSB_STREAM_CLIENT Client, _Out_ PULONG CurrentFrame) override;
    // Open -> closed: zero bandwidth, contexts and lists freed. STATUS_INVALID_PARAMETER unless
    // open; the zero-bandwidth status, but success once the device is gone.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) Close() override;
    // Open -> running: submits the transfers in flight. STATUS_UNSUCCESSFUL unless open.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Run(_In_ ULONG StartFrame, _In_ UCHAR ExplicitFrames) override;
    // Running -> open once every transfer is back. STATUS_UNSUCCESSFUL unless running.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) Stop() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN)
        IsAlternateSettingValid(_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) override;

    // IUSBStreamDrm
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetContentId(_In_ ULONG ContentId) override;

    ULONG GetTerminalNodeId() const { return m_ulTerminalNodeId; }
    PADAPTERCOMMON GetOwner() const { return m_pOwner; }
    PCALLBACK_OBJECT GetStreamCallbackObject() const { return m_pStreamCallback; }
    ULONG GetTransfersInFlight() const { return m_ulTransfersInFlight; }
    ULONG GetMsPerTransfer() const { return m_ulMsPerTransfer; }
    ULONG GetPacketsPerMsOpen() const { return m_ulPacketsPerMs; }
    LONG GetStreamState() { return InterlockedCompareExchange(&m_StreamState, 0, 0); }
    BOOLEAN IsDeviceGone() const { return m_bDeviceGone; }
    // The client records the stream is open and running for (no ownership).
    PUSB_STREAM_CLIENT GetAcquiredClient() const { return m_pAcquiredClient; }
    PUSB_STREAM_CLIENT GetRunningClient() const { return m_pRunningClient; }

    // The data-transfer completion routine: the stream's TransferComplete.
    static NTSTATUS IsoCompletionRoutine(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                                         _In_reads_opt_(_Inexpressible_("context")) PVOID Context);

  protected:
    // Sends one notification on the callback object. Code 2 is sent at PASSIVE_LEVEL under the
    // stream lock; codes 1, 3 and 4 from the transfer path.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        NotifyValues(_In_opt_ PUSB_STREAM_CLIENT Client, _In_ ULONG Code, _In_ ULONG First,
                     _In_ ULONG Second);
    // Code 2 for Client: its ms per transfer (with the reconfigure bit when asked) and its
    // transfers in flight.
    _IRQL_requires_(PASSIVE_LEVEL) VOID
        NotifyStart(_In_ PUSB_STREAM_CLIENT Client, _In_ BOOLEAN Reconfigure);
    // Clients (usbstream_clients.cpp): opens the closed stream in Client's format and, when a
    // client is started, runs it (code 2 with the reconfigure bit, Run at the frame + 5).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS ReopenForClient(_In_ PUSB_STREAM_CLIENT Client);

    // The owner's IUSBDevice with a reference, or NULL.
    _IRQL_requires_max_(DISPATCH_LEVEL) PUSBDEVICE QueryUsbDevice();
    // The streaming interface descriptor of the alternate setting in the configuration
    // descriptor, or NULL (the device's own bytes: valid while the device lives).
    _IRQL_requires_(PASSIVE_LEVEL) PUSB_INTERFACE_DESCRIPTOR
        FindStreamingInterface(_In_ PUSBDEVICE Device, _In_ UCHAR AlternateSetting);
    // Keeps the device's active-stream count: one for this stream while a setting other than 0
    // is selected, changed only on this stream's own steps between 0 and another setting.
    _IRQL_requires_(PASSIVE_LEVEL) VOID
        CountActiveStream(_In_ PUSBDEVICE Device, _In_ UCHAR AlternateSetting);
    // The SELECT_INTERFACE request for an alternate setting; keeps a copy of the returned
    // interface information and the pipe indexes.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SelectInterface(_In_ PUSBDEVICE Device, _In_ UCHAR AlternateSetting);
    // SelectInterface as an Open or Close step of this stream: when a setting other than 0 is
    // refused for want of bandwidth, the fallback has left the interface at zero bandwidth, and
    // the active-stream count follows.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SelectStreamSetting(_In_ PUSBDEVICE Device, _In_ UCHAR AlternateSetting);
    // The end of a failed Open: the contexts, lists and open resources freed, the stream closed.
    // Returns Status.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS AbandonOpen(_In_ NTSTATUS Status);
    // Context's URB of UrbBytes zeroed and begun as an isochronous transfer on Pipe (NULL: no
    // handle) with Flags and the context's buffer; packets and lengths are the caller's.
    _IRQL_requires_max_(DISPATCH_LEVEL) static struct _URB_ISOCH_TRANSFER* BeginIsochTransfer(
        _In_ PUSB_TRANSFER_CONTEXT Context, _In_ ULONG UrbBytes,
        _In_opt_ PUSBD_PIPE_INFORMATION Pipe, _In_ ULONG Flags);
    _IRQL_requires_(PASSIVE_LEVEL) VOID FreeSelectedInterface();
    // What an open stream holds besides its contexts: the ring buffer, the interface copy, the
    // device reference.
    _IRQL_requires_(PASSIVE_LEVEL) VOID FreeOpenResources();
    _IRQL_requires_max_(DISPATCH_LEVEL) PUSBD_PIPE_INFORMATION DataPipe();

    // Transfer contexts and slots.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        CreateLookasideLists(_In_ ULONG UrbBytes, _In_ ULONG DataBytes);
    _IRQL_requires_(PASSIVE_LEVEL) VOID DeleteLookasideLists();
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AllocateTransferContext(_Out_ PUSB_TRANSFER_CONTEXT* Context);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        FreeTransferContext(_In_ PUSB_TRANSFER_CONTEXT Context);
    // The first free slot below the transfers in flight, claimed; NULL when all are in flight.
    _IRQL_requires_max_(DISPATCH_LEVEL) PUSB_TRANSFER_CONTEXT GetFreeTransfer();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID RecycleTransfer(_In_ PUSB_TRANSFER_CONTEXT Context);
    // Next start frame = the later of itself and the current frame + 10, by signed distance.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ResyncFrameNumber();
    // Completion bookkeeping: one more or one less transfer outstanding (all-back event).
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID TransferSent();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID TransferReturned();
    // A completion's IRP and URB status: device gone, or a failure for the thread.
    _IRQL_requires_(DISPATCH_LEVEL) VOID
        HandToThread(_In_ NTSTATUS IrpStatus, _In_ USBD_STATUS UrbStatus,
                     _In_ BOOLEAN Print = TRUE);

    // Start frame, IRP set-up, count and CallLowerDriver of a built transfer (the submission spin
    // lock held).
    _IRQL_requires_(DISPATCH_LEVEL) NTSTATUS
        SendTransfer(_In_ PUSBDEVICE Device, _In_ PUSB_TRANSFER_CONTEXT Context);
    // The class 2.0 streams set their clock's rate before they select a setting; the others have
    // nothing to do.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS PrepareClock(_In_ ULONG SampleRate) {
        UNREFERENCED_PARAMETER(SampleRate);
        return STATUS_SUCCESS;
    }
    // Sets the rate of the owner's clock node ClockNodeId (the last node with that id).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SetClockRate(_In_ ULONG ClockNodeId, _In_ ULONG SampleRate);
    // Whether the data endpoint's class-specific descriptor in the alternate setting announces
    // the sampling-frequency control (bmAttributes bit 0).
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN
        HasSamplingFrequencyControl(_In_ PUSBDEVICE Device, _In_ UCHAR AlternateSetting,
                                    _In_ UCHAR EndpointAddress);
    // SET_CUR of the endpoint's sampling frequency (3 bytes, little-endian).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SetEndpointRate(_In_ PUSBDEVICE Device, _In_ UCHAR EndpointAddress, _In_ ULONG Rate);
    static VOID StreamThreadStart(_In_ PVOID Context);
    // One pass of the thread for a work-event wake-up (the stream lock held).
    _IRQL_requires_(PASSIVE_LEVEL) VOID DoThreadWork();
    // The base recovery's steps 2 to 6 with the device held.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS RecoverWith(_In_ PUSBDEVICE Device);
    // Waits for every transfer to come back; the work flag is then 0.
    _IRQL_requires_(PASSIVE_LEVEL) VOID WaitAllBack();
    // Submits up to Count transfers, stopping at the first failure; a full pipe is success.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SubmitTransfers(_In_ ULONG Count);
    // Whether the class can stream a format (AddFormat and Open refuse the others).
    _IRQL_requires_(PASSIVE_LEVEL) virtual BOOLEAN
        AcceptsFormat(_In_ const WAVEFORMATEX* Format) const {
        UNREFERENCED_PARAMETER(Format);
        return TRUE;
    }
    // What a class resets when its stream restarts (the render rate accumulator, the capture
    // silence accumulator).
    _IRQL_requires_(PASSIVE_LEVEL) virtual VOID ResetPacing() {}

    ULONG m_ulTerminalNodeId;
    PADAPTERCOMMON m_pOwner;  // no reference
    // The owner's IUSBDevice from Open to Close (one reference): the transfer path runs at
    // DISPATCH_LEVEL, where the owner cannot be asked for it.
    PUSBDEVICE m_pUsbDevice;
    LONG volatile m_StreamState;
    BOOLEAN volatile m_bDeviceGone;
    CObjectList m_FormatList;  // USB_STREAM_FORMAT_NODE items, owned (PagedPool "USBS")

    // Geometry of the open format.
    ULONG m_ulPacketsPerMs;
    ULONG m_ulMsPerTransfer;
    ULONG m_ulTransfersInFlight;
    ULONG m_ulSamplesPerPacket;
    ULONG m_ulPacketsPerTransfer;
    ULONG m_ulTransferBufferBytes;
    ULONG m_ulUrbBytes;
    ULONG m_ulBlockAlign;  // nBlockAlign of the open format

    // The selected alternate setting.
    PUSBD_INTERFACE_INFORMATION m_pSelectedInterface;  // NonPagedPoolNx "URB ", owned
    UCHAR m_ucDataPipe;
    UCHAR m_ucFeedbackPipe;
    BOOLEAN m_bActiveStreamCounted;  // this stream holds one of the device's active streams

    // Start frames.
    ULONG m_ulNextStartFrame;
    UCHAR m_bExplicitFrames;

    // Ring buffer (capture; allocated by every Open).
    PUCHAR m_pRingBuffer;
    ULONG m_ulRingTag;  // "US10", "US20" for the class 2.0 streams
    ULONG m_ulRingBytes;
    ULONG m_ulRingRead;
    ULONG m_ulRingWrite;

    // Transfer machinery.
    KSPIN_LOCK m_SubmitSpinLock;
    LONG volatile m_lOutstanding;
    LONG volatile m_lSubmitted;  // transfers sent down since construction (wraps)
    LONG volatile m_lWorkFlag;
    KSPIN_LOCK m_SlotSpinLock;
    PUSB_TRANSFER_CONTEXT volatile m_InFlight[USB_STREAM_TRANSFER_SLOTS];
    PUSB_TRANSFER_CONTEXT m_Idle[USB_STREAM_TRANSFER_SLOTS];
    NPAGED_LOOKASIDE_LIST m_UrbList;
    NPAGED_LOOKASIDE_LIST m_DataList;
    NPAGED_LOOKASIDE_LIST m_ContextList;
    BOOLEAN m_bListsCreated;
    LONG m_lPriming;

    KEVENT m_AllBackEvent;  // notification, signalled while no transfer is outstanding
    KEVENT m_ExitEvent;
    KEVENT m_ThreadExitedEvent;
    KEVENT m_WorkEvent;  // synchronization

    PUSB_STREAM_CLIENT m_pRunningClient;   // no ownership
    PUSB_STREAM_CLIENT m_pAcquiredClient;  // no ownership
    PCALLBACK_OBJECT m_pStreamCallback;    // referenced
    CPeakLimiter* m_pLimiter;              // NonPagedPoolNx "USBS", owned; NULL when absent
    PVOID m_pThread;                       // referenced thread object
};
typedef CUSBStream* PCUSBSTREAM;

// The class 1.0 render stream: isochronous OUT transfers paced by a rate accumulator, with the
// device's explicit feedback endpoint (when the setting has one) moving the rate. The classes
// derived from it choose what they use of it through the render options.
constexpr ULONG USB_RENDER_FEEDBACK_POOL = 0x1;    // Open makes the 50 feedback contexts
constexpr ULONG USB_RENDER_FEEDBACK = 0x2;         // a feedback transfer before each data transfer
constexpr ULONG USB_RENDER_CLASS2_FEEDBACK = 0x4;  // the class 2.0 rule for a mean 500/m Hz off
constexpr ULONG USB_RENDER_FOLD = 0x8;             // limiter and fold to two channels
constexpr ULONG USB_RENDER_MODE_GATE = 0x10;       // engine processing only at a nonzero mode
constexpr ULONG USB_RENDER_DIVIDE_ONLY = 0x20;     // sizes divided by C / 2 (class 2.0 generic)
constexpr ULONG USB_RENDER_IGNORE_PACKET_STATUS = 0x40;  // only the IRP and URB status count
constexpr ULONG USB_RENDER_DEFAULT_OPTIONS = USB_RENDER_FEEDBACK_POOL | USB_RENDER_FEEDBACK;

// Feedback values: the rates kept lie within this many Hz of the nominal rate.
constexpr ULONG USB_FEEDBACK_WINDOW_HZ = 1000;

class CUSBStream10Render : public CUSBStream {
  public:
    CUSBStream10Render(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                       _In_ ULONG TerminalNodeId);
    ~CUSBStream10Render() override;

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Open(_In_ PUSB_STREAM_CLIENT Client, _Out_ PULONG CurrentFrame) override;
    // Selects the setting and, with a client, sets the endpoint's sampling frequency.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectAlternateSetting(_In_ UCHAR AlternateSetting,
                               _In_opt_ PUSB_STREAM_CLIENT Client) override;
    // The data contexts and the feedback contexts.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) FreeTransfers() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) SubmitNextTransfer() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) SendStartUrb() override;
    _IRQL_requires_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        TransferComplete(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                         _In_ PUSB_TRANSFER_CONTEXT Context) override;

    ULONG GetCurrentRate() {
        return ULONG(
            InterlockedCompareExchange(reinterpret_cast<LONG volatile*>(&m_ulCurrentRate), 0, 0));
    }

    // The feedback-transfer completion routine: the stream's FeedbackComplete.
    static NTSTATUS FeedbackCompletionRoutine(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                                              _In_reads_opt_(_Inexpressible_("context"))
                                                  PVOID Context);
    // A feedback transfer came back: its values move the rate (a failure goes to the thread).
    // The context is recycled before the outstanding count goes down.
    _IRQL_requires_(DISPATCH_LEVEL) NTSTATUS
        FeedbackComplete(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                         _In_ PUSB_TRANSFER_CONTEXT Context);

  protected:
    // A restart paces from a cleared rate accumulator (and asks for the mode value again).
    _IRQL_requires_(PASSIVE_LEVEL) VOID ResetPacing() override {
        m_lRateAccumulator = 0;
        ReadModeValue();
    }
    // The owner's mode value for the mode-gated class, asked at PASSIVE_LEVEL (the owner's
    // GetModeValue is pageable; the transfer path runs at DISPATCH_LEVEL); 0 without an owner.
    _IRQL_requires_(PASSIVE_LEVEL) VOID ReadModeValue();
    // Checks the format against the render options (the fold classes take even channel counts
    // of 16-, 24- or 32-bit containers only).
    _IRQL_requires_(PASSIVE_LEVEL) BOOLEAN
        AcceptsFormat(_In_ const WAVEFORMATEX* Format) const override;
    // Fills the context's URB and packet table from the accumulator; returns the bytes T.
    _IRQL_requires_(DISPATCH_LEVEL) ULONG BuildTransfer(_In_ PUSB_TRANSFER_CONTEXT Context);
    // Limiter and fold of the client's T bytes into two-channel frames at the buffer's start.
    _IRQL_requires_(DISPATCH_LEVEL) VOID
        FoldTransfer(_In_ PUSB_TRANSFER_CONTEXT Context, _In_ ULONG Bytes);
    // Packet offsets, lengths and the transfer length divided by the fold factor.
    _IRQL_requires_(DISPATCH_LEVEL) VOID DivideTransfer(_In_ PUSB_TRANSFER_CONTEXT Context);

    // Feedback.
    _IRQL_requires_(DISPATCH_LEVEL) NTSTATUS SubmitFeedbackUrb(_In_ PUSBDEVICE Device);
    _IRQL_requires_max_(DISPATCH_LEVEL) PUSB_TRANSFER_CONTEXT GetFreeFeedbackTransfer();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        RecycleFeedbackTransfer(_In_ PUSB_TRANSFER_CONTEXT Context);
    // The values of the packets that succeeded with exactly one value each: the mean of those
    // within the window becomes the rate.
    _IRQL_requires_(DISPATCH_LEVEL) VOID ParseFeedback(_In_ PUSB_TRANSFER_CONTEXT Context);
    _IRQL_requires_max_(DISPATCH_LEVEL) PUSBD_PIPE_INFORMATION FeedbackPipe();
    // Bytes of one feedback value: the feedback pipe's packet size when it is 3 or 4, else 4 at
    // high speed and 3 at full speed.
    _IRQL_requires_max_(DISPATCH_LEVEL) ULONG FeedbackValueBytes(_In_ PUSBDEVICE Device);
    // Both pools of contexts for Open.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS CreateContexts();

    ULONG m_ulRenderOptions;         // USB_RENDER_*
    ULONG m_ulPacketsPerSecond;      // s
    ULONG volatile m_ulCurrentRate;  // R, Hz: nominal at Open; the feedback endpoint moves it
    LONG m_lRateAccumulator;         // A
    ULONG m_ulPacketRoomFrames;      // frames each packet's share of the buffer holds
    ULONG m_ulFoldFactor;            // h: the client's frames are h times the device's (1: none)
    ULONG volatile m_ulModeValue;    // the owner\'s mode value as of Open or the last restart

    KSPIN_LOCK m_FeedbackSpinLock;
    PUSB_TRANSFER_CONTEXT volatile m_FeedbackInFlight[USB_STREAM_TRANSFER_SLOTS];
    PUSB_TRANSFER_CONTEXT m_FeedbackIdle[USB_STREAM_TRANSFER_SLOTS];
};

// The capture streams: isochronous IN transfers of the alternate setting's data endpoint, each
// transfer's packets appended to a ring and every whole frame the ring holds handed to the
// running client. The derived classes choose their variant through the capture options.
constexpr ULONG USB_CAPTURE_FIXED_SILENCE = 0x1;  // an empty packet is one maximum packet
constexpr ULONG USB_CAPTURE_CLASS2 = 0x2;         // no rate request, no length messages
constexpr ULONG USB_CAPTURE_MIN_QUEUED_MS = 10;   // transfers queued at least this long

class CUSBStream10Capture : public CUSBStream {
  public:
    CUSBStream10Capture(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                        _In_ ULONG TerminalNodeId);

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Open(_In_ PUSB_STREAM_CLIENT Client, _Out_ PULONG CurrentFrame) override;
    // Selects the setting (the last IN pipe is the data pipe) and, with a client and for class
    // 1.0, sets the endpoint's sampling frequency: its failure is the result unless the endpoint
    // does not announce that control.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectAlternateSetting(_In_ UCHAR AlternateSetting,
                               _In_opt_ PUSB_STREAM_CLIENT Client) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) SubmitNextTransfer() override;
    _IRQL_requires_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        TransferComplete(_In_ PDEVICE_OBJECT DeviceObject, _In_ PIRP Irp,
                         _In_ PUSB_TRANSFER_CONTEXT Context) override;

    // wMaxPacketSize of the setting's first endpoint divided by the format's nBlockAlign; without
    // the device, rate / (p x 1000) + 6.
    _IRQL_requires_(PASSIVE_LEVEL) ULONG
        GetSamplesPerPacket(_In_ UCHAR AlternateSetting, _In_ const WAVEFORMATEX* Format);
    ULONG GetMaxPacketBytes() const { return m_ulMaxPacketBytes; }

  protected:
    // The packets of a transfer into the ring (empty ones as silence, none longer than L), then
    // the whole frames the ring holds to the client (codes 4 and 1). Under the capture spin lock.
    _IRQL_requires_(DISPATCH_LEVEL) VOID CaptureData(_In_ PUSB_TRANSFER_CONTEXT Context);
    // The nominal frames of the next packet: rate / s, one more whenever the remainder adds up.
    _IRQL_requires_(DISPATCH_LEVEL) ULONG NextNominalFrames();
    _IRQL_requires_(PASSIVE_LEVEL) VOID ResetPacing() override { m_ulSilenceAccumulator = 0; }

    ULONG m_ulCaptureOptions;  // USB_CAPTURE_*
    ULONG m_ulMaxPacketBytes;  // L
    ULONG m_ulSampleRate;
    ULONG m_ulSilenceAccumulator;
    KSPIN_LOCK m_CaptureSpinLock;
};
