// haluac20.cpp - CHalUAC20: creation, QueryInterface, the chip identification and the capability
// record, ProbHW, GetEndpointCaps and the unit creation operations.
#include "haluac20.h"

#include "chipidentify.h"
#include "memory.h"
#include "usbua20clocksource.h"
#include "usbuafeatureunit.h"
#include "usbuamixerselector.h"
#include "usbuaterminals.h"

namespace {

constexpr UCHAR kChipStringIndex = 0x32;
constexpr ULONG kCapsAsio = ENDPOINT_CAPS_FLAG_ASIO;
constexpr ULONG kCapsAsioAndMore = 0x3;
constexpr ULONG kSpdifEndpointKind = 3;
constexpr ULONG kMicEndpointKind = 7;
constexpr ULONG kFrontMicEndpointKind = 11;
constexpr ULONG kRecordEndpointKind = 20;
// These two masks split the one feature word in m_Caps between directions, and they overlap in bit
// 0x20000. For the QVJ7 value 0x4020014, capture endpoints get 0x4020000 and render endpoints get
// 0x20014.
constexpr ULONG kCaptureFeatureMask = 0x4020000;
constexpr ULONG kRenderFeatureMask = 0x23FE0FF;
constexpr ULONG kCaptureFlags = 0x12;
constexpr ULONG kMicSwitch23FeatureBit = 0x1000;
constexpr ULONG kMicSwitch24FeatureBit = 0x200;

// How string descriptor 0x32 names a chip: its leading characters, the chip, and the characters
// that, following those, name a variant instead.
struct CHIP_NAME_ROW {
    // Matched against the start of the text; the table is walked in order and the first matching
    // prefix decides, so a prefix that begins another one would have to come after it.
    const char16_t* Prefix;
    HAL20_CHIP Chip;
    const char16_t* VariantSuffix;
    HAL20_CHIP Variant;
};
const CHIP_NAME_ROW kChipNames[] = {
    {u"8T43", HAL20_CHIP_8T43, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T54", HAL20_CHIP_8T54, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T75", HAL20_CHIP_8T75, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T79", HAL20_CHIP_8T79, NULL, HAL20_CHIP_UNKNOWN},
    {u"4K07", HAL20_CHIP_4K07, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T97", HAL20_CHIP_8T97, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T48", HAL20_CHIP_8T48, NULL, HAL20_CHIP_UNKNOWN},
    {u"8T59", HAL20_CHIP_8T59, NULL, HAL20_CHIP_UNKNOWN},
    {u"8R27", HAL20_CHIP_8R27, u"K9", HAL20_CHIP_8R27K9},
    {u"8R35", HAL20_CHIP_8R35, NULL, HAL20_CHIP_UNKNOWN},
    {u"2W84", HAL20_CHIP_2W84, NULL, HAL20_CHIP_UNKNOWN},
    {u"QVJ7", HAL20_CHIP_QVJ7, u"29", HAL20_CHIP_QVJ729},
};

// What each chip sets in the capability record (only the words it names) and which chip codes it
// accepts (TestCode FALSE: any).
struct CHIP_CAPS_ROW {
    // Every chip that kChipNames can yield needs a row here, because IdentifyChip fails when it
    // finds none.
    HAL20_CHIP Chip;
    BOOLEAN SetsFeatureBits;
    ULONG FeatureBits;
    // A TRUE here with Flags 0 still writes the zero, as for 4K07, while FALSE leaves the word in
    // m_Caps as it was.
    BOOLEAN SetsFlags;
    ULONG Flags;
    BOOLEAN TestCode;
    UCHAR Code;
    // Repeats Code where a single code is accepted, so the test needs no special case; the 8T97
    // row names a separate alternate.
    UCHAR AlternateCode;
};
// 8T75 and 8T79 expect the same code, so only the string descriptor tells them apart.
const CHIP_CAPS_ROW kChipCaps[] = {
    {HAL20_CHIP_4K07, TRUE, 0x23EE08F, TRUE, 0, TRUE, CHIP_CODE_4K07, CHIP_CODE_4K07},
    {HAL20_CHIP_QVJ729, FALSE, 0, TRUE, kCapsAsio, FALSE, 0, 0},
    {HAL20_CHIP_8T43, TRUE, 0x3FE06F, TRUE, kCapsAsioAndMore, TRUE, CHIP_CODE_8T43, CHIP_CODE_8T43},
    {HAL20_CHIP_8T54, TRUE, 0x3FE0EF, TRUE, kCapsAsioAndMore, TRUE, CHIP_CODE_8T54, CHIP_CODE_8T54},
    {HAL20_CHIP_8T75, FALSE, 0, TRUE, kCapsAsio, TRUE, CHIP_CODE_8T75, CHIP_CODE_8T75},
    {HAL20_CHIP_8T79, FALSE, 0, TRUE, kCapsAsio, TRUE, CHIP_CODE_8T75, CHIP_CODE_8T75},
    {HAL20_CHIP_8T97, FALSE, 0, TRUE, kCapsAsio, TRUE, CHIP_CODE_8T97, CHIP_CODE_8T97_ALTERNATE},
    {HAL20_CHIP_8T48, FALSE, 0, TRUE, kCapsAsio, TRUE, CHIP_CODE_8T48, CHIP_CODE_8T48},
    {HAL20_CHIP_8T59, FALSE, 0, TRUE, kCapsAsio, TRUE, CHIP_CODE_8T59, CHIP_CODE_8T59},
    {HAL20_CHIP_8R35, FALSE, 0, FALSE, 0, FALSE, 0, 0},
    {HAL20_CHIP_8R27, FALSE, 0, FALSE, 0, TRUE, CHIP_CODE_8R27, CHIP_CODE_8R27},
    {HAL20_CHIP_8R27K9, FALSE, 0, FALSE, 0, TRUE, CHIP_CODE_8R27K9, CHIP_CODE_8R27K9},
    {HAL20_CHIP_QVJ7, TRUE, 0x4020014, FALSE, 0, TRUE, CHIP_CODE_QVJ7, CHIP_CODE_QVJ7},
    {HAL20_CHIP_2W84, FALSE, 0, FALSE, 0, TRUE, CHIP_CODE_2W84, CHIP_CODE_2W84},
};

// Text is bounded by Chars rather than by a terminator. "8R27K9" matches the prefix 8R27, leaves
// "K9" and gives HAL20_CHIP_8R27K9; "8R27" followed by anything else gives HAL20_CHIP_8R27.
HAL20_CHIP ChipFromText(PCWSTR Text, ULONG Chars) {
    for (const CHIP_NAME_ROW& row : kChipNames) {
        if (!HalTextStartsWith(Text, Chars, row.Prefix)) {
            continue;
        }
        ULONG used = 0;
        while (row.Prefix[used] != 0) {
            ++used;
        }
        // The subtraction relies on the prefix having matched within Chars; otherwise the unsigned
        // difference would wrap.
        if (row.VariantSuffix != NULL &&
            HalTextStartsWith(Text + used, Chars - used, row.VariantSuffix)) {
            return row.Variant;
        }
        return row.Chip;
    }
    return HAL20_CHIP_UNKNOWN;
}

}  // namespace

#pragma code_seg("PAGE")
// On success the caller owns one reference. The pointer handed out is the non-delegating unknown,
// so an outer object can control the HAL's lifetime without its calls being sent back to itself.
// If allocation fails, *Unknown is left NULL.
NTSTATUS NewHalUAC20(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    auto* hal = new (NonPagedPoolNx, POOL_TAG_HAL_UAC20) CHalUAC20(Outer, idVendor, idProduct);
    if (hal == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(hal));
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

CHalUAC20::CHalUAC20(PUNKNOWN UnknownOuter, USHORT idVendor, USHORT idProduct)
    : CHalUAC10(UnknownOuter, idVendor, idProduct),
      m_BulkPipeIndex(HAL_NO_INTERRUPT_PIPE),
      m_ChipNumber(HAL20_CHIP_UNKNOWN) {
    PAGED_CODE();
    // Assigned in the body, after the base constructor has finished, so this tag is the one that
    // stands.
    m_HalPoolTag = POOL_TAG_HAL_UAC20;
}

CHalUAC20::~CHalUAC20() {
    PAGED_CODE();
    // The class 1.0 destructor waits for the thread (only one that exists) and frees the rest.
    EndInterruptThread();
    m_BulkPipeIndex = HAL_NO_INTERRUPT_PIPE;
}

// Answers IID_IUSBHal through the IUSBHalUAC20 base and leaves all other interfaces to the class
// 1.0 HAL. Code that casts the returned pointer back to the object must take the same path.
NTSTATUS CHalUAC20::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(Id, IID_IUSBHal)) {
        *Interface = static_cast<IUSBHal*>(static_cast<IUSBHalUAC20*>(this));
        AddRef();
        return STATUS_SUCCESS;
    }
    return CHalUAC10::NonDelegatingQueryInterface(Id, Interface);
}

