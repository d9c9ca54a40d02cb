// Limits on what a page sends: how deep its JSON may nest, and how much of its input an error text
// echoes.
// Thread-safety: plain functions.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_PAGE_INPUT_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_PAGE_INPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace webview {

// The deepest nesting of arrays and objects that a page's JSON may have. Deeper documents are
// refused before they are parsed: walking, copying or printing them recurses once per level.
inline constexpr std::size_t kMaxJsonNesting = 512;

// True when `text` opens more than `limit` arrays and objects inside one another. Reads the text
// once; brackets inside strings do not count. The text need not be valid JSON.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonNesting);

// "JSON nested deeper than 512 levels": the reason given for such a document.
std::string json_nesting_text();

// The most bytes of the page's input that an error text repeats.
inline constexpr std::size_t kMaxEchoedBytes = 64;

// `input` as an error text repeats it: whole when it has at most kMaxEchoedBytes bytes, otherwise
// its first bytes up to that many, cut before a character that would not fit, followed by "…".
std::string echoed(std::string_view input);

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_PAGE_INPUT_H_
