/*
 * Checks the JSON readers by feeding them small texts and comparing either the value read or the
 * exact failure text. Most tests are tables: parse turns a row's text into a Json, a reader takes
 * it, and outcome reduces the result to one string that the row predicts. Because whole messages
 * are compared, the tables also fix which fault is reported when an input has several. Successful
 * rows say only "ok", so some tests follow the table with checks of the values themselves.
 */
#include "audio/json_readers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sonvexa::audio {
namespace {

// The parser settles the number kinds before a reader sees them: text with a fraction or exponent
// becomes floating point, so 1e1 arrives as 10.0. Malformed text makes Json::parse throw, which
// fails the test before its reader runs.
Json parse(std::string_view text) {
    return Json::parse(text);
}

// What a reader gave, as one text: "ok" or its failure text.
template <class T>
std::string outcome(const ReadResult<T>& result) {
    return result.ok() ? "ok" : result.error();
}

// Runs each text through four integer readers, so a row shows where the widths part. For 256 only
// u8 refuses, as its largest value is 255; for -1 only i32 accepts. A number outside the width is
// an "invalid value", while a float, string or boolean is an "invalid type", even when it equals a
// whole number as 5.0 does. "-0" passes the unsigned readers because it parses to the integer 0.
TEST(NumberReaders, AcceptOnlyIntegersWithinTheWidth) {
    struct Case {
        const char* json;
        std::string u8, u32, u64, i32;
    } cases[] = {
        {"0", "ok", "ok", "ok", "ok"},
        {"-0", "ok", "ok", "ok", "ok"},
        {"255", "ok", "ok", "ok", "ok"},
        {"256", "invalid value: integer `256`, expected u8", "ok", "ok", "ok"},
        {"-1", "invalid value: integer `-1`, expected u8",
         "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u64",
         "ok"},
        {"4294967295", "invalid value: integer `4294967295`, expected u8", "ok", "ok",
         "invalid value: integer `4294967295`, expected i32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u8",
         "invalid value: integer `4294967296`, expected u32", "ok",
         "invalid value: integer `4294967296`, expected i32"},
        {"2147483648", "invalid value: integer `2147483648`, expected u8", "ok", "ok",
         "invalid value: integer `2147483648`, expected i32"},
        {"-2147483648", "invalid value: integer `-2147483648`, expected u8",
         "invalid value: integer `-2147483648`, expected u32",
         "invalid value: integer `-2147483648`, expected u64", "ok"},
        {"-2147483649", "invalid value: integer `-2147483649`, expected u8",
         "invalid value: integer `-2147483649`, expected u32",
         "invalid value: integer `-2147483649`, expected u64",
         "invalid value: integer `-2147483649`, expected i32"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u8",
         "invalid value: integer `18446744073709551615`, expected u32", "ok",
         "invalid value: integer `18446744073709551615`, expected i32"},
        // 2^64 only fits a float in the reader, and floats are never integers.
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected u8",
         "invalid type: floating point `1.8446744073709552e+19`, expected u32",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64",
         "invalid type: floating point `1.8446744073709552e+19`, expected i32"},
        {"5.0", "invalid type: floating point `5.0`, expected u8",
         "invalid type: floating point `5.0`, expected u32",
         "invalid type: floating point `5.0`, expected u64",
         "invalid type: floating point `5.0`, expected i32"},
        {"1e1", "invalid type: floating point `10.0`, expected u8",
         "invalid type: floating point `10.0`, expected u32",
         "invalid type: floating point `10.0`, expected u64",
         "invalid type: floating point `10.0`, expected i32"},
        {"\"5\"", "invalid type: string \"5\", expected u8",
         "invalid type: string \"5\", expected u32", "invalid type: string \"5\", expected u64",
         "invalid type: string \"5\", expected i32"},
        {"true", "invalid type: boolean `true`, expected u8",
         "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected u64",
         "invalid type: boolean `true`, expected i32"},
    };
    // The JSON text is streamed into each check, since a failure would otherwise not tell which
    // row it came from.
    for (const Case& c : cases) {
        Json value = parse(c.json);
        EXPECT_EQ(outcome(read_u8(value)), c.u8) << c.json;
        EXPECT_EQ(outcome(read_u32(value)), c.u32) << c.json;
        EXPECT_EQ(outcome(read_u64(value)), c.u64) << c.json;
        EXPECT_EQ(outcome(read_i32(value)), c.i32) << c.json;
    }
    // The table proves only acceptance. These two checks take the outermost values, where a lost
    // sign or a cut to fewer bits would show.
    EXPECT_EQ(read_u64(parse("18446744073709551615")).value(), 18446744073709551615u);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that
    // literal would not give an int.
    EXPECT_EQ(read_i32(parse("-2147483648")).value(), -2147483647 - 1);
}

