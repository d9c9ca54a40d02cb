// wavertstream.h - CWaveRTStream, the WaveRT stream of the one pin instance of a WaveRT filter: the
// cyclic buffer the audio engine reads or writes, the stream object's client while the pin runs,
// the copies between the buffer and the transfers that the stream object's notifications ask for,
// the position, the packets of packet mode and the end of stream.
//
// The stream has no thread or timer of its own. Notifications of codes 1, 3 and 4 arrive at
// DISPATCH_LEVEL from the stream object's transfer path, code 2 at PASSIVE_LEVEL from its client
// operations; the port's position and packet queries may come at any IRQL up to DISPATCH_LEVEL.
// m_SpinLock serialises them all. SetState, SetFormat and the buffer operations run at
// PASSIVE_LEVEL. The notification handlers allocate nothing and copy at most twice per transfer.
#pragma once

#include <drmk.h>
#include <portcls.h>

#include <usbstream.h>

#include "wavertminiport.h"

constexpr ULONG POOL_TAG_WAVERT_EVENT = MakePoolTag("CCST");  // notification-event list nodes

constexpr ULONG WAVERT_RENDER_TRANSFERS_IN_FLIGHT = 2;
constexpr ULONG WAVERT_CAPTURE_TRANSFERS_IN_FLIGHT = 3;
constexpr ULONG WAVERT_INITIAL_TRANSFER_PERIOD_MS = 10;
constexpr ULONG WAVERT_START_FRAME_LEAD = 5;  // StartClient at the acquired frame + 5
constexpr ULONG WAVERT_PACKET_RING_ENTRIES = 100;
constexpr ULONG WAVERT_BUFFER_PAGE_BYTES = 4096;
constexpr ULONG WAVERT_NO_PACKET = 0xFFFFFFFF;          // last read and last written packet: none
constexpr ULONG WAVERT_TIME_UNITS_PER_SECOND = 100000;  // the completion time counts 10 us
constexpr ULONG WAVERT_BYTES_PER_MS_DIVISOR = 1000;
constexpr ULONG HNSTIME_PER_SECOND = 10000000;
// GetHWLatency
constexpr ULONG WAVERT_FIFO_BYTES = 32;
constexpr ULONG WAVERT_CODEC_DELAY_HNS = 4;

// The performance counter in 10 us units (the unit of the last completion time).
_IRQL_requires_max_(DISPATCH_LEVEL) ULONG WaveRtTimeNow();

// A registered notification event (NonPagedPoolNx "CCST").
struct WAVERT_EVENT_NODE {
    WAVERT_EVENT_NODE* pNext;
    PKEVENT pEvent;
};

