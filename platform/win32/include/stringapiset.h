// stringapiset.h: WideCharToMultiByte, for the UTF-8 code page only (the only one callers use).
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_
#define PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_

#include <winnt.h>

#define CP_UTF8 65001

// Converts cchWideChar UTF-16 units (-1: up to and including the terminating NUL) to UTF-8; an
// unpaired surrogate becomes U+FFFD. With cbMultiByte 0 it returns the bytes needed and writes
// nothing. Returns 0 with the last error ERROR_INSUFFICIENT_BUFFER when the output does not fit,
// and ERROR_INVALID_PARAMETER for another code page, a default character or a missing buffer.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

#endif  // PLATFORM_WIN32_INCLUDE_STRINGAPISET_H_
