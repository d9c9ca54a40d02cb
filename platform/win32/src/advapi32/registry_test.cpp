/*
 * Drives the simulated registry through the Win32 calls a program makes and checks the outcome
 * through the sim::win32::registry helpers, or sets it up there and reads it back by Win32 calls.
 * The fixture resets the layer before each test and afterwards requires that no handle is left
 * open. The tests cover case-insensitive names, buffer sizes, access rights, bad paths, deleted
 * keys, a process restart, injected faults and raw data. Handles and values are shared state
 * within a test, so the order of its calls matters.
 */
#include <winreg.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sim/faults.h>
#include <sim/registry.h>
#include <sim/test_support.h>

namespace {

using sim::win32::registry::Value;

// Three levels deep, so creating it in an empty registry also creates its parents.
constexpr const char16_t* BALANCE_KEY = u"Software\\Sonvexa\\Balance";

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::win32::reset(); }  // an empty registry and a fresh call log
    void TearDown() override {
        // Must come before clear(), which empties the handle table and would hide a handle left
        // open by the test.
        EXPECT_EQ(sim::win32::registry::open_handle_count(), 0u);
        sim::win32::registry::clear();
    }

    // A failed open is recorded but does not stop the test, and the caller then gets the null
    // handle.
    static HKEY open(const char16_t* path, REGSAM access) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    // The size is in bytes and includes the terminator: "value" is 5 units plus 1, so 12 bytes.
    static LONG set_text(HKEY key, const char16_t* name, const std::u16string& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
};

