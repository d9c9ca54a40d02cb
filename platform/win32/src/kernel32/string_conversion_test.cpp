/*
 * Checks both directions between UTF-8 and UTF-16 through the public functions. Valid text goes
 * through the usual two calls, one to learn the size and one to convert into a buffer of exactly
 * that size. The other cases cover short buffers, an unsupported code page and ill-formed input,
 * which is replaced by default and refused in strict mode.
 */
#include <stringapiset.h>

#include <string>

#include <gtest/gtest.h>
#include <winbase.h>

namespace {

TEST(WideCharToMultiByteTest, ConvertsToUtf8WithSizeQueriesAndShortBuffers) {
    const char16_t text[] = u"Пуск \U0001F3A7";  // Cyrillic and a surrogate pair
    const std::string expected = "Пуск \U0001F3A7";
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // Four Cyrillic letters at two bytes, a space and a four-byte emoji make 13 bytes, so 14 with
    // the terminator.
    ASSERT_EQ(needed, static_cast<int>(expected.size()) + 1);  // with the NUL
    std::string out(needed, 'x');
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), needed, nullptr, nullptr),
              needed);
    EXPECT_EQ(out, expected + '\0');

    char small[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, small, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    const char16_t lone[] = {0xD800, u'A'};
    char two[8] = {};
    // The unpaired surrogate becomes U+FFFD, three bytes, and the letter adds one.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, two, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(two, 4),
              "\xEF\xBF\xBD"
              "A");

    // A size query with an unsupported code page fails as well, so the 0 here is an error and not
    // a length.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(WideCharToMultiByteTest, StrictConversionRefusesAnUnpairedSurrogate) {
    // A low surrogate with no high one before it; the strict flag must refuse it even though only
    // the size is asked for.
    const char16_t lone[] = {u'A', 0xDC00};
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, nullptr, 0, nullptr, nullptr),
        0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // The two halves of U+1F3A7, which strict mode accepts and counts as one four-byte sequence.
    const char16_t pair[] = {0xD83C, 0xDFA7};
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, pair, 2, nullptr, 0, nullptr, nullptr),
        4);
}

TEST(MultiByteToWideCharTest, ConvertsFromUtf8WithOneReplacementPerIllFormedByte) {
    const std::string text = "Пуск \U0001F3A7";
    const std::u16string expected = u"Пуск \U0001F3A7";
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // Five units for the letters and the space plus a surrogate pair make 7, so 8 with the
    // terminator.
    ASSERT_EQ(needed, static_cast<int>(expected.size()) + 1);  // with the NUL
    std::u16string out(needed, u'x');
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), needed), needed);
    EXPECT_EQ(out, expected + u'\0');

    char16_t small[2] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    struct Case {
        std::string bytes;
        std::u16string units;
    };
    // None of these inputs is valid UTF-8. The expected units show one replacement for each bad
    // byte, with the valid letters around it kept.
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                                      // a byte that starts nothing
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", u"\uFFFD\uFFFD"},                      // truncated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Larger than the longest result, four units, so no case can fail for lack of room.
        std::u16string units(16, u'\0');
        // The explicit length leaves the terminator out, so n counts just the converted units and
        // the resize trims the rest.
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(),
                                          static_cast<int>(c.bytes.size()), units.data(), 16);
        units.resize(n);
        EXPECT_EQ(units, c.units);
        // The same bytes in strict mode: the size query itself must fail instead of returning the
        // length with replacements.
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                      static_cast<int>(c.bytes.size()), nullptr, 0),
                  0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    }

    EXPECT_EQ(MultiByteToWideChar(1252, 0, text.c_str(), -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
