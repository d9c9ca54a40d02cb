// controlinterfaces.h - the control interfaces: what the Topology miniport and its property
// handlers call on the control object behind a node or bridge pin, and what the controls tell
// each other (endpoint types, selector links). Also the node kinds (nodekinds.h), the jack record
// and the level convention they share.
//
// Operations are listed in the order of each interface's table of functions. Levels are LONG in
// 1/65536 dB (16.16); selections are 1-based input numbers; booleans are bytes tested for nonzero.
#pragma once

#include "interfaces.h"
#include "nodekinds.h"

// {540C5664-4620-4FDB-9B81-7E2145D95BE3}
DEFINE_GUID(IID_ITerminalControl, 0x540C5664, 0x4620, 0x4FDB, 0x9B, 0x81, 0x7E, 0x21, 0x45, 0xD9,
            0x5B, 0xE3);
// {DC7604D8-C1F4-4EA1-818C-F744191B5B18}
DEFINE_GUID(IID_ITerminalTypeSelector, 0xDC7604D8, 0xC1F4, 0x4EA1, 0x81, 0x8C, 0xF7, 0x44, 0x19,
            0x1B, 0x5B, 0x18);

// {8EDE1D42-90E4-4B08-96EF-7CBBC472F9ED}
DEFINE_GUID(IID_IBooleanControl, 0x8EDE1D42, 0x90E4, 0x4B08, 0x96, 0xEF, 0x7C, 0xBB, 0xC4, 0x72,
            0xF9, 0xED);
// {B0446B44-06EB-403F-8B78-E1E963DEA3CD}
DEFINE_GUID(IID_ILevelControl, 0xB0446B44, 0x06EB, 0x403F, 0x8B, 0x78, 0xE1, 0xE9, 0x63, 0xDE, 0xA3,
            0xCD);
// {03449A8C-92DC-45CA-859F-AC21AD70C59F}
DEFINE_GUID(IID_IEndpointControl, 0x03449A8C, 0x92DC, 0x45CA, 0x85, 0x9F, 0xAC, 0x21, 0xAD, 0x70,
            0xC5, 0x9F);
// {9E3FB612-FCD2-4C51-88BA-B1BD3734F1B5}
DEFINE_GUID(IID_IStereoMixSwitch, 0x9E3FB612, 0xFCD2, 0x4C51, 0x88, 0xBA, 0xB1, 0xBD, 0x37, 0x34,
            0xF1, 0xB5);
// {E1A6E8A0-3C43-4950-901B-9E84F6C3C2EC}
DEFINE_GUID(IID_IClockControl, 0xE1A6E8A0, 0x3C43, 0x4950, 0x90, 0x1B, 0x9E, 0x84, 0xF6, 0xC3, 0xC2,
            0xEC);
// {F52EB3CB-E312-4CB0-AC9C-F6AB1BF9B29A}
DEFINE_GUID(IID_IProcessingControl, 0xF52EB3CB, 0xE312, 0x4CB0, 0xAC, 0x9C, 0xF6, 0xAB, 0x1B, 0xF9,
            0xB2, 0x9A);
// {34480E1C-F752-41EE-81AE-70174C8FB3B3}
DEFINE_GUID(IID_IEffectControl, 0x34480E1C, 0xF752, 0x41EE, 0x81, 0xAE, 0x70, 0x17, 0x4C, 0x8F,
            0xB3, 0xB3);

// Endpoint types: indexes into g_EndpointKindNames. Every terminal and every boolean and level
// control carries one; these are the ones the controls test for (the stream engine names the
// ones it tests for in streamengine.h).
constexpr ULONG ENDPOINT_KIND_STREAM = 0;  // the terminal that faces the host
constexpr ULONG ENDPOINT_KIND_SPK = 1;
constexpr ULONG ENDPOINT_KIND_HDMI = 4;
constexpr ULONG ENDPOINT_KIND_LINE = 6;

// 16.16 dB level meaning minus infinity (silence).
constexpr LONG LEVEL_MINUS_INFINITY = LONG(0x80000000);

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

