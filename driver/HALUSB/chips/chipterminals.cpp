// chipterminals.cpp - the chip families' terminals.
#include "chipterminals.h"

#include <chipnodecreation.h>
#include <ntstrsafe.h>
#include <scopedmutexlock.h>
#include <surroundcontrols.h>
#include <terminalcontrols.h>
#include <terminaltypeselector.h>
#include <virtualizercontrol.h>

namespace {

// Direction argument of GetEndpointCaps: input terminals ask with 1, output terminals with 0.
constexpr ULONG CAPTURE_DIRECTION = 1;
constexpr ULONG RENDER_DIRECTION = 0;
constexpr ULONG UNIT_KIND_INPUT_TERMINAL = 2;
constexpr ULONG UNIT_KIND_OUTPUT_TERMINAL = 3;
// Room for "UACUnit" (7 characters), the longest LONG in decimal (11, as in -2147483648) and the
// terminator: 19 of 20.
constexpr ULONG SAVED_TYPE_NAME_CHARS = 20;
constexpr ULONG FU_VENDOR_EFFECT_SWITCH_SELECTOR = 0x8C;  // the surround node's control

constexpr ULONG COLOR_GREEN = 0x00FF00;
constexpr ULONG COLOR_PINK = 0xFF0080;  // the microphone colour of the jack colour table
constexpr ULONG COLOR_ORANGE = 0xFF8000;
constexpr ULONG COLOR_BLACK = 0x000000;
constexpr ULONG MAPPING_FRONT = 0x3;

// A jack set is an endpoint type, the number of jacks and the jacks themselves. The number must
// match the rows given, because GetJacks copies that many.
const CHIP_JACK_SET g_MicJacks[] = {{CHIP_TYPE_MICROPHONE, 1, {{MAPPING_FRONT, COLOR_PINK}}}};
const CHIP_JACK_TABLE g_ChipInputJacks = {g_MicJacks, 1, ChipMissingJacks::Success};
// The same microphone jack as g_ChipInputJacks. The difference shows for a type without a set,
// where GetJacks then fails instead of succeeding.
const CHIP_JACK_TABLE g_16k3InputJacks = {g_MicJacks, 1, ChipMissingJacks::Unsuccessful};
// With a set count of 0 the NULL pointer is not followed by JackSetOf. Every type then counts 0
// jacks, and GetJacks succeeds without writing.
const CHIP_JACK_TABLE g_NoJacks = {NULL, 0, ChipMissingJacks::Success};

// S/PDIF has no row, so a terminal that lists it reports no jacks for that type.
const CHIP_JACK_SET g_SpeakerOrHeadphoneJacks[] = {
    {CHIP_TYPE_SPEAKER, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
    {CHIP_TYPE_HEADPHONES, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
};
const CHIP_JACK_TABLE g_ChipOutputJacks = {g_SpeakerOrHeadphoneJacks, 2, ChipMissingJacks::Success};

const CHIP_JACK_SET g_4N16Jacks[] = {
    {CHIP_TYPE_SPEAKER, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
    {CHIP_TYPE_HEADPHONES, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
    {CHIP_TYPE_HEADSET, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
};
const CHIP_JACK_TABLE g_4N16OutputJacks = {g_4N16Jacks, 3, ChipMissingJacks::Success};

// The speaker type has four jacks with separate channel bits: 0x3, 0x0C, 0x30 and 0x600 together
// give 0x63F. GetJacks therefore needs room for four records for it, but for one with headphones.
const CHIP_JACK_SET g_4Y17Jacks[] = {
    {CHIP_TYPE_HEADPHONES, 1, {{MAPPING_FRONT, COLOR_GREEN}}},
    {CHIP_TYPE_SPEAKER,
     4,
     {{MAPPING_FRONT, COLOR_GREEN},
      {0x0C, COLOR_ORANGE},
      {0x30, COLOR_BLACK},
      {0x600, COLOR_BLACK}}},
};
const CHIP_JACK_TABLE g_4Y17OutputJacks = {g_4Y17Jacks, 2, ChipMissingJacks::Success};

const CHIP_JACK_SET g_16k3Jacks[] = {{CHIP_TYPE_HEADPHONES, 1, {{MAPPING_FRONT, COLOR_GREEN}}}};
const CHIP_JACK_TABLE g_16k3OutputJacks = {g_16k3Jacks, 1, ChipMissingJacks::Unsuccessful};

// These maps turn a wTerminalType into an endpoint type. They also act as a filter:
// CSwitchedOutputTerminal fails its build for a terminal type that has no row.
const CHIP_TERMINAL_MAP_ROW g_4N16MapRows[] = {
    {0x0301, CHIP_TYPE_SPEAKER}, {0x0302, CHIP_TYPE_HEADPHONES}, {0x0402, CHIP_TYPE_HEADSET}};
const CHIP_TERMINAL_MAP g_4N16Map = {g_4N16MapRows, 3};
const CHIP_TERMINAL_MAP_ROW g_4Y17MapRows[] = {{0x0301, CHIP_TYPE_SPEAKER},
                                               {0x0302, CHIP_TYPE_HEADPHONES}};
const CHIP_TERMINAL_MAP g_4Y17Map = {g_4Y17MapRows, 2};
// A single row: any terminal type but 0x0302 ends the build, whether it comes from the descriptor
// or from the device's answer.
const CHIP_TERMINAL_MAP_ROW g_16k3MapRows[] = {{0x0302, CHIP_TYPE_HEADPHONES}};
const CHIP_TERMINAL_MAP g_16k3Map = {g_16k3MapRows, 1};

// Builds a jack record from the table, not from the device. Zeroing comes first so that the fields
// not set here read as 0.
JackRecord SyntheticJack(const CHIP_JACK& Jack, BOOLEAN Connected) {
    JackRecord record;
    RtlZeroMemory(&record, sizeof(record));
    record.ChannelMapping = Jack.ChannelMapping;
    record.Color = Jack.Color;
    record.ConnectionType = 1;
    record.GeoLocation = 1;
    record.IsConnected = Connected ? 1 : 0;
    return record;
}

}  // namespace

// Gives the starting type of a CChipOutputTerminal. Codes without a case count as speakers, which
// is how 0x0301 gets its type; 0x0601 and 0x0603 share one type.
ULONG ChipOutputTypeOf(USHORT TerminalType) {
    switch (TerminalType) {
        case 0x0101:
            return 0;
        case 0x0302:
            return CHIP_TYPE_HEADPHONES;
        case 0x0401:
            return 13;
        case 0x0402:
            return CHIP_TYPE_HEADSET;
        case 0x0404:
            return 18;
        case 0x0601:
        case 0x0603:
            return 6;
        case 0x0605:
            return CHIP_TYPE_SPDIF;
        default:
            return CHIP_TYPE_SPEAKER;
    }
}

//=============================================================================
// CChipTerminal: the chip's own types and jacks
//=============================================================================

template <class Base>
BOOLEAN CChipTerminal<Base>::AppendType(ULONG Type) {
    // A full list refuses the type and stays as it was, which keeps the write inside
    // m_ulChipTypes. Duplicates are not filtered.
    if (m_ulChipTypeCount >= CHIP_TERMINAL_MAX_TYPES) {
        return FALSE;
    }
    m_ulChipTypes[m_ulChipTypeCount++] = Type;
    return TRUE;
}

template <class Base>
BOOLEAN CChipTerminal<Base>::HoldsType(ULONG Type) const {
    for (ULONG i = 0; i < m_ulChipTypeCount; ++i) {
        if (m_ulChipTypes[i] == Type) {
            return TRUE;
        }
    }
    return FALSE;
}

// Finds the jack set by type, not by index, so the table's row order need not follow the
// terminal's type list. NULL means that the type has no row; the caller decides what that means.
template <class Base>
const CHIP_JACK_SET* CChipTerminal<Base>::JackSetOf(ULONG Type) const {
    for (ULONG i = 0; i < m_Jacks.SetCount; ++i) {
        if (m_Jacks.Sets[i].Type == Type) {
            return &m_Jacks.Sets[i];
        }
    }
    return NULL;
}

#pragma code_seg("PAGE")
template <class Base>
NTSTATUS CChipTerminal<Base>::QueryHalCommon(PADAPTERCOMMON* Common) {
    // PAGED_CODE checks in checked builds that the IRQL is low enough for a page fault, that is
    // APC_LEVEL or lower.
    PAGED_CODE();
    *Common = NULL;
    // *Common is already NULL at this point, so a failed call leaves no stale pointer. On success
    // the caller owns a reference and must release it.
    PUNKNOWN hal = this->GetUsbDeviceUnknown();
    if (hal == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return hal->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(Common));
}

// Stores the current type under a name built from the unit id: id 3 gives "UACUnit03", id 12 gives
// "UACUnit12". SetType calls this with m_Lock held. A failed write is dropped, and the type still
// holds in memory.
template <class Base>
VOID CChipTerminal<Base>::SaveCurrentType() {
    PAGED_CODE();
    WCHAR name[SAVED_TYPE_NAME_CHARS];
    (void)RtlStringCchPrintfW(name, SAVED_TYPE_NAME_CHARS, u"%s%02d", u"UACUnit",
                              LONG(this->GetId()));
    (void)this->WriteSetting(name, m_ulChipCurrentType);
}

// Must build the name exactly as SaveCurrentType does, or a saved type would not be found again.
// The value comes back unchecked; CSwitchedOutputTerminal compares it with its map before using
// it.
template <class Base>
NTSTATUS CChipTerminal<Base>::ReadSavedType(PULONG Type) {
    PAGED_CODE();
    WCHAR name[SAVED_TYPE_NAME_CHARS];
    (void)RtlStringCchPrintfW(name, SAVED_TYPE_NAME_CHARS, u"%s%02d", u"UACUnit",
                              LONG(this->GetId()));
    return this->ReadSetting(name, Type);
}

template <class Base>
NTSTATUS CChipTerminal<Base>::GetType(PULONG Type) {
    PAGED_CODE();
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // SetType changes the value under the same lock.
    CScopedMutexLock lock(this->m_Lock);
    *Type = m_ulChipCurrentType;
    return STATUS_SUCCESS;
}

// Counts the chip's own list (m_ulChipTypeCount), not the list read from the device
// (m_ulTypeCount). GetTypes and the type indexes of the jack methods go by the same list.
template <class Base>
NTSTATUS CChipTerminal<Base>::GetTypeCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_ulChipTypeCount;
    return STATUS_SUCCESS;
}

// No buffer size is passed, so the caller must provide room for as many entries as GetTypeCount
// reports.
template <class Base>
NTSTATUS CChipTerminal<Base>::GetTypes(PULONG Types) {
    PAGED_CODE();
    if (Types == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < m_ulChipTypeCount; ++i) {
        Types[i] = m_ulChipTypes[i];
    }
    return STATUS_SUCCESS;
}

// Accepts a type from the terminal's own list, makes it current and saves it. Any other type gives
// STATUS_UNSUCCESSFUL and changes nothing. No device request is made in this method.
template <class Base>
NTSTATUS CChipTerminal<Base>::SetType(ULONG Type) {
    PAGED_CODE();
    PADAPTERCOMMON common = NULL;
    NTSTATUS status = QueryHalCommon(&common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The interface is not used: getting it is just a condition for going on, so the reference is
    // given back at once.
    common->Release();
    CScopedMutexLock lock(this->m_Lock);
    if (!HoldsType(Type)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Memory and setting change under one hold of the lock, so two callers cannot leave one type
    // current and the other saved.
    m_ulChipCurrentType = Type;
    SaveCurrentType();
    return STATUS_SUCCESS;
}

// A type without a jack set counts 0 jacks and succeeds, whatever the table's Missing value says.
// That value affects GetJacks alone.
template <class Base>
NTSTATUS CChipTerminal<Base>::GetJackCount(PULONG Count, ULONG TypeIndex) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // An index beyond the own list (the device listed more types) has no jacks.
    const CHIP_JACK_SET* set =
        TypeIndex < m_ulChipTypeCount ? JackSetOf(m_ulChipTypes[TypeIndex]) : NULL;
    *Count = set != NULL ? set->Count : 0;
    return STATUS_SUCCESS;
}

// Writes one record for each jack of the type at TypeIndex. The adapter must be reachable first,
// as in SetType, although the records come from the static table.
template <class Base>
NTSTATUS CChipTerminal<Base>::GetJacks(ULONG ByteCount, JackRecord* Jacks, ULONG TypeIndex) {
    PAGED_CODE();
    if (Jacks == NULL || ByteCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PADAPTERCOMMON common = NULL;
    NTSTATUS status = QueryHalCommon(&common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    common->Release();
    CScopedMutexLock lock(this->m_Lock);
    const CHIP_JACK_SET* set =
        TypeIndex < m_ulChipTypeCount ? JackSetOf(m_ulChipTypes[TypeIndex]) : NULL;
    // Covers both an index past the own list and a type without a row. Even when the table asks
    // for success, the buffer is left untouched, so callers should rely on GetJackCount for the
    // number of valid records.
    if (set == NULL) {
        return m_Jacks.Missing == ChipMissingJacks::Success ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    // The division rounds down, so a partial record at the end does not count. With room for three
    // records, the four-jack speaker set is refused.
    if (ByteCount / sizeof(JackRecord) < set->Count) {
        return STATUS_BUFFER_TOO_SMALL;  // every record or none
    }
    // All jacks of a type share one state: connected while that type is the current one.
    const BOOLEAN current = m_ulChipTypes[TypeIndex] == m_ulChipCurrentType ? TRUE : FALSE;
    for (ULONG i = 0; i < set->Count; ++i) {
        Jacks[i] = SyntheticJack(set->Jacks[i], current);
    }
    // A nonzero SetJackConnect setting reports every jack of the set as connected, current type or
    // not. It is read on each call; a failed read leaves the flags as computed.
    ULONG connect = 0;
    if (NT_SUCCESS(this->ReadSetting(u"SetJackConnect", &connect)) && connect != 0) {
        for (ULONG i = 0; i < set->Count; ++i) {
            Jacks[i].IsConnected = 1;
        }
    }
    return STATUS_SUCCESS;
}

//=============================================================================
// Input terminals
//=============================================================================

CChipInputTerminal::CChipInputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CChipTerminal<CUSBUAInputTerminal>(UnknownOuter, Id, g_ChipInputJacks) {
    PAGED_CODE();
}

NTSTATUS CChipInputTerminal::CreateChipInputTerminal(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                                     PUNKNOWN Hal) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL || Hal == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)AppendType(CHIP_TYPE_MICROPHONE);
    return Create(Descriptor, UsbDevice, Hal);
}

NTSTATUS CChipInputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    {
        // The inner block drops the lock before the base class builds its controls.
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = CHIP_TYPE_MICROPHONE;
    }
    return CUSBUAInputTerminal::BuildUnitControls(Adapter);
}

C16k3InputTerminal::C16k3InputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CChipInputTerminal(UnknownOuter, Id, g_16k3InputJacks) {
    PAGED_CODE();
}

// Keeps the behaviour of C16k3InputTerminal but swaps in the empty table, so its microphone type
// reports 0 jacks.
C16k3InputTerminal2::C16k3InputTerminal2(PUNKNOWN UnknownOuter, ULONG Id)
    : C16k3InputTerminal(UnknownOuter, Id, g_NoJacks) {
    PAGED_CODE();
}

// Builds the one control of a capture terminal and returns the node's creation status. Adapter
// must really be an IAdapterCommon pointer, because the static_cast does not check it.
template <class Base>
NTSTATUS CChipTerminalBuild<Base>::BuildCaptureTerminalControl(PUNKNOWN Adapter, ULONG Tag,
                                                               PULONG NextId) {
    PAGED_CODE();
    EndpointCapabilities caps;
    // The result of GetEndpointCaps is ignored, so the record is zeroed first to give Init defined
    // contents if nothing is filled in.
    RtlZeroMemory(&caps, sizeof(caps));
    (void)static_cast<PADAPTERCOMMON>(Adapter)->GetEndpointCaps(
        CAPTURE_DIRECTION, CapabilityTypeOfInputTerminal(this->m_usTerminalType), &caps);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    return CreateChipNode<CUSBUAInputTerminalControl>(
               Adapter, this, Tag, NextId,
               [self, &caps](CUSBUAInputTerminalControl* Control) {
                   return Control->Init(self, &caps);
               })
        .Status;
}

// Does not call the CChipInputTerminal build, but creates the capture control itself with the 16K3
// pool tag. The current type is set once the common start of the build has succeeded.
NTSTATUS C16k3InputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = CHIP_TYPE_MICROPHONE;
    }
    return BuildCaptureTerminalControl(Adapter, POOL_TAG_NODES_16K3, &next);
}

// Unlike C16k3InputTerminal, this build sets no chip current type and takes its pool tag from the
// object.
NTSTATUS CPlainChipInputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return BuildCaptureTerminalControl(Adapter, m_ulNodeTag, &next);
}

//=============================================================================
// Output terminals
//=============================================================================

CChipOutputTerminal::CChipOutputTerminal(PUNKNOWN UnknownOuter, ULONG Id, ULONG NodeTag,
                                         ULONG FeatureBits)
    : CChipTerminal<CUSBUAOutputTerminal>(UnknownOuter, Id, g_ChipOutputJacks),
      m_ulNodeTag(NodeTag),
      m_ulFeatureBits(FeatureBits) {
    PAGED_CODE();
}

// The main type goes in first and S/PDIF second, so S/PDIF has index 1 when present. Types must be
// listed before Create, because the controls built during creation are counted from the list: both
// flags TRUE give two terminal controls and a selector.
NTSTATUS CChipOutputTerminal::CreateChipOutputTerminal(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                                       PUNKNOWN Hal, BOOLEAN Spdif,
                                                       BOOLEAN Headphone) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL || Hal == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)AppendType(Headphone ? CHIP_TYPE_HEADPHONES : CHIP_TYPE_SPEAKER);
    if (Spdif) {
        (void)AppendType(CHIP_TYPE_SPDIF);
    }
    return Create(Descriptor, UsbDevice, Hal);
}

