// mixercontrol.h - the mixer node: a sum node (kind 5) that can turn into the stereo-mix capture
// terminal (kind 0, no sources, ITerminalControl with type 16 and one connected stereo jack), and
// its USB form created for a mixer or extension unit.
//
// Set-up and the switch run at PASSIVE_LEVEL. The Topology miniport reads the kind when it builds
// its descriptors, so a switch shows in a filter built afterwards.
#pragma once

#include "terminalcontrols.h"

class CMixerControl : public IStereoMixSwitch, public CTerminalControl {
  public:
    DECLARE_STD_UNKNOWN();
    CMixerControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id);

    // Sources as a sum node; the ids stay stored while the mixer acts as stereo mix.
    STDMETHODIMP_(ULONG) GetSourceCount() override;
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetSources(_Inout_ PULONG Count, _Out_ PULONG Ids) override;
    // Prepares the stereo-mix terminal data, then sets the sources: the sources' status (a
    // stereo-mix data that cannot be had is not reported).
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        SetSources(_In_ ULONG Count, _In_opt_ const ULONG* Ids) override;
    // IStereoMixSwitch: on, kind 0 and no sources; off, kind 5 and the saved sources.
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        EnableStereoMix(_In_ BOOLEAN Enable) override;

    BOOLEAN IsStereoMix() const { return m_bStereoMix; }

  private:
    ULONG m_ulSavedSourceCount;
    BOOLEAN m_bStereoMix;
};

class CUSBUAMixerControl : public CMixerControl {
  public:
    CUSBUAMixerControl(_In_opt_ PUNKNOWN UnknownOuter, _In_ ULONG Id)
        : CMixerControl(UnknownOuter, Id) {}
    // As many zero source ids as the mixer unit has sources; the HAL gives the real ones later.
    _IRQL_requires_(PASSIVE_LEVEL) NTSTATUS Init(_In_ PUNKNOWN Unit);
};
