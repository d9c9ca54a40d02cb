// hrtf_virtualizer.cpp
//
// CHrtfVirtualizer (see hrtf_virtualizer.h): directions, distances and the choice of ear filters;
// the filtering itself is CHrtfFilterBank's.
#include "hrtf_virtualizer.h"

#include "angle_math.h"

namespace {

// Turns each channel's direction and distance into an ear filter choice and a gain, and passes
// audio blocks to a filter bank that it allocates and frees. Create must come before
// SetSampleRate: a direction set without a bank is dropped, and a new bank has all-zero taps and
// gains, so it outputs silence until SetSampleRate or SetChannelDirection loads it. The stored
// sample rate selects the filter table and also decides whether Process does anything.
const LONG kDefaultAzimuth[HRTF_CHANNELS] = {-30, 30, 0, 0, -150, 150, -100, 100};

const HRTF_EAR_ROW* EarTableForRate(ULONG ulSampleRate) {
    switch (ulSampleRate) {
        case 44100:
            return g_HrtfEarFilters44100;
        case 48000:
            return g_HrtfEarFilters48000;
        default:
            return NULL;
    }
}

// trunc(v + half or v - half by its sign) / step x step, in integers.
LONG Quantise(float v, float fHalf, LONG lStep) {
    // The integer division drops the remainder toward zero: -100 with half 1.5 and step 3 becomes
    // -101, then -33 steps, so -99.
    const LONG l = static_cast<LONG>(v >= 0.0f ? v + fHalf : v - fHalf);
    return l / lStep * lStep;
}

}  // namespace

#pragma code_seg("PAGE")
CHrtfVirtualizer::CHrtfVirtualizer() {
    PAGED_CODE();
    m_fReferenceDistance = HRTF_REFERENCE_DISTANCE;
    m_bReserved = 0;
    m_ulSampleRate = 48000;
    m_pFilterBank = NULL;
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        m_lChannelAzimuth[c] = kDefaultAzimuth[c];
    }
}

#pragma code_seg()
CHrtfVirtualizer::~CHrtfVirtualizer() {
    FreeFilterBank();
}

#pragma code_seg("PAGE")
BOOLEAN CHrtfVirtualizer::Create() {
    PAGED_CODE();
    // A repeated call keeps the existing bank with its filters and history.
    if (m_pFilterBank != NULL) {
        return TRUE;
    }
    CHrtfFilterBank* pBank = static_cast<CHrtfFilterBank*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CHrtfFilterBank), HRTF_BANK_POOLTAG));
    if (pBank == NULL) {
        return FALSE;
    }
    // Pool memory runs no constructor, so zeroing supplies the initial delays, gains and angles.
    RtlZeroMemory(pBank, sizeof(*pBank));
    HRTF_CHANNEL_WORK* pWork = static_cast<HRTF_CHANNEL_WORK*>(ExAllocatePoolWithTag(
        NonPagedPoolNx, sizeof(HRTF_CHANNEL_WORK) * HRTF_CHANNELS, HRTF_WORK_POOLTAG));
    if (pWork == NULL) {
        ExFreePoolWithTag(pBank, HRTF_BANK_POOLTAG);
        return FALSE;
    }
    RtlZeroMemory(pWork, sizeof(HRTF_CHANNEL_WORK) * HRTF_CHANNELS);
    pBank->Initialize(pWork);
    // Stored only once both blocks exist, so a failed Create leaves the member NULL and can be
    // retried.
    m_pFilterBank = pBank;
    return TRUE;
}

#pragma code_seg()
VOID CHrtfVirtualizer::FreeFilterBank() {
    if (m_pFilterBank == NULL) {
        return;
    }
    // The work block goes first because its only pointer lives inside the bank.
    if (m_pFilterBank->m_pWork != NULL) {
        ExFreePoolWithTag(m_pFilterBank->m_pWork, HRTF_WORK_POOLTAG);
    }
    ExFreePoolWithTag(m_pFilterBank, HRTF_BANK_POOLTAG);
    m_pFilterBank = NULL;
}

