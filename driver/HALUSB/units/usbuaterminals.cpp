// usbuaterminals.cpp - the class 1.0 and 2.0 terminal units.
#include "usbuaterminals.h"

#include <memory.h>
#include <scopedmutexlock.h>
#include <ntstrsafe.h>
#include <settings.h>
#include <terminalcontrols.h>
#include <terminaltypeselector.h>

namespace {

// Requests: class 1.0 asks the maker's firmware (vendor requests), class 2.0 the class controls.
constexpr UCHAR UAC10_TERMINAL_GET = 0x81;     // current type, jack list, connector state
// The same code as UAC10_TERMINAL_GET; the direction of the transfer alone tells a select from a
// read.
constexpr UCHAR UAC10_TERMINAL_SELECT = 0x81;  // select a terminal type (OUT)
constexpr UCHAR UAC10_TERMINAL_TYPE_LIST = 0x86;
// Class 2.0 uses one code for reading and writing the current value, again told apart by
// direction, and a second code for lists.
constexpr UCHAR UAC20_CUR = 0x01;
constexpr UCHAR UAC20_RANGE = 0x02;
// These are wValue words with the control selector in the high byte: selector 8 gives 0x0800 and
// selector 2 gives 0x0200. The jack list shares selector 2 with the connector state and differs in
// its low byte, 0xFF.
constexpr USHORT TERMINAL_TYPE_VALUE = 0x0800;
constexpr USHORT JACK_LIST_VALUE = 0x02FF;
constexpr USHORT CONNECTOR_STATE_VALUE = 0x0200;

// GetControlNodeId of the class 2.0 terminals compares its ControlSelector with these two; other
// selectors are refused there.
constexpr ULONG CONNECTORS_CONTROL = 2;  // class 2.0 terminal control selectors
constexpr ULONG TERMINAL_TYPE_CONTROL = 8;

// One count byte plus one entry of 8 bytes. The first read needs the count alone, but a terminal
// with one jack can answer in full.
constexpr ULONG JACK_LIST_HEAD_BYTES = 9;   // the count and room for one entry
constexpr ULONG JACK_LIST_ENTRY_BYTES = 8;  // channel mapping, configuration word
// The bitmap starts at offset 1, behind the leading byte, which is why ReadConnectorBitmap reads
// from bytes + 1.
constexpr ULONG CONNECTOR_STATE_BYTES = 6;  // one byte, the channel bitmap, one byte
constexpr ULONG TYPE_LIST_ENTRY_BYTES = 6;  // wTerminalType and 4 bytes not interpreted
// A device that announces more types than this is treated as if it had no list, see ReadTypeList.
constexpr ULONG TYPE_LIST_MAX_ENTRIES = TERMINAL_MAX_TYPES;

// The direction argument of the adapter's GetEndpointCaps: input terminals pass capture, output
// terminals pass render.
constexpr ULONG CAPTURE_DIRECTION = 1;
constexpr ULONG RENDER_DIRECTION = 0;

// Indexed by bits 12 to 15 of a jack's configuration word. All 16 slots must stay filled, as the
// index is masked to four bits and not checked further.
constexpr ULONG g_JackColors[16] = {
    0x000000, 0x000000, 0x808080, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF8000, 0xFFFF00,
    0x800080, 0xFF0080, 0x000000, 0x000000, 0x000000, 0x000000, 0xFFFFFF, 0x000000,
};

// One row per terminal type: input type, input capability type, output type of the descriptor,
// output type the device reports.
struct TerminalTypeRow {
    // First and Last are both inclusive. Most rows cover a single type; 0x0203 to 0x0206 share one
    // row.
    USHORT First;
    USHORT Last;
    ULONG Input;
    ULONG InputCapability;
    // The two output columns differ in one row, 0x0306, where the descriptor gives 19 and the
    // device 1. EndpointTypeOfOutputDevice overrides the 1 for class 2.0.
    ULONG OutputDescriptor;
    ULONG OutputDevice;
};
// No two rows overlap, so their order does not affect the result. A new row must keep to that,
// because RowOf stops at the first match.
constexpr TerminalTypeRow g_TerminalTypes[] = {
    {0x0101, 0x0101, 0, 6, 0, 0},     {0x0201, 0x0201, 7, 7, 1, 1},
    {0x0202, 0x0202, 7, 11, 1, 1},    {0x0203, 0x0206, 7, 6, 1, 1},
    {0x0301, 0x0301, 8, 6, 1, 1},     {0x0302, 0x0302, 8, 2, 2, 2},
    {0x0306, 0x0306, 8, 6, 19, 1},    {0x0401, 0x0401, 14, 13, 13, 13},
    {0x0402, 0x0402, 14, 14, 14, 14}, {0x0403, 0x0403, 15, 6, 1, 1},
    {0x0404, 0x0404, 18, 18, 18, 18}, {0x0405, 0x0405, 15, 6, 1, 1},
    {0x0601, 0x0601, 8, 6, 6, 6},     {0x0603, 0x0603, 6, 6, 6, 6},
    {0x0605, 0x0605, 3, 3, 3, 3},
};
// First and Last are not searched here. A type without a row, such as 0x0304, takes these values:
// input 8, capability 6, output 1.
constexpr TerminalTypeRow g_OtherTerminalType = {0, 0, 8, 6, 1, 1};

// Never fails: an unlisted type yields the fallback row. The reference stays valid because both
// the table and the fallback have static storage.
const TerminalTypeRow& RowOf(USHORT TerminalType) {
    for (const TerminalTypeRow& row : g_TerminalTypes) {
        if (TerminalType >= row.First && TerminalType <= row.Last) {
            return row;
        }
    }
    return g_OtherTerminalType;
}

// Input terminal types whose jacks the terminal reports.
BOOLEAN HasJackTerminalType(USHORT TerminalType) {
    // Streaming terminals and the 0x03xx types fall outside, so the input terminal's GetJackCount
    // reports 0 for them even if the device supplied a jack list.
    return ((TerminalType >= 0x0201 && TerminalType <= 0x0206) ||
            (TerminalType >= 0x0401 && TerminalType <= 0x0405) || TerminalType == 0x0601 ||
            TerminalType == 0x0603 || TerminalType == 0x0605)
               ? TRUE
               : FALSE;
}

}  // namespace

