/*
 * Checks the compositing decision against a temporary folder that stands in for the device folder,
 * so the result does not depend on the machine's own GPU. The variable's value is passed as an
 * argument, and the environment is left alone.
 */
#include "render_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace webview::gtk {
namespace {

class RenderPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/render-policy-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
    // Writing one byte makes an ordinary file, which is enough because only entry names are looked
    // at.
    void add(const std::string& entry) { std::ofstream(folder_ + "/" + entry).put('\0'); }

    std::string folder_;
};

TEST_F(RenderPolicyTest, CompositesOnlyWhereAGpuRenderNodeIsThere) {
    EXPECT_FALSE(gpu_compositing_available(folder_ + "/absent", nullptr));
    EXPECT_FALSE(gpu_compositing_available(folder_, nullptr));  // no device at all
    add("card0");  // a display controller alone renders nothing
    EXPECT_FALSE(gpu_compositing_available(folder_, nullptr));
    add("renderD128");
    EXPECT_TRUE(gpu_compositing_available(folder_, nullptr));
}

TEST_F(RenderPolicyTest, DoesNotCompositeWhenMesaIsToldToRasteriseInSoftware) {
    // With a render node present, the variable alone decides the outcome.
    add("renderD128");
    for (const char* yes : {"1", "true", "TRUE", "yes", "y"})
        EXPECT_FALSE(gpu_compositing_available(folder_, yes)) << yes;
    // An empty value behaves like an unset one.
    for (const char* no : {"0", "false", "no", ""})
        EXPECT_TRUE(gpu_compositing_available(folder_, no)) << no;
}

}  // namespace
}  // namespace webview::gtk
