// hrtf_virtualizer.h
//
// CHrtfVirtualizer renders the seven main channels of a 7.1 block to two ears through fixed
// 25-tap ear filters with an interaural delay (its CHrtfFilterBank), mixes the LFE into both
// ears, and leaves the result in channels 0 (left) and 1 (right); channels 2 and 4 to 7 become 0
// and the LFE channel 3 keeps its samples.
//
// Ear filters exist for 44100 and 48000 Hz only. At any other rate no filters are selected and
// Process leaves the block unchanged.
//
// Owner and threads: no lock of its own; the owner serialises SetSampleRate, SetChannelDirection
// and Process. Process runs at up to DISPATCH_LEVEL in chunks of 64 frames and allocates nothing;
// Create allocates the bank (pool tag "HRTF") and its work memory (pool tag "RP3D").
#ifndef DRIVER_STREAM_EFFECTS_HRTF_VIRTUALIZER_H_
#define DRIVER_STREAM_EFFECTS_HRTF_VIRTUALIZER_H_

#include <wdm.h>

#include "hrtf_filter_bank.h"

class CHrtfVirtualizer {
  public:
    DECLARE_EFFECTS_PLACEMENT_NEW()

    CHrtfVirtualizer();
    ~CHrtfVirtualizer();

    // TRUE when the filter bank and its work memory exist.
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN Create();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID FreeFilterBank();
    VOID Flush() {}

    // Stores the rate and gives every channel its default direction (its azimuth, elevation 0.5,
    // the reference distance).
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetSampleRate(_In_ ULONG ulSampleRate);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        SetChannelDirection(_In_ ULONG ulChannel, _In_ float fAzimuth, _In_ float fElevation,
                            _In_ float fDistance);

    // ppChannels holds 8 blocks in WAVE order; ppUnused is ignored.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        Process(_Inout_updates_(8) float** ppChannels, _In_opt_ float** ppUnused,
                _In_ ULONG ulFrames);

    const CHrtfFilterBank* GetFilterBank() const { return m_pFilterBank; }

  private:
    float m_fReferenceDistance;
    UCHAR m_bReserved;
    ULONG m_ulSampleRate;
    CHrtfFilterBank* m_pFilterBank;
    LONG m_lChannelAzimuth[HRTF_CHANNELS];
};

#endif  // DRIVER_STREAM_EFFECTS_HRTF_VIRTUALIZER_H_
