// mixercontrol.cpp - CMixerControl and CUSBUAMixerControl.
#include "mixercontrol.h"

#include <memory.h>

namespace {

// Implements a node that sums its sources and can be switched to present itself as a capture
// terminal instead. The switch sets m_bStereoMix, which the interface query, the source count and
// the source list all test before turning to the base class. SetSources prepares the terminal data
// along with the sources, so it belongs before EnableStereoMix. The USB form calls it from Init
// with a list sized from the unit.
constexpr ULONG STEREO_MIX_ENDPOINT_TYPE = 16;  // "StereoMix"

// The one jack of the stereo-mix terminal: a connected stereo line.
constexpr JackRecord kStereoMixJack = {
    3,   // ChannelMapping: front left and right
    0,   // Color
    7,   // ConnectionType
    14,  // GeoLocation
    1,   // GenLocation
    1,   // PortConnection
    0,   // PresenceFlags
    1,   // IsConnected
    0,   // NotConnected
};

}  // namespace

#pragma code_seg("PAGE")
CMixerControl::CMixerControl(PUNKNOWN UnknownOuter, ULONG Id)
    : CTerminalControl(UnknownOuter, Id, NODE_KIND_MIXER, POOL_TAG_TERMINAL_TYPES),
      m_ulSavedSourceCount(0),
      m_bStereoMix(FALSE) {
    PAGED_CODE();
}

NTSTATUS CMixerControl::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (IsEqualGUID(InterfaceId, IID_IStereoMixSwitch)) {
        *Interface = static_cast<IStereoMixSwitch*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    // As a plain mixer the node refuses the terminal interface here; once switched, the query goes
    // on to the base class.
    if (IsEqualGUID(InterfaceId, IID_ITerminalControl) && !m_bStereoMix) {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    return CTerminalControl::NonDelegatingQueryInterface(InterfaceId, Interface);
}
#pragma code_seg()

ULONG CMixerControl::GetSourceCount() {
    return m_bStereoMix ? 0 : CTerminalControl::GetSourceCount();
}

#pragma code_seg("PAGE")
NTSTATUS CMixerControl::GetSources(PULONG Count, PULONG Ids) {
    PAGED_CODE();
    // The stored ids are left alone, and so is the Ids buffer. A call with a NULL argument goes to
    // the base class in either state.
    if (m_bStereoMix && Count != NULL && Ids != NULL) {
        *Count = 0;
        return STATUS_SUCCESS;
    }
    return CTerminalControl::GetSources(Count, Ids);
}

NTSTATUS CMixerControl::SetSources(ULONG Count, const ULONG* Ids) {
    PAGED_CODE();
    const ULONG types[] = {STEREO_MIX_ENDPOINT_TYPE};
    // Without room for the stereo-mix data the mixer keeps no terminal arrays: the terminal
    // operations then report no types and no jacks.
    (void)InitTerminal(TerminalSources::Keep, 0, 1, types, 1, &kStereoMixJack);
    NTSTATUS status = CTerminalControl::SetSources(Count, Ids);
    if (NT_SUCCESS(status)) {
        m_ulSavedSourceCount = Count;
    }
    return status;
}

NTSTATUS CMixerControl::EnableStereoMix(BOOLEAN Enable) {
    PAGED_CODE();
    m_bStereoMix = Enable ? TRUE : FALSE;
    // The id is passed back unchanged, so just the kind follows the flag. The sources are not
    // touched: with 3 set, GetSourceCount gives 0 while on and 3 again once off.
    SetIdentity(GetId(), m_bStereoMix ? NODE_KIND_INPUT_TERMINAL : NODE_KIND_MIXER);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAMixerControl::Init(PUNKNOWN Unit) {
    PAGED_CODE();
    if (Unit == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    PTOPOLOGYNODE unit = NULL;
    NTSTATUS status = Unit->QueryInterface(IID_ITopologyNode, reinterpret_cast<PVOID*>(&unit));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Only the count is needed from the unit, so its reference is dropped before the early returns
    // below.
    ULONG count = unit->GetSourceCount();
    unit->Release();
    // Keeps the byte count below within a ULONG: 1073741823 ids of 4 bytes fit, one more would
    // need 4294967296 bytes.
    if (count > MAXULONG / sizeof(ULONG)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PULONG ids = NULL;
    if (count != 0) {
        ids = static_cast<PULONG>(
            AllocateZeroedPool(count * sizeof(ULONG), PagedPool, POOL_TAG_MIXER_INPUTS));
        if (ids == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    status = SetSources(count, ids);
    if (ids != NULL) {
        ExFreePoolWithTag(ids, POOL_TAG_MIXER_INPUTS);
    }
    return status;
}
#pragma code_seg()
