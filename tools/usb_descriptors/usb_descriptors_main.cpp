// usb_descriptors_main.cpp - the command-line converter: reads an lsusb -v dump and writes the
// device's descriptors as binary files (device.bin, configuration<N>.bin, string<I>.bin); it
// prints the bus speed it chose and why.
//
//   usb_descriptors <dump.txt> <output folder>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "usb_device_model.h"

namespace {

bool Write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <lsusb -v dump> <output folder>\n", argv[0]);
        return 2;
    }
    usb_descriptors::DumpError error;
    auto dump = usb_descriptors::LoadDumpFile(argv[1], &error);
    if (!dump) {
        std::fprintf(stderr, "%s:%zu: %s\n", argv[1], error.line, error.message.c_str());
        return 1;
    }
    std::printf("%s\n", dump->speed.c_str());
    std::filesystem::path folder(argv[2]);
    std::filesystem::create_directories(folder);
    bool ok = Write(folder / "device.bin", dump->device);
    for (size_t i = 0; i < dump->configurations.size(); ++i) {
        ok = Write(folder / ("configuration" + std::to_string(i) + ".bin"),
                   dump->configurations[i]) &&
             ok;
    }
    for (const auto& [index, text] : dump->strings) {
        ok = Write(folder / ("string" + std::to_string(index) + ".bin"),
                   usb_descriptors::StringDescriptorBytes(text)) &&
             ok;
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
