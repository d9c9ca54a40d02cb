// Readers of the command arguments.
//
// Failure texts share one form:
//   invalid type: <found>, expected <expected>      a value of the wrong JSON kind
//   invalid value: <found>, expected <expected>     a number outside the field's width
//   invalid length <n>, expected <expected>         an array or object with the wrong element count
//   missing field `<name>`
//   unknown variant `<name>`, expected <names>
// where <found> names the kind, with the value for numbers, bools and text. Text that the page sent
// is repeated only up to webview::kMaxEchoedBytes bytes (webview::echoed).
#include "audio/json_readers.h"

#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "webview/page_input.h"

namespace sonvexa::audio {
namespace {

// Describes a value for the <found> part of a failure text. Arrays and objects are named by kind
// only, so their content is never repeated.
std::string found(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") +
                   (value.get_ref<const Json::boolean_t&>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            // dump() keeps the fraction, so a refused 5.0 shows as `5.0` and the reader of the
            // message can see why it was not taken as an integer.
            return "floating point `" + value.dump() + "`";
        case Json::value_t::string:
            // The text is shortened first and then wrapped in a Json string, so that dump() adds
            // the quotes and escapes. The replace handler matters because dump() would otherwise
            // throw on bytes that are not valid UTF-8.
            return "string " + Json(webview::echoed(value.get_ref<const std::string&>()))
                                   .dump(-1, ' ', false, Json::error_handler_t::replace);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "unsupported value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

// For a number of the right kind that is out of range: 300 read as u8 gives "invalid value:
// integer `300`, expected u8".
std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + found(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

// Two names are joined as "`a` or `b`"; any other count gives "one of `a`, `b`, `c`". The unknown
// name comes from the page and is therefore shortened, while the expected names are printed whole.
template <std::size_t N>
std::string unknown_variant(std::string_view name, const std::array<std::string_view, N>& names) {
    std::string text = "unknown variant `" + webview::echoed(name) + "`, expected ";
    if (N == 2) {
        return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    }
    text += "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        text += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
    }
    return text;
}

// The reader's value passed through `make`, or its failure.
template <class To, class From, class Make>
ReadResult<To> then(ReadResult<From> read, Make make) {
    // A failure passes through unchanged and `make` is not called, so `make` can rely on having a
    // value.
    if (!read.ok()) {
        return unexpected(std::move(read.error()));
    }
    // The explicit To converts what `make` returns before it is wrapped in the result, for example
    // a VolumeChange into a Change.
    return To(make(std::move(read.value())));
}

// The position in a name table becomes the enumerator's value, so each table passed to
// read_unit_variant has to list its names in the order of the enumerators, counted from 0.
template <class Enum>
Enum enum_at(std::size_t position) {
    return static_cast<Enum>(position);
}

// An integer written without fraction or exponent, as an unsigned value up to `max`.
ReadResult<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max,
                                        std::string_view width) {
    // Has to come before the is_number_integer test, which is also true for unsigned numbers: a
    // value above 2^63-1 would otherwise be read through the signed member.
    if (value.is_number_unsigned()) {
        std::uint64_t v = value.get_ref<const Json::number_unsigned_t&>();
        if (v > max) {
            return unexpected(invalid_value(value, width));
        }
        return v;
    }
    if (value.is_number_integer()) {
        std::int64_t v = value.get_ref<const Json::number_integer_t&>();
        // The sign is tested before the cast. Cast alone, -1 would become 2^64-1 and pass when
        // `max` is the u64 limit.
        if (v < 0 || static_cast<std::uint64_t>(v) > max) {
            return unexpected(invalid_value(value, width));
        }
        return static_cast<std::uint64_t>(v);
    }
    // Numbers with a fraction or exponent end here, and so do integers too large for 64 bits,
    // which the JSON parser stores as floating point.
    return unexpected(invalid_type(value, width));
}

// The signed counterpart of read_unsigned. `max` must not be negative, because it is cast to
// unsigned for the first comparison.
ReadResult<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max,
                                     std::string_view width) {
    if (value.is_number_unsigned()) {
        std::uint64_t v = value.get_ref<const Json::number_unsigned_t&>();
        // Compared as unsigned, so that a number above the int64 range is refused before it is
        // cast. For i32, 3000000000 is over 2147483647 and gives an invalid value; what passes
        // fits the cast below.
        if (v > static_cast<std::uint64_t>(max)) {
            return unexpected(invalid_value(value, width));
        }
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        std::int64_t v = value.get_ref<const Json::number_integer_t&>();
        if (v < min || v > max) {
            return unexpected(invalid_value(value, width));
        }
        return v;
    }
    return unexpected(invalid_type(value, width));
}

// Finds a name by exact, case-sensitive comparison and returns its position in `names`. Callers
// use that position as an enumerator or as a switch case, so the order of the table carries
// meaning.
template <std::size_t N>
ReadResult<std::size_t> variant_id(std::string_view name,
                                   const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return i;
        }
    }
    return unexpected(unknown_variant(name, names));
}

