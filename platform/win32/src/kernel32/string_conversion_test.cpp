#include <stringapiset.h>

#include <string>

#include <gtest/gtest.h>
#include <winbase.h>

namespace {

TEST(WideCharToMultiByteTest, ConvertsToUtf8WithSizeQueriesAndShortBuffers) {
    const char16_t text[] = u"Пуск \U0001F3A7";  // Cyrillic and a surrogate pair
    const std::string expected = "Пуск \U0001F3A7";
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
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
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, two, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(two, 4),
              "\xEF\xBF\xBD"
              "A");

    EXPECT_EQ(WideCharToMultiByte(1252, 0, text, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