// The class 2.0 case changes the result for 0x0404 alone, from 18 to 15; the table already gives
// 15 for 0x0403 and 0x0405.
ULONG EndpointTypeOfInputTerminal(AudioClassVersion Version, USHORT TerminalType) {
    if (Version == AudioClassVersion::Uac20 && TerminalType >= 0x0403 && TerminalType <= 0x0405) {
        return 15;  // class 2.0: every speakerphone is a speakerphone
    }
    return RowOf(TerminalType).Input;
}

// The type under which the adapter is asked for capabilities, which can differ from the endpoint
// type: 0x0202 is endpoint type 7 but is looked up as 11.
ULONG CapabilityTypeOfInputTerminal(USHORT TerminalType) {
    return RowOf(TerminalType).InputCapability;
}

// For types taken from the terminal's own descriptor. Version has no influence: 0x0306 gives 19 in
// both classes.
ULONG EndpointTypeOfOutputDescriptor(AudioClassVersion Version, USHORT TerminalType) {
    UNREFERENCED_PARAMETER(Version);
    return RowOf(TerminalType).OutputDescriptor;
}

// For types the device reports, either as its current one or in its type list. 0x0306 gives 1 in
// class 1.0 and 19 in class 2.0.
ULONG EndpointTypeOfOutputDevice(AudioClassVersion Version, USHORT TerminalType) {
    if (Version == AudioClassVersion::Uac20 && TerminalType == USB_TERMINAL_COMMUNICATION_SPEAKER) {
        return 19;
    }
    return RowOf(TerminalType).OutputDevice;
}

// Splits the configuration word into its fields. For example 0x41012100 gives general location 4,
// geographic location 1, connection type 1, color index 2 (0x808080) and, as bits 8 to 11 are 1,
// IsConnected 1 and NotConnected 0.
JackRecord JackRecordOfEntry(ULONG ChannelMapping, ULONG Configuration) {
    JackRecord record;
    RtlZeroMemory(&record, sizeof(record));
    record.ChannelMapping = ChannelMapping;
    record.Color = g_JackColors[(Configuration >> 12) & 0xF];
    record.ConnectionType = (Configuration >> 16) & 0xFF;
    record.GeoLocation = (Configuration >> 24) & 0xF;
    record.GenLocation = Configuration >> 28;
    // The two flags are always opposites. NotConnected stays in the stored record as the mark
    // CopyJacks tests: 1 means the state follows the connector bitmap, 0 means the jack counts as
    // connected whatever the bitmap says.
    const BOOLEAN reported = ((Configuration >> 8) & 0xF) != 0 ? TRUE : FALSE;
    record.IsConnected = reported ? 1 : 0;
    record.NotConnected = reported ? 0 : 1;
    return record;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUATerminalUnit::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ITerminalControl)) {
        *Interface = static_cast<ITerminalControl*>(this);
        // The caller owns one reference for each interface it receives, so the count goes up
        // before the pointer is handed out.
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}
#pragma code_seg()

