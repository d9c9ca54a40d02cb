// haluac10.cpp - CHalUAC10: creation, Init, ProbHW and the capability record, the unit list,
// the stream information and the chip identification.
#include "haluac10.h"

#include "chipidentify.h"
#include "halclass.h"
#include "memory.h"
#include "usbdescriptorwalk.h"

namespace {

// Recognises a USB Audio Class 1.0 device by its product string and turns that into a capability
// record and, for some families, a chip code. ProbHW holds one device reference and runs three
// steps in order: capabilities, the AudioControl interface, then the streaming interfaces; the
// first failure ends the probe. Init must run first, because it allocates the unit list that
// AddUnit fills and FindUnit searches. GetEndpointCaps and GetStreamInfo later answer from the
// record the probe left in m_Caps. The destructor ends the interrupt thread before it frees
// anything.
constexpr UCHAR kProductStringIndex = 0x50;
constexpr UCHAR kProductStringIndexAlternate = 0x32;
constexpr USHORT kLanguageEnglishUs = 0x0409;
constexpr ULONG kProductBufferBytes = HAL_PRODUCT_BUFFER_BYTES;
constexpr ULONG kProbeUrbBytes = HAL_PROBE_URB_BYTES;
// 104 bytes give 52 characters; text arrays are declared one longer for the terminator.
constexpr ULONG kProductTextChars = HAL_PRODUCT_TEXT_CHARS;
constexpr ULONG kSpdifEndpointKind = 3;
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) <= kProbeUrbBytes,
              "the probe URB holds a descriptor request");
static_assert(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= kProbeUrbBytes,
              "the probe URB holds a vendor request");

// Capability words of the product families the HAL recognises by name.
constexpr ULONG kCaps7H94FeatureBits = 0x3E10A0;
constexpr UCHAR k7H94ModelByte = 31;
constexpr ULONG kCapsQVJ762FeatureBits = 0x3E087;
constexpr ULONG kCaps4K07FeatureBits = 0x23EF28F;
constexpr ULONG kCapsAsioFlag = ENDPOINT_CAPS_FLAG_ASIO;

// One byte with a vendor request to the "other" recipient; no byte back is a failed read.
NTSTATUS ReadVendorByte(PUSBDEVICE Device, PURB Urb, UCHAR Request, USHORT Value, PUCHAR Byte) {
    RtlZeroMemory(Urb, kProbeUrbBytes);
    *Byte = 0;
    UCHAR data = 0;
    // Short transfers are accepted here, so a device that answers with no data still completes
    // successfully; the length check after the submit catches that case.
    UsbBuildVendorRequest(Urb, URB_FUNCTION_VENDOR_OTHER,
                          USHORT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, Request, Value, 0,
                          &data, NULL, 1, NULL);
    NTSTATUS status = Device->SubmitUrbSync(Urb);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (Urb->UrbControlVendorClassRequest.TransferBufferLength < 1) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    *Byte = data;
    return STATUS_SUCCESS;
}

}  // namespace

