// driver_bench_test.cpp - the bench's topology command in this process, on the kernel layer: for
// every class 1.0 fixture it prints the golden dump, the driver's own WaveRT filters standing
// where the golden dumps have the test stand-ins (named "Wave" and the stream's index).
#include "bench_commands.h"

#include <sim/wdk/kernel_test.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace driver_bench {
namespace {

// What the command printed and its exit code.
struct Printed {
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) != 0) {
        text.append(chunk, got);
    }
    std::fclose(file);
    return text;
}

Printed TopologyOfPath(const std::string& path, DeviceAnswers answers) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    Printed printed;
    printed.code = RunTopology(path, answers, out, err);
    printed.out = ReadAll(out);
    printed.err = ReadAll(err);
    return printed;
}

Printed Topology(const std::string& file, DeviceAnswers answers) {
    return TopologyOfPath(std::string(SV_USB_FIXTURES) + "/" + file, answers);
}

// Each function's WaveRT filter names ("<stream name>Wave") as the stand-ins' ("Wave<index>").
std::string WithStandInWaveNames(const std::string& text) {
    std::string out = text;
    std::regex stream(R"(  stream (\d+) (render|capture) name (\S+) )");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stream);
         it != std::sregex_iterator(); ++it) {
        const std::string real = (*it)[3].str() + "Wave";
        const std::string standIn = "Wave" + std::to_string(std::stoi((*it)[1].str()) % 10);
        for (size_t at = out.find(real + "."); at != std::string::npos;
             at = out.find(real + ".", at + standIn.size())) {
            out.replace(at, real.size(), standIn);
        }
    }
    return out;
}

class DriverBenchTest : public sim::wdk::KernelTest {};

TEST_F(DriverBenchTest, TopologyPrintsTheGoldenDumpOfEveryClassOneFixture) {
    for (const char* file :
         {"anker-dongle.txt", "jbl-quantum-810wireless.txt", "sennheiser-gsx120.txt",
          "steelseries-arctis7.txt", "uac1_stereo_headset.txt"}) {
        SCOPED_TRACE(file);
        Printed printed = Topology(file, DeviceAnswers::MakerDefaults);
        EXPECT_EQ(printed.code, kExitStarted) << printed.err;
        std::string golden = std::string(SV_HAL_GOLDEN) + "/" + file;
        golden.replace(golden.size() - 4, 4, ".hal.txt");
        std::ifstream in(golden, std::ios::binary);
        ASSERT_TRUE(in) << golden;
        std::stringstream expected;
        expected << in.rdbuf();
        EXPECT_EQ(WithStandInWaveNames(printed.out), expected.str());
    }
}

TEST_F(DriverBenchTest, APlainDeviceFailsAtTheProductProbeWithItsStatus) {
    Printed printed = Topology("anker-dongle.txt", DeviceAnswers::DumpOnly);
    EXPECT_EQ(printed.code, kExitFailed);
    EXPECT_NE(printed.out.find("function 0 not started 0xC0000001"), std::string::npos)
        << printed.out;
    EXPECT_NE(printed.err.find("function 0 did not start: 0xC0000001"), std::string::npos)
        << printed.err;
}

TEST_F(DriverBenchTest, TheDefaultDumpIsTheStationStartedOnItsChip) {
    Printed printed = TopologyOfPath(kDefaultDumpPath, DeviceAnswers::MakerDefaults);
    ASSERT_EQ(printed.code, kExitStarted) << printed.err;
    // The chip's render stream: only 8-channel formats, folded for the 2-channel interface.
    EXPECT_NE(printed.out.find("stream 0 render name SPKOut00 kind 1 nodes [4 5 1 2 3 0]\n"
                               "    format 8ch 44100Hz 16/16bit mask 0x63F"),
              std::string::npos)
        << printed.out;
    EXPECT_EQ(printed.out.find("format 2ch"), std::string::npos) << printed.out;
    EXPECT_NE(printed.out.find("stream 1 capture name MicIn00"), std::string::npos);

    // Without the chip's answers the station does not start.
    Printed plain = TopologyOfPath(kDefaultDumpPath, DeviceAnswers::DumpOnly);
    EXPECT_EQ(plain.code, kExitFailed);
    EXPECT_NE(plain.out.find("function 1 not started 0xC0000001"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace driver_bench
