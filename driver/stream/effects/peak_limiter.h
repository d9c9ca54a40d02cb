// peak_limiter.h
//
// CPeakLimiter: per-channel linear gain with a look-ahead peak limiter that keeps every output
// sample at or below a ceiling. It works in place on per-channel float blocks in blocks of 128
// frames and delays the signal by 256 frames (two blocks): the gain for block k is known while
// block k - 1 is still being ramped. All channels are linked: they always move to the smallest
// target gain.
//
// Owner and threads: the limiter has no lock. Its owner keeps Process apart from SetFormat and
// Reset. Process runs at up to DISPATCH_LEVEL, allocates nothing and touches only non-paged memory.
// The object itself is allocated by its owner (non-paged, zeroed, the owner's pool tag).
#ifndef DRIVER_STREAM_EFFECTS_PEAK_LIMITER_H_
#define DRIVER_STREAM_EFFECTS_PEAK_LIMITER_H_

#include <wdm.h>

#include <mmreg.h>

#include "effects_defs.h"

constexpr ULONG LIMITER_BLOCK_FRAMES = 128;
constexpr ULONG LIMITER_DOUBLE_BLOCK_FRAMES = 2 * LIMITER_BLOCK_FRAMES;
constexpr ULONG LIMITER_DELAY_FRAMES = LIMITER_DOUBLE_BLOCK_FRAMES;
constexpr ULONG LIMITER_HISTORY_BLOCKS = 200;
constexpr ULONG LIMITER_HOLD_BLOCKS = 20;  // the newest block and the 19 before it
constexpr float LIMITER_RELEASE_DIVISOR = 10240.0f;
constexpr float LIMITER_MIN_STEP_FACTOR = 1.1920929e-7f;  // 2^-23

class CPeakLimiter {
  public:
    DECLARE_EFFECTS_PLACEMENT_NEW()

    CPeakLimiter();
    ~CPeakLimiter();

    // Allocates the per-channel double blocks of all 8 channels and resets. TRUE at once when they
    // exist; FALSE on a failed allocation (what was allocated stays for FreeBuffers).
    _IRQL_requires_max_(PASSIVE_LEVEL) BOOLEAN AllocateBuffers();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID FreeBuffers();

    // Resets, then keeps the stream format; its nChannels (at most 8 are processed) is the number
    // of channels Process works on. NULL only resets.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        SetFormat(_In_opt_ const WAVEFORMATEXTENSIBLE* pFormat);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetMode(_In_ ULONG ulMode);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetGain(_In_ float fGain);
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID SetCeiling(_In_ float fCeiling);

    // ppChannels holds one block pointer per channel of the format; each block has ulFrames floats.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID
        Process(_Inout_ float** ppChannels, _In_ ULONG ulFrames);

    // Reset and Flush are one operation: clears the delay line and the peak history (only when
    // allocated); the current and target gains stay.
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Reset();
    _IRQL_requires_max_(DISPATCH_LEVEL) VOID Flush() { Reset(); }

    // Read-back for the owner's diagnostics and tests.
    ULONG GetChannelCount() const { return m_ulChannels; }
    float GetCurrentGain(_In_ ULONG ulChannel) const;

  private:
    VOID ProcessBlock(_In_ ULONG ulFrames);
    static float Ramp(_In_ float g, _In_ float fTarget, _In_ BOOLEAN bFastRelease,
                      _Out_writes_(ulFrames) float* pfGains, _In_ ULONG ulFrames);
    VOID UpdateTargetGain(_In_ ULONG ulFrames);
    float GetBlockPeak(_In_reads_(ulFrames) const float* pBlock, _In_ ULONG ulFrames) const;
    VOID SetFastRamp();

    WAVEFORMATEXTENSIBLE m_Format;
    ULONG m_ulChannels;  // processed channels: nChannels of the format, at most 8
    float* m_pCurrentBlocks[EFFECTS_MAX_CHANNELS];
    float* m_pInputBlocks[EFFECTS_MAX_CHANNELS];   // two halves of 128 frames
    float* m_pOutputBlocks[EFFECTS_MAX_CHANNELS];  // two halves of 128 frames
    ULONG m_ulPingPong;                            // 0 or 1
    ULONG m_ulFillPos;                             // 0 .. 127
    ULONG m_ulOutputPos;                           // 0 .. 127
    float m_fGain[EFFECTS_MAX_CHANNELS];
    float m_fCurrentGain[EFFECTS_MAX_CHANNELS];
    float m_fTargetGain[EFFECTS_MAX_CHANNELS];
    float m_fHeldPeak[EFFECTS_MAX_CHANNELS];
    float m_fPeakHistory[EFFECTS_MAX_CHANNELS][LIMITER_HISTORY_BLOCKS];
    float m_fCeiling;
    ULONG m_ulHistoryIndex;  // 0 .. 199
    ULONG m_ulMode;
    ULONG m_bFastRamp[EFFECTS_MAX_CHANNELS];
    ULONG m_bAllocated;
};

#endif  // DRIVER_STREAM_EFFECTS_PEAK_LIMITER_H_
