// haluac20_parse.cpp - CHalUAC20: the class 2.0 AudioControl and AudioStreaming descriptors, the
// formats each stream's clock offers, and the nodes linked into each stream.
//
// Every descriptor comes from the device: the walks stay inside the configuration block, each
// field is read only inside its descriptor's bLength, and formats keep the class 1.0 bounds
// (1-8 channels, 1-4-byte subslots, 1-768000 Hz; raw data alone may take 8-byte subslots, a
// 64-bit DSD word per channel), so no byte rate can overflow.
#include "haluac20.h"

#include <ksmedia.h>

#include <stddef.h>

#include "memory.h"
#include "usbdescriptorwalk.h"
#include "usbstream20.h"
#include "usbua20clocksource.h"

namespace {

constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
constexpr ULONG kFormatPcm = 0x00000001;
constexpr ULONG kFormatRawData = 0x80008000;  // type I raw data, and the maker's raw bit
constexpr ULONG kRawDataMaxSubslotBytes = 8;  // one 64-bit DSD word per channel
constexpr ULONG kFormatTypeIIIAc3 = 0x00000001;
constexpr ULONG kFormatTypeIIIWma = 0x00001000;
constexpr USHORT kSubtypeAc3OverIec61937 = 0x0092;
constexpr USHORT kSubtypeWmaOverIec61937 = 0x0164;
constexpr UCHAR kProtocolUac20 = 0x20;
constexpr ULONG kUnitKindInputTerminal = 2;
constexpr ULONG kUnitKindOutputTerminal = 3;
constexpr ULONG kMinimumInterfaceBytes = sizeof(USB_INTERFACE_DESCRIPTOR);
// AS_GENERAL is read through bmChannelConfig; iChannelNames is not used.
constexpr ULONG kAsGeneralUsedBytes = offsetof(USB_AUDIO20_AS_GENERAL_DESCRIPTOR, iChannelNames);

// {00002E47-0000-0010-8000-00AA00389B71}: the driver's raw-data subtype.
const GUID kSubtypeRawData = {
    0x00002E47, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The format tag becomes the first field of the GUID and the rest stays fixed, so tag 0x0092 gives
// {00000092-0000-0010-8000-00AA00389B71}.
GUID WaveFormatSubtype(USHORT Tag) {
    GUID guid = {Tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return guid;
}

// The direction alone selects the downcast, and nothing checks it at run time. A stream made by
// NewStream20Object must therefore derive from CUSBStream20Capture when its direction is nonzero
// and from CUSBStream20Render when it is 0, also when a chip class overrides that method.
BOOLEAN StreamAlternateSettingValid(PSTREAMENGINE Stream, UCHAR AlternateSetting, ULONG Rate) {
    auto* engine = static_cast<CStreamEngine*>(Stream);
    if (Stream->GetDirection() != 0) {
        return static_cast<CUSBStream20Capture*>(engine)->IsAlternateSettingValid(AlternateSetting,
                                                                                  Rate);
    }
    return static_cast<CUSBStream20Render*>(engine)->IsAlternateSettingValid(AlternateSetting,
                                                                             Rate);
}

// The walk's AS_GENERAL as the class 2.0 descriptor (its fields through bmChannelConfig lie
// within bLength, checked when it was kept), or NULL before the first one.
const USB_AUDIO20_AS_GENERAL_DESCRIPTOR* GeneralOf(const HAL_STREAMING_WALK* Walk) {
    return Walk->GeneralLength >= kAsGeneralUsedBytes
               ? reinterpret_cast<const USB_AUDIO20_AS_GENERAL_DESCRIPTOR*>(Walk->General)
               : NULL;
}

}  // namespace

#pragma code_seg("PAGE")
// Creates one unit per class-specific descriptor behind the interface descriptor, in block order,
// and links them at the end. The first failing descriptor ends the parse with its status; units
// created before it are not removed here.
NTSTATUS CHalUAC20::ParseControlDescriptors(PVOID Descriptor, ULONG Length) {
    PAGED_CODE();
    auto* interface = static_cast<PUSB_INTERFACE_DESCRIPTOR>(Descriptor);
    // The order of the tests matters: Length must cover a whole interface descriptor before its
    // fields are read, and bLength must not exceed Length, or the subtraction that sizes the walk
    // would wrap.
    if (interface == NULL || Length < kMinimumInterfaceBytes ||
        interface->bLength < kMinimumInterfaceBytes || interface->bLength > Length ||
        interface->bInterfaceClass != 1 ||
        interface->bInterfaceSubClass != AUDIO_SUBCLASS_CONTROL ||
        interface->bInterfaceProtocol != kProtocolUac20) {
        return STATUS_INVALID_PARAMETER;
    }
    CUsbDescriptorWalk walk(static_cast<PUCHAR>(Descriptor) + interface->bLength,
                            Length - interface->bLength);
    for (const USB_COMMON_DESCRIPTOR* d = walk.Next(); d != NULL; d = walk.Next()) {
        // The class-specific descriptors follow the interface descriptor directly, so the first
        // descriptor of another type, such as an endpoint or the next interface, ends the control
        // part without an error.
        if (d->bDescriptorType != USB_AUDIO_CS_INTERFACE) {
            break;
        }
        // The subtype is the third byte, so a descriptor must have at least 3 bytes before offset
        // 2 is read.
        if (d->bLength < 3) {
            return STATUS_DEVICE_DATA_ERROR;  // no subtype
        }
        PVOID unit = const_cast<USB_COMMON_DESCRIPTOR*>(d);
        NTSTATUS status;
        UCHAR subtype = reinterpret_cast<const UCHAR*>(d)[2];
        switch (subtype) {
            // The header creates no unit, and its total length is not used: the walk is bounded by
            // Length and by the first descriptor of another type.
            case USB_AUDIO_AC_HEADER:
                status = STATUS_SUCCESS;
                break;
            case USB_AUDIO_AC_INPUT_TERMINAL:
                status = Family20()->CreateInputTerminal(unit);
                break;
            case USB_AUDIO_AC_OUTPUT_TERMINAL:
                status = Family20()->CreateOutputTerminal(unit);
                break;
            case USB_AUDIO_AC_MIXER_UNIT:
                status = Family20()->CreateMixerUnit(unit);
                break;
            case USB_AUDIO_AC_SELECTOR_UNIT:
                status = Family20()->CreateSelectorUnit(unit);
                break;
            case USB_AUDIO_AC_FEATURE_UNIT:
                status = Family20()->CreateFeatureUnit(unit);
                break;
            case USB_AUDIO20_AC_EXTENSION_UNIT:
                status = Family20()->CreateExtensionUnit(unit);
                break;
            case USB_AUDIO20_AC_CLOCK_SOURCE:
                status = Family20()->CreateClockSource(unit);
                break;
            default:
                // Effect and processing units, clock selectors and multipliers, sample-rate
                // converters and anything else are not served: the device does not start.
                DPF(DPF_LEVEL_ERROR, "CHalUAC20: AudioControl subtype %u is not supported\n",
                    subtype);
                status = STATUS_UNSUCCESSFUL;
                break;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // The loop also ends with NULL when a descriptor does not fit, so a clean end and a broken
    // block can only be told apart here.
    if (walk.Malformed()) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20::ParseControlDescriptors malformed descriptor\n");
        return STATUS_UNSUCCESSFUL;
    }
    // Runs after the loop, once the units exist, because a descriptor may name a source that is
    // described later in the block.
    return ResolveUnitSources();
}

// Checks the interface descriptor, then hands over to the inherited walk, which calls back into
// this class: OnStreamingGeneral creates the stream, OnStreamingFormat adds formats to it and
// FinishStream links its nodes.
NTSTATUS CHalUAC20::ParseStreamingDescriptors(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                              PUSB_INTERFACE_DESCRIPTOR Interface, ULONG Length) {
    PAGED_CODE();
    if (Configuration == NULL || Interface == NULL || Length <= 8 ||
        Interface->bLength < kMinimumInterfaceBytes || Interface->bLength > Length ||
        Interface->bInterfaceClass != 1 ||
        Interface->bInterfaceSubClass != AUDIO_SUBCLASS_STREAMING ||
        Interface->bInterfaceProtocol != kProtocolUac20) {
        return STATUS_INVALID_PARAMETER;
    }
    return WalkStreamingInterfaces(Configuration, Interface, Length);
}

// Runs for each AS_GENERAL, so once per alternate setting that has one. The descriptor is kept as
// a pointer into the configuration block, not copied, and the FORMAT_TYPE that follows is read
// together with it.
NTSTATUS CHalUAC20::OnStreamingGeneral(HAL_STREAMING_WALK* Walk, const UCHAR* Bytes, ULONG Length) {
    PAGED_CODE();
    if (Length < kAsGeneralUsedBytes) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20: short AS_GENERAL descriptor\n");
        return STATUS_DEVICE_DATA_ERROR;
    }
    Walk->General = Bytes;
    Walk->GeneralLength = Length;
    // Later alternate settings add formats to the stream the first one created. Its terminal and
    // clock stay those of the first AS_GENERAL; a different bTerminalLink in a later one is not
    // looked at.
    if (Walk->Stream != NULL) {
        return STATUS_SUCCESS;
    }
    return CreateStream20(Walk->InterfaceNumber, GeneralOf(Walk), &Walk->Stream,
                          &Walk->ClockNodeId);
}

// A FORMAT_TYPE that comes before any AS_GENERAL arrives here with no stream and no general
// descriptor; AddFormatDescriptor20 rejects both.
NTSTATUS CHalUAC20::OnStreamingFormat(HAL_STREAMING_WALK* Walk, const UCHAR* Bytes, ULONG Length) {
    PAGED_CODE();
    return AddFormatDescriptor20(Walk->Stream, Walk->ClockNodeId, GeneralOf(Walk), Bytes, Length,
                                 Walk->AlternateSetting);
}

NTSTATUS CHalUAC20::FinishStream(PSTREAMENGINE Stream) {
    PAGED_CODE();
    return LinkStreamNodes(Stream);
}

// Follows the links from the descriptor to the stream: bTerminalLink names the terminal, the
// terminal names its clock source, and the first control id of each becomes the node id the stream
// is built with. Every link must resolve before the stream object is allocated, so the early
// returns have nothing to undo.
NTSTATUS CHalUAC20::CreateStream20(UCHAR InterfaceNumber,
                                   const USB_AUDIO20_AS_GENERAL_DESCRIPTOR* General,
                                   PSTREAMENGINE* Stream, PULONG ClockNodeId) {
    PAGED_CODE();
    *Stream = NULL;
    *ClockNodeId = 0;
    PCUSBUAUNIT terminal = NULL;
    if (!NT_SUCCESS(FindUnit(General->bTerminalLink, &terminal))) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20: bTerminalLink %u names no unit\n", General->bTerminalLink);
        return STATUS_INVALID_PARAMETER;
    }
    ULONG kind = terminal->GetKind();
    if (kind != kUnitKindInputTerminal && kind != kUnitKindOutputTerminal) {
        return STATUS_INVALID_PARAMETER;
    }
    // Directions are seen from the device: an output terminal is where audio leaves the function
    // towards the host, which makes it a capture stream. An input terminal gives a render stream.
    BOOLEAN capture = kind == kUnitKindOutputTerminal;
    ULONG terminalNode = 0;
    NTSTATUS status = terminal->GetFirstControlId(&terminalNode);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID out = NULL;
    status = terminal->QueryInterface(IID_IClockedTerminal, &out);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG clockId = 0;
    status = static_cast<PCLOCKEDTERMINAL>(out)->GetClockSourceId(&clockId);
    // The interface is needed for this one call only, so it is released before the status is
    // looked at, on success and failure alike.
    static_cast<PCLOCKEDTERMINAL>(out)->Release();
    PCUSBUAUNIT clock = NULL;
    if (NT_SUCCESS(status)) {
        status = FindUnit(clockId, &clock);
        if (!NT_SUCCESS(status)) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC20: terminal %u is clocked by %u, which is no unit\n",
                terminal->GetId(), clockId);
        }
    }
    ULONG clockNode = 0;
    if (NT_SUCCESS(status)) {
        status = clock->GetFirstControlId(&clockNode);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Virtual, so that a chip class can supply its own stream object; it comes back not yet
    // initialised.
    PCUSBSTREAM stream = NewStream20Object(capture, InterfaceNumber, terminalNode, clockNode);
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PSTREAMENGINE engine = static_cast<PSTREAMENGINE>(stream);
    // This reference keeps the object alive through Init and AddStream. The Release at the end
    // drops it, which frees the stream if it never reached the stream list.
    engine->AddRef();
    status = stream->Init(capture ? 1 : 0, Common(), 0);
    if (NT_SUCCESS(status)) {
        status = AddStream(engine);
    }
    if (NT_SUCCESS(status)) {
        *Stream = engine;  // the stream list keeps it alive from here
        *ClockNodeId = clockNode;
        // The outputs are set before this call because the list already holds the stream, so they
        // stay set even if connecting the terminals fails.
        status = ConnectStreamTerminals(engine, terminalNode);
    }
    engine->Release();
    return status;
}

