// usbuafeatureunit.h - the feature units: CUSBUAFeatureUnit (class 1.0) and CUSBUA20FeatureUnit
// (class 2.0). A feature unit creates one control node per control it announces (mute, volume,
// tone, automatic gain, loudness and the vendor controls of its version) and serves their
// requests through IFeatureUnitBool and IFeatureUnitLevel: it maps a control's channel index
// onto the device's channel, checks that the descriptor announces the control there, sends the
// class or vendor request and converts between the device's widths and 16.16 dB levels.
//
// The control bitmaps are read within bLength, and the vendor feature descriptor (fetched once
// from the unit's memory space) within its stored length; bytes too short for an entry describe
// no control. No lock: each request waits synchronously at PASSIVE_LEVEL.
#pragma once

#include "usbuaunit.h"

// Value widths of the level controls: bass, mid and treble in 1/4 dB (one signed byte), the
// others in 1/256 dB (16 signed bits).
constexpr LONG FEATURE_TONE_LEVEL_SHIFT = 14;
constexpr LONG FEATURE_WIDE_LEVEL_SHIFT = 8;
constexpr USHORT FEATURE_WIDE_LEVEL_MINUS_INFINITY = 0x8000;

// Control selectors of a feature unit.
constexpr ULONG FU_MUTE_CONTROL = 0x01;
constexpr ULONG FU_VOLUME_CONTROL = 0x02;
constexpr ULONG FU_BASS_CONTROL = 0x03;
constexpr ULONG FU_MID_CONTROL = 0x04;
constexpr ULONG FU_TREBLE_CONTROL = 0x05;
constexpr ULONG FU_AGC_CONTROL = 0x07;
constexpr ULONG FU_LOUDNESS_CONTROL = 0x0A;
constexpr ULONG FU_GAIN_PAD_CONTROL = 0x0C;  // class 2.0 input gain pad
constexpr ULONG FU_VENDOR_SOFT_VOLUME = 0x82;
constexpr ULONG FU_VENDOR_EFFECT_SWITCH = 0x8C;
constexpr ULONG FU_VENDOR_SWITCH_23 = 0x8D;
constexpr ULONG FU_VENDOR_SWITCH_24 = 0x8E;
constexpr ULONG FU_VENDOR_SWITCH_18 = 0x90;

// The vendor feature descriptor: 16 bytes not interpreted, the total length at 16 (at most 21
// bytes are read), then (class 1.0) an entry size and 2-byte entries from 19, or (class 2.0)
// 4-byte entries from 18.
constexpr USHORT VENDOR_FEATURE_LENGTH_OFFSET = 16;
constexpr ULONG VENDOR_FEATURE_MAX_BYTES = 21;
constexpr ULONG VENDOR_FEATURE10_ENTRY_SIZE_OFFSET = 18;
constexpr ULONG VENDOR_FEATURE10_ENTRIES_OFFSET = 19;
constexpr ULONG VENDOR_FEATURE10_ENTRY_BYTES = 2;
constexpr ULONG VENDOR_FEATURE20_ENTRIES_OFFSET = 18;

// A class 1.0 unit with at least this many logical channels swaps channels 5 and 6 with 7 and 8
// on the wire.
constexpr ULONG FEATURE_SWAP_MIN_CHANNELS = 8;

