// effects_defs.h
//
// Driver-wide constants of the effects engine: pool tags, channel layout and block sizes.
#ifndef DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_
#define DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_

#include <wdm.h>

//=============================================================================
// Pool tags (four characters in memory order; the literal is reversed)
//=============================================================================
#define DSP_KIT_POOLTAG ' PPI'        // "IPP ": memory of the signal-processing kit
#define LIMITER_BLOCK_POOLTAG 'sPSD'  // "DSPs": peak limiter double blocks
#define HRTF_BANK_POOLTAG 'FTRH'      // "HRTF": the HRTF filter bank object
#define HRTF_WORK_POOLTAG 'D3PR'      // "RP3D": the filter bank's work memory

//=============================================================================
// Channel layout: WAVE order of the per-channel float blocks
//=============================================================================
#define EFFECTS_MAX_CHANNELS 8
#define WAVE_CHANNEL_FL 0
#define WAVE_CHANNEL_FR 1
#define WAVE_CHANNEL_FC 2
#define WAVE_CHANNEL_LFE 3
#define WAVE_CHANNEL_BL 4
#define WAVE_CHANNEL_BR 5
#define WAVE_CHANNEL_SL 6
#define WAVE_CHANNEL_SR 7

//=============================================================================
// Format record: 40 bytes laid out as WAVEFORMATEXTENSIBLE
//=============================================================================
#define EFFECTS_FORMAT_RECORD_BYTES 40
#define EFFECTS_FORMAT_CHANNELS_OFFSET 2  // WAVEFORMATEX.nChannels (16-bit)

#endif  // DRIVER_STREAM_EFFECTS_EFFECTS_DEFS_H_
