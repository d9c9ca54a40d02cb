// surround_engine.cpp
//
// CSurroundEngine (see surround_engine.h).
#include "surround_engine.h"

#pragma code_seg("PAGE")
// Keeps the surround engine's set-up as one group of members that Configure rewrites together:
// rate, factor, block sizes, buffers and resamplers. Create comes first, since it builds the
// convolver and then calls Configure with default values; later Configure calls replace the set-up
// for a new device rate. Reset clears the audio history but keeps the set-up. FreeBuffers serves
// the destructor, the start of a reconfiguration and the failure paths in Configure.
CSurroundEngine::CSurroundEngine() {
    PAGED_CODE();
    m_ulDeviceRate = SURROUND_INTERNAL_RATE;
    m_ulInternalRate = SURROUND_INTERNAL_RATE;
    m_ulInternalBlock = SURROUND_INTERNAL_BLOCK;
    m_ulDeviceBlock = SURROUND_INTERNAL_BLOCK;
    m_lDirection = 0;
    m_ulFactor = 1;
    m_ulInputs = 0;
    m_ulOutputs = 0;
    m_ulOutputBlock = 0;
    m_bBuffers = FALSE;
    // FreeBuffers hands these pointers to ippsFree on the first Configure and in the destructor,
    // so they must not start out undefined.
    for (ULONG c = 0; c < SURROUND_MAX_CHANNELS; ++c) {
        m_pInput[c] = NULL;
        m_pOutput[c] = NULL;
        for (ULONG w = 0; w < SURROUND_WORK_BUFFERS; ++w) {
            m_pWork[c][w] = NULL;
        }
    }
}

#pragma code_seg()
CSurroundEngine::~CSurroundEngine() {
    FreeBuffers();
}

#pragma code_seg("PAGE")
BOOLEAN CSurroundEngine::Create() {
    PAGED_CODE();
    if (!m_Convolver.Create()) {
        return FALSE;
    }
    return Configure(SURROUND_INTERNAL_RATE, 6, 2, SURROUND_INTERNAL_BLOCK);
}

#pragma code_seg()
VOID CSurroundEngine::FreeBuffers() {
    // Covers all eight channels, not m_ulInputs: Configure has already stored the new counts, and
    // going from 8 inputs to 2 must still release channels 2 to 7.
    for (ULONG c = 0; c < SURROUND_MAX_CHANNELS; ++c) {
        ippsFree(m_pInput[c]);
        m_pInput[c] = NULL;
        ippsFree(m_pOutput[c]);
        m_pOutput[c] = NULL;
        for (ULONG w = 0; w < SURROUND_WORK_BUFFERS; ++w) {
            ippsFree(m_pWork[c][w]);
            m_pWork[c][w] = NULL;
        }
        m_Resampler[c].Free();
    }
    m_bBuffers = FALSE;
}

