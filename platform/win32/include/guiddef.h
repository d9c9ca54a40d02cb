// guiddef.h: GUID, IID, CLSID and their comparisons.
// DEFINE_GUID defines an inline constant, so no translation unit needs INITGUID.
// __uuidof(T) yields the IID declared for interface T with SV_DECLARE_INTERFACE_ID.
#ifndef PLATFORM_WIN32_INCLUDE_GUIDDEF_H_
#define PLATFORM_WIN32_INCLUDE_GUIDDEF_H_

#include <cstring>

#include <winnt.h>

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID;
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// Non-zero when the GUIDs are equal (an int, as on Windows).
inline constexpr int IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return 0;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return 0;
        }
    }
    return 1;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline constexpr bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b) != 0;
}
inline constexpr bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

// Ordering, so GUIDs can key ordered maps.
inline bool operator<(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

template <class Interface>
struct SvInterfaceId;  // specialised by SV_DECLARE_INTERFACE_ID for each interface

#define SV_DECLARE_INTERFACE_ID(type, iid)                   \
    template <>                                              \
    struct SvInterfaceId<type> {                             \
        static constexpr const GUID& value() { return iid; } \
    }

#define __uuidof(x) (SvInterfaceId<__typeof__(x)>::value())

#endif  // PLATFORM_WIN32_INCLUDE_GUIDDEF_H_