TEST_F(RegistryTest, CreatesKeysAndValuesThatReadBackWithoutRegardToCase) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(set_text(key, u"Abc", u"value"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The same path in another case must lead to the existing key, which the disposition shows.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\sonvexa\\BALANCE", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    // Overwriting under another case keeps one value with its first name.
    EXPECT_EQ(set_text(key, u"ABC", u"other"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    EXPECT_EQ(sim::win32::registry::value_names(HKEY_CURRENT_USER, u"software\\SONVEXA\\balance"),
              std::vector<std::u16string>{u"Abc"});
    EXPECT_EQ(sim::win32::registry::get_string(HKEY_CURRENT_USER, BALANCE_KEY, u"abc"), u"other");
    // The same path below another root is a separate key.
    EXPECT_FALSE(sim::win32::registry::key_exists(HKEY_LOCAL_MACHINE, BALANCE_KEY));
}

TEST_F(RegistryTest, AnswersSizeQueriesAndShortBuffersAsWindowsDoes) {
    sim::win32::registry::set_string(HKEY_CURRENT_USER, BALANCE_KEY, u"v", u"abc");  // 8 bytes
    HKEY key = open(BALANCE_KEY, KEY_READ);
    // Room for 7 and for 8 bytes lies on either side of the stored size. Without a buffer the room
    // is ignored, so 0 and 100 both succeed.
    struct Case {
        bool with_buffer;
        DWORD room;
        LONG result;
    } cases[] = {
        {false, 0, ERROR_SUCCESS},  {false, 100, ERROR_SUCCESS}, {true, 0, ERROR_MORE_DATA},
        {true, 7, ERROR_MORE_DATA}, {true, 8, ERROR_SUCCESS},    {true, 64, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        BYTE buffer[64] = {};
        // A filler value that the call must replace, even when it answers ERROR_MORE_DATA.
        DWORD type = 99;
        DWORD size = c.room;
        EXPECT_EQ(
            RegQueryValueExW(key, u"V", nullptr, &type, c.with_buffer ? buffer : nullptr, &size),
            c.result)
            << "room " << c.room;
        // The full size is reported in each case, whether or not the data was copied.
        EXPECT_EQ(size, 8u) << "room " << c.room;
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        if (c.result == ERROR_SUCCESS && c.with_buffer) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"abc");
        }
    }
    DWORD type = 0;
    // Asking for the type alone needs neither a buffer nor a size.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    BYTE buffer[8];
    // A buffer without a size is refused, since the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, &type, buffer, nullptr),
              ERROR_INVALID_PARAMETER);
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, buffer, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ChecksTheAccessOfEachHandle) {
    sim::win32::registry::set_string(HKEY_CURRENT_USER, BALANCE_KEY, u"v", u"abc");
    HKEY reader = open(BALANCE_KEY, KEY_READ);
    // KEY_SET_VALUE alone does not include reading, so the query through this handle must fail.
    HKEY writer = open(BALANCE_KEY, KEY_SET_VALUE);
    DWORD size = 0;
    EXPECT_EQ(set_text(reader, u"w", u"x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(reader, u"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueExW(writer, u"v", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(writer, u"V"), ERROR_SUCCESS);
    // The delete just before removed the value under its other case, so nothing is left to find.
    EXPECT_EQ(RegDeleteValueW(writer, u"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(writer), ERROR_SUCCESS);

    // The key's own security refuses writers, and new subkeys below it.
    sim::win32::registry::deny_access(HKEY_CURRENT_USER, BALANCE_KEY,
                                      KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    // A non-null filler, so that the null check after the failed open proves that the call cleared
    // the output.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, KEY_ALL_ACCESS, &key),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    // The key exists, so this is an open in effect, and KEY_ALL_ACCESS contains refused rights.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // KEY_READ would be fine for a new key. The refusal comes from Balance, the deepest existing
    // key, which denies KEY_CREATE_SUB_KEY.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Sonvexa\\Balance\\Sub", 0, nullptr, 0,
                              KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(
        sim::win32::registry::key_exists(HKEY_CURRENT_USER, u"Software\\Sonvexa\\Balance\\Sub"));
    // KEY_READ shares no bit with the refused rights, and the view flag is dropped before the
    // check.
    key = open(BALANCE_KEY, KEY_READ | KEY_WOW64_64KEY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, RefusesMissingKeysBadPathsAndStaleHandles) {
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // A leading and a doubled backslash each produce an empty key name.
    for (const char16_t* bad : {u"\\Software", u"Software\\\\Sonvexa"}) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bad, 0, nullptr, 0, KEY_READ, nullptr, &key,
                                  nullptr),
                  ERROR_BAD_PATHNAME);
    }
    // 0x100 is outside the options that the call knows.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0x100, KEY_READ, nullptr,
                              &key, nullptr),
              ERROR_INVALID_PARAMETER);

    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A handle to a key deleted behind it reports the deletion; once closed it is invalid.
    sim::win32::registry::delete_key_tree(HKEY_CURRENT_USER, u"Software\\Sonvexa");
    EXPECT_EQ(set_text(key, u"v", u"x"), ERROR_KEY_DELETED);
    // Closing does not look at the deleted mark, so it succeeds once; after that the number is
    // unknown.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(set_text(key, u"v", u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ARestartOfTheProcessClosesItsHandlesAndKeepsTheValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    HKEY second = open(BALANCE_KEY, KEY_READ);
    ASSERT_EQ(set_text(key, u"v", u"kept"), ERROR_SUCCESS);
    // Two handles to one key count separately.
    EXPECT_EQ(sim::win32::registry::open_handle_count(), 2u);

    // Drops both handles, which is why the test does not close them and TearDown still finds none
    // open.
    sim::win32::registry::restart_process();

    EXPECT_EQ(sim::win32::registry::open_handle_count(), 0u);
    EXPECT_EQ(set_text(key, u"v", u"lost"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(second), ERROR_INVALID_HANDLE);
    EXPECT_EQ(sim::win32::registry::get_string(HKEY_CURRENT_USER, BALANCE_KEY, u"v"), u"kept");
    // New handles are never the old numbers.
    HKEY fresh = open(BALANCE_KEY, KEY_READ);
    EXPECT_NE(fresh, key);
    EXPECT_NE(fresh, second);
    EXPECT_EQ(RegCloseKey(fresh), ERROR_SUCCESS);
}

TEST_F(RegistryTest, InjectedFaultsReturnTheirWin32Code) {
    // Armed for one call: the same creation succeeds further down.
    sim::win32::fail_call("RegCreateKeyExW", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(key, nullptr);
    // The fault strikes before the tree is touched, so no key was created.
    EXPECT_FALSE(sim::win32::registry::key_exists(HKEY_CURRENT_USER, BALANCE_KEY));

    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The last argument picks the second call: the first write goes through and the next one
    // fails. E_OUTOFMEMORY is 0x8007000E, a Win32-facility code, so it comes back as 14,
    // ERROR_OUTOFMEMORY.
    sim::win32::fail_call("RegSetValueExW", E_OUTOFMEMORY, 2);
    EXPECT_EQ(set_text(key, u"first", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(set_text(key, u"second", u"x"), ERROR_OUTOFMEMORY);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(sim::win32::registry::value_names(HKEY_CURRENT_USER, BALANCE_KEY),
              std::vector<std::u16string>{u"first"});
    // The failed call is counted too.
    EXPECT_EQ(sim::win32::call_count("RegSetValueExW"), 2u);
}

TEST_F(RegistryTest, StoresDataByteForByte) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, BALANCE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE odd[] = {1, 2, 3};
    // Three bytes cannot be whole UTF-16 units, yet they are stored unchanged under REG_SZ.
    EXPECT_EQ(RegSetValueExW(key, u"odd", 0, REG_SZ, odd, sizeof odd), ERROR_SUCCESS);
    // A null name with no bytes: the type REG_DWORD is kept although the data is not four bytes
    // long.
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, odd, 0), ERROR_SUCCESS);
    // Null data is refused here because the length is not zero.
    EXPECT_EQ(RegSetValueExW(key, u"bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    // One unit more than the longest accepted name of 16383.
    EXPECT_EQ(RegSetValueExW(key, std::u16string(16384, u'x').c_str(), 0, REG_BINARY, odd, 1),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    const auto odd_value = sim::win32::registry::get_value(HKEY_CURRENT_USER, BALANCE_KEY, u"odd");
    ASSERT_TRUE(odd_value);
    EXPECT_EQ(odd_value->data, (std::vector<BYTE>{1, 2, 3}));
    // The unnamed (default) value is the empty name.
    const auto unnamed = sim::win32::registry::get_value(HKEY_CURRENT_USER, BALANCE_KEY, u"");
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_TRUE(unnamed->data.empty());
}

}  // namespace
