// hal16k3.cpp - CHal16k3 and CHal16k3A.
#include "hal16k3.h"

#include "chipfeatureunits.h"

namespace {

constexpr ULONG KIND_HEADPHONES = 2;
constexpr ULONG KIND_MICROPHONE = 7;

}  // namespace

#pragma code_seg("PAGE")
// Runs from pageable memory, as do the functions after it, so callers must be below
// DISPATCH_LEVEL. The trailing FALSE reaches the constructor as VariantA, which starts the render
// channel count at 2.
NTSTATUS NewHal16k3(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal16k3>(Unknown, HAL_CLASS_16K3, POOL_TAG_CHIP_16K3, Outer, idVendor,
                                idProduct, FALSE);
}

// Shares the pool tag with NewHal16k3 but has its own class id. No variant flag is passed because
// the CHal16k3A constructor sets it itself.
NTSTATUS NewHal16k3A(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal16k3A>(Unknown, HAL_CLASS_16K3A, POOL_TAG_CHIP_16K3, Outer, idVendor,
                                 idProduct);
}

NTSTATUS CHal16k3::ProbHW() {
    PAGED_CODE();
    return RunProbePattern(ChipProbePattern::D, CHIP_CAPABILITY_WORDS{});
}

// Any nonzero Direction counts as capture. Each direction accepts exactly one endpoint kind:
// Direction 0 with kind 2 yields 0x3C00A4, while Direction 0 with kind 7 is refused.
NTSTATUS CHal16k3::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                   EndpointCapabilities* Caps) {
    PAGED_CODE();
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // Cleared before the kind is checked, so a refused query still leaves the caller a zeroed
    // record.
    RtlZeroMemory(Caps, sizeof(*Caps));
    if (Direction != 0) {
        if (EndpointKind != KIND_MICROPHONE) {
            return STATUS_UNSUCCESSFUL;
        }
        Caps->FeatureBits = 0x20200;
        return STATUS_SUCCESS;
    }
    if (EndpointKind != KIND_HEADPHONES) {
        return STATUS_UNSUCCESSFUL;
    }
    Caps->FeatureBits = 0x3C00A4;
    return STATUS_SUCCESS;
}

NTSTATUS CHal16k3::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    const ULONG tag = POOL_TAG_CHIP_UAC1;
    const USHORT terminalType = TerminalTypeOf(Descriptor);
    if (Subtype == USB_AUDIO_AC_INPUT_TERMINAL && terminalType == 0x0201) {
        // The variant differs only in the jacks it reports, which are none for any type; both
        // terminals are created the same way.
        if (m_bVariantA) {
            return CreateUnitOfClass<C16k3InputTerminal2>(
                tag, Index, Unit, [&](C16k3InputTerminal2* U) {
                    return U->CreateChipInputTerminal(Descriptor, Common(), Common());
                });
        }
        return CreateUnitOfClass<C16k3InputTerminal>(tag, Index, Unit, [&](C16k3InputTerminal* U) {
            return U->CreateChipInputTerminal(Descriptor, Common(), Common());
        });
    }
    if (Subtype == USB_AUDIO_AC_OUTPUT_TERMINAL && terminalType == 0x0302) {
        NTSTATUS status =
            CreateUnitOfClass<C16k3OutputTerminal>(tag, Index, Unit, [&](C16k3OutputTerminal* U) {
                return U->CreateSwitchedOutputTerminal(Descriptor, Common(), Common(),
                                                       CHIP_TYPE_HEADPHONES, TRUE);
            });
        // The count changes only once the terminal exists, so a failed creation keeps the starting
        // value of 2, or 0 for variant A. NewStreamObject and RenderFormatChannels read it, so the
        // control units must be built before the render stream.
        if (NT_SUCCESS(status)) {
            m_ulRenderChannels = CHIP_RENDER_CHANNELS_SURROUND;
        }
        return status;
    }
    // On variant A a feature unit falls through to the generic unit, as do terminals of other
    // types.
    if (Subtype == USB_AUDIO_AC_FEATURE_UNIT && !m_bVariantA) {
        return CreateChipUnit<C16k3FeatureUnit>(Descriptor, Index, tag, Unit);
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
}

PCUSBSTREAM CHal16k3::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    const ULONG tag = POOL_TAG_CHIP_UAC1;
    if (Capture) {
        return m_bVariantA
                   ? NewChipStream<CUSBStream10Capture>(tag, InterfaceNumber, TerminalNode)
                   : NewChipStream<CUSBStream10CaptureFixed>(tag, InterfaceNumber, TerminalNode);
    }
    // Holds only after CreateControlUnit has built a headphone terminal. A count of 2 or 0 takes
    // the plain render stream below.
    if (m_ulRenderChannels == CHIP_RENDER_CHANNELS_SURROUND) {
        return NewChipStream<CUSBStream10RenderDspHal>(tag, InterfaceNumber, TerminalNode);
    }
    return NewChipStream<CUSBStream10Render>(tag, InterfaceNumber, TerminalNode);
}
#pragma code_seg()
