// 7h63featureunits.h - the feature units of the 7H63 chip family, each a class 1.0 feature unit
// that changes one thing:
//
//   class                      controls it creates                         levels
//   C7H63ScaledFeatureUnit     the class ones                              x 3/2 below 0, x 3 above
//   C7H63ScaledFeatureUnit2    the class ones                              x 3/8 below 0, x 3 above
//   C7H63ScaledFeatureUnit3    the class ones, then a C7H63SwitchControl   as 2
//   C7H63ScaledFeatureUnit4    C7H63SoftMuteControl, CUSBUAVolumeControl   as 2
//   C7H63ScaledFeatureUnit5    the class ones; a master-only mute that     as the first
//                              the jack poll can force on
//   C7H63LedFeatureUnit        C7H63SoftMuteControl2,                      the chip's dB table
//                              C7H63SoftVolumeControl; mute drives the LED
//   C7H63MuteFeatureUnit       C7H63StreamMuteControl only                 class 1.0
//
// Only the first, second and fifth fetch the vendor feature descriptor (the class Create); the
// others are created without it. Levels are 16.16 dB; conversions and ranges are computed in 32
// bits, so no device value overflows or turns its sign. The scaled ranges report 1.5 dB steps.
//
// PASSIVE_LEVEL; every request waits synchronously. The forced-mute unit serialises its mute
// requests with a unit lock: a property set and the poll's forced mute each send "requested OR
// forced" whole. The other units take no lock of their own.
#pragma once

#include "7h63controls.h"
#include "mutexlock.h"
#include "usbuafeatureunit.h"

// Whatever can take the jack poll's forced mute.
class IForcedMuteTarget {
  public:
    virtual NTSTATUS SetForcedMute(_In_ UCHAR Value) = 0;
};

constexpr LONG C7H63_SCALED_RESOLUTION = 0x18000;  // 1.5 dB
constexpr LONG C7H63_LED_RESOLUTION = 0x4000;      // 0.25 dB

// How a scaled unit turns the device's levels into its own: negative levels times
// NegativeNumerator / NegativeDenominator, the others times 3; the range maximum first loses the
// bits outside RangeMaximumMask; with ToneBytes the tone controls' ranges are the class 1.0 bytes.
struct C7H63_LEVEL_SCALE {
    LONG NegativeNumerator;
    LONG NegativeDenominator;
    USHORT RangeMaximumMask;
    BOOLEAN ToneBytes;
};
extern const C7H63_LEVEL_SCALE g_7H63Scale;   // C7H63ScaledFeatureUnit and 5
extern const C7H63_LEVEL_SCALE g_7H63Scale2;  // C7H63ScaledFeatureUnit2, 3 and 4

// 16.16 dB as the device gives it -> as the unit reports it, and back (silence passes).
LONG C7H63ScaledLevelFromDevice(_In_ LONG Level, _In_ const C7H63_LEVEL_SCALE& Scale = g_7H63Scale);
LONG C7H63ScaledLevelToDevice(_In_ LONG Level, _In_ const C7H63_LEVEL_SCALE& Scale = g_7H63Scale);

// The LED unit's dB table (39 entries, dB and device values in 1/256 dB). A device word above
// the lowest entry reads as the dB of the entry before the first lower one; others pass as they
// are. A dB value is sent as the device value of the entry it matches, or of the entry before the
// first lower one.
SHORT C7H63TableDbOfDeviceWord(_In_ SHORT Word);
SHORT C7H63TableDeviceWordOfDb(_In_ LONG Db);

// What the 7H63 units with their own ranges share.
class C7H63FeatureUnit : public CUSBUAFeatureUnit {
  protected:
    C7H63FeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id) {}

    // The first steps of a range: the descriptor and the outs checked (else
    // STATUS_INVALID_PARAMETER), the control's channel count (its failure returned), then GET_MAX,
    // GET_MIN and GET_RES of Channel, Length bytes each, into Answers; the first failure is
    // returned.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        ReadRangeAnswers(_In_ ULONG ControlSelector, _In_ UCHAR Channel, _In_ ULONG Length,
                         _In_opt_ PLONG Maximum, _In_opt_ PLONG Minimum, _In_opt_ PLONG Resolution,
                         _Out_writes_(3) UCHAR (*Answers)[2]);
};

// The scale shared by the scaled classes.
class C7H63ScaledUnitBase : public C7H63FeatureUnit {
  public:
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PLONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ LONG Level) override;
    // GET_MAX, GET_MIN and GET_RES of the first channel with the control: the maximum masked and
    // scaled, the minimum scaled, the resolution 1.5 dB (the tone bytes of the second scale: the
    // class 1.0 conversion). The outs are written only when all three requests succeed.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelRange(_In_ ULONG ControlSelector, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Resolution) override;

  protected:
    C7H63ScaledUnitBase(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id,
                        _In_ const C7H63_LEVEL_SCALE& Scale)
        : C7H63FeatureUnit(UnknownOuter, Id), m_Scale(Scale) {}

    const C7H63_LEVEL_SCALE& m_Scale;
};