// Turns one FORMAT_TYPE descriptor and its AS_GENERAL into a format template without a rate;
// AddStreamFormats20 then multiplies it by the rates of the clock. A descriptor that is too short
// fails the parse, while a shape outside the bounds is only skipped, so the other alternate
// settings remain usable.
NTSTATUS CHalUAC20::AddFormatDescriptor20(PSTREAMENGINE Stream, ULONG ClockNodeId,
                                          const USB_AUDIO20_AS_GENERAL_DESCRIPTOR* General,
                                          const UCHAR* Descriptor, ULONG Length,
                                          UCHAR AlternateSetting) {
    PAGED_CODE();
    if (Stream == NULL || General == NULL ||
        (General->bFormatType != kFormatTypeI && General->bFormatType != kFormatTypeIII)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* format = AudioDescriptorAs<USB_AUDIO20_FORMAT_TYPE_I_DESCRIPTOR>(Descriptor, Length);
    if (format == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC20: short FORMAT_TYPE descriptor\n");
        return STATUS_DEVICE_DATA_ERROR;
    }
    ULONG channels = General->bNrChannels;
    ULONG subslot = format->bSubslotSize;
    ULONG bits = format->bBitResolution;
    // The wider subslot limit applies only if PCM is not offered as well. With bmFormats
    // 0x80000000 an 8-byte subslot passes; with 0x80000001 the PCM limit holds and the format is
    // skipped.
    const BOOLEAN rawOnly = General->bFormatType == kFormatTypeI &&
                            (General->bmFormats & kFormatPcm) == 0 &&
                            (General->bmFormats & kFormatRawData) != 0;
    const ULONG maxSubslot = rawOnly ? kRawDataMaxSubslotBytes : UAC10_MAX_SUBFRAME_BYTES;
    // The resolution must fit the subslot: 24 bits in 4 bytes pass (24 <= 32), 24 bits in 2 bytes
    // do not (24 > 16). A zero in any of the three fields is refused too.
    if (channels < 1 || channels > UAC10_MAX_FORMAT_CHANNELS || subslot < 1 ||
        subslot > maxSubslot || bits < 1 || bits > 8 * subslot) {
        DPF(DPF_LEVEL_ERROR,
            "CHalUAC20: format of %u channels, %u-byte subslots, %u bits skipped\n", channels,
            subslot, bits);
        return STATUS_SUCCESS;
    }
    WAVEFORMATEXTENSIBLE shape;
    RtlZeroMemory(&shape, sizeof(shape));
    shape.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    shape.Format.nChannels = USHORT(channels);
    // The container size comes from the subslot and the valid bits from the resolution. Two
    // channels of 24 bits in 4-byte subslots give a block alignment of 8, 32 bits per sample and
    // 32-bit containers with 24 valid bits.
    shape.Format.nBlockAlign = USHORT(channels * subslot);
    shape.Format.wBitsPerSample = USHORT(8 * subslot);
    shape.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    shape.Samples.wValidBitsPerSample = USHORT(bits);
    // PCM is only the starting value; AddStreamFormats20 replaces the subtype in its own copy for
    // raw data and type III.
    shape.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    shape.dwChannelMask = General->bmChannelConfig;
    BOOLEAN masklessCopy = FALSE;
    // Must run before the rates are added, since every entry is copied from this shape and takes
    // its byte rate from the block alignment left here.
    ShapeFormat20(Stream, &shape, &masklessCopy);
    NTSTATUS status = AddStreamFormats20(Stream, ClockNodeId, General->bFormatType,
                                         General->bmFormats, AlternateSetting, &shape);
    // The second pass adds the same formats again with mask 0, after those that carry the channel
    // mask.
    if (NT_SUCCESS(status) && masklessCopy) {
        shape.dwChannelMask = 0;
        status = AddStreamFormats20(Stream, ClockNodeId, General->bFormatType, General->bmFormats,
                                    AlternateSetting, &shape);
    }
    return status;
}

PCUSBSTREAM CHalUAC20::NewStream20Object(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                         ULONG ClockNode) {
    PAGED_CODE();
    if (Capture) {
        return new (NonPagedPoolNx, POOL_TAG_HAL_UAC20)
            CUSBStream20Capture(NULL, InterfaceNumber, TerminalNode, ClockNode);
    }
    return new (NonPagedPoolNx, POOL_TAG_HAL_UAC20)
        CUSBStream20Render(NULL, InterfaceNumber, TerminalNode, ClockNode);
}

// Adds one entry per usable clock rate and offered format, all tied to the given alternate
// setting. A clock that reports no rates adds nothing and still succeeds.
NTSTATUS CHalUAC20::AddStreamFormats20(PSTREAMENGINE Stream, ULONG ClockNodeId, UCHAR FormatType,
                                       ULONG Formats, UCHAR AlternateSetting,
                                       const WAVEFORMATEXTENSIBLE* Template) {
    PAGED_CODE();
    PTOPOLOGYNODE node = NULL;
    NTSTATUS status = FindNodeById(ClockNodeId, &node);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PVOID out = NULL;
    status = node->QueryInterface(IID_IClockControl, &out);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* clock = static_cast<PCLOCKCONTROL>(out);
    auto* usbStream = static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(Stream));
    PULONG rates = NULL;
    ULONG count = 0;
    status = clock->GetRateCount(&count);
    // Checked before the allocation, so a count the device influences can neither overflow the
    // size nor ask for an unreasonable amount of pool.
    if (NT_SUCCESS(status) && count > CLOCK_RANGE_MAX_SUBRANGES) {
        status = STATUS_INSUFFICIENT_RESOURCES;  // more than any clock keeps
    }
    if (NT_SUCCESS(status) && count != 0) {
        rates = static_cast<PULONG>(
            AllocateZeroedPool(count * sizeof(ULONG), PagedPool, POOL_TAG_HAL_UAC20));
        // The count goes in as the capacity of the array, and the loop below uses the value it
        // holds after the call.
        status = rates == NULL ? STATUS_INSUFFICIENT_RESOURCES : clock->GetRates(&count, rates);
    }
    for (ULONG i = 0; NT_SUCCESS(status) && i < count; ++i) {
        ULONG rate = rates[i];
        // A rate out of bounds costs only its own entries; the remaining rates are still added.
        if (rate < 1 || rate > UAC10_MAX_SAMPLE_RATE) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC20: rate %u Hz skipped\n", rate);
            continue;
        }
        WAVEFORMATEXTENSIBLE entry = *Template;
        entry.Format.nSamplesPerSec = rate;
        // At most 64 bytes a frame and 768000 frames a second: well inside 32 bits.
        entry.Format.nAvgBytesPerSec = ULONG(entry.Format.nBlockAlign) * rate;
        if (FormatType == kFormatTypeI && (Formats & kFormatPcm) != 0) {
            status = usbStream->AddFormat(&entry, AlternateSetting);
        } else if (FormatType == kFormatTypeI && (Formats & kFormatRawData) != 0) {
            // The clock is really switched to the rate first, because the alternate setting is
            // then asked whether it is valid at that rate. A refusal on either side skips the rate
            // and leaves the status a success. The clock is not set back afterwards.
            if (!NT_SUCCESS(clock->SetRate(rate)) ||
                !StreamAlternateSettingValid(Stream, AlternateSetting, rate)) {
                continue;
            }
            entry.SubFormat = kSubtypeRawData;
            status = usbStream->AddFormat(&entry, AlternateSetting);
        } else if (FormatType == kFormatTypeIII) {
            // One rate can yield two entries here: bmFormats 0x00001001 adds AC-3 and then WMA,
            // reusing the same copy with another subtype. Other type III bits add nothing.
            if (Formats & kFormatTypeIIIAc3) {
                entry.SubFormat = WaveFormatSubtype(kSubtypeAc3OverIec61937);
                status = usbStream->AddFormat(&entry, AlternateSetting);
            }
            // The status is tested again so that a failed AC-3 entry is not hidden by a successful
            // WMA one.
            if (NT_SUCCESS(status) && (Formats & kFormatTypeIIIWma)) {
                entry.SubFormat = WaveFormatSubtype(kSubtypeWmaOverIec61937);
                status = usbStream->AddFormat(&entry, AlternateSetting);
            }
        }
    }
    // Failures inside the loop also come through here, so the rate array and the clock interface
    // are given back on every path that acquired them.
    FreePoolIfSet(rates, POOL_TAG_HAL_UAC20);
    clock->Release();
    return status;
}

