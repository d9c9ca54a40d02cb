// hal4n16.cpp - CHal4N16.
#include "hal4n16.h"

#include "chipfeatureunits.h"

#pragma code_seg("PAGE")
// Creates the 4N16 chip object and makes its chip-specific choices. The creator hands back a
// CHal4N16, ProbHW identifies the device with pattern B, and the two factory methods choose the
// unit and stream classes. The probe gets zeroed capability words, because the records that matter
// here come from GetEndpointCaps. Units and streams carry the same 4N16 pool tag as the object
// itself.
NTSTATUS NewHal4N16(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal4N16>(Unknown, HAL_CLASS_4N16, POOL_TAG_CHIP_4N16, Outer, idVendor,
                                idProduct);
}

NTSTATUS CHal4N16::ProbHW() {
    PAGED_CODE();
    return RunProbePattern(ChipProbePattern::B, CHIP_CAPABILITY_WORDS{});
}

// The answer depends on Direction alone. Any nonzero value still returns success with an all-zero
// record, so a caller cannot tell capture from an unsupported endpoint by the status.
NTSTATUS CHal4N16::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                   EndpointCapabilities* Caps) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(EndpointKind);
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(Caps, sizeof(*Caps));
    if (Direction == 0) {
        Caps->FeatureBits = 0x3C0024;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHal4N16::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    const ULONG tag = POOL_TAG_CHIP_4N16;
    switch (Subtype) {
        // Only a microphone terminal (USB type 0x0201) gets the chip class. Other input types,
        // such as the USB streaming terminal, leave the switch and become generic units.
        case USB_AUDIO_AC_INPUT_TERMINAL:
            if (TerminalTypeOf(Descriptor) == 0x0201) {
                return CreateUnitOfClass<C4N16InputTerminal>(
                    tag, Index, Unit, [&](C4N16InputTerminal* U) {
                        return U->CreateChipInputTerminal(Descriptor, Common(), Common());
                    });
            }
            break;
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            return CreateSwitchedOutputUnit<C4N16OutputTerminal>(Descriptor, Index, tag, Unit);
        case USB_AUDIO_AC_FEATURE_UNIT:
            return CreateChipUnit<C4N16FeatureUnit>(Descriptor, Index, tag, Unit);
        default:
            break;
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
}

PCUSBSTREAM CHal4N16::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return NewChipStream<CUSBStream10CaptureFixed>(POOL_TAG_CHIP_4N16, InterfaceNumber,
                                                       TerminalNode);
    }
    // This class must agree with RenderFormatChannels, which reports the surround channel count
    // whatever the descriptor says.
    return NewChipStream<CUSBStream10RenderDspFb>(POOL_TAG_CHIP_4N16, InterfaceNumber,
                                                  TerminalNode);
}
#pragma code_seg()
