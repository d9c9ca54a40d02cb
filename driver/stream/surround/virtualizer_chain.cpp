// virtualizer_chain.cpp
//
// CVirtualizerChain (see virtualizer_chain.h).
#include "virtualizer_chain.h"

#include <ipps.h>

#include "hrtf_tables.h"
#include "remix_channels.h"

#pragma code_seg("PAGE")
// Renders a block along two paths, a plain fold-down in set A and a headphone rendering in set B,
// and tells the base class which one is to be heard. Init makes the panner and the HRTF
// virtualiser and only then marks them ready. SetStreamFormat sets the rate, and HasEarFilters,
// which depends on that rate, gates the rendering of set B, the switch and its fade alike. The
// mode is a single word, exchanged by ApplyMode and read without a lock by IsSwitchOn.
CVirtualizerChain::CVirtualizerChain() {
    PAGED_CODE();
    m_pPanner = NULL;
    m_pHrtf = NULL;
    m_lMode = 0;
    m_bObjectsReady = FALSE;
}

#pragma code_seg()
// Init may have stopped halfway, so each object is tested on its own. Both were built by placement
// new and need an explicit destructor call before their memory is freed.
CVirtualizerChain::~CVirtualizerChain() {
    if (m_pPanner != NULL) {
        m_pPanner->~CSpeakerPanner();
        ExFreePoolWithTag(m_pPanner, GetPoolTag());
    }
    if (m_pHrtf != NULL) {
        m_pHrtf->FreeFilterBank();
        m_pHrtf->~CHrtfVirtualizer();
        ExFreePoolWithTag(m_pHrtf, GetPoolTag());
    }
}

#pragma code_seg("PAGE")
NTSTATUS CVirtualizerChain::Init(ULONG ulPoolTag, const EFFECT_CHAIN_BINDING* pBinding) {
    PAGED_CODE();
    const NTSTATUS status = CEffectChain::Init(ulPoolTag, pBinding);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An object left by an earlier call is kept, so Init can be repeated after a failure; whatever
    // a failed call made stays until the destructor.
    if (m_pPanner == NULL) {
        PVOID memory = AllocateObject(sizeof(CSpeakerPanner));
        if (memory == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_pPanner = new (memory) CSpeakerPanner();
    }
    if (m_pHrtf == NULL) {
        PVOID memory = AllocateObject(sizeof(CHrtfVirtualizer));
        if (memory == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_pHrtf = new (memory) CHrtfVirtualizer();
    }
    if (!m_pPanner->AllocateBuffers() || !m_pHrtf->Create()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_bObjectsReady = TRUE;
    return STATUS_SUCCESS;
}

#pragma code_seg()
NTSTATUS CVirtualizerChain::SetStreamFormat(const WAVEFORMATEXTENSIBLE* pFormat) {
    if (pFormat == NULL || m_pHrtf == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CEffectChain::SetStreamFormat(pFormat);
    // The virtualiser needs the same rate as the base, because HasEarFilters decides by
    // GetSampleRate.
    m_pHrtf->SetSampleRate(pFormat->Format.nSamplesPerSec);
    m_pHrtf->Flush();
    return STATUS_SUCCESS;
}

#pragma code_seg()
VOID CVirtualizerChain::ApplyMode(LONG lMode) {
    // The exchange returns the old value: going from 1 to 2 raises a change, applying 2 again does
    // not.
    if (InterlockedExchange(&m_lMode, lMode) != lMode) {
        RaiseSwitchChange();
    }
}

#pragma code_seg()
BOOLEAN CVirtualizerChain::HasProcessingObjects() const {
    // A panner or HRTF virtualiser whose buffers could not be made counts as missing.
    return m_bObjectsReady;
}

#pragma code_seg()
BOOLEAN CVirtualizerChain::HasEarFilters() const {
    return HrtfEarFilterTable(GetSampleRate()) != NULL ? TRUE : FALSE;
}

#pragma code_seg()
BOOLEAN CVirtualizerChain::IsSwitchOn() const {
    // Written by the control side with an interlocked exchange; read once here.
    return ReadNoFence(&m_lMode) != 0 && HasEarFilters() ? TRUE : FALSE;
}

#pragma code_seg()
VOID CVirtualizerChain::ProcessPaths(ULONG ulChannels, ULONG ulFrames) {
    RemixChannels(m_pSetA, ulChannels, ulFrames);
    // The limiters are optional, but the panner and virtualiser below are used unchecked, so Init
    // must have succeeded.
    if (m_pLimiterB != NULL) {
        m_pLimiterB->Process(m_pSetA, ulFrames);
    }
    if (!HasEarFilters()) {
        return;  // set B is never the output at this rate
    }
    // The panner works in place, and the virtualiser then takes its result from the same set.
    m_pPanner->Process(m_pSetB, m_pSetB, ulFrames);
    m_pHrtf->Process(m_pSetB, NULL, ulFrames);
    // The gain comes before the limiter so that the limiter sees the raised peaks: a sample of 0.7
    // becomes about 1.11.
    for (ULONG c = 0; c < ulChannels; ++c) {
        ippsMulC_32f_I(VIRTUALIZER_PATH_GAIN, m_pSetB[c], static_cast<int>(ulFrames));
    }
    if (m_pLimiterA != NULL) {
        m_pLimiterA->Process(m_pSetB, ulFrames);
    }
}

#pragma code_seg()
BOOLEAN CVirtualizerChain::UsesSetB(ULONG ulChannels, BOOLEAN bChangeTaken) const {
    UNREFERENCED_PARAMETER(ulChannels);
    UNREFERENCED_PARAMETER(bChangeTaken);
    return IsSwitchOn();
}
