// identificationkey.cpp - the identification key setting.
#include "identificationkey.h"

#include "common.h"

namespace {

// Builds a registry path once and uses it to fetch a short binary key on demand.
// SetIdentificationKeyPath fills this buffer; ReadIdentificationKey opens the path, checks the
// value's type and size and copies it out. An empty first character means no path. The buffer has
// no lock, so the path must be set before reads begin.
WCHAR g_KeyPath[IDENTIFICATION_KEY_PATH_CHARS];

}  // namespace

#pragma code_seg("PAGE")
VOID SetIdentificationKeyPath(PCUNICODE_STRING DriverRegistryPath) {
    PAGED_CODE();
    g_KeyPath[0] = 0;
    if (DriverRegistryPath == NULL || DriverRegistryPath->Buffer == NULL) {
        return;
    }
    const ULONG chars = DriverRegistryPath->Length / sizeof(WCHAR);
    const ULONG subkeyChars = sizeof(IDENTIFICATION_KEY_SUBKEY) / sizeof(WCHAR);  // with its NUL
    // The subkey takes 11 characters plus its NUL, so a driver path of up to 244 characters fits.
    // Length excludes any NUL; the second copy supplies it.
    if (chars + subkeyChars <= IDENTIFICATION_KEY_PATH_CHARS) {
        RtlCopyMemory(g_KeyPath, DriverRegistryPath->Buffer, chars * sizeof(WCHAR));
        RtlCopyMemory(g_KeyPath + chars, IDENTIFICATION_KEY_SUBKEY, subkeyChars * sizeof(WCHAR));
    } else {
        DPF(DPF_LEVEL_ERROR, "SetIdentificationKeyPath: the driver's key path is too long\n");
        g_KeyPath[0] = 0;
    }
}

NTSTATUS ReadIdentificationKey(PUCHAR Key) {
    PAGED_CODE();
    // After any failure the caller finds zeros, not stale bytes.
    RtlZeroMemory(Key, AUTH_BLOCK_BYTES);
    if (g_KeyPath[0] == 0) {
        DPF(DPF_LEVEL_ERROR, "ReadIdentificationKey: no driver key\n");
        return STATUS_UNSUCCESSFUL;
    }
    UNICODE_STRING path;
    UNICODE_STRING name;
    RtlInitUnicodeString(&path, g_KeyPath);
    RtlInitUnicodeString(&name, IDENTIFICATION_KEY_VALUE_NAME);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    HANDLE key = NULL;
    NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
    if (!NT_SUCCESS(status)) {
        DPF(DPF_LEVEL_ERROR, "ReadIdentificationKey: no Parameters key, 0x%08x\n", ULONG(status));
        return STATUS_UNSUCCESSFUL;
    }
    // Room for one byte more than the key, so that a longer value shows as the wrong size.
    UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + AUTH_BLOCK_BYTES];
    ULONG returned = 0;
    status =
        ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof(buffer), &returned);
    ZwClose(key);
    auto* value = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
    // Data starts at offset 12 of a 16-byte structure, so 12 data bytes fit: a 9-byte value fails
    // the size test, while a 13-byte one fails the query with a warning status.
    if (!NT_SUCCESS(status) || value->Type != REG_BINARY || value->DataLength != AUTH_BLOCK_BYTES) {
        DPF(DPF_LEVEL_ERROR,
            "ReadIdentificationKey: \"IdentificationKey\" is absent or not %u binary bytes\n",
            AUTH_BLOCK_BYTES);
        RtlSecureZeroMemory(buffer, sizeof(buffer));
        return STATUS_UNSUCCESSFUL;
    }
    RtlCopyMemory(Key, value->Data, AUTH_BLOCK_BYTES);
    // A plain clear of a buffer about to go out of scope could be optimised away.
    RtlSecureZeroMemory(buffer, sizeof(buffer));
    return STATUS_SUCCESS;
}
#pragma code_seg()