// Combines two sources: string descriptor 0x32 names the chip, and the exchange with the device
// returns a code that must fit that name. m_ChipCode and m_Caps are written along the way,
// m_ChipNumber only once every test has passed, so m_ChipNumber alone marks a complete
// identification.
NTSTATUS CHalUAC20::IdentifyChip() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    // Returns directly because nothing has been acquired yet; from here on every exit goes through
    // Done, which releases the device.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* buffer = static_cast<PUCHAR>(
        AllocateZeroedPool(HAL_PRODUCT_BUFFER_BYTES, NonPagedPoolNx, POOL_TAG_HAL_UAC20));
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(HAL_PROBE_URB_BYTES, NonPagedPoolNx, POOL_TAG_HAL_UAC20));
    HAL20_CHIP chip = HAL20_CHIP_UNKNOWN;
    UCHAR code = 0;
    const CHIP_CAPS_ROW* caps = NULL;
    if (buffer == NULL || urb == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Done;
    }
    {
        WCHAR text[HAL_PRODUCT_TEXT_CHARS + 1];
        ULONG chars = 0;
        // Compared only within the characters received: an unreadable string names no chip.
        if (NT_SUCCESS(
                HalReadStringDescriptor(device, urb, buffer, kChipStringIndex, text, &chars))) {
            chip = ChipFromText(text, chars);
        }
    }
    // Runs even when no name was read, so the failure message below can still report the code.
    status = RunChipIdentification(device, POOL_TAG_HAL_UAC20, FALSE, &code);
    IF_FAILED_JUMP(status, Done, "CHalUAC20::IdentifyChip exchange");
    m_ChipCode = code;
    for (const CHIP_CAPS_ROW& row : kChipCaps) {
        if (row.Chip == chip) {
            caps = &row;
        }
    }
    if (caps == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20::IdentifyChip no known chip named (code 0x%02x)\n", code);
        status = STATUS_UNSUCCESSFUL;
        goto Done;
    }
    if (caps->SetsFeatureBits) {
        m_Caps.FeatureBits = caps->FeatureBits;
    }
    if (caps->SetsFlags) {
        m_Caps.Flags = caps->Flags;
    }
    // With TestCode FALSE, as for 8R35 and QVJ729, any code passes and the name alone decides.
    if (caps->TestCode && code != caps->Code && code != caps->AlternateCode) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20::IdentifyChip chip %u answered code 0x%02x\n", ULONG(chip),
            code);
        status = STATUS_UNSUCCESSFUL;
        goto Done;
    }
    m_ChipNumber = chip;
