// usbdevice_names.cpp - CUSBDevice's names in the registry (from the string descriptors) and its
// component identity.
#include <portcls.h>
#include <ksmedia.h>
#include <ntstrsafe.h>

#include "memory.h"
#include "usbdescriptorwalk.h"
#include "usbdevice.h"
#include "usbdevicetable.h"

#pragma code_seg("PAGE")
namespace {

// Reads the device's product and manufacturer strings over USB and stores them in the registry as
// its friendly name and manufacturer. UpdateDeviceNames picks which strings apply, WriteStringName
// fetches each descriptor and converts it to text, and WriteDeviceRegistryString finds the
// device's Enum keys from its hardware IDs and instance name and sets the value there. Failures
// along that path leave the value unwritten and are not reported by UpdateDeviceNames.
// GetComponentId is independent of this and builds its identity from the vendor and product IDs
// alone.
constexpr ULONG kRegistryPathChars = 512;

// NULL for any other property makes WriteDeviceRegistryString refuse the request before it
// allocates or opens anything.
PCWSTR RegistryValueName(ULONG Property) {
    switch (Property) {
        case DevicePropertyDeviceDescription:
            return u"DeviceDesc";
        case DevicePropertyManufacturer:
            return u"Mfg";
        case DevicePropertyFriendlyName:
            return u"FriendlyName";
        default:
            return NULL;
    }
}

// Opens Enum\HardwareId\Instance below one of the two enumeration roots.
NTSTATUS OpenInstanceKey(PCWSTR Root, PCWSTR HardwareId, PCWSTR Instance, PWSTR Path, PHANDLE Key) {
    PAGED_CODE();
    *Key = NULL;
    // Path is the caller's scratch buffer, rewritten on each attempt. An ID of USB\VID_1234 and an
    // instance of 5&1 give Root\USB\VID_1234\5&1.
    NTSTATUS status =
        RtlStringCchPrintfW(Path, kRegistryPathChars, u"%ws\\%ws\\%ws", Root, HardwareId, Instance);
    if (!NT_SUCCESS(status)) {
        return status;  // a name that does not fit is not a key of this device
    }
    UNICODE_STRING name;
    // The UNICODE_STRING points into Path rather than copying it, so Path must stay unchanged
    // until ZwOpenKey returns.
    RtlInitUnicodeString(&name, Path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    return ZwOpenKey(Key, KEY_ALL_ACCESS, &attributes);
}

}  // namespace

// SizeBytes counts bytes, not characters, and includes the closing NUL, as REG_SZ data should.
NTSTATUS CUSBDevice::WriteDeviceRegistryString(ULONG Property, ULONG SizeBytes, PCWSTR String) {
    PAGED_CODE();
    PCWSTR valueName = RegistryValueName(Property);
    if (valueName == NULL || String == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    // All four pointers start as NULL so that a jump to Done from any point can run the same
    // cleanup.
    PWSTR ids = NULL;
    PWSTR instance = NULL;
    PWSTR path = NULL;
    PKEY_BASIC_INFORMATION info = NULL;
    HANDLE key = NULL;
    ULONG idBytes = 0;
    ULONG infoBytes = 0;

    // The hardware IDs, a multi-string; two spare NULs keep a malformed one terminated.
    NTSTATUS status =
        IoGetDeviceProperty(m_pPhysicalDeviceObject, DevicePropertyHardwareID, 0, NULL, &idBytes);
    // A query with no buffer is expected to fail with the needed size. Plain success means there
    // is no ID to work with, so it is turned into an error.
    if (status != STATUS_BUFFER_TOO_SMALL || idBytes == 0) {
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    ids = static_cast<PWSTR>(
        AllocateZeroedPool(idBytes + 2 * sizeof(WCHAR), PagedPool, POOL_TAG_USB_HARDWARE_IDS));
    if (ids == NULL) {
        return STATUS_NO_MEMORY;
    }
    status = IoGetDeviceProperty(m_pPhysicalDeviceObject, DevicePropertyHardwareID, idBytes, ids,
                                 &idBytes);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::WriteDeviceRegistryString hardware IDs");
    // Only the first ID is scanned, since the loop stops at its NUL; a comma there ends the ID
    // early.
    for (PWSTR c = ids; *c != 0; ++c) {
        if (*c == u',') {
            *c = 0;
            break;
        }
    }

    // The instance name: the name of the device's key in the current hardware profile.
    status = IoOpenDeviceRegistryKey(m_pPhysicalDeviceObject,
                                     PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
                                     KEY_ALL_ACCESS, &key);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::WriteDeviceRegistryString device key");
    status = ZwQueryKey(key, KeyBasicInformation, NULL, 0, &infoBytes);
    if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
        info = static_cast<PKEY_BASIC_INFORMATION>(
            AllocateZeroedPool(infoBytes, PagedPool, POOL_TAG_USB_KEY_INFO));
        status = info != NULL ? ZwQueryKey(key, KeyBasicInformation, info, infoBytes, &infoBytes)
                              : STATUS_NO_MEMORY;
    } else if (NT_SUCCESS(status)) {
        status = STATUS_UNSUCCESSFUL;  // no name came back
    }
    // Closed before the status check so that the handle is released on failure too; the variable
    // is reused for the Enum keys below.
    ZwClose(key);
    IF_FAILED_JUMP(status, Done, "CUSBDevice::WriteDeviceRegistryString ZwQueryKey");
    {
        // NameLength is in bytes and the name has no NUL. The count is capped by what the query
        // returned: 36 bytes with Name at offset 16 leave room for 10 characters. The extra zeroed
        // character allocated below terminates the copy.
        ULONG chars = info->NameLength / sizeof(WCHAR);
        ULONG room = (infoBytes - ULONG(offsetof(KEY_BASIC_INFORMATION, Name))) / sizeof(WCHAR);
        if (chars > room) {
            chars = room;
        }
        instance = static_cast<PWSTR>(
            AllocateZeroedPool((chars + 1) * sizeof(WCHAR), PagedPool, POOL_TAG_USB_INSTANCE_NAME));
        if (instance == NULL) {
            status = STATUS_NO_MEMORY;
            goto Done;
        }
        RtlCopyMemory(instance, info->Name, chars * sizeof(WCHAR));
    }
    path = static_cast<PWSTR>(AllocateZeroedPool(kRegistryPathChars * sizeof(WCHAR), PagedPool,
                                                 POOL_TAG_USB_REGISTRY_PATH));
    if (path == NULL) {
        status = STATUS_NO_MEMORY;
        goto Done;
    }

    // Every hardware ID in turn; the last attempt's status is the result.
    {
        // The enclosing braces matter: C++ does not allow the jumps to Done to pass over these
        // initialisations in the same scope.
        PWSTR id = ids;
        PWSTR end = ids + idBytes / sizeof(WCHAR);
        while (id < end && *id != 0) {
            key = NULL;
            status = OpenInstanceKey(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum", id,
                                     instance, path, &key);
            // The second root is tried only when the key cannot be opened under the first.
            if (!NT_SUCCESS(status)) {
                status = OpenInstanceKey(u"\\Registry\\Machine\\Enum", id, instance, path, &key);
            }
            if (NT_SUCCESS(status)) {
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, valueName);
                status = ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<PWSTR>(String), SizeBytes);
                ZwClose(key);
            }
            // Stepping over the NUL lands on the next ID, or on the empty string that ends the
            // list.
            while (id < end && *id != 0) {
                ++id;
            }
            ++id;  // past this ID's NUL
        }
    }

Done:
    FreePoolIfSet(ids, POOL_TAG_USB_HARDWARE_IDS);
    FreePoolIfSet(instance, POOL_TAG_USB_INSTANCE_NAME);
    FreePoolIfSet(path, POOL_TAG_USB_REGISTRY_PATH);
    FreePoolIfSet(info, POOL_TAG_USB_KEY_INFO);
    return status;
}

