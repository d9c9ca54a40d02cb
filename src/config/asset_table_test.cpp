/*
 * Builds asset tables from the fixture assets and the application's security policy, then compares
 * the bytes, MIME type and policy header of what serve returns. Tests on the fixture class each
 * get their own table, while the failure test builds tables from an extended set and an empty one.
 * Expected script hashes are computed here with OpenSSL from script text, so the policy checks do
 * not rely on hash strings copied from the asset tables. The name and key functions are also
 * called directly, without a table.
 */
#include "config/asset_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <set>

#include "config/app_context.h"

namespace sonvexa::config {
const EmbeddedAssetSet& fixture_assets();

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string text(const webview::AssetResponse& r) {
    return {r.bytes.begin(), r.bytes.end()};
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // A 32-byte digest encodes to 44 characters, and EVP_EncodeBlock adds a NUL, so 45 of the 64
    // bytes are used and the string conversion below finds its end.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, digest, sizeof digest);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

class AssetTableTest : public ::testing::Test {
  protected:
    AssetTable table{fixture_assets(), security_policy()};
};

TEST_F(AssetTableTest, PathsMapToTheirAssetsWithMimeTypeAndPolicyOnlyOnDocuments) {
    struct Case {
        const char* path;
        const char* expected_content;  // a fragment of the served document
        const char* mime;
        bool policy;
    };
    const Case cases[] = {
        {"/", "src=\"/assets/app-T3st.js\"", "text/html", true},
        {"", "src=\"/assets/app-T3st.js\"", "text/html", true},
        {"/index.html/", "src=\"/assets/app-T3st.js\"", "text/html", true},
        {"/assets/app-T3st.css", "margin: 0", "text/css", false},
        {"/assets/app-T3st.js", "fixture", "text/javascript", false},
        {"/assets/app%2DT3st.css", "margin: 0", "text/css", false},       // percent-decoded first
        {"/assets\\app-T3st.css", "margin: 0", "text/css", false},        // backslash separates
        {"//assets/./app-T3st.css", "margin: 0", "text/css", false},      // empty and "." vanish
        {"/about", "Привет", "text/html", true},                          // name + ".html"
        {"/guide", "<title>guide</title>", "text/html", true},            // name + "/index.html"
        {"/settings", "src=\"/assets/app-T3st.js\"", "text/html", true},  // the page document
        {"/assets/../index.html", "src=\"/assets/app-T3st.js\"", "text/html", true},  // ".." kept
        {"/notes.txt", "plain text", "text/plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = table.serve(c.path);
        // A missing response ends the whole test here, since the checks below dereference it; the
        // trace names the path that failed.
        ASSERT_TRUE(r.has_value());
        EXPECT_THAT(text(*r), HasSubstr(c.expected_content));
        EXPECT_EQ(r->mime_type, c.mime);
        EXPECT_EQ(r->csp_header.has_value(), c.policy);
    }
}

TEST_F(AssetTableTest, PicturesAreSniffedWhateverTheirRequestedName) {
    EXPECT_EQ(table.serve("/assets/photo-X1.webp")->mime_type, "image/webp");
    // The explicit length 16 is needed because the header contains NUL bytes: without it the
    // string would end after "RIFF\x10", five bytes in, and the "WEBP" mark would be lost.
    EXPECT_EQ(asset_mime_type("x.js", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(asset_mime_type("settings", "<!doctype html>"), "text/html");
    EXPECT_EQ(asset_mime_type("x.unknown", "text"), "text/html");
}

TEST_F(AssetTableTest, PagePolicyAddsScriptSrcWithSelfAndTheHashOfTheServedBundle) {
    auto page = table.serve("/");
    auto bundle = table.serve("/assets/app-T3st.js");
    ASSERT_TRUE(page && page->csp_header && bundle);
    // The hash covers the script as served, after decompression, because that is the text a
    // browser hashes when it applies the policy.
    const std::string hash = sha256_source(text(*bundle));
    EXPECT_EQ(table.global_script_hashes(), std::vector<std::string>{hash});
    EXPECT_EQ(*page->csp_header,
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
              "img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' " +
                  hash);
}

TEST_F(AssetTableTest, NoncePlaceholdersGetFreshNoncesAndInlineScriptHashesJoinTheirDocument) {
    auto first = table.serve("/about.html");
    auto second = table.serve("/about.html");
    ASSERT_TRUE(first && second && first->csp_header);
    const std::string html = text(*first);
    // Looks for the tail of a placeholder, so one left unreplaced anywhere in the document fails
    // the test.
    EXPECT_THAT(html, Not(HasSubstr("NONCE%")));

    // Accepts decimal digits only: a nonce in another form would not match and the count below
    // would fall short.
    std::regex nonce_re("nonce=\"([0-9]+)\"");
    std::vector<std::string> nonces;
    for (std::sregex_iterator it(html.begin(), html.end(), nonce_re), end; it != end; ++it) {
        nonces.push_back((*it)[1]);
    }
    // Must be fatal, because the policy checks below index nonces 0 to 2.
    ASSERT_EQ(nonces.size(), 3u);  // script, style, script, in document order
    EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
    EXPECT_NE(html, text(*second));  // each response draws new nonces

    const std::string bundle_hash = table.global_script_hashes().at(0);
    // Must equal the inline script's text byte for byte; one extra space would give another hash.
    const std::string inline_hash = sha256_source("window.about = 1;");
    // The style element is second in the document, so its nonce is index 1 and belongs to
    // style-src, while 0 and 2 go to script-src ahead of the bundle and inline hashes.
    EXPECT_THAT(*first->csp_header,
                HasSubstr("style-src 'self' 'unsafe-inline' 'nonce-" + nonces[1] + "'"));
    EXPECT_THAT(*first->csp_header,
                HasSubstr("script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[2] + "' " +
                          bundle_hash + " " + inline_hash));
}

TEST(AssetTableFailures, DataThatFailToDecodeCountAsMissingAndFallBack) {
    static const unsigned char kGarbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
    const auto& fixture = fixture_assets();
    std::vector<EmbeddedAsset> assets(fixture.assets, fixture.assets + fixture.asset_count);
    assets.push_back({"/broken.css", kGarbage, sizeof kGarbage});
    EmbeddedAssetSet set = fixture;
    // The set points into the vector's storage, so the vector must not grow or go away while the
    // set is in use.
    set.assets = assets.data();
    set.asset_count = assets.size();
    AssetTable table(set, security_policy());
    auto r = table.serve("/broken.css");
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(text(*r), HasSubstr("app-T3st.js"));  // the page document instead

    // Without assets the page document that other paths fall back to is absent too, so even "/"
    // gets no response.
    EmbeddedAssetSet empty{nullptr, 0, nullptr, 0, nullptr, 0};
    EXPECT_FALSE(AssetTable(empty, security_policy()).serve("/").has_value());
}

TEST(AssetName, InvalidUtf8FromEscapesIsReplaced) {
    // %FF decodes to a byte that never occurs in UTF-8 and becomes the three bytes of U+FFFD. The
    // literal is split because "\xBDb" would be read as one longer hex escape.
    EXPECT_EQ(asset_name("/a%FFb"),
              "a\xEF\xBF\xBD"
              "b");
    // "zz" is not hexadecimal and the last "%" has no digits after it, so both stay as written.
    EXPECT_EQ(asset_name("/a%zzb%"), "a%zzb%");
    // The backslash becomes a separator, "." and the empty segments vanish, ".." stays, and a
    // leading slash is added.
    EXPECT_EQ(asset_key("a\\b/./../c//"), "/a/b/../c");
}

}  // namespace
}  // namespace sonvexa::config
