// topologyminiport.cpp - CTopologyMiniport: the object, its Init (pin list, node list, the filter
// descriptor with its pin, node and connection arrays, the name, the event and callback hookup),
// the pin and node identities, MapId, power notification and the control-change event path.
#include "topologyminiport.h"

#include <ntstrsafe.h>

#include "memory.h"
#include "settings.h"
#include "topologytable.h"

namespace {

// Counts characters including the terminator, so a name can have 50; the allocation multiplies by
// the character size.
constexpr size_t TOPOLOGY_NAME_CHARS = 51;
constexpr size_t PIN_NAME_VALUE_CHARS = 49;

// Connection states of a node while the connections are derived (one byte per node entry).
constexpr UCHAR CONNECT_NOT_VISITED = 0;
// Marks a node whose sources are still being walked further up the call chain; reaching it again
// means the source ids form a cycle.
constexpr UCHAR CONNECT_IN_PROGRESS = 1;
constexpr UCHAR CONNECT_DONE = 2;
// Kept apart from done so that a later visit reports the failure again without repeating the walk.
constexpr UCHAR CONNECT_FAILED = 3;

// The zero fill is relied on: pointers in entries not filled yet read as NULL, descriptor counts
// start at 0, and a new Visited array reads as CONNECT_NOT_VISITED.
PVOID AllocateTopologyPool(SIZE_T bytes) {
    return AllocateZeroedPool(bytes, PagedPool, POOL_TAG_TOPOLOGY_MINIPORT);
}

// Takes the pointer's address so it can be cleared along with the block; a second call on the same
// member then does nothing.
template <class T>
VOID FreeTopologyPool(T** block) {
    if (*block != NULL) {
        ExFreePoolWithTag(*block, POOL_TAG_TOPOLOGY_MINIPORT);
        *block = NULL;
    }
}

const KS_NODE_IDENTITY* FindKsNodeIdentity(ULONG kind, ULONG sourceCount) {
    // A selector is the one kind whose identity depends on its number of sources, so it is decided
    // here and not through the table.
    if (kind == NODE_KIND_SELECTOR) {
        return sourceCount >= MUX_MIN_SOURCES ? &g_KsMuxIdentity : &g_KsSingleInputSelectorIdentity;
    }
    for (const KS_NODE_IDENTITY& identity : g_KsNodeIdentities) {
        if (identity.ulKind == kind) {
            return &identity;
        }
    }
    // A kind without an entry makes BuildNodeArray, and with it Init, fail.
    return NULL;
}

}  // namespace

#pragma code_seg("PAGE")

NTSTATUS NewTopologyMiniport(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN UnknownOuter,
                             POOL_TYPE PoolType) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ClassId);
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    CTopologyMiniport* miniport =
        NewPoolObject<CTopologyMiniport>(PoolType, POOL_TAG_TOPOLOGY_MINIPORT, UnknownOuter);
    if (miniport == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(miniport));
    // CUnknown starts with a count of zero, so this is the caller's reference. It is taken on the
    // non-delegating side because that is the interface handed out; AddRef would count on the
    // outer object if there is one.
    miniport->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// Every pointer and count must start out empty, because the destructor runs FreeEverything even if
// Init was never called.
CTopologyMiniport::CTopologyMiniport(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_pPort(NULL),
      m_pPortEvents(NULL),
      m_pAdapterCommon(NULL),
      m_pCallbackRegistration(NULL),
      m_pwszName(NULL),
      m_pPins(NULL),
      m_ulPinCount(0),
      m_pNodes(NULL),
      m_ulNodeCount(0),
      m_pConnections(NULL),
      m_ulConnectionCount(0),
      m_ulConnectionCapacity(0),
      m_pDescriptor(NULL),
      m_pPinDescriptors(NULL),
      m_pNodeDescriptors(NULL),
      m_ulPowerState(PowerDeviceD0) {
    PAGED_CODE();
}

CTopologyMiniport::~CTopologyMiniport() {
    PAGED_CODE();
    FreeEverything();
}

NTSTATUS CTopologyMiniport::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    if (Interface == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each interface is a separate base, so each branch casts to its own one. IUnknown and
    // IMiniport share the IMiniportTopology pointer, which keeps the object's identity the same
    // for every caller.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IMiniport) ||
        IsEqualGUID(InterfaceId, IID_IMiniportTopology)) {
        *Interface = static_cast<IMiniportTopology*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_ISubdeviceInfo)) {
        *Interface = static_cast<ISubdeviceInfo*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IPowerNotify)) {
        *Interface = static_cast<IPowerNotify*>(this);
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    // Reached only with a pointer to hand out; the unknown-interface branch has returned already,
    // with NULL in the output and no reference taken.
    AddRef();
    return STATUS_SUCCESS;
}

