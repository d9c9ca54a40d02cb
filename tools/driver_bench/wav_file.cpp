// wav_file.cpp - reading and writing RIFF WAVE files of integer PCM.
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace driver_bench {

namespace {

// Converts between the bytes of a RIFF WAVE file and a WavFile in memory, with the file functions
// as thin wrappers round the byte functions. ParseWav walks the chunks in order, has ParseFormat
// check the format before any data is accepted, and returns at the first data chunk. WavBytes goes
// the other way and derives sizes, block alignment and byte rate from the format and data.
// Refusals leave a reason in the caller's error string, which must not be null.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxSampleRate = 768000;
// KSDATAFORMAT_SUBTYPE_PCM {00000001-0000-0010-8000-00AA00389B71} after its first two bytes.
constexpr uint8_t kPcmSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Putting the value together from bytes makes it independent of the host's byte order and of
// alignment: 0x80 0xBB gives 0xBB80, which is 48000.
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first, so 48000 is written as 80 BB 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}
// Copies exactly four characters and no terminating zero, so `tag` must have at least four.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

std::optional<WavFile> Refuse(std::string* error, const std::string& reason) {
    *error = reason;
    return std::nullopt;
}

// Fills *out while it checks, so after a refusal *out is partly written and must be discarded, as
// ParseWav does.
bool ParseFormat(const uint8_t* p, uint32_t size, WavFormat* out, std::string* error) {
    if (size < 16) {
        *error = "fmt chunk shorter than 16 bytes";
        return false;
    }
    const uint16_t tag = Le16(p);
    out->channels = Le16(p + 2);
    out->sampleRate = Le32(p + 4);
    const uint32_t avgBytes = Le32(p + 8);
    const uint16_t blockAlign = Le16(p + 12);
    out->bitsPerSample = Le16(p + 14);
    // A plain format has no field for valid bits, so the whole container counts; the extensible
    // branch replaces this.
    out->validBits = out->bitsPerSample;
    if (tag == kFormatExtensible) {
        // The 16 basic bytes, a 2-byte extension size and the 22-byte extension make 40. Both the
        // chunk and the extension size must cover it before the fields from offset 18 on are read.
        if (size < 40 || Le16(p + 16) < 22) {
            *error = "extensible fmt chunk shorter than 40 bytes";
            return false;
        }
        out->validBits = Le16(p + 18);
        out->channelMask = Le32(p + 20);
        // The subtype GUID begins with the format tag, so its first two bytes are compared as a
        // tag and the other fourteen with the fixed tail.
        if (Le16(p + 24) != kFormatPcm || std::memcmp(p + 26, kPcmSubtypeTail, 14) != 0) {
            *error = "extensible format of a subtype other than PCM";
            return false;
        }
        out->extensible = true;
    } else if (tag != kFormatPcm) {
        *error = "format tag " + std::to_string(tag) + " is not PCM";
        return false;
    }
    const uint16_t bits = out->bitsPerSample;
    if (out->channels == 0 || out->channels > kMaxChannels) {
        *error = "channel count " + std::to_string(out->channels) + " outside 1..32";
        return false;
    }
    if (out->sampleRate == 0 || out->sampleRate > kMaxSampleRate) {
        *error = "sample rate " + std::to_string(out->sampleRate) + " outside 1..768000";
        return false;
    }
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *error = "container of " + std::to_string(bits) + " bits";
        return false;
    }
    if (out->validBits == 0 || out->validBits > bits) {
        *error =
            "valid bits " + std::to_string(out->validBits) + " outside 1.." + std::to_string(bits);
        return false;
    }
    // Both fields are redundant and must agree with the others: two channels of 24 bits give 2 * 3
    // = 6 bytes a frame, and at 44100 Hz 264600 bytes a second.
    if (blockAlign != out->BlockAlign() ||
        avgBytes != uint64_t(out->sampleRate) * out->BlockAlign()) {
        *error = "block alignment or byte rate does not follow from the format";
        return false;
    }
    return true;
}

}  // namespace

