// hrtf_filter_bank.cpp
//
// CHrtfFilterBank (see hrtf_filter_bank.h).
#include "hrtf_filter_bank.h"

#include <string.h>

namespace {

const float kQ15 = 1.0f / 32768.0f;
const float kQ10 = 1.0f / 1024.0f;
const float kMixGainBias = 1e-10f;

UCHAR BoundedDelay(SHORT sDelay) {
    if (sDelay < 0)
        return 0;
    return static_cast<UCHAR>(sDelay > HRTF_MAX_DELAY ? HRTF_MAX_DELAY : sDelay);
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

#pragma code_seg()
VOID CHrtfFilterBank::ProcessChunk(float** ppChannels, ULONG ulStart, ULONG ulFrames) {
    // 1. Filtering of every main channel into its two ear lines.
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_LFE)
            continue;
        HRTF_CHANNEL_WORK* w = &m_pWork[c];
        memcpy(w->fInput + HRTF_INPUT_HISTORY, ppChannels[c] + ulStart, ulFrames * sizeof(float));
        for (ULONG j = 0; j < ulFrames; ++j) {
            const float* x = w->fInput + HRTF_INPUT_HISTORY + j;  // x[-k] is k samples back
            float fEar1 = 0.0f;
            float fEar2 = 0.0f;
            for (ULONG k = 0; k < HRTF_TAPS; ++k) {
                fEar1 += w->fEar1Taps[k] * x[-static_cast<LONG>(k)];
                fEar2 += w->fEar2Taps[k] * x[-static_cast<LONG>(k)];
            }
            w->fEar1[HRTF_EAR_HISTORY + j] = fEar1;
            w->fEar2[HRTF_EAR_HISTORY + j] = fEar2;
        }
        memmove(w->fInput, w->fInput + ulFrames, HRTF_INPUT_HISTORY * sizeof(float));
    }

    // 2. Mixing into channels 0 and 1.
    float fGain[HRTF_CHANNELS];
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        fGain[c] = m_sMixGain[c] * kQ10 + kMixGainBias;
    }
    const float fLfeGain = m_sMixGain[WAVE_CHANNEL_LFE] * kQ10 * HRTF_LFE_SHARE;
    const float* pLfe = ppChannels[WAVE_CHANNEL_LFE] + ulStart;
    float* pLeft = ppChannels[WAVE_CHANNEL_FL] + ulStart;
    float* pRight = ppChannels[WAVE_CHANNEL_FR] + ulStart;
    for (ULONG j = 0; j < ulFrames; ++j) {
        float fLeft = 0.0f;
        float fRight = 0.0f;
        for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
            if (c == WAVE_CHANNEL_LFE)
                continue;
            const HRTF_CHANNEL_WORK* w = &m_pWork[c];
            fLeft += fGain[c] * w->fEar1[HRTF_EAR_HISTORY + j - m_ucEar1Delay[c]];
            fRight += fGain[c] * w->fEar2[HRTF_EAR_HISTORY + j - m_ucEar2Delay[c]];
        }
        const float v = fLfeGain * pLfe[j];
        pLeft[j] = (fLeft + (m_bMixLfeEar1 ? v : 0.0f)) * HRTF_OUTPUT_GAIN;
        pRight[j] = (fRight + (m_bMixLfeEar2 ? v : 0.0f)) * HRTF_OUTPUT_GAIN;
    }
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_FL || c == WAVE_CHANNEL_FR || c == WAVE_CHANNEL_LFE)
            continue;
        memset(ppChannels[c] + ulStart, 0, ulFrames * sizeof(float));
    }

    // 3. The last 40 samples of every ear line become its history.
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (c == WAVE_CHANNEL_LFE)
            continue;
        HRTF_CHANNEL_WORK* w = &m_pWork[c];
        memmove(w->fEar1, w->fEar1 + ulFrames, HRTF_EAR_HISTORY * sizeof(float));
        memmove(w->fEar2, w->fEar2 + ulFrames, HRTF_EAR_HISTORY * sizeof(float));
    }
}
