// virtual_surround.cpp
//
// CVirtualSurround (see virtual_surround.h).
#include "virtual_surround.h"

#include "surround_defs.h"

namespace {

// Stores the surround parameters and pushes those in effect into the convolver of an engine made
// by the constructor. Each setter stores its value first and touches the engine only if there is
// one, so the getters report the request either way. Type, position and variant go through
// SelectProfileResponse, which drops them unless their profile is selected, and MapPosition turns
// the position into a response code. Values stored for an unselected profile reach the convolver
// only with a later setter call of that profile, as SelectProfile does not replay them.
const LONG kWidthLevels[] = {5, 10, 15, 20, 30};

}  // namespace

#pragma code_seg("PAGE")
CVirtualSurround::CVirtualSurround() {
    PAGED_CODE();
    m_pEngine = NULL;
    m_lProfile = 0;
    m_lEnable = 0;
    m_lTailEnable = 1;
    m_lType1 = 1;
    m_lType0 = 1;
    m_lPosition1 = 40;
    m_lPosition0 = 40;
    m_lWidth = 20;
    m_lVariant1 = 0;
    m_lVariant0 = 0;
    m_lChannels = 8;

    // Non-paged memory, because setters reach the engine at up to DISPATCH_LEVEL.
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CSurroundEngine), SURROUND_POOLTAG);
    if (memory == NULL) {
        return;
    }
    CSurroundEngine* engine = new (memory) CSurroundEngine();
    if (!engine->Create()) {
        engine->~CSurroundEngine();
        ExFreePoolWithTag(memory, SURROUND_POOLTAG);
        return;
    }
    // Set only after Create has succeeded, so a non-NULL pointer means a usable engine.
    m_pEngine = engine;
}

#pragma code_seg()
CVirtualSurround::~CVirtualSurround() {
    if (m_pEngine != NULL) {
        // Placement new built the engine in pool memory, so destruction and freeing are separate
        // steps.
        m_pEngine->~CSurroundEngine();
        ExFreePoolWithTag(m_pEngine, SURROUND_POOLTAG);
        m_pEngine = NULL;
    }
}

#pragma code_seg()
LONG CVirtualSurround::MapPosition(LONG lVariant, LONG lPosition) {
    static const LONG kVariant0Codes[] = {24, 29, 34, 39};
    static const LONG kVariant1Codes[] = {25, 30, 35, 40};
    if (lPosition == SURROUND_CODE_CENTRE) {
        return SURROUND_CODE_CENTRE;
    }
    LONG index = -1;
    if (lPosition >= 0 && lPosition <= 3) {
        index = lPosition;
    } else {
        // Position 30 is found at index 1 and gives 29 for variant 0; 24 is not in this list and
        // gets no code.
        for (LONG i = 0; i < 4; ++i) {
            if (kVariant1Codes[i] == lPosition) {
                index = i;
            }
        }
    }
    if (index < 0) {
        return SURROUND_NO_CODE;
    }
    return lVariant != 0 ? kVariant1Codes[index] : kVariant0Codes[index];
}

#pragma code_seg()
VOID CVirtualSurround::SelectProfileResponse(LONG lProfile) {
    // The setters pass 0 or 1, so they get through only while m_lProfile is exactly that value.
    if (m_pEngine == NULL || m_lProfile != lProfile) {
        return;
    }
    const LONG type = lProfile == 0 ? m_lType0 : m_lType1;
    const LONG variant = lProfile == 0 ? m_lVariant0 : m_lVariant1;
    const LONG position = lProfile == 0 ? m_lPosition0 : m_lPosition1;
    m_pEngine->GetConvolver().SelectResponse(type, MapPosition(variant, position));
}

#pragma code_seg()
VOID CVirtualSurround::SelectProfile(LONG lValue) {
    m_lProfile = lValue;
    if (m_pEngine != NULL) {
        m_pEngine->GetConvolver().SetWidth(lValue != 0 ? m_lWidth : 0);
    }
}

#pragma code_seg()
VOID CVirtualSurround::SetTailEnable(LONG lValue) {
    m_lTailEnable = lValue;
    if (m_pEngine != NULL) {
        m_pEngine->GetConvolver().SetTailEnable(static_cast<ULONG>(lValue));
    }
}

#pragma code_seg("PAGE")
LONG CVirtualSurround::SetFormat(const WAVEFORMATEX* pFormat) {
    PAGED_CODE();
    if (m_pEngine == NULL || pFormat == NULL) {
        return -1;
    }
    if (!m_pEngine->Configure(pFormat->nSamplesPerSec, SURROUND_MAX_CHANNELS, pFormat->nChannels,
                              SURROUND_ENGINE_OUTPUT_BLOCK)) {
        return -1;
    }
    // Stored only after Configure has accepted the format, so a refusal keeps the old count.
    m_lChannels = pFormat->nChannels;
    return 1;
}

#pragma code_seg()
VOID CVirtualSurround::SetType0(LONG lValue) {
    m_lType0 = lValue;
    SelectProfileResponse(0);
}

#pragma code_seg()
VOID CVirtualSurround::SetPosition0(LONG lValue) {
    m_lPosition0 = lValue;
    SelectProfileResponse(0);
}

#pragma code_seg()
VOID CVirtualSurround::SetVariant0(LONG lValue) {
    m_lVariant0 = lValue;
    SelectProfileResponse(0);
}

#pragma code_seg()
VOID CVirtualSurround::SetType1(LONG lValue) {
    m_lType1 = lValue;
    SelectProfileResponse(1);
}

#pragma code_seg()
VOID CVirtualSurround::SetPosition1(LONG lValue) {
    m_lPosition1 = lValue;
    SelectProfileResponse(1);
}

#pragma code_seg()
VOID CVirtualSurround::SetVariant1(LONG lValue) {
    m_lVariant1 = lValue;
    SelectProfileResponse(1);
}

#pragma code_seg()
VOID CVirtualSurround::SetWidth(LONG lValue) {
    // Step 3 becomes level 20, while 7 is outside the table and stays 7.
    m_lWidth = (lValue >= 0 && lValue <= 4) ? kWidthLevels[lValue] : lValue;
    if (m_pEngine != NULL) {
        m_pEngine->GetConvolver().SetWidth(m_lProfile != 0 ? m_lWidth : 0);
    }
}
