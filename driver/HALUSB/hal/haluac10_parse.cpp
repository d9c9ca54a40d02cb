// haluac10_parse.cpp - CHalUAC10: the AudioControl and AudioStreaming descriptors, the stream
// formats and the linking of units, control nodes and streams into the topology.
//
// Every descriptor comes from the device: the walks stay inside the configuration block, each
// field is read only inside its descriptor's bLength, and every walk through source ids is
// bounded by the number of nodes.
#include "haluac10.h"

#include <ksmedia.h>

#include "memory.h"
#include "selectorcontrols.h"
#include "softcontrols.h"
#include "usbdescriptorwalk.h"
#include "usbstream.h"
#include "usbuafeatureunit.h"
#include "usbuamixerselector.h"
#include "usbuaterminals.h"

namespace {

// StandardRateIndex returns the first entry at or above a rate, so this table must stay in
// ascending order. AddStreamFormats also sizes its local rate array from it, so an added rate
// widens both the search and the array.
constexpr ULONG kStandardRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
constexpr ULONG kStandardRateCount = sizeof(kStandardRates) / sizeof(kStandardRates[0]);
constexpr UCHAR kFormatTypeI = 1;
constexpr UCHAR kFormatTypeIII = 3;
constexpr ULONG kFormatTypeHeadBytes = 8;           // through bSamFreqType
constexpr ULONG kContinuousRangeBytes = 8 + 2 * 3;  // tLowerSamFreq and tUpperSamFreq
// AddStreamFormats tests the format tag against this mask for a nonzero result, so either of the
// two bits is enough.
constexpr USHORT kIec61937FormatBits = 0x2001;
constexpr USHORT kSubtypeAc3OverIec61937 = 0x0092;
constexpr USHORT kSubtypeWmaOverIec61937 = 0x0164;
// Values of GetKind on a unit. The NODE_KIND_ constants used further down are for GetKind on a
// topology node, and the two sets are not interchangeable.
constexpr ULONG kUnitKindInputTerminal = 2;
constexpr ULONG kUnitKindOutputTerminal = 3;
// The smallest bLength with which the whole fixed structure may be read; shorter standard
// descriptors are rejected before their fields are used.
constexpr ULONG kMinimumInterfaceBytes = sizeof(USB_INTERFACE_DESCRIPTOR);
constexpr ULONG kMinimumEndpointBytes = sizeof(USB_ENDPOINT_DESCRIPTOR);

// {00000000-0000-0010-8000-00AA00389B71} with Data1 = Tag.
GUID WaveFormatSubtype(USHORT Tag) {
    GUID guid = {Tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return guid;
}

// Sample rates are three bytes, lowest byte first: 0x80 0xBB 0x00 gives 0xBB80, which is 48000 Hz.
// The caller must have checked that three bytes are there.
ULONG ReadRate(const UCHAR* Bytes) {
    return ULONG(Bytes[0]) | (ULONG(Bytes[1]) << 8) | (ULONG(Bytes[2]) << 16);
}

// The index of the first standard rate at or above Rate; FALSE above the highest.
BOOLEAN StandardRateIndex(ULONG Rate, PULONG Index) {
    for (ULONG i = 0; i < kStandardRateCount; ++i) {
        if (kStandardRates[i] >= Rate) {
            *Index = i;
            return TRUE;
        }
    }
    return FALSE;
}

// Speaker masks of the channel counts the HAL names: mono is front centre.
constexpr ULONG kMaskMono = 0x4;
constexpr ULONG kMaskStereo = 0x3;
constexpr ULONG kMaskQuad = 0x33;
constexpr ULONG kMask5Point1 = 0x3F;
constexpr ULONG kMask7Point1 = 0x63F;

// Capture streams get a mask for mono and stereo only, while render streams also get one for 4, 6
// and 8 channels. Any other count yields 0, which leaves the speaker positions unspecified.
ULONG ChannelMask(BOOLEAN Capture, ULONG Channels) {
    switch (Channels) {
        case 1:
            return kMaskMono;
        case 2:
            return kMaskStereo;
        case 4:
            return Capture ? 0 : kMaskQuad;
        case 6:
            return Capture ? 0 : kMask5Point1;
        case 8:
            return Capture ? 0 : kMask7Point1;
        default:
            return 0;
    }
}

// Whether the stream holds a node with that id.
BOOLEAN StreamHasNode(PSTREAMENGINE Stream, ULONG Id) {
    ULONG count = Stream->GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        // A node that cannot be fetched is passed over and counts as no match, so the answer may
        // be FALSE for a list that is partly unreadable.
        if (NT_SUCCESS(Stream->GetNode(i, &node)) && node != NULL && node->GetId() == Id) {
            return TRUE;
        }
    }
    return FALSE;
}

// A fixed ring of node ids for the breadth-first walks.
class CSourceRing {
  public:
    CSourceRing() : m_ulHead(0), m_ulCount(0) {}
    BOOLEAN IsEmpty() const { return m_ulCount == 0; }
    ULONG Free() const { return HAL_SOURCE_RING_IDS - m_ulCount; }
    // Push does not check for room, and Pop does not check for an empty ring. Callers push one id
    // into a fresh ring or go through PushSources, which compares with Free first, and they test
    // IsEmpty before Pop.
    VOID Push(ULONG Id) {
        // The write position wraps: the slot used is head plus count, modulo the ring size, so
        // slots freed by Pop at the front are used again.
        m_Ids[(m_ulHead + m_ulCount) % HAL_SOURCE_RING_IDS] = Id;
        ++m_ulCount;
    }
    ULONG Pop() {
        ULONG id = m_Ids[m_ulHead];
        m_ulHead = (m_ulHead + 1) % HAL_SOURCE_RING_IDS;
        --m_ulCount;
        return id;
    }
    // Pushes the node's sources; STATUS_INSUFFICIENT_RESOURCES when they do not fit.
    NTSTATUS PushSources(PTOPOLOGYNODE Node) {
        ULONG count = Node->GetSourceCount();
        if (count == 0) {
            return STATUS_SUCCESS;
        }
        // This comparison protects two buffers. Free is at most the ring size, so a count that
        // passes fits in the ring and also in the local array of the same size that GetSources
        // fills.
        if (count > Free()) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG ids[HAL_SOURCE_RING_IDS];
        ULONG got = count;
        NTSTATUS status = Node->GetSources(&got, ids);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The node may report a different number on return than it did before. Taking the smaller
        // of the two keeps the loop inside the ids that were both asked for and delivered, and
        // inside the room checked above.
        for (ULONG i = 0; i < got && i < count; ++i) {
            Push(ids[i]);
        }
        return STATUS_SUCCESS;
    }

