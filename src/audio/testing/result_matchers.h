// Test support: GoogleTest predicates over Result values that name the AppError they met.
//   EXPECT_TRUE(IsError(result, E_INVALIDARG, "Неизвестное состояние эффекта"));
// Header-only; tests only.
#ifndef SRC_AUDIO_TESTING_RESULT_MATCHERS_H_
#define SRC_AUDIO_TESTING_RESULT_MATCHERS_H_

#include <string>

#include <gtest/gtest.h>

#include "audio/app_error.h"

namespace sonvexa::audio::test_support {

// A failure with this code and message.
template <class T>
::testing::AssertionResult IsError(const Result<T>& result, HRESULT code,
                                   const std::string& message) {
    if (result.ok()) {
        return ::testing::AssertionFailure() << "succeeded";
    }
    if (result.error().code() != code || result.error().message() != message) {
        return ::testing::AssertionFailure()
               << "failed with " << result.error().text() << ", expected " << message << " ("
               << code_text(code) << ")";
    }
    return ::testing::AssertionSuccess();
}

// A failure with this code, whatever its message.
template <class T>
::testing::AssertionResult HasCode(const Result<T>& result, HRESULT code) {
    if (result.ok()) {
        return ::testing::AssertionFailure() << "succeeded";
    }
    if (result.error().code() != code) {
        return ::testing::AssertionFailure()
               << "failed with " << result.error().text() << ", expected code " << code_text(code);
    }
    return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult IsOk(const Result<T>& result) {
    if (!result.ok()) {
        return ::testing::AssertionFailure() << "failed with " << result.error().text();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace sonvexa::audio::test_support

#endif  // SRC_AUDIO_TESTING_RESULT_MATCHERS_H_
