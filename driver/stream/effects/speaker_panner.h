// speaker_panner.h
//
// CSpeakerPanner: re-pans each of the seven main channels of a 7.1 block onto the two nearest of
// seven virtual speakers, by azimuth and distance, with constant-power gains. A position change
// crossfades linearly from the old routing to the new one over the next processed chunk.
//
// Channel numbers of SetSpeakerPosition are the panner's internal order
//   0 FL, 1 FR, 2 BL, 3 BR, 4 FC, 5 SL, 6 SR, 7 LFE
// while Process takes blocks in WAVE order (FL, FR, FC, LFE, BL, BR, SL, SR).
//
// Owner and threads: no lock of its own; the owner serialises SetSpeakerPosition and Process.
// Process runs at up to DISPATCH_LEVEL in chunks of 128 frames and allocates nothing; the work
// vectors come from the signal-processing kit (non-paged) in AllocateBuffers.
#ifndef DRIVER_STREAM_EFFECTS_SPEAKER_PANNER_H_
#define DRIVER_STREAM_EFFECTS_SPEAKER_PANNER_H_

#include <wdm.h>

#include "effects_defs.h"

constexpr ULONG PANNER_SPEAKERS = 7;
constexpr ULONG PANNER_CHANNELS = 8;  // the seven speakers' channels and the LFE
constexpr ULONG PANNER_LFE_CHANNEL = 7;
constexpr ULONG PANNER_CHUNK_FRAMES = 128;
constexpr float PANNER_REFERENCE_DISTANCE = 30.0f;
constexpr float PANNER_MAX_DISTANCE_GAIN = 2.37f;
constexpr float PANNER_SILENT_GAIN = 1e-12f;

struct PANNER_ROUTING {
    ULONG ulFirstSpeaker[PANNER_SPEAKERS];
    ULONG ulSecondSpeaker[PANNER_SPEAKERS];
    float fFirstGain[PANNER_SPEAKERS];
    float fSecondGain[PANNER_SPEAKERS];
};

class CSpeakerPanner {
  public:
    DECLARE_EFFECTS_PLACEMENT_NEW()

    CSpeakerPanner();
    virtual ~CSpeakerPanner();

    // TRUE when all 16 work vectors exist (allocating those missing); on a failure frees them all
    // and returns FALSE.
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN AllocateBuffers();

    // ulChannel in internal order (0 .. 7); FALSE above 7. fDistance in the units of the reference
    // distance 30, fAzimuth in degrees (any value; it is wrapped).
    _IRQL_requires_max_(DISPATCH_LEVEL) BOOLEAN
        SetSpeakerPosition(_In_ ULONG ulChannel, _In_ float fDistance, _In_ float fAzimuth);

    // ppIn and ppOut hold 8 blocks in WAVE order of ulFrames floats; they may be the same array.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        Process(_In_reads_(8) float** ppIn, _Out_writes_(8) float** ppOut, _In_ ULONG ulFrames);

    // Read-back of the routing in effect after the next chunk (tests and diagnostics).
    const PANNER_ROUTING& GetPendingRouting() const { return m_Pending; }
    float GetStoredAzimuth(_In_ ULONG ulSpeaker) const;
    float GetLfeGain() const { return m_fLfeGain; }

  private:
    VOID FreeBuffers();
    VOID ProcessChunk(_In_reads_(8) const float* const* pIn, _In_reads_(8) float* const* pOut,
                      _In_ ULONG ulFrames);
    VOID MixSpeakers(_In_reads_(7) const float* const* pIn, _In_reads_(7) float* const* pOut,
                     _In_ ULONG ulFrames);

    float m_fNominalAzimuth[PANNER_SPEAKERS];
    float m_fAzimuth[PANNER_SPEAKERS];
    float m_fDistance[PANNER_CHANNELS];
    // Allocated with the object's work vectors; Process reads its input blocks directly.
    float* m_pInput[PANNER_CHANNELS];
    float* m_pAccumulator[PANNER_SPEAKERS];
    float* m_pTemp;
    PANNER_ROUTING m_Applied;
    PANNER_ROUTING m_Pending;
    float m_fLfeGain;
    float m_fPreviousLfeGain;
    UCHAR m_bCrossfadePending;
};

#endif  // DRIVER_STREAM_EFFECTS_SPEAKER_PANNER_H_
