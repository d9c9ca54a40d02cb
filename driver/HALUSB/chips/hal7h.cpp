// hal7h.cpp - CHal7H61, CHal7H92 and CHal7V3P.
#include "hal7h.h"

#include "chipdevicerows.h"
#include "usbua7hfeatureunits.h"

namespace {

// Supports three related chips that share probe pattern A but differ in where their capability
// words come from and how they map descriptors to unit classes. CHal7H61 uses fixed words, while
// CHal7H92 and CHal7V3P first look for a device row by vendor and product ID and fall back to a
// constant. The two 7H classes choose feature units by entity ID; CHal7V3P chooses terminals by
// USB terminal type and also picks its own stream classes.
constexpr CHIP_CAPABILITY_WORDS CAPS_7H61 = {0x3FE02F, 12, FALSE, 0};
constexpr ULONG CAPS_7H92_FEATURE_BITS = 15;
constexpr ULONG CAPS_7V3P_FEATURE_BITS = 0x28200;

}  // namespace

#pragma code_seg("PAGE")
// ControlInterface is part of the common creator signature and has no effect on these three chips.
NTSTATUS NewHal7H61(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal7H61>(Unknown, HAL_CLASS_7H61, POOL_TAG_CHIP_7H61, Outer, idVendor,
                                idProduct);
}

NTSTATUS NewHal7H92(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal7H92>(Unknown, HAL_CLASS_7H92, POOL_TAG_CHIP_7H92, Outer, idVendor,
                                idProduct);
}

NTSTATUS NewHal7V3P(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal7V3P>(Unknown, HAL_CLASS_7V3P, POOL_TAG_CHIP_7V3P, Outer, idVendor,
                                idProduct);
}

NTSTATUS CHal7H61::ProbHW() {
    PAGED_CODE();
    return RunProbePattern(ChipProbePattern::A, CAPS_7H61);
}

// Both terminal subtypes get chip classes whatever their terminal type, so streaming terminals are
// included. Feature units are told apart by the ID in the descriptor, which ties this mapping to
// the device's descriptor layout.
NTSTATUS CHal7H61::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    if (Subtype == USB_AUDIO_AC_INPUT_TERMINAL) {
        return CreateChipUnit<C7H61InputTerminal>(Descriptor, Index, POOL_TAG_CHIP_7H61, Unit);
    }
    if (Subtype == USB_AUDIO_AC_OUTPUT_TERMINAL) {
        return CreateChipUnit<C7H61OutputTerminal>(Descriptor, Index, POOL_TAG_CHIP_7H61, Unit);
    }
    if (Subtype == USB_AUDIO_AC_FEATURE_UNIT) {
        const UCHAR id = EntityIdOf(Descriptor);
        if (id == 9) {
            return CreateChipUnit<C7H61FeatureUnit>(Descriptor, Index, POOL_TAG_CHIP_7H61, Unit);
        }
        // IDs 10, 11 and 12 share one class, and 13 and 14 another. An ID outside 9 to 14 matches
        // no test and reaches the generic unit below.
        if (id >= 10 && id <= 12) {
            return CreateChipUnit<C7H61FeatureUnit3>(Descriptor, Index, POOL_TAG_CHIP_7H61, Unit);
        }
        if (id == 13 || id == 14) {
            return CreateChipUnit<C7H61FeatureUnit2>(Descriptor, Index, POOL_TAG_CHIP_7H61, Unit);
        }
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, POOL_TAG_CHIP_7H61, Unit);
}

NTSTATUS CHal7H92::ProbHW() {
    PAGED_CODE();
    // The row pointer may be null when the device has no entry, so the next statement tests it
    // before reading FeatureBits. Only that field is taken from the row; its flags and register
    // bits are not applied here.
    const CHIP_DEVICE_ROW* row = FindChipDeviceRow(HAL_CLASS_7H92, m_idVendor, m_idProduct);
    CHIP_CAPABILITY_WORDS words = {row != NULL ? row->FeatureBits : CAPS_7H92_FEATURE_BITS, 0,
                                   FALSE, 0};
    return RunProbePattern(ChipProbePattern::A, words);
}

