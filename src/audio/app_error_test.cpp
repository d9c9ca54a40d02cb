/*
 * Checks how an AppError reads for each of its origins: the program's own refusal, a bare HRESULT,
 * a missing interface and an error object left on the thread. The cases set up the simulated
 * Windows state, make the error and compare its text with the exact expected string. Two of the
 * tests also query the thread's error slot afterwards, since making an error must leave it empty.
 */
#include "audio/app_error.h"

#include <objbase.h>

#include <thread>

#include <gtest/gtest.h>
#include <sim/test_support.h>

namespace sonvexa::audio {
namespace {

class AppErrorTest : public sim::win32::WorldTest {};

TEST_F(AppErrorTest, OwnFailureReadsAsItsMessageAndCodeOnEveryThread) {
    // Made inside and outside COM; read on another thread after the making thread ended.
    for (bool in_com : {true, false}) {
        std::optional<AppError> error;
        // A fresh thread per round starts with no COM entry and an empty error slot, so the two
        // rounds cannot influence each other. Joining before the checks means the error is read
        // after its thread is gone.
        std::thread([&] {
            if (in_com) {
                ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            }
            error = AppError::own(E_INVALIDARG, "Канал недоступен");
            IErrorInfo* left = nullptr;
            // S_FALSE is the answer for an empty slot; S_OK would mean that the originated error
            // was still there.
            EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "the slot is emptied";
            if (in_com) {
                CoUninitialize();
            }
        }).join();
        EXPECT_EQ(error->code(), E_INVALIDARG);
        EXPECT_EQ(error->message(), "Канал недоступен");
        EXPECT_EQ(error->text(), "Канал недоступен (0x80070057)");
    }
}

TEST_F(AppErrorTest, FailedCallReadsAsWindowsTextOrTheCodeAlone) {
    struct Case {
        HRESULT code;
        std::string text;
    } cases[] = {
        {E_INVALIDARG, "The parameter is incorrect. (0x80070057)"},
        {E_FAIL, "Unspecified error (0x80004005)"},
        {static_cast<HRESULT>(0x88890004), "0x88890004"},  // Windows has no text for it
        // NT-status codes are looked up in ntdll.dll without the flag bit.
        {static_cast<HRESULT>(0xD000000D),
         "An invalid parameter was passed to a service or function. (0xD000000D)"},
        {static_cast<HRESULT>(0xD0000099), "0xD0000099"},
    };
    for (const Case& c : cases) {
        // No error information is set here, so from_hresult stores none and the text comes from
        // the system lookup.
        EXPECT_EQ(AppError::from_hresult(c.code).text(), c.text);
    }
}

TEST_F(AppErrorTest, NullInterfaceReadsAsWindowsTextForZeroOrTheZeroCode) {
    EXPECT_EQ(AppError::null_interface().text(),
              "The operation completed successfully. (0x00000000)");
    // Without a text for code 0 the message is empty, and text() falls back to the code alone.
    sim::win32::remove_system_message(0);
    EXPECT_EQ(AppError::null_interface().text(), "0x00000000");
    EXPECT_EQ(AppError::null_interface().message(), "");
}

TEST_F(AppErrorTest, ErrorInformationLeftByTheCallGivesTheMessageTrimmed) {
    struct Case {
        IErrorInfo* info;
        std::string text;
    } cases[] = {
        {sim::win32::make_error_info(u"Устройство занято \r\n\t "),
         "Устройство занято (0x80070005)"},
        {sim::win32::make_error_info(u" \r\n"), "0x80070005"},
        {sim::win32::make_restricted_error_info(E_ACCESSDENIED, u"generic", u"restricted"),
         "restricted (0x80070005)"},
        {sim::win32::make_restricted_error_info(E_ACCESSDENIED, u"generic", u""),
         "generic (0x80070005)"},
        // An unpaired surrogate becomes U+FFFD.
        {sim::win32::make_error_info(std::u16string(u"a") + char16_t(0xD800) + u"b"),
         "a\uFFFDb (0x80070005)"},
    };
    for (const Case& c : cases) {
        // The slot takes its own reference, so the test drops the one it got from the maker; from
        // then on the slot, and later the AppError, keeps the object alive.
        SetErrorInfo(0, c.info);
        c.info->Release();
        AppError error = AppError::from_hresult(E_ACCESSDENIED);
        IErrorInfo* left = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
        // The blank description expects the bare code, which shows that Windows' own text for
        // E_ACCESSDENIED is not substituted.
        EXPECT_EQ(error.text(), c.text);
    }
}

}  // namespace
}  // namespace sonvexa::audio
