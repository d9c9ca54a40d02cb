// sim/test_support.h: GoogleTest helpers over the layer's control API. Header-only.
#ifndef PLATFORM_WIN32_INCLUDE_SIM_TEST_SUPPORT_H_
#define PLATFORM_WIN32_INCLUDE_SIM_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <sim/win32.h>

// Fails the test when a COM object, COM entry, allocation or handle outlived the operation.
#define EXPECT_NO_WIN32_LEAKS() EXPECT_EQ(::sim::win32::leak_report(), "")

namespace sim::win32 {

// A fixture that resets the world before each test and checks for leaks after it.
class WorldTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { EXPECT_NO_WIN32_LEAKS(); }
};

}  // namespace sim::win32

#endif  // PLATFORM_WIN32_INCLUDE_SIM_TEST_SUPPORT_H_
