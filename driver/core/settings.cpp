// settings.cpp - the settings store.
#include "settings.h"

#include <ntstrsafe.h>
#include <portcls.h>

#include "memory.h"

namespace {

// Reads and writes registry values through port class key objects, opening the driver key, then
// "Settings", then an optional subkey on each call. SettingsIndexedValue builds a name for
// SettingsValue, which calls SettingsReadWrite, where the registry work is done. Once the value
// type is accepted, all paths leave through one cleanup label, so no key stays open between calls.
constexpr ULONG kReadSlackBytes = 16;  // room for the KEY_VALUE_PARTIAL_INFORMATION header
constexpr size_t kIndexedNameChars = 50;

}  // namespace

#pragma code_seg("PAGE")
NTSTATUS SettingsReadWrite(PDEVICE_OBJECT DeviceObject, ULONG Operation, PCWSTR SubKey,
                           PCWSTR ValueName, ULONG ValueType, PVOID Buffer, ULONG Length) {
    PAGED_CODE();
    // On a read this checks just the argument: the type of the stored value is not compared with
    // it.
    if (ValueType != REG_SZ && ValueType != REG_BINARY && ValueType != REG_DWORD) {
        return STATUS_UNSUCCESSFUL;
    }
    // These start as NULL so that the cleanup can tell which of them were obtained, whichever step
    // failed.
    PREGISTRYKEY driverKey = NULL;
    PREGISTRYKEY settingsKey = NULL;
    PREGISTRYKEY subKey = NULL;
    PKEY_VALUE_PARTIAL_INFORMATION info = NULL;
    UNICODE_STRING name;
    UNICODE_STRING value;
    // Declared here without a value because C++ does not let a goto jump forward over an
    // initialized variable in the same scope.
    PREGISTRYKEY target;

    NTSTATUS status = PcNewRegistryKey(&driverKey, NULL, DriverRegistryKey, KEY_ALL_ACCESS,
                                       DeviceObject, NULL, NULL, 0, NULL);
    if (!NT_SUCCESS(status)) {
        goto Done;
    }
    RtlInitUnicodeString(&name, u"Settings");
    status = driverKey->NewSubKey(&settingsKey, NULL, KEY_QUERY_VALUE, &name,
                                  REG_OPTION_NON_VOLATILE, NULL);
    if (!NT_SUCCESS(status)) {
        goto Done;
    }
    target = settingsKey;
    if (SubKey != NULL) {
        RtlInitUnicodeString(&name, SubKey);
        status = settingsKey->NewSubKey(&subKey, NULL, KEY_QUERY_VALUE, &name,
                                        REG_OPTION_NON_VOLATILE, NULL);
        if (!NT_SUCCESS(status)) {
            goto Done;
        }
        target = subKey;
    }
    RtlInitUnicodeString(&value, ValueName);

    if (Operation == SETTINGS_READ) {
        // Length comes from callers throughout the driver: the header slack must not wrap.
        if (Length > MAXULONG - kReadSlackBytes) {
            status = STATUS_INVALID_PARAMETER;
            goto Done;
        }
        // The query puts its header in front of the data, so it cannot write straight into the
        // caller's buffer. For a Length of 4 the block has 20 bytes.
        ULONG size = Length + kReadSlackBytes;
        info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
            AllocateZeroedPool(size, PagedPool, POOL_TAG_REGISTRY_READ));
        if (info == NULL) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            goto Done;
        }
        ULONG resultLength = 0;
        status =
            target->QueryValueKey(&value, KeyValuePartialInformation, info, size, &resultLength);
        if (NT_SUCCESS(status)) {
            // The slack exceeds the 12 bytes that precede Data, so a slightly oversized value
            // still passes the query. With a Length of 4, a stored value of 8 bytes fills the
            // 20-byte block exactly and must be refused here, or the copy would overrun Buffer.
            if (info->DataLength <= Length) {
                RtlCopyMemory(Buffer, info->Data, info->DataLength);
                status = STATUS_SUCCESS;
            } else {
                status = STATUS_UNSUCCESSFUL;
            }
        }
    } else if (Operation == SETTINGS_WRITE) {
        status = target->SetValueKey(&value, ValueType, Buffer, Length);
    }
    // Any other operation returns the status of opening the keys.

Done:
    // A failure before the allocation, or a write, arrives here with info still NULL. The keys are
    // then released in the reverse order of opening.
    if (info != NULL) {
        ExFreePoolWithTag(info, POOL_TAG_REGISTRY_READ);
    }
    SAFE_RELEASE(subKey);
    SAFE_RELEASE(settingsKey);
    SAFE_RELEASE(driverKey);
    return status;
}

NTSTATUS SettingsValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Buffer, ULONG Length,
                       PCWSTR ValueName) {
    PAGED_CODE();
    return SettingsReadWrite(DeviceObject, Operation, NULL, ValueName, REG_BINARY, Buffer, Length);
}

NTSTATUS SettingsIndexedValue(PDEVICE_OBJECT DeviceObject, ULONG Operation, PVOID Buffer,
                              ULONG Length, PCWSTR Name, LONG Index) {
    PAGED_CODE();
    // Cutting can drop digits of the index: with a Name of 48 characters, indexes 12 and 13 both
    // keep only the "1" and share one value.
    WCHAR valueName[kIndexedNameChars];
    // A longer result is cut to 49 characters; the cut name is used as it is.
    (void)RtlStringCchPrintfW(valueName, kIndexedNameChars, u"%s%d", Name, Index);
    return SettingsValue(DeviceObject, Operation, Buffer, Length, valueName);
}
#pragma code_seg()
