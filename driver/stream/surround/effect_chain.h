// effect_chain.h
//
// CEffectChain: the stream processing of an effect unit, run by the stream engine on every block
// of per-channel float samples of the streams the unit belongs to. Each block is copied into two
// channel sets; set A carries the stereo fold-down path, set B the effect path, each with its own
// peak limiter (limiter A: gain 2.0, limiter B: gain 1.0, both ceiling 1.0, mode 0); the switch of
// the unit picks the set that is copied back. A switch change fades channels 0 and 1 from one path
// to the other within the next processed block: 2 ms out, then 2 ms in.
//
// The effect units hold one chain each (CVirtualizerChain for the speaker virtualizer,
// CSurroundChain for the virtual-surround units) and forward their IStreamProcessor operations to
// it. The control side raises the chain's changed flag (RaiseSwitchChange) whenever the switch
// changes; Process takes it with an atomic exchange.
//
// Threads: Init runs at PASSIVE_LEVEL and is the only operation that allocates. Process runs on
// the stream's thread or in transfer completion at up to DISPATCH_LEVEL and holds the chain's
// spin lock (an in-stack queued spin lock) for the whole block; the owner takes the same lock
// (AcquireLock) around every change to the chain's processing objects.
#ifndef DRIVER_STREAM_SURROUND_EFFECT_CHAIN_H_
#define DRIVER_STREAM_SURROUND_EFFECT_CHAIN_H_

#include <wdm.h>
#include <mmreg.h>

#include "effects_defs.h"
#include "peak_limiter.h"

constexpr ULONG EFFECT_CHAIN_SET_FRAMES =
    512;  // frames of one channel buffer; longer blocks are split
constexpr ULONG EFFECT_CHAIN_SETS_CHANNELS = EFFECTS_MAX_CHANNELS;
constexpr float EFFECT_CHAIN_LIMITER_A_GAIN = 2.0f;
constexpr float EFFECT_CHAIN_LIMITER_B_GAIN = 1.0f;
constexpr float EFFECT_CHAIN_LIMITER_CEILING = 1.0f;
constexpr ULONG EFFECT_CHAIN_FADE_MS = 2;

// Switch states.
constexpr ULONG EFFECT_SWITCH_STEADY = 1;
constexpr ULONG EFFECT_SWITCH_TO_B = 2;
constexpr ULONG EFFECT_SWITCH_TO_A = 3;

// What an owner may lend the chain instead of the chain's own lock and changed flag.
struct EFFECT_CHAIN_BINDING {
    PKSPIN_LOCK Lock;            // NULL: the chain's own lock
    LONG volatile* ChangedFlag;  // NULL: the chain's own flag
};

// The lock state of one AcquireLock / ReleaseLock pair.
struct EFFECT_CHAIN_LOCK {
    KLOCK_QUEUE_HANDLE Handle;
    BOOLEAN AtDpcLevel;
};

// TRUE for the formats whose blocks the stream engine hands over as per-channel floats: PCM, or
// WAVE_FORMAT_EXTENSIBLE with a PCM SubFormat.
BOOLEAN IsPcmStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* pFormat);

// The stream format with 32-bit IEEE float samples: an extensible format keeps its tag and gets
// the float SubFormat, any other non-float format becomes WAVE_FORMAT_IEEE_FLOAT; block align,
// bits and bytes per second follow. A float format is copied unchanged.
VOID MakeFloatStreamFormat(_In_ const WAVEFORMATEXTENSIBLE* pFormat,
                           _Out_ WAVEFORMATEXTENSIBLE* pFloatFormat);

class CEffectChain {
  public:
    CEffectChain();
    virtual ~CEffectChain();

    // Allocates both channel sets (8 x 512 floats each, non-paged, ulPoolTag) and both limiters,
    // and sets the limiters' mode, gain and ceiling. STATUS_INSUFFICIENT_RESOURCES when anything
    // cannot be made; the chain then passes every block through unchanged.
    _IRQL_requires_max_(PASSIVE_LEVEL) NTSTATUS
        Init(_In_ ULONG ulPoolTag, _In_opt_ const EFFECT_CHAIN_BINDING* pBinding = NULL);