// Takes the current type from the descriptor's terminal type and does not consult the saved one.
// The same next id runs through the type controls and then the trailing controls, so their order
// sets the ids.
NTSTATUS CChipOutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    {
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = ChipOutputTypeOf(m_usTerminalType);
    }
    status = BuildTypeControls(Adapter, m_ulNodeTag, m_ulFeatureBits, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return BuildTrailingControls(Adapter, &next);
}

// CapsPerEntry chooses whose capabilities a terminal control gets: those of its own device entry
// (TRUE) or those of the current type (FALSE). The surround flag stays FALSE until
// CreateSwitchedOutputTerminal sets it.
CSwitchedOutputTerminal::CSwitchedOutputTerminal(PUNKNOWN UnknownOuter, ULONG Id,
                                                 const CHIP_JACK_TABLE& Jacks,
                                                 const CHIP_TERMINAL_MAP& Map, ULONG NodeTag,
                                                 BOOLEAN CapsPerEntry)
    : CChipTerminal<CUSBUAOutputTerminal>(UnknownOuter, Id, Jacks),
      m_Map(Map),
      m_ulNodeTag(NodeTag),
      m_bCapsPerEntry(CapsPerEntry),
      m_bSurround(FALSE) {
    PAGED_CODE();
}

C4N16OutputTerminal::C4N16OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CSwitchedOutputTerminal(UnknownOuter, Id, g_4N16OutputJacks, g_4N16Map, POOL_TAG_NODES_4N16,
                              FALSE) {}
