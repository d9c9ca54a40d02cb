// surround_defs.h
//
// Constants of the virtual-surround engine: pool tag, internal rate and block, transform sizes,
// response codes and modes.
#ifndef DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_
#define DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_

#include <wdm.h>

#define SURROUND_POOLTAG 'lrnB'  // "Bnrl": the engine object

#define SURROUND_INTERNAL_RATE 44100
#define SURROUND_INTERNAL_BLOCK 512  // frames per internal block and per response partition
#define SURROUND_FFT_ORDER 10
#define SURROUND_FFT_SIZE 1024  // 2 x the partition, zero-padded
#define SURROUND_MAX_CHANNELS 8

// Device rates the engine accepts: at most 17 x the internal rate, and high enough that a device
// block holds at least one frame.
#define SURROUND_MIN_DEVICE_RATE 8000
#define SURROUND_MAX_DEVICE_RATE 768000

// Responses: early part 10 responses x 2 partitions, late tail 2 responses x up to 14 partitions.
#define SURROUND_EARLY_RESPONSES 10
#define SURROUND_EARLY_TAPS 1024
#define SURROUND_EARLY_PARTITIONS 2
#define SURROUND_TAIL_RESPONSES 2
#define SURROUND_MAX_TAIL_PARTITIONS 14
#define SURROUND_MAX_TAIL_TAPS (SURROUND_MAX_TAIL_PARTITIONS * SURROUND_INTERNAL_BLOCK)

// Width (mid/side) filters.
#define SURROUND_WIDTH_TAPS 256
#define SURROUND_WIDTH_DELAY_LINE 768

// Response modes (from the surround type) and the initial response.
#define SURROUND_MODE_TYPE2 1    // type 2
#define SURROUND_MODE_DEFAULT 2  // type 1 and any type but 0 and 2
#define SURROUND_MODE_TYPE0 3    // type 0
#define SURROUND_INITIAL_CODE 29
#define SURROUND_FALLBACK_CODE 24
#define SURROUND_CODE_CENTRE 31  // the position code that ignores the variant
#define SURROUND_NO_CODE (-1)

#endif  // DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_
