// Stored property values and their PROPVARIANT forms.
#include <sim/property_value.h>

#include <cstring>

#include <objbase.h>
#include <propvarutil.h>

#include "internal/text.h"

namespace sim::win32 {

// Like the other factories, sets kind_ and the one field that belongs to it; to_propvariant()
// reads only the field kind_ selects.
PropertyValue PropertyValue::string(std::u16string text) {
    PropertyValue v;
    v.kind_ = Kind::kString;
    v.text_ = std::move(text);
    return v;
}

PropertyValue PropertyValue::uint32(std::uint32_t value) {
    PropertyValue v;
    v.kind_ = Kind::kUInt32;
    v.u32_ = value;
    return v;
}

PropertyValue PropertyValue::int32(std::int32_t value) {
    PropertyValue v;
    v.kind_ = Kind::kInt32;
    v.i32_ = value;
    return v;
}

PropertyValue PropertyValue::boolean(bool value) {
    PropertyValue v;
    v.kind_ = Kind::kBool;
    v.flag_ = value;
    return v;
}

PropertyValue PropertyValue::blob(std::vector<std::uint8_t> bytes) {
    PropertyValue v;
    v.kind_ = Kind::kBlob;
    v.bytes_ = std::move(bytes);
    return v;
}

// Builds a value whose read fails: to_propvariant() returns hr and leaves the output empty.
// from_propvariant() does not produce this kind.
PropertyValue PropertyValue::failing(HRESULT hr) {
    PropertyValue v;
    v.kind_ = Kind::kFailure;
    v.failure_ = hr;
    return v;
}

// Copies strings and blobs, so the caller still owns the PROPVARIANT and must clear it. Types not
// listed give nullopt.
std::optional<PropertyValue> PropertyValue::from_propvariant(const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_LPWSTR:
            // A null string is stored as an empty one and reads back as a non-null pointer to a
            // lone terminator.
            return string(
                value.pwszVal == nullptr
                    ? std::u16string()
                    : std::u16string(value.pwszVal, internal::wide_length(value.pwszVal)));
        case VT_UI4:
            return uint32(value.ulVal);
        case VT_I4:
            return int32(value.lVal);
        case VT_BOOL:
            // Anything but zero counts as true, so both 1 and VARIANT_TRUE (-1) are accepted.
            return boolean(value.boolVal != VARIANT_FALSE);
        case VT_BLOB:
            return blob(std::vector<std::uint8_t>(value.blob.pBlobData,
                                                  value.blob.pBlobData + value.blob.cbSize));
        default:
            return std::nullopt;
    }
}

// Overwrites out without freeing what it held, so pass an empty or uninitialised one. The caller
// releases the result with PropVariantClear(). The type tag is set only after an allocation
// succeeds, so a failure leaves VT_EMPTY with nothing to free.
HRESULT PropertyValue::to_propvariant(PROPVARIANT* out) const {
    PropVariantInit(out);
    switch (kind_) {
        case Kind::kString: {
            // One extra unit for the terminator: "abc" takes 4 units, 8 bytes.
            auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text_.size() + 1) * sizeof(WCHAR)));
            if (copy == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(copy, text_.data(), text_.size() * sizeof(WCHAR));
            copy[text_.size()] = 0;
            out->vt = VT_LPWSTR;
            out->pwszVal = copy;
            return S_OK;
        }
        case Kind::kUInt32:
            return InitPropVariantFromUInt32(u32_, out);
        case Kind::kInt32:
            return InitPropVariantFromInt32(i32_, out);
        case Kind::kBool:
            return InitPropVariantFromBoolean(flag_ ? TRUE : FALSE, out);
        case Kind::kBlob: {
            // An empty blob stays a null pointer with size 0, and no block is allocated for it.
            BYTE* copy = nullptr;
            if (!bytes_.empty()) {
                copy = static_cast<BYTE*>(CoTaskMemAlloc(bytes_.size()));
                if (copy == nullptr) {
                    return E_OUTOFMEMORY;
                }
                std::memcpy(copy, bytes_.data(), bytes_.size());
            }
            out->vt = VT_BLOB;
            out->blob.cbSize = static_cast<ULONG>(bytes_.size());
            out->blob.pBlobData = copy;
            return S_OK;
        }
        case Kind::kFailure:
            return failure_;
    }
    return E_UNEXPECTED;
}

}  // namespace sim::win32
