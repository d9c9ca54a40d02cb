// usbuaunitqv517k9.cpp - CQV517K9FeatureUnit (see usbuaunitqv517k9.h).
#include "usbuaunitqv517k9.h"

#include <memory.h>
#include <surroundcontrols.h>

#include "chipnodecreation.h"

namespace {

// The unit's source file as its log lines name it.
constexpr const char* QV517K9_SOURCE = "HALUSB/USBUAUnitQV517K9";

constexpr UCHAR UAC10_GET_MEM = 0x85;

// Vendor feature descriptor of the QV517K9: the length word at 16, the entry size at 18, entries
// from 19; only 2-byte entries are evaluated.
constexpr ULONG QV517K9_MIN_IMAGE_BYTES = VENDOR_FEATURE10_ENTRIES_OFFSET;  // 19

#define QV_LOG(format, ...) DPF(DPF_LEVEL_INFO, format, __VA_ARGS__)

}  // namespace

#pragma code_seg("PAGE")
CQV517K9FeatureUnit::~CQV517K9FeatureUnit() {
    PAGED_CODE();
    DropMemFeatureDesc();
}

VOID CQV517K9FeatureUnit::DropMemFeatureDesc() {
    PAGED_CODE();
    // The base reads vendor entries through its own fields; they point at this copy.
    m_pVendorFeature = NULL;
    m_ulVendorFeatureLength = 0;
    if (m_pMemFeatureDesc != NULL) {
        ExFreePoolWithTag(m_pMemFeatureDesc, POOL_TAG_UNIT_17K9);
        m_pMemFeatureDesc = NULL;
    }
    m_ulMemFeatureLength = 0;
}

NTSTATUS CQV517K9FeatureUnit::Init(const VOID* Descriptor, PUNKNOWN UsbDevice, PUNKNOWN Adapter) {
    PAGED_CODE();
    QV_LOG("@@ CQV517K9FeatureUnit::%s, %s, %d\n", "Init", QV517K9_SOURCE, __LINE__);
    auto head = static_cast<const USB_AUDIO_COMMON_DESCRIPTOR*>(Descriptor);
    if (Descriptor == NULL || UsbDevice == NULL || Adapter == NULL ||
        head->bLength < sizeof(USB_AUDIO_COMMON_DESCRIPTOR) ||
        head->bDescriptorType != USB_AUDIO_CS_INTERFACE ||
        head->bDescriptorSubtype != USB_AUDIO_AC_FEATURE_UNIT) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = InitDescriptor(Descriptor, UsbDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PrepareControls();
    status = InitFeatureUnit(Adapter);
    if (NT_SUCCESS(status)) {
        status = ChainControls();
    }
    return status;
}

// The vendor feature descriptor: the length word L, then L bytes of the image.
VOID CQV517K9FeatureUnit::PrepareControls() {
    PAGED_CODE();
    DropMemFeatureDesc();
    PUSBDEVICE usbDevice = NULL;
    PUNKNOWN device = GetUsbDeviceUnknown();
    if (device == NULL ||
        !NT_SUCCESS(device->QueryInterface(IID_IUSBDevice, reinterpret_cast<PVOID*>(&usbDevice))) ||
        usbDevice == NULL) {
        return;
    }
    QV_LOG("@@ pFeature->bUnitID %d, CQV517K9FeatureUnit::%s, %s, %d\n", INT(GetEntityId()), "Init",
           QV517K9_SOURCE, __LINE__);
    UCHAR lengthBytes[2] = {};
    ULONG got = 0;
    NTSTATUS status =
        SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, UAC10_GET_MEM,
                          QV517K9_MEMORY_LENGTH_ADDRESS, lengthBytes, sizeof(lengthBytes), &got);
    // A short answer leaves the length word unknown: it counts as a failed read.
    BOOLEAN ok = NT_SUCCESS(status) && got == sizeof(lengthBytes) ? TRUE : FALSE;
    QV_LOG("@@ ntStatus %x, CQV517K9FeatureUnit::%s, %s, %d\n", ok ? 1 : 0, "Init", QV517K9_SOURCE,
           __LINE__);
    if (!ok) {
        QV_LOG("@@ break, CQV517K9FeatureUnit::%s, %s, %d\n", "Init", QV517K9_SOURCE, __LINE__);
        usbDevice->Release();
        return;
    }
    const ULONG length = ReadLe16(lengthBytes);
    if (length > VENDOR_FEATURE_MAX_BYTES) {
        usbDevice->Release();
        return;
    }
    QV_LOG("@@ wDescriptorLength= %x, CQV517K9FeatureUnit::%s, %s, %d\n", length, "Init",
           QV517K9_SOURCE, __LINE__);
    auto copy = static_cast<PUCHAR>(
        length != 0 ? ExAllocatePoolWithTag(NonPagedPoolNx, length, POOL_TAG_UNIT_17K9) : NULL);
    if (copy == NULL && length != 0) {
        usbDevice->Release();
        return;
    }
    QV_LOG("@@ wDescriptorLength 0x%x, CQV517K9FeatureUnit::%s, %s, %d\n", length, "Init",
           QV517K9_SOURCE, __LINE__);
    // An image too short for its length word and entry size is no descriptor.
    if (length < QV517K9_MIN_IMAGE_BYTES) {
        QV_LOG("@@ break, CQV517K9FeatureUnit::%s, %s, %d\n", "Init", QV517K9_SOURCE, __LINE__);
        if (copy != NULL) {
            ExFreePoolWithTag(copy, POOL_TAG_UNIT_17K9);
        }
        usbDevice->Release();
        return;
    }
    got = 0;
    status = SubmitUnitRequest(UnitRequestType::Class, UnitRequestDirection::In, UAC10_GET_MEM,
                               QV517K9_MEMORY_IMAGE_ADDRESS, copy, length, &got);
    // Every byte must have arrived: the copy is not zeroed.
    ok = NT_SUCCESS(status) && got == length ? TRUE : FALSE;
    QV_LOG("@@ ntStatus %x, CQV517K9FeatureUnit::%s, %s, %d\n", ok ? 1 : 0, "Init", QV517K9_SOURCE,
           __LINE__);
    usbDevice->Release();
    if (!ok) {
        ExFreePoolWithTag(copy, POOL_TAG_UNIT_17K9);
        return;
    }
    m_pMemFeatureDesc = copy;
    m_ulMemFeatureLength = length;
    // The base's vendor requests see the same entries as CheckFeatureSupported.
    const ULONG own = ReadLe16(copy + VENDOR_FEATURE_LENGTH_OFFSET);
    m_pVendorFeature = copy;
    m_ulVendorFeatureLength = own < length ? own : length;
}
#pragma code_seg()

