// effects_test_support.h
//
// Shared helpers of the effects tests: a planar multichannel buffer with its pointer array and a
// stream format record.
#ifndef DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_
#define DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <wdm.h>

#include <mmreg.h>

namespace effects_test {

// An effect object built as its owners build it: placed in a block of memory of its own.
template <class T>
struct PlacedDeleter {
    void operator()(T* object) const {
        object->~T();
        ::operator delete(object);
    }
};
template <class T>
using Placed = std::unique_ptr<T, PlacedDeleter<T>>;
template <class T>
Placed<T> MakePlaced() {
    return Placed<T>(new (::operator new(sizeof(T))) T());
}

// Planar float channels and the float* array the effects take.
struct Planar {
    Planar(size_t channels, size_t frames) : data(channels, std::vector<float>(frames, 0.0f)) {
        for (auto& c : data) {
            ptrs.push_back(c.data());
        }
    }
    size_t frames() const { return data.empty() ? 0 : data[0].size(); }
    // Pointers to frame `offset` of every channel.
    std::vector<float*> At(size_t offset) {
        std::vector<float*> p;
        for (auto& c : data) {
            p.push_back(c.data() + offset);
        }
        return p;
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// A WAVEFORMATEXTENSIBLE record: PCM, 16 bits, the channel count and rate given.
inline WAVEFORMATEXTENSIBLE FormatRecord(uint16_t channels, uint32_t rate = 48000) {
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.nBlockAlign = static_cast<WORD>(channels * 2);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = 16;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;  // SubFormat begins with the PCM tag
    return f;
}

}  // namespace effects_test

#endif  // DRIVER_STREAM_EFFECTS_EFFECTS_TEST_SUPPORT_H_
