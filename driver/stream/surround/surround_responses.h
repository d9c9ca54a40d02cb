// surround_responses.h
//
// The built-in binaural room responses of the virtual-surround engine and its width filters.
//
// Per response mode (1, 2, 3) there is an early-response table for each of the codes 24, 29, 34,
// 39 (variant 0), 25, 30, 35, 40 (variant 1) and 31: 10 responses (5 sources x 2 ears) of 1024
// taps. The late tail has one table per mode and variant group, plus one per mode for code 31,
// each 2 responses of N taps:
//
//   mode | variant 0 codes | variant 1 codes | code 31
//     3  |      7168       |      7168       |  6144
//     2  |      3072       |      5120       |  6144
//     1  |      3072       |      3072       |  6144
//
// The taps are not stored: each table is a short description (per-source direct-path delays and
// ear gains, reflection pattern, decay) from which its taps are synthesised, deterministically and
// without allocation, when responses are loaded. Width tables exist for the levels 5, 10, 15, 20
// and 30: a and b of 256 taps, whose sum is the mid filter and whose difference the side filter.
#ifndef DRIVER_STREAM_SURROUND_SURROUND_RESPONSES_H_
#define DRIVER_STREAM_SURROUND_SURROUND_RESPONSES_H_

#include <wdm.h>

#include "surround_defs.h"

constexpr ULONG SURROUND_RESPONSE_SOURCES = 5;

struct SURROUND_EARLY_TABLE {
    LONG lMode;
    LONG lCode;
    USHORT usFarDelay[SURROUND_RESPONSE_SOURCES];  // samples the far ear hears the source late
    float fFarGain[SURROUND_RESPONSE_SOURCES];     // far-ear level of the direct path
    float fReflectionGain;                         // level of the first reflections
    float fDecayTaps;                              // taps per 20 dB of decay
    ULONG ulSeed;
};

struct SURROUND_TAIL_TABLE {
    LONG lMode;
    LONG lGroup;  // 0 variant-0 codes, 1 variant-1 codes, 2 code 31
    ULONG ulTaps;
    float fLevel;
    ULONG ulSeed;
};

// The table of (mode, code); NULL when the pair has none.
const SURROUND_EARLY_TABLE* SurroundFindEarlyTable(_In_ LONG lMode, _In_ LONG lCode);
const SURROUND_TAIL_TABLE* SurroundFindTailTable(_In_ LONG lMode, _In_ LONG lCode);

// Writes taps first .. first + count - 1 of response ulResponse into pDst; taps past the table's
// end (or of a response it does not have) are 0.
VOID SurroundEarlyTaps(_In_ const SURROUND_EARLY_TABLE* pTable, _In_ ULONG ulResponse,
                       _In_ ULONG ulFirst, _In_ ULONG ulCount, _Out_writes_(ulCount) float* pDst);
VOID SurroundTailTaps(_In_ const SURROUND_TAIL_TABLE* pTable, _In_ ULONG ulResponse,
                      _In_ ULONG ulFirst, _In_ ULONG ulCount, _Out_writes_(ulCount) float* pDst);

// a and b of a width level (256 taps each); FALSE, nothing written, for a level without a table.
BOOLEAN SurroundWidthTable(_In_ LONG lLevel, _Out_writes_(SURROUND_WIDTH_TAPS) float* pA,
                           _Out_writes_(SURROUND_WIDTH_TAPS) float* pB);

#endif  // DRIVER_STREAM_SURROUND_SURROUND_RESPONSES_H_
