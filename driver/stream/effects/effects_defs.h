// effects_defs.h
//
// Driver-wide constants of the effects engine: pool tags, channel layout and block sizes, and the
// placement construction of its objects.
#ifndef DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_
#define DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_

#include <wdm.h>

//=============================================================================
// Pool tags (four characters in memory order; the literal is reversed)
//=============================================================================
constexpr ULONG DSP_KIT_POOLTAG = ' PPI';        // "IPP ": memory of the signal-processing kit
constexpr ULONG LIMITER_BLOCK_POOLTAG = 'sPSD';  // "DSPs": peak limiter double blocks
constexpr ULONG HRTF_BANK_POOLTAG = 'FTRH';      // "HRTF": the HRTF filter bank object
constexpr ULONG HRTF_WORK_POOLTAG = 'D3PR';      // "RP3D": the filter bank's work memory

//=============================================================================
// Channel layout: WAVE order of the per-channel float blocks
//=============================================================================
constexpr ULONG EFFECTS_MAX_CHANNELS = 8;
constexpr ULONG WAVE_CHANNEL_FL = 0;
constexpr ULONG WAVE_CHANNEL_FR = 1;
constexpr ULONG WAVE_CHANNEL_FC = 2;
constexpr ULONG WAVE_CHANNEL_LFE = 3;
constexpr ULONG WAVE_CHANNEL_BL = 4;
constexpr ULONG WAVE_CHANNEL_BR = 5;
constexpr ULONG WAVE_CHANNEL_SL = 6;
constexpr ULONG WAVE_CHANNEL_SR = 7;

//=============================================================================
// Placement construction: the engine's objects live in pool blocks their owner allocated and are
// built there. Kernel code has no <new>, so each such class declares its placement operators.
//=============================================================================
#define DECLARE_EFFECTS_PLACEMENT_NEW()                       \
    static void* operator new(size_t, void* place) noexcept { \
        return place;                                         \
    }                                                         \
    static void operator delete(void*, void*) {}              \
    static void operator delete(void*) {}

#endif  // DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_
