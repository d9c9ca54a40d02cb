// hal8r27.cpp - CHal8R27 and CHal8R27A.
#include "hal8r27.h"

#include <chipidentify.h>

#include "c8r27units.h"

namespace {

// Brings up the class 2.0 audio hal of one chip in two variants, told apart by m_bVariantA. A
// factory hands out the object with one reference; ProbHW then confirms the chip code, sets the
// capability words and runs the control parse before the streaming parse. The overrides supply
// this chip's own feature units, output terminals and stream objects in place of the base's, and
// ShapeFormat20 fixes the channel layout of a stream. Units take the current unit count as their
// id and go through AddCreatedUnit, which settles their creation reference.
constexpr ULONG CAPS_8R27 = 0x43FE004;
constexpr ULONG RENDER_SURROUND_CHANNELS = 8;
constexpr ULONG RENDER_STEREO_CHANNELS = 2;

// Each mask has as many bits set as there are channels: 0x63F is 0x3F (six bits) plus 0x600 (two
// bits), which makes eight. A count without a case gives 0, meaning that no speaker positions are
// named.
ULONG MaskOfChannels(ULONG Channels) {
    switch (Channels) {
        case 1:
            return 0x4;
        case 2:
            return 0x3;
        case 8:
            return 0x63F;
        default:
            return 0;
    }
}

template <class T>
NTSTATUS NewHal(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct) {
    // *Unknown is cleared before the allocation, so a caller that gets
    // STATUS_INSUFFICIENT_RESOURCES also finds NULL there.
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    T* hal = new (NonPagedPoolNx, POOL_TAG_CHIP_8R27) T(Outer, idVendor, idProduct);
    if (hal == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(hal));
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS NewHal8R27(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                    UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewHal<CHal8R27>(Unknown, Outer, idVendor, idProduct);
}

NTSTATUS NewHal8R27A(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    return NewHal<CHal8R27A>(Unknown, Outer, idVendor, idProduct);
}

NTSTATUS CHal8R27::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    // Only the variant passes this identifier on to the base; the plain class must refuse it here,
    // before the base sees it.
    if (!m_bVariantA && IsEqualGUID(Id, IID_IUSBHal)) {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    return CHalUAC20::NonDelegatingQueryInterface(Id, Interface);
}

NTSTATUS CHal8R27::ProbHW() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = Common()->IdentifyChip();
    IF_FAILED_JUMP(status, Done, "CHal8R27::ProbHW identification");
    // Identification can succeed and still name another chip, so the code is compared before any
    // capability is set or descriptor parsed.
    if (GetChipCode() != CHIP_CODE_8R27K9) {
        DPF(DPF_LEVEL_ERROR, "CHal8R27::ProbHW chip code 0x%02X\n", ULONG(GetChipCode()));
        status = STATUS_UNSUCCESSFUL;
        goto Done;
    }
    m_Caps.FeatureBits = CAPS_8R27;
    m_Caps.Flags = 0;
    status = ParseControlInterface();
    IF_FAILED_JUMP(status, Done, "CHal8R27::ProbHW AudioControl interface");
    status = ParseStreamingInterfaces();
    // Folds informational success codes into plain STATUS_SUCCESS; failures pass through
    // unchanged.
    status = NT_SUCCESS(status) ? STATUS_SUCCESS : status;
Done:
    // Every path after QueryUsbDevice succeeded must come through here to give back the device
    // reference; the early return above has none to give.
    device->Release();
    return status;
}

// Consumes the caller's reference whether or not the unit was added, so the caller must not touch
// Unit afterwards. After a failed Create this release is what frees the unit.
NTSTATUS CHal8R27::AddCreatedUnit(PCUSBUAUNIT Unit, NTSTATUS CreateStatus) {
    PAGED_CODE();
    NTSTATUS status = NT_SUCCESS(CreateStatus) ? AddUnit(Unit) : CreateStatus;
    static_cast<PTOPOLOGYNODE>(Unit)->Release();
    return status;
}

NTSTATUS CHal8R27::CreateFeatureUnit(PVOID Descriptor) {
    PAGED_CODE();
    if (Descriptor == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* unit = new (NonPagedPoolNx, POOL_TAG_HAL_UAC20) C8R27FeatureUnit(NULL, GetUnitCount());
    if (unit == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Takes the reference that AddCreatedUnit releases; without it that release would have nothing
    // to balance it.
    static_cast<PTOPOLOGYNODE>(unit)->AddRef();
    return AddCreatedUnit(unit, unit->Create(Descriptor, Common(), Common()));
}

NTSTATUS CHal8R27::CreateOutputTerminal(PVOID Descriptor) {
    PAGED_CODE();
    auto* d = static_cast<const UCHAR*>(Descriptor);
    // Bytes 4 and 5 are read below, so the length in byte 0 must be at least 6. Shorter or absent
    // descriptors are left to the base.
    if (d == NULL || d[0] < 6) {
        return CHalUAC20::CreateOutputTerminal(Descriptor);
    }
    ULONG kind = 0;
    // The terminal type is little-endian: bytes 0x02, 0x03 give 0x0302, which the variant lists as
    // headphones and the plain class as a speaker.
    switch (USHORT(d[4] | d[5] << 8)) {
        case 0x0301:
            kind = CHIP_TYPE_SPEAKER;
            break;
        case 0x0302:
            kind = m_bVariantA ? CHIP_TYPE_HEADPHONES : CHIP_TYPE_SPEAKER;
            break;
        case 0x0306:
            kind = CHIP_TYPE_COMMUNICATION_SPEAKER;
            break;
        default:
            return CHalUAC20::CreateOutputTerminal(Descriptor);
    }
    auto* unit = new (NonPagedPoolNx, POOL_TAG_HAL_UAC20) C8R27OutputTerminal(NULL, GetUnitCount());
    if (unit == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    static_cast<PTOPOLOGYNODE>(unit)->AddRef();
    return AddCreatedUnit(unit, unit->CreateChipTerminal(Descriptor, Common(), Common(), kind));
}

PCUSBSTREAM CHal8R27::NewStream20Object(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                        ULONG ClockNode) {
    PAGED_CODE();
    // Either object is returned without an added reference, and is NULL when the allocation fails.
    if (Capture) {
        return new (NonPagedPoolNx, POOL_TAG_HAL_UAC20)
            CUSBStream20Capture(NULL, InterfaceNumber, TerminalNode, ClockNode);
    }
    return new (NonPagedPoolNx, POOL_TAG_HAL_UAC20)
        CUSBStream20RenderDsp(NULL, InterfaceNumber, TerminalNode, ClockNode);
}

VOID CHal8R27::ShapeFormat20(PSTREAMENGINE Stream, WAVEFORMATEXTENSIBLE* Shape,
                             PBOOLEAN MasklessCopy) {
    PAGED_CODE();
    *MasklessCopy = FALSE;
    // Capture keeps its channel count and gets only a mask and the copy flag. Two channels give
    // 0x3 and TRUE, three give 0 and TRUE, four give 0 and FALSE.
    if (Stream->GetDirection() != 0) {
        Shape->dwChannelMask =
            Shape->Format.nChannels <= 2 ? MaskOfChannels(Shape->Format.nChannels) : 0;
        *MasklessCopy = Shape->Format.nChannels <= 3 ? TRUE : FALSE;
        return;
    }
    auto* stream = static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(Stream));
    const ULONG channels =
        stream->GetTerminalNodeId() == 0 ? RENDER_SURROUND_CHANNELS : RENDER_STEREO_CHANNELS;
    // The block size must follow the replaced channel count: 24-bit samples take 3 bytes, so 8
    // channels give a block of 24 bytes and 2 channels one of 6.
    const ULONG bytesPerSample = Shape->Format.wBitsPerSample / 8;
    Shape->Format.nChannels = USHORT(channels);
    Shape->Format.nBlockAlign = USHORT(channels * bytesPerSample);
    Shape->dwChannelMask = MaskOfChannels(channels);
}
#pragma code_seg()
