// Random numbers from the operating system's cryptographic source, for nonces.
// Thread-safety: safe from any thread.
#ifndef PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RANDOM_H_
#define PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RANDOM_H_

#include <cstdint>
#include <string>

namespace webview {

// A uniformly random 64-bit number from the system's cryptographic random source.
std::uint64_t secure_random_u64();

// A fresh nonce as decimal digits.
std::string random_nonce();

}  // namespace webview

#endif  // PLATFORM_WEBVIEW_INCLUDE_WEBVIEW_RANDOM_H_
