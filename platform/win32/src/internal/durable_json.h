// The JSON forms of the world's state file: texts, levels, bytes and GUIDs, written so that they
// read back exactly. Every reader throws DurableStateError for a value of the wrong form.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_DURABLE_JSON_H_
#define PLATFORM_WIN32_SRC_INTERNAL_DURABLE_JSON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <guiddef.h>
#include <nlohmann/json.hpp>

#include "internal/durable_state.h"

namespace sim::win32::internal {

// A UTF-16 text as a JSON string; a text with an unpaired surrogate, which has no UTF-8 form, as
// an array of its code units.
nlohmann::json wide_to_json(std::u16string_view text);
std::u16string wide_from_json(const nlohmann::json& value);

// A 32-bit float as a number that reads back as the same float; NaN and the infinities, which JSON
// has no number for, as the strings "NaN", "Infinity" and "-Infinity".
nlohmann::json float_to_json(float value);
float float_from_json(const nlohmann::json& value);

// Bytes as lower-case hexadecimal digits, two per byte.
nlohmann::json bytes_to_json(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> bytes_from_json(const nlohmann::json& value);

// A GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; either letter case reads.
GUID guid_from_json(const nlohmann::json& value);

// The member of an object, or a DurableStateError naming it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view name);
std::uint32_t u32_from_json(const nlohmann::json& value);
std::int32_t i32_from_json(const nlohmann::json& value);
bool bool_from_json(const nlohmann::json& value);
const nlohmann::json::array_t& array_from_json(const nlohmann::json& value);

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_DURABLE_JSON_H_
