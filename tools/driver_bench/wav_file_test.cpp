// wav_file_test.cpp - WAVE files written and read back, and the files the reader refuses.
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cstring>

namespace driver_bench {
namespace {

// Checks the reader against the writer and against damaged input, all in memory. Sample builds a
// file with a repeatable byte pattern and sets `extensible` by the same rule as WavBytes, without
// which the formats could not compare equal after a round trip. The other tests take the bytes of
// such a file and insert a chunk, change a byte or cut the end.
WavFile Sample(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t validBits, size_t frames) {
    WavFile file;
    file.format.channels = channels;
    file.format.sampleRate = rate;
    file.format.bitsPerSample = bits;
    file.format.validBits = validBits;
    file.format.extensible = channels > 2 || bits > 16 || validBits != bits;
    file.format.channelMask = file.format.extensible && channels == 2 ? 3 : 0;
    for (size_t i = 0; i < frames * file.format.BlockAlign(); ++i) {
        file.data.push_back(uint8_t(i * 7 + 3));
    }
    return file;
}

TEST(WavFileTest, FilesReadBackAsTheyWereWritten) {
    // Between them the cases cover both header forms, 24 valid bits in a 32-bit container, an odd
    // number of 6-byte frames and a file with no frames.
    const WavFile cases[] = {Sample(2, 48000, 16, 16, 5), Sample(1, 16000, 16, 16, 1),
                             Sample(2, 44100, 24, 24, 7), Sample(8, 96000, 32, 24, 3),
                             Sample(2, 48000, 16, 16, 0)};
    for (const WavFile& file : cases) {
        SCOPED_TRACE(file.format.channels * 1000 + file.format.bitsPerSample);
        std::string error;
        std::optional<WavFile> read = ParseWav(WavBytes(file), &error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(read->format, file.format);
        EXPECT_EQ(read->data, file.data);
    }
}

TEST(WavFileTest, ChunksBeforeTheFormatAndOddChunksAreSkipped) {
    std::vector<uint8_t> bytes = WavBytes(Sample(2, 48000, 16, 16, 2));
    // A "LIST" chunk of 3 bytes (padded to 4) between the header and the fmt chunk.
    const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 12 is the first byte after "WAVE". The RIFF size is left as it was, since the reader
    // does not compare it.
    bytes.insert(bytes.begin() + 12, std::begin(list), std::end(list));
    std::string error;
    std::optional<WavFile> read = ParseWav(bytes, &error);
    ASSERT_TRUE(read) << error;
    // Two frames of 4 bytes each.
    EXPECT_EQ(read->data.size(), 8u);
}

TEST(WavFileTest, RefusesWhatIsNoPcmWaveFile) {
    // The offsets below rest on this plain header: fmt fields from byte 20, the data chunk at 36
    // with its size at 40, and 8 data bytes from 44.
    const std::vector<uint8_t> good = WavBytes(Sample(2, 48000, 16, 16, 2));
    struct Case {
        const char* name;
        size_t at;        // byte to change
        uint8_t value;    // its new value
        size_t truncate;  // 0: keep the length
        const char* reason;
    };
    // At byte 40 the value 0xFF claims 255 bytes where 8 exist, while 7 fits the file but is no
    // multiple of the 4-byte frame. Cutting at 36 leaves a complete fmt chunk and nothing after
    // it.
    const Case cases[] = {
        {"not RIFF", 0, 'X', 0, "not a RIFF WAVE file"},
        {"too short", 0, 'R', 11, "not a RIFF WAVE file"},
        {"float tag", 20, 3, 0, "format tag 3 is not PCM"},
        {"no channels", 22, 0, 0, "channel count 0"},
        {"12-bit container", 34, 12, 0, "container of 12 bits"},
        {"wrong block align", 32, 3, 0, "block alignment"},
        {"data past the end", 40, 0xFF, 0, "runs past the end"},
        {"half a frame", 40, 7, 0, "no whole number of frames"},
        {"no data chunk", 0, 'R', 36, "no data chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // The cases that only truncate write the 'R' that is already there.
        bytes[c.at] = c.value;
        if (c.truncate != 0) {
            bytes.resize(c.truncate);
        }
        std::string error;
        EXPECT_FALSE(ParseWav(bytes, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace driver_bench
