// shlobj.h: the shell's known-folder query.
// Thread-safe.
#ifndef PLATFORM_WIN32_INCLUDE_SHLOBJ_H_
#define PLATFORM_WIN32_INCLUDE_SHLOBJ_H_

#include <knownfolders.h>
#include <winnt.h>

#define KF_FLAG_DEFAULT 0x00000000

// *ppszPath receives the folder's path, allocated with CoTaskMemAlloc: the caller frees it with
// CoTaskMemFree, also when the call fails (it is then NULL).
HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                    PWSTR* ppszPath);

#endif  // PLATFORM_WIN32_INCLUDE_SHLOBJ_H_
