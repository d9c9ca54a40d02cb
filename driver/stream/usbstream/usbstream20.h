// usbstream20.h - the class 2.0 stream classes CUSBStream20Render and CUSBStream20Capture.
//
// A class 2.0 AudioStreaming interface is clocked by a clock entity of the AudioControl
// interface: each stream keeps the node id of that clock and sets its rate before it selects a
// setting (no sampling-frequency request goes to the endpoint), and whether an alternate setting
// may be used is the interface's own valid-alternate-settings control. The render class recovers
// from a failed transfer by resetting its pipes and sending three transfers, without reselecting
// the setting; its feedback counts a mean exactly 500/m Hz off nominal double. The transfers are
// those of the class 1.0 classes. Set-up at PASSIVE_LEVEL.
#pragma once

#include "usbstream.h"

constexpr ULONG POOL_TAG_USB_STREAM20 = MakePoolTag("US20");
constexpr ULONG POOL_TAG_USB_STREAM20_VENDOR = MakePoolTag("pmet");

// Whether alternate setting AlternateSetting of streaming interface InterfaceNumber is valid: 0
// always is; otherwise the interface's valid-alternate-settings control (class GET CUR, wValue
// 0x0200) through the owner's USB device gives it, bit a of the bitmap. A failed request, or a
// bit beyond the bytes received or beyond bControlSize, is FALSE.
_IRQL_requires_(PASSIVE_LEVEL) BOOLEAN
    IsStream20AlternateSettingValid(_In_opt_ PADAPTERCOMMON Owner, _In_ ULONG InterfaceNumber,
                                    _In_ UCHAR AlternateSetting);

constexpr ULONG USB_RENDER20_OPTIONS = USB_RENDER_FEEDBACK_POOL | USB_RENDER_FEEDBACK |
                                       USB_RENDER_CLASS2_FEEDBACK | USB_RENDER_DIVIDE_ONLY |
                                       USB_RENDER_IGNORE_PACKET_STATUS;
// Transfers sent after the pipes were reset.
constexpr ULONG USB_RENDER20_RESTART_TRANSFERS = 3;

class CUSBStream20Render : public CUSBStream10Render {
  public:
    CUSBStream20Render(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                       _In_ ULONG TerminalNodeId, _In_ ULONG ClockNodeId);
    ULONG GetClockNodeId() const { return m_ulClockNodeId; }
    // The sample rate does not matter: the control names settings, not rates.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN)
        IsAlternateSettingValid(_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) override {
        UNREFERENCED_PARAMETER(SampleRate);
        return IsStream20AlternateSettingValid(GetOwner(), GetInterfaceNumber(), AlternateSetting);
    }
    // Selects the setting; the clock carries the rate.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SelectAlternateSetting(_In_ UCHAR AlternateSetting,
                               _In_opt_ PUSB_STREAM_CLIENT Client) override;
    // Waits for every transfer, checks the port, resets the data pipe (and the feedback pipe)
    // and sends three transfers from the current frame + 2; no notice, no port cycle.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) RecoverFromError() override;
    // In the place of AbortPipe: the maker's vendor request 0x10 for a client whose SubFormat is
    // the maker's own; success for every other.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) AbortPipe() override;

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PrepareClock(_In_ ULONG SampleRate) override {
        return SetClockRate(m_ulClockNodeId, SampleRate);
    }
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ResetPipe(_In_ PUSBDEVICE Device, _In_ PUSBD_PIPE_INFORMATION Pipe);

    ULONG m_ulClockNodeId;
};

class CUSBStream20Capture : public CUSBStream10Capture {
  public:
    CUSBStream20Capture(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                        _In_ ULONG TerminalNodeId, _In_ ULONG ClockNodeId)
        : CUSBStream10Capture(UnknownOuter, InterfaceNumber, TerminalNodeId),
          m_ulClockNodeId(ClockNodeId) {
        m_ulCaptureOptions = USB_CAPTURE_CLASS2;
        m_ulRingTag = POOL_TAG_USB_STREAM20;
    }
    ULONG GetClockNodeId() const { return m_ulClockNodeId; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN)
        IsAlternateSettingValid(_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) override {
        UNREFERENCED_PARAMETER(SampleRate);
        return IsStream20AlternateSettingValid(GetOwner(), GetInterfaceNumber(), AlternateSetting);
    }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS PrepareClock(_In_ ULONG SampleRate) override {
        return SetClockRate(m_ulClockNodeId, SampleRate);
    }

    ULONG m_ulClockNodeId;
};
