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
constexpr UCHAR CHIP_CODE_4K07 = 0x47;  // class 1.0 and class 2.0 devices alike
// The class 2.0 chips (CHalUAC20's table); 8T75 and 8T79 share one code, 8T97 answers either of
// two.
constexpr UCHAR CHIP_CODE_8T43 = 0x43;
constexpr UCHAR CHIP_CODE_8T54 = 0x54;
constexpr UCHAR CHIP_CODE_8T75 = 0x75;
constexpr UCHAR CHIP_CODE_8T97 = 0x97;
constexpr UCHAR CHIP_CODE_8T97_ALTERNATE = 0x98;
constexpr UCHAR CHIP_CODE_8T48 = 0x48;
constexpr UCHAR CHIP_CODE_8T59 = 0x59;
constexpr UCHAR CHIP_CODE_8R27 = 0x27;
constexpr UCHAR CHIP_CODE_8R27K9 = 0x29;
constexpr UCHAR CHIP_CODE_QVJ7 = 0x07;
constexpr UCHAR CHIP_CODE_2W84 = 0x84;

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