// An enumeration without data: its name as text, or {"name": null}.
template <std::size_t N>
ReadResult<std::size_t> read_unit_variant(const Json& value,
                                          const std::array<std::string_view, N>& names,
                                          std::string_view expecting) {
    if (value.is_string()) {
        return variant_id(value.get_ref<const std::string&>(), names);
    }
    if (value.is_object()) {
        // Checked before begin() is used, since an empty object has no first entry: {} gives
        // "invalid length 0, expected map with a single key".
        if (value.size() != 1) {
            return unexpected(invalid_length(value.size(), "map with a single key"));
        }
        auto entry = value.items().begin();
        // The name is resolved before the data is looked at, so an unknown name with a wrong value
        // is reported as an unknown variant.
        ReadResult<std::size_t> id = variant_id(entry.key(), names);
        if (!id.ok()) {
            return id;
        }
        if (!entry.value().is_null()) {
            return unexpected(invalid_type(entry.value(), "null"));
        }
        return id;
    }
    return unexpected(invalid_type(value, expecting));
}

// A record's fields in declared order; read_field reads field i into the record and returns a
// failure text, or nothing.
template <class Record, std::size_t N>
struct Shape {
    std::string_view expecting;  // "struct Toggle"
    // The position of a name here is the index handed to read_field, and also the element's
    // position in the array form. Reordering the names means changing the lambda, and it changes
    // which arrays are accepted.
    std::array<std::string_view, N> fields;
    std::function<std::optional<std::string>(Record&, std::size_t, const Json&)> read_field;
};

template <class Record, std::size_t N>
ReadResult<Record> read_map(const Json& object, const Shape<Record, N>& shape) {
    if (!object.is_object()) {
        return unexpected(invalid_type(object, shape.expecting));
    }
    Record record{};
    // Remembers which fields were given, because a field that was supplied as 0 or false looks the
    // same in the record as one that was left out.
    std::array<bool, N> supplied{};
    // The object's keys come in ascending byte order of their text.
    for (auto& [key, value] : object.items()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (shape.fields[i] == key) {
                // A bad value is reported before any missing field: {"enabled": 5} read as a
                // Toggle fails on the type of `enabled`, although `effect` is missing too.
                if (std::optional<std::string> failure = shape.read_field(record, i, value)) {
                    return unexpected(std::move(*failure));
                }
                supplied[i] = true;
            }
        }
    }
    // Runs over the declared order, not the key order, so an empty object read as a Toggle names
    // `effect`.
    for (std::size_t i = 0; i < N; ++i) {
        if (!supplied[i]) {
            return unexpected(missing_field(shape.fields[i]));
        }
    }
    return record;
}

template <class Record, std::size_t N>
ReadResult<Record> read_seq(const Json& array, const Shape<Record, N>& shape) {
    if (!array.is_array()) {
        return unexpected(invalid_type(array, shape.expecting));
    }
    // For a Toggle this reads "struct Toggle with 2 elements".
    const std::string expected_length =
        std::string(shape.expecting) + " with " + std::to_string(N) + " elements";
    Record record{};
    for (std::size_t i = 0; i < N; ++i) {
        // The length is tested element by element, so a bad early element is reported in
        // preference to an array that is too short.
        if (i >= array.size()) {
            return unexpected(invalid_length(array.size(), expected_length));
        }
        if (std::optional<std::string> failure = shape.read_field(record, i, array[i])) {
            return unexpected(std::move(*failure));
        }
    }
    // Surplus elements are noticed only after all N fields have been read; a bad field among the
    // first N is reported instead.
    if (array.size() > N) {
        return unexpected(invalid_length(array.size(), expected_length));
    }
    return record;
}

template <class Record, std::size_t N>
ReadResult<Record> read_record(const Json& value, const Shape<Record, N>& shape) {
    // The form is chosen anew for each record, so an Edit given as an array may hold one equalizer
    // as an object and the other as an array.
    if (value.is_array()) {
        return read_seq(value, shape);
    }
    return read_map(value, shape);  // refuses every kind but an object
}

