// levelcontrols.h - the level controls behind the volume, tone and gain-pad nodes: the generic
// CLevelControl (one cached 16.16 dB LONG per channel and the range) with its kinds, and the USB
// forms that send each level to their feature unit through IFeatureUnitLevel and keep it under
// "Settings" per node, endpoint type and channel.
//
// No lock: a set and a concurrent read of one channel may interleave; the last write wins. The
// level array is paged: every operation runs at PASSIVE_LEVEL.
#pragma once

#include <topologynode.h>

#include "controlbinding.h"
#include "featureunitinterfaces.h"

// Level truncated toward zero to a multiple of Step; a Step of 0 or below means no alignment.
constexpr LONG AlignLevelToStep(LONG Level, LONG Step) {
    return Step > 0 ? Level - Level % Step : Level;
}
// Level clamped to [Minimum, Maximum]: above the maximum gives the maximum, else the larger of
// level and minimum.
constexpr LONG ClampLevel(LONG Level, LONG Minimum, LONG Maximum) {
    return Level > Maximum ? Maximum : (Level > Minimum ? Level : Minimum);
}

class CLevelControl : public ILevelControl, public IEndpointControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CLevelControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind);
    ~CLevelControl() override;

    // ILevelControl. Channels are checked against the full count; the generic set caches the
    // level without clamping.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevel(_In_ ULONG Channel, _Out_ PLONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevel(_In_ ULONG Channel, _In_ LONG Level) override;
    STDMETHODIMP_(NTSTATUS)
    GetRange(_Out_ PLONG Maximum, _Out_ PLONG Minimum, _Out_ PLONG Step) override;
    STDMETHODIMP_(NTSTATUS) GetChannelCount(_Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;

    // Allocates ChannelCount zeroed levels, sets the one source and keeps the range.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        Init(_In_ ULONG SourceId, _In_ ULONG ChannelCount, _In_ LONG Maximum, _In_ LONG Minimum,
             _In_ LONG Step);

    ULONG GetFullChannelCount() const { return m_ulChannelCount; }
    ULONG GetEndpointType() const { return m_ulEndpointType; }

  protected:
    PLONG m_plValues;  // m_ulChannelCount levels, PagedPool "VTag"
    ULONG m_ulChannelCount;
    LONG m_lMaximum;
    LONG m_lMinimum;
    LONG m_lStep;
    ULONG m_ulEndpointType;
};

template <ULONG Kind>
class CLevelControlOfKind : public CLevelControl {
  public:
    CLevelControlOfKind(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CLevelControl(UnknownOuter, Id, Kind) {}
};
typedef CLevelControlOfKind<NODE_KIND_VOLUME> CVolumeControl;
typedef CLevelControlOfKind<NODE_KIND_GAIN_PAD> CGainPadControl;
typedef CLevelControlOfKind<NODE_KIND_BASS> CBassControl;
typedef CLevelControlOfKind<NODE_KIND_MID> CMidControl;
typedef CLevelControlOfKind<NODE_KIND_TREBLE> CTrebleControl;

// How a USB level class turns a requested level into the one it sends and the one it keeps.
enum class UsbLevelSetRule {
    Stepped,    // clamp, align to a step multiple, clamp again; minus infinity sent as it is
    Unstepped,  // clamp only
    Tone,       // clamp, align; minus infinity sends the minimum and keeps minus infinity
    GainPad,    // as tone, minus infinity keeps the minimum; channel 0xFFFFFFFF sets all
};

// The volume control and the base of every USB level class.
class CUSBUAVolumeControl : public CLevelControl {
  public:
    CUSBUAVolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_VOLUME, UsbLevelSetRule::Stepped) {}

    // The unit (queried for IFeatureUnitLevel), its control selector and the FDO: the channel
    // count and range from the unit, each channel's level from the device (starting from the
    // maximum), replaced by the saved level.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject);

    // Sends the aligned level; caches and saves the clamped one when the device took it. Returns
    // STATUS_SUCCESS also when the device refused it.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevel(_In_ ULONG Channel, _In_ LONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ApplyValues() override;
    // Every channel is read. Volumes: a channel whose device level equals its aligned cache is
    // unchanged and not saved; STATUS_UNSUCCESSFUL when no channel changed. Other classes cache
    // and save every level read. A failed read ends the walk and is returned.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

  protected:
    CUSBUAVolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind,
                        _In_ UsbLevelSetRule SetRule)
        : CLevelControl(UnknownOuter, Id, Kind), m_SetRule(SetRule) {}
    using CLevelControl::Init;

    // Caches Level for Channel and saves it under the current endpoint type.
    _IRQL_requires_(PASSIVE_LEVEL) VOID StoreLevel(_In_ ULONG Channel, _In_ LONG Level);

    CControlBinding m_Binding;

  private:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SetGainPadLevel(_In_ ULONG Channel, _In_ LONG Level);

    const UsbLevelSetRule m_SetRule;
};

class CUSBUAUnsteppedVolumeControl : public CUSBUAVolumeControl {
  public:
    CUSBUAUnsteppedVolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_VOLUME, UsbLevelSetRule::Unstepped) {}
};

class CUSBUABassControl : public CUSBUAVolumeControl {
  public:
    CUSBUABassControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_BASS, UsbLevelSetRule::Tone) {}
};

class CUSBUAMidControl : public CUSBUAVolumeControl {
  public:
    CUSBUAMidControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_MID, UsbLevelSetRule::Tone) {}
};

class CUSBUATrebleControl : public CUSBUAVolumeControl {
  public:
    CUSBUATrebleControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_TREBLE, UsbLevelSetRule::Tone) {}
};

// Channel 0xFFFFFFFF stands for every channel (reads give channel 0).
class CUSBUAGainPadControl : public CUSBUAVolumeControl {
  public:
    static constexpr ULONG ALL_CHANNELS = 0xFFFFFFFF;
    CUSBUAGainPadControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAVolumeControl(UnknownOuter, Id, NODE_KIND_GAIN_PAD, UsbLevelSetRule::GainPad) {}
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevel(_In_ ULONG Channel, _Out_ PLONG Level) override;
};
