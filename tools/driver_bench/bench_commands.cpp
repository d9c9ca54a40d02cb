// bench_commands.cpp - the driver bench's topology and play commands.
#include "bench_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "lsusb_dump.h"
#include "render_session.h"
#include "topology_dump.h"
#include "usb_device_model.h"
#include "wav_file.h"

namespace driver_bench {

namespace {

// Room past the file's own length for the stream to get going and drain.
constexpr uint32_t kPlayMarginMs = 2000;

std::optional<sim::wdk::usb::DeviceModel> LoadModel(const std::string& path, FILE* err) {
    usb_descriptors::DumpError error;
    std::optional<usb_descriptors::DeviceDump> dump = usb_descriptors::LoadDumpFile(path, &error);
    if (!dump) {
        // A nonzero line number puts the failure at a place in the dump, printed as path:line:
        // message. With zero the message stands beside the path alone.
        if (error.line != 0) {
            std::fprintf(err, "driver_bench: %s:%zu: %s\n", path.c_str(), error.line,
                         error.message.c_str());
        } else {
            std::fprintf(err, "driver_bench: %s: %s\n", path.c_str(), error.message.c_str());
        }
        return std::nullopt;
    }
    return usb_descriptors::ToDeviceModel(*dump);
}

// Loads the driver and starts the device; kExitStarted, or the exit code of the failure (printed).
int StartDevice(BenchDevice& device, FILE* err) {
    NTSTATUS status = device.LoadDriver();
    if (!NT_SUCCESS(status)) {
        std::fprintf(err, "driver_bench: the driver did not load: 0x%08X\n", unsigned(status));
        return kExitFailed;
    }
    device.PlugAndStart();
    // This check comes before the one for audio functions, so a function that failed to start is
    // reported with its index and status instead of the vaguer message below.
    if (const BenchFunction* failed = device.FirstFailure()) {
        std::fprintf(err, "driver_bench: function %zu did not start: 0x%08X\n", failed->index,
                     unsigned(failed->started));
        return kExitFailed;
    }
    if (!device.AllAudioFunctionsStarted()) {
        std::fprintf(err, "driver_bench: the device has no audio function\n");
        return kExitFailed;
    }
    return kExitStarted;
}

// Container bits come before valid bits: 24 valid bits in 32-bit samples at 48000 Hz stereo read
// "2ch 48000 Hz 32/24-bit".
std::string FormatText(const WavFormat& f) {
    return std::to_string(f.channels) + "ch " + std::to_string(f.sampleRate) + " Hz " +
           std::to_string(f.bitsPerSample) + "/" + std::to_string(f.validBits) + "-bit";
}

}  // namespace

// Builds the model, starts the device and dumps its audio functions. The text goes to out in one
// piece, while the faults found on the way are held back and follow on err.
int RunTopology(const std::string& dumpPath, DeviceAnswers answers, FILE* out, FILE* err) {
    std::optional<sim::wdk::usb::DeviceModel> model = LoadModel(dumpPath, err);
    if (!model) {
        return kExitError;
    }
    BenchDevice device(std::move(*model), answers);
    // A failed start does not end the command: the code is kept for the return, and the loop still
    // describes whatever functions the device lists.
    int code = StartDevice(device, err);
    std::vector<std::string> faults;
    std::string text;
    for (const BenchFunction& function : device.Functions()) {
        // A negative protocol marks a function that has no place in this dump, so it is passed
        // over without a line.
        if (function.audioControlProtocol < 0) {
            continue;
        }
        if (!NT_SUCCESS(function.started)) {
            char line[64];
            std::snprintf(line, sizeof(line), "function %zu not started 0x%08X\n", function.index,
                          unsigned(function.started));
            text += line;
            continue;
        }
        text +=
            DumpFunction(function.index, function.pdo, function.audioControlProtocol == 0, &faults);
    }
    std::fputs(text.c_str(), out);
    for (const std::string& fault : faults) {
        std::fprintf(err, "driver_bench: %s\n", fault.c_str());
    }
    // Faults outrank the start result: with at least one, the exit code is kExitError even if
    // StartDevice had returned kExitFailed.
    return faults.empty() ? code : kExitError;
}

// Plays a WAV file through the driver and writes what reached the device to another WAV file.
// Unlike RunTopology, it gives up as soon as the device fails to start.
int RunPlay(const std::string& dumpPath, const std::string& inPath, const std::string& outPath,
            DeviceAnswers answers, FILE* out, FILE* err) {
    std::optional<sim::wdk::usb::DeviceModel> model = LoadModel(dumpPath, err);
    if (!model) {
        return kExitError;
    }
    std::string error;
    // Read before the device is built, so an unreadable input ends the command without loading the
    // driver.
    std::optional<WavFile> in = ReadWavFile(inPath, &error);
    if (!in) {
        std::fprintf(err, "driver_bench: %s\n", error.c_str());
        return kExitError;
    }
    BenchDevice device(std::move(*model), answers);
    int code = StartDevice(device, err);
    if (code != kExitStarted) {
        return code;
    }
    std::optional<RenderPin> pin = FindRenderPin(device, in->format);
    if (!pin) {
        std::fprintf(err, "driver_bench: no render pin takes %s\n", FormatText(in->format).c_str());
        return kExitFailed;
    }
    RenderSession session;
    NTSTATUS status = session.Open(*pin);
    // status carries the first failure of the two steps, so the single check below covers both
    // Open and Start.
    if (NT_SUCCESS(status)) {
        status = session.Start(EngineBuffer{}, SignalOf(in->data));
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(err, "driver_bench: the render pin did not run: 0x%08X\n", unsigned(status));
        return kExitFailed;
    }
    // A stream that folds the client's frames sends the device fewer channels per frame: the
    // file out holds the device's frames.
    WavFormat deviceFormat = in->format;
    const uint16_t deviceChannels = session.DeviceChannels();
    // Zero, or a count not below the file's, leaves the file's format as it is. Six channels
    // folded to two give mask 3 if the input had a mask, otherwise 0.
    if (deviceChannels != 0 && deviceChannels < in->format.channels) {
        deviceFormat.channels = deviceChannels;
        deviceFormat.channelMask = in->format.channelMask != 0 && deviceChannels == 2 ? 3 : 0;
    }
    // Whole frames only; a partial frame at the end of the input is not expected back. For
    // example, 1152000 bytes at 12 per frame are 96000 frames; at 4 bytes per device frame that
    // makes 384000 expected bytes, and at 48000 Hz a wait limit of 2000 + 2000 ms.
    const uint64_t frames = in->data.size() / in->format.BlockAlign();
    const uint64_t expected = frames * deviceFormat.BlockAlign();
    const uint64_t fileMs = frames * 1000 / in->format.sampleRate;
    const bool reachedAll = session.RunUntilReached(expected, uint32_t(fileMs) + kPlayMarginMs);
    // The stop status is only examined after the output is written and summarised, so a failed
    // stop still leaves a file to look at. The record and endpoint are taken from the session
    // before Close.
    status = session.Stop();
    const sim::wdk::usb::IsochRecord reached = session.Reached();
    const uint8_t endpoint = session.Endpoint();
    session.Close();

    // The silence the engine writes after the file's end, until the pin stops, is not kept.
    WavFile played{deviceFormat, reached.bytes};
    if (played.data.size() > expected) {
        played.data.resize(size_t(expected));
    }
    // A run cut short can end inside a frame. Dropping the remainder keeps the file whole: 10
    // bytes at 4 per frame become 8.
    played.data.resize(played.data.size() - played.data.size() % deviceFormat.BlockAlign());
    if (!WriteWavFile(outPath, played, &error)) {
        std::fprintf(err, "driver_bench: %s\n", error.c_str());
        return kExitError;
    }
    std::fprintf(
        out, "%s through %s pin %lu to endpoint 0x%02X: %zu of %zu bytes reached the device\n",
        FormatText(in->format).c_str(), Narrow(pin->filter).c_str(),
        static_cast<unsigned long>(pin->pin), endpoint, played.data.size(), size_t(expected));
    if (!NT_SUCCESS(status)) {
        std::fprintf(err, "driver_bench: the render pin did not stop: 0x%08X\n", unsigned(status));
        return kExitFailed;
    }
    // Checked last, after the stop status, so a short run still has its file and byte counts, and
    // a failed stop is the error reported when both happen.
    if (!reachedAll) {
        std::fprintf(err, "driver_bench: not all of %s reached the device\n", inPath.c_str());
        return kExitFailed;
    }
    return kExitStarted;
}

}  // namespace driver_bench