Done:
    // Either buffer can still be NULL here, when one of the two allocations failed.
    FreePoolIfSet(buffer, POOL_TAG_HAL_UAC20);
    FreePoolIfSet(urb, POOL_TAG_HAL_UAC20);
    device->Release();
    return status;
}

// The order matters: IdentifyChip fills the m_Caps that GetEndpointCaps answers from, and the
// microphone marking walks streams, so it has to follow the streaming parse. The first failure
// ends the probe.
NTSTATUS CHalUAC20::ProbHW() {
    PAGED_CODE();
    NTSTATUS status = Common()->IdentifyChip();
    IF_FAILED_JUMP(status, Done, "CHalUAC20::ProbHW chip");
    status = ParseControlInterface();
    IF_FAILED_JUMP(status, Done, "CHalUAC20::ProbHW AudioControl interface");
    status = ParseStreamingInterfaces();
    // A failed streaming parse stands: the microphone's record does not turn it into success.
    if (NT_SUCCESS(status)) {
        status = MarkMicrophoneSwitches();
    }
Done:
    return status;
}

// The first Mic stream's capture terminal tells the device switches the stream carries in its
// capability record; the status of the last call made, success when there is nothing to mark.
NTSTATUS CHalUAC20::MarkMicrophoneSwitches() {
    PAGED_CODE();
    ULONG streams = GetStreamCount();
    for (ULONG i = 0; i < streams; ++i) {
        PSTREAMENGINE stream = NULL;
        // A stream that cannot be fetched ends the search without failing the probe.
        if (!NT_SUCCESS(GetStream(i, &stream)) || stream == NULL) {
            return STATUS_SUCCESS;
        }
        if (stream->GetEndpointKind() != kMicEndpointKind) {
            continue;
        }
        BOOLEAN switch23 = FALSE;
        BOOLEAN switch24 = FALSE;
        PTOPOLOGYNODE terminal = NULL;
        ULONG nodes = stream->GetNodeCount();
        for (ULONG j = 0; j < nodes; ++j) {
            PTOPOLOGYNODE node = NULL;
            // A node that cannot be fetched ends the walk; whatever was found before it is still
            // used below.
            if (!NT_SUCCESS(stream->GetNode(j, &node)) || node == NULL) {
                break;
            }
            ULONG kind = node->GetKind();
            switch23 |= kind == NODE_KIND_DEV_SWITCH_23;
            switch24 |= kind == NODE_KIND_DEV_SWITCH_24;
            if (kind == NODE_KIND_INPUT_TERMINAL) {
                // With several input terminals in the stream, the last one is kept.
                terminal = node;
            }
        }
        if (terminal == NULL || (!switch23 && !switch24)) {
            return STATUS_SUCCESS;
        }
        PVOID out = NULL;
        NTSTATUS status = terminal->QueryInterface(IID_ITerminalControl, &out);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        auto* control = static_cast<PTERMINALCONTROL>(out);
        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        status = control->GetEndpointCaps(&caps);
        if (NT_SUCCESS(status)) {
            // The record is read, extended and written back, so bits the terminal already reports
            // survive. With both switches present, 0x1200 is added.
            caps.FeatureBits |=
                (switch23 ? kMicSwitch23FeatureBit : 0) | (switch24 ? kMicSwitch24FeatureBit : 0);
            status = control->SetEndpointCaps(&caps);
        }
        control->Release();
        return status;  // streams after the first Mic stream are not looked at
    }
    return STATUS_SUCCESS;
}