// Capabilities do not pass through the terminal: BuildUnitControls fetches them from the adapter
// and gives them to each terminal control in Init.
NTSTATUS CUSBUATerminalUnit::GetEndpointCaps(EndpointCapabilities* Caps) {
    UNREFERENCED_PARAMETER(Caps);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CUSBUATerminalUnit::SetEndpointCaps(const EndpointCapabilities* Caps) {
    UNREFERENCED_PARAMETER(Caps);
    return STATUS_NOT_IMPLEMENTED;
}

#pragma code_seg("PAGE")
// Asks for exactly two bytes, low byte first. On failure *TerminalType is left untouched, so
// callers must test the status before using it.
NTSTATUS CUSBUATerminalUnit::ReadCurrentTerminalType(PUSHORT TerminalType) {
    PAGED_CODE();
    UCHAR bytes[2] = {};
    NTSTATUS status = GetClassVersion() == AudioClassVersion::Uac10
                          ? ReadUnitExact(UnitRequestType::Vendor, UAC10_TERMINAL_GET,
                                          TERMINAL_TYPE_VALUE, bytes, sizeof(bytes))
                          : ReadUnitExact(UnitRequestType::Class, UAC20_CUR, TERMINAL_TYPE_VALUE,
                                          bytes, sizeof(bytes));
    if (NT_SUCCESS(status)) {
        *TerminalType = ReadLe16(bytes);
    }
    return status;
}

// This changes state in the device: the jack list it returns afterwards belongs to the type
// selected here. ReadTypeList relies on that to collect the jacks of each type.
NTSTATUS CUSBUATerminalUnit::SelectTerminalType(USHORT TerminalType) {
    PAGED_CODE();
    UCHAR bytes[2];
    WriteLe16(bytes, TerminalType);
    return GetClassVersion() == AudioClassVersion::Uac10
               ? WriteUnit(UnitRequestType::Vendor, UAC10_TERMINAL_SELECT, TERMINAL_TYPE_VALUE,
                           bytes, sizeof(bytes))
               : WriteUnit(UnitRequestType::Class, UAC20_CUR, TERMINAL_TYPE_VALUE, bytes,
                           sizeof(bytes));
}

// A failed read gives bitmap 0 along with the error, so a caller that goes on sees no connected
// channel. Bytes 02 03 00 00 00 00 give bitmap 3.
NTSTATUS CUSBUATerminalUnit::ReadConnectorBitmap(PULONG Bitmap) {
    PAGED_CODE();
    UCHAR bytes[CONNECTOR_STATE_BYTES] = {};
    NTSTATUS status = GetClassVersion() == AudioClassVersion::Uac10
                          ? ReadUnitExact(UnitRequestType::Vendor, UAC10_TERMINAL_GET,
                                          CONNECTOR_STATE_VALUE, bytes, sizeof(bytes))
                          : ReadUnitExact(UnitRequestType::Class, UAC20_CUR, CONNECTOR_STATE_VALUE,
                                          bytes, sizeof(bytes));
    *Bitmap = NT_SUCCESS(status) ? ReadLe32(bytes + 1) : 0;
    return status;
}

// Reads the list twice, first for the count and then in full. On success with jacks the caller
// owns *Jacks and must free it with UnitTag(); otherwise *Jacks is NULL and *JackCount 0. A
// failure of the first read counts as no jacks, while a failure of the second is returned.
NTSTATUS CUSBUATerminalUnit::ReadJackList(PULONG JackCount, JackRecord** Jacks) {
    PAGED_CODE();
    *JackCount = 0;
    *Jacks = NULL;
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const UnitRequestType type = uac10 ? UnitRequestType::Vendor : UnitRequestType::Class;
    const UCHAR request = uac10 ? UAC10_TERMINAL_GET : UAC20_CUR;
    UCHAR head[JACK_LIST_HEAD_BYTES] = {};
    ULONG received = 0;
    // SubmitUnitRequest is used rather than ReadUnitExact because a short answer is acceptable
    // here: a single byte is enough to learn the count.
    NTSTATUS status = SubmitUnitRequest(type, UnitRequestDirection::In, request, JACK_LIST_VALUE,
                                        head, sizeof(head), &received);
    if (!NT_SUCCESS(status) || received == 0 || head[0] == 0) {
        return STATUS_SUCCESS;  // no answer, or no jacks
    }
    const ULONG count = head[0];
    // The count is one byte, so the size is at most 255 * 8 + 1 = 2041 bytes and cannot overflow.
    const ULONG bytes = JACK_LIST_ENTRY_BYTES * count + 1;
    // The raw answer lives only until the end of this method and can be paged; the records go to
    // the caller and stay in nonpaged pool.
    auto raw = static_cast<PUCHAR>(AllocateZeroedPool(bytes, PagedPool, UnitTag()));
    auto records = static_cast<JackRecord*>(
        AllocateZeroedPool(count * sizeof(JackRecord), NonPagedPoolNx, UnitTag()));
    // Either allocation can fail alone, so each is tested before it is freed.
    if (raw == NULL || records == NULL) {
        if (raw != NULL) {
            ExFreePoolWithTag(raw, UnitTag());
        }
        if (records != NULL) {
            ExFreePoolWithTag(records, UnitTag());
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = SubmitUnitRequest(type, UnitRequestDirection::In, request, JACK_LIST_VALUE, raw, bytes,
                               &received);
    ULONG whole = 0;
    if (NT_SUCCESS(status)) {
        // Only the entries that arrived whole, and no more than the count announced first.
        whole = received > 0 ? (received - 1) / JACK_LIST_ENTRY_BYTES : 0;
        // The smallest of three numbers wins: entries received, the first count and the count in
        // the second answer. With a first count of 3, 25 bytes are requested; if 20 arrive, (20 -
        // 1) / 8 leaves 2 entries, and a second count of 1 reduces that to 1. This also keeps the
        // loop within records.
        if (whole > count) {
            whole = count;
        }
        if (received > 0 && raw[0] < whole) {
            whole = raw[0];
        }
        for (ULONG i = 0; i < whole; ++i) {
            const UCHAR* entry = raw + 1 + i * JACK_LIST_ENTRY_BYTES;
            records[i] = JackRecordOfEntry(ReadLe32(entry), ReadLe32(entry + 4));
        }
    }
    ExFreePoolWithTag(raw, UnitTag());
    // A successful answer without one whole entry also ends here: the status is then success, and
    // the outputs keep the empty values set at the start.
    if (!NT_SUCCESS(status) || whole == 0) {
        ExFreePoolWithTag(records, UnitTag());
        return status;
    }
    *JackCount = whole;
    *Jacks = records;
    return STATUS_SUCCESS;
}

// Needs the device object that BuildUnitControls stores. Callers that ignore the status preset
// their variable to 0, so that a missing setting reads as 0.
NTSTATUS CUSBUATerminalUnit::ReadSetting(PCWSTR Name, PULONG Value) {
    PAGED_CODE();
    if (m_pDeviceObject == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return SettingsValue(m_pDeviceObject, SETTINGS_READ, Value, sizeof(*Value), Name);
}

NTSTATUS CUSBUATerminalUnit::WriteSetting(PCWSTR Name, ULONG Value) {
    PAGED_CODE();
    if (m_pDeviceObject == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    return SettingsValue(m_pDeviceObject, SETTINGS_WRITE, &Value, sizeof(Value), Name);
}

// Fills Out with the connection state as of now. Only the selected type can be asked about its
// connectors; the jacks of other types take their state from a setting. For the current type the
// stored records in Jacks are updated as well, so the caller must hold m_Lock.
NTSTATUS CUSBUATerminalUnit::CopyJacks(BOOLEAN CurrentType, ULONG JackCount, JackRecord* Jacks,
                                       ULONG ByteCount, JackRecord* Out) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ByteCount);  // checked by the caller: room for every record
    if (!CurrentType) {
        ULONG connect = 0;
        (void)ReadSetting(u"SetJackConnect", &connect);  // missing: reported disconnected
        for (ULONG i = 0; i < JackCount; ++i) {
            Out[i] = Jacks[i];
            Out[i].IsConnected = connect != 0 ? 1 : 0;
        }
        return STATUS_SUCCESS;
    }
    ULONG bitmap = 0;
    NTSTATUS result = ReadConnectorBitmap(&bitmap);
    for (ULONG i = 0; i < JackCount; ++i) {
        // One shared channel is enough: mapping 0x3 with bitmap 0x1 is connected. A failed read
        // left bitmap at 0, so this branch is then never taken.
        if ((Jacks[i].ChannelMapping & bitmap) != 0) {
            Jacks[i].IsConnected = 1;
        } else if (Jacks[i].NotConnected != 0) {
            Jacks[i].IsConnected = 0;
        } else {
            // A jack whose connection the device does not report is always connected.
            Jacks[i].IsConnected = 1;
            // One such jack makes the call succeed even when the bitmap could not be read, since
            // its state is known without it. If all jacks depend on the bitmap, the read error is
            // returned although Out has been filled.
            result = STATUS_SUCCESS;
        }
        Out[i] = Jacks[i];
    }
    return result;
}

// Returns the first control of that kind, or NULL. If the count cannot be read it stays 0 and the
// search finds nothing.
PTOPOLOGYNODE CUSBUATerminalUnit::FindControlOfKind(ULONG Kind) {
    PAGED_CODE();
    ULONG count = 0;
    (void)GetControlCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) && control->GetKind() == Kind) {
            return control;
        }
    }
    return NULL;
}

