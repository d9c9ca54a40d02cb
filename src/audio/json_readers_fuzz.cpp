// Fuzzes the readers of the command arguments: any JSON value through every reader.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "audio/json_readers.h"

using namespace sonvexa::audio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json value = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return 0;
    }
    (void)deserialize_target_arg(value);
    (void)deserialize_change_arg(value);
    (void)deserialize_toggle_arg(&value);
    (void)deserialize_setting_arg(&value);
    (void)deserialize_edit_arg(&value);
    (void)deserialize_equalizer(value);
    (void)deserialize_bands(value);
    (void)read_u64(value);
    // Arguments arrive as the fields of one object: read each field as each kind of argument.
    if (value.is_object()) {
        for (auto& [key, field] : value.items()) {
            (void)deserialize_change_arg(field);
            (void)deserialize_edit_arg(&field);
            (void)deserialize_toggle_arg(&field);
        }
    }
    return 0;
}
