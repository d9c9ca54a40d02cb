// The system's cryptographic random source.
#include "webview/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace webview {

std::uint64_t secure_random_u64() {
    std::uint64_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(out + got, sizeof value - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::abort();  // no cryptographic source: never fall back to a predictable one
        }
        got += static_cast<std::size_t>(n);
    }
    return value;
}

std::string random_nonce() {
    return std::to_string(secure_random_u64());
}

}  // namespace webview