//=============================================================================
// Input terminals
//=============================================================================

CUSBUAInputTerminal::~CUSBUAInputTerminal() {
    PAGED_CODE();
    if (m_pJacks != NULL) {
        ExFreePoolWithTag(m_pJacks, UnitTag());
        m_pJacks = NULL;
    }
}

NTSTATUS CUSBUAInputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const ULONG required = uac10 ? sizeof(USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR)
                                 : sizeof(USB_AUDIO20_INPUT_TERMINAL_DESCRIPTOR);
    // The length is checked against the structure of the unit's version before any field is read,
    // so a short descriptor fails here.
    if (GetDescriptorLength() < required) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // wTerminalType sits at the same place in both versions.
    m_usTerminalType =
        AudioDescriptorAs<USB_AUDIO10_INPUT_TERMINAL_DESCRIPTOR>(GetDescriptor(), required)
            ->wTerminalType;
    // Must be set before any setting is read or written; until then ReadSetting and WriteSetting
    // return STATUS_INVALID_DEVICE_STATE.
    m_pDeviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    ULONG next = GetAdapterNodeCount(Adapter);
    // A streaming terminal has no jacks, so the device is not asked. The lock covers just the jack
    // fields and is released before the control is created.
    if (m_usTerminalType != USB_TERMINAL_STREAMING) {
        CScopedMutexLock lock(m_Lock);
        status = ReadJackList(&m_ulJackCount, &m_pJacks);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    EndpointCapabilities caps;
    // Cleared first because the adapter's status is ignored: without an answer the control starts
    // from zeroed capabilities.
    RtlZeroMemory(&caps, sizeof(caps));
    (void)static_cast<PADAPTERCOMMON>(Adapter)->GetEndpointCaps(
        CAPTURE_DIRECTION, CapabilityTypeOfInputTerminal(m_usTerminalType), &caps);
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    return CreateControl<CUSBUAInputTerminalControl>(
        Adapter, UnitTag(), &next,
        [self, &caps](CUSBUAInputTerminalControl* Control) { return Control->Init(self, &caps); });
}
#pragma code_seg()

