// The page's input limits.
#include "webview/page_input.h"

namespace webview {

// Limits page input in two ways: one pass over JSON text finds excessive nesting without parsing
// or recursion, and echoed shortens text quoted in messages. The pass does not validate, and it
// ignores brackets inside strings. With limit 2, "[[[" exceeds at the third bracket while "[[]]"
// does not.
bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit)
                    return true;
                break;
            case ']':
            case '}':
                // An unmatched closer would otherwise wrap the unsigned depth.
                if (depth > 0)
                    --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

std::string json_nesting_text() {
    return "JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
}

std::string echoed(std::string_view input) {
    if (input.size() <= kMaxEchoedBytes)
        return std::string(input);
    // input[cut] is the first byte dropped; if a three-byte character starts at cut - 2, two steps
    // back drop it whole.
    std::size_t cut = kMaxEchoedBytes;
    // Back to the start of the character that the cut would split (at most three continuation
    // bytes precede it in well-formed text).
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(input[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    // The ellipsis comes on top of kMaxEchoedBytes.
    return std::string(input.substr(0, cut)) + "\u2026";
}

}  // namespace webview
