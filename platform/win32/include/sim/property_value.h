// sim/property_value.h: a stored property value of the simulation, convertible to a PROPVARIANT.
// Used by the endpoints' property stores and by every facet that has a property store of its own.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_VALUE_H_
#define PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_VALUE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <propidl.h>

namespace sim::win32 {

class PropertyValue {
  public:
    enum class Kind { kString, kUInt32, kInt32, kBool, kBlob, kFailure };

    static PropertyValue string(std::u16string text);
    static PropertyValue uint32(std::uint32_t value);
    static PropertyValue int32(std::int32_t value);
    static PropertyValue boolean(bool value);
    static PropertyValue blob(std::vector<std::uint8_t> bytes);
    // Reading the value fails with hr (IPropertyStore::GetValue returns it).
    static PropertyValue failing(HRESULT hr);

    // The value of a PROPVARIANT this layer can store; nothing for other types.
    static std::optional<PropertyValue> from_propvariant(const PROPVARIANT& value);

    // Fills *out (PropVariantInit first) with a copy the caller frees with PropVariantClear, or
    // returns the failure of a failing value (and leaves *out VT_EMPTY).
    HRESULT to_propvariant(PROPVARIANT* out) const;

    Kind kind() const { return kind_; }
    const std::u16string& text() const { return text_; }
    std::uint32_t u32() const { return u32_; }
    std::int32_t i32() const { return i32_; }
    bool flag() const { return flag_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    HRESULT failure() const { return failure_; }

    bool operator==(const PropertyValue&) const = default;

  private:
    Kind kind_ = Kind::kString;
    std::u16string text_;
    std::uint32_t u32_ = 0;
    std::int32_t i32_ = 0;
    bool flag_ = false;
    std::vector<std::uint8_t> bytes_;
    HRESULT failure_ = S_OK;
};

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_PROPERTY_VALUE_H_