BOOLEAN CQV517K9FeatureUnit::HasVendorControl(ULONG Bit) const {
    if (m_pMemFeatureDesc == NULL) {
        QV_LOG("@@ m_pMemFeatureDesc NULL break %s, %s, %d\n", "CheckFeatureSupported",
               QV517K9_SOURCE, __LINE__);
        return FALSE;
    }
    // m_ulMemFeatureLength >= 19: the length word and the entry size are inside the copy.
    const ULONG own = ReadLe16(m_pMemFeatureDesc + VENDOR_FEATURE_LENGTH_OFFSET);
    if (own == 0) {
        QV_LOG("@@ wDescriptorLength = 0 break %s, %s, %d\n", "CheckFeatureSupported",
               QV517K9_SOURCE, __LINE__);
        return FALSE;
    }
    const ULONG entrySize = m_pMemFeatureDesc[VENDOR_FEATURE10_ENTRY_SIZE_OFFSET];
    const ULONG limit = own < m_ulMemFeatureLength ? own : m_ulMemFeatureLength;
    if (entrySize != VENDOR_FEATURE10_ENTRY_BYTES || limit < VENDOR_FEATURE10_ENTRIES_OFFSET ||
        Bit >= 16) {
        return FALSE;
    }
    const ULONG entries = (limit - VENDOR_FEATURE10_ENTRIES_OFFSET) / entrySize;
    for (ULONG i = 0; i < entries; ++i) {
        const ULONG bits = ReadLe16(m_pMemFeatureDesc + VENDOR_FEATURE10_ENTRIES_OFFSET +
                                    i * VENDOR_FEATURE10_ENTRY_BYTES);
        if ((bits >> Bit & 1) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN CQV517K9FeatureUnit::HasStandardControl(ULONG Bit) const {
    const UCHAR* d = GetDescriptor();
    const ULONG length = GetDescriptorLength();
    // bLength, then bControlSize at 5 and the entries from 6: a size of 0, or a descriptor too
    // short for the master entry, announces nothing.
    if (d == NULL || length < 6) {
        return FALSE;
    }
    const ULONG size = d[5];
    if (size == 0 || length < 7 + size) {
        return FALSE;
    }
    const ULONG width = size == 1 ? 8 : 16;
    if (Bit >= width) {
        return FALSE;
    }
    const ULONG entries = (length - 6) / size;
    for (ULONG i = 0; i < entries && 7 + (i + 1) * size <= length; ++i) {
        const ULONG bits = size == 1 ? d[6 + i] : ReadLe16(d + 6 + 2 * i);
        if ((bits >> Bit & 1) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN CQV517K9FeatureUnit::CheckFeatureSupported(ULONG ControlSelector) const {
    QV_LOG("ulCS %d, %s, %s, %d\n", INT(ControlSelector), "CheckFeatureSupported", QV517K9_SOURCE,
           __LINE__);
    if (ControlSelector == 0 || ControlSelector > 0xFF) {
        return FALSE;
    }
    if ((ControlSelector & UNIT_VENDOR_CONTROL_SELECTOR) != 0) {
        // Selector 0x80 names no bit: the wrapped index lies beyond every entry.
        return HasVendorControl((ControlSelector & 0x7F) - 1);
    }
    return HasStandardControl(ControlSelector - 1);
}

#pragma code_seg("PAGE")
NTSTATUS CQV517K9FeatureUnit::InitFeatureUnit(PUNKNOWN Adapter) {
    PAGED_CODE();
    auto feature = AudioDescriptorAs<USB_AUDIO10_FEATURE_UNIT_DESCRIPTOR>(GetDescriptor(),
                                                                          GetDescriptorLength());
    if (feature == NULL || Adapter == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    SetIdentity(feature->bUnitID, USB_AUDIO_AC_FEATURE_UNIT);
    QV_LOG("@@ UnitId %u, SrcId %u, CQV517K9FeatureUnit::%s, %s, %d\n", UINT(feature->bUnitID),
           UINT(feature->bSourceID), "InitFeatureUnit", QV517K9_SOURCE, __LINE__);
    ULONG source = feature->bSourceID;
    NTSTATUS status = SetSources(1, &source);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = static_cast<PADAPTERCOMMON>(Adapter)->GetNodeCount();
    if (!CheckFeatureSupported(FU_MUTE_CONTROL)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PDEVICE_OBJECT deviceObject = static_cast<PADAPTERCOMMON>(Adapter)->GetDeviceObject();
    PUNKNOWN self = static_cast<PTOPOLOGYNODE>(this);

    // The leading surround node; its selector is not tested. A failure leaves it out.
    CHIP_NODE_RESULT leading = CreateChipNode<C16K9SurroundControl>(
        Adapter, this, POOL_TAG_UNIT_17K9, &next, [&](C16K9SurroundControl* node) {
            return node->Init(self, FU_VENDOR_EFFECT_SWITCH, deviceObject);
        });
    status = leading.Status;
    const BOOLEAN surroundAdded = NT_SUCCESS(leading.Status);

    for (ULONG cs : g_ChipFeatureStandardControls) {
        if (!CheckFeatureSupported(cs)) {
            continue;
        }
        const CHIP_NODE_RESULT result =
            CreateChipFeatureNode(Adapter, this, POOL_TAG_UNIT_17K9, cs, deviceObject, &next);
        if (!result.Allocated) {
            // Without its mute the unit ends here, unless a surround node stands before it;
            // a later node that cannot be had is left out.
            if (cs == FU_MUTE_CONTROL && !surroundAdded) {
                return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
            }
            continue;
        }
        status = result.Status;
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }

    if (CheckFeatureSupported(FU_VENDOR_EFFECT_SWITCH)) {
        CHIP_NODE_RESULT trailing = CreateChipNode<C4N82SurroundControl>(
            Adapter, this, POOL_TAG_UNIT_17K9, &next, [&](C4N82SurroundControl* node) {
                return node->Init(self, FU_VENDOR_EFFECT_SWITCH, deviceObject);
            });
        if (trailing.Allocated) {
            status = trailing.Status;
        }
    }
    return status;
}
#pragma code_seg()
