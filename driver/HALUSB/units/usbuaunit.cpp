// usbuaunit.cpp - CUSBUAUnit: descriptor copy, control list, chaining and entity requests.
#include "usbuaunit.h"

#include <usbdlib.h>

#include "memory.h"

namespace {

// Largest answer in bytes that ReadUnitExact takes on its stack; 64 still fits there, 65 goes to
// the pool. The array is this big in every call, so raising the value costs kernel stack.
constexpr ULONG UNIT_SMALL_ANSWER_BYTES = 64;

// Replaces the first source id of Node (or gives it one when it has none), keeping the others.
NTSTATUS SetFirstSource(PTOPOLOGYNODE Node, ULONG Id) {
    PAGED_CODE();
    ULONG count = Node->GetSourceCount();
    if (count <= 1) {
        return Node->SetSources(1, &Id);
    }
    // Keeps count * sizeof(ULONG) from wrapping where size_t has 32 bits; a wrapped product would
    // allocate too small an array.
    if (count > MAXULONG / sizeof(ULONG)) {
        return STATUS_INTEGER_OVERFLOW;
    }
    auto ids = static_cast<PULONG>(
        AllocateZeroedPool(count * sizeof(ULONG), PagedPool, POOL_TAG_UNIT_BASE));
    if (ids == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = Node->GetSources(&count, ids);
    if (NT_SUCCESS(status)) {
        ids[0] = Id;
        status = Node->SetSources(count, ids);
    }
    ExFreePoolWithTag(ids, POOL_TAG_UNIT_BASE);
    return status;
}

}  // namespace

#pragma code_seg("PAGE")
// Only Version is kept here. Until InitDescriptor has run there is no control list, so AddControl
// fails, and no device, so requests return STATUS_INVALID_DEVICE_STATE.
CUSBUAUnit::CUSBUAUnit(PUNKNOWN UnknownOuter, ULONG Id, AudioClassVersion Version)
    : CTopologyNode(UnknownOuter, Id, 0),
      m_Version(Version),
      m_pUsbDevice(NULL),
      m_pDescriptor(NULL),
      m_ulDescriptorLength(0),
      m_pControlList(NULL) {
    PAGED_CODE();
}

// Frees what the unit owns: the descriptor copy and the control list with its references.
// m_pUsbDevice is not released, since no reference was taken on it.
CUSBUAUnit::~CUSBUAUnit() {
    PAGED_CODE();
    if (m_pDescriptor != NULL) {
        ExFreePoolWithTag(m_pDescriptor, POOL_TAG_UNIT_BASE);
        m_pDescriptor = NULL;
    }
    FreeControls();
}

// Drops the unit's reference on each control before the list block goes. A control that the
// adapter's node list also references lives on after this. The list came from raw pool and was set
// up with Init, so it is returned with ExFreePoolWithTag and not with delete.
VOID CUSBUAUnit::FreeControls() {
    PAGED_CODE();
    if (m_pControlList == NULL) {
        return;
    }
    PVOID item;
    while (m_pControlList->PopFront(&item)) {
        static_cast<PTOPOLOGYNODE>(item)->Release();
    }
    ExFreePoolWithTag(m_pControlList, POOL_TAG_UNIT_BASE);
    m_pControlList = NULL;
}

// Both allocations come before any member changes, so a failure leaves the unit as it was. On a
// repeated call the descriptor is replaced, while the existing list and its controls stay.
NTSTATUS CUSBUAUnit::InitDescriptor(const VOID* Descriptor, PUNKNOWN UsbDevice) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // bLength is the device's word; the parser's walk has checked that it fits its buffer. A
    // descriptor too short to name its entity is not a unit.
    ULONG length = static_cast<const UCHAR*>(Descriptor)[0];
    if (length < sizeof(USB_AUDIO_ENTITY_DESCRIPTOR)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto copy = static_cast<PUCHAR>(AllocateZeroedPool(length, PagedPool, POOL_TAG_UNIT_BASE));
    if (copy == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PCOBJECTLIST list = m_pControlList;
    if (list == NULL) {
        list = static_cast<PCOBJECTLIST>(
            AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, POOL_TAG_UNIT_BASE));
        if (list == NULL) {
            ExFreePoolWithTag(copy, POOL_TAG_UNIT_BASE);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        list->Init();
    }
    // The copy must come before the old block is freed: Descriptor could then even point into the
    // unit's current copy.
    RtlCopyMemory(copy, Descriptor, length);
    if (m_pDescriptor != NULL) {
        ExFreePoolWithTag(m_pDescriptor, POOL_TAG_UNIT_BASE);
    }
    m_pDescriptor = copy;
    m_ulDescriptorLength = length;
    m_pControlList = list;
    m_pUsbDevice = UsbDevice;
    return STATUS_SUCCESS;
}

// Both arguments are ignored here. With two or more controls the base cannot tell which one the
// change concerns, so it fails rather than pick one.
NTSTATUS CUSBUAUnit::GetControlNodeId(ULONG Argument1, ULONG Argument2, PULONG NodeId) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Argument1);
    UNREFERENCED_PARAMETER(Argument2);
    PVOID item;
    if (NodeId == NULL || m_pControlList == NULL || m_pControlList->GetCount() != 1 ||
        !m_pControlList->GetAt(0, &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    *NodeId = static_cast<PTOPOLOGYNODE>(item)->GetId();
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAUnit::AddControl(PTOPOLOGYNODE Control) {
    PAGED_CODE();
    if (Control == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_pControlList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    // The list stores bare pointers, so the reference is taken for it before the push and handed
    // back if the push fails. FreeControls releases it later.
    Control->AddRef();
    if (m_pControlList->PushFront(Control) == NULL) {
        Control->Release();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Walks from the head, carrying in id the node that feeds the next control. Controls created as
// 10, 11, 12 are listed as 12, 11, 10; if all are chained, 11 gets source 12 and 10 gets source
// 11. An empty list or a single control is a success with nothing to link.
NTSTATUS CUSBUAUnit::ChainControls() {
    PAGED_CODE();
    if (m_pControlList == NULL || m_pControlList->IsEmpty()) {
        return STATUS_SUCCESS;
    }
    POBJECT_LIST_NODE cursor = m_pControlList->GetHeadNode();
    PVOID item;
    if (!CObjectList::GetNext(&cursor, &item)) {
        return STATUS_SUCCESS;
    }
    ULONG id = static_cast<PTOPOLOGYNODE>(item)->GetId();
    while (CObjectList::GetNext(&cursor, &item)) {
        auto control = static_cast<PTOPOLOGYNODE>(item);
        ULONG kind = control->GetKind();
        ULONG flags = GetNodeKindFlags(kind);
        if ((flags & NODE_KIND_FLAG_CHAINED) != 0) {
            // A control that refuses its source keeps the one it had and the chain goes on;
            // without memory for the source the chain would be left half wired.
            if (SetFirstSource(control, id) == STATUS_INSUFFICIENT_RESOURCES) {
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        }
        // Every render-side terminal control of a unit takes the same preceding node.
        if ((flags & NODE_KIND_FLAG_SHARES_PRECEDING_NODE) == 0) {
            id = control->GetId();
        }
    }
    return STATUS_SUCCESS;
}

// "First" means created first here, which is the tail: with three controls it is index 2.
// SetFirstControlSources uses the other end, index 0.
NTSTATUS CUSBUAUnit::GetFirstControlId(PULONG Id) {
    PAGED_CODE();
    PVOID item;
    if (Id == NULL || m_pControlList == NULL ||
        !m_pControlList->GetAt(m_pControlList->GetCount() - 1, &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    *Id = static_cast<PTOPOLOGYNODE>(item)->GetId();
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAUnit::SetFirstControlSources(ULONG Count, const ULONG* Ids) {
    PAGED_CODE();
    PVOID item;
    if (Ids == NULL || m_pControlList == NULL || !m_pControlList->GetAt(0, &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    auto control = static_cast<PTOPOLOGYNODE>(item);
    ULONG flags = GetNodeKindFlags(control->GetKind());
    NTSTATUS status = STATUS_SUCCESS;
    // The kind of the head control decides. For Ids {21, 22}, a control that takes all gets both,
    // and one that takes the first gets 21 in slot 0 and keeps its other sources. A kind with
    // neither flag is left alone, as is a first-id control when Count is 0.
    if ((flags & NODE_KIND_FLAG_TAKES_ALL_UPSTREAM_IDS) != 0) {
        // Selectors and mixers take every input by their own rules; a refusal is theirs.
        status = control->SetSources(Count, Ids);
    } else if (Count != 0 && (flags & NODE_KIND_FLAG_TAKES_FIRST_UPSTREAM_ID) != 0) {
        status = SetFirstSource(control, Ids[0]);
    }
    // Only a source list that could not be had is reported: the control would keep the
    // descriptor's ids in place of its sources' nodes.
    return status == STATUS_INSUFFICIENT_RESOURCES ? status : STATUS_SUCCESS;
}

NTSTATUS CUSBUAUnit::GetControlAt(ULONG Index, PTOPOLOGYNODE* Control) {
    PAGED_CODE();
    PVOID item;
    // GetAt is given a signed index, so values above MAXLONG are refused before the cast could
    // turn them negative.
    if (Control == NULL || m_pControlList == NULL || Index > MAXLONG ||
        !m_pControlList->GetAt(LONG(Index), &item)) {
        return STATUS_UNSUCCESSFUL;
    }
    *Control = static_cast<PTOPOLOGYNODE>(item);
    return STATUS_SUCCESS;
}

NTSTATUS CUSBUAUnit::GetControlCount(PULONG Count) {
    PAGED_CODE();
    if (Count == NULL || m_pControlList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *Count = ULONG(m_pControlList->GetCount());
    return STATUS_SUCCESS;
}

// The code sits in the PAGE segment and the copy in paged pool, so callers must be below
// DISPATCH_LEVEL. The same holds for ReadDescriptorWord and GetEntityId.
BOOLEAN CUSBUAUnit::ReadDescriptorByte(ULONG Offset, PUCHAR Value) const {
    if (m_pDescriptor == NULL || Offset >= m_ulDescriptorLength) {
        return FALSE;
    }
    *Value = m_pDescriptor[Offset];
    return TRUE;
}

BOOLEAN CUSBUAUnit::ReadDescriptorWord(ULONG Offset, PUSHORT Value) const {
    // Offset is compared first so that the subtraction cannot wrap. In a 9-byte descriptor offset
    // 7 is the last that works; at offset 8 only one byte remains and the read fails.
    if (m_pDescriptor == NULL || Offset >= m_ulDescriptorLength ||
        m_ulDescriptorLength - Offset < sizeof(USHORT)) {
        return FALSE;
    }
    *Value = USHORT(m_pDescriptor[Offset] | m_pDescriptor[Offset + 1] << 8);
    return TRUE;
}

UCHAR CUSBUAUnit::GetEntityId() const {
    // ReadDescriptorByte leaves id alone when it fails, so this start value is the answer given
    // before InitDescriptor.
    UCHAR id = 0;
    (void)ReadDescriptorByte(offsetof(USB_AUDIO_ENTITY_DESCRIPTOR, bEntityID), &id);
    return id;
}

NTSTATUS CUSBUAUnit::SubmitEntityRequest(UnitRequestType Type, UnitRequestDirection Direction,
                                         UCHAR Request, USHORT Value, UCHAR EntityId, PVOID Buffer,
                                         ULONG Length, PULONG Transferred) {
    PAGED_CODE();
    // Cleared before any check, so every failure path reports zero bytes.
    if (Transferred != NULL) {
        *Transferred = 0;
    }
    if (m_pUsbDevice == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (Length != 0 && Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The interface is queried for each request and released once the URB is done; every return
    // after a successful query with a pointer must go through that Release.
    PUSBDEVICE usbDevice = NULL;
    NTSTATUS status =
        m_pUsbDevice->QueryInterface(IID_IUSBDevice, reinterpret_cast<PVOID*>(&usbDevice));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (usbDevice == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    // The entity goes in the high byte and the interface in the low one: entity 0x0A on interface
    // 1 gives 0x0A01.
    USHORT index = USHORT(USHORT(EntityId) << 8 | usbDevice->GetControlInterfaceNumber());
    UsbBuildVendorRequest(&urb,
                          Type == UnitRequestType::Class ? URB_FUNCTION_CLASS_INTERFACE
                                                         : URB_FUNCTION_VENDOR_INTERFACE,
                          sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          Direction == UnitRequestDirection::In ? USBD_TRANSFER_DIRECTION_IN : 0, 0,
                          Request, Value, index, Length != 0 ? Buffer : NULL, NULL, Length, NULL);
    // The URB lives in this stack frame, so the request has to be finished when this call returns.
    // An asynchronous submit would need a URB from the pool.
    status = usbDevice->SubmitUrbSync(&urb);
    usbDevice->Release();
    if (NT_SUCCESS(status) && Transferred != NULL) {
        ULONG got = urb.UrbControlVendorClassRequest.TransferBufferLength;
        *Transferred = got < Length ? got : Length;
    }
    return status;
}

// Passes the request to SubmitUnitRequest with a scratch buffer and copies to Buffer only after a
// full answer. If 4 bytes are asked for and 3 arrive, the successful status becomes
// STATUS_DEVICE_PROTOCOL_ERROR.
NTSTATUS CUSBUAUnit::ReadUnitExact(UnitRequestType Type, UCHAR Request, USHORT Value, PVOID Buffer,
                                   ULONG Length) {
    PAGED_CODE();
    if (Length == 0 || Length > USB_CONTROL_TRANSFER_MAX_BYTES || Buffer == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The answer lands in a scratch buffer first, so that a short one changes nothing. Small
    // answers (every fixed-size value) use the stack.
    UCHAR local[UNIT_SMALL_ANSWER_BYTES];
    PVOID scratch = local;
    if (Length > sizeof(local)) {
        scratch = AllocateZeroedPool(Length, NonPagedPoolNx, POOL_TAG_UNIT_BASE);
        if (scratch == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    ULONG received = 0;
    NTSTATUS status = SubmitUnitRequest(Type, UnitRequestDirection::In, Request, Value, scratch,
                                        Length, &received);
    if (NT_SUCCESS(status) && received < Length) {
        status = STATUS_DEVICE_PROTOCOL_ERROR;
    }
    if (NT_SUCCESS(status)) {
        RtlCopyMemory(Buffer, scratch, Length);
    }
    // Only a pool block may be freed; for small answers scratch still points at the stack array.
    if (scratch != local) {
        ExFreePoolWithTag(scratch, POOL_TAG_UNIT_BASE);
    }
    return status;
}

// The order matters: PrepareControls and BuildUnitControls can rely on the descriptor copy and the
// device being set, and ChainControls needs the complete list. A failure after InitDescriptor
// undoes nothing here; the copy and the controls already added stay until the destructor runs.
NTSTATUS CUSBUAUnit::CreateUnit(const VOID* Descriptor, PUNKNOWN UsbDevice, PUNKNOWN Adapter,
                                UCHAR Subtype, UCHAR AlternateSubtype) {
    PAGED_CODE();
    if (Descriptor == NULL || UsbDevice == NULL || Adapter == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto entity = static_cast<const USB_AUDIO_ENTITY_DESCRIPTOR*>(Descriptor);
    if (entity->Head.bLength < sizeof(USB_AUDIO_ENTITY_DESCRIPTOR) ||
        entity->Head.bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        (entity->Head.bDescriptorSubtype != Subtype &&
         entity->Head.bDescriptorSubtype != AlternateSubtype)) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = InitDescriptor(Descriptor, UsbDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PrepareControls();
    status = BuildUnitControls(Adapter);
    if (NT_SUCCESS(status)) {
        status = ChainControls();
    }
    return status;
}

NTSTATUS CUSBUAUnit::ApplyDescriptorIdentity() {
    PAGED_CODE();
    auto entity =
        AudioDescriptorAs<USB_AUDIO_ENTITY_DESCRIPTOR>(m_pDescriptor, m_ulDescriptorLength);
    if (entity == NULL) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // The identity is set before the layout lookup, so it stays changed even when the subtype
    // turns out to be unsupported or the descriptor too short.
    SetIdentity(entity->bEntityID, entity->Head.bDescriptorSubtype);
    const UnitDescriptorLayout* layout =
        FindUnitDescriptorLayout(m_Version, entity->Head.bDescriptorSubtype);
    if (layout == NULL) {
        return STATUS_NOT_SUPPORTED;
    }
    // The reads at SourceOffset below rest on this check, so MinimumLength in a layout row has to
    // cover that byte.
    if (m_ulDescriptorLength < layout->MinimumLength) {
        return STATUS_INVALID_PARAMETER;
    }
    if (layout->Sources == UnitSourceLayout::None) {
        return SetSources(0, NULL);
    }
    if (layout->Sources == UnitSourceLayout::Single) {
        ULONG id = m_pDescriptor[layout->SourceOffset];
        return SetSources(1, &id);
    }
    // A count, then that many ids, all within bLength.
    ULONG count = m_pDescriptor[layout->SourceOffset];
    ULONG first = ULONG(layout->SourceOffset) + 1;
    if (m_ulDescriptorLength - first < count) {
        return STATUS_INVALID_PARAMETER;
    }
    if (count == 0) {
        return SetSources(0, NULL);
    }
    auto ids = static_cast<PULONG>(
        AllocateZeroedPool(count * sizeof(ULONG), PagedPool, POOL_TAG_UNIT_BASE));
    if (ids == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Ids are single bytes in the descriptor but ULONGs in SetSources, so they are widened one by
    // one.
    for (ULONG i = 0; i < count; ++i) {
        ids[i] = m_pDescriptor[first + i];
    }
    NTSTATUS status = SetSources(count, ids);
    ExFreePoolWithTag(ids, POOL_TAG_UNIT_BASE);
    return status;
}

// Consumes the caller's creation reference on success and failure alike, so Control may be gone on
// return unless someone else holds it. *NextId moves only after both lists took the control.
NTSTATUS CUSBUAUnit::AttachControl(PUNKNOWN Adapter, PTOPOLOGYNODE Control, NTSTATUS InitStatus,
                                   PULONG NextId) {
    PAGED_CODE();
    NTSTATUS status = InitStatus;
    if (NT_SUCCESS(status)) {
        status = AddNodeToAdapter(Adapter, Control);
    }
    if (NT_SUCCESS(status)) {
        status = AddControl(Control);
    }
    if (NT_SUCCESS(status)) {
        *NextId = *NextId + 1;
    }
    Control->Release();
    return status;
}

// The casts are unchecked, so Adapter must be the HAL's IAdapterCommon pointer itself, passed as
// PUNKNOWN. An IUnknown from another base of the object would give a wrong address.
NTSTATUS CUSBUAUnit::AddNodeToAdapter(PUNKNOWN Adapter, PTOPOLOGYNODE Node) {
    PAGED_CODE();
    // Every hardware-abstraction class is a CAudioHal and hands out its IAdapterCommon.
    return static_cast<PCAUDIOHAL>(static_cast<PADAPTERCOMMON>(Adapter))->AddNode(Node);
}

ULONG CUSBUAUnit::GetAdapterNodeCount(PUNKNOWN Adapter) {
    PAGED_CODE();
    return static_cast<PADAPTERCOMMON>(Adapter)->GetNodeCount();
}
#pragma code_seg()