// Shares the jacks and the map of C4N16OutputTerminal; the pool tag is what differs.
C4410OutputTerminal::C4410OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CSwitchedOutputTerminal(UnknownOuter, Id, g_4N16OutputJacks, g_4N16Map, POOL_TAG_NODES_4410,
                              FALSE) {}
C4Y17OutputTerminal::C4Y17OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CSwitchedOutputTerminal(UnknownOuter, Id, g_4Y17OutputJacks, g_4Y17Map, POOL_TAG_NODES_4Y17,
                              FALSE) {}
// Adds the virtualizer node through the hook that BuildUnitControls calls last, after the type
// controls exist. The ids go on from NextId.
NTSTATUS C7V3POutputTerminal::BuildTrailingControls(PUNKNOWN Adapter, PULONG NextId) {
    PAGED_CODE();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    PDEVICE_OBJECT deviceObject = m_pDeviceObject;
    return CreateChipNode<C7V3PVirtualizerControl>(
               Adapter, this, m_ulNodeTag, NextId,
               [self, deviceObject](C7V3PVirtualizerControl* Node) {
                   return Node->Init(self, deviceObject);
               })
        .Status;
}

C16k3OutputTerminal::C16k3OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CSwitchedOutputTerminal(UnknownOuter, Id, g_16k3OutputJacks, g_16k3Map, POOL_TAG_NODES_16K3,
                              TRUE) {}

