// booleancontrols.h - the boolean controls behind the mute, automatic-gain, loudness and switch
// nodes: the generic CBooleanControl (one cached byte per channel) with its kinds, and the USB
// forms that send each value to their feature unit through IFeatureUnitBool and keep it under
// "Settings" per node, endpoint type and channel.
//
// No lock: a set and a concurrent read of one channel may interleave; the last write wins. The
// value array is non-paged and each value is read and written as one relaxed byte, so that audio
// processing may read it while a set runs; everything else runs at PASSIVE_LEVEL.
#pragma once

#include <topologynode.h>

#include "controlbinding.h"
#include "featureunitinterfaces.h"

class CBooleanControl : public IBooleanControl, public IEndpointControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CBooleanControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind);
    ~CBooleanControl() override;

    // IBooleanControl. Channels are checked against the full count.
    STDMETHODIMP_(NTSTATUS) GetValue(_In_ ULONG Channel, _Out_ PBYTE Value) override;
    STDMETHODIMP_(NTSTATUS) SetValue(_In_ ULONG Channel, _In_ BYTE Value) override;
    // The channel-count rule under the current endpoint type.
    STDMETHODIMP_(NTSTATUS) GetChannelCount(_Out_ PULONG Count) override;
    // IEndpointControl: stores the type.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;

    // Allocates ChannelCount zeroed values and sets the one source.
    _IRQL_requires_(PASSIVE_LEVEL) virtual NTSTATUS
        Init(_In_ ULONG SourceId, _In_ ULONG ChannelCount);

    ULONG GetFullChannelCount() const { return m_ulChannelCount; }
    ULONG GetEndpointType() const { return m_ulEndpointType; }

  protected:
    // Init with the value array's pool tag.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        InitValues(_In_ ULONG SourceId, _In_ ULONG ChannelCount, _In_ ULONG PoolTag);

    PBYTE m_pbValues;  // m_ulChannelCount bytes, NonPagedPoolNx m_ulValuesTag ("MTag")
    ULONG m_ulValuesTag;
    ULONG m_ulChannelCount;
    ULONG m_ulEndpointType;
};

// The generic kinds: the same operations, only the kind differs.
template <ULONG Kind>
class CBooleanControlOfKind : public CBooleanControl {
  public:
    CBooleanControlOfKind(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CBooleanControl(UnknownOuter, Id, Kind) {}
};
typedef CBooleanControlOfKind<NODE_KIND_MUTE> CMuteControl;
typedef CBooleanControlOfKind<NODE_KIND_AGC> CAgcControl;
typedef CBooleanControlOfKind<NODE_KIND_LOUDNESS> CLoudnessControl;
typedef CBooleanControlOfKind<NODE_KIND_DEV_SWITCH_18> CDevSwitchControl18;
typedef CBooleanControlOfKind<NODE_KIND_DEV_SWITCH_22> CDevSwitchControl22;
typedef CBooleanControlOfKind<NODE_KIND_DEV_SWITCH_23> CDevSwitchControl23;
typedef CBooleanControlOfKind<NODE_KIND_DEV_SWITCH_24> CDevSwitchControl24;

// How a USB boolean class treats a set and a device read.
enum class UsbBoolSetRule {
    IgnoreResult,    // device request, result ignored; cache and save
    CacheOnSuccess,  // device request; cache and save only when it succeeds
    SoftwareOnly,    // cache and save, nothing sent
};
enum class UsbBoolReadRule {
    FullCount,     // GetBoolCur over every channel
    LimitedCount,  // GetBoolCur over the channels the endpoint type shows
    None,          // nothing to read
};

// The mute control and the base of every USB boolean class.
class CUSBUAMuteControl : public CBooleanControl {
  public:
    CUSBUAMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_MUTE, UsbBoolSetRule::IgnoreResult,
                            UsbBoolReadRule::FullCount) {}

    // The unit (queried for IFeatureUnitBool), its control selector and the FDO. Reads each
    // channel's value from the device; a saved value replaces it.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject);

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetValue(_In_ ULONG Channel, _In_ BYTE Value) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ApplyValues() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

  protected:
    CUSBUAMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG Kind,
                      _In_ UsbBoolSetRule SetRule, _In_ UsbBoolReadRule ReadRule)
        : CBooleanControl(UnknownOuter, Id, Kind), m_SetRule(SetRule), m_ReadRule(ReadRule) {}
    using CBooleanControl::Init;

    // The software switches' set: Channel below the full count (else STATUS_INVALID_PARAMETER);
    // caches the byte and saves it for (node id, endpoint type, Channel); no device request.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        SoftwareSwitchSetValue(_In_ ULONG Channel, _In_ BYTE Value);

    CControlBinding m_Binding;

  private:
    const UsbBoolSetRule m_SetRule;
    const UsbBoolReadRule m_ReadRule;
};

class CUSBUAAgcControl : public CUSBUAMuteControl {
  public:
    CUSBUAAgcControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_AGC, UsbBoolSetRule::IgnoreResult,
                            UsbBoolReadRule::FullCount) {}
};

class CUSBUALoudnessControl : public CUSBUAMuteControl {
  public:
    CUSBUALoudnessControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_LOUDNESS, UsbBoolSetRule::IgnoreResult,
                            UsbBoolReadRule::FullCount) {}
};

class CUSBUADevSwitchControl18 : public CUSBUAMuteControl {
  public:
    CUSBUADevSwitchControl18(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_DEV_SWITCH_18,
                            UsbBoolSetRule::CacheOnSuccess, UsbBoolReadRule::FullCount) {}
};

// A software switch: one channel, never sent to the device.
class CUSBUADevSwitchControl22 : public CUSBUAMuteControl {
  public:
    CUSBUADevSwitchControl22(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_DEV_SWITCH_22, UsbBoolSetRule::SoftwareOnly,
                            UsbBoolReadRule::None) {}
    // Value 0 unless a saved byte exists.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ PDEVICE_OBJECT DeviceObject);
};

class CUSBUADevSwitchControl23 : public CUSBUAMuteControl {
  public:
    CUSBUADevSwitchControl23(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_DEV_SWITCH_23, UsbBoolSetRule::SoftwareOnly,
                            UsbBoolReadRule::LimitedCount) {}
};

class CUSBUADevSwitchControl24 : public CUSBUAMuteControl {
  public:
    CUSBUADevSwitchControl24(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_DEV_SWITCH_24, UsbBoolSetRule::SoftwareOnly,
                            UsbBoolReadRule::LimitedCount) {}
};