NTSTATUS CHal7H92::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    if (Subtype == USB_AUDIO_AC_INPUT_TERMINAL) {
        return CreateChipUnit<C7H92InputTerminal>(Descriptor, Index, POOL_TAG_CHIP_7H92, Unit);
    }
    if (Subtype == USB_AUDIO_AC_OUTPUT_TERMINAL) {
        return CreateChipUnit<C7H92OutputTerminal>(Descriptor, Index, POOL_TAG_CHIP_7H92, Unit);
    }
    // The mapping is narrower than in CHal7H61: only IDs 9, 10 and 13 have chip classes. IDs 11,
    // 12 and 14, which the 7H61 maps to its own classes, become generic units here.
    if (Subtype == USB_AUDIO_AC_FEATURE_UNIT) {
        const UCHAR id = EntityIdOf(Descriptor);
        if (id == 9) {
            return CreateChipUnit<C7H92FeatureUnit>(Descriptor, Index, POOL_TAG_CHIP_7H92, Unit);
        }
        if (id == 10) {
            return CreateChipUnit<C7H92FeatureUnit3>(Descriptor, Index, POOL_TAG_CHIP_7H92, Unit);
        }
        if (id == 13) {
            return CreateChipUnit<C7H92FeatureUnit2>(Descriptor, Index, POOL_TAG_CHIP_7H92, Unit);
        }
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, POOL_TAG_CHIP_7H92, Unit);
}

// Same row lookup and fallback as CHal7H92, but with its own default bits and with the third
// capability word TRUE instead of FALSE.
NTSTATUS CHal7V3P::ProbHW() {
    PAGED_CODE();
    const CHIP_DEVICE_ROW* row = FindChipDeviceRow(HAL_CLASS_7V3P, m_idVendor, m_idProduct);
    CHIP_CAPABILITY_WORDS words = {row != NULL ? row->FeatureBits : CAPS_7V3P_FEATURE_BITS, 0, TRUE,
                                   0};
    return RunProbePattern(ChipProbePattern::A, words);
}

NTSTATUS CHal7V3P::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    // Units and streams of this chip carry the UAC1 tag, while the HAL object itself is created
    // with the 7V3P tag. Keep this in mind when tracing pool use by tag.
    const ULONG tag = POOL_TAG_CHIP_UAC1;
    const USHORT terminalType = TerminalTypeOf(Descriptor);
    // Only a microphone (0x0201) qualifies. A streaming input terminal, the USB end of a render
    // path, goes on to the generic unit.
    if (Subtype == USB_AUDIO_AC_INPUT_TERMINAL && terminalType == 0x0201) {
        return CreateUnitOfClass<C7V3PInputTerminal>(tag, Index, Unit, [&](C7V3PInputTerminal* U) {
            return U->CreateChipInputTerminal(Descriptor, Common(), Common());
        });
    }
    if (Subtype == USB_AUDIO_AC_OUTPUT_TERMINAL &&
        (terminalType == 0x0301 || terminalType == 0x0302)) {
        // The condition above admits only 0x0301 and 0x0302, so FALSE here means a speaker.
        const BOOLEAN headphone = terminalType == 0x0302 ? TRUE : FALSE;
        return CreateUnitOfClass<C7V3POutputTerminal>(
            tag, Index, Unit, [&](C7V3POutputTerminal* U) {
                return U->CreateChipOutputTerminal(Descriptor, Common(), Common(), FALSE,
                                                   headphone);
            });
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
}

// Both directions report 0 through Period. Neither class depends on what CreateControlUnit found,
// so there is no shared channel count to keep in step, unlike in CHal4Y17.
PCUSBSTREAM CHal7V3P::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return NewChipStream<CUSBStream10Capture>(POOL_TAG_CHIP_UAC1, InterfaceNumber,
                                                  TerminalNode);
    }
    return NewChipStream<CUSBStream10RenderDsp>(POOL_TAG_CHIP_UAC1, InterfaceNumber, TerminalNode);
}
#pragma code_seg()
