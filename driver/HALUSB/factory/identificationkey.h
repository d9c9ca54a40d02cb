// identificationkey.h - where the chip identification key comes from: a REG_BINARY value of eight
// bytes, "IdentificationKey", under the driver's Parameters key, which the installation writes.
//
// The driver image names its service key at load (SetIdentificationKeyPath); every exchange reads
// the value anew. Paged code, PASSIVE_LEVEL.
#pragma once

#include <ntddk.h>

#include "authblock.h"

#define IDENTIFICATION_KEY_VALUE_NAME u"IdentificationKey"
#define IDENTIFICATION_KEY_SUBKEY u"\\Parameters"
constexpr ULONG IDENTIFICATION_KEY_PATH_CHARS = 256;

// Keeps "<DriverRegistryPath>\Parameters" (a path too long for the buffer leaves none).
_IRQL_requires_(PASSIVE_LEVEL) VOID
    SetIdentificationKeyPath(_In_opt_ PCUNICODE_STRING DriverRegistryPath);

// The key. STATUS_UNSUCCESSFUL, with a log line, when no path was set or the value is absent, not
// REG_BINARY or not eight bytes long.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    ReadIdentificationKey(_Out_writes_bytes_(AUTH_BLOCK_BYTES) PUCHAR Key);