// Takes no lock, since the result depends on the version and on m_usTerminalType, which is set
// while the unit is built.
NTSTATUS CUSBUAInputTerminal::GetType(PULONG Type) {
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Type = EndpointTypeOfInputTerminal(GetClassVersion(), m_usTerminalType);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAInputTerminal::GetTypeCount(PULONG Count) {
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = 1;
    return STATUS_SUCCESS;
}

// An input terminal has exactly one type, so Types needs room for a single value.
NTSTATUS CUSBUAInputTerminal::GetTypes(PULONG Types) {
    return GetType(Types);
}

// The type is fixed and nothing is sent. A class 2.0 terminal of type 0x0404 accepts 15 and
// refuses any other value.
NTSTATUS CUSBUAInputTerminal::SetType(ULONG Type) {
    ULONG own = EndpointTypeOfInputTerminal(GetClassVersion(), m_usTerminalType);
    return Type == own ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

#pragma code_seg("PAGE")
NTSTATUS CUSBUAInputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(TypeIndex);
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    *Count = HasJackTerminalType(m_usTerminalType) ? m_ulJackCount : 0;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAInputTerminal::GetJacks(ULONG ByteCount, JackRecord* Jacks, ULONG TypeIndex) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(TypeIndex);
    CScopedMutexLock lock(m_Lock);
    // The buffer must hold all jacks; a partial copy is not made. Dividing ByteCount, instead of
    // multiplying the count, rules out an overflow.
    if (Jacks == NULL || ByteCount == 0 || m_usTerminalType == USB_TERMINAL_STREAMING ||
        m_pJacks == NULL || m_ulJackCount == 0 || ByteCount / sizeof(JackRecord) < m_ulJackCount) {
        return STATUS_INVALID_PARAMETER;
    }
    // The single type is by definition the current one, so the connector bitmap is read from the
    // device on each call.
    return CopyJacks(TRUE, m_ulJackCount, m_pJacks, ByteCount, Jacks);
}

// Finds the terminal control, reports its node id and has it read its values again. NodeId may be
// NULL when just the refresh is wanted. The call fails only if the control does not exist.
NTSTATUS CUSBUAInputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Flag);
    CScopedMutexLock lock(m_Lock);
    PTOPOLOGYNODE control = FindControlOfKind(NODE_KIND_INPUT_TERMINAL);
    if (control == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    if (NodeId != NULL) {
        *NodeId = control->GetId();
    }
    (void)control->ReadValues();  // a failed refresh keeps the jacks the control had
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUA20InputTerminal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IClockedTerminal)) {
        *Interface = static_cast<IClockedTerminal*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAInputTerminal::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSBUA20InputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    // Only the connector control with flag 0 concerns the jacks; anything else is refused before
    // the lock is taken or the control refreshed.
    if (ControlSelector != CONNECTORS_CONTROL || Flag != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    return CUSBUAInputTerminal::GetControlNodeId(ControlSelector, Flag, NodeId);
}
#pragma code_seg()

NTSTATUS CUSBUA20InputTerminal::GetClockSourceId(PULONG Id) {
    auto terminal = AudioDescriptorAs<USB_AUDIO20_INPUT_TERMINAL_DESCRIPTOR>(GetDescriptor(),
                                                                             GetDescriptorLength());
    // The subtype is tested too, as bCSourceID is meaningful only when the bytes really are an
    // input terminal. *Id is not written on failure.
    if (Id == NULL || terminal == NULL ||
        terminal->Head.bDescriptorSubtype != USB_AUDIO_AC_INPUT_TERMINAL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Id = terminal->bCSourceID;
    return STATUS_SUCCESS;
}

//=============================================================================
// Output terminals
//=============================================================================

#pragma code_seg("PAGE")
CUSBUAOutputTerminal::CUSBUAOutputTerminal(PUNKNOWN UnknownOuter, ULONG Id,
                                           AudioClassVersion Version)
    : CUSBUATerminalUnit(UnknownOuter, Id, Version),
      m_ulCurrentType(0),
      m_ulTypeCount(0),
      m_pulEndpointTypes(NULL),
      m_pusTerminalTypes(NULL),
      m_pulJackCounts(NULL),
      m_ppJacks(NULL) {
    PAGED_CODE();
}

CUSBUAOutputTerminal::~CUSBUAOutputTerminal() {
    PAGED_CODE();
    FreeTypes();
}

// Can be called repeatedly and on a partly allocated set, because each pointer is tested and then
// cleared.
VOID CUSBUAOutputTerminal::FreeTypes() {
    PAGED_CODE();
    const ULONG tag = UnitTag();
    if (m_ppJacks != NULL) {
        // The jack lists go before the array that points to them, and m_ulTypeCount must still
        // hold its old value here, as it bounds the walk.
        for (ULONG i = 0; i < m_ulTypeCount; ++i) {
            if (m_ppJacks[i] != NULL) {
                ExFreePoolWithTag(m_ppJacks[i], tag);
            }
        }
        ExFreePoolWithTag(m_ppJacks, tag);
        m_ppJacks = NULL;
    }
    if (m_pulEndpointTypes != NULL) {
        ExFreePoolWithTag(m_pulEndpointTypes, tag);
        m_pulEndpointTypes = NULL;
    }
    if (m_pusTerminalTypes != NULL) {
        ExFreePoolWithTag(m_pusTerminalTypes, tag);
        m_pusTerminalTypes = NULL;
    }
    if (m_pulJackCounts != NULL) {
        ExFreePoolWithTag(m_pulJackCounts, tag);
        m_pulJackCounts = NULL;
    }
    m_ulTypeCount = 0;
}

// Drops the old types first, so a failure leaves the terminal with none. The arrays start zeroed,
// which means no jacks for any type until ReadJackList fills them in.
NTSTATUS CUSBUAOutputTerminal::AllocateTypes(ULONG Count) {
    PAGED_CODE();
    FreeTypes();
    const ULONG tag = UnitTag();
    m_pulEndpointTypes =
        static_cast<PULONG>(AllocateZeroedPool(Count * sizeof(ULONG), NonPagedPoolNx, tag));
    m_pusTerminalTypes =
        static_cast<PUSHORT>(AllocateZeroedPool(Count * sizeof(USHORT), NonPagedPoolNx, tag));
    m_pulJackCounts =
        static_cast<PULONG>(AllocateZeroedPool(Count * sizeof(ULONG), NonPagedPoolNx, tag));
    m_ppJacks = static_cast<JackRecord**>(
        AllocateZeroedPool(Count * sizeof(JackRecord*), NonPagedPoolNx, tag));
    // Counted only once every array exists, so that FreeTypes never walks a missing one.
    if (m_pulEndpointTypes == NULL || m_pusTerminalTypes == NULL || m_pulJackCounts == NULL ||
        m_ppJacks == NULL) {
        FreeTypes();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_ulTypeCount = Count;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IOutputTerminalUnit)) {
        *Interface = static_cast<IOutputTerminalUnit*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUATerminalUnit::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// Name must have room for 20 characters. Node id 5 gives "UACUnit05" and 12 gives "UACUnit12";
// reading and writing the saved type both build the name here, so they agree.
VOID CUSBUAOutputTerminal::FormatSavedTypeName(PWSTR Name) {
    PAGED_CODE();
    // "UACUnit" and a node id of at most 10 digits fit the 20 characters.
    (void)RtlStringCchPrintfW(Name, 20, u"%s%02d", u"UACUnit", LONG(GetId()));
}

// Several terminal types can share one endpoint type: 0x0201 and 0x0301 both give 1. The first in
// the list is then the one found and selected.
LONG CUSBUAOutputTerminal::FindType(ULONG EndpointType) const {
    PAGED_CODE();
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        if (m_pulEndpointTypes[i] == EndpointType) {
            return LONG(i);
        }
    }
    return -1;
}

// Reads the count, then the whole list, then the jacks of each type. The caller must hold m_Lock,
// and must read the device's current type beforehand if it needs it, as the last step changes the
// selection.
NTSTATUS CUSBUAOutputTerminal::ReadTypeList() {
    PAGED_CODE();
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const UnitRequestType type = uac10 ? UnitRequestType::Vendor : UnitRequestType::Class;
    const UCHAR request = uac10 ? UAC10_TERMINAL_TYPE_LIST : UAC20_RANGE;
    UCHAR countBytes[2] = {};
    ULONG count = 0;
    if (NT_SUCCESS(ReadUnitExact(type, request, TERMINAL_TYPE_VALUE, countBytes, 2))) {
        count = ReadLe16(countBytes);
    }
    // A failed list, a single type, or more types than a terminal can take: the terminal's own.
    ULONG entries = 0;
    PUCHAR raw = NULL;
    if (count >= 2 && count <= TYPE_LIST_MAX_ENTRIES) {
        // Two count bytes and 6 bytes for each entry: 3 types need 20 bytes.
        const ULONG bytes = TYPE_LIST_ENTRY_BYTES * count + 2;
        raw = static_cast<PUCHAR>(AllocateZeroedPool(bytes, PagedPool, UnitTag()));
        if (raw == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG received = 0;
        NTSTATUS status = SubmitUnitRequest(type, UnitRequestDirection::In, request,
                                            TERMINAL_TYPE_VALUE, raw, bytes, &received);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(raw, UnitTag());
            return status;
        }
        // A cut-off entry is dropped: 15 bytes received give (15 - 2) / 6 = 2 entries.
        entries = received >= 2 ? (received - 2) / TYPE_LIST_ENTRY_BYTES : 0;
        if (entries > count) {
            entries = count;
        }
    }
    NTSTATUS status = AllocateTypes(entries != 0 ? entries : 1);
    if (!NT_SUCCESS(status)) {
        if (raw != NULL) {
            ExFreePoolWithTag(raw, UnitTag());
        }
        return status;
    }
    if (entries == 0) {
        // The terminal's own type uses the descriptor column, unlike the listed types below, so in
        // class 1.0 0x0306 becomes 19 here and 1 there.
        m_pusTerminalTypes[0] = m_usTerminalType;
        m_pulEndpointTypes[0] = EndpointTypeOfOutputDescriptor(GetClassVersion(), m_usTerminalType);
    } else {
        for (ULONG i = 0; i < entries; ++i) {
            m_pusTerminalTypes[i] = ReadLe16(raw + 2 + i * TYPE_LIST_ENTRY_BYTES);
            m_pulEndpointTypes[i] =
                EndpointTypeOfOutputDevice(GetClassVersion(), m_pusTerminalTypes[i]);
        }
        ExFreePoolWithTag(raw, UnitTag());
    }
    // With two or more types this leaves the device on the last one, so BuildUnitControls has to
    // select the wanted type again. If a jack list fails, the lists read so far stay with the
    // terminal until FreeTypes.
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        // The device gives the jacks of the type selected at that moment.
        if (m_ulTypeCount >= 2) {
            (void)SelectTerminalType(m_pusTerminalTypes[i]);
        }
        status = ReadJackList(&m_pulJackCounts[i], &m_ppJacks[i]);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    const BOOLEAN uac10 = GetClassVersion() == AudioClassVersion::Uac10 ? TRUE : FALSE;
    const ULONG required = uac10 ? sizeof(USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR)
                                 : sizeof(USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR);
    if (GetDescriptorLength() < required) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = ApplyDescriptorIdentity();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_usTerminalType =
        AudioDescriptorAs<USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR>(GetDescriptor(), required)
            ->wTerminalType;
    m_pDeviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    ULONG next = GetAdapterNodeCount(Adapter);

    // Held until the method returns, so the type arrays and the current type cannot be read half
    // built through the locked methods.
    CScopedMutexLock lock(m_Lock);
    const ULONG descriptorType =
        EndpointTypeOfOutputDescriptor(GetClassVersion(), m_usTerminalType);
    WCHAR name[20];
    FormatSavedTypeName(name);
    ULONG saved = 0;
    // Whether the setting exists is kept apart from its value, since 0 is also an endpoint type.
    const BOOLEAN savedFound = NT_SUCCESS(ReadSetting(name, &saved)) ? TRUE : FALSE;
    // Stays 0 when the setting is missing, and the type the device reports is then ignored.
    ULONG bySelection = 0;
    (void)ReadSetting(u"INITOTTYPEBYSEL", &bySelection);

    NTSTATUS listStatus = STATUS_SUCCESS;
    if (m_usTerminalType == USB_TERMINAL_STREAMING) {
        // A streaming terminal gets one type without any request: no type list, no jacks and no
        // saved choice.
        status = AllocateTypes(1);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_pusTerminalTypes[0] = m_usTerminalType;
        m_pulEndpointTypes[0] = descriptorType;
        m_ulCurrentType = descriptorType;
    } else {
        // This read must come before ReadTypeList, which selects each type in turn; afterwards the
        // device would report the last type of the list and not the one it had.
        USHORT deviceType = 0;
        const BOOLEAN deviceAnswered =
            NT_SUCCESS(ReadCurrentTerminalType(&deviceType)) ? TRUE : FALSE;
        listStatus = ReadTypeList();
        // A saved type counts only when the list holds it.
        const BOOLEAN savedValid =
            (savedFound && m_ulTypeCount != 0 && FindType(saved) >= 0) ? TRUE : FALSE;
        const ULONG chosen = savedValid ? saved : descriptorType;
        // The device's type counts only if it answered and the setting allows it. In class 1.0 it
        // then beats even a valid saved type; in class 2.0 the saved type comes first. With saved
        // type 2 in the list and the device on 0x0401, class 1.0 takes 13 and class 2.0 takes 2.
        const BOOLEAN deviceWins =
            (deviceAnswered && bySelection != 0 && (uac10 || !savedValid)) ? TRUE : FALSE;
        m_ulCurrentType =
            deviceWins ? EndpointTypeOfOutputDevice(GetClassVersion(), deviceType) : chosen;
        // Brings the device back from the last type of the list to the chosen one. If the chosen
        // type is not in the list, the index is -1 and nothing is selected.
        if (m_ulTypeCount >= 2) {
            LONG index = FindType(m_ulCurrentType);
            if (index >= 0) {
                (void)SelectTerminalType(m_pusTerminalTypes[index]);
            }
        }
    }
    // The result of ReadTypeList is acted on only here, before the first control is made.
    if (!NT_SUCCESS(listStatus)) {
        return listStatus;
    }
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);
    PADAPTERCOMMON adapter = static_cast<PADAPTERCOMMON>(Adapter);
    // One control for each type, in the order of the arrays. The control receives i, the same
    // index that GetJackCount and GetJacks take as TypeIndex.
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        auto* control = NewControl<CUSBUAOutputTerminalControl>(UnitTag(), next, i);
        if (control == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        EndpointCapabilities caps;
        RtlZeroMemory(&caps, sizeof(caps));
        (void)adapter->GetEndpointCaps(RENDER_DIRECTION, m_pulEndpointTypes[i], &caps);
        // The status is not tested here but passed on to AttachControl, whose result decides
        // whether the loop goes on.
        NTSTATUS initStatus = control->Init(self, &caps);
        status = AttachControl(Adapter, static_cast<PTOPOLOGYNODE>(control), initStatus, &next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    // A choice exists only with two or more types, so a terminal with one type gets no selector.
    // Its node comes after those of the terminal controls.
    if (m_ulTypeCount >= 2) {
        PDEVICE_OBJECT deviceObject = m_pDeviceObject;
        status = CreateControl<CUSBUATerminalTypeSelector>(
            Adapter, UnitTag(), &next,
            [self, deviceObject, Adapter](CUSBUATerminalTypeSelector* Control) {
                return Control->Init(self, deviceObject, Adapter);
            });
    }
    return status;
}

NTSTATUS CUSBUAOutputTerminal::GetType(PULONG Type) {
    PAGED_CODE();
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // SetType and FollowDeviceType change the current type under the same lock.
    CScopedMutexLock lock(m_Lock);
    *Type = m_ulCurrentType;
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::GetTypeCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    *Count = m_ulTypeCount;
    return STATUS_SUCCESS;
}

// The size of the array is not passed in, so the caller must provide room for as many values as
// GetTypeCount reports.
NTSTATUS CUSBUAOutputTerminal::GetTypes(PULONG Types) {
    PAGED_CODE();
    if (Types == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        Types[i] = m_pulEndpointTypes[i];
    }
    return STATUS_SUCCESS;
}

// Returns whether there was a control to refresh, not whether the refresh worked. Its callers hold
// m_Lock.
BOOLEAN CUSBUAOutputTerminal::RefreshControls(BOOLEAN TypeSelectorToo) {
    PAGED_CODE();
    BOOLEAN any = FALSE;
    if (TypeSelectorToo) {
        PTOPOLOGYNODE selector = FindControlOfKind(NODE_KIND_ENDPOINT_TYPE_SELECTOR);
        if (selector != NULL) {
            (void)selector->ReadValues();
            any = TRUE;
        }
    }
    ULONG count = 0;
    (void)GetControlCount(&count);
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) &&
            control->GetKind() == NODE_KIND_OUTPUT_TERMINAL) {
            // A failed refresh keeps the jacks the control had.
            (void)control->ReadValues();
            any = TRUE;
        }
    }
    return any;
}

