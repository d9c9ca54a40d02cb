// ntstrsafe.h - bounded string formatting and copying for kernel code. Every routine writes a
// terminated result that fits the destination and returns STATUS_BUFFER_OVERFLOW when it had to
// cut it. Formats have the Windows meanings (in the W forms %s is a wide string).
#pragma once

#include <ntdef.h>
#include <ntstatus.h>

#include <stdarg.h>

#define NTSTRSAFE_MAX_CCH 2147483647

EXTERN_C_START

NTSTATUS RtlStringCchPrintfW(_Out_writes_(cchDest) PWSTR pszDest, _In_ size_t cchDest,
                             _In_z_ PCWSTR pszFormat, ...);
NTSTATUS RtlStringCbPrintfW(_Out_writes_bytes_(cbDest) PWSTR pszDest, _In_ size_t cbDest,
                            _In_z_ PCWSTR pszFormat, ...);
NTSTATUS RtlStringCchVPrintfW(_Out_writes_(cchDest) PWSTR pszDest, _In_ size_t cchDest,
                              _In_z_ PCWSTR pszFormat, _In_ va_list argList);
NTSTATUS RtlStringCchPrintfA(_Out_writes_(cchDest) PSTR pszDest, _In_ size_t cchDest,
                             _In_z_ PCSTR pszFormat, ...);
NTSTATUS RtlStringCbPrintfA(_Out_writes_bytes_(cbDest) PSTR pszDest, _In_ size_t cbDest,
                            _In_z_ PCSTR pszFormat, ...);
NTSTATUS RtlStringCchCopyW(_Out_writes_(cchDest) PWSTR pszDest, _In_ size_t cchDest,
                           _In_z_ PCWSTR pszSrc);
NTSTATUS RtlStringCchCopyA(_Out_writes_(cchDest) PSTR pszDest, _In_ size_t cchDest,
                           _In_z_ PCSTR pszSrc);
NTSTATUS RtlStringCchLengthW(_In_z_ PCWSTR psz, _In_ size_t cchMax, _Out_opt_ size_t* pcchLength);
NTSTATUS RtlStringCchLengthA(_In_z_ PCSTR psz, _In_ size_t cchMax, _Out_opt_ size_t* pcchLength);

EXTERN_C_END