// On FALSE the output is left unchanged, so callers must test the result before using it.
BOOLEAN CSwitchedOutputTerminal::MapTerminalType(USHORT TerminalType, PULONG EndpointType) const {
    PAGED_CODE();
    for (ULONG i = 0; i < m_Map.Count; ++i) {
        if (m_Map.Rows[i].TerminalType == TerminalType) {
            *EndpointType = m_Map.Rows[i].EndpointType;
            return TRUE;
        }
    }
    return FALSE;
}

// Searches the map by its other column, to tell whether a saved endpoint type belongs to this
// class.
BOOLEAN CSwitchedOutputTerminal::MapHoldsEndpointType(ULONG EndpointType) const {
    PAGED_CODE();
    for (ULONG i = 0; i < m_Map.Count; ++i) {
        if (m_Map.Rows[i].EndpointType == EndpointType) {
            return TRUE;
        }
    }
    return FALSE;
}

NTSTATUS CSwitchedOutputTerminal::CreateSwitchedOutputTerminal(const VOID* Descriptor,
                                                               PUNKNOWN UsbDevice, PUNKNOWN Hal,
                                                               ULONG EndpointType,
                                                               BOOLEAN Surround) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL || Hal == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    (void)AppendType(EndpointType);
    // Must be set before Create, because BuildUnitControls reads it to decide on the surround
    // node.
    m_bSurround = Surround;
    return Create(Descriptor, UsbDevice, Hal);
}

