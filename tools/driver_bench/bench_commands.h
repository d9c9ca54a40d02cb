// bench_commands.h - the driver bench's commands, callable from its main and from tests. Each
// builds its own BenchDevice on the kernel layer (one at a time) and returns the exit code.
#ifndef TOOLS_DRIVER_BENCH_BENCH_COMMANDS_H_
#define TOOLS_DRIVER_BENCH_BENCH_COMMANDS_H_

#include <cstdio>
#include <string>

#include "bench_device.h"

namespace driver_bench {

inline constexpr int kExitStarted = 0;
inline constexpr int kExitFailed = 1;  // the device failed cleanly; the status is printed
inline constexpr int kExitError = 2;   // usage, an unreadable dump or file, a fault in the dump

// The dump the commands use when none is given: the docking station's model.
inline constexpr char kDefaultDumpPath[] = SV_STATION_DUMP;

// topology DUMP: the dump of every audio function to `out`; messages to `err`.
int RunTopology(const std::string& dumpPath, DeviceAnswers answers, FILE* out, FILE* err);

// play DUMP IN OUT: what reached the device written to outPath; a summary line to `out`.
int RunPlay(const std::string& dumpPath, const std::string& inPath, const std::string& outPath,
            DeviceAnswers answers, FILE* out, FILE* err);

}  // namespace driver_bench

#endif  // TOOLS_DRIVER_BENCH_BENCH_COMMANDS_H_
