// stringapiset.h: WideCharToMultiByte and MultiByteToWideChar, for the UTF-8 code page only (the
// only one callers use).
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_
#define PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_

#include <winnt.h>

#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// Converts cchWideChar UTF-16 units (-1: up to and including the terminating NUL) to UTF-8; an
// unpaired surrogate becomes U+FFFD, or with WC_ERR_INVALID_CHARS fails the call with
// ERROR_NO_UNICODE_TRANSLATION. With cbMultiByte 0 it returns the bytes needed and writes
// nothing. Returns 0 with the last error ERROR_INSUFFICIENT_BUFFER when the output does not fit,
// and ERROR_INVALID_PARAMETER for another code page or flag, a default character or a missing
// buffer.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

// Converts cbMultiByte UTF-8 bytes (-1: up to and including the terminating NUL) to UTF-16; every
// byte that does not start a well-formed sequence (overlong forms, surrogates and values past
// U+10FFFF included) becomes U+FFFD, or with MB_ERR_INVALID_CHARS fails the call with
// ERROR_NO_UNICODE_TRANSLATION. With cchWideChar 0 it returns the units needed and writes nothing.
// Returns 0 with the last error ERROR_INSUFFICIENT_BUFFER when the output does not fit, and
// ERROR_INVALID_PARAMETER for another code page or flag or a missing buffer.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);

#endif  // PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_