// Derives an endpoint's capabilities from the chip's record in m_Caps. Direction 1 is capture and
// any other value is treated as render. Caps is zeroed first, so fields not set below read as
// zero.
NTSTATUS CHalUAC20::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                    EndpointCapabilities* Caps) {
    PAGED_CODE();
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(Caps, sizeof(*Caps));
    if (Direction == 1) {
        // Other capture kinds keep zero feature bits but, S/PDIF aside, still get the capture
        // flags.
        if (EndpointKind == kMicEndpointKind || EndpointKind == kFrontMicEndpointKind ||
            EndpointKind == kRecordEndpointKind) {
            Caps->FeatureBits = m_Caps.FeatureBits & kCaptureFeatureMask;
        }
        Caps->Flags = EndpointKind == kSpdifEndpointKind ? 0 : kCaptureFlags;
    } else {
        Caps->FeatureBits = m_Caps.FeatureBits & kRenderFeatureMask;
        Caps->Flags = m_Caps.Flags;
        // A render S/PDIF endpoint keeps the chip's flags only when it belongs to the device's
        // sole stream.
        if (EndpointKind == kSpdifEndpointKind && GetStreamCount() != 1) {
            Caps->Flags = 0;
        }
    }
    // Applies to both directions and overrides the feature bits chosen above.
    if (EndpointKind == kSpdifEndpointKind) {
        Caps->FeatureBits = 0;
        Caps->FeatureBits2 = 0;
    }
    return STATUS_SUCCESS;
}

// Shared body of the Create operations: builds a T, lets it parse the descriptor, and adds it to
// the unit list only if that succeeded.
template <class T>
NTSTATUS CHalUAC20::CreateUnitOfClass(PVOID Descriptor) {
    PAGED_CODE();
    if (Descriptor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* unit = new (NonPagedPoolNx, POOL_TAG_HAL_UAC20) T(NULL, GetUnitCount());
    if (unit == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PTOPOLOGYNODE node = static_cast<PTOPOLOGYNODE>(static_cast<PCUSBUAUNIT>(unit));
    // This reference keeps the unit alive through Create and AddUnit; the Release at the end drops
    // it, so a unit that was not added does not linger.
    node->AddRef();
    NTSTATUS status = unit->Create(Descriptor, Common(), Common());
    if (NT_SUCCESS(status)) {
        status = AddUnit(unit);
    } else {
        const UCHAR* bytes = static_cast<const UCHAR*>(Descriptor);
        // bytes[0] is the descriptor's own length. Checking it keeps the message from reading past
        // a short descriptor: with length 3 the subtype is printed and the entity shows as 0.
        DPF(DPF_LEVEL_ERROR, "CHalUAC20: entity %u (subtype %u) not created, 0x%08x\n",
            bytes[0] >= 4 ? bytes[3] : 0, bytes[0] >= 3 ? bytes[2] : 0, ULONG(status));
    }
    node->Release();
    return status;
}

NTSTATUS CHalUAC20::CreateInputTerminal(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20InputTerminal>(Descriptor);
}

NTSTATUS CHalUAC20::CreateOutputTerminal(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20OutputTerminal>(Descriptor);
}

// CreateExtensionUnit builds the same class, so a change to CUSBUA20MixerUnit affects both kinds
// of unit.
NTSTATUS CHalUAC20::CreateMixerUnit(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20MixerUnit>(Descriptor);
}

NTSTATUS CHalUAC20::CreateSelectorUnit(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20SelectorUnit>(Descriptor);
}

NTSTATUS CHalUAC20::CreateFeatureUnit(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20FeatureUnit>(Descriptor);
}

// Clock sources join the same list as terminals and units, so they count in GetUnitCount too.
NTSTATUS CHalUAC20::CreateClockSource(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20ClockSource>(Descriptor);
}

// An extension unit is served as a mixer unit built from its descriptor.
NTSTATUS CHalUAC20::CreateExtensionUnit(PVOID Descriptor) {
    PAGED_CODE();
    return CreateUnitOfClass<CUSBUA20MixerUnit>(Descriptor);
}
#pragma code_seg()