NTSTATUS CUSBUAOutputTerminal::SetType(ULONG Type) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    // Selecting the current type again costs nothing: no request is sent and no setting written.
    if (Type == m_ulCurrentType) {
        return STATUS_SUCCESS;
    }
    LONG index = FindType(Type);
    if (index < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // The device is switched first, and the terminal's state, the saved setting and the controls
    // follow only if that worked.
    NTSTATUS status = SelectTerminalType(m_pusTerminalTypes[index]);
    if (!NT_SUCCESS(status)) {
        return status;  // the device keeps its jack: nothing changes
    }
    // Must be set before the controls are refreshed, because GetJacks compares with it to decide
    // whether a type's jacks are read live or from the setting.
    m_ulCurrentType = Type;
    WCHAR name[20];
    FormatSavedTypeName(name);
    (void)WriteSetting(name, m_ulCurrentType);
    (void)RefreshControls(FALSE);
    return STATUS_SUCCESS;
}

// Switches the device alone: the current type, the saved setting and the controls stay as they
// are, unlike in SetType.
NTSTATUS CUSBUAOutputTerminal::SelectDeviceType(ULONG EndpointType) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    LONG index = FindType(EndpointType);
    if (index < 0) {
        return STATUS_UNSUCCESSFUL;
    }
    (void)SelectTerminalType(m_pusTerminalTypes[index]);  // as at start: the answer is not used
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    // For a streaming terminal any index succeeds with 0; for others an index beyond the list is
    // an error, though *Count is still set to 0.
    if (m_usTerminalType == USB_TERMINAL_STREAMING) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    if (TypeIndex >= m_ulTypeCount) {
        *Count = 0;
        return STATUS_INVALID_PARAMETER;
    }
    *Count = m_pulJackCounts[TypeIndex];
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::GetJacks(ULONG ByteCount, JackRecord* Jacks, ULONG TypeIndex) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    // The order matters: TypeIndex is checked before it is used to index the arrays. As with input
    // terminals, the buffer must hold all jacks of that type.
    if (Jacks == NULL || ByteCount == 0 || m_usTerminalType == USB_TERMINAL_STREAMING ||
        TypeIndex >= m_ulTypeCount || m_ppJacks[TypeIndex] == NULL ||
        m_pulJackCounts[TypeIndex] == 0 ||
        ByteCount / sizeof(JackRecord) < m_pulJackCounts[TypeIndex]) {
        return STATUS_INVALID_PARAMETER;
    }
    // Endpoint types are compared, not indexes, so all entries that share the current endpoint
    // type are treated as selected.
    const BOOLEAN current = m_pulEndpointTypes[TypeIndex] == m_ulCurrentType ? TRUE : FALSE;
    return CopyJacks(current, m_pulJackCounts[TypeIndex], m_ppJacks[TypeIndex], ByteCount, Jacks);
}

