// wdk/rtl_string.h - counted strings of the run-time library.
#pragma once

#include <ntdef.h>

EXTERN_C_START

VOID RtlInitUnicodeString(_Out_ PUNICODE_STRING DestinationString, _In_opt_z_ PCWSTR SourceString);
VOID RtlInitAnsiString(_Out_ PANSI_STRING DestinationString, _In_opt_z_ PCSTR SourceString);
VOID RtlInitString(_Out_ PSTRING DestinationString, _In_opt_z_ PCSTR SourceString);
// Compares in code-unit order; with CaseInSensitive the characters are upper-cased first.
LONG RtlCompareUnicodeString(_In_ PCUNICODE_STRING String1, _In_ PCUNICODE_STRING String2,
                             _In_ BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(_In_ PCUNICODE_STRING String1, _In_ PCUNICODE_STRING String2,
                              _In_ BOOLEAN CaseInSensitive);
BOOLEAN RtlPrefixUnicodeString(_In_ PCUNICODE_STRING String1, _In_ PCUNICODE_STRING String2,
                               _In_ BOOLEAN CaseInSensitive);
// Copies as much as fits into the destination's MaximumLength.
VOID RtlCopyUnicodeString(_Inout_ PUNICODE_STRING DestinationString,
                          _In_opt_ PCUNICODE_STRING SourceString);
NTSTATUS RtlAppendUnicodeStringToString(_Inout_ PUNICODE_STRING Destination,
                                        _In_ PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(_Inout_ PUNICODE_STRING Destination, _In_opt_z_ PCWSTR Source);
WCHAR RtlUpcaseUnicodeChar(_In_ WCHAR SourceCharacter);
WCHAR RtlDowncaseUnicodeChar(_In_ WCHAR SourceCharacter);
// Frees a string whose buffer the system allocated (device interface links, conversions).
VOID RtlFreeUnicodeString(_Inout_ PUNICODE_STRING UnicodeString);

EXTERN_C_END
