// effectcontrol.h - the device-specific effect node with an enable switch and a parameter array
// (kind 25): the generic CEffectControl and the USB form, which sends the enable to its feature
// unit as a vendor control and hands it to the audio path through two flags and a spin lock.
//
// The control path (SetEnable, GetEnable, ReadValues) runs at PASSIVE_LEVEL under the control's
// mutex. The audio path (TakePendingEnable and the chip units' processing) runs at or below
// DISPATCH_LEVEL under the spin lock. The two flags are raised with interlocked operations after
// the new enable byte is in place, so the audio path never takes a stale byte for a new one.
#pragma once

#include <mutexlock.h>
#include <streaminterfaces.h>
#include <controlinterfaces.h>
#include <effect_chain.h>
#include <topologynode.h>

#include "controlbinding.h"
#include "featureunitinterfaces.h"

class CEffectControl : public IEffectControl, public CTopologyNode {
  public:
    DECLARE_STD_UNKNOWN();
    CEffectControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CTopologyNode(UnknownOuter, Id, NODE_KIND_EFFECT), m_bEnable(0), m_ulParamCount(0) {
        RtlZeroMemory(&m_Info, sizeof(m_Info));
    }

    STDMETHODIMP_(NTSTATUS) GetInfo(_Out_ GUID* Info) override;
    STDMETHODIMP_(NTSTATUS) SetEnable(_In_ BYTE Enable) override;
    // NULL gives STATUS_UNSUCCESSFUL.
    STDMETHODIMP_(NTSTATUS) GetEnable(_Out_ PBYTE Enable) override;
    STDMETHODIMP_(NTSTATUS) GetParamCount(_Out_ PULONG Count) override;
    // No parameters here: STATUS_INVALID_PARAMETER (the chip effect units override them).
    STDMETHODIMP_(NTSTATUS)
    GetParams(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) override;
    STDMETHODIMP_(NTSTATUS)
    SetParams(_In_ ULONG First, _In_ ULONG Count, _In_reads_(Count) const LONG* Values) override;
    STDMETHODIMP_(NTSTATUS)
    GetParamRange(_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                  _Out_ PLONG Step) override;

    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ ULONG SourceId);

  protected:
    GUID m_Info;  // the KS node's name
    BYTE m_bEnable;
    ULONG m_ulParamCount;
    CMutexLock m_Lock;  // serialises the enable state on the control path
};

// The switch states of the audio path's fade between its paths (EFFECT_SWITCH_STEADY and the
// two fades) are the chains' own: effect_chain.h.

class CUSBUAEffectControl : public IStreamProcessor, public CEffectControl {
  public:
    DECLARE_STD_UNKNOWN();
    CUSBUAEffectControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    // The feature unit (IFeatureUnitBool), the vendor control selector and the FDO. The enable
    // starts as the device's channel 0 value, replaced by the saved one.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_ ULONG ControlSelector, _In_opt_ PDEVICE_OBJECT DeviceObject);
    // Sends the enable; the byte changes and is saved only when the device took it. Both flags
    // are raised either way. The device request's status is returned.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) SetEnable(_In_ BYTE Enable) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) GetEnable(_Out_ PBYTE Enable) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ApplyValues() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS) ReadValues() override;

    // Audio path: when an enable change is pending, clears it and copies the enable byte into the
    // processing enable.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID TakePendingEnable();
    // Audio path: takes the enable-change flag (atomic exchange with 0).
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN TakeEnableChange();
    _IRQL_requires_max_(DISPATCH_LEVEL) ULONG GetProcessingEnable() const;

    // IStreamProcessor
    STDMETHODIMP_(NTSTATUS) Reserved1() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) Reserved2() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* Format) override;
    STDMETHODIMP_(NTSTATUS) ResetStream() override { return STATUS_SUCCESS; }
    // Nothing here; the chip effect units replace it.
    STDMETHODIMP_(NTSTATUS)
    Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
            _In_ ULONG Frames) override;
    STDMETHODIMP_(NTSTATUS) ResetState() override { return STATUS_SUCCESS; }

  protected:
    VOID RaiseEnableFlags();

    CControlBinding m_Binding;
    volatile LONG m_lPendingEnable;     // 1: the audio path has not taken the enable byte yet
    volatile LONG m_lEnableChange;      // raised with the pending flag; taken by the audio path
    volatile LONG m_lProcessingEnable;  // the enable the audio path works with
    ULONG m_ulSwitchState;
    volatile UCHAR m_bSharedEnable;  // the enable byte as the audio path reads it
    KSPIN_LOCK m_SpinLock;           // guards the pending flag and the processing enable
    WAVEFORMATEXTENSIBLE m_Format;
};