// Takes over the type the device has now and saves it. The caller must hold m_Lock. If the device
// does not answer, the current type and the setting stay as they were and *Changed is FALSE.
NTSTATUS CUSBUAOutputTerminal::FollowDeviceType(PBOOLEAN Changed) {
    PAGED_CODE();
    *Changed = FALSE;
    USHORT deviceType = 0;
    NTSTATUS status = ReadCurrentTerminalType(&deviceType);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG type = EndpointTypeOfOutputDevice(GetClassVersion(), deviceType);
    if (type != m_ulCurrentType) {
        m_ulCurrentType = type;
        *Changed = TRUE;
    }
    // Class 1.0 saves only a change; class 2.0 saves the type the device reports.
    if (*Changed || GetClassVersion() == AudioClassVersion::Uac20) {
        WCHAR name[20];
        FormatSavedTypeName(name);
        (void)WriteSetting(name, m_ulCurrentType);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAOutputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Flag);
    UNREFERENCED_PARAMETER(NodeId);
    CScopedMutexLock lock(m_Lock);
    BOOLEAN changed = FALSE;
    NTSTATUS status = FollowDeviceType(&changed);
    // The controls are left alone only when the device answered with the known type. After a
    // change, and also after a failed read, they are refreshed.
    if (NT_SUCCESS(status) && !changed) {
        return STATUS_SUCCESS;  // the device still has the type the terminal holds
    }
    // A failed type read is reported only if there was no control to refresh; otherwise the call
    // succeeds.
    return RefreshControls(TRUE) ? STATUS_SUCCESS : status;
}

