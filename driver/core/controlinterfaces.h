// controlinterfaces.h - the control interfaces through which the core reads terminals: the
// terminal control (endpoint type, jacks, capabilities) and the endpoint-type selector, with the
// jack record they exchange and the node kinds of terminals.
//
// Operations are listed in the order of each interface's table of functions.
#pragma once

#include "interfaces.h"

// {540C5664-4620-4FDB-9B81-7E2145D95BE3}
DEFINE_GUID(IID_ITerminalControl, 0x540C5664, 0x4620, 0x4FDB, 0x9B, 0x81, 0x7E, 0x21, 0x45, 0xD9,
            0x5B, 0xE3);
// {DC7604D8-C1F4-4EA1-818C-F744191B5B18}
DEFINE_GUID(IID_ITerminalTypeSelector, 0xDC7604D8, 0xC1F4, 0x4EA1, 0x81, 0x8C, 0xF7, 0x44, 0x19,
            0x1B, 0x5B, 0x18);

// Node kinds of terminals (ITopologyNode::GetKind).
constexpr ULONG NODE_KIND_INPUT_TERMINAL = 0;   // the signal enters the Topology filter
constexpr ULONG NODE_KIND_OUTPUT_TERMINAL = 1;  // the signal leaves the Topology filter
constexpr ULONG NODE_KIND_ENDPOINT_TYPE_SELECTOR = 13;

// One jack of a terminal; the first six fields mean what the KSJACK_DESCRIPTION fields of the same
// names mean. Producers fill a zeroed record; arrays are copied as whole records.
struct JackRecord {
    ULONG ChannelMapping;  // KSAUDIO_SPEAKER_* mask
    ULONG Color;           // 0x00RRGGBB
    ULONG ConnectionType;
    ULONG GeoLocation;
    ULONG GenLocation;
    ULONG PortConnection;
    ULONG PresenceFlags;  // bit 0: the jack cannot sense a plug
    ULONG IsConnected;    // 0 or 1
    ULONG NotConnected;   // the complement of IsConnected when the record was built
};
static_assert(sizeof(JackRecord) == 36, "JackRecord is 36 bytes");

DECLARE_INTERFACE_(ITerminalControl, IUnknown) {
    STDMETHOD(GetType)(_Out_ PULONG Type) PURE;  // current endpoint type
    STDMETHOD(GetTypeCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(GetTypes)(_Out_ PULONG Types) PURE;
    STDMETHOD(SetType)(_In_ ULONG Type) PURE;
    STDMETHOD(GetJackCount)(_Out_ PULONG Count, _In_ ULONG TypeIndex) PURE;
    // Copies at most ByteCount bytes of the jack array.
    STDMETHOD(GetJacks)
    (_In_ ULONG ByteCount, _Out_writes_bytes_(ByteCount) JackRecord * Jacks, _In_ ULONG TypeIndex)
        PURE;
    STDMETHOD(GetEndpointCaps)(_Out_ EndpointCapabilities * Caps) PURE;
    STDMETHOD(SetEndpointCaps)(_In_ const EndpointCapabilities* Caps) PURE;
};
typedef ITerminalControl* PTERMINALCONTROL;

DECLARE_INTERFACE_(ITerminalTypeSelector, IUnknown) {
    STDMETHOD(GetType)(_Out_ PULONG Type) PURE;
    STDMETHOD(GetTypeCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(GetTypes)(_Out_ PULONG Types) PURE;
    STDMETHOD(SetType)(_In_ ULONG Type) PURE;
    STDMETHOD_(ULONG, GetChanged)() PURE;  // the changed flag, not a status
    STDMETHOD(ClearChanged)() PURE;
    STDMETHOD(AddListener)(_In_ PUNKNOWN Listener) PURE;
};
typedef ITerminalTypeSelector* PTERMINALTYPESELECTOR;
