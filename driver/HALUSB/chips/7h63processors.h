// 7h63processors.h - the processing objects the 7H63 HAL puts into its render streams:
// CJackGate (pass, attenuate by 0.25 or silence, as the jack poll decides) and
// C7H63ChannelSwap (exchanges the back and side pairs of 8-channel blocks).
//
// Process runs on the audio path at DISPATCH_LEVEL, allocates nothing and takes no lock; the
// gate's mode is one 32-bit value that the poll thread changes and Process reads once a block.
#pragma once

#include <softcontrols.h>
#include <stdunk.h>
#include <streaminterfaces.h>

constexpr ULONG JACK_GATE_PASS = 0;
constexpr ULONG JACK_GATE_ATTENUATE = 1;
constexpr ULONG JACK_GATE_SILENCE = 2;
constexpr float JACK_GATE_ATTENUATION = 0.25f;

class CJackGate : public CProcessOnlyStreamProcessor, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CJackGate(_In_opt_ PUNKNOWN UnknownOuter) : CUnknown(UnknownOuter), m_lMode(0) {}

    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetMode(_In_ ULONG Mode) {
        WriteNoFence(&m_lMode, LONG(Mode));
    }
    ULONG GetMode() const { return ULONG(ReadNoFence(&m_lMode)); }
    NTSTATUS Reset() {
        SetMode(JACK_GATE_PASS);
        return STATUS_SUCCESS;
    }

    // PCM blocks only: mode 1 multiplies each channel block by 0.25, mode 2 zeroes it.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;

  private:
    LONG volatile m_lMode;
};

class C7H63ChannelSwap : public CProcessOnlyStreamProcessor, public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit C7H63ChannelSwap(_In_opt_ PUNKNOWN UnknownOuter) : CUnknown(UnknownOuter) {}

    // PCM with 8 channels: the block pointers of channels 4 and 6, and of 5 and 7, change places.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
};
