/*
 * Converts a Backup, a session's original and applied levels, to compact JSON text and back.
 * Writing takes the shortest digits that restore the same float and places the decimal point
 * itself. Reading drives a state machine from nlohmann's SAX events; it accepts an object with
 * both fields or an array of two lists, and passes over unknown fields whatever they contain. A
 * handler that returns false ends the parse, and result() then yields either the levels or the
 * first error.
 */
#include "audio/stereo/backup.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

namespace sonvexa::audio::stereo {

namespace {

// Decimal exponents that are written in plain notation.
constexpr int PLAIN_EXPONENT_MIN = -6;
// With these bounds 1e-6 is written as 0.000001 and 1e12 as 1000000000000.0, while 1e-7 and 1e13
// keep the exponent form.
constexpr int PLAIN_EXPONENT_MAX = 12;

// Converts the text of a JSON number to the nearest 32-bit float. The text has already passed
// the JSON grammar and is finite as a double; a value beyond the float range becomes an infinity
// or a zero of its sign.
float json_number_to_float(const std::string& text) {
    float value = 0.0f;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // from_chars reports too large and too small alike and leaves `value` unchanged, so the same
    // text read as a double decides below: 1e39 becomes infinity, 1e-50 becomes 0.
    if (error != std::errc::result_out_of_range) {
        return value;
    }
    const bool negative = !text.empty() && text.front() == '-';
    // Below the double range too, or below 1 as a double: the value is too small for a float.
    double wide = 0.0;
    const auto [wide_end, wide_error] = std::from_chars(first, last, wide);
    const bool tiny = wide_error == std::errc::result_out_of_range || std::fabs(wide) < 1.0;
    const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -magnitude : magnitude;
}

// SAX reader of one Backup. It keeps the number texts, so that each number is rounded once,
// straight from its decimal digits to a 32-bit float.
class BackupReader {
  public:
    using json = nlohmann::json;

