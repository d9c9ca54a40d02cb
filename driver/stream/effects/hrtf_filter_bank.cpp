// hrtf_filter_bank.cpp
//
// CHrtfFilterBank (see hrtf_filter_bank.h).
#include "hrtf_filter_bank.h"

#include <emmintrin.h>
#include <string.h>

namespace {

const float kQ15 = 1.0f / 32768.0f;
const float kQ10 = 1.0f / 1024.0f;
const float kMixGainBias = 1e-10f;
// Frames per register, and registers of frames that the ear filters work on at once.
constexpr SIZE_T kLanes = 4;
constexpr SIZE_T kWideVectors = 6;

// Both ears' sums of kVectors x 4 frames from x: every tap is one register broadcast per ear,
// the sums stay in registers over all 25 taps (kVectors independent chains of additions per
// ear), each frame's sum adding taps 0 to 24 in order from 0, as a per-frame sum does.
template <SIZE_T kVectors>
inline void FilterFrames(const float* x, const float* pTaps1, const float* pTaps2, float* pEar1,
                         float* pEar2) {
    __m128 sum1[kVectors];
    __m128 sum2[kVectors];
    for (SIZE_T g = 0; g < kVectors; ++g) {
        sum1[g] = _mm_setzero_ps();
        sum2[g] = _mm_setzero_ps();
    }
#pragma GCC unroll 5
    for (SIZE_T k = 0; k < HRTF_TAPS; ++k) {
        const __m128 a = _mm_loadu_ps(pTaps1 + kLanes * k);
        const __m128 b = _mm_loadu_ps(pTaps2 + kLanes * k);
        const float* xk = x - k;  // xk[j] = x[j - k]
        for (SIZE_T g = 0; g < kVectors; ++g) {
            const __m128 v = _mm_loadu_ps(xk + kLanes * g);
            sum1[g] = _mm_add_ps(sum1[g], _mm_mul_ps(a, v));
            sum2[g] = _mm_add_ps(sum2[g], _mm_mul_ps(b, v));
        }
    }
    for (SIZE_T g = 0; g < kVectors; ++g) {
        _mm_storeu_ps(pEar1 + kLanes * g, sum1[g]);
        _mm_storeu_ps(pEar2 + kLanes * g, sum2[g]);
    }
}

UCHAR BoundedDelay(SHORT sDelay) {
    if (sDelay < 0) {
        return 0;
    }
    return static_cast<UCHAR>(sDelay > HRTF_MAX_DELAY ? HRTF_MAX_DELAY : sDelay);
}

template <bool kMixLfe>
void MixEarLines(const float* const* ppEars, const float* pfGains, float fLfeGain,
                 const float* pLfe, float* pOut, ULONG ulFrames) {
    const float* __restrict e0 = ppEars[0];
    const float* __restrict e1 = ppEars[1];
    const float* __restrict e2 = ppEars[2];
    const float* __restrict e3 = ppEars[3];
    const float* __restrict e4 = ppEars[4];
    const float* __restrict e5 = ppEars[5];
    const float* __restrict e6 = ppEars[6];
    const float g0 = pfGains[0], g1 = pfGains[1], g2 = pfGains[2], g3 = pfGains[3];
    const float g4 = pfGains[4], g5 = pfGains[5], g6 = pfGains[6];
    const float* __restrict lfe = pLfe;
    float* __restrict out = pOut;
    for (SIZE_T j = 0; j < ulFrames; ++j) {
        float sum = 0.0f;
        sum += g0 * e0[j];
        sum += g1 * e1[j];
        sum += g2 * e2[j];
        sum += g3 * e3[j];
        sum += g4 * e4[j];
        sum += g5 * e5[j];
        sum += g6 * e6[j];
        out[j] = (sum + (kMixLfe ? fLfeGain * lfe[j] : 0.0f)) * HRTF_OUTPUT_GAIN;
    }
}

}  // namespace

#pragma code_seg()
VOID CHrtfFilterBank::Initialize(HRTF_CHANNEL_WORK* pWork) {
    m_pWork = pWork;
    m_ulChannels = HRTF_CHANNELS;
    m_bMixLfeEar1 = 1;
    m_bMixLfeEar2 = 1;
}

