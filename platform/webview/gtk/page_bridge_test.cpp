#include "page_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace webview::gtk {
namespace {

TEST(PageBridgeTest, TheOriginOfAnAddressIsItsSchemeAndHost) {
    struct Case {
        const char* uri;
        const char* origin;
    } cases[] = {
        {"app://localhost/index.html", "app://localhost"},
        {"app://localhost", "app://localhost"},
        {"APP://LocalHost:8080/a?b#c", "app://localhost:8080"},
        {"app://localhost.evil.example/", "app://localhost.evil.example"},
        {"http://user:pw@evil.example/", "http://evil.example"},
        {"https://example.com?x=app://localhost", "https://example.com"},
        {"about:blank", "null"},
        {"data:text/html,<p>app://localhost</p>", "null"},
        {"file:///etc/passwd", "null"},
        {"javascript://localhost/%0aalert(1)", "javascript://localhost"},
        {"://localhost/", "null"},
        {"", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(origin_of(c.uri), c.origin);
    }
}

TEST(PageBridgeTest, ARequestCarriesTokenOriginCommandAndOnePayload) {
    auto json = decode_bridge_message(
        R"({"token":"t","origin":"app://localhost","command":"set_audio","json":{"target":"speakers"}})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->token, "t");
    EXPECT_EQ(json->origin, "app://localhost");
    EXPECT_EQ(json->command, "set_audio");
    ASSERT_NE(json->payload.json(), nullptr);
    EXPECT_EQ((*json->payload.json())["target"], "speakers");

    auto bytes =
        decode_bridge_message(R"({"token":"t","origin":"o","command":"c","bytes":[0,127,255]})");
    ASSERT_TRUE(bytes);
    ASSERT_NE(bytes->payload.bytes(), nullptr);
    EXPECT_EQ(*bytes->payload.bytes(), (std::vector<std::uint8_t>{0, 127, 255}));
}

TEST(PageBridgeTest, AnythingElseIsNoRequest) {
    const char* cases[] = {
        R"("text")",
        R"({"origin":"o","command":"c","json":{}})",
        R"({"token":1,"origin":"o","command":"c","json":{}})",
        R"({"token":"t","origin":"o","command":["c"],"json":{}})",
        R"({"token":"t","origin":"o","command":"c"})",
        R"({"token":"t","origin":"o","command":"c","bytes":[256]})",
        R"({"token":"t","origin":"o","command":"c","bytes":[-1]})",
        R"({"token":"t","origin":"o","command":"c","bytes":"AAEC"})",
        "{\"token\":",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decode_bridge_message(text));
    }
    std::string huge = R"({"token":"t","origin":"o","command":"c","json":")" +
                       std::string(kMaxBridgeMessageBytes, 'x') + "\"}";
    EXPECT_FALSE(decode_bridge_message(huge));
}

}  // namespace
}  // namespace webview::gtk
