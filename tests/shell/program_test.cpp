// The program as it is built: its own services, the embedded UI, the icon resource and the balance
// engine, on the default simulated station.
#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>

#include "shell_harness.h"

namespace sonvexa::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

class ProgramTest : public ShellTest {
  public:
    void SetUp() override {
        sim::win32::reset_to_default_world();
        services = main::program_services();
    }
};

TEST_F(ProgramTest, ThePageLoadsItsBundleUnderAPolicyThatNamesTheBundlesHash) {
    ::testing::internal::CaptureStderr();
    auto p = start_ready();
    auto w = p->window("main");
    ASSERT_TRUE(w.visible && w.page && w.page->csp_header);
    const std::string page(w.page->bytes.begin(), w.page->bytes.end());

    // The bundle's name comes from the page the UI build wrote.
    std::smatch script;
    ASSERT_TRUE(std::regex_search(page, script, std::regex("<script[^>]* src=\"([^\"]+)\"")));
    auto bundle = p->fetch(script[1]);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->mime_type, "text/javascript");
    EXPECT_FALSE(bundle->csp_header.has_value());
    EXPECT_EQ(*w.page->csp_header,
              config::security_policy() + "; script-src 'self' " + sha256_source(bundle->bytes));

    EXPECT_EQ(invoke(*p, "autostart", nlohmann::json::object()).json, "false");
    EXPECT_EQ(quit(*p), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, Not(HasSubstr("Varnel balance restore")));
}

}  // namespace
}  // namespace sonvexa::testing
