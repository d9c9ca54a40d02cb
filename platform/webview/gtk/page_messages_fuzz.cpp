// Fuzzes what reaches the desktop back end from outside: any text posted by a page through the
// bridge's decoder, and any bytes a second start sends to the single-instance hand-over reader.
// Both must decide without crashing; an accepted request must keep the shape the decoder promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "page_bridge.h"
#include "single_instance_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto message = webview::gtk::decode_bridge_message(text, "t", "app://localhost");
    if (message) {
        const auto& request = message.value();
        const bool known = request.origin == "app://localhost";
        if (!known && request.origin != "null")
            std::abort();
        // A body is either JSON or bytes; an unknown sender's body is never taken.
        if ((request.payload.json() == nullptr) == (request.payload.bytes() == nullptr))
            std::abort();
        if (!known && !(request.payload.json() && request.payload.json()->empty()))
            std::abort();
    } else if (message.error().text.empty()) {
        std::abort();
    }

    // The reader gets the bytes in two pieces, as a socket may deliver them.
    webview::gtk::HandOverReader reader;
    const std::size_t half = size / 2;
    auto state = reader.feed(text.substr(0, half));
    if (state == webview::gtk::HandOverReader::State::kMore)
        state = reader.feed(text.substr(half));
    if (state == webview::gtk::HandOverReader::State::kMore)
        reader.feed({});
    return 0;
}
