// hrtf_filter_bank.h
//
// CHrtfFilterBank: the ear filters of the HRTF virtualiser. Each main channel feeds two 25-tap FIR
// filters (ear 1 = left, ear 2 = right) whose outputs go into ear lines with 40 samples of
// history, so that the mix can read each ear late by that ear's delay (the interaural time
// difference). The LFE is not filtered; it is mixed into both ears.
//
// Owner and threads: owned by CHrtfVirtualizer, which allocates it (pool tag "HRTF") with its
// work memory (one zeroed block, pool tag "RP3D") and serialises every call. Process runs at up to
// DISPATCH_LEVEL in chunks of 64 frames and allocates nothing.
#ifndef DRIVER_STREAM_EFFECTS_HRTF_FILTER_BANK_H_
#define DRIVER_STREAM_EFFECTS_HRTF_FILTER_BANK_H_

#include <wdm.h>

#include "effects_defs.h"
#include "hrtf_tables.h"

constexpr ULONG HRTF_CHANNELS = 8;
constexpr ULONG HRTF_CHUNK_FRAMES = 64;
constexpr ULONG HRTF_INPUT_HISTORY = 25;
constexpr ULONG HRTF_MIXED_CHANNELS = 7;  // every channel but the LFE
constexpr LONG HRTF_EAR_HISTORY = HRTF_MAX_DELAY;
constexpr float HRTF_REFERENCE_DISTANCE = 30.0f;
constexpr float HRTF_MAX_DISTANCE_GAIN = 6.31f;
constexpr float HRTF_DEFAULT_ELEVATION = 0.5f;
constexpr LONG HRTF_MIX_GAIN_ONE = 1024;  // Q10
constexpr float HRTF_OUTPUT_GAIN = 1.1875f;
constexpr float HRTF_LFE_SHARE = 0.5f;

// Per-channel lines and taps, all inside one zeroed work block.
struct HRTF_CHANNEL_WORK {
    float fInput[HRTF_INPUT_HISTORY + HRTF_CHUNK_FRAMES];
    float fEar1[HRTF_EAR_HISTORY + HRTF_CHUNK_FRAMES];
    float fEar2[HRTF_EAR_HISTORY + HRTF_CHUNK_FRAMES];
    float fEar1Taps[HRTF_TAPS];
    float fEar2Taps[HRTF_TAPS];
    // The same taps, each repeated in four lanes (one SSE2 register per tap).
    float fEar1TapLanes[HRTF_TAPS * 4];
    float fEar2TapLanes[HRTF_TAPS * 4];
};

class CHrtfFilterBank {
  public:
    // Both run on zeroed memory that Create allocated.
    VOID Initialize(_In_ HRTF_CHANNEL_WORK* pWork);
    // Loads the ear filters of one channel (not the LFE); pRow NULL clears them.
    VOID LoadEarFilters(_In_ ULONG ulChannel, _In_opt_ const HRTF_EAR_ROW* pRow,
                        _In_ BOOLEAN bSwapEars);
    VOID SetChannelParameters(_In_ ULONG ulChannel, _In_ float fAzimuth, _In_ float fElevation,
                              _In_ float fGain);
    VOID Process(_Inout_updates_(8) float** ppChannels, _In_ ULONG ulFrames);

    HRTF_CHANNEL_WORK* m_pWork;
    ULONG m_ulChannels;
    UCHAR m_bMixLfeEar1;
    UCHAR m_bMixLfeEar2;
    UCHAR m_ucEar1Delay[HRTF_CHANNELS];
    UCHAR m_ucEar2Delay[HRTF_CHANNELS];
    float m_fAzimuth[HRTF_CHANNELS];
    float m_fElevation[HRTF_CHANNELS];
    float m_fDistanceGain[HRTF_CHANNELS];
    SHORT m_sMixGain[HRTF_CHANNELS];  // Q10; for the LFE channel this is the LFE mix gain

  private:
    VOID ProcessChunk(_Inout_updates_(8) float** ppChannels, _In_ ULONG ulStart,
                      _In_ ULONG ulFrames);
    static VOID FilterEars(_Inout_ HRTF_CHANNEL_WORK* w, _In_ ULONG ulFrames);
    static VOID MixEars(_In_reads_(HRTF_MIXED_CHANNELS) const float* const* ppEars,
                        _In_reads_(HRTF_MIXED_CHANNELS) const float* pfGains, _In_ float fLfeGain,
                        _In_ BOOLEAN bMixLfe, _In_reads_(ulFrames) const float* pLfe,
                        _Out_writes_(ulFrames) float* pOut, _In_ ULONG ulFrames);
};

#endif  // DRIVER_STREAM_EFFECTS_HRTF_FILTER_BANK_H_
