// virtualizercontrol.h - C7V3PVirtualizerControl, the speaker-virtualizer processing node (kind
// 20) of the 7V3P chips' output terminal: 17 parameters (the mode, then a distance and an
// azimuth for each of eight channels FL, FR, BL, BR, FC, SL, SR, LFE) kept in the node and the
// registry, and one CVirtualizerChain (fold-down / panner + HRTF virtualiser + 4 dB) that the
// node's IStreamProcessor operations forward to. It talks to no device.
//
// Threads and locks: the parameter lock is a spin lock, taken as an in-stack queued spin lock and
// lent to the chain with the mode-changed flag (EFFECT_CHAIN_BINDING). Process holds it for each
// block; SetParams, GetParams and SetStreamFormat take it around every access to the parameters,
// the panner and the HRTF rate. Saving runs without it (PASSIVE_LEVEL). Any 32-bit value is
// accepted: the panner wraps azimuths and bounds its gains.
#pragma once

#include <streaminterfaces.h>
#include <virtualizer_chain.h>

#include "processingcontrol.h"

extern const GUID VIRTUALIZER_CONTROL_INFO;

constexpr ULONG VIRTUALIZER_PARAM_COUNT = 17;
constexpr ULONG VIRTUALIZER_PARAM_MODE = 0;
constexpr ULONG VIRTUALIZER_CHANNELS = 8;
constexpr LONG VIRTUALIZER_DEFAULT_DISTANCE = 30;
constexpr ULONG POOL_TAG_VIRTUALIZER_7V3P = MakePoolTag("7V3P");

// Parameter index of channel j's distance and azimuth.
constexpr ULONG VirtualizerDistanceParam(ULONG Channel) {
    return 1 + 2 * Channel;
}
constexpr ULONG VirtualizerAzimuthParam(ULONG Channel) {
    return 2 + 2 * Channel;
}

class C7V3PVirtualizerControl : public IStreamProcessor, public CUSBUAProcessingControl {
  public:
    DECLARE_STD_UNKNOWN();
    C7V3PVirtualizerControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    // The chain and its objects, the default parameters (applied), the saved ones (applied by
    // the next SetStreamFormat or SetParams), one source. STATUS_INSUFFICIENT_RESOURCES when an
    // object cannot be made; the node then passes every block through.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ PUNKNOWN Unit, _In_opt_ PDEVICE_OBJECT DeviceObject);

    // IProcessingControl. Spans are checked without wrapping.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetParams(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetParams(_In_ ULONG First, _In_ ULONG Count,
                  _In_reads_(Count) const LONG* Values) override;
    // The full signed 32-bit range, step 1.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetParamRange(_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum,
                      _Out_ PLONG Step) override;

    // ITopologyNode: nothing to send or read.
    STDMETHODIMP_(NTSTATUS) ApplyValues() override { return STATUS_SUCCESS; }
    STDMETHODIMP_(NTSTATUS) ReadValues() override { return STATUS_SUCCESS; }

    // IStreamProcessor
    STDMETHODIMP_(NTSTATUS) Reserved1() override { return STATUS_NOT_IMPLEMENTED; }
    STDMETHODIMP_(NTSTATUS) Reserved2() override { return STATUS_NOT_IMPLEMENTED; }
    // The limiters' float format, the HRTF rate and the parameters, under the parameter lock.
    // STATUS_INVALID_PARAMETER for a NULL format or without an HRTF virtualiser.
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* Format) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) ResetStream() override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS)
        Process(_In_ const WAVEFORMATEXTENSIBLE* Format, _Inout_ PVOID Data,
                _In_ ULONG Frames) override;
    _IRQL_requires_max_(DISPATCH_LEVEL) STDMETHODIMP_(NTSTATUS) ResetState() override;

    const CVirtualizerChain& GetChain() const { return m_Chain; }
    BOOLEAN IsFormatSet() const { return ReadNoFence(&m_lFormatSet) != 0 ? TRUE : FALSE; }

  private:
    // Hands changed positions to the panner and the mode to the chain. Caller holds the lock.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ApplyParams();

    volatile LONG m_lFormatSet;
    volatile LONG m_lModeChanged;  // lent to the chain; raised by a mode change
    LONG m_lParams[VIRTUALIZER_PARAM_COUNT];
    LONG m_lApplied[VIRTUALIZER_PARAM_COUNT];  // as last handed to the panner
    CVirtualizerChain m_Chain;
    WAVEFORMATEXTENSIBLE m_Format;
    KSPIN_LOCK m_ParamLock;
    CControlBinding m_Settings;  // the FDO under whose "Settings" key the parameters live
    LONG m_lDefaultAzimuth[VIRTUALIZER_CHANNELS];
};
