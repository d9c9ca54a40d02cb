// topologyminiport.h - CTopologyMiniport, the Topology filter "Kelvorn": the device's control
// graph as Port Class sees it. Terminal controls become bridge pins, the other controls KS nodes,
// the nodes' source ids the connections; the filter descriptor is built once in Init.
//
// Init, GetDescription and the destructor run at PASSIVE_LEVEL in Port Class's set-up and
// tear-down paths. The pin, node and connection arrays do not change after Init, so the property
// handlers (topologyproperties.cpp) and the control-change callback read them without a lock.
#pragma once

#include <portcls.h>

#include "controlinterfaces.h"

// A bridge pin: the terminal behind it and its identity.
struct TOPOLOGY_PIN_ENTRY {
    PTOPOLOGYNODE pNode;  // one reference
    ULONG ulPinIndex;
    ULONG ulKind;          // NODE_KIND_INPUT_TERMINAL or NODE_KIND_OUTPUT_TERMINAL
    ULONG ulEndpointType;  // ITerminalControl::GetType at Init
    GUID NameSlot;         // the pin's Name when it comes from the "Settings" key
};

// A KS node: the control behind it, its KS index and its sources as read at Init.
struct TOPOLOGY_NODE_ENTRY {
    PTOPOLOGYNODE pNode;  // one reference
    ULONG ulKsIndex;
    ULONG ulId;
    ULONG ulKind;
    ULONG ulSourceCount;
    PULONG pulSources;  // ulSourceCount ids (PagedPool "TOPO"); NULL when there are none
    GUID NameSlot;      // an effect node's name
};

class CTopologyMiniport : public IMiniportTopology,
                          public IPowerNotify,
                          public ISubdeviceInfo,
                          public CUnknown {
  public:
    DECLARE_STD_UNKNOWN();
    explicit CTopologyMiniport(_In_opt_ PUNKNOWN UnknownOuter);
    ~CTopologyMiniport() override;

    // IMiniport
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        GetDescription(_Out_ PPCFILTER_DESCRIPTOR* Description) override;
    STDMETHODIMP_(NTSTATUS)
    DataRangeIntersection(_In_ ULONG PinId, _In_ PKSDATARANGE DataRange,
                          _In_ PKSDATARANGE MatchingDataRange, _In_ ULONG OutputBufferLength,
                          _Out_opt_ PVOID ResultantFormat,
                          _Out_ PULONG ResultantFormatLength) override;
    // IMiniportTopology
    _IRQL_requires_(PASSIVE_LEVEL) STDMETHODIMP_(NTSTATUS)
        Init(_In_ PUNKNOWN UnknownAdapter, _In_ PRESOURCELIST ResourceList,
             _In_ PPORTTOPOLOGY Port) override;
    // IPowerNotify: keeps the device state (1 = D0 to 4 = D3).
    STDMETHODIMP_(void) PowerChangeNotify(_In_ POWER_STATE PowerState) override;
    // ISubdeviceInfo: a terminal's node id to its bridge pin; the filter's name.
    STDMETHODIMP_(NTSTATUS) MapId(_Inout_ PULONG Id) override;
    STDMETHODIMP_(NTSTATUS) GetName(_Out_ PCWSTR* Name) override;

    // The event handler of every node table with the control-change event.
    _IRQL_requires_(PASSIVE_LEVEL) static NTSTATUS
        HandleControlChangeEvent(_In_ PPCEVENT_REQUEST EventRequest);
    // Registered with the adapter: a NodeChangeNotice (Argument1) for a KS node raises
    // KSEVENT_CONTROL_CHANGE for it. Runs on the HAL's thread.
    static VOID OnControlChange(_In_opt_ PVOID Context, _In_opt_ PVOID Argument1,
                                _In_opt_ PVOID Argument2);

    // For the property handlers: the miniport of a request.
    static CTopologyMiniport* FromTarget(_In_ PUNKNOWN MajorTarget) {
        return static_cast<CTopologyMiniport*>(reinterpret_cast<IMiniportTopology*>(MajorTarget));
    }
    ULONG GetKsNodeCount() const { return m_ulNodeCount; }
    ULONG GetPinCount() const { return m_ulPinCount; }
    // The node with that KS index, or NULL.
    const TOPOLOGY_NODE_ENTRY* GetKsNode(_In_ ULONG KsIndex) const;
    // The pin with that index, or NULL.
    const TOPOLOGY_PIN_ENTRY* GetPin(_In_ ULONG PinIndex) const;
    // KSEVENT_CONTROL_CHANGE for one KS node.
    VOID GenerateControlChange(_In_ ULONG KsIndex);
    ULONG GetPowerState() const { return m_ulPowerState; }

  private:
    NTSTATUS BuildPinList();
    NTSTATUS BuildNodeList();
    NTSTATUS BuildPinArray();
    NTSTATUS BuildNodeArray();
    NTSTATUS BuildConnections();
    NTSTATUS ConnectNode(_In_ ULONG NodeListIndex, _Inout_ PUCHAR Visited);
    NTSTATUS AddConnection(_In_ ULONG FromNode, _In_ ULONG FromNodePin, _In_ ULONG ToNode,
                           _In_ ULONG ToNodePin);
    const TOPOLOGY_NODE_ENTRY* FindNodeById(_In_ ULONG Id, _Out_opt_ PULONG ListIndex) const;
    const TOPOLOGY_PIN_ENTRY* FindPinById(_In_ ULONG Id) const;
    VOID FreeEverything();

    PPORTTOPOLOGY m_pPort;
    PPORTEVENTS m_pPortEvents;
    PADAPTERCOMMON m_pAdapterCommon;
    PVOID m_pCallbackRegistration;
    PWSTR m_pwszName;             // TOPOLOGY_NAME_CHARS wide characters, PagedPool "TOPO"
    TOPOLOGY_PIN_ENTRY* m_pPins;  // m_ulPinCount entries in pin order
    ULONG m_ulPinCount;
    TOPOLOGY_NODE_ENTRY* m_pNodes;  // m_ulNodeCount entries in KS node order
    ULONG m_ulNodeCount;
    PPCCONNECTION_DESCRIPTOR m_pConnections;  // m_ulConnectionCount of m_ulConnectionCapacity
    ULONG m_ulConnectionCount;
    ULONG m_ulConnectionCapacity;
    PPCFILTER_DESCRIPTOR m_pDescriptor;
    PPCPIN_DESCRIPTOR m_pPinDescriptors;
    PPCNODE_DESCRIPTOR m_pNodeDescriptors;
    ULONG m_ulPowerState;  // 1 = D0 through 4 = D3
};
typedef CTopologyMiniport* PCTOPOLOGYMINIPORT;

// The Port Class creation function StartDevice installs the Topology subdevice with.
NTSTATUS NewTopologyMiniport(_Out_ PUNKNOWN* Unknown, _In_ REFCLSID ClassId,
                             _In_opt_ PUNKNOWN UnknownOuter, _In_ POOL_TYPE PoolType);
