/*
 * Turns a channel mask and a session identifier into a fixed-length registry value name by laying
 * them out as bytes, hashing these and printing the hash in hexadecimal. The result must stay the
 * same from run to run: with any change to the layout, key or round counts, backups already stored
 * would no longer be found.
 */
#include "audio/stereo/backup_value_name.h"

#include <bit>
#include <vector>

namespace sonvexa::audio::stereo {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // The block enters v3 before the rounds and v0 after them; both steps are part of SipHash.
    void compress(std::uint64_t block, int rounds) {
        v3 ^= block;
        for (int i = 0; i < rounds; ++i) {
            round();
        }
        v0 ^= block;
    }
};

// `count` may be 0 to 8. Bytes not read stay zero, so an empty tail gives 0.
std::uint64_t load_le64(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

// Lowest byte first: 0x63F in 4 bytes becomes 3F 06 00 00.
void append_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

std::uint64_t siphash(const std::uint8_t* data, std::size_t size, std::uint64_t k0,
                      std::uint64_t k1, int compression_rounds, int finalization_rounds) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const std::size_t whole = size - size % 8;
    for (std::size_t offset = 0; offset < whole; offset += 8) {
        s.compress(load_le64(data + offset, 8), compression_rounds);
    }
    // The last block holds the 0 to 7 left-over bytes and, in its top byte, the size modulo 256.
    // For 15 bytes that is bytes 8 to 14 below 0x0F. It is hashed even when no bytes are left
    // over.
    const std::uint64_t last =
        (static_cast<std::uint64_t>(size & 0xff) << 56) | load_le64(data + whole, size - whole);
    s.compress(last, compression_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < finalization_rounds; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string backup_value_name(ChannelMask mask, std::u16string_view identifier) {
    std::vector<std::uint8_t> stream;
    stream.reserve(12 + 2 * identifier.size());
    append_le(stream, mask, 4);
    append_le(stream, identifier.size(), 8);
    for (char16_t unit : identifier) {
        append_le(stream, unit, 2);
    }
    const std::uint64_t hash = siphash(stream.data(), stream.size(), 0, 0, 1, 3);
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    std::string name(16, '0');
    for (int i = 0; i < 16; ++i) {
        // Fills from the right, lowest nibble first, so leading zeros stay and the length is
        // always 16.
        name[15 - i] = HEX_DIGITS[(hash >> (4 * i)) & 0xf];
    }
    return name;
}

}  // namespace sonvexa::audio::stereo
