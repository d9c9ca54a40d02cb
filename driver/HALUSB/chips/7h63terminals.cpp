// 7h63terminals.cpp - the 7H63 terminals: the output's types, routing registers and fixed jacks.
#include "7h63terminals.h"

#include <nodekinds.h>
#include <scopedmutexlock.h>

#include "7h63hal.h"

namespace {

// The analog routing of one endpoint type: three masked register writes, in this order.
struct C7H63_ROUTING_WRITE {
    ULONG Register;
    USHORT Value;
    USHORT Mask;
};
struct C7H63_ROUTING {
    ULONG Type;
    C7H63_ROUTING_WRITE Writes[3];
};
const C7H63_ROUTING g_Routings[] = {
    {CHIP_TYPE_SPEAKER, {{2, 0xE000, 0xFFFF}, {1, 0x0002, 0x0002}, {0, 0x0000, 0x8000}}},
    {CHIP_TYPE_HEADPHONES, {{2, 0xFFE0, 0xFFFF}, {1, 0x0002, 0x0002}, {0, 0x0000, 0x8000}}},
    {CHIP_TYPE_SPDIF, {{2, 0xE7F8, 0xFFFF}, {1, 0x0000, 0x0002}, {0, 0x8000, 0x8000}}},
};

// One fixed jack: front panel (GeoLocation 1), primary box, no port connection.
struct C7H63_JACK {
    ULONG ChannelMapping;
    ULONG Color;
    ULONG ConnectionType;
};
constexpr ULONG C7H63_MAX_JACKS = 4;
constexpr ULONG CONNECTION_EIGHTH_INCH = 1;
constexpr ULONG CONNECTION_OPTICAL = 5;
constexpr ULONG JACK_GEO_LOCATION_FRONT = 1;
struct C7H63_JACK_SET {
    ULONG Type;
    ULONG Count;  // the speakers' fourth jack counts only with the four-jack flag
    C7H63_JACK Jacks[C7H63_MAX_JACKS];
};
const C7H63_JACK_SET g_JackSets[] = {
    {CHIP_TYPE_SPEAKER,
     4,
     {{0x003, 0x00FF00, CONNECTION_EIGHTH_INCH},    // front left and right, green
      {0x00C, 0xFF8000, CONNECTION_EIGHTH_INCH},    // centre and low frequency, orange
      {0x030, 0x000000, CONNECTION_EIGHTH_INCH},    // back left and right, black
      {0x600, 0x000000, CONNECTION_EIGHTH_INCH}}},  // side left and right, black
    {CHIP_TYPE_HEADPHONES, 1, {{0x003, 0x00FF00, CONNECTION_EIGHTH_INCH}}},
    {CHIP_TYPE_SPDIF, 1, {{0x003, 0x000000, CONNECTION_OPTICAL}}},
};
constexpr ULONG SPEAKER_JACKS_WITHOUT_SIDE = 3;

// The chip terminal base describes no jacks of its own: these classes answer for them.
const CHIP_JACK_TABLE g_NoChipJacks = {NULL, 0, ChipMissingJacks::Success};

const C7H63_ROUTING* RoutingOf(ULONG Type) {
    for (const C7H63_ROUTING& routing : g_Routings) {
        if (routing.Type == Type) {
            return &routing;
        }
    }
    return NULL;
}

const C7H63_JACK_SET* FixedJacksOf(ULONG Type) {
    for (const C7H63_JACK_SET& set : g_JackSets) {
        if (set.Type == Type) {
            return &set;
        }
    }
    return NULL;
}

}  // namespace

#pragma code_seg("PAGE")
C7H63OutputTerminal::C7H63OutputTerminal(PUNKNOWN UnknownOuter, ULONG Id)
    : CChipTerminal<CUSBUAOutputTerminal>(UnknownOuter, Id, g_NoChipJacks),
      m_pHal(NULL),
      m_bFourJacks(FALSE) {
    PAGED_CODE();
    m_ulChipCurrentType = CHIP_TYPE_SPEAKER;
}

NTSTATUS C7H63OutputTerminal::CreateOutputTerminal(const VOID* Descriptor, PUNKNOWN UsbDevice,
                                                   PUNKNOWN Adapter, CHal7H63* Hal, BOOLEAN Spdif,
                                                   BOOLEAN Headphone, BOOLEAN FourJacks) {
    PAGED_CODE();
    (void)AppendType(CHIP_TYPE_SPEAKER);
    if (Headphone) {
        (void)AppendType(CHIP_TYPE_HEADPHONES);
    }
    if (Spdif) {
        (void)AppendType(CHIP_TYPE_SPDIF);
    }
    m_pHal = Hal;
    m_bFourJacks = FourJacks;
    const NTSTATUS status = Create(Descriptor, UsbDevice, Adapter);
    // The chip is routed to the type the terminal starts with, whether or not it was built.
    CScopedMutexLock lock(m_Lock);
    WriteRouting(m_ulChipCurrentType);
    return status;
}