// Stores a reader's value into a field, or yields its failure text.
template <class T, class Field>
std::optional<std::string> assign(ReadResult<T> read, Field& field) {
    if (!read.ok()) {
        return std::move(read.error());
    }
    // Reached only on success; after a failure the field keeps its earlier value.
    field = std::move(read.value());
    return std::nullopt;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// C++ makes the initialisation of a local static safe between threads, and the shape is const
// afterwards.
const Shape<Toggle, 2>& toggle_shape() {
    static const Shape<Toggle, 2> shape{
        "struct Toggle", {"effect", "enabled"}, [](Toggle& r, std::size_t i, const Json& v) {
            return i == 0 ? assign(deserialize_effect(v), r.effect)
                          : assign(read_bool(v), r.enabled);
        }};
    return shape;
}

const Shape<Setting, 2>& setting_shape() {
    static const Shape<Setting, 2> shape{
        "struct Setting", {"parameter", "value"}, [](Setting& r, std::size_t i, const Json& v) {
            // Index 0 is `parameter`; every other index is taken as `value`, which is enough
            // because the readers pass only indices below 2.
            return i == 0 ? assign(deserialize_parameter(v), r.parameter)
                          : assign(read_i32(v), r.value);
        }};
    return shape;
}

const Shape<Equalizer, 2>& equalizer_shape() {
    static const Shape<Equalizer, 2> shape{
        "struct Equalizer", {"enabled", "bands"}, [](Equalizer& r, std::size_t i, const Json& v) {
            return i == 0 ? assign(read_bool(v), r.enabled) : assign(deserialize_bands(v), r.bands);
        }};
    return shape;
}

const Shape<Edit, 2>& edit_shape() {
    static const Shape<Edit, 2> shape{
        "struct Edit", {"before", "after"}, [](Edit& r, std::size_t i, const Json& v) {
            // Both halves go through the same reader; the index decides only where the result is
            // stored.
            return assign(deserialize_equalizer(v), i == 0 ? r.before : r.after);
        }};
    return shape;
}

const Shape<ChannelChange, 2>& channel_shape() {
    static const Shape<ChannelChange, 2> shape{"struct variant Change::channel",
                                               {"index", "volume"},
                                               [](ChannelChange& r, std::size_t i, const Json& v) {
                                                   // The index is a full u32 and the volume a full u8,
                                                   // so 4000000000 is accepted as an index here.
                                                   // Whether such a channel exists is not tested at
                                                   // this point.
                                                   return i == 0 ? assign(read_u32(v), r.index)
                                                                 : assign(read_u8(v), r.volume);
                                               }};
    return shape;
}

// A successful result without a record means that the argument was not given, which callers must
// keep apart from a failure. The reader is called only for a value that is present and not null.
template <class T>
ReadResult<std::optional<T>> read_optional(const Json* value,
                                           ReadResult<T> (*reader)(const Json&)) {
    if (value == nullptr || value->is_null()) {
        return std::optional<T>();
    }
    ReadResult<T> read = reader(*value);
    if (!read.ok()) {
        return unexpected(std::move(read.error()));
    }
    return std::optional<T>(std::move(read.value()));
}

// A number of type Integer (at most 64 bits), within its width.
template <class Integer>
ReadResult<Integer> read_integer(const Json& value, std::string_view width) {
    using Limits = std::numeric_limits<Integer>;
    // Loses nothing, because it runs only after the range check: 300 as u8 has already failed and
    // never gets here.
    auto narrow = [](auto v) { return static_cast<Integer>(v); };
    // The unsigned types need their own path because the u64 limit, 2^64-1, does not fit the int64
    // bounds of read_signed.
    if constexpr (std::is_unsigned_v<Integer>) {
        return then<Integer>(read_unsigned(value, Limits::max(), width), narrow);
    } else {
        return then<Integer>(read_signed(value, Limits::min(), Limits::max(), width), narrow);
    }
}

}  // namespace

ReadResult<std::uint8_t> read_u8(const Json& value) {
    return read_integer<std::uint8_t>(value, "u8");
}
ReadResult<std::uint32_t> read_u32(const Json& value) {
    return read_integer<std::uint32_t>(value, "u32");
}
ReadResult<std::uint64_t> read_u64(const Json& value) {
    return read_integer<std::uint64_t>(value, "u64");
}
ReadResult<std::int32_t> read_i32(const Json& value) {
    return read_integer<std::int32_t>(value, "i32");
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) {
        return unexpected(invalid_type(value, "a boolean"));
    }
    return value.get_ref<const Json::boolean_t&>();
}

ReadResult<Target> deserialize_target_arg(const Json& value) {
    return then<Target>(read_unit_variant(value, kTargetNames, "enum Target"), enum_at<Target>);
}

ReadResult<Effect> deserialize_effect(const Json& value) {
    return then<Effect>(read_unit_variant(value, kEffectNames, "enum Effect"), enum_at<Effect>);
}