// Chooses a current type, brings the device in line with it, then builds the nodes. The
// descriptor's type is the default, a saved type from the map replaces it, and the device's own
// answer can replace both. Terminal controls come first, then the type selector, then the surround
// node.
NTSTATUS CSwitchedOutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    ULONG type = 0;
    if (!MapTerminalType(m_usTerminalType, &type)) {
        return STATUS_UNSUCCESSFUL;
    }
    // The saved type counts only when the class's map holds it: it becomes the stream's
    // endpoint kind, and a value of another kind would fail every later start.
    ULONG saved = 0;
    if (NT_SUCCESS(ReadSavedType(&saved)) && MapHoldsEndpointType(saved)) {
        type = saved;
    }
    // Stays 0 if the setting cannot be read. The device's current type is then checked against the
    // map but not adopted.
    ULONG bySelection = 0;
    (void)ReadSetting(u"INITOTTYPEBYSEL", &bySelection);

    PUSBDEVICE device = NULL;
    status = static_cast<PADAPTERCOMMON>(Adapter)->QueryInterface(
        IID_IUSBDevice, reinterpret_cast<PVOID*>(&device));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The pointer is not used further; the query just makes the build fail when the adapter has no
    // USB device interface.
    device->Release();

    // Held until the method returns, so SetType cannot change the current type between the choice
    // here and the controls built from it.
    CScopedMutexLock lock(m_Lock);
    USHORT deviceType = 0;
    ULONG current = type;
    // A short answer is a failed read (the exact read refuses it).
    if (NT_SUCCESS(ReadCurrentTerminalType(&deviceType))) {
        // An answer outside the map ends the build even if it would not have been adopted. With
        // headphones saved and the device answering 0x0301 under a map that holds it, a nonzero
        // INITOTTYPEBYSEL makes speakers current; otherwise headphones stay.
        ULONG mapped = 0;
        if (!MapTerminalType(deviceType, &mapped)) {
            return STATUS_UNSUCCESSFUL;
        }
        if (bySelection != 0) {
            current = mapped;
        }
    }
    m_ulChipCurrentType = current;

    status = ReadTypeList();
    // With fewer than two types there is nothing to switch. Otherwise the first entry of the
    // chosen endpoint type is selected on the device by its terminal type. If no entry matches,
    // the device keeps its selection; a failed selection does not stop the build.
    if (NT_SUCCESS(status) && m_ulTypeCount >= 2) {
        for (ULONG i = 0; i < m_ulTypeCount; ++i) {
            if (m_pulEndpointTypes[i] == current) {
                (void)SelectTerminalType(m_pusTerminalTypes[i]);
                break;
            }
        }
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }

    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    PADAPTERCOMMON adapter = static_cast<PADAPTERCOMMON>(Adapter);
    NTSTATUS result = STATUS_SUCCESS;
    BOOLEAN everyType = TRUE;
    // A terminal control stands for an entry of the terminal's own list: the device's entries
    // beyond it get none (nothing is read beyond the own list, and the device still starts).
    const ULONG controls = m_ulTypeCount < m_ulChipTypeCount ? m_ulTypeCount : m_ulChipTypeCount;
    // For example, three device types against one own type give one control, and the log line says
    // 1 of 3.
    if (controls < m_ulTypeCount) {
        DPF(DPF_LEVEL_ERROR, "CSwitchedOutputTerminal: %u of the device's %u types served\n",
            controls, m_ulTypeCount);
    }
    for (ULONG i = 0; i < controls; ++i) {
        auto* control = NewControl<CUSBUAOutputTerminalControl>(m_ulNodeTag, next, i);
        if (control == NULL) {
            everyType = FALSE;  // the loop stops, the result stays
            break;
        }
        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        (void)adapter->GetEndpointCaps(RENDER_DIRECTION,
                                       m_bCapsPerEntry ? m_pulEndpointTypes[i] : current, &caps);
        // The Init status is not tested here but handed to AttachChipNode, whose result decides
        // whether the build goes on.
        NTSTATUS initStatus = control->Init(self, &caps);
        result =
            AttachChipNode(Adapter, this, static_cast<PTOPOLOGYNODE>(control), initStatus, &next);
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    if (!everyType) {
        return result;
    }
    // A selector makes sense only with a choice, so a single control gets none.
    if (controls >= 2) {
        PDEVICE_OBJECT deviceObject = m_pDeviceObject;
        result = CreateControl<CUSBUATerminalTypeSelector>(
            Adapter, m_ulNodeTag, &next,
            [self, deviceObject, Adapter](CUSBUATerminalTypeSelector* Control) {
                return Control->Init(self, deviceObject, Adapter);
            });
        if (!NT_SUCCESS(result)) {
            return result;
        }
    }
    if (!m_bSurround) {
        return result;
    }
    // The surround node comes last and takes the next free id; Init gets the control selector it
    // works with.
    PDEVICE_OBJECT deviceObject = m_pDeviceObject;
    return CreateChipNode<C4N16SurroundControl>(
               Adapter, this, m_ulNodeTag, &next,
               [self, deviceObject](C4N16SurroundControl* Node) {
                   return Node->Init(self, FU_VENDOR_EFFECT_SWITCH_SELECTOR, deviceObject);
               })
        .Status;
}

