// hal4y17.cpp - CHal4Y17.
#include "hal4y17.h"

namespace {

// Supports the 4Y17 chip, where the kind of output terminal found decides how render streams are
// built. CreateControlUnit records a channel count in m_ulRenderChannels, and NewStreamObject and
// RenderFormatChannels read it later, so the terminals must be created before the streams. Until
// an output terminal succeeds, the count is the constructor's 2. Capability queries are separate
// and depend only on direction and endpoint kind.
constexpr ULONG STREAM_PARAMETER_4Y17 = 5;
constexpr ULONG KIND_SPEAKER = 1;
constexpr ULONG KIND_HEADPHONES = 2;
constexpr ULONG KIND_MICROPHONE = 7;

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS NewHal4Y17(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal4Y17>(Unknown, HAL_CLASS_4Y17, POOL_TAG_CHIP_4Y17, Outer, idVendor,
                                idProduct);
}

NTSTATUS CHal4Y17::ProbHW() {
    PAGED_CODE();
    return RunProbePattern(ChipProbePattern::B, CHIP_CAPABILITY_WORDS{});
}

// The record is zeroed before the kind is checked, so a refused kind returns a failure together
// with an empty record. Capture accepts only kind 7; render accepts kinds 1 and 2.
NTSTATUS CHal4Y17::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                   EndpointCapabilities* Caps) {
    PAGED_CODE();
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(Caps, sizeof(*Caps));
    if (Direction != 0) {
        if (EndpointKind != KIND_MICROPHONE) {
            return STATUS_UNSUCCESSFUL;
        }
        Caps->FeatureBits = 0x4020000;
        return STATUS_SUCCESS;
    }
    if (EndpointKind == KIND_SPEAKER) {
        Caps->FeatureBits = 0x3C0024;
        return STATUS_SUCCESS;
    }
    if (EndpointKind == KIND_HEADPHONES) {
        Caps->FeatureBits = 0x4000000;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CHal4Y17::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    const ULONG tag = POOL_TAG_CHIP_4Y17;
    if (Subtype == USB_AUDIO_AC_INPUT_TERMINAL && TerminalTypeOf(Descriptor) == 0x0201) {
        return CreateUnitOfClass<C4Y17InputTerminal>(tag, Index, Unit, [&](C4Y17InputTerminal* U) {
            return U->CreateChipInputTerminal(Descriptor, Common(), Common());
        });
    }
    // Whatever is neither a microphone nor an output terminal becomes a generic unit here, feature
    // units included.
    if (Subtype != USB_AUDIO_AC_OUTPUT_TERMINAL) {
        return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
    }
    ULONG type = 0;
    BOOLEAN surround = FALSE;
    ULONG channels = 0;
    switch (TerminalTypeOf(Descriptor)) {
        case 0x0302:
            type = CHIP_TYPE_HEADPHONES;
            channels = 2;
            break;
        case 0x0301:
            type = CHIP_TYPE_SPEAKER;
            surround = TRUE;
            channels = CHIP_RENDER_CHANNELS_SURROUND;
            break;
        // An output terminal of the streaming type is the USB end of a capture path, not a jack or
        // speaker, so it must not change the render channel count.
        case USB_TERMINAL_STREAMING:
            return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
        // Other output types are refused outright, with no fallback to a generic unit as for other
        // subtypes.
        default:
            *Unit = NULL;
            return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status =
        CreateUnitOfClass<C4Y17OutputTerminal>(tag, Index, Unit, [&](C4Y17OutputTerminal* U) {
            return U->CreateSwitchedOutputTerminal(Descriptor, Common(), Common(), type, surround);
        });
    // The count changes only once the unit exists, so a failed creation leaves the earlier value.
    // With several outputs the last success wins: a speaker followed by headphones leaves 2.
    if (NT_SUCCESS(status)) {
        m_ulRenderChannels = channels;
    }
    return status;
}

PCUSBSTREAM CHal4Y17::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    // Render streams of either class report parameter 5 through Period; the capture branch resets
    // it to 0.
    PAGED_CODE();
    *Period = STREAM_PARAMETER_4Y17;
    if (Capture) {
        *Period = 0;
        return NewChipStream<CUSBStream10Capture>(POOL_TAG_CHIP_4Y17, InterfaceNumber,
                                                  TerminalNode);
    }
    if (m_ulRenderChannels == CHIP_RENDER_CHANNELS_SURROUND) {
        return NewChipStream<CUSBStream10RenderDspFb>(POOL_TAG_CHIP_4Y17, InterfaceNumber,
                                                      TerminalNode);
    }
    return NewChipStream<CUSBStream10Render>(POOL_TAG_CHIP_4Y17, InterfaceNumber, TerminalNode);
}
#pragma code_seg()
