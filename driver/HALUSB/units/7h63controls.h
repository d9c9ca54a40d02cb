// 7h63controls.h - the controls that the 7H63 feature units create in place of the class ones:
// three mute controls and a volume control that also process the stream (C7H63SoftMuteControl,
// C7H63SoftMuteControl2, C7H63StreamMuteControl, C7H63SoftVolumeControl) and the switch that
// drives the chip's register 1 (C7H63SwitchControl); the HAL is their IUSBStreamRegisterOwner
// (usbstream_registerowner.h), through which the units and the switch reach the chip registers.
//
// Each processing control acts only while its gate holds:
//   C7H63SoftMuteControl     always                  zeroes the block while muted (never sent)
//   C7H63SoftMuteControl2    endpoint type 3 (SPDIF) zeroes the block while muted
//   C7H63StreamMuteControl   selector on input 3     zeroes the block while muted
//   C7H63SoftVolumeControl   endpoint type 3 (SPDIF) each channel block times its gain
//
// Threads: the property handlers set values at PASSIVE_LEVEL while the stream engine runs Process
// at DISPATCH_LEVEL. Process takes no lock and allocates nothing; the mute byte, each gain and the
// endpoint type are single relaxed atomic values, so a block sees the old or the new value of
// each (a block may see a change halfway between channels).
#pragma once

#include <softcontrols.h>
#include <streaminterfaces.h>
#include <usbstream_registerowner.h>

// Register 1 bits 4-5: the mute LED and the switch.
constexpr ULONG C7H63_SWITCH_REGISTER = 1;
constexpr USHORT C7H63_SWITCH_MASK = 0x30;
constexpr USHORT C7H63_SWITCH_ON = 0x10;   // switch on; mute LED off
constexpr USHORT C7H63_SWITCH_OFF = 0x30;  // switch off; mute LED lit

// The selector input whose selection lets the stream mute act (the S/PDIF recording).
constexpr ULONG C7H63_STREAM_MUTE_SELECTION = 3;
// The soft volume keeps a gain for at most this many channels.
constexpr ULONG C7H63_SOFT_VOLUME_GAINS = 8;
// 16.16 dB to the exponent of 10: level / (20 x 65536).
constexpr float C7H63_LEVEL_PER_DECADE = 1310720.0f;

// A mute that lives in software only: SetValue caches and saves, nothing is sent; ReadValues
// still takes the device's mute through the unit.
class C7H63SoftMuteControl : public CProcessOnlyStreamProcessor, public CUSBUAMuteControl {
  public:
    DECLARE_STD_UNKNOWN();
    C7H63SoftMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id, NODE_KIND_MUTE, UsbBoolSetRule::SoftwareOnly,
                            UsbBoolReadRule::FullCount) {}

    // Channel 0 muted: the block becomes silence. Returns 0.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
};

// The class mute (SET_CUR as the base) that also silences the stream on an S/PDIF path.
class C7H63SoftMuteControl2 : public CProcessOnlyStreamProcessor, public CUSBUAMuteControl {
  public:
    DECLARE_STD_UNKNOWN();
    C7H63SoftMuteControl2(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAMuteControl(UnknownOuter, Id), m_lProcessEndpointType(0) {}

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;
    // Endpoint type 3 and channel 0 muted: the block becomes silence. Returns 0.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;

  private:
    LONG volatile m_lProcessEndpointType;  // the endpoint type as Process reads it
};

// The stream mute (SET_CUR as the base) that silences the stream while the selector in front of
// it stands on input 3.
class C7H63StreamMuteControl : public CProcessOnlyStreamProcessor, public CUSBUAStreamMuteControl {
  public:
    DECLARE_STD_UNKNOWN();
    C7H63StreamMuteControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAStreamMuteControl(UnknownOuter, Id) {}

    // Selection 3 and channel 0 muted: the block becomes silence. Returns 0.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
};

// The class volume (SET_CUR as the base) that also applies each channel's level as a gain on an
// S/PDIF path. The gains follow the cached levels: all of them after Init, SetEndpointType and
// ReadValues, and after every SetLevel. Channels beyond the control's count take its last
// channel's gain; channels beyond 8 have none and pass unchanged.
class C7H63SoftVolumeControl : public CProcessOnlyStreamProcessor, public CUSBUAVolumeControl {
  public:
    DECLARE_STD_UNKNOWN();
    C7H63SoftVolumeControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector,
                                                 _In_opt_ PDEVICE_OBJECT DeviceObject) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevel(_In_ ULONG Channel, _In_ LONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetEndpointType(_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

    // Endpoint type 3 and PCM: channel block i (i below 8 and nChannels) times gain i, in place.
    // Returns 0.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;

    // The gain of Channel (0 beyond the gains), for tests and tools.
    float GetGain(_In_ ULONG Channel) const;

  private:
    // Every gain from the cached levels: 10 ^ (level / 1310720) through the kit.
    _IRQL_requires_(PASSIVE_LEVEL) VOID RefreshGains();

    // Each gain kept as its float's bits, so that an update is one 32-bit store.
    LONG volatile m_lGainBits[C7H63_SOFT_VOLUME_GAINS];
    LONG volatile m_lProcessEndpointType;  // the endpoint type as Process reads it
};

// The software switch of kind 22 whose value also drives the chip's register 1 (on: 0x10, off:
// 0x30, under mask 0x30). One channel.
class C7H63SwitchControl : public CUSBUADevSwitchControl22 {
  public:
    C7H63SwitchControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUADevSwitchControl22(UnknownOuter, Id), m_pRegisters(NULL) {}

    // The HAL whose register 1 the switch writes (no reference: the HAL outlives its nodes).
    VOID SetRegisterWriter(_In_opt_ IUSBStreamRegisterOwner* Registers) {
        m_pRegisters = Registers;
    }

    // Channel must be 0; otherwise as the base.
    STDMETHODIMP_(NTSTATUS) GetValue(_In_ ULONG Channel, _Out_ PBYTE Value) override;
    // Without the HAL, or for a channel other than 0: STATUS_INVALID_PARAMETER. Writes register
    // 1 (its failure is returned, nothing cached), then caches and saves the value.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetValue(_In_ ULONG Channel, _In_ BYTE Value) override;

  private:
    IUSBStreamRegisterOwner* m_pRegisters;
};
