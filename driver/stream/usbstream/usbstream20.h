// usbstream20.h - the class 2.0 stream classes CUSBStream20Render and CUSBStream20Capture.
//
// A class 2.0 AudioStreaming interface is clocked by a clock entity of the AudioControl
// interface: each stream keeps the node id of that clock, and whether an alternate setting may
// be used is the interface's own valid-alternate-settings control. So far the classes hold what
// descriptor parsing needs; their transfers join them with the other stream classes.
// PASSIVE_LEVEL.
#pragma once

#include "usbstream.h"

constexpr ULONG POOL_TAG_USB_STREAM20 = MakePoolTag("US20");

// Whether alternate setting AlternateSetting of streaming interface InterfaceNumber is valid: 0
// always is; otherwise the interface's valid-alternate-settings control (class GET CUR, wValue
// 0x0200) through the owner's USB device gives it, bit a of the bitmap. A failed request, or a
// bit beyond the bytes received or beyond bControlSize, is FALSE.
_IRQL_requires_(PASSIVE_LEVEL) BOOLEAN
    IsStream20AlternateSettingValid(_In_opt_ PADAPTERCOMMON Owner, _In_ ULONG InterfaceNumber,
                                    _In_ UCHAR AlternateSetting);

class CUSBStream20Render : public CUSBStream {
  public:
    CUSBStream20Render(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                       _In_ ULONG TerminalNodeId, _In_ ULONG ClockNodeId)
        : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId), m_ulClockNodeId(ClockNodeId) {
        m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    }
    ULONG GetClockNodeId() const { return m_ulClockNodeId; }
    // The sample rate does not matter: the control names settings, not rates.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN)
        IsAlternateSettingValid(_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) override {
        UNREFERENCED_PARAMETER(SampleRate);
        return IsStream20AlternateSettingValid(GetOwner(), GetInterfaceNumber(), AlternateSetting);
    }

  protected:
    ULONG m_ulClockNodeId;
};

class CUSBStream20Capture : public CUSBStream {
  public:
    CUSBStream20Capture(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG InterfaceNumber,
                        _In_ ULONG TerminalNodeId, _In_ ULONG ClockNodeId)
        : CUSBStream(UnknownOuter, InterfaceNumber, TerminalNodeId), m_ulClockNodeId(ClockNodeId) {
        m_ulMsPerTransfer = USB_STREAM_MS_PER_TRANSFER;
    }
    ULONG GetClockNodeId() const { return m_ulClockNodeId; }
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(BOOLEAN)
        IsAlternateSettingValid(_In_ UCHAR AlternateSetting, _In_ ULONG SampleRate) override {
        UNREFERENCED_PARAMETER(SampleRate);
        return IsStream20AlternateSettingValid(GetOwner(), GetInterfaceNumber(), AlternateSetting);
    }

  protected:
    ULONG m_ulClockNodeId;
};
