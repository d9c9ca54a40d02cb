// Text helpers of the layer: GUID text, UTF-16 conversions for logs.
#ifndef PLATFORM_WIN32_SRC_INTERNAL_TEXT_H_
#define PLATFORM_WIN32_SRC_INTERNAL_TEXT_H_

#include <string>
#include <string_view>

#include <guiddef.h>

namespace sim::win32::internal {

// "{BCDE0395-E52F-467C-8E3D-C4579291692E}": upper-case hex, braces, 38 characters.
std::string guid_text(const GUID& guid);

// UTF-16 to UTF-8, unpaired surrogates as U+FFFD. For logs and messages of the layer.
std::string to_utf8(std::u16string_view text);

// The length of a NUL-terminated UTF-16 text.
std::size_t wide_length(const char16_t* text);

}  // namespace sim::win32::internal

#endif  // PLATFORM_WIN32_SRC_INTERNAL_TEXT_H_
