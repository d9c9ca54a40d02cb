// virtual_surround.h
//
// CVirtualSurround: the virtual-surround parameter object of the surround effect units. It keeps
// two parameter profiles (type, position and variant each; profile 0 is selected at start), the
// late-reverberation tail switch, the stereo-width level and the channel count, and owns the
// CSurroundEngine whose response store they configure.
//
// Setters of a profile reselect the engine's response only while that profile is selected;
// selecting a profile changes only the width filter (the level in profile 1, none in profile 0).
//
// The constructor allocates the engine (non-paged pool, tag "Bnrl"); when that fails every value
// is still stored, nothing is selected or loaded, and SetFormat returns -1.
//
// Threads: no lock of its own; the owning unit calls it under its queued spin lock or during its
// initialisation. The constructor and SetFormat run at PASSIVE_LEVEL (they allocate); every other
// operation allocates nothing and runs at up to DISPATCH_LEVEL.
#ifndef DRIVER_STREAM_SURROUND_VIRTUAL_SURROUND_H_
#define DRIVER_STREAM_SURROUND_VIRTUAL_SURROUND_H_

#include <wdm.h>
#include <mmreg.h>

#include "surround_engine.h"

constexpr ULONG SURROUND_ENGINE_OUTPUT_BLOCK = 256;

class CVirtualSurround {
  public:
    DECLARE_EFFECTS_PLACEMENT_NEW()

    CVirtualSurround();
    virtual ~CVirtualSurround();

    // Position code of a position: 0 .. 3 give 24, 29, 34, 39 (variant 0) or 25, 30, 35, 40
    // (variant 1); 25, 30, 35, 40 given as positions count as 0 .. 3; 31 gives 31; anything else
    // SURROUND_NO_CODE.
    static LONG MapPosition(_In_ LONG lVariant, _In_ LONG lPosition);

    LONG GetTailEnable() const { return m_lTailEnable; }
    LONG GetType0() const { return m_lType0; }
    LONG GetVariant0() const { return m_lVariant0; }
    LONG GetType1() const { return m_lType1; }
    LONG GetVariant1() const { return m_lVariant1; }
    LONG GetProfile() const { return m_lProfile; }
    LONG GetEnable() const { return m_lEnable; }
    LONG GetPosition0() const { return m_lPosition0; }
    LONG GetPosition1() const { return m_lPosition1; }
    LONG GetWidth() const { return m_lWidth; }
    LONG GetChannelCount() const { return m_lChannels; }
    // The engine, or NULL when it could not be made.
    CSurroundEngine* GetEngine() const { return m_pEngine; }

    VOID SetEnable(_In_ LONG lValue) { m_lEnable = lValue; }
    VOID SelectProfile(_In_ LONG lValue);
    VOID SetTailEnable(_In_ LONG lValue);
    // 1 when the engine is configured for (nSamplesPerSec, 8 inputs, nChannels outputs, output
    // block 256); -1 without an engine, for a rate or channel count the engine refuses (the
    // previous configuration and channel count stay) or when its buffers cannot be allocated.
    _IRQL_requires_max_(PASSIVE_LEVEL) LONG SetFormat(_In_ const WAVEFORMATEX* pFormat);

    VOID SetType0(_In_ LONG lValue);
    VOID SetPosition0(_In_ LONG lValue);
    VOID SetVariant0(_In_ LONG lValue);
    VOID SetType1(_In_ LONG lValue);
    VOID SetPosition1(_In_ LONG lValue);
    VOID SetVariant1(_In_ LONG lValue);
    // 0 .. 4 become the levels 5, 10, 15, 20, 30; other values are kept as they are.
    VOID SetWidth(_In_ LONG lValue);

  private:
    VOID SelectProfileResponse(_In_ LONG lProfile);

    CSurroundEngine* m_pEngine;
    LONG m_lProfile;
    LONG m_lEnable;
    LONG m_lTailEnable;
    LONG m_lType1;
    LONG m_lType0;
    LONG m_lPosition1;
    LONG m_lPosition0;
    LONG m_lWidth;
    LONG m_lVariant1;
    LONG m_lVariant0;
    LONG m_lChannels;
};

#endif  // DRIVER_STREAM_SURROUND_VIRTUAL_SURROUND_H_