// Undoes Init, step by step in reverse; safe on a partly built miniport and twice.
VOID CTopologyMiniport::FreeEverything() {
    PAGED_CODE();
    // Comes first because OnControlChange walks m_pNodes and uses m_pPortEvents, both of which go
    // away below. It needs the adapter, which is why that reference is released last.
    if (m_pCallbackRegistration != NULL && m_pAdapterCommon != NULL) {
        m_pAdapterCommon->UnregisterCallback(m_pCallbackRegistration);
    }
    m_pCallbackRegistration = NULL;
    SAFE_RELEASE(m_pPortEvents);
    SAFE_RELEASE(m_pPort);
    // The descriptor arrays go before the pin and node lists, since their Name fields may point at
    // a NameSlot inside those lists.
    FreeTopologyPool(&m_pPinDescriptors);
    FreeTopologyPool(&m_pNodeDescriptors);
    FreeTopologyPool(&m_pDescriptor);
    FreeTopologyPool(&m_pConnections);
    m_ulConnectionCount = 0;
    m_ulConnectionCapacity = 0;
    // The count covers finished entries only, each with a node reference and perhaps a source
    // array of its own, so both are given back before the table itself.
    for (ULONG i = 0; m_pNodes != NULL && i < m_ulNodeCount; ++i) {
        SAFE_RELEASE(m_pNodes[i].pNode);
        FreeTopologyPool(&m_pNodes[i].pulSources);
    }
    FreeTopologyPool(&m_pNodes);
    m_ulNodeCount = 0;
    for (ULONG i = 0; m_pPins != NULL && i < m_ulPinCount; ++i) {
        SAFE_RELEASE(m_pPins[i].pNode);
    }
    FreeTopologyPool(&m_pPins);
    m_ulPinCount = 0;
    FreeTopologyPool(&m_pwszName);
    SAFE_RELEASE(m_pAdapterCommon);
}

