// wtypes.h: the automation and property types: VARTYPE, VARIANT_BOOL, BSTR, BLOB, PROPERTYKEY.
#ifndef PLATFORM_WIN32_INCLUDE_WTYPES_H_
#define PLATFORM_WIN32_INCLUDE_WTYPES_H_

#include <guiddef.h>
#include <winerror.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;

typedef short VARIANT_BOOL;
// True is -1, all sixteen bits set, so a bitwise NOT turns one constant into the other. Code that
// compares with 1 misses it.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

typedef unsigned short VARTYPE;
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // The last three values are flag bits, to be combined with a type from the list above:
    // VT_VECTOR | VT_UI1 is 0x1011.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

typedef struct tagBLOB {
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
// Sixteen bytes of GUID and four of DWORD, with no padding between or after them.
static_assert(sizeof(PROPERTYKEY) == 20);
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool operator==(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}
inline bool operator!=(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    return !(a == b);
}
inline bool operator<(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    // The pid decides only between equal fmtids, which keeps this order consistent with
    // operator==.
    return a.fmtid < b.fmtid || (a.fmtid == b.fmtid && a.pid < b.pid);
}
#define IsEqualPropertyKey(a, b) ((a) == (b))

#endif  // PLATFORM_WIN32_INCLUDE_WTYPES_H_
