// softcontrols.h - the controls that also act on the audio blocks: the soft mute node, the USB
// soft volume (a USB volume control that also multiplies each channel by its level's gain), and
// the stream mute whose selector link its chip derivation uses.
//
// Process runs on the audio path at DISPATCH_LEVEL, takes no lock and allocates nothing: it reads
// the mute byte, the gains and the link fields as they stand. The setters run at PASSIVE_LEVEL and
// change one byte or one 32-bit word at a time, so Process sees the old or the new value of each.
#pragma once

#include <streaminterfaces.h>

#include "booleancontrols.h"
#include "levelcontrols.h"

// TRUE when Data of a block in Format is the array of per-channel float blocks: wFormatTag 1, or
// WAVE_FORMAT_EXTENSIBLE with a SubFormat whose first field's low 16 bits are 1.
_IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN
    IsPcmBlockFormat(_In_ const WAVEFORMATEXTENSIBLE* Format);

// Silence for a block of Frames frames: PCM channel blocks become zeros, other formats' interleaved
// data Frames x nBlockAlign zero bytes.
_IRQL_requires_max_(DISPATCH_LEVEL) VOID SilenceStreamBlock(_In_ const WAVEFORMATEXTENSIBLE* Format,
                                                            _Inout_ PVOID Data, _In_ ULONG Frames);

// A float as the bits of one 32-bit word, and back: gains that the audio path reads are stored
// as whole words.
inline LONG FloatToBits(_In_ float Value) {
    LONG bits;
    RtlCopyMemory(&bits, &Value, sizeof(bits));
    return bits;
}
inline float BitsToFloat(_In_ LONG Bits) {
    float value;
    RtlCopyMemory(&value, &Bits, sizeof(value));
    return value;
}

// The linear gain of a 16.16 dB level, resolved in 0.1 dB steps; 0 for minus infinity.
_IRQL_requires_max_(DISPATCH_LEVEL) float GainOfLevel(_In_ LONG Level);

// One channel, not persisted; starts unmuted.
class CSoftMuteControl : public IStreamProcessor, public CBooleanControl {
  public:
    DECLARE_STD_UNKNOWN();
    CSoftMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CBooleanControl(UnknownOuter, Id, NODE_KIND_MUTE) {}

    // ChannelCount must be 1 (else STATUS_INSUFFICIENT_RESOURCES).
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG SourceId, _In_ ULONG ChannelCount) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetValue(_In_ ULONG Channel, _Out_ PBYTE Value) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetValue(_In_ ULONG Channel, _In_ BYTE Value) override;

    // IStreamProcessor
    STDMETHODIMP_(NTSTATUS) Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* Format) override;
    STDMETHODIMP_(NTSTATUS) ResetStream() override { return STATUS_SUCCESS; }
    // Muted: PCM blocks become zeros, other formats Frames x nBlockAlign zero bytes.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
    STDMETHODIMP_(NTSTATUS) ResetState() override { return STATUS_SUCCESS; }
};

// The selector link of a node that works only while the selector in front of it selects the input
// it feeds. Both fields start at 0, so a node that no selector links always works.
class CStreamLinkState {
  public:
    CStreamLinkState() : m_lSelectorState(0), m_lInputNumber(0) {}
    VOID SetSelection(_In_ ULONG Selection) { WriteNoFence(&m_lSelectorState, LONG(Selection)); }
    VOID SetInputNumber(_In_ ULONG InputNumber) {
        WriteNoFence(&m_lInputNumber, LONG(InputNumber));
    }
    ULONG GetSelection() const { return ULONG(ReadNoFence(&m_lSelectorState)); }
    ULONG GetInputNumber() const { return ULONG(ReadNoFence(&m_lInputNumber)); }
    BOOLEAN IsSelected() const { return GetSelection() == GetInputNumber() ? TRUE : FALSE; }

  private:
    volatile LONG m_lSelectorState;  // the last selection the selector announced
    volatile LONG m_lInputNumber;    // the 1-based selector input this node feeds
};

// The mute control with a selector link; the class itself does not use the link.
class CUSBUAStreamMuteControl : public IStreamLink, public CUSBUAMuteControl {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUAStreamMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_MUTE, UsbBoolSetRule::IgnoreResult,
                            UsbBoolReadRule::FullCount) {}

    // IStreamLink
    STDMETHODIMP_(NTSTATUS)
    OnStreamStateChanging(_In_ ULONG NewSelection, _In_ ULONG OldSelection) override;
    STDMETHODIMP_(NTSTATUS) SetStreamState(_In_ ULONG Selection) override;
    STDMETHODIMP_(NTSTATUS) SetStreamId(_In_ ULONG InputNumber) override;

    const CStreamLinkState& GetLink() const { return m_Link; }

  protected:
    CStreamLinkState m_Link;
};

// The USB volume for the vendor control selector 0x82, with a software gain per channel.
class CUSBUASoftVolumeControl : public IStreamProcessor,
                                public IStreamLink,
                                public CUSBUAVolumeControl {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUASoftVolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_VOLUME, UsbLevelSetRule::Stepped),
          m_plGainBits(NULL) {}
    ~CUSBUASoftVolumeControl() override;

    // The USB volume's Init, then a gain per channel from its initial level. Without room for the
    // gains Init still succeeds and the control passes blocks unchanged.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector,
                                                 _In_opt_ PDEVICE_OBJECT DeviceObject) override;
    // The USB volume's SetLevel (device, cache, save; its status not used), then the channel's
    // gain from the level clamped to the range (minus infinity unclamped).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevel(_In_ ULONG Channel, _In_ LONG Level) override;
    // The USB level sequence, then every channel of the full count reloaded and set, and a
    // second notice when a callback object is given.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;
    // Every channel read from the device goes through SetLevel (sent back, cached, saved, turned
    // into a gain); the first failure ends the walk.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

    // IStreamProcessor
    STDMETHODIMP_(NTSTATUS) Reserved1() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved2() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* Format) override;
    STDMETHODIMP_(NTSTATUS) ResetStream() override { return STATUS_SUCCESS; }
    // While the selector selects this node's input, PCM channel blocks are multiplied by their
    // channel's gain (stream channels beyond the gains take the last gain); other formats pass.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
    STDMETHODIMP_(NTSTATUS) ResetState() override { return STATUS_SUCCESS; }

    // IStreamLink
    STDMETHODIMP_(NTSTATUS)
    OnStreamStateChanging(_In_ ULONG NewSelection, _In_ ULONG OldSelection) override;
    STDMETHODIMP_(NTSTATUS) SetStreamState(_In_ ULONG Selection) override;
    STDMETHODIMP_(NTSTATUS) SetStreamId(_In_ ULONG InputNumber) override;

    // The gain of Channel (0 without gains), for tests and tools.
    float GetGain(_In_ ULONG Channel) const;

  private:
    VOID SetGain(_In_ ULONG Channel, _In_ LONG Level);

    // One float per channel, kept as its bits so that each update is one 32-bit store;
    // NonPagedPoolNx "VTag". NULL when it could not be allocated.
    volatile LONG* m_plGainBits;
    CStreamLinkState m_Link;
};
