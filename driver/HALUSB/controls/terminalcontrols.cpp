// terminalcontrols.cpp - CTerminalControl and the USB terminal controls.
#include "terminalcontrols.h"

#include <memory.h>
#include <scopedmutexlock.h>

namespace {

// Holds the types, current type, jack records and capabilities of a terminal node, filled from a
// caller's arrays or from a USB unit that is itself reached through ITerminalControl. The USB Init
// methods bind the unit, read its state into local storage and pass it to InitTerminal, which
// copies it. Their ReadValues fetches the jacks again with ReadTerminalJacks and swaps them in
// through ReplaceJacks. Init must run before ReadValues, because it sets the binding that
// ReadValues queries.
constexpr ULONG JACK_RECORD_BYTES = sizeof(JackRecord);

}  // namespace

#pragma code_seg("PAGE")
CTerminalControl::CTerminalControl(PUNKNOWN UnknownOuter, ULONG Id, ULONG Kind, ULONG PoolTag)
    : CTopologyNode(UnknownOuter, Id, Kind),
      m_ulPoolTag(PoolTag),
      m_pulTypes(NULL),
      m_ulTypeCount(0),
      m_ulCurrentType(0),
      m_ulJackCount(0),
      m_pJacks(NULL) {
    PAGED_CODE();
    // Until capabilities are supplied, GetEndpointCaps succeeds and returns an all-zero record.
    RtlZeroMemory(&m_Caps, sizeof(m_Caps));
}

CTerminalControl::~CTerminalControl() {
    PAGED_CODE();
    FreeArrays();
}

// Takes no lock itself: InitTerminal calls it with m_Lock held, the destructor without. Each count
// is cleared with its pointer, so the getters see an empty list and not a freed array. The current
// type is left alone.
VOID CTerminalControl::FreeArrays() {
    PAGED_CODE();
    if (m_pulTypes != NULL) {
        ExFreePoolWithTag(m_pulTypes, m_ulPoolTag);
        m_pulTypes = NULL;
    }
    m_ulTypeCount = 0;
    if (m_pJacks != NULL) {
        ExFreePoolWithTag(m_pJacks, m_ulPoolTag);
        m_pJacks = NULL;
    }
    m_ulJackCount = 0;
}

NTSTATUS CTerminalControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_ITerminalControl)) {
        *Interface = static_cast<ITerminalControl*>(this);
        // The pointer handed out carries its own reference, which the receiver has to release, as
        // Init and ReadValues below do with their unit.
        AddRef();
        return STATUS_SUCCESS;
    }
    return CTopologyNode::NonDelegatingQueryInterface(InterfaceId, Interface);
}

