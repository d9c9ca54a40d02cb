// hal4410.cpp - the 4410 family.
#include "hal4410.h"

#include "chipfeatureunits.h"
#include "chipterminals.h"

namespace {

constexpr ULONG CAPS_MICROPHONE = 0x4020000;
constexpr ULONG CAPS_STEREO_RENDER = 0x4000000;
constexpr ULONG CAPS_SURROUND_RENDER = 0x3C0024;
// Capture is offered on this control interface alone; what render gets here depends on the
// variant.
constexpr UCHAR CONTROL_INTERFACE_MAIN = 1;
// Accepted for render by the base variant only.
constexpr UCHAR CONTROL_INTERFACE_SURROUND = 4;

}  // namespace

#pragma code_seg("PAGE")
// ControlInterface is passed on here, unlike in the 16k3 creators, because GetEndpointCaps chooses
// its answer by it.
NTSTATUS NewHal4410(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    return NewChipHal<CHal4410>(Unknown, HAL_CLASS_4410, POOL_TAG_CHIP_4410, Outer, idVendor,
                                idProduct, ControlInterface, Hal4410Variant::Base);
}

NTSTATUS NewHal4410A(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    return NewChipHal<CHal4410A>(Unknown, HAL_CLASS_4410A, POOL_TAG_CHIP_4410, Outer, idVendor,
                                 idProduct, ControlInterface, Hal4410Variant::A);
}

// This creator and the C one pass no variant; their constructors take one argument fewer than
// those of the base and A classes.
NTSTATUS NewHal4410B(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    return NewChipHal<CHal4410B>(Unknown, HAL_CLASS_4410B, POOL_TAG_CHIP_4410, Outer, idVendor,
                                 idProduct, ControlInterface);
}

NTSTATUS NewHal4410C(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    return NewChipHal<CHal4410C>(Unknown, HAL_CLASS_4410C, POOL_TAG_CHIP_4410, Outer, idVendor,
                                 idProduct, ControlInterface);
}

NTSTATUS CHal4410::ProbHW() {
    PAGED_CODE();
    return RunProbePattern(ChipProbePattern::B, CHIP_CAPABILITY_WORDS{});
}

// A render query does more than fill the record: it also sets m_ulRenderChannels, which
// NewStreamObject later uses to pick the stream class. The query therefore has to come before the
// render stream is created for its choice to count. Capture queries and refused ones leave the
// channel count as it was.
NTSTATUS CHal4410::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                   EndpointCapabilities* Caps) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(EndpointKind);  // the interface decides
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // From here on a refusal returns a zeroed record, not the caller's old contents.
    RtlZeroMemory(Caps, sizeof(*Caps));
    if (Direction != 0) {
        if (m_ucControlInterface != CONTROL_INTERFACE_MAIN) {
            return STATUS_UNSUCCESSFUL;
        }
        Caps->FeatureBits = CAPS_MICROPHONE;
        return STATUS_SUCCESS;
    }
    if (m_ucControlInterface == CONTROL_INTERFACE_MAIN) {
        switch (m_Variant) {
            case Hal4410Variant::Base:
                m_ulRenderChannels = 2;
                Caps->FeatureBits = CAPS_STEREO_RENDER;
                return STATUS_SUCCESS;
            // Succeeds with FeatureBits left at zero, so a caller cannot take a zero word for a
            // refusal; the status tells them apart. The channel count is still the surround one.
            case Hal4410Variant::C:
                m_ulRenderChannels = CHIP_RENDER_CHANNELS_SURROUND;
                return STATUS_SUCCESS;
            // Takes variant A and any other variant not named above.
            default:
                m_ulRenderChannels = CHIP_RENDER_CHANNELS_SURROUND;
                Caps->FeatureBits = CAPS_SURROUND_RENDER;
                return STATUS_SUCCESS;
        }
    }
    // The base variant is stereo on interface 1 and surround on interface 4, so the same class
    // ends up with 2 or 8 channels depending on ControlInterface. Other variants are refused on
    // interface 4.
    if (m_ucControlInterface == CONTROL_INTERFACE_SURROUND && m_Variant == Hal4410Variant::Base) {
        m_ulRenderChannels = CHIP_RENDER_CHANNELS_SURROUND;
        Caps->FeatureBits = CAPS_SURROUND_RENDER;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CHal4410::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    const ULONG tag = POOL_TAG_CHIP_4410;
    switch (Subtype) {
        case USB_AUDIO_AC_INPUT_TERMINAL:
            // Only the microphone type 0x0201 gets the chip's terminal; other inputs leave the
            // switch and become generic units.
            if (TerminalTypeOf(Descriptor) == 0x0201) {
                return CreateUnitOfClass<C4410InputTerminal>(
                    tag, Index, Unit, [&](C4410InputTerminal* U) {
                        return U->CreateChipInputTerminal(Descriptor, Common(), Common());
                    });
            }
            break;
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            // Every output terminal goes this way whatever its terminal type, and the result is
            // returned directly, with no fallback to a generic unit if it fails.
            return CreateSwitchedOutputUnit<C4410OutputTerminal>(Descriptor, Index, tag, Unit);
        case USB_AUDIO_AC_FEATURE_UNIT:
            return CreateChipUnit<C4410FeatureUnit>(Descriptor, Index, tag, Unit);
        default:
            break;
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
}

// Capture uses one stream class for all variants. Render follows the count left by the last
// successful render query in GetEndpointCaps: a base device on interface 1 has 2 and gets the
// plain stream, on interface 4 it has 8 and gets the DSP one.
PCUSBSTREAM CHal4410::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return NewChipStream<CUSBStream10CaptureFixed>(POOL_TAG_CHIP_4410, InterfaceNumber,
                                                       TerminalNode);
    }
    if (m_ulRenderChannels == CHIP_RENDER_CHANNELS_SURROUND) {
        return NewChipStream<CUSBStream10RenderDspFb>(POOL_TAG_CHIP_4410, InterfaceNumber,
                                                      TerminalNode);
    }
    return NewChipStream<CUSBStream10Render>(POOL_TAG_CHIP_4410, InterfaceNumber, TerminalNode);
}
#pragma code_seg()
