// The JSON forms of the world's state file.
#include "internal/durable_json.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "internal/text.h"

namespace sim::win32::internal {
namespace {

using nlohmann::json;

// Every rejection in the readers below ends here. Because it is [[noreturn]], float_from_json can
// finish on a call to it without returning a value.
[[noreturn]] void refuse(std::string_view what) {
    throw DurableStateError(std::string(what));
}

// True if each high surrogate is directly followed by a low one and no low one stands alone: D83D
// DE00 passes, while a final D800 or a lone DC00 fails.
bool is_valid_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            // Steps over the low half, which the next turn would otherwise take for an unpaired
            // one.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Strict UTF-8 to UTF-16: no overlong forms, no surrogates, nothing above U+10FFFF.
std::u16string from_utf8(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // 0x80 to 0xBF are continuation bytes, C0 and C1 could begin only overlong forms, and a
        // lead above F4 lies beyond U+10FFFF. The length check keeps the loop below from reading
        // past the end of the text.
        if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
            refuse("a text is not UTF-8");
        }
        // The shift leaves just the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                refuse("a text is not UTF-8");
            }
            c = (c << 6) | (next & 0x3F);
        }
        // The lead byte alone does not reveal every overlong form: E0 80 80 decodes to 0, which is
        // below the 0x800 that three bytes must reach.
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if ((length > 1 && c < smallest) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            refuse("a text is not UTF-8");
        }
        if (c >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

// Returns -1 for a character that is no digit, so callers must test the sign before they combine
// two results into a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// A JSON string cannot carry an unpaired surrogate, so such a text becomes an array of its code
// units instead: "a" followed by D800 gives [97, 55296]. wide_from_json tells the two forms apart
// by their JSON type.
json wide_to_json(std::u16string_view text) {
    if (is_valid_utf16(text)) {
        return to_utf8(text);
    }
    json units = json::array();
    for (char16_t unit : text) {
        units.push_back(static_cast<unsigned>(unit));
    }
    return units;
}

// The array form is taken unit by unit without a pairing check, since unpaired surrogates are what
// it exists to preserve. An empty array gives an empty text.
std::u16string wide_from_json(const json& value) {
    if (value.is_string()) {
        return from_utf8(value.get_ref<const std::string&>());
    }
    std::u16string text;
    for (const json& unit : array_from_json(value)) {
        const std::uint32_t code = u32_from_json(unit);
        if (code > 0xFFFF) {
            refuse("a UTF-16 code unit is out of range");
        }
        text.push_back(static_cast<char16_t>(code));
    }
    return text;
}

// JSON has no number for NaN or the infinities, and the library would write them as null, so they
// are stored as strings.
json float_to_json(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // A float widened to double is exact, and the double's shortest text reads back as it.
    return static_cast<double>(value);
}

float float_from_json(const json& value) {
    if (value.is_number()) {
        const double number = value.get<double>();
        // Converting a double beyond the float range is undefined behaviour, so the range is
        // checked before the cast.
        if (std::fabs(number) > std::numeric_limits<float>::max()) {
            refuse("a level is out of the float range");
        }
        return static_cast<float>(number);
    }
    // A value of another JSON type compares unequal to these strings and falls through to the
    // refusal.
    if (value == "NaN") {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (value == "Infinity") {
        return std::numeric_limits<float>::infinity();
    }
    if (value == "-Infinity") {
        return -std::numeric_limits<float>::infinity();
    }
    refuse("a level is not a number");
}

// Two lowercase digits for each byte, high half first: 00, FF, 7F become "00ff7f". No bytes give
// an empty string, which bytes_from_json turns back into an empty vector.
json bytes_to_json(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

std::vector<std::uint8_t> bytes_from_json(const json& value) {
    if (!value.is_string()) {
        refuse("bytes are not a text of hexadecimal digits");
    }
    const std::string& text = value.get_ref<const std::string&>();
    // An even length also guarantees that text[i + 1] exists in the loop below.
    if (text.size() % 2 != 0) {
        refuse("bytes have an odd number of hexadecimal digits");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) {
            refuse("bytes are not a text of hexadecimal digits");
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

GUID guid_from_json(const json& value) {
    // 32 digits, 4 dashes and 2 braces make 38 characters. Checking this first keeps all the fixed
    // positions read below in range.
    if (!value.is_string() || value.get_ref<const std::string&>().size() != 38) {
        refuse("a GUID is not in braces with 32 hexadecimal digits");
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Positions of the 16 bytes' digit pairs in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    static constexpr int kPairs[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}') {
        refuse("a GUID is not in braces with 32 hexadecimal digits");
    }
    std::uint8_t b[16];
    for (int i = 0; i < 16; ++i) {
        const int high = hex_digit(text[kPairs[i]]);
        const int low = hex_digit(text[kPairs[i] + 1]);
        if (high < 0 || low < 0) {
            refuse("a GUID is not in braces with 32 hexadecimal digits");
        }
        b[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    GUID guid{};
    // The bytes are in text order, most significant first, and shifts join them, so the result
    // does not depend on the machine's byte order: C3, 1A, 35, A5 become 0xC31A35A5.
    guid.Data1 = static_cast<decltype(guid.Data1)>(static_cast<std::uint32_t>(b[0]) << 24 |
                                                   static_cast<std::uint32_t>(b[1]) << 16 |
                                                   static_cast<std::uint32_t>(b[2]) << 8 | b[3]);
    guid.Data2 = static_cast<decltype(guid.Data2)>(b[4] << 8 | b[5]);
    guid.Data3 = static_cast<decltype(guid.Data3)>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = b[8 + i];
    }
    return guid;
}

// An absent member is refused, not defaulted. The result refers into `object` and is valid only as
// long as that is.
const json& member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        refuse("an entry is not an object");
    }
    const auto found = object.find(name);
    if (found == object.end()) {
        refuse("an entry has no \"" + std::string(name) + "\"");
    }
    return *found;
}

std::uint32_t u32_from_json(const json& value) {
    // The parser stores a non-negative integer as unsigned, so -1 and 1.0 are both refused here by
    // their type.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 0xFFFFFFFFu) {
        refuse("a number is not an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::int32_t i32_from_json(const json& value) {
    // The unsigned case comes first because is_number_integer() is true for it as well. Read as
    // int64_t, 18446744073709551615 would turn into -1 and pass the range check.
    const bool fits = value.is_number_unsigned()  ? value.get<std::uint64_t>() <= INT32_MAX
                      : value.is_number_integer() ? value.get<std::int64_t>() >= INT32_MIN &&
                                                        value.get<std::int64_t>() <= INT32_MAX
                                                  : false;
    if (!fits) {
        refuse("a number is not a 32-bit integer");
    }
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

bool bool_from_json(const json& value) {
    if (!value.is_boolean()) {
        refuse("a flag is not true or false");
    }
    return value.get<bool>();
}

// Returns a reference into `value`, not a copy, so the value must outlive any loop over the
// result.
const json::array_t& array_from_json(const json& value) {
    if (!value.is_array()) {
        refuse("a list is not an array");
    }
    return value.get_ref<const json::array_t&>();
}

}  // namespace sim::win32::internal
