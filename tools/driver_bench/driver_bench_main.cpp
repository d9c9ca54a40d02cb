// driver_bench_main.cpp - the driver's command-line bench: the driver image on the kernel layer
// with a device made from an lsusb -v dump.
//
//   driver_bench [--plain] topology [DUMP]
//       starts the driver on every audio function of the device and prints what it built, in
//       the golden-dump form. Exit 0 when every audio function started; 1 when one failed to
//       start (its status is printed); 2 for a usage error, a dump that cannot be read, or a
//       fault in what the driver built.
//   driver_bench [--plain] play [DUMP] IN.wav OUT.wav
//       plays IN through the first render pin that takes its format, on the virtual clock, and
//       writes what reached the device's endpoint as OUT in the same format. Exit 0 when all of IN
//       reached the device; 1 when the device did not start, no render pin takes the format or
//       streaming failed; 2 for a usage error or a dump or file that cannot be read or written.
//
// DUMP defaults to the docking station's model (tools/usb_descriptors/fixtures/model_station.txt).
// --plain: the device answers only what the dump holds (by default it also answers the maker's
// product string, or for the station's ids has the station's chip behind it, and the installation
// writes its identification key, as the golden dumps have it).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_device.h"
#include "bench_commands.h"

namespace {

constexpr int kExitUsage = 2;

int Usage() {
    std::fprintf(stderr,
                 "usage: driver_bench [--plain] topology [DUMP]\n"
                 "       driver_bench [--plain] play [DUMP] IN.wav OUT.wav\n"
                 "DUMP defaults to %s\n",
                 driver_bench::kDefaultDumpPath);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    driver_bench::DeviceAnswers answers = driver_bench::DeviceAnswers::MakerDefaults;
    if (!args.empty() && args.front() == "--plain") {
        answers = driver_bench::DeviceAnswers::DumpOnly;
        args.erase(args.begin());
    }
    if (!args.empty() && args[0] == "topology" && args.size() <= 2) {
        const std::string dump = args.size() == 2 ? args[1] : driver_bench::kDefaultDumpPath;
        return driver_bench::RunTopology(dump, answers, stdout, stderr);
    }
    if (!args.empty() && args[0] == "play" && (args.size() == 3 || args.size() == 4)) {
        const bool named = args.size() == 4;
        const std::string dump = named ? args[1] : driver_bench::kDefaultDumpPath;
        return driver_bench::RunPlay(dump, args[named ? 2 : 1], args[named ? 3 : 2], answers,
                                     stdout, stderr);
    }
    return Usage();
}
