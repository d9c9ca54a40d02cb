// usbstream_spdif.cpp - CUSBStream10RenderSpdif: the formats its endpoint kind can play and the
// chip's S/PDIF registers at Open.
//
// A format is PCM when its tag is 1 or, extensible, its SubFormat's first 16 bits are 1; AC-3
// likewise with 0x0092. The formats added are extensible with cbSize 22 (as every format the
// stream finds by its 40 bytes), two channels of 16 bits.
#include "usbstream_spdif.h"

#include <ksmedia.h>

namespace {
constexpr USHORT kFormatTagAc3 = 0x0092;  // IEC 61937 Dolby Digital
constexpr ULONG kSpdifRegister = 0;
constexpr USHORT kRateMask = 0x7000;
constexpr USHORT kDataFlag = 0x0002;
constexpr ULONG kHighRate = 96000;
constexpr ULONG kEndpointKindSpeaker = 1;
constexpr DWORD kStereoMask = 0x3;  // front left and right
constexpr UCHAR kAc3LowRateSetting = 2;
constexpr UCHAR kHighRateSetting = 5;
// {00000092-0000-0010-8000-00AA00389B71}
constexpr GUID kSubtypeAc3 = {
    0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

USHORT FormatKind(const WAVEFORMATEXTENSIBLE& Format) {
    if (Format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        return USHORT(Format.SubFormat.Data1);
    }
    return Format.Format.wFormatTag;
}

BOOLEAN IsRemoved(const WAVEFORMATEXTENSIBLE& Format) {
    const USHORT kind = FormatKind(Format);
    return kind == kFormatTagAc3 ||
           (kind == WAVE_FORMAT_PCM && Format.Format.nSamplesPerSec == kHighRate);
}

// Takes the matching records out of a list and frees them with the list's tag.
template <class Match>
VOID RemoveFrom(PCOBJECTLIST List, ULONG Tag, Match Matches) {
    if (List == NULL) {
        return;
    }
    POBJECT_LIST_NODE cursor = List->GetHeadNode();
    while (cursor != NULL) {
        POBJECT_LIST_NODE node = cursor;
        PVOID item = NULL;
        CObjectList::GetNext(&cursor, &item);
        if (Matches(item)) {
            List->RemoveNode(node);
            ExFreePoolWithTag(item, Tag);
        }
    }
}
}  // namespace

NTSTATUS CUSBStream10RenderSpdif::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    if (IsEqualGUID(Id, IID_IUSBStreamClass)) {
        *Interface = static_cast<IUSBStreamClass*>(this);
        CUSBStream10Render::AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBStream10Render::NonDelegatingQueryInterface(Id, Interface);
}

#pragma code_seg("PAGE")
CUSBStream10RenderSpdif::CUSBStream10RenderSpdif(PUNKNOWN UnknownOuter, ULONG InterfaceNumber,
                                                 ULONG TerminalNodeId)
    : CUSBStream10Render(UnknownOuter, InterfaceNumber, TerminalNodeId), m_pRegisters(NULL) {
    PAGED_CODE();
    m_ulRenderOptions = USB_RENDER_FEEDBACK;  // no feedback contexts: no feedback transfer
}

NTSTATUS CUSBStream10RenderSpdif::Init(ULONG Direction, PADAPTERCOMMON Owner,
                                       PUSBSTREAMREGISTEROWNER Registers) {
    PAGED_CODE();
    NTSTATUS status = CUSBStream::Init(Direction, Owner, 0);
    if (NT_SUCCESS(status)) {
        m_pRegisters = Registers;
    }
    return status;
}

VOID CUSBStream10RenderSpdif::RemoveSpdifFormats() {
    PAGED_CODE();
    auto engineRecord = [](PVOID item) {
        return IsRemoved(*static_cast<const WAVEFORMATEXTENSIBLE*>(item));
    };
    RemoveFrom(m_pFormatList, POOL_TAG_STREAM_FORMAT, engineRecord);
    RemoveFrom(m_pStereoFormatList, POOL_TAG_STREAM_STEREO_FORMAT, engineRecord);
    RemoveFrom(&m_FormatList, POOL_TAG_USB_STREAM, [](PVOID item) {
        return IsRemoved(static_cast<const USB_STREAM_FORMAT_NODE*>(item)->Format);
    });
}

NTSTATUS CUSBStream10RenderSpdif::AddSpdifFormat(ULONG SampleRate, BOOLEAN Ac3,
                                                 UCHAR AlternateSetting) {
    PAGED_CODE();
    WAVEFORMATEXTENSIBLE format = {};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.nSamplesPerSec = SampleRate;
    format.Format.nBlockAlign = 4;
    format.Format.nAvgBytesPerSec = SampleRate * 4;
    format.Format.wBitsPerSample = 16;
    // 22 for AC-3 too: only a whole extensible record is ever found by its bytes.
    format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    format.Samples.wValidBitsPerSample = 16;
    format.dwChannelMask = Ac3 ? 0 : kStereoMask;
    format.SubFormat = Ac3 ? kSubtypeAc3 : KSDATAFORMAT_SUBTYPE_PCM;
    return AddFormat(&format, AlternateSetting);
}

NTSTATUS CUSBStream10RenderSpdif::SetName(PCWSTR Name) {
    PAGED_CODE();
    NTSTATUS status = CStreamEngine::SetName(Name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG kind = GetEndpointKind();
    if (kind != kEndpointKindSpeaker && kind != ENDPOINT_KIND_HP && kind != ENDPOINT_KIND_SPDIF) {
        return STATUS_SUCCESS;
    }
    RemoveSpdifFormats();
    if (kind == ENDPOINT_KIND_SPDIF) {
        const ULONG rates[] = {44100, 48000, kHighRate};
        for (ULONG rate : rates) {
            status = AddSpdifFormat(rate, TRUE,
                                    rate == kHighRate ? kHighRateSetting : kAc3LowRateSetting);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    if (kind != kEndpointKindSpeaker) {
        status = AddSpdifFormat(kHighRate, FALSE, kHighRateSetting);
    }
    return status;
}

NTSTATUS CUSBStream10RenderSpdif::Open(PUSB_STREAM_CLIENT Client, PULONG CurrentFrame) {
    PAGED_CODE();
    NTSTATUS status = CUSBStream10Render::Open(Client, CurrentFrame);
    if (!NT_SUCCESS(status) || m_pRegisters == NULL) {
        return status;
    }
    // The chip's rate code (only for the rates it knows) and its data flag; their results do
    // not fail Open.
    USHORT code = 0;
    BOOLEAN known = TRUE;
    switch (Client->Format.Format.nSamplesPerSec) {
        case 44100:
            code = 0x0000;
            break;
        case 48000:
            code = 0x2000;
            break;
        case kHighRate:
            code = 0x6000;
            break;
        default:
            known = FALSE;
            break;
    }
    if (known) {
        m_pRegisters->WriteHidRegister(kSpdifRegister, code, kRateMask);
    }
    const BOOLEAN pcm = FormatKind(Client->Format) == WAVE_FORMAT_PCM;
    m_pRegisters->WriteHidRegister(kSpdifRegister, pcm ? 0 : kDataFlag, kDataFlag);
    return status;
}
#pragma code_seg()