std::optional<WavFile> ParseWav(const std::vector<uint8_t>& bytes, std::string* error) {
    // The RIFF size in bytes 4 to 7 is not compared with the real length; the chunk walk relies on
    // bytes.size() alone.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return Refuse(error, "not a RIFF WAVE file");
    }
    WavFile file;
    bool haveFormat = false;
    size_t at = 12;
    // Fewer than eight bytes left cannot hold a chunk header and end the walk. The same test
    // covers a missing pad byte, which puts `at` one past the end.
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const uint32_t size = Le32(chunk + 4);
        // The loop condition keeps this subtraction from going below zero, and no sum with the
        // untrusted size is formed that could wrap.
        if (size > bytes.size() - at - 8) {
            return Refuse(error, "chunk at byte " + std::to_string(at) + " runs past the end");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat) {
                return Refuse(error, "two fmt chunks");
            }
            if (!ParseFormat(chunk + 8, size, &file.format, error)) {
                return std::nullopt;
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                return Refuse(error, "data chunk before the fmt chunk");
            }
            // An accepted format has at least one channel of 8 bits, so the divisor is never zero.
            // Empty data passes as zero frames.
            if (size % file.format.BlockAlign() != 0) {
                return Refuse(error, "data is no whole number of frames");
            }
            file.data.assign(chunk + 8, chunk + 8 + size);
            return file;
        }
        at += 8 + size + (size & 1);  // chunks are padded to even sizes
    }
    return Refuse(error, haveFormat ? "no data chunk" : "no fmt chunk");
}

std::optional<WavFile> ReadWavFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Refuse(error, "cannot open " + path);
    }
    // The extra parentheses keep this from being read as a function declaration. The stream buffer
    // iterators deliver every byte, whitespace included.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::optional<WavFile> file = ParseWav(bytes, error);
    if (!file) {
        *error = path + ": " + *error;
    }
    return file;
}

std::vector<uint8_t> WavBytes(const WavFile& file) {
    const WavFormat& f = file.format;
    // Decided from the values as well as from the flag, so a 24-bit stereo format built by hand
    // with `extensible` false is still written extensible.
    const bool extensible =
        f.extensible || f.channels > 2 || f.bitsPerSample > 16 || f.validBits != f.bitsPerSample;
    const uint32_t formatBytes = extensible ? 40 : 16;
    const uint32_t dataBytes = uint32_t(file.data.size());
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    // Counts everything after the first eight bytes, the pad byte included. Two frames of 16-bit
    // stereo give 4 + 8 + 16 + 8 + 8 = 44, for a file of 52 bytes.
    Put32(out, 4 + 8 + formatBytes + 8 + dataBytes + (dataBytes & 1));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, formatBytes);
    Put16(out, extensible ? kFormatExtensible : kFormatPcm);
    Put16(out, f.channels);
    Put32(out, f.sampleRate);
    Put32(out, f.sampleRate * f.BlockAlign());
    Put16(out, uint16_t(f.BlockAlign()));
    Put16(out, f.bitsPerSample);
    if (extensible) {
        // The bytes that follow this field: 2 for valid bits, 4 for the mask and 16 for the
        // subtype.
        Put16(out, 22);
        Put16(out, f.validBits);
        Put32(out, f.channelMask);
        Put16(out, kFormatPcm);
        out.insert(out.end(), std::begin(kPcmSubtypeTail), std::end(kPcmSubtypeTail));
    }
    PutTag(out, "data");
    Put32(out, dataBytes);
    out.insert(out.end(), file.data.begin(), file.data.end());
    // Pads an odd chunk, such as one mono frame of 24 bits; the data chunk's own size stays 3.
    if (dataBytes & 1) {
        out.push_back(0);
    }
    return out;
}

bool WriteWavFile(const std::string& path, const WavFile& file, std::string* error) {
    std::vector<uint8_t> bytes = WavBytes(file);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // One test is enough, because a failed open, write or closing flush leaves the stream in a
    // failed state.
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace driver_bench
