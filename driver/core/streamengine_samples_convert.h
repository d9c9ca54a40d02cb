// streamengine_samples_convert.h - the stream engine's conversions between an interleaved PCM
// block and its planar float channel blocks, each direction in one pass over the samples.
//
// Integer to float: 16 bits x / 2^15, 24 bits (packed 3-byte little-endian) x / 2^23, 32 bits
// x / 2^31 (rounded to float in the processor's rounding mode, round-to-nearest on the sample
// path). Float to integer: x * 2^(bits - 1), saturated at the integer limits, NaN to 0; 16 and
// 32 bits truncated toward zero, 24 bits rounded to nearest with halfway cases to even. These are
// the results of the signal-processing kit's conversions with the same scale factors, bit for bit.
//
// Streaming code (non-paged): called under the engine spin lock at DISPATCH_LEVEL; no allocation.
#pragma once

#include <wdm.h>

// TRUE for the depths these functions convert (16, 24 and 32 bits).
BOOLEAN IsConvertedPcmDepth(_In_ ULONG BitsPerSample);

// Frames x Channels samples of Block into Channels planar blocks (1 to 8 channels).
_IRQL_requires_max_(DISPATCH_LEVEL) VOID
    PcmToPlanarFloat(_In_ const UCHAR* Block, _In_ ULONG BitsPerSample, _In_ ULONG Channels,
                     _In_ ULONG Frames, _Out_writes_(Channels) float* const* Planar);

// The planar blocks back into Block, interleaved.
_IRQL_requires_max_(DISPATCH_LEVEL) VOID
    PlanarFloatToPcm(_In_reads_(Channels) const float* const* Planar, _In_ ULONG BitsPerSample,
                     _In_ ULONG Channels, _In_ ULONG Frames, _Out_ UCHAR* Block);