// Everything that can fail, the two allocations and SetSources, happens before the old arrays are
// touched, so an error leaves the previous types and jacks in place. The caller keeps ownership of
// Types and Jacks.
NTSTATUS CTerminalControl::InitTerminal(TerminalSources Sources, ULONG SourceId, ULONG TypeCount,
                                        const ULONG* Types, ULONG JackCount,
                                        const JackRecord* Jacks) {
    PAGED_CODE();
    // The jack limit keeps the 32-bit byte count from wrapping. With 36-byte records it is
    // 119304647 jacks, or 4294967292 bytes; one more would wrap to 32 bytes and the copy would
    // overrun the array.
    if (TypeCount == 0 || TypeCount > TERMINAL_MAX_TYPES || Types == NULL ||
        (JackCount != 0 && Jacks == NULL) || JackCount > MAXULONG / JACK_RECORD_BYTES) {
        return STATUS_INVALID_PARAMETER;
    }
    auto types =
        static_cast<PULONG>(AllocateZeroedPool(TypeCount * sizeof(ULONG), PagedPool, m_ulPoolTag));
    JackRecord* jacks = NULL;
    // Having no jacks is valid: jacks then stays NULL, which the test below does not take for a
    // failed allocation.
    if (types != NULL && JackCount != 0) {
        jacks = static_cast<JackRecord*>(
            AllocateZeroedPool(JackCount * JACK_RECORD_BYTES, PagedPool, m_ulPoolTag));
    }
    if (types == NULL || (JackCount != 0 && jacks == NULL)) {
        if (types != NULL) {
            ExFreePoolWithTag(types, m_ulPoolTag);
        }
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Keep matches neither branch, so the node's sources stay as they are and status remains
    // STATUS_SUCCESS.
    if (Sources == TerminalSources::One) {
        status = CTopologyNode::SetSources(1, &SourceId);
    } else if (Sources == TerminalSources::None) {
        status = CTopologyNode::SetSources(0, NULL);
    }
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(types, m_ulPoolTag);
        if (jacks != NULL) {
            ExFreePoolWithTag(jacks, m_ulPoolTag);
        }
        return status;
    }
    RtlCopyMemory(types, Types, TypeCount * sizeof(ULONG));
    if (jacks != NULL) {
        RtlCopyMemory(jacks, Jacks, JackCount * JACK_RECORD_BYTES);
    }
    // The new arrays are already filled, so the lock covers only the exchange. Readers copy under
    // the same lock, so they get either the old set or the new one, and none is still reading an
    // array when FreeArrays releases it.
    CScopedMutexLock lock(m_Lock);
    FreeArrays();
    m_pulTypes = types;
    m_ulTypeCount = TypeCount;
    m_ulCurrentType = types[0];
    m_pJacks = jacks;
    m_ulJackCount = JackCount;
    return STATUS_SUCCESS;
}

// The array passed in belongs to the control afterwards, so the caller must not free it. The old
// one is detached under the lock and freed after it; GetJacks copies under that lock, so no reader
// can still be using it.
VOID CTerminalControl::ReplaceJacks(ULONG JackCount, JackRecord* Jacks) {
    PAGED_CODE();
    JackRecord* old;
    {
        CScopedMutexLock lock(m_Lock);
        old = m_pJacks;
        m_pJacks = Jacks;
        // A NULL array forces the count to 0, so that pointer and count never disagree.
        m_ulJackCount = Jacks != NULL ? JackCount : 0;
    }
    if (old != NULL) {
        ExFreePoolWithTag(old, m_ulPoolTag);
    }
}

// Unlike SetType, this does not look the type up in m_pulTypes; the input terminal uses it to
// mirror what its unit reports.
VOID CTerminalControl::StoreCurrentType(ULONG Type) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    m_ulCurrentType = Type;
}

