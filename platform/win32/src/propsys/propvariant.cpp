// PROPVARIANT clearing and conversion.
#include <propvarutil.h>

#include <cstring>
#include <string>

#include <oleauto.h>
#include <sim/faults.h>

#include "internal/text.h"

// Frees what the type tag says the value owns, then resets it to VT_EMPTY, so clearing twice is
// harmless. The tag must match the union member that was filled in, because it alone picks the way
// to free.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) {
        return E_INVALIDARG;
    }
    // What the value owns is freed even when a failure is injected, so that a test of the failure
    // path does not see a leak the product did not make.
    HRESULT injected = sim::win32::injected_failure("PropVariantClear");
    switch (pvar->vt) {
        // These types keep their data inside the PROPVARIANT itself, so there is nothing to free.
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_ERROR:
        case VT_FILETIME:
            break;
        case VT_BSTR:
            // A BSTR pointer points past a length prefix, so it has to go back through
            // SysFreeString() and not CoTaskMemFree().
            SysFreeString(pvar->bstrVal);
            break;
        case VT_LPSTR:
            CoTaskMemFree(pvar->pszVal);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pwszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(pvar->puuid);
            break;
        case VT_BLOB:
            CoTaskMemFree(pvar->blob.pBlobData);
            break;
        case VT_UNKNOWN:
            if (pvar->punkVal != nullptr) {
                pvar->punkVal->Release();
            }
            break;
        default:
            // What an unlisted type owns is unknown, so the value is left exactly as it was, tag
            // included.
            return DISP_E_BADVARTYPE;
    }
    PropVariantInit(pvar);
    return injected;
}

namespace {

// Copies the text with its terminator, or cuts it to cch - 1 units and reports the short buffer.
// "abcde" fits cch 6; cch 5 yields "abcd". Requires cch of at least 1, since cch - 1 would wrap at
// 0; PropVariantToString() checks this.
HRESULT copy_text(std::u16string_view text, PWSTR psz, UINT cch) {
    if (text.size() < cch) {
        std::memcpy(psz, text.data(), text.size() * sizeof(WCHAR));
        psz[text.size()] = 0;
        return S_OK;
    }
    std::memcpy(psz, text.data(), (cch - 1) * sizeof(WCHAR));
    psz[cch - 1] = 0;
    return STRSAFE_E_INSUFFICIENT_BUFFER;
}

// Digits and the minus sign are ASCII, so widening them one char at a time is exact.
std::u16string decimal(long long value) {
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// Kept apart from decimal() for VT_UI8 values above the signed range: 18446744073709551615 would
// print as -1 there.
std::u16string decimal_unsigned(unsigned long long value) {
    std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

HRESULT WINAPI PropVariantToString(REFPROPVARIANT propvar, PWSTR psz, UINT cch) {
    if (psz == nullptr || cch == 0) {
        return E_INVALIDARG;
    }
    // Terminated before anything can fail, so an injected failure or a refused type leaves an
    // empty string and not old buffer contents.
    psz[0] = 0;
    HRESULT injected = sim::win32::injected_failure("PropVariantToString");
    if (FAILED(injected)) {
        return injected;
    }
    switch (propvar.vt) {
        case VT_EMPTY:
            return S_OK;
        case VT_LPWSTR:
        case VT_BSTR: {
            const WCHAR* text = propvar.vt == VT_LPWSTR ? propvar.pwszVal : propvar.bstrVal;
            if (text == nullptr) {
                return S_OK;
            }
            // A BSTR brings its own length and may contain NULs, while an LPWSTR ends at its first
            // one.
            std::u16string_view view(text, propvar.vt == VT_BSTR
                                               ? SysStringLen(propvar.bstrVal)
                                               : sim::win32::internal::wide_length(text));
            return copy_text(view, psz, cch);
        }
        case VT_I1:
            return copy_text(decimal(propvar.cVal), psz, cch);
        case VT_UI1:
            return copy_text(decimal_unsigned(propvar.bVal), psz, cch);
        case VT_I2:
            return copy_text(decimal(propvar.iVal), psz, cch);
        case VT_UI2:
            return copy_text(decimal_unsigned(propvar.uiVal), psz, cch);
        // INT and LONG are both 32 bits on Windows and share the union's storage, so lVal serves
        // both; the unsigned pair below works the same way.
        case VT_I4:
        case VT_INT:
            return copy_text(decimal(propvar.lVal), psz, cch);
        case VT_UI4:
        case VT_UINT:
            return copy_text(decimal_unsigned(propvar.ulVal), psz, cch);
        case VT_I8:
            return copy_text(decimal(propvar.hVal.QuadPart), psz, cch);
        case VT_UI8:
            return copy_text(decimal_unsigned(propvar.uhVal.QuadPart), psz, cch);
        case VT_BLOB: {
            // Windows writes blobs in an encoding of its own that nobody can decode; hex stands in.
            static constexpr char16_t kHex[] = u"0123456789ABCDEF";
            std::u16string text;
            for (ULONG i = 0; i < propvar.blob.cbSize && propvar.blob.pBlobData != nullptr; ++i) {
                // High half first: 0x2E becomes "2E". A blob therefore needs twice its size plus
                // one units to fit.
                text += kHex[propvar.blob.pBlobData[i] >> 4];
                text += kHex[propvar.blob.pBlobData[i] & 0xF];
            }
            return copy_text(text, psz, cch);
        }
        default:
            // VT_BOOL and VT_NULL end here as well.
            return TYPE_E_TYPEMISMATCH;
    }
}

HRESULT WINAPI InitPropVariantFromString(PCWSTR psz, PROPVARIANT* ppropvar) {
    PropVariantInit(ppropvar);
    if (psz == nullptr) {
        return E_INVALIDARG;
    }
    // Counts the terminator, so the copy below brings it along: "abcde" is 6 units.
    const std::size_t units = sim::win32::internal::wide_length(psz) + 1;
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(units * sizeof(WCHAR)));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, psz, units * sizeof(WCHAR));
    // Tagged only once the copy exists, so a failed allocation leaves VT_EMPTY.
    ppropvar->vt = VT_LPWSTR;
    ppropvar->pwszVal = copy;
    return S_OK;
}
