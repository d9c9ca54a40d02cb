// BSTR allocation: a 32-bit byte length, the text, a NUL.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>

#include "internal/counters.h"
#include "internal/text.h"

namespace {

constexpr std::size_t kPrefixBytes = sizeof(DWORD);

// Valid only for a non-null BSTR from SysAllocStringLen, since the length lies directly before the
// text.
DWORD* prefix_of(BSTR text) {
    return reinterpret_cast<DWORD*>(reinterpret_cast<BYTE*>(text) - kPrefixBytes);
}

}  // namespace

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The byte length must fit the 32-bit prefix.
    if (ui > (0xFFFFFFFFu - kPrefixBytes - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const std::size_t bytes = std::size_t{ui} * sizeof(OLECHAR);
    // Two characters need 4 + 4 + 2 = 10 bytes, and the prefix then holds 4: it counts neither
    // itself nor the NUL.
    auto* block = static_cast<BYTE*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    DWORD length = static_cast<DWORD>(bytes);
    std::memcpy(block, &length, sizeof length);
    BSTR text = reinterpret_cast<BSTR>(block + kPrefixBytes);
    // Without a source the text is zeroed, for the caller to fill in. With one, exactly ui units
    // are copied, embedded NULs included.
    if (strIn != nullptr) {
        std::memcpy(text, strIn, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    text[ui] = 0;
    // Paired with the decrement in SysFreeString, so the counter gives the number of strings still
    // allocated.
    ++sim::win32::internal::counters().bstrs;
    return text;
}

// Null stays null, while an empty string gives a real allocation of length 0.
BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    return SysAllocStringLen(psz, static_cast<UINT>(sim::win32::internal::wide_length(psz)));
}

void WINAPI SysFreeString(BSTR bstrString) {
    if (bstrString == nullptr) {
        return;
    }
    --sim::win32::internal::counters().bstrs;
    std::free(prefix_of(bstrString));
}

// A null BSTR counts as an empty string.
UINT WINAPI SysStringByteLen(BSTR bstr) {
    return bstr == nullptr ? 0 : *prefix_of(bstr);
}

UINT WINAPI SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}
