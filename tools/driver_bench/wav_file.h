// wav_file.h - RIFF WAVE files of integer PCM for the driver bench: reading a file's format and
// samples, writing samples in a format. Plain WAVEFORMATEX (tag 1) and WAVE_FORMAT_EXTENSIBLE with
// the PCM subtype are read; a file is written extensible when it has more than two channels, more
// than 16 bits, or valid bits below its container (as Windows writes such formats).
#ifndef TOOLS_DRIVER_BENCH_WAV_FILE_H_
#define TOOLS_DRIVER_BENCH_WAV_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace driver_bench {

struct WavFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;  // the container: 8, 16, 24 or 32
    uint16_t validBits = 0;      // at most bitsPerSample
    uint32_t channelMask = 0;    // 0: none given
    bool extensible = false;     // the file held WAVE_FORMAT_EXTENSIBLE

    uint32_t BlockAlign() const { return uint32_t(channels) * (bitsPerSample / 8); }
    bool operator==(const WavFormat&) const = default;
};

struct WavFile {
    WavFormat format;
    std::vector<uint8_t> data;  // whole frames, as stored
};

// Parses a whole file's bytes. Refuses (nullopt, with the reason in *error) anything but RIFF
// WAVE with one "fmt " chunk of PCM before a "data" chunk, a chunk that runs past the end, a
// format outside 1..32 channels, 1..768000 Hz or 8/16/24/32-bit containers, and data that is no
// whole number of frames.
std::optional<WavFile> ParseWav(const std::vector<uint8_t>& bytes, std::string* error);
std::optional<WavFile> ReadWavFile(const std::string& path, std::string* error);

// The file's bytes: a RIFF header, a "fmt " chunk (16 bytes, or 40 when extensible) and the data.
// REQUIRES: data holds whole frames of the format.
std::vector<uint8_t> WavBytes(const WavFile& file);
bool WriteWavFile(const std::string& path, const WavFile& file, std::string* error);

}  // namespace driver_bench

#endif  // TOOLS_DRIVER_BENCH_WAV_FILE_H_
