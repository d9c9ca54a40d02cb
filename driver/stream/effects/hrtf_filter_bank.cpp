// hrtf_filter_bank.cpp
//
// CHrtfFilterBank (see hrtf_filter_bank.h).
#include "hrtf_filter_bank.h"

#include <string.h>

namespace {

const float kQ15 = 1.0f / 32768.0f;
const float kQ10 = 1.0f / 1024.0f;
const float kMixGainBias = 1e-10f;
// Taps added per pass over a chunk's ear lines; a divisor of the 25 taps.
const SIZE_T kTapsPerPass = 5;
static_assert(HRTF_TAPS % 5 == 0, "the passes must cover every tap");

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

// ear1[j] = sum over k of taps1[k] x x[j - k] (and ear 2), x[-k] from the input line's history.
// The frames are the inner loop (vectorised) and the taps go kTapsPerPass at a time, so that the
// ear lines are read and written once per pass; the sums still add taps 0 to 24 in order.
#pragma code_seg()
VOID CHrtfFilterBank::FilterEars(HRTF_CHANNEL_WORK* w, ULONG ulFrames) {
    const float* __restrict x = w->fInput + HRTF_INPUT_HISTORY;
    float* __restrict ear1 = w->fEar1 + HRTF_EAR_HISTORY;
    float* __restrict ear2 = w->fEar2 + HRTF_EAR_HISTORY;
    const float* __restrict a = w->fEar1Taps;
    const float* __restrict b = w->fEar2Taps;
    const SIZE_T n = ulFrames;
    for (SIZE_T k = 0; k < HRTF_TAPS; k += kTapsPerPass) {
        const float a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3], a4 = a[k + 4];
        const float b0 = b[k], b1 = b[k + 1], b2 = b[k + 2], b3 = b[k + 3], b4 = b[k + 4];
        const float* x0 = x - k;  // x0[j] = x[j - k]
        const float* x1 = x0 - 1;
        const float* x2 = x0 - 2;
        const float* x3 = x0 - 3;
        const float* x4 = x0 - 4;
        if (k == 0) {
            // The sums start from 0, as a per-frame sum does.
            for (SIZE_T j = 0; j < n; ++j) {
                const float v0 = x0[j], v1 = x1[j], v2 = x2[j], v3 = x3[j], v4 = x4[j];
                ear1[j] = 0.0f + a0 * v0 + a1 * v1 + a2 * v2 + a3 * v3 + a4 * v4;
                ear2[j] = 0.0f + b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
            }
            continue;
        }
        for (SIZE_T j = 0; j < n; ++j) {
            const float v0 = x0[j], v1 = x1[j], v2 = x2[j], v3 = x3[j], v4 = x4[j];
            ear1[j] = ear1[j] + a0 * v0 + a1 * v1 + a2 * v2 + a3 * v3 + a4 * v4;
            ear2[j] = ear2[j] + b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
        }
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
    // Filtering of every main channel into its two ear lines. The taps are the outer loop and the
    // frames the inner one, so that each tap is one vector multiply-add over the chunk; every
    // output still sums its taps in the order 0 to 24, so the result is that of a per-frame sum.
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