VOID C7H63OutputTerminal::WriteRouting(ULONG Type) {
    PAGED_CODE();
    const C7H63_ROUTING* routing = RoutingOf(Type);
    if (routing == NULL || m_pHal == NULL) {
        return;
    }
    for (const C7H63_ROUTING_WRITE& write : routing->Writes) {
        // A refused write leaves the type as chosen; the next switch or restore writes again.
        (void)m_pHal->WriteHidRegister(write.Register, write.Value, write.Mask);
    }
}

NTSTATUS C7H63OutputTerminal::BuildUnitControls(PUNKNOWN Adapter) {
    PAGED_CODE();
    ULONG next = 0;
    NTSTATUS status = BeginTerminalBuild<USB_AUDIO10_OUTPUT_TERMINAL_DESCRIPTOR>(Adapter, &next);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The saved type counts only when the list holds it: it becomes the stream's endpoint
    // kind, and a type the terminal does not serve would fail every later start.
    ULONG saved = 0;
    const BOOLEAN useSaved = NT_SUCCESS(ReadSavedType(&saved)) && HoldsType(saved) ? TRUE : FALSE;
    {
        CScopedMutexLock lock(m_Lock);
        m_ulChipCurrentType = useSaved ? saved : CHIP_TYPE_SPEAKER;
    }

    return BuildTypeControlsWithEndpointCaps(Adapter, POOL_TAG_CHIP_7H63, &next);
}

NTSTATUS C7H63OutputTerminal::SetType(ULONG Type) {
    PAGED_CODE();
    PADAPTERCOMMON common = NULL;
    NTSTATUS status = QueryHalCommon(&common);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    common->Release();
    CScopedMutexLock lock(m_Lock);
    if (!HoldsType(Type)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Also for the current type: the routing is written again.
    m_ulChipCurrentType = Type;
    WriteRouting(Type);
    SaveCurrentType();
    return STATUS_SUCCESS;
}

NTSTATUS C7H63OutputTerminal::SelectDeviceType(ULONG EndpointType) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    if (!HoldsType(EndpointType)) {
        return STATUS_UNSUCCESSFUL;
    }
    WriteRouting(EndpointType);
    return STATUS_SUCCESS;
}

NTSTATUS C7H63OutputTerminal::GetJackCount(PULONG Count, ULONG TypeIndex) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Count = 0;
    if (TypeIndex >= m_ulChipTypeCount) {
        return STATUS_SUCCESS;
    }
    const ULONG type = m_ulChipTypes[TypeIndex];
    const C7H63_JACK_SET* set = FixedJacksOf(type);
    if (set != NULL) {
        *Count =
            type == CHIP_TYPE_SPEAKER && !m_bFourJacks ? SPEAKER_JACKS_WITHOUT_SIDE : set->Count;
    }
    return STATUS_SUCCESS;
}

NTSTATUS C7H63OutputTerminal::GetJacks(ULONG ByteCount, JackRecord* Jacks, ULONG TypeIndex) {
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
    ULONG connectAll = 0;
    (void)ReadSetting(u"SetJackConnect", &connectAll);  // missing: 0

    ULONG count = 0;
    (void)GetJackCount(&count, TypeIndex);
    if (count == 0 || ByteCount / sizeof(JackRecord) < count) {
        return STATUS_SUCCESS;  // nothing written: no type there, or no room for every jack
    }
    CScopedMutexLock lock(m_Lock);
    const ULONG type = m_ulChipTypes[TypeIndex];
    const C7H63_JACK_SET* set = FixedJacksOf(type);
    const ULONG connected = type == m_ulChipCurrentType || connectAll != 0 ? 1 : 0;
    for (ULONG i = 0; i < count; ++i) {
        JackRecord record;
        RtlZeroMemory(&record, sizeof(record));
        record.ChannelMapping = set->Jacks[i].ChannelMapping;
        record.Color = set->Jacks[i].Color;
        record.ConnectionType = set->Jacks[i].ConnectionType;
        record.GeoLocation = JACK_GEO_LOCATION_FRONT;
        record.IsConnected = connected;
        Jacks[i] = record;
    }
    return STATUS_SUCCESS;
}

NTSTATUS C7H63OutputTerminal::GetControlNodeId(ULONG ControlSelector, ULONG Flag, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlSelector);
    UNREFERENCED_PARAMETER(Flag);
    CScopedMutexLock lock(m_Lock);
    PTOPOLOGYNODE last = NULL;
    ULONG count = 0;
    (void)GetControlCount(&count);
    // From the head (created last) to the tail: the last one visited was created first.
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE control = NULL;
        if (NT_SUCCESS(GetControlAt(i, &control)) &&
            control->GetKind() == NODE_KIND_OUTPUT_TERMINAL) {
            (void)control->ReadValues();  // a failed refresh keeps the jacks it had
            last = control;
        }
    }
    if (last == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    if (NodeId != NULL) {
        *NodeId = last->GetId();
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()