NTSTATUS CTopologyMiniport::Init(PUNKNOWN UnknownAdapter, PRESOURCELIST ResourceList,
                                 PPORTTOPOLOGY Port) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ResourceList);
    if (Port == NULL || UnknownAdapter == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // Either pointer shows that an Init has succeeded or is under way. A failed Init clears both,
    // so it may be tried again.
    if (m_pPort != NULL || m_pDescriptor != NULL) {
        return STATUS_INVALID_DEVICE_REQUEST;  // built once
    }
    NTSTATUS status;

    // 1. The port and the adapter.
    m_pPort = Port;
    // Held until FreeEverything, which releases it together with the separate IPortEvents
    // reference taken in step 5.
    m_pPort->AddRef();
    status = UnknownAdapter->QueryInterface(IID_IAdapterCommon,
                                            reinterpret_cast<PVOID*>(&m_pAdapterCommon));
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init QueryInterface IAdapterCommon");

    // 2. The bridge pins, then the KS nodes.
    status = BuildPinList();
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init BuildPinList");
    status = BuildNodeList();
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init BuildNodeList");

    // 3. The filter descriptor.
    m_pDescriptor = static_cast<PPCFILTER_DESCRIPTOR>(AllocateTopologyPool(sizeof(*m_pDescriptor)));
    if (m_pDescriptor == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init descriptor");
    m_pDescriptor->Version = 0;
    m_pDescriptor->AutomationTable = &g_FilterAutomation;
    // The order matters: pin and node arrays use the same positions as m_pPins and m_pNodes, and
    // the connections refer to those positions, so both lists must be final by now.
    status = BuildPinArray();
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init BuildPinArray");
    status = BuildNodeArray();
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init BuildNodeArray");
    status = BuildConnections();
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init BuildConnections");
    m_pDescriptor->CategoryCount = TOPOLOGY_CATEGORY_COUNT;
    m_pDescriptor->Categories = g_FilterCategories;

    // 4. The filter's name.
    m_pwszName =
        static_cast<PWSTR>(AllocateTopologyPool(TOPOLOGY_NAME_CHARS * sizeof(m_pwszName[0])));
    if (m_pwszName == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init name");
    status = RtlStringCchPrintfW(m_pwszName, TOPOLOGY_NAME_CHARS, u"%s%s", u"Kel", u"vorn");
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init name format");

    // 5. The port's event list.
    status = m_pPort->QueryInterface(IID_IPortEvents, reinterpret_cast<PVOID*>(&m_pPortEvents));
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init QueryInterface IPortEvents");

    // 6. Control changes from the device.
    status = m_pAdapterCommon->RegisterCallback(OnControlChange, this, &m_pCallbackRegistration);
    // Registration is the last step because a notice may arrive as soon as it is in place, and
    // OnControlChange then needs the finished node list and the port's event interface.
    IF_FAILED_JUMP(status, Done, "CTopologyMiniport::Init RegisterCallback");

Done:
    // All failing steps meet here: what was built is undone, and the caller gets the status of the
    // step that failed.
    if (!NT_SUCCESS(status)) {
        m_pCallbackRegistration = NULL;  // a failed registration leaves no handle
        FreeEverything();
    }
    return status;
}

// Terminals that answer ITerminalControl, host-facing ones ("Stream") first in the reverse of
// their adapter order, then the others in adapter order.
NTSTATUS CTopologyMiniport::BuildPinList() {
    PAGED_CODE();
    ULONG nodeCount = m_pAdapterCommon->GetNodeCount();
    // No nodes is not an error yet; the pin list stays empty and BuildPinArray turns that into a
    // failure of Init.
    if (nodeCount == 0) {
        return STATUS_SUCCESS;
    }
    // A scratch list big enough for every node. Final positions depend on the number of stream
    // terminals, which is known only after the whole pass.
    TOPOLOGY_PIN_ENTRY* collected = static_cast<TOPOLOGY_PIN_ENTRY*>(
        AllocateTopologyPool(SIZE_T(nodeCount) * sizeof(TOPOLOGY_PIN_ENTRY)));
    if (collected == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    ULONG count = 0;
    ULONG streamCount = 0;
    for (ULONG i = 0; i < nodeCount; ++i) {
        PTOPOLOGYNODE node = NULL;
        // A node that cannot be fetched is skipped rather than failing Init. The same goes for a
        // terminal without ITerminalControl below, whereas a failing GetType ends the build.
        if (!NT_SUCCESS(m_pAdapterCommon->GetNode(i, &node)) || node == NULL) {
            continue;
        }
        ULONG kind = node->GetKind();
        if (kind != NODE_KIND_INPUT_TERMINAL && kind != NODE_KIND_OUTPUT_TERMINAL) {
            continue;
        }
        PTERMINALCONTROL terminal = NULL;
        if (!NT_SUCCESS(
                node->QueryInterface(IID_ITerminalControl, reinterpret_cast<PVOID*>(&terminal)))) {
            continue;
        }
        ULONG type = 0;
        status = terminal->GetType(&type);
        // Released before the status is looked at, so the failing path has nothing left to
        // release.
        terminal->Release();
        if (!NT_SUCCESS(status)) {
            break;
        }
        // GetNode's pointer is used as a borrowed one, so the skipped nodes need no Release; a
        // node that is kept gets a reference of its own.
        node->AddRef();
        collected[count].pNode = node;
        collected[count].ulKind = kind;
        collected[count].ulEndpointType = type;
        if (type == ENDPOINT_KIND_STREAM) {
            ++streamCount;
        }
        ++count;
    }
    if (NT_SUCCESS(status) && count != 0) {
        m_pPins = static_cast<TOPOLOGY_PIN_ENTRY*>(
            AllocateTopologyPool(SIZE_T(count) * sizeof(TOPOLOGY_PIN_ENTRY)));
        if (m_pPins == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    if (NT_SUCCESS(status)) {
        // In the full topology the terminals come as 0 (Stream), 10, 11 and 14 (Stream).
        // streamCount is 2, so id 0 takes pin 1, id 10 pin 2, id 11 pin 3 and id 14 pin 0.
        ULONG nextStream = streamCount;  // filled backwards from the front
        ULONG nextOther = streamCount;
        for (ULONG i = 0; i < count; ++i) {
            ULONG at =
                collected[i].ulEndpointType == ENDPOINT_KIND_STREAM ? --nextStream : nextOther++;
            // The copy takes over the reference held by the scratch entry, so on success nothing
            // is released there.
            m_pPins[at] = collected[i];
            m_pPins[at].ulPinIndex = at;
        }
        m_ulPinCount = count;
    } else {
        // m_ulPinCount is still 0 on this path, so FreeEverything would not find these references;
        // they have to be given back here.
        for (ULONG i = 0; i < count; ++i) {
            collected[i].pNode->Release();
        }
    }
    FreeTopologyPool(&collected);
    return status;
}

// Every node that is neither a terminal nor a clock, in the reverse of the adapter order, with
// its sources.
NTSTATUS CTopologyMiniport::BuildNodeList() {
    PAGED_CODE();
    ULONG nodeCount = m_pAdapterCommon->GetNodeCount();
    if (nodeCount == 0) {
        return STATUS_SUCCESS;
    }
    // Sized for all nodes although terminals and clocks are left out; the spare entries at the end
    // stay zero and unused.
    m_pNodes = static_cast<TOPOLOGY_NODE_ENTRY*>(
        AllocateTopologyPool(SIZE_T(nodeCount) * sizeof(TOPOLOGY_NODE_ENTRY)));
    if (m_pNodes == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG count = 0;
    for (ULONG i = 0; i < nodeCount; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(m_pAdapterCommon->GetNode(i, &node)) || node == NULL) {
            continue;
        }
        ULONG kind = node->GetKind();
        if (kind == NODE_KIND_INPUT_TERMINAL || kind == NODE_KIND_OUTPUT_TERMINAL ||
            kind == NODE_KIND_CLOCK) {
            continue;
        }
        TOPOLOGY_NODE_ENTRY& entry = m_pNodes[count];
        ULONG sources = node->GetSourceCount();
        if (sources != 0) {
            entry.pulSources =
                static_cast<PULONG>(AllocateTopologyPool(SIZE_T(sources) * sizeof(ULONG)));
            if (entry.pulSources == NULL) {
                return STATUS_INSUFFICIENT_RESOURCES;  // the entries so far are freed with the rest
            }
            // The count is passed by address, and ulSourceCount below takes whatever GetSources
            // leaves in it, not the earlier GetSourceCount result.
            NTSTATUS status = node->GetSources(&sources, entry.pulSources);
            if (!NT_SUCCESS(status)) {
                // This entry is not in m_ulNodeCount yet, so FreeEverything would miss its source
                // array.
                FreeTopologyPool(&entry.pulSources);
                return status;
            }
        }
        node->AddRef();
        entry.pNode = node;
        entry.ulId = node->GetId();
        entry.ulKind = kind;
        entry.ulSourceCount = sources;
        ++count;
        // Raised only when an entry is complete, so an early return leaves a count that
        // FreeEverything can follow exactly.
        m_ulNodeCount = count;
    }
    // The KS order is the reverse of the adapter order.
    for (ULONG front = 0, back = count; front + 1 < back; ++front) {
        --back;
        // Whole entries move, including their node reference and source array. This is possible
        // only because no descriptor points at a NameSlot yet; BuildNodeArray sets those pointers
        // later.
        TOPOLOGY_NODE_ENTRY swap = m_pNodes[front];
        m_pNodes[front] = m_pNodes[back];
        m_pNodes[back] = swap;
    }
    // Numbered after the reversal, so an entry's KS index equals its position in m_pNodes, which
    // GetKsNode relies on.
    for (ULONG i = 0; i < count; ++i) {
        m_pNodes[i].ulKsIndex = i;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::BuildPinArray() {
    PAGED_CODE();
    if (m_ulPinCount == 0) {
        return STATUS_INSUFFICIENT_RESOURCES;  // a filter without bridge pins has no pin array
    }
    m_pPinDescriptors = static_cast<PPCPIN_DESCRIPTOR>(
        AllocateTopologyPool(SIZE_T(m_ulPinCount) * sizeof(PCPIN_DESCRIPTOR)));
    if (m_pPinDescriptors == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    BOOLEAN vistaOrLater = RtlIsNtDdiVersionAvailable(NTDDI_VISTA);
    PDEVICE_OBJECT deviceObject = m_pAdapterCommon->GetDeviceObject();
    for (ULONG i = 0; i < m_ulPinCount; ++i) {
        TOPOLOGY_PIN_ENTRY& pin = m_pPins[i];
        // The endpoint type comes from the terminal and is used as a table index, so it must be
        // checked first. One type outside the table fails the whole Init.
        if (pin.ulEndpointType >= BRIDGE_PIN_IDENTITY_COUNT) {
            DPF(DPF_LEVEL_ERROR, "CTopologyMiniport::BuildPinArray endpoint type %lu has no pin\n",
                pin.ulEndpointType);
            return STATUS_INVALID_PARAMETER;
        }
        const BRIDGE_PIN_IDENTITY& identity = g_BridgePinIdentities[pin.ulEndpointType];
        // The direction decides two things: the data flow and which of the two names belonging to
        // the endpoint type is used.
        const BOOLEAN output = pin.ulKind == NODE_KIND_OUTPUT_TERMINAL;
        const BRIDGE_PIN_NAME& name = output ? identity.Out : identity.In;
        PCPIN_DESCRIPTOR& d = m_pPinDescriptors[i];
        d.KsPinDescriptor.DataRangesCount = ARRAYSIZE(g_BridgeDataRanges);
        d.KsPinDescriptor.DataRanges = g_BridgeDataRanges;
        d.KsPinDescriptor.DataFlow = output ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        d.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_NONE;
        d.KsPinDescriptor.Category = identity.pCategory;
        d.KsPinDescriptor.Name = name.pDefaultName;
        // Before Vista some endpoint types use another category or no name at all; the table says
        // which.
        if (!vistaOrLater) {
            if (identity.pCategoryBeforeVista != NULL) {
                d.KsPinDescriptor.Category = identity.pCategoryBeforeVista;
            }
            if (identity.bNoNameBeforeVista) {
                d.KsPinDescriptor.Name = NULL;
            }
        }
        // The settings may replace the default name. The value is called after the table's word
        // and the pin's index with at least two digits, so pin 2 looks up the word followed by
        // _02.
        if (name.pwszSettingsWord != NULL && deviceObject != NULL) {
            WCHAR valueName[PIN_NAME_VALUE_CHARS];
            NTSTATUS status = RtlStringCchPrintfW(valueName, PIN_NAME_VALUE_CHARS, u"%s_%02d",
                                                  name.pwszSettingsWord, i);
            // A name that does not fit is not looked up: the default stays.
            if (NT_SUCCESS(status) &&
                NT_SUCCESS(SettingsValue(deviceObject, SETTINGS_READ, &pin.NameSlot,
                                         sizeof(pin.NameSlot), valueName))) {
                // The descriptor keeps this address, so the GUID has to live in the pin entry, not
                // on the stack, and m_pPins must not move or be freed before the descriptors.
                d.KsPinDescriptor.Name = &pin.NameSlot;
            }
        }
    }
    // Filled in only once all pins are done, so a failure above leaves a descriptor that lists no
    // pins.
    m_pDescriptor->PinSize = sizeof(PCPIN_DESCRIPTOR);
    m_pDescriptor->PinCount = m_ulPinCount;
    m_pDescriptor->Pins = m_pPinDescriptors;
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::BuildNodeArray() {
    PAGED_CODE();
    // Set even without nodes; the node count and array then stay 0 and NULL from the zeroed
    // allocation, which is a valid filter of pins only.
    m_pDescriptor->NodeSize = sizeof(PCNODE_DESCRIPTOR);
    if (m_ulNodeCount == 0) {
        return STATUS_SUCCESS;
    }
    m_pNodeDescriptors = static_cast<PPCNODE_DESCRIPTOR>(
        AllocateTopologyPool(SIZE_T(m_ulNodeCount) * sizeof(PCNODE_DESCRIPTOR)));
    if (m_pNodeDescriptors == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (ULONG i = 0; i < m_ulNodeCount; ++i) {
        TOPOLOGY_NODE_ENTRY& node = m_pNodes[i];
        // The source count is passed along because a selector with enough inputs becomes a mux,
        // and one with fewer gets the single-input identity.
        const KS_NODE_IDENTITY* identity = FindKsNodeIdentity(node.ulKind, node.ulSourceCount);
        if (identity == NULL) {
            DPF(DPF_LEVEL_ERROR, "CTopologyMiniport::BuildNodeArray node kind %lu has no KS node\n",
                node.ulKind);
            return STATUS_INVALID_PARAMETER;
        }
        PCNODE_DESCRIPTOR& d = m_pNodeDescriptors[i];
        d.Flags = 0;
        d.AutomationTable = identity->pAutomation;
        d.Type = identity->pType;
        d.Name = identity->pName;
        // Here the name is a GUID that the node itself supplies. Effects give it through
        // IEffectControl, other kinds through IEffectExtControl, and a node that cannot supply it
        // fails Init.
        if (identity->bNameFromNode) {
            NTSTATUS status;
            if (node.ulKind == NODE_KIND_EFFECT) {
                PEFFECTCONTROL effect = NULL;
                status = node.pNode->QueryInterface(IID_IEffectControl,
                                                    reinterpret_cast<PVOID*>(&effect));
                if (NT_SUCCESS(status)) {
                    // Written straight into the node entry, because the descriptor will point at
                    // it for as long as the filter exists.
                    status = effect->GetInfo(&node.NameSlot);
                    effect->Release();
                }
            } else {
                PEFFECTEXTCONTROL effect = NULL;
                status = node.pNode->QueryInterface(IID_IEffectExtControl,
                                                    reinterpret_cast<PVOID*>(&effect));
                if (NT_SUCCESS(status)) {
                    status = effect->GetInfo(&node.NameSlot);
                    effect->Release();
                }
            }
            if (!NT_SUCCESS(status)) {
                return status;
            }
            d.Name = &node.NameSlot;
        }
    }
    m_pDescriptor->NodeCount = m_ulNodeCount;
    m_pDescriptor->Nodes = m_pNodeDescriptors;
    return STATUS_SUCCESS;
}

// Looks among KS nodes only, so the id of a terminal or clock gives NULL. If two nodes had the
// same id, the first in KS order would be returned; ListIndex is left alone when nothing is found.
const TOPOLOGY_NODE_ENTRY* CTopologyMiniport::FindNodeById(ULONG Id, PULONG ListIndex) const {
    for (ULONG i = 0; i < m_ulNodeCount; ++i) {
        if (m_pNodes[i].ulId == Id) {
            if (ListIndex != NULL) {
                *ListIndex = i;
            }
            return &m_pNodes[i];
        }
    }
    return NULL;
}

// Pins are matched by asking each terminal for its id, and the entry stays owned by the list.
const TOPOLOGY_PIN_ENTRY* CTopologyMiniport::FindPinById(ULONG Id) const {
    for (ULONG i = 0; i < m_ulPinCount; ++i) {
        if (m_pPins[i].pNode->GetId() == Id) {
            return &m_pPins[i];
        }
    }
    return NULL;
}

// Drops a connection that is already listed; the list is kept in the order of addition and
// reversed at the end (each new connection goes to the front).
NTSTATUS CTopologyMiniport::AddConnection(ULONG FromNode, ULONG FromNodePin, ULONG ToNode,
                                          ULONG ToNodePin) {
    PAGED_CODE();
    for (ULONG i = 0; i < m_ulConnectionCount; ++i) {
        const PCCONNECTION_DESCRIPTOR& c = m_pConnections[i];
        if (c.FromNode == FromNode && c.FromNodePin == FromNodePin && c.ToNode == ToNode &&
            c.ToNodePin == ToNodePin) {
            return STATUS_SUCCESS;
        }
    }
    if (m_ulConnectionCount >= m_ulConnectionCapacity) {
        return STATUS_UNSUCCESSFUL;  // every node input has one source: the capacity holds them
    }
    m_pConnections[m_ulConnectionCount++] = {FromNode, FromNodePin, ToNode, ToNodePin};
    return STATUS_SUCCESS;
}

// Connects a node's inputs to what feeds them, connecting the feeding nodes first. Source ids
// come from the device and may form a cycle: each node is connected once (Visited), so the walk
// ends after at most as many nodes as there are.
NTSTATUS CTopologyMiniport::ConnectNode(ULONG NodeListIndex, PUCHAR Visited) {
    PAGED_CODE();
    switch (Visited[NodeListIndex]) {
        case CONNECT_IN_PROGRESS:  // a cycle: this node's inputs are being connected already
        case CONNECT_DONE:
            return STATUS_SUCCESS;
        case CONNECT_FAILED:
            return STATUS_UNSUCCESSFUL;
        case CONNECT_NOT_VISITED:
        default:
            break;
    }
    // Marked before going upstream. If A and B feed each other, A walks into B, B finds A in
    // progress, adds A to B and returns, and A then adds B to A. Without the mark the calls would
    // never end.
    Visited[NodeListIndex] = CONNECT_IN_PROGRESS;
    const TOPOLOGY_NODE_ENTRY& node = m_pNodes[NodeListIndex];
    NTSTATUS status = STATUS_SUCCESS;
    if (node.ulSourceCount == 0) {
        // A node that names no source is fed by the bridge pin whose terminal has the node's own
        // id, at input pin 1. Without such a pin it cannot be wired, and the node fails.
        const TOPOLOGY_PIN_ENTRY* pin = FindPinById(node.ulId);
        status = pin != NULL ? AddConnection(PCFILTER_NODE, pin->ulPinIndex, node.ulKsIndex, 1)
                             : STATUS_UNSUCCESSFUL;
    }
    for (ULONG j = 0; NT_SUCCESS(status) && j < node.ulSourceCount; ++j) {
        ULONG sourceIndex = 0;
        // Nodes are searched before pins. Pin 0 of a KS node is its output and inputs start at 1,
        // hence j + 1: the full topology's mux (index 0) gets AGC (index 1) as {1, 0, 0, 1} and
        // volume (index 9) as {9, 0, 0, 2}.
        const TOPOLOGY_NODE_ENTRY* source = FindNodeById(node.pulSources[j], &sourceIndex);
        const TOPOLOGY_PIN_ENTRY* pin = NULL;
        if (source != NULL) {
            (void)ConnectNode(sourceIndex, Visited);  // its own failure leaves this input wired
            status = AddConnection(source->ulKsIndex, 0, node.ulKsIndex, j + 1);
        } else if ((pin = FindPinById(node.pulSources[j])) != NULL) {
            status = AddConnection(PCFILTER_NODE, pin->ulPinIndex, node.ulKsIndex, j + 1);
        } else {
            DPF(DPF_LEVEL_ERROR, "CTopologyMiniport::ConnectNode node %lu: source %lu unknown\n",
                node.ulId, node.pulSources[j]);
            status = STATUS_UNSUCCESSFUL;
        }
    }
    // The outcome is kept for later visits. A failure counts where this node feeds an output pin
    // directly, since BuildConnections checks the result there.
    Visited[NodeListIndex] = NT_SUCCESS(status) ? CONNECT_DONE : CONNECT_FAILED;
    return status;
}

NTSTATUS CTopologyMiniport::BuildConnections() {
    PAGED_CODE();
    // Each KS node input and each output pin has exactly one feeding connection.
    ULONGLONG capacity = m_ulPinCount;
    // A node without sources still needs a slot for its pin connection. The full topology has 4
    // pins and 12 node inputs, so 16 slots; 14 get used, because its two input pins need none of
    // their own.
    for (ULONG i = 0; i < m_ulNodeCount; ++i) {
        capacity += m_pNodes[i].ulSourceCount != 0 ? m_pNodes[i].ulSourceCount : 1;
    }
    // The sum is 64 bits wide, so it cannot wrap for these counts. This check keeps the size
    // calculation in range and makes the narrowing to ULONG below lossless.
    if (capacity > MAXULONG / sizeof(PCCONNECTION_DESCRIPTOR)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pConnections = static_cast<PPCCONNECTION_DESCRIPTOR>(
        AllocateTopologyPool(SIZE_T(capacity) * sizeof(PCCONNECTION_DESCRIPTOR)));
    if (m_pConnections == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_ulConnectionCapacity = ULONG(capacity);
    PUCHAR visited = NULL;
    // Without nodes the array stays NULL, and that is never read: FindNodeById then finds nothing,
    // so ConnectNode is not called.
    if (m_ulNodeCount != 0) {
        visited = static_cast<PUCHAR>(AllocateTopologyPool(m_ulNodeCount));
        if (visited == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN anyOutput = FALSE;
    // The walk starts at the output pins and goes upstream, so a node that leads to no output
    // keeps its descriptor but gets no connections from here.
    for (ULONG i = 0; NT_SUCCESS(status) && i < m_ulPinCount; ++i) {
        const TOPOLOGY_PIN_ENTRY& pin = m_pPins[i];
        if (pin.ulKind != NODE_KIND_OUTPUT_TERMINAL) {
            continue;
        }
        anyOutput = TRUE;
        ULONG sourceId = 0;
        // An output pin takes one source, so there is room for a single id and the count passed in
        // says so.
        ULONG count = 1;
        status = pin.pNode->GetSources(&count, &sourceId);
        if (NT_SUCCESS(status) && count == 0) {
            status = STATUS_UNSUCCESSFUL;  // an output terminal fed by nothing
        }
        if (!NT_SUCCESS(status)) {
            break;
        }
        ULONG sourceIndex = 0;
        const TOPOLOGY_NODE_ENTRY* source = FindNodeById(sourceId, &sourceIndex);
        const TOPOLOGY_PIN_ENTRY* sourcePin = NULL;
        if (source != NULL) {
            // Unlike in ConnectNode, a failure of the feeding node is not ignored here: an output
            // whose direct source cannot be wired fails Init.
            status = ConnectNode(sourceIndex, visited);
            if (NT_SUCCESS(status)) {
                status = AddConnection(source->ulKsIndex, 0, PCFILTER_NODE, pin.ulPinIndex);
            }
        } else if ((sourcePin = FindPinById(sourceId)) != NULL) {
            // A terminal may feed an output directly; the connection then runs from pin to pin
            // with the filter on both sides.
            status =
                AddConnection(PCFILTER_NODE, sourcePin->ulPinIndex, PCFILTER_NODE, pin.ulPinIndex);
        } else {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    // A filter without a single output terminal is refused.
    if (NT_SUCCESS(status) && !anyOutput) {
        status = STATUS_UNSUCCESSFUL;
    }
    // Needed only during the walk, so it is freed before either return. The connection array stays
    // in its member, and FreeEverything removes it if Init fails.
    FreeTopologyPool(&visited);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Puts the last connection added at the front: the one into the last output pin becomes number
    // 0, followed by those further upstream.
    for (ULONG front = 0, back = m_ulConnectionCount; front + 1 < back; ++front) {
        --back;
        PCCONNECTION_DESCRIPTOR swap = m_pConnections[front];
        m_pConnections[front] = m_pConnections[back];
        m_pConnections[back] = swap;
    }
    m_pDescriptor->ConnectionCount = m_ulConnectionCount;
    m_pDescriptor->Connections = m_pConnections;
    return STATUS_SUCCESS;
}

// The descriptor stays the miniport's property and is valid until FreeEverything. Without a
// successful Init the caller gets NULL and an error.
NTSTATUS CTopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* Description) {
    PAGED_CODE();
    if (Description == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Description = m_pDescriptor;
    return m_pDescriptor != NULL ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

NTSTATUS CTopologyMiniport::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                                  PULONG) {
    PAGED_CODE();
    // Leaves the intersection to the port driver's default handling.
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CTopologyMiniport::MapId(PULONG Id) {
    PAGED_CODE();
    if (Id == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_ulPinCount == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    // The parameter carries the node id in and the pin index out, so the id is saved before the
    // value is cleared. In the full topology id 10 becomes pin 2. An unknown id leaves 0, which is
    // also a real pin, so callers must look at the status.
    ULONG nodeId = *Id;
    *Id = 0;
    const TOPOLOGY_PIN_ENTRY* pin = FindPinById(nodeId);
    if (pin == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *Id = pin->ulPinIndex;
    return STATUS_SUCCESS;
}

NTSTATUS CTopologyMiniport::GetName(PCWSTR* Name) {
    PAGED_CODE();
    if (Name == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Name = m_pwszName;
    return m_pwszName != NULL ? STATUS_SUCCESS : STATUS_DEVICE_CONFIGURATION_ERROR;
}

void CTopologyMiniport::PowerChangeNotify(POWER_STATE PowerState) {
    PAGED_CODE();
    ULONG state = ULONG(PowerState.DeviceState);
    // Only D0 to D3 are recorded; the unspecified state and values beyond D3 leave the last known
    // state in place.
    if (state >= ULONG(PowerDeviceD0) && state <= ULONG(PowerDeviceD3) && state != m_ulPowerState) {
        m_ulPowerState = state;
    }
}

// The index is the node number that KS requests carry. The entry is borrowed, and a number outside
// the list gives NULL, which callers have to expect.
const TOPOLOGY_NODE_ENTRY* CTopologyMiniport::GetKsNode(ULONG KsIndex) const {
    return KsIndex < m_ulNodeCount ? &m_pNodes[KsIndex] : NULL;
}

const TOPOLOGY_PIN_ENTRY* CTopologyMiniport::GetPin(ULONG PinIndex) const {
    return PinIndex < m_ulPinCount ? &m_pPins[PinIndex] : NULL;
}

NTSTATUS CTopologyMiniport::HandleControlChangeEvent(PPCEVENT_REQUEST EventRequest) {
    PAGED_CODE();
    CTopologyMiniport* miniport = FromTarget(EventRequest->MajorTarget);
    // Also turns away requests aimed at the filter instead of a node, since their node number is
    // ULONG(-1).
    if (EventRequest->Node >= miniport->m_ulNodeCount) {
        return STATUS_INVALID_PARAMETER;
    }
    switch (EventRequest->Verb) {
        case PCEVENT_VERB_ADD:
            if (EventRequest->EventEntry == NULL || miniport->m_pPortEvents == NULL) {
                return STATUS_UNSUCCESSFUL;
            }
            // The entry goes into the port's list, the same one GenerateControlChange signals
            // later. The miniport keeps no record of it, so the remove verb below has nothing to
            // undo.
            miniport->m_pPortEvents->AddEventToEventList(EventRequest->EventEntry);
            return STATUS_SUCCESS;
        case PCEVENT_VERB_REMOVE:
        case PCEVENT_VERB_SUPPORT:
            return STATUS_SUCCESS;
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

#pragma code_seg()

// Also called from the HAL's interrupt or polling thread (through OnControlChange); the port's
// event list takes its own lock.
VOID CTopologyMiniport::GenerateControlChange(ULONG KsIndex) {
    // NULL until step 5 of Init has run and again after FreeEverything; there is no list to signal
    // then.
    if (m_pPortEvents == NULL) {
        return;
    }
    // A local copy, because GenerateEventList takes a pointer to a non-const GUID.
    GUID set = KSEVENTSETID_AudioControlChange;
    // The pin filter is off, so ULONG(-1) is only a filler; the node filter is on, so only events
    // enabled on this KS node are signalled.
    m_pPortEvents->GenerateEventList(&set, KSEVENT_CONTROL_CHANGE, FALSE, ULONG(-1), TRUE, KsIndex);
}

VOID CTopologyMiniport::OnControlChange(PVOID Context, PVOID Argument1, PVOID Argument2) {
    UNREFERENCED_PARAMETER(Argument2);
    if (Context == NULL || Argument1 == NULL) {
        return;
    }
    // Context is the miniport that Init passed to RegisterCallback. No reference was taken for it,
    // so the registration must end before the object does.
    auto* miniport = static_cast<CTopologyMiniport*>(Context);
    const auto* notice = static_cast<const NodeChangeNotice*>(Argument1);
    if (notice->NoticeType != 1 || notice->EventType != 1) {
        return;
    }
    // Terminals, clocks and units have no KS node: their notices are dropped.
    const TOPOLOGY_NODE_ENTRY* node = miniport->FindNodeById(notice->NodeId, NULL);
    // The notice carries the adapter's node id, but listeners enabled their events by KS index, so
    // it is translated: in the full topology volume, id 2, signals node 9.
    if (node != NULL) {
        miniport->GenerateControlChange(node->ulKsIndex);
    }
}
