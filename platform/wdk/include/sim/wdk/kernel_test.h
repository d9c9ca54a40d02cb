// sim/wdk/kernel_test.h - GoogleTest support for code that runs on the kernel layer.
//
// KernelTest resets the world before each test and, after it, expects the test thread back at
// PASSIVE_LEVEL and no pool block left (the leak report names them). EXPECT_BUGCHECK runs a
// statement in a death test and expects the bug check code.
#pragma once

#include <gtest/gtest.h>

#include <sim/wdk/debug.h>
#include <sim/wdk/pool.h>
#include <sim/wdk/world.h>

#include <cstdio>
#include <string>

namespace sim::wdk {

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Skip the leak check at the end of this test (for tests that leak on purpose).
    void AllowLeaks() { m_allowLeaks = true; }

  private:
    bool m_allowLeaks = false;
};

// The text the default bug check handler prints for a code.
inline std::string BugCheckPattern(unsigned code) {
    char text[40];
    std::snprintf(text, sizeof(text), "BUGCHECK 0x%08X", code);
    return text;
}

}  // namespace sim::wdk

// EXPECT_BUGCHECK(code, statement): the statement (which may contain commas) bug-checks with code.
#define EXPECT_BUGCHECK(code, ...) \
    EXPECT_DEATH(([&] { __VA_ARGS__; }()), ::sim::wdk::BugCheckPattern(code))
