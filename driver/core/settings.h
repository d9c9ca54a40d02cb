// settings.h - values kept across restarts under the "Settings" subkey of the device's driver key.
//
// Paged code, PASSIVE_LEVEL. A read copies the stored bytes only when they fit the caller's
// buffer; a shorter stored value leaves the rest of the buffer as it was (callers set defaults).
#pragma once

#include "common.h"

constexpr ULONG SETTINGS_READ = 1;
constexpr ULONG SETTINGS_WRITE = 2;

// Reads or writes one value below "Settings" (or below Settings\SubKey when SubKey is given).
// Value types: REG_SZ, REG_BINARY or REG_DWORD; any other returns STATUS_UNSUCCESSFUL at once.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    SettingsReadWrite(_In_ PDEVICE_OBJECT DeviceObject, _In_ ULONG Operation,
                      _In_opt_z_ PCWSTR SubKey, _In_z_ PCWSTR ValueName, _In_ ULONG ValueType,
                      _Inout_updates_bytes_(Length) PVOID Buffer, _In_ ULONG Length);

// SettingsReadWrite without a subkey, as REG_BINARY.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    SettingsValue(_In_ PDEVICE_OBJECT DeviceObject, _In_ ULONG Operation,
                  _Inout_updates_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                  _In_z_ PCWSTR ValueName);

// SettingsValue with the name "%s%d" of Name and Index (cut to 49 characters).
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    SettingsIndexedValue(_In_ PDEVICE_OBJECT DeviceObject, _In_ ULONG Operation,
                         _Inout_updates_bytes_(Length) PVOID Buffer, _In_ ULONG Length,
                         _In_z_ PCWSTR Name, _In_ LONG Index);
