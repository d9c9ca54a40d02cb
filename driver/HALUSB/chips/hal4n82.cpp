// hal4n82.cpp - CHal4N82 (the register bridge) and the 16K9 classes.
#include "hal4n82.h"

#include <chipidentify.h>

#include "chipdevicerows.h"
#include "chipfeatureunits.h"
#include "chipselectorunit.h"
#include "usbuaunitqv517k9.h"

namespace {

// Drives the 4N82 chip through vendor requests and adapts the same base to the 16K9 chips. For a
// 4N82, ProbHW identifies the chip, chooses feature bits by chip code, may apply register bits
// from a device row, and only then calls ParseAndRestore. SetRegisterBit is built on ReadData and
// WriteData, which share one in/out length convention. CHal16K9 replaces the probe and the unit
// factory but inherits register access and stream creation, so a change to those reaches both
// families.
constexpr ULONG CAPS_4N82_FIRST = 0x3E1084;
constexpr ULONG CAPS_4N82_SECOND = 0x20006;
constexpr ULONG CAPS_4N82_ADDED_BIT = 0x20;
constexpr ULONG CAPS_16K9 = 0x3E02A4;
// Differs from CAPS_16K9 in one bit: 0x3E02A4 without 0x40000 is 0x3A02A4.
constexpr ULONG CAPS_16K9A = 0x3A02A4;
// Matched against the feature unit's entity ID in CHal16K9::CreateControlUnit, so it relies on the
// numbering in the device's own descriptors.
constexpr UCHAR QV517K9_UNIT_ID = 2;

}  // namespace

#pragma code_seg("PAGE")
// ControlInterface goes unused; it is there because the HAL creators share one signature. The same
// holds for the three 16K9 creators below.
NTSTATUS NewHal4N82(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal4N82>(Unknown, HAL_CLASS_4N82, POOL_TAG_CHIP_4N82, Outer, idVendor,
                                idProduct);
}

// The base class takes its variant as an argument, while CHal16K9A and CHal16K9B fix theirs in
// their constructors. All three share one pool tag but have separate HAL class values.
NTSTATUS NewHal16K9(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal16K9>(Unknown, HAL_CLASS_16K9, POOL_TAG_CHIP_16K9, Outer, idVendor,
                                idProduct, Hal16K9Variant::Base);
}

NTSTATUS NewHal16K9A(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal16K9A>(Unknown, HAL_CLASS_16K9A, POOL_TAG_CHIP_16K9, Outer, idVendor,
                                 idProduct);
}

NTSTATUS NewHal16K9B(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewChipHal<CHal16K9B>(Unknown, HAL_CLASS_16K9B, POOL_TAG_CHIP_16K9, Outer, idVendor,
                                 idProduct);
}

// On entry *Length is the number of bytes wanted. A failed request sets it to 0, so a caller that
// looks only at the length does not take stale buffer contents for data. A null Length is refused
// before any request is sent.
NTSTATUS CHal4N82::ReadData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
    PAGED_CODE();
    if (Length == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHal4N82::%s, pulOutlen NULL, line%d\n", "ReadData", __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = VendorRequest(Request, Value, 0, CHIP_VENDOR_REQUEST_IN, Buffer, Length);
    if (!NT_SUCCESS(status)) {
        *Length = 0;
        DPF(DPF_LEVEL_ERROR, "CHal4N82::%s, fail: 0x%X, line%d\n", "ReadData", ULONG(status),
            __LINE__);
    }
    return status;
}

