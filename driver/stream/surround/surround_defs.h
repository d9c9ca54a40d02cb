// surround_defs.h
//
// Constants of the virtual-surround engine: pool tag, internal rate and block, transform sizes,
// response codes and modes.
#ifndef DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_
#define DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_

#include <wdm.h>

constexpr ULONG SURROUND_POOLTAG = 'lrnB';  // "Bnrl": the engine object

constexpr ULONG SURROUND_INTERNAL_RATE = 44100;
constexpr ULONG SURROUND_INTERNAL_BLOCK =
    512;  // frames per internal block and per response partition
constexpr ULONG SURROUND_FFT_ORDER = 10;
constexpr ULONG SURROUND_FFT_SIZE = 1024;  // 2 x the partition, zero-padded
constexpr ULONG SURROUND_MAX_CHANNELS = 8;

// Device rates the engine accepts: at most 17 x the internal rate, and high enough that a device
// block holds at least one frame.
constexpr ULONG SURROUND_MIN_DEVICE_RATE = 8000;
constexpr ULONG SURROUND_MAX_DEVICE_RATE = 768000;

// Responses: early part 10 responses x 2 partitions, late tail 2 responses x up to 14 partitions.
constexpr ULONG SURROUND_EARLY_RESPONSES = 10;
constexpr ULONG SURROUND_EARLY_TAPS = 1024;
constexpr ULONG SURROUND_EARLY_PARTITIONS = 2;
constexpr ULONG SURROUND_TAIL_RESPONSES = 2;
constexpr ULONG SURROUND_MAX_TAIL_PARTITIONS = 14;
constexpr ULONG SURROUND_MAX_TAIL_TAPS = SURROUND_MAX_TAIL_PARTITIONS * SURROUND_INTERNAL_BLOCK;

// Width (mid/side) filters.
constexpr ULONG SURROUND_WIDTH_TAPS = 256;
constexpr ULONG SURROUND_WIDTH_DELAY_LINE = 768;

// Response modes (from the surround type) and the initial response.
constexpr LONG SURROUND_MODE_TYPE2 = 1;    // type 2
constexpr LONG SURROUND_MODE_DEFAULT = 2;  // type 1 and any type but 0 and 2
constexpr LONG SURROUND_MODE_TYPE0 = 3;    // type 0
constexpr LONG SURROUND_INITIAL_CODE = 29;
constexpr LONG SURROUND_FALLBACK_CODE = 24;
constexpr LONG SURROUND_CODE_CENTRE = 31;  // the position code that ignores the variant
constexpr LONG SURROUND_NO_CODE = -1;

#endif  // DRIVER_STREAM_SURROUND_SURROUND_DEFS_H_
