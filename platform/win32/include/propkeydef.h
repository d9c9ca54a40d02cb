// propkeydef.h: DEFINE_PROPERTYKEY, an inline PROPERTYKEY constant.
#ifndef PLATFORM_WIN32_INCLUDE_PROPKEYDEF_H_
#define PLATFORM_WIN32_INCLUDE_PROPKEYDEF_H_

#include <wtypes.h>

// Builds a key from eleven GUID parts plus an id; being inline, one definition can sit in a header
// that many translation units include.
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
    inline constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}

#endif  // PLATFORM_WIN32_INCLUDE_PROPKEYDEF_H_
