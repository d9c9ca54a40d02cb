// virtualizer_chain.h
//
// CVirtualizerChain: the processing chain of the speaker-virtualizer unit. Set A carries the
// stereo fold-down (RemixChannels, then limiter B); set B the headphone virtualisation: the
// speaker panner, the HRTF virtualiser (channels 0 and 1 binaural, 3 the LFE, the others 0),
// +4 dB (x 1.5848) on every stream channel, then limiter A. The mode in effect picks set B when
// it is not 0 and the stream's rate has ear filters (44100 and 48000 Hz). At any other rate the
// virtualiser would render nothing, so the chain stays on the plain path whatever the mode, and a
// mode change there does not fade.
//
// The unit applies its mode with ApplyMode and changes the panner only while it holds the chain's
// lock (AcquireLock), because Process uses the panner under that lock.
#ifndef DRIVER_STREAM_SURROUND_VIRTUALIZER_CHAIN_H_
#define DRIVER_STREAM_SURROUND_VIRTUALIZER_CHAIN_H_

#include <wdm.h>

#include "effect_chain.h"
#include "hrtf_virtualizer.h"
#include "speaker_panner.h"

constexpr float VIRTUALIZER_PATH_GAIN = 1.5848f;  // +4 dB

class CVirtualizerChain : public CEffectChain {
  public:
    CVirtualizerChain();
    ~CVirtualizerChain() override;

    // The base's sets and limiters, then the panner (with its buffers) and the HRTF virtualiser
    // (with its filter bank). STATUS_INSUFFICIENT_RESOURCES when anything cannot be made.
    _IRQL_requires_max_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG ulPoolTag, _In_opt_ const EFFECT_CHAIN_BINDING* pBinding = NULL);

    // The base's, then the HRTF virtualiser's rate. STATUS_INVALID_PARAMETER for a NULL format or
    // without an HRTF virtualiser.
    _IRQL_requires_max_(DISPATCH_LEVEL) NTSTATUS
        SetStreamFormat(_In_opt_ const WAVEFORMATEXTENSIBLE* pFormat) override;

    // Exchanges the mode in effect atomically; a different value raises the changed flag.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ApplyMode(_In_ LONG lMode);
    LONG GetMode() const { return ReadNoFence(&m_lMode); }

    CSpeakerPanner* GetPanner() const { return m_pPanner; }
    CHrtfVirtualizer* GetHrtfVirtualizer() const { return m_pHrtf; }

  protected:
    BOOLEAN HasProcessingObjects() const override;
    BOOLEAN IsSwitchOn() const override;
    BOOLEAN SwitchFades() const override { return HasEarFilters(); }
    VOID ProcessPaths(_In_ ULONG ulChannels, _In_ ULONG ulFrames) override;
    BOOLEAN UsesSetB(_In_ ULONG ulChannels, _In_ BOOLEAN bChangeTaken) const override;

  private:
    BOOLEAN HasEarFilters() const;

    CSpeakerPanner* m_pPanner;
    CHrtfVirtualizer* m_pHrtf;
    LONG volatile m_lMode;
    BOOLEAN m_bObjectsReady;  // both objects made, with their buffers
};

#endif  // DRIVER_STREAM_SURROUND_VIRTUALIZER_CHAIN_H_