class C7H63ScaledFeatureUnit : public C7H63ScaledUnitBase {
  public:
    C7H63ScaledFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63ScaledUnitBase(UnknownOuter, Id, g_7H63Scale) {}
};

class C7H63ScaledFeatureUnit2 : public C7H63ScaledUnitBase {
  public:
    C7H63ScaledFeatureUnit2(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63ScaledUnitBase(UnknownOuter, Id, g_7H63Scale2) {}
};

// The class controls, then a C7H63SwitchControl that writes the chip's register 1.
class C7H63ScaledFeatureUnit3 : public C7H63ScaledFeatureUnit2 {
  public:
    C7H63ScaledFeatureUnit3(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63ScaledFeatureUnit2(UnknownOuter, Id), m_pRegisters(NULL) {}

    // Without the vendor feature descriptor. A switch the pool cannot hold is left out; a switch
    // that fails its Init or cannot be added fails the creation. The class Create gives a switch
    // without registers (it refuses every set).
    using C7H63ScaledFeatureUnit2::Create;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter, _In_opt_ IUSBStreamRegisterOwner* Registers);

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

  private:
    IUSBStreamRegisterOwner* m_pRegisters;  // the HAL; no reference
};

// A software mute (C7H63SoftMuteControl) and the class volume; no mute control: the creation
// fails with STATUS_INSUFFICIENT_RESOURCES.
class C7H63ScaledFeatureUnit4 : public C7H63ScaledFeatureUnit2 {
  public:
    C7H63ScaledFeatureUnit4(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63ScaledFeatureUnit2(UnknownOuter, Id) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};

class C7H63ScaledFeatureUnit5 : public C7H63ScaledFeatureUnit, public IForcedMuteTarget {
  public:
    C7H63ScaledFeatureUnit5(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63ScaledFeatureUnit(UnknownOuter, Id), m_RequestedMute(0), m_ForcedMute(0) {}

    // Master channel only (Channel must be 0): the device's byte, kept as the requested mute.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetBoolCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PBYTE Value) override;
    // Master channel only: the requested mute becomes Value; the device gets Value OR forced.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetBoolCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ ULONG64 Value) override;
    // The forced mute becomes Value and the requested mute is sent again with it.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SetForcedMute(_In_ UCHAR Value) override;

    UCHAR GetForcedMute() const { return m_ForcedMute; }

  private:
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS SendMuteLocked(_In_ ULONG ControlSelector);

    CMutexLock m_MuteLock;
    UCHAR m_RequestedMute;  // under m_MuteLock
    UCHAR m_ForcedMute;     // under m_MuteLock
};

// The output's feature unit: levels through the chip's dB table (channel 1's range, 0.25 dB
// steps), a soft mute and volume for the S/PDIF path, and the mute LED on register 1 when the
// "NeedMuteLED" setting asks for it ("ReverseMuteLED" 1 inverts it).
class C7H63LedFeatureUnit : public C7H63FeatureUnit {
  public:
    C7H63LedFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : C7H63FeatureUnit(UnknownOuter, Id),
          m_pRegisters(NULL),
          m_NeedMuteLed(0),
          m_ReverseMuteLed(0) {}

    // Without the vendor feature descriptor; reads the two LED settings first. The class Create
    // gives a unit without the LED.
    using CUSBUAFeatureUnit::Create;
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Create(_In_opt_ const VOID* Descriptor, _In_opt_ PUNKNOWN UsbDevice,
               _In_opt_ PUNKNOWN Adapter, _In_opt_ IUSBStreamRegisterOwner* Registers);

    // The class SetBoolCur; once the device took it, the LED follows (its write's result is
    // not used).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetBoolCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ ULONG64 Value) override;
    // The class channel selection without moving a single control to the first logical channel.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PLONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ LONG Level) override;
    // Channel 1's GET_MAX and GET_MIN (2 bytes) through the table; 0.25 dB steps.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelRange(_In_ ULONG ControlSelector, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Resolution) override;

    UCHAR GetNeedMuteLed() const { return m_NeedMuteLed; }
    UCHAR GetReverseMuteLed() const { return m_ReverseMuteLed; }

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override {}
    // Reads "NeedMuteLED" and "ReverseMuteLED" (one byte each, default 0), then the controls.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;

  private:
    IUSBStreamRegisterOwner* m_pRegisters;  // the HAL; no reference
    UCHAR m_NeedMuteLed;
    UCHAR m_ReverseMuteLed;
};

// The S/PDIF recording's unit: only its mute, as a C7H63StreamMuteControl; no mute control: the
// creation fails with STATUS_INSUFFICIENT_RESOURCES.
class C7H63MuteFeatureUnit : public CUSBUAFeatureUnit {
  public:
    C7H63MuteFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id) {}

  protected:
    _IRQL_requires_(PASSIVE_LEVEL) VOID PrepareControls() override {}
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS BuildUnitControls(_In_ PUNKNOWN Adapter) override;
};