// The node count is tested before the direction, so a stream with exactly two nodes takes the
// first branch whether it captures or renders. Other render streams need no further nodes.
NTSTATUS CHalUAC20::LinkStreamNodes(PSTREAMENGINE Stream) {
    PAGED_CODE();
    if (Stream->GetNodeCount() == 2) {
        return AddLegacyCaptureNodes(Stream);
    }
    if (Stream->GetDirection() == 0) {
        return STATUS_SUCCESS;
    }
    // Runs before AddLegacyStreamNodes, so it goes over the nodes the stream has before that call.
    NTSTATUS status = SetStereoMixNodes(Stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The software selector of a capture path before NT 6.0, as for class 1.0 devices.
    return AddLegacyStreamNodes(Stream);
}

// Turns stereo mix on at each mixer node that offers the switch. This is best effort: a node that
// cannot be fetched, is no mixer or lacks the interface is passed over, and the result is a
// success in every case.
NTSTATUS CHalUAC20::SetStereoMixNodes(PSTREAMENGINE Stream) {
    PAGED_CODE();
    ULONG count = Stream->GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(Stream->GetNode(i, &node)) || node == NULL ||
            node->GetKind() != NODE_KIND_MIXER) {
            continue;
        }
        PVOID out = NULL;
        // The query doubles as the test for support, and the reference it returns is dropped once
        // the switch is set.
        if (NT_SUCCESS(node->QueryInterface(IID_IStereoMixSwitch, &out))) {
            static_cast<IStereoMixSwitch*>(out)->EnableStereoMix(TRUE);
            static_cast<IStereoMixSwitch*>(out)->Release();
        }
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()