NTSTATUS CUSBUA20OutputTerminal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IClockedTerminal)) {
        *Interface = static_cast<IClockedTerminal*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUSBUAOutputTerminal::NonDelegatingQueryInterface(InterfaceId, Interface);
}

NTSTATUS CUSBUA20OutputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag,
                                                  PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Flag);
    UNREFERENCED_PARAMETER(NodeId);
    // Just these two controls can alter the jacks or the type; any other selector is refused
    // before the lock is taken.
    if (ControlSelector != CONNECTORS_CONTROL && ControlSelector != TERMINAL_TYPE_CONTROL) {
        return STATUS_UNSUCCESSFUL;
    }
    // Taken here because FollowDeviceType and RefreshControls do not lock; holding it across both
    // keeps another caller from changing the type in between.
    CScopedMutexLock lock(m_Lock);
    // For the type control the device's type is taken over first, so that the refresh works with
    // the new one, and a failed read ends the call. For the connector control the type stays, and
    // the controls are refreshed directly.
    if (ControlSelector == TERMINAL_TYPE_CONTROL) {
        BOOLEAN changed = FALSE;
        NTSTATUS status = FollowDeviceType(&changed);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    (void)RefreshControls(TRUE);
    return STATUS_SUCCESS;
}
#pragma code_seg()

NTSTATUS CUSBUA20OutputTerminal::GetClockSourceId(PULONG Id) {
    auto terminal = AudioDescriptorAs<USB_AUDIO20_OUTPUT_TERMINAL_DESCRIPTOR>(
        GetDescriptor(), GetDescriptorLength());
    // As for the input terminal, a descriptor of another subtype is refused and *Id is left
    // unwritten.
    if (Id == NULL || terminal == NULL ||
        terminal->Head.bDescriptorSubtype != USB_AUDIO_AC_OUTPUT_TERMINAL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Id = terminal->bCSourceID;
    return STATUS_SUCCESS;
}