NTSTATUS CPlainChipOutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Their terminal control needs a type list: the one entry is the output type of the
    // terminal's own wTerminalType, whose capability record the control gets too.
    const ULONG type = EndpointTypeOfOutputDescriptor(AudioClassVersion::Uac10, m_usTerminalType);
    {
        CScopedMutexLock lock(m_Lock);
        // Fills the base class's type list by hand, not the chip list. The entries must be
        // allocated before index 0 is written, and the lock covers both steps, so the list is not
        // seen half filled by others that take the lock.
        status = AllocateTypes(1);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_pusTerminalTypes[0] = m_usTerminalType;
        m_pulEndpointTypes[0] = type;
        m_ulCurrentType = type;
    }
    EndpointCapabilities caps;
    RtlZeroMemory(&caps, sizeof(caps));
    (void)static_cast<PADAPTERCOMMON>(Adapter)->GetEndpointCaps(RENDER_DIRECTION, type, &caps);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    // Index 0 refers to the one entry set above.
    auto* control = NewControl<CUSBUAOutputTerminalControl>(m_ulNodeTag, next, 0);
    if (control == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS initStatus = control->Init(self, &caps);
    return AttachChipNode(Adapter, this, static_cast<PTOPOLOGYNODE>(control), initStatus, &next);
}