// The length test comes before the character is read, so a text shorter than the prefix fails:
// three characters against "7H94" stop at i = 3. An empty prefix matches any text.
BOOLEAN HalTextStartsWith(PCWSTR Text, ULONG Chars, const char16_t* Prefix) {
    ULONG i = 0;
    for (; Prefix[i] != 0; ++i) {
        if (i >= Chars || Text[i] != Prefix[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

#pragma code_seg("PAGE")
// Urb and Buffer are cleared on entry, so one pair can serve several reads in a row. On failure
// Chars is 0 and Text is empty.
NTSTATUS HalReadStringDescriptor(PUSBDEVICE Device, PURB Urb, PUCHAR Buffer, UCHAR Index,
                                 PWSTR Text, PULONG Chars) {
    PAGED_CODE();
    RtlZeroMemory(Urb, kProbeUrbBytes);
    RtlZeroMemory(Buffer, kProductBufferBytes);
    *Chars = 0;
    Text[0] = 0;
    UsbBuildGetDescriptorRequest(Urb, USHORT(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)),
                                 USB_STRING_DESCRIPTOR_TYPE, Index, kLanguageEnglishUs, Buffer,
                                 NULL, kProductBufferBytes, NULL);
    NTSTATUS status = Device->SubmitUrbSync(Urb);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG received = Urb->UrbControlDescriptorRequest.TransferBufferLength;
    // Keeps the length handed to StringDescriptorText within the buffer, whatever the completed
    // request reports.
    if (received > kProductBufferBytes) {
        received = kProductBufferBytes;
    }
    // The two header bytes must have arrived before bLength and the type can be relied on; a
    // bLength below 2 could not even cover that header.
    if (received < 2 || Buffer[1] != USB_STRING_DESCRIPTOR_TYPE || Buffer[0] < 2) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    *Chars = StringDescriptorText(Buffer, received, Text, kProductTextChars + 1);
    return STATUS_SUCCESS;
}

// On success the caller owns one reference. When allocation fails, *Unknown is already NULL.
NTSTATUS NewHalUAC10(PUNKNOWN* Unknown, PUNKNOWN Outer, USHORT idVendor, USHORT idProduct,
                     UCHAR ControlInterface) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(ControlInterface);
    if (Unknown == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    *Unknown = NULL;
    auto* hal = new (NonPagedPoolNx, POOL_TAG_HAL_UAC10) CHalUAC10(Outer, idVendor, idProduct);
    if (hal == NULL) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *Unknown = reinterpret_cast<PUNKNOWN>(static_cast<INonDelegatingUnknown*>(hal));
    (*Unknown)->AddRef();
    return STATUS_SUCCESS;
}

// Both events are notification events and start unsignalled: once set they stay set until reset,
// so a wait that begins late still sees them.
CHalUAC10::CHalUAC10(PUNKNOWN UnknownOuter, USHORT idVendor, USHORT idProduct)
    : CAudioHal(UnknownOuter),
      m_ControlInterfaceNumber(0),
      m_pInterruptPipeInfo(NULL),
      m_InterruptPipeIndex(HAL_NO_INTERRUPT_PIPE),
      m_pInterruptThread(NULL),
      m_idVendor(idVendor),
      m_idProduct(idProduct),
      m_pUnitList(NULL),
      m_ChipCode(0),
      m_HalPoolTag(POOL_TAG_HAL_UAC10) {
    PAGED_CODE();
    KeInitializeEvent(&m_StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_ThreadExitEvent, NotificationEvent, FALSE);
}

CHalUAC10::~CHalUAC10() {
    PAGED_CODE();
    // The thread must be gone before anything it uses is freed, whatever the node stop says.
    EndInterruptThread();
    FreePoolIfSet(m_pInterruptPipeInfo, POOL_TAG_HAL_URB);
    m_pInterruptPipeInfo = NULL;
    if (m_pUnitList != NULL) {
        ReleaseUnits();
        // The tag must equal the one Init allocated with, so m_HalPoolTag may not change once the
        // list exists.
        ExFreePoolWithTag(m_pUnitList, m_HalPoolTag);
        m_pUnitList = NULL;
    }
}

NTSTATUS CHalUAC10::NonDelegatingQueryInterface(REFIID Id, PVOID* Interface) {
    PAGED_CODE();
    // Only IUSBHal is answered here; other interfaces go to the base. AddRef is the delegating
    // one, so the reference is counted on the outer object.
    if (IsEqualGUID(Id, IID_IUSBHal)) {
        *Interface = static_cast<IUSBHal*>(static_cast<IUSBHalUAC10*>(this));
        AddRef();
        return STATUS_SUCCESS;
    }
    return CAudioHal::NonDelegatingQueryInterface(Id, Interface);
}

// The device is reached through the delegating QueryInterface, that is, through the aggregating
// object. The caller must release the reference it receives.
NTSTATUS CHalUAC10::QueryUsbDevice(PUSBDEVICE* Device) {
    PAGED_CODE();
    *Device = NULL;
    return QueryInterface(IID_IUSBDevice, reinterpret_cast<PVOID*>(Device));
}

NTSTATUS CHalUAC10::Init(PRESOURCELIST ResourceList, PDEVICE_OBJECT DeviceObject,
                         PDEVICE_OBJECT LowerDeviceObject, PDEVICE_OBJECT PhysicalDeviceObject) {
    PAGED_CODE();
    // A repeated Init keeps the existing list and its units. The pool block gets no constructor
    // call, so the list's own Init has to prepare it before use.
    if (m_pUnitList == NULL) {
        m_pUnitList = static_cast<PCOBJECTLIST>(
            AllocateZeroedPool(sizeof(CObjectList), NonPagedPoolNx, m_HalPoolTag));
        if (m_pUnitList == NULL) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        m_pUnitList->Init();
    }
    return CAudioHal::Init(ResourceList, DeviceObject, LowerDeviceObject, PhysicalDeviceObject);
}

NTSTATUS CHalUAC10::ProbHW() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    IF_FAILED_JUMP(status, Done, "CHalUAC10::ProbHW IUSBDevice");
    status = ReadCapabilities(device);
    IF_FAILED_JUMP(status, Done, "CHalUAC10::ProbHW capabilities");
    status = ParseControlInterface();
    IF_FAILED_JUMP(status, Done, "CHalUAC10::ProbHW AudioControl interface");
    status = ParseStreamingInterfaces();
    IF_FAILED_JUMP(status, Done, "CHalUAC10::ProbHW AudioStreaming interfaces");
Done:
    // Reached on success and failure alike; device is still NULL only when the query itself
    // failed.
    if (device != NULL) {
        device->Release();
    }
    return status;
}

// Picks the capability words by product-name prefix. A name that matches no branch is no error:
// the words stay zero and the probe goes on.
NTSTATUS CHalUAC10::ReadCapabilities(PUSBDEVICE Device) {
    PAGED_CODE();
    auto* buffer = static_cast<PUCHAR>(
        AllocateZeroedPool(kProductBufferBytes, NonPagedPoolNx, POOL_TAG_HAL_PROBE_BUFFER));
    auto* urb = static_cast<PURB>(
        AllocateZeroedPool(kProbeUrbBytes, NonPagedPoolNx, POOL_TAG_HAL_PROBE_BUFFER));
    WCHAR text[kProductTextChars + 1];
    ULONG chars = 0;
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (buffer == NULL || urb == NULL) {
        goto Done;
    }
    // The alternate index is tried only when the first read fails, and its status then replaces
    // the first one.
    status = HalReadStringDescriptor(Device, urb, buffer, kProductStringIndex, text, &chars);
    if (!NT_SUCCESS(status)) {
        status = HalReadStringDescriptor(Device, urb, buffer, kProductStringIndexAlternate, text,
                                         &chars);
    }
    // Cleared before any branch, so a failed or repeated probe never keeps words from an earlier
    // one.
    m_Caps.FeatureBits = 0;
    m_Caps.FeatureBits2 = 0;
    m_Caps.Flags = 0;
    if (!NT_SUCCESS(status)) {
        // No device-table row sets capability words for a device without product strings.
        DPF(DPF_LEVEL_ERROR, "CHalUAC10::ProbHW no product string, 0x%08x\n", ULONG(status));
        goto Done;
    }
    if (HalTextStartsWith(text, chars, u"7H94")) {
        UCHAR model = 0;
        status = ReadVendorByte(Device, urb, 2, 0x0051, &model);
        // Another model byte leaves the words at zero but still succeeds; only a failed read fails
        // the probe.
        if (NT_SUCCESS(status) && model == k7H94ModelByte) {
            m_Caps.FeatureBits = kCaps7H94FeatureBits;
        }
    } else if (HalTextStartsWith(text, chars, u"QVJ768")) {
        // Only the chip code is recorded for this family; the capability words stay zero.
        status = IdentifyChip();
    } else if (HalTextStartsWith(text, chars, u"QVJ762")) {
        UCHAR r1 = 0;
        UCHAR r2 = 0;
        status = ReadVendorByte(Device, urb, 0, 0x1A, &r1);
        if (NT_SUCCESS(status)) {
            status = ReadVendorByte(Device, urb, 0, 0x20, &r2);
        }
        if (NT_SUCCESS(status)) {
            // The mask keeps bits 1 to 3 of r1, so bit 0 is ignored: 0x09 gives 0x08 and takes
            // this branch, 0x0F gives 0x0E and takes the next, which adds the ASIO flag. Bit 1 of
            // r2 must be clear in both.
            if ((r1 & 0x0E) == 0x08 && (r2 & 0x02) == 0) {
                m_Caps.FeatureBits = kCapsQVJ762FeatureBits;
            } else if ((r1 & 0x0E) == 0x0E && (r2 & 0x02) == 0) {
                m_Caps.Flags = kCapsAsioFlag;
                m_Caps.FeatureBits = kCapsQVJ762FeatureBits;
            } else {
                // Unlike an unexpected 7H94 model, an unexpected register pair here fails the
                // whole probe.
                status = STATUS_UNSUCCESSFUL;
            }
        }
    } else if (HalTextStartsWith(text, chars, u"4K07")) {
        status = IdentifyChip();
        // A different chip code is accepted with zero capability words.
        if (NT_SUCCESS(status) && m_ChipCode == CHIP_CODE_4K07) {
            m_Caps.FeatureBits = kCaps4K07FeatureBits;
            m_Caps.Flags = 0;
        }
    } else if (HalTextStartsWith(text, chars, u"QVJ729")) {
        m_Caps.Flags = kCapsAsioFlag;
    }
Done:
    // Both allocations are checked together, so either pointer may be NULL here.
    FreePoolIfSet(buffer, POOL_TAG_HAL_PROBE_BUFFER);
    FreePoolIfSet(urb, POOL_TAG_HAL_PROBE_BUFFER);
    return status;
}

// m_ChipCode changes only on success, so a failed identification leaves the previous value.
NTSTATUS CHalUAC10::IdentifyChip() {
    PAGED_CODE();
    PUSBDEVICE device = NULL;
    NTSTATUS status = QueryUsbDevice(&device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR code = 0;
    status = RunChipIdentification(device, POOL_TAG_HAL_UAC10, FALSE, &code);
    device->Release();
    if (NT_SUCCESS(status)) {
        m_ChipCode = code;
    }
    return status;
}

// The returned unit is borrowed: no reference is added, and it stays valid only while the list
// holds it.
NTSTATUS CHalUAC10::FindUnit(ULONG UnitId, PCUSBUAUNIT* Unit) {
    PAGED_CODE();
    *Unit = NULL;
    if (m_pUnitList == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    POBJECT_LIST_NODE cursor = m_pUnitList->GetHeadNode();
    PVOID item;
    while (CObjectList::GetNext(&cursor, &item)) {
        auto* unit = static_cast<PCUSBUAUNIT>(item);
        if (unit->GetId() == UnitId) {
            *Unit = unit;  // the last match wins
        }
    }
    return *Unit != NULL ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CHalUAC10::AddUnit(PCUSBUAUNIT Unit) {
    PAGED_CODE();
    if (m_pUnitList == NULL || Unit == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // The list's reference is taken before the insert and given back if the insert fails, so the
    // caller's own reference is untouched either way.
    static_cast<PTOPOLOGYNODE>(Unit)->AddRef();
    if (m_pUnitList->PushBack(Unit) == NULL) {
        static_cast<PTOPOLOGYNODE>(Unit)->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Drops the list's reference on each unit and leaves an empty list that can be filled again; the
// destructor frees the list itself.
VOID CHalUAC10::ReleaseUnits() {
    PAGED_CODE();
    PVOID item;
    while (m_pUnitList != NULL && m_pUnitList->PopFront(&item)) {
        // The list stores untyped CUSBUAUnit pointers, so the item must be cast back to that type
        // first; casting straight to the node interface could yield a wrong address.
        static_cast<PTOPOLOGYNODE>(static_cast<PCUSBUAUNIT>(item))->Release();
    }
}

// Walks up to StreamIndex and keeps the values of the last stream reached. With two streams, index
// 5 gives the answer for stream 1; with none, direction and kind are both 0.
NTSTATUS CHalUAC10::GetStreamInfo(ULONG StreamIndex, EndpointCapabilities* Caps) {
    PAGED_CODE();
    ULONG direction = 0;
    ULONG kind = 0;
    ULONG count = GetStreamCount();
    for (ULONG i = 0; i < count && i <= StreamIndex; ++i) {
        PSTREAMENGINE stream = NULL;
        if (!NT_SUCCESS(GetStream(i, &stream)) || stream == NULL) {
            break;
        }
        direction = stream->GetDirection();
        kind = stream->GetEndpointKind();
    }
    NTSTATUS status = Common()->GetEndpointCaps(direction, kind, Caps);
    // Folds other success codes into STATUS_SUCCESS.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

NTSTATUS CHalUAC10::GetEndpointCaps(ULONG Direction, ULONG EndpointKind,
                                    EndpointCapabilities* Caps) {
    PAGED_CODE();
    UNREFERENCED_PARAMETER(Direction);
    if (Caps == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(Caps, sizeof(*Caps));
    // An endpoint of kind 3 gets an all-zero record, still with success; other kinds share the
    // device-wide words. Direction plays no part.
    if (EndpointKind != kSpdifEndpointKind) {
        Caps->FeatureBits = m_Caps.FeatureBits;
        Caps->FeatureBits2 = m_Caps.FeatureBits2;
        Caps->Flags = m_Caps.Flags;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CHalUAC10::GetCallbackObject(PCALLBACK_OBJECT* CallbackObject) {
    PAGED_CODE();
    if (CallbackObject == NULL) {
        return STATUS_UNSUCCESSFUL;
    }
    *CallbackObject = CAudioHal::GetCallbackObject();
    return STATUS_SUCCESS;
}
#pragma code_seg()
