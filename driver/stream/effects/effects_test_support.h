// effects_test_support.h
//
// Shared helpers of the effects tests: a planar multichannel buffer with its pointer array and a
// 40-byte format record.
#ifndef DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_
#define DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace effects_test {

// Planar float channels and the float* array the effects take.
struct Planar {
    Planar(size_t channels, size_t frames) : data(channels, std::vector<float>(frames, 0.0f)) {
        for (auto& c : data)
            ptrs.push_back(c.data());
    }
    size_t frames() const { return data.empty() ? 0 : data[0].size(); }
    // Pointers to frame `offset` of every channel.
    std::vector<float*> At(size_t offset) {
        std::vector<float*> p;
        for (auto& c : data)
            p.push_back(c.data() + offset);
        return p;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// A WAVEFORMATEXTENSIBLE record of 40 bytes: PCM, the channel count and rate given.
inline std::array<uint8_t, 40> FormatRecord(uint16_t channels, uint32_t rate = 48000) {
    std::array<uint8_t, 40> r{};
    const uint16_t tag = 0xFFFE;  // WAVE_FORMAT_EXTENSIBLE
    const uint16_t bits = 16;
    const uint16_t align = static_cast<uint16_t>(channels * 2);
    const uint32_t bytes = rate * align;
    const uint16_t cb = 22;
    std::memcpy(&r[0], &tag, 2);
    std::memcpy(&r[2], &channels, 2);
    std::memcpy(&r[4], &rate, 4);
    std::memcpy(&r[8], &bytes, 4);
    std::memcpy(&r[12], &align, 2);
    std::memcpy(&r[14], &bits, 2);
    std::memcpy(&r[16], &cb, 2);
    std::memcpy(&r[18], &bits, 2);
    r[24] = 1;  // SubFormat begins with the PCM tag
    return r;
}

}  // namespace effects_test

#endif  // DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_
