// usbstream.h - CUSBStream, the stream object of one USB Audio Class AudioStreaming interface,
// and its class 1.0 render and capture classes.
//
// So far the object holds what descriptor parsing needs: construction, Init (the stream-engine
// base, the callback object, the stream thread waiting for its exit event), the format list with
// the alternate setting of each format, and destruction. Transfers, clients and recovery join it
// later. Everything here runs at PASSIVE_LEVEL.
#pragma once

#include <streamengine.h>

constexpr ULONG POOL_TAG_USB_STREAM = MakePoolTag("USBS");
constexpr ULONG USB_STREAM_TRANSFERS_IN_FLIGHT = 50;
constexpr ULONG USB_STREAM_MS_PER_TRANSFER = 10;
constexpr KPRIORITY USB_STREAM_THREAD_START_PRIORITY = 31;
constexpr KPRIORITY USB_STREAM_THREAD_PRIORITY = 24;

// One format the owner added, with the alternate setting that carries it.
struct USB_STREAM_FORMAT_NODE {
    UCHAR AlternateSetting;
    WAVEFORMATEXTENSIBLE Format;
};
typedef USB_STREAM_FORMAT_NODE* PUSB_STREAM_FORMAT_NODE;

class CUSBStream : public CStreamEngine {
  public:
    CUSBStream(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
               _In_ ULONG TerminalNodeId);
    ~CUSBStream() override;

    // Direction 0 render, 1 capture; Owner is the creating HAL's IAdapterCommon (no reference).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG Direction, _In_ PADAPTERCOMMON Owner, _In_ ULONG Period);
    using CStreamEngine::Init;
    // Adds a copy of the 40-byte record with its alternate setting.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        AddFormat(_In_ const WAVEFORMATEXTENSIBLE* Format, _In_ UCHAR AlternateSetting);
    // The alternate setting of the first format node that matches Format; STATUS_INVALID_PARAMETER
    // when none does or AlternateSetting is NULL.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        FindAlternateSetting(_In_ const WAVEFORMATEX* Format, _Out_ PUCHAR AlternateSetting);

    ULONG GetTerminalNodeId() const { return m_ulTerminalNodeId; }
    PADAPTERCOMMON GetOwner() const { return m_pOwner; }
    PCALLBACK_OBJECT GetStreamCallbackObject() const { return m_pStreamCallback; }
    ULONG GetTransfersInFlight() const { return m_ulTransfersInFlight; }
    ULONG GetMsPerTransfer() const { return m_ulMsPerTransfer; }

  protected:
    // Until error recovery exists the thread only waits for its exit event.
    static VOID StreamThreadStart(_In_ PVOID Context);
    VOID StreamThread();

    ULONG m_ulTerminalNodeId;
    PADAPTERCOMMON m_pOwner;
    BOOLEAN m_bDeviceGone;
    CObjectList m_FormatList;  // USB_STREAM_FORMAT_NODE items, owned (PagedPool "USBS")
    ULONG m_ulMsPerTransfer;
    ULONG m_ulTransfersInFlight;
    PCALLBACK_OBJECT m_pStreamCallback;
    PVOID m_pThread;  // referenced thread object
    KEVENT m_AllBackEvent;
    KEVENT m_ExitEvent;
    KEVENT m_ThreadExitedEvent;
    KEVENT m_WorkEvent;
};
typedef CUSBStream* PCUSBSTREAM;

class CUSBStream10Render : public CUSBStream {
  public:
    CUSBStream10Render(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                       _In_ ULONG TerminalNodeId)
        : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId) {
        m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    }
};

class CUSBStream10Capture : public CUSBStream {
  public:
    CUSBStream10Capture(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                        _In_ ULONG TerminalNodeId)
        : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId) {
        m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    }
};