#pragma code_seg()
VOID CHrtfFilterBank::LoadEarFilters(ULONG ulChannel, const HRTF_EAR_ROW* pRow, BOOLEAN bSwapEars) {
    if (ulChannel >= HRTF_CHANNELS || ulChannel == WAVE_CHANNEL_LFE) {
        return;
    }
    HRTF_CHANNEL_WORK* pWork = &m_pWork[ulChannel];
    if (pRow == NULL) {
        memset(pWork->fEar1Taps, 0, sizeof(pWork->fEar1Taps));
        memset(pWork->fEar2Taps, 0, sizeof(pWork->fEar2Taps));
        memset(pWork->fEar1TapLanes, 0, sizeof(pWork->fEar1TapLanes));
        memset(pWork->fEar2TapLanes, 0, sizeof(pWork->fEar2TapLanes));
        m_ucEar1Delay[ulChannel] = 0;
        m_ucEar2Delay[ulChannel] = 0;
        return;
    }
    // The first record goes to ear 1, the second to ear 2.
    const SHORT* pFirstTaps = bSwapEars ? pRow->sTapsB : pRow->sTapsA;
    const SHORT* pSecondTaps = bSwapEars ? pRow->sTapsA : pRow->sTapsB;
    for (ULONG k = 0; k < HRTF_TAPS; ++k) {
        pWork->fEar1Taps[k] = pFirstTaps[k] * kQ15;
        pWork->fEar2Taps[k] = pSecondTaps[k] * kQ15;
        for (ULONG l = 0; l < kLanes; ++l) {
            pWork->fEar1TapLanes[kLanes * k + l] = pWork->fEar1Taps[k];
            pWork->fEar2TapLanes[kLanes * k + l] = pWork->fEar2Taps[k];
        }
    }
    m_ucEar1Delay[ulChannel] = BoundedDelay(bSwapEars ? pRow->sDelayB : pRow->sDelayA);
    m_ucEar2Delay[ulChannel] = BoundedDelay(bSwapEars ? pRow->sDelayA : pRow->sDelayB);
}

#pragma code_seg()
VOID CHrtfFilterBank::SetChannelParameters(ULONG ulChannel, float fAzimuth, float fElevation,
                                           float fGain) {
    if (ulChannel >= HRTF_CHANNELS) {
        return;
    }
    m_fAzimuth[ulChannel] = fAzimuth;
    m_fElevation[ulChannel] = fElevation;
    m_fDistanceGain[ulChannel] = fGain;
    m_sMixGain[ulChannel] = static_cast<SHORT>(static_cast<LONG>(fGain * HRTF_MIX_GAIN_ONE));
}

#pragma code_seg()
VOID CHrtfFilterBank::Process(float** ppChannels, ULONG ulFrames) {
    for (ULONG ulStart = 0; ulStart < ulFrames; ulStart += HRTF_CHUNK_FRAMES) {
        ULONG n = ulFrames - ulStart;
        ProcessChunk(ppChannels, ulStart, n > HRTF_CHUNK_FRAMES ? HRTF_CHUNK_FRAMES : n);
    }
}

// ear1[j] = sum over k of taps1[k] x x[j - k] (and ear 2), x[-k] from the input line's history:
// 24 frames at a time (12 sums, two taps and an input fill 15 of the 16 registers), then 16 and
// 4 at a time, then frame by frame.
#pragma code_seg()
VOID CHrtfFilterBank::FilterEars(HRTF_CHANNEL_WORK* w, ULONG ulFrames) {
    const float* x = w->fInput + HRTF_INPUT_HISTORY;
    float* ear1 = w->fEar1 + HRTF_EAR_HISTORY;
    float* ear2 = w->fEar2 + HRTF_EAR_HISTORY;
    const SIZE_T n = ulFrames;
    SIZE_T j = 0;
    for (; j + kWideVectors * kLanes <= n; j += kWideVectors * kLanes) {
        FilterFrames<kWideVectors>(x + j, w->fEar1TapLanes, w->fEar2TapLanes, ear1 + j, ear2 + j);
    }
    for (; j + 4 * kLanes <= n; j += 4 * kLanes) {
        FilterFrames<4>(x + j, w->fEar1TapLanes, w->fEar2TapLanes, ear1 + j, ear2 + j);
    }
    for (; j + kLanes <= n; j += kLanes) {
        FilterFrames<1>(x + j, w->fEar1TapLanes, w->fEar2TapLanes, ear1 + j, ear2 + j);
    }
    for (; j < n; ++j) {
        const float* xj = x + j;
        float sum1 = 0.0f;
        float sum2 = 0.0f;
        for (SIZE_T k = 0; k < HRTF_TAPS; ++k) {
            sum1 += w->fEar1Taps[k] * *(xj - k);
            sum2 += w->fEar2Taps[k] * *(xj - k);
        }
        ear1[j] = sum1;
        ear2[j] = sum2;
    }
}