  private:
    ULONG m_Ids[HAL_SOURCE_RING_IDS];
    ULONG m_ulHead;
    ULONG m_ulCount;
};

// The ids a walk has already taken, at most one per node of the HAL.
class CVisitedIds {
  public:
    // A capacity of 0 still allocates one element, so a NULL pointer means nothing but a failed
    // allocation. The stored capacity stays 0, and Add then refuses the first id. Call IsValid
    // before Add, which writes through the pointer unchecked.
    explicit CVisitedIds(ULONG Capacity)
        : m_pIds(static_cast<PULONG>(AllocateZeroedPool(
              (Capacity != 0 ? Capacity : 1) * sizeof(ULONG), PagedPool, POOL_TAG_HAL_UAC10))),
          m_ulCapacity(Capacity),
          m_ulCount(0) {}
    ~CVisitedIds() { FreePoolIfSet(m_pIds, POOL_TAG_HAL_UAC10); }
    BOOLEAN IsValid() const { return m_pIds != NULL; }
    BOOLEAN Contains(ULONG Id) const {
        for (ULONG i = 0; i < m_ulCount; ++i) {
            if (m_pIds[i] == Id) {
                return TRUE;
            }
        }
        return FALSE;
    }
    // FALSE when the set is full: more ids than nodes.
    BOOLEAN Add(ULONG Id) {
        // The caller is expected to test Contains first, since duplicates are not filtered here
        // and would use up slots meant for other nodes.
        if (m_ulCount >= m_ulCapacity) {
            return FALSE;
        }
        m_pIds[m_ulCount++] = Id;
        return TRUE;
    }

  private:
    PULONG m_pIds;
    ULONG m_ulCapacity;
    ULONG m_ulCount;
};

// Asks the node for interface T and returns NULL when it has none. A non-NULL result carries the
// reference QueryInterface took, so the caller must Release it. Id has to be the interface id of
// T, because the pointer is cast without a further check.
template <class T>
T* QueryNode(PTOPOLOGYNODE Node, REFIID Id) {
    PVOID out = NULL;
    return NT_SUCCESS(Node->QueryInterface(Id, &out)) ? static_cast<T*>(out) : NULL;
}

}  // namespace

#pragma code_seg("PAGE")
// Must run before ParseStreamingInterfaces: CreateStream looks up the terminal a streaming
// interface links to among the units created here, and fails when it is not found.
NTSTATUS CHalUAC10::ParseControlInterface() {
    PAGED_CODE();
    return ParseFirstAudioInterface(AUDIO_SUBCLASS_CONTROL);
}

NTSTATUS CHalUAC10::ParseStreamingInterfaces() {
    PAGED_CODE();
    return ParseFirstAudioInterface(AUDIO_SUBCLASS_STREAMING);
}

// The first audio interface of the subclass, handed with the bytes from it to the end of the
// configuration to its family parser; success without parsing when there is none.
NTSTATUS CHalUAC10::ParseFirstAudioInterface(UCHAR SubClass) {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The device reference taken by QueryUsbDevice is held across the whole parse, and there is no
    // early return between here and the Release at the end, so it is dropped on success and on
    // failure alike.
    PUSB_CONFIGURATION_DESCRIPTOR config = device->GetConfigurationDescriptor();
    PUSB_INTERFACE_DESCRIPTOR found = config == NULL ? NULL
                                                     : USBD_ParseConfigurationDescriptorEx(
                                                           config, config, -1, -1, 1, SubClass, -1);
    if (config == NULL) {
        status = STATUS_UNSUCCESSFUL;
    } else if (found != NULL) {
        // The bytes from the found interface to the end of the configuration. With wTotalLength
        // 200 and the interface at offset 9 the parser gets 191, which counts the interface
        // descriptor itself.
        ULONG remaining = config->wTotalLength -
                          ULONG(reinterpret_cast<PUCHAR>(found) - reinterpret_cast<PUCHAR>(config));
        if (SubClass == AUDIO_SUBCLASS_CONTROL) {
            // The number is stored before the descriptors are parsed, so it is already set while
            // the units are being created.
            m_ControlInterfaceNumber = found->bInterfaceNumber;
            status = Family()->ParseControlDescriptors(found, remaining);
        } else {
            status = Family()->ParseStreamingDescriptors(config, found, remaining);
        }
    }
    device->Release();
    return status;
}

// Creates the units in descriptor order first and resolves their sources in a second pass. A unit
// may name a source that is described after it, so the links cannot be made while the walk is
// still running. Length covers the interface descriptor and what follows it up to the end of the
// configuration.
NTSTATUS CHalUAC10::ParseControlDescriptors(PVOID Descriptor, ULONG Length) {
    PAGED_CODE();
    auto* interface = static_cast<PUSB_INTERFACE_DESCRIPTOR>(Descriptor);
    if (interface == NULL || Length < kMinimumInterfaceBytes ||
        interface->bLength < kMinimumInterfaceBytes || interface->bLength > Length ||
        interface->bInterfaceClass != 1 || interface->bInterfaceSubClass != 1 ||
        interface->bInterfaceProtocol != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    CUsbDescriptorWalk walk(static_cast<PUCHAR>(Descriptor) + interface->bLength,
                            Length - interface->bLength);
    NTSTATUS status = STATUS_SUCCESS;
    for (const USB_COMMON_DESCRIPTOR* d = walk.Next(); d != NULL; d = walk.Next()) {
        // The class-specific descriptors directly follow the interface descriptor, so the first
        // one of another type, such as an endpoint or the next interface, ends the control part.
        // This is a normal end and not an error.
        if (d->bDescriptorType != USB_AUDIO_CS_INTERFACE) {
            break;
        }
        status = CreateUnitFromDescriptor(d);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // Next also returns NULL when a descriptor does not fit in the remaining bytes, so the end of
    // the loop alone does not tell a complete walk from a broken one.
    if (walk.Malformed()) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC10::ParseControlDescriptors malformed descriptor\n");
        return STATUS_UNSUCCESSFUL;
    }
    return ResolveUnitSources();
}

// Turns one AudioControl descriptor into a unit in the unit list. The header yields no unit and
// succeeds; an unsupported subtype fails the whole control parse, because ParseControlDescriptors
// returns the first error it gets.
NTSTATUS CHalUAC10::CreateUnitFromDescriptor(const USB_COMMON_DESCRIPTOR* Descriptor) {
    PAGED_CODE();
    if (Descriptor->bLength < 3) {
        return STATUS_DEVICE_DATA_ERROR;  // no subtype
    }
    UCHAR subtype = reinterpret_cast<const UCHAR*>(Descriptor)[2];
    if (subtype == USB_AUDIO_AC_HEADER) {
        return STATUS_SUCCESS;
    }
    if (subtype != USB_AUDIO_AC_INPUT_TERMINAL && subtype != USB_AUDIO_AC_OUTPUT_TERMINAL &&
        subtype != USB_AUDIO_AC_MIXER_UNIT && subtype != USB_AUDIO_AC_SELECTOR_UNIT &&
        subtype != USB_AUDIO_AC_FEATURE_UNIT) {
        // Processing and extension units, and anything else, are not served.
        DPF(DPF_LEVEL_ERROR, "CHalUAC10: AudioControl subtype %u is not supported\n", subtype);
        return STATUS_UNSUCCESSFUL;
    }
    PCUSBUAUNIT unit = NULL;
    // The number of units so far serves as the index of the new one: the first unit gets 0, the
    // next gets 1 once the first has been added.
    NTSTATUS status = CreateControlUnit(Descriptor, subtype, GetUnitCount(), &unit);
    if (unit == NULL) {
        return status;
    }
    if (NT_SUCCESS(status)) {
        status = AddUnit(unit);
    }
    // Drops the creation reference on every path that has a unit. A unit whose Create or AddUnit
    // failed must be released here too, or it would leak.
    static_cast<PTOPOLOGYNODE>(unit)->Release();
    return status;
}

// The generic unit of each subtype, created over Descriptor. A unit that was allocated comes back
// with the creation reference even when its Create failed.
NTSTATUS CHalUAC10::CreateControlUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                      ULONG Index, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    return CreateGenericUnit(Descriptor, Subtype, Index, POOL_TAG_HAL_UAC10, Unit);
}