// Mirrors ReadData with the OUT request type, including the zeroed length on failure. Length is a
// pointer here too, so the caller's count can change and should be set again before it is reused.
NTSTATUS CHal4N82::WriteData(PVOID Buffer, PULONG Length, UCHAR Request, USHORT Value) {
    PAGED_CODE();
    if (Length == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHal4N82::%s, pulOutlen NULL, line%d\n", "WriteData", __LINE__);
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = VendorRequest(Request, Value, 0, CHIP_VENDOR_REQUEST_OUT, Buffer, Length);
    if (!NT_SUCCESS(status)) {
        *Length = 0;
        DPF(DPF_LEVEL_ERROR, "CHal4N82::%s, fail: 0x%X, line%d\n", "WriteData", ULONG(status),
            __LINE__);
    }
    return status;
}

// This is a read-modify-write of two separate requests with no lock between them, so two callers
// changing the same register could lose one of the updates. The range check keeps the shift within
// one byte and the value to a single bit.
NTSTATUS CHal4N82::SetRegisterBit(UCHAR BitValue, UCHAR Bit, USHORT Register) {
    PAGED_CODE();
    if (Bit > 7 || BitValue > 1) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR buffer[CHIP_REGISTER_BUFFER_BYTES] = {};
    // Asks for one byte only, although the buffer is larger. The same variable then serves as the
    // byte count for the write.
    ULONG length = 1;
    NTSTATUS status = ReadData(buffer, &length, CHIP_REGISTER_READ_REQUEST, Register);
    // A failed or empty read must not write a byte it never read.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (length == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // Clears the target bit first, then ORs in the new value, so the other seven bits survive.
    // With 0x5A read, setting bit 2 writes 0x5E, and clearing bit 3 writes 0x52.
    buffer[0] = UCHAR((buffer[0] & ~(1u << Bit)) | (ULONG(BitValue) << Bit));
    return WriteData(buffer, &length, CHIP_REGISTER_WRITE_REQUEST, Register);
}

// QueryUsbDevice yields a device reference that must be released. Every exit after it succeeds
// therefore goes through Done, while the early return above that point has nothing to release.
NTSTATUS CHal4N82::ProbHW() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = Common()->IdentifyChip();
    IF_FAILED_JUMP(status, Done, "CHal4N82::ProbHW identification");
    switch (GetChipCode()) {
        case CHIP_CODE_4N82:
            m_Caps.FeatureBits = CAPS_4N82_FIRST;
            m_Caps.Flags = 0;
            break;
        // Unlike the first code, this case leaves m_Caps.Flags as it was.
        case CHIP_CODE_4N82_ALTERNATE:
            m_Caps.FeatureBits = CAPS_4N82_SECOND;
            break;
        // The braces limit the scope of row; without them the jump to the default label would
        // cross its initialization, which C++ rejects. A device with no row gets the same words as
        // CHIP_CODE_4N82.
        case CHIP_CODE_4N82_SETUP: {
            const CHIP_DEVICE_ROW* row = FindChipDeviceRow(HAL_CLASS_4N82, m_idVendor, m_idProduct);
            if (row == NULL) {
                m_Caps.FeatureBits = CAPS_4N82_FIRST;
                m_Caps.Flags = 0;
                break;
            }
            m_Caps.FeatureBits = row->FeatureBits;
            // A row may supply feature bits without touching the flags; SetFlags says whether its
            // Flags value counts.
            if (row->SetFlags) {
                m_Caps.Flags = row->Flags;
            }
            // The second bound keeps the index inside the row's fixed table even if the count is
            // larger. The bits are applied in table order, which matters if two entries name the
            // same register.
            for (ULONG i = 0; i < row->RegisterBitCount && i < CHIP_ROW_MAX_REGISTER_BITS; ++i) {
                // As the row's other settings, a bit the chip refuses does not stop the start.
                (void)SetRegisterBit(row->RegisterBits[i].Value, row->RegisterBits[i].Bit,
                                     row->RegisterBits[i].Register);
            }
            break;
        }
        default:
            DPF(DPF_LEVEL_ERROR, "CHal4N82::ProbHW chip code 0x%02X\n", ULONG(GetChipCode()));
            status = STATUS_UNSUCCESSFUL;
            goto Done;
    }
    // Applies to all three chip codes, row values included: 0x3E1084 becomes 0x3E10A4 and 0x20006
    // becomes 0x20026. It comes before ParseAndRestore so that the words are complete when parsing
    // starts.
    m_Caps.FeatureBits |= CAPS_4N82_ADDED_BIT;
    status = ParseAndRestore(TRUE);
Done:
    device->Release();
    return status;
}