// Index is the string's number in the device's descriptors. BufferTag must serve both the
// allocation and the free, which have to match.
VOID CUSBDevice::WriteStringName(UCHAR Index, ULONG Property, ULONG BufferTag) {
    PAGED_CODE();
    PUCHAR buffer =
        static_cast<PUCHAR>(AllocateZeroedPool(USB_STRING_BUFFER_BYTES, NonPagedPoolNx, BufferTag));
    if (buffer == NULL) {
        return;
    }
    ULONG received = 0;
    NTSTATUS status = GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, Index, USB_LANGUAGE_ENGLISH_US,
                                    buffer, USB_STRING_REQUEST_BYTES, &received);
    if (NT_SUCCESS(status)) {
        WCHAR text[USB_DEVICE_NAME_CHARS];
        ULONG chars = StringDescriptorText(buffer, received, text, USB_DEVICE_NAME_CHARS);
        // The length test comes first so that the type byte is known to have been received. The
        // size adds one character for the NUL: 5 characters make 12 bytes.
        if (received >= 2 && buffer[1] == USB_STRING_DESCRIPTOR_TYPE) {
            (void)WriteDeviceRegistryString(Property, (chars + 1) * sizeof(WCHAR), text);
        }
    }
    ExFreePoolWithTag(buffer, BufferTag);
}

NTSTATUS CUSBDevice::UpdateDeviceNames() {
    PAGED_CODE();
    // In USB descriptors an index of 0 means the device has no such string.
    if (m_ucProductIndex != 0) {
        WriteStringName(m_ucProductIndex, DevicePropertyFriendlyName, POOL_TAG_USB_PRODUCT_STRING);
    }
    BOOLEAN manufacturer = FALSE;
    if (m_usVendorId == USB_VENDOR_ID_MAKER) {
        // For this vendor ID the manufacturer name is written only if the product has a table row
        // that asks for it; a product without a row gets none. Other vendors need only a nonzero
        // index.
        const USB_DEVICE_TABLE_ROW* row = FindUsbDeviceRow(m_usVendorId, m_usProductId);
        manufacturer = row != NULL && row->WriteManufacturerName && m_ucManufacturerIndex != 0;
    } else {
        manufacturer = m_ucManufacturerIndex != 0;
    }
    if (manufacturer) {
        WriteStringName(m_ucManufacturerIndex, DevicePropertyManufacturer, POOL_TAG_USB_STRING);
    }
    return STATUS_SUCCESS;
}
#pragma code_seg()

NTSTATUS CUSBDevice::GetComponentId(PVOID ComponentId) {
    if (ComponentId == NULL) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* id = static_cast<PKSCOMPONENTID>(ComponentId);
    // Clearing the whole structure first leaves the members not set below, such as the version and
    // revision, at zero.
    RtlZeroMemory(id, sizeof(*id));
    INIT_USBAUDIO_MID(&id->Manufacturer, m_usVendorId);
    INIT_USBAUDIO_PID(&id->Product, m_usProductId);
    id->Component = KSCOMPONENTID_USBAUDIO;
    return STATUS_SUCCESS;
}
