// audiohal.cpp - CAudioHal.
#include "audiohal.h"

#include <ntstrsafe.h>

#include "memory.h"

#pragma code_seg("PAGE")
// Holds the topology nodes and stream engines of an audio adapter and drives them together through
// setup, start, stop and power changes. Init creates both lists and the callback object, runs
// ProbHW, then lets InitTopology tie selectors to the nodes feeding them and apply the node
// values. The lists own one reference to each entry, while the lookup methods hand out plain
// pointers without adding one. Several methods accept a missing list, which is the state before
// Init and after a failed one.
CAudioHal::CAudioHal(PUNKNOWN UnknownOuter)
    : CUnknown(UnknownOuter),
      m_pDeviceObject(NULL),
      m_pLowerDeviceObject(NULL),
      m_pPhysicalDeviceObject(NULL),
      m_PowerState(PowerDeviceUnspecified),
      m_pCallbackObject(NULL),
      m_pNodeList(NULL),
      m_pStreamList(NULL),
      m_Caps() {
    PAGED_CODE();
}

// Also runs after an Init that failed or was never called, so each member may still be NULL.
CAudioHal::~CAudioHal() {
    PAGED_CODE();
    FreeList(&m_pNodeList);
    FreeList(&m_pStreamList);
    if (m_pCallbackObject != NULL) {
        ObDereferenceObject(m_pCallbackObject);
        m_pCallbackObject = NULL;
    }
}

NTSTATUS CAudioHal::NonDelegatingQueryInterface(REFIID InterfaceId, PVOID* Interface) {
    PAGED_CODE();
    // Each interface has its own base subobject, so the casts pick the matching pointer. IUnknown
    // resolves to the IAdapterCommon one, which gives callers a single identity to compare.
    if (IsEqualGUID(InterfaceId, IID_IUnknown) || IsEqualGUID(InterfaceId, IID_IAdapterCommon)) {
        *Interface = static_cast<IAdapterCommon*>(this);
    } else if (IsEqualGUID(InterfaceId, IID_IAdapterPowerManagement)) {
        *Interface = static_cast<IAdapterPowerManagement*>(this);
    } else {
        *Interface = NULL;
        return STATUS_INVALID_PARAMETER;
    }
    // The caller owns this reference. The cast from PVOID relies on the interface pointer also
    // being a valid IUnknown pointer.
    static_cast<IUnknown*>(*Interface)->AddRef();
    return STATUS_SUCCESS;
}

// Pool memory gets no constructor call, so Init prepares the list. It comes from non-paged pool
// because the count and index accessors outside the PAGE segment read it.
NTSTATUS CAudioHal::NewList(PCOBJECTLIST* List) {
    PAGED_CODE();
    *List = static_cast<PCOBJECTLIST>(
        AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, POOL_TAG_HAL_LIST));
    if (*List == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    (*List)->Init();
    return STATUS_SUCCESS;
}

// Releases every entry, frees the list and clears the pointer, so that a later call (the
// destructor after a failed Init) finds nothing to free again.
VOID CAudioHal::FreeList(PCOBJECTLIST* List) {
    PAGED_CODE();
    if (*List == NULL) {
        return;
    }
    PVOID item;
    while ((*List)->PopFront(&item)) {
        // Drops the reference that AddNode or AddStream took for this entry.
        static_cast<IUnknown*>(item)->Release();
    }
    ExFreePoolWithTag(*List, POOL_TAG_HAL_LIST);
    *List = NULL;
}