// The lambdas let CreateUnitOfClass handle allocation and reference the same way for the five
// classes, while each class runs its own Create over the descriptor. Tag is the pool tag of the
// allocation, so a caller can choose its own.
NTSTATUS CHalUAC10::CreateGenericUnit(const USB_COMMON_DESCRIPTOR* Descriptor, UCHAR Subtype,
                                      ULONG Index, ULONG Tag, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    switch (Subtype) {
        case USB_AUDIO_AC_INPUT_TERMINAL:
            return CreateUnitOfClass<CUSBUAInputTerminal>(
                Tag, Index, Unit,
                [&](CUSBUAInputTerminal* U) { return U->Create(Descriptor, Common(), Common()); });
        case USB_AUDIO_AC_OUTPUT_TERMINAL:
            return CreateUnitOfClass<CUSBUAOutputTerminal>(
                Tag, Index, Unit,
                [&](CUSBUAOutputTerminal* U) { return U->Create(Descriptor, Common(), Common()); });
        case USB_AUDIO_AC_MIXER_UNIT:
            return CreateUnitOfClass<CUSBUAMixerUnit>(Tag, Index, Unit, [&](CUSBUAMixerUnit* U) {
                return U->Create(Descriptor, Common(), Common());
            });
        case USB_AUDIO_AC_SELECTOR_UNIT:
            return CreateUnitOfClass<CUSBUASelectorUnit>(
                Tag, Index, Unit,
                [&](CUSBUASelectorUnit* U) { return U->Create(Descriptor, Common(), Common()); });
        // Feature units are the default case. CreateUnitFromDescriptor has already rejected the
        // subtypes that are not served, so a newly accepted subtype needs its own case here or it
        // would be built as a feature unit.
        default:
            return CreateUnitOfClass<CUSBUAFeatureUnit>(
                Tag, Index, Unit,
                [&](CUSBUAFeatureUnit* U) { return U->Create(Descriptor, Common(), Common()); });
    }
}

