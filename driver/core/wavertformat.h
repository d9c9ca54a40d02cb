// wavertformat.h - the data formats a WaveRT pin is created or reconfigured with: where the wave
// format lies in a KS data format, the bytes that may be read of it, the exact stream format it
// names and the attribute list behind it.
//
// A data format comes from user mode. Only its FormatSize bytes (and, with
// KSDATAFORMAT_ATTRIBUTES, the attribute list within its KSMULTIPLE_ITEM's Size, which Port Class
// has checked against the request) are read; at most the 40 bytes of a format record are copied.
// PASSIVE_LEVEL (FindFormat is set-up code).
#pragma once

#include "interfaces.h"

constexpr ULONG WAVE_FORMAT_RECORD_BYTES = sizeof(WAVEFORMATEXTENSIBLE);  // 40
static_assert(WAVE_FORMAT_RECORD_BYTES == 40 && WAVEFORMATEXTENSIBLE_EXTRA_BYTES == 22,
              "the format record is a WAVEFORMATEXTENSIBLE");

// FormatSize of the three layouts: WAVEFORMATEX (82), DirectSound (90), WAVEFORMATEXTENSIBLE (104).
constexpr ULONG KS_WAVE_FORMAT_SIZE = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
constexpr ULONG KS_DSOUND_FORMAT_SIZE = KS_WAVE_FORMAT_SIZE + 8;
constexpr ULONG KS_EXTENSIBLE_FORMAT_SIZE = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
constexpr ULONG KS_DSOUND_WAVE_OFFSET = sizeof(KSDATAFORMAT) + 8;  // after the buffer flags and
                                                                   // control flags
static_assert(KS_WAVE_FORMAT_SIZE == 82 && KS_DSOUND_FORMAT_SIZE == 90 &&
                  KS_EXTENSIBLE_FORMAT_SIZE == 104 && KS_DSOUND_WAVE_OFFSET == 72,
              "KS wave format sizes");

// The size of a signal-processing mode attribute: the KSATTRIBUTE and the mode GUID.
constexpr ULONG KS_MODE_ATTRIBUTE_SIZE = sizeof(KSATTRIBUTE) + sizeof(GUID);  // 40

// The stream's private subtype, never offered to WaveRT clients.
// {00002E47-0000-0010-8000-00AA00389B71}
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_PRIVATE_STREAM, 0x00002E47, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA,
            0x00, 0x38, 0x9B, 0x71);

// The wave format of DataFormat as a 40-byte record, normalised by the stream's FindFormat to the
// stream's exact format. STATUS_INVALID_PARAMETER for a missing or short data format, another
// major format, a FormatSize other than 82, 90 or 104, an extensible format whose cbSize is not 22
// or that does not fit its FormatSize, and a format the stream does not offer exactly.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ReadWaveDataFormat(_In_opt_ const KSDATAFORMAT* DataFormat, _In_ PSTREAMENGINE Stream,
                       _Out_ WAVEFORMATEXTENSIBLE* Format);

// The attribute list that follows DataFormat (only with KSDATAFORMAT_ATTRIBUTES): each attribute,
// its Size rounded up to 8, lies within the list's Size; a mode attribute is 40 bytes.
// STATUS_INVALID_PARAMETER otherwise, STATUS_NOT_SUPPORTED for an attribute other than the
// signal-processing mode. Mode (optional) receives the mode, RAW when none is given.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    CheckDataFormatAttributes(_In_ const KSDATAFORMAT* DataFormat, _Out_opt_ GUID* Mode);

// The KS subtype of a format record: SubFormat when extensible, else the wave tag's subtype.
GUID FormatSubType(_In_ const WAVEFORMATEXTENSIBLE* Format);
// The valid bits of a format record (wBitsPerSample when it is not extensible).
USHORT FormatValidBits(_In_ const WAVEFORMATEXTENSIBLE* Format);