// Runs in a fixed order, with one exit for failures that undoes the lists and the name buffer.
// Locals are declared at the top because the jumps to Failed may not skip an initialization.
NTSTATUS CAudioHal::Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                         PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    PAGED_CODE();
    // Starts as NULL so that the Failed path can tell whether there is a buffer to free.
    PWSTR name = NULL;
    UNICODE_STRING callbackName;
    OBJECT_ATTRIBUTES attributes;

    NTSTATUS status = NewList(&m_pNodeList);
    IF_FAILED_JUMP(status, Failed, "CAudioHal::Init node list");
    status = NewList(&m_pStreamList);
    IF_FAILED_JUMP(status, Failed, "CAudioHal::Init stream list");

    name = static_cast<PWSTR>(AllocateZeroedPool(CALLBACK_NAME_BUFFER_CHARS * sizeof(WCHAR),
                                                 PagedPool, POOL_TAG_HAL_CALLBACK_NAME));
    if (name == NULL) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto Failed;
    }
    // The object's own address goes into the name, so two adapters alive at once get different
    // callback objects.
    status = RtlStringCchPrintfW(name, CALLBACK_NAME_BUFFER_CHARS, u"\\Callback\\AudioHalAddr%p",
                                 static_cast<IAdapterCommon*>(this));
    IF_FAILED_JUMP(status, Failed, "CAudioHal::Init callback name");
    RtlInitUnicodeString(&callbackName, name);
    InitializeObjectAttributes(&attributes, &callbackName, OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                               NULL, NULL);
    // A failed Init leaves the object in place, so a second attempt uses it again instead of
    // overwriting the pointer and losing its reference.
    if (m_pCallbackObject == NULL) {
        status = ExCreateCallback(&m_pCallbackObject, &attributes, TRUE, TRUE);
        IF_FAILED_JUMP(status, Failed, "CAudioHal::Init ExCreateCallback");
    }

    m_pDeviceObject = DeviceObject;
    m_pLowerDeviceObject = LowerDeviceObject;
    m_pPhysicalDeviceObject = PhysicalDeviceObject;
    // Recorded as D0 before the hardware steps, so a later PowerChangeState to D0 does nothing
    // until the device has left that state.
    m_PowerState = PowerDeviceD0;

    status = ProbHW();
    IF_FAILED_JUMP(status, Failed, "CAudioHal::Init ProbHW");
    // InitTopology walks the node list once, so nodes have to be in it by this point to be linked.
    status = InitTopology();
    IF_FAILED_JUMP(status, Failed, "CAudioHal::Init InitTopology");

    ExFreePoolWithTag(name, POOL_TAG_HAL_CALLBACK_NAME);
    return STATUS_SUCCESS;

Failed:
    // The callback object stays for the destructor.
    FreeList(&m_pNodeList);
    FreeList(&m_pStreamList);
    if (name != NULL) {
        ExFreePoolWithTag(name, POOL_TAG_HAL_CALLBACK_NAME);
    }
    return status;
}

// Finds each selector and links the chain behind each of its inputs. A node that can't be examined
// is skipped and does not fail Init, so only ApplyNodeValues decides the result.
NTSTATUS CAudioHal::InitTopology() {
    PAGED_CODE();
    ULONG count = GetNodeCount();
    for (ULONG i = 0; i < count; ++i) {
        PTOPOLOGYNODE node = NULL;
        if (!NT_SUCCESS(GetNode(i, &node)) || node == NULL) {
            continue;
        }
        if (node->GetKind() != NODE_KIND_SELECTOR) {
            continue;
        }
        ULONG sources[MAX_SELECTOR_WIRING_SOURCES];
        ULONG sourceCount = node->GetSourceCount();
        // The sources array on the stack has a fixed size, so a selector with more inputs is
        // passed over before GetSources fills it.
        if (sourceCount > MAX_SELECTOR_WIRING_SOURCES) {
            continue;
        }
        if (!NT_SUCCESS(node->GetSources(&sourceCount, sources))) {
            continue;
        }
        PSELECTORCONTROL selector = NULL;
        if (!NT_SUCCESS(
                node->QueryInterface(IID_ISelectorControl, reinterpret_cast<PVOID*>(&selector)))) {
            continue;
        }
        for (ULONG j = 0; j < sourceCount; ++j) {
            // Input numbers start at 1 while the array starts at 0: sources {5, 6, 7} are linked
            // as inputs 1, 2 and 3.
            LinkSelectorInput(j + 1, selector, sources[j], 0);
        }
        // Returns the reference from QueryInterface. The node pointer needs no Release because
        // GetNode added none.
        selector->Release();
    }
    return ApplyNodeValues();
}

