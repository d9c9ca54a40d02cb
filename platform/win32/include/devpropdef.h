// devpropdef.h: device property keys and types of the unified device property model.
#ifndef PLATFORM_WIN32_INCLUDE_DEVPROPDEF_H_
#define PLATFORM_WIN32_INCLUDE_DEVPROPDEF_H_

#ifndef _WINDOWS_
#error \
    "include <windows.h> before <devpropdef.h>: on Windows it needs the types <windows.h> declares"
#endif

#include <guiddef.h>
#include <winnt.h>

typedef ULONG DEVPROPTYPE, *PDEVPROPTYPE;
typedef ULONG DEVPROPID, *PDEVPROPID;
typedef GUID DEVPROPGUID;

typedef struct _DEVPROPKEY {
    DEVPROPGUID fmtid;
    DEVPROPID pid;
} DEVPROPKEY, *PDEVPROPKEY;

inline bool operator==(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

#define DEFINE_DEVPROPKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
    inline constexpr DEVPROPKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}

#define DEVPROP_TYPEMOD_LIST 0x00002000
#define DEVPROP_TYPE_EMPTY 0x00000000
#define DEVPROP_TYPE_STRING 0x00000012  // NUL-terminated UTF-16 text
// UTF-16 texts, each NUL-terminated, closed by one more NUL.
#define DEVPROP_TYPE_STRING_LIST (DEVPROP_TYPE_STRING | DEVPROP_TYPEMOD_LIST)

#endif  // PLATFORM_WIN32_INCLUDE_DEVPROPDEF_H_