#pragma code_seg("PAGE")
BOOLEAN CSurroundEngine::Configure(ULONG ulRate, ULONG ulInputs, ULONG ulOutputs,
                                   ULONG ulOutputBlock) {
    PAGED_CODE();
    // The rate comes from a stream format: a rate of 0 would divide by zero below, and a huge one
    // would ask for a huge device block.
    if (ulRate < SURROUND_MIN_DEVICE_RATE || ulRate > SURROUND_MAX_DEVICE_RATE || ulInputs == 0 ||
        ulInputs > SURROUND_MAX_CHANNELS || ulOutputs == 0 || ulOutputs > SURROUND_MAX_CHANNELS) {
        return FALSE;
    }
    // A failed allocation further down leaves these new values in place, but no buffers.
    m_ulDeviceRate = ulRate;
    m_ulInputs = ulInputs;
    m_ulOutputs = ulOutputs;
    m_ulOutputBlock = ulOutputBlock;
    m_ulInternalRate = SURROUND_INTERNAL_RATE;
    m_ulInternalBlock = SURROUND_INTERNAL_BLOCK;
    if (ulRate > SURROUND_INTERNAL_RATE) {
        m_lDirection = 1;
        // Whole-number division drops the remainder: 48000 gives factor 1 and a block of 512,
        // 96000 gives 2 and 1024, 768000 gives 17 and 8704.
        m_ulFactor = ulRate / SURROUND_INTERNAL_RATE;
        m_ulDeviceBlock = SURROUND_INTERNAL_BLOCK * m_ulFactor;
    } else if (ulRate < SURROUND_INTERNAL_RATE) {
        m_lDirection = -1;
        // Both divisions round down: 8000 gives 44100 / 8000 = 5, then 512 / 5 = 102 frames.
        m_ulFactor = SURROUND_INTERNAL_RATE / ulRate;
        m_ulDeviceBlock = SURROUND_INTERNAL_BLOCK / m_ulFactor;
    } else {
        m_lDirection = 0;
        m_ulFactor = 1;
        m_ulDeviceBlock = SURROUND_INTERNAL_BLOCK;
    }

    FreeBuffers();
    const int deviceBlock = static_cast<int>(m_ulDeviceBlock);
    for (ULONG c = 0; c < ulInputs; ++c) {
        m_pInput[c] = ippsMalloc_32f(deviceBlock);
        if (m_pInput[c] == NULL) {
            FreeBuffers();
            return FALSE;
        }
        ippsZero_32f(m_pInput[c], deviceBlock);
    }
    for (ULONG c = 0; c < ulOutputs; ++c) {
        m_pOutput[c] = ippsMalloc_32f(deviceBlock);
        if (m_pOutput[c] == NULL) {
            FreeBuffers();
            return FALSE;
        }
        ippsZero_32f(m_pOutput[c], deviceBlock);
    }
    for (ULONG c = 0; c < ulInputs; ++c) {
        // At 44100 Hz the direction is 0 and the resamplers stay as FreeBuffers left them, without
        // filters.
        if (m_lDirection != 0 &&
            !m_Resampler[c].Configure(ulRate, SURROUND_INTERNAL_RATE, m_lDirection, m_ulFactor)) {
            FreeBuffers();
            return FALSE;
        }
        for (ULONG w = 0; w < SURROUND_WORK_BUFFERS; ++w) {
            m_pWork[c][w] = ippsMalloc_32f(SURROUND_INTERNAL_BLOCK);
            if (m_pWork[c][w] == NULL) {
                FreeBuffers();
                return FALSE;
            }
            ippsZero_32f(m_pWork[c][w], SURROUND_INTERNAL_BLOCK);
        }
    }
    // Set only at this point, so HasBuffers returns TRUE only after every allocation has
    // succeeded.
    m_bBuffers = TRUE;
    m_Convolver.ResetState();
    return TRUE;
}

#pragma code_seg()
VOID CSurroundEngine::Process(float** ppChannels, ULONG ulFrames) {
    // No renderer: the engine holds the configuration only (see the header).
    UNREFERENCED_PARAMETER(ppChannels);
    UNREFERENCED_PARAMETER(ulFrames);
}

#pragma code_seg()
VOID CSurroundEngine::Reset() {
    for (ULONG c = 0; c < SURROUND_MAX_CHANNELS; ++c) {
        // Channels beyond the configured counts have no buffer, nor has any channel after a failed
        // allocation. m_ulDeviceBlock matches the allocated length because Configure sets it
        // before allocating.
        if (m_pInput[c] != NULL) {
            ippsZero_32f(m_pInput[c], static_cast<int>(m_ulDeviceBlock));
        }
        if (m_pOutput[c] != NULL) {
            ippsZero_32f(m_pOutput[c], static_cast<int>(m_ulDeviceBlock));
        }
        for (ULONG w = 0; w < SURROUND_WORK_BUFFERS; ++w) {
            if (m_pWork[c][w] != NULL) {
                ippsZero_32f(m_pWork[c][w], SURROUND_INTERNAL_BLOCK);
            }
        }
        m_Resampler[c].Reset();
    }
    m_Convolver.ResetState();
}