// Follows one selector input upstream through nodes that have exactly one source, and registers
// those offering IStreamLink as listeners of the selector. A node with no source or with several
// ends the walk and is not linked itself.
VOID CAudioHal::LinkSelectorInput(ULONG InputNumber, PSELECTORCONTROL Selector, ULONG Id,
                                  ULONG Depth) {
    PAGED_CODE();
    // Stops a loop in the wiring from recursing without end. A chain without repeats can't be
    // longer than the node count: with 4 nodes, depths 0 to 3 pass and depth 4 is refused.
    if (Depth >= MAX_SELECTOR_CHAIN_DEPTH || Depth >= GetNodeCount()) {
        DPF(DPF_LEVEL_ERROR, "CAudioHal::LinkSelectorInput chain too long at id %u\n", Id);
        return;
    }
    PTOPOLOGYNODE node = NULL;
    if (!NT_SUCCESS(FindNodeById(Id, &node))) {
        return;
    }
    if (node->GetSourceCount() != 1) {
        return;
    }
    ULONG source = 0;
    ULONG one = 1;
    if (NT_SUCCESS(node->GetSources(&one, &source)) && one == 1) {
        // The recursion comes before this node's own link, so the node farthest from the selector
        // is registered first. The input number stays the same along the whole chain.
        LinkSelectorInput(InputNumber, Selector, source, Depth + 1);
    }
    ULONG selection = 0;
    Selector->GetSelection(&selection);
    PSTREAMLINK link = NULL;
    if (NT_SUCCESS(node->QueryInterface(IID_IStreamLink, reinterpret_cast<PVOID*>(&link)))) {
        Selector->AddListener(link);
        link->SetStreamId(InputNumber);
        // The link is given the current selection at once, along with its input number, and need
        // not wait for the next change.
        link->SetStreamState(selection);
        link->Release();
    }
}

