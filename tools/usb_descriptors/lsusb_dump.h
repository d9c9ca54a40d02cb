// lsusb_dump.h - the converter from an `lsusb -v` text dump to the descriptor bytes the device
// sent: the device descriptor, each configuration's whole block and the string descriptors.
//
// The dump prints each descriptor field by field; the converter writes the fields back in order
// with their wire widths (from the field name's prefix: id/bcd/w 2 bytes, tSamFreq 3, the rest
// 1; bit-map fields widen evenly when the printed bLength asks for more) and then makes every
// descriptor exactly bLength bytes long, as the device sent it. Declared lengths (wTotalLength,
// a class header's total) are kept as printed, even where the dump holds fewer bytes.
// Values that are not plain numbers are written by their layout (a GUID in its 16 wire bytes, a
// frequency such as "48.000000MHz" in Hz) or refused with their line, never left out. A
// descriptor lsusb could not decode ("** UNRECOGNIZED:" and its bytes) is taken as those bytes;
// one lsusb warns is too short keeps its bLength bytes without widening any field.
//
// Bounded: the input, its lines, the descriptors and their fields have named limits; text past
// them is an error, never read on. Thread-compatible (no shared state).
#ifndef TOOLS_USB_DESCRIPTORS_LSUSB_DUMP_H_
#define TOOLS_USB_DESCRIPTORS_LSUSB_DUMP_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace usb_descriptors {

constexpr size_t kMaxDumpBytes = 1 << 20;
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kMaxDescriptorsPerConfiguration = 1024;
constexpr size_t kMaxConfigurations = 8;

struct DeviceDump {
    std::vector<uint8_t> device;                       // 18 bytes
    std::vector<std::vector<uint8_t>> configurations;  // whole blocks, in dump order
    std::map<uint8_t, std::u16string> strings;         // text lsusb printed beside an index
    // "Negotiated speed: High Speed"; without that line, high speed only when the dump holds a
    // Device Qualifier and an endpoint whose packet size full speed does not allow.
    bool highSpeed = false;
    std::string speed;  // the choice and what it rests on, for the user
};

struct DumpError {
    size_t line = 0;  // 1-based; 0 for the dump as a whole
    std::string message;
};

// Parses one device's dump. REQUIRES: text is the output of `lsusb -v` for one device (further
// devices after the first are ignored).
std::optional<DeviceDump> ParseLsusbDump(std::string_view text, DumpError* error);

// The string descriptor bytes of one text (UTF-16LE, at most 126 characters).
std::vector<uint8_t> StringDescriptorBytes(const std::u16string& text);

}  // namespace usb_descriptors

#endif  // TOOLS_USB_DESCRIPTORS_LSUSB_DUMP_H_