NTSTATUS CTerminalControl::GetType(PULONG Type) {
    PAGED_CODE();
    if (Type == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    *Type = m_ulCurrentType;
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalControl::GetTypeCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    *Count = m_ulTypeCount;
    return STATUS_SUCCESS;
}

// No buffer size is passed, so the caller needs room for m_ulTypeCount entries. TERMINAL_MAX_TYPES
// entries are enough, because InitTerminal accepts no more.
NTSTATUS CTerminalControl::GetTypes(PULONG Types) {
    PAGED_CODE();
    if (Types == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    if (m_ulTypeCount != 0) {
        RtlCopyMemory(Types, m_pulTypes, m_ulTypeCount * sizeof(ULONG));
    }
    return STATUS_SUCCESS;
}

// Only a listed type is accepted. With types {A, B}, setting C returns STATUS_INVALID_PARAMETER
// and leaves the current type unchanged; an empty list refuses everything.
NTSTATUS CTerminalControl::SetType(ULONG Type) {
    PAGED_CODE();
    CScopedMutexLock lock(m_Lock);
    for (ULONG i = 0; i < m_ulTypeCount; ++i) {
        if (m_pulTypes[i] == Type) {
            m_ulCurrentType = Type;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS CTerminalControl::GetJackCount(PULONG Count, ULONG TypeIndex) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(TypeIndex);
    if (Count == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    *Count = m_ulJackCount;
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalControl::GetJacks(ULONG ByteCount, JackRecord* Jacks, ULONG TypeIndex) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(TypeIndex);
    if (Jacks == NULL || ByteCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    CScopedMutexLock lock(m_Lock);
    // Having no jacks is an error here, not an empty success, so callers check GetJackCount first,
    // as ReadTerminalJacks does.
    if (m_pJacks == NULL || m_ulJackCount == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // A short buffer gets a truncated copy, not an error: with two 36-byte records, 72 bytes are
    // available and a ByteCount of 40 copies one record and 4 bytes of the next.
    ULONG64 available = ULONG64(m_ulJackCount) * JACK_RECORD_BYTES;
    RtlCopyMemory(Jacks, m_pJacks, SIZE_T(ByteCount < available ? ByteCount : available));
    return STATUS_SUCCESS;
}
#pragma code_seg()

// This and SetEndpointCaps sit outside the PAGE segment and take no lock; m_Lock does not cover
// m_Caps.
NTSTATUS CTerminalControl::GetEndpointCaps(EndpointCapabilities* Caps) {
    if (Caps == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Caps = m_Caps;
    return STATUS_SUCCESS;
}

NTSTATUS CTerminalControl::SetEndpointCaps(const EndpointCapabilities* Caps) {
    if (Caps == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    m_Caps = *Caps;
    return STATUS_SUCCESS;
}

#pragma code_seg("PAGE")
// Both outputs are cleared first and filled only at the end, so on every failure the caller finds
// NULL and 0 and has nothing to free. On success the caller owns the array and either frees it
// with the same PoolTag or hands it to ReplaceJacks.
NTSTATUS ReadTerminalJacks(PTERMINALCONTROL Unit, ULONG TypeIndex, ULONG PoolTag, PULONG JackCount,
                           JackRecord** Jacks) {
    PAGED_CODE();
    *JackCount = 0;
    *Jacks = NULL;
    ULONG count = 0;
    if (!NT_SUCCESS(Unit->GetJackCount(&count, TypeIndex)) ||
        count > MAXULONG / JACK_RECORD_BYTES) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (count == 0) {
        return STATUS_SUCCESS;
    }
    auto jacks =
        static_cast<JackRecord*>(AllocateZeroedPool(count * JACK_RECORD_BYTES, PagedPool, PoolTag));
    if (jacks == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Should the unit copy fewer bytes than asked for, the zeroed allocation leaves the remaining
    // records zero.
    NTSTATUS status = Unit->GetJacks(count * JACK_RECORD_BYTES, jacks, TypeIndex);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(jacks, PoolTag);
        return status;
    }
    *JackCount = count;
    *Jacks = jacks;
    return STATUS_SUCCESS;
}

CUSBUAInputTerminalControl::CUSBUAInputTerminalControl(PUNKNOWN UnknownOuter, ULONG Id)
    : CInputTerminalControl(UnknownOuter, Id, POOL_TAG_USB_TERMINAL) {
    PAGED_CODE();
}

NTSTATUS CUSBUAInputTerminalControl::Init(PUNKNOWN Unit, const EndpointCapabilities* Caps) {
    PAGED_CODE();
    // The binding comes first because QueryUnit works on the bound unit. No device object is
    // given, as this control neither loads nor saves node values.
    m_Binding.Bind(Unit, 0, NULL);
    PTERMINALCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG types[TERMINAL_MAX_TYPES] = {};
    ULONG typeCount = 0;
    ULONG jackCount = 0;
    JackRecord* jacks = NULL;
    ULONG current = 0;
    // The count is checked before GetTypes, which is given no size and would write past the fixed
    // array if the unit had more than five types.
    if (!NT_SUCCESS(unit->GetTypeCount(&typeCount)) || typeCount == 0 ||
        typeCount > TERMINAL_MAX_TYPES) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = unit->GetTypes(types);
    }
    // Each step runs only if the one before succeeded, and all outcomes meet at the cleanup below,
    // which frees the temporary jacks and releases the unit.
    if (NT_SUCCESS(status)) {
        status = ReadTerminalJacks(unit, 0, m_ulPoolTag, &jackCount, &jacks);
    }
    if (NT_SUCCESS(status)) {
        status = unit->GetType(&current);
    }
    if (NT_SUCCESS(status)) {
        status = InitTerminal(TerminalSources::None, 0, typeCount, types, jackCount, jacks);
    }
    if (NT_SUCCESS(status)) {
        // InitTerminal has just made the first type current. If the unit lists {A, B} and has B
        // selected, this moves the control from A to B.
        StoreCurrentType(current);
        if (Caps != NULL) {
            m_Caps = *Caps;
        }
    }
    // InitTerminal made its own copy, so the temporary array is freed on success as well.
    if (jacks != NULL) {
        ExFreePoolWithTag(jacks, m_ulPoolTag);
    }
    unit->Release();
    return status;
}

NTSTATUS CUSBUAInputTerminalControl::ReadValues() {
    PAGED_CODE();
    PTERMINALCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG current = 0;
    // A failed type read is tolerated: the old type stays, and the result of ReadValues depends on
    // the jacks alone.
    if (NT_SUCCESS(unit->GetType(&current))) {
        StoreCurrentType(current);
    }
    ULONG jackCount = 0;
    JackRecord* jacks = NULL;
    status = ReadTerminalJacks(unit, 0, m_ulPoolTag, &jackCount, &jacks);
    unit->Release();
    // A failed read keeps the jacks the control had.
    if (NT_SUCCESS(status)) {
        // Ownership passes to the control, so nothing is freed here. A unit without jacks yields
        // NULL and 0, which empties the list.
        ReplaceJacks(jackCount, jacks);
    }
    return status;
}

CUSBUAOutputTerminalControl::CUSBUAOutputTerminalControl(PUNKNOWN UnknownOuter, ULONG Id,
                                                         ULONG TypeIndex)
    : COutputTerminalControl(UnknownOuter, Id, POOL_TAG_USB_TERMINAL), m_ulTypeIndex(TypeIndex) {
    PAGED_CODE();
}

NTSTATUS CUSBUAOutputTerminalControl::Init(PUNKNOWN Unit, const EndpointCapabilities* Caps) {
    PAGED_CODE();
    m_Binding.Bind(Unit, 0, NULL);
    PTERMINALCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG types[TERMINAL_MAX_TYPES] = {};
    ULONG typeCount = 0;
    ULONG jackCount = 0;
    JackRecord* jacks = NULL;
    // The tests run left to right, so GetTypes is called only once the count is known to fit the
    // array and to cover m_ulTypeIndex.
    if (!NT_SUCCESS(unit->GetTypeCount(&typeCount)) || typeCount == 0 ||
        typeCount > TERMINAL_MAX_TYPES || m_ulTypeIndex >= typeCount ||
        !NT_SUCCESS(unit->GetTypes(types))) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        status = ReadTerminalJacks(unit, m_ulTypeIndex, m_ulPoolTag, &jackCount, &jacks);
    }
    if (NT_SUCCESS(status)) {
        if (Caps != NULL) {
            m_Caps = *Caps;
        }
        // Only the chosen type is kept: for unit types {A, B, C} and index 2 the control lists
        // just C, which is also current, along with the jacks read for index 2.
        status = InitTerminal(TerminalSources::One, 0, 1, &types[m_ulTypeIndex], jackCount, jacks);
        if (!NT_SUCCESS(status)) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (jacks != NULL) {
        ExFreePoolWithTag(jacks, m_ulPoolTag);
    }
    unit->Release();
    return status;
}

NTSTATUS CUSBUAOutputTerminalControl::ReadValues() {
    PAGED_CODE();
    PTERMINALCONTROL unit = NULL;
    NTSTATUS status = m_Binding.QueryUnit(IID_ITerminalControl, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG jackCount = 0;
    JackRecord* jacks = NULL;
    status = ReadTerminalJacks(unit, m_ulTypeIndex, m_ulPoolTag, &jackCount, &jacks);
    unit->Release();
    // On failure ReadTerminalJacks has left jacks NULL, so there is nothing to free and the
    // control keeps its earlier array.
    if (NT_SUCCESS(status)) {
        ReplaceJacks(jackCount, jacks);
    }
    return status;
}
#pragma code_seg()
