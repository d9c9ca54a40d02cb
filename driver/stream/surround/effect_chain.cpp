// effect_chain.cpp
//
// CEffectChain (see effect_chain.h): the channel sets, the limiters, the switch and its fade.
#include "effect_chain.h"

#include <ksmedia.h>

#pragma code_seg()
// Runs planar float blocks through two paths, A and B, and returns one of them, with a short fade
// when the switch changes. Process consumes the change flag, takes the lock and cuts the block
// into chunks. ProcessChunk copies each chunk into both sets, lets ProcessPaths work on them,
// fades the chosen set and copies it back over the input. Init has to provide the sets first;
// without them Process leaves the data alone. SetStreamFormat supplies the sample rate that sets
// the fade length.
BOOLEAN IsPcmStreamFormat(const WAVEFORMATEXTENSIBLE* pFormat) {
    if (pFormat->Format.wFormatTag == WAVE_FORMAT_PCM) {
        return TRUE;
    }
    return pFormat->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           pFormat->SubFormat.Data1 == WAVE_FORMAT_PCM;
}

#pragma code_seg()
// Copies the whole extensible structure even for a plain format tag, so the caller must pass one
// of full size. Channel count and rate carry over, and a format that is already float is left
// exactly as copied.
VOID MakeFloatStreamFormat(const WAVEFORMATEXTENSIBLE* pFormat,
                           WAVEFORMATEXTENSIBLE* pFloatFormat) {
    *pFloatFormat = *pFormat;
    const WORD tag = pFormat->Format.wFormatTag;
    const BOOLEAN extensible = tag == WAVE_FORMAT_EXTENSIBLE;
    if ((extensible && pFormat->SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT) ||
        tag == WAVE_FORMAT_IEEE_FLOAT) {
        return;
    }
    WAVEFORMATEX& f = pFloatFormat->Format;
    // The block size comes first because the byte rate is computed from it: 6 channels at 48000 Hz
    // give 24 bytes per frame and 1152000 bytes per second.
    f.nBlockAlign = static_cast<WORD>(f.nChannels * 4);
    f.wBitsPerSample = 32;
    f.nAvgBytesPerSec = static_cast<DWORD>(f.nBlockAlign) * f.nSamplesPerSec;
    // An extensible format keeps its tag and names the sample type in SubFormat; a plain one can
    // only change the tag.
    if (extensible) {
        pFloatFormat->Samples.wValidBitsPerSample = 32;
        pFloatFormat->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    } else {
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    }
}

#pragma code_seg("PAGE")
CEffectChain::CEffectChain() {
    PAGED_CODE();
    for (ULONG c = 0; c < EFFECT_CHAIN_SETS_CHANNELS; ++c) {
        m_pSetA[c] = NULL;
        m_pSetB[c] = NULL;
    }
    m_pLimiterA = NULL;
    m_pLimiterB = NULL;
    m_ulPoolTag = 0;
    KeInitializeSpinLock(&m_OwnLock);
    m_lOwnChanged = 0;
    // The chain starts with its own lock and flag, so both pointers are usable before Init lends
    // it others.
    m_pLock = &m_OwnLock;
    m_pChanged = &m_lOwnChanged;
    m_ulSwitchState = 0;
    m_ulSampleRate = 0;
}

#pragma code_seg()
// Takes no lock, so no Process call may still be running. The limiters were built by placement new
// in pool memory, so their destructor is called by hand before the memory is freed. Members may be
// NULL after a partly failed Init.
CEffectChain::~CEffectChain() {
    for (ULONG c = 0; c < EFFECT_CHAIN_SETS_CHANNELS; ++c) {
        if (m_pSetA[c] != NULL) {
            ExFreePoolWithTag(m_pSetA[c], m_ulPoolTag);
        }
        if (m_pSetB[c] != NULL) {
            ExFreePoolWithTag(m_pSetB[c], m_ulPoolTag);
        }
    }
    CPeakLimiter* limiters[] = {m_pLimiterA, m_pLimiterB};
    for (CPeakLimiter* l : limiters) {
        if (l != NULL) {
            l->FreeBuffers();
            l->~CPeakLimiter();
            ExFreePoolWithTag(l, m_ulPoolTag);
        }
    }
}

#pragma code_seg()
// Uses m_ulPoolTag, so Init must have set the tag before the first call. The memory is non-paged
// because Process touches it under a spin lock.
PVOID CEffectChain::AllocateObject(SIZE_T size) {
    PVOID p = ExAllocatePoolWithTag(NonPagedPoolNx, size, m_ulPoolTag);
    if (p != NULL) {
        RtlZeroMemory(p, size);
    }
    return p;
}

