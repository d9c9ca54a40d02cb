// surround_chain.cpp
//
// CSurroundChain (see surround_chain.h).
#include "surround_chain.h"

#include "remix_channels.h"

#pragma code_seg("PAGE")
// Supplies the surround-specific answers for the block processing in CEffectChain: whether the
// unit has its object, whether the switch is on and which sample set a block uses. ProcessPaths
// works on both sets without looking at the switch. Until Attach supplies an enable source, the
// switch reads as off.
CSurroundChain::CSurroundChain() {
    PAGED_CODE();
    m_pVirtualSurround = NULL;
    m_pEnableSource = NULL;
}

#pragma code_seg()
VOID CSurroundChain::Attach(CVirtualSurround* pVirtualSurround,
                            ISurroundEnableSource* pEnableSource) {
    m_pVirtualSurround = pVirtualSurround;
    m_pEnableSource = pEnableSource;
}

#pragma code_seg()
VOID CSurroundChain::OnSwitchChangeTaken() {
    if (m_pEnableSource != NULL) {
        m_pEnableSource->TakePendingEnable();
    }
}

#pragma code_seg()
BOOLEAN CSurroundChain::IsSwitchOn() const {
    return m_pEnableSource != NULL && m_pEnableSource->GetProcessingEnable();
}

#pragma code_seg()
VOID CSurroundChain::ProcessPaths(ULONG ulChannels, ULONG ulFrames) {
    RemixChannels(m_pSetA, ulChannels, ulFrames);
    if (m_pLimiterB != NULL) {
        m_pLimiterB->Process(m_pSetA, ulFrames);
    }
    if (m_pLimiterA != NULL) {
        m_pLimiterA->Process(m_pSetB, ulFrames);
    }
}

#pragma code_seg()
BOOLEAN CSurroundChain::UsesSetB(ULONG ulChannels, BOOLEAN bChangeTaken) const {
    const BOOLEAN on = IsSwitchOn();
    // With 6 channels, switching off gives on = FALSE and bChangeTaken = TRUE, so that block still
    // uses set B; with 2 channels it uses set A at once.
    if (ulChannels >= 6 && ulChannels <= 8) {
        return on || bChangeTaken;
    }
    return on;
}
