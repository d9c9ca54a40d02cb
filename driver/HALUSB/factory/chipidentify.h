// chipidentify.h - the chip identification exchange: an 8-byte challenge formed from the system
// time is encrypted with EncryptAuthBlock and sent twice (vendor requests 0x11 and 0x12, OUT);
// the chip answers with request 0x13 (IN, 8 bytes). The chip echoes the challenge's first seven
// bytes and gives its 8-bit chip code XORed into the eighth.
#pragma once

#include "authblock.h"
#include "usbinterfaces.h"

constexpr UCHAR CHIP_REQUEST_CHALLENGE = 0x11;
constexpr UCHAR CHIP_REQUEST_CHALLENGE_REPEAT = 0x12;
constexpr UCHAR CHIP_REQUEST_ANSWER = 0x13;
constexpr ULONG CHIP_IDENTIFY_URB_BYTES = 136;

// Chip codes the families' firmware gives.
constexpr UCHAR CHIP_CODE_16K9 = 0x69;
constexpr UCHAR CHIP_CODE_4N82 = 0x68;
constexpr UCHAR CHIP_CODE_4N82_ALTERNATE = 0x6A;
constexpr UCHAR CHIP_CODE_4N82_SETUP = 0x53;  // the family whose set-up sequence runs first
constexpr UCHAR CHIP_CODE_4Y17 = 0x05;
constexpr UCHAR CHIP_CODE_4410 = 0x09;
constexpr UCHAR CHIP_CODE_4410C = 0x10;
constexpr UCHAR CHIP_CODE_4N16 = 0x56;

// The challenge for a system time: its eight bytes, least significant first.
VOID FormChipChallenge(_In_ LONGLONG SystemTime,
                       _Out_writes_bytes_(AUTH_BLOCK_BYTES) PUCHAR Challenge);

// Checks the answer against the challenge; TRUE and the chip code when it passes.
BOOLEAN CheckChipAnswer(_In_reads_bytes_(AUTH_BLOCK_BYTES) const UCHAR* Challenge,
                        _In_reads_bytes_(AnswerBytes) const UCHAR* Answer, _In_ ULONG AnswerBytes,
                        _Out_ PUCHAR ChipCode);

// Runs the exchange through Device->SubmitUrbSync, with URBs from NonPagedPoolNx tagged UrbTag.
// With UseProbeMutex the probe mutex is held from before the first request to after the last
// one that was sent (the caller holds a probe-mutex reference). A failed request gives its
// status, a failed lock or an answer that fails the check STATUS_UNSUCCESSFUL.
_IRQL_requires_(PASSIVE_LEVEL) NTSTATUS
    RunChipIdentification(_In_ PUSBDEVICE Device, _In_ ULONG UrbTag, _In_ BOOLEAN UseProbeMutex,
                          _Out_ PUCHAR ChipCode);