// out[j] = ((0 + g0 x e0[j] + ... + g6 x e6[j]) + LFE share) x output gain: one ear's mix, the
// seven delayed ear lines summed in their order.
#pragma code_seg()
VOID CHrtfFilterBank::MixEars(const float* const* ppEars, const float* pfGains, float fLfeGain,
                              BOOLEAN bMixLfe, const float* pLfe, float* pOut, ULONG ulFrames) {
    if (bMixLfe) {
        MixEarLines<true>(ppEars, pfGains, fLfeGain, pLfe, pOut, ulFrames);
    } else {
        MixEarLines<false>(ppEars, pfGains, fLfeGain, pLfe, pOut, ulFrames);
    }
}

#pragma code_seg()
VOID CHrtfFilterBank::ProcessChunk(float** ppChannels, ULONG ulStart, ULONG ulFrames) {
    // Filtering of every main channel into its two ear lines; every output sums its taps in the
    // order 0 to 24, so the result is that of a per-frame sum.
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_LFE) {
            continue;
        }
        HRTF_CHANNEL_WORK* w = &m_pWork[c];
        memcpy(w->fInput + HRTF_INPUT_HISTORY, ppChannels[c] + ulStart, ulFrames * sizeof(float));
        FilterEars(w, ulFrames);
        memmove(w->fInput, w->fInput + ulFrames, HRTF_INPUT_HISTORY * sizeof(float));
    }

    // Mixing into channels 0 and 1.
    float fGain[HRTF_CHANNELS];
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        fGain[c] = m_sMixGain[c] * kQ10 + kMixGainBias;
    }
    const float fLfeGain = m_sMixGain[WAVE_CHANNEL_LFE] * kQ10 * HRTF_LFE_SHARE;
    // Channels 0 and 1 (their input is in the input lines by now) collect the sums of every frame
    // in one pass, channel by channel in the order 0, 1, 2, 4 to 7, then the LFE and the output
    // gain.
    const ULONG kMixed[HRTF_MIXED_CHANNELS] = {0, 1, 2, 4, 5, 6, 7};
    const float* e1[HRTF_MIXED_CHANNELS];
    const float* e2[HRTF_MIXED_CHANNELS];
    float g[HRTF_MIXED_CHANNELS];
    for (ULONG m = 0; m < HRTF_MIXED_CHANNELS; ++m) {
        const ULONG c = kMixed[m];
        g[m] = fGain[c];
        e1[m] = m_pWork[c].fEar1 + HRTF_EAR_HISTORY - m_ucEar1Delay[c];
        e2[m] = m_pWork[c].fEar2 + HRTF_EAR_HISTORY - m_ucEar2Delay[c];
    }
    MixEars(e1, g, fLfeGain, m_bMixLfeEar1 != 0, ppChannels[WAVE_CHANNEL_LFE] + ulStart,
            ppChannels[WAVE_CHANNEL_FL] + ulStart, ulFrames);
    MixEars(e2, g, fLfeGain, m_bMixLfeEar2 != 0, ppChannels[WAVE_CHANNEL_LFE] + ulStart,
            ppChannels[WAVE_CHANNEL_FR] + ulStart, ulFrames);
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_FL || c == WAVE_CHANNEL_FR || c == WAVE_CHANNEL_LFE) {
            continue;
        }
        memset(ppChannels[c] + ulStart, 0, ulFrames * sizeof(float));
    }

    // The last 40 samples of every ear line become its history.
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_LFE) {
            continue;
        }
        HRTF_CHANNEL_WORK* w = &m_pWork[c];
        memmove(w->fEar1, w->fEar1 + ulFrames, HRTF_EAR_HISTORY * sizeof(float));
        memmove(w->fEar2, w->fEar2 + ulFrames, HRTF_EAR_HISTORY * sizeof(float));
    }
}