    // Keeps the stream's rate and gives each limiter the stream format with float samples.
    // STATUS_INVALID_PARAMETER for a NULL format.
    _IRQL_requires_max_(DISPATCH_LEVEL) virtual NTSTATUS
        SetStreamFormat(_In_opt_ const WAVEFORMATEXTENSIBLE* pFormat);
    // Flushes the limiters.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ResetStream();
    // pData: nChannels float block pointers of ulFrames floats each (WAVE order). Blocks pass
    // through unchanged when a processing object is missing, the format is not PCM, or the format
    // has no or more than 8 channels.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Process(_In_opt_ const WAVEFORMATEXTENSIBLE* pFormat,
                                                     _Inout_opt_ PVOID pData, _In_ ULONG ulFrames);
    // Resets the limiters; the switch state stays.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ResetState();

    // The control side: the switch changed (the changed flag goes from 0 to 1 atomically).
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID RaiseSwitchChange();

    _IRQL_requires_max_(DISPATCH_LEVEL) VOID AcquireLock(_Out_ EFFECT_CHAIN_LOCK* pLock);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID ReleaseLock(_In_ EFFECT_CHAIN_LOCK* pLock);

    // TRUE when the chain has everything it processes with; otherwise blocks pass unchanged.
    BOOLEAN IsReady() const { return HasSets() && HasProcessingObjects() ? TRUE : FALSE; }
    ULONG GetSwitchState() const { return m_ulSwitchState; }
    ULONG GetSampleRate() const { return m_ulSampleRate; }
    CPeakLimiter* GetLimiterA() const { return m_pLimiterA; }
    CPeakLimiter* GetLimiterB() const { return m_pLimiterB; }

  protected:
    // The family's processing objects exist (the sets and limiters are checked by the base).
    virtual BOOLEAN HasProcessingObjects() const = 0;
    // Called when Process takes a raised changed flag, before the switch is read.
    virtual VOID OnSwitchChangeTaken() {}
    virtual BOOLEAN IsSwitchOn() const = 0;
    // FALSE where a switch change has nothing to fade between (both settings give one path).
    virtual BOOLEAN SwitchFades() const { return TRUE; }
    // Runs both paths on ulFrames frames of the sets (ulChannels of them hold the stream).
    virtual VOID ProcessPaths(_In_ ULONG ulChannels, _In_ ULONG ulFrames) = 0;
    // The output set: TRUE for set B. bChangeTaken: this call took the changed flag.
    virtual BOOLEAN UsesSetB(_In_ ULONG ulChannels, _In_ BOOLEAN bChangeTaken) const = 0;

    // Allocates one object of the pool for the families' processing objects.
    PVOID AllocateObject(_In_ SIZE_T size);
    ULONG GetPoolTag() const { return m_ulPoolTag; }

    float* m_pSetA[EFFECT_CHAIN_SETS_CHANNELS];
    float* m_pSetB[EFFECT_CHAIN_SETS_CHANNELS];
    CPeakLimiter* m_pLimiterA;
    CPeakLimiter* m_pLimiterB;

  private:
    BOOLEAN HasSets() const;
    VOID ProcessChunk(_In_ float** ppChannels, _In_ ULONG ulChannels, _In_ ULONG ulOffset,
                      _In_ ULONG ulFrames, _In_ BOOLEAN bChangeTaken);
    VOID Fade(_Inout_ float** ppOut, _In_ ULONG ulChannels, _In_ ULONG ulOffset,
              _In_ ULONG ulFrames);
    static CPeakLimiter* MakeLimiter(_In_ ULONG ulPoolTag, _In_ float fGain);
    static VOID CopyToBothSets(_In_reads_(ulFrames) const float* pSource,
                               _Out_writes_(ulFrames) float* pSetA,
                               _Out_writes_(ulFrames) float* pSetB, _In_ ULONG ulFrames);

    ULONG m_ulPoolTag;
    KSPIN_LOCK m_OwnLock;
    LONG volatile m_lOwnChanged;
    PKSPIN_LOCK m_pLock;
    LONG volatile* m_pChanged;
    ULONG m_ulSwitchState;
    ULONG m_ulSampleRate;
};

#endif  // DRIVER_STREAM_SURROUND_EFFECT_CHAIN_H_