    bool null() { return scalar("null"); }
    bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`"); }
    bool number_integer(json::number_integer_t value) {
        return number(static_cast<float>(value), "integer `" + std::to_string(value) + "`");
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return number(static_cast<float>(value), "integer `" + std::to_string(value) + "`");
    }
    bool number_float(json::number_float_t, const std::string& text) {
        return number(json_number_to_float(text), "floating point `" + text + "`");
    }
    bool string(std::string& value) { return scalar("string \"" + value + "\""); }
    bool binary(json::binary_t&) { return scalar("binary data"); }

    bool start_object(std::size_t) {
        switch (state_) {
            case State::top:
                state_ = State::object_key;
                return true;
            case State::skip:
                ++skip_depth_;
                return true;
            case State::top_array:
            case State::field_value:
                return fail("invalid type: map, expected a sequence");
            default:
                return fail_element("map");
        }
    }

    bool key(std::string& name) {
        if (state_ == State::skip) {
            return true;
        }
        // Only the top object has keys outside a skipped value.
        if (name == "original" || name == "applied") {
            SessionLevels& field = name == "original" ? original_ : applied_;
            bool& seen = name == "original" ? seen_original_ : seen_applied_;
            // The parser passes on repeated keys as they come. Without this check a second list
            // would be appended to the first.
            if (seen) {
                return fail("duplicate field `" + name + "`");
            }
            seen = true;
            field_ = &field;
            state_ = State::field_value;
            return true;
        }
        state_ = State::skip;
        // Depth counts the open containers inside the skipped value. For [1,{"y":2}] it goes 1, 2,
        // 1, 0, and the return to 0 ends the skip; a plain scalar ends it while the depth is still
        // 0.
        skip_depth_ = 0;
        return true;
    }

    bool end_object() {
        if (state_ == State::skip) {
            return leave_skipped();
        }
        // The top object: every field must have been given.
        if (!seen_original_) {
            return fail("missing field `original`");
        }
        if (!seen_applied_) {
            return fail("missing field `applied`");
        }
        state_ = State::done;
        return true;
    }

    bool start_array(std::size_t) {
        switch (state_) {
            case State::top:
                state_ = State::top_array;
                return true;
            case State::skip:
                ++skip_depth_;
                return true;
            case State::field_value:
                state_ = State::field;
                return true;
            case State::top_array:
                // Both lists have already been read, so a third one is refused before any of its
                // elements.
                if (top_elements_ == 2) {
                    return fail("invalid length 3, expected struct Backup with 2 elements");
                }
                // In the array form position stands in for the name: the first list is `original`,
                // the second `applied`.
                field_ = top_elements_ == 0 ? &original_ : &applied_;
                ++top_elements_;
                state_ = State::field;
                return true;
            default:
                return fail_element("sequence");
        }
    }

    bool end_array() {
        switch (state_) {
            case State::skip:
                return leave_skipped();
            case State::field:
                // top_elements_ stays 0 in the object form, so it tells which container the
                // finished list belongs to.
                state_ = top_elements_ > 0 ? State::top_array : State::object_key;
                return true;
            default:  // State::top_array
                if (top_elements_ < 2) {
                    return fail("invalid length " + std::to_string(top_elements_) +
                                ", expected struct Backup with 2 elements");
                }
                state_ = State::done;
                return true;
        }
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        // A message already set by fail() is more specific and is kept.
        if (error_.empty()) {
            error_ = error.what();
        }
        return false;
    }

    // Moves the lists out, so it can be called on an rvalue only and leaves the reader spent.
    BackupParse result() && {
        // Both conditions are needed: text after a complete value raises parse_error when the
        // state is already `done`.
        if (state_ != State::done || !error_.empty()) {
            return {std::nullopt, error_.empty() ? "unexpected end of input" : error_};
        }
        return {Backup{std::move(original_), std::move(applied_)}, {}};
    }

  private:
    // `top` waits for the outer value, `object_key` for a key or the closing brace, `field_value`
    // for the array of a known field and `field` for its numbers. `top_array` waits for the next
    // list of the array form, `skip` passes over an unknown field's value, and `done` follows the
    // end of the outer value.
    enum class State { top, object_key, field_value, field, skip, top_array, done };

    // Numbers are stored inside a list; anywhere else they are treated like other scalars, where
    // `found` serves for the error message.
    bool number(float value, const std::string& found) {
        if (state_ == State::field) {
            field_->push_back(value);
            return true;
        }
        return scalar(found);
    }

    bool scalar(const std::string& found) {
        switch (state_) {
            case State::skip:
                // At depth 0 the scalar is the whole value of the unknown field; deeper, it is
                // part of a container that is still open.
                if (skip_depth_ == 0) {
                    state_ = State::object_key;
                }
                return true;
            case State::top:
                return fail("invalid type: " + found + ", expected " +
                            std::string(backup_expecting));
            case State::top_array:
            case State::field_value:
                return fail("invalid type: " + found + ", expected a sequence");
            default:
                return fail_element(found);
        }
    }

    bool fail_element(const std::string& found) {
        return fail("invalid type: " + found + ", expected f32");
    }

    bool leave_skipped() {
        if (--skip_depth_ == 0) {
            state_ = State::object_key;
        }
        return true;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    State state_ = State::top;
    SessionLevels original_;
    SessionLevels applied_;
    // Points at original_ or applied_, and is set before the state becomes `field`, the one state
    // in which number() uses it.
    SessionLevels* field_ = nullptr;
    bool seen_original_ = false;
    bool seen_applied_ = false;
    int top_elements_ = 0;
    int skip_depth_ = 0;
    std::string error_;
};

}  // namespace

void append_level_json(std::string& out, float level) {
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(level)) {
        out += "null";
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char buffer[32];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, level, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    // atoi needs a terminated string, hence the copy; it also copes with the plus sign and leading
    // zero of an exponent such as +01.
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The sign is written here once, so the branches below deal with digits alone.
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    if (exponent < PLAIN_EXPONENT_MIN || exponent > PLAIN_EXPONENT_MAX) {
        out += mantissa;
        out += 'e';
        out += std::to_string(exponent);
        return;
    }
    if (exponent < 0) {
        // 0.035 arrives as 3.5e-02: digits 35 and exponent -2 give "0.", one zero and 35.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // 20 arrives as 2e+01: one digit for two whole places, so a zero is added and the result is
    // 20.0. The ".0" keeps whole levels in floating-point form.
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
        return;
    }
    // 12.5 arrives as 1.25e+01: two of the digits 125 go before the point and the rest after it.
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole, std::string::npos);
}

// Yields text without white space, such as {"original":[1.0,0.5],"applied":[0.5,0.5]}; an empty
// list becomes []. Each call returns a text, never nullopt.
std::optional<std::string> serialize_backup(const Backup& backup) {
    std::string out = "{";
    const auto append_list = [&out](const char* key, const SessionLevels& levels) {
        out += '"';
        out += key;
        out += "\":[";
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            append_level_json(out, levels[i]);
        }
        out += ']';
    };
    append_list("original", backup.original);
    out += ',';
    append_list("applied", backup.applied);
    out += '}';
    return out;
}

BackupParse deserialize_backup(std::string_view text) {
    // The JSON reader would skip a byte-order mark and stop at a NUL; neither is JSON white
    // space, and nothing may follow the value.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return {std::nullopt,
                "invalid value: byte-order mark, expected " + std::string(backup_expecting)};
    }
    if (text.find('\0') != std::string_view::npos) {
        return {std::nullopt,
                "invalid value: NUL character, expected " + std::string(backup_expecting)};
    }
    BackupReader reader;
    // The returned flag is not needed, because result() works out success from the reader's final
    // state and error text.
    nlohmann::json::sax_parse(text, &reader);
    return std::move(reader).result();
}

}  // namespace sonvexa::audio::stereo