ReadResult<Parameter> deserialize_parameter(const Json& value) {
    return then<Parameter>(read_unit_variant(value, kParameterNames, "enum Parameter"),
                           enum_at<Parameter>);
}

namespace {

// The position in kChangeNames selects the branch in deserialize_change_variant, and position 3 is
// the one name accepted as plain text. Reordering the table therefore means changing both places.
ReadResult<std::size_t> change_variant_id(std::string_view name) {
    return variant_id(name, kChangeNames);
}

ReadResult<ChannelChange> deserialize_change_channel(const Json& value) {
    // Unlike the records read through read_record, an array is refused here, with "invalid type:
    // sequence, expected struct variant Change::channel".
    return read_map(value, channel_shape());  // the object form only
}

ReadResult<Change> deserialize_change_variant(const Json& object) {
    if (!object.is_object()) {
        return unexpected(invalid_type(object, "enum Change"));
    }
    // Exactly one key, since the key selects the variant; with two, the choice would depend on key
    // order. This also guards the use of begin() below.
    if (object.size() != 1) {
        return unexpected(invalid_length(object.size(), "map with a single key"));
    }
    auto entry = object.items().begin();
    auto id = change_variant_id(entry.key());
    if (!id.ok()) {
        return unexpected(std::move(id.error()));
    }
    const Json& data = entry.value();
    switch (id.value()) {
        case 0:
            return then<Change>(read_u8(data), [](std::uint8_t v) { return VolumeChange{v}; });
        case 1:
            return then<Change>(read_bool(data), [](bool v) { return MutedChange{v}; });
        case 2:
            // The lambda returns its argument as it is; the conversion to Change happens in
            // `then`.
            return then<Change>(deserialize_change_channel(data),
                                [](ChannelChange v) { return v; });
        // The variant without data: {"resetBalance": null} gives the same Change as the text
        // "resetBalance", and any value but null is refused.
        default:
            if (!data.is_null()) {
                return unexpected(invalid_type(data, "null"));
            }
            return Change(ResetBalance{});
    }
}

}  // namespace

ReadResult<Change> deserialize_change_arg(const Json& value) {
    if (value.is_string()) {
        const std::string& name = value.get_ref<const std::string&>();
        auto id = change_variant_id(name);
        if (!id.ok()) {
            return unexpected(std::move(id.error()));
        }
        // The name is known here but its variant needs data, so the failure shows the object form
        // to use instead of calling the name unknown.
        if (id.value() != 3) {
            return unexpected(
                invalid_type(value, "a map {\"" + webview::echoed(name) + "\": value}"));
        }
        return Change(ResetBalance{});
    }
    return deserialize_change_variant(value);
}

ReadResult<Toggle> deserialize_toggle(const Json& value) {
    return read_record(value, toggle_shape());
}

ReadResult<Setting> deserialize_setting(const Json& value) {
    return read_record(value, setting_shape());
}

ReadResult<std::array<std::int32_t, kEqualizerBands>> deserialize_bands(const Json& value) {
    // The count is written out in the text, so it has to be changed together with kEqualizerBands.
    constexpr std::string_view kExpected = "an array of length 10";
    if (!value.is_array()) {
        return unexpected(invalid_type(value, kExpected));
    }
    std::array<std::int32_t, kEqualizerBands> bands{};
    for (std::size_t i = 0; i < kEqualizerBands; ++i) {
        // As in read_seq, elements are read before the length is judged: three good numbers give
        // "invalid length 3", but a text among them is reported as an invalid type first.
        if (i >= value.size()) {
            return unexpected(invalid_length(value.size(), kExpected));
        }
        // Each band may be any i32; no gain limits are applied here.
        auto band = read_i32(value[i]);
        if (!band.ok()) {
            return unexpected(std::move(band.error()));
        }
        bands[i] = band.value();
    }
    if (value.size() > kEqualizerBands) {
        return unexpected(invalid_length(value.size(), kExpected));
    }
    return bands;
}

ReadResult<Equalizer> deserialize_equalizer(const Json& value) {
    return read_record(value, equalizer_shape());
}

ReadResult<Edit> deserialize_edit(const Json& value) {
    return read_record(value, edit_shape());
}

// Takes a pointer so that a missing key can be passed on as nullptr; the value is only read during
// the call.
ReadResult<std::optional<Toggle>> deserialize_toggle_arg(const Json* value) {
    return read_optional(value, &deserialize_toggle);
}
ReadResult<std::optional<Setting>> deserialize_setting_arg(const Json* value) {
    return read_optional(value, &deserialize_setting);
}
ReadResult<std::optional<Edit>> deserialize_edit_arg(const Json* value) {
    return read_optional(value, &deserialize_edit);
}

}  // namespace sonvexa::audio
