// surround_resampler.cpp
//
// CSurroundResampler (see surround_resampler.h).
#include "surround_resampler.h"

namespace {

// Builds two low-pass filter states for one channel, both from the same fixed design, which the
// resampling factor selects. Configure drops the old states, looks up the design and initialises
// the filters with it. Reset clears their history but keeps the taps, while Free leaves the object
// without filters until the next Configure.
const float kHalfNyquistDesign[2 * (SURROUND_RESAMPLER_ORDER + 1)] = {
    1.0f / 6.0f, 0.5f, 0.5f, 1.0f / 6.0f, 1.0f, 0.0f, 1.0f / 3.0f, 0.0f};
// The b taps sum to 0.5110 and the a taps to 0.5108, so a constant signal passes with a gain of
// about 1.
const float kThirdNyquistDesign[2 * (SURROUND_RESAMPLER_ORDER + 1)] = {
    0.0639f, 0.1916f, 0.1916f, 0.0639f, 1.0f, -0.9658f, 0.5826f, -0.1060f};

const float* DesignOfFactor(ULONG ulFactor) {
    switch (ulFactor) {
        case 1:
            return kHalfNyquistDesign;
        case 2:
            return kThirdNyquistDesign;
        default:
            return NULL;
    }
}

}  // namespace

#pragma code_seg("PAGE")
CSurroundResampler::CSurroundResampler() {
    PAGED_CODE();
    m_ulFromRate = 0;
    m_ulToRate = 0;
    m_lDirection = 0;
    m_ulFactor = 1;
    m_pDesign = NULL;
    for (ULONG i = 0; i < SURROUND_RESAMPLER_FILTERS; ++i) {
        m_pFilterMemory[i] = NULL;
        m_pFilter[i] = NULL;
    }
}

#pragma code_seg()
CSurroundResampler::~CSurroundResampler() {
    Free();
}

#pragma code_seg("PAGE")
BOOLEAN CSurroundResampler::Configure(ULONG ulFromRate, ULONG ulToRate, LONG lDirection,
                                      ULONG ulFactor) {
    PAGED_CODE();
    Free();
    m_ulFromRate = ulFromRate;
    m_ulToRate = ulToRate;
    m_lDirection = lDirection;
    m_ulFactor = ulFactor;
    m_pDesign = DesignOfFactor(ulFactor);
    // A factor without a design counts as success: 8000 Hz gives factor 5, and HasFilters then
    // returns FALSE.
    if (m_pDesign == NULL) {
        return TRUE;
    }
    int size = 0;
    if (ippsIIRGetStateSize_32f(SURROUND_RESAMPLER_ORDER, &size) != ippStsNoErr) {
        return FALSE;
    }
    for (ULONG i = 0; i < SURROUND_RESAMPLER_FILTERS; ++i) {
        m_pFilterMemory[i] = ippsMalloc_8u(size);
        // If the second filter fails, Free releases the first as well, so the object never keeps
        // just one.
        if (m_pFilterMemory[i] == NULL ||
            ippsIIRInit_32f(&m_pFilter[i], m_pDesign, SURROUND_RESAMPLER_ORDER, NULL,
                            m_pFilterMemory[i]) != ippStsNoErr) {
            Free();
            return FALSE;
        }
    }
    return TRUE;
}

#pragma code_seg()
VOID CSurroundResampler::Free() {
    for (ULONG i = 0; i < SURROUND_RESAMPLER_FILTERS; ++i) {
        // The filter state lives inside m_pFilterMemory, so its pointer is only cleared and the
        // memory block is what gets freed.
        m_pFilter[i] = NULL;
        ippsFree(m_pFilterMemory[i]);
        m_pFilterMemory[i] = NULL;
    }
}

#pragma code_seg()
VOID CSurroundResampler::Reset() {
    for (ULONG i = 0; i < SURROUND_RESAMPLER_FILTERS; ++i) {
        if (m_pFilter[i] != NULL) {
            ippsIIRSetDlyLine_32f(m_pFilter[i], NULL);
        }
    }
}