// Numbers and null are not converted to a truth value: 1 is refused as an integer and null as
// null, each with its own type in the message.
TEST(BoolReader, AcceptsOnlyTrueAndFalse) {
    EXPECT_TRUE(read_bool(parse("true")).value());
    EXPECT_FALSE(read_bool(parse("false")).value());
    EXPECT_EQ(outcome(read_bool(parse("1"))), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(outcome(read_bool(parse("null"))), "invalid type: null, expected a boolean");
}

// A change is an object with one key, the variant's name. resetBalance carries no data, so it may
// also be bare text or hold null, but not 0. The bare text "volume" is a known name lacking its
// value and gets a type error, whereas "Volume" is an unknown variant because case matters. Inside
// channel, the extra key "note" is ignored, a missing index is reported before a missing volume,
// and the array form is refused.
TEST(ChangeReader, ReadsEveryVariantAndRefusesTheRest) {
    struct Case {
        const char* json;
        std::string outcome;
        // Compared only for rows that read successfully. Failing rows leave it as {}, which is
        // VolumeChange{0} and not a marker for "no change".
        Change change;
    } cases[] = {
        {R"({"volume":150})", "ok", VolumeChange{150}},  // the range is the volume operation's
        {R"({"volume":256})", "invalid value: integer `256`, expected u8", {}},
        {R"({"volume":-1})", "invalid value: integer `-1`, expected u8", {}},
        {R"({"volume":50.0})", "invalid type: floating point `50.0`, expected u8", {}},
        {R"({"muted":true})", "ok", MutedChange{true}},
        {R"({"muted":1})", "invalid type: integer `1`, expected a boolean", {}},
        {R"("resetBalance")", "ok", ResetBalance{}},
        {R"({"resetBalance":null})", "ok", ResetBalance{}},
        {R"({"resetBalance":0})", "invalid type: integer `0`, expected null", {}},
        {R"("volume")", R"(invalid type: string "volume", expected a map {"volume": value})", {}},
        {R"("Volume")",
         "unknown variant `Volume`, expected one of `volume`, `muted`, `channel`, `resetBalance`",
         {}},
        {R"({"channel":{"index":5,"volume":50,"note":"x"}})", "ok", ChannelChange{5, 50}},
        {R"({"channel":[0,50]})",
         "invalid type: sequence, expected struct variant Change::channel",
         {}},
        {R"({"channel":{}})", "missing field `index`", {}},
        {R"({"channel":{"index":1}})", "missing field `volume`", {}},
        {R"({"channel":{"index":4294967296,"volume":1}})",
         "invalid value: integer `4294967296`, expected u32",
         {}},
        {R"({"volume":10,"muted":true})", "invalid length 2, expected map with a single key", {}},
        {R"({})", "invalid length 0, expected map with a single key", {}},
        {R"({"loud":1})",
         "unknown variant `loud`, expected one of `volume`, `muted`, `channel`, `resetBalance`",
         {}},
        {R"(3)", "invalid type: integer `3`, expected enum Change", {}},
        {R"(null)", "invalid type: null, expected enum Change", {}},
    };
    for (const Case& c : cases) {
        ReadResult<Change> read = deserialize_change_arg(parse(c.json));
        EXPECT_EQ(outcome(read), c.outcome) << c.json;
        // A failed read has no change to compare, so value() is asked for only after ok().
        if (read.ok()) {
            EXPECT_EQ(read.value(), c.change) << c.json;
        }
    }
}

// The table uses Target for the rules on form: the exact name as text, or an object whose one key
// is the name and whose value is null. An array around a valid name is still a type error. With
// two keys the count is reported, although both names are valid and both values null.
TEST(EnumerationReaders, TakeTheExactNameAsTextOrAsTheOneKeyOfANullObject) {
    struct Case {
        const char* json;
        std::string outcome;
    } cases[] = {
        {R"("speakers")", "ok"},
        {R"({"microphone":null})", "ok"},
        {R"("Speakers")", "unknown variant `Speakers`, expected `speakers` or `microphone`"},
        {R"({"speakers":0})", "invalid type: integer `0`, expected null"},
        {R"({"speakers":null,"microphone":null})",
         "invalid length 2, expected map with a single key"},
        {R"(["speakers"])", "invalid type: sequence, expected enum Target"},
        {R"(0)", "invalid type: integer `0`, expected enum Target"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(deserialize_target_arg(parse(c.json))), c.outcome) << c.json;
    }
    // The rows above check only that reading succeeds; this one checks that the key of the object
    // form selects the right enumerator.
    EXPECT_EQ(deserialize_target_arg(parse(R"({"microphone":null})")).value(), Target::microphone);
    EXPECT_EQ(deserialize_parameter(parse(R"("surroundMode")")).value(), Parameter::surroundMode);
    // Four names are listed after "one of", while the two target names in the table are joined by
    // "or".
    EXPECT_EQ(
        outcome(deserialize_effect(parse(R"("loud")"))),
        "unknown variant `loud`, expected one of `tolvane`, `bass`, `surround`, `noiseReduction`");
}

// Fixes the order in which faults are found. Array elements are read before the length is judged:
// ["nope"] fails on its first element, but ["bass"] passes that and then fails with length 1. In
// an object, a missing key and a null differ: {"effect":"bass"} without "enabled" would lack a
// field, while "enabled":null is a wrong type. Unknown keys such as "extra" are skipped, and with
// both fields absent "effect" is named.
TEST(RecordReaders, ReadObjectsByKeyOrderAndArraysByFieldOrder) {
    struct Case {
        const char* json;
        std::string outcome;
    } cases[] = {
        {R"(["bass",true])", "ok"},
        {R"({"enabled":true,"effect":"bass","extra":[1,2]})", "ok"},
        {R"(["bass"])", "invalid length 1, expected struct Toggle with 2 elements"},
        {R"([])", "invalid length 0, expected struct Toggle with 2 elements"},
        {R"(["bass",true,1])", "invalid length 3, expected struct Toggle with 2 elements"},
        {R"(["nope"])",
         "unknown variant `nope`, expected one of `tolvane`, `bass`, `surround`, `noiseReduction`"},
        {R"("bass")", R"(invalid type: string "bass", expected struct Toggle)"},
        {R"(null)", "invalid type: null, expected struct Toggle"},
        // "effect" sorts before "enabled", so the unknown name is met first.
        {R"({"enabled":1,"effect":"nope"})",
         "unknown variant `nope`, expected one of `tolvane`, `bass`, `surround`, `noiseReduction`"},
        {R"({})", "missing field `effect`"},
        {R"({"enabled":false})", "missing field `effect`"},
        {R"({"effect":"bass","enabled":null})", "invalid type: null, expected a boolean"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(deserialize_toggle(parse(c.json))), c.outcome) << c.json;
    }
    // Both forms must give the same Toggle; the object lists its keys in the opposite order to
    // show that position does not matter there.
    EXPECT_EQ(deserialize_toggle(parse(R"(["bass",true])")).value(), (Toggle{Effect::bass, true}));
    EXPECT_EQ(deserialize_toggle(parse(R"({"enabled":true,"effect":"bass"})")).value(),
              (Toggle{Effect::bass, true}));
}

// A setting's value is read as i32, so -5 is kept with its sign and 2147483648, one above the
// largest i32, is refused.
TEST(RecordReaders, SettingValueIsSignedThirtyTwoBit) {
    EXPECT_EQ(deserialize_setting(parse(R"({"parameter":"bassCutoff","value":-5})")).value(),
              (Setting{Parameter::bassCutoff, -5}));
    EXPECT_EQ(
        outcome(deserialize_setting(parse(R"({"parameter":"bassCutoff","value":2147483648})"))),
        "invalid value: integer `2147483648`, expected i32");
    // The array form has no defaults: a parameter without its value is a length error, not a
    // setting of 0.
    EXPECT_EQ(outcome(deserialize_setting(parse(R"(["bassCutoff"])"))),
              "invalid length 1, expected struct Setting with 2 elements");
}

// The two equalizers are read independently, so one Edit can mix an object for "before" with an
// array for "after".
TEST(RecordReaders, EditTakesEitherFormForEachEqualizer) {
    ReadResult<Edit> edit = deserialize_edit(
        parse(R"([{"enabled":true,"bands":[0,0,0,0,0,0,0,0,0,0]},[true,[0,0,0,0,0,0,0,0,0,1]]])"));
    // ASSERT rather than EXPECT, because the lines below reach into the edit and must not run if
    // the read failed.
    ASSERT_TRUE(edit.ok()) << edit.error();
    EXPECT_TRUE(edit->before.enabled);
    // The only nonzero band is the last, so a shifted or shortened copy would show here.
    EXPECT_EQ(edit->after.bands[9], 1);
    EXPECT_EQ(outcome(deserialize_edit(parse(R"({"before":[true,[0,0,0,0,0,0,0,0,0,0]]})"))),
              "missing field `after`");
    // The outer array is one element short as well, but its first element is read first, so the
    // message names Equalizer and not Edit.
    EXPECT_EQ(outcome(deserialize_edit(parse(R"([[true]])"))),
              "invalid length 1, expected struct Equalizer with 2 elements");
    EXPECT_EQ(outcome(deserialize_edit(parse("7"))),
              "invalid type: integer `7`, expected struct Edit");
}

// Elements are read before the count is judged: [0,0,"x"] fails on the string, not on its length
// of 3. With sound elements, 9 and 11 are refused alike. An empty object is a type error and not
// an empty list.
TEST(BandsReader, WantsExactlyTenSignedIntegers) {
    struct Case {
        const char* json;
        std::string outcome;
    } cases[] = {
        {"[0,0,0,0,0,0,0,0,0,21]", "ok"},  // the range is the equalizer's
        {"[0,0,0,0,0,0,0,0,0]", "invalid length 9, expected an array of length 10"},
        {"[0,0,0,0,0,0,0,0,0,0,0]", "invalid length 11, expected an array of length 10"},
        {"[0,0,\"x\"]", "invalid type: string \"x\", expected i32"},
        {"{}", "invalid type: map, expected an array of length 10"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(deserialize_bands(parse(c.json))), c.outcome) << c.json;
    }
}

// The argument readers take a pointer, where nullptr stands for an argument that was not sent.
// Their result has two layers: the read succeeds, and the optional inside it may be empty.
TEST(OptionalArguments, MissingOrNullMeanNoneAndAnythingElseMustRead) {
    // Assigning nullptr makes a Json holding JSON null. Its address is a real pointer, so this
    // differs from passing nullptr itself.
    Json null_value = nullptr;
    Json toggle = parse(R"(["surround",false])");
    // false is a value, not an absence, so it has to be refused instead of being read as none.
    Json wrong = parse("false");
    EXPECT_FALSE(deserialize_toggle_arg(nullptr).value().has_value());
    EXPECT_FALSE(deserialize_toggle_arg(&null_value).value().has_value());
    // Compares an optional with a plain Toggle, which is equal only if the optional holds one; an
    // empty result would fail here too.
    EXPECT_EQ(deserialize_toggle_arg(&toggle).value(), (Toggle{Effect::surround, false}));
    EXPECT_EQ(outcome(deserialize_setting_arg(&wrong)),
              "invalid type: boolean `false`, expected struct Setting");
    EXPECT_FALSE(deserialize_edit_arg(nullptr).value().has_value());
}

}  // namespace
}  // namespace sonvexa::audio