class CUSBUAFeatureUnit : public IFeatureUnitBool, public IFeatureUnitLevel, public CUSBUAUnit {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUAFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id, AudioClassVersion::Uac10) {}
    ~CUSBUAFeatureUnit() override;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter) {
        return CreateUnit(Descriptor, UsbDevice, Adapter, USB_AUDIO_AC_FEATURE_UNIT);
    }

    // IFeatureUnitBool
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetBoolCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PBYTE Value) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetBoolCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ ULONG64 Value) override;
    STDMETHODIMP_(NTSTATUS)
    GetBoolChannelCount(_In_ ULONG ControlSelector, _Out_ PULONG Count) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        BuildControls(_In_ PUNKNOWN Adapter) override;
    // IFeatureUnitLevel
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PLONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ LONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelRange(_In_ ULONG ControlSelector, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Resolution) override;
    STDMETHODIMP_(NTSTATUS)
    GetLevelChannelCount(_In_ ULONG ControlSelector, _Out_ PULONG Count) override;

    // Class 1.0: nothing to do, STATUS_SUCCESS.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;

    // TRUE when the master entry or any channel entry announces the control.
    BOOLEAN HasControl(_In_ ULONG ControlSelector) const;
    // Entries of the vendor feature descriptor (0 without one).
    ULONG GetVendorEntryCount() const;

  protected:
    CUSBUAFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                      _In_ AudioClassVersion Version);

    // Which bits of an entry's field the operation needs.
    enum class FieldUse { Any, Read, Write };

    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

    // Entries of the class bitmaps (master and logical channels) or of the vendor descriptor.
    ULONG GetEntryCount(_In_ BOOLEAN Vendor) const;
    // The control's field in entry Entry: bit 0 readable, bit 1 writable; 0 when it is absent.
    ULONG GetField(_In_ ULONG Entry, _In_ ULONG ControlSelector) const;
    BOOLEAN EntryHas(_In_ ULONG Entry, _In_ ULONG ControlSelector, _In_ FieldUse Use) const;
    // Channels 1 .. ch with the control, or 1 when only the master has it.
    NTSTATUS CountChannels(_In_ ULONG ControlSelector, _Out_opt_ PULONG Count) const;
    // Index -> the device's channel number for the request (swap included). Without FallBack a
    // single control must sit on the channel the index names (no move to the first logical one).
    NTSTATUS SelectChannel(_In_ ULONG ControlSelector, _In_ ULONG Index, _In_ FieldUse Use,
                           _Out_ PUCHAR Channel, _In_ BOOLEAN FallBack = TRUE) const;
    // The first logical channel with the control, else the master.
    UCHAR RangeChannel(_In_ ULONG ControlSelector) const;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadValue(_In_ ULONG ControlSelector, _In_ UCHAR Channel, _In_ UCHAR Request,
                  _Out_writes_bytes_(Length) PVOID Buffer, _In_ ULONG Length);
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        WriteValue(_In_ ULONG ControlSelector, _In_ UCHAR Channel,
                   _In_reads_bytes_(Length) const VOID* Buffer, _In_ ULONG Length);

    PUCHAR m_pVendorFeature;  // m_ulVendorFeatureLength bytes, NonPagedPoolNx; NULL if none
    ULONG m_ulVendorFeatureLength;
};

class CUSBUA20FeatureUnit : public CUSBUAFeatureUnit {
  public:
    CUSBUA20FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id, AudioClassVersion::Uac20) {}
    // The status change of control ControlSelector: the first control of its kind reads its
    // values again and writes its id. STATUS_UNSUCCESSFUL when the unit has no such control.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        GetControlNodeId(_In_ ULONG ControlSelector, _In_ ULONG Flag,
                         _Out_opt_ PULONG NodeId) override;
};

// Level conversions of the feature units' value widths.
constexpr LONG LevelFromToneByte(CHAR Value) {
    return LONG(Value) * (LONG(1) << FEATURE_TONE_LEVEL_SHIFT);
}
constexpr LONG LevelFromWideWord(SHORT Value) {
    return LONG(Value) * (LONG(1) << FEATURE_WIDE_LEVEL_SHIFT);
}
constexpr UCHAR ToneByteFromLevel(LONG Level) {
    return UCHAR(Level >> FEATURE_TONE_LEVEL_SHIFT);
}
constexpr USHORT WideWordFromLevel(LONG Level) {
    return Level == LEVEL_MINUS_INFINITY ? FEATURE_WIDE_LEVEL_MINUS_INFINITY
                                         : USHORT(Level >> FEATURE_WIDE_LEVEL_SHIFT);
}
constexpr BOOLEAN IsToneControl(ULONG ControlSelector) {
    return (ControlSelector >= FU_BASS_CONTROL && ControlSelector <= FU_TREBLE_CONTROL) ? TRUE
                                                                                        : FALSE;
}
