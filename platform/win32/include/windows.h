// windows.h: the base of the user-mode Windows layer.
#ifndef PLATFORM_WIN32_INCLUDE_WINDOWS_H_
#define PLATFORM_WIN32_INCLUDE_WINDOWS_H_

// Windows' own mark of <windows.h>: headers that need its types test it, as they fail to build
// on Windows without it.
#define _WINDOWS_

#include <winnt.h>
#include <winerror.h>
#include <guiddef.h>
#include <winbase.h>
#include <fileapi.h>
#include <stringapiset.h>

#endif  // PLATFORM_WIN32_INCLUDE_WINDOWS_H_