NTSTATUS CHal4N82::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    // Feature units take a second pool tag for their nodes, which tells 4N82 allocations from the
    // 16K9 ones that use the same unit class.
    if (Subtype == USB_AUDIO_AC_FEATURE_UNIT) {
        return CreateUnitOfClass<C4N82FeatureUnit>(
            POOL_TAG_CHIP_UAC1, Index, Unit,
            [&](C4N82FeatureUnit* U) { return U->Create(Descriptor, Common(), Common()); },
            POOL_TAG_NODES_4N82);
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, POOL_TAG_CHIP_UAC1, Unit);
}

PCUSBSTREAM CHal4N82::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                      PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return NewChipStream<CUSBStream10Capture>(POOL_TAG_CHIP_UAC1, InterfaceNumber,
                                                  TerminalNode);
    }
    return NewChipStream<CUSBStream10RenderDspFb>(POOL_TAG_CHIP_UAC1, InterfaceNumber,
                                                  TerminalNode);
}

// Does not call CHal4N82::ProbHW, so device rows and their register bits play no part here. Only
// variant A gets the reduced feature bits; Base and B share CAPS_16K9.
NTSTATUS CHal16K9::ProbHW() {
    PAGED_CODE();
    CHIP_CAPABILITY_WORDS words = {m_Variant == Hal16K9Variant::A ? CAPS_16K9A : CAPS_16K9, 0, TRUE,
                                   0};
    return RunProbePattern(ChipProbePattern::C, words, CHIP_CODE_16K9);
}

NTSTATUS CHal16K9::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                     ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    const ULONG tag = POOL_TAG_CHIP_UAC1;
    // Used only by the two terminal cases below.
    const USHORT terminalType = TerminalTypeOf(Descriptor);
    switch (Subtype) {
        case USB_AUDIO_AC_INPUT_TERMINAL:
            if (terminalType == 0x0201) {
                return CreateUnitOfClass<C16K9InputTerminal>(
                    tag, Index, Unit, [&](C16K9InputTerminal* U) {
                        return U->CreateChipInputTerminal(Descriptor, Common(), Common());
                    });
            }
            break;
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            if (terminalType == 0x0301 || terminalType == 0x0302) {
                // Type 0x0302 is headphones and 0x0301 a speaker in the USB terminal type list, so
                // one class serves both and this flag tells them apart.
                const BOOLEAN headphone = terminalType == 0x0302 ? TRUE : FALSE;
                return CreateUnitOfClass<C16K9OutputTerminal>(
                    tag, Index, Unit, [&](C16K9OutputTerminal* U) {
                        return U->CreateChipOutputTerminal(Descriptor, Common(), Common(), FALSE,
                                                           headphone);
                    });
            }
            break;
        case USB_AUDIO_AC_SELECTOR_UNIT:
            // On the base variant a selector falls through to the generic unit at the end.
            if (m_Variant != Hal16K9Variant::Base) {
                return CreateChipUnit<C16K9SelectorUnit>(Descriptor, Index, tag, Unit);
            }
            break;
        case USB_AUDIO_AC_FEATURE_UNIT:
            // This test must come before the general feature unit return, which would otherwise
            // take unit 2 as well. This class is set up with Init, not Create.
            if (EntityIdOf(Descriptor) == QV517K9_UNIT_ID) {
                return CreateUnitOfClass<CQV517K9FeatureUnit>(
                    tag, Index, Unit, [&](CQV517K9FeatureUnit* U) {
                        return U->Init(Descriptor, Common(), Common());
                    });
            }
            return CreateUnitOfClass<C4N82FeatureUnit>(
                tag, Index, Unit,
                [&](C4N82FeatureUnit* U) { return U->Create(Descriptor, Common(), Common()); },
                POOL_TAG_NODES_16K9);
        default:
            break;
    }
    return CreateGenericUnit(Descriptor, Subtype, Index, tag, Unit);
}
#pragma code_seg()
