// wavertformat.cpp - reading the wave format of a KS data format and checking its attribute list.
#include "wavertformat.h"

namespace {

// The 8-byte alignment of attribute lists and of each attribute in them.
constexpr ULONGLONG KS_ATTRIBUTE_ALIGNMENT = 8;

ULONGLONG AlignUp8(ULONGLONG value) {
    return (value + KS_ATTRIBUTE_ALIGNMENT - 1) & ~(KS_ATTRIBUTE_ALIGNMENT - 1);
}

}  // namespace

GUID FormatSubType(const WAVEFORMATEXTENSIBLE* Format) {
    if (Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        return Format->SubFormat;
    }
    // {tag-0000-0010-8000-00AA00389B71}, as every wave tag maps to a KS subtype.
    GUID subType = KSDATAFORMAT_SUBTYPE_PCM;
    subType.Data1 = Format->Format.wFormatTag;
    return subType;
}

USHORT FormatValidBits(const WAVEFORMATEXTENSIBLE* Format) {
    return Format->Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? Format->Samples.wValidBitsPerSample
                                                               : Format->Format.wBitsPerSample;
}

#pragma code_seg("PAGE")
NTSTATUS ReadWaveDataFormat(const KSDATAFORMAT* DataFormat, PSTREAMENGINE Stream,
                            WAVEFORMATEXTENSIBLE* Format) {
    PAGED_CODE();
    RtlZeroMemory(Format, sizeof(*Format));
    if (DataFormat == NULL || DataFormat->FormatSize < KS_WAVE_FORMAT_SIZE ||
        !IsEqualGUID(DataFormat->MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG offset;
    switch (DataFormat->FormatSize) {
        case KS_WAVE_FORMAT_SIZE:
        case KS_EXTENSIBLE_FORMAT_SIZE:
            offset = sizeof(KSDATAFORMAT);
            break;
        case KS_DSOUND_FORMAT_SIZE:
            offset = KS_DSOUND_WAVE_OFFSET;
            break;
        default:
            return STATUS_INVALID_PARAMETER;
    }
    const UCHAR* wave = reinterpret_cast<const UCHAR*>(DataFormat) + offset;
    const ULONG available = DataFormat->FormatSize - offset;  // 18 or 40 bytes
    WAVEFORMATEX header;
    RtlCopyMemory(&header, wave, sizeof(header));
    // Only the bytes of the format itself are read, and never more than the record holds: an
    // extensible format is exactly the 40-byte record (cbSize 22) and must fit its FormatSize;
    // any other tag is its 18-byte WAVEFORMATEX (FindFormat compares no more of it).
    ULONG bytes = sizeof(WAVEFORMATEX);
    if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        if (header.cbSize != WAVEFORMATEXTENSIBLE_EXTRA_BYTES ||
            available < WAVE_FORMAT_RECORD_BYTES) {
            return STATUS_INVALID_PARAMETER;
        }
        bytes = WAVE_FORMAT_RECORD_BYTES;
    }
    RtlCopyMemory(Format, wave, bytes);
    if (bytes == sizeof(WAVEFORMATEX)) {
        Format->Format.cbSize = 0;
    }
    NTSTATUS status = Stream->FindFormat(&Format->Format);
    if (!NT_SUCCESS(status)) {
        RtlZeroMemory(Format, sizeof(*Format));
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CheckDataFormatAttributes(const KSDATAFORMAT* DataFormat, GUID* Mode) {
    PAGED_CODE();
    if (Mode != NULL) {
        *Mode = AUDIO_SIGNALPROCESSINGMODE_RAW;
    }
    if ((DataFormat->Flags & KSDATAFORMAT_ATTRIBUTES) == 0) {
        return STATUS_SUCCESS;
    }
    const UCHAR* list =
        reinterpret_cast<const UCHAR*>(DataFormat) + AlignUp8(DataFormat->FormatSize);
    KSMULTIPLE_ITEM header;
    RtlCopyMemory(&header, list, sizeof(header));
    if (header.Size < sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG at = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < header.Count; ++i) {
        if (header.Size - at < sizeof(KSATTRIBUTE)) {
            return STATUS_INVALID_PARAMETER;
        }
        KSATTRIBUTE attribute;
        RtlCopyMemory(&attribute, list + at, sizeof(attribute));
        const ULONGLONG span = AlignUp8(attribute.Size);
        if (attribute.Size < sizeof(KSATTRIBUTE) || span > header.Size - at) {
            return STATUS_INVALID_PARAMETER;
        }
        if (!IsEqualGUID(attribute.Attribute, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE)) {
            return STATUS_NOT_SUPPORTED;
        }
        if (attribute.Size != KS_MODE_ATTRIBUTE_SIZE) {
            return STATUS_INVALID_PARAMETER;
        }
        if (Mode != NULL) {
            RtlCopyMemory(Mode, list + at + sizeof(KSATTRIBUTE), sizeof(GUID));
        }
        at += span;
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()