// Visits the nodes in the order they were added. What a single node's Start does has no effect on
// the result, and a missing list counts as nothing to do.
NTSTATUS CAudioHal::Start() {
    PAGED_CODE();
    if (m_pNodeList != NULL) {
        POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
        PVOID item;
        while (CObjectList::GetNext(&cursor, &item)) {
            static_cast<PTOPOLOGYNODE>(item)->Start();
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::Stop() {
    PAGED_CODE();
    if (m_pNodeList != NULL) {
        POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
        PVOID item;
        // Stop goes from head to tail like Start, not in reverse.
        while (CObjectList::GetNext(&cursor, &item)) {
            static_cast<PTOPOLOGYNODE>(item)->Stop();
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::RegisterCallback(PCALLBACK_FUNCTION Callback, PVOID Context,
                                     PVOID* Registration) {
    PAGED_CODE();
    if (Registration == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Registration = NULL;
    // There is no callback object until Init has created one, so registering earlier fails with
    // *Registration already cleared.
    if (m_pCallbackObject == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *Registration = ExRegisterCallback(m_pCallbackObject, Callback, Context);
    return *Registration != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CAudioHal::UnregisterCallback(PVOID Registration) {
    PAGED_CODE();
    // Registration must be the value RegisterCallback handed out; it is passed on as it is.
    ExUnregisterCallback(Registration);
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::AddNode(PTOPOLOGYNODE Node) {
    PAGED_CODE();
    if (Node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pNodeList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The list's reference is taken before the push and given back if the push fails, so a failed
    // call leaves the count as it was.
    Node->AddRef();
    if (m_pNodeList->PushBack(Node) == NULL) {
        Node->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::RemoveNode(PTOPOLOGYNODE Node) {
    PAGED_CODE();
    if (Node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pNodeList == NULL) {
        return STATUS_NOT_FOUND;
    }
    // The last entry of the node: a node is added once, at the end.
    POBJECT_LIST_NODE found = NULL;
    POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
    while (cursor != NULL) {
        // GetNext moves the cursor on, so the entry has to be remembered first for the removal to
        // have something to unlink.
        POBJECT_LIST_NODE entry = cursor;
        PVOID item;
        if (!CObjectList::GetNext(&cursor, &item)) {
            break;
        }
        if (item == Node) {
            found = entry;
        }
    }
    if (found == NULL) {
        return STATUS_NOT_FOUND;
    }
    m_pNodeList->RemoveNode(found);
    // Gives up the list's reference after the entry is unlinked, so the list never holds a pointer
    // to a node it no longer keeps alive. The node may be destroyed here unless the caller has its
    // own reference.
    Node->Release();
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::AddStream(PSTREAMENGINE Stream) {
    PAGED_CODE();
    if (Stream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pStreamList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // Same ownership rule as AddNode: the stream list keeps its own reference until the entry is
    // released.
    Stream->AddRef();
    if (m_pStreamList->PushBack(Stream) == NULL) {
        Stream->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// The node comes back without an added reference, so the caller must not release it. *Node is NULL
// when no id matches.
NTSTATUS CAudioHal::FindNodeById(ULONG Id, PTOPOLOGYNODE* Node) {
    PAGED_CODE();
    *Node = NULL;
    if (m_pNodeList != NULL) {
        POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
        PVOID item;
        while (CObjectList::GetNext(&cursor, &item)) {
            if (static_cast<PTOPOLOGYNODE>(item)->GetId() == Id) {
                *Node = static_cast<PTOPOLOGYNODE>(item);  // the last match wins
            }
        }
    }
    return *Node != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The first failure ends the walk and is returned, and the nodes after it are not visited. During
// Init that status passes through InitTopology and makes Init fail.
NTSTATUS CAudioHal::ApplyNodeValues() {
    PAGED_CODE();
    if (m_pNodeList == NULL) {
        return STATUS_SUCCESS;
    }
    POBJECT_LIST_NODE cursor = m_pNodeList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        NTSTATUS status = static_cast<PTOPOLOGYNODE>(item)->ApplyValues();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

STDMETHODIMP_(void) CAudioHal::PowerChangeState(POWER_STATE NewState) {
    PAGED_CODE();
    DEVICE_POWER_STATE state = NewState.DeviceState;
    // A repeated state is ignored. After Init, D0 does nothing, D3 is only recorded, and the next
    // D0 applies the node values again.
    if (state == m_PowerState) {
        return;
    }
    switch (state) {
        case PowerDeviceD0:
            ApplyNodeValues();  // a node that fails keeps its cached value for the next D0
            m_PowerState = PowerDeviceD0;
            break;
        case PowerDeviceD1:
        case PowerDeviceD2:
        case PowerDeviceD3:
            m_PowerState = state;
            break;
        default:
            // Any other value leaves the recorded state unchanged.
            break;
    }
}

STDMETHODIMP_(NTSTATUS) CAudioHal::QueryPowerChangeState(POWER_STATE NewStateQuery) {
    PAGED_CODE();
    // Agrees to any state asked about; the work happens in PowerChangeState.
    return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CAudioHal::QueryDeviceCapabilities(PDEVICE_CAPABILITIES PowerDeviceCaps) {
    PAGED_CODE();
    // Only this field changes, and the rest of the structure stays as the caller passed it.
    PowerDeviceCaps->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}
#pragma code_seg()

// Index and count accessors are called from the miniports' property handlers too; they touch only
// non-paged lists.
NTSTATUS CAudioHal::GetStreamInfo(ULONG StreamIndex, EndpointCapabilities* Caps) {
    if (Caps == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Caps = m_Caps;
    // StreamIndex plays no part: each index gets the same m_Caps, and none is rejected.
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::GetComponentId(PVOID ComponentId) {
    // ComponentId is not written, so the caller must go by the status.
    return STATUS_INVALID_DEVICE_REQUEST;
}

ULONG CAudioHal::GetStreamCount() {
    return m_pStreamList != NULL ? ULONG(m_pStreamList->GetCount()) : 0;
}

NTSTATUS CAudioHal::GetStream(ULONG Index, PSTREAMENGINE* Stream) {
    if (Stream == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Stream = NULL;
    if (m_pStreamList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID item;
    // GetAt takes a signed index, so larger values are refused before the cast: 0x80000000 would
    // turn into a negative number. An index past the end gives the same status.
    if (Index > ULONG(MAXLONG) || !m_pStreamList->GetAt(LONG(Index), &item)) {
        return STATUS_INVALID_PARAMETER;
    }
    *Stream = static_cast<PSTREAMENGINE>(item);
    // The pointer is borrowed from the list, which holds the reference. A caller that keeps it
    // longer has to add its own.
    return STATUS_SUCCESS;
}

ULONG CAudioHal::GetNodeCount() {
    // A missing list counts as 0, so a loop over the count, as in InitTopology, simply does not
    // run.
    return m_pNodeList != NULL ? ULONG(m_pNodeList->GetCount()) : 0;
}

NTSTATUS CAudioHal::GetNode(ULONG Index, PTOPOLOGYNODE* Node) {
    if (Node == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Node = NULL;
    // A missing list gives a different status from a bad index, and *Node is already NULL in both
    // cases.
    if (m_pNodeList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    PVOID item;
    if (Index > ULONG(MAXLONG) || !m_pNodeList->GetAt(LONG(Index), &item)) {
        return STATUS_INVALID_PARAMETER;
    }
    *Node = static_cast<PTOPOLOGYNODE>(item);
    return STATUS_SUCCESS;
}

NTSTATUS CAudioHal::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                    EndpointCapabilities* Caps) {
    if (Caps == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Caps = m_Caps;
    // As in GetStreamInfo, the answer is the one shared m_Caps, whatever Direction and
    // EndpointKind say.
    return STATUS_SUCCESS;
}
