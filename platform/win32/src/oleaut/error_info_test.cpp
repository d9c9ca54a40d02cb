/*
 * Checks how error information gets into a thread's slot and out again, and which texts
 * FormatMessageW finds. Objects arrive in the slot through RoOriginateErrorW or through an
 * injected failure, and GetErrorInfo takes them out. The tests that depend on whether a thread has
 * entered COM run in a thread of their own, because both the slot and the COM entry belong to the
 * thread.
 */
#include <oleauto.h>
#include <roerrorapi.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sim/test_support.h>
#include <wrl/client.h>

namespace {

using Microsoft::WRL::ComPtr;

class ErrorInfoTest : public sim::win32::WorldTest {};

// Copies the text and frees the BSTR, so the argument must not be used afterwards. Null and empty
// strings both come back as an empty string.
std::u16string take(BSTR text) {
    std::u16string copy = text == nullptr ? u"" : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

TEST_F(ErrorInfoTest, OriginatedErrorIsTakenOnceFromTheThreadInCom) {
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The length of 5 cuts the message after its first word, which is what the restricted
        // description must hold further down.
        EXPECT_TRUE(RoOriginateErrorW(E_INVALIDARG, 5, u"Канал недоступен"));
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        ComPtr<IErrorInfo> again;
        // The first call emptied the slot, so the error can be fetched only once.
        EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
        EXPECT_EQ(again, nullptr);

        ComPtr<IRestrictedErrorInfo> restricted;
        ASSERT_EQ(info.As(&restricted), S_OK);
        BSTR description, restricted_description, sid;
        HRESULT code;
        ASSERT_EQ(restricted->GetErrorDetails(&description, &code, &restricted_description, &sid),
                  S_OK);
        EXPECT_EQ(take(restricted_description), u"Канал");
        EXPECT_EQ(take(description), u"The parameter is incorrect.");
        // GetErrorDetails leaves the capability SID null, and take turns that into an empty
        // string.
        EXPECT_EQ(take(sid), u"");
        EXPECT_EQ(code, E_INVALIDARG);
        // Both references are dropped by hand because the ComPtr destructors would run only after
        // CoUninitialize.
        restricted.Reset();
        info.Reset();
        CoUninitialize();
    }).join();
}

TEST_F(ErrorInfoTest, NothingIsLeftOutsideComOrForSuccessOrEmptyMessages) {
    std::thread([] {
        // Outside COM the call still returns TRUE, yet the slot stays empty.
        EXPECT_TRUE(RoOriginateErrorW(E_FAIL, 0, u"x"));
        IErrorInfo* info = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // A success code or an empty message is refused even after COM has been entered.
        EXPECT_FALSE(RoOriginateErrorW(S_OK, 0, u"x"));
        EXPECT_FALSE(RoOriginateErrorW(E_FAIL, 0, u""));
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        CoUninitialize();
    }).join();
}

TEST_F(ErrorInfoTest, InjectedFailureLeavesItsErrorInformation) {
    IErrorInfo* scripted = sim::win32::make_error_info(u"driver said no");
    sim::win32::fail_call_with_error_info("IMMDevice::GetState", E_ACCESSDENIED, scripted);
    // Only the test's own reference goes; the object is still delivered when the scripted call
    // fails below.
    scripted->Release();
    EXPECT_EQ(sim::win32::injected_failure("IMMDevice::GetState"), E_ACCESSDENIED);
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(take(text), u"driver said no");
    ComPtr<IRestrictedErrorInfo> restricted;
    // make_error_info builds the plain object, which does not offer the restricted interface.
    EXPECT_EQ(info.As(&restricted), E_NOINTERFACE);
}

std::u16string format(DWORD flags, LPCVOID source, DWORD id) {
    LPWSTR buffer = nullptr;
    DWORD units =
        FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       source, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (units == 0) {
        // On failure the buffer must be left null, so there is nothing to free.
        EXPECT_EQ(buffer, nullptr);
        return u"<none>";
    }
    std::u16string text(buffer, units);
    EXPECT_EQ(LocalFree(buffer), nullptr);
    return text;
}

TEST_F(ErrorInfoTest, FormatMessageReadsTheSystemAndNtdllTables) {
    HMODULE ntdll = LoadLibraryExA("NTDLL.DLL", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    ASSERT_NE(ntdll, nullptr);
    // The codes without a system text must fail rather than give a generic one. When both flags
    // are set, Windows searches the module first and then the system table, so one call can serve
    // NTSTATUS values as well as HRESULTs.
    struct Case {
        DWORD flags;
        LPCVOID source;
        DWORD id;
        std::u16string text;
    } cases[] = {
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80070057, u"The parameter is incorrect.\r\n"},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0, u"The operation completed successfully.\r\n"},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x88890004, u"<none>"},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xC0000022, u"<none>"},
        {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE, ntdll, 0xC000000D,
         u"An invalid parameter was passed to a service or function.\r\n"},
        {FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE, ntdll, 0x80004005,
         u"Unspecified error\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.flags, c.source, c.id), c.text) << std::hex << c.id;
    }
    // Code 0 had a text in the table above, so the failure that follows comes from this removal.
    sim::win32::remove_system_message(0);
    EXPECT_EQ(format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0), u"<none>");
    // Checked before any further API call, since another call could overwrite the thread's last
    // error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(ntdll));
    EXPECT_EQ(LoadLibraryExA("missing.dll", nullptr, 0), nullptr);
}

}  // namespace