// Shared core of the two BuildTypeControls methods: one terminal control for each entry of the own
// list, then a selector if there are at least two. FillCaps is what varies; it gets the type and a
// zeroed record. The first failure ends the loop and is returned.
template <class Base>
template <class CapsOf>
NTSTATUS CChipTerminal<Base>::BuildTypeControlsFrom(PUNKNOWN Adapter, ULONG Tag, PULONG NextId,
                                                    const CapsOf& FillCaps) {
    PAGED_CODE();
    const ULONG n = m_ulChipTypeCount;
    // An empty list is an error here, so a type must have been appended before the controls are
    // built.
    if (n == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    for (ULONG i = 0; i < n; ++i) {
        // Base is a template parameter, so the template keyword is needed for the compiler to read
        // the < after NewControl as a template argument list.
        auto* control = this->template NewControl<CUSBUAOutputTerminalControl>(Tag, *NextId, i);
        if (control == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        FillCaps(m_ulChipTypes[i], &caps);
        NTSTATUS initStatus = control->Init(self, &caps);
        NTSTATUS status =
            AttachChipNode(Adapter, this, static_cast<PTOPOLOGYNODE>(control), initStatus, NextId);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    if (n < 2) {
        return STATUS_SUCCESS;
    }
    PDEVICE_OBJECT deviceObject = this->m_pDeviceObject;
    return CreateChipNode<CUSBUATerminalTypeSelector>(
               Adapter, this, Tag, NextId,
               [self, deviceObject, Adapter](CUSBUATerminalTypeSelector* Control) {
                   return Control->Init(self, deviceObject, Adapter);
               })
        .Status;
}

// Gives every type the same feature bits and leaves the rest of the record zero. The adapter is
// not asked for capabilities.
template <class Base>
NTSTATUS CChipTerminal<Base>::BuildTypeControls(PUNKNOWN Adapter, ULONG Tag, ULONG FeatureBits,
                                                PULONG NextId) {
    PAGED_CODE();
    return BuildTypeControlsFrom(Adapter, Tag, NextId,
                                 [FeatureBits](ULONG, EndpointCapabilities* Caps) {
                                     Caps->FeatureBits = FeatureBits;
                                 });
}

// Asks the adapter for the render capabilities of each type separately. A failed query is ignored
// and the control is still built.
template <class Base>
NTSTATUS CChipTerminal<Base>::BuildTypeControlsWithEndpointCaps(PUNKNOWN Adapter, ULONG Tag,
                                                                PULONG NextId) {
    PAGED_CODE();
    PADAPTERCOMMON adapter = static_cast<PADAPTERCOMMON>(Adapter);
    return BuildTypeControlsFrom(Adapter, Tag, NextId,
                                 [adapter](ULONG Type, EndpointCapabilities* Caps) {
                                     (void)adapter->GetEndpointCaps(RENDER_DIRECTION, Type, Caps);
                                 });
}
#pragma code_seg()

// The template bodies live in this source file, so other sources can link only against the bases
// instantiated here. A terminal class over a new base needs its own line.
template class CChipTerminalBuild<CUSBUAInputTerminal>;
template class CChipTerminal<CUSBUAInputTerminal>;
template class CChipTerminal<CUSBUAOutputTerminal>;
template class CChipTerminal<CUSBUA20OutputTerminal>;
