// 7h63featureunits.h - the scaled feature units of the 7H63 chip family whose levels the chip
// reports in its own scale: C7H63ScaledFeatureUnit (the device's level x 3/2 below 0 dB, x 3
// above; 1.5 dB steps) and C7H63ScaledFeatureUnit5, which adds a master-only mute that the jack
// poll can force on.
//
// Levels are 16.16 dB; the conversions and ranges are computed in 32 bits, so no device value
// overflows or turns its sign. The forced-mute unit serialises its mute requests with a unit
// lock: a property set and the poll's forced mute each send "requested OR forced" whole.
// PASSIVE_LEVEL; every request waits synchronously.
#pragma once

#include "mutexlock.h"
#include "usbuafeatureunit.h"

// Whatever can take the jack poll's forced mute.
class IForcedMuteTarget {
  public:
    virtual NTSTATUS SetForcedMute(_In_ UCHAR Value) = 0;
};

constexpr LONG C7H63_SCALED_RESOLUTION = 0x18000;  // 1.5 dB

// 16.16 dB as the device gives it -> as the unit reports it, and back (silence passes).
LONG C7H63ScaledLevelFromDevice(_In_ LONG Level);
LONG C7H63ScaledLevelToDevice(_In_ LONG Level);

class C7H63ScaledFeatureUnit : public CUSBUAFeatureUnit {
  public:
    C7H63ScaledFeatureUnit(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CUSBUAFeatureUnit(UnknownOuter, Id) {}

    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _Out_ PLONG Level) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetLevelCur(_In_ ULONG ControlSelector, _In_ ULONG Channel, _In_ LONG Level) override;
    // GET_MAX, GET_MIN and GET_RES (2 bytes, the first channel with the control): the maximum
    // with its low 4 bits cleared and the minimum, each scaled; the resolution 1.5 dB. The outs
    // are written only when all three requests succeed.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetLevelRange(_In_ ULONG ControlSelector, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Resolution) override;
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