class CWaveRTStream : public IMiniportWaveRTStreamNotification,
                      public IMiniportWaveRTInputStream,
                      public IMiniportWaveRTOutputStream,
                      public IDrmAudioStream,
                      public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CWaveRTStream(_In_opt_ PUNKNOWN UnknownOuter);
    ~CWaveRTStream() override;

    // Keeps the miniport (no reference: the miniport waits for its streams), a reference on the
    // stream engine and the port stream; the format as NewStream validates it. Counts the stream
    // in the miniport.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PCWAVERTMINIPORT Miniport, _In_ PPORTWAVERTSTREAM PortStream, _In_ ULONG Pin,
             _In_ BOOLEAN Capture, _In_ PKSDATAFORMAT DataFormat, _In_ PSTREAMENGINE StreamEngine);

    // IMiniportWaveRTStream
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetFormat(_In_ PKSDATAFORMAT DataFormat) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetState(_In_ KSSTATE State) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetPosition(_Out_ PKSAUDIO_POSITION Position) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AllocateAudioBuffer(_In_ ULONG RequestedSize, _Out_ PMDL* AudioBufferMdl,
                            _Out_ ULONG* ActualSize, _Out_ ULONG* OffsetFromFirstPage,
                            _Out_ MEMORY_CACHING_TYPE* CacheType) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(VOID)
        FreeAudioBuffer(_In_ PMDL AudioBufferMdl, _In_ ULONG BufferSize) override;
    STDMETHODIMP_(VOID) GetHWLatency(_Out_ KSRTAUDIO_HWLATENCY* hwLatency) override;
    STDMETHODIMP_(NTSTATUS) GetPositionRegister(_Out_ KSRTAUDIO_HWREGISTER* Register) override;
    STDMETHODIMP_(NTSTATUS) GetClockRegister(_Out_ KSRTAUDIO_HWREGISTER* Register) override;
    // IMiniportWaveRTStreamNotification
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        AllocateBufferWithNotification(_In_ ULONG NotificationCount, _In_ ULONG RequestedSize,
                                       _Out_ PMDL* AudioBufferMdl, _Out_ ULONG* ActualSize,
                                       _Out_ ULONG* OffsetFromFirstPage,
                                       _Out_ MEMORY_CACHING_TYPE* CacheType) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(VOID)
        FreeBufferWithNotification(_In_ PMDL AudioBufferMdl, _In_ ULONG BufferSize) override;
    // Registering an event twice is refused (STATUS_UNSUCCESSFUL); the first registration stays.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        RegisterNotificationEvent(_In_ PKEVENT NotificationEvent) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        UnregisterNotificationEvent(_In_ PKEVENT NotificationEvent) override;
    // IMiniportWaveRTInputStream (capture streams)
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetReadPacket(_Out_ ULONG* PacketNumber, _Out_ DWORD* Flags,
                      _Out_ ULONG64* PerformanceCounterValue, _Out_ BOOL* MoreData) override;
    // IMiniportWaveRTOutputStream (render streams)
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetWritePacket(_In_ ULONG PacketNumber, _In_ DWORD Flags,
                       _In_ ULONG EosPacketLength) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) GetOutputStreamPresentationPosition(
        _Out_ KSAUDIO_PRESENTATION_POSITION* PresentationPosition) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetPacketCount(_Out_ ULONG* PacketCount) override;
    // IDrmAudioStream
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetContentId(_In_ ULONG ContentId, _In_ PCDRMRIGHTS DrmRights) override;

    // The callback registered with the stream object (Argument1: the StreamNotification).
    static VOID NotificationCallback(_In_opt_ PVOID Context, _In_opt_ PVOID Argument1,
                                     _In_opt_ PVOID Argument2);

  private:
    // Leaving RUN: StopClient, ReleaseClient and RemoveClient, each whatever the one before
    // returned; the registration is forgotten once RemoveClient has unregistered the callback.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS LeaveClient(_In_ PUSBSTREAM Stream);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS EnterRun(_In_ PUSBSTREAM Stream);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AllocateAndMap(_In_ ULONG Size, _Out_ PMDL* AudioBufferMdl, _Out_ ULONG* ActualSize,
                       _Out_ ULONG* OffsetFromFirstPage, _Out_ MEMORY_CACHING_TYPE* CacheType);
    _IRQL_requires_(PASSIVE_LEVEL) VOID ReleaseBuffer();
    // Positions, packets, end of stream and the ring back to their start (under the spin lock).
    VOID ResetPositions();

    // Handlers of the notification codes, each under the spin lock.
    VOID OnBytesDone(_In_ const StreamNotification* Notification);
    VOID OnTransferConfig(_In_ const StreamNotification* Notification);
    VOID OnRenderFill(_In_ const StreamNotification* Notification);
    VOID OnCaptureData(_In_ const StreamNotification* Notification);
    VOID SetNotificationEvents();
    // The length of the transfer in progress (capture: the current packet; render: the ring
    // entry at the read index, 0 when the ring is empty).
    ULONG TransferInProgress() const;
    // Bytes of the stream's format played since the last completion, at most that transfer.
    ULONG BytesSinceCompletion(_In_ ULONG Now) const;

    PCWAVERTMINIPORT m_pMiniport;   // no reference
    PSTREAMENGINE m_pStreamEngine;  // one reference
    ULONG m_ulPin;
    KSSTATE m_KsState;
    ULONG m_ulTransferPeriodMs;
    PVOID m_pClientKey;               // the registration, or NULL
    PUSB_STREAM_CLIENT m_pClient;     // the record the stream object keeps for us, or NULL
    PPORTWAVERTSTREAM m_pPortStream;  // one reference
    WAVEFORMATEXTENSIBLE m_Format;    // the current format
    PMDL m_pMdl;                      // the cyclic buffer's pages, or NULL
    PUCHAR m_pBuffer;                 // their mapping, or NULL
    ULONG m_ulBufferSize;
    ULONG m_ulPosition;             // offset up to which transfers have completed
    ULONG m_ulCurrentPacketLength;  // the capture transfer in progress
    ULONG m_ulTransferOffset;       // where the next transfer's data starts in the buffer
    ULONG m_ulLastCompletionTime;   // 10 us units
    KSPIN_LOCK m_SpinLock;          // everything below and the positions above
    BOOLEAN m_bCapture;
    BOOLEAN m_bCounted;  // counted in the miniport, from Init to destruction
    ULONGLONG m_ullReportedPlayOffset;
    ULONGLONG m_ullReportedWriteOffset;
    ULONGLONG m_ullPacketCount;   // notification periods completed
    ULONGLONG m_ullTotalBytes;    // bytes completed since the last STOP
    ULONG m_ulNotificationCount;  // 0 for a buffer without notifications
    ULONG m_ulLastReadPacket;
    ULONG m_ulLastWrittenPacket;
    BOOLEAN m_bEoSReceived;
    ULONG m_ulEndOffset;
    ULONG m_PacketLengths[WAVERT_PACKET_RING_ENTRIES];
    ULONG m_ulRingRead;
    ULONG m_ulRingWrite;
    // Rate conversion while another client runs the device in its own format.
    ULONG m_ulClientCarry;
    ULONG m_ulClientBytesPerMs;
    ULONG m_ulClientRemainder;  // thousandths of a byte per ms
    ULONG m_ulClientRemainderAccumulator;
    ULONG m_ulOwnBytesPerMs;
    ULONG m_ulOwnRemainder;
    ULONG m_ulOwnRemainderAccumulator;
    WAVERT_EVENT_NODE* m_pEvents;  // registered notification events
    ULONG m_ulBytesPerNotification;
    ULONG m_ulNotificationAccumulator;
};
typedef CWaveRTStream* PCWAVERTSTREAM;

// Creates and initialises the stream of a new pin (NonPagedPoolNx "WAVC") and hands it out with
// one reference.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    NewWaveRTStream(_Out_ PMINIPORTWAVERTSTREAM* Stream, _In_ PCWAVERTMINIPORT Miniport,
                    _In_ PPORTWAVERTSTREAM PortStream, _In_ ULONG Pin, _In_ BOOLEAN Capture,
                    _In_ PKSDATAFORMAT DataFormat, _In_ PSTREAMENGINE StreamEngine);
