/*
 * Checks the native half of the page bridge: how an address is reduced to its origin, and how a
 * posted text is either decoded into a message or refused. The requests are written out by hand as
 * JSON, so no page or script runs here. The decoding tests pass the expected token and origin
 * themselves, which lets them vary the sender apart from the request. Refusals are compared by
 * their exact text, because the text is what tells one reason from another.
 */
#include "page_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webview/page_input.h"

namespace webview::gtk {
namespace {

// The pairs cover what could blur an origin: letter case, a port, a longer host that starts like
// the application's, credentials before "@", and an application address hidden in a query or in
// data. A scheme followed by "://" and a host yields an origin whatever the scheme is, as the
// javascript case shows.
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
        // The trace names the address in a failure, since all the cases share one assertion.
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(origin_of(c.uri), c.origin);
    }
}

TEST(PageBridgeTest, ARequestOfTheEntryPointCarriesItsOriginCommandAndOnePayload) {
    auto json = decode_bridge_message(
        R"({"token":"t","origin":"app://localhost","command":"set_audio","json":{"target":"speakers"}})",
        "t", "app://localhost");
    ASSERT_TRUE(json) << json.error().text;
    EXPECT_EQ(json.value().origin, "app://localhost");
    EXPECT_EQ(json.value().command, "set_audio");
    // The payload accessors return null for the kind that is not held, so this check must come
    // before the dereference below.
    ASSERT_NE(json.value().payload.json(), nullptr);
    EXPECT_EQ((*json.value().payload.json())["target"], "speakers");

    // 0 and 255 are the ends of the range a byte may have, and both must survive the conversion.
    auto bytes = decode_bridge_message(
        R"({"token":"t","origin":"o","command":"c","bytes":[0,127,255]})", "t", "o");
    ASSERT_TRUE(bytes);
    ASSERT_NE(bytes.value().payload.bytes(), nullptr);
    EXPECT_EQ(*bytes.value().payload.bytes(), (std::vector<std::uint8_t>{0, 127, 255}));
}

TEST(PageBridgeTest, AnUnknownSenderIsOfNoOriginAndItsBodyIsNotTaken) {
    // Each pair is a token and an origin with exactly one of them wrong, so the test fails if
    // either comparison is dropped from the decoder.
    const char* wrong[][2] = {{"guess", "app://localhost"}, {"t", "app://elsewhere"}};
    for (const auto& sender : wrong) {
        SCOPED_TRACE(sender[0]);
        const std::string text = std::string(R"({"token":")") + sender[0] + R"(","origin":")" +
                                 sender[1] +
                                 R"(","command":"set_audio","json":{"target":"speakers"}})";
        auto message = decode_bridge_message(text, "t", "app://localhost");
        // An unknown sender is still a successful decode. The refusal is left to whoever reads the
        // origin.
        ASSERT_TRUE(message);
        EXPECT_EQ(message.value().origin, "null");
        EXPECT_EQ(message.value().command, "set_audio");
        ASSERT_NE(message.value().payload.json(), nullptr);
        // The request did carry a "target", so an empty object proves that the body was left out.
        EXPECT_TRUE(message.value().payload.json()->empty());
    }
}

// A request whose body nests `depth` arrays.
std::string nested_request(std::size_t depth) {
    // Closing brackets match the opening ones, so the text is valid JSON and depth is the only
    // reason to refuse it. The surrounding object adds one level: a depth of 3 nests four levels
    // in all.
    return R"({"token":"t","origin":"o","command":"c","json":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

TEST(PageBridgeTest, DeepNestingIsRefusedWithTheBridgesOwnTextBeforeParsing) {
    // The envelope is one level, so a body of kMaxJsonNesting - 1 arrays is the deepest taken.
    EXPECT_TRUE(decode_bridge_message(nested_request(kMaxJsonNesting - 1), "t", "o"));
    // With the envelope, kMaxJsonNesting arrays are one level too many, which pins the limit from
    // above. The depth of 80000 shows that a far deeper text gets the same refusal.
    for (std::size_t depth : {kMaxJsonNesting, std::size_t{80000}}) {
        SCOPED_TRACE(depth);
        auto refused = decode_bridge_message(nested_request(depth), "t", "o");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text, overnested_request_text());
    }
    // Brackets inside strings are text.
    const std::string brackets =
        R"({"token":"t","origin":"o","command":"c","json":")" + std::string(100000, '[') + R"("})";
    // Here 100000 brackets sit inside one string, so the nesting is one level and the request is
    // accepted.
    EXPECT_TRUE(decode_bridge_message(brackets, "t", "o"));
}

TEST(PageBridgeTest, ALoneSurrogateAndAnOversizedRequestEachSayWhatIsWrong) {
    auto lone = decode_bridge_message(
        R"({"token":"t","origin":"o","command":"c","json":{"x":"\ud800"}})", "t", "o");
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error().text, unpaired_surrogate_request_text());

    // The string alone is as long as the limit, so the members around it push the request over.
    std::string huge = R"({"token":"t","origin":"o","command":"c","json":")" +
                       std::string(kMaxBridgeMessageBytes, 'x') + "\"}";
    auto oversized = decode_bridge_message(huge, "t", "o");
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().text, oversized_request_text());
    // 8 * 1024 * 1024 is 8388608, and the refusal must give that number.
    EXPECT_NE(oversized.error().text.find("8388608"), std::string::npos);
}

TEST(PageBridgeTest, AnythingElseIsMalformed) {
    // Each text breaks one rule: not an object, a token missing or of the wrong type, a command
    // that is no string, no body, byte values just outside 0 to 255, bytes as a string, a cut-off
    // text, and a command that is not valid UTF-8. The last is an ordinary literal because \xff
    // has to become a real byte.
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
        "{\"token\":\"t\",\"origin\":\"o\",\"command\":\"\xff\",\"json\":{}}",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto message = decode_bridge_message(text, "t", "o");
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error().text, kMalformedRequestText);
    }
}

}  // namespace
}  // namespace webview::gtk