#pragma code_seg()
VOID CHrtfVirtualizer::SetSampleRate(ULONG ulSampleRate) {
    m_ulSampleRate = ulSampleRate;
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        // This replaces any direction set earlier, so custom directions must be set again after a
        // rate change. The distance equals the reference, which gives a gain of 1.
        SetChannelDirection(c, static_cast<float>(m_lChannelAzimuth[c]), HRTF_DEFAULT_ELEVATION,
                            m_fReferenceDistance);
    }
}

#pragma code_seg()
VOID CHrtfVirtualizer::SetChannelDirection(ULONG ulChannel, float fAzimuth, float fElevation,
                                           float fDistance) {
    if (ulChannel >= HRTF_CHANNELS) {
        return;
    }
    const float a = WrapAzimuthDegrees(fAzimuth);
    float el = fElevation;
    if (!(el >= -90.0f)) {
        el = -90.0f;  // also NaN
    }
    if (el > 90.0f) {
        el = 90.0f;
    }

    // Quantise the direction; its sign decides which ear hears the far response.
    const LONG lElevation = Quantise(el, 3.0f, 6);
    LONG lAzimuth;
    // Azimuth has no meaning straight up or down, and its steps widen from 3 to 6 to 12 degrees as
    // the elevation nears a pole.
    if (lElevation == 90 || lElevation == -90) {
        lAzimuth = 0;
    } else if (lElevation > 60 || lElevation < -60) {
        lAzimuth = Quantise(a, 6.0f, 12);
    } else if (lElevation > 30 || lElevation < -30) {
        lAzimuth = Quantise(a, 3.0f, 6);
    } else {
        lAzimuth = Quantise(a, 1.5f, 3);
    }
    // -180 becomes 180, so a source directly behind does not count as left.
    if (lAzimuth < -177) {
        lAzimuth += 360;
    }
    // Only the sign of the quantised azimuth is used: -1 degree rounds to 0 and is not left, while
    // -1.5 rounds to -3 and is.
    const BOOLEAN bLeftSource = lAzimuth < 0;

    // With the reference of 30, a distance of 60 gives 0.5. The limit of 6.31 on either side keeps
    // the bank's Q10 value within a SHORT, at most 6461.
    float fGain = (fDistance == 0.0f) ? HRTF_MAX_DISTANCE_GAIN : m_fReferenceDistance / fDistance;
    if (!(fGain <= HRTF_MAX_DISTANCE_GAIN)) {
        fGain = HRTF_MAX_DISTANCE_GAIN;  // also NaN
    }
    if (fGain < -HRTF_MAX_DISTANCE_GAIN) {
        fGain = -HRTF_MAX_DISTANCE_GAIN;
    }

    if (m_pFilterBank == NULL) {
        return;
    }
    const HRTF_EAR_ROW* pTable = EarTableForRate(m_ulSampleRate);
    // The row depends on the channel alone; a left source swaps its two records between the ears.
    // An unsupported rate passes NULL, which clears the taps.
    m_pFilterBank->LoadEarFilters(ulChannel, pTable != NULL ? &pTable[ulChannel] : NULL,
                                  bLeftSource);
    // Also needed for the LFE, whose gain here sets its share of the mix.
    m_pFilterBank->SetChannelParameters(ulChannel, a, el, fGain);
}

// Sample path: runs under the owner's spin lock at up to DISPATCH_LEVEL.
#pragma code_seg()
VOID CHrtfVirtualizer::Process(float** ppChannels, float** ppUnused, ULONG ulFrames) {
    if (m_pFilterBank == NULL || ulFrames == 0 || ppChannels == NULL ||
        EarTableForRate(m_ulSampleRate) == NULL) {
        return;
    }
    // All eight pointers are checked before any work, so a block is either processed whole or left
    // untouched.
    for (ULONG c = 0; c < HRTF_CHANNELS; ++c) {
        if (ppChannels[c] == NULL) {
            return;
        }
    }
    m_pFilterBank->Process(ppChannels, ulFrames);
}
