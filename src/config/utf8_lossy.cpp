/*
 * Walks the input once, asking at each position for the length of a valid sequence, which is
 * copied as it is. Otherwise one U+FFFD is written and the reported bad bytes are skipped. Either
 * way at least one byte is consumed, so the loop ends.
 */
#include "config/utf8_lossy.h"

namespace sonvexa::config {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid sequence starting at `i`, or 0 with `bad` set to the bytes to replace.
std::size_t valid_length(std::string_view s, std::size_t i, std::size_t& bad) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t need;
    // Only the second byte's range varies with the lead byte: the narrower limits shut out
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (i + k >= s.size() || byte(i + k) < low || byte(i + k) > high) {
            // Covers the lead byte and the continuation bytes accepted so far, not the offending
            // byte, which is examined again. E2 82 41 gives k = 2: one U+FFFD, then "A".
            bad = k;
            return 0;
        }
    }
    return need + 1;
}
}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        std::size_t n = valid_length(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += kReplacement;
            i += bad;
        }
    }
    return out;
}

}  // namespace sonvexa::config
