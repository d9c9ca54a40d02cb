// UTF-8 repair: invalid sequences become U+FFFD.
#ifndef SRC_CONFIG_UTF8_LOSSY_H_
#define SRC_CONFIG_UTF8_LOSSY_H_

#include <string>
#include <string_view>

namespace sonvexa::config {

// Returns `bytes` with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace sonvexa::config

#endif  // SRC_CONFIG_UTF8_LOSSY_H_