#pragma code_seg("PAGE")
// Returns either a limiter with buffers, mode, gain and ceiling set, or NULL with everything it
// had taken released again.
CPeakLimiter* CEffectChain::MakeLimiter(ULONG ulPoolTag, float fGain) {
    PAGED_CODE();
    PVOID memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(CPeakLimiter), ulPoolTag);
    if (memory == NULL) {
        return NULL;
    }
    RtlZeroMemory(memory, sizeof(CPeakLimiter));
    CPeakLimiter* limiter = new (memory) CPeakLimiter();
    if (!limiter->AllocateBuffers()) {
        limiter->FreeBuffers();
        limiter->~CPeakLimiter();
        ExFreePoolWithTag(memory, ulPoolTag);
        return NULL;
    }
    limiter->SetMode(0);
    limiter->SetGain(fGain);
    limiter->SetCeiling(EFFECT_CHAIN_LIMITER_CEILING);
    return limiter;
}

#pragma code_seg("PAGE")
// Can be called again: only the missing pieces are allocated. What a failed call did obtain stays
// in the members for a later call or for the destructor.
NTSTATUS CEffectChain::Init(ULONG ulPoolTag, const EFFECT_CHAIN_BINDING* pBinding) {
    PAGED_CODE();
    // The first non-zero tag is kept for good, because the destructor frees every allocation under
    // this one tag.
    if (m_ulPoolTag == 0) {
        m_ulPoolTag = ulPoolTag;
    }
    // The lock and the flag are optional, independently of each other. They are borrowed, must
    // outlive the chain and are not freed by it. They are swapped in without locking, so this must
    // happen before Process can run.
    if (pBinding != NULL && pBinding->Lock != NULL) {
        m_pLock = pBinding->Lock;
    }
    if (pBinding != NULL && pBinding->ChangedFlag != NULL) {
        m_pChanged = pBinding->ChangedFlag;
    }
    m_ulSwitchState = EFFECT_SWITCH_STEADY;
    const SIZE_T bytes = EFFECT_CHAIN_SET_FRAMES * sizeof(float);
    for (ULONG c = 0; c < EFFECT_CHAIN_SETS_CHANNELS; ++c) {
        if (m_pSetA[c] == NULL) {
            m_pSetA[c] = static_cast<float*>(AllocateObject(bytes));
        }
        if (m_pSetB[c] == NULL) {
            m_pSetB[c] = static_cast<float*>(AllocateObject(bytes));
        }
        if (m_pSetA[c] == NULL || m_pSetB[c] == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (m_pLimiterA == NULL) {
        m_pLimiterA = MakeLimiter(m_ulPoolTag, EFFECT_CHAIN_LIMITER_A_GAIN);
    }
    if (m_pLimiterB == NULL) {
        m_pLimiterB = MakeLimiter(m_ulPoolTag, EFFECT_CHAIN_LIMITER_B_GAIN);
    }
    return m_pLimiterA != NULL && m_pLimiterB != NULL ? STATUS_SUCCESS
                                                      : STATUS_INSUFFICIENT_RESOURCES;
}

#pragma code_seg()
// Takes no lock, although Process reads the sample rate under it, so the caller has to keep the
// two apart. Limiters that Init creates later do not get this format, so Init comes first.
NTSTATUS CEffectChain::SetStreamFormat(const WAVEFORMATEXTENSIBLE* pFormat) {
    if (pFormat == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    m_ulSampleRate = pFormat->Format.nSamplesPerSec;
    WAVEFORMATEXTENSIBLE floatFormat;
    MakeFloatStreamFormat(pFormat, &floatFormat);
    CPeakLimiter* limiters[] = {m_pLimiterA, m_pLimiterB};
    for (CPeakLimiter* l : limiters) {
        if (l != NULL) {
            l->SetFormat(&floatFormat);
        }
    }
    return STATUS_SUCCESS;
}

#pragma code_seg()
// Reaches whichever limiters exist, so it may be called before Init; the switch state is not
// touched.
VOID CEffectChain::ResetStream() {
    if (m_pLimiterA != NULL) {
        m_pLimiterA->Flush();
    }
    if (m_pLimiterB != NULL) {
        m_pLimiterB->Flush();
    }
}

#pragma code_seg()
VOID CEffectChain::ResetState() {
    if (m_pLimiterA != NULL) {
        m_pLimiterA->Reset();
    }
    if (m_pLimiterB != NULL) {
        m_pLimiterB->Reset();
    }
}

#pragma code_seg()
VOID CEffectChain::RaiseSwitchChange() {
    // Several changes raised before the next block merge into one, since the flag only goes from 0
    // to 1. No lock is needed.
    InterlockedCompareExchange(m_pChanged, 1, 0);
}

#pragma code_seg()
VOID CEffectChain::AcquireLock(EFFECT_CHAIN_LOCK* pLock) {
    // The choice is recorded because the release must match the acquire. It cannot be worked out
    // again later: once the lock is held, the IRQL is DISPATCH_LEVEL or above either way.
    pLock->AtDpcLevel = KeGetCurrentIrql() >= DISPATCH_LEVEL;
    if (pLock->AtDpcLevel) {
        KeAcquireInStackQueuedSpinLockAtDpcLevel(m_pLock, &pLock->Handle);
    } else {
        KeAcquireInStackQueuedSpinLock(m_pLock, &pLock->Handle);
    }
}

#pragma code_seg()
VOID CEffectChain::ReleaseLock(EFFECT_CHAIN_LOCK* pLock) {
    if (pLock->AtDpcLevel) {
        KeReleaseInStackQueuedSpinLockFromDpcLevel(&pLock->Handle);
    } else {
        KeReleaseInStackQueuedSpinLock(&pLock->Handle);
    }
}

#pragma code_seg()
// Both sets must be complete, as Init can fail partway through the channels.
BOOLEAN CEffectChain::HasSets() const {
    for (ULONG c = 0; c < EFFECT_CHAIN_SETS_CHANNELS; ++c) {
        if (m_pSetA[c] == NULL || m_pSetB[c] == NULL) {
            return FALSE;
        }
    }
    return TRUE;
}

#pragma code_seg()
VOID CEffectChain::Process(const WAVEFORMATEXTENSIBLE* pFormat, PVOID pData, ULONG ulFrames) {
    if (pFormat == NULL) {
        return;
    }
    // Reads and clears the flag in one atomic step, so a change raised during this block is kept
    // for the next one.
    const BOOLEAN changeTaken = InterlockedExchange(m_pChanged, 0) != 0;
    if (changeTaken && HasProcessingObjects()) {
        // Outside the lock: the surround units' enable takes its control's own lock, which may
        // be the one lent to this chain.
        OnSwitchChangeTaken();
    }
    EFFECT_CHAIN_LOCK lock;
    AcquireLock(&lock);
    if (changeTaken) {
        // The switch and the rate it fades at change only under the lock.
        if (!SwitchFades()) {
            // In the steady state Fade returns at once, so the switch is then a hard cut.
            m_ulSwitchState = EFFECT_SWITCH_STEADY;
        } else {
            m_ulSwitchState = IsSwitchOn() ? EFFECT_SWITCH_TO_B : EFFECT_SWITCH_TO_A;
        }
    }
    const ULONG channels = pFormat->Format.nChannels;
    float** ppChannels = static_cast<float**>(pData);
    // pData is tested here before the loop below reads any channel pointer from it. Although the
    // format must be PCM, the samples themselves are floats, one array per channel.
    BOOLEAN passThrough = !HasSets() || !HasProcessingObjects() || !IsPcmStreamFormat(pFormat) ||
                          pData == NULL || ulFrames == 0 || channels == 0 ||
                          channels > EFFECT_CHAIN_SETS_CHANNELS;
    for (ULONG c = 0; !passThrough && c < channels; ++c) {
        passThrough = ppChannels[c] == NULL;
    }
    // A fade state set above survives this return, so the fade is played in a later block that is
    // processed.
    if (passThrough) {
        ReleaseLock(&lock);
        return;
    }
    for (ULONG offset = 0; offset < ulFrames; offset += EFFECT_CHAIN_SET_FRAMES) {
        const ULONG remaining = ulFrames - offset;
        const ULONG frames =
            remaining < EFFECT_CHAIN_SET_FRAMES ? remaining : EFFECT_CHAIN_SET_FRAMES;
        ProcessChunk(ppChannels, channels, offset, frames, changeTaken);
    }
    // Cleared only after the last chunk, since every chunk of the block needs the state to find
    // its place in the fade.
    if (m_ulSwitchState == EFFECT_SWITCH_TO_A || m_ulSwitchState == EFFECT_SWITCH_TO_B) {
        m_ulSwitchState = EFFECT_SWITCH_STEADY;
    }
    ReleaseLock(&lock);
}

#pragma code_seg()
VOID CEffectChain::ProcessChunk(float** ppChannels, ULONG ulChannels, ULONG ulOffset,
                                ULONG ulFrames, BOOLEAN bChangeTaken) {
    const SIZE_T bytes = ulFrames * sizeof(float);
    for (ULONG c = 0; c < EFFECT_CHAIN_SETS_CHANNELS; ++c) {
        if (c < ulChannels) {
            CopyToBothSets(ppChannels[c] + ulOffset, m_pSetA[c], m_pSetB[c], ulFrames);
        } else {
            // Channels the stream does not have start silent in every block.
            RtlZeroMemory(m_pSetA[c], bytes);
            RtlZeroMemory(m_pSetB[c], bytes);
        }
    }
    ProcessPaths(ulChannels, ulFrames);
    // Fade works inside the chosen set and also reads set A, so it must run after ProcessPaths and
    // before the copy back.
    float** ppOut = UsesSetB(ulChannels, bChangeTaken) ? m_pSetB : m_pSetA;
    Fade(ppOut, ulChannels, ulOffset, ulFrames);
    for (ULONG c = 0; c < ulChannels; ++c) {
        RtlCopyMemory(ppChannels[c] + ulOffset, ppOut[c], bytes);
    }
}

// The two copies of a channel in one pass: each sample is read once and stored into both sets.
#pragma code_seg()
VOID CEffectChain::CopyToBothSets(const float* pSource, float* pSetA, float* pSetB,
                                  ULONG ulFrames) {
    // __restrict promises that the three buffers do not overlap, which lets the compiler vectorise
    // the loop. The sets are separate allocations.
    const float* __restrict in = pSource;
    float* __restrict a = pSetA;
    float* __restrict b = pSetB;
    for (SIZE_T i = 0; i < ulFrames; ++i) {
        a[i] = in[i];
        b[i] = in[i];
    }
}

// Channels 0 and 1 of the block that took a switch change: over the first 2 ms the old path
// fades out, over the next 2 ms the new one fades in. ulOffset is the chunk's first frame within
// the block, so a block split into chunks fades once.
#pragma code_seg()
VOID CEffectChain::Fade(float** ppOut, ULONG ulChannels, ULONG ulOffset, ULONG ulFrames) {
    if (m_ulSwitchState != EFFECT_SWITCH_TO_A && m_ulSwitchState != EFFECT_SWITCH_TO_B) {
        return;
    }
    const ULONG perMs = m_ulSampleRate / 1000;
    // At 48000 Hz perMs is 48, half is 96 and end is 192 frames. At 44100 Hz the division drops
    // the fraction: 44, 88 and 176.
    const ULONG half = EFFECT_CHAIN_FADE_MS * perMs;  // 2a
    const ULONG end = 2 * half;                       // 4a
    if (m_ulSwitchState == EFFECT_SWITCH_TO_B && ulOffset >= end) {
        return;  // the rest of the block is set B as it stands
    }
    // half is 0 (no fade: below 1000 Hz) or at least 2.
    const float step = half > 1 ? 1.0f / static_cast<float>(half - 1) : 0.0f;
    // Mono fades its single channel. Channels from 2 up stay as the chosen set has them, without a
    // fade.
    const ULONG faded = ulChannels < 2 ? ulChannels : 2;
    for (ULONG c = 0; c < faded; ++c) {
        float* out = ppOut[c];
        const float* a = m_pSetA[c];
        for (ULONG i = 0; i < ulFrames; ++i) {
            const ULONG n = ulOffset + i;
            if (n >= end) {
                // After a change to A the rest of the block is taken from set A, since the output
                // may be set B. After a change to B the output already holds the right samples.
                if (m_ulSwitchState == EFFECT_SWITCH_TO_A) {
                    out[i] = a[i];
                } else {
                    break;
                }
            } else if (n < half) {
                const float g = 1.0f - static_cast<float>(n) * step;
                // The old path fades out here: set A when going to B, otherwise the output
                // buffer's own samples. The branch below uses the opposite source for the fade-in.
                out[i] = m_ulSwitchState == EFFECT_SWITCH_TO_B ? g * a[i] : g * out[i];
            } else {
                const float g = static_cast<float>(n - half) * step;
                out[i] = m_ulSwitchState == EFFECT_SWITCH_TO_B ? out[i] * g : a[i] * g;
            }
        }
    }
}