DECLARE_INTERFACE_(IBooleanControl, IUnknown) {
    STDMETHOD(GetValue)(_In_ ULONG Channel, _Out_ PBYTE Value) PURE;
    STDMETHOD(SetValue)(_In_ ULONG Channel, _In_ BYTE Value) PURE;
    // The channels a client sees under the control's endpoint type (see ControlChannelCount).
    STDMETHOD(GetChannelCount)(_Out_ PULONG Count) PURE;
};
typedef IBooleanControl* PBOOLEANCONTROL;

DECLARE_INTERFACE_(ILevelControl, IUnknown) {
    STDMETHOD(GetLevel)(_In_ ULONG Channel, _Out_ PLONG Level) PURE;
    STDMETHOD(SetLevel)(_In_ ULONG Channel, _In_ LONG Level) PURE;
    STDMETHOD(GetRange)(_Out_ PLONG Maximum, _Out_ PLONG Minimum, _Out_ PLONG Step) PURE;
    STDMETHOD(GetChannelCount)(_Out_ PULONG Count) PURE;
};
typedef ILevelControl* PLEVELCONTROL;

// Tells a boolean or level control the endpoint type its path ends in; USB controls then reload
// the values saved for that type and, when a callback object is given, send a NodeChangeNotice.
DECLARE_INTERFACE_(IEndpointControl, IUnknown) {
    STDMETHOD(SetEndpointType)
    (_In_ ULONG EndpointType, _In_opt_ PCALLBACK_OBJECT CallbackObject) PURE;
};
typedef IEndpointControl* PENDPOINTCONTROL;

DECLARE_INTERFACE_(IStereoMixSwitch, IUnknown) {
    STDMETHOD(EnableStereoMix)(_In_ BOOLEAN Enable) PURE;  // only the low byte counts
};
typedef IStereoMixSwitch* PSTEREOMIXSWITCH;

// Sample rates in Hz.
DECLARE_INTERFACE_(IClockControl, IUnknown) {
    // Count: in the capacity of Rates, out the number written.
    STDMETHOD(GetRates)(_Inout_ PULONG Count, _Out_writes_to_(*Count, *Count) PULONG Rates) PURE;
    STDMETHOD(GetRateCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(SetRate)(_In_ ULONG Rate) PURE;
    STDMETHOD(GetRate)(_Out_ PULONG Rate) PURE;
    STDMETHOD(IsClockValid)(_Out_ PBOOLEAN Valid) PURE;
};
typedef IClockControl* PCLOCKCONTROL;

DECLARE_INTERFACE_(IProcessingControl, IUnknown) {
    STDMETHOD(GetInfo)(_Out_ GUID * Info) PURE;  // names the processing
    STDMETHOD(GetParamCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(GetParams)(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) PURE;
    STDMETHOD(SetParams)
    (_In_ ULONG First, _In_ ULONG Count, _In_reads_(Count) const LONG* Values) PURE;
    STDMETHOD(GetParamRange)
    (_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum, _Out_ PLONG Step) PURE;
};
typedef IProcessingControl* PPROCESSINGCONTROL;

DECLARE_INTERFACE_(IEffectControl, IUnknown) {
    STDMETHOD(GetInfo)(_Out_ GUID * Info) PURE;  // names the effect; the KS node's name
    STDMETHOD(SetEnable)(_In_ BYTE Enable) PURE;
    STDMETHOD(GetEnable)(_Out_ PBYTE Enable) PURE;
    STDMETHOD(GetParamCount)(_Out_ PULONG Count) PURE;
    STDMETHOD(GetParams)(_In_ ULONG First, _In_ ULONG Count, _Out_writes_(Count) PLONG Values) PURE;
    STDMETHOD(SetParams)
    (_In_ ULONG First, _In_ ULONG Count, _In_reads_(Count) const LONG* Values) PURE;
    STDMETHOD(GetParamRange)
    (_In_ ULONG Index, _Out_ PLONG Maximum, _Out_ PLONG Minimum, _Out_ PLONG Step) PURE;
};
typedef IEffectControl* PEFFECTCONTROL;
