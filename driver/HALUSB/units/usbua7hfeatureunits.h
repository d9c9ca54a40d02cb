// usbua7hfeatureunits.h - the feature units of the 7H61 and 7H92 chip families, which report and
// take volume in their own units: C7H61FeatureUnit, C7H61FeatureUnit2, C7H61FeatureUnit3,
// C7H92FeatureUnit, C7H92FeatureUnit2, C7H92FeatureUnit3.
//
// Each implements IFeatureUnitBool and IFeatureUnitLevel itself: boolean requests only on
// channel 0, level values converted between 16.16 dB and the chip's words by a table or a
// formula (the class's ConvertFrom / ConvertTo), level ranges that are constants of the class.
// The control nodes on top are the generic ones.
//
// The bitmap entries are read within bLength: (bLength - 7) / bControlSize entries, none when
// bControlSize is 0 or the descriptor is too short for the master entry. A short answer to a
// 1- or 2-byte read is a failed read.
//
// PASSIVE_LEVEL; every request waits synchronously; nothing is locked.
#pragma once

#include "usbuaunit.h"

constexpr ULONG POOL_TAG_UNIT_9G7K = MakePoolTag("9G7K");  // nodes of the 7H61 family's units
constexpr ULONG POOL_TAG_UNIT_7H92 = MakePoolTag("7H92");  // nodes of the 7H92 family's units

// The device word that stands for silence (the 16.16 level LEVEL_MINUS_INFINITY).
constexpr USHORT CHIP_LEVEL_SILENCE_WORD = 0x8000;

class CChipLevelFeatureUnit : public IFeatureUnitBool, public IFeatureUnitLevel, public CUSBUAUnit {
  public:
    DECLARE_STD_UNKNOWN();

    // The creation entry: checks, the descriptor copy, the controls (a mute must be present),
    // their chain.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter);

    // IFeatureUnitBool: channel 0 only, no presence test.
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

    // TRUE when any bitmap entry has bit (selector - 1).
    BOOLEAN HasControl(_In_ ULONG ControlSelector) const;

  protected:
    CChipLevelFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id, _In_ ULONG NodeTag)
        : CUSBUAUnit(UnknownOuter, Id, AudioClassVersion::Uac10), m_ulNodeTag(NodeTag) {}

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

    // The class's scale. Tone selectors of the 7H61 classes (and, when read, of the 7H92 third
    // unit) travel as one signed byte in 1/4 dB; the rest as a 16-bit word.
    virtual BOOLEAN ToneIsByte(_In_ ULONG ControlSelector, _In_ BOOLEAN Write) const = 0;
    // Device word (sign-extended) -> 16.16 dB, silence handled by the caller.
    virtual LONG LevelFromWord(_In_ ULONG ControlSelector, _In_ LONG Word) const = 0;
    // 16.16 dB (not silence) -> device word.
    virtual USHORT WordFromLevel(_In_ ULONG ControlSelector, _In_ LONG Level) const = 0;
    // The range the class reports for a selector (the device's answers for the 7H61 tone
    // controls come in Device, each x 2^14 already).
    virtual VOID ReportRange(_In_ ULONG ControlSelector, _In_reads_(3) const LONG* Device,
                             _Out_writes_(3) LONG* Range) const = 0;
    // Width of the range requests.
    virtual ULONG RangeRequestBytes(_In_ ULONG ControlSelector) const {
        return ToneIsByte(ControlSelector, FALSE) ? 1 : 2;
    }

  private:
    ULONG GetEntryCount() const;
    BOOLEAN EntryHas(_In_ ULONG Entry, _In_ ULONG ControlSelector) const;
    BOOLEAN IsFeatureDescriptor() const;
    // The device channel of a level request for channel index Index.
    NTSTATUS LevelChannel(_In_ ULONG ControlSelector, _In_ ULONG Index, _Out_ PUCHAR Channel);

    ULONG m_ulNodeTag;
};

#define DECLARE_CHIP_LEVEL_FEATURE_UNIT(Class, Tag)                                        \
    class Class : public CChipLevelFeatureUnit {                                           \
      public:                                                                              \
        Class(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)                               \
            : CChipLevelFeatureUnit(UnknownOuter, Id, Tag) {}                              \
                                                                                           \
      protected:                                                                           \
        BOOLEAN ToneIsByte(_In_ ULONG ControlSelector, _In_ BOOLEAN Write) const override; \
        LONG LevelFromWord(_In_ ULONG ControlSelector, _In_ LONG Word) const override;     \
        USHORT WordFromLevel(_In_ ULONG ControlSelector, _In_ LONG Level) const override;  \
        VOID ReportRange(_In_ ULONG ControlSelector, _In_reads_(3) const LONG* Device,     \
                         _Out_writes_(3) LONG* Range) const override;                      \
    }

// Level table (38 rows): reported level and device value.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H61FeatureUnit, POOL_TAG_UNIT_9G7K);
// (h + 4) x 1.5 dB for the signed high byte h.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H61FeatureUnit2, POOL_TAG_UNIT_9G7K);
// h x 1.5 dB + 6.5 dB.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H61FeatureUnit3, POOL_TAG_UNIT_9G7K);
// Whole dB = (d + 16) / 192.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H92FeatureUnit, POOL_TAG_UNIT_7H92);
// (d - 3456) / 384 steps of 1.5 dB.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H92FeatureUnit2, POOL_TAG_UNIT_7H92);
// 8.8 dB.
DECLARE_CHIP_LEVEL_FEATURE_UNIT(C7H92FeatureUnit3, POOL_TAG_UNIT_7H92);
