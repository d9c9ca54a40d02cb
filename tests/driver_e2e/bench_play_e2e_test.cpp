// bench_play_e2e_test.cpp - the driver bench's play command: a WAV file played through the driver
// image comes out of the device's endpoint as the same file; a format no render pin takes is
// refused with exit code 1; through the default dump, the docking station, an 8-channel file
// comes out as the device's 2-channel frames.
#include <cstdio>
#include <string>

#include "bench_commands.h"
#include "render_e2e_support.h"

namespace driver_e2e {
namespace {

class BenchPlayE2eTest : public sim::wdk::KernelTest {
  protected:
    std::string Path(const std::string& name) const {
        return ::testing::TempDir() + "/driver_bench_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
    }
    std::string Fixture(const char* file) const {
        return std::string(SV_USB_FIXTURES) + "/" + file;
    }
    // Writes IN, plays it, reads OUT back; the exit code.
    int Play(const char* fixture, const driver_bench::WavFile& in, driver_bench::WavFile* out) {
        std::string error;
        EXPECT_TRUE(driver_bench::WriteWavFile(Path("in.wav"), in, &error)) << error;
        std::remove(Path("out.wav").c_str());
        FILE* sink = std::tmpfile();
        int code = driver_bench::RunPlay(Fixture(fixture), Path("in.wav"), Path("out.wav"),
                                         driver_bench::DeviceAnswers::MakerDefaults, sink, sink);
        std::rewind(sink);
        char line[512];
        while (std::fgets(line, sizeof(line), sink) != nullptr) {
            m_output += line;
        }
        std::fclose(sink);
        if (auto read = driver_bench::ReadWavFile(Path("out.wav"), &error)) {
            *out = *read;
        }
        return code;
    }
    std::string m_output;
};

TEST_F(BenchPlayE2eTest, WhatReachedTheDeviceIsTheFilePlayed) {
    const struct {
        const char* fixture;
        WavFormat format;
    } cases[] = {{"anker-dongle.txt", Pcm(2, 48000, 16)},
                 {"jbl-quantum-810wireless-derived.txt", Pcm(2, 44100, 24)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + FormatName(c.format));
        m_output.clear();
        driver_bench::WavFile in{c.format, MarkedSine(c.format, c.format.sampleRate * 3 / 2)};
        driver_bench::WavFile out;
        EXPECT_EQ(Play(c.fixture, in, &out), 0) << m_output;
        EXPECT_EQ(out.format, in.format);
        ExpectDeliveredInOrder(out.data, in.data, in.format.BlockAlign());
        EXPECT_EQ(out.data.size(), in.data.size());
    }
}

TEST_F(BenchPlayE2eTest, AnEightChannelFileReachesTheStationAsTwoChannelFrames) {
    const WavFormat format = Pcm(8, 48000, 16);
    driver_bench::WavFile in{format, MarkedSine(format, 48000)};
    std::string error;
    ASSERT_TRUE(driver_bench::WriteWavFile(Path("in.wav"), in, &error)) << error;
    FILE* sink = std::tmpfile();
    const int code =
        driver_bench::RunPlay(driver_bench::kDefaultDumpPath, Path("in.wav"), Path("out.wav"),
                              driver_bench::DeviceAnswers::MakerDefaults, sink, sink);
    std::fclose(sink);
    EXPECT_EQ(code, driver_bench::kExitStarted);
    auto out = driver_bench::ReadWavFile(Path("out.wav"), &error);
    ASSERT_TRUE(out) << error;
    EXPECT_EQ(out->format.channels, 2u);
    EXPECT_EQ(out->format.sampleRate, 48000u);
    // A quarter of the client's bytes: every frame, folded.
    EXPECT_EQ(out->data.size(), in.data.size() / 4);
}

TEST_F(BenchPlayE2eTest, AFormatNoRenderPinTakesIsRefused) {
    driver_bench::WavFile in{Pcm(2, 22050, 16), MarkedSine(Pcm(2, 22050, 16), 2205)};
    driver_bench::WavFile out;
    EXPECT_EQ(Play("anker-dongle.txt", in, &out), driver_bench::kExitFailed);
    EXPECT_NE(m_output.find("no render pin takes 2ch 22050 Hz 16/16-bit"), std::string::npos)
        << m_output;
}

}  // namespace
}  // namespace driver_e2e