// Wires the input end of every unit's control chain to the output ends of the units that feed
// it. A source that names no unit stops the pass with MissingSourceStatus; a source unit without
// controls passes its own single source on (bounded by the unit count).
NTSTATUS CHalUAC10::ResolveUnitSources() {
    PAGED_CODE();
    ULONG unitCount = GetUnitCount();
    POBJECT_LIST_NODE cursor = m_pUnitList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* unit = static_cast<PCUSBUAUNIT>(item);
        ULONG firstControl = 0;
        // A unit without a control of its own has no chain to wire. It still matters as a source
        // of others, and the inner loop below looks through it.
        if (!NT_SUCCESS(unit->GetFirstControlId(&firstControl))) {
            continue;
        }
        ULONG count = unit->GetSourceCount();
        if (count == 0) {
            continue;
        }
        auto* ids =
            static_cast<PULONG>(AllocateZeroedPool(count * sizeof(ULONG), PagedPool, m_HalPoolTag));
        if (ids == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG got = count;
        // The array holds unit ids at first. The loop below replaces them one by one with topology
        // node ids, and the finished array goes to SetFirstControlSources in the same order, so
        // input positions are kept.
        NTSTATUS status = unit->GetSources(&got, ids);
        for (ULONG i = 0; NT_SUCCESS(status) && i < got; ++i) {
            PCUSBUAUNIT source = NULL;
            ULONG id = ids[i];
            // Set to failure in advance. Only finding a control sets success, so a source without
            // controls that has several inputs, or a chain that runs in a circle until the steps
            // are used up, ends as a device data error.
            status = STATUS_DEVICE_DATA_ERROR;
            // Example: unit 5 names source 4, which has no control and one source, 1. The first
            // step finds unit 4 and replaces id by 1; the second finds unit 1 and stores its
            // control id in the array. A chain without a cycle visits at most unitCount units, so
            // the bound does not cut a valid one short.
            for (ULONG step = 0; step <= unitCount; ++step) {
                NTSTATUS lookup = FindUnit(id, &source);
                if (!NT_SUCCESS(lookup)) {
                    DPF(DPF_LEVEL_ERROR, "CHalUAC10: unit %u names source %u, which is no unit\n",
                        unit->GetId(), id);
                    status = MissingSourceStatus(lookup);
                    break;
                }
                ULONG resolved = 0;
                if (NT_SUCCESS(source->GetFirstControlId(&resolved))) {
                    ids[i] = resolved;
                    status = STATUS_SUCCESS;
                    break;
                }
                ULONG one = 1;
                if (source->GetSourceCount() != 1 || !NT_SUCCESS(source->GetSources(&one, &id))) {
                    DPF(DPF_LEVEL_ERROR, "CHalUAC10: source %u of unit %u has no control\n", id,
                        unit->GetId());
                    break;
                }
            }
        }
        if (NT_SUCCESS(status)) {
            status = unit->SetFirstControlSources(got, ids);
        }
        // The array is freed before status is looked at, so the error return below does not leak
        // it.
        ExFreePoolWithTag(ids, m_HalPoolTag);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::ParseStreamingDescriptors(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                              PUSB_INTERFACE_DESCRIPTOR Interface, ULONG Length) {
    PAGED_CODE();
    // The length test has to come first: an interface descriptor has nine bytes, and with eight or
    // fewer left its fields could not be read at all.
    if (Configuration == NULL || Interface == NULL || Length <= 8 ||
        Interface->bLength < kMinimumInterfaceBytes || Interface->bLength > Length ||
        Interface->bInterfaceClass != 1 || Interface->bInterfaceSubClass != 2 ||
        Interface->bInterfaceProtocol != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return WalkStreamingInterfaces(Configuration, Interface, Length);
}

// Every AudioStreaming interface from Interface on: the class-specific descriptors of each go to
// the family's handlers, the standard ones move the alternate setting or are checked and passed
// over; a stream an interface created is finished before the next interface.
NTSTATUS CHalUAC10::WalkStreamingInterfaces(PUSB_CONFIGURATION_DESCRIPTOR Configuration,
                                            PUSB_INTERFACE_DESCRIPTOR Interface, ULONG Length) {
    PAGED_CODE();
    const UCHAR* end = reinterpret_cast<const UCHAR*>(Interface) + Length;
    NTSTATUS status = STATUS_SUCCESS;
    PUSB_INTERFACE_DESCRIPTOR current = Interface;
    while (current != NULL) {
        if (current->bLength < kMinimumInterfaceBytes) {
            return STATUS_DEVICE_DATA_ERROR;
        }
        const UCHAR* at = reinterpret_cast<const UCHAR*>(current) + current->bLength;
        if (at > end) {
            return STATUS_UNSUCCESSFUL;
        }
        HAL_STREAMING_WALK state;
        // The zeroed state is what marks the interface as having no stream and no general
        // descriptor yet; both handlers depend on it. It is renewed for each interface, so nothing
        // carries over from the one before.
        RtlZeroMemory(&state, sizeof(state));
        state.InterfaceNumber = current->bInterfaceNumber;
        state.AlternateSetting = current->bAlternateSetting;
        CUsbDescriptorWalk walk(at, ULONG(end - at));
        const USB_COMMON_DESCRIPTOR* d;
        for (d = walk.Next(); d != NULL; d = walk.Next()) {
            const UCHAR* bytes = reinterpret_cast<const UCHAR*>(d);
            // The length test comes before the subtype byte is read, since a descriptor of two
            // bytes has no third one.
            if (d->bDescriptorType == USB_AUDIO_CS_INTERFACE && d->bLength >= 3 &&
                bytes[2] == USB_AUDIO_AS_GENERAL) {
                status = OnStreamingGeneral(&state, bytes, d->bLength);
                if (!NT_SUCCESS(status)) {
                    return status;
                }
            } else if (d->bDescriptorType == USB_AUDIO_CS_INTERFACE && d->bLength >= 3 &&
                       bytes[2] == USB_AUDIO_AS_FORMAT_TYPE) {
                status = OnStreamingFormat(&state, bytes, d->bLength);
                if (!NT_SUCCESS(status)) {
                    return status;
                }
            } else if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) {
                if (d->bLength < kMinimumInterfaceBytes) {
                    return STATUS_DEVICE_DATA_ERROR;
                }
                auto* next = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(const_cast<UCHAR*>(bytes));
                // Another interface number ends this interface. d stays on the new descriptor, so
                // the search below starts there and can return that same descriptor if it is an
                // AudioStreaming one.
                if (next->bInterfaceNumber != state.InterfaceNumber) {
                    break;
                }
                // A further alternate setting of the same interface feeds the same stream. Formats
                // read from here on are recorded with the new number.
                state.AlternateSetting = next->bAlternateSetting;
            } else if (d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE) {
                if (d->bLength < kMinimumEndpointBytes) {
                    return STATUS_DEVICE_DATA_ERROR;
                }
            } else if (d->bDescriptorType != USB_AUDIO_CS_ENDPOINT) {
                break;
            }
        }
        // A break leaves d set, so the malformed check applies only when the walk ran out by
        // itself.
        if (d == NULL && walk.Malformed()) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC10::ParseStreamingDescriptors malformed descriptor\n");
            return STATUS_UNSUCCESSFUL;
        }
        if (state.Stream != NULL) {
            // Finishing comes after the last alternate setting, when the stream has its formats
            // and its linked nodes. The work buffers are allocated after that, because
            // FinishStream may still add nodes and a processor to the stream.
            status = FinishStream(state.Stream);
            if (NT_SUCCESS(status)) {
                status = static_cast<CStreamEngine*>(state.Stream)->AllocateWorkBuffers();
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        PVOID position = d != NULL ? const_cast<USB_COMMON_DESCRIPTOR*>(d)
                                   : reinterpret_cast<PVOID>(const_cast<UCHAR*>(end));
        // After a walk that ran to its end the position is the end of the range. The comparison
        // keeps the search from being started at or past the end of the configuration; NULL then
        // ends the outer loop.
        current = reinterpret_cast<PUCHAR>(position) <
                          reinterpret_cast<PUCHAR>(Configuration) + Configuration->wTotalLength
                      ? USBD_ParseConfigurationDescriptorEx(Configuration, position, -1, -1, 1,
                                                            AUDIO_SUBCLASS_STREAMING, -1)
                      : NULL;
    }
    // Runs once after the last interface, when the nodes that FinishStream may have added are in
    // the topology as well.
    WireEndpointTypeSelectors();
    return STATUS_SUCCESS;
}

// Remembers the latest general descriptor, because the format descriptor that follows needs its
// tag. The stream is created at the first one only; those of later alternate settings just replace
// the remembered pointer. It points into the configuration block, which therefore has to stay in
// place during the walk.
NTSTATUS CHalUAC10::OnStreamingGeneral(HAL_STREAMING_WALK* Walk, const UCHAR* Bytes, ULONG Length) {
    PAGED_CODE();
    if (AudioDescriptorAs<USB_AUDIO10_AS_GENERAL_DESCRIPTOR>(Bytes, Length) == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC10: short AS_GENERAL descriptor\n");
        return STATUS_DEVICE_DATA_ERROR;
    }
    Walk->General = Bytes;
    Walk->GeneralLength = Length;
    return Walk->Stream == NULL ? CreateStream(Walk->InterfaceNumber, Bytes, Length, &Walk->Stream)
                                : STATUS_SUCCESS;
}

// A format descriptor that comes before any general descriptor finds no stream in the walk state,
// and AddFormatDescriptor then returns STATUS_INVALID_PARAMETER, which ends the parse.
NTSTATUS CHalUAC10::OnStreamingFormat(HAL_STREAMING_WALK* Walk, const UCHAR* Bytes, ULONG Length) {
    PAGED_CODE();
    auto* general =
        AudioDescriptorAs<USB_AUDIO10_AS_GENERAL_DESCRIPTOR>(Walk->General, Walk->GeneralLength);
    return AddFormatDescriptor(Walk->Stream, Bytes, Length,
                               general != NULL ? general->wFormatTag : USHORT(0),
                               Walk->AlternateSetting);
}

NTSTATUS CHalUAC10::FinishStream(PSTREAMENGINE Stream) {
    PAGED_CODE();
    return AddLegacyStreamNodes(Stream);
}

NTSTATUS CHalUAC10::InitStreamObject(PCUSBSTREAM Stream, BOOLEAN Capture, ULONG Period) {
    PAGED_CODE();
    return Stream->Init(Capture ? 1 : 0, Common(), Period);
}

// Creates the stream for the terminal named by bTerminalLink, adds it to the stream list and links
// its nodes. The pointer handed back carries no reference for the caller. It is set before the
// terminals are connected, so it can be non-NULL together with a failure status.
NTSTATUS CHalUAC10::CreateStream(UCHAR InterfaceNumber, const UCHAR* General, ULONG GeneralLength,
                                 PSTREAMENGINE* Stream) {
    PAGED_CODE();
    *Stream = NULL;
    auto* general = AudioDescriptorAs<USB_AUDIO10_AS_GENERAL_DESCRIPTOR>(General, GeneralLength);
    PCUSBUAUNIT terminal = NULL;
    if (general == NULL || !NT_SUCCESS(FindUnit(general->bTerminalLink, &terminal))) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG kind = terminal->GetKind();
    if (kind != kUnitKindInputTerminal && kind != kUnitKindOutputTerminal) {
        return STATUS_INVALID_PARAMETER;
    }
    // Directions are seen from the audio function: its output terminal sends samples to the host,
    // which makes the stream a capture stream, and its input terminal receives what the host
    // renders.
    BOOLEAN capture = kind == kUnitKindOutputTerminal;
    ULONG terminalNode = 0;
    NTSTATUS status = terminal->GetFirstControlId(&terminalNode);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG period = 0;
    PCUSBSTREAM stream = NewStreamObject(capture, InterfaceNumber, terminalNode, &period);
    if (stream == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PSTREAMENGINE engine = static_cast<PSTREAMENGINE>(stream);
    // This local reference keeps the object alive through Init, AddStream and the linking. The
    // Release at the end drops it on every path, after which a stream that was added lives through
    // the list's reference.
    engine->AddRef();
    status = InitStreamObject(stream, capture, period);
    if (NT_SUCCESS(status)) {
        status = AddStream(engine);
    }
    if (NT_SUCCESS(status)) {
        *Stream = engine;  // the stream list keeps it alive from here
        status = ConnectStreamTerminals(engine, terminalNode);
    }
    engine->Release();
    return status;
}

// Returns NULL when the allocation fails, which CreateStream reports as insufficient resources.
// The terminal's node id goes into the constructor, tying the stream to its streaming terminal.
PCUSBSTREAM CHalUAC10::NewStreamObject(BOOLEAN Capture, UCHAR InterfaceNumber, ULONG TerminalNode,
                                       PULONG Period) {
    PAGED_CODE();
    *Period = 0;
    if (Capture) {
        return new (NonPagedPoolNx, POOL_TAG_HAL_UAC10)
            CUSBStream10Capture(NULL, InterfaceNumber, TerminalNode);
    }
    return new (NonPagedPoolNx, POOL_TAG_HAL_UAC10)
        CUSBStream10Render(NULL, InterfaceNumber, TerminalNode);
}

NTSTATUS CHalUAC10::AddFormatDescriptor(PSTREAMENGINE Stream, const UCHAR* Descriptor, ULONG Length,
                                        USHORT FormatTag, UCHAR AlternateSetting) {
    PAGED_CODE();
    if (Stream == NULL || Length < 4 ||
        (Descriptor[3] != kFormatTypeI && Descriptor[3] != kFormatTypeIII)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* format = AudioDescriptorAs<USB_AUDIO10_FORMAT_TYPE_I_DESCRIPTOR>(Descriptor, Length);
    if (format == NULL) {
        DPF(DPF_LEVEL_ERROR, "CHalUAC10: short FORMAT_TYPE descriptor\n");
        return STATUS_DEVICE_DATA_ERROR;
    }
    ULONG channels = format->bNrChannels;
    ULONG subframe = format->bSubframeSize;
    ULONG bits = format->bBitResolution;
    // The last test requires the valid bits to fit in the subframe: 24 bits in 3 bytes pass, 24
    // bits in 2 bytes do not. The upper limits also keep the block size and byte rate computed
    // later within their fields.
    if (channels < 1 || channels > UAC10_MAX_FORMAT_CHANNELS || subframe < 1 ||
        subframe > UAC10_MAX_SUBFRAME_BYTES || bits < 1 || bits > 8 * subframe) {
        DPF(DPF_LEVEL_ERROR,
            "CHalUAC10: format of %u channels, %u-byte subframes, %u bits skipped\n", channels,
            subframe, bits);
        return STATUS_SUCCESS;
    }
    BOOLEAN capture = Stream->GetDirection() != 0;
    if (!capture) {
        // RenderFormatChannels may return a count other than the device's, so the range is checked
        // again before it goes into the block size and the channel mask.
        channels = RenderFormatChannels(channels);
        if (channels < 1 || channels > UAC10_MAX_FORMAT_CHANNELS) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC10: render format of %u channels skipped\n", channels);
            return STATUS_SUCCESS;
        }
    }
    WAVEFORMATEXTENSIBLE shape;
    RtlZeroMemory(&shape, sizeof(shape));
    shape.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    shape.Format.nChannels = USHORT(channels);
    // Example: 2 channels with 20 bits in 3-byte subframes give a block of 6 bytes, a container of
    // 24 bits and 20 valid bits.
    shape.Format.nBlockAlign = USHORT(channels * subframe);
    shape.Format.wBitsPerSample = USHORT(8 * subframe);
    shape.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    shape.Samples.wValidBitsPerSample = USHORT(bits);
    shape.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    shape.dwChannelMask = ChannelMask(capture, channels);
    NTSTATUS status =
        AddStreamFormats(Stream, Descriptor, Length, FormatTag, AlternateSetting, &shape);
    // Capture formats with few channels are added a second time with mask 0, so a client that asks
    // without speaker positions finds a match too. Mono, for instance, is offered with mask 0x4
    // first and then with 0.
    if (NT_SUCCESS(status) && capture && channels <= 3) {
        shape.dwChannelMask = 0;
        status = AddStreamFormats(Stream, Descriptor, Length, FormatTag, AlternateSetting, &shape);
    }
    return status;
}

// Collects the rates, either straight from the descriptor's list or from the standard rates within
// its range, and adds a copy of Template for each. Template is left unchanged, so the caller can
// pass it again with another mask.
NTSTATUS CHalUAC10::AddStreamFormats(PSTREAMENGINE Stream, const UCHAR* Descriptor, ULONG Length,
                                     USHORT FormatTag, UCHAR AlternateSetting,
                                     const WAVEFORMATEXTENSIBLE* Template) {
    PAGED_CODE();
    auto* format = AudioDescriptorAs<USB_AUDIO10_FORMAT_TYPE_I_DESCRIPTOR>(Descriptor, Length);
    if (format == NULL) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    ULONG rates[kStandardRateCount];
    const UCHAR* discrete = NULL;
    // A nonzero bSamFreqType is the number of discrete rates that follow; 0 means a lower and an
    // upper limit follow instead.
    ULONG count = format->bSamFreqType;
    ULONG first = 0;
    if (count != 0) {
        // Three bytes per rate follow the 8-byte head, so two rates need at least 14 bytes. This
        // check covers the reads in the loop further down.
        if (Length < kFormatTypeHeadBytes + USB_AUDIO10_SAMPLE_FREQUENCY_BYTES * count) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC10: FORMAT_TYPE too short for %u rates\n", count);
            return STATUS_DEVICE_DATA_ERROR;
        }
        discrete = Descriptor + kFormatTypeHeadBytes;
    } else {
        if (Length < kContinuousRangeBytes) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC10: FORMAT_TYPE too short for its rate range\n");
            return STATUS_DEVICE_DATA_ERROR;
        }
        ULONG lower = 0;
        ULONG upper = 0;
        // Both limits become indexes into the standard rates. A range from 8000 to 48000 gives 0
        // and 6, hence seven rates. A limit above 96000 has no index and fails the call.
        if (!StandardRateIndex(ReadRate(Descriptor + 8), &lower) ||
            !StandardRateIndex(ReadRate(Descriptor + 11), &upper)) {
            return STATUS_INVALID_PARAMETER;
        }
        // Limits given in the wrong order are exchanged; otherwise the unsigned subtraction below
        // would wrap to a huge count. With lower not above upper, count is at most the size of the
        // rates array.
        if (lower > upper) {
            ULONG swap = lower;
            lower = upper;
            upper = swap;
        }
        first = lower;
        count = upper - lower + 1;
        for (ULONG i = 0; i < count; ++i) {
            rates[i] = kStandardRates[first + i];
        }
    }
    BOOLEAN typeI = format->bFormatType == kFormatTypeI;
    BOOLEAN iec61937 = format->bFormatType == kFormatTypeIII && (FormatTag & kIec61937FormatBits);
    if (!typeI && !iec61937) {
        return STATUS_UNSUCCESSFUL;
    }
    auto* usbStream = static_cast<PCUSBSTREAM>(static_cast<CStreamEngine*>(Stream));
    for (ULONG i = 0; i < count; ++i) {
        ULONG rate = discrete != NULL ? ReadRate(discrete + USB_AUDIO10_SAMPLE_FREQUENCY_BYTES * i)
                                      : rates[i];
        // A rate of 0 or above the limit drops that one entry; the remaining rates are still
        // added.
        if (rate < 1 || rate > UAC10_MAX_SAMPLE_RATE) {
            DPF(DPF_LEVEL_ERROR, "CHalUAC10: rate %u Hz skipped\n", rate);
            continue;
        }
        WAVEFORMATEXTENSIBLE entry = *Template;
        entry.Format.nSamplesPerSec = rate;
        // At most 32 bytes a frame and 768000 frames a second: well inside 32 bits.
        entry.Format.nAvgBytesPerSec = ULONG(entry.Format.nBlockAlign) * rate;
        NTSTATUS status;
        if (typeI) {
            status = usbStream->AddFormat(&entry, AlternateSetting);
        } else {
            // A type III descriptor yields two formats per rate, equal except for the subtype:
            // AC-3 first, then WMA. The second is tried only if the first was added.
            entry.SubFormat = WaveFormatSubtype(kSubtypeAc3OverIec61937);
            status = usbStream->AddFormat(&entry, AlternateSetting);
            if (NT_SUCCESS(status)) {
                entry.SubFormat = WaveFormatSubtype(kSubtypeWmaOverIec61937);
                status = usbStream->AddFormat(&entry, AlternateSetting);
            }
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Breadth-first through sources from FromId: whether TargetId is reached. Each node is taken
// once, so cyclic source ids end the search.
NTSTATUS CHalUAC10::ReachesNode(ULONG FromId, ULONG TargetId, PBOOLEAN Reached) {
    PAGED_CODE();
    *Reached = FALSE;
    CVisitedIds visited(GetNodeCount());
    if (!visited.IsValid()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    CSourceRing ring;
    ring.Push(FromId);
    while (!ring.IsEmpty()) {
        ULONG id = ring.Pop();
        // The target is compared before the visited test, so a start node that is itself the
        // target is reached at once.
        if (id == TargetId) {
            *Reached = TRUE;
            return STATUS_SUCCESS;
        }
        // An id can wait in the ring more than once when several nodes share a source, so
        // duplicates are sorted out when taken and not when pushed.
        if (visited.Contains(id)) {
            continue;
        }
        if (!visited.Add(id)) {
            return STATUS_SUCCESS;  // every node taken: the target is not on these paths
        }
        PTOPOLOGYNODE node = NULL;
        NTSTATUS status = FindNodeById(id, &node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = ring.PushSources(node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Links run from a node to its sources, against the signal. A capture stream's terminal is the end
// of its path, so one walk from it suffices. A render stream's terminal is the beginning, so the
// output terminals that can be traced back to it are found first and the walk starts at each of
// those.
NTSTATUS CHalUAC10::ConnectStreamTerminals(PSTREAMENGINE Stream, ULONG TerminalNodeId) {
    PAGED_CODE();
    if (Stream->GetDirection() != 0) {
        return Family()->LinkStreamUnits(Stream, TerminalNodeId);
    }
    ULONG nodeCount = GetNodeCount();
    // One slot per node is enough, since the loop stores at most one id for each. An empty
    // topology still gets one slot, so NULL means that the allocation failed.
    auto* outputs = static_cast<PULONG>(AllocateZeroedPool(
        (nodeCount != 0 ? nodeCount : 1) * sizeof(ULONG), PagedPool, m_HalPoolTag));
    if (outputs == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG collected = 0;
    NTSTATUS status = STATUS_SUCCESS;
    NTSTATUS lastQuery = STATUS_SUCCESS;
    for (ULONG i = 0; i < nodeCount; ++i) {
        PTOPOLOGYNODE node = NULL;
        status = GetNode(i, &node);
        if (!NT_SUCCESS(status) || node == NULL) {
            status = NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
            break;
        }
        if (node->GetKind() != NODE_KIND_OUTPUT_TERMINAL) {
            continue;
        }
        PVOID out = NULL;
        lastQuery = node->QueryInterface(IID_ITerminalControl, &out);
        if (!NT_SUCCESS(lastQuery)) {
            continue;
        }
        auto* control = static_cast<PTERMINALCONTROL>(out);
        ULONG type = 0;
        // An output terminal whose type cannot be read or is 0 is left out of the candidates.
        if (NT_SUCCESS(control->GetType(&type)) && type != 0) {
            outputs[collected++] = node->GetId();
        }
        control->Release();
    }
    if (NT_SUCCESS(status) && !NT_SUCCESS(lastQuery)) {
        status = lastQuery;
    }
    if (NT_SUCCESS(status) && collected == 0) {
        status = STATUS_INVALID_PARAMETER;
    }
    ULONG linked = 0;
    for (ULONG i = 0; NT_SUCCESS(status) && i < collected; ++i) {
        BOOLEAN reached = FALSE;
        // The test comes before linking because LinkStreamUnits adds nodes as it goes: started at
        // an unrelated output terminal, it would put a foreign path into this stream.
        status = ReachesNode(outputs[i], TerminalNodeId, &reached);
        if (NT_SUCCESS(status) && reached) {
            status = Family()->LinkStreamUnits(Stream, outputs[i]);
            if (NT_SUCCESS(status)) {
                ++linked;
            }
        }
    }
    ExFreePoolWithTag(outputs, m_HalPoolTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A render stream that no output terminal can be traced back to is an error, and CreateStream
    // passes it on.
    if (linked == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The walk ends at a mixer, so a mixer between the two terminals leaves the streaming
    // terminal out; the stream keeps it all the same, as its physical connection is found by it.
    if (StreamHasNode(Stream, TerminalNodeId)) {
        return STATUS_SUCCESS;
    }
    PTOPOLOGYNODE terminal = NULL;
    status = FindNodeById(TerminalNodeId, &terminal);
    return NT_SUCCESS(status) ? static_cast<CStreamEngine*>(Stream)->AddNode(terminal) : status;
}

// Adds NodeId and what lies upstream of it to the stream, nearest first. With output terminal 9
// fed by volume 8 and that by input terminal 7, the stream receives 9, 8 and 7 in that order. On
// an error the nodes added so far remain in the stream.
NTSTATUS CHalUAC10::LinkStreamUnits(PSTREAMENGINE Stream, ULONG NodeId) {
    PAGED_CODE();
    if (Stream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* engine = static_cast<CStreamEngine*>(Stream);
    CSourceRing ring;
    ring.Push(NodeId);
    while (!ring.IsEmpty()) {
        ULONG id = ring.Pop();
        // A node already in the stream is not walked again, so cyclic sources end the walk.
        if (StreamHasNode(Stream, id)) {
            continue;
        }
        PTOPOLOGYNODE node = NULL;
        NTSTATUS status = FindNodeById(id, &node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        status = engine->AddNode(node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // The mixer itself belongs to the stream but its inputs are not followed, as they may lead
        // to paths of other streams.
        if (node->GetKind() == NODE_KIND_MIXER) {
            continue;
        }
        status = ring.PushSources(node);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Adds software nodes where the stream's own path lacks them. Two nodes, in either direction, go
// to AddLegacyCaptureNodes. Longer paths matter only for capture before Vista: if they hold
// exactly two terminals and no selector, a one-input mux is placed in front of the output
// terminal.
NTSTATUS CHalUAC10::AddLegacyStreamNodes(PSTREAMENGINE Stream) {
    PAGED_CODE();
    ULONG count = Stream->GetNodeCount();
    if (count == 2) {
        return AddLegacyCaptureNodes(Stream);
    }
    if (Stream->GetDirection() == 0) {
        return STATUS_SUCCESS;
    }
    ULONG terminals = 0;
    PTOPOLOGYNODE renderTerminal = NULL;
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(Stream->GetNode(i, &node)) || node == NULL) {
            return STATUS_SUCCESS;
        }
        ULONG kind = node->GetKind();
        if (kind == NODE_KIND_SELECTOR) {
            return STATUS_SUCCESS;
        }
        if (kind == NODE_KIND_INPUT_TERMINAL || kind == NODE_KIND_OUTPUT_TERMINAL) {
            ++terminals;
            if (kind == NODE_KIND_OUTPUT_TERMINAL) {
                renderTerminal = node;
            }
        }
    }
    // RtlIsNtDdiVersionAvailable is true on Vista and everything newer, so the mux below is made
    // only on older systems.
    if (terminals != 2 || renderTerminal == NULL || RtlIsNtDdiVersionAvailable(NTDDI_VISTA)) {
        return STATUS_SUCCESS;
    }
    ULONG source = 0;
    ULONG one = 1;
    if (renderTerminal->GetSourceCount() < 1 ||
        !NT_SUCCESS(renderTerminal->GetSources(&one, &source)) || one < 1) {
        return STATUS_SUCCESS;
    }
    // The node count is the next free node id. It has to be read before the mux is created, since
    // creating it adds a node and raises the count.
    ULONG muxId = GetNodeCount();
    NTSTATUS status = CreateSoftwareMuxNode(muxId, 1, &source, Stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Completes the insertion: the mux already has the terminal's former source as its input, and
    // now the terminal takes the mux as its source. The old source had to be read first, as this
    // call replaces it.
    return SetOutputTerminalSource(renderTerminal->GetId(), muxId);
}

// Handles a stream of exactly two nodes, which the caller has checked. Despite the name it also
// serves render streams: in both directions a software mute is placed behind the input terminal,
// and the output terminal, if there is one, is rewired to the new end of the chain.
NTSTATUS CHalUAC10::AddLegacyCaptureNodes(PSTREAMENGINE Stream) {
    PAGED_CODE();
    PTOPOLOGYNODE captureTerminal = NULL;
    PTOPOLOGYNODE renderTerminal = NULL;
    for (ULONG i = 0; i < 2; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (NT_SUCCESS(Stream->GetNode(i, &node)) && node != NULL) {
            if (node->GetKind() == NODE_KIND_INPUT_TERMINAL) {
                captureTerminal = node;
            } else if (node->GetKind() == NODE_KIND_OUTPUT_TERMINAL) {
                renderTerminal = node;
            }
        }
    }
    if (captureTerminal == NULL) {
        return STATUS_SUCCESS;
    }
    ULONG last = GetNodeCount();
    NTSTATUS status = CreateSoftwareMuteNode(last, captureTerminal->GetId(), 1, Stream);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Example for capture before Vista: with ten nodes in the HAL the mute gets id 10 and the mux
    // id 11 with source 10, and the output terminal then takes 11. Otherwise there is no mux and
    // the terminal takes 10. The count must be read again here because the mute has been added in
    // between.
    if (Stream->GetDirection() != 0 && !RtlIsNtDdiVersionAvailable(NTDDI_VISTA)) {
        ULONG mute = last;
        last = GetNodeCount();
        status = CreateSoftwareMuxNode(last, 1, &mute, Stream);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (renderTerminal == NULL) {
        return STATUS_SUCCESS;
    }
    return SetOutputTerminalSource(renderTerminal->GetId(), last);
}

// The output-terminal unit whose output node is TerminalNodeId takes SourceId as its one source.
NTSTATUS CHalUAC10::SetOutputTerminalSource(ULONG TerminalNodeId, ULONG SourceId) {
    PAGED_CODE();
    POBJECT_LIST_NODE cursor = m_pUnitList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* unit = static_cast<PCUSBUAUNIT>(item);
        ULONG first = 0;
        // Two kinds of id meet here: the unit is recognised by the id of its first control, which
        // is a node id, and not by its unit id. When no unit matches, nothing is changed and the
        // call still succeeds.
        if (unit->GetKind() == kUnitKindOutputTerminal &&
            NT_SUCCESS(unit->GetFirstControlId(&first)) && first == TerminalNodeId) {
            return unit->SetFirstControlSources(1, &SourceId);
        }
    }
    return STATUS_SUCCESS;
}

// The mute is entered in three places: the HAL's nodes, the stream's nodes, and the stream's
// processors, through which it can act on the samples. Init comes first, so a node without its
// source and channels is not entered anywhere.
NTSTATUS CHalUAC10::CreateSoftwareMuteNode(ULONG Id, ULONG SourceId, ULONG Channels,
                                           PSTREAMENGINE Stream) {
    PAGED_CODE();
    auto* mute = new (NonPagedPoolNx, m_HalPoolTag) CSoftMuteControl(NULL, Id);
    if (mute == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The cast goes through CBooleanControl to pick the node base of the object. The processor
    // interface is a different base, so the two pointers must not be exchanged by a plain
    // reinterpretation.
    PTOPOLOGYNODE node = static_cast<PTOPOLOGYNODE>(static_cast<CBooleanControl*>(mute));
    node->AddRef();
    auto* engine = static_cast<CStreamEngine*>(Stream);
    NTSTATUS status = mute->Init(SourceId, Channels);
    if (NT_SUCCESS(status)) {
        status = AddNode(node);
    }
    if (NT_SUCCESS(status)) {
        status = engine->AddNode(node);
    }
    if (NT_SUCCESS(status)) {
        status = engine->AddProcessor(static_cast<PSTREAMPROCESSOR>(mute));
    }
    // The local reference is dropped on success and on failure. A failure in a later step does not
    // take back the entries made by the earlier ones.
    node->Release();
    return status;
}

// Unlike the mute, the mux is not a processor of the stream; it exists in the topology alone. Its
// sources are set before it is added, so it does not appear there unconnected.
NTSTATUS CHalUAC10::CreateSoftwareMuxNode(ULONG Id, ULONG InputCount, const ULONG* InputIds,
                                          PSTREAMENGINE Stream) {
    PAGED_CODE();
    auto* selector = new (NonPagedPoolNx, m_HalPoolTag) CSelectorControl(NULL, Id);
    if (selector == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PTOPOLOGYNODE node = static_cast<PTOPOLOGYNODE>(selector);
    node->AddRef();
    NTSTATUS status = node->SetSources(InputCount, InputIds);
    if (NT_SUCCESS(status)) {
        status = AddNode(node);
    }
    if (NT_SUCCESS(status)) {
        status = static_cast<CStreamEngine*>(Stream)->AddNode(node);
    }
    node->Release();
    return status;
}

// Every endpoint-type selector tells the controls along its single-source chain their endpoint
// type and keeps them as listeners; each chain is walked at most once per node.
VOID CHalUAC10::WireEndpointTypeSelectors() {
    PAGED_CODE();
    ULONG count = GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(GetNode(i, &node)) || node == NULL ||
            node->GetKind() != NODE_KIND_ENDPOINT_TYPE_SELECTOR || node->GetSourceCount() < 1) {
            continue;
        }
        ULONG source = 0;
        ULONG one = 1;
        if (!NT_SUCCESS(node->GetSources(&one, &source)) || one < 1) {
            continue;
        }
        // The selector interface is referenced from here on, so the paths below leave the inner
        // loop with break and reach the Release at the end.
        auto* selector = QueryNode<ITerminalTypeSelector>(node, IID_ITerminalTypeSelector);
        if (selector == NULL) {
            continue;
        }
        // Starts at 0, the value passed on if GetType does not set it, as its status is not
        // examined.
        ULONG type = 0;
        selector->GetType(&type);
        PTOPOLOGYNODE reached = NULL;
        // The step limit ends a chain whose sources form a circle, and an id without a node ends
        // it as well. Neither is reported, since this wiring cannot make the start fail.
        for (ULONG step = 0; step < count && NT_SUCCESS(FindNodeById(source, &reached)); ++step) {
            // The chain ends at a node with no source or with several, before that node is asked
            // for its endpoint control. A terminal without sources or a mixer with two inputs is
            // therefore not told the type.
            if (reached->GetSourceCount() != 1) {
                break;
            }
            auto* endpoint = QueryNode<IEndpointControl>(reached, IID_IEndpointControl);
            if (endpoint != NULL) {
                endpoint->SetEndpointType(type, NULL);
                // The listener is registered as the node, not as the endpoint interface, whose
                // reference is released right after.
                selector->AddListener(reached);
                endpoint->Release();
            }
            // GetSources takes the capacity in this variable and returns the number delivered in
            // it, so it is set back to 1 before each call.
            one = 1;
            if (!NT_SUCCESS(reached->GetSources(&one, &source)) || one < 1) {
                break;
            }
        }
        selector->Release();
    }
}
#pragma code_seg()
