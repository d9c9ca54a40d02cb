// usb_device_model.cpp - lsusb dumps as devices of the simulated USB bus.
#include "usb_device_model.h"

#include <fstream>
#include <sstream>

namespace usb_descriptors {

sim::wdk::usb::DeviceModel ToDeviceModel(const DeviceDump& dump) {
    sim::wdk::usb::DeviceModel model;
    model.deviceDescriptor = dump.device;
    model.configurations = dump.configurations;
    model.highSpeed = dump.highSpeed;
    for (const auto& [index, text] : dump.strings) {
        // The key pairs index with language, so each string is filed under US English alone.
        model.strings[{index, kLanguageEnglishUs}] = StringDescriptorBytes(text);
    }
    return model;
}

std::optional<DeviceDump> LoadDumpFile(const std::string& path, DumpError* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error != nullptr) {
            *error = {0, "cannot open " + path};
        }
        return std::nullopt;
    }
    std::string text;
    // The extra byte keeps an oversized file distinguishable from one exactly at the limit, while
    // bounding memory.
    text.resize(kMaxDumpBytes + 1);
    in.read(text.data(), std::streamsize(text.size()));
    // A short read still sets gcount; trimming to it keeps zero padding out of the parser.
    text.resize(size_t(in.gcount()));
    return ParseLsusbDump(text, error);
}

}  // namespace usb_descriptors
