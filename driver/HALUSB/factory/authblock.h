// authblock.h - the block cipher of the chip identification exchange: one 64-bit block
// encrypted in electronic-codebook form under a 64-bit key (56 key bits, parity bits ignored).
#pragma once

#include <ntddk.h>

constexpr ULONG AUTH_BLOCK_BYTES = 8;

// Encrypts Input under Key into Output (the key schedule is built on every call). Output may be
// Input.
VOID EncryptBlockWithKey(_Out_writes_bytes_(AUTH_BLOCK_BYTES) PUCHAR Output,
                         _In_reads_bytes_(AUTH_BLOCK_BYTES) const UCHAR* Input,
                         _In_reads_bytes_(AUTH_BLOCK_BYTES) const UCHAR* Key);

// Encrypts Input under the chip identification key (the installed setting, identificationkey.h);
// STATUS_UNSUCCESSFUL, Output zeroed, when the setting cannot be read.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    EncryptAuthBlock(_Out_writes_bytes_(AUTH_BLOCK_BYTES) PUCHAR Output,
                     _In_reads_bytes_(AUTH_BLOCK_BYTES) const UCHAR* Input);
