// mmreg.h: wave format tags, WAVEFORMATEX and WAVEFORMATEXTENSIBLE, speaker position bits.
//
// Both structures are byte-packed, as on Windows; their sizes are those of Windows x64.
#ifndef PLATFORM_WIN32_INCLUDE_MMREG_H_
#define PLATFORM_WIN32_INCLUDE_MMREG_H_

#ifndef _WINDOWS_
#error "include <windows.h> before <mmreg.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <cstddef>

#include <guiddef.h>
#include <winnt.h>

#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

#pragma pack(push, 1)

typedef struct tWAVEFORMATEX {
    WORD wFormatTag;       // WAVE_FORMAT_*
    WORD nChannels;        // samples per frame
    DWORD nSamplesPerSec;  // frames per second
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;     // bytes per frame
    WORD wBitsPerSample;  // container size of one sample
    WORD cbSize;          // bytes of format-specific data that follow this structure
} WAVEFORMATEX;
typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

typedef struct {
    WAVEFORMATEX Format;  // Format.cbSize is at least 22 for this structure
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;  // SPEAKER_* bits, one per channel, in channel order
    GUID SubFormat;       // KSDATAFORMAT_SUBTYPE_*
} WAVEFORMATEXTENSIBLE;
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);

#define SPEAKER_FRONT_LEFT 0x1
#define SPEAKER_FRONT_RIGHT 0x2
#define SPEAKER_FRONT_CENTER 0x4
#define SPEAKER_LOW_FREQUENCY 0x8
#define SPEAKER_BACK_LEFT 0x10
#define SPEAKER_BACK_RIGHT 0x20
#define SPEAKER_FRONT_LEFT_OF_CENTER 0x40
#define SPEAKER_FRONT_RIGHT_OF_CENTER 0x80
#define SPEAKER_BACK_CENTER 0x100
#define SPEAKER_SIDE_LEFT 0x200
#define SPEAKER_SIDE_RIGHT 0x400

#endif  // PLATFORM_WIN32_INCLUDE_MMREG_H_
